/*
 * Checks texture sampling and blits by what a driver makes of known texels. The sampling tests
 * fill a texture, bind a view and a sampler state to fragment slot 0, draw with a shader that
 * looks the texture up, and compare pixels of the colour target with values worked out by hand.
 * The blit tests copy regions between textures and read the destination back. Texels are chosen so
 * that a wrong layer, level, face or neighbour gives a different number. State stays in the rig
 * between draws, so a test binds again only what changes, and the order of bind, draw and read
 * matters.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pipe/auxiliary/state_records.h"
#include "support/driver_suite/suite.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Level 0 holds 1 to 4 and level 1 holds 10 and 20, so the value read tells which texels were
// taken and with what weights. For instance, linear repeat at 0 lies half a texel before texel 0
// and mixes texels 3 and 0: (4 + 1) / 2 = 2.5.
TEST(sampling, wrap_modes_and_filters) {
  constexpr pipe_tex_filter nearest = PIPE_TEX_FILTER_NEAREST, linear = PIPE_TEX_FILTER_LINEAR;
  // Far above any texel, so even a partial share of the border shows. The legacy clamp at -3 stops
  // at coordinate 0, where half of the filter lies outside: (100 + 1) / 2 = 50.5.
  constexpr float border = 100;
  const struct {
    pipe_tex_wrap wrap;
    pipe_tex_filter filter;
    // The last row mixes levels: at 0.9 the nearest texels are 4 on level 0 and 20 on level 1, and
    // a level of detail of 0.25 gives 0.75 * 4 + 0.25 * 20 = 8.
    float s, lod, expected;
  } cases[] = {
      {PIPE_TEX_WRAP_REPEAT, nearest, -0.2f, 0, 4},
      {PIPE_TEX_WRAP_REPEAT, linear, 0, 0, 2.5f},
      {PIPE_TEX_WRAP_CLAMP_TO_EDGE, linear, 1.5f, 0, 4},
      {PIPE_TEX_WRAP_CLAMP_TO_EDGE, linear, 0.25f, 0, 1.5f},
      {PIPE_TEX_WRAP_CLAMP_TO_BORDER, nearest, 1.1f, 0, border},
      {PIPE_TEX_WRAP_CLAMP, linear, -3, 0, 50.5f},
      {PIPE_TEX_WRAP_MIRROR_REPEAT, nearest, 1.3f, 0, 3},
      {PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE, nearest, -0.3f, 0, 2},
      {PIPE_TEX_WRAP_REPEAT, nearest, 0.1f, 1, 10},
      {PIPE_TEX_WRAP_REPEAT, nearest, 0.9f, 0.25f, 8},
  };
  driver_rig rig(create_tested_screen);
  const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R32_FLOAT, 4, 1, 1, 2);
  rig.write(*texture, std::array{1.0f, 2.0f, 3.0f, 4.0f}.data());
  rig.write(*texture, std::array{10.0f, 20.0f}.data(), 1);
  {
    // The test's own reference goes at the end of this block, so the draws below rely on the one
    // that the context holds.
    const auto handed = ref<pipe_sampler_view>::adopt(
        rig.pipe->create_sampler_view(rig.pipe, texture.get(), util_sampler_view_template(*texture, texture->format)));
    rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{handed.get()}, 0);
  }
  rig.use_fragment_shader(rig_sampling_shader("CONSTANT", "TXL"));
  bool legacy_clamp_left_out = false;
  for (const auto& each : cases) {
    // A screen without the legacy clamp has it lowered by the frontend and is never given it.
    if (each.wrap == PIPE_TEX_WRAP_CLAMP && !rig.screen->caps.gl_clamp) {
      legacy_clamp_left_out = true;
      continue;
    }
    // The level filter is linear for all rows, so a whole level of detail reads one level and a
    // fraction mixes two. The maximum of 10 lies above the levels present and leaves the shader's
    // level as it is.
    const pipe_sampler_state state = {.wrap_s = each.wrap,
                                      .min_img_filter = each.filter,
                                      .min_mip_filter = PIPE_TEX_MIPFILTER_LINEAR,
                                      .mag_img_filter = each.filter,
                                      .max_lod = 10,
                                      .border_color = {.f = {border}}};
    rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
    // The shader takes its level from the fourth component. The second coordinate, 0.5, is the
    // centre of the only row, so linear filtering mixes nothing in from above or below.
    rig.fill({each.s, 0.5f, 0, each.lod});
    EXPECT_NEAR(rig.pixel(2, 2)[0], each.expected, 1e-3) << "wrap " << int(each.wrap) << " at " << each.s;
  }
  // Skips only after the loop, so that the other rows are checked in any case. A row that failed
  // still counts, as gtest reports a failure over a skip.
  if (legacy_clamp_left_out) GTEST_SKIP() << "the screen has no PIPE_TEX_WRAP_CLAMP; the other wrap modes were checked";
}

// A coordinate that is not a number reads, under each wrap mode and filter, the texel that the wrap gives it: beyond
// the last texel where the coordinate is clamped to the edge and filtered linearly, or mirrored and clamped; the first
// where it is repeated, mirrored, or clamped for the nearest texel; the border where the border can be reached. Linear
// filtering that repeats or reaches the border weighs its two texels by the NaN itself, and has no row.
TEST(sampling, a_nan_coordinate_clamped_to_the_edge_reads_the_last_texel) {
  driver_rig rig(create_tested_screen);
  if (const char* missing =
          missing_requirement(rig.screen, suite_requirement::nan_coordinates_filtered_at_the_last_texel))
    GTEST_SKIP() << missing;
  // Red texel first, green last, so the colour read names the texel. The same pair is kept as
  // floats and as bytes, because a driver may filter the two formats in different ways.
  constexpr float float_texels[] = {1, 0, 0, 1, 0, 1, 0, 1};
  constexpr uint8_t byte_texels[] = {UINT8_MAX, 0, 0, UINT8_MAX, 0, UINT8_MAX, 0, UINT8_MAX};
  const struct {
    pipe_format format;
    const void* red_then_green;
  } formats[] = {{PIPE_FORMAT_R32G32B32A32_FLOAT, float_texels}, {PIPE_FORMAT_R8G8B8A8_UNORM, byte_texels}};
  constexpr pipe_tex_filter nearest = PIPE_TEX_FILTER_NEAREST, linear = PIPE_TEX_FILTER_LINEAR;
  // Blue is in neither texel and serves as the border, so a read of the border cannot be taken for
  // a read of a texel.
  constexpr vec4 red = {1, 0, 0, 1}, green = {0, 1, 0, 1}, blue = {0, 0, 1, 1};
  const struct {
    pipe_tex_wrap wrap;
    pipe_tex_filter filter;
    vec4 expected;
  } rows[] = {
      {PIPE_TEX_WRAP_CLAMP_TO_EDGE, linear, green},
      {PIPE_TEX_WRAP_CLAMP_TO_EDGE, nearest, red},
      {PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE, linear, green},
      {PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE, nearest, green},
      {PIPE_TEX_WRAP_MIRROR_REPEAT, linear, red},
      {PIPE_TEX_WRAP_MIRROR_REPEAT, nearest, red},
      {PIPE_TEX_WRAP_REPEAT, nearest, red},
      {PIPE_TEX_WRAP_CLAMP_TO_BORDER, nearest, blue},
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Wraps one lookup instruction in a whole shader. The coordinate is declared CONSTANT, so the
  // NaN reaches the lookup without being interpolated. IMM[0] is there for the gather, which takes
  // its component number from it.
  const auto use_lookup = [&](std::string_view lookup) {
    rig.use_fragment_shader(
        "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR[0]\nDCL SAMP[0]\nDCL SVIEW[0], 2D, FLOAT\nIMM[0] "
        "FLT32 {0, 0, 0, 0}\n" +
        std::string(lookup) + "\nEND\n");
  };
  for (const auto& [format, texels] : formats) {
    const ref<pipe_resource> texture = rig.texture(format, 2, 1);
    rig.write(*texture, texels);
    {
      const auto handed = ref<pipe_sampler_view>::adopt(
          rig.pipe->create_sampler_view(rig.pipe, texture.get(), util_sampler_view_template(*texture, format)));
      rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{handed.get()}, 0);
    }
    for (const auto& [wrap, filter, expected] : rows) {
      // The mode is optional: a screen without the capability leaves out these rows and still
      // checks the rest.
      if (wrap == PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE && !rig.screen->caps.texture_mirror_clamp_to_edge) continue;
      // Only the first coordinate is put to the test. The second is an ordinary 0.5 on a texture
      // one texel high, clamped to the edge, so that the border can come in through the first
      // alone.
      const pipe_sampler_state state = {.wrap_s = wrap,
                                        .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                        .min_img_filter = filter,
                                        .mag_img_filter = filter,
                                        .border_color = {.f = {blue[0], blue[1], blue[2], blue[3]}}};
      rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
      use_lookup("TXL OUT[0], IN[0], SAMP[0], 2D");
      rig.fill({nan, 0.5f, 0, 0});
      const vec4 pixel = rig.pixel(2, 2);
      EXPECT_TRUE(is_near(pixel, expected, 0.01f)) << "format " << format << ", wrap " << int(wrap) << ", filter "
                                                   << int(filter) << ": " << testing::PrintToString(pixel);
    }
    // A gather takes the footprint of linear filtering: four texels beyond the edge, whose red is 0.
    const pipe_sampler_state clamped = {.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                        .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                        .min_img_filter = linear,
                                        .mag_img_filter = linear};
    rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&clamped});
    // Component 0 is gathered, which is red. If the NaN led to the first texel instead, some of
    // the four values would be 1.
    use_lookup("TG4 OUT[0], IN[0], IMM[0].xxxx, SAMP[0], 2D");
    rig.fill({nan, 0.5f, 0, 0});
    EXPECT_TRUE(is_near(rig.pixel(2, 2), vec4{0, 0, 0, 0}, 0.01f)) << "format " << format << ", gathered";
  }
}

// Layer 1 of a three-layer array is the first layer of the view; each texel holds 10 to the level, times its layer.
class array_view {
 public:
  // Both ends of the range count, so the view has two layers: its layer 0 is the texture's layer
  // 1. The texture's layer 0 holds zeros on all levels, so a lookup that forgets the view's offset
  // gives itself away.
  static constexpr unsigned first_layer = 1, last_layer = 2, layers = 3, levels = 3;

  // Fills the levels from 4 by 4 down to 1 by 1, with the layers of a level one after another in a
  // single write. Level 1 of layer 2, for example, holds 10 * 2 = 20.
  explicit array_view(driver_rig& rig) : rig_(rig), texture_(rig.texture(PIPE_FORMAT_R32_FLOAT, 4, 4, layers, levels)) {
    for (unsigned level = 0, scale = 1; level < levels; ++level, scale *= 10) {
      const pipe_box box = util_level_box(*texture_, level);
      std::vector<float> texels;
      for (unsigned layer = 0; layer < layers; ++layer)
        texels.insert(texels.end(), box.width * box.height, scale * layer);
      rig.write(*texture_, texels.data(), level);
    }
  }

  // Of the given levels, and of the view's layers.
  void bind(unsigned first_level, unsigned last_level) const {
    // The template starts out from the whole texture, then its layer and level ranges are
    // replaced. Both last values are inclusive, so bind(0, 1) gives two levels and leaves out the
    // third, which the texture still has.
    pipe_sampler_view templ = util_sampler_view_template(*texture_, texture_->format);
    templ.u.tex = {first_layer, last_layer, uint16_t(first_level), uint16_t(last_level)};
    pipe_context* pipe = rig_.pipe;
    {
      const auto handed = ref<pipe_sampler_view>::adopt(pipe->create_sampler_view(pipe, texture_.get(), templ));
      pipe->set_sampler_views(pipe, VORL_SHADER_FRAGMENT, 0, std::array{handed.get()}, 0);
    }
  }

 private:
  // Held by reference, so the rig must outlive this object. The tests declare the rig first, which
  // makes it go last.
  driver_rig& rig_;
  ref<pipe_resource> texture_;
};

// Builds a shader around the given instructions. TEMP[0] and a zero IMM[0] are declared whether or
// not the body uses them, so that a body can convert its coordinates to integers or name component
// 0 for a gather.
std::string array_shader(std::string_view interpolation, std::string_view body) {
  return "FRAG\nDCL IN[0], GENERIC[0], " + std::string(interpolation) +
         "\nDCL OUT[0], COLOR[0]\nDCL SAMP[0]\nDCL SVIEW[0], 2D_ARRAY, FLOAT\nDCL TEMP[0]\nIMM[0] FLT32 {0, 0, 0, "
         "0}\n" +
         std::string(body) + "\nEND\n";
}

// Views reference their texture: theirs go with them, and the last view keeps a texture that the caller let go.
TEST(sampling, a_view_keeps_its_texture) {
  driver_rig rig(create_tested_screen);
  ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, 1, 1);
  const vec4 texel = {0.25f, 0.5f, 0.75f, 1};
  rig.write(*texture, &texel);
  const auto view_of = [&] {
    return ref<pipe_sampler_view>::adopt(
        rig.pipe->create_sampler_view(rig.pipe, texture.get(), util_sampler_view_template(*texture, texture->format)));
  };

  // The count is compared with this starting value and not with 1, so the test does not depend on
  // what else may hold the texture.
  const int32_t alone = texture->reference.count();
  {
    const ref<pipe_sampler_view> view = view_of();
    const auto surface = ref<pipe_surface>::adopt(
        rig.pipe->create_surface(rig.pipe, texture.get(), util_surface_template(texture->format)));
    ASSERT_TRUE(view && surface);
    EXPECT_EQ(view->texture, texture);
    EXPECT_EQ(surface->texture, texture);
    EXPECT_GT(texture->reference.count(), alone);
    // A copied surface must take a reference of its own. Were it to give one up at the end of the
    // block without having taken it, the count afterwards would be below the starting value.
    const pipe_surface copy = *surface;
    EXPECT_EQ(copy.texture, texture);
  }
  // Expects the references to be gone as soon as their holders are, with no flush in between.
  EXPECT_EQ(texture->reference.count(), alone);

  ref<pipe_sampler_view> view = view_of();
  ASSERT_TRUE(view);
  // From here the view is what keeps the texture. It has to be bound before the test lets go of it
  // two lines on, after which the context's binding keeps both for the draw.
  texture = nullptr;
  rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{view.get()}, 0);
  view = nullptr;
  const pipe_sampler_state state = {};
  rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
  rig.use_fragment_shader(rig_sampling_shader("CONSTANT", "TXL"));
  rig.fill({0.5f, 0.5f, 0, 0});
  EXPECT_TRUE(is_near(rig.pixel(2, 2), texel));
}

// Array layers and levels count from the view's first, and are clamped to the view.
TEST(sampling, layers_and_levels_start_at_the_view) {
  // Red carries the texel, while the format's absent green and blue read as 0 and alpha as 1. In
  // the row for a level before the view, layer 1 is the texture's layer 2 and level -4 is clamped
  // to the view's first, the texture's level 1: 10 * 2 = 20.
  const struct {
    const char* what;
    std::string_view body;
    unsigned first_level;
    vec4 coordinates, expected;
  } cases[] = {
      {"layer 0", "TXL OUT[0], IN[0], SAMP[0], 2D_ARRAY", 0, {0.5f, 0.5f, 0, 0}, {1, 0, 0, 1}},
      {"a layer after the view", "TXL OUT[0], IN[0], SAMP[0], 2D_ARRAY", 0, {0.5f, 0.5f, 7, 0}, {2, 0, 0, 1}},
      {"a layer before the view", "TXL OUT[0], IN[0], SAMP[0], 2D_ARRAY", 0, {0.5f, 0.5f, -3, 0}, {1, 0, 0, 1}},
      {"a level before the view", "TXL OUT[0], IN[0], SAMP[0], 2D_ARRAY", 1, {0.5f, 0.5f, 1, -4}, {20, 0, 0, 1}},
      {"a gather", "TG4 OUT[0], IN[0], IMM[0].xxxx, SAMP[0], 2D_ARRAY", 1, {0.5f, 0.5f, 0, 0}, {10, 10, 10, 10}},
  };
  for (const auto& each : cases) {
    // The expected values are the same with and without anisotropic filtering, so clamping to the
    // view has to hold on both paths.
    for (const float anisotropy : {0.0f, 16.0f}) {
      driver_rig rig(create_tested_screen);
      const array_view view(rig);
      view.bind(each.first_level, array_view::levels - 1);
      // The limits of -10 and 10 let the shader's level of -4 through the sampler state, so that
      // it is the view and not the sampler that clamps it.
      const pipe_sampler_state state = {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                        .min_mip_filter = PIPE_TEX_MIPFILTER_LINEAR,
                                        .mag_img_filter = PIPE_TEX_FILTER_LINEAR,
                                        .max_anisotropy = uint8_t(anisotropy),
                                        .min_lod = -10,
                                        .max_lod = 10};
      rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
      rig.use_fragment_shader(array_shader("CONSTANT", each.body));
      rig.fill(each.coordinates);
      EXPECT_TRUE(is_near(rig.pixel(2, 2), each.expected)) << each.what << ", anisotropy " << anisotropy;
    }
  }
}

// The two pixels of one quad fetch from levels 0 and 1; a size query beyond the last level gives zeros.
TEST(sampling, fetches_and_size_queries_take_each_pixels_level) {
  driver_rig rig(create_tested_screen);
  const array_view view(rig);
  // Leaves out the texture's level 2, so the size query below can ask for a level that the texture
  // has but the view does not.
  view.bind(0, 1);
  const pipe_sampler_state state = {.max_lod = 10};
  rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});

  rig.use_fragment_shader(array_shader("LINEAR", "F2I TEMP[0], IN[0]\nTXF OUT[0], TEMP[0], SAMP[0], 2D_ARRAY"));
  // The fourth component, which is the level, runs from 0 to 2 over two pixels. At the centres it
  // is 0.5 and 1.5, which truncate to levels 0 and 1. The layer stays 0, the texture's layer 1, so
  // the pixels read 1 and 10.
  const rig_vertex pair[] = {{{0, 0, 0, 1}, {0, 0, 0, 0}},
                             {{2, 0, 0, 1}, {0, 0, 0, 2}},
                             {{0, 2, 0, 1}, {0, 0, 0, 0}},
                             {{2, 2, 0, 1}, {0, 0, 0, 2}}};
  rig.draw(VORL_PRIM_TRIANGLE_STRIP, pair);
  EXPECT_TRUE(is_near(rig.pixel(0, 0), {1, 0, 0, 1}));
  EXPECT_TRUE(is_near(rig.pixel(1, 0), {10, 0, 0, 1}));

  rig.use_fragment_shader(array_shader("CONSTANT", "F2I TEMP[0], IN[0]\nTXQ OUT[0], TEMP[0], SAMP[0], 2D_ARRAY"));
  // Level 1 is 2 by 2, and the third number is the view's two layers, not the texture's three.
  for (const auto& [level, size] : {std::pair{1, std::array{2u, 2u, 2u}}, {2, std::array{0u, 0u, 0u}}}) {
    rig.fill({float(level), 0, 0, 0});
    const vec4 answer = rig.pixel(2, 2);
    // The query answers in integers that reach the colour target as raw bits, so they are compared
    // as bits and not as floats.
    for (unsigned axis = 0; axis < size.size(); ++axis)
      EXPECT_EQ(std::bit_cast<uint32_t>(answer[axis]), size[axis]) << "level " << level << ", axis " << axis;
  }
}

// Each pixel fetches the texel at its own position from layer 2.
constexpr char layer_fetch_shader[] = R"(FRAG
DCL IN[0], POSITION, LINEAR
DCL OUT[0], COLOR[0]
DCL SAMP[0]
DCL SVIEW[0], 2D_ARRAY, FLOAT
DCL TEMP[0]
IMM[0] UINT32 {0, 0, 2, 0}
F2U TEMP[0], IN[0]
MOV TEMP[0].zw, IMM[0]
TXF OUT[0], TEMP[0], SAMP[0], 2D_ARRAY
END
)";

// A layer of more tiles than a cache holds is drawn, partly cleared, and then sampled, after a corner of it was sampled
// before.
TEST(sampling, a_layer_reads_back_what_was_drawn_into_it) {
  constexpr unsigned size = 512, layers = 3, layer = 2;
  // No component of the two colours is equal, and both differ from the zeros that the texture
  // starts with, so a texel that is stale, uncleared or wrongly cleared is counted.
  constexpr vec4 drawn = {0.25f, 0.5f, 0.75f, 1}, cleared = {1, 0, 0.5f, 0};
  constexpr unsigned left = 100, top = 50, across = 200, down = 300;
  driver_rig rig(create_tested_screen, size, size);
  const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, size, size, layers);
  {
    const auto handed = ref<pipe_sampler_view>::adopt(
        rig.pipe->create_sampler_view(rig.pipe, texture.get(), util_sampler_view_template(*texture, texture->format)));
    rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{handed.get()}, 0);
  }
  const pipe_sampler_state state = {};
  rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
  // The shader truncates the pixel position, so the pixel at 3.5 fetches texel 3, and it takes
  // layer 2 and level 0 from its immediate.
  rig.use_fragment_shader(layer_fetch_shader);
  constexpr float corner = 32;
  rig.draw(VORL_PRIM_TRIANGLE_STRIP,
           std::array<rig_vertex, 4>{
               {{{0, 0, 0, 1}, {}}, {{corner, 0, 0, 1}, {}}, {{0, corner, 0, 1}, {}}, {{corner, corner, 0, 1}, {}}}});
  // Reading the pixel makes the first draw complete, so the corner has been fetched as zeros
  // before anything is drawn into the layer. If texels kept from this draw were used again later,
  // the corner would show zeros.
  ASSERT_TRUE(is_near(rig.pixel(3, 3), {0, 0, 0, 0}));

  const auto surface = ref<pipe_surface>::adopt(
      rig.pipe->create_surface(rig.pipe, texture.get(), util_surface_template(texture->format, 0, layer)));
  rig.cso->bind_framebuffer({size, size, 1, 0, 1, 0, {surface}});
  // The view of the texture is still bound while its layer is the render target. This shader
  // samples nothing, so the layer is not read while it is being written.
  rig.use_fragment_shader("FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR[0]\nMOV OUT[0], IN[0]\nEND\n");
  rig.fill(drawn);
  // The rectangle covers x from 100 to 299 and y from 50 to 349, so the drawn colour must survive
  // on all four sides of it.
  rig.pipe->clear_render_target(rig.pipe, surface.get(), std::bit_cast<color_union>(cleared), left, top, across, down,
                                false);

  const auto target = ref<pipe_surface>::adopt(
      rig.pipe->create_surface(rig.pipe, rig.color.get(), util_surface_template(rig.color->format)));
  // Goes back to the rig's own colour target, so that the layer is now only read. The view from
  // the start is used again without being bound anew, and must show what has been written since.
  rig.cso->bind_framebuffer({size, size, 1, 0, 1, 0, {target}});
  rig.use_fragment_shader(layer_fetch_shader);
  rig.fill({});
  const std::vector<vec4> pixels = rig.read(*rig.color);
  // Counts wrong pixels instead of expecting each one, so a failure gives one message and not up
  // to 262144.
  size_t wrong = 0;
  for (unsigned y = 0; y < size; ++y)
    for (unsigned x = 0; x < size; ++x) {
      const bool is_cleared = x >= left && x < left + across && y >= top && y < top + down;
      wrong += !is_near(pixels[y * size + x], is_cleared ? cleared : drawn);
    }
  EXPECT_EQ(wrong, 0u);
  // Texel (1, 1) of the neighbouring layer must still be zero, which shows that neither the draw
  // nor the clear went to layer 1.
  EXPECT_TRUE(is_near(rig.read(*texture, 1)[size + 1], {0, 0, 0, 0}));
}

// Face i of the cube holds i + 1, and each direction picks the face of its longest axis; a seamless filter reaches
// across edges.
TEST(sampling, a_direction_selects_its_cube_face_and_filters_across_edges) {
  constexpr unsigned faces = 6, size = 2;
  driver_rig rig(create_tested_screen);
  const auto cube =
      ref<pipe_resource>::adopt(rig.screen->resource_create(rig.screen, {.target = PIPE_TEXTURE_CUBE,
                                                                         .format = PIPE_FORMAT_R32_FLOAT,
                                                                         .width0 = size,
                                                                         .height0 = size,
                                                                         .depth0 = 1,
                                                                         .array_size = faces,
                                                                         .bind = PIPE_BIND_SAMPLER_VIEW}));
  ASSERT_TRUE(cube);
  std::vector<float> texels;
  // The faces follow each other in the order +x, -x, +y, -y, +z, -z, so +x holds 1 and -z holds 6.
  for (unsigned face = 0; face < faces; ++face) texels.insert(texels.end(), size * size, face + 1.0f);
  rig.write(*cube, texels.data());
  {
    const auto handed = ref<pipe_sampler_view>::adopt(
        rig.pipe->create_sampler_view(rig.pipe, cube.get(), util_sampler_view_template(*cube, cube->format)));
    rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{handed.get()}, 0);
  }
  const pipe_sampler_state state = {.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                    .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                    .wrap_r = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                                    .seamless_cube_map = true};
  rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
  rig.use_fragment_shader(R"(FRAG
DCL IN[0], GENERIC[0], CONSTANT
DCL OUT[0], COLOR[0]
DCL SAMP[0]
DCL SVIEW[0], CUBE, FLOAT
TEX OUT[0], IN[0], SAMP[0], CUBE
END
)");
  // The directions are not of unit length, and their longest axis alone decides: (-3, 1, 2) points
  // to -x, which holds 2.
  const std::pair<vec4, float> cases[] = {
      {{2, 0.5f, -0.3f, 0}, 1}, {{-3, 1, 2, 0}, 2},      {{0.2f, 5, -1, 0}, 3},
      {{-1, -4, 3, 0}, 4},      {{0.5f, 0.5f, 1, 0}, 5}, {{0.1f, -0.9f, -1, 0}, 6},
  };
  for (const auto& [direction, face] : cases) {
    rig.fill(direction);
    EXPECT_NEAR(rig.pixel(5, 5)[0], face, 1e-4f) << direction[0] << ", " << direction[1] << ", " << direction[2];
  }

  // On the edge between +x and +z, at the height of a row of texel centres, a seamless filter takes half of each.
  pipe_sampler_state seamless = state;
  seamless.min_img_filter = seamless.mag_img_filter = PIPE_TEX_FILTER_LINEAR;
  rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&seamless});
  // The faces hold 1 and 5, so half of each is 3. A height of -0.5 gives a coordinate of 0.75,
  // which on two rows is 1.5, the centre of the second, so the rows do not mix and the corner
  // where three faces meet is not reached.
  rig.fill({1, -0.5f, 1, 0});
  EXPECT_NEAR(rig.pixel(5, 5)[0], 3, 1e-3f);
}

// Texels 32 across and up map to 16 pixels times the span of the coordinates, so the level of detail is log2(2 span).
// Its fraction may be approximated, here to within 1/32.
TEST(sampling, the_level_of_detail_follows_the_footprint) {
  constexpr unsigned size = 32, levels = 4;
  constexpr float exact = 1e-3f, level_fraction = 1.0f / 32;
  // A span of 2 steps 4 texels a pixel, which is level 2 and the value 100. A span of 1.5 steps 3,
  // so the level is about 1.585 and the value 10 + 90 * 0.585, about 62.6. A span of 8 would need
  // level 4 and is held at the last, 3.
  const struct {
    float span, bias;
    pipe_tex_mipfilter mip_filter;
    float expected, tolerance;
  } cases[] = {
      {0.5f, 0, PIPE_TEX_MIPFILTER_NEAREST, 1, exact},
      {1, 0, PIPE_TEX_MIPFILTER_NEAREST, 10, exact},
      {2, 0, PIPE_TEX_MIPFILTER_NEAREST, 100, exact},
      {1, 1, PIPE_TEX_MIPFILTER_NEAREST, 100, exact},
      {1, 0, PIPE_TEX_MIPFILTER_NONE, 1, exact},
      {1.5f, 0, PIPE_TEX_MIPFILTER_LINEAR, 10 + 90 * (std::log2(3.0f) - 1), 90 * level_fraction},
      {8, 0, PIPE_TEX_MIPFILTER_NEAREST, 1000, exact},
  };
  driver_rig rig(create_tested_screen);
  const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R32_FLOAT, size, size, 1, levels);
  // Each level has a single value throughout, so the result depends on the level chosen and not on
  // which texel is hit.
  for (unsigned level = 0, value = 1; level < levels; ++level, value *= 10) {
    const unsigned side = size >> level;
    rig.write(*texture, std::vector<float>(side * side, float(value)).data(), level);
  }
  {
    const auto handed = ref<pipe_sampler_view>::adopt(
        rig.pipe->create_sampler_view(rig.pipe, texture.get(), util_sampler_view_template(*texture, texture->format)));
    rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{handed.get()}, 0);
  }
  // The coordinates must be interpolated here, as the level comes from how they change from pixel
  // to pixel. A constant input would have no footprint.
  rig.use_fragment_shader(rig_sampling_shader("LINEAR"));
  for (const auto& each : cases) {
    const pipe_sampler_state state = {
        .min_mip_filter = each.mip_filter, .lod_bias = each.bias, .max_lod = float(levels - 1)};
    rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&state});
    const float s = each.span;
    rig.draw(VORL_PRIM_TRIANGLE_STRIP, std::array<rig_vertex, 4>{{{{0, 0, 0, 1}, {0, 0, 0, 0}},
                                                                  {{16, 0, 0, 1}, {s, 0, 0, 0}},
                                                                  {{0, 16, 0, 1}, {0, s, 0, 0}},
                                                                  {{16, 16, 0, 1}, {s, s, 0, 0}}}});
    EXPECT_NEAR(rig.pixel(6, 9)[0], each.expected, each.tolerance) << "span " << s << ", bias " << each.bias;
  }
}

// Covers level 0 with its layers or slices, in the texture's own format. Callers shift or mirror
// the box afterwards: a negative width or height runs back from the given edge.
pipe_blit_region whole(const ref<pipe_resource>& texture) {
  return {texture, 0, util_level_box(*texture, 0), texture->format};
}

TEST(blit, converts_mirrors_and_scales_and_restores_the_state) {
  driver_rig rig(create_tested_screen);
  // A draw before the blits puts the rig's state into use, so that the last fill has something to
  // find restored.
  rig.fill({0, 0, 0, 1});
  const ref<pipe_resource> source = rig.texture(PIPE_FORMAT_R8_UNORM, 4, 1, 2);
  rig.write(*source, std::array<uint8_t, 8>{0, 51, 102, 153, 255, 204, 153, 102}.data());
  // Gathers the red of a layer's texels into one vector, which has room for four. A shorter row
  // leaves the rest at 0, as in the comparison with the half-width texture.
  const auto reds = [&](pipe_resource& texture, unsigned layer) {
    vec4 row{};
    for (int i = 0; const vec4& texel : rig.read(texture, layer)) row[i++] = texel[0];
    return row;
  };

  const ref<pipe_resource> same_size = rig.texture(PIPE_FORMAT_R32_FLOAT, 4, 1, 2),
                           half = rig.texture(PIPE_FORMAT_R32_FLOAT, 2, 1, 2);
  pipe_blit_region mirrored = whole(source);
  // Starting at 4 and going back by 4 reads texels 3, 2, 1, 0, so bytes 0, 51, 102, 153 arrive as
  // 0.6, 0.4, 0.2, 0.
  mirrored.box.x = 4, mirrored.box.width = -4;
  rig.pipe->blit(rig.pipe, {.dst = whole(same_size), .src = mirrored, .mask = PIPE_MASK_RGBA});
  EXPECT_TRUE(is_near(reds(*same_size, 0), {0.6f, 0.4f, 0.2f, 0}));
  EXPECT_TRUE(is_near(reds(*same_size, 1), {0.4f, 0.6f, 0.8f, 1}));
  rig.pipe->blit(rig.pipe,
                 {.dst = whole(half), .src = whole(source), .mask = PIPE_MASK_RGBA, .filter = PIPE_TEX_FILTER_LINEAR});
  // Each destination texel takes the mean of two source texels of layer 1: (1 + 0.8) / 2 = 0.9 and
  // (0.6 + 0.4) / 2 = 0.5.
  EXPECT_TRUE(is_near(reds(*half, 1), {0.9f, 0.5f, 0, 0}, 0.01f));

  // The test binds nothing again after the blits. Their targets were at most 4 by 1, so a
  // framebuffer or viewport left over from them would not reach pixel (15, 15).
  rig.fill({1, 0.5f, 0, 1});
  EXPECT_TRUE(is_near(rig.pixel(15, 15), {1, 0.5f, 0, 1}));
}

// A nearest blit takes the texel under each destination centre, the one after the edge where the centre falls on
// one; a source box that reaches past its level still places the texels inside it; a vertical mirror reverses rows;
// a blit from 8 slices to 4 layers reads each layer between two slices.
TEST(blit, scaled_clipped_mirrored_and_sliced_sources_land_on_the_right_texels) {
  driver_rig rig(create_tested_screen);
  const ref<pipe_resource> row = rig.texture(PIPE_FORMAT_R8_UNORM, 4, 1),
                           column = rig.texture(PIPE_FORMAT_R8_UNORM, 1, 4);
  const std::array<uint8_t, 4> texels = {0, 51, 102, 153};
  rig.write(*row, texels.data());
  rig.write(*column, texels.data());
  const auto reds = [&](pipe_resource& texture, unsigned layer = 0) {
    std::vector<float> values;
    for (const vec4& texel : rig.read(texture, layer)) values.push_back(texel[0]);
    return values;
  };
  // Compares only as many texels as are expected, so the clipped blit can leave out the texels
  // whose content is undefined. The actual list must be at least as long.
  const auto near = [](const std::vector<float>& actual, const std::vector<float>& expected) {
    for (size_t i = 0; i < expected.size(); ++i)
      if (std::abs(actual[i] - expected[i]) > 0.01f)
        return testing::AssertionFailure() << "texel " << i << " is " << actual[i] << ", not " << expected[i];
    return testing::AssertionSuccess();
  };

  const ref<pipe_resource> half = rig.texture(PIPE_FORMAT_R32_FLOAT, 2, 1),
                           twice = rig.texture(PIPE_FORMAT_R32_FLOAT, 8, 1);
  // The destination centres 0.5 and 1.5 fall on 1 and 3 in the source, both on an edge, so texels
  // 1 and 3 are taken: 0.2 and 0.6.
  rig.pipe->blit(rig.pipe, {.dst = whole(half), .src = whole(row), .mask = PIPE_MASK_RGBA});
  EXPECT_TRUE(near(reds(*half), {0.2f, 0.6f})) << "halved";
  rig.pipe->blit(rig.pipe, {.dst = whole(twice), .src = whole(row), .mask = PIPE_MASK_RGBA});
  EXPECT_TRUE(near(reds(*twice), {0, 0, 0.2f, 0.2f, 0.4f, 0.4f, 0.6f, 0.6f})) << "doubled";

  const ref<pipe_resource> clipped = rig.texture(PIPE_FORMAT_R32_FLOAT, 4, 1);
  pipe_blit_region beyond = whole(row);
  // The box keeps its width of 4 and so spans 2 to 6, of which only texels 2 and 3 exist.
  beyond.box.x = 2;
  rig.pipe->blit(rig.pipe, {.dst = whole(clipped), .src = beyond, .mask = PIPE_MASK_RGBA});
  EXPECT_TRUE(near(reds(*clipped), {0.4f, 0.6f})) << "past the edge";  // what lies beyond the level is undefined

  const ref<pipe_resource> flipped = rig.texture(PIPE_FORMAT_R32_FLOAT, 1, 4);
  pipe_blit_region upside_down = whole(column);
  upside_down.box.y = 4, upside_down.box.height = -4;
  rig.pipe->blit(rig.pipe, {.dst = whole(flipped), .src = upside_down, .mask = PIPE_MASK_RGBA});
  EXPECT_TRUE(near(reds(*flipped), {0.6f, 0.4f, 0.2f, 0})) << "mirrored rows";

  constexpr unsigned slices = 8, layers = 4;
  const auto volume =
      ref<pipe_resource>::adopt(rig.screen->resource_create(rig.screen, {.target = PIPE_TEXTURE_3D,
                                                                         .format = PIPE_FORMAT_R8_UNORM,
                                                                         .width0 = 1,
                                                                         .height0 = 1,
                                                                         .depth0 = slices,
                                                                         .array_size = 1,
                                                                         .bind = PIPE_BIND_SAMPLER_VIEW}));
  ASSERT_TRUE(volume);
  std::array<uint8_t, slices> slice_values;
  // The largest value is 30 * 7 = 210, which still fits in a byte.
  for (unsigned i = 0; i < slices; ++i) slice_values[i] = uint8_t(30 * i);
  rig.write(*volume, slice_values.data());
  const ref<pipe_resource> stack = rig.texture(PIPE_FORMAT_R32_FLOAT, 1, 1, layers);
  // Linear filtering is needed to mix slices. Layer 1 has its centre at 3, the edge between slices
  // 2 and 3, which hold 60 and 90, so it reads 75 = 60 * 1 + 15.
  rig.pipe->blit(rig.pipe,
                 {.dst = whole(stack), .src = whole(volume), .mask = PIPE_MASK_RGBA, .filter = PIPE_TEX_FILTER_LINEAR});
  for (unsigned layer = 0; layer < layers; ++layer)
    EXPECT_TRUE(near(reds(*stack, layer), {(60 * layer + 15) / 255.0f})) << "layer " << layer;
}

// Half of the samples of each pixel are drawn white over black, so a resolve averages to one half, and a blit that
// reads sample 0 alone gives one.
TEST(blit, resolves_by_averaging_samples) {
  constexpr unsigned size = 4, samples = 4;
  driver_rig rig(create_tested_screen, size, size);
  constexpr pipe_format format = PIPE_FORMAT_R32G32B32A32_FLOAT;
  if (!rig.screen->is_format_supported(rig.screen, format, PIPE_TEXTURE_2D, samples, samples,
                                       PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW))
    GTEST_SKIP() << "no multisampled targets";
  const auto target = ref<pipe_resource>::adopt(
      rig.screen->resource_create(rig.screen, {.target = PIPE_TEXTURE_2D,
                                               .format = format,
                                               .width0 = size,
                                               .height0 = size,
                                               .depth0 = 1,
                                               .array_size = 1,
                                               .nr_samples = samples,
                                               .nr_storage_samples = samples,
                                               .bind = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET}));
  const auto surface =
      ref<pipe_surface>::adopt(rig.pipe->create_surface(rig.pipe, target.get(), util_surface_template(format)));
  rig.cso->bind_framebuffer({size, size, 1, samples, 1, 0, {surface}, nullptr});
  // Sample masks apply only to multisampled rasterisation, so without this the white fill would
  // cover all four samples.
  rig.rasterizer.multisample = true;
  // Clears before the mask is set, so that all samples start black. Alpha is 1 in the clear and in
  // the fill, so it stays 1 in both results.
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {.f = {0, 0, 0, 1}}, 1, 0);
  // Selects samples 0 and 2, so the average is (1 + 0 + 1 + 0) / 4 = 0.5. Sample 0 has to be among
  // them for the second blit to read 1.
  rig.pipe->set_sample_mask(rig.pipe, 0b0101);
  rig.fill({1, 1, 1, 1});
  // Puts the full mask back, so that it cannot hold back the writes of the blits that follow.
  rig.pipe->set_sample_mask(rig.pipe, ~0u);

  const ref<pipe_resource> resolved = rig.texture(format, size, size);
  for (const auto [sample0_only, expected] : {std::pair{false, 0.5f}, {true, 1.0f}}) {
    rig.pipe->blit(
        rig.pipe, {.dst = whole(resolved), .src = whole(target), .mask = PIPE_MASK_RGBA, .sample0_only = sample0_only});
    for (const vec4& texel : rig.read(*resolved))
      ASSERT_TRUE(is_near(texel, {expected, expected, expected, 1})) << "sample 0 only: " << sample0_only;
  }
}

// Integer colours are copied as they are, a value that a float could not hold included.
TEST(blit, integer_colours_keep_their_bits) {
  driver_rig rig(create_tested_screen);
  for (const pipe_format format : {PIPE_FORMAT_R32_UINT, PIPE_FORMAT_R32_SINT}) {
    const ref<pipe_resource> source = rig.texture(format, 2, 1), copy = rig.texture(format, 2, 1);
    // A trip through a 32-bit float would round the unsigned 0xFFFFFF12 to 0xFFFFFF00, and
    // 0x80000001 to 0x80000000 whether signed or not.
    rig.write(*source, std::array{0xFFFFFF12u, 0x80000001u}.data());
    rig.pipe->blit(rig.pipe, {.dst = whole(copy), .src = whole(source), .mask = PIPE_MASK_RGBA});
    const std::vector<vec4> words = rig.read(*copy);
    EXPECT_EQ(std::bit_cast<uint32_t>(words[0][0]), 0xFFFFFF12u) << format;
    EXPECT_EQ(std::bit_cast<uint32_t>(words[1][0]), 0x80000001u) << format;
  }
}

TEST(blit, depth_and_stencil_survive_a_change_of_layout_and_a_trip_through_colour) {
  driver_rig rig(create_tested_screen);
  // Both layouts are needed, the first as source and the second as destination, so lacking either
  // one skips the test before a texture is made.
  for (const pipe_format format : {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_S8_UINT_Z24_UNORM})
    if (!rig.screen->is_format_supported(rig.screen, format, PIPE_TEXTURE_2D, 0, 0,
                                         PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW))
      GTEST_SKIP() << "the driver has no " << format_short_name(format) << " textures";
  const ref<pipe_resource> source = rig.texture(PIPE_FORMAT_Z24_UNORM_S8_UINT, 2, 1),
                           swapped = rig.texture(PIPE_FORMAT_S8_UINT_Z24_UNORM, 2, 1),
                           bits = rig.texture(PIPE_FORMAT_R32_UINT, 2, 1);
  // The first layout keeps depth in the low 24 bits and stencil in the top 8: 0xAB400000 is
  // stencil 0xAB and depth 0x400000. The second layout has stencil lowest, so the same pair
  // becomes 0x400000AB.
  rig.write(*source, std::array{0x12FFFFFFu, 0xAB400000u}.data());
  rig.pipe->blit(rig.pipe, {.dst = whole(swapped), .src = whole(source), .mask = PIPE_MASK_ZS});
  // Reads the swapped texture as colour, which lays its packed words open to an exact comparison
  // of depth and stencil together.
  rig.pipe->blit(rig.pipe, {.dst = whole(bits), .src = whole(swapped), .mask = PIPE_MASK_RGBA});
  const std::vector<vec4> words = rig.read(*bits);
  EXPECT_EQ(std::bit_cast<uint32_t>(words[0][0]), 0xFFFFFF12u);
  EXPECT_EQ(std::bit_cast<uint32_t>(words[1][0]), 0x400000ABu);
}

}  // namespace
}  // namespace brelind
