#include <string>
#include <vector>

#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/state_records.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

constexpr float border = 100;

// A 4×4 texture whose texel (x, y) holds (x, y, 10 y + x, 1), with two smaller levels of 7s and 9s.
class sampled_texture {
 public:
  explicit sampled_texture(driver_rig& rig) : rig_(rig) {
    texture_ = rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, size, size, 1, 3);
    std::vector<float> texels;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) texels.insert(texels.end(), {float(x), float(y), float(10 * y + x), 1});
    rig.write(*texture_, texels.data());
    rig.write(*texture_, std::vector<float>(4 * 2 * 2, 7).data(), 1);
    rig.write(*texture_, std::vector<float>(4, 9).data(), 2);
    {
      const auto handed = ref<pipe_sampler_view>::adopt(rig.pipe->create_sampler_view(
          rig.pipe, texture_.get(), util_sampler_view_template(*texture_, texture_->format)));
      rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{handed.get()}, 0);
    }
  }

  void use(std::string_view interpolation, std::string_view instruction) const {
    rig_.use_fragment_shader("FRAG\nDCL IN[0], GENERIC[0], " + std::string(interpolation) +
                             "\nDCL OUT[0], COLOR[0]\nDCL SAMP[0]\nDCL SVIEW[0], 2D, FLOAT\n"
                             "IMM[0] UINT32 {0, 1, 2, 3}\nIMM[1] INT32 {1, 0, 0, 0}\n" +
                             std::string(instruction) + "\nEND\n");
  }

  static constexpr int size = 4;

 private:
  driver_rig& rig_;
  ref<pipe_resource> texture_;
};

// Texels beyond an edge are the border where the wrap rule says so, and a linear filter mixes in its share of it.
TEST(spanpipe_sampling, gathers_and_linear_filters_at_the_edges_follow_each_wrap_rule) {
  constexpr char gather_blue[] = "TG4 OUT[0], IN[0], IMM[0].zzzz, SAMP[0], 2D";
  constexpr char gather_blue_offset[] = "TG4 OUT[0], IN[0], IMM[0].zzzz, SAMP[0], 2D, IMM[1].xyz";
  constexpr char linear[] = "TXL OUT[0], IN[0], SAMP[0], 2D";
  const struct {
    pipe_tex_wrap wrap;
    const char* instruction;
    float s, t;
    vec4 expected;
  } cases[] = {
      {PIPE_TEX_WRAP_REPEAT, gather_blue, 0.5f, 0.5f, {21, 22, 12, 11}},
      {PIPE_TEX_WRAP_REPEAT, gather_blue_offset, 0.5f, 0.5f, {22, 23, 13, 12}},
      {PIPE_TEX_WRAP_REPEAT, gather_blue, 0, 0, {3, 0, 30, 33}},
      {PIPE_TEX_WRAP_CLAMP_TO_BORDER, gather_blue, 0, 0, {border, 0, border, border}},
      {PIPE_TEX_WRAP_CLAMP_TO_BORDER, gather_blue_offset, 1, 1, {border, border, border, border}},
      {PIPE_TEX_WRAP_MIRROR_CLAMP, gather_blue, 1, 1, {border, border, border, 33}},
      {PIPE_TEX_WRAP_REPEAT, linear, -0.1f, 0.05f, {2.7f, 0.9f, 11.7f, 1}},
      // Three quarters of the border at a corner, and the corner texel's quarter.
      {PIPE_TEX_WRAP_CLAMP_TO_BORDER, linear, 0, 0, {75, 75, 75, 75.25f}},
      // Clamped to the edge, half a texel from the border: half of x and 0.3 of y are border.
      {PIPE_TEX_WRAP_CLAMP, linear, -0.1f, 0.05f, {65, 65, 65, 65.35f}},
      // Mirrored first, to 0.4 texels: 0.1 of x and 0.3 of y are border.
      {PIPE_TEX_WRAP_MIRROR_CLAMP, linear, -0.1f, 0.05f, {37, 37, 37, 37.63f}},
      {PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER, linear, 1, 1, {75.75f, 75.75f, 83.25f, 75.25f}},
      {PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE, linear, -0.5f, 0.05f, {1.5f, 0, 1.5f, 1}},
  };
  driver_rig rig(create_tested_screen);
  const sampled_texture texture(rig);
  for (const auto& each : cases) {
    const pipe_sampler_state state = {.wrap_s = each.wrap,
                                      .wrap_t = each.wrap,
                                      .min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                      .min_mip_filter = PIPE_TEX_MIPFILTER_NONE,
                                      .mag_img_filter = PIPE_TEX_FILTER_LINEAR,
                                      .max_lod = 10,
                                      .border_color = {.f = {border, border, border, border}}};
    rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
    texture.use("CONSTANT", each.instruction);
    rig.fill({each.s, each.t, 0, 0});
    EXPECT_TRUE(is_near(rig.pixel(2, 2), each.expected, 1e-3f))
        << each.instruction << ", wrap " << int(each.wrap) << " at " << each.s << ", " << each.t;
  }
}

