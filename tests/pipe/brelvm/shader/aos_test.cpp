// Whole-pixel translation: each value is four pixels of four normalised bytes, in a colour buffer's channel order.

#include <cmath>

#include "compiler/nir/core/builder.h"
#include "pipe/brelvm/shader/aos.h"
#include "pipe/brelvm/shader/prepare.h"
#include "support/jit/jit_fixture.h"

namespace brelind {
namespace {

using pixels = std::array<uint8_t, 16>;
// Entry c is the byte within a pixel that holds logical channel c: in bgra, red lies in byte 2 and
// blue in byte 0.
constexpr std::array<uint8_t, 4> rgba = {0, 1, 2, 3}, bgra = {2, 1, 0, 3};

// What the translator's byte product gives: a * b / 255, rounded.
uint8_t times(uint8_t a, uint8_t b) { return uint8_t((a * b * 2 + 255) / 510); }

// A test builds its shader with the helpers, fills the byte arrays, and calls translate(), which
// compiles and runs the shader once. The same shader can be translated again for another channel
// order.
class aos_test : public jit_fixture {
 protected:
  // Declared ahead of the builder and the shader, so it is made before them and released after
  // them.
  glsl_type_cache_reference types;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &brelvm_nir_options());
  tree_ptr<nir_shader> shader{b.shader};

  // Inputs are indexed by slot and texels by texture unit, with sixteen bytes for the four pixels.
  // Both are already in the order of the buffer.
  std::array<pixels, 2> inputs = {}, texels = {};
  std::vector<uint8_t> constants;
  std::array<pixels, 3> outputs = {};
  std::string error;

  nir_def* input(unsigned slot) {
    nir_variable* var = nir_variable_create(b.shader, nir_var_shader_in, glsl_vec4_type, "in");
    var->data.location = VARYING_SLOT_VAR0 + slot;
    var->data.driver_location = slot;
    return b.load(var);
  }
  // The mask counts logical channels, bit 0 being red, wherever the buffer keeps them. A second
  // call for the same slot makes another variable at the same location.
  void output(nir_def* value, unsigned slot = 0, unsigned write_mask = ~0u) {
    nir_variable* var = nir_variable_create(b.shader, nir_var_shader_out, glsl_vec4_type, "out");
    var->data.location = FRAG_RESULT_DATA0 + slot;
    var->data.driver_location = slot;
    b.store(var, value, write_mask);
  }
  // The unit alone decides what comes back, since the fetch in translate() ignores the coordinate
  // and returns the whole row of texels.
  nir_def* sample(unsigned unit, nir_def* coordinate) {
    return b.tex({.op = nir_texop_tex,
                  .sampler_dim = GLSL_SAMPLER_DIM_2D,
                  .dest_type = nir_type_float32,
                  .texture_index = unit,
                  .sampler_index = unit},
                 {{nir_tex_src_coord, coordinate}});
  }

  // The bytes of logical channel c of each pixel, in a buffer of the given order.
  static pixels arrange(const std::array<uint8_t, 4>& swizzles, auto channel_of_pixel) {
    pixels bytes = {};
    for (unsigned pixel = 0; pixel < 4; ++pixel)
      for (unsigned c = 0; c < 4; ++c) bytes[pixel * 4 + swizzles[c]] = channel_of_pixel(pixel, c);
    return bytes;
  }

