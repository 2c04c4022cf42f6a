// What the helpers ask of a driver, and what they leave behind, on a driver that notes every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <tuple>

#include "pipe/auxiliary/blit/blitter.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/enum_names.h"
#include "support/pipe/mock_driver.h"

namespace brelind {
namespace {

// Without persistent mappings every byte written must be named by a flush before the unmap. Either way each piece
// keeps its bytes, and nothing stays mapped or allocated.
TEST(upload_manager, flushes_what_it_wrote_when_mappings_are_not_persistent) {
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "flushed");
    mock_driver driver(persistent);
    // Declared outside the uploader's block, so that the pieces keep their buffers alive and
    // readable after the uploader is gone.
    std::vector<std::pair<upload_piece, uint32_t>> pieces;
    {
      upload_mgr uploads(driver.pipe);
      // A fixed seed gives both modes the same sizes, alignments and unmaps.
      std::mt19937 random(1);
      for (unsigned i = 0; i < 200; ++i) {
        // Sizes run from 0 to 39999 and alignments are powers of two from 1 to 128. With about 4
        // MB expected over 200 pieces, the uploader has to go through several buffers of 1 MiB.
        const uint32_t size = random() % 40000, alignment = 1u << random() % 8;
        // Fills each piece with its own number, which stays below 200 and so fits a byte; a piece
        // overwritten by another shows up as a wrong byte.
        const std::vector<std::byte> data(size, std::byte(i));
        upload_piece piece = uploads.upload(data.data(), size, alignment);
        ASSERT_TRUE(piece);
        ASSERT_EQ(piece.offset % alignment, 0u);
        pieces.emplace_back(std::move(piece), size);
        // Unmapping at random moments makes later pieces continue in a buffer that has to be
        // mapped again, while other pieces share one mapping.
        if (random() % 4 == 0) uploads.unmap();
      }
    }
    // The uploader's destructor has run by now, so it must have closed the last mapping itself.
    EXPECT_TRUE(driver.open_transfers.empty());
    for (unsigned i = 0; i < pieces.size(); ++i) {
      const auto& [piece, size] = pieces[i];
      const std::span<std::byte> bytes = driver.storage(*piece.buffer).subspan(piece.offset, size);
      ASSERT_TRUE(std::ranges::all_of(bytes, [&](std::byte b) { return b == std::byte(i); })) << "piece " << i;
      // A persistent mapping needs no flush, and an empty piece wrote no byte that one could name.
      if (persistent || size == 0) continue;
      // One flushed range has to cover the piece from its first byte to its last, though it may be
      // larger and serve several pieces. Comparing buffer addresses is sound because the pieces
      // still hold their buffers, so no address can have been given out twice.
      const bool flushed = std::ranges::any_of(driver.flushed, [&](const mock_driver::flushed_range& range) {
        return range.buffer == piece.buffer.get() && range.offset <= piece.offset &&
               piece.offset + size <= range.offset + range.size;
      });
      ASSERT_TRUE(flushed) << "piece " << i;
    }
    EXPECT_EQ(driver.calls("transfer_flush_region") > 0, !persistent);
    pieces.clear();
  }
}

