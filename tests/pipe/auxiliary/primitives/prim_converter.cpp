// The primitive converter against a driver that records the draws that reach it and the indices that they read.
#include "pipe/auxiliary/primitives/prim_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pipe/auxiliary/upload_manager.h"
#include "support/pipe/mock_driver.h"

namespace brelind {
namespace {

// One bit for each primitive, the bit number being the vorl_prim value, so the mask holds only
// while VORL_PRIM_COUNT stays below 32: a shift by 32 is undefined.
constexpr uint32_t all_prims = (1u << VORL_PRIM_COUNT) - 1;
// Clears the bits of the listed primitives. Given as the first mask of a converter's config, the
// result stands for a driver that draws everything else.
constexpr uint32_t without(std::initializer_list<vorl_prim> prims) {
  uint32_t mask = all_prims;
  for (vorl_prim prim : prims) mask &= ~(1u << prim);
  return mask;
}

// One entry for each range that reaches the driver, not for each call: a call with two ranges
// gives two entries with the same info and drawid. The indices are copied out during the draw, so
// a later upload cannot change what a test compares.
struct received_draw {
  pipe_draw_info info;
  unsigned drawid;
  pipe_draw_start_count_bias range;
  std::vector<uint32_t> indices;
};

// Puts a recording draw_vbo and an upload manager on the mock driver's context. The driver is
// declared before the uploads because the manager is built on its pipe, and is therefore destroyed
// after it. Only one rig may be alive at a time, since instance() holds a single pointer.
struct converter_rig {
  mock_driver driver;
  upload_mgr uploads{driver.pipe};
  std::vector<received_draw> received;

  converter_rig() {
    driver.pipe.stream_uploader = &uploads;
    // The lambda captures nothing, so it finds its rig through rig_of, which ignores the context
    // and returns the one registered rig.
    driver.pipe.draw_vbo = [](pipe_context* pipe, const pipe_draw_info& info, unsigned drawid,
                              const pipe_draw_indirect_info*, std::span<const pipe_draw_start_count_bias> draws) {
      auto& rig = *rig_of(pipe);
      for (const pipe_draw_start_count_bias& range : draws) {
        received_draw& out = rig.received.emplace_back(received_draw{info, drawid, range, {}});
        // The recorder dereferences the index resource without a check, so each draw that arrives
        // must be indexed from a buffer, even where the caller's draw had no indices or user
        // indices. The start counts indices, hence the multiplication: start 3 with 2-byte indices
        // begins at byte 6.
        const std::byte* bytes = rig.driver.storage(*info.index.resource).data() + range.start * info.index_size;
        for (uint32_t i = 0; i < range.count; ++i) {
          uint32_t index = 0;
          // Copies only index_size bytes into a zeroed word, which widens 1-byte and 2-byte
          // indices on a little-endian host. A size above 4 would overrun the word.
          std::memcpy(&index, bytes + i * info.index_size, info.index_size);
          out.indices.push_back(index);
        }
      }
    };
    instance() = this;
  }
  // Unregisters the rig, so that the next loop iteration or test can register its own.
  ~converter_rig() { instance() = nullptr; }

  static converter_rig*& instance() {
    static converter_rig* rig = nullptr;
    return rig;
  }
  static converter_rig* rig_of(pipe_context*) { return instance(); }

