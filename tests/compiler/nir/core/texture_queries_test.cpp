/*
 * Checks what the texture queries answer about an instruction, using tables with one row for each
 * combination of operation and properties. Result sizes are asked of a bare nir_tex_params value,
 * with no shader involved. Source widths, source types and the questions about an operation need a
 * real nir_tex_instr, which the fixture's builder supplies through its shader and the test frees
 * itself. Failure messages print the operation and type as integers, since the rows have no names.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/texture.h"
#include "shader_fixture.h"

namespace brelind {
namespace {

// A size query answers with the dimensions of the image plus one for the layers of an array. A
// cube counts as two dimensions, so a cube array expects 2 + 1 = 3, a plain cube 2 and a 1D array
// 1 + 1 = 2. The lod query expects 2 even for a 3D texture, so it doesn't follow the dimension.
TEST(nir_texture_queries, result_sizes_follow_the_operation_and_the_dimension) {
  const struct {
    nir_texop op;
    glsl_sampler_dim dim;
    // The two shadow flags matter together: a shadow lookup expects one component in the new style
    // and four in the old one. A gather expects four although its row sets the new-style flag,
    // because that row isn't a shadow lookup.
    bool is_array, is_shadow, is_new_style_shadow;
    unsigned size;
  } cases[] = {
      {nir_texop_txs, GLSL_SAMPLER_DIM_CUBE, true, false, false, 3},
      {nir_texop_txs, GLSL_SAMPLER_DIM_CUBE, false, false, false, 2},
      {nir_texop_txs, GLSL_SAMPLER_DIM_BUF, false, false, false, 1},
      {nir_texop_txs, GLSL_SAMPLER_DIM_1D, true, false, false, 2},
      {nir_texop_txs, GLSL_SAMPLER_DIM_3D, false, false, false, 3},
      {nir_texop_txs, GLSL_SAMPLER_DIM_MS, true, false, false, 3},
      {nir_texop_lod, GLSL_SAMPLER_DIM_3D, false, false, false, 2},
      {nir_texop_query_levels, GLSL_SAMPLER_DIM_2D, true, false, false, 1},
      {nir_texop_texture_samples, GLSL_SAMPLER_DIM_MS, false, false, false, 1},
      {nir_texop_samples_identical, GLSL_SAMPLER_DIM_MS, false, false, false, 1},
      {nir_texop_fragment_mask_fetch_amd, GLSL_SAMPLER_DIM_MS, false, false, false, 1},
      {nir_texop_tex, GLSL_SAMPLER_DIM_2D, false, true, true, 1},
      {nir_texop_tex, GLSL_SAMPLER_DIM_2D, false, true, false, 4},
      {nir_texop_tg4, GLSL_SAMPLER_DIM_2D, false, false, true, 4},
      {nir_texop_txf, GLSL_SAMPLER_DIM_BUF, false, false, false, 4},
  };
  for (const auto& [op, dim, is_array, is_shadow, is_new_style_shadow, size] : cases) {
    const nir_tex_params params{.op = op,
                                .sampler_dim = dim,
                                .is_array = is_array,
                                .is_shadow = is_shadow,
                                .is_new_style_shadow = is_new_style_shadow};
    EXPECT_EQ(nir_tex_instr_result_size(&params), size) << int(op) << " " << int(dim) << " " << is_array;
  }
}

using nir_texture_sources = shader_fixture;

// Each source's expected width and type, on one lookup per operation.
TEST_F(nir_texture_sources, have_the_widths_and_types_of_their_operation) {
  // The type of a source depends on the operation as well as on the source. A lod is a float for
  // txl, an integer for txf and txs, and a float again for txf_ms_fb, although the coordinates of
  // txf_ms_fb are integers. Both handles expect a width of 0 here, so a caller can't use that
  // answer as a component count.
  const struct {
    nir_texop op;
    nir_tex_src_type type;
    bool layer_has_derivative;
    unsigned components;
    nir_alu_type alu_type;
  } cases[] = {
      {nir_texop_tex, nir_tex_src_coord, false, 3, nir_type_float},
      {nir_texop_txf, nir_tex_src_coord, false, 3, nir_type_int},
      {nir_texop_txf_ms_fb, nir_tex_src_coord, false, 3, nir_type_int},
      {nir_texop_samples_identical, nir_tex_src_coord, false, 3, nir_type_int},
      {nir_texop_tex, nir_tex_src_offset, false, 2, nir_type_int},
      {nir_texop_txd, nir_tex_src_ddx, false, 2, nir_type_float},
      {nir_texop_txd, nir_tex_src_ddy, true, 3, nir_type_float},
      {nir_texop_txl, nir_tex_src_lod, false, 1, nir_type_float},
      {nir_texop_txf, nir_tex_src_lod, false, 1, nir_type_int},
      {nir_texop_txs, nir_tex_src_lod, false, 1, nir_type_int},
      {nir_texop_txf_ms_fb, nir_tex_src_lod, false, 1, nir_type_float},
      {nir_texop_tex, nir_tex_src_comparator, false, 1, nir_type_float},
      {nir_texop_txf_ms, nir_tex_src_ms_index, false, 1, nir_type_int},
      {nir_texop_tex, nir_tex_src_plane, false, 1, nir_type_int},
      {nir_texop_tex, nir_tex_src_texture_offset, false, 1, nir_type_uint},
      {nir_texop_tex, nir_tex_src_texture_handle, false, 0, nir_type_uint},
      {nir_texop_tex, nir_tex_src_sampler_handle, false, 0, nir_type_uint},
  };
  for (const auto& [op, type, layer_has_derivative, components, alu_type] : cases) {
    // A new instruction with a single source slot serves each row, so nothing set for one row
    // reaches the next. It isn't inserted into a block, hence the explicit free at the end of the
    // loop body.
    nir_tex_instr* tex = nir_tex_instr_create(b.shader, 1);
    // Three coordinate components with is_array set mean two dimensions and a layer. Offsets and
    // derivatives leave the layer out, 3 - 1 = 2, unless layer_has_derivative brings the
    // derivatives back to 3.
    tex->params() = {.op = op, .coord_components = 3, .is_array = true, .layer_has_derivative = layer_has_derivative};
    tex->src[0].src_type = type;
    EXPECT_EQ(nir_tex_instr_src_num_components(tex, 0), components) << int(op) << " " << int(type);
    EXPECT_EQ(nir_tex_instr_src_alu_type(tex, 0), alu_type) << int(op) << " " << int(type);
    nir_instr_free(tex);
  }
}

TEST_F(nir_texture_sources, operations_say_what_they_read) {
  const struct {
    nir_texop op;
    // The three answers are independent of one another: lod is a query that still needs a sampler
    // and implicit derivatives, while samples_identical is neither a query nor a user of the
    // sampler.
    bool uses_sampler, is_query, implicit_derivatives;
  } cases[] = {
      {nir_texop_tex, true, false, true},
      {nir_texop_txb, true, false, true},
      {nir_texop_txl, true, false, false},
      {nir_texop_txd, true, false, false},
      {nir_texop_txf, false, false, false},
      {nir_texop_txf_ms, false, false, false},
      {nir_texop_txf_ms_fb, true, false, false},
      {nir_texop_txs, false, true, false},
      {nir_texop_lod, true, true, true},
      {nir_texop_tg4, true, false, false},
      {nir_texop_query_levels, false, true, false},
      {nir_texop_texture_samples, false, true, false},
      {nir_texop_samples_identical, false, false, false},
      {nir_texop_fragment_fetch_amd, true, false, false},
  };
  // One instruction without sources goes through all the rows, and only its operation changes
  // between them. The answers therefore can't depend on sources or on other fields.
  nir_tex_instr* tex = nir_tex_instr_create(b.shader, 0);
  for (const auto& [op, uses_sampler, is_query, implicit_derivatives] : cases) {
    tex->op = op;
    EXPECT_EQ(nir_tex_instr_uses_sampler(tex), uses_sampler) << int(op);
    EXPECT_EQ(nir_tex_instr_is_query(tex), is_query) << int(op);
    EXPECT_EQ(nir_tex_instr_uses_implicit_derivatives(tex), implicit_derivatives) << int(op);
  }
  // A gather takes implicit derivatives only when it says so, and its offsets count only when they are not the
  // default ones.
  tex->op = nir_texop_tg4;
  EXPECT_FALSE(nir_tex_instr_has_nondefault_tg4_offsets(tex));
  tex->is_gather_implicit_lod = true;
  EXPECT_TRUE(nir_tex_instr_uses_implicit_derivatives(tex));
  // Changing one coordinate of the last of the four offsets is enough to make the whole set count
  // as nondefault.
  tex->tg4_offsets[3][0] = 1;
  EXPECT_TRUE(nir_tex_instr_has_nondefault_tg4_offsets(tex));
  // The changed offset is still stored at this point, so the false answer below comes from the
  // operation alone.
  tex->op = nir_texop_tex;
  EXPECT_FALSE(nir_tex_instr_has_nondefault_tg4_offsets(tex));
  nir_instr_free(tex);
}

}  // namespace
}  // namespace brelind
