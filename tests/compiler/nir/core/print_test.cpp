#include "compiler/nir/core/xfb_description.h"
#include "shader_fixture.h"
#include "util/os/os_file.h"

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

namespace brelind {
namespace {

// Each instruction alone, so that no value is known to be used as a float or as an integer.
TEST_F(nir_print, instruction_texts) {
  std::vector<std::pair<nir_def*, std::string>> cases;
  auto expect = [&](nir_def* value, std::string_view text) {
    cases.emplace_back(value, text);
    return value;
  };
  expect(b.imm_int(200, 8), "8     %0 = load_const (0xc8 = -56 = 200)");
  nir_def* three = expect(b.imm_int(3), "32    %1 = load_const (0x00000003 = 0.000000)");
  expect(b.imm_bool(true), "1     %2 = load_const (true)");
  expect(b.imm({{0x3c00}, {0xc000}}, 16),
         "16x2  %3 = load_const (0x3c00, 0xc000) = (1.000000, -2.000000) = (+15360, -16384) = (15360, 49152)");
  expect(b.imm_float(2.0, 64), "64    %4 = load_const (0x4000000000000000 = 2.000000 = 4611686018427387904)");
  b.exact = true;
  expect(b.fadd(three, three), "32    %5 = fadd! %1 (0.000000), %1 (0.000000)");
  b.exact = false;
  nir_def* sum = expect(b.iadd(three, three), "32    %6 = iadd.nsw %1 (0x3), %1 (0x3)");
  sum->as<nir_alu_instr>()->no_signed_wrap = true;

  const glsl_field_record field = {.type = glsl_int_type, .name = "x"};
  const glsl_type* record = glsl_struct_type_get({&field, 1}, "S");
  nir_variable* block = nir_variable_create(b.shader, nir_var_mem_ssbo, record, "v");
  nir_deref_instr* cast = b.deref_cast(&b.deref_var(block)->def, nir_var_mem_ssbo, record, 0);
  expect(&cast->def, "32    %8 = deref_cast (S *)%7 (ssbo S)  (ptr_stride=0, align_mul=0, align_offset=0)");
  expect(&b.deref_struct(cast, 0)->def, "32    %9 = deref_struct &%8->x (ssbo int)  // &((S *)%7)->x");

  // Enumerated indices outside their tables.
  expect(b.ssbo_atomic(0, 0, three, {.atomic_op = nir_atomic_op(16)}),
         "32    %12 = @ssbo_atomic (%10 (0x0), %11 (0x0), %1 (0x3)) (access=none, atomic_op=ordered_add)");
  expect(b.ssbo_atomic(0, 0, three, {.atomic_op = nir_atomic_op(17)}),
         "32    %15 = @ssbo_atomic (%13 (0x0), %14 (0x0), %1 (0x3)) (access=none, atomic_op=)");
  const struct {
    uint32_t type;
    const char* name;
  } descriptors[] = {
      {0, "sampler"}, {9, "SSBO"}, {1000138000, "inline-UBO"}, {1000150000, "accel-struct"}, {11, "unknown"}};
  for (const auto& [type, name] : descriptors) {
    nir_def* index = b.vulkan_resource_index(three, {.desc_type = type});
    cases.emplace_back(index, "32    %" + std::to_string(index->index) + " = @vulkan_resource_index (%1 (0x3)) " +
                                  "(desc_set=0, binding=0, desc_type=" + name + ")");
  }
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(nir_instr_to_string(value->parent_instr), text);
    EXPECT_EQ(memstream_capture([&](FILE* file) { nir_print_instr(value->parent_instr, file); }), text);
  }
}

// The results of a function line up at the width of its largest value index: ten values need one digit.
TEST_F(nir_print, results_line_up_at_the_largest_index) {
  for (int i = 0; i < 10; ++i) b.imm_int(i);
  const std::string text = nir_shader_to_string(b.shader);
  EXPECT_NE(text.find("\n    32    %0 = load_const (0x00000000 = 0.000000)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    32    %9 = load_const (0x00000009 = 0.000000)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

std::string dump(const nir_xfb_description& xfb) {
  return memstream_capture([&](FILE* file) { nir_xfb_description_dump(&xfb, file); });
}

TEST(xfb_description_dump, lists_the_buffers_written_and_every_output) {
  nir_xfb_description xfb;
  EXPECT_EQ(dump(xfb), "buffers_written: 0x0\nstreams_written: 0x0\noutput_count: 0\n");

  // Buffer 1 is not written, so its stride is not shown.
  xfb.buffers_written = 0b101;
  xfb.streams_written = 0b11;
  xfb.buffers = {{{16, 1}, {12, 3}, {8, 2}, {}}};
  xfb.buffer_to_stream = {0, 0, 1, 0};
  xfb.outputs = {{.offset = 4, .buffer = 0, .location = 32, .component_mask = 0b110, .component_offset = 1},
                 {.offset = 0, .buffer = 2, .location = 0, .high_16bits = true, .component_mask = 0xf}};
  EXPECT_EQ(dump(xfb), R"(buffers_written: 0x5
streams_written: 0x3
buffer0: stride=16 varying_count=1 stream=0
buffer2: stride=8 varying_count=2 stream=1
output_count: 2
output0: buffer=0, offset=4, location=32, high_16bits=0, component_offset=1, component_mask=0x6
output1: buffer=2, offset=0, location=0, high_16bits=1, component_offset=0, component_mask=0xf
)");
}

}  // namespace
}  // namespace brelind
