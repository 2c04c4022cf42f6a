/*
 * Exercises what lies between a frontend and a driver: cached and saved state, vertex translation,
 * uploads and the rewriting of draws. Some tests work through a rig with the spanpipe driver and
 * look at the results; others replace driver entry points with lambdas that note or answer the
 * calls. These lambdas capture nothing, so what they share with a test sits in static variables,
 * which have to be reset before a test counts or collects afresh. Scopes matter as well, since
 * several checks run after a context, cache or uploader has been destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/cso/state_cache.h"
#include "pipe/auxiliary/draw_forms.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/auxiliary/vertex_buffers/vertex_buffer_translator.h"
#include "support/pipe/driver_rig.h"
#include "support/pipe/mock_driver.h"

namespace brelind {
namespace {

// Stands in for a driver's blend operations, and watches how they are used.
struct blend_spy {
  // Objects created and not yet deleted. Each is a char on the heap whose address alone tells it
  // apart.
  static inline std::set<char*> live;
  static inline blend_handle bound;
  static inline int creations, binds;

  // The hooks go on working after the spy is gone, because they touch only static members. The
  // test needs this: the spy is destroyed before the rig, whose teardown still deletes objects
  // through them.
  explicit blend_spy(pipe_context& pipe) {
    creations = binds = 0;
    pipe.create_blend_state = [](pipe_context*, const pipe_blend_state&) {
      return ++creations, blend_handle::of(*live.insert(new char).first);
    };
    pipe.bind_blend_state = [](pipe_context*, blend_handle state) {
      EXPECT_TRUE(!state || live.contains(driver_cast<char>(state)));
      ++binds, bound = state;
    };
    pipe.delete_blend_state = [](pipe_context*, blend_handle state) {
      // Deleting the bound object is an error in itself, so a trim that picks it fails here and
      // not only in the later checks.
      EXPECT_NE(state, bound);
      const std::unique_ptr<char> destroyed(driver_cast<char>(state));
      live.erase(destroyed.get());
    };
  }
};

TEST(cso_context, shares_objects_and_spares_saved_ones_when_it_trims) {
  {
    driver_rig rig(spanpipe_create_screen);
    const blend_spy spy(*rig.pipe);
    pipe_blend_state state{};
    rig.cso->bind_blend(state);
    state.rt[1].blend_enable = true;  // Of no account without independent blending.
    rig.cso->bind_blend(state);
    // The second template counts as equal to the first, so the cache returns the same object and,
    // as that is bound already, the driver gets no second call.
    EXPECT_EQ(std::pair(spy.creations, spy.binds), std::pair(1, 1));

    const blend_handle first = spy.bound;
    {
      const cso_saved_state saved(*rig.cso, CSO_BIT_BLEND);
      // Makes far more objects than the cache may keep, while the saved state is what still needs
      // the first one. The index goes into two fields, so i = 256 also sets colormask to 1.
      for (unsigned i = 1; i < 5 * state_object_cache<blend_handle>::max_size; ++i) {
        state.max_rt = i, state.rt[0].colormask = i >> 8;
        rig.cso->bind_blend(state);
      }
    }
    // Leaving the scope has bound the saved object again. Had a trim deleted it, the bind hook
    // would have missed it in live.
    EXPECT_EQ(spy.bound, first);
    EXPECT_LE(spy.live.size(), state_object_cache<blend_handle>::max_size);
  }
  // Checked outside the braces, because the remaining objects are deleted only when the rig is
  // destroyed.
  EXPECT_TRUE(blend_spy::live.empty());
}

// A driver's creation that runs out of memory leaves no entry: the template is made again once memory is back, and
// nothing that was never made is deleted.
TEST(state_object_cache, a_creation_that_throws_leaves_nothing_behind) {
  mock_driver driver;
  pipe_context& pipe = driver.pipe;
  {
    state_object_cache<blend_handle> cache(pipe, &pipe_context::delete_blend_state);
    const pipe_blend_state state{};
    const auto unused = [](blend_handle) { return false; };
    const auto exhausted = []() -> blend_handle { throw std::bad_alloc(); };
    const auto create = [&] { return pipe.create_blend_state(&pipe, state); };
    EXPECT_THROW(cache.find_or_create(&state, sizeof state, exhausted, unused), std::bad_alloc);
    const blend_handle made = cache.find_or_create(&state, sizeof state, create, unused);
    EXPECT_TRUE(made);
    // Passing the creator that throws shows that this is a lookup: a second creation would raise
    // bad_alloc.
    EXPECT_EQ(cache.find_or_create(&state, sizeof state, exhausted, unused), made);
  }
  // Counted after the cache is destroyed, which deletes the one object it made; the failed attempt
  // adds nothing.
  EXPECT_EQ(driver.calls("delete_blend_state"), 1u);
}

// A driver without quads gets them from the translator's converter as triangles, whose provoking vertex must be the
// quad's: its first vertex under the first-vertex convention, else its last. The convention is the bound rasterizer's,
// also when a saved rasterizer comes back.
TEST(cso_context, converted_primitives_keep_the_provoking_vertex_of_the_bound_rasterizer) {
  mock_driver driver;
  upload_mgr uploads(driver.pipe);
  driver.pipe.stream_uploader = &uploads;
  driver.screen.caps.supported_prim_modes = PIPE_ALL_PRIM_MODES & ~(1u << VORL_PRIM_QUADS);
  driver.screen.is_format_supported = [](pipe_screen*, pipe_format, pipe_texture_target, unsigned, unsigned, uint32_t) {
    return true;
  };
  static std::vector<std::vector<uint32_t>> triangles;
  driver.pipe.draw_vbo = [](pipe_context* pipe, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                            std::span<const pipe_draw_start_count_bias> ranges) {
    ASSERT_EQ(info.mode, VORL_PRIM_TRIANGLES);
    ASSERT_NE(info.index_size, 0);
    const std::byte* indices = info.has_user_indices ? static_cast<const std::byte*>(info.index.user)
                                                     : mock_driver::of(pipe).storage(*info.index.resource).data();
    for (const pipe_draw_start_count_bias& range : ranges)
      for (uint32_t i = 0; i + 3 <= range.count; i += 3) {
        // Starts as three zeros because the copy fills only index_size bytes of each corner: a
        // 16-bit index leaves the other two bytes as they are.
        std::vector<uint32_t>& triangle = triangles.emplace_back(3, 0);
        for (uint32_t corner = 0; corner < 3; ++corner) {
          std::memcpy(&triangle[corner], indices + uint64_t{range.start + i + corner} * info.index_size,
                      info.index_size);
          // The bias turns an index into the real vertex number, so index 0 with a bias of 4
          // counts as vertex 4.
          triangle[corner] += range.index_bias;
        }
      }
  };
  {
    cso_binding_context cso(driver.pipe);
    ASSERT_NE(driver.pipe.vbuf, nullptr);
    const auto provoking_vertices = [&](bool first) {
      triangles.clear();
      cso.draw_vertices(VORL_PRIM_QUADS, 4, 8);
      std::vector<uint32_t> provoking;
      for (const std::vector<uint32_t>& triangle : triangles)
        provoking.push_back(first ? triangle.front() : triangle.back());
      return provoking;
    };
    // The draw covers vertices 4 to 11, so the quads are 4-7 and 8-11. Each becomes two triangles
    // and so appears twice: as 4 and 8 by first vertex, as 7 and 11 by last.
    const std::vector<uint32_t> first_vertices = {4, 4, 8, 8}, last_vertices = {7, 7, 11, 11};
    cso.bind_rasterizer({.flatshade_first = true});
    EXPECT_EQ(provoking_vertices(true), first_vertices);
    {
      // The test makes no bind call of its own when this scope ends, so the check after it depends
      // on the restore alone to bring back the first-vertex convention.
      const cso_saved_state saved(cso, CSO_BIT_RASTERIZER);
      cso.bind_rasterizer({});
      EXPECT_EQ(provoking_vertices(false), last_vertices);
    }
    EXPECT_EQ(provoking_vertices(true), first_vertices);
    cso.bind_rasterizer({});
    EXPECT_EQ(provoking_vertices(false), last_vertices);
  }
}

// Double attributes, which a driver that cannot fetch them gets as floats.
// A driver that cannot fetch 64-bit floats, or read user memory, gets a translator unless the frontend never binds
// what it lacks.
TEST(cso_context, translates_what_the_driver_lacks_and_the_frontend_binds) {
  struct translator_case {
    uint32_t flags;
    bool user_memory_ok, wide_floats_ok, translates;
  };
  // A flag excuses only the lack it names. The fifth driver's frontend binds no user buffers, but
  // wide floats are still missing, so it gets a translator. CSO_NO_VERTEX_TRANSLATOR overrules
  // both lacks.
  constexpr translator_case cases[] = {
      {0, true, false, true},
      {CSO_NO_64BIT_VERTEX_FORMATS, true, false, false},
      {0, false, true, true},
      {CSO_NO_USER_VERTEX_BUFFERS, false, true, false},
      {CSO_NO_USER_VERTEX_BUFFERS, false, false, true},
      {CSO_NO_VERTEX_TRANSLATOR, false, false, false},
  };
  static bool wide_floats_ok;
  for (const translator_case& c : cases) {
    mock_driver driver;
    driver.screen.caps.user_vertex_buffers = c.user_memory_ok;
    wide_floats_ok = c.wide_floats_ok;
    driver.screen.is_format_supported = [](pipe_screen*, pipe_format format, pipe_texture_target, unsigned, unsigned,
                                           uint32_t) {
      return wide_floats_ok || format != PIPE_FORMAT_R64G64B64_FLOAT;
    };
    const cso_binding_context cso(driver.pipe, c.flags);
    ASSERT_EQ(driver.pipe.vbuf != nullptr, c.translates) << c.flags << " " << c.user_memory_ok << c.wide_floats_ok;
    // Without a translator vbuf is null, and with wide floats available there is no replacement to
    // look at.
    if (!c.translates || c.wide_floats_ok) continue;
    EXPECT_EQ(driver.pipe.vbuf->limits.fetch_format[PIPE_FORMAT_R64G64B64_FLOAT], PIPE_FORMAT_R32G32B32_FLOAT);
    // Replacement goes format by format: the hook refuses only the three-component double, so the
    // two-component one stays as it is.
    EXPECT_EQ(driver.pipe.vbuf->limits.fetch_format[PIPE_FORMAT_R64G64_FLOAT], PIPE_FORMAT_R64G64_FLOAT);
  }
}

TEST(upload_manager, pieces_are_aligned_and_outlive_it_and_sizes_do_not_wrap) {
  const driver_rig rig(spanpipe_create_screen);
  upload_piece first, second;
  {
    upload_mgr uploads(*rig.pipe);
    first = uploads.upload("abc", 3, 1);
    second = uploads.alloc(8, 16, 100);
    // The smallest multiple of 16 that is not below the requested 100: 96 falls short, 112 does
    // not.
    EXPECT_EQ(second.offset, 112);
    // Each of these pieces is dropped at once and may leave no reference behind: the count at the
    // end must be 2, for first and second alone.
    for (int i = 0; i < 3'000'000; ++i) ASSERT_TRUE(uploads.alloc(0, 1));
    // 0x20 + 0xFFFFFFF0 is 0x100000010, which 32 bits would cut to 0x10, small enough to seem to
    // fit. The request has to fail instead.
    EXPECT_FALSE(uploads.alloc(0xFFFFFFF0, 4, 0x20));
  }
  EXPECT_EQ(first.buffer, second.buffer);
  EXPECT_EQ(first.buffer->reference.count(), 2);
}

TEST(draw_forms, an_indirect_count_is_clamped_and_instances_are_bounded) {
  const driver_rig rig(spanpipe_create_screen);
  // The 99 is the draw count, read at piece.offset; the commands start 4 bytes later and lie 16
  // bytes apart. The maximum of 2 wins over 99, which would run past the data. A command holds
  // count, instance count, start and first instance, so the first one yields 3, 5 and 7.
  const uint32_t words[] = {99, /* commands */ 3, 1, 5, 7, 6, 2, 0, 0};
  const upload_piece piece = rig.pipe->stream_uploader->upload(words, sizeof words, 4);
  pipe_resource* buffer = piece.buffer.get();
  const auto draws =
      util_read_indirect_draws(*rig.pipe, {}, {piece.offset + 4, 16, 2, piece.offset, ref(buffer), ref(buffer)});
  ASSERT_EQ(draws.size(), 2);
  EXPECT_EQ(std::tuple(draws[0].draw.count, draws[0].draw.start, draws[0].info.start_instance), std::tuple(3, 5, 7));

  // The last 16 bytes hold four floats, elements 0 to 3. With a divisor of 4, four instances from
  // 3 on all read element 3, which fits. Starting at 4 needs element 4, so the result is 0.
  const pipe_vertex_buffer last_four = {false, buffer->width0 - 16, {ref(buffer)}};
  const pipe_vertex_element element = {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4, .instance_divisor = 4};
  EXPECT_NE(util_vertex_buffers_max_index({&last_four, 1}, {&element, 1}, {.start_instance = 3, .instance_count = 4}),
            0);
  EXPECT_EQ(util_vertex_buffers_max_index({&last_four, 1}, {&element, 1}, {.start_instance = 4, .instance_count = 1}),
            0);
}

