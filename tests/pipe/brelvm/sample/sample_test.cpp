#include <bit>
#include <cmath>
#include <cstring>
#include <set>

#include <llvm-c/Analysis.h>

#include "pipe/brelvm/format/decoder.h"
#include "pipe/brelvm/sample/filter.h"
#include "pipe/brelvm/sample/generators.h"
#include "pipe/brelvm/sample/handles.h"
#include "support/jit/jit_fixture.h"
#include "test_texture.h"
#include "util/format/access.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Sixteen quads of four invocations. It has to stay a multiple of each vector length the tests
// use, as the generated loops store whole vectors and a partial last one would run past the
// arrays.
constexpr int count = 64;
// The red and green border channels in randomize_sampler(), and so also the limits that
// wild_operands_stay_inside_the_texture allows for a result.
constexpr float lowest_border = -1, highest_border = 2;

// Runs requests over arrays with one entry for each of `count` invocations.
class sampling : public jit_fixture {
 protected:
  // Copies the present sampler state into the unit's key, which shapes the generated code, and
  // into the record in `resources`, which the code reads when it runs. A change to `sampler` or to
  // the texture's key or record after this call reaches the generated code only through another
  // bind(), while expect_reference() sees a changed `sampler` at once.
  void bind(unsigned unit, const test_texture& texture) {
    units[unit].texture = texture.key;
    fill_static_sampler_key(units[unit].sampler, &sampler);
    resources->textures[unit] = texture.record;
    // Assigning from braces resets the whole record, including the border colour, so the border
    // has to be copied after this line and not before it.
    resources->samplers[unit] = {sampler.min_lod, sampler.max_lod, sampler.lod_bias};
    std::memcpy(resources->samplers[unit].border_color, sampler.border_color.f, sizeof sampler.border_color.f);
  }

  // `emit` is given a function that loads the current lanes of an array.
  void for_each_vector(auto emit) {
    // The lambda runs once, while code is generated, and emits a loop whose index advances by a
    // vector at a time: with 8 lanes it takes the values 0, 8, ... 56. So `emit` is called once
    // for the loop body and must not rely on C++ state that changes from one vector to the next.
    run([&](jit_module_state& state) {
      for (const jit_value& i : jit_range(0, state.i32(count), lanes())) {
        // The index counts floats and the pointer arithmetic counts bytes, hence the factor of 4:
        // at index 8 the vector starts 32 bytes into the array. The array's host address becomes
        // part of the generated code, so the array must stay in place until run() has finished.
        const auto at = [&](const void* array) { return state.host_pointer(array) + i * sizeof(float); };
        const jit_vec4 results = emit(jit_resources_ptr(state.host_pointer(resources.get())),
                                      [&](const void* array) { return at(array).load(jit_f32.lanes(lanes())); });
        // Results are stored as 32-bit words in whatever type they have; a test of integers reads
        // their bits back with integer().
        for (int c = 0; c < 4; ++c) at(out[c]).store(results[c]);
      }
    });
  }

  // Emits one lookup for each vector with operands from the fixture's arrays, and leaves the
  // colour in `out`. Coordinates, levels and depth references are loaded lane by lane, while the
  // three offsets are constants shared by all lanes. `adjust` runs last, during code generation,
  // and may replace any operand. Derivatives are not filled in here, so a key with
  // lod_control::derivatives needs an `adjust` that supplies them.
  void sample(sample_key key, function_ref<void(brelvm_sample_params&)> adjust = nullptr) {
    for_each_vector([&](const jit_resources_ptr& in, auto load) {
      jit_module_state& state = in.address().state();
      // `lods` is passed with each request, and the key says what it means: a level, a bias, or
      // nothing. Several tests make use of this and carry other per-lane values in it, such as the
      // length of a derivative.
      brelvm_sample_params params{.length = lanes(),
                                  .key = key,
                                  .coords = jit_vec4_of([&](unsigned c) { return load(coords[c]); }),
                                  .depth_reference = load(references),
                                  .offsets = {state.i32(offsets[0]), state.i32(offsets[1]), state.i32(offsets[2])},
                                  .lod = load(lods),
                                  .resources = in};
      if (adjust) adjust(params);
      return brelvm_soa_sampler(units).emit_tex_sample(state, params).color;
    });
  }

  // The bits of what `key` gives for the texture bound to unit 0 under another key of its own.
  using result_bits = std::array<std::array<uint32_t, count>, 4>;
  // Returns words rather than floats, so that a comparison tells 0 from -0 and takes equal NaN
  // patterns as equal, neither of which a comparison of floats would do.
  result_bits sample_bits(const test_texture& texture, const static_texture_key& key_of_texture, sample_key key) {
    bind(0, texture);
    // bind() has just written the texture's own key into the unit, so the replacement must follow
    // it. The record stays that of `texture`, which is how two keys are tried on the same data.
    units[0].texture = key_of_texture;
    sample(key);
    result_bits bits;
    // `out` is four rows of 64 words without gaps, 1024 bytes, the same layout as result_bits.
    std::memcpy(bits.data(), out, sizeof out);
    return bits;
  }

  // Compares each lane with the reference, which applies the bias, clamps and filters of `sampler`
  // itself. `lods` must therefore hold the level before those act; a test that gave the code a
  // bias or a step in `lods` has to overwrite it with the level first. A `gather_component` of -1
  // asks for an ordinary filtered sample.
  void expect_reference(const test_texture& texture, double tolerance, int gather_component = -1) {
    for (int i = 0; i < count; ++i) {
      const color4 expected = texture.sample(sampler, {{coords[0][i], coords[1][i], coords[2][i], coords[3][i]},
                                                       lods[i],
                                                       references[i],
                                                       offsets,
                                                       gather_component});
      // A failed ASSERT leaves this helper but not the test that called it, so loops over many
      // states look at HasFailure() to stop early.
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(out[c][i], expected[c], tolerance) << "lane " << i << " component " << c;
    }
  }

  // Quads whose pixels lie `step(quad)` apart along s for x and along t for y.
  void lay_out_quads(auto step) {
    // In each group of four lanes, bit 0 of the index is the pixel's x and bit 1 its y. Lanes 4 to
    // 7 are quad 1 and start at s = 37.25/64, t = 11.25/64; lane 7 lies one step further along
    // both. As 37 and 11 are odd, the sixteen quads start at sixteen different places along each
    // axis.
    for (int i = 0; i < count; ++i) {
      coords[0][i] = (i / 4 * 37 % 64 + 0.25) / 64 + i % 2 * step(i / 4);
      coords[1][i] = (i / 4 * 11 % 64 + 0.25) / 64 + i / 2 % 2 * step(i / 4);
    }
  }

  // Operands travel in float arrays whatever their type. An integer is stored by its bits, not
  // converted: 1 becomes the word 0x00000001, which as a float would be a tiny denormal number.
  void set_integer(float& slot, int value) { slot = std::bit_cast<float>(value); }
  int integer(int c, int i) const { return std::bit_cast<int>(out[c][i]); }
  float real(float low, float high) { return std::uniform_real_distribution(low, high)(random); }
  template <typename T>
  T any_of(std::initializer_list<T> choices) {
    // An initializer_list has no operator[], hence begin(). A value listed twice is drawn twice as
    // often, which callers use as a weight: {1, 3, 3} gives 3 in two draws out of three.
    return choices.begin()[random() % choices.size()];
  }

  test_texture random_texture() {
    // Counting from 1 leaves out PIPE_BUFFER, which is 0 in Gallium's enumeration; the eight
    // values after it run from 1D textures to cube arrays.
    const pipe_texture_target target = pipe_texture_target(1 + random() % 8);
    const pipe_format format =
        any_of({PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_B8G8R8A8_UNORM,
                PIPE_FORMAT_R8G8B8X8_UNORM, PIPE_FORMAT_L8A8_UNORM, PIPE_FORMAT_ETC1_RGB8});
    // Widths and heights mix powers of two with sizes that are not, since a power-of-two flag is
    // part of the texture's key and may lead to different code.
    int3 size = {any_of({8, 13, 16}), any_of({4, 7}), any_of({4, 5})};
    if (target == PIPE_TEXTURE_1D || target == PIPE_TEXTURE_1D_ARRAY) size[1] = 1;
    // Cube faces must be square, so the height, 4 or 7, serves for both sides. The third size
    // counts faces: 6 for one cube, 18 for an array of three.
    if (target == PIPE_TEXTURE_CUBE || target == PIPE_TEXTURE_CUBE_ARRAY)
      size = {size[1], size[1], target == PIPE_TEXTURE_CUBE ? 6 : 18};
    test_texture texture(target, format, size, target == PIPE_TEXTURE_RECT ? 1 : any_of({1, 3, 3}));
    // Where there is a level 1, the view may start there, so that the code has to add the first
    // level to the one it computes.
    if (texture.record.last_level) texture.record.first_level = random() % 2;
    return texture;
  }

  // Draws wraps, filters, mip filter, clamps, bias and border, but leaves comparison, reduction,
  // anisotropy and unnormalized coordinates as they were. A caller that needs those has to set
  // them itself, and must do so before bind(). With `simple_wraps` the wraps are limited to repeat
  // and clamp-to-edge.
  void randomize_sampler(bool simple_wraps) {
    for (pipe_tex_wrap* wrap : {&sampler.wrap_s, &sampler.wrap_t, &sampler.wrap_r})
      *wrap =
          simple_wraps
              ? any_of({PIPE_TEX_WRAP_REPEAT, PIPE_TEX_WRAP_CLAMP_TO_EDGE})
              : any_of({PIPE_TEX_WRAP_REPEAT, PIPE_TEX_WRAP_CLAMP, PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                        PIPE_TEX_WRAP_CLAMP_TO_BORDER, PIPE_TEX_WRAP_MIRROR_REPEAT, PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE,
                        PIPE_TEX_WRAP_MIRROR_CLAMP, PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER});
    sampler.min_img_filter = pipe_tex_filter(random() % 2);
    sampler.mag_img_filter = pipe_tex_filter(random() % 2);
    sampler.min_mip_filter = pipe_tex_mipfilter(random() % 3);
    sampler.seamless_cube_map = random() % 3;
    // The repeated values make the neutral setting the likely one. The smallest maximum equals the
    // largest minimum, 0.3, so a drawn range may shrink to a single level but is never the wrong
    // way round.
    sampler.lod_bias = any_of({0.0f, 0.0f, 0.7f});
    sampler.min_lod = any_of({-1000.0f, -1000.0f, 0.3f});
    sampler.max_lod = any_of({1000.0f, 1000.0f, 1.2f, 0.3f});
    // The first two channels lie outside 0 to 1 on either side and no two are equal, so a border
    // that is clamped or has its channels exchanged gives a different result.
    sampler.border_color = {.f = {highest_border, lowest_border, 0.5, 0.25}};
    sampler.api_half_level_switch_over = random() % 2;
  }

