#include <gtest/gtest.h>

#include <cmath>

#include "compiler/tgsi/exec/machine.h"
#include "compiler/tgsi/from_nir/context.h"
#include "compiler/tgsi/from_nir/nir_to_tgsi.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/interface/screen.h"
#include "support/nir/test_shader.h"
#include "support/pipe/driver_rig.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// The options a shader came with are shared, so they are never changed: they are kept where they already suit the
// translation on the screen, and copied otherwise.
TEST(nir_to_tgsi, keeps_compiler_options_that_suit_it) {
  const driver_rig rig(spanpipe_create_screen);
  pipe_screen& screen = *rig.screen;
  screen.caps.glsl_feature_level = 460;

  // What a translation on this screen makes of the options it hands out.
  nir_test_shader model(VORL_SHADER_VERTEX);
  model.options = *nir_to_tgsi_compiler_options();
  n2t_adapt_options(model.shader.get(), screen);
  const nir_shader_compiler_options suiting = *model.shader->options;

  const struct {
    const char* name;
    void (*change)(nir_shader_compiler_options&);
    unsigned feature_level;
    bool kept;
  } cases[] = {
      {"suiting", [](nir_shader_compiler_options&) {}, 460, true},
      {"level 400", [](nir_shader_compiler_options&) {}, 400, true},
      {"level 330", [](nir_shader_compiler_options&) {}, 330, false},
      {"level 330, unrolling asked", [](nir_shader_compiler_options& o) { o.unroll_indirect_sampler = true; }, 330,
       false},
      {"a rotate", [](nir_shader_compiler_options& o) { o.native_rotate16 = true; }, 460, false},
      {"an expansion missing", [](nir_shader_compiler_options& o) { o.expand_usub_sat = false; }, 460, false},
      {"square roots", [](nir_shader_compiler_options& o) { o.expand_fsqrt = !o.expand_fsqrt; }, 460, false},
      {"unrolled modes", [](nir_shader_compiler_options& o) { o.unroll_indirect_modes = nir_var_mem_shared; }, 460,
       false},
      {"an unrelated option", [](nir_shader_compiler_options& o) { o.expand_fdiv = !o.expand_fdiv; }, 460, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    screen.caps.glsl_feature_level = test.feature_level;
    nir_test_shader shader(VORL_SHADER_VERTEX);
    shader.options = suiting;
    test.change(shader.options);
    const nir_shader_compiler_options given = shader.options;
    n2t_adapt_options(shader.shader.get(), screen);
    const nir_shader_compiler_options& used = *shader.shader->options;
    EXPECT_EQ(&used == &shader.options, test.kept);
    EXPECT_EQ(shader.options.native_rotate16, given.native_rotate16) << "the given record changed";
    EXPECT_EQ(shader.options.expand_usub_sat, given.expand_usub_sat) << "the given record changed";
    EXPECT_FALSE(used.native_rotate8 || used.native_rotate16 || used.native_rotate32);
    EXPECT_TRUE(used.expand_usub_sat && used.expand_vector_cmp && used.lower_uniforms_to_ubo);
    EXPECT_EQ(used.expand_fsqrt, suiting.expand_fsqrt);
    EXPECT_EQ(used.unroll_indirect_modes, suiting.unroll_indirect_modes);
    EXPECT_EQ(used.unroll_indirect_sampler, test.feature_level < 400);
    EXPECT_EQ(used.expand_fdiv, given.expand_fdiv) << "options the translation does not need are kept";
  }
}

// Linked stages may hand a vertex shader mediump code computed in 16 bits. TGSI has no such values: they are computed
// in 32 bits, and only the conversions keep their meaning: rounding to a half, and the low 16 bits of an integer.
TEST(nir_to_tgsi, computes_16_bit_values_in_32_bits) {
  const driver_rig rig(spanpipe_create_screen);
  nir_test_shader s(VORL_SHADER_VERTEX);
  nir_builder& b = s.b;
  nir_def* in = b.load_input(b.imm_int(0), {.components = 4,
                                            .dest_type = nir_type_float32,
                                            .io_semantics = {.location = VERT_ATTRIB_GENERIC0, .num_slots = 1}});
  nir_def* half = b.fadd(b.f2f16(b.channel(in, 0)), b.imm_float(1.5, 16));
  nir_def* small = b.iadd(b.f2i16(b.channel(in, 1)), b.imm_int(-3, 16));
  nir_def* low = b.u2u16(b.iadd(b.f2u32(b.channel(in, 2)), b.imm_int(0x10000)));
  nir_def* result = b.vec({b.f2f32(half), b.i2f32(small), b.u2f32(low), b.f2f32(b.f2f16(b.channel(in, 3)))});
  b.store_output(result, b.imm_int(0),
                 {.io_semantics = {.location = VARYING_SLOT_VAR0, .num_slots = 1}, .src_type = nir_type_float32});

  const tgsi_tokens tokens = nir_to_tgsi(s.shader.release(), rig.screen);
  ASSERT_FALSE(tokens.empty());
  const auto machine = tgsi_exec_create(VORL_SHADER_VERTEX);
  ASSERT_TRUE(tgsi_exec_bind(machine.get(), tokens.data(), nullptr, nullptr, nullptr));
  // 2049 is no half: it rounds to even, 2048, and 2049.5 to 2050. 65505.5 rounds to the largest half.
  machine->inputs[0] = {quad_channel{.f = {0.25f, -2, 2049, 65504}}, quad_channel{.f = {1, -7, 30000, 2}},
                        quad_channel{.f = {7, 1, 65535, 0}}, quad_channel{.f = {0.1f, 3e-8f, 1e5f, -1}}};
  tgsi_exec_run(machine.get());
  using floats = std::array<float, 4>;
  const quad_vector& out = machine->outputs[0];
  const float tenth = half_to_float(float_to_half(0.1f)), tiny = half_to_float(float_to_half(3e-8f));
  EXPECT_EQ(std::bit_cast<floats>(out[0]), (floats{1.75f, -0.5f, 2050, 65504}));
  EXPECT_EQ(std::bit_cast<floats>(out[1]), (floats{-2, -10, 29997, -1}));
  EXPECT_EQ(std::bit_cast<floats>(out[2]), (floats{7, 1, 65535, 0}));
  EXPECT_EQ(std::bit_cast<floats>(out[3]), (floats{tenth, tiny, INFINITY, -1}));
}

}  // namespace
}  // namespace brelind
