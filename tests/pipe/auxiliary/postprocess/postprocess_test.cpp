#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>

#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/postprocess/queue_private.h"
#include "support/allocation/allocation_watch.h"
#include "support/main/fresh_process.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

using filter_values = std::array<int, pp_filter_count>;
enum filter_index { noblue, nogreen, nored, celshade, mlaa_depth, mlaa_color };

// An image of the rig's driver, run through a queue of filters.
struct filtered {
  driver_rig rig;
  unsigned width, height;
  std::vector<uint32_t> invalidations;
  pp_queue* queue = nullptr;

  filtered(driver_rig::screen_creator create, const filter_values& values, unsigned width = 16, unsigned height = 16)
      : rig(create), width(width), height(height) {
    queue = pp_queue_create(*rig.pipe, values, *rig.cso, this, [](void* self, uint32_t bindings) {
      static_cast<filtered*>(self)->invalidations.push_back(bindings);
    });
  }
  ~filtered() { pp_queue_destroy(queue); }

  ref<pipe_resource> image(const std::function<vec4(unsigned, unsigned)>& texel, unsigned w = 0, unsigned h = 0) {
    w = w ? w : width, h = h ? h : height;
    ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_B8G8R8A8_UNORM, w, h);
    std::vector<uint8_t> bytes;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const vec4 c = texel(x, y);
        for (const unsigned channel : {2, 1, 0, 3}) bytes.push_back(uint8_t(std::lround(c[channel] * 255)));
      }
    rig.write(*texture, bytes.data());
    return texture;
  }
  std::vector<vec4> run(pipe_resource& input, pipe_resource& output, pipe_resource* depth = nullptr) {
    pp_queue_run(*queue, input, output, depth);
    return rig.read(output);
  }
};

