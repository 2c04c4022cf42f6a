#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/hud/hud_private.h"
#include "support/main/scoped_environment.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

constexpr unsigned width = 400, height = 300;
constexpr vec4 background = {0.5f, 0.25f, 0.75f, 1};

// A frame to draw the HUD over, and the HUD of the rig's context.
struct hud_scene {
  driver_rig rig;
  ref<pipe_resource> frame;
  ref<hud_state> hud;
  std::vector<uint32_t> invalidations;

  hud_scene(driver_rig::screen_creator create, const char* description, const char* visible = "1")
      : rig(create), frame(rig.texture(PIPE_FORMAT_B8G8R8A8_UNORM, width, height)) {
    scoped_environment environment;
    environment.set("BRELIND_HUD", description);
    environment.set("BRELIND_HUD_PERIOD", "0");
    environment.set("BRELIND_HUD_VISIBLE", visible);
    hud = hud_setup_from_options(*rig.cso, nullptr, this, [](void* scene, uint32_t flags) {
      static_cast<hud_scene*>(scene)->invalidations.push_back(flags);
    });
  }
  ~hud_scene() { hud_release(std::move(hud), nullptr); }

  void clear_frame() {
    const auto surface =
        ref<pipe_surface>::adopt(rig.pipe->create_surface(rig.pipe, frame.get(), util_surface_template(frame->format)));
    color_union color;
    std::copy(background.begin(), background.end(), color.f);
    rig.pipe->clear_render_target(rig.pipe, surface.get(), color, 0, 0, width, height, false);
  }
  std::vector<vec4> draw_frame() {
    clear_frame();
    hud_draw_frame(hud.get(), &*rig.cso, frame.get());
    return rig.read(*frame);
  }
};

bool near(const vec4& a, const vec4& b) {
  for (unsigned c = 0; c < 4; ++c)
    if (std::abs(a[c] - b[c]) > 0.01f) return false;
  return true;
}
bool is_white(const vec4& p) { return p[0] > 0.9f && p[1] > 0.9f && p[2] > 0.9f; }