  // GoogleTest constructs the fixture anew for each test, so each test starts the sequence from
  // the same seed. A failure at one CPU level therefore comes back with the same round number when
  // the test is run again.
  std::mt19937 random{unsigned(GetParam())};
  // Fields left out are zero. `max_lod` cannot be one of them, as a maximum of 0 would hold each
  // lookup at the first level; `min_lod` does stay 0, and tests that look at negative levels lower
  // it.
  pipe_sampler_state sampler = {.min_mip_filter = PIPE_TEX_MIPFILTER_NONE, .max_lod = 1000};
  static_sampler_unit units[3] = {};
  // Lives as long as the fixture, because for_each_vector() puts its address into the generated
  // code. make_unique value-initialises it, so units that no test binds start out empty.
  std::unique_ptr<brelvm_jit_resources> resources = std::make_unique<brelvm_jit_resources>();
  float coords[4][count] = {}, lods[count] = {}, references[count] = {}, out[4][count] = {};
  int3 offsets = {};
};
// The bit-for-bit and handle tests run their main part only at the `host` level; elsewhere they
// skip it or return early.
INSTANTIATE_TEST_SUITE_P(cpu, sampling, testing::Values(jit_cpu_level::sse2, jit_cpu_level::avx2, jit_cpu_level::host));

// The moduli 2, 3, 4, 5 and 7 make features meet in changing combinations. Round 15, for example,
// has simple wraps and no anisotropy (15 % 3 is 0), a depth comparison (15 % 5 is 0), reduction
// mode 2 (15 % 7 is 1) and offsets (odd), the last three as far as the texture's target allows
// them. Gathers fall on multiples of 4, which are even, so they run without offsets.
TEST_P(sampling, random_states_agree_with_the_reference) {
  for (int round = 0; round < 120 && !HasFailure(); ++round) {
    const test_texture texture = random_texture();
    const pipe_texture_target target = texture.key.target;
    const bool is_cube = target == PIPE_TEXTURE_CUBE || target == PIPE_TEXTURE_CUBE_ARRAY;
    const bool gathers = texture.dimensions() == 2 && round % 4 == 0;
    randomize_sampler(round % 3 == 0);
    // Neither explicit levels nor gathers filter anisotropically.
    sampler.max_anisotropy = round % 3 ? 16 : 0;
    // At a corner of a cube three faces meet and not four, so a seamless footprint there is one
    // texel short. Rounds with such cubes run without comparison and with the ordinary weighted
    // blend.
    const bool has_corners = is_cube && sampler.seamless_cube_map;
    sampler.unnormalized_coords = target == PIPE_TEXTURE_RECT;
    sampler.compare_mode = round % 5 == 0 && !has_corners;
    sampler.compare_func = PIPE_FUNC_LEQUAL;
    // A remainder of 0 gives mode 1, a remainder of 1 gives mode 2, and the other five give mode
    // 0, the weighted average.
    sampler.reduction_mode = pipe_tex_reduction_mode(round % 7 < 2 && !has_corners ? 1 + round % 7 : 0);
    offsets = round % 2 && !is_cube ? int3{-3, 2, 1} : int3{};
    for (int i = 0; i < count; ++i) {
      // Normalized coordinates cross several repeats on both sides of 0. Rectangles take
      // coordinates in texels, so theirs run from -20 to 20, past both edges of the widest
      // texture, which has 16.
      for (auto& axis : coords) axis[i] = real(-2.5, 2.5) * (sampler.unnormalized_coords ? 8 : 1);
      // Negative values magnify, and values above 2 lie beyond the last of three levels.
      lods[i] = real(-1.5, 3);
      references[i] = real(0, 1);
    }
    // Comes after the last change to `sampler`, so that the key, the record and the reference
    // agree on the state.
    bind(0, texture);
    SCOPED_TRACE(testing::Message() << "round " << round << " target " << int(target) << ' '
                                    << format_name(texture.key.format));
    // The key repeats what the state says: `shadow` has to go with compare_mode, and `offsets`
    // with offsets that are not zero. Gather rounds are multiples of 4, so round / 4 counts them
    // and the component cycles: round 20 is the sixth gather and takes component 5 % 4 = 1.
    sample({.shadow = sampler.compare_mode,
            .offsets = offsets != int3{},
            .op = gathers ? sample_op::gather : sample_op::sample,
            .lod = gathers ? lod_control::implicit : lod_control::explicit_lod,
            .gather_component = round / 4 % 4u});
    // Formats that fit in 8-bit channels may be filtered in bytes, which costs up to two steps of
    // 1/255. The others are filtered in floats and are held to a much smaller error.
    const bool in_bytes = format_fits_8unorm(pixel_format_description(texture.key.format));
    expect_reference(texture, in_bytes ? 2.0 / 255 : 2e-5, gathers ? round / 4 % 4 : -1);
  }
}

// Feeds NaN, infinities and huge values to the lookups, where an unchecked conversion or addition
// would lead to a texel address far outside the texture. The final check asks that a result is not
// below the lowest and not above the highest value; written as a negation it lets NaN through,
// because comparisons with NaN are false.
TEST_P(sampling, wild_operands_stay_inside_the_texture) {
  for (int round = 0; round < 40; ++round) {
    const test_texture texture = random_texture();
    randomize_sampler(round % 3 == 0);
    // Gives s and t the same wrap, drawn from all eight modes, on top of what randomize_sampler()
    // chose.
    if (round % 3 == 1) sampler.wrap_s = sampler.wrap_t = pipe_tex_wrap(random() % 8);
    sampler.max_anisotropy = round % 5 ? 0 : 16;
    for (int i = 0; i < count; ++i)
      for (float* value : {&coords[0][i], &coords[1][i], &coords[2][i], &coords[3][i], &lods[i]})
        *value = any_of<float>({NAN, INFINITY, -INFINITY, 3e9, -3e9, 1e30, 0, -1e-9, 1, 0.3});
    // The two extremes overflow 32 bits when added to almost any texel position of their sign.
    // They take part in even rounds, where the key below sets `offsets`.
    offsets = {INT32_MAX, INT32_MIN, 1000};
    bind(0, texture);
    const sample_op op = any_of({sample_op::sample, sample_op::sample, sample_op::fetch, sample_op::gather});
    // Fetches take no derivatives.
    const lod_control lod = lod_control(random() % (op == sample_op::fetch ? 3 : 4));
    // A fetch reads the same words as integers, so 1.0f stands for texel 1065353216, which is
    // outside each of these textures.
    sample({.offsets = round % 2 == 0, .op = op, .lod = lod}, [](brelvm_sample_params& params) {
      // The derivatives are built from the same wild values, so steps may be infinite or NaN too.
      // They are supplied in each round, whatever way of choosing the level the key names.
      params.derivs = {{params.lod, params.coords[1], params.lod}, {params.coords[0], params.lod, params.coords[3]}};
    });
    // Texels lie in [0, 1) and the border colour in [-1, 2]; a fetch outside the texture gives 0. A blend of these,
    // which is all that filtering makes, stays between them. Coordinates of NaN may give NaN, as they are undefined.
    for (int i = 0; i < count; ++i)
      for (int c = 0; c < 4; ++c)
        ASSERT_FALSE(out[c][i] < lowest_border || out[c][i] > highest_border)
            << "round " << round << " lane " << i << " component " << c << ": " << out[c][i];
  }
}

// Sets each quad's steps so that it has a level of its own, then compares the colours with the
// reference and the answers of a level query with the numbers themselves. Neighbouring quads share
// a vector where it has more than four lanes, so code that took one level for the whole vector
// would fail.
TEST_P(sampling, each_quad_takes_its_level_from_its_own_derivatives) {
  for (pipe_tex_mipfilter mip_filter : {PIPE_TEX_MIPFILTER_NEAREST, PIPE_TEX_MIPFILTER_LINEAR})
    for (pipe_format format : {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_FORMAT_R8G8B8A8_UNORM}) {
      // Five levels: 32, 16, 8, 4 and 2 texels wide, so the last has index 4.
      const test_texture texture(PIPE_TEXTURE_2D, format, {32, 32, 1}, 5);
      sampler.min_mip_filter = mip_filter;
      sampler.min_img_filter = PIPE_TEX_FILTER_LINEAR;
      // Lifts the lower clamp, which the fixture leaves at 0.
      sampler.min_lod = -1000;
      bind(0, texture);
      // The quick logarithm is exact at whole and half levels.
      const auto lod = [&](int quad) {
        // With linear mipmaps the quads go from -1.5 to 6 in halves, with nearest ones from -1.5
        // to 4.5 in steps of 0.4. The small addend keeps the nearest case off a tie: quad 5 lies
        // at 0.5001 and rounds to level 1 without doubt.
        return quad * (mip_filter == PIPE_TEX_MIPFILTER_LINEAR ? 0.5 : 0.4) - 1.5 + 0.0001;
      };
      // The texture is 32 texels wide, so a step of 2^lod / 32 in coordinates is 2^lod texels,
      // whose logarithm is the level wanted.
      lay_out_quads([&](int quad) { return std::exp2(lod(quad)) / 32; });
      for (int i = 0; i < count; ++i) lods[i] = lod(i / 4);
      sample({});
      expect_reference(texture, 2.0 / 255);

      // The query gives two numbers: the level that a lookup would read, held within the texture's
      // levels, and the level of detail before that. For quad 0 with linear mipmaps these are 0
      // and -1.4999.
      sample({.op = sample_op::lod_query});
      for (int i = 0; i < count; ++i) {
        const float clamped = std::clamp(lods[i], 0.0f, 4.0f);
        EXPECT_NEAR(out[0][i], mip_filter == PIPE_TEX_MIPFILTER_LINEAR ? clamped : std::round(clamped), 1e-3);
        EXPECT_NEAR(out[1][i], lods[i], 1e-3);
      }
    }
}

// The sampler's bias and clamps, and a bias from the shader, move a level of detail that the quads' steps give.
TEST_P(sampling, biases_and_clamps_act_on_a_measured_level_of_detail) {
  struct lod_state {
    float bias, min_lod, max_lod;
  };
  // In turn: nothing acts, a bias alone, a negative bias against a minimum, a maximum alone, bias
  // and both clamps, a range of a single level, and a maximum below 0, which keeps each lookup on
  // the magnifying side.
  constexpr lod_state states[] = {{0, -1000, 1000},   {0.7f, -1000, 1000}, {-0.6f, 0.3f, 1000}, {0, -1000, 1.2f},
                                  {0.3f, 0.3f, 1.2f}, {0, 1, 1},           {0, -1000, -0.5f}};
  const test_texture texture(PIPE_TEXTURE_2D, PIPE_FORMAT_R32G32B32A32_FLOAT, {32, 32, 1}, 5);
  // Each quad's steps lie 2^lod(quad) texels apart, away from the places where a level changes.
  const auto lod = [](int quad) { return quad * 0.4 - 1.45; };
  // The pattern has a period of 3 and quads one of 4, so the lanes of a quad get different biases:
  // 0, 0.2, -0.7 and 0 for the first. Code that took the bias of one lane for the whole quad would
  // be caught.
  const auto shader_bias = [](int i) { return std::array{0.0f, 0.2f, -0.7f}[i % 3]; };
  // The minifying and magnifying filters differ in both pairings, so that choosing the wrong one
  // of the two shows in the colour even where there are no mipmaps.
  for (pipe_tex_mipfilter mip : {PIPE_TEX_MIPFILTER_NONE, PIPE_TEX_MIPFILTER_NEAREST, PIPE_TEX_MIPFILTER_LINEAR})
    for (auto [min_filter, mag_filter] : {std::pair{PIPE_TEX_FILTER_LINEAR, PIPE_TEX_FILTER_NEAREST},
                                          std::pair{PIPE_TEX_FILTER_NEAREST, PIPE_TEX_FILTER_LINEAR}})
      for (const lod_state& state : states)
        for (lod_control control : {lod_control::implicit, lod_control::bias}) {
          // Replaces the whole state, so nothing carries over from the previous combination.
          sampler = {.min_img_filter = min_filter,
                     .min_mip_filter = mip,
                     .mag_img_filter = mag_filter,
                     .lod_bias = state.bias,
                     .min_lod = state.min_lod,
                     .max_lod = state.max_lod};
          bind(0, texture);
          lay_out_quads([&](int quad) { return std::exp2(lod(quad)) / 32; });
          for (int i = 0; i < count; ++i) lods[i] = control == lod_control::bias ? shader_bias(i) : 0;
          SCOPED_TRACE(testing::Message()
                       << "mip " << int(mip) << " min " << int(min_filter) << " bias " << state.bias << " lod range "
                       << state.min_lod << ".." << state.max_lod << " control " << int(control));
          sample({.lod = control});
          // The generated code was given only the shader's bias and measured the rest from the
          // steps. The reference measures nothing, so it needs the sum: lane 5, in quad 1, has
          // -1.05 from its steps and -0.7 from the shader, in all -1.75. The sampler's own bias
          // and clamps are left out here, as the reference takes them from `sampler`.
          for (int i = 0; i < count; ++i) lods[i] += lod(i / 4);
          expect_reference(texture, 2e-3);
          if (HasFailure()) return;
        }
}

