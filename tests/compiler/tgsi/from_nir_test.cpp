#include <gtest/gtest.h>

#include "compiler/tgsi/from_nir/context.h"
#include "compiler/tgsi/from_nir/nir_to_tgsi.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/interface/screen.h"
#include "support/nir/test_shader.h"
#include "support/pipe/driver_rig.h"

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

}  // namespace
}  // namespace brelind