// Each range becomes a draw of its own: the draw id follows the ranges, empty ones are dropped unless the counts come
// from memory, and the first range's bias holds for all unless the bias varies.
TEST(draw_forms, a_multi_draw_splits_into_single_draws) {
  struct single_draw {
    unsigned drawid;
    pipe_draw_start_count_bias range;
    bool indirect;
  };
  static std::vector<single_draw> drawn;
  mock_driver driver;
  driver.pipe.draw_vbo = [](pipe_context*, const pipe_draw_info& info, unsigned drawid,
                            const pipe_draw_indirect_info* indirect,
                            std::span<const pipe_draw_start_count_bias> draws) {
    ASSERT_EQ(draws.size(), 1u);
    drawn.push_back({drawid, draws[0], indirect != nullptr});
  };
  // Each range is start, count and bias; the middle one is empty.
  const pipe_draw_start_count_bias ranges[] = {{0, 3, 5}, {3, 0, 9}, {7, 4, -1}};
  const auto split = [&](pipe_draw_info info, const pipe_draw_indirect_info* indirect) {
    drawn.clear();
    util_draw_multi_split(driver.pipe, info, 10, indirect, ranges);
    std::vector<std::array<int64_t, 4>> seen;
    for (const single_draw& d : drawn) {
      EXPECT_EQ(d.indirect, indirect != nullptr);
      seen.push_back({d.drawid, d.range.start, d.range.count, d.range.index_bias});
    }
    return seen;
  };
  using draws = std::vector<std::array<int64_t, 4>>;
  // The dropped range still uses up id 11, so the last draw is number 12, and it carries the first
  // bias of 5 instead of its own -1.
  EXPECT_EQ(split({.increment_draw_id = true, .instance_count = 2}, nullptr), (draws{{10, 0, 3, 5}, {12, 7, 4, 5}}));
  EXPECT_EQ(split({.index_bias_varies = true, .instance_count = 1}, nullptr), (draws{{10, 0, 3, 5}, {10, 7, 4, -1}}));
  EXPECT_EQ(split({.instance_count = 0}, nullptr), draws{});
  const pipe_draw_indirect_info indirect{};
  // The instance count of 0 does not suppress the draws either, since with an indirect buffer the
  // real counts are not known here.
  EXPECT_EQ(split({.increment_draw_id = true, .instance_count = 0}, &indirect).size(), 3u);
}