// A level of detail halfway between two levels takes the finer, on the quick path from the steps' exponent as on the
// others: quads turned by 45 degrees whose steps are sqrt(2) * 2^k texels long lie at k + 0.5.
TEST_P(sampling, a_level_of_detail_halfway_between_levels_takes_the_finer) {
  const test_texture texture(PIPE_TEXTURE_2D, PIPE_FORMAT_R32G32B32A32_FLOAT, {32, 32, 1}, 5);
  sampler.min_img_filter = sampler.mag_img_filter = PIPE_TEX_FILTER_LINEAR;
  sampler.min_mip_filter = PIPE_TEX_MIPFILTER_NEAREST;
  bind(0, texture);
  for (int i = 0; i < count; ++i) {
    // Levels 0 to 3 repeat every four quads, which leaves a coarser level below each of them in a
    // texture of five.
    const int quad = i / 4, level = quad % 4;
    const float step = std::exp2(level) / 32;
    // With a step d the four pixels lie at (0, 0), (d, d), (-d, d) and (0, 2d). Moving by one
    // pixel in x or in y changes both coordinates by d, which makes either step sqrt(2) * d long.
    coords[0][i] = (quad * 7 % 16 + 8.25) / 32 + (i % 2 - i / 2 % 2) * step;
    coords[1][i] = (quad * 5 % 16 + 8.25) / 32 + (i % 2 + i / 2 % 2) * step;
    // Serves twice: as the level for the explicit lookup, and as the reference's level for both.
    lods[i] = level + 0.5;
  }
  for (const lod_control control : {lod_control::implicit, lod_control::explicit_lod}) {
    sample({.lod = control});
    SCOPED_TRACE(int(control));
    expect_reference(texture, 1e-5);
  }
  // A query names the level that the lookup reads.
  sample({.op = sample_op::lod_query});
  for (int i = 0; i < count; ++i) {
    // Compared exactly: lane 20 is in quad 5, whose level is 1, so the query has to answer 1 for
    // the level read and 1.5 for the level of detail.
    EXPECT_EQ(out[0][i], i / 4 % 4) << i;
    EXPECT_FLOAT_EQ(out[1][i], lods[i]) << i;
  }
}

// Texels of bytes blend two levels by the fraction truncated to 256ths: below 1/256 the finer level alone.
TEST_P(sampling, bytes_blend_levels_by_whole_256ths_of_the_fraction) {
  test_texture texture(PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM, {4, 4, 1}, 2);
  // Level 0 is filled with 0 and level 1 with 255, so the red channel of a blend is the weight of
  // the coarser level itself.
  for (int level = 0; level < 2; ++level)
    for (int y = 0; y < texture.size(level)[1]; ++y)
      for (int x = 0; x < texture.size(level)[0]; ++x)
        std::memset(texture.texel_address(level, {x, y, 0}), level * 255, 4);
  sampler.min_img_filter = sampler.mag_img_filter = PIPE_TEX_FILTER_NEAREST;
  sampler.min_mip_filter = PIPE_TEX_MIPFILTER_LINEAR;
  bind(0, texture);
  // Pairs of a level of detail and the weight expected from it. Times 256, the fractions are 0.77,
  // 1.7, 128.7 and 255.7, and truncation leaves 0, 1, 128 and 255. Rounding to nearest would give
  // a different weight for each of them.
  const std::pair<float, float> fractions[] = {
      {0.003f, 0}, {1.7f / 256, 1.0f / 256}, {128.7f / 256, 128.0f / 256}, {0.999f, 255.0f / 256}};
  for (int i = 0; i < count; ++i) {
    coords[0][i] = coords[1][i] = 0.4f;
    lods[i] = fractions[i % std::size(fractions)].first;
  }
  sample({.lod = lod_control::explicit_lod});
  for (int i = 0; i < count; ++i) {
    const auto [fraction, weight] = fractions[i % std::size(fractions)];
    // The result is itself a byte, which may be half a step of 1/255 away: a weight of 128/256
    // falls on 127.5. An allowance of 0.6 steps covers that and is still too small to let the
    // neighbouring weight pass.
    EXPECT_NEAR(out[0][i], weight, 0.6 / 255) << "fraction " << fraction;
    // Below 1/256 the coarser level must not contribute at all, so here the value has to be
    // exactly 0.
    if (weight == 0) EXPECT_EQ(out[0][i], 0) << "fraction " << fraction;
  }
}

TEST_P(sampling, cube_derivatives_are_taken_on_the_face) {
  const test_texture texture(PIPE_TEXTURE_CUBE, PIPE_FORMAT_R8G8B8A8_UNORM, {64, 64, 6}, 7);
  sampler.min_mip_filter = PIPE_TEX_MIPFILTER_LINEAR;
  bind(0, texture);
  // Each face in turn from a distance of 2, where a step of 1/4 is four texels.
  for (int i = 0; i < count; ++i) {
    // Faces come in pairs, one pair for each axis: face 3, for example, is the negative side of
    // axis 1.
    const int face = i / 4 % 6, major = face / 2;
    coords[major][i] = face % 2 ? -2 : 2;
    // Dividing by the major coordinate of 2 and mapping -1..1 to the face's 64 texels turns a step
    // of 0.25 into 0.25 / 2 / 2 * 64 = 4 texels, and the step of 0.125 on the other axis into 2.
    // The longer one decides, and log2(4) is the 2 expected below. Both coordinates stay smaller
    // than 2 in size, so the face does not change within a quad.
    coords[(major + 1) % 3][i] = 0.5 + i % 2 * 0.25;
    coords[(major + 2) % 3][i] = -1 + i / 2 % 2 * 0.125;
  }
  sample({.op = sample_op::lod_query});
  for (float lod : out[1]) EXPECT_NEAR(lod, 2, 1e-4);
}

TEST_P(sampling, anisotropic_probes_follow_the_given_derivatives) {
  const test_texture texture(PIPE_TEXTURE_2D, PIPE_FORMAT_R32G32B32A32_FLOAT, {16, 16, 1}, 5);
  sampler = {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
             .min_mip_filter = PIPE_TEX_MIPFILTER_LINEAR,
             .mag_img_filter = PIPE_TEX_FILTER_LINEAR,
             .max_anisotropy = 8,
             .max_lod = 1000};
  bind(0, texture);
  // The point lies on the edge between texels 5 and 6 in the middle of row 2. `lods` carries the
  // length of a derivative and not a level: 0 in even lanes and 4 texels in odd ones, so that two
  // neighbours in a quad need different numbers of probes.
  for (int i = 0; i < count; ++i) coords[0][i] = 6 / 16.0, coords[1][i] = 2.5 / 16, lods[i] = i % 2 * 4 / 16.0;
  sample({.lod = lod_control::derivatives}, [](brelvm_sample_params& params) {
    // Odd lanes get a footprint of 4 texels along s and 1 along t. The short side selects level 0
    // and the ratio asks for four probes, within the maximum of 8.
    params.derivs.ddx[0] = params.lod;
    params.derivs.ddy[1] = params.lod / 4;
  });
  const auto red = [&](int x) { return texture.texel(0, {x, 2, 0})[0]; };
  // Without a footprint there is one bilinear lookup, halfway between the two texels. In lane 1
  // the four probes lie a texel apart around the edge, at 4.5, 5.5, 6.5 and 7.5, which are the
  // centres of texels 4 to 7, so the result is their plain average.
  EXPECT_NEAR(out[0][0], (red(5) + red(6)) / 2, 1e-5);
  EXPECT_NEAR(out[0][1], (red(4) + red(5) + red(6) + red(7)) / 4, 1e-5);
}

TEST_P(sampling, fetches_and_sizes_use_each_lane_s_level) {
  test_texture texture(PIPE_TEXTURE_2D_ARRAY, PIPE_FORMAT_R16G16_UINT, {13, 7, 3}, 4);
  // The view begins at level 1 of four, so a shader's level 0 is the texture's level 1, and the
  // levels it may name are 0 to 2.
  texture.record.first_level = 1;
  // Red comes from the texel's green, blue is a constant 0, and alpha stays alpha, which a format
  // of two channels reads as 1.
  texture.key.swizzle = make_swizzle("yx0w");
  bind(0, texture);
  // Runs from -1 to 3, thus one step outside the view's levels at either end.
  const auto lod = [](int i) { return i % 5 - 1; };
  // x starts at -1 and the layer reaches 3, while the array has layers 0 to 2. The periods 7, 3, 4
  // and 5 differ, so lanes next to each other combine valid and invalid operands in different
  // ways.
  const auto place = [](int i) { return int3{i % 7 - 1, i % 3, i % 4}; };
  for (int i = 0; i < count; ++i) {
    for (int axis = 0; axis < 3; ++axis) set_integer(coords[axis][i], place(i)[axis]);
    set_integer(lods[i], lod(i));
  }
  sample({.op = sample_op::fetch, .lod = lod_control::explicit_lod});
  for (int i = 0; i < count; ++i) {
    bool inside = lod(i) >= 0 && lod(i) < 3;
    // The conversion to unsigned turns -1 into a huge number, so one comparison covers both ends.
    // The loop stops at the first axis that fails.
    for (int axis = 0; axis < 3 && inside; ++axis) inside = unsigned(place(i)[axis]) < texture.size(1 + lod(i))[axis];
    // Component 1 of the texel because of the swizzle. The reference returns integer texels as
    // bits in floats, hence the cast.
    EXPECT_EQ(integer(0, i), inside ? std::bit_cast<int>(texture.texel(1 + lod(i), place(i))[1]) : 0) << i;
    // Alpha is the integer 1 even for a fetch outside the texture.
    EXPECT_EQ(integer(3, i), 1);
  }

  for_each_vector([&](const jit_resources_ptr& in, auto load) {
    return brelvm_soa_sampler(units).emit_size_query(in.address().state(), {.length = lanes(),
                                                                            .target = PIPE_TEXTURE_2D_ARRAY,
                                                                            .is_sviewinfo = true,
                                                                            .explicit_lod = load(lods),
                                                                            .resources = in});
  });
  for (int i = 0; i < count; ++i) {
    // A level outside the view answers with sizes of 0, but the fourth component, the number of
    // levels, is 3 in each lane: four levels less the one that the view skips.
    EXPECT_EQ((int3{integer(0, i), integer(1, i), integer(2, i)}),
              lod(i) >= 0 && lod(i) < 3 ? texture.size(1 + lod(i)) : int3{});
    EXPECT_EQ(integer(3, i), 3);
  }
}

