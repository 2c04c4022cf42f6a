// Fragment variants, called as the rasteriser calls them, on one block of pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "compiler/nir/core/builder.h"
#include "drivers/lanepipe/codegen/fragment_variant.h"
#include "drivers/lanepipe/codegen/setup_variant.h"
#include "pipe/brelvm/core/module.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/interface/screen.h"
#include "util/format/access.h"
#include "util/format/queries.h"
#include "util/os/fp_control.h"

namespace brelind {
namespace {

// Bit 16 * sample + pixel covers one sample of one pixel, with pixels counted row by row in the
// 4x4 block, so 64 bits hold four samples. With a single sample the low sixteen bits are the ones
// that count: shade() then gives 16.
constexpr uint64_t full_block = ~uint64_t{0};

// A run of blocks along a row, with room for any format and a pixel to spare.
struct target {
  // A row is 3 * 4 + 1 = 13 pixels of 16 bytes, 208 bytes, whatever the format. Narrower pixels
  // are packed at the start of the row and leave the rest unused.
  static constexpr unsigned blocks = 3, stride = (blocks * LP_BLOCK_SIZE + 1) * 16;
  pipe_resource resource = {.target = PIPE_TEXTURE_2D};
  // The surface points at the resource inside this same object. Copying member by member would
  // leave the copy's surface on the source's resource, hence the copy operations below.
  pipe_surface surface = {.texture = ref(&resource)};
  uint8_t bytes[LP_MAX_SAMPLES][LP_BLOCK_SIZE * stride] = {};

  target() = default;
  // The members are set up by their own initialisers first, so the assignment finds a surface that
  // already refers to this target's resource.
  target(const target& other) { *this = other; }
  // The texels and their description; the surface stays on this target's resource, whose count is its own.
  target& operator=(const target& other) {
    // The count is set aside while the description is copied over it. With the other target's
    // count, later releases of this resource would no longer match the references taken on it.
    const reference_count count = resource.reference;
    resource = other.resource;
    resource.reference = count;
    // This also copies the reference to the other target's resource, which the next line turns
    // back to this one.
    surface = other.surface;
    surface.texture.reset(&resource);
    std::memcpy(bytes, other.bytes, sizeof bytes);
    return *this;
  }

  // Samples lie one after another, each a plane of 4 * 208 = 832 bytes, so sample s starts at s *
  // 832.
  lp_jit_target record() { return {bytes[0], stride, sizeof bytes[0]}; }
  // The pixel width comes from the surface's present format. Set the format before asking for an
  // address; pointers taken earlier go wrong when it changes.
  uint8_t* at(unsigned x, unsigned y, unsigned sample) {
    return bytes[sample] + y * stride + x * format_block_bytes(surface.format);
  }
  // Of the first block.
  uint8_t* at(unsigned pixel, unsigned sample = 0) { return at(pixel % 4, pixel / 4, sample); }
  const auto& packer() const { return pixel_format_pack_description(surface.format); }
  const auto& unpacker() const { return pixel_format_unpack_description(surface.format); }
  lp_vec4 color(unsigned pixel, unsigned sample = 0) {
    lp_vec4 value;
    unpacker().unpack_rgba(value.data(), at(pixel, sample), 1);
    return value;
  }
  float depth(unsigned pixel, unsigned sample = 0) {
    float value;
    unpacker().unpack_z_float(&value, 0, at(pixel, sample), 0, 1, 1);
    return value;
  }
};

// A test builds its shader with b, input() and output(), sets the state fields, and calls shade(),
// which fetches a variant for that state and runs it on color and zs. The shader is finished at
// the first variant and fixed from then on, while state, planes and formats are read afresh at
// each call and may change between draws.
class fragment_test : public testing::Test {
 protected:
  glsl_type_cache_reference types;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &brelvm_nir_options());
  ref<lp_fs_shader_state> shader;
  lp_fs_variants variants;
  target color, zs;
  pipe_rasterizer_state rasterizer = {.half_pixel_center = true};
  pipe_depth_stencil_alpha_state tests = {};
  pipe_blend_state blend = {.rt = {{.colormask = PIPE_MASK_RGBA}}};
  unsigned min_samples = 1;
  lp_jit_context context = {.sample_mask = ~0u};
  brelvm_jit_resources resources = {};
  // Planes are values at the origin with slopes across x and y. Index 0 is the position, here z =
  // 0.5 and a fourth component of 1; the first input declared reads index 1. With the slopes left
  // at zero, every pixel of the block gets the same input.
  lp_vec4 a0[3] = {{0, 0, 0.5, 1}}, dadx[3] = {}, dady[3] = {};
  // The record keeps the addresses of the members above, so a test can change them between draws
  // without building it again.
  lp_rast_thread_data thread = {&context, &resources, a0, dadx, dady, 1};
  // Default-seeded, and new for each test, so the random cases are the same in every run and a
  // failure can be repeated.
  std::mt19937 random;

  // Full floats bring shaded values back unrounded. zs gets no format, which variant() takes to
  // mean that there is no depth buffer.
  fragment_test() { color.surface.format = PIPE_FORMAT_R32G32B32A32_FLOAT; }

  nir_variable* variable(nir_variable_mode mode, int location, const glsl_type* type = glsl_vec4_type) {
    nir_variable* var = nir_variable_create(b.shader, mode, type, "io");
    var->data.location = location;
    var->data.interpolation = INTERP_MODE_NONE;
    // Slots are handed out in the order of declaration, inputs and outputs apart. The order in
    // which a test calls input() therefore decides which plane feeds which input.
    var->data.driver_location = mode == nir_var_shader_in ? b.shader->num_inputs++ : b.shader->num_outputs++;
    return var;
  }
  nir_def* input(int location = VARYING_SLOT_VAR0) { return b.load(variable(nir_var_shader_in, location)); }
  // The variable is declared as floats whatever the value is. NIR values carry no type, so
  // integers given here reach an integer buffer as the same bits.
  void output(nir_def* value, int location = FRAG_RESULT_DATA0) {
    b.store(variable(nir_var_shader_out, location, glsl_float_vector_type(value->num_components)), value);
  }
  // The sample counts of both buffers and the rasteriser's multisample flag must agree, so they
  // are changed together here.
  void set_samples(unsigned count) {
    color.resource.nr_samples = zs.resource.nr_samples = count;
    rasterizer.multisample = count > 1;
  }
  // The builder's shader is handed over to an owning pointer, so nothing more may be built through
  // b afterwards. Tests that need the finished shader before drawing call this themselves;
  // otherwise variant() does.
  void finish_shader() {
    pipe_screen screen = {};
    shader = lp_fs_shader_state::create(screen, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)});
  }

  // The framebuffer is described anew at each call, so a change of format or sample count is seen.
  // The pointer returned is held by the cache; a test that needs the variant after the cache lets
  // go takes a ref of its own.
  lp_fs_variant* variant(lp_fs_variants& from) {
    if (!shader) finish_shader();
    const pipe_framebuffer_state framebuffer = {
        .nr_cbufs = 1, .cbufs = {ref(&color.surface)}, .zsbuf = ref(zs.surface.format ? &zs.surface : nullptr)};
    return from.get(*shader, {framebuffer, rasterizer, tests, blend, {}, min_samples, true});
  }

  // Gives the number of samples that passed.
  unsigned shade(uint64_t mask = full_block, lp_fs_variants* from = nullptr) {
    thread.color[0] = color.record();
    thread.depth = zs.record();
    // Reset before the run, so that the result counts the samples of this draw alone.
    thread.vis_counter = 0;
    // The arguments after the thread are the x and y of the first pixel, the coverage of a block,
    // and how many blocks to run along the row.
    variant(from ? *from : variants)->function(&thread, 0, 0, mask, 1);
    return thread.vis_counter;
  }

  // From 0 / 999 to 999 / 999, so both 0 and 1 can come up.
  float unit() { return random() % 1000 / 999.0f; }
  template <typename T>
  T pick(std::initializer_list<T> items) {
    return items.begin()[random() % items.size()];
  }
};

// The reference model of a factor for channel c. The values are indexed by the factor's code, with
// code 0 unused. The last two belong to the second colour of the shader, which is the first one
// reversed: its channel c is source[3 - c] and its alpha is source[0].
float blend_factor(pipe_blendfactor code, unsigned c, const lp_vec4& source, const lp_vec4& old,
                   const float* constant) {
  const float values[] = {
      0,           1,           source[c],     source[3], old[3], old[c], c == 3 ? 1 : std::min(source[3], 1 - old[3]),
      constant[c], constant[3], source[3 - c], source[0]};
  // Inverted codes reuse the same table. Code 17 is 16 with code 1, so it gives 1 - 1 = 0, the
  // factor zero; code 19 gives 1 - source[3].
  return code & PIPE_BLENDFACTOR_INVERT_BIT ? 1 - values[code ^ PIPE_BLENDFACTOR_INVERT_BIT] : values[code];
}

