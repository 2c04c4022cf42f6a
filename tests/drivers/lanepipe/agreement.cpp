// lanepipe against spanpipe, the plain reference: the same scenes come out the same on both.

#include <algorithm>
#include <random>

#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/state_records.h"
#include "support/driver_suite/suite.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// The 24576 pixels let each comparison below tolerate 24 that differ, a thousandth rounded down.
constexpr unsigned width = 192, height = 128;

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

// CONSTANT takes the value of one vertex for the whole triangle, so the picture shows which vertex
// each driver picked.
constexpr char flat_shader[] = "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR[0]\nMOV OUT[0], IN[0]\nEND\n";

// What a scene changes of the textured, blended and depth-tested default.
struct variation {
  const char* name;
  const char* shader;
  // Runs after the default state is set and before the draw, so it needs to state only what
  // differs. It may also call the context directly, for state that the rig does not keep.
  void (*adjust)(driver_rig& rig);
};

// Only a pixel that passes both the stencil and the depth test changes the buffer; the other two
// outcomes keep it.
constexpr pipe_stencil_state stencil(pipe_compare_func func, pipe_stencil_op zpass_op) {
  return {true, func, PIPE_STENCIL_OP_KEEP, zpass_op, PIPE_STENCIL_OP_KEEP, 0xFF, 0xFF};
}

constexpr variation variations[] = {
    {"textured, blended and depth-tested", textured_shader, [](driver_rig&) {}},
    {"flat from the first vertex, back faces culled", flat_shader,
     [](driver_rig& rig) {
       rig.rasterizer.flatshade_first = true;
       rig.rasterizer.cull_face = PIPE_FACE_BACK;
     }},
    {"two-sided stencil", textured_shader,
     [](driver_rig& rig) {
       // Without the depth test, passing the stencil test is enough to reach the pass operation.
       rig.tests.depth_enabled = false;
       // Front faces pass while 3 is at least the stored value, so on their own they stop counting
       // at 4. Back faces always pass and count down, and 0 wraps to 255, which then shuts front
       // faces out until it is counted down again.
       rig.tests.stencil[0] = stencil(PIPE_FUNC_GEQUAL, PIPE_STENCIL_OP_INCR);
       rig.tests.stencil[1] = stencil(PIPE_FUNC_ALWAYS, PIPE_STENCIL_OP_DECR_WRAP);
       rig.cso->bind_stencil_ref({{3, 3}});
     }},
    {"scissored and alpha-tested", textured_shader,
     [](driver_rig& rig) {
       rig.rasterizer.scissor = true;
       // This leaves 142 by 113 pixels, 16046 in all, still well above the quarter of the target
       // that must be covered.
       const pipe_scissor_state scissor = {20, 10, width - 30, height - 5};
       rig.pipe->set_scissor_states(rig.pipe, 0, std::span(&scissor, 1));
       rig.tests.alpha_enabled = true;
       rig.tests.alpha_func = PIPE_FUNC_GREATER;
       rig.tests.alpha_ref_value = 0.5f;
     }},
    {"front faces clockwise and culled, depth offset by slope and units", textured_shader,
     [](driver_rig& rig) {
       rig.rasterizer.front_ccw = false;
       rig.rasterizer.cull_face = PIPE_FACE_FRONT;
       rig.rasterizer.offset_tri = true;
       rig.rasterizer.offset_units = 4;
       // The offset adds the triangle's depth slope times this scale, so the drivers have to agree
       // on the slope as well as on the depth.
       rig.rasterizer.offset_scale = 8;
       rig.tests.depth_func = PIPE_FUNC_LEQUAL;
     }},
    {"reverse-subtracted constant colour", textured_shader,
     [](driver_rig& rig) {
       rig.blend.rt[0] = {
           true,           PIPE_BLEND_REVERSE_SUBTRACT, PIPE_BLENDFACTOR_CONST_COLOR, PIPE_BLENDFACTOR_ONE,
           PIPE_BLEND_MAX, PIPE_BLENDFACTOR_ONE,        PIPE_BLENDFACTOR_ONE,         PIPE_MASK_RGBA};
       // Reverse subtraction takes the source, times the blend colour, away from the target, so
       // the target starts white: a red of 0.8 leaves 1 - 0.25 * 0.8 = 0.8. Alpha starts at 0 and
       // keeps the largest value drawn.
       rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {.f = {1, 1, 1, 0}}, 1, 0);
       rig.pipe->set_blend_color(rig.pipe, {{0.25f, 0.5f, 0.75f, 1}});
     }},
};

