#include "shader_fixture.h"

namespace brelind {
namespace {

using nir_print = shader_fixture;

TEST_F(nir_print, whole_shader) {
  b.shader->info.inputs_read = 0b1'1010'0111;
  b.shader->info.system_values_read.set(32);
  nir_variable* color = nir_variable_create(b.shader, nir_var_shader_in, glsl_vec2_type, "color");
  color->data.location = VARYING_SLOT_VAR0;
  color->data.component = 2;
  nir_variable_create(b.shader, nir_var_shader_in, glsl_float_type, "color")->data = color->data;
  nir_variable_create(b.shader, nir_var_uniform, glsl_mat4_type, nullptr)->data.location = 1234;
  nir_def* value = b.load(color);
  b.if_then(condition(),
            [&] { b.store_output(b.fmul(value, 1.0), -1, {.io_semantics = {.location = FRAG_RESULT_DATA0}}); });

  EXPECT_EQ(nir_shader_to_string(b.shader), R"(shader: VORL_SHADER_FRAGMENT
internal: true
next_stage: VORL_SHADER_VERTEX
inputs_read: 0-2,5,7-8
system_values_read: 0x00000000'00000000'00000001'00000000
subgroup_size: 0
decl_var uniform INTERP_MODE_NONE none mat4 #0 (1234, 0, 0)
decl_var shader_in INTERP_MODE_SMOOTH none vec2 color (VARYING_SLOT_VAR0.zw, 0, 0)
decl_var shader_in INTERP_MODE_SMOOTH none float color#1 (VARYING_SLOT_VAR0.z, 0, 0)
decl_function main () (entrypoint)

impl main {
    block b0:  // preds:
    32    %0 = deref_var &color (shader_in vec2)
    32x2  %1 = @load_deref (%0) (access=none)
    1     %2 = @load_front_face
               // succs: b1 b2
    if %2 {
        block b1:  // preds: b0
        32    %3 = load_const (0x3f800000 = 1.000000)
        32x2  %4 = fmul %1, %3 (1.000000).xx
        32    %5 = load_const (0xffffffff = -1 = 4294967295)
                   @store_output (%4, %5 (0xffffffff)) (base=0, range=0, wrmask=xy, component=0, )"
                                            R"(src_type=float32, io location=FRAG_RESULT_DATA0 slots=1, xfb(), xfb2())
                   // succs: b3
    } else {
        block b2:  // preds: b0, succs: b3
    }
    block b3:  // preds: b1 b2, succs: b4
    block b4:
}

)");
}

}  // namespace

}  // namespace brelind