// A buffer that cannot be made or mapped fails that allocation and no later one. A piece that does not fit starts a
// new buffer at its lowest offset, not at 0, and a new buffer is at least 1 MiB, else the piece in whole pages.
TEST(upload_manager, replaces_buffers_as_pieces_need_and_tries_again_after_a_failure) {
  mock_driver driver(false);
  // The replaced driver entries are plain function pointers without captures, so the switches and
  // the driver's own functions are kept in statics.
  static bool refuse_buffers, refuse_maps;
  static decltype(pipe_screen::resource_create) create;
  static decltype(pipe_context::buffer_map) map;
  // Statics outlive a run of the test, so a repeated run has to start by resetting them.
  refuse_buffers = refuse_maps = false;
  create = driver.screen.resource_create, map = driver.pipe.buffer_map;
  driver.screen.resource_create = [](pipe_screen* screen, const pipe_resource& templat) {
    return refuse_buffers ? nullptr : create(screen, templat);
  };
  driver.pipe.buffer_map = [](pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                              const pipe_box& box, pipe_transfer** transfer) {
    return refuse_maps ? nullptr : map(pipe, resource, level, usage, box, transfer);
  };
  constexpr uint32_t mebibyte = 1 << 20;
  upload_mgr uploads(driver.pipe);

  refuse_buffers = true;
  EXPECT_FALSE(uploads.alloc(16, 4));
  refuse_buffers = false;
  // Leaves 100 bytes of a minimum-sized buffer free, which the next piece is meant to overrun.
  const upload_piece first = uploads.alloc(mebibyte - 100, 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(first.buffer->width0, mebibyte);

  // Aligned to 8, the piece would start at 1048480 and end at 1048680, 104 bytes past the buffer's
  // 1048576. In the new buffer the lowest offset 1001 is rounded up to 1008.
  const upload_piece beyond = uploads.alloc(200, 8, 1001);
  ASSERT_TRUE(beyond);
  EXPECT_NE(beyond.buffer, first.buffer);
  EXPECT_EQ(beyond.offset, 1008u);

  // The lowest offset counts towards the new buffer's size: the piece ends at 4096 + 2097153 =
  // 2101249, one byte into page 514, so the buffer takes 514 pages of 4096 bytes, 2105344 in all.
  const upload_piece large = uploads.alloc(2 * mebibyte + 1, 4, 4096);
  ASSERT_TRUE(large);
  EXPECT_EQ(large.offset, 4096u);
  EXPECT_EQ(large.buffer->width0, 4096 + 2 * mebibyte + 4096);

  // Without this unmap the next allocation could be served from the open mapping and would never
  // meet the refusal.
  uploads.unmap();
  refuse_maps = true;
  EXPECT_FALSE(uploads.alloc(16, 4));
  refuse_maps = false;
  // The failed mapping must not cost the buffer: its last page still has 4095 bytes free, so the
  // 16 bytes fit behind the large piece and must not overlap it.
  const upload_piece after = uploads.alloc(16, 4);
  ASSERT_TRUE(after);
  EXPECT_EQ(after.buffer, large.buffer);
  EXPECT_GE(after.offset, 4096 + 2 * mebibyte + 1);
  // The uploader is still alive here, so the mapping that the last allocation opened has to be
  // closed by hand before the check.
  uploads.unmap();
  EXPECT_TRUE(driver.open_transfers.empty());
}

// Random binds among a few templates, with saves nested in each other and more templates than the cache keeps: the
// driver sees a bind exactly when the template changes, never deletes a bound or saved object (the driver checks),
// and gets the saved object back when a save ends.
TEST(cso_context, binds_each_change_once_and_keeps_what_is_saved) {
  mock_driver driver;
  {
    cso_binding_context cso(driver.pipe);
    std::mt19937 random(7);
    // No variant is -1, so the first bind counts as a change.
    int bound_variant = -1;
    // Spreads the variant over two fields, as 5999 becomes 111 and 23, to get thousands of
    // differing templates. The driver's list of binds must grow by one if the variant differs from
    // the last one bound, and by none if it repeats it.
    const auto bind = [&](int variant) {
      pipe_blend_state state{};
      state.max_rt = variant % 256, state.rt[0].colormask = variant / 256;
      const size_t calls_before = driver.bound_blend.size();
      ASSERT_TRUE(cso.bind_blend(state));
      EXPECT_EQ(driver.bound_blend.size() - calls_before, variant != bound_variant);
      bound_variant = variant;
    };
    // A std::function rather than auto, since the lambda calls itself by name.
    const std::function<void(int)> run = [&](int depth) {
      for (int step = 0; step < 1500; ++step) {
        // Three steps in four choose among variants 0 to 3, which makes repeated binds and cache
        // hits common; the fourth draws from 6000 and pushes the cache past its limit.
        bind(random() % 4 == 0 ? random() % 6000 : random() % 4);
        // Saves nest up to three deep, and a run of 1500 steps starts seven or eight of them on
        // average.
        if (depth < 3 && random() % 200 == 0) {
          void* const saved_object = driver.bound_blend.back();
          const int saved_variant = bound_variant;
          {
            // The save ends with this block, after the nested run has bound and evicted many other
            // objects, so the saved one must have survived to be bound again.
            const cso_saved_state save(cso, CSO_BIT_BLEND);
            run(depth + 1);
          }
          ASSERT_EQ(driver.bound_blend.back(), saved_object);
          // The restore went past the bind lambda, so the test's own record has to be set back
          // too, or the next bind would be judged against the nested run's last variant.
          bound_variant = saved_variant;
        }
      }
    };
    run(0);
    // Shows that eviction did take place; without it the checks on bound and saved objects would
    // prove little.
    EXPECT_GT(driver.calls("delete_blend_state"), 0u);
    EXPECT_LE(driver.live_objects.size(), state_object_cache<blend_handle>::max_size);
    // Nothing may stay bound when the context is destroyed, because that deletes the objects it
    // still caches.
    cso.unbind_all();
  }
  EXPECT_EQ(driver.calls("create_blend_state"), driver.calls("delete_blend_state"));
}

// A blit draws one quad for each layer of the target, lets go of the views and surfaces that it made, and binds again
// every object that it was told was bound.
TEST(blitter, draws_each_layer_and_binds_again_what_was_bound) {
  mock_driver driver;
  pipe_context& pipe = driver.pipe;
  upload_mgr uploads(pipe);
  // The blitter gets the memory for its vertices from the context's uploader, so one has to be set
  // before it draws.
  pipe.stream_uploader = &uploads;
  const auto texture = [&](unsigned layers) {
    return ref<pipe_resource>::adopt(
        driver.screen.resource_create(&driver.screen, {.target = PIPE_TEXTURE_2D_ARRAY,
                                                       .format = PIPE_FORMAT_R8G8B8A8_UNORM,
                                                       .width0 = 8,
                                                       .height0 = 8,
                                                       .depth0 = 1,
                                                       .array_size = uint16_t(layers)}));
  };
  const ref<pipe_resource> source = texture(3), target = texture(3);
  {
    blitter_context blitter(pipe);
    blitter_saved_state saved{};
    // These objects are made by the test directly through the driver, as a caller's would be, so
    // they differ from those the blitter makes and a rebind can be told by its address.
    saved.blend = pipe.create_blend_state(&pipe, {});
    saved.depth_stencil_alpha = pipe.create_depth_stencil_alpha_state(&pipe, {});
    saved.rasterizer = pipe.create_rasterizer_state(&pipe, {});
    saved.vertex_elements = pipe.create_vertex_elements_state(&pipe, {});
    saved.vs = pipe.create_vs_state(&pipe, {});
    saved.fs = pipe.create_fs_state(&pipe, {});
    saved.samplers[0] = pipe.create_sampler_state(&pipe, {});
    saved.views[0] = ref<pipe_sampler_view>::adopt(pipe.create_sampler_view(&pipe, source.get(), {}));

    // Takes two of the three layers and shifts the target by one, so the counts below follow the
    // box and not the texture's layer count.
    pipe_box from = util_level_box(*source, 0), to = util_level_box(*target, 0);
    from.depth = to.depth = 2, to.z = 1;
    blitter.blit({.dst = {target, 0, to, target->format},
                  .src = {source, 0, from, source->format},
                  .mask = PIPE_MASK_RGBA,
                  .filter = PIPE_TEX_FILTER_LINEAR},
                 saved);
    EXPECT_EQ(driver.calls("draw_vbo"), 2u);
    EXPECT_EQ(driver.calls("create_surface"), 2u);
    // The view that the blitter made of the source must be gone, which leaves the one that the
    // saved state holds.
    EXPECT_EQ(driver.live_views, (std::set<const void*>{saved.views[0].get()}));
    const std::pair<std::string_view, void*> rebound[] = {
        {"bind_blend_state", driver_cast<void>(saved.blend)},
        {"bind_depth_stencil_alpha_state", driver_cast<void>(saved.depth_stencil_alpha)},
        {"bind_rasterizer_state", driver_cast<void>(saved.rasterizer)},
        {"bind_vertex_elements_state", driver_cast<void>(saved.vertex_elements)},
        {"bind_vs_state", driver_cast<void>(saved.vs)},
        {"bind_fs_state", driver_cast<void>(saved.fs)}};
    // Compares the last object bound by each call, so a restore that came before the blitter's own
    // bind would fail.
    for (const auto& [operation, object] : rebound) EXPECT_EQ(driver.last_bound[operation], object) << operation;

    // The blitter binds the saved objects again but does not own them, so whoever made them
    // deletes them.
    pipe.delete_blend_state(&pipe, saved.blend);
    pipe.delete_depth_stencil_alpha_state(&pipe, saved.depth_stencil_alpha);
    pipe.delete_rasterizer_state(&pipe, saved.rasterizer);
    pipe.delete_vertex_elements_state(&pipe, saved.vertex_elements);
    pipe.delete_vs_state(&pipe, saved.vs);
    pipe.delete_fs_state(&pipe, saved.fs);
    pipe.delete_sampler_state(&pipe, saved.samplers[0]);
  }
  // The uploader is declared after the driver and so destroyed before it; the context must not be
  // left pointing at it.
  pipe.stream_uploader = nullptr;
}

// The driver's adjustment of rectangles sees the texture coordinates of every blit but one from a cube, whose
// directions it could not follow.
TEST(blitter, adjusts_no_rectangle_that_reads_a_cube) {
  static unsigned adjusted;
  adjusted = 0;
  mock_driver driver;
  pipe_context& pipe = driver.pipe;
  upload_mgr uploads(pipe);
  pipe.stream_uploader = &uploads;
  const auto texture = [&](pipe_texture_target target, unsigned layers) {
    return ref<pipe_resource>::adopt(
        driver.screen.resource_create(&driver.screen, {.target = target,
                                                       .format = PIPE_FORMAT_R8G8B8A8_UNORM,
                                                       .width0 = 8,
                                                       .height0 = 8,
                                                       .depth0 = 1,
                                                       .array_size = uint16_t(layers)}));
  };
  const ref<pipe_resource> cube = texture(PIPE_TEXTURE_CUBE, 6), flat = texture(PIPE_TEXTURE_2D, 1),
                           target = texture(PIPE_TEXTURE_2D, 1);
  {
    blitter_context blitter(pipe);
    // The hook only counts its calls and leaves the rectangle and the coordinates as they are.
    blitter.adjust_rectangle = [](pipe_context&, pipe_box&, blitter_context::corner_values&) { ++adjusted; };
    const pipe_box whole = util_level_box(*target, 0);
    // The box's z picks the source layer, which for a cube is the face: layer 4 is +Z.
    const auto blit_from = [&](const ref<pipe_resource>& source, int layer) {
      pipe_box from = whole;
      from.z = layer;
      blitter.blit({.dst = {target, 0, whole, target->format},
                    .src = {source, 0, from, source->format},
                    .mask = PIPE_MASK_RGBA,
                    .filter = PIPE_TEX_FILTER_NEAREST},
                   {});
    };
    blit_from(flat, 0);
    EXPECT_EQ(adjusted, 1u);
    blit_from(cube, 4);
    EXPECT_EQ(adjusted, 1u);
    // The second draw proves that the cube's blit did take place and merely passed the hook by.
    EXPECT_EQ(driver.calls("draw_vbo"), 2u);
  }
  pipe.stream_uploader = nullptr;
}

// A depth clear of a 100 x 50 surface draws its rectangle in pixels at the clear depth. An operation that a driver
// starts from inside another is reported on entry (and its caller's end on exit), and still runs.
TEST(blitter, draws_in_pixels_and_reports_an_operation_started_inside_another) {
  struct window_corner {
    float x, y, z;
  };
  // Statics again carry state into hooks that cannot capture: the draws' corners, an action to run
  // inside a draw, and the viewport set last.
  static std::vector<window_corner> corners;
  static std::function<void()> inside_draw;
  static pipe_viewport_state viewport;
  corners.clear();

  mock_driver driver;
  pipe_context& pipe = driver.pipe;
  upload_mgr uploads(pipe);
  pipe.stream_uploader = &uploads;
  // Keeps the viewport, because the draw hook needs it to turn clip coordinates into pixels.
  pipe.set_viewport_states = [](pipe_context*, unsigned, std::span<const pipe_viewport_state> states) {
    viewport = states[0];
  };
  pipe.draw_vbo = [](pipe_context* pipe, const pipe_draw_info&, unsigned, const pipe_draw_indirect_info*,
                     std::span<const pipe_draw_start_count_bias> draws) {
    const pipe_vertex_buffer& buffer = (*mock_driver::of(pipe).vertex_buffers)[0];
    // A vertex is eight floats, a position and four further values, so the array type steps 32
    // bytes at a time. The buffer's offset is added because the uploader may place the vertices
    // anywhere in its buffer.
    const auto* position = reinterpret_cast<const std::array<float, 8>*>(
        mock_driver::of(pipe).storage(*buffer.buffer.resource).data() + buffer.buffer_offset);
    for (unsigned vertex = 0; vertex < draws[0].count; ++vertex) {
      const auto& [x, y, z, w, s, t, r, q] = position[vertex];
      // Does what the hardware does after the vertex shader, dividing by w and then applying the
      // viewport. With a scale and a translation of 50, x / w of -1 and 1 come out at 0 and 100.
      corners.push_back({x / w * viewport.scale[0] + viewport.translate[0],
                         y / w * viewport.scale[1] + viewport.translate[1],
                         z / w * viewport.scale[2] + viewport.translate[2]});
    }
    // Empties the action before running it, so that the nested clear's own draw finds none and the
    // recursion stops after one level. The outer draw's corners are already stored by then and so
    // come first.
    if (inside_draw) std::exchange(inside_draw, nullptr)();
  };

  const auto depth = ref<pipe_resource>::adopt(driver.screen.resource_create(
      &driver.screen, {.target = PIPE_TEXTURE_2D, .format = PIPE_FORMAT_Z32_FLOAT, .width0 = 100, .height0 = 50}));
  const auto surface =
      ref<pipe_surface>::adopt(pipe.create_surface(&pipe, depth.get(), util_surface_template(depth->format, 0, 0)));
  {
    blitter_context blitter(pipe);
    const blitter_saved_state saved{};
    const auto clear = [&](float value) {
      blitter.clear_depth_stencil(*surface, PIPE_CLEAR_DEPTH, value, 0, 0, 0, 100, 50, saved);
    };
    clear(0.25f);
    // The corners go around the rectangle, as a triangle fan needs them.
    const std::vector<window_corner> expected = {{0, 0, 0.25f}, {100, 0, 0.25f}, {100, 50, 0.25f}, {0, 50, 0.25f}};
    ASSERT_EQ(corners.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_FLOAT_EQ(corners[i].x, expected[i].x) << i;
      EXPECT_FLOAT_EQ(corners[i].y, expected[i].y) << i;
      EXPECT_FLOAT_EQ(corners[i].z, expected[i].z) << i;
    }

    corners.clear();
    // Captures locals by reference, which is sound because the first draw uses the action up while
    // they are still alive.
    inside_draw = [&] { clear(0.5f); };
    testing::internal::CaptureStderr();
    clear(0.75f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "blitter:603: Caught recursion. This is a driver bug.\n"
              "blitter:614: Caught recursion. This is a driver bug.\n");
    // Both clears must have drawn: four corners at the outer depth 0.75, then four at the inner
    // 0.5.
    ASSERT_EQ(corners.size(), 2 * expected.size());
    EXPECT_FLOAT_EQ(corners[0].z, 0.75f);
    EXPECT_FLOAT_EQ(corners[expected.size()].z, 0.5f);
  }
  pipe.stream_uploader = nullptr;
}

// Precompiled shaders serve the blits and the depth clears that follow, which then compile none; a second
// precompilation adds nothing.
TEST(blitter, precompiled_shaders_serve_later_blits) {
  mock_driver driver;
  pipe_context& pipe = driver.pipe;
  upload_mgr uploads(pipe);
  pipe.stream_uploader = &uploads;
  const auto texture = [&](pipe_texture_target target, pipe_format format) {
    return ref<pipe_resource>::adopt(driver.screen.resource_create(
        &driver.screen, {.target = target, .format = format, .width0 = 8, .height0 = 8, .depth0 = 1, .array_size = 1}));
  };
  const ref<pipe_resource> colors = texture(PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM),
                           integers = texture(PIPE_TEXTURE_2D, PIPE_FORMAT_R32_UINT),
                           depth = texture(PIPE_TEXTURE_2D, PIPE_FORMAT_Z32_FLOAT);
  {
    blitter_context blitter(pipe);
    blitter.precompile_shaders();
    // Taken after the first precompilation, this count is the mark that the later checks hold the
    // driver to.
    const unsigned compiled = driver.calls("create_fs_state");
    EXPECT_GT(compiled, 10u);
    blitter.precompile_shaders();
    EXPECT_EQ(driver.calls("create_fs_state"), compiled);

    // Half the width makes one of the blits scale, from 8 pixels to 4, so that a filtered blit is
    // covered beside the plain copies.
    pipe_box whole = util_level_box(*colors, 0), half = whole;
    half.width = 4;
    // Covers colour, integer and depth sources. Each blit reads and writes the same texture, which
    // is enough here because the test counts driver calls and looks at no pixels. Only the first
    // entry spells out std::tuple; the list takes its element type from it.
    for (const auto& [source, mask, box] : {std::tuple{colors, PIPE_MASK_RGBA, whole},
                                            {colors, PIPE_MASK_RGBA, half},
                                            {integers, PIPE_MASK_R, whole},
                                            {depth, PIPE_MASK_Z, whole}})
      blitter.blit({.dst = {source, 0, box, source->format},
                    .src = {source, 0, whole, source->format},
                    .mask = mask,
                    .filter = PIPE_TEX_FILTER_LINEAR},
                   {});
    const auto surface =
        ref<pipe_surface>::adopt(pipe.create_surface(&pipe, depth.get(), util_surface_template(depth->format, 0, 0)));
    blitter.clear_depth_stencil(*surface, PIPE_CLEAR_DEPTH, 0.5, 0, 0, 0, 8, 8, {});
    // Four blits and the clear make five draws, so the unchanged shader count below does not come
    // from work that was skipped.
    EXPECT_EQ(driver.calls("draw_vbo"), 5u);
    EXPECT_EQ(driver.calls("create_fs_state"), compiled);
  }
  pipe.stream_uploader = nullptr;
}

// A driver's options: quads as six indices, the viewport of the last quad left in place, and window rectangles turned
// off while the blitter draws and on again after.
TEST(blitter, follows_the_drivers_options) {
  static std::vector<std::string> log;
  log.clear();
  mock_driver driver;
  pipe_context& pipe = driver.pipe;
  upload_mgr uploads(pipe);
  pipe.stream_uploader = &uploads;
  // Logs just the horizontal scale, which is enough to tell the blitter's viewport from the
  // caller's.
  pipe.set_viewport_states = [](pipe_context*, unsigned, std::span<const pipe_viewport_state> states) {
    log.push_back("viewport " + std::to_string(int(states[0].scale[0])));
  };
  pipe.set_window_rectangles = [](pipe_context*, bool include, std::span<const pipe_scissor_state> rects) {
    log.push_back("window rectangles " + std::to_string(include) + " " + std::to_string(rects.size()));
  };
  pipe.draw_vbo = [](pipe_context*, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                     std::span<const pipe_draw_start_count_bias> draws) {
    std::string indices;
    // The condition also guards the read: index.user is looked at only for a draw with byte
    // indices in user memory. Other draws log an empty list, hence the trailing blank in the first
    // expected entry.
    for (unsigned i = 0; info.index_size == 1 && info.has_user_indices && i < draws[0].count; ++i)
      indices += std::to_string(static_cast<const uint8_t*>(info.index.user)[i]);
    log.push_back("draw " + std::string(pipe_enum_name(info.mode, name_form::brief)) + " " +
                  std::to_string(draws[0].count) + " " + indices);
  };
  const auto depth = ref<pipe_resource>::adopt(driver.screen.resource_create(
      &driver.screen, {.target = PIPE_TEXTURE_2D, .format = PIPE_FORMAT_Z32_FLOAT, .width0 = 100, .height0 = 50}));
  const auto surface =
      ref<pipe_surface>::adopt(pipe.create_surface(&pipe, depth.get(), util_surface_template(depth->format, 0, 0)));
  {
    blitter_context blitter(pipe);
    blitter_saved_state saved{};
    // A scale that the blitter would not choose for this surface marks the caller's viewport in
    // the log.
    saved.viewport.scale[0] = 7;
    const auto clear = [&] { blitter.clear_depth_stencil(*surface, PIPE_CLEAR_DEPTH, 1.0, 0, 0, 0, 100, 50, saved); };
    clear();
    // The blitter's scale is half of the surface's 100 pixels, and the caller's 7 returns after
    // the draw. No window rectangles are saved yet, so no call about them appears.
    EXPECT_EQ(log, (std::vector<std::string>{"viewport 50", "draw triangle_fan 4 ", "viewport 7"}));

    log.clear();
    blitter.use_index_buffer = blitter.keep_viewport = true;
    saved.window_rectangles_include = true;
    saved.window_rectangles.resize(2);
    clear();
    // Excluding zero rectangles cuts nothing off, which is how they are turned off, and the
    // caller's two including ones return at the end. The indices make the triangles 0 1 2 and 0 3
    // 2, which share the diagonal, and no viewport 7 follows because the blitter's is kept.
    EXPECT_EQ(log, (std::vector<std::string>{"window rectangles 0 0", "viewport 50", "draw triangles 6 012032",
                                             "window rectangles 1 2"}));
  }
  pipe.stream_uploader = nullptr;
}

// A clear of a surface of six layers draws one instance for each only where draws are instanced and vertex shaders
// select the layer; otherwise its one quad reaches the first layer.
TEST(blitter, clears_every_layer_only_with_instances_that_select_it) {
  static std::vector<unsigned> instances;
  const struct {
    bool draw_instanced, vs_layer_viewport;
    unsigned expected_instances;
  } cases[] = {{true, true, 6}, {false, true, 1}, {true, false, 1}};
  for (const auto& each : cases) {
    // Each case starts with an empty list, since the static one would still hold the previous
    // case's draw.
    instances.clear();
    mock_driver driver;
    pipe_context& pipe = driver.pipe;
    // The capabilities are set before the blitter is built, so they apply whether it reads them
    // then or while drawing.
    driver.screen.caps.draw_instanced = each.draw_instanced;
    driver.screen.caps.vs_layer_viewport = each.vs_layer_viewport;
    upload_mgr uploads(pipe);
    pipe.stream_uploader = &uploads;
    pipe.draw_vbo = [](pipe_context*, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                       std::span<const pipe_draw_start_count_bias>) { instances.push_back(info.instance_count); };
    const auto depth =
        ref<pipe_resource>::adopt(driver.screen.resource_create(&driver.screen, {.target = PIPE_TEXTURE_2D_ARRAY,
                                                                                 .format = PIPE_FORMAT_Z32_FLOAT,
                                                                                 .width0 = 8,
                                                                                 .height0 = 8,
                                                                                 .depth0 = 1,
                                                                                 .array_size = 6}));
    // The surface takes in all six layers in each case, so a lower instance count comes from the
    // capabilities alone.
    const auto surface = ref<pipe_surface>::adopt(
        pipe.create_surface(&pipe, depth.get(), util_surface_template(depth->format, 0, 0, depth->array_size)));
    {
      blitter_context blitter(pipe);
      blitter.clear_depth_stencil(*surface, PIPE_CLEAR_DEPTH, 1.0, 0, 0, 0, 8, 8, {});
    }
    // Comparing whole lists also checks that there was exactly one draw, whatever its instance
    // count.
    EXPECT_EQ(instances, std::vector{each.expected_instances})
        << "instanced " << each.draw_instanced << ", layer from the vertex shader " << each.vs_layer_viewport;
    pipe.stream_uploader = nullptr;
  }
}

}  // namespace
}  // namespace brelind
