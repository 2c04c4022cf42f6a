// The blitter's depth/stencil clear and stencil copy, drawn by spanpipe and read back from the surfaces' memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/mapping.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

// Runs the blitter that a spanpipe context owns on 16 x 16 depth/stencil surfaces and judges it by
// the packed words it leaves in memory. A test seeds the words by a mapping, has the blitter draw
// through the driver, then flushes, reads the words back and compares them pixel by pixel, with a
// box telling which pixels should have changed. The last test also hooks the context's draw entry,
// so that a second clear starts while the first is still drawing.
constexpr unsigned size = 16;
constexpr uint32_t depth_bits = 0xFFFFFF;

// Z24_UNORM_S8_UINT words: depth in the low 24 bits, stencil above.
std::vector<uint32_t> read_words(pipe_context& pipe, pipe_resource& texture) {
  // The flush comes before the mapping, so that drawing still queued in the context is submitted
  // before its memory is read.
  pipe.flush(&pipe, nullptr, 0);
  const scoped_mapping map(pipe, texture, 0, PIPE_MAP_READ, box_2d(0, 0, size, size));
  std::vector<uint32_t> words(size * size);
  // Copies row by row, since the mapping's rows may lie further apart than the 64 bytes that 16
  // words take.
  for (unsigned y = 0; y < size; ++y) std::memcpy(&words[y * size], map.data(y), size * sizeof(uint32_t));
  return words;
}

void write_words(pipe_context& pipe, pipe_resource& texture, const std::vector<uint32_t>& words) {
  const scoped_mapping map(pipe, texture, 0, PIPE_MAP_WRITE, box_2d(0, 0, size, size));
  for (unsigned y = 0; y < size; ++y) std::memcpy(map.data(y), &words[y * size], size * sizeof(uint32_t));
}