// A quad 16 pixels across spans `s` and `t` of the texture; the sampler adds its bias. The level reported is
// relative to the first and within the view's levels; a quad of one coordinate has the lowest level of detail there
// is, which is still a number.
TEST(spanpipe_sampling, level_of_detail_queries_report_the_biased_level_and_the_level_sampled) {
  const struct {
    pipe_tex_mipfilter mip_filter;
    float s, t, bias;
    vec4 expected;
  } cases[] = {
      {PIPE_TEX_MIPFILTER_LINEAR, 0.5f, 0.5f, 0.5f, {0, -2.5f, 0, 0}},
      {PIPE_TEX_MIPFILTER_LINEAR, 4, 4, 0.5f, {0.5f, 0.5f, 0, 0}},
      {PIPE_TEX_MIPFILTER_LINEAR, 16, 16, 0.5f, {2, 2.5f, 0, 0}},
      {PIPE_TEX_MIPFILTER_LINEAR, 64, 16, 0.5f, {2, 4.5f, 0, 0}},
      {PIPE_TEX_MIPFILTER_NEAREST, 8, 8, 0.25f, {1, 1.25f, 0, 0}},
      {PIPE_TEX_MIPFILTER_NEAREST, 8, 8, 0.75f, {2, 1.75f, 0, 0}},
      // A level of detail halfway between two levels takes the finer one.
      {PIPE_TEX_MIPFILTER_NEAREST, 8, 8, 0.5f, {1, 1.5f, 0, 0}},
      {PIPE_TEX_MIPFILTER_NEAREST, 4, 4, 0.5f, {0, 0.5f, 0, 0}},
      {PIPE_TEX_MIPFILTER_NONE, 16, 16, 0.5f, {0, 2.5f, 0, 0}},
      {PIPE_TEX_MIPFILTER_LINEAR, 0, 0, 0.5f, {0, -126.5f, 0, 0}},
  };
  driver_rig rig(create_tested_screen);
  const sampled_texture texture(rig);
  texture.use("LINEAR", "LODQ OUT[0], IN[0], SAMP[0], 2D");
  for (const auto& each : cases) {
    const pipe_sampler_state state = {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                      .min_mip_filter = each.mip_filter,
                                      .mag_img_filter = PIPE_TEX_FILTER_LINEAR,
                                      .lod_bias = each.bias,
                                      .min_lod = -1000,
                                      .max_lod = 1000};
    rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
    const float s = each.s, t = each.t;
    rig.draw(VORL_PRIM_TRIANGLE_STRIP, std::array<rig_vertex, 4>{{{{0, 0, 0, 1}, {0, 0, 0, 0}},
                                                                  {{16, 0, 0, 1}, {s, 0, 0, 0}},
                                                                  {{0, 16, 0, 1}, {0, t, 0, 0}},
                                                                  {{16, 16, 0, 1}, {s, t, 0, 0}}}});
    EXPECT_TRUE(is_near(rig.pixel(6, 9), each.expected, 1e-3f))
        << "mip filter " << int(each.mip_filter) << ", span " << s << " by " << t;
  }
}

// Anisotropy weighs texels over the footprint of a minified texture; a magnified one is filtered by its magnification
// filter alone, here four pixels to a texel.
TEST(spanpipe_sampling, anisotropic_samplers_magnify_with_the_magnification_filter) {
  const struct {
    pipe_tex_filter magnification;
    vec4 expected;
  } cases[] = {
      {PIPE_TEX_FILTER_NEAREST, {1, 2, 21, 1}},
      {PIPE_TEX_FILTER_LINEAR, {1.125f, 1.875f, 19.875f, 1}},
  };
  driver_rig rig(create_tested_screen);
  const sampled_texture texture(rig);
  texture.use("LINEAR", "TEX OUT[0], IN[0], SAMP[0], 2D");
  for (const auto& each : cases) {
    const pipe_sampler_state state = {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                      .min_mip_filter = PIPE_TEX_MIPFILTER_LINEAR,
                                      .mag_img_filter = each.magnification,
                                      .max_anisotropy = 16,
                                      .min_lod = -1000,
                                      .max_lod = 1000};
    rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
    rig.draw(VORL_PRIM_TRIANGLE_STRIP, std::array<rig_vertex, 4>{{{{0, 0, 0, 1}, {0, 0, 0, 0}},
                                                                  {{16, 0, 0, 1}, {1, 0, 0, 0}},
                                                                  {{0, 16, 0, 1}, {0, 1, 0, 0}},
                                                                  {{16, 16, 0, 1}, {1, 1, 0, 0}}}});
    EXPECT_TRUE(is_near(rig.pixel(6, 9), each.expected, 1e-3f)) << "magnification filter " << int(each.magnification);
  }
}

}  // namespace
}  // namespace brelind