float luma(const vec4& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// The cel-shading formula, written out on the CPU.
vec4 cel_shaded(const vec4& c) {
  const float l = luma(c);
  float q = std::nearbyint(4 * l) * 0.25f;
  const float d = l - q;
  const auto smooth = [](float x) { return x * x * (3 - 2 * x); };
  if (d > 0.1f) q += 0.125f * smooth((l - (q + 0.1f)) / 0.025f);
  if (d < -0.1f) q -= 0.125f * (1 - smooth((l - (q - 0.125f)) / 0.025f));
  const float scale = 2 * q + 0.1f;
  return {c[0] * scale, c[1] * scale, c[2] * scale, c[3] * scale};
}

vec4 clamped(vec4 c) {
  for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
  return c;
}

void expect_near(const vec4& got, const vec4& want, const std::string& where) {
  for (unsigned c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1.5f / 255) << where << " channel " << c;
}

vec4 quantised(const vec4& c) {
  vec4 out;
  for (unsigned i = 0; i < 4; ++i) out[i] = std::round(c[i] * 255) / 255;
  return out;
}

vec4 gradient(unsigned x, unsigned y) { return {x / 15.0f, y / 15.0f, 0.8f - x / 40.0f, 1}; }

class post_processing : public testing::TestWithParam<driver_rig::screen_creator> {};

TEST_P(post_processing, no_filter_makes_no_queue) {
  filtered f(GetParam(), {});
  EXPECT_EQ(f.queue, nullptr);
}

// Each chain of filters gives the composition of their formulas, in the table's order, whether the output is the
// input or another texture, through one temporary or two.
TEST_P(post_processing, chains_give_their_formulas) {
  const std::function<vec4(vec4)> formulas[] = {
      [](vec4 c) { return vec4{c[0], c[1], 0, c[3]}; },
      [](vec4 c) { return vec4{c[0], 0, c[2], c[3]}; },
      [](vec4 c) { return vec4{0, c[1], c[2], c[3]}; },
      [](vec4 c) { return clamped(cel_shaded(c)); },
  };
  const std::vector<std::vector<filter_index>> chains = {{nored},
                                                         {nogreen},
                                                         {noblue},
                                                         {celshade},
                                                         {nored, celshade},
                                                         {noblue, nogreen, nored},
                                                         {noblue, nogreen, nored, celshade},
                                                         {nogreen, celshade}};
  for (const auto& chain : chains)
    for (const bool in_place : {true, false}) {
      filter_values values{};
      for (const filter_index filter : chain) values[filter] = 1;
      filtered f(GetParam(), values);
      ASSERT_TRUE(f.queue);
      EXPECT_EQ(f.queue->n_filters, chain.size());
      const ref<pipe_resource> input = f.image(gradient);
      const ref<pipe_resource> output = in_place ? input : f.image([](unsigned, unsigned) { return vec4{}; });
      const std::vector<vec4> pixels = f.run(*input, *output);
      for (unsigned y = 0; y < 16; y += 5)
        for (unsigned x = 0; x < 16; x += 3) {
          vec4 want = quantised(gradient(x, y));
          for (unsigned filter = 0; filter < std::size(formulas); ++filter)
            if (values[filter]) want = quantised(formulas[filter](want));
          expect_near(pixels[y * 16 + x], want,
                      "chain of " + std::to_string(chain.size()) + (in_place ? " in place" : "") + " at " +
                          std::to_string(x) + "," + std::to_string(y));
        }
      EXPECT_EQ(f.invalidations, std::vector<uint32_t>{15});
    }
}

TEST_P(post_processing, named_cases) {
  filtered red(GetParam(), {0, 0, 1, 0, 0, 0});
  const ref<pipe_resource> input = red.image([](unsigned, unsigned) { return vec4{0.8f, 0.4f, 0.2f, 1}; });
  expect_near(red.run(*input, *input)[0], quantised({0, 0.4f, 0.2f, 1}), "nored");

  filtered cel(GetParam(), {0, 0, 0, 1, 0, 0});
  const ref<pipe_resource> half = cel.image([](unsigned, unsigned) { return vec4{0.5f, 0.5f, 0.5f, 0.5f}; });
  expect_near(cel.run(*half, *half)[5], quantised({0.55f, 0.55f, 0.55f, 0.55f}), "celshade of luma 0.5");
}

TEST_P(post_processing, targets_follow_the_input_size) {
  filtered f(GetParam(), {0, 1, 0, 0, 0, 0});
  pp_queue_init_targets(*f.queue, 16, 16);
  EXPECT_TRUE(f.queue->targets_ready);
  const auto colour = [](unsigned x, unsigned y) { return vec4{0.25f, 0.5f, 0.75f, 1}; };
  const ref<pipe_resource> wide = f.image(colour, 40, 8);
  const std::vector<vec4> pixels = f.run(*wide, *wide);
  EXPECT_EQ(f.queue->tmp[0]->width0, 40u);
  for (const unsigned i : {0u, 39u, 40u * 7 + 39}) expect_near(pixels[i], quantised({0.25f, 0, 0.75f, 1}), "wide");
}

// With PP_DEBUG the queue tells what it does on standard error, as the texts stand and whatever the log's sinks;
// without it, nothing. PP_DEBUG is read once a process.
TEST_P(post_processing, pp_debug_tells_the_queue_s_steps_bare_on_standard_error) {
  const auto creation_told = [create = GetParam()](const char* expected) {
    testing::internal::CaptureStderr();
    {
      filtered f(create, {0, 0, 0, 0, 8, 0});
      if (!f.queue) return false;
      pp_queue_init_targets(*f.queue, 16, 16);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    if (told != expected) std::fprintf(stderr, "told:\n%s", told.c_str());
    return told == expected;
  };
  expect_in_fresh_process({{"PP_DEBUG", "1"}, {"VORL_LOG", "null"}, {"VORL_LOG_FILE", "/dev/null"}}, [&] {
    return creation_told(
        "Initializing the post-processing queue.\n"
        "Initializing program\n"
        "mlaa: using 8 max search steps\n"
        "Queue successfully allocated. 1 filter(s).\n"
        "Initializing FBOs, size 16x16\n"
        "Requesting 1 temps and 2 inner temps\n"
        "Queue taken down.\n");
  });
  expect_in_fresh_process({{"PP_DEBUG", "0"}}, [&] { return creation_told(""); });
}

// Memory that runs out while the queue is made gives no queue and no exception, and with PP_DEBUG the step that found
// none says so.
TEST_P(post_processing, memory_running_out_while_the_queue_is_made_gives_no_queue) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  const driver_rig::screen_creator create = GetParam();
  expect_in_fresh_process({{"PP_DEBUG", "1"}, {"VORL_LOG", "null"}, {"VORL_LOG_FILE", "/dev/null"}}, [&] {
    driver_rig rig(create);
    // Whether a queue was made with only `allowed` allocations, and what was told meanwhile.
    const auto made_with = [&](size_t allowed, std::string& told) {
      testing::internal::CaptureStderr();
      pp_queue* queue;
      {
        const scoped_failing_allocations failing(allowed);
        queue = pp_queue_create(*rig.pipe, {0, 0, 0, 0, 8, 0}, *rig.cso, nullptr, nullptr);
      }
      told = testing::internal::GetCapturedStderr();
      pp_queue_destroy(queue);
      return queue != nullptr;
    };
    const std::string opening = "Initializing the post-processing queue.\n";
    const char* const first_failures[] = {
        "Unable to allocate memory for ppq.\n",
        "Unable to allocate memory for pp_queue.\n",
        "Unable to allocate memory for shaders and filter arrays.\n",
        "Unable to allocate memory for shaders and filter arrays.\n",
    };
    std::string told;
    for (size_t allowed = 0; allowed < std::size(first_failures); ++allowed)
      if (made_with(allowed, told) || told != opening + first_failures[allowed]) {
        std::fprintf(stderr, "with %zu allocations, told:\n%s", allowed, told.c_str());
        return false;
      }
    // Further on, the program that found no memory is named, until there is enough for it and the filter's turn comes.
    const std::string program_made = opening + "Initializing program\nmlaa: using 8 max search steps\n";
    for (size_t allowed = std::size(first_failures);; ++allowed) {
      made_with(allowed, told);
      if (told.starts_with(program_made)) return true;
      if (told != opening + "Initializing program\npp_init_prog returned NULL.\n") {
        std::fprintf(stderr, "with %zu allocations, told:\n%s", allowed, told.c_str());
        return false;
      }
    }
  });
}

// A filter whose setup runs out of memory after some of its shaders were made has them deleted at once, while memory
// is still short: neither that nor the setup may throw, and the process goes on.
TEST_P(post_processing, memory_running_out_in_any_filter_s_setup_takes_its_shaders_down) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  const driver_rig::screen_creator create = GetParam();
  expect_in_fresh_process({}, [&] {
    driver_rig rig(create);
    for (unsigned filter = 0; filter < pp_filter_count; ++filter) {
      filter_values values{};
      values[filter] = filter == mlaa_depth || filter == mlaa_color ? 8 : 1;
      for (size_t allowed = 0;; ++allowed) {
        pp_queue* queue = nullptr;
        try {
          const scoped_failing_allocations failing(allowed);
          queue = pp_queue_create(*rig.pipe, values, *rig.cso, nullptr, nullptr);
        } catch (const std::exception&) {
          std::fprintf(stderr, "filter %u with %zu allocations: an exception left the setup\n", filter, allowed);
          return false;
        }
        pp_queue_destroy(queue);
        if (queue) break;
      }
    }
    return true;
  });
}

