// The depth and colour stages pick faster paths for common states. Each must be picked exactly where its state holds,
// and must leave the same bits as the general path, which a state just outside the condition falls back to.
#include <optional>
#include <string>
#include <vector>

#include "drivers/spanpipe/context.h"
#include "support/driver_suite/suite.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Draws one fixed scene under pairs of pipeline states and compares both the path that the depth
// and colour stages report and the texels left behind. Each test builds a `path_state`, hands it
// to `draw_scene` and gets back a `drawn`; a fast result is held against one from a state changed
// just enough to force the general path. Every scene has a rig and textures of its own, so no run
// can influence the next, and the starting texels are computed, so that two runs differ only by
// their state.
constexpr unsigned size = 16;

// As it stands this asks for no tests and no blending, with all channels written; the helpers
// below change only what a case is about.
struct path_state {
  pipe_format color_format = PIPE_FORMAT_R32G32B32A32_FLOAT, depth_format = PIPE_FORMAT_Z16_UNORM;
  pipe_blend_state blend = {.rt = {{.colormask = PIPE_MASK_RGBA}}};
  pipe_depth_stencil_alpha_state tests{};
  bool clamp_fragment_color = false, depth_clip_near = true;
  bool empty_second_slot = false;  // Binds a second colour slot without a surface.
  bool counts_fragments = false;   // With an occlusion query running.
  std::string fragment_shader;     // The rig's own where empty.
};

// What a state left in the buffers, and the paths that its last draw took.
struct drawn {
  std::vector<vec4> color, depth;
  // Empty when the pipeline has no such stage, which compares unequal to every path and so fails
  // the expectation.
  std::optional<depth_stencil_path> depth_path;
  std::optional<color_path> color_path;
};

// Texels that are not all alike, in the format's own bytes.
std::vector<std::byte> preload(pipe_format format) {
  std::vector<std::byte> texels(size * size * format_block_bytes(format));
  for (unsigned i = 0; i < size * size; ++i) {
    // Neighbouring texels get unrelated values: i = 1 gives 40503 >> 3 = 5062. As a 16-bit depth
    // that becomes 5062 * 7919 cut to its low 16 bits, 43482; as floats the first two channels are
    // (5062 % 23) / 17 = 2/17 and (632 % 23) / 17 = 11/17.
    const unsigned value = (i * 40503u) >> 3;
    // Floats are stored as numbers, from 0 to 22/17, and not as arbitrary bytes, which could form
    // a NaN; a NaN is unequal even to itself and would break the comparison of two identical
    // results. Values above one also give blending an unclamped destination.
    if (format == PIPE_FORMAT_R32G32B32A32_FLOAT)
      for (unsigned channel = 0; channel < 4; ++channel)
        store_unaligned(&texels[(i * 4 + channel) * sizeof(float)], float((value >> channel * 3) % 23) / 17);
    else if (format == PIPE_FORMAT_Z16_UNORM)
      store_unaligned(&texels[i * sizeof(uint16_t)], uint16_t(value * 7919));
    else
      for (unsigned byte = 0; byte < format_block_bytes(format); ++byte)
        texels[i * format_block_bytes(format) + byte] = std::byte(value >> byte * 5);
  }
  return texels;
}