// Integers cannot be blended: a filtered lookup of them gives zeros, while a fetch gives their bits.
TEST_P(sampling, integer_texels_are_fetched_but_not_filtered) {
  const test_texture texture(PIPE_TEXTURE_2D, PIPE_FORMAT_R32_UINT, {4, 4, 1}, 1);
  sampler.min_img_filter = PIPE_TEX_FILTER_NEAREST;
  sampler.mag_img_filter = PIPE_TEX_FILTER_LINEAR;
  bind(0, texture);
  // All lanes share one place, so the steps are 0 and the lookup magnifies, which selects the
  // linear filter.
  for (int i = 0; i < count; ++i) coords[0][i] = coords[1][i] = 0.3f;
  sample({});
  for (int i = 0; i < count; ++i) EXPECT_EQ((int3{integer(0, i), integer(1, i), integer(3, i)}), (int3{})) << i;

  for (int i = 0; i < count; ++i) set_integer(coords[0][i], i % 4), set_integer(coords[1][i], i / 4 % 4);
  sample({.op = sample_op::fetch});
  // Guards the test against itself: if the texture held one value throughout, a fetch from the
  // wrong place would pass too.
  std::set<uint32_t> seen;
  for (int i = 0; i < count; ++i) {
    const uint32_t expected = std::bit_cast<uint32_t>(texture.texel(0, {i % 4, i / 4 % 4, 0})[0]);
    EXPECT_EQ(std::bit_cast<uint32_t>(out[0][i]), expected) << i;
    seen.insert(expected);
  }
  // The lanes reach 16 texels, more than 8 of which must differ.
  EXPECT_GT(seen.size(), 8u);
}

// A buffer answers with at most 2^27 texels, and a cube array with its cubes rather than its faces.
TEST_P(sampling, sizes_count_what_a_shader_may_address) {
  const test_texture cubes(PIPE_TEXTURE_CUBE_ARRAY, PIPE_FORMAT_R8G8B8A8_UNORM, {4, 4, 18}, 1);
  bind(0, cubes);
  // A buffer has no test_texture here, so its key is written by hand; its record follows in the
  // loop below.
  units[1].texture = {.format = PIPE_FORMAT_R8_UNORM, .res_format = PIPE_FORMAT_R8_UNORM, .target = PIPE_BUFFER};
  const struct {
    pipe_texture_target target;
    uint32_t width;
    // A cube array of 18 faces answers 3 cubes, and a buffer of 2^28 texels is cut to 2^27. A
    // buffer's other sizes are 0.
    int3 expected;
  } cases[] = {{PIPE_TEXTURE_CUBE_ARRAY, 4, {4, 4, 3}},
               {PIPE_BUFFER, 1u << 28, {1 << 27, 0, 0}},
               {PIPE_BUFFER, 1000, {1000, 0, 0}}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.width);
    // Buffers take unit 1 and the cube array unit 0. The record of unit 0 stays as bind() left it.
    const unsigned unit = each.target == PIPE_BUFFER;
    if (unit) resources->textures[unit] = {.width = each.width, .height = 1, .depth = 1};
    for_each_vector([&](const jit_resources_ptr& in, auto) {
      return brelvm_soa_sampler(units).emit_size_query(
          in.address().state(),
          {.length = lanes(), .target = each.target, .is_sviewinfo = true, .resources = in, .texture_unit = unit});
    });
    EXPECT_EQ((int3{integer(0, 0), integer(1, 0), integer(2, 0)}), each.expected);
  }
}

// Code whose key leaves the swizzle to the texture's record gives, bit for bit, what code with that swizzle in its key
// gives: for samples, fetches and gathers, with constants of the format's own kind.
TEST_P(sampling, a_swizzle_from_the_record_gives_what_one_in_the_key_gives) {
  const sample_key keys[] = {{},
                             {.op = sample_op::fetch, .lod = lod_control::explicit_lod},
                             {.op = sample_op::gather, .gather_component = 1},
                             {.op = sample_op::gather, .gather_component = 3}};
  for (const pipe_format format : {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R16G16_UINT, PIPE_FORMAT_L8A8_UNORM}) {
    test_texture texture(PIPE_TEXTURE_2D, format, {9, 6, 1}, 1);
    // Integers need the nearest filter: a linear lookup of them gives zeros, and zeros would agree
    // under any swizzle.
    sampler.min_img_filter = sampler.mag_img_filter =
        format_is_pure_integer(format) ? PIPE_TEX_FILTER_NEAREST : PIPE_TEX_FILTER_LINEAR;
    for (const swizzle4& swizzle :
         {make_swizzle("yx0w"), make_swizzle("wzyx"), make_swizzle("1x0y"), make_swizzle("zzzw"), make_swizzle("xyz1")})
      for (const sample_key& key : keys) {
        // A fetch needs integer positions within the 9 x 6 texels, which the first 54 lanes cover;
        // samples and gathers need floats. The operand arrays are shared, so they are rewritten
        // for each key.
        if (key.op == sample_op::fetch)
          for (int i = 0; i < count; ++i) set_integer(coords[0][i], i % 9), set_integer(coords[1][i], i / 9 % 6);
        else
          lay_out_quads([](int quad) { return 0.03 * (quad % 3); });
        // The record holds the packed swizzle in both runs. The two differ only in whether the key
        // names the swizzle or holds swizzle_from_record, which tells the code to read the record.
        const auto results = [&](const swizzle4& in_key) {
          texture.key.swizzle = in_key;
          texture.record.swizzle = pack_record_swizzle(swizzle);
          return sample_bits(texture, texture.key, key);
        };
        const auto fixed = results(swizzle), read = results(swizzle_from_record);
        for (int c = 0; c < 4; ++c)
          for (int i = 0; i < count; ++i)
            ASSERT_EQ(read[c][i], fixed[c][i]) << format_name(format) << " swizzle " << testing::PrintToString(swizzle)
                                               << " op " << int(key.op) << " component " << c << " lane " << i;
      }
  }
}

// The formats that `stand_in` gives a stand-in for, and that the format library fetches to compare with: all but 3-D
// blocks and YUV.
std::vector<pipe_format> formats_decoded_by(pipe_format (*stand_in)(pipe_format)) {
  std::vector<pipe_format> formats;
  for (unsigned f = PIPE_FORMAT_NONE + 1; f < PIPE_FORMAT_COUNT; ++f) {
    const pipe_format format = pipe_format(f);
    // Two reasons to pass a format over: `stand_in` answers PIPE_FORMAT_NONE, which is 0, or the
    // library has no fetch function, so there would be nothing to compare with.
    if (!stand_in(format) || !pixel_format_fetch_function(format)) continue;
    const format_description& description = pixel_format_description(format);
    if (description.block_depth <= 1 && description.colorspace != FORMAT_COLORSPACE_YUV) formats.push_back(format);
  }
  return formats;
}

// Every format whose texels the host routine decodes, sampled through it with the key of its stand-in: as its own code
// reads it, and as the pixel-format library reads it, with swizzles from the record; and to the bit as that, where the
// routine finds the blocks too.
TEST_P(sampling, a_format_decoded_apart_reads_as_its_own_code_reads_it) {
  // The host routine rounds as code for this processor does, and bits agree only between code for the same one.
  if (GetParam() != jit_cpu_level::host) GTEST_SKIP();
  // The format's number picks one of these, so the swizzles are spread over the formats without
  // multiplying the run time by four.
  const swizzle4 swizzles[] = {make_swizzle("wzyx"), make_swizzle("1x0y"), make_swizzle("zzzw"), make_swizzle("yx0w")};
  const sample_key keys[] = {
      {}, {.op = sample_op::fetch, .lod = lod_control::explicit_lod}, {.op = sample_op::gather, .gather_component = 2}};
  const std::vector<pipe_format> formats = formats_decoded_by(brelvm_decoder_stand_in);
  for (const pipe_format format : formats) {
    const unsigned f = format;
    const format_description& description = pixel_format_description(format);
    test_texture texture(PIPE_TEXTURE_2D, format, {8, 8, 1}, 1);
    const bool is_integer = format_is_pure_integer(format);
    sampler.min_img_filter = sampler.mag_img_filter = is_integer ? PIPE_TEX_FILTER_NEAREST : PIPE_TEX_FILTER_LINEAR;
    const swizzle4 swizzle = swizzles[f % std::size(swizzles)];
    texture.key.swizzle = swizzle_from_record;
    texture.record.swizzle = pack_record_swizzle(swizzle);
    texture.record.format = format;
    // As defer_texel_decoding() leaves it, where the sampler keeps the byte filter from the format.
    static_sampler_unit deferred = {units[0].sampler, texture.key};
    deferred.texture.format = deferred.texture.res_format = brelvm_decoder_stand_in(format);
    deferred.texture.decode_from_record = true;
    // One stage further: starts from the deferred key and hands the layout of the blocks to the
    // decoder as well.
    static_sampler_unit laid_out = deferred;
    defer_texel_layout(laid_out);

    for (const sample_key& key : keys) {
      if (key.op == sample_op::fetch)
        for (int i = 0; i < count; ++i) set_integer(coords[0][i], i % 8), set_integer(coords[1][i], i / 8 % 8);
      else
        lay_out_quads([](int quad) { return 0.04 * (quad % 3); });
      // Rebinds for each key, as the previous call left another key in unit 0. Returns floats,
      // since some of the comparisons below allow a tolerance.
      const auto results = [&](const static_texture_key& key_of_texture) {
        bind(0, texture);
        units[0].texture = key_of_texture;
        sample(key);
        std::array<std::array<float, count>, 4> values;
        std::memcpy(values.data(), out, sizeof out);
        return values;
      };
      const auto own = results(texture.key), apart = results(deferred.texture);
      // Texel fetches keep the layout in their code.
      if (key.op != sample_op::fetch)
        ASSERT_EQ(std::memcmp(results(laid_out.texture).data(), apart.data(), sizeof apart), 0)
            << format_name(format) << " laid out by the decoder, op " << int(key.op);
      // The byte filter rounds filtered 8-bit channels to 8 bits; the decoders are filtered in floats.
      const bool in_bytes = key.op == sample_op::sample && format_fits_8unorm(description);
      for (int c = 0; c < 4; ++c)
        for (int i = 0; i < count; ++i) {
          SCOPED_TRACE(testing::Message()
                       << format_name(format) << " op " << int(key.op) << " component " << c << " lane " << i);
          // Fetches, gathers and samples filtered in floats must agree to the bit. Where one side
          // blends in bytes and the other in floats, two steps of 1/255 are allowed.
          if (!in_bytes) {
            ASSERT_EQ(std::bit_cast<uint32_t>(apart[c][i]), std::bit_cast<uint32_t>(own[c][i]));
          } else {
            ASSERT_NEAR(apart[c][i], own[c][i], 2.0 / 255);
          }
        }
      // The comparison with the library is for filtered colours; the rest has already been
      // compared with the format's own code.
      if (key.op != sample_op::sample || is_integer) continue;
      // Blocks and sRGB are decoded through eight bits.
      const bool through_bytes =
          in_bytes || description.layout != FORMAT_LAYOUT_PLAIN || description.colorspace == FORMAT_COLORSPACE_SRGB;
      const double tolerance = through_bytes ? 2.0 / 255 : 1e-5;
      for (int i = 0; i < count; ++i) {
        const color4 texel = texture.sample(sampler, {{coords[0][i], coords[1][i]}});
        // The two constants a swizzle can name, in the order of FORMAT_SWIZZLE_0 and
        // FORMAT_SWIZZLE_1. For "1x0y" the first component is expected[1] = 1 and the second is
        // texel[0]. The swizzle is applied here by hand, to a texel whose channels are in their
        // usual order.
        const color4 expected = {0, 1};
        for (int c = 0; c < 4; ++c) {
          const float wanted =
              swizzle[c] <= FORMAT_SWIZZLE_W ? texel[swizzle[c]] : expected[swizzle[c] - FORMAT_SWIZZLE_0];
          // Floating-point formats may hold infinities and NaN, for which a difference has no
          // meaning.
          if (!std::isfinite(wanted)) continue;
          // The tolerance is absolute up to a size of 1 and relative above it, because large
          // values in float formats carry proportionally large rounding errors.
          ASSERT_NEAR(apart[c][i], wanted, tolerance * std::max(1.0f, std::abs(wanted)))
              << format_name(format) << " component " << c << " lane " << i;
        }
      }
    }
  }
  // If the list were empty, the loop would check nothing and the test would still pass.
  EXPECT_GT(formats.size(), 100u);
}