// Random blend states are drawn into random pixels, and the result is compared with plain float
// arithmetic. The model's result goes through the same packing as the buffer, so clamping and
// rounding by the format affect both sides.
TEST_F(fragment_test, blends_into_every_kind_of_format) {
  nir_def* shaded = input();
  output(shaded);
  nir_variable* second = variable(nir_var_shader_out, FRAG_RESULT_DATA0);
  // Index 1 at the same location makes this the second source of dual-source blending, which the
  // factor codes 9, 10, 25 and 26 read.
  second->data.index = 1;
  b.store(second, b.swizzle(shaded, {3, 2, 1, 0}));
  // Code 22 is left out, as it would be the inverse of the saturating factor, which has none.
  const auto factor = [&] {
    return pipe_blendfactor(pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 18, 19, 20, 21, 23, 24, 25, 26}));
  };
  const auto function = [&] { return pipe_blend_func(random() % 3); };

  // For the normalised formats other than sRGB the tolerance lies just above one step of a colour
  // channel: 1 / 31 = 0.0323 against 0.033 for five bits, 1 / 255 = 0.0039 against 0.004 for
  // eight.
  const std::pair<pipe_format, float> formats[] = {
      {PIPE_FORMAT_B8G8R8A8_UNORM, 0.004}, {PIPE_FORMAT_R8G8B8X8_UNORM, 0.004},
      {PIPE_FORMAT_R8G8B8A8_SRGB, 0.02},   {PIPE_FORMAT_R8G8B8_UNORM, 0.004},
      {PIPE_FORMAT_A8_UNORM, 0.004},       {PIPE_FORMAT_R8G8_SNORM, 0.008},
      {PIPE_FORMAT_B5G6R5_UNORM, 0.033},   {PIPE_FORMAT_R10G10B10A2_UNORM, 0.001},
      {PIPE_FORMAT_R16G16B16_UNORM, 2e-5}, {PIPE_FORMAT_R16G16B16A16_FLOAT, 0.002},
      {PIPE_FORMAT_R11G11B10_FLOAT, 0.04}, {PIPE_FORMAT_R32G32B32_FLOAT, 1e-6}};
  for (const auto& [format, tolerance] : formats)
    for (unsigned round = 0; round < 4; ++round) {
      color.surface.format = format;
      // Round 0 stores without blending, and odd rounds write all channels while even ones take a
      // random colour mask, so both ways of preserving channels, by mask and by coverage, are met.
      const pipe_rt_blend_state rt =
          blend.rt[0] = {round > 0,  function(), factor(), factor(),
                         function(), factor(),   factor(), uint8_t(round % 2 ? PIPE_MASK_RGBA : random() % 16)};
      const lp_vec4 source = a0[1] = {unit(), unit(), unit(), unit()};
      for (float& component : context.blend_color) component = unit();
      for (unsigned pixel = 0; pixel < LP_BLOCK_PIXELS; ++pixel)
        color.packer().pack_rgba_float(color.at(pixel), 0, lp_vec4{unit(), unit(), unit(), unit()}.data(), 0, 1, 1);
      // Copied after packing, so the model starts from what the format really holds and not from
      // the random floats that went in.
      target expected = color;
      const uint16_t mask = random();
      shade(mask);

      for (unsigned pixel = 0; pixel < LP_BLOCK_PIXELS; ++pixel) {
        const lp_vec4 old = expected.color(pixel);
        lp_vec4 mixed = old;
        // A pixel outside the mask gets an empty set of channels, and a channel outside the colour
        // mask is skipped; in both cases mixed keeps the old value.
        for (unsigned c : set_bits(mask >> pixel & 1 ? unsigned(rt.colormask) : 0u)) {
          const float s = source[c] * blend_factor(c < 3 ? rt.rgb_src_factor : rt.alpha_src_factor, c, source, old,
                                                   context.blend_color);
          const float d = old[c] * blend_factor(c < 3 ? rt.rgb_dst_factor : rt.alpha_dst_factor, c, source, old,
                                                context.blend_color);
          // The three results stand in the order of the function codes 0 to 2. Colour and alpha
          // choose theirs separately. With blending off the factors are ignored.
          mixed[c] = rt.blend_enable ? std::array{s + d, s - d, d - s}[c < 3 ? rt.rgb_func : rt.alpha_func] : source[c];
        }
        color.packer().pack_rgba_float(expected.at(pixel), 0, mixed.data(), 0, 1, 1);
        for (unsigned c = 0; c < 4; ++c)
          ASSERT_NEAR(color.color(pixel)[c], expected.color(pixel)[c], tolerance) << format_name(format) << round;
      }
    }
}

// Bits 3 to 0 of source 0b1100 and destination 0b1010 meet in the pairs 11, 10, 01 and 00, each
// once. The low four bits of the result are thus the operation's truth table, which is also its
// code: a copy gives 0b1100 = 12.
TEST_F(fragment_test, applies_logic_operations_to_integers) {
  output(b.imm_ivec({0b1100, 1000, 0, 0}));
  color.surface.format = PIPE_FORMAT_R8G8_UINT;
  blend.logicop_enable = true;
  for (unsigned table = 0; table < 16; table += 3) {
    blend.logicop_func = pipe_logicop(table);
    color.at(5)[0] = 0b1010;
    color.at(5)[1] = 0;
    shade();
    EXPECT_EQ(color.at(5)[0] & 0xf, table);
    // The source 1000 does not fit a byte and must be clamped to 255, not cut to 232. With all
    // source bits set and all destination bits clear, each bit of the result is bit 2 of the
    // table.
    EXPECT_EQ(color.at(5)[1], table & 4 ? 255 : 0);
  }
}

// Source plus destination.
constexpr pipe_rt_blend_state adding = {.blend_enable = true,
                                        .rgb_src_factor = PIPE_BLENDFACTOR_ONE,
                                        .rgb_dst_factor = PIPE_BLENDFACTOR_ONE,
                                        .alpha_src_factor = PIPE_BLENDFACTOR_ONE,
                                        .alpha_dst_factor = PIPE_BLENDFACTOR_ONE,
                                        .colormask = PIPE_MASK_RGBA};

// Shaded colours and the constant colour enter the blend of a fixed-point buffer clamped to its range, those of a
// float buffer as they are: 2 - 0.5 is 0.5 in the first and 1.5 in the second.
TEST_F(fragment_test, clamps_what_blends_into_a_fixed_point_buffer) {
  output(input());
  blend.rt[0] = adding;
  blend.rt[0].rgb_func = PIPE_BLEND_SUBTRACT;
  a0[1] = {2, 2, 1, 1};
  blend.rt[0].rgb_src_factor = PIPE_BLENDFACTOR_CONST_COLOR;
  // A constant above 1 makes the clamping of the factor visible as well as that of the source.
  std::ranges::fill(context.blend_color, 2.0f);
  const lp_vec4 old = {0.5, 0.5, 0.5, 1};
  for (const auto [format, clamps] : {std::pair{PIPE_FORMAT_R8G8B8A8_UNORM, true},
                                      {PIPE_FORMAT_R8G8B8A8_SRGB, true},
                                      {PIPE_FORMAT_R16G16B16A16_SNORM, true},
                                      {PIPE_FORMAT_R16G16B16A16_FLOAT, false}}) {
    color.surface.format = format;
    color.packer().pack_rgba_float(color.at(2), 0, old.data(), 0, 1, 1);
    shade();
    const lp_vec4 mixed = color.color(2);
    // Red and green: source 2 by factor 2; blue: source 1 by factor 2.
    EXPECT_NEAR(mixed[0], clamps ? 0.5 : 3.5, 0.01) << format_name(format);
    // Unclamped, red is 2 * 2 - 0.5 = 3.5 and blue 1 * 2 - 0.5 = 1.5. With source and constant
    // both clamped to 1, all of them come to 1 * 1 - 0.5 = 0.5.
    EXPECT_NEAR(mixed[2], clamps ? 0.5 : 1.5, 0.01) << format_name(format);
  }
}

// Where a logic operation is on, nothing blends: integer and fixed-point buffers take the operation, and buffers it
// does not apply to (floats, and sRGB encoding) take the shaded colour as it is.
TEST_F(fragment_test, lets_a_logic_operation_replace_blending) {
  output(input());
  blend.logicop_enable = true;
  // Blending stays enabled on purpose. If it were not overridden, red would come out as 0.75 +
  // 0.25 = 1 instead of 0.75.
  blend.rt[0] = adding;
  const lp_vec4 old = {0.25, 0.5, 0.75, 0.5};
  a0[1] = {0.75, 0.25, 0.0, 1.0};
  struct row {
    pipe_format format;
    pipe_logicop op;
    lp_vec4 expected;
  };
  const row rows[] = {
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_LOGICOP_XOR, a0[1]},
      {PIPE_FORMAT_R16G16B16A16_FLOAT, PIPE_LOGICOP_CLEAR, a0[1]},
      {PIPE_FORMAT_R8G8B8A8_SRGB, PIPE_LOGICOP_XOR, a0[1]},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_LOGICOP_COPY, a0[1]},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_LOGICOP_NOOP, old},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_LOGICOP_SET, {1, 1, 1, 1}},
  };
  for (const row& r : rows) {
    color.surface.format = r.format;
    blend.logicop_func = r.op;
    for (unsigned pixel = 0; pixel < LP_BLOCK_PIXELS; ++pixel)
      color.packer().pack_rgba_float(color.at(pixel), 0, old.data(), 0, 1, 1);
    // The expected colour is packed into pixel 0 of a copy and read back, so it carries the
    // format's rounding and can be compared exactly. Each pixel is drawn alike, so looking at
    // pixel 7 is enough.
    target expected = color;
    expected.packer().pack_rgba_float(expected.at(0), 0, r.expected.data(), 0, 1, 1);
    shade();
    EXPECT_EQ(color.color(7), expected.color(0)) << format_name(r.format) << ' ' << r.op;
  }
}

