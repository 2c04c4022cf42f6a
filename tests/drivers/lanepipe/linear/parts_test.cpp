// The pieces of the linear path on their own: which shaders qualify, the rows of interpolators and samplers, and the
// span function as the linear function calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compiler/nir/core/builder.h"
#include "drivers/lanepipe/codegen/fragment_shader.h"
#include "drivers/lanepipe/linear/interpolator.h"
#include "drivers/lanepipe/linear/run.h"
#include "drivers/lanepipe/linear/sampler.h"
#include "drivers/lanepipe/raster/commands.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// These tests drive the parts of the linear path from the shader to the stored pixels. A small NIR
// builder yields shader states whose analysis says whether they can be shaded in bytes.
// Interpolators and samplers are set up directly, and each fetch then gives their next row. A rig
// turns a shader state and pipe state into a variant, whose span function and linear function
// write into plain arrays. Setup or a linear call returns false to decline, and a declined
// rectangle must leave the buffer as it was. The tables here give, for each byte of a pixel, the
// channel that goes there.
constexpr std::array<uint8_t, 4> rgba_order = {0, 1, 2, 3}, bgra_order = {2, 1, 0, 3};

// Builds a fragment shader and makes its state object.
struct shader_builder {
  // Declared ahead of the builder, since members are initialised in order and destroyed in
  // reverse: the type cache is held for as long as the builder exists.
  glsl_type_cache_reference types;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &brelvm_nir_options());
  unsigned inputs = 0;

  // Inputs are numbered in the order of the calls, and the same number gives both the varying slot
  // and the driver location. Tests that expect a given input index depend on that order.
  nir_variable* input_variable(glsl_interp_mode mode = INTERP_MODE_SMOOTH) {
    nir_variable* var = nir_variable_create(b.shader, nir_var_shader_in, glsl_vec4_type, "in");
    var->data.location = VARYING_SLOT_VAR0 + inputs;
    var->data.driver_location = inputs++;
    var->data.interpolation = mode;
    b.shader->num_inputs = inputs;
    return var;
  }
  nir_def* input(glsl_interp_mode mode = INTERP_MODE_SMOOTH) { return b.load(input_variable(mode)); }
  nir_def* coordinate(nir_def* value, unsigned s = 0, unsigned t = 1) {
    return b.vec({b.channel(value, s), b.channel(value, t)});
  }
  // One unit number serves as both texture and sampler index. Only a biased sample gets the extra
  // bias source; other operations carry the coordinate alone.
  nir_def* sample(nir_def* coordinate, unsigned unit = 0, nir_texop op = nir_texop_tex,
                  glsl_sampler_dim dim = GLSL_SAMPLER_DIM_2D) {
    nir_tex_params params = {.op = op, .sampler_dim = dim, .dest_type = nir_type_float32};
    params.texture_index = params.sampler_index = unit;
    if (op == nir_texop_txb)
      return b.tex(params, {{nir_tex_src_coord, coordinate}, {nir_tex_src_bias, b.imm_float(1)}});
    return b.tex(params, {{nir_tex_src_coord, coordinate}});
  }
  void output(nir_def* value, int location = FRAG_RESULT_DATA0) {
    nir_variable* var = nir_variable_create(b.shader, nir_var_shader_out, glsl_vec4_type, "out");
    var->data.location = location;
    // Outputs are numbered as they are added, whatever their location, so a second colour gets
    // driver location 1.
    var->data.driver_location = b.shader->num_outputs++;
    b.store(var, value);
  }
  // The units that its samples use are marked as the front end marks them.
  ref<lp_fs_shader_state> finish() {
    pipe_screen screen = {};
    // The shader passes from the builder into the state here, so finish is the last call on a
    // builder, and the marking below goes through the state's own NIR.
    ref<lp_fs_shader_state> state =
        lp_fs_shader_state::create(screen, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)});
    for (const nir_tex_instr& tex : nir_entrypoint_impl(state->nir.get())->each<nir_tex_instr>()) {
      state->nir->info.samplers_used.set(tex.sampler_index);
      state->nir->info.textures_used.set(tex.texture_index);
    }
    return state;
  }
};

// A shader to build and the verdict expected of its analysis. The builders are captureless
// lambdas, which convert to plain function pointers and let the table be a constant array.
struct analysis_case {
  const char* name;
  void (*build)(shader_builder& t);
  bool is_linear;
};