// Every format that the byte filter reads and the host routine decodes, read as bytes from the decoder, which finds
// the blocks, with the key of the byte stand-in: bit for bit as its own code reads it, filtered, mipmapped and
// gathered.
TEST_P(sampling, a_format_read_as_bytes_from_the_decoder_reads_as_its_own_code_reads_it) {
  if (GetParam() != jit_cpu_level::host) GTEST_SKIP();
  const sample_key keys[] = {{}, {.op = sample_op::gather, .gather_component = 3}};
  const swizzle4 swizzle = make_swizzle("zx1y");
  const std::vector<pipe_format> formats = formats_decoded_by(brelvm_decoder_byte_stand_in);
  for (const pipe_format format : formats) {
    const unsigned f = format;
    test_texture texture(PIPE_TEXTURE_2D, format, {8, 8, 1}, 2);
    sampler.min_img_filter = sampler.mag_img_filter = PIPE_TEX_FILTER_LINEAR;
    // Formats with odd numbers blend the two levels, those with even numbers read one, so both
    // ways of filtering are run over the list.
    sampler.min_mip_filter = f % 2 ? PIPE_TEX_MIPFILTER_LINEAR : PIPE_TEX_MIPFILTER_NONE;
    texture.key.swizzle = swizzle_from_record;
    texture.record.swizzle = pack_record_swizzle(swizzle);
    texture.record.format = format;
    static_sampler_unit as_bytes = {units[0].sampler, texture.key};
    // The sampler part of the unit is whatever the last bind() left, so it is filled from the
    // current state before defer_texel_layout() reads it: whether the layout may be left to the
    // record depends on the sampler as well.
    fill_static_sampler_key(as_bytes.sampler, &sampler);
    defer_texel_layout(as_bytes);
    // Without this the comparison below could pass by setting a format's own code against itself.
    ASSERT_TRUE(as_bytes.texture.layout_from_record) << format_name(format);
    for (const sample_key& key : keys) {
      // The quads' steps are 0, 1.6, 3.2 and 4.8 texels of the first level, so some magnify and
      // others reach the second level.
      lay_out_quads([](int quad) { return 0.2 * (quad % 4); });
      const result_bits own = sample_bits(texture, texture.key, key),
                        read = sample_bits(texture, as_bytes.texture, key);
      for (int c = 0; c < 4; ++c)
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(read[c][i], own[c][i])
              << format_name(format) << " op " << int(key.op) << " component " << c << " lane " << i;
    }
  }
  sampler.min_mip_filter = PIPE_TEX_MIPFILTER_NONE;
  EXPECT_GT(formats.size(), 10u);
}

// What a view's key keeps of its format: the byte filter's formats stay where it may read them, and no format stays
// where the border colour, a buffer, a sparse texture or a view of another format needs its code.
TEST(texel_decoding, is_left_to_the_record_only_where_the_code_needs_no_format) {
  const pipe_tex_wrap repeat = PIPE_TEX_WRAP_REPEAT, border = PIPE_TEX_WRAP_CLAMP_TO_BORDER,
                      mirror = PIPE_TEX_WRAP_MIRROR_REPEAT;
  // One view and sampler, with `deferred` for whether defer_texel_decoding() is expected to hand
  // the format to the record.
  struct decoding_case {
    pipe_format format;
    pipe_texture_target target;
    pipe_tex_wrap wrap_s, wrap_t;
    bool deferred;
    pipe_format res_format = PIPE_FORMAT_NONE;  // none for the view's own
    bool tiled = false;
  };
  const decoding_case cases[] = {
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_TEXTURE_2D, repeat, repeat, true},
      {PIPE_FORMAT_R32_FLOAT, PIPE_TEXTURE_2D_ARRAY, repeat, repeat, true},
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_TEXTURE_2D, repeat, border, false},
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_TEXTURE_1D, repeat, border, true},  // t is not a coordinate
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_BUFFER, repeat, repeat, false},
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_TEXTURE_2D, repeat, repeat, false, PIPE_FORMAT_R32G32B32A32_UINT},
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_TEXTURE_2D, repeat, repeat, false, PIPE_FORMAT_NONE, true},
      {PIPE_FORMAT_R10G10B10A2_UNORM, PIPE_TEXTURE_2D, repeat, repeat, true},
      // Generated code decodes these much faster than the host routine.
      {PIPE_FORMAT_R9G9B9E5_FLOAT, PIPE_TEXTURE_CUBE, repeat, repeat, false},
      {PIPE_FORMAT_R11G11B10_FLOAT, PIPE_TEXTURE_2D, repeat, repeat, false},
      {PIPE_FORMAT_R16G16B16A16_FLOAT, PIPE_TEXTURE_2D, repeat, repeat, false},
      {PIPE_FORMAT_R16_FLOAT, PIPE_TEXTURE_2D_ARRAY, mirror, mirror, false},
      {PIPE_FORMAT_R16G16_UNORM, PIPE_TEXTURE_2D, repeat, repeat, false},
      {PIPE_FORMAT_R16G16B16A16_SNORM, PIPE_TEXTURE_3D, repeat, repeat, false},
      {PIPE_FORMAT_R16_UINT, PIPE_TEXTURE_2D, repeat, repeat, false},
      {PIPE_FORMAT_Z16_UNORM, PIPE_TEXTURE_2D, repeat, repeat, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_TEXTURE_2D, mirror, mirror, false},  // no stand-in
      {PIPE_FORMAT_R8_UNORM, PIPE_TEXTURE_2D, repeat, repeat, false},        // the byte filter reads it
      {PIPE_FORMAT_R8_UNORM, PIPE_TEXTURE_2D, mirror, repeat, true},
      {PIPE_FORMAT_R8G8_UINT, PIPE_TEXTURE_2D, repeat, repeat, true},
      {PIPE_FORMAT_DXT1_RGB, PIPE_TEXTURE_2D, repeat, repeat, false},
      {PIPE_FORMAT_DXT1_RGB, PIPE_TEXTURE_2D, mirror, mirror, true},
  };
  for (const decoding_case& c : cases) {
    // Built without bind(), as defer_texel_decoding() works on keys alone: no texture exists and
    // no code is generated. PIPE_FORMAT_NONE is 0, so a case that names no resource format gets
    // the view's own.
    static_sampler_unit unit = {{.wrap_s = c.wrap_s, .wrap_t = c.wrap_t, .wrap_r = repeat},
                                {.format = c.format,
                                 .res_format = c.res_format ? c.res_format : c.format,
                                 .swizzle = identity_swizzle,
                                 .target = c.target,
                                 .res_target = c.target,
                                 .tiled = c.tiled}};
    // A refusal has to leave the key exactly as it was, not merely leave the flag unset, or the
    // code made from it would describe another format.
    const static_texture_key before = unit.texture;
    defer_texel_decoding(unit);
    SCOPED_TRACE(testing::Message() << format_name(c.format) << " target " << int(c.target) << " wraps "
                                    << int(c.wrap_s) << ' ' << int(c.wrap_t));
    EXPECT_EQ(unit.texture.decode_from_record, c.deferred);
    if (!c.deferred) {
      EXPECT_EQ(unit.texture, before);
      continue;
    }
    const pipe_format stand_in = brelvm_decoder_stand_in(c.format);
    EXPECT_EQ(unit.texture.format, stand_in);
    EXPECT_EQ(unit.texture.res_format, stand_in);
    EXPECT_EQ(format_block_bytes(stand_in), format_block_bytes(c.format));
  }
  // The layout too, for code of every format of one type, unless a depth reference is compared.
  const std::pair<pipe_format, pipe_format> layouts[] = {
      {PIPE_FORMAT_DXT1_RGB, PIPE_FORMAT_R32G32B32A32_FLOAT},
      {PIPE_FORMAT_R10G10B10A2_UNORM, PIPE_FORMAT_R32G32B32A32_FLOAT},
      {PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_R32G32B32A32_FLOAT},
      {PIPE_FORMAT_R8G8_UINT, PIPE_FORMAT_R32G32B32A32_UINT},
      {PIPE_FORMAT_R32_SINT, PIPE_FORMAT_R32G32B32A32_SINT}};
  for (const auto& [format, stand_in] : layouts)
    for (const bool compares : {false, true}) {
      SCOPED_TRACE(testing::Message() << format_name(format) << (compares ? " compared" : ""));
      static_sampler_unit unit = {
          {.wrap_s = mirror, .wrap_t = mirror, .wrap_r = repeat, .compare_mode = compares},
          {.format = format, .res_format = format, .swizzle = identity_swizzle, .target = PIPE_TEXTURE_2D}};
      // Decoding is deferred first and the layout after it; `decoded` keeps the key in between,
      // which is what a unit with a depth comparison has to stay at.
      defer_texel_decoding(unit);
      ASSERT_TRUE(unit.texture.decode_from_record);
      const static_texture_key decoded = unit.texture;
      defer_texel_layout(unit);
      if (compares) {
        EXPECT_EQ(unit.texture, decoded);
        continue;
      }
      EXPECT_TRUE(unit.texture.layout_from_record);
      EXPECT_EQ(unit.texture.format, stand_in);
      EXPECT_EQ(unit.texture.res_format, stand_in);
    }
  // Formats that the byte filter reads take the byte stand-in; one without a stand-in keeps its code.
  for (const pipe_format format : {PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_DXT1_RGB, PIPE_FORMAT_R8G8B8A8_UNORM}) {
    static_sampler_unit unit = {
        {.wrap_s = repeat, .wrap_t = repeat, .wrap_r = repeat},
        {.format = format, .res_format = format, .swizzle = identity_swizzle, .target = PIPE_TEXTURE_2D}};
    defer_texel_decoding(unit);
    // Taken after the first step, so that the check below is about defer_texel_layout() alone.
    const static_texture_key before = unit.texture;
    defer_texel_layout(unit);
    if (!brelvm_decoder_stand_in(format)) {
      EXPECT_EQ(unit.texture, before) << format_name(format);
      continue;
    }
    // With repeating wraps these formats are kept from the first deferral, as the cases above
    // show, so here the second call has to set both flags.
    EXPECT_TRUE(unit.texture.decode_from_record && unit.texture.layout_from_record) << format_name(format);
    EXPECT_EQ(unit.texture.format, brelvm_decoder_byte_stand_in(format));
    EXPECT_TRUE(brelvm_byte_filter_fits(unit.sampler, unit.texture)) << format_name(format);
  }

  // Formats of one kind share their stand-in, and formats of another do not.
  EXPECT_EQ(brelvm_decoder_stand_in(PIPE_FORMAT_R16_UNORM), brelvm_decoder_stand_in(PIPE_FORMAT_R16_SNORM));
  // All these pairs have blocks of equal size, so size alone does not decide: R16 and R8G8 both
  // take two bytes, Z32_FLOAT and Z32_UNORM four.
  EXPECT_NE(brelvm_decoder_stand_in(PIPE_FORMAT_R16_UNORM), brelvm_decoder_stand_in(PIPE_FORMAT_R8G8_UNORM));
  EXPECT_NE(brelvm_decoder_stand_in(PIPE_FORMAT_R16_UNORM), brelvm_decoder_stand_in(PIPE_FORMAT_R16_UINT));
  EXPECT_NE(brelvm_decoder_stand_in(PIPE_FORMAT_Z32_FLOAT), brelvm_decoder_stand_in(PIPE_FORMAT_Z32_UNORM));
}