// A picture of two rows of colour whose boundary steps down by a pixel in the middle, as a rasterised line of a
// shallow slope would.
vec4 stepped(unsigned x, unsigned y) {
  const unsigned boundary = x < 16 ? 8 : 9;
  return y < boundary ? vec4{1, 1, 1, 1} : vec4{0, 0, 0, 1};
}

TEST_P(post_processing, anti_aliasing_smooths_steps_alone) {
  filtered f(GetParam(), {0, 0, 0, 0, 0, 8}, 32, 16);
  ASSERT_TRUE(f.queue);
  const ref<pipe_resource> flat = f.image([](unsigned, unsigned) { return vec4{0.3f, 0.6f, 0.9f, 1}; });
  for (const vec4& pixel : f.run(*flat, *flat)) expect_near(pixel, quantised({0.3f, 0.6f, 0.9f, 1}), "flat");

  const ref<pipe_resource> input = f.image(stepped);
  const std::vector<vec4> pixels = f.run(*input, *input);
  unsigned blended = 0;
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 32; ++x) {
      const vec4 got = pixels[y * 32 + x], was = stepped(x, y);
      const bool near_step = y >= 7 && y <= 9;  // the search runs on to the borders, so the whole edge may blend
      if (!near_step) expect_near(got, was, "far from the step at " + std::to_string(x) + "," + std::to_string(y));
      blended += std::abs(got[0] - was[0]) > 0.02f;
    }
  EXPECT_GT(blended, 4u);
  // Blending fades away from the step along the edge.
  const auto change = [&](unsigned x, unsigned y) { return std::abs(pixels[y * 32 + x][0] - stepped(x, y)[0]); };
  EXPECT_GT(change(15, 8), change(11, 8));
  EXPECT_GT(change(11, 8), change(3, 8));
  EXPECT_GT(change(16, 8), change(20, 8));
}