TEST_F(fragment_test, alpha_tests_an_8_bit_buffer_in_bytes) {
  nir_def* shaded = input();
  output(shaded);
  tests.alpha_enabled = true;
  struct row {
    pipe_format format;
    pipe_compare_func func;
    float alpha, reference;
    bool passes;
  };
  // 0.6 and 0.6015 are both byte 153; 1.5 is clamped to byte 255.
  const row rows[] = {
      {PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_FUNC_EQUAL, 0.6f, 0.6015f, true},
      {PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_FUNC_LESS, 0.6f, 0.6015f, false},
      {PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_FUNC_EQUAL, 1.5f, 1.0f, true},
      {PIPE_FORMAT_R8G8B8X8_UNORM, PIPE_FUNC_NOTEQUAL, 0.6f, 0.6015f, false},
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_FUNC_EQUAL, 0.6f, 0.6015f, false},
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_FUNC_LESS, 0.6f, 0.6015f, true},
      {PIPE_FORMAT_R16G16B16A16_UNORM, PIPE_FUNC_GREATER, 1.5f, 1.0f, true},
  };
  // The 16-bit row shows that the comparison in bytes is for 8-bit buffers: there 1.5 is compared
  // with 1.0 unclamped and passes GREATER, which two clamped values would not.
  for (const row& r : rows) {
    color.surface.format = r.format;
    tests.alpha_func = r.func;
    // The reference value is read from the context when the code runs, not compiled in from the
    // tests state, so it must be set here.
    context.alpha_ref_value = r.reference;
    a0[1] = {0.5, 0.5, 0.5, r.alpha};
    EXPECT_EQ(shade(), r.passes ? LP_BLOCK_PIXELS : 0u)
        << format_name(r.format) << ' ' << r.func << ' ' << r.alpha << ' ' << r.reference;
  }
}

// Alpha above the share of each sample keeps it; without multisampling, alpha above one half keeps the pixel.
TEST_F(fragment_test, turns_alpha_into_coverage) {
  output(input());
  blend.alpha_to_coverage = true;
  struct row {
    unsigned samples;
    float alpha;
    unsigned kept;
  };
  // With four samples, sample i is kept where alpha > i / 4. Alpha 0.3 exceeds 0 and 0.25 and
  // keeps two; 0.25 exceeds only 0 and keeps one, since equality does not count. Alpha 0 keeps
  // none.
  const row rows[] = {{1, 0.5f, 0}, {1, 0.51f, 1}, {1, 1, 1},     {4, 0, 0},     {4, 0.25f, 1},
                      {4, 0.3f, 2}, {4, 0.5f, 2},  {4, 0.51f, 3}, {4, 0.76f, 4}, {4, 1, 4}};
  for (const row& r : rows) {
    set_samples(r.samples);
    a0[1] = {1, 1, 1, r.alpha};
    const uint64_t first_pixel = r.samples == 1 ? 1 : 0x0001'0001'0001'0001;
    EXPECT_EQ(shade(first_pixel), r.kept) << r.samples << ' ' << r.alpha;
  }
}

// Dithering lowers alpha by a threshold of the pixel's place in its quad, {0.125, 0.625, 0.875, 0.375} in the order
// (0, 0), (1, 0), (0, 1), (1, 1), divided by the sample count; the block holds four quads.
TEST_F(fragment_test, dithers_alpha_into_coverage_by_the_place_in_the_quad) {
  output(input());
  blend.alpha_to_coverage = blend.alpha_to_coverage_dither = true;
  // With one sample, what is left of alpha need only exceed 0: 0.5 exceeds 0.125 and 0.375, two
  // pixels of four. With four samples the thresholds are 0.03125, 0.15625, 0.21875 and 0.09375.
  // Alpha 0.3 falls to 0.269, 0.144, 0.081 and 0.206, which keep 2, 1, 1 and 1 samples, five in
  // all.
  const struct {
    unsigned samples;
    float alpha;
    unsigned kept_per_quad;
  } rows[] = {{1, 0.5f, 2}, {1, 0.7f, 3}, {4, 0.3f, 5}, {4, 0.2f, 3}, {4, 1, 16}};
  for (const auto& r : rows) {
    set_samples(r.samples);
    a0[1] = {1, 1, 1, r.alpha};
    EXPECT_EQ(shade(), r.kept_per_quad * 4) << r.samples << ' ' << r.alpha;
  }
}

// Rasteriser threads flush denormals to zero, yet the small floats of a buffer keep theirs through a blend.
TEST_F(fragment_test, blends_small_floats_keeping_denormals) {
  output(input());
  blend.rt[0] = adding;
  // Adding a source of zero must give back the buffer's own bits, so any denormal flushed on the
  // way shows up as a difference.
  a0[1] = {};
  // Three denormals, all with exponent zero: mantissas 1 and 3 in the 11-bit red and green, and
  // 0x1f, the largest, in the 10-bit blue.
  const uint32_t packed = 0x001 | 0x003 << 11 | 0x01f << 22;
  // The smallest, a middle and the largest half-float denormal, and 1.0 as a normal value beside
  // them.
  const uint16_t halves[] = {0x0001, 0x0200, 0x03ff, 0x3c00};
  const std::pair<pipe_format, std::span<const std::byte>> buffers[] = {
      {PIPE_FORMAT_R11G11B10_FLOAT, std::as_bytes(std::span(&packed, 1))},
      {PIPE_FORMAT_R16G16B16A16_FLOAT, std::as_bytes(std::span(halves))}};
  const scoped_denormals_to_zero denormals_off;
  const uint32_t control = fp_control_get();
  for (const auto& [format, pixel] : buffers) {
    color.surface.format = format;
    std::ranges::fill(color.bytes[0], 0);
    std::memcpy(color.at(5), pixel.data(), pixel.size());
    shade();
    EXPECT_EQ(std::memcmp(color.at(5), pixel.data(), pixel.size()), 0) << format_name(format);
    EXPECT_EQ(fp_control_get(), control);
  }
}

// The thread that shades flushes denormals; the shader keeps them while it runs and gives the thread its own control
// word back.
TEST_F(fragment_test, shades_denormals_on_a_thread_that_flushes_them) {
  // 2^-140 lies below the smallest normal float, 2^-126. Scaled by 2^100 it becomes 2^-40, which
  // is normal, so what is read back tells whether the input was flushed to zero before the
  // multiplication.
  constexpr float denormal = 0x1p-140f, scale = 0x1p100f;
  output(b.fmul(input(), scale));
  a0[1] = {denormal, -denormal, 0, 1};
  const scoped_denormals_to_zero denormals_off;
  const uint32_t control = fp_control_get();
  shade();
  EXPECT_EQ(color.color(5)[0], denormal * scale);
  EXPECT_EQ(color.color(5)[1], -denormal * scale);
  EXPECT_EQ(fp_control_get(), control);
}

// The code of a comparison is a set of three bits: 1 passes less, 2 equal, 4 greater.
// Less-or-equal is 3, so it passes a < b by bit 0 and a == b by bit 1, and fails a > b by bit 2.
bool compare(pipe_compare_func func, double a, double b) { return func >> (a < b ? 0 : a == b ? 1 : 2) & 1; }