// A quad's vertices come from the buffer at its offset, bound through the CSO context or straight to the driver, or
// from user memory with the elements given; each quad covers its own quarter of the target.
TEST(draw_forms, quads_from_a_buffer_or_from_user_memory) {
  driver_rig rig(spanpipe_create_screen);
  rig.fill({});
  using quad = std::array<rig_vertex, 4>;
  const auto quarter = [](unsigned index, vec4 value) {
    // Clip space runs from -1 to 1, which makes four strips 0.5 wide: index 2 spans 0 to 0.5.
    const float left = -1 + 0.5f * float(index), right = left + 0.5f;
    return quad{
        {{{left, -1, 0, 1}, value}, {{right, -1, 0, 1}, value}, {{right, 1, 0, 1}, value}, {{left, 1, 0, 1}, value}}};
  };
  const vec4 colors[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  // Each buffer starts with a vertex that the offset skips.
  const auto buffer_of = [&](const quad& vertices) {
    // A white vertex in the corner. If the offset were ignored, it would become part of the quad
    // and spoil its shape and colour.
    std::array<rig_vertex, 5> contents = {rig_vertex{{1, 1, 0, 1}, {1, 1, 1, 1}}};
    std::ranges::copy(vertices, contents.begin() + 1);
    const ref<pipe_resource> buffer = rig.buffer(sizeof contents);
    rig.pipe->buffer_subdata(rig.pipe, buffer.get(), 0, 0, sizeof contents, contents.data());
    return buffer;
  };
  util_draw_from_vertex_buffer(*rig.pipe, &*rig.cso, buffer_of(quarter(0, colors[0])), sizeof(rig_vertex),
                               VORL_PRIM_QUADS, 4);
  util_draw_from_vertex_buffer(*rig.pipe, nullptr, buffer_of(quarter(1, colors[1])), sizeof(rig_vertex),
                               VORL_PRIM_QUADS, 4);
  const quad user = quarter(2, colors[2]);
  util_draw_user_vertices(*rig.cso, rig_vertex_elements, user.data(), VORL_PRIM_QUADS, 4);

  const unsigned quarter_width = rig.color->width0 / 4;
  // Looking at the first and last rows catches a quad that does not span the full height. The last
  // quarter has index 3, for which there is no colour, so it must still hold the zeros of the
  // fill.
  for (unsigned x = 0; x < rig.color->width0; ++x)
    for (const unsigned y : {0u, rig.color->height0 - 1u}) {
      const unsigned index = x / quarter_width;
      EXPECT_EQ(rig.pixel(x, y), index < std::size(colors) ? colors[index] : vec4{}) << x << ", " << y;
    }
}

}  // namespace
}  // namespace brelind