struct rect {
  unsigned x1, y1, x2, y2;  // inclusive
  bool contains(unsigned x, unsigned y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
};

class hud_drawing : public testing::TestWithParam<driver_rig::screen_creator> {};

// The pane of "fps" at (10, 10) to (261, 110), its scale labels to the right and its legend below.
TEST_P(hud_drawing, draws_only_its_panes) {
  hud_scene scene(GetParam(), "fps");
  ASSERT_TRUE(scene.hud);
  std::vector<vec4> pixels;
  for (unsigned frame = 0; frame < 6; ++frame) pixels = scene.draw_frame();
  const auto at = [&](unsigned x, unsigned y) { return pixels[y * width + x]; };

  // A line on the edge of a pixel may fall on either side.
  const rect pane = {9, 9, 262, 111}, labels = {263, 0, 263 + 8 * 8, 120}, legend = {10, 110, 10 + 8 * 24, 128};
  unsigned changed_outside = 0;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      if (!pane.contains(x, y) && !labels.contains(x, y) && !legend.contains(x, y) && !near(at(x, y), background))
        ++changed_outside;
  EXPECT_EQ(changed_outside, 0u);

  // The background is darkened by the opacity, blending in linear space, since the screen renders sRGB; the border
  // and grid are white, and the labels are drawn in white.
  const auto darkened = [](float c) {
    const float linear = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    const float kept = linear * (1 - 0.66f);
    return kept <= 0.0031308f ? kept * 12.92f : 1.055f * std::pow(kept, 1 / 2.4f) - 0.055f;
  };
  EXPECT_TRUE(scene.hud->srgb_capable);
  EXPECT_TRUE(near(at(100, 40), {darkened(background[0]), darkened(background[1]), darkened(background[2]), 1}))
      << at(100, 40)[0] << " " << at(100, 40)[1];
  EXPECT_TRUE(is_white(at(9, 60)) || is_white(at(10, 60)));
  EXPECT_TRUE(is_white(at(60, 9)) || is_white(at(60, 10)));
  unsigned white_label_texels = 0;
  for (unsigned y = 0; y < 20; ++y)
    for (unsigned x = 263; x < 263 + 16; ++x) white_label_texels += is_white(at(x, y));
  EXPECT_GT(white_label_texels, 5u);  // "10"

  // The graph, in green, within the pane.
  const hud_graph_rec& graph = *scene.hud->panes.at(0)->graphs.at(0);
  EXPECT_GE(graph.vertex_count, 4u);
  unsigned green = 0;
  for (unsigned y = 11; y < 110; ++y)
    for (unsigned x = 11; x < 261; ++x) green += at(x, y)[1] > at(x, y)[0] + 0.3f;
  EXPECT_GT(green, 3u);
  EXPECT_FALSE(scene.invalidations.empty());
  for (const uint32_t flags : scene.invalidations) EXPECT_EQ(flags, 13u);
}

// The driver's state is as it was before the HUD drew: the next draw of the context gives the same pixels.
TEST_P(hud_drawing, leaves_the_contexts_state_alone) {
  const auto scene_pixels = [&](bool with_hud) {
    hud_scene scene(GetParam(), with_hud ? "fps+cpu,frametime" : "");
    if (with_hud) scene.draw_frame();
    scene.rig.fill({0.25f, 0.5f, 0.75f, 1});
    const rig_vertex triangle[] = {
        {{1, 1, 0.5f, 1}, {1, 0, 0, 1}}, {{15, 2, 0.5f, 1}, {0, 1, 0, 1}}, {{3, 14, 0.5f, 1}, {0, 0, 1, 1}}};
    scene.rig.draw(VORL_PRIM_TRIANGLES, triangle);
    return scene.rig.read(*scene.rig.color);
  };
  EXPECT_EQ(scene_pixels(true), scene_pixels(false));
}

TEST_P(hud_drawing, hidden_or_simple_huds_draw_less) {
  hud_scene hidden(GetParam(), "fps", "0");
  for (unsigned frame = 0; frame < 4; ++frame)
    for (const vec4& pixel : hidden.draw_frame()) ASSERT_TRUE(near(pixel, background));
  EXPECT_GE(hidden.hud->panes.at(0)->graphs.at(0)->vertex_count, 2u);  // sampling goes on

  hud_scene simple(GetParam(), "simple,fps");
  const std::vector<vec4> pixels = simple.draw_frame();
  EXPECT_TRUE(near(pixels[60 * width + 100], background));  // no pane, only the text "fps: 0"
  EXPECT_FALSE(near(pixels[15 * width + 12], background));
}

// Text and panes beyond what one frame's vertex streams hold are dropped, not written past them.
TEST_P(hud_drawing, drops_what_the_streams_cannot_hold) {
  std::string description = "fps";
  for (unsigned i = 0; i < 1200; ++i) description += "+fps=a-long-name-for-a-graph";
  hud_scene scene(GetParam(), description.c_str());
  const std::vector<vec4> pixels = scene.draw_frame();
  EXPECT_EQ(scene.hud->panes.at(0)->graphs.size(), 1201u);
  EXPECT_EQ(scene.hud->backgrounds.count, scene.hud->backgrounds.capacity);
  EXPECT_LE(scene.hud->text.count, scene.hud->text.capacity);
  EXPECT_FALSE(near(pixels[40 * width + 100], background));
}

TEST_P(hud_drawing, counts_samples_of_the_frames_between) {
  hud_scene scene(GetParam(), "samples-passed");
  if (!scene.rig.screen->caps.occlusion_query) GTEST_SKIP() << "no occlusion queries";
  for (unsigned frame = 0; frame < 5; ++frame) {
    scene.rig.fill({1, 1, 1, 1});  // 16 x 16 samples
    scene.draw_frame();
  }
  const hud_graph_rec& graph = *scene.hud->panes.at(0)->graphs.at(0);
  EXPECT_GE(graph.vertex_count, 2u);
  EXPECT_EQ(graph.current_value, 256);  // the HUD's own drawing does not count
}

// A draw context whose font view cannot be made leaves the HUD without one, told bare on standard error with no
// newline after it, and the frames are not drawn on.
TEST_P(hud_drawing, a_draw_context_that_cannot_be_set_is_told_and_draws_nothing) {
  hud_scene scene(GetParam(), "fps");
  pipe_context& pipe = *scene.rig.pipe;
  const auto create_sampler_view = std::exchange(
      pipe.create_sampler_view,
      [](pipe_context*, pipe_resource*, const pipe_sampler_view&) -> pipe_sampler_view* { return nullptr; });
  hud_unbind_draw_context(*scene.hud);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(hud_bind_draw_context(*scene.hud, *scene.rig.cso));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hud: failed to set a draw context");
  pipe.create_sampler_view = create_sampler_view;
  for (const vec4& pixel : scene.draw_frame()) ASSERT_TRUE(near(pixel, background));
}

// A context that shares the HUD takes over what BRELIND_HUD_SHARE gives its index: here both the sampling and the
// drawing, so that the first context's frames no longer draw it.
TEST_P(hud_drawing, sharing_contexts_take_their_roles) {
  hud_scene first(GetParam(), "fps");
  pipe_context* second_pipe = first.rig.screen->context_create(first.rig.screen, nullptr, 0);
  {
    cso_binding_context second(*second_pipe);
    scoped_environment environment;
    environment.set("BRELIND_HUD_SHARE", "1,1");
    ref<hud_state> joined = hud_setup_from_options(second, first.hud.get(), nullptr, nullptr);
    ASSERT_EQ(joined.get(), first.hud.get());
    EXPECT_EQ(first.hud->record_pipe, second_pipe);
    EXPECT_EQ(first.hud->draw_pipe, second_pipe);

    for (const vec4& pixel : first.draw_frame()) ASSERT_TRUE(near(pixel, background));
    first.clear_frame();
    hud_draw_frame(first.hud.get(), &second, first.frame.get());
    second_pipe->flush(second_pipe, nullptr, 0);
    EXPECT_FALSE(near(first.rig.read(*first.frame)[40 * width + 100], background));
    hud_release(std::move(joined), &second);  // the first context's reference remains
    EXPECT_EQ(first.hud->record_pipe, nullptr);
    EXPECT_EQ(first.hud->draw_pipe, nullptr);
  }
  second_pipe->destroy(second_pipe);
}

INSTANTIATE_TEST_SUITE_P(drivers, hud_drawing, testing::Values(spanpipe_create_screen, lanepipe_create_screen),
                         [](const auto& info) { return info.index ? "lanepipe" : "spanpipe"; });

}  // namespace
}  // namespace brelind