// Putting a constant in place of a channel keeps the swizzle in the key; reading a channel from
// another's place moves it to the record. "x001" leaves x where it is and stays, while "xxx1"
// reads x for y and z and is deferred.
TEST(view_swizzle, only_one_that_moves_channels_is_left_to_the_record) {
  const std::pair<swizzle4, bool> cases[] = {
      {identity_swizzle, false},     {make_swizzle("xyz1"), false}, {make_swizzle("x001"), false},
      {make_swizzle("000w"), false}, {make_swizzle("yxzw"), true},  {make_swizzle("xxx1"), true},
      {make_swizzle("xxxx"), true},  {make_swizzle("wzyx"), true},
  };
  for (const auto& [swizzle, deferred] : cases) {
    static_texture_key key = {.format = PIPE_FORMAT_R8G8B8A8_UNORM, .swizzle = swizzle, .target = PIPE_TEXTURE_2D};
    defer_view_swizzle(key);
    EXPECT_EQ(key.swizzle, deferred ? swizzle_from_record : swizzle) << testing::PrintToString(swizzle);
    key = {.format = PIPE_FORMAT_R8G8B8A8_UNORM, .swizzle = swizzle, .target = PIPE_BUFFER};
    defer_view_swizzle(key);
    EXPECT_EQ(key.swizzle, swizzle) << "a buffer has no swizzle";
  }
}

// The lod-range bits decide which clamps are generated at all, so a wrong one drops a clamp that changes the level.
TEST(sampler_key, lod_range_bits_are_set_only_where_a_clamp_can_change_the_level) {
  // The state given, then the five bits expected from it.
  struct lod_case {
    pipe_tex_mipfilter mip;
    pipe_tex_filter mag;
    float bias, min_lod, max_lod;
    bool equal, apply_min, apply_max, bias_set, max_positive;
  };
  constexpr auto none = PIPE_TEX_MIPFILTER_NONE, linear_mip = PIPE_TEX_MIPFILTER_LINEAR;
  constexpr auto nearest = PIPE_TEX_FILTER_NEAREST, linear = PIPE_TEX_FILTER_LINEAR;
  // A range from 0 to 15 or beyond needs no clamp, 0.5 to 14.5 needs both, and 2 to 2 is one fixed
  // level, flagged as equal instead of clamped twice. Without mipmaps and with equal filters the
  // level changes nothing, so no clamp is kept; when the filters differ, the level still chooses
  // between them and the equal flag returns. A bias of NaN counts as set, and one of -0 does not.
  const lod_case cases[] = {
      {linear_mip, nearest, 0, 0, 15, false, false, false, false, true},
      {linear_mip, nearest, 0, 0, 1000, false, false, false, false, true},
      {linear_mip, nearest, 0, 0.5f, 14.5f, false, true, true, false, true},
      {linear_mip, nearest, 0, 2, 2, true, false, false, false, true},
      {linear_mip, nearest, 0, -1, 0, false, false, true, false, false},
      {none, nearest, 0, 2, 2, false, false, false, false, true},
      {none, nearest, 0, 0.5f, 3, false, false, false, false, true},
      {none, linear, 0, 2, 2, true, false, false, false, true},
      {none, linear, NAN, 0, 15, false, false, false, true, true},
      {linear_mip, nearest, -0.0f, 0, 15, false, false, false, false, true},
  };
  for (const lod_case& test : cases) {
    pipe_sampler_state sampler{};
    // Stays nearest in all cases, so a case with `linear` as its magnifying filter is one where
    // the two filters differ.
    sampler.min_img_filter = nearest;
    sampler.mag_img_filter = test.mag;
    sampler.min_mip_filter = test.mip;
    sampler.lod_bias = test.bias;
    sampler.min_lod = test.min_lod;
    sampler.max_lod = test.max_lod;
    static_sampler_key key;
    fill_static_sampler_key(key, &sampler);
    const std::string at = testing::PrintToString(std::array{test.bias, test.min_lod, test.max_lod});
    EXPECT_EQ(bool(key.min_max_lod_equal), test.equal) << at;
    EXPECT_EQ(bool(key.apply_min_lod), test.apply_min) << at;
    EXPECT_EQ(bool(key.apply_max_lod), test.apply_max) << at;
    EXPECT_EQ(bool(key.lod_bias_non_zero), test.bias_set) << at;
    EXPECT_EQ(bool(key.max_lod_pos), test.max_positive) << at;
  }

  pipe_sampler_state sampler{};
  for (const uint8_t anisotropy : {0, 1, 2, 16}) {
    sampler.max_anisotropy = anisotropy;
    static_sampler_key key;
    fill_static_sampler_key(key, &sampler);
    // A maximum of 0 or 1 both mean no anisotropic filtering and share the key value 0, which
    // saves a second variant of the same code.
    EXPECT_EQ(key.aniso, anisotropy > 1 ? anisotropy : 0);
  }
}

// Variant caches reuse code by these keys, so each field must follow the view or the resource that it describes, and
// a missing view or resource must leave nothing of an earlier key.
TEST(sampler_key, texture_and_image_keys_describe_the_view_and_its_resource) {
  constexpr swizzle4 reversed = make_swizzle("zyx1");
  // Starts a key with all bits set, so that a field, or a spare bit that takes part in the
  // comparison, shows up if the fill function leaves it untouched.
  const auto garbage = [] {
    static_texture_key key;
    std::memset(&key, 0xff, sizeof key);
    return key;
  };
  // Sparse resources also get four samples, which makes the sample count in the key visible. Only
  // 2D arrays have more than one layer.
  const auto resource = [](pipe_texture_target target, uint32_t width, uint16_t height, uint16_t depth, bool sparse) {
    return pipe_resource{.reference = reference_count(1),  // held here, never destroyed through a screen
                         .target = target,
                         .format = PIPE_FORMAT_R8G8B8A8_UNORM,
                         .width0 = width,
                         .height0 = height,
                         .depth0 = depth,
                         .array_size = uint16_t(target == PIPE_TEXTURE_2D_ARRAY ? 4 : 1),
                         .last_level = 3,
                         .nr_samples = uint8_t(sparse ? 4 : 0),
                         .flags = sparse ? PIPE_RESOURCE_FLAG_SPARSE : 0u};
  };

  struct texture_case {
    bool sparse;
    uint16_t last_level;
    static_texture_key expected;
  };
  // A layer of an array seen as a plain texture; a width of zero counts as a power of two.
  const static_texture_key layer = {.format = PIPE_FORMAT_B8G8R8A8_UNORM,
                                    .res_format = PIPE_FORMAT_R8G8B8A8_UNORM,
                                    .swizzle = reversed,
                                    .target = PIPE_TEXTURE_2D,
                                    .res_target = PIPE_TEXTURE_2D_ARRAY,
                                    .pot_width = true,
                                    .pot_height = false,
                                    .pot_depth = true};
  // Three copies of one expected key. The first view ends at level 0, so its code may skip the
  // choice of a level; the third looks at a sparse resource, which adds the tiled flag and the
  // sample count.
  texture_case textures[] = {{false, 0, layer}, {false, 2, layer}, {true, 2, layer}};
  textures[0].expected.level_zero_only = true;
  textures[2].expected.tiled = true;
  textures[2].expected.tiled_samples = 4;
  for (const texture_case& c : textures) {
    SCOPED_TRACE(testing::Message() << "last level " << c.last_level << (c.sparse ? ", sparse" : ""));
    pipe_resource texture = resource(PIPE_TEXTURE_2D_ARRAY, 0, 12, 1, c.sparse);
    pipe_sampler_view view{.format = PIPE_FORMAT_B8G8R8A8_UNORM,
                           .target = PIPE_TEXTURE_2D,
                           .swizzle_r = format_swizzle(reversed[0]),
                           .swizzle_g = format_swizzle(reversed[1]),
                           .swizzle_b = format_swizzle(reversed[2]),
                           .swizzle_a = format_swizzle(reversed[3]),
                           .texture = ref(&texture)};
    // The view shows layer 1 alone. Its format, target and swizzle differ from the resource's, so
    // a key filled from the wrong one of the two does not match.
    view.u.tex = {.first_layer = 1, .last_layer = 1, .first_level = 0, .last_level = c.last_level};
    static_texture_key key = garbage();
    fill_static_texture_key(key, &view);
    EXPECT_EQ(key, c.expected);
    // A view without a texture has to give the same empty key as no view at all, with nothing left
    // of the bits from garbage().
    view.texture = nullptr;
    key = garbage();
    fill_static_texture_key(key, &view);
    EXPECT_EQ(key, static_texture_key{});
  }
  static_texture_key key = garbage();
  fill_static_texture_key(key, nullptr);
  EXPECT_EQ(key, static_texture_key{});

  // A slice of a volume is a plain image only where the volume is stored in tiles.
  struct image_case {
    bool sparse;
    uint16_t level;
    pipe_texture_target target;
  };
  // All three views show one slice of a volume. The unsparse one keeps the target 3D, while the
  // sparse ones become 2D.
  for (const image_case& c :
       {image_case{false, 3, PIPE_TEXTURE_3D}, {true, 3, PIPE_TEXTURE_2D}, {true, 0, PIPE_TEXTURE_2D}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.sparse ? ", sparse" : ""));
    // 16 and 8 are powers of two and 5 is not, which gives the three flags expected below.
    pipe_resource volume = resource(PIPE_TEXTURE_3D, 16, 8, 5, c.sparse);
    pipe_image_view view{.resource = ref(&volume), .format = PIPE_FORMAT_R32_UINT};
    view.u.tex = {.first_layer = 2, .last_layer = 2, .level = c.level, .single_layer_view = true};
    // The format comes from the view and res_format from the resource. level_zero_only follows the
    // level that the view names, not the number of levels in the resource, which is four here.
    const static_texture_key expected = {.format = PIPE_FORMAT_R32_UINT,
                                         .res_format = PIPE_FORMAT_R8G8B8A8_UNORM,
                                         .swizzle = identity_swizzle,
                                         .target = c.target,
                                         .res_target = PIPE_TEXTURE_3D,
                                         .tiled_samples = uint8_t(c.sparse ? 4 : 0),
                                         .pot_width = true,
                                         .pot_height = true,
                                         .pot_depth = false,
                                         .level_zero_only = c.level == 0,
                                         .tiled = c.sparse};
    key = garbage();
    fill_static_image_key(key, &view);
    EXPECT_EQ(key, expected);
    view.resource = nullptr;
    key = garbage();
    fill_static_image_key(key, &view);
    EXPECT_EQ(key, static_texture_key{});
  }
}

