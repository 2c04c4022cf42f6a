#include "drivers/lanepipe/raster/coverage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>

#include "drivers/lanepipe/setup/setup.h"

namespace brelind {
namespace {

constexpr int width = 16384, height = 200;

// What the shading function has been given: a count for each sample of a window of the framebuffer.
struct sample_counts {
  static constexpr int size = 200;
  int left;
  uint8_t counts[size][size][LP_MAX_SAMPLES];
} seen;

void count_samples(lp_rast_thread_data*, uint32_t x, uint32_t y, uint64_t mask, uint32_t blocks) {
  for (; blocks--; x += LP_BLOCK_SIZE)
    for (unsigned index : set_bits(mask))
      ++seen.counts[y + index % LP_BLOCK_PIXELS / LP_BLOCK_SIZE][x + index % LP_BLOCK_SIZE - seen.left]
                   [index / LP_BLOCK_PIXELS];
}

// Setup and a scene without attachments, drawing into that window.
struct coverage_rig {
  coverage_rig(bool multisample, bool bottom_edge_rule, const lp_box& scissor) : fragment{.multisample = multisample} {
    variant.function = count_samples;
    fragment.variant = &variant;
    state.rasterizer = {
        .multisample = multisample, .half_pixel_center = true, .bottom_edge_rule = bottom_edge_rule, .line_width = 1};
    state.triangle_regions[0] = state.point_and_line_regions[0] = scissor;
    state.attribute_count = 1;
    state.variant = setup_variant.get();
  }

  void draw(auto emit) {
    seen = {.left = state.triangle_regions[0].x0 & -4};
    scene.begin({.width = width, .height = height}, 1, out_of_memory);
    scene.use(variant);
    lp_setup setup(state, scene, fragment, 0);
    emit(setup);
    scene.run();
    scene.reset();
  }