const analysis_case analysis_cases[] = {
    {"a sample times 0.5",
     [](shader_builder& t) { t.output(t.b.fmul(t.sample(t.coordinate(t.input())), t.b.imm_float(0.5))); }, true},
    {"a sample times 2.0",
     [](shader_builder& t) { t.output(t.b.fmul(t.sample(t.coordinate(t.input())), t.b.imm_float(2.0))); }, false},
    {"a sample times an interpolated colour",
     [](shader_builder& t) {
       // The same value feeds both the coordinate and the colour without a move in between. The
       // cases further down that pass the colour through a move are accepted.
       nir_def* value = t.input();
       t.output(t.b.fmul(t.sample(t.coordinate(value)), value));
     },
     false},
    {"the product of two samples and a constant of buffer 0",
     [](shader_builder& t) {
       nir_def* at = t.coordinate(t.input());
       // Offsets into the buffer are in bytes, so 16 with four components reads constants 4 to 7.
       t.output(t.b.fmul(t.b.fmul(t.sample(at, 0), t.sample(at, 1)), t.b.load_ubo(0, 16, {.components = 4})));
     },
     true},
    {"three samples",
     [](shader_builder& t) {
       // One coordinate is shared by the three samples, so it is their number that rules the
       // shader out: the case above has two and is accepted.
       nir_def* at = t.coordinate(t.input());
       t.output(t.b.fmul(t.b.fmul(t.sample(at, 0), t.sample(at, 1)), t.sample(at, 2)));
     },
     false},
    {"a sample with a bias", [](shader_builder& t) { t.output(t.sample(t.coordinate(t.input()), 0, nir_texop_txb)); },
     false},
    {"a sample of a cube map",
     [](shader_builder& t) {
       nir_def* value = t.input();
       t.output(t.sample(t.b.trim(value, 3), 0, nir_texop_tex, GLSL_SAMPLER_DIM_CUBE));
     },
     false},
    {"coordinates from two inputs",
     [](shader_builder& t) {
       nir_def *one = t.input(), *other = t.input();
       t.output(t.sample(t.b.vec({t.b.channel(one, 0), t.b.channel(other, 1)})));
     },
     false},
    {"an input as it is", [](shader_builder& t) { t.output(t.input()); }, false},
    {"a constant of buffer 1",
     [](shader_builder& t) { t.output(t.b.fmul(t.sample(t.coordinate(t.input())), t.b.load_ubo(1, 0))); }, false},
    {"a constant at a place known only when running",
     [](shader_builder& t) {
       // The offset comes from an interpolated value, so which constants are read cannot be told
       // from the shader, and their range could not be checked before shading.
       nir_def* value = t.input();
       t.output(t.b.load_ubo(0, t.b.f2u(t.b.channel(value, 0), 32)));
     },
     false},
    {"a second colour output",
     [](shader_builder& t) {
       nir_def* texel = t.sample(t.coordinate(t.input()));
       t.output(texel);
       t.output(texel, FRAG_RESULT_DATA1);
     },
     false},
    {"no output", [](shader_builder& t) { t.sample(t.coordinate(t.input())); }, false},
};

TEST(linear_shader, only_products_of_plain_samples_and_unit_constants_are_linear) {
  for (const analysis_case& c : analysis_cases) {
    // A new builder for each case keeps input and output numbers starting at 0, and finish can be
    // called only once on each.
    shader_builder fresh;
    c.build(fresh);
    const ref<lp_fs_shader_state> shader = fresh.finish();
    ASSERT_TRUE(shader) << c.name;
    EXPECT_EQ(shader->linear.kind == lp_shader_kind::linear, c.is_linear) << c.name;
  }
}

TEST(linear_shader, records_where_each_sample_takes_its_coordinate) {
  shader_builder t;
  // An unused input comes first, so that the coordinate's input is number 1 and an index that was
  // merely left at 0 would be noticed. Components 2 and 3 and unit 1 differ from the defaults for
  // the same reason.
  t.input();
  nir_variable* var = t.input_variable();
  t.output(t.b.fmul(t.sample(t.coordinate(t.b.load(var), 2, 3), 1), t.b.load_ubo(0, 8)));
  const ref<lp_fs_shader_state> shader = t.finish();
  ASSERT_EQ(shader->linear.kind, lp_shader_kind::linear);
  ASSERT_EQ(shader->linear.textures.size(), 1u);
  const lp_linear_texture_op& op = shader->linear.textures[0];
  EXPECT_EQ(op.input, 1u);
  EXPECT_EQ(op.components[0], 2);
  EXPECT_EQ(op.components[1], 3);
  EXPECT_EQ(op.sampler_unit, 1);
  EXPECT_EQ(op.texture_unit, 1);
  // The constant lies at byte 8, and 8 / 4 bytes gives index 2.
  EXPECT_EQ(shader->linear.max_constant, 2);
}

// A coordinate is stepped by its sampler, so its input's value is read only where the colour takes it too.
TEST(linear_shader, notes_the_inputs_whose_values_are_read) {
  // Bit i of the mask stands for input i. An input that serves only as a coordinate leaves its bit
  // clear.
  struct read_case {
    const char* name;
    void (*build)(shader_builder& t);
    uint32_t inputs_read_as_values;
  };
  const read_case cases[] = {
      {"a sample", [](shader_builder& t) { t.output(t.sample(t.coordinate(t.input()))); }, 0},
      {"an input through a move", [](shader_builder& t) { t.output(t.b.mov(t.input())); }, 0b1},
      {"a sample times another input through a move",
       [](shader_builder& t) {
         // The coordinate's input is made in a statement of its own because C++ does not fix the
         // order in which arguments are evaluated. It is thus input 0, the colour's is input 1,
         // and the mask is 0b10.
         nir_def* at = t.coordinate(t.input());
         t.output(t.b.fmul(t.sample(at), t.b.mov(t.input())));
       },
       0b10},
      {"a sample times its own coordinate's input through a move",
       [](shader_builder& t) {
         // One input in both roles: its use as a colour is enough to set the bit.
         nir_def* value = t.input();
         t.output(t.b.fmul(t.sample(t.coordinate(value)), t.b.mov(value)));
       },
       0b1},
  };
  for (const read_case& c : cases) {
    shader_builder fresh;
    c.build(fresh);
    const ref<lp_fs_shader_state> shader = fresh.finish();
    ASSERT_EQ(shader->linear.kind, lp_shader_kind::linear) << c.name;
    EXPECT_EQ(shader->linear.inputs_read_as_values, c.inputs_read_as_values) << c.name;
  }
}

// Each row of an interpolator, in bytes; `fetch` steps to the next.
std::vector<uint8_t> next_row(lp_linear_interp& interp, unsigned width) {
  // The row is copied out, since the interpolator may reuse its buffer at the next fetch. Four
  // bytes make a pixel.
  const uint8_t* row = interp.fetch(&interp);
  return {row, row + 4 * width};
}