  // Adopting takes over the reference that resource_create returns, so the caller ends up with the
  // sole one. The bytes go straight into the mock's storage without a transfer, which leaves
  // open_transfers untouched.
  ref<pipe_resource> index_buffer(std::span<const std::byte> bytes) {
    auto buffer = ref<pipe_resource>::adopt(driver.screen.resource_create(
        &driver.screen, {.target = PIPE_BUFFER, .width0 = uint32_t(bytes.size()), .height0 = 1, .depth0 = 1}));
    std::memcpy(driver.storage(*buffer).data(), bytes.data(), bytes.size());
    return buffer;
  }
};

TEST(prim_converter, non_indexed_quads_become_triangles_with_the_provoking_vertex_kept) {
  const struct {
    bool flatshade_first;
    // For the quad 10, 11, 12, 13, both triangles begin with 10 when the first vertex provokes,
    // and both end with 13 when the last one does.
    std::vector<uint32_t> indices;
  } cases[] = {{true, {10, 11, 12, 10, 12, 13}}, {false, {10, 11, 13, 11, 12, 13}}};
  for (const auto& each : cases) {
    converter_rig rig;
    prim_converter converter(rig.driver.pipe, {without({VORL_PRIM_QUADS}), all_prims, false});
    converter.save_rasterizer_flag(each.flatshade_first);
    // Six vertices from 10 hold one whole quad. Vertices 14 and 15 are left over and must not
    // appear.
    const pipe_draw_start_count_bias range = {10, 6, 0};
    converter.draw_vbo({.mode = VORL_PRIM_QUADS, .instance_count = 1}, 0, nullptr, {&range, 1});
    ASSERT_EQ(rig.received.size(), 1u);
    const received_draw& drawn = rig.received[0];
    EXPECT_EQ(drawn.info.mode, VORL_PRIM_TRIANGLES);
    EXPECT_EQ(drawn.info.index_size, 2);
    EXPECT_EQ(drawn.range.index_bias, 0);
    EXPECT_EQ(drawn.indices, each.indices);
  }
}

TEST(prim_converter, large_generated_indices_are_32_bits_and_never_restart) {
  converter_rig rig;
  prim_converter converter(rig.driver.pipe, {without({VORL_PRIM_TRIANGLE_FAN}), all_prims, false});
  // Restart means nothing without indices, so the fan is trimmed and no generated index restarts it.
  const pipe_draw_start_count_bias range = {0xFFFD, 4, 0};
  converter.draw_vbo(
      {.mode = VORL_PRIM_TRIANGLE_FAN, .primitive_restart = true, .instance_count = 1, .restart_index = 0xFFFE}, 0,
      nullptr, {&range, 1});
  ASSERT_EQ(rig.received.size(), 1u);
  // The fan's vertices run from 0xFFFD to 0x10000, and the last of them does not fit in 16 bits.
  EXPECT_EQ(rig.received[0].info.index_size, 4);
  EXPECT_FALSE(rig.received[0].info.primitive_restart);
  // Four fan vertices make two triangles. Vertex 0xFFFE equals the restart index, and a cut there
  // would have left fewer than six indices.
  EXPECT_EQ(rig.received[0].indices.size(), 6u);
}

TEST(prim_converter, indexed_draws_are_copied_trimmed_and_rewritten) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
  const struct {
    const char* name;
    prim_converter_config config;
    pipe_draw_info info;
    vorl_prim mode;
    // Expected from the source indices 1 to 7. In the quad strip, 7 has no partner and is dropped,
    // which leaves the quads 1, 2, 4, 3 and 3, 4, 6, 5, each split from its first corner.
    std::vector<uint32_t> indices;
    // Compared only where the case turns restart on, so the zeros in the other rows are never
    // checked. In the restart row, index 3 becomes 0xFFFF, the largest value of the widened 16-bit
    // indices.
    uint32_t restart_index;
  } cases[] = {
      {"8-bit copy",
       {all_prims, all_prims, false},
       {.mode = VORL_PRIM_LINE_STRIP},
       VORL_PRIM_LINE_STRIP,
       {1, 2, 3, 4, 5, 6, 7},
       0},
      {"quad strip trimmed",
       {without({VORL_PRIM_QUAD_STRIP, VORL_PRIM_QUADS}), all_prims, false},
       {.mode = VORL_PRIM_QUAD_STRIP},
       VORL_PRIM_TRIANGLES,
       {1, 2, 4, 1, 4, 3, 3, 4, 6, 3, 6, 5},
       0},
      {"fixed restart",
       {all_prims, all_prims, true},
       {.mode = VORL_PRIM_POINTS, .primitive_restart = true, .restart_index = 3},
       VORL_PRIM_POINTS,
       {1, 2, 0xFFFF, 4, 5, 6, 7},
       0xFFFF},
  };
  for (const auto& each : cases) {
    converter_rig rig;
    const ref<pipe_resource> buffer = rig.index_buffer(std::as_bytes(std::span(bytes)));
    prim_converter converter(rig.driver.pipe, each.config);
    pipe_draw_info info = each.info;
    info.index_size = 1;
    info.instance_count = 1;
    info.index.resource = buffer;
    // The bias of 5 has to travel with the range and not be added to the indices: the expected
    // indices still begin at 1.
    const pipe_draw_start_count_bias range = {0, 7, 5};
    converter.draw_vbo(info, 0, nullptr, {&range, 1});
    ASSERT_EQ(rig.received.size(), 1u) << each.name;
    const received_draw& drawn = rig.received[0];
    EXPECT_EQ(drawn.info.mode, each.mode) << each.name;
    EXPECT_EQ(drawn.info.index_size, 2) << each.name;
    EXPECT_EQ(drawn.range.index_bias, 5) << each.name;
    EXPECT_EQ(drawn.indices, each.indices) << each.name;
    if (each.info.primitive_restart) EXPECT_EQ(drawn.info.restart_index, each.restart_index) << each.name;
  }
}

// A range that runs past the end of its buffer reads index 0 there and nothing beyond the buffer, and stops once
// every later primitive would name vertex 0 alone: a loop still closes from vertex 0, and a range that starts past
// the end reads only zeros.
TEST(prim_converter, positions_past_the_buffer_read_as_zero) {
  const uint8_t bytes[] = {4, 5, 6};
  const struct {
    const char* name;
    vorl_prim mode;
    pipe_draw_start_count_bias range;
    // The first loop reads 5 and 6 and then 32 zeros, not almost three million. The second has
    // only one position past the end, so its count stops it after one zero. The quads start at the
    // end and give 32 zeros, which are eight quads.
    size_t zeros_after;  // zeros after the indices that the buffer holds, as the driver reads them
  } cases[] = {
      {"a loop", VORL_PRIM_LINE_LOOP, {1, 3'000'000, 0}, 32},
      {"a loop one past the end", VORL_PRIM_LINE_LOOP, {0, 4, 0}, 1},
      {"quads past the end", VORL_PRIM_QUADS, {3, 1'000, 0}, 32},
  };
  for (const auto& each : cases) {
    converter_rig rig;
    const ref<pipe_resource> buffer = rig.index_buffer(std::as_bytes(std::span(bytes)));
    prim_converter converter(rig.driver.pipe, {without({VORL_PRIM_LINE_LOOP, VORL_PRIM_QUADS}), all_prims, false});
    const pipe_draw_info info{.mode = each.mode, .index_size = 1, .instance_count = 1, .index = {.resource = buffer}};
    converter.draw_vbo(info, 0, nullptr, {&each.range, 1});
    ASSERT_EQ(rig.received.size(), 1u) << each.name;
    // The start is clamped to 3, so that a range beginning at or past the end yields an empty
    // vector instead of a pointer beyond the array.
    std::vector<uint32_t> read(bytes + std::min<uint32_t>(each.range.start, 3), std::end(bytes));
    read.resize(read.size() + each.zeros_after, 0);
    std::vector<uint32_t> expected;
    if (each.mode == VORL_PRIM_LINE_LOOP) {
      for (size_t i = 0; i < read.size(); ++i) {
        expected.push_back(read[i]);
        // The modulo closes the loop: for 5, 6 and the zeros, the last pair is 0, 5.
        expected.push_back(read[(i + 1) % read.size()]);
      }
    } else {
      // Counts whole quads only. The corner order is that of a provoking last vertex, though with
      // nothing but zeros here any order gives the same result.
      for (size_t i = 0; i + 4 <= read.size(); i += 4)
        for (size_t corner : {0, 1, 3, 1, 2, 3}) expected.push_back(read[i + corner]);
    }
    EXPECT_EQ(rig.received[0].indices, expected) << each.name;
  }
}

// Ranges of a split draw are drawn as one, without restart: strips become lists even where the driver draws them,
// so that no primitive joins two ranges.
TEST(prim_converter, restart_splits_into_lists_that_do_not_join_ranges) {
  constexpr uint16_t R = 0xFFFF;
  // Three runs, 0 to 3, 4 to 6 and 7 to 8, with an empty one between the two adjacent restarts.
  const uint16_t indices[] = {0, 1, 2, 3, R, 4, 5, 6, R, R, 7, 8};
  const struct {
    vorl_prim mode;
    uint32_t prim_mask, restart_mask;
    vorl_prim drawn;
    // In the triangle strip, the second triangle is 1, 3, 2 and not 1, 2, 3, which keeps its
    // winding equal to the first. The run 7, 8 is too short for a triangle, and in the line list
    // index 6 lacks a partner.
    std::vector<uint32_t> indices;
  } cases[] = {
      // The driver draws strips, but restarts none.
      {VORL_PRIM_TRIANGLE_STRIP, all_prims, 0, VORL_PRIM_TRIANGLES, {0, 1, 2, 1, 3, 2, 4, 5, 6}},
      {VORL_PRIM_LINE_STRIP, all_prims, 0, VORL_PRIM_LINES, {0, 1, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8}},
      // The driver lacks fans: each range becomes its own fan.
      {VORL_PRIM_TRIANGLE_FAN,
       without({VORL_PRIM_TRIANGLE_FAN}),
       all_prims,
       VORL_PRIM_TRIANGLES,
       {1, 2, 0, 2, 3, 0, 5, 6, 4}},
      // Lists are concatenated as they are.
      {VORL_PRIM_LINES, all_prims, 0, VORL_PRIM_LINES, {0, 1, 2, 3, 4, 5, 7, 8}},
  };
  for (const auto& each : cases) {
    converter_rig rig;
    prim_converter converter(rig.driver.pipe, {each.prim_mask, each.restart_mask, false});
    const pipe_draw_start_count_bias range = {0, std::size(indices), 0};
    converter.draw_vbo({.mode = each.mode,
                        .index_size = 2,
                        .primitive_restart = true,
                        .has_user_indices = true,
                        .instance_count = 1,
                        .restart_index = R,
                        .index = {.user = indices}},
                       0, nullptr, {&range, 1});
    ASSERT_EQ(rig.received.size(), 1u) << prim_name(each.mode);
    EXPECT_EQ(rig.received[0].info.mode, each.drawn) << prim_name(each.mode);
    EXPECT_FALSE(rig.received[0].info.primitive_restart);
    EXPECT_EQ(rig.received[0].indices, each.indices) << prim_name(each.mode);
  }
}

TEST(prim_converter, empty_ranges_are_skipped_with_their_draw_ids_and_owned_buffers_released) {
  converter_rig rig;
  constexpr uint16_t restarts[] = {7, 7};
  const ref<pipe_resource> buffer = rig.index_buffer(std::as_bytes(std::span(restarts)));
  prim_converter converter(rig.driver.pipe, {without({VORL_PRIM_QUADS}), all_prims, false});
  // The ids start at 3 and advance for skipped ranges too, so these four ranges own 3, 4, 5 and 6,
  // and the two that draw something are the first and the last.
  const pipe_draw_start_count_bias ranges[] = {{0, 4, 0}, {0, 0, 0}, {0, 2, 0}, {4, 8, 0}};
  converter.draw_vbo({.mode = VORL_PRIM_QUADS, .increment_draw_id = true, .instance_count = 1}, 3, nullptr, ranges);
  ASSERT_EQ(rig.received.size(), 2u);  // the empty range and the incomplete quad draw nothing
  EXPECT_EQ(rig.received[0].drawid, 3u);
  EXPECT_EQ(rig.received[1].drawid, 6u);

  // Only restart values: nothing to draw, and the caller's reference stays the caller's.
  const pipe_draw_start_count_bias range = {0, 2, 0};
  converter.draw_vbo({.mode = VORL_PRIM_QUADS,
                      .index_size = 2,
                      .primitive_restart = true,
                      .instance_count = 1,
                      .restart_index = 7,
                      .index = {.resource = buffer}},
                     0, nullptr, {&range, 1});
  EXPECT_EQ(rig.received.size(), 2u);
  // The one reference left is the test's own: the converter neither kept one nor dropped one that
  // it did not own.
  EXPECT_EQ(buffer->reference.count(), 1);
  // Finding the restarts means reading the buffer, and returning without a draw must still leave
  // no transfer open on it.
  EXPECT_TRUE(std::ranges::none_of(rig.driver.open_transfers,
                                   [&](const pipe_transfer* open) { return open->resource == buffer.get(); }));
}

TEST(prim_converter, line_loops_say_so) {
  converter_rig rig;
  prim_converter converter(rig.driver.pipe, {without({VORL_PRIM_LINE_LOOP}), all_prims, false});
  const pipe_draw_start_count_bias range = {0, 3, 0};
  converter.draw_vbo({.mode = VORL_PRIM_LINE_LOOP, .instance_count = 1}, 0, nullptr, {&range, 1});
  ASSERT_EQ(rig.received.size(), 1u);
  EXPECT_TRUE(rig.received[0].info.was_line_loop);
  // The segments are separate pairs, and the last one, 2, 0, is the closing edge. Once they are
  // pairs, only was_line_loop tells that they came from a loop.
  EXPECT_EQ(rig.received[0].indices, (std::vector<uint32_t>{0, 1, 1, 2, 2, 0}));
}

}  // namespace
}  // namespace brelind
