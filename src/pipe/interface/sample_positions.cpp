/*
 * Turns a sample count and index into a position inside the pixel: the count picks a fixed table,
 * the index an entry, and both coordinates come out as fractions from 0 to 15/16.
 */
#include "pipe/interface/context.h"

namespace brelind {
namespace {

// The standard sample locations of Vulkan, in sixteenths of a pixel.
struct location {
  uint8_t x, y;
};
// A float, so that the divisions keep their fraction; with an integer every coordinate would
// become 0.
constexpr float locations_per_pixel = 16;

constexpr location one_sample[] = {{8, 8}};
constexpr location two_samples[] = {{12, 12}, {4, 4}};
constexpr location four_samples[] = {{6, 2}, {14, 6}, {2, 10}, {10, 14}};
constexpr location eight_samples[] = {{9, 5}, {7, 11}, {13, 9}, {5, 3}, {3, 13}, {1, 7}, {11, 15}, {15, 1}};
constexpr location sixteen_samples[] = {{9, 9},  {7, 5}, {5, 10}, {12, 7}, {3, 6}, {10, 13}, {13, 11}, {11, 3},
                                        {6, 14}, {8, 1}, {4, 2},  {2, 12}, {0, 8}, {15, 4},  {14, 15}, {1, 0}};

std::span<const location> standard_locations(unsigned sample_count) {
  switch (sample_count) {
    case 0:
    case 1: return one_sample;
    case 2: return two_samples;
    case 4: return four_samples;
    case 8: return eight_samples;
    // Other counts than those above, such as 3, also get this table.
    default: return sixteen_samples;
  }
}

}  // namespace

void util_default_sample_position(pipe_context*, unsigned sample_count, unsigned sample_index, float* out_value) {
  const std::span<const location> locations = standard_locations(sample_count);
  // An index past the table wraps round: of four samples, index 5 gives entry 1, {14, 6}, and so
  // 0.875 and 0.375.
  const location sample = locations[sample_index % locations.size()];
  out_value[0] = sample.x / locations_per_pixel;
  out_value[1] = sample.y / locations_per_pixel;
}

}  // namespace brelind