// The bytes follow the colour buffer's order, so that red lands in red either way.
TEST(linear_interpolator, writes_channels_in_the_buffers_order) {
  // In bytes, 0.2 × 255 = 51, 0.4 gives 102, 0.6 gives 153 and 0.8 gives 204. With both gradients
  // zero, all six pixels must hold the same four bytes; in BGRA order the 153 of blue comes first.
  const lp_vec4 a0 = {0.2f, 0.4f, 0.6f, 0.8f}, zero = {};
  for (const auto& [order, expected] : {std::pair{rgba_order, std::array<uint8_t, 4>{51, 102, 153, 204}},
                                        std::pair{bgra_order, std::array<uint8_t, 4>{153, 102, 51, 204}}}) {
    lp_linear_interp interp;
    ASSERT_TRUE(interp.setup(3, 5, 6, 2, 0xf, 1, false, a0, zero, zero, order));
    const std::vector<uint8_t> row = next_row(interp, 6);
    for (unsigned pixel = 0; pixel < 6; ++pixel)
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), row.begin() + 4 * pixel)) << pixel;
  }
}

TEST(linear_interpolator, steps_along_rows_and_down_columns) {
  // Red changes only along x and green only along y, so a mix-up of the two gradients shows. The
  // mask 0x3 leaves blue and alpha unused.
  const lp_vec4 a0 = {0.1f, 0, 0, 0}, dadx = {0.01f, 0, 0, 0}, dady = {0, 0.05f, 0, 0}, flat = {};
  lp_linear_interp interp;
  ASSERT_TRUE(interp.setup(10, 2, 7, 3, 0x3, 1, false, a0, dadx, dady, rgba_order));
  for (unsigned row = 0; row < 3; ++row) {
    const std::vector<uint8_t> bytes = next_row(interp, 7);
    for (unsigned pixel = 0; pixel < 7; ++pixel) {
      // The planes are evaluated from the target's origin, not the rectangle's: the first pixel is
      // at x = 10, where red is 0.1 + 0.01 × 10 = 0.2, or byte 51. In the last row y is 4 and
      // green is 0.05 × 4 = 0.2 as well. The margin of 1.5 allows for rounding and fixed steps.
      EXPECT_NEAR(bytes[4 * pixel], (0.1 + 0.01 * (10 + pixel)) * 255, 1.5) << row << " " << pixel;
      EXPECT_NEAR(bytes[4 * pixel + 1], 0.05 * (2 + row) * 255, 1.5) << row << " " << pixel;
      EXPECT_EQ(bytes[4 * pixel + 2], 0);  // not used
    }
  }
  // Constant along y: the row is made once.
  lp_linear_interp level;
  ASSERT_TRUE(level.setup(10, 2, 7, 3, 0x1, 1, false, a0, dadx, flat, rgba_order));
  // The pointers themselves are compared, which is why next_row, which copies, is not used: an
  // equal address shows that the second fetch gave back the same row.
  const uint8_t* first = level.fetch(&level);
  EXPECT_EQ(level.fetch(&level), first);
}

TEST(linear_interpolator, declines_values_outside_the_unit_range_and_divides_by_w) {
  const lp_vec4 a0 = {0.9f, 0, 0, 0}, dadx = {0.01f, 0, 0, 0}, flat = {};
  lp_linear_interp interp;
  // Red starts at 0.9 and rises by 0.01 a pixel. Over 20 pixels it ends at 0.9 + 0.19 = 1.09 and
  // is declined; over 10 it ends at 0.99 and fits. The range counts only for channels in the mask.
  EXPECT_FALSE(interp.setup(0, 0, 20, 1, 0x1, 1, false, a0, dadx, flat, rgba_order));
  EXPECT_TRUE(interp.setup(0, 0, 10, 1, 0x1, 1, false, a0, dadx, flat, rgba_order));
  EXPECT_TRUE(interp.setup(0, 0, 20, 1, 0x2, 1, false, a0, dadx, flat, rgba_order));  // x is not used
  // A perspective plane holds value / w.
  const lp_vec4 divided = {0.25f, 0, 0, 0};
  // The plane's 0.25 is multiplied by the 2 passed in and becomes 0.5. That is 127.5 in bytes, and
  // the expected 127 shows that the fraction is dropped, not rounded up.
  ASSERT_TRUE(interp.setup(0, 0, 4, 1, 0x1, 2, true, divided, flat, flat, rgba_order));
  EXPECT_EQ(next_row(interp, 1)[0], 127);
}

// A texture of distinct texels, and a sampler over it.
struct sampler_rig {
  // The texture record points at the texels inside this same object, so a rig must not be copied
  // or moved once it is made. Eight texels a side keep the coordinates exact in floats, since
  // dividing by 8 loses nothing.
  static constexpr unsigned size = 8;
  alignas(16) uint32_t texels[size * size];
  brelvm_jit_texture texture = {.base = texels, .width = size, .height = size, .depth = 1};
  static_sampler_unit unit = {};
  // Slot 0 of the planes is the position, whose fourth component is 1 here, and input i lies in
  // slot i + 1. That is why place writes to slot 1 although the operation names input 0.
  lp_vec4 a0[2] = {{0, 0, 0, 1}}, dadx[2] = {}, dady[2] = {};
  lp_linear_sampler sampler;
  lp_linear_texture_op op = {.input = 0, .components = {0, 1}};

  sampler_rig(pipe_tex_filter filter, pipe_tex_wrap wrap, pipe_format format = PIPE_FORMAT_R8G8B8A8_UNORM) {
    // The index i stays below 64, so it fits in each byte without carrying into the next: texel 9,
    // at column 1 of row 1, is 0x09090909. A wrong texel is therefore off by its distance in the
    // texture.
    for (unsigned i = 0; i < size * size; ++i) texels[i] = 0x01000000 * (i % 200) + 0x00010000 * i + 0x100 * i + i;
    texture.row_stride[0] = size * 4;
    unit.texture = {.format = format, .swizzle = identity_swizzle, .target = PIPE_TEXTURE_2D, .level_zero_only = true};
    unit.sampler = {
        .wrap_s = wrap, .wrap_t = wrap, .min_img_filter = filter, .mag_img_filter = filter, .normalized_coords = true};
  }
  // Texel coordinates: the first pixel's and their steps.
  void place(float s, float t, float ds_dx, float dt_dy) {
    a0[1] = {s / size, t / size, 0, 0};
    dadx[1] = {ds_dx / size, 0, 0, 0};
    dady[1] = {0, dt_dy / size, 0, 0};
  }
  bool setup(unsigned width, bool red_first = true) {
    // The rectangle starts at the origin and is two rows high, so both rows' coordinates must be
    // acceptable for setup to succeed.
    return sampler.setup(op, unit, texture, 0, 0, width, 2, a0, dadx, dady, red_first);
  }
  // Each call fetches, and so moves the sampler one row down; a test that reads the same row twice
  // has to set the sampler up again.
  std::vector<uint32_t> row(unsigned width) {
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(sampler.fetch(&sampler));
    return {pixels, pixels + width};
  }
  uint32_t at(unsigned x, unsigned y) const { return texels[y * size + x]; }
};