// Takes the box as half-open: for x 3, width 7, y 2 and height 5, index 35 (3, 2) is the first
// pixel inside and index 42 (10, 2) is already outside.
bool inside(unsigned index, const pipe_box& box) {
  const int x = index % size, y = index / size;
  return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

TEST(blitter, clears_depth_and_stencil_inside_the_rectangle) {
  // What a case's flags leave out must keep its seeded value, stencil 0x11 or half depth, even
  // inside the rectangle; with flags of 0 nothing may change.
  const struct {
    uint32_t flags;
    uint32_t inside_depth, inside_stencil;
  } cases[] = {{PIPE_CLEAR_DEPTHSTENCIL, depth_bits / 4, 0x5A},
               {PIPE_CLEAR_DEPTH, depth_bits / 4, 0x11},
               {PIPE_CLEAR_STENCIL, depth_bits / 2, 0x5A},
               {0, depth_bits / 2, 0x11}};
  for (const auto& each : cases) {
    driver_rig rig(spanpipe_create_screen, size, size);
    pipe_context& pipe = *rig.pipe;
    write_words(pipe, *rig.depth_stencil, std::vector<uint32_t>(size * size, 0x11u << 24 | depth_bits / 2));
    const auto surface = ref<pipe_surface>::adopt(
        pipe.create_surface(&pipe, rig.depth_stencil.get(), util_surface_template(rig.depth_stencil->format)));
    const pipe_box box = box_2d(3, 2, 7, 5);
    // The stencil value is wider than the eight bits stored, and the table expects its low byte,
    // 0x5A.
    spanpipe_context_of(&pipe).blitter->clear_depth_stencil(*surface, each.flags, 0.25, 0x15A, box.x, box.y, box.width,
                                                            box.height, {});
    const std::vector<uint32_t> words = read_words(pipe, *rig.depth_stencil);
    for (unsigned i = 0; i < words.size(); ++i) {
      const bool in = inside(i, box);
      EXPECT_EQ(words[i] >> 24, in ? each.inside_stencil : 0x11u) << "flags " << each.flags << ", pixel " << i;
      // Allows a difference of one step, as 0.25 * 0xFFFFFF is 4194303.75 while the table's
      // integer division gives 4194303.
      EXPECT_NEAR(double(words[i] & depth_bits), in ? each.inside_depth : depth_bits / 2, 1.0)
          << "flags " << each.flags << ", pixel " << i;
    }
  }
}

// One pass for each bit sets the destination's bit where the source has it; the destination was cleared to 0.
TEST(blitter, copies_stencil_bit_by_bit) {
  driver_rig rig(spanpipe_create_screen, size, size);
  pipe_context& pipe = *rig.pipe;
  const ref<pipe_resource> source = rig.texture(PIPE_FORMAT_Z24_UNORM_S8_UINT, size, size);
  std::vector<uint32_t> stencil(size * size);
  for (unsigned i = 0; i < stencil.size(); ++i) stencil[i] = (i * 37 + 5) & 0xFF;
  stencil[0] = 0x05;
  std::vector<uint32_t> words(size * size);
  for (unsigned i = 0; i < words.size(); ++i) words[i] = stencil[i] << 24 | 0x123456;
  write_words(pipe, *source, words);
  // Stencil and depth start with all bits set, so a pixel missed by the clear shows 0xFF, and
  // depth taken from the source would show 0x123456.
  write_words(pipe, *rig.depth_stencil, std::vector<uint32_t>(size * size, 0xFFu << 24 | depth_bits));

  blitter_context& blitter = *spanpipe_context_of(&pipe).blitter;
  const auto surface = ref<pipe_surface>::adopt(
      pipe.create_surface(&pipe, rig.depth_stencil.get(), util_surface_template(rig.depth_stencil->format)));
  const pipe_box to = box_2d(2, 3, 8, 6), from = box_2d(0, 0, 8, 6);
  // The copy's passes set bits and remove none, so without this clear the target would stay at
  // 0xFF.
  blitter.clear_depth_stencil(*surface, PIPE_CLEAR_STENCIL, 0, 0, to.x, to.y, to.width, to.height, {});
  blitter.stencil_fallback(*rig.depth_stencil, 0, to, *source, 0, from, nullptr, {});

  const std::vector<uint32_t> copied = read_words(pipe, *rig.depth_stencil);
  for (unsigned i = 0; i < copied.size(); ++i) {
    const unsigned x = i % size, y = i / size;
    // Pixel (2, 3) takes stencil[0], 0x05, and the far corner (9, 8) takes stencil[87], 0x98.
    const uint32_t expected = inside(i, to) ? stencil[(y - to.y) * size + (x - to.x)] : 0xFF;
    EXPECT_EQ(copied[i] >> 24, expected) << "pixel " << x << ", " << y;
    EXPECT_EQ(copied[i] & depth_bits, depth_bits) << "depth is kept at " << x << ", " << y;
  }
}

// A driver whose drawing reaches the blitter again from inside an operation is told so, once on the way in and once
// when the outer operation ends; the inner clear still happens.
TEST(blitter, reports_an_operation_started_inside_another) {
  driver_rig rig(spanpipe_create_screen, size, size);
  pipe_context& pipe = *rig.pipe;
  write_words(pipe, *rig.depth_stencil, std::vector<uint32_t>(size * size, 0x11u << 24 | depth_bits / 2));
  const auto surface = ref<pipe_surface>::adopt(
      pipe.create_surface(&pipe, rig.depth_stencil.get(), util_surface_template(rig.depth_stencil->format)));
  // Static, because the hook is stored as a plain function pointer and so can capture nothing.
  static pipe_surface* nested_surface;
  static decltype(pipe_context::draw_vbo) driver_draw;
  nested_surface = surface.get();
  driver_draw = std::exchange(
      pipe.draw_vbo, [](pipe_context* pipe, const pipe_draw_info& info, unsigned drawid,
                        const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
        // Puts the driver's own draw back first; otherwise the inner clear's draw would land in
        // this hook again, without end.
        pipe->draw_vbo = driver_draw;
        spanpipe_context_of(pipe).blitter->clear_depth_stencil(*nested_surface, PIPE_CLEAR_STENCIL, 0, 0x22, 0, 0, 1, 1,
                                                               {});
        driver_draw(pipe, info, drawid, indirect, draws);
      });

  testing::internal::CaptureStderr();
  spanpipe_context_of(&pipe).blitter->clear_depth_stencil(*surface, PIPE_CLEAR_DEPTH, 0.25, 0, 0, 0, 2, 1, {});
  const std::string printed = testing::internal::GetCapturedStderr();
  pipe.draw_vbo = driver_draw;
  EXPECT_EQ(printed,
            "blitter:603: Caught recursion. This is a driver bug.\n"
            "blitter:614: Caught recursion. This is a driver bug.\n");
  const std::vector<uint32_t> words = read_words(pipe, *rig.depth_stencil);
  EXPECT_EQ(words[0] >> 24, 0x22u);

  // The earlier nesting must leave no trace: a later clear on its own prints nothing.
  testing::internal::CaptureStderr();
  spanpipe_context_of(&pipe).blitter->clear_depth_stencil(*surface, PIPE_CLEAR_DEPTH, 0.5, 0, 0, 0, 1, 1, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace brelind