  std::unique_ptr<lp_setup_variant> setup_variant = lp_setup_variant::create({});
  lp_setup_state state;
  lp_fs_variant variant;
  lp_fragment_state fragment;
  lp_scene scene;
  std::atomic<bool> out_of_memory = false;
};

// Ties go the way of a sample moved a little to the right, and far less down, or up. All of this is exact in doubles.
bool holds(const lp_vec4 (&corners)[3], double x, double y, bool bottom_edge_rule) {
  int sides = 0;
  for (int i = 0; i < 3; ++i) {
    const lp_vec4 &a = corners[i], &b = corners[(i + 1) % 3];
    const double dx = double{b[0]} - a[0], dy = double{b[1]} - a[1];
    const double side = dx * (y - a[1]) - dy * (x - a[0]);
    const double decided = side != 0 ? side : dy != 0 ? -dy : bottom_edge_rule ? -dx : dx;
    sides += (decided > 0) - (decided < 0);
  }
  return std::abs(sides) == 3;
}

TEST(coverage, triangles_of_every_size_match_a_test_of_each_sample) {
  std::mt19937 random(1);
  for (int round = 0; round < 1200; ++round) {
    const bool multisample = round & 1, bottom_edge_rule = round & 2;
    const int left = round & 4 ? width - 196 : 0;
    const lp_box scissor = {left + int(random() % 9), int(random() % 9), left + 195 - int(random() % 9),
                            195 - int(random() % 9)};
    // Coarse grids put many samples exactly on edges.
    const int reach = std::array{3, 12, 60, 300, 15000}[round % 5], grid = std::array{2, 8, 256}[round % 3];
    const int center[] = {left + int(random() % 196), int(random() % 196)};
    lp_vec4 corners[3];
    for (lp_vec4& corner : corners)
      for (int axis : {0, 1}) corner[axis] = center[axis] - reach + float(random() % (2 * reach * grid)) / grid;

    coverage_rig rig(multisample, bottom_edge_rule, scissor);
    rig.draw([&](lp_setup& setup) { setup.triangle(&corners[0], &corners[1], &corners[2]); });
    for (int y = 0; y < seen.size; ++y)
      for (int x = seen.left; x < seen.left + seen.size; ++x)
        for (unsigned sample = 0; sample < (multisample ? LP_MAX_SAMPLES : 1); ++sample) {
          const float* at = lp_sample_positions[sample];
          const bool expected =
              !(scissor & lp_box{x, y, x, y}).is_empty() &&
              holds(corners, x + (multisample ? at[0] : 0.5), y + (multisample ? at[1] : 0.5), bottom_edge_rule);
          if (seen.counts[y][x - seen.left][sample] != expected)
            FAIL() << "round " << round << " at " << x << ", " << y << " sample " << sample;
        }
  }
}

TEST(coverage, a_rectangle_covers_what_its_two_triangles_do) {
  std::mt19937 random(2);
  for (int round = 0; round < 200; ++round) {
    const auto place = [&] { return float(random() % 440) / 2 - 10; };
    const float x0 = place(), x1 = place(), y0 = place(), y1 = place();
    if (x0 == x1 || y0 == y1) continue;
    const lp_vec4 a = {x0, y0, 0, 1}, b = {x1, y0, 0, 1}, c = {x1, y1, 0, 1}, d = {x0, y1, 0, 1};
    coverage_rig rig(false, round & 1, {0, 0, 190, 190});
    rig.draw([&](lp_setup& setup) { setup.triangle(&a, &b, &c), setup.triangle(&a, &c, &d); });
    const sample_counts of_triangles = seen;
    rig.draw([&](lp_setup& setup) {
      EXPECT_FALSE(setup.rectangle({&a, &b, &c}, {&a, &b, &d}));
      EXPECT_FALSE(setup.rectangle({&a, &b, &c}, {&a, &d, &c}));
      EXPECT_TRUE(setup.rectangle({&a, &b, &c}, {&a, &c, &d}));
    });
    ASSERT_EQ(std::memcmp(&seen, &of_triangles, sizeof seen), 0) << "round " << round;
  }
}

// The scratch area of a variant's code is had while its drawing is binned, on the thread that binds it: a scene that
// cannot have it refuses the variant, so that the draw reports the shortage, rather than leave the variant's
// primitives out of the tiles.
constexpr uint64_t scratch_bytes = 4096;
int blocks_without_scratch;

void count_samples_using_scratch(lp_rast_thread_data* thread, uint32_t x, uint32_t y, uint64_t mask, uint32_t blocks) {
  if (!thread->scratch) return void(++blocks_without_scratch);
  std::memset(thread->scratch, 1, scratch_bytes);
  count_samples(thread, x, y, mask, blocks);
}

TEST(coverage, the_scratch_area_of_a_variant_is_had_before_its_tiles_run) {
  blocks_without_scratch = 0;
  coverage_rig rig(false, false, {0, 0, 190, 190});
  rig.variant.function = count_samples_using_scratch;
  const lp_vec4 a = {0, 0, 0, 1}, b = {100, 0, 0, 1}, c = {0, 100, 0, 1};
  rig.variant.scratch_bytes = uint64_t(1) << 62;
  EXPECT_THROW(rig.draw([&](lp_setup& setup) { setup.triangle(&a, &b, &c); }), std::bad_alloc);
  rig.variant.scratch_bytes = scratch_bytes;
  rig.draw([&](lp_setup& setup) { setup.triangle(&a, &b, &c); });
  EXPECT_EQ(blocks_without_scratch, 0);
  EXPECT_EQ(seen.counts[10][10][0], 1);
}

// Whether the line enters the pixel's diamond and does not end in it.
bool leaves_diamond(const lp_vec4& from, const lp_vec4& to, int x, int y) {
  const auto distance = [&](double t) {
    return std::abs(from[0] + t * (to[0] - from[0]) - x - 0.5) + std::abs(from[1] + t * (to[1] - from[1]) - y - 0.5);
  };
  const auto where = [&](int axis, double value) {
    return std::clamp((value - from[axis]) / (to[axis] - from[axis]), 0.0, 1.0);
  };
  return std::min(distance(where(0, x + 0.5)), distance(where(1, y + 0.5))) < 0.5 && distance(1) >= 0.5;
}

// OpenGL 4.5, section 14.5.1, allows one fragment more or less, and none further off than one pixel.
TEST(coverage, lines_in_all_directions_keep_to_the_diamond_exit_rule) {
  std::mt19937 random(3);
  for (int round = 0; round < 1000; ++round) {
    const auto place = [&] { return 2 + float(random() % 4096) / 128 + 1.0f / 256; };
    const lp_vec4 from = {place(), place(), 0, 1}, to = {place(), place(), 0, 1};
    coverage_rig rig(false, round & 1, {0, 0, 190, 190});
    rig.draw([&](lp_setup& setup) { setup.line(&from, &to); });
    int surplus = 0, differences = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const int difference = seen.counts[y][x][0] - leaves_diamond(from, to, x, y);
        surplus += difference;
        differences += difference != 0;
      }
    EXPECT_LE(std::abs(surplus), 1) << "round " << round;
    EXPECT_LE(differences, 5) << "round " << round;
  }
}

// The pixels that have a count, as a box; empty when none has, and flagged when some pixel has more than one.
struct covered {
  lp_box box = {1, 1, 0, 0};
  bool has_overlap = false;
  bool operator==(const covered&) const = default;
};

covered covered_pixels() {
  covered found;
  for (int y = 0; y < sample_counts::size; ++y)
    for (int x = 0; x < sample_counts::size; ++x) {
      if (!seen.counts[y][x][0]) continue;
      found.has_overlap |= seen.counts[y][x][0] > 1;
      const int left = x + seen.left;
      found.box = found.box.is_empty() ? lp_box{left, y, left, y}
                                       : lp_box{std::min(found.box.x0, left), std::min(found.box.y0, y),
                                                std::max(found.box.x1, left), std::max(found.box.y1, y)};
    }
  return found;
}

// Square points cover whole pixels around the nearest centre (odd sizes) or corner (even sizes), as OpenGL 2.1's
// section 3.3.1 has it; sprites cover the pixels whose centres lie in their square.
TEST(coverage, points_cover_the_pixels_that_their_size_and_kind_give) {
  struct point_case {
    float x, y, size;
    bool sprite, bottom_edge_rule;
    lp_box pixels;  // by the first sample
    bool multisample = false;
  };
  const point_case cases[] = {
      {10.7f, 20.2f, 1, false, false, {10, 20, 10, 20}},       {10.5f, 20.5f, 2, false, false, {10, 20, 11, 21}},
      {10.5f, 20.5f, 1.5f, false, false, {10, 20, 10, 20}},    {10.5f, 20.5f, 1.6f, false, false, {10, 20, 11, 21}},
      {10.2f, 20.9f, 3, false, false, {9, 19, 11, 21}},        {10.5f, 20.0f, 1, false, false, {10, 20, 10, 20}},
      {10.5f, 20.0f, 1, false, true, {10, 19, 10, 19}},        {10.5f, 20.5f, 0.25f, false, false, {10, 20, 10, 20}},
      {200, 200, 300, false, false, {72, 72, 190, 190}},       {10.5f, 20.5f, 2, true, false, {9, 19, 10, 20}},
      {10.0f, 20.0f, 2, true, false, {9, 19, 10, 20}},         {10.0f, 20.5f, 2, true, false, {9, 19, 10, 20}},
      {10.0f, 20.5f, 2, true, true, {9, 20, 10, 21}},          {10.5f, 20.5f, 0.5f, true, false, {10, 20, 10, 20}},
      {10.5f, 20.5f, 2, false, false, {10, 20, 11, 21}, true},
  };
  for (const point_case& test : cases) {
    coverage_rig rig(test.multisample, test.bottom_edge_rule, {0, 0, 190, 190});
    rig.state.rasterizer.point_size = test.size;
    rig.state.rasterizer.point_quad_rasterization = test.sprite;
    const lp_vec4 vertex = {test.x, test.y, 0, 1};
    rig.draw([&](lp_setup& setup) { setup.point(&vertex); });
    EXPECT_EQ(covered_pixels(), covered{test.pixels})
        << "size " << test.size << " at " << test.x << ", " << test.y << (test.sprite ? " sprite" : "")
        << (test.multisample ? " multisample" : "");
  }
}

// A line covers the pixels its diamond rule picks along its length, and as many across it as its rounded width;
// a rectangular line covers the pixel centres within half its width as given.
TEST(coverage, lines_are_as_wide_as_their_kind_and_width_make_them) {
  struct line_case {
    float width;
    bool rectangular;
    int first_row, last_row;
  };
  const line_case cases[] = {
      {0.3f, false, 10, 10}, {1, false, 10, 10}, {2, false, 9, 10}, {2.5f, false, 9, 10},
      {3, false, 9, 11},     {4, false, 8, 11},  {1, true, 10, 10}, {2.5f, true, 9, 11},
  };
  for (const bool upright : {false, true})
    for (const line_case& test : cases) {
      coverage_rig rig(false, false, {0, 0, 190, 190});
      rig.state.rasterizer.line_width = test.width;
      rig.state.rasterizer.line_rectangular = test.rectangular;
      // From one pixel centre to another: the first is drawn and the last is not.
      const lp_vec4 from = {2.5f, 10.5f, 0, 1}, to = {20.5f, 10.5f, 0, 1};
      const auto across = [&](const lp_vec4& v) { return upright ? lp_vec4{v[1], v[0], 0, 1} : v; };
      const lp_vec4 start = across(from), end = across(to);
      rig.draw([&](lp_setup& setup) { setup.line(&start, &end); });
      const lp_box along = {2, test.first_row, 19, test.last_row};
      const lp_box expected = upright ? lp_box{along.y0, along.x0, along.y1, along.x1} : along;
      EXPECT_EQ(covered_pixels(), covered{expected})
          << "width " << test.width << (test.rectangular ? " rectangular" : "") << (upright ? " upright" : "");
    }
}

// A line whose ends meet covers nothing, whatever its width and kind and wherever in its pixel it lies.
TEST(coverage, a_line_without_length_covers_nothing) {
  for (const bool rectangular : {false, true})
    for (const float width : {1.0f, 4.0f})
      for (const float at : {10.5f, 10.0f, 10.3f}) {
        coverage_rig rig(false, false, {0, 0, 190, 190});
        rig.state.rasterizer.line_width = width;
        rig.state.rasterizer.line_rectangular = rectangular;
        const lp_vec4 point = {at, at, 0, 1};
        rig.draw([&](lp_setup& setup) { setup.line(&point, &point); });
        EXPECT_EQ(covered_pixels(), covered{}) << width << (rectangular ? " rectangular" : "") << " at " << at;
      }
}

TEST(coverage, a_line_from_far_outside_crosses_the_whole_window) {
  const lp_vec4 from = {-3e6f, 20.5f, 0, 1}, to = {5e6f, 20.5f, 0, 1};
  coverage_rig rig(false, false, {0, 0, 190, 190});
  rig.draw([&](lp_setup& setup) { setup.line(&from, &to); });
  for (int x = 0; x <= 190; ++x) ASSERT_EQ(seen.counts[20][x][0] - seen.counts[19][x][0] - seen.counts[21][x][0], 1);
}

}  // namespace
}  // namespace brelind