// Into the target format, with the rig's depth and stencil buffer.
std::vector<vec4> draw_scene(driver_rig::screen_creator create_screen, const variation& scene,
                             pipe_format target = PIPE_FORMAT_R32G32B32A32_FLOAT) {
  constexpr unsigned texture_size = 16;
  driver_rig rig(create_screen, width, height);
  if (target != rig.color->format) {
    // Replaces the rig's own target, so that the read at the end finds the picture here.
    rig.color = rig.texture(target, width, height);
    const auto surface = [&](pipe_resource& texture) {
      return ref<pipe_surface>::adopt(
          rig.pipe->create_surface(rig.pipe, &texture, util_surface_template(texture.format)));
    };
    rig.cso->bind_framebuffer({uint16_t(width),
                               uint16_t(height),
                               1,
                               0,
                               1,
                               0,
                               {ref(surface(*rig.color).get())},
                               ref(surface(*rig.depth_stencil).get())});
    // The new texture has to start from known contents, as pixels that no triangle covers are
    // compared too.
    rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {}, 1, 0);
  }
  // Each driver gets its own run of this function, and the fixed seed gives both the same texels
  // and triangles. One more or one fewer number drawn would change everything after it.
  std::mt19937 random(11);
  // From 0 up to but not including the limit, in 4096 even steps. It avoids the standard
  // distributions, whose results differ between libraries.
  const auto up_to = [&](float limit) { return random() % 4096 * limit / 4096; };

  const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, texture_size, texture_size);
  std::vector<uint32_t> texels(texture_size * texture_size);
  for (uint32_t& texel : texels) texel = random();
  rig.write(*texture, texels.data());
  const auto view = ref<pipe_sampler_view>::adopt(
      rig.pipe->create_sampler_view(rig.pipe, texture.get(), util_sampler_view_template(*texture, texture->format)));
  rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{view.get()}, 0);
  const pipe_sampler_state sampler = {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                      .mag_img_filter = PIPE_TEX_FILTER_LINEAR};
  rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&sampler});
  rig.use_fragment_shader(scene.shader);
  rig.blend.rt[0] = {true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                     PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO,      PIPE_MASK_RGBA};
  rig.tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_LESS};
  scene.adjust(rig);

  std::vector<rig_vertex> triangles;
  for (int i = 0; i < 2000; ++i) {
    // Every hundredth triangle is large and the rest are small, so both long spans and tiny
    // triangles occur. Those near an edge reach past the target.
    const float x = up_to(width), y = up_to(height), size = i % 100 ? 12 : 80;
    for (int corner = 0; corner < 3; ++corner) {
      // Corners differ in w, from 1 to just under 3, so the textured shader's input needs
      // perspective correction.
      const float w = 1 + up_to(2);
      // Braces fix the order of evaluation from left to right, which keeps the random numbers in
      // the same places with each compiler.
      triangles.push_back({{x + up_to(size) - size / 2, y + up_to(size) - size / 2, up_to(1), w},
                           {up_to(2), up_to(2), up_to(1), up_to(1)}});
    }
  }
  rig.draw(VORL_PRIM_TRIANGLES, triangles);
  return rig.read(*rig.color);
}

// How many pixels may differ by more than the tolerance.
size_t differing_pixels(std::span<const vec4> ours, std::span<const vec4> reference, float tolerance) {
  size_t differing = 0;
  // Reference must hold at least as many pixels as ours, whose size bounds the loop.
  for (size_t i = 0; i < ours.size(); ++i) differing += !is_near(ours[i], reference[i], tolerance);
  return differing;
}

// Filtering may round differently, by a unit of the texture's 8 bits, and a pixel whose depths are a rounding apart may
// show the other triangle.
TEST(agreement, scenes_of_triangles_match_spanpipe) {
  constexpr float tolerance = 2.0f / 255;
  for (const variation& scene : variations) {
    const std::vector<vec4> ours = draw_scene(lanepipe_create_screen, scene),
                            reference = draw_scene(spanpipe_create_screen, scene);
    ASSERT_EQ(ours.size(), reference.size());
    // Two empty pictures would agree as well, so the reference must have drawn on more than a
    // quarter of the target.
    EXPECT_GT(std::ranges::count_if(reference, [](const vec4& pixel) { return pixel != vec4{}; }), ours.size() / 4)
        << scene.name;
    const size_t differing = differing_pixels(ours, reference, tolerance);
    EXPECT_LE(differing, ours.size() / 1000) << scene.name << ": " << differing << " of " << ours.size() << " differ";
  }
}

// The same in targets of other kinds, where a rounding may also differ by a unit of the narrowest channel.
TEST(agreement, targets_of_each_kind_match_spanpipe) {
  constexpr float filtering = 2.0f / 255;
  // Each tolerance allows for the format's own step: with 5 bits that is 1/31, which makes about
  // 0.04 together with the filtering.
  const std::pair<pipe_format, float> targets[] = {
      {PIPE_FORMAT_R8G8B8A8_UNORM, filtering + 1.0f / 255},
      {PIPE_FORMAT_B8G8R8A8_SRGB, filtering + 4.0f / 255},
      {PIPE_FORMAT_B5G6R5_UNORM, filtering + 1.0f / 31},
      {PIPE_FORMAT_B4G4R4A4_UNORM, filtering + 1.0f / 15},
      {PIPE_FORMAT_R10G10B10A2_UNORM, filtering + 1.0f / 1023},
      {PIPE_FORMAT_R16G16B16A16_FLOAT, filtering},
      {PIPE_FORMAT_R11G11B10_FLOAT, 1.0f / 32},
  };
  for (const auto& [format, tolerance] : targets) {
    // Only the default scene is drawn here, so a difference points to the target format rather
    // than to other state.
    const std::vector<vec4> ours = draw_scene(lanepipe_create_screen, variations[0], format),
                            reference = draw_scene(spanpipe_create_screen, variations[0], format);
    const size_t differing = differing_pixels(ours, reference, tolerance);
    EXPECT_LE(differing, ours.size() / 1000)
        << format_short_name(format) << ": " << differing << " of " << ours.size() << " differ";
  }
}

}  // namespace
}  // namespace brelind