// Cheap lookups of 8-bit colour are emitted where they are asked for; any other is a function of the module, made once
// for each texture unit, sampler unit, shape of request and length of vector, and called from every lookup that has
// them.
TEST(texture_functions, are_made_once_for_each_unit_and_shape) {
  const test_texture texture(PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM, {8, 8, 1}, 3);
  // Only the mip filter differs between the two runs: with linear mipmaps the lookup becomes a
  // function, and without mipmaps it is emitted in place.
  for (const pipe_tex_mipfilter mip_filter : {PIPE_TEX_MIPFILTER_LINEAR, PIPE_TEX_MIPFILTER_NONE}) {
    SCOPED_TRACE(mip_filter);
    const pipe_sampler_state sampler = {.min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                        .min_mip_filter = mip_filter,
                                        .mag_img_filter = PIPE_TEX_FILTER_LINEAR,
                                        .max_lod = 1000};
    static_sampler_unit units[1] = {{.texture = texture.key}};
    fill_static_sampler_key(units[0].sampler, &sampler);
    const sample_key key = {.lod = lod_control::bias};
    brelvm_jit_resources resources = {};
    jit_module_state state("texture_functions");
    {
      jit_function function(state, "run", {});
      // Two lengths with two uses each make four lookups. The bias is a single float and not a
      // vector, which matters for the name looked for below.
      for (const unsigned length : {4u, 8u}) {
        const brelvm_sample_params params{
            .length = length,
            .key = key,
            .coords = jit_vec4_of([&](unsigned) { return state.f32(0.5).broadcast(length); }),
            .lod = state.f32(0.25),
            .resources = jit_resources_ptr(state.host_pointer(&resources))};
        // Each use constructs its own brelvm_soa_sampler, so a function made by the first can be
        // found again by the second only through the module's state.
        for (int use = 0; use < 2; ++use) brelvm_soa_sampler(units).emit_tex_sample(state, params);
      }
    }
    ASSERT_EQ(state.error(), "");
    char* problem = nullptr;
    // LLVMVerifyModule returns true for a broken module. The message is allocated whether or not
    // there is a problem and belongs to the caller, hence the unconditional dispose.
    EXPECT_FALSE(LLVMVerifyModule(state.module(), LLVMReturnStatusAction, &problem)) << problem;
    LLVMDisposeMessage(problem);

    // A bias that all lanes share is named as such.
    sample_key named = key;
    // The property is part of the key's word, and the word is printed in hexadecimal at the end of
    // the name, so without this line the expected names would not match.
    named.property = lod_property::scalar;
    char narrow[64], wide[64];
    std::snprintf(narrow, sizeof narrow, "texfunc_res_0_sam_0_lanes_4_%x", named.word());
    std::snprintf(wide, sizeof wide, "texfunc_res_0_sam_0_lanes_8_%x", named.word());
    // Multisets keep repetitions, which is the point here: a function made twice or a call that
    // went missing changes a count.
    std::multiset<std::string> made, called;
    for (LLVMValueRef fn = LLVMGetFirstFunction(state.module()); fn; fn = LLVMGetNextFunction(fn)) {
      size_t length;
      const std::string name = LLVMGetValueName2(fn, &length);
      if (name.starts_with("texfunc_")) made.insert(name);
      for (LLVMBasicBlockRef block = LLVMGetFirstBasicBlock(fn); block; block = LLVMGetNextBasicBlock(block))
        for (LLVMValueRef instr = LLVMGetFirstInstruction(block); instr; instr = LLVMGetNextInstruction(instr))
          if (LLVMIsACallInst(instr))
            if (const char* callee = LLVMGetValueName2(LLVMGetCalledValue(instr), &length);
                std::string_view(callee).starts_with("texfunc_"))
              called.insert(callee);
    }
    // In-place code leaves neither a function of this kind nor a call to one.
    if (mip_filter == PIPE_TEX_MIPFILTER_NONE) {
      EXPECT_TRUE(made.empty() && called.empty());
      continue;
    }
    // Four calls share two functions, one for each vector length.
    EXPECT_EQ(made, (std::multiset<std::string>{narrow, wide}));
    EXPECT_EQ(called, (std::multiset<std::string>{narrow, narrow, wide, wide}));
  }
}

TEST_P(sampling, a_unit_is_reached_by_index_or_by_handle) {
  const test_texture first(PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM, {4, 4, 1}, 1);
  const test_texture second(PIPE_TEXTURE_2D, PIPE_FORMAT_R16G16_UNORM, {5, 3, 1}, 1);
  bind(1, first);
  bind(2, second);
  lay_out_quads([](int) { return 0.1; });
  // The unit is the index in the request plus an offset known only when the code runs: 1 + 1
  // reaches unit 2, the second texture. The sampler index stays at 1, whose state equals that of
  // unit 2.
  const auto indexed = [&](int offset) {
    sample({}, [&](brelvm_sample_params& params) {
      params.texture_index = params.sampler_index = 1;
      params.texture_index_offset = params.lod.state().i32(offset);
    });
  };
  indexed(1);
  expect_reference(second, 1e-6);
  // 1 + 200 lies far beyond the three units, and such a lookup has to answer 0. Alpha is a telling
  // channel, since a format without one reads as 1 there.
  indexed(200);
  EXPECT_EQ(out[3][0], 0);

  if (GetParam() != jit_cpu_level::host) return;
  // The function behind the handle is compiled in a module of its own. It has to live until the
  // last lookup, as the tables below hold the address of its code.
  jit_module_state callee("handle");
  brelvm_define_sample_function(callee, "sample", units[1], {});
  ASSERT_TRUE(callee.compile());
  // One slot for each possible key, indexed by the key's word; just the slot in use is filled.
  std::vector<void*> by_key(sample_key::count);
  by_key[sample_key{}.word()] = callee.symbol_address("sample");
  // The outer table is indexed by the sampler_index in the sampler's descriptor, which is set to 1
  // below. Slot 0 is null, so code that ignored the index would not find the function.
  void** by_sampler[] = {nullptr, by_key.data()};
  const descriptor_function_table table{.sample_functions = by_sampler};
  // Binding 0 serves as the sampler and binding 1 as the texture, which shows that the two handles
  // are followed separately. The set, the table and the arrays are plain locals read by the
  // generated code, so they must outlive the calls.
  brelvm_descriptor set[2] = {{}, {.texture = first.record, .functions = &table}};
  set[0].texture.sampler_index = 1;
  resources->constants[3].data = set;
  // A handle is a pair: the number of the constant buffer that holds the set, here 3, and the
  // descriptor's place in it.
  const auto through_handle = [&](int binding, int mask) {
    sample({}, [&](brelvm_sample_params& params) {
      jit_module_state& state = params.lod.state();
      params.texture_resource = {state.i32(3), state.i32(binding)};
      params.sampler_resource = {state.i32(3), state.i32(0)};
      params.exec_mask = state.constant(jit_i32.lanes(lanes()), mask);
    });
  };
  through_handle(1, -1);
  expect_reference(first, 1e-6);
  // The binding lies far outside the set of two, but no lane is active. The code must then not
  // follow the handle, and gives 0.
  through_handle(1 << 20, 0);
  EXPECT_EQ(out[3][0], 0);
}

// A query longer than the native vector calls the function behind the handle once for each stretch of its lanes.
TEST_P(sampling, a_size_query_through_a_handle_takes_each_lane_s_level) {
  if (GetParam() != jit_cpu_level::host) return;
  const test_texture texture(PIPE_TEXTURE_2D_ARRAY, PIPE_FORMAT_R8G8B8A8_UNORM, {13, 7, 3}, 4);
  jit_module_state callee("handle");
  brelvm_define_size_function(callee, "size", texture.key, false);
  ASSERT_TRUE(callee.compile());
  const descriptor_function_table table{.size_function = callee.symbol_address("size")};
  brelvm_descriptor set[] = {{.texture = texture.record, .functions = &table}};
  resources->constants[2].data = set;
  const auto lod = [](int i) { return i % 5 - 1; };
  for (int i = 0; i < count; ++i) set_integer(lods[i], lod(i));
  // Twice the native length, so the call has to be split in two and each half must get its own
  // part of the levels.
  const unsigned length = 2 * brelvm_native_lanes();
  // Written out instead of using for_each_vector(), which emits vectors of lanes() and loads them
  // as floats.
  run([&](jit_module_state& state) {
    const jit_resources_ptr in(state.host_pointer(resources.get()));
    for (const jit_value& i : jit_range(0, state.i32(count), length)) {
      const auto at = [&](const void* array) { return state.host_pointer(array) + i * sizeof(float); };
      const jit_vec4 sizes =
          brelvm_soa_sampler(units).emit_size_query(state, {.length = length,
                                                            .target = PIPE_TEXTURE_2D_ARRAY,
                                                            .is_sviewinfo = true,
                                                            .explicit_lod = at(lods).load(jit_i32.lanes(length)),
                                                            .resources = in,
                                                            .resource = {state.i32(2), state.i32(0)},
                                                            .exec_mask = state.constant(jit_i32.lanes(length), -1)});
      for (int c = 0; c < 4; ++c) at(out[c]).store(sizes[c]);
    }
  });
  for (int i = 0; i < count; ++i) {
    // The view starts at level 0 and has four levels, so 3, the highest level asked for, is valid
    // and only -1 answers with zeros. The number of levels is 4 in each lane.
    EXPECT_EQ((int3{integer(0, i), integer(1, i), integer(2, i)}), lod(i) >= 0 ? texture.size(lod(i)) : int3{}) << i;
    EXPECT_EQ(integer(3, i), 4) << i;
  }
}