TEST(linear_sampler, blends_bytes_to_the_nearest) {
  // The third argument is a weight out of 256. With 128 the result is 200 - 100 / 2 = 150; with
  // 100 it is 200 - 39.06 = 160.94, which rounds to 161 where cutting would give 160.
  EXPECT_EQ(lp_linear_blend(200, 100, 128), 150u);
  EXPECT_EQ(lp_linear_blend(200, 100, 100), 161u);
  // Four bytes are blended at once, without carries between them. A quarter of the way, 0x00 to
  // 0xff gives 63.75, or 0x40; 0xff to 0x00 gives 191.25, or 0xbf; 0 stays 0; and 200 to 100 gives
  // 175, or 0xaf.
  EXPECT_EQ(lp_linear_blend(0x00ff00c8, 0xff000064, 64), 0x40bf00afu);
}

// Pixel centres on texel centres at a scale of one are copied, even with a linear filter, and unshifted rows that
// whole groups can be read from are used in place.
TEST(linear_sampler, copies_texels_that_pixels_hit_exactly) {
  sampler_rig rig(PIPE_TEX_FILTER_LINEAR, PIPE_TEX_WRAP_REPEAT);
  rig.place(0.5f, 1.5f, 1, 1);
  ASSERT_TRUE(rig.setup(8));
  const uint8_t* in_place = rig.sampler.fetch(&rig.sampler);
  EXPECT_EQ(in_place, reinterpret_cast<const uint8_t*>(&rig.texels[rig.size]));
  // This is the second fetch, so it must give the texture's row 2, texels 16 to 23.
  EXPECT_EQ(rig.row(8), std::vector<uint32_t>(&rig.texels[2 * rig.size], &rig.texels[3 * rig.size]));

  // From column 2 on, a group of four would reach past the row, so the texels are copied.
  rig.place(2.5f, 1.5f, 1, 1);
  // Six pixels from column 2 need two groups of four, columns 2 to 5 and 6 to 9, while the row
  // ends at column 7.
  ASSERT_TRUE(rig.setup(6));
  const uint8_t* copied = rig.sampler.fetch(&rig.sampler);
  EXPECT_EQ(copied, reinterpret_cast<const uint8_t*>(rig.sampler.row));
  EXPECT_EQ(std::vector<uint32_t>(rig.sampler.row, rig.sampler.row + 6),
            std::vector<uint32_t>(&rig.texels[rig.size + 2], &rig.texels[2 * rig.size]));
}

TEST(linear_sampler, filters_between_four_texels) {
  sampler_rig rig(PIPE_TEX_FILTER_LINEAR, PIPE_TEX_WRAP_CLAMP_TO_EDGE);
  rig.place(1.0f, 2.0f, 0.5f, 1);  // halfway between texels 0 and 1, and rows 1 and 2
  // The same placement is refused with the last argument set and accepted without it: the first
  // pixel lies between texels, so no single texel can be taken as it is.
  EXPECT_FALSE(rig.sampler.setup(rig.op, rig.unit, rig.texture, 0, 0, 4, 2, rig.a0, rig.dadx, rig.dady, true, true));
  ASSERT_TRUE(rig.setup(4));
  const std::vector<uint32_t> row = rig.row(4);
  // The reference works in floats, byte by byte. For the first pixel s - 0.5 is 0.5, so texels 0
  // and 1 weigh the same: row 1 gives 8.5, row 2 gives 16.5, and their mean of 12.5 rounds to 13.
  // Rows are simply averaged because t lies halfway between them. s must be at least 0.5, as the
  // cast to unsigned cannot take a negative value.
  const auto expected = [&](float s) {
    const unsigned x0 = unsigned(s - 0.5f);
    const float weight = s - 0.5f - float(x0);
    uint32_t result = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) {
      const auto byte = [&](unsigned x, unsigned y) { return float(rig.at(x, y) >> shift & 0xff); };
      const float top = byte(x0, 1) + (byte(x0 + 1, 1) - byte(x0, 1)) * weight;
      const float bottom = byte(x0, 2) + (byte(x0 + 1, 2) - byte(x0, 2)) * weight;
      result |= uint32_t(std::lround((top + bottom) / 2)) << shift;
    }
    return result;
  };
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(int(row[i] >> shift & 0xff), int(expected(1.0f + 0.5f * i) >> shift & 0xff), 1) << i;
}

// Out of the texture only clamping to the edge is done: every coordinate below texel 1 takes texel 0, every one
// beyond the last texel the last.
TEST(linear_sampler, clamps_to_the_edge_or_declines) {
  sampler_rig rig(PIPE_TEX_FILTER_NEAREST, PIPE_TEX_WRAP_CLAMP_TO_EDGE);
  rig.place(-2.5f, 3.5f, 2, 1);
  ASSERT_TRUE(rig.setup(8));
  const std::vector<uint32_t> row = rig.row(8);
  // The pixels' s runs -2.5, -0.5, 1.5, 3.5, 5.5, 7.5, 9.5, 11.5. The first two clamp to column 0,
  // the last two to column 7, and those between take the texel they fall in.
  constexpr unsigned columns[] = {0, 0, 1, 3, 5, 7, 7, 7};
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(row[i], rig.at(columns[i], 3)) << i;

  sampler_rig repeating(PIPE_TEX_FILTER_NEAREST, PIPE_TEX_WRAP_REPEAT);
  repeating.place(-2.5f, 3.5f, 2, 1);
  EXPECT_FALSE(repeating.setup(8));
}