TEST_F(fragment_test, tests_depth_and_stencil) {
  output(b.imm_fvec({1, 1, 1, 1}));
  // None of the depths put into the buffer below equals one third, so rounding in a 16-bit or
  // 24-bit format cannot turn a clear less or greater into equal.
  a0[0][2] = 1.0f / 3;
  const auto func = [&] { return pipe_compare_func(random() % 8); };
  const auto op = [&] { return pipe_stencil_op(random() % 8); };
  const auto byte = [&] { return pick<uint8_t>({0, 255, 255, 0x0f, 5, 6}); };
  for (pipe_format format :
       {PIPE_FORMAT_Z16_UNORM, PIPE_FORMAT_X8Z24_UNORM, PIPE_FORMAT_Z32_UNORM, PIPE_FORMAT_S8_UINT,
        PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_S8_UINT_Z24_UNORM, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT})
    for (unsigned round = 0; round < 8; ++round) {
      SCOPED_TRACE(testing::Message() << format_name(format) << round);
      zs.surface.format = format;
      const bool has_depth = format_has_depth(format), has_stencil = format_has_stencil(format);
      // Round 0 has the depth test off, and every third round has depth writes off, so passing
      // without storing is covered too.
      tests = {.depth_enabled = round > 0, .depth_writemask = round % 3 > 0, .depth_func = func()};
      for (pipe_stencil_state& face : tests.stencil) face = {true, func(), op(), op(), op(), byte(), byte()};
      // Odd rounds give back faces a state of their own, and the facing changes every second
      // round, so rounds 0 to 3 meet all four combinations.
      tests.stencil[1].enabled = round % 2;
      context.stencil_ref_front = byte(), context.stencil_ref_back = byte();
      thread.front_facing = round / 2 % 2;
      // The second stencil state applies to a back face only if it is enabled; otherwise front and
      // back both use the first, with the front reference value.
      const bool back = tests.stencil[1].enabled && !thread.front_facing;
      const pipe_stencil_state& face = tests.stencil[back];
      const int reference = back ? context.stencil_ref_back : context.stencil_ref_front;

      float depths[LP_BLOCK_PIXELS];
      uint8_t stencils[LP_BLOCK_PIXELS];
      for (unsigned pixel = 0; pixel < LP_BLOCK_PIXELS; ++pixel) {
        depths[pixel] = pick({0.0f, 0.25f, 0.75f, 1.0f}), stencils[pixel] = byte();
        if (has_depth) zs.packer().pack_z_float(zs.at(pixel), 0, &depths[pixel], 0, 1, 1);
        if (has_stencil) zs.packer().pack_s_8uint(zs.at(pixel), 0, &stencils[pixel], 0, 1, 1);
      }
      // Combining two random words covers each pixel three times in four, so most pixels are
      // tested while some still check that uncovered ones are left alone.
      const uint16_t mask = random() | random();
      // The loop below takes away one for each pixel that the model lets through. Should the two
      // disagree, the unsigned count ends at something other than zero.
      unsigned passed = shade(mask);

      for (unsigned pixel = 0; pixel < LP_BLOCK_PIXELS; ++pixel) {
        const int s = stencils[pixel];
        const bool covered = mask >> pixel & 1, tests_depth = has_depth && tests.depth_enabled;
        const bool stencil_ok = !has_stencil || compare(face.func, reference & face.valuemask, s & face.valuemask);
        const bool depth_ok = !tests_depth || compare(tests.depth_func, a0[0][2], depths[pixel]);
        passed -= covered && stencil_ok && depth_ok;
        // Depth is stored only when the depth test is enabled: a write mask without the test
        // changes nothing.
        const bool written = covered && stencil_ok && depth_ok && tests_depth && tests.depth_writemask;
        if (has_depth) ASSERT_NEAR(zs.depth(pixel), written ? a0[0][2] : depths[pixel], 2e-5);
        if (!has_stencil) continue;
        // Indexed by the stencil operation: keep, zero, replace, the two saturating steps, the two
        // wrapping steps, invert. The wrapping ones may leave the byte range here (255 + 1 = 256,
        // 0 - 1 = -1); the narrowing in the comparison brings them back to 0 and 255.
        const int results[] = {s, 0, reference, std::min(s + 1, 255), std::max(s - 1, 0), s + 1, s - 1, ~s};
        // A failed stencil test decides alone, before depth is looked at. Only where it passes
        // does the depth result choose between the other two operations.
        const int result = covered ? results[!stencil_ok ? face.fail_op : depth_ok ? face.zpass_op : face.zfail_op] : s;
        uint8_t stored;
        zs.unpacker().unpack_s_8uint(&stored, 0, zs.at(pixel), 0, 1, 1);
        ASSERT_EQ(stored, uint8_t((result & face.writemask) | (s & ~face.writemask)));
      }
      ASSERT_EQ(passed, 0u);
    }
}

// A fixed-point buffer holds round(z * (2^n - 1)), and a second fragment at the same depth passes an EQUAL test.
TEST_F(fragment_test, converts_depth_as_fixed_point_rounds_it) {
  output(b.imm_fvec({1, 1, 1, 1}));
  // Some sit where rounding and truncation part. At 16 bits, 0.5 is 32767.5 and must become 32768,
  // and 2.25 / 65535 must become 2. At 24 bits, 2^-24 is just under one step and must round up to
  // 1.
  const double depths[] = {0, 1, 0.5, 1.0 / 3, 0.75 + 0x1p-20, 1 - 0x1p-24, 0x1p-24, 2.25 / 65535};
  for (const auto [format, bits] : {std::pair{PIPE_FORMAT_Z16_UNORM, 16u},
                                    {PIPE_FORMAT_Z24X8_UNORM, 24u},
                                    {PIPE_FORMAT_X8Z24_UNORM, 24u},
                                    {PIPE_FORMAT_Z24_UNORM_S8_UINT, 24u},
                                    {PIPE_FORMAT_Z32_UNORM, 32u}})
    for (const double depth : depths) {
      zs.surface.format = format;
      std::ranges::fill(zs.bytes[0], 0);
      a0[0][2] = float(depth);
      tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_ALWAYS};
      shade();
      const double top = std::ldexp(1.0, bits) - 1;
      uint32_t stored;
      zs.unpacker().unpack_z_32unorm(&stored, 0, zs.at(3), 0, 1, 1);
      const double expected = std::round(double(float(depth)) * top);
      // The unpacked value is widened to 32 bits, so dividing by 2^(32 - n) and dropping the
      // fraction recovers the n stored bits. At 32 bits a tolerance is needed: floats just below 1
      // are 2^-24 apart, which is 256 steps of the buffer.
      EXPECT_NEAR(std::floor(std::ldexp(double(stored), -int(32 - bits))), expected, bits == 32 ? 256 : 0)
          << format_name(format) << ' ' << depth;
      tests.depth_func = PIPE_FUNC_EQUAL;
      EXPECT_EQ(shade(), LP_BLOCK_PIXELS) << format_name(format) << ' ' << depth;
    }
}

// The parameters are whether the shader asks for early tests and the number of samples.
class discard_test : public fragment_test, public testing::WithParamInterface<std::tuple<bool, unsigned>> {};

TEST_P(discard_test, spares_the_depth_buffer_unless_tests_come_early) {
  const auto [early, samples] = GetParam();
  b.shader->info.fs.early_fragment_tests = early;
  nir_def* position = input(VARYING_SLOT_POS);
  // The position is that of pixel centres, so x < 1 holds for the 0.5 of the first column and
  // discards four pixels of the sixteen.
  b.discard_if(b.flt(b.channel(position, 0), 1.0));
  output(position);
  zs.surface.format = PIPE_FORMAT_Z32_FLOAT;
  tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_GREATER};
  set_samples(samples);

  // Early tests count and store depth before the shader discards, so all 16 pixels count; late
  // ones see the 12 that are left. The buffer starts at 0, which z = 0.5 passes with GREATER.
  EXPECT_EQ(shade(), (early ? 16 : 12) * samples);
  // Pixel 4 is in the discarded column. Its depth is written when the tests come early, but its
  // colour is not written either way.
  EXPECT_EQ(zs.depth(4, samples - 1), early ? 0.5f : 0);
  EXPECT_EQ(zs.depth(5, samples - 1), 0.5f);
  EXPECT_EQ(color.color(4), lp_vec4{});
  EXPECT_EQ(color.color(11, samples - 1), (lp_vec4{3.5, 2.5, 0.5, 1}));
  // A second draw passes nowhere. Stored depths fail 0.5 > 0.5, and the pixels whose depth was
  // spared are discarded again.
  EXPECT_EQ(shade(), 0u);
}

INSTANTIATE_TEST_SUITE_P(modes, discard_test, testing::Combine(testing::Bool(), testing::Values(1u, 4u)));

