#include <algorithm>
#include <new>
#include <vector>

#include "drivers/spanpipe/raster/tile_cache.h"
#include "pipe/auxiliary/state_records.h"
#include "support/allocation/allocation_watch.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// A clear of stencil alone in a buffer of depth and stencil writes the buffer itself, beside the tile cache: the
// depths drawn into cached tiles, and those of an earlier clear that no tile has taken yet, stay as they were.
TEST(spanpipe_tile_caches, a_stencil_clear_keeps_the_depths_drawn_and_cleared_before_it) {
  // Three tiles across and two down, the last of each partly outside the buffer.
  constexpr unsigned width = 150, height = 70, drawn_width = 50;
  constexpr float cleared_depth = 0.25f, drawn_depth = 0.75f;
  constexpr uint8_t stencil = 5;
  constexpr vec4 red = {1, 0, 0, 1}, green = {0, 1, 0, 1};
  driver_rig rig(create_tested_screen, width, height);
  ASSERT_EQ(rig.depth_stencil->format, PIPE_FORMAT_Z24_UNORM_S8_UINT);
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_DEPTH | PIPE_CLEAR_STENCIL, nullptr, {}, cleared_depth, 0);
  rig.tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_ALWAYS};
  const rig_vertex left[] = {{{0, 0, drawn_depth, 1}, red},
                             {{drawn_width, 0, drawn_depth, 1}, red},
                             {{0, height, drawn_depth, 1}, red},
                             {{drawn_width, height, drawn_depth, 1}, red}};
  rig.draw(VORL_PRIM_TRIANGLE_STRIP, left);
  rig.pipe->clear(rig.pipe, PIPE_CLEAR_STENCIL, nullptr, {}, 0, stencil);

  const std::vector<vec4> depths = rig.read(*rig.depth_stencil);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      ASSERT_NEAR(depths[y * width + x][0], x < drawn_width ? drawn_depth : cleared_depth, 1e-6) << x << ", " << y;

  // Only where the stencil clear reached does the green pass.
  rig.tests = {};
  rig.tests.stencil[0] = {true, PIPE_FUNC_EQUAL, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, PIPE_STENCIL_OP_KEEP, 0xFF,
                          0};
  rig.cso->bind_stencil_ref({{stencil, stencil}});
  rig.fill(green);
  const std::vector<vec4> colours = rig.read(*rig.color);
  EXPECT_EQ(std::ranges::count_if(colours, [&](const vec4& pixel) { return !is_near(pixel, green, 0.01f); }), 0);
}

// Tiles that share a slot evict each other: each is written back before the other is loaded, across draws and
// within one.
TEST(spanpipe_tile_caches, tiles_that_share_a_slot_are_written_back_before_each_other_is_loaded) {
  constexpr unsigned tile_size = spanpipe_tile_cache::tile_size, slots = spanpipe_tile_cache::slot_count,
                     columns = slots + 1;
  constexpr vec4 blue = {0, 0, 1, 1}, green = {0, 1, 0, 1};
  driver_rig rig(create_tested_screen, columns * tile_size, tile_size);
  const auto column = [](unsigned first, unsigned count, vec4 value) {
    const float left = float(first * tile_size), right = float((first + count) * tile_size), bottom = tile_size;
    return std::vector<rig_vertex>{{{left, 0, 0, 1}, value},
                                   {{right, 0, 0, 1}, value},
                                   {{left, bottom, 0, 1}, value},
                                   {{right, bottom, 0, 1}, value}};
  };
  rig.draw(VORL_PRIM_TRIANGLE_STRIP, column(0, 1, blue));
  rig.draw(VORL_PRIM_TRIANGLE_STRIP, column(slots, 1, green));
  std::vector<vec4> pixels = rig.read(*rig.color);
  EXPECT_TRUE(is_near(pixels[tile_size / 2], blue));
  EXPECT_TRUE(is_near(pixels[slots * tile_size + tile_size / 2], green));
  // One draw over every column goes back and forth between the first and the last.
  rig.draw(VORL_PRIM_TRIANGLE_STRIP, column(0, columns, blue));
  pixels = rig.read(*rig.color);
  EXPECT_EQ(std::ranges::count_if(pixels, [&](const vec4& pixel) { return !is_near(pixel, blue); }), 0);
}