// Through a handle as without one, explicit derivatives choose the level.
TEST_P(sampling, explicit_derivatives_reach_the_function_behind_a_handle) {
  if (GetParam() != jit_cpu_level::host) return;
  const test_texture texture(PIPE_TEXTURE_2D, PIPE_FORMAT_R32G32B32A32_FLOAT, {32, 32, 1}, 5);
  sampler.min_mip_filter = PIPE_TEX_MIPFILTER_NEAREST;
  bind(0, texture);
  const sample_key key{.lod = lod_control::derivatives};
  jit_module_state callee("handle");
  brelvm_define_sample_function(callee, "sample", units[0], key);
  ASSERT_TRUE(callee.compile());
  std::vector<void*> by_key(sample_key::count);
  // The function is filed under the word of the same key that sample() is given later; under
  // another key the lookup would find an empty slot.
  by_key[key.word()] = callee.symbol_address("sample");
  void** by_sampler[] = {by_key.data()};
  const descriptor_function_table table{.sample_functions = by_sampler};
  brelvm_descriptor set[] = {{.texture = texture.record, .functions = &table}};
  resources->constants[1].data = set;
  // Levels 0 to 4 in turn, a step of 2^level texels along each axis.
  for (int i = 0; i < count; ++i) {
    // Points at texel centres; the multipliers 7 and 5 are odd, so the lanes spread over the 32
    // columns and rows.
    coords[0][i] = (i * 7 % 32 + 0.5) / 32, coords[1][i] = (i * 5 % 32 + 0.5) / 32;
    lods[i] = std::exp2(i % 5) / 32;
  }
  for (const bool through_handle : {false, true}) {
    sample(key, [&](brelvm_sample_params& params) {
      // `lods` holds the step here. It becomes the derivative of s along x and of t along y, with
      // the rest 0, so a step of 2^level / 32 measures exactly `level` on a texture 32 texels
      // wide.
      params.derivs = {{params.lod, params.lod.like(0), params.lod.like(0)},
                       {params.lod.like(0), params.lod, params.lod.like(0)}};
      if (!through_handle) return;
      jit_module_state& state = params.lod.state();
      params.texture_resource = params.sampler_resource = {state.i32(1), state.i32(0)};
      params.exec_mask = state.constant(jit_i32.lanes(lanes()), -1);
    });
    // The reference wants the level and not the step, so the array is switched for the comparison
    // and switched back below, before the next pass generates its lookup from it.
    for (int i = 0; i < count; ++i) lods[i] = i % 5;
    SCOPED_TRACE(through_handle ? "through a handle" : "by unit");
    expect_reference(texture, 1e-6);
    for (int i = 0; i < count; ++i) lods[i] = std::exp2(i % 5) / 32;
  }
}

TEST_P(sampling, image_operations_respect_bounds_and_the_mask) {
  // Exactly the eight words of a 4 x 2 image, with none to spare for a write out of bounds.
  const guarded_memory memory(4 * 2 * sizeof(int));
  resources->images[0] = {.base = memory.data(), .width = 4, .height = 2, .depth = 1, .row_stride = 16};
  const static_texture_key key{.format = PIPE_FORMAT_R32_SINT, .res_format = PIPE_FORMAT_R32_SINT};
  const auto contents = [&] {
    return std::vector(reinterpret_cast<int*>(memory.data()), reinterpret_cast<int*>(memory.data()) + 8);
  };
  // Each of x = -1..6 with each of y = 0..7; the invocations with x = 1 are inactive.
  for (int i = 0; i < count; ++i) {
    set_integer(coords[0][i], i % 8 - 1);
    set_integer(coords[1][i], i / 8);
    set_integer(lods[i], i);
  }
  // Runs one operation in all lanes. The operand is the lane's number, the second operand is -5,
  // and lanes with x = 1 are masked out. Lane i lies at x = i % 8 - 1, so the word at (x, y)
  // belongs to lane 8y + x + 1.
  const auto operate = [&](image_op img_op, LLVMAtomicRMWBinOp op = LLVMAtomicRMWBinOpAdd) {
    for_each_vector([&](const jit_resources_ptr& in, auto load) {
      const brelvm_image_params params{.length = lanes(),
                                       .img_op = img_op,
                                       .op = op,
                                       .exec_mask = load(coords[0]).as_int() != 1,
                                       .coords = {load(coords[0]), load(coords[1])},
                                       .indata = {load(lods)},
                                       .indata2 = {in.address().state().i32(-5)},
                                       .resources = in};
      return brelvm_soa_image({&key, 1}).emit_op(in.address().state(), params).color;
    });
  };
  operate(image_op::store);
  // Each word holds its lane's number, and the column of the masked lanes is still 0. Lanes with x
  // = -1 or above 3, or y above 1, have left no trace.
  EXPECT_EQ(contents(), (std::vector{1, 0, 3, 4, 9, 0, 11, 12}));
  // The value compared with is the lane's number, which the store has just written, so each active
  // word matches and becomes -5. The operation returns the old value: 12 in lane 12, at (3, 1).
  operate(image_op::atomic_compare_swap);
  EXPECT_EQ(integer(0, 12), 12);
  operate(image_op::atomic);
  operate(image_op::atomic, LLVMAtomicRMWBinOpFAdd);
  // The integer addition turns -5 into -5 + lane: -4 for lane 1 and 7 for lane 12. The float
  // addition after it must change nothing, as the image holds integers.
  EXPECT_EQ(contents(), (std::vector{-4, 0, -2, -1, 4, 0, 6, 7}));
  operate(image_op::load);
  // Lane 11 reads (2, 1). Lane 13 has x = 4, just outside, and reads 0 with an alpha of 1.
  EXPECT_EQ((int3{integer(0, 11), integer(0, 13), integer(3, 13)}), (int3{6, 0, 1}));
  // The wrapping increment is an integer operation, compared unsigned: the negative words wrap to 0.
  operate(image_op::atomic, LLVMAtomicRMWBinOpUIncWrap);
  // The increment wraps to 0 where the old word is not below the operand: 4 in lane 9 becomes 5,
  // but -4, as an unsigned number, is far above lane 1's operand.
  EXPECT_EQ(contents(), (std::vector{0, 0, 0, 0, 5, 0, 7, 8}));
}

// A float image takes the float operations and exchange; an integer operation on it answers 0 and writes nothing.
TEST_P(sampling, a_float_image_takes_only_float_atomics) {
  float words[4] = {1.5f, 2.5f, 3.5f, 4.5f};
  resources->images[0] = {.base = words, .width = 4, .height = 1, .depth = 1, .row_stride = sizeof words};
  const static_texture_key key{.format = PIPE_FORMAT_R32_FLOAT, .res_format = PIPE_FORMAT_R32_FLOAT};
  // Only the first four lanes hit the image, one word each, so no two lanes compete for a word and
  // the old values are predictable.
  for (int i = 0; i < count; ++i) set_integer(coords[0][i], i < 4 ? i : 99);
  const auto operate = [&](LLVMAtomicRMWBinOp op, float operand) {
    for_each_vector([&](const jit_resources_ptr& in, auto load) {
      jit_module_state& state = in.address().state();
      const brelvm_image_params params{.length = lanes(),
                                       .img_op = image_op::atomic,
                                       .op = op,
                                       .exec_mask = state.i32(-1),
                                       .coords = {load(coords[0]), state.i32(0)},
                                       .indata = {state.f32(operand)},
                                       .resources = in};
      return brelvm_soa_image({&key, 1}).emit_op(state, params).color;
    });
  };
  // `old` is what the operation returns and `now` what memory holds afterwards. The cases run in
  // order on the same words, so each one starts from the previous one's `now`; adding or moving a
  // case changes those after it.
  const struct {
    LLVMAtomicRMWBinOp op;
    float operand, old[4], now[4];
  } cases[] = {
      {LLVMAtomicRMWBinOpAdd, 1, {0, 0, 0, 0}, {1.5f, 2.5f, 3.5f, 4.5f}},
      {LLVMAtomicRMWBinOpFAdd, 1, {1.5f, 2.5f, 3.5f, 4.5f}, {2.5f, 3.5f, 4.5f, 5.5f}},
      {LLVMAtomicRMWBinOpFMin, 3, {2.5f, 3.5f, 4.5f, 5.5f}, {2.5f, 3, 3, 3}},
      {LLVMAtomicRMWBinOpXchg, 7, {2.5f, 3, 3, 3}, {7, 7, 7, 7}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.op);
    operate(each.op, each.operand);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[0][i], each.old[i]) << i;
    EXPECT_TRUE(std::ranges::equal(words, each.now));
  }
}

// Each image operation that a shader can ask of an image behind a handle has a function slot of its own.
TEST(image_functions, each_operation_has_a_slot_of_its_own) {
  std::set<unsigned> slots;
  unsigned requests = 0;
  // Counts the requests and collects their slots; two requests that shared a slot would leave the
  // set smaller than the count.
  const auto add = [&](image_op op, LLVMAtomicRMWBinOp rmw, bool multisample) {
    const unsigned slot = brelvm_image_function_index(op, rmw, multisample);
    EXPECT_LT(slot, BRELVM_IMAGE_FUNCTION_COUNT) << unsigned(op) << ' ' << rmw << ' ' << multisample;
    slots.insert(slot);
    ++requests;
  };
  for (const bool multisample : {false, true}) {
    for (image_op op : {image_op::load, image_op::sparse_load, image_op::store, image_op::atomic_compare_swap})
      add(op, LLVMAtomicRMWBinOpXchg, multisample);
    // Relies on LLVM's enumeration being contiguous from Xchg to UDecWrap. For the operations
    // above, which are not read-modify-write, the same opcode is passed throughout, so that they
    // differ by `op` alone.
    for (unsigned rmw = LLVMAtomicRMWBinOpXchg; rmw <= LLVMAtomicRMWBinOpUDecWrap; ++rmw)
      add(image_op::atomic, LLVMAtomicRMWBinOp(rmw), multisample);
  }
  EXPECT_EQ(slots.size(), requests);
}

TEST_P(sampling, sparse_texels_lie_in_tiles_that_may_be_absent) {
  // Two rows of two tiles of 128 x 128 texels, of which the second is not resident.
  std::vector<int> texels(4 * 128 * 128);
  // Each texel holds its own index in memory, so a result tells which address was read.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = i;
  // One bit for each tile, counted from the lowest: bit 1 is clear, which marks the second tile as
  // absent. The size of 200 x 200 texels takes two tiles in each direction.
  const uint32_t residency = 0b1101;
  resources->images[0] = {.base = texels.data(), .width = 200, .height = 200, .depth = 1, .residency = &residency};
  const static_texture_key key{
      .format = PIPE_FORMAT_R32_SINT, .res_format = PIPE_FORMAT_R32_SINT, .res_target = PIPE_TEXTURE_2D, .tiled = true};
  for (int i = 0; i < 4; ++i) {
    // Lane i addresses texel (3, 2) within tile i: lane 3, for example, reads (131, 130).
    set_integer(coords[0][i], i % 2 * 128 + 3);
    set_integer(coords[1][i], i / 2 * 128 + 2);
  }
  for_each_vector([&](const jit_resources_ptr& in, auto load) {
    const brelvm_texels result =
        brelvm_soa_image({&key, 1}).emit_op(in.address().state(), {.length = lanes(),
                                                                   .img_op = image_op::sparse_load,
                                                                   .coords = {load(coords[0]), load(coords[1])},
                                                                   .resources = in});
    // The residency mask fills the three spare components, since for_each_vector() stores four.
    return jit_vec4{result.color[0], result.resident, result.resident, result.resident};
  });
  for (int i = 0; i < 4; ++i) {
    // Whole tiles of 128 * 128 texels come first, then rows within the tile: lane 2 expects 32768
    // + 256 + 3 = 33027. A simple row-by-row layout of the image would give other numbers.
    EXPECT_EQ(integer(0, i), i * 128 * 128 + 2 * 128 + 3);
    // Residency comes back as a mask: -1 for a tile that is present and 0 for the absent one.
    EXPECT_EQ(integer(1, i), i == 1 ? 0 : -1);
  }
}

}  // namespace
}  // namespace brelind
