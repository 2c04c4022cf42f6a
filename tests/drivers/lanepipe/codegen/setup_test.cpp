/*
 * Checks the generated code that turns three vertices into interpolation planes, one per shader
 * input. Two tests build a variant from a key, run it on fixed corners and compare its planes with
 * values worked out in plain arithmetic: one covers the interpolation modes, the other polygon
 * offset. The other two cover how variants are kept: eviction from a full in-memory cache, and
 * reuse of compiled code through the disk cache callbacks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "drivers/lanepipe/codegen/setup_variant.h"
#include "pipe/brelvm/core/module.h"

namespace brelind {
namespace {

constexpr unsigned inputs = 6;

// Vertex slots: 0 the position, 1 the front colour, 2 and 3 attributes, 4 the back colour.
constexpr lp_vec4 corners[3][5] = {
    {{10.25f, 3.5f, 0.25f, 0.5f}, {1, 2, 3, 4}, {0.5f, -1, 8, 0}, {7, 7, 7, 7}, {-1, -2, -3, -4}},
    {{30.75f, 9, 0.5f, 0.25f}, {5, 6, 7, 8}, {2.5f, 3, -8, 1}, {9, 9, 9, 9}, {-5, -6, -7, -8}},
    {{14, 27.5f, -0.75f, 2}, {9, 10, 11, 12}, {-4, 0.25f, 16, 2}, {11, 11, 11, 11}, {-9, -10, -11, -12}}};

// Slot 0 is the position and slot i + 1 is shader input i. Everything starts at zero, so slots the
// variant does not write still compare equal when two results are compared byte by byte.
struct coefficients {
  lp_vec4 a0[inputs + 1] = {}, dadx[inputs + 1] = {}, dady[inputs + 1] = {};

  // The plane of `slot` at window position (x, y), in doubles.
  double at(unsigned slot, unsigned channel, double x, double y) const {
    return a0[slot][channel] + dadx[slot][channel] * x + dady[slot][channel] * y;
  }
};

lp_fs_shader_state shader_reading(std::initializer_list<lp_shader_input> reads) {
  lp_fs_shader_state shader;
  shader.inputs = reads;
  return shader;
}

// If no variant can be made, this records a failure and returns all zeros instead of stopping, so
// the caller's own expectations still run.
coefficients set_up(const lp_setup_variant_key& key, bool front_facing, const lp_vec4 (&v)[3][5] = corners) {
  coefficients result;
  const std::unique_ptr<lp_setup_variant> variant = lp_setup_variant::create(key);
  EXPECT_TRUE(variant);
  if (variant) variant->compute(v[0], v[1], v[2], front_facing, result.a0, result.dadx, result.dady);
  return result;
}

TEST(setup_variant, planes_meet_each_input_at_each_corner) {
  using enum lp_interp;
  // Inputs 0 to 5 land in slots 1 to 6 in this order; src_index names the vertex slot that each
  // one reads.
  const lp_fs_shader_state shader = shader_reading({{.interp = linear, .src_index = 2},
                                                    {.interp = perspective, .src_index = 2},
                                                    {.interp = color, .src_index = 1},
                                                    {.interp = constant, .src_index = 3},
                                                    {.interp = facing},
                                                    {.interp = linear, .src_index = 3}});
  const lp_color_slots colors = {.front = {1, -1}, .back = {4, -1}};
  struct {
    bool half_pixel_center, multisample, flatshade, flatshade_first, light_twoside, front_facing;
  } const cases[] = {
      {true, false, false, false, false, true}, {false, false, false, true, true, false},
      {true, true, true, false, true, false},   {true, false, true, true, true, true},
      {false, true, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    const pipe_rasterizer_state rasterizer = {.flatshade = c.flatshade,
                                              .flatshade_first = c.flatshade_first,
                                              .light_twoside = c.light_twoside,
                                              .multisample = c.multisample,
                                              .half_pixel_center = c.half_pixel_center};
    const coefficients planes = set_up({shader, rasterizer, colors, PIPE_FORMAT_NONE}, c.front_facing);
    // With half-pixel centres and no multisampling, the planes are shifted so that whole pixel
    // coordinates give the value at the pixel's centre. The corner at x = 10.25 is therefore met
    // at 9.75.
    const double offset = c.half_pixel_center && !c.multisample ? 0.5 : 0;
    // Constant inputs take this vertex's value whether or not flat shading is on; colours do so
    // only with flat shading.
    const unsigned provoking = c.flatshade_first ? 0 : 2;
    const bool takes_back = c.light_twoside && !c.front_facing;
    for (unsigned v = 0; v < 3; ++v) {
      const double x = corners[v][0][0] - offset, y = corners[v][0][1] - offset, w = corners[v][0][3];
      for (unsigned channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(testing::Message() << "vertex " << v << " channel " << channel);
        // The tolerance is relative above 1 and absolute below: 32 may be off by 0.0032, but 0.25
        // by 0.0001.
        const auto expect = [&](unsigned slot, double value) {
          EXPECT_NEAR(planes.at(slot, channel, x, y), value, 1e-4 * std::max(1.0, std::abs(value))) << "slot " << slot;
        };
        // Channel 0 of the position slot holds no x plane. Its a0 carries the polygon offset
        // instead, which the next test reads.
        if (channel != 0) expect(0, corners[v][0][channel]);
        expect(1, corners[v][2][channel]);
        // Perspective inputs are multiplied by the position's fourth component before the plane is
        // fitted: at vertex 0, channel 2 is 8 * 0.5 = 4.
        expect(2, corners[v][2][channel] * w);
        const unsigned colour = takes_back ? 4 : 1;
        // A flat colour is taken as it is from the provoking vertex, while a smooth one is scaled
        // like a perspective input.
        expect(3, c.flatshade ? corners[provoking][colour][channel] : corners[v][colour][channel] * w);
        expect(4, corners[provoking][3][channel]);
        expect(5, channel == 0 ? (c.front_facing ? 1 : -1) : 0);
        expect(6, corners[v][3][channel]);
      }
    }
    // Without polygon offset the position's unused a0 adds nothing to the depth.
    EXPECT_EQ(planes.a0[0][0], 0);
    // Slots 4 and 5 are constant in every case, slot 3 only with flat shading. Their slope must be
    // exactly zero, which the tolerance above would not prove.
    for (unsigned slot = 3; slot < 6; ++slot)
      if (c.flatshade || slot > 3) EXPECT_EQ(planes.dadx[slot], lp_vec4{}) << slot;
  }
}

TEST(setup_variant, polygon_offset_follows_the_depth_buffer) {
  const lp_fs_shader_state shader = shader_reading({});
  // For fixed-point depth a unit counts as two steps, so 3 units at 16 bits give 6/65535. For
  // float depth it follows the exponent of the largest depth: 0.75 has exponent -1, giving
  // 2^(-1-23) = 2^-24. A unit below the smallest normal float becomes zero before it is
  // multiplied: 2^-104 gives 2^-127, so even 2 units add nothing.
  struct {
    pipe_format depth;
    float units, scale, clamp;
    std::array<float, 3> z;
    // With scale 4 and slope 1/16 the offset is 0.25. A positive clamp is an upper limit, a
    // negative one a lower limit, and zero means no limit, so -0.25 passes a clamp of 0.125
    // unchanged.
    float expected;
  } const cases[] = {
      {PIPE_FORMAT_Z24X8_UNORM, 1, 0, 0, {0, 0, 0.5f}, float(2.0 / 16777215)},
      {PIPE_FORMAT_Z16_UNORM, 3, 0, 0, {0, 0, 0.5f}, float(6.0 / 65535)},
      {PIPE_FORMAT_Z32_FLOAT, 1, 0, 0, {0.25f, -0.75f, 0.5f}, 0x1p-24f},
      {PIPE_FORMAT_Z32_FLOAT, 2, 0, 0, {0x1p-104f, 0, 0}, 0},
      {PIPE_FORMAT_Z32_FLOAT, 1, 0, 0, {0x1p-103f, 0, 0}, 0x1p-126f},
      {PIPE_FORMAT_Z32_FLOAT, 0, 4, 0, {0, 0, 1}, 0.25f},
      {PIPE_FORMAT_Z32_FLOAT, 0, 4, 0.125f, {0, 0, 1}, 0.125f},
      {PIPE_FORMAT_Z32_FLOAT, 0, -4, -0.125f, {0, 0, 1}, -0.125f},
      {PIPE_FORMAT_Z32_FLOAT, 0, -4, 0.125f, {0, 0, 1}, -0.25f},
      {PIPE_FORMAT_Z32_FLOAT, 0, 4, -0.125f, {0, 0, 1}, 0.25f},
  };
  for (const auto& c : cases) {
    const pipe_rasterizer_state rasterizer = {
        .offset_tri = true, .offset_units = c.units, .offset_scale = c.scale, .offset_clamp = c.clamp};
    // Across 16 pixels, so that depths 0, 0 and 1 make a slope of 1/16.
    const lp_vec4 vertices[3][5] = {{{0, 0, c.z[0], 1}}, {{16, 0, c.z[1], 1}}, {{0, 16, c.z[2], 1}}};
    EXPECT_FLOAT_EQ(set_up({shader, rasterizer, {}, c.depth}, true, vertices).a0[0][0], c.expected)
        << "case " << &c - cases;
  }
  // Offset only applies where polygon offset is on for triangles.
  const pipe_rasterizer_state lines_only = {.offset_line = true, .offset_units = 1, .offset_scale = 1};
  // These corners slope in depth and both factors are 1, so an offset applied by mistake would
  // show.
  EXPECT_EQ(set_up({shader, lines_only, {}, PIPE_FORMAT_Z32_FLOAT}, true).a0[0][0], 0);
}

TEST(setup_variant, a_full_cache_finishes_rendering_and_keeps_what_was_used_last) {
  lp_setup_variants cache;
  unsigned finished = 0;
  // Only offset_units differs between the keys, so each i asks for a variant of its own. The
  // callback counts how often the cache has rendering finished.
  const auto get = [&](unsigned i) {
    lp_setup_variant_key key;
    key.offset_units = float(i);
    return cache.get(key, [&] { ++finished; });
  };
  for (unsigned i = 0; i < lp_setup_variants::max_variants; ++i) ASSERT_TRUE(get(i));
  // This hit makes variant 0 the most recently used, which is what saves it from the eviction
  // below.
  const lp_setup_variant* oldest = get(0);
  EXPECT_EQ(get(0), oldest);
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_EQ(finished, 0u);

  ASSERT_TRUE(get(64));
  EXPECT_EQ(finished, 1u);
  // The 65th key evicts a batch of 16 after a single finish: 64 - 16 + 1 = 49.
  EXPECT_EQ(cache.size(), 49u);
  // Variant 0 was used after 1 to 16, which went.
  EXPECT_EQ(get(0), oldest);
  EXPECT_EQ(cache.size(), 49u);
  get(16);
  // Variant 16 was the last one evicted, so asking for it adds an entry; 17 is the first survivor,
  // so the size then stays at 50.
  EXPECT_EQ(cache.size(), 50u);
  get(17);
  EXPECT_EQ(cache.size(), 50u);
}

// Code from the disk cache serves a new variant of the same key, in another cache as in another process.
TEST(setup_variant, code_comes_from_the_disk_cache) {
  struct disk {
    std::map<sha1_digest, std::vector<uint8_t>> objects;
    unsigned insertions = 0;
  } stored;
  const draw_disk_cache disk_cache = {
      .cookie = &stored,
      .find =
          [](void* cookie, brelvm_cached_code& code, const sha1_digest& key) {
            const auto& objects = static_cast<disk*>(cookie)->objects;
            // A miss leaves code.object as it was, which is how the caller learns that it has to
            // compile.
            if (const auto found = objects.find(key); found != objects.end()) code.object = found->second;
          },
      .insert =
          [](void* cookie, const brelvm_cached_code& code, const sha1_digest& key) {
            static_cast<disk*>(cookie)->objects[key] = code.object;
            ++static_cast<disk*>(cookie)->insertions;
          },
  };
  const lp_fs_shader_state shader = shader_reading({{.interp = lp_interp::linear, .src_index = 2}});
  const lp_setup_variant_key key(shader, {}, {}, PIPE_FORMAT_NONE);
  coefficients made, loaded;
  for (coefficients* planes : {&made, &loaded}) {
    // Each round has a cache of its own, so the second cannot find the variant in memory and has
    // to go through the callbacks.
    lp_setup_variants cache(disk_cache);
    const lp_setup_variant* variant = cache.get(key, [] {});
    ASSERT_TRUE(variant);
    variant->compute(corners[0], corners[1], corners[2], true, planes->a0, planes->dadx, planes->dady);
  }
  EXPECT_EQ(stored.insertions, 1u);
  EXPECT_EQ(std::memcmp(&made, &loaded, sizeof made), 0);
  // A linear input over these corners has a slope, so two results left at zero cannot pass as
  // equal.
  EXPECT_NE(loaded.dadx[1], lp_vec4{});
}

}  // namespace
}  // namespace brelind
