// lanepipe against spanpipe, the plain reference: the same scene comes out the same on both.

#include <random>

#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/state_records.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// The texture, modulated by the blue of the value, with the value's alpha.
constexpr char textured_shader[] = R"(FRAG
DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR[0]
DCL SAMP[0]
DCL SVIEW[0], 2D, FLOAT
DCL TEMP[0]
TEX TEMP[0], IN[0], SAMP[0], 2D
MUL OUT[0].xyz, TEMP[0], IN[0].zzzz
MOV OUT[0].w, IN[0].wwww
END
)";

std::vector<vec4> draw_scene(driver_rig::screen_creator create_screen) {
  constexpr unsigned width = 192, height = 128, texture_size = 16;
  driver_rig rig(create_screen, width, height);
  std::mt19937 random(11);
  const auto up_to = [&](float limit) { return random() % 4096 * limit / 4096; };

  const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, texture_size, texture_size);
  std::vector<uint32_t> texels(texture_size * texture_size);
  for (uint32_t& texel : texels) texel = random();
  rig.write(*texture, texels.data());
  rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0,
                              std::array{rig.pipe->create_sampler_view(
                                  rig.pipe, texture.get(), util_sampler_view_template(*texture, texture->format))},
                              0, true);
  const pipe_sampler_state sampler = {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                      .mag_img_filter = PIPE_TEX_FILTER_LINEAR};
  rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&sampler});
  rig.use_fragment_shader(textured_shader);
  rig.blend.rt[0] = {true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                     PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO,      PIPE_MASK_RGBA};
  rig.tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_LESS};

  std::vector<rig_vertex> triangles;
  for (int i = 0; i < 2000; ++i) {
    const float x = up_to(width), y = up_to(height), size = i % 100 ? 12 : 80;
    for (int corner = 0; corner < 3; ++corner) {
      const float w = 1 + up_to(2);
      triangles.push_back({{x + up_to(size) - size / 2, y + up_to(size) - size / 2, up_to(1), w},
                           {up_to(2), up_to(2), up_to(1), up_to(1)}});
    }
  }
  rig.draw(VORL_PRIM_TRIANGLES, triangles);
  return rig.read(*rig.color);
}

// Filtering may round differently, by a unit of the texture's 8 bits, and a pixel whose depths are a rounding apart may
// show the other triangle.
TEST(agreement, a_scene_of_textured_blended_triangles_matches_spanpipe) {
  constexpr float tolerance = 2.0f / 255;
  const std::vector<vec4> ours = draw_scene(lanepipe_create_screen), reference = draw_scene(spanpipe_create_screen);
  ASSERT_EQ(ours.size(), reference.size());
  size_t differing = 0, drawn = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    differing += !is_near(ours[i], reference[i], tolerance);
    drawn += reference[i][3] != 0;
  }
  EXPECT_GT(drawn, ours.size() / 2);
  EXPECT_LE(differing, ours.size() / 1000) << differing << " of " << ours.size() << " pixels differ";
}

}  // namespace
}  // namespace brelind