// A fill at one depth by the first state with PIPE_FUNC_ALWAYS, then two crossing triangles with sloping depths and
// colours beyond one, the second of them over the first fill's pixels, which PIPE_FUNC_EQUAL lets through.
drawn draw_scene(const path_state& state) {
  driver_rig rig(create_tested_screen, size, size);
  const ref<pipe_resource> color = rig.texture(state.color_format, size, size),
                           depth = rig.texture(state.depth_format, size, size);
  // Uneven contents make the depth functions pass some pixels and fail others, and give blending a
  // different destination from pixel to pixel. A cleared buffer would hide many differences
  // between two paths.
  rig.write(*color, preload(state.color_format).data());
  rig.write(*depth, preload(state.depth_format).data());
  const auto surface = [&](pipe_resource& texture) {
    return ref<pipe_surface>::adopt(
        rig.pipe->create_surface(rig.pipe, &texture, util_surface_template(texture.format)));
  };
  // With `empty_second_slot` the count says two while the list still holds one surface, so the
  // second slot is bound to nothing.
  rig.cso->bind_framebuffer(
      {size, size, 1, 0, uint8_t(state.empty_second_slot ? 2 : 1), 0, {surface(*color)}, surface(*depth)});
  rig.color = color;
  if (!state.fragment_shader.empty()) rig.use_fragment_shader(state.fragment_shader);
  rig.blend = state.blend;
  rig.rasterizer.clamp_fragment_color = state.clamp_fragment_color;
  // The depths of the vertices below run from 0.1 to 0.95, so clipping at the near plane removes
  // nothing and turning it off may change the path but not the pixels.
  rig.rasterizer.depth_clip_near = state.depth_clip_near;
  query_object* query = nullptr;
  // The query spans all three draws, so that it is active whenever a path is chosen.
  if (state.counts_fragments) {
    query = rig.pipe->create_query(rig.pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
    rig.pipe->begin_query(rig.pipe, query);
  }

  constexpr float far = size;
  // The two triangles split the square along the diagonal from (16, 0) to (0, 16). `first` lays
  // down known depths in its half; `second` then meets the preloaded depths in the other. Some
  // colours exceed one, so that clamping them makes a difference.
  const rig_vertex first[] = {{{0, 0, 0.3f, 1}, {0.9f, 0.3f, 1.4f, 0.35f}},
                              {{far, 0, 0.9f, 1}, {0.1f, 0.8f, 0.2f, 0.6f}},
                              {{0, far, 0.55f, 1}, {0.5f, 1.2f, 0.7f, 0.9f}}};
  const rig_vertex second[] = {{{far, far, 0.1f, 1}, {0.2f, 0.7f, 0.5f, 0.8f}},
                               {{0, far, 0.95f, 1}, {1.3f, 0.05f, 0.45f, 0.15f}},
                               {{far, 0, 0.4f, 1}, {0.6f, 0.6f, 0.9f, 1.1f}}};
  rig_vertex again[3];
  // The positions and their order are those of `first`, so the interpolated depths come out the
  // same. That is what lets PIPE_FUNC_EQUAL pass here, while PIPE_FUNC_LESS rejects these pixels
  // and can pass only those of `second`. The new colour makes a pass visible.
  std::ranges::transform(first, again, [](rig_vertex v) { return rig_vertex{v.position, {0.25f, 0.5f, 0.75f, 0.5f}}; });
  rig.tests = state.tests;
  // Overriding the function for this draw alone lets the first triangle land even in a state that
  // rejects everything; the state's own function is restored before the other two.
  rig.tests.depth_func = PIPE_FUNC_ALWAYS;
  rig.draw(VORL_PRIM_TRIANGLES, first);
  rig.tests = state.tests;
  rig.draw(VORL_PRIM_TRIANGLES, second);
  rig.draw(VORL_PRIM_TRIANGLES, again);

  drawn result;
  // Read before the query ends, while the stages still stand as the last draw left them.
  const quad_pipeline& quads = spanpipe_context_of(rig.pipe).quads;
  if (const depth_stencil_stage* stage = quads.depth_stencil()) result.depth_path = stage->path();
  if (!quads.color_outputs().empty()) result.color_path = quads.color_outputs().front().path();
  if (query) {
    rig.pipe->end_query(rig.pipe, query);
    rig.pipe->destroy_query(rig.pipe, query);
  }
  result.color = rig.read(*color);
  result.depth = rig.read(*depth);
  return result;
}

path_state depth_only(pipe_compare_func func) {
  return {.tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = func}};
}

// PIPE_FUNC_NEVER is left out: it has no fast path, as the table of neighbouring states below
// expects, and serves as the baseline instead.
constexpr pipe_compare_func depth_funcs[] = {PIPE_FUNC_LESS,     PIPE_FUNC_EQUAL,  PIPE_FUNC_LEQUAL, PIPE_FUNC_GREATER,
                                             PIPE_FUNC_NOTEQUAL, PIPE_FUNC_GEQUAL, PIPE_FUNC_ALWAYS};