// Either texel could be taken there, so the general code decides.
TEST(linear_sampler, leaves_pixel_centres_on_texel_edges_to_the_general_code) {
  sampler_rig rig(PIPE_TEX_FILTER_NEAREST, PIPE_TEX_WRAP_REPEAT);
  // Along the row s is 1, 3, 5 and 7, each an edge between two texels. A shift of a quarter moves
  // them well inside columns 1, 3, 5 and 7.
  rig.place(1.0f, 0.5f, 2, 1);
  EXPECT_FALSE(rig.setup(4));
  rig.place(1.25f, 0.5f, 2, 1);
  EXPECT_TRUE(rig.setup(4));
  // The first row has t = 0.5, a texel centre, and the second 0.5 + 0.5 = 1, an edge. One bad row
  // is enough to decline the whole rectangle.
  rig.place(1.25f, 0.5f, 2, 0.5f);  // the second row's centres lie on an edge
  EXPECT_FALSE(rig.setup(4));
}

TEST(linear_sampler, brings_texels_into_the_buffers_order) {
  for (const pipe_format format : {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_B8G8R8X8_UNORM})
    for (const bool red_first : {true, false}) {
      sampler_rig rig(PIPE_TEX_FILTER_NEAREST, PIPE_TEX_WRAP_REPEAT, format);
      rig.place(0.5f, 0.5f, 1, 1);
      ASSERT_TRUE(rig.setup(4, red_first));
      const uint32_t texel = rig.at(1, 0), got = rig.row(4)[1];
      // Red and blue change places only where the texture's order differs from the target's.
      // Swapping exchanges the lowest and third bytes and leaves green: 0xaabbccdd would give the
      // colour 0x00ddccbb.
      const bool swapped = (format == PIPE_FORMAT_R8G8B8A8_UNORM) != red_first;
      const uint32_t colour =
          swapped ? (texel & 0x0000ff00) | (texel >> 16 & 0xff) | (texel & 0xff) << 16 : texel & 0x00ffffff;
      // A format without alpha must read as opaque, so its fourth byte becomes 0xff whatever the
      // texel holds there.
      const uint32_t alpha = format == PIPE_FORMAT_B8G8R8X8_UNORM ? 0xff000000 : texel & 0xff000000;
      EXPECT_EQ(got, colour | alpha) << format_short_name(format) << " " << red_first;
    }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A variant made as a draw would make it, with one texture bound at units 0 and 1.
struct variant_rig {
  // Later members refer to earlier ones by address, so the order of declaration matters:
  // destruction runs in reverse and drops the references before what they point to. The rig must
  // not be copied for the same reason.
  pipe_resource target = {.target = PIPE_TEXTURE_2D}, depth = {.target = PIPE_TEXTURE_2D};
  pipe_surface color_surface = {.texture = ref(&target)}, depth_surface = {.texture = ref(&depth)};
  pipe_framebuffer_state framebuffer = {.nr_cbufs = 1, .cbufs = {ref(&color_surface)}};
  pipe_rasterizer_state rasterizer = {.half_pixel_center = true};
  pipe_depth_stencil_alpha_state tests = {};
  pipe_blend_state blend = {.rt = {{.colormask = PIPE_MASK_RGBA}}};
  pipe_resource texture = {
      .target = PIPE_TEXTURE_2D, .format = PIPE_FORMAT_R8G8B8A8_UNORM, .width0 = 16, .height0 = 16};
  pipe_sampler_view view = {.format = PIPE_FORMAT_R8G8B8A8_UNORM,
                            .target = PIPE_TEXTURE_2D,
                            .swizzle_r = FORMAT_SWIZZLE_X,
                            .swizzle_g = FORMAT_SWIZZLE_Y,
                            .swizzle_b = FORMAT_SWIZZLE_Z,
                            .swizzle_a = FORMAT_SWIZZLE_W,
                            .texture = ref(&texture)};
  pipe_sampler_state sampler = {.min_img_filter = PIPE_TEX_FILTER_LINEAR, .mag_img_filter = PIPE_TEX_FILTER_LINEAR};
  bool occlusion_count = false;
  lp_fs_variants variants;

  explicit variant_rig(pipe_format format = PIPE_FORMAT_R8G8B8A8_UNORM) {
    // Resource and surface are given the same format, and a test that changes one afterwards has
    // to change the other too. The depth surface gets its format here but is attached to the
    // framebuffer only by the cases that need it.
    target.format = color_surface.format = format;
    depth.format = depth_surface.format = PIPE_FORMAT_Z24_UNORM_S8_UINT;
  }
  // State is read at the time of the call, so adjustments must come first. The variant comes as a
  // bare pointer out of the rig's own variants; use it only while the rig lives.
  lp_fs_variant* get(const lp_fs_shader_state& shader) {
    const pipe_sampler_state* samplers[] = {&sampler, &sampler};
    pipe_sampler_view* views[] = {&view, &view};
    return variants.get(shader, {framebuffer, rasterizer, tests, blend, {samplers, views, {}}, 1, occlusion_count});
  }
};

ref<lp_fs_shader_state> sampled_shader(glsl_interp_mode first, glsl_interp_mode second, unsigned coordinate_input,
                                       unsigned unit) {
  shader_builder t;
  // A braced list is evaluated left to right, so `first` is input 0 and `second` input 1. Both are
  // declared even though just one is sampled with, which lets the coordinate's input number differ
  // from the sampler's unit.
  nir_def* inputs[] = {t.input(first), t.input(second)};
  t.output(t.b.fmul(t.sample(t.coordinate(inputs[coordinate_input]), unit), t.b.imm_float(0.5)));
  return t.finish();
}

// One change to an otherwise plain rig, made before its variant, and whether the variant should
// still have a linear function.
struct qualification_case {
  const char* name;
  void (*adjust)(variant_rig& rig);
  bool has_linear_path;
};

const qualification_case qualification_cases[] = {
    {"plain", [](variant_rig&) {}, true},
    {"counting occlusion", [](variant_rig& rig) { rig.occlusion_count = true; }, false},
    {"depth-tested",
     [](variant_rig& rig) {
       // Both steps are needed for a depth test to take place; the next case attaches the buffer
       // alone and keeps its linear path.
       rig.framebuffer.zsbuf = ref(&rig.depth_surface);
       rig.tests.depth_enabled = true;
     },
     false},
    {"with a depth buffer that is not tested",
     [](variant_rig& rig) { rig.framebuffer.zsbuf = ref(&rig.depth_surface); }, true},
    {"alpha to coverage", [](variant_rig& rig) { rig.blend.alpha_to_coverage = true; }, false},
    {"with a logic op", [](variant_rig& rig) { rig.blend.logicop_enable = true; }, false},
    {"into half floats",
     [](variant_rig& rig) { rig.target.format = rig.color_surface.format = PIPE_FORMAT_R16G16B16A16_FLOAT; }, false},
    {"between mip levels",
     [](variant_rig& rig) {
       // The view gets more than one level and the sampler a filter between them, so a texel could
       // come from two levels at once.
       rig.view.u.tex.last_level = 2;
       rig.sampler.min_mip_filter = PIPE_TEX_MIPFILTER_LINEAR;
     },
     false},
    {"minified and magnified differently",
     [](variant_rig& rig) { rig.sampler.min_img_filter = PIPE_TEX_FILTER_NEAREST; }, false},
};

// A product's alpha in bytes may lie on the other side of the reference than the general code's.
TEST(linear_qualification, an_alpha_test_takes_only_plain_samples) {
  shader_builder plain;
  plain.output(plain.sample(plain.coordinate(plain.input())));
  const ref<lp_fs_shader_state> sampled = plain.finish(),
                                product = sampled_shader(INTERP_MODE_SMOOTH, INTERP_MODE_SMOOTH, 0, 0);
  variant_rig rig;
  rig.tests.alpha_enabled = true;
  rig.tests.alpha_func = PIPE_FUNC_GREATER;
  EXPECT_TRUE(rig.get(*sampled)->linear);
  EXPECT_FALSE(rig.get(*product)->linear);
}

TEST(linear_qualification, variants_that_test_count_or_cover_samples_have_no_linear_path) {
  const ref<lp_fs_shader_state> shader = sampled_shader(INTERP_MODE_SMOOTH, INTERP_MODE_SMOOTH, 0, 0);
  for (const qualification_case& c : qualification_cases) {
    variant_rig rig;
    c.adjust(rig);
    lp_fs_variant* variant = rig.get(*shader);
    // Refusing the linear path must not cost the variant: it still has to exist, with only its
    // linear function null.
    ASSERT_TRUE(variant) << c.name;
    EXPECT_EQ(variant->linear != nullptr, c.has_linear_path) << c.name;
  }
}

// A coordinate must be interpolated with perspective, since the sampler divides it by w: it is the coordinate's own
// input that counts, not the one numbered like the sampler.
TEST(linear_qualification, tests_the_input_that_holds_the_coordinate) {
  // Input and unit numbers are crossed on purpose. The first shader samples unit 0 with the smooth
  // input 1, the second unit 1 with the input 0 that has no perspective. A check that went by the
  // unit's number would get both answers wrong.
  const ref<lp_fs_shader_state> perspective = sampled_shader(INTERP_MODE_NOPERSPECTIVE, INTERP_MODE_SMOOTH, 1, 0),
                                flat_coordinate = sampled_shader(INTERP_MODE_NOPERSPECTIVE, INTERP_MODE_SMOOTH, 0, 1);
  variant_rig rig;
  EXPECT_TRUE(rig.get(*perspective)->linear);
  EXPECT_FALSE(rig.get(*flat_coordinate)->linear);
}

// Every input and each sample's row are fetched once a row, before any pixel, so even a row of no pixels fetches them.
TEST(linear_span, fetches_each_row_once_before_shading) {
  // An element that counts its fetches and hands out a row of zeros. The callback receives the
  // base pointer and casts it back to this type, so just elements of this type may carry it.
  struct counted : lp_linear_elem {
    unsigned fetches = 0;
    alignas(16) uint8_t row[LP_LINEAR_MAX_WIDTH * 4] = {};
  };
  const ref<lp_fs_shader_state> shader = sampled_shader(INTERP_MODE_SMOOTH, INTERP_MODE_SMOOTH, 0, 0);
  variant_rig rig;
  lp_fs_variant* variant = rig.get(*shader);
  ASSERT_TRUE(variant->linear);
  EXPECT_EQ(variant->linear_plan.input_mask, 0b11);  // both inputs are declared, though one is unused

  std::array<counted, 4> elements;
  for (counted& element : elements)
    element.fetch = [](lp_linear_elem* self) -> const uint8_t* {
      counted& element = *static_cast<counted*>(self);
      ++element.fetches;
      return element.row;
    };
  const uint8_t constants[LP_LINEAR_MAX_CONSTANTS] = {};
  alignas(16) std::array<uint32_t, 8> pixels;
  pixels.fill(0x01020304);
  lp_linear_span_context context = {.constants = constants,
                                    .tex = {&elements[0], &elements[1]},
                                    .inputs = {&elements[2], &elements[3]},
                                    .color0 = reinterpret_cast<uint8_t*>(pixels.data())};
  // Two calls, of no pixels and then of five, so an element fetched once a row ends with a count
  // of 2.
  for (const int width : {0, 5}) variant->linear_plan.span(&context, 0, 0, width);
  EXPECT_EQ(elements[0].fetches, 2u);
  EXPECT_EQ(elements[1].fetches, 0u);  // the shader has a single sample
  EXPECT_EQ(elements[2].fetches, 2u);
  EXPECT_EQ(elements[3].fetches, 2u);
  // The zero texel times 0.5 clears the first five pixels. The last three must keep their fill,
  // which shows that a width that is no multiple of four does not spill over.
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(pixels[i], i < 5 ? 0u : 0x01020304u) << i;  // half of a zero texel
}

// An interpolated colour that reaches the output unchanged shows the order of the bytes, and the alpha test.
class linear_run_test : public testing::TestWithParam<pipe_format> {
 protected:
  static constexpr unsigned stride = 8 * 4;
  static constexpr pipe_rt_blend_state blended = {
      true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA,
      PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO,      PIPE_MASK_RGBA};
  // Three rows of eight pixels. Tests shade fewer than that, so the rest shows writes outside the
  // rectangle.
  std::array<uint32_t, 8 * 3> pixels;
  // Slot 0 is the position, with 1 as its fourth component, and slot 1 the colour of input 0. As
  // bytes the colour is 0x33, 0x66, 0x99, 0xcc. Tests change these planes between runs, so a
  // change lasts until it is undone or the test ends.
  lp_vec4 a0[2] = {{0, 0, 0, 1}, {0.2f, 0.4f, 0.6f, 0.8f}}, dadx[2] = {}, dady[2] = {};
  lp_jit_context context = {};

  ref<lp_fs_shader_state> copy_shader() {
    shader_builder t;
    t.output(t.b.mov(t.input()));
    return t.finish();
  }
  // The buffer is refilled before the call, so what a declined or rejected pixel should hold is
  // known. The context is taken as it stands, and a test must set the alpha reference before it
  // calls this.
  bool run(lp_fs_variant& variant, unsigned width, unsigned height, bool streams = false) {
    pixels.fill(0x11223344);
    const lp_fragment_state state = {.variant = &variant, .context = context};
    return variant.linear(state, 0, 0, width, height, a0, dadx, dady, reinterpret_cast<uint8_t*>(pixels.data()), stride,
                          streams);
  }
  uint32_t shaded() const {
    const bool red_first = GetParam() == PIPE_FORMAT_R8G8B8A8_UNORM || GetParam() == PIPE_FORMAT_R8G8B8X8_UNORM;
    // Read as a little-endian word, the first byte is the lowest: red first gives 0xcc996633 and
    // blue first 0xcc336699.
    return red_first ? 0xcc996633 : 0xcc336699;
  }
};

TEST_P(linear_run_test, writes_the_rectangle_in_the_buffers_order) {
  const ref<lp_fs_shader_state> shader = copy_shader();
  variant_rig rig(GetParam());
  lp_fs_variant* variant = rig.get(*shader);
  ASSERT_TRUE(variant->linear);
  ASSERT_TRUE(run(*variant, 5, 2));
  for (unsigned row = 0; row < 3; ++row)
    for (unsigned x = 0; x < 8; ++x) {
      const bool inside = row < 2 && x < 5;
      const uint32_t expected = inside ? shaded() : 0x11223344;
      // A target without alpha leaves the meaning of its fourth byte open, so inside the rectangle
      // that byte is not compared. Outside it, the whole word must be untouched.
      const uint32_t mask =
          inside && (GetParam() == PIPE_FORMAT_B8G8R8X8_UNORM || GetParam() == PIPE_FORMAT_R8G8B8X8_UNORM) ? 0x00ffffff
                                                                                                           : 0xffffffff;
      EXPECT_EQ(pixels[row * 8 + x] & mask, expected & mask) << row << " " << x;
    }
}

// The reference becomes byte 128, so an alpha of 0.8 passes GREATER and one of 0.5, byte 127, does not. A pixel that
// fails keeps what the buffer held when the rectangle may be stored past the caches too.
TEST_P(linear_run_test, tests_alpha_in_bytes) {
  const ref<lp_fs_shader_state> shader = copy_shader();
  variant_rig rig(GetParam());
  rig.tests.alpha_enabled = true;
  rig.tests.alpha_func = PIPE_FUNC_GREATER;
  context.alpha_ref_value = 0.5f;
  lp_fs_variant* variant = rig.get(*shader);
  ASSERT_TRUE(variant->linear);
  for (const bool streams : {false, true}) {
    a0[1][3] = 0.8f;
    ASSERT_TRUE(run(*variant, 4, 1, streams));
    EXPECT_EQ(pixels[0] & 0x00ffffff, shaded() & 0x00ffffff);
    a0[1][3] = 0.5f;
    ASSERT_TRUE(run(*variant, 4, 1, streams));
    EXPECT_EQ(pixels[0], 0x11223344u) << streams;
  }
}

// Rows stored past the caches, whole lines and ragged ends, come out as ordinary stores leave them; what the span
// blends with, or keeps in part under the colour mask, is read from the buffer either way.
TEST_P(linear_run_test, streamed_rows_match_stored_ones) {
  constexpr unsigned across = 80, down = 3;
  const ref<lp_fs_shader_state> shader = copy_shader();
  // The gradients make neighbouring pixels and rows differ, so misplaced data shows, yet stay in
  // range: red ends below 0.2 + 0.002 × 80 = 0.36. Beyond 1 the linear function would decline.
  dadx[1] = {0.002f, 0, 0.001f, 0};
  dady[1] = {0, 0.05f, 0, 0};
  // Without alpha, the buffer's fourth byte is kept where the mask leaves it out.
  const pipe_rt_blend_state masked = {.colormask = PIPE_MASK_R | PIPE_MASK_G},
                            opaque = {.colormask = PIPE_MASK_R | PIPE_MASK_G | PIPE_MASK_B};
  for (const pipe_rt_blend_state& rt : {pipe_rt_blend_state{.colormask = PIPE_MASK_RGBA}, blended, masked, opaque}) {
    variant_rig rig(GetParam());
    rig.blend.rt[0] = rt;
    lp_fs_variant* variant = rig.get(*shader);
    ASSERT_TRUE(variant->linear);
    const lp_fragment_state state = {.variant = variant, .context = context};
    // Starts and widths in pixels of four bytes: x = 3 begins twelve bytes past the aligned start
    // of the buffer, and the seven pixels from x = 1 make a short run. No pair goes beyond column
    // 79.
    for (const auto& [x, width] : {std::pair{0u, 64u}, {3u, 61u}, {16u, 64u}, {1u, 7u}}) {
      std::array<std::array<uint32_t, across * down>, 2> images;
      for (const bool streams : {false, true}) {
        // The image is aligned so that x alone decides where a row starts within a cache line; it
        // is then copied to the array that is compared, which needs no such alignment.
        alignas(PIPE_CACHE_LINE_SIZE) std::array<uint32_t, across * down> image;
        for (uint32_t i = 0; i < image.size(); ++i) image[i] = 0x01020304 * i;
        ASSERT_TRUE(variant->linear(state, x, 0, width, down, a0, dadx, dady, reinterpret_cast<uint8_t*>(image.data()),
                                    across * 4, streams));
        images[streams] = image;
      }
      EXPECT_EQ(images[1], images[0]) << x << " " << width << " " << rt.blend_enable << " " << rt.colormask;
      // Two untouched images would also be equal, so the first pixel must have changed from its
      // fill.
      EXPECT_NE(images[0][x], 0x01020304 * x);
    }
  }
}

// w must not change over the rectangle, and every constant that the shader reads must lie in [0, 1].
TEST_P(linear_run_test, declines_what_it_cannot_shade_in_bytes) {
  const ref<lp_fs_shader_state> shader = copy_shader();
  variant_rig rig(GetParam());
  lp_fs_variant* variant = rig.get(*shader);
  // The fourth component of the position now changes along x. It is set back before the next
  // check, so that the second refusal comes from the colour's 1.25 alone.
  dadx[0][3] = 0.01f;
  EXPECT_FALSE(run(*variant, 4, 1));
  EXPECT_EQ(pixels[0], 0x11223344u);
  dadx[0][3] = 0;
  a0[1][0] = 1.25f;
  EXPECT_FALSE(run(*variant, 4, 1));
}

// A rectangle wider than the span buffers is shaded in stretches set up as a tile's rectangle would be, so it comes
// out as its stretches shaded one by one, stored or streamed, and declines as a whole where one of them would.
TEST_P(linear_run_test, wide_rectangles_match_their_stretches_and_decline_whole) {
  // Three full stretches and a tail of 13 pixels, so the last stretch is narrower than the others.
  constexpr unsigned across = 3 * LP_LINEAR_MAX_WIDTH + 13, down = 5;
  const ref<lp_fs_shader_state> shader = copy_shader();
  dadx[1] = {0.003f, 0, 0.001f, 0};
  dady[1] = {0, 0.05f, 0, 0};
  for (const pipe_rt_blend_state& rt : {pipe_rt_blend_state{.colormask = PIPE_MASK_RGBA}, blended}) {
    variant_rig rig(GetParam());
    rig.blend.rt[0] = rt;
    lp_fs_variant* variant = rig.get(*shader);
    ASSERT_TRUE(variant->linear);
    const lp_fragment_state state = {.variant = variant, .context = context};
    // The pointer is to the start of the buffer whatever x is, and the planes too are relative to
    // the target's origin. A stretch is thus chosen by x and width alone.
    const auto shade = [&](auto& image, unsigned x, unsigned width, bool streams) {
      return variant->linear(state, x, 0, width, down, a0, dadx, dady, reinterpret_cast<uint8_t*>(image.data()),
                             across * 4, streams);
    };
    for (const bool streams : {false, true}) {
      alignas(PIPE_CACHE_LINE_SIZE) std::array<uint32_t, across * down> whole, stretches;
      // Both images start from the same varied fill, since blending reads it. The product may pass
      // 32 bits, where unsigned arithmetic wraps round.
      for (uint32_t i = 0; i < whole.size(); ++i) whole[i] = stretches[i] = 0x01020304 * i;
      ASSERT_TRUE(shade(whole, 0, across, streams));
      for (unsigned x = 0; x < across; x += LP_LINEAR_MAX_WIDTH)
        ASSERT_TRUE(shade(stretches, x, std::min(LP_LINEAR_MAX_WIDTH, across - x), streams));
      EXPECT_EQ(whole, stretches) << streams << " " << rt.blend_enable;
      EXPECT_NE(whole[across - 1], 0x01020304 * (across - 1));

      // Red leaves the unit range in the last stretch alone.
      dadx[1][0] = 0.8f / (across - 8);
      const std::array<uint32_t, across * down> before = whole;
      EXPECT_TRUE(shade(stretches, 0, LP_LINEAR_MAX_WIDTH, streams));
      EXPECT_FALSE(shade(whole, 0, across, streams));
      // The first stretch is acceptable by itself, as the call before shows, so an unchanged image
      // means that no stretch is stored before the last has been accepted.
      EXPECT_EQ(whole, before);
      // The slope is put back for the streamed pass and the next blend state, which use the same
      // planes.
      dadx[1][0] = 0.003f;
    }
  }
}

// The formats cover both channel orders, each with and without alpha.
INSTANTIATE_TEST_SUITE_P(formats, linear_run_test,
                         testing::Values(PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_FORMAT_B8G8R8X8_UNORM,
                                         PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R8G8B8X8_UNORM));

}  // namespace
}  // namespace brelind