  // Returns false, with the reason in error, when the shader cannot be compiled; nothing is run
  // then and the outputs keep their earlier bytes.
  bool translate(const std::array<uint8_t, 4>& swizzles) {
    const brelvm_vec_type type = jit_unorm(8).lanes(16);
    jit_module_state state("aos");
    restrict_cpu(state, GetParam());
    {
      // The block ends the function's lifetime before the module is compiled.
      jit_function function(state, "run", {});
      std::vector<jit_value> rows;
      for (pixels& row : inputs) rows.push_back(state.host_pointer(row.data()).load(type, 1));
      const auto fetch = [&](const nir_tex_instr& tex, const jit_value&) {
        return state.host_pointer(texels[tex.texture_index].data()).load(type, 1);
      };
      const brelvm_aos_params params = {.swizzles = swizzles,
                                        .constants = state.host_pointer(constants.data()),
                                        .constant_count = unsigned(constants.size()),
                                        .inputs = rows,
                                        .fetch_texel = fetch};
      const std::vector<jit_value> written = nir_to_llvm_aos(state, *shader, params);
      // A shader may write fewer outputs than there are rows, or skip a slot; such rows are left
      // as they were.
      for (unsigned slot = 0; slot < std::min(written.size(), outputs.size()); ++slot)
        if (written[slot].exists()) state.host_pointer(outputs[slot].data()).store(written[slot], 1);
    }
    const bool compiled = state.compile();
    // Copied out because the module's state ends with this call, while the tests print the message
    // afterwards.
    error = state.error();
    if (compiled) state.function_address<void()>("run")();
    return compiled;
  }
};

TEST_P(aos_test, converts_constants_in_the_buffers_order) {
  // 0.5 * 255 is 127.5 and rounds up to 128. Values outside 0 to 1 are clamped, and a NaN counts
  // as 0.
  EXPECT_EQ(brelvm_float_to_unorm8(0.5f), 128);
  EXPECT_EQ(brelvm_float_to_unorm8(-0.2f), 0);
  EXPECT_EQ(brelvm_float_to_unorm8(NAN), 0);
  EXPECT_EQ(brelvm_float_to_unorm8(1.5f), 255);
  EXPECT_EQ(brelvm_float_to_unorm8(0.2f), 51);

  output(b.imm_fvec({0.5, -0.2, NAN, 1.5}));
  output(b.imm_fvec({0.2, 0.4, 0.6}), 1);
  // Bytes in memory order for each buffer order: the red of 0.5 is 128 in byte 0 of the first and
  // byte 2 of the second. The second output has only three channels, so its fourth byte is not
  // compared.
  const pixels wanted[][2] = {{{128, 0, 0, 255}, {51, 102, 153, 51}}, {{0, 0, 128, 255}, {153, 102, 51, 51}}};
  for (const auto& [swizzles, expected] : {std::pair{rgba, wanted[0]}, std::pair{bgra, wanted[1]}}) {
    ASSERT_TRUE(translate(swizzles)) << error;
    for (unsigned slot = 0; slot < 2; ++slot)
      for (unsigned pixel = 0; pixel < 4; ++pixel)
        for (unsigned byte = 0; byte < 3; ++byte)
          EXPECT_EQ(outputs[slot][pixel * 4 + byte], expected[slot][byte]) << slot << " " << pixel << " " << byte;
    EXPECT_EQ(outputs[0][3], 255);
  }
}

// Products of a sample and a swizzled input, a vector put together from channels of several values, and a store of
// red alone, which in a blue-first buffer replaces bytes 2, 6, 10 and 14.
TEST_P(aos_test, multiplies_swizzles_and_merges_channels) {
  nir_def *colour = input(0), *other = input(1);
  nir_def* texel = sample(1, b.trim(colour, 2));
  output(b.fmul(texel, b.swizzle(colour, {2, 1, 0, 3})));
  output(b.vec({b.channel(colour, 3), b.channel(other, 0), b.channel(texel, 2), b.imm_float(1.0)}), 1);
  output(other, 2);
  // Must follow the full store to the same slot, so that green, blue and alpha still come from the
  // other input.
  output(b.fmul(b.imm_fvec({0.5, 0.5, 0.5, 0.5}), texel), 2, 0b0001);

  for (const std::array<uint8_t, 4>& swizzles : {rgba, bgra}) {
    const auto logical = [&](const pixels& bytes, unsigned pixel, unsigned c) {
      return bytes[pixel * 4 + swizzles[c]];
    };
    // The odd factors make the sixteen bytes of a row all different, even where they wrap at 256,
    // so a byte taken from the wrong pixel or channel shows.
    for (unsigned i = 0; i < 16; ++i) {
      inputs[0][i] = uint8_t(17 * i + 3);
      inputs[1][i] = uint8_t(255 - 13 * i);
      texels[1][i] = uint8_t(29 * i + 100);
    }
    ASSERT_TRUE(translate(swizzles)) << error;
    constexpr unsigned swizzled[] = {2, 1, 0, 3};
    // For pixel 0 in rgba order, red is texel byte 100 times input blue 17 * 2 + 3 = 37: 3700 /
    // 255 is about 14.5, which rounds to 15.
    EXPECT_EQ(outputs[0], arrange(swizzles, [&](unsigned p, unsigned c) {
                return times(logical(texels[1], p, c), logical(inputs[0], p, swizzled[c]));
              }));
    // The source channel of each component; the last entry is unused, as that component is the
    // constant 1.0 and gives 255.
    const std::array<unsigned, 4> from = {3, 0, 2, 0};
    EXPECT_EQ(outputs[1], arrange(swizzles, [&](unsigned p, unsigned c) {
                return c == 3 ? 255 : logical(c == 0 ? inputs[0] : c == 1 ? inputs[1] : texels[1], p, from[c]);
              }));
    for (unsigned i = 0; i < 16; ++i) {
      const bool is_red = i % 4 == swizzles[0];
      EXPECT_EQ(outputs[2][i], is_red ? times(128, texels[1][i]) : inputs[1][i]) << i;
    }
  }
}

TEST_P(aos_test, reads_constant_buffer_zero_by_words) {
  // One byte here answers for a four-byte word of the shader's buffer. Offset 4 thus reads
  // constants[1], which is 20, and offset 8 starts at constants[2].
  constants = {10, 20, 30, 40, 50, 60};
  output(b.swizzle(b.load_ubo(0, 4), {0, 0, 0, 0}));
  output(b.load_ubo(0, 8, {.components = 4}), 1);
  output(b.load_ubo(0, 16, {.components = 4}), 2);  // its last two words lie beyond the buffer
  for (const std::array<uint8_t, 4>& swizzles : {rgba, bgra}) {
    ASSERT_TRUE(translate(swizzles)) << error;
    EXPECT_EQ(outputs[0], arrange(swizzles, [](unsigned, unsigned) { return 20; }));
    EXPECT_EQ(outputs[1], arrange(swizzles, [&](unsigned, unsigned c) { return constants[2 + c]; }));
    // Words 6 and 7 lie past the count of six and have to read as zero.
    EXPECT_EQ(outputs[2], arrange(swizzles, [&](unsigned, unsigned c) { return c < 2 ? constants[4 + c] : 0; }));
  }
}

TEST_P(aos_test, reads_back_what_an_output_holds) {
  nir_variable* first = nir_variable_create(b.shader, nir_var_shader_out, glsl_vec4_type, "out");
  first->data.location = FRAG_RESULT_DATA0;
  b.store(first, b.imm_fvec({0.2, 0.4, 0.6, 0.8}));
  output(b.fmul(b.load(first), b.imm_float(0.5)), 1);
  ASSERT_TRUE(translate(bgra)) << error;
  // The value read back is in buffer order, so logical channel c is found at bgra[c]. Red is
  // stored as 51, and times(51, 128) gives 26.
  EXPECT_EQ(outputs[1], arrange(bgra, [&](unsigned, unsigned c) { return times(outputs[0][bgra[c]], 128); }));
}

TEST_P(aos_test, refuses_what_it_cannot_translate) {
  output(b.fadd(input(0), b.imm_float(0.25)));
  EXPECT_FALSE(translate(rgba));
  // The prefix shows that the translator itself turned the shader down, and not some later step of
  // the compilation.
  EXPECT_TRUE(error.starts_with("No translation to whole pixels: ")) << error;
}

TEST_P(aos_test, refuses_control_flow) {
  nir_def* x = input(0);
  // The output is stored inside a branch that depends on an input, so the four pixels could part
  // ways.
  b.if_then(b.flt(b.channel(x, 0), b.imm_float(0.5)), [&] { output(x); });
  EXPECT_FALSE(translate(rgba));
}

BRELIND_TEST_ON_EVERY_CPU(aos_test);

}  // namespace
}  // namespace brelind