// The filter treats rows and columns alike: the transposed picture gives the transposed result.
TEST_P(post_processing, anti_aliasing_is_the_same_across_and_down) {
  filtered rows(GetParam(), {0, 0, 0, 0, 0, 8}, 32, 32);
  const auto picture = [](unsigned x, unsigned y) { return stepped(x, y > 15 ? 0 : y); };
  const ref<pipe_resource> across = rows.image(picture);
  const ref<pipe_resource> down = rows.image([&](unsigned x, unsigned y) { return picture(y, x); });
  const std::vector<vec4> a = rows.run(*across, *across), b = rows.run(*down, *down);
  for (unsigned y = 0; y < 32; ++y)
    for (unsigned x = 0; x < 32; ++x)
      expect_near(b[x * 32 + y], a[y * 32 + x], "at " + std::to_string(x) + "," + std::to_string(y));
}

// The depth variant finds the same edges in a depth buffer of the same picture, and without one passes the frame on.
TEST_P(post_processing, anti_aliasing_from_depth) {
  filtered colour(GetParam(), {0, 0, 0, 0, 0, 8}, 32, 16);
  const ref<pipe_resource> image = colour.image(stepped);
  const std::vector<vec4> from_colour = colour.run(*image, *image);

  filtered depth(GetParam(), {0, 0, 0, 0, 8, 0}, 32, 16);
  const ref<pipe_resource> input = depth.image(stepped), output = depth.image(stepped);
  ref<pipe_resource> depths = depth.rig.texture(PIPE_FORMAT_Z32_FLOAT, 32, 16);
  std::vector<float> values;
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 32; ++x) values.push_back(stepped(x, y)[0] ? 0.25f : 0.75f);
  depth.rig.write(*depths, values.data());
  const std::vector<vec4> from_depth = depth.run(*input, *output, depths.get());
  for (size_t i = 0; i < from_depth.size(); ++i) expect_near(from_depth[i], from_colour[i], std::to_string(i));

  const ref<pipe_resource> other = depth.image([](unsigned, unsigned) { return vec4{}; });
  const std::vector<vec4> passed = depth.run(*input, *other);
  for (unsigned i = 0; i < passed.size(); ++i) expect_near(passed[i], stepped(i % 32, i / 32), "without depth");
}

INSTANTIATE_TEST_SUITE_P(drivers, post_processing, testing::Values(spanpipe_create_screen, lanepipe_create_screen),
                         [](const auto& info) { return info.index ? "lanepipe" : "spanpipe"; });

TEST(area_table, holds_the_trapezoid_areas) {
  const auto& table = pp_mlaa_area_table();
  ASSERT_EQ(table.size(), 54450u);
  const auto texel = [&](unsigned p1, unsigned p2, unsigned left, unsigned right) {
    const unsigned x = p1 * 33 + left, y = p2 * 33 + right;
    return std::pair<int, int>(table[(y * 165 + x) * 2], table[(y * 165 + x) * 2 + 1]);
  };
  EXPECT_EQ(texel(0, 0, 0, 0), (std::pair<int, int>(0, 0)));
  EXPECT_EQ(texel(0, 0, 20, 7), (std::pair<int, int>(0, 0)));  // no step, no blending
  EXPECT_EQ(texel(4, 4, 3, 3), (std::pair<int, int>(0, 0)));   // crossing edges on both sides are no step
  // One pixel between a step down and a step up: two triangles of an eighth.
  EXPECT_EQ(texel(3, 1, 0, 0), (std::pair<int, int>(32, 32)));
  // A step down at the left end of a line of 5: the line falls to the middle, 2.5 pixels on.
  EXPECT_EQ(texel(3, 0, 0, 4), (std::pair<int, int>(uint8_t(std::lround(0.4 * 255)), 0)));  // (0.5 + 0.3) / 2
  EXPECT_EQ(texel(3, 0, 2, 2).first, uint8_t(std::lround(0.1 * 0.5 / 2 * 255)));            // the last half pixel
  EXPECT_EQ(texel(3, 0, 3, 1), (std::pair<int, int>(0, 0)));                                // past the middle
  // A step up mirrors into the other channel, and the right end mirrors the left.
  EXPECT_EQ(texel(1, 0, 0, 4), (std::pair<int, int>(0, texel(3, 0, 0, 4).first)));
  EXPECT_EQ(texel(0, 3, 4, 0), texel(3, 0, 0, 4));
  EXPECT_EQ(texel(2, 2, 5, 5), (std::pair<int, int>(0, 0)));  // no such pattern
}

}  // namespace
}  // namespace brelind