// Where memory for a tile runs out, the first tile takes the cache's spare block and the next the block of another
// slot, which is written back first: every pixel still reaches the surface.
TEST(spanpipe_tile_caches, tiles_without_memory_take_the_spare_and_then_evict) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  constexpr unsigned tile_size = spanpipe_tile_cache::tile_size, columns = 3;
  driver_rig rig(create_tested_screen, columns * tile_size, tile_size);
  const auto surface = ref<pipe_surface>::adopt(
      rig.pipe->create_surface(rig.pipe, rig.color.get(), util_surface_template(rig.color->format)));
  finish(rig);  // so that the rig's own clear is behind
  spanpipe_tile_cache cache;
  cache.set_surface(*rig.pipe, surface.get());
  const auto value_of = [](unsigned column) { return vec4{float(column + 1), 0, 0, 1}; };
  const auto paint = [&](unsigned column) {
    const vec4 value = value_of(column);
    cache.get(column * tile_size, 0, 0).color[0][0] = float4{value[0], value[1], value[2], value[3]};
  };
  paint(0);  // which maps the surface
  unsigned painted = 1;
  try {
    const scoped_failing_allocations failing;
    for (; painted < columns; ++painted) paint(painted);
  } catch (const std::bad_alloc&) {
  }
  EXPECT_EQ(painted, columns);
  cache.flush();
  cache.set_surface(*rig.pipe, nullptr);
  const std::vector<vec4> pixels = rig.read(*rig.color);
  for (unsigned column = 0; column < columns; ++column)
    EXPECT_TRUE(is_near(pixels[column * tile_size], value_of(column))) << "column " << column;
}

// A whole draw whose tiles find no memory still draws: its first new tile takes the spare block, the next the block
// of a tile drawn before, which reaches the surface first. Which allocation of a draw is a tile's depends on what the
// draw module needs, so every allowance is tried: where the same draw into tiles that already have blocks goes
// through, the tiles alone lacked memory, and the draw into new tiles must go through too.
TEST(spanpipe_tile_caches, a_draw_whose_tiles_find_no_memory_is_not_left_out) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  constexpr unsigned tile_size = spanpipe_tile_cache::tile_size, columns = 4;
  constexpr vec4 blue = {0, 0, 1, 1}, green = {0, 1, 0, 1};
  // Two columns of tiles from `first` on.
  const auto columns_from = [](unsigned first, vec4 value) {
    const float left = float(first * tile_size), right = left + 2 * tile_size, bottom = tile_size;
    return std::vector<rig_vertex>{{{left, 0, 0, 1}, value},
                                   {{right, 0, 0, 1}, value},
                                   {{left, bottom, 0, 1}, value},
                                   {{right, bottom, 0, 1}, value}};
  };
  const auto draws = [&](driver_rig& rig, unsigned first, size_t allowed) {
    try {
      const scoped_failing_allocations failing(allowed);
      rig.draw(VORL_PRIM_TRIANGLE_STRIP, columns_from(first, green));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return !rig.pipe->take_out_of_memory(rig.pipe);
  };
  unsigned compared = 0;
  for (size_t allowed = 0; allowed < 256 && compared < 4; ++allowed) {
    driver_rig held(create_tested_screen, columns * tile_size, tile_size),
        fresh(create_tested_screen, columns * tile_size, tile_size);
    // Unflushed, so that the surface stays mapped and the draws below need no mapping.
    for (driver_rig* rig : {&held, &fresh}) rig->draw(VORL_PRIM_TRIANGLE_STRIP, columns_from(0, blue));
    if (!draws(held, 0, allowed)) continue;
    ++compared;
    EXPECT_TRUE(draws(fresh, 2, allowed)) << allowed << " allocations allowed";
    const std::vector<vec4> pixels = fresh.read(*fresh.color);
    for (unsigned column = 0; column < columns; ++column)
      EXPECT_TRUE(is_near(pixels[column * tile_size + tile_size / 2], column < 2 ? blue : green))
          << allowed << " allocations allowed, column " << column;
  }
  EXPECT_EQ(compared, 4u);
}

}  // namespace
}  // namespace brelind