TEST(spanpipe_quad_paths, sixteen_bit_depth_takes_a_path_for_each_function_that_matches_the_general_one) {
  // The preloaded texels with only the first triangle over them, since both later draws are
  // rejected.
  const drawn nothing_after_the_fill = draw_scene(depth_only(PIPE_FUNC_NEVER));
  for (const pipe_compare_func func : depth_funcs) {
    SCOPED_TRACE(testing::Message() << "depth function " << func);
    const drawn fast = draw_scene(depth_only(func));
    path_state counted = depth_only(func);
    // A running occlusion query is enough to rule out the fast path, yet it alters no pixel, so
    // the two results can be compared bit for bit.
    counted.counts_fragments = true;
    const drawn general = draw_scene(counted);
    EXPECT_EQ(fast.depth_path, depth_stencil_path::z16);
    EXPECT_EQ(general.depth_path, depth_stencil_path::general);
    EXPECT_EQ(fast.depth, general.depth);
    EXPECT_EQ(fast.color, general.color);
    // Without this, two paths that both wrongly dropped every pixel would agree and pass.
    EXPECT_NE(fast.color, nothing_after_the_fill.color);  // The function let something through.
  }
}

// Each case is the 16-bit state with PIPE_FUNC_LESS, and one thing more or less. Where that thing leaves the
// pixels as they were, the general path must give the fast path's pixels.
TEST(spanpipe_quad_paths, depth_states_just_outside_the_sixteen_bit_paths_take_the_general_one) {
  // Every case starts from the state that takes the fast path, so the one change is all that can
  // account for another path.
  const auto with = [](auto change) {
    path_state state = depth_only(PIPE_FUNC_LESS);
    change(state);
    return state;
  };
  const struct {
    const char* what;
    path_state state;
    depth_stencil_path path;
    // False where the change itself alters the picture or the stored depths, as with depth writes
    // off, where the buffer keeps its preloaded values; then only the path is checked.
    bool same_pixels;
  } cases[] = {
      {"a query running", with([](path_state& s) { s.counts_fragments = true; }), depth_stencil_path::general, true},
      {"stencil testing on",
       with([](path_state& s) { s.tests.stencil[0] = {true, PIPE_FUNC_ALWAYS, {}, {}, {}, 0xFF, 0xFF}; }),
       depth_stencil_path::general, true},
      {"the depth bounds test on", with([](path_state& s) {
         s.tests.depth_bounds_test = true;
         // One is the largest depth that a normalised format holds, so the upper bound turns no
         // pixel away.
         s.tests.depth_bounds_max = 1;
       }),
       depth_stencil_path::general, true},
      {"an alpha test that always passes", with([](path_state& s) {
         s.tests.alpha_enabled = true;
         s.tests.alpha_func = PIPE_FUNC_ALWAYS;
       }),
       depth_stencil_path::general, true},
      {"no depth clipping at the near plane", with([](path_state& s) { s.depth_clip_near = false; }),
       depth_stencil_path::general, true},
      {"depth writes off", with([](path_state& s) { s.tests.depth_writemask = false; }), depth_stencil_path::general,
       false},
      {"PIPE_FUNC_NEVER", with([](path_state& s) { s.tests.depth_func = PIPE_FUNC_NEVER; }),
       depth_stencil_path::general, false},
      {"a 32-bit depth buffer", with([](path_state& s) { s.depth_format = PIPE_FORMAT_Z32_UNORM; }),
       depth_stencil_path::general, false},
      {"depth from the shader", with([](path_state& s) {
         // Every fragment gets depth 0.25 in place of the sloping one, so the fast path's pixels
         // cannot be expected here.
         s.fragment_shader =
             "FRAG\nDCL IN[0], GENERIC[0], LINEAR\nDCL OUT[0], COLOR[0]\nDCL OUT[1], POSITION\n"
             "IMM[0] FLT32 {0.25, 0, 0, 0}\nMOV OUT[0], IN[0]\nMOV OUT[1].z, IMM[0].xxxx\nEND\n";
       }),
       depth_stencil_path::general, false},
      {"no tests at all", path_state{}, depth_stencil_path::untested, false},
      {"only stencil testing",
       with([](path_state& s) { s.tests = {.stencil = {{true, PIPE_FUNC_ALWAYS, {}, {}, {}, 0xFF, 0xFF}}}; }),
       depth_stencil_path::general, false},
  };
  const drawn fast = draw_scene(depth_only(PIPE_FUNC_LESS));
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const drawn result = draw_scene(each.state);
    EXPECT_EQ(result.depth_path, each.path);
    if (!each.same_pixels) continue;
    EXPECT_EQ(result.depth, fast.depth);
    EXPECT_EQ(result.color, fast.color);
  }
}