// Four things narrow the coverage of one pixel. The context's mask 0b1101 removes sample 1, the
// shader's mask 0b1110 removes sample 0, and alpha 0.7, which exceeds 0, 0.25 and 0.5 but not
// 0.75, removes sample 3. Sample 2 remains.
TEST_F(fragment_test, narrows_coverage_sample_by_sample) {
  output(b.vec({b.u2f32(b.load_sample_mask_in()), b.imm_float(0), b.imm_float(0), b.imm_float(0.7)}));
  output(b.imm_int(0b1110), FRAG_RESULT_SAMPLE_MASK);
  output(b.imm_float(2), FRAG_RESULT_DEPTH);
  zs.surface.format = PIPE_FORMAT_Z32_FLOAT;
  tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_ALWAYS};
  blend.alpha_to_coverage = blend.alpha_to_one = true;
  context.sample_mask = 0b1101;
  set_samples(4);

  EXPECT_EQ(shade(0x0001'0001'0001'0001), 1u);
  for (unsigned sample = 0; sample < 4; ++sample) {
    // Red is the coverage the shader was given, already narrowed by the context's mask but not by
    // its own. Alpha is stored as 1, although 0.7 was what decided the coverage.
    EXPECT_EQ(color.color(0, sample), (sample == 2 ? lp_vec4{0b1101, 0, 0, 1} : lp_vec4{}));
    // The shader's depth of 2 is clamped to 1 before it is stored.
    EXPECT_EQ(zs.depth(0, sample), sample == 2);
  }
}

TEST_F(fragment_test, interpolates_with_perspective_where_it_is_asked) {
  nir_variable* varying = variable(nir_var_shader_in, VARYING_SLOT_VAR0, glsl_float_type);
  nir_variable* at_sample = variable(nir_var_shader_in, VARYING_SLOT_VAR0 + 1, glsl_float_type);
  at_sample->data.sample = true;
  output(b.vec({b.load(varying), b.load(at_sample), b.interp_deref_at_centroid(b.deref_var(varying)),
                b.interp_deref_at_offset(b.deref_var(varying), b.imm_fvec({0.25, -0.25}))}));
  finish_shader();
  // For each vertex: the position, whose last component is 1/w, then the values of the two inputs.
  // The very different 1/w of 1, 0.1 and 0.5 set perspective interpolation well apart from linear.
  const lp_vec4 vertices[3][3] = {{{0, 0, 0, 1}, {0}, {0}}, {{8, 0, 0, 0.1}, {5}, {5}}, {{0, 8, 0, 0.5}, {-3}, {-3}}};
  // Each vertex's barycentric weight is scaled by its 1/w, and the weighted sum is divided by the
  // sum of the weights. The first vertex has value 0, so it appears only in the divisor.
  const auto exact = [](double x, double y) {
    const double b1 = x / 8 * 0.1, b2 = y / 8 * 0.5;
    return (5 * b1 - 3 * b2) / (1 - x / 8 - y / 8 + b1 + b2);
  };

  min_samples = 4;
  for (unsigned samples : {1, 4}) {
    set_samples(samples);
    lp_setup_variant::create({*shader, rasterizer, {}, PIPE_FORMAT_NONE})
        ->compute(vertices[0], vertices[1], vertices[2], true, a0, dadx, dady);
    // With four samples the mask covers samples 2 and 3 only. The centroid then has to move to a
    // covered sample, for which sample 2 is expected, while the last sample, 3, is the one read
    // back.
    shade(samples == 1 ? full_block : full_block << 32);
    const unsigned last = samples - 1;
    const auto at = [&](unsigned sample) {
      return samples == 1 ? exact(2.5, 1.5)
                          : exact(2 + lp_sample_positions[sample][0], 1 + lp_sample_positions[sample][1]);
    };
    // In the order of the output's channels. Pixel 6 is column 2, row 1, with its centre at (2.5,
    // 1.5). The plain input stays at the centre even though the shader runs per sample; the offset
    // (0.25, -0.25) leads to (2.75, 1.25).
    const double expected[] = {exact(2.5, 1.5), at(last), at(2), exact(2.75, 1.25)};
    for (unsigned c = 0; c < 4; ++c) EXPECT_NEAR(color.color(6, last)[c], expected[c], 1e-5) << samples << c;
  }
}

// A primitive without perspective has a flat plane of 1/w, whose reciprocal is taken once: each pixel gets what it
// would get from its own, bit for bit, as a plane that is not flat gives it. The products here are exact.
TEST_F(fragment_test, divides_by_w_once_where_its_plane_is_flat) {
  output(input());
  a0[1] = {0.125f, 0.5f, -2.0f, 3.0f}, dadx[1] = {0.5f, 0.25f, 1.0f, -0.5f}, dady[1] = {0.25f, -1.0f, 0.5f, 2.0f};
  // The three flat planes include one whose reciprocal is inexact (3) and one with a slope of
  // minus zero, which must count as flat too. The last row has a real slope, for comparison with
  // the general path.
  for (const auto [start, across] : {std::pair{0.25f, 0.0f}, {3.0f, 0.0f}, {-5.0f, -0.0f}, {0.25f, 0.0625f}}) {
    a0[0][3] = start, dadx[0][3] = across, dady[0][3] = 0;
    thread.color[0] = color.record();
    variant(variants)->function(&thread, 0, 0, full_block, 2);
    for (unsigned y = 0; y < LP_BLOCK_SIZE; ++y)
      for (unsigned x = 0; x < 2 * LP_BLOCK_SIZE; ++x) {
        // A plane's origin value belongs to the centre of pixel (0, 0), so whole pixel steps are
        // used without adding a half. The result is multiplied by the reciprocal, not divided by
        // 1/w, since the two may round differently and the comparison is exact.
        const float w = 1.0f / (start + x * across);
        lp_vec4 shaded;
        color.unpacker().unpack_rgba(shaded.data(), color.at(x, y, 0), 1);
        for (unsigned c = 0; c < 4; ++c)
          ASSERT_EQ(shaded[c], (a0[1][c] + x * dadx[1][c] + y * dady[1][c]) * w) << start << " " << x << y << c;
      }
  }
}

TEST_F(fragment_test, setup_picks_colours_and_offsets_depth) {
  output(input(VARYING_SLOT_COL0));
  finish_shader();
  // Each vertex has a position, a front colour (1, 2, 3) and a back colour (4, 5, 6), so the
  // number that comes out names both the vertex and the side it was taken from.
  const lp_vec4 v[3][3] = {{{0, 0, 0, 1}, {1}, {4}}, {{8, 0, 1, 1}, {2}, {5}}, {{0, 8, 0, 1}, {3}, {6}}};
  const auto set_up = [&](bool front, pipe_format depth = PIPE_FORMAT_Z32_FLOAT) {
    lp_setup_variant::create({*shader, rasterizer, {{1, -1}, {2, -1}}, depth})
        ->compute(v[0], v[1], v[2], front, a0, dadx, dady);
    return std::pair(a0[1][0], a0[0][0]);
  };
  rasterizer = {.flatshade = true, .light_twoside = true, .offset_line = true, .offset_units = 4, .offset_scale = 2};
  // Flat shading takes the last vertex, front colour 3. No offset is expected, because offset_line
  // does not concern a filled triangle.
  EXPECT_EQ(set_up(true), std::pair(3.0f, 0.0f));
  rasterizer.flatshade_first = rasterizer.offset_tri = true;
  // The back colour of the first vertex is 4. For the offset, z rises by 1 over 8 pixels, a slope
  // of 0.125, and the scale of 2 makes it 0.25; four units add 4 * 2^-23, the unit of a float
  // buffer being taken from the triangle's largest z, 1.
  EXPECT_EQ(set_up(false), std::pair(4.0f, 0.25f + 4 * 0x1p-23f));
  rasterizer.offset_clamp = 0.125;
  EXPECT_EQ(set_up(true), std::pair(1.0f, 0.125f));
  // A unit of a normalised depth buffer is twice its resolution; a negative clamp bounds the offset from below.
  rasterizer.offset_clamp = 0;
  EXPECT_FLOAT_EQ(set_up(true, PIPE_FORMAT_Z16_UNORM).second, 0.25f + 4 * 2.0f / 65535);
  rasterizer.offset_scale = -2, rasterizer.offset_clamp = -0.125;
  EXPECT_EQ(set_up(true, PIPE_FORMAT_Z16_UNORM).second, -0.125f);
}

TEST_F(fragment_test, shades_a_row_of_blocks_and_spares_what_lies_below_a1_d_texture) {
  output(b.fmul(input(VARYING_SLOT_POS), 1.0 / 255));
  // Integer pixel centres make the position a whole number, and dividing by 255 puts it into the
  // byte unchanged, so each texel records its own x and y.
  b.shader->info.fs.pixel_center_integer = true;
  color.surface.format = PIPE_FORMAT_R8G8_UNORM;
  thread.color[0] = color.record();
  // The 1D pass comes first, while the rows below are still zero. The buffer is not cleared
  // between the passes, so in the other order the rows written for 2D would remain.
  for (pipe_texture_target kind : {PIPE_TEXTURE_1D, PIPE_TEXTURE_2D}) {
    color.resource.target = kind;
    // The run starts at x = 4 and is two blocks long. The mask 0xeeee clears the lowest bit of
    // each row, so the first column of both blocks stays unwritten.
    variant(variants)->function(&thread, 4, 0, 0xeeee, 2);
    for (unsigned y = 0; y < LP_BLOCK_SIZE; ++y)
      for (unsigned x = 0; x < 16; ++x) {
        const bool shaded = x >= 4 && x < 12 && x % 4 && (kind == PIPE_TEXTURE_2D || y == 0);
        // Pixel 4 * y is the start of row y, and a texel of this format takes two bytes. Sixteen
        // columns are checked, so the blocks before and after the run are looked at as well.
        const uint8_t* texel = color.at(4 * y) + 2 * x;
        ASSERT_EQ(texel[0] + 16 * texel[1], shaded ? x + 16 * y : 0);
      }
  }
}

// Where AVX-512 runs the blocks of a run two at a time, each pixel still comes out as if its block were shaded
// alone: the place of each lane, its derivatives, the depth test and blending, and the block left over from the pairs.
TEST_F(fragment_test, shades_a_run_of_blocks_as_it_shades_each_block) {
  nir_def* position = input(VARYING_SLOT_POS);
  nir_def* a = b.fmul(b.fadd(input(), b.channels(position, 0x3)), 0.3);
  // Derivatives are differences between neighbours of a quad, and the output takes one of a value
  // that already contains another. A lane placed in the wrong quad would change the result.
  nir_def* wavy = b.fmul(b.fsin(b.fmul(a, 7.0)), b.derivative(nir_intrinsic_ddx_fine, b.fmul(a, a)));
  output(b.fadd(b.ffract(b.fmul(position, 0.0625)), b.fadd(wavy, b.derivative(nir_intrinsic_ddy_fine, wavy))));
  // This slopes the position too, so z and 1/w differ from pixel to pixel. Against the stored
  // depths of 0.25 and 0.75 some pixels then pass LESS and others fail.
  for (lp_vec4& slope : dadx) slope = {0.0625f, -0.03125f, 0.1f, 0.01f};
  for (lp_vec4& slope : dady) slope = {-0.02f, 0.05f, 0.003f, 0.07f};
  a0[1] = {0.3f, -0.7f, 1.1f, 0.05f};
  color.surface.format = PIPE_FORMAT_R16G16B16A16_FLOAT;
  zs.surface.format = PIPE_FORMAT_Z32_FLOAT;
  tests = {.depth_enabled = true, .depth_writemask = true, .depth_func = PIPE_FUNC_LESS};
  blend.rt[0] = {true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                 PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO,      PIPE_MASK_RGBA};
  for (unsigned y = 0; y < LP_BLOCK_SIZE; ++y)
    for (unsigned x = 0; x < target::blocks * LP_BLOCK_SIZE; ++x) {
      color.packer().pack_rgba_float(color.at(x, y, 0), 0, lp_vec4{unit(), unit(), unit(), unit()}.data(), 0, 1, 1);
      const float depth = pick({0.25f, 0.75f});
      zs.packer().pack_z_float(zs.at(x, y, 0), 0, &depth, 0, 1, 1);
    }
  a0[0][2] = 0.5f;
  const target color_before = color, zs_before = zs;
  lp_fs_variant& shading = *variant(variants);

  // The second mask covers rows 1 and 2 of a block. Runs of one, two and three blocks give a
  // single block, a pair, and a pair with one left over.
  for (const uint64_t mask : {full_block, uint64_t{0x0ff0}})
    for (unsigned blocks = 1; blocks <= target::blocks; ++blocks) {
      const auto shade_run = [&](unsigned first, unsigned count) {
        thread.color[0] = color.record();
        thread.depth = zs.record();
        thread.vis_counter = 0;
        shading.function(&thread, first * LP_BLOCK_SIZE, 0, mask, count);
        return thread.vis_counter;
      };
      // The same starting buffers are restored before both ways of drawing, since blending and the
      // depth test depend on what is stored.
      color = color_before, zs = zs_before;
      unsigned one_by_one = 0;
      for (unsigned block = 0; block < blocks; ++block) one_by_one += shade_run(block, 1);
      const target color_expected = color, zs_expected = zs;
      color = color_before, zs = zs_before;
      EXPECT_EQ(shade_run(0, blocks), one_by_one) << blocks;
      EXPECT_EQ(std::memcmp(color.bytes, color_expected.bytes, sizeof color.bytes), 0) << mask << " " << blocks;
      EXPECT_EQ(std::memcmp(zs.bytes, zs_expected.bytes, sizeof zs.bytes), 0) << mask << " " << blocks;
      // Makes sure that something was drawn; otherwise the equal buffers above would prove
      // nothing.
      EXPECT_NE(std::memcmp(color.bytes, color_before.bytes, sizeof color.bytes), 0);
    }
}

TEST_F(fragment_test, reads_the_framebuffer) {
  nir_variable* target = variable(nir_var_shader_out, FRAG_RESULT_DATA0);
  target->data.fb_fetch_output = true;
  b.store(target, b.fadd(b.load(target), 1.0));
  set_samples(4);
  // Bit 25 is sample 1 of pixel 9. That sample alone goes from 0 to 1, and the second draw adds
  // one to all: sample 1 reaches 2 and sample 2 reaches 1, which shows that each sample reads its
  // own stored value.
  shade(0x0200'0000);
  shade();
  EXPECT_EQ(color.color(9, 1)[0], 2);
  EXPECT_EQ(color.color(9, 2)[0], 1);
}

// The depth and the stencil value in the buffer are read as a float and an integer, whether or not they are tested.
TEST_F(fragment_test, reads_depth_and_stencil_from_the_framebuffer) {
  constexpr uint32_t stencil = 0x5a, depth = 0x400000;  // a quarter of the 24-bit range
  constexpr unsigned stencil_shift = 24;
  zs.surface.format = PIPE_FORMAT_Z24_UNORM_S8_UINT;
  for (unsigned pixel = 0; pixel < LP_BLOCK_PIXELS; pixel++) {
    const uint32_t word = stencil << stencil_shift | depth;
    std::memcpy(zs.at(pixel), &word, sizeof word);
  }
  nir_variable* last_depth = variable(nir_var_shader_out, FRAG_RESULT_DEPTH, glsl_float_type);
  nir_variable* last_stencil = variable(nir_var_shader_out, FRAG_RESULT_STENCIL, glsl_int_type);
  last_depth->data.fb_fetch_output = last_stencil->data.fb_fetch_output = true;
  output(b.vec4(b.i2f32(b.load(last_stencil)), b.load(last_depth), b.imm_float(0), b.imm_float(1)));
  // The depth write mask stays off, so the buffer is the same for both draws.
  for (const bool tested : {false, true}) {
    tests.depth_enabled = tested;
    tests.depth_func = PIPE_FUNC_ALWAYS;
    shade();
    EXPECT_EQ(color.color(5)[0], float(stencil)) << tested;
    EXPECT_NEAR(color.color(5)[1], 0.25f, 1e-6f) << tested;
  }
}

// How each input slot is interpolated, where, and from which attribute of a vertex.
TEST_F(fragment_test, describes_each_input_slot) {
  // What an input declares, and what its slot must be told. With no mode given, the choice falls
  // to the type and location: integers are constant, colours are left to the flat-shading state,
  // other floats get perspective. Where centroid and sample are both set, sample wins.
  struct input_case {
    int location;
    const glsl_type* type;
    glsl_interp_mode mode;
    lp_interp interp;
    lp_interp_location where = lp_interp_location::center;
    bool centroid = false, sample = false;
  };
  const input_case cases[] = {
      {VARYING_SLOT_VAR0, glsl_vec4_type, INTERP_MODE_SMOOTH, lp_interp::perspective},
      {VARYING_SLOT_VAR1, glsl_int_type, INTERP_MODE_NONE, lp_interp::constant},
      {VARYING_SLOT_COL0, glsl_float_type, INTERP_MODE_NONE, lp_interp::color},
      {VARYING_SLOT_COL1, glsl_vec4_type, INTERP_MODE_SMOOTH, lp_interp::perspective},
      {VARYING_SLOT_VAR2, glsl_vec4_type, INTERP_MODE_NOPERSPECTIVE, lp_interp::linear, lp_interp_location::centroid,
       true},
      {VARYING_SLOT_VAR3, glsl_vec4_type, INTERP_MODE_FLAT, lp_interp::constant, lp_interp_location::sample, true,
       true},
      {VARYING_SLOT_POS, glsl_vec4_type, INTERP_MODE_NONE, lp_interp::position},
      {VARYING_SLOT_FACE, glsl_bool_type, INTERP_MODE_NONE, lp_interp::facing},
      {VARYING_SLOT_VAR0 + 4, glsl_mat4_type, INTERP_MODE_NONE, lp_interp::perspective},
  };
  constexpr unsigned matrix_slots = 4;
  for (const input_case& c : cases) {
    nir_variable* var = nir_variable_create(b.shader, nir_var_shader_in, c.type, "in");
    var->data.location = c.location;
    var->data.interpolation = c.mode;
    var->data.centroid = c.centroid;
    var->data.sample = c.sample;
    var->data.driver_location = b.shader->num_inputs;
    b.shader->num_inputs += c.type == glsl_mat4_type ? matrix_slots : 1;
  }
  finish_shader();
  ASSERT_EQ(shader->inputs.size(), std::size(cases) - 1 + matrix_slots);
  for (unsigned slot = 0; slot < shader->inputs.size(); ++slot) {
    // The matrix is the last case and takes four slots, so every slot from its first onwards maps
    // to it. A new case has to go before it.
    const input_case& c = cases[std::min<size_t>(slot, std::size(cases) - 1)];
    const lp_shader_input& input = shader->inputs[slot];
    SCOPED_TRACE(slot);
    EXPECT_EQ(input.interp, c.interp);
    EXPECT_EQ(input.location, c.where);
    // Attribute 0 of a vertex is its position, so the other inputs are fed from one past their own
    // slot.
    EXPECT_EQ(input.src_index, c.location == VARYING_SLOT_POS ? 0 : slot + 1);
  }
}

TEST_F(fragment_test, compiles_only_for_state_that_shapes_the_code) {
  output(b.imm_fvec({1, 0, 0, 1}));
  // A reference of the test's own, since the cache is told to forget the shader below.
  const ref<lp_fs_variant> first(variant(variants));
  EXPECT_TRUE(first->opaque);
  tests.alpha_ref_value = 0.5;
  // None of this can matter here: there is no depth buffer, one colour buffer needs no independent
  // blending, and factors are unused while blending is off. The same variant must come back.
  tests.depth_enabled = rasterizer.flatshade = blend.independent_blend_enable = true;
  blend.rt[0].rgb_src_factor = PIPE_BLENDFACTOR_DST_COLOR;
  EXPECT_EQ(variant(variants), first.get());
  tests.alpha_enabled = true;
  EXPECT_FALSE(variant(variants)->opaque);
  // The test function was left at its zero value, which passes nothing, so the colour buffer is
  // still untouched when the first variant runs below.
  EXPECT_EQ(shade(), 0u);

  variants.forget(*shader);
  EXPECT_EQ(variants.size(), 0u);
  // The cache has let go, but the reference keeps the code alive and runnable. The mask covers
  // pixel 0 alone.
  first->function(&thread, 0, 0, 1, 1);
  EXPECT_EQ(color.color(0)[0], 1);
}

// A buffer without alpha reads as alpha 1, and stores no blended alpha; an integer buffer 0 takes no alpha test.
TEST_F(fragment_test, state_that_cannot_change_the_pixels_shares_a_variant) {
  output(input());
  const pipe_rt_blend_state reads_alpha = {true,
                                           PIPE_BLEND_ADD,
                                           PIPE_BLENDFACTOR_DST_ALPHA,
                                           PIPE_BLENDFACTOR_INV_DST_ALPHA,
                                           PIPE_BLEND_SUBTRACT,
                                           PIPE_BLENDFACTOR_SRC_ALPHA,
                                           PIPE_BLENDFACTOR_DST_COLOR,
                                           PIPE_MASK_RGBA};
  // What reads_alpha comes to where the stored alpha is 1: the factor of destination alpha becomes
  // one and its inverse zero. The alpha equation may differ freely, since its result is not
  // stored.
  pipe_rt_blend_state constant = reads_alpha;
  constant.rgb_src_factor = constant.alpha_src_factor = PIPE_BLENDFACTOR_ONE;
  constant.rgb_dst_factor = constant.alpha_dst_factor = PIPE_BLENDFACTOR_ZERO;
  constant.alpha_func = PIPE_BLEND_ADD;
  // The saturating factor is min(source alpha, 1 - stored alpha), which is min(source alpha, 0) in
  // a buffer without alpha. A fixed-point buffer clamps the source to 0 or more, so it is zero
  // there. In a float buffer the source alpha may be negative, so the variants must differ.
  pipe_rt_blend_state saturated = constant;
  saturated.rgb_dst_factor = PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE;
  pipe_rt_blend_state zero = constant;
  zero.rgb_dst_factor = zero.alpha_dst_factor = PIPE_BLENDFACTOR_ZERO;
  const auto variant_of = [&](pipe_format format, const pipe_rt_blend_state& rt) {
    color.surface.format = format;
    blend.rt[0] = rt;
    return variant(variants);
  };
  EXPECT_EQ(variant_of(PIPE_FORMAT_B8G8R8X8_UNORM, reads_alpha), variant_of(PIPE_FORMAT_B8G8R8X8_UNORM, constant));
  EXPECT_EQ(variant_of(PIPE_FORMAT_R16G16B16X16_UNORM, saturated), variant_of(PIPE_FORMAT_R16G16B16X16_UNORM, zero));
  EXPECT_NE(variant_of(PIPE_FORMAT_R16G16B16X16_FLOAT, saturated), variant_of(PIPE_FORMAT_R16G16B16X16_FLOAT, zero));
  EXPECT_NE(variant_of(PIPE_FORMAT_B8G8R8A8_UNORM, reads_alpha), variant_of(PIPE_FORMAT_B8G8R8A8_UNORM, constant));

  // And the pixels are those of the blend as given: what was stored reads as alpha 1.
  const lp_vec4 source = {0.25f, 0.5f, 0.75f, 0.5f}, old = {0.5f, 0.25f, 1, 1};
  a0[1] = source;
  for (const pipe_format format : {PIPE_FORMAT_B8G8R8X8_UNORM, PIPE_FORMAT_R16G16B16X16_FLOAT}) {
    variant_of(format, reads_alpha);
    for (unsigned pixel = 0; pixel < LP_BLOCK_PIXELS; ++pixel)
      color.packer().pack_rgba_float(color.at(pixel), 0, old.data(), 0, 1, 1);
    shade();
    // A stored alpha of 1 makes the blend source * 1 + old * 0, the source itself.
    for (unsigned c = 0; c < 3; ++c) EXPECT_NEAR(color.color(5)[c], source[c], 1.0f / 255) << format_short_name(format);
  }

  blend.rt[0] = {.colormask = PIPE_MASK_RGBA};
  color.surface.format = PIPE_FORMAT_R8G8B8A8_UINT;
  const lp_fs_variant* untested = variant(variants);
  tests.alpha_enabled = true;
  tests.alpha_func = PIPE_FUNC_NEVER;
  EXPECT_EQ(variant(variants), untested);
}

TEST_F(fragment_test, runs_code_from_the_disk_cache) {
  static std::map<sha1_digest, std::vector<uint8_t>> disk;
  static unsigned insertions = 0;
  // The hooks have no captures, so the map and the counter must be static. Looking up a missing
  // key leaves an empty object, which counts as not found.
  const draw_disk_cache hooks = {
      .find = [](void*, brelvm_cached_code& code, const sha1_digest& key) { code.object = disk[key]; },
      .insert = [](void*, const brelvm_cached_code& code,
                   const sha1_digest& key) { disk[key] = code.object, ++insertions; }};
  output(b.load_ubo(0, 0, {.components = 4}));
  for (const lp_vec4 uniform : {lp_vec4{1, 2, 3, 4}, lp_vec4{5, 6, 7, 8}}) {
    resources.constants[0] = {uniform.data(), 4};
    // A new cache each time, so the second round cannot find the variant in memory and has to go
    // to the disk map. The uniform's value is read when the code runs, so one stored object serves
    // both values.
    lp_fs_variants fresh(hooks);
    shade(full_block, &fresh);
    EXPECT_EQ(color.color(15), uniform);
  }
  EXPECT_EQ(insertions, 1u);
}

// An entry that another build wrote, or that was damaged, is compiled afresh and replaced, never run as nothing.
TEST_F(fragment_test, compiles_afresh_what_the_disk_cache_holds_but_cannot_load) {
  static std::map<sha1_digest, std::vector<uint8_t>> disk;
  // Whatever the key, the lookup yields 4096 bytes that are no loadable object.
  const draw_disk_cache hooks = {
      .find = [](void*, brelvm_cached_code& code, const sha1_digest&) { code.object.assign(4096, 0x7f); },
      .insert = [](void*, const brelvm_cached_code& code, const sha1_digest& key) { disk[key] = code.object; }};
  output(b.load_ubo(0, 0, {.components = 4}));
  const lp_vec4 uniform{1, 2, 3, 4};
  resources.constants[0] = {uniform.data(), 4};
  lp_fs_variants fresh(hooks);
  shade(full_block, &fresh);
  EXPECT_EQ(color.color(15), uniform);
  ASSERT_EQ(disk.size(), 1u);
  EXPECT_NE(disk.begin()->second, std::vector<uint8_t>(4096, 0x7f));
}

// With builder threads, a new variant first gets quick code, then a variant whose optimised code takes its place in
// the cache. Both give the same bits, over arithmetic that LLVM could select in more than one way, every kind of
// target format and blending; only the optimised code reaches the disk cache.
TEST_F(fragment_test, quick_code_and_the_code_that_replaces_it_give_the_same_bits) {
  static std::map<sha1_digest, std::vector<uint8_t>> disk;
  static unsigned insertions = 0;
  // The lookup leaves the code empty, so each build compiles, and the insertions count the
  // compilations that are offered to the disk cache.
  const draw_disk_cache hooks = {.find = [](void*, brelvm_cached_code&, const sha1_digest&) {},
                                 .insert = [](void*, const brelvm_cached_code& code,
                                              const sha1_digest& key) { disk[key] = code.object, ++insertions; }};
  nir_def* a = input();
  nir_def* mixed = b.ffma(a, b.swizzle(a, {1, 2, 3, 0}), b.fsin(b.fmul(a, 7.0)));
  nir_def* curved = b.fpow(b.fadd(b.fabs(a), 0.25), b.fexp2(b.fneg(a)));
  nir_def* shaded = b.fdiv(b.fadd(mixed, b.frsq(b.fadd(curved, 1e-3))), b.fadd(b.flog2(b.fadd(curved, 2.0)), 0.5));
  // The upper bound of 1.5 lies above the range of the normalised formats, so their clamping is
  // part of the comparison.
  output(b.fmin(b.fmax(b.ffract(b.fmul(shaded, 3.0)), b.fsqrt(b.fabs(mixed))), 1.5));
  for (lp_vec4& slope : dadx) slope = {0.0625f, -0.03125f, 0.1f, 0.01f};
  for (lp_vec4& slope : dady) slope = {-0.02f, 0.05f, 0.003f, 0.07f};
  a0[1] = {0.3f, -0.7f, 1.1f, 0.05f};

  const pipe_format formats[] = {PIPE_FORMAT_B8G8R8A8_UNORM,     PIPE_FORMAT_R8G8B8A8_SRGB,
                                 PIPE_FORMAT_R8G8_SNORM,         PIPE_FORMAT_B5G6R5_UNORM,
                                 PIPE_FORMAT_R10G10B10A2_UNORM,  PIPE_FORMAT_R16G16B16A16_FLOAT,
                                 PIPE_FORMAT_R11G11B10_FLOAT,    PIPE_FORMAT_R32G32B32A32_FLOAT,
                                 PIPE_FORMAT_R16G16B16A16_SNORM, PIPE_FORMAT_R32G32_FLOAT};
  lp_build_threads builders(2);
  unsigned made = 0;
  for (const pipe_format format : formats)
    for (unsigned round = 0; round < 3; ++round) {
      color.surface.format = format;
      blend.rt[0] = {round > 0,
                     PIPE_BLEND_ADD,
                     round == 1 ? PIPE_BLENDFACTOR_SRC_ALPHA : PIPE_BLENDFACTOR_DST_COLOR,
                     PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                     PIPE_BLEND_SUBTRACT,
                     PIPE_BLENDFACTOR_ONE,
                     PIPE_BLENDFACTOR_SRC_COLOR,
                     PIPE_MASK_RGBA};
      for (unsigned y = 0; y < LP_BLOCK_SIZE; ++y)
        for (unsigned x = 0; x < target::blocks * LP_BLOCK_SIZE; ++x)
          color.packer().pack_rgba_float(color.at(x, y, 0), 0, lp_vec4{unit(), unit(), unit(), unit()}.data(), 0, 1, 1);
      const target before = color;
      // Both versions start from the same pixels and run over all three blocks, and their stored
      // bytes are compared, with no tolerance.
      const auto run = [&](const lp_fs_variant& variant) {
        color = before;
        thread.color[0] = color.record();
        variant.function(&thread, 0, 0, full_block, target::blocks);
        return std::vector(color.bytes[0], color.bytes[0] + sizeof color.bytes[0]);
      };

      lp_fs_variants fresh(hooks, &builders);
      // The cache will put the optimised variant in this one's place, so the test needs its own
      // reference to run the quick code afterwards.
      const ref<lp_fs_variant> quick(variant(fresh));
      // The order matters: the replacement is looked at only once the quick build is done, and the
      // cache is asked again only once the replacement is built. Asking earlier could still give
      // the quick variant.
      quick->code.wait_until_built();
      ASSERT_TRUE(quick->code.is_quick() && quick->function && quick->replacement) << format_name(format);
      quick->replacement->code.wait_until_built();
      const lp_fs_variant* optimised = variant(fresh);
      ASSERT_EQ(optimised, quick->replacement.get());
      EXPECT_FALSE(optimised->code.is_quick());
      EXPECT_EQ(run(*quick), run(*optimised)) << format_name(format) << " " << round;
      EXPECT_NE(std::vector(before.bytes[0], before.bytes[0] + sizeof before.bytes[0]), run(*optimised));
      ++made;
    }
  // One insertion for each pair of builds. Had the quick code been stored as well, there would be
  // twice as many.
  EXPECT_EQ(insertions, made);
}

// A build that only its queue still holds, the variant gone from every cache and scene, is dropped: programs made and
// deleted faster than their code is built leave nothing behind. The one thread takes the builds in order.
TEST(build_threads, drop_what_no_cache_or_scene_holds) {
  using add_function = void (*)(lp_build_threads&, ref<lp_fs_variant>);
  const add_function adds[] = {
      [](lp_build_threads& builders, ref<lp_fs_variant> variant) { builders.add(std::move(variant)); },
      [](lp_build_threads& builders, ref<lp_fs_variant> variant) { builders.add_replacement(std::move(variant)); },
  };
  for (const add_function add : adds) {
    lp_build_threads builders(1);
    std::atomic<bool> abandoned_is_built = false;
    ref<lp_fs_variant> abandoned = make_ref<lp_fs_variant>();
    const ref<lp_fs_variant> kept = make_ref<lp_fs_variant>();
    // The deferred builds do no compiling; this one only records that it ran. The flag is atomic
    // because a builder thread would set it.
    abandoned->code.defer([&] { abandoned_is_built = true; });
    kept->code.defer([] {});
    // The reference is moved in, leaving the queue as the only holder, whereas kept is copied and
    // stays held by the test.
    add(builders, std::move(abandoned));
    add(builders, kept);
    // A limit, so that a build that never comes fails the test instead of hanging it. Once kept is
    // built, the single thread has already gone past the abandoned one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!kept->code.is_built() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(kept->code.is_built());
    EXPECT_FALSE(abandoned_is_built);
  }
}

// Without builder threads (one processor, or none could be started), code is built by the first draw that runs it, and
// a variant that its cache lets go of is gone with its shader, drawn or not: programs made and deleted for as long as
// the screen lives leave nothing behind.
TEST_F(fragment_test, variants_built_where_they_are_drawn_go_with_their_cache) {
  output(input());
  a0[1] = {0.25f, 0.5f, 0.75f, 1};
  lp_build_threads builders(0);
  ASSERT_FALSE(builders.has_threads());
  for (const bool drawn : {true, false}) {
    lp_fs_variants fresh({}, &builders);
    const ref<lp_fs_variant> made(variant(fresh));
    ASSERT_FALSE(made->code.is_built());
    if (drawn) {
      made->code.wait_until_built();  // as the scene that runs it does
      shade(full_block, &fresh);
      EXPECT_EQ(color.color(15), a0[1]);
    }
    fresh.forget(*shader);
    // The test's reference must be the last one. In the undrawn case the build is still pending,
    // so it may not hold its own variant either.
    EXPECT_EQ(made->reference.count(), 1u) << "drawn " << drawn;
  }
}

// A variant that its cache lets go of marks the optimised code that was to replace its quick code as wanted by the disk
// cache alone: nothing would take it, and the builders keep only a few such builds, for the end. Quick code that a
// scene still runs then stays as it is.
TEST(variant_cache, leaves_the_replacement_of_a_variant_it_lets_go_of_to_the_disk_cache) {
  lp_variant_cache<lp_fs_variant> cache;
  const lp_shader shader;
  bool replacement_was_built = false;
  const ref<lp_fs_variant> quick = make_ref<lp_fs_variant>(), replacement = make_ref<lp_fs_variant>();
  replacement->code.defer([&] { replacement_was_built = true; });
  quick->replacement = replacement;
  // Set by hand, as no quick build runs here to provide the replacement.
  quick->has_replacement = true;
  cache.insert(shader, quick);
  EXPECT_FALSE(replacement->is_for_disk_cache_only);
  cache.forget(shader);
  EXPECT_TRUE(replacement->is_for_disk_cache_only);
  // Forgetting marks the replacement but must not run its build, and the quick variant must not
  // count as replaced by code that does not exist yet.
  EXPECT_FALSE(replacement->code.is_built());
  EXPECT_FALSE(replacement_was_built);
  EXPECT_FALSE(quick->is_replaced());
}

TEST(variant_cache, evicts_what_was_used_longest_ago) {
  // A minimal entry with what this cache works with: a reference count, links for the list, the
  // key, the shader's number and the code.
  struct variant : ref_counted<variant>, list_node<> {
    unsigned key = 0, shader_number = 0;
    lp_variant_code code;
  };
  lp_variant_cache<variant> cache;
  const lp_shader shader;
  // One more entry than the cache may hold. Key 0 is looked up after each insertion, which keeps
  // it among the recently used although it is the oldest.
  for (unsigned key = 0; key <= cache.max_variants; ++key) {
    ref<variant> made = make_ref<variant>();
    made->key = key;
    cache.insert(shader, made);
    ASSERT_TRUE(cache.find(shader, 0));
  }
  // Room is made for many at once. The figures fit a limit of 1024: of 1025 entries made, keys 1
  // to 64 are gone and 1025 - 64 = 961 remain. Key 0 was spared by its lookups, so the boundary
  // lies between 64 and 65.
  EXPECT_EQ(cache.size(), 961u);
  EXPECT_FALSE(cache.find(shader, 64));
  EXPECT_TRUE(cache.find(shader, 65));
}

}  // namespace
}  // namespace brelind