// Colour and alpha share one function and one pair of factors, which the blended fast paths
// require; the tests below break that agreement on purpose. With source alpha and its inverse, a
// source of 0.75 at alpha 0.5 over 0.25 gives 0.75 * 0.5 + 0.25 * 0.5 = 0.5.
pipe_blend_state blending(bool enabled, pipe_blendfactor source, pipe_blendfactor destination) {
  return {.rt = {{.blend_enable = enabled,
                  .rgb_func = PIPE_BLEND_ADD,
                  .rgb_src_factor = source,
                  .rgb_dst_factor = destination,
                  .alpha_func = PIPE_BLEND_ADD,
                  .alpha_src_factor = source,
                  .alpha_dst_factor = destination,
                  .colormask = PIPE_MASK_RGBA}}};
}

// Leaves the depth and stencil tests off, so all three triangles reach the colour stage, and the
// third blends over what the first left.
path_state colors_only(pipe_format format, pipe_blend_state blend, bool clamp_fragment_color) {
  return {.color_format = format, .blend = blend, .clamp_fragment_color = clamp_fragment_color};
}

// The general path is taken through an empty second slot, which changes no pixel.
TEST(spanpipe_quad_paths, single_buffer_colour_paths_match_the_general_one) {
  const pipe_blend_state plain = blending(false, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO),
                         additive = blending(true, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE),
                         source_alpha = blending(true, PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA);
  const struct {
    pipe_blend_state blend;
    color_path path;
  } blends[] = {{plain, color_path::plain}, {additive, color_path::additive}, {source_alpha, color_path::source_alpha}};
  for (const auto& blend : blends)
    for (const pipe_format format : {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R32G32B32A32_FLOAT})
      for (const bool clamp_fragment_color : {false, true}) {
        SCOPED_TRACE(testing::Message() << "path " << int(blend.path) << ", format " << format << ", clamped "
                                        << clamp_fragment_color);
        path_state state = colors_only(format, blend.blend, clamp_fragment_color);
        const drawn fast = draw_scene(state);
        // Set only after the fast run, so that both runs share the format, blending and clamping
        // and differ in this slot alone.
        state.empty_second_slot = true;
        const drawn general = draw_scene(state);
        EXPECT_EQ(fast.color_path, blend.path);
        EXPECT_EQ(general.color_path, color_path::general);
        EXPECT_EQ(fast.color, general.color);
      }
}

TEST(spanpipe_quad_paths, colour_states_just_outside_the_fast_paths_take_the_general_one) {
  // The factors passed in name the fast path that the case sits next to, and `change` then breaks
  // one of its conditions.
  const auto with = [](pipe_blendfactor source, pipe_blendfactor destination, auto change) {
    pipe_blend_state blend = blending(true, source, destination);
    change(blend);
    return colors_only(PIPE_FORMAT_R8G8B8A8_UNORM, blend, false);
  };
  // For the case whose factors alone already match no fast path.
  const auto nothing = [](pipe_blend_state&) {};
  const struct {
    const char* what;
    path_state state;
  } cases[] = {
      {"a channel masked", with(PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO,
                                [](pipe_blend_state& b) {
                                  // With blending off this would be the plain path, so the missing
                                  // alpha channel is the only obstacle.
                                  b.rt[0].blend_enable = false;
                                  b.rt[0].colormask = PIPE_MASK_RGBA & ~PIPE_MASK_A;
                                })},
      {"a logic operation", with(PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE,
                                 [](pipe_blend_state& b) {
                                   b.logicop_enable = true;
                                   // Even the operation that just copies the source must leave the
                                   // additive path.
                                   b.logicop_func = PIPE_LOGICOP_COPY;
                                 })},
      {"other factors for alpha", with(PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE,
                                       [](pipe_blend_state& b) { b.rt[0].alpha_dst_factor = PIPE_BLENDFACTOR_ZERO; })},
      {"another function for alpha", with(PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                                          [](pipe_blend_state& b) { b.rt[0].alpha_func = PIPE_BLEND_SUBTRACT; })},
      {"another function",
       with(PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE,
            [](pipe_blend_state& b) { b.rt[0].rgb_func = b.rt[0].alpha_func = PIPE_BLEND_REVERSE_SUBTRACT; })},
      {"other factors", with(PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_INV_SRC_ALPHA, nothing)},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    // Only the path is compared, since most of these changes give other colours and there is no
    // fast result to match.
    EXPECT_EQ(draw_scene(each.state).color_path, color_path::general);
  }
}

}  // namespace
}  // namespace brelind
