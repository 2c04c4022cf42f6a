/*
 * Checks how tuples of state tokens become constant values, and how a parameter list that holds
 * such references is filled and shortened. The fixture's tests write GL state straight into the
 * fields of a context, then fetch into storage that holds a sentinel, so that they see the values
 * as well as how many were written. The list tests add references first; one loads their values
 * from the context, the other merges neighbouring references into array entries without a context.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/program/context_constants.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/program/state_fetch.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

class state_fetch : public testing::Test {
 protected:
  // The values written, and a sentinel after them.
  std::array<float, 8> fetch(const state_tokens& tokens) {
    std::array<constant_value, 8> out;
    for (constant_value& v : out) v.f = sentinel;
    fetch_state_value(ctx, tokens, out.data());
    std::array<float, 8> values;
    for (unsigned i = 0; i < out.size(); ++i) values[i] = out[i].f;
    return values;
  }

  static constexpr float sentinel = -777;
  test_context context;
  // Bound to a part of context, which is therefore declared before it.
  gl_context& ctx = context.ctx;
};

TEST_F(state_fetch, fog_parameters_keep_the_sign_of_a_reversed_range) {
  ctx.fog.density = 2;
  ctx.fog.start = 10;
  ctx.fog.end = 5;
  // The fourth value is 1 / (end - start), here 1 / (5 - 10).
  EXPECT_FLOAT_EQ(fetch(make_state_tokens(STATE_VAR_FOG_PARAMS))[3], -0.2f);
  // With equal ends the quotient would divide by zero; a huge finite number is expected instead of
  // infinity.
  ctx.fog.end = 10;
  const std::array<float, 8> equal = fetch(make_state_tokens(STATE_VAR_FOG_PARAMS));
  EXPECT_TRUE(std::isfinite(equal[3]));
  EXPECT_GT(equal[3], 1e38f);
  const std::array<float, 8> optimized = fetch(make_state_tokens(STATE_VAR_FOG_PARAMS_OPTIMIZED));
  // For the same empty range the linear factors are a scale of 1 and an offset of -10; the two
  // after them are density / ln 2 and density / sqrt(ln 2).
  EXPECT_EQ(optimized[0], 1);
  EXPECT_EQ(optimized[1], -10);
  EXPECT_FLOAT_EQ(optimized[2], float(2 * 1.4426950408889634));
  EXPECT_FLOAT_EQ(optimized[3], float(2 / std::sqrt(std::log(2.0))));
}

TEST_F(state_fetch, values_have_the_sizes_of_their_kinds) {
  // The fives must not come through: only the first component is the shininess, and the rest is
  // filled up to 0, 0, 1.
  ctx.light.material[MAT_ATTRIB_FRONT_SHININESS] = {12, 5, 5, 5};
  EXPECT_EQ(fetch(make_state_tokens(STATE_VAR_MATERIAL, MAT_ATTRIB_FRONT_SHININESS)),
            (std::array<float, 8>{12, 0, 0, 1, sentinel, sentinel, sentinel, sentinel}));
  ctx.light.sources[1].spot_cutoff = 45;
  EXPECT_EQ(fetch(make_state_tokens(STATE_VAR_LIGHT, 1, STATE_VAR_SPOT_CUTOFF))[0], 45);
  EXPECT_EQ(fetch(make_state_tokens(STATE_VAR_LIGHT, 1, STATE_VAR_SPOT_CUTOFF))[1], sentinel);
  // The first row, 2, lies after the last, 1, so the range is empty and nothing is written.
  EXPECT_EQ(fetch(make_state_tokens(STATE_VAR_MODELVIEW_MATRIX, 0, 2, 1))[0], sentinel);
  // A program without local parameters reads zeros.
  EXPECT_EQ(fetch(make_state_tokens(STATE_VAR_FRAGMENT_PROGRAM_LOCAL, 3, 3))[0], 0);
}

TEST_F(state_fetch, matrices_give_rows_or_columns) {
  gl_matrix& modelview = ctx.matrices.modelview.top;
  matrix_translate(modelview, 1, 2, 3);
  const std::array<float, 8> row = fetch(make_state_tokens(STATE_VAR_MODELVIEW_MATRIX, 0, 0, 0));
  EXPECT_EQ((std::array<float, 4>{row[0], row[1], row[2], row[3]}), (std::array<float, 4>{1, 0, 0, 1}));
  // Row 3 of the transpose is column 3 of the matrix, which holds the translation.
  const std::array<float, 8> column = fetch(make_state_tokens(STATE_VAR_MODELVIEW_MATRIX_TRANSPOSE, 0, 3, 3));
  EXPECT_EQ((std::array<float, 4>{column[0], column[1], column[2], column[3]}), (std::array<float, 4>{1, 2, 3, 1}));
  const std::array<float, 8> inverse = fetch(make_state_tokens(STATE_VAR_MODELVIEW_MATRIX_INVERSE, 0, 0, 0));
  EXPECT_EQ(inverse[3], -1);
}

TEST_F(state_fetch, a_refresh_fills_the_state_entries_of_a_list) {
  parameter_list list;
  add_state_reference(list, make_state_tokens(STATE_VAR_POINT_SIZE));
  add_state_reference(list, make_state_tokens(STATE_VAR_DEPTH_RANGE));
  // Set after the references were added, since the list takes its values when it is loaded.
  ctx.point.size = 3;
  ctx.viewports[0].near = 0.25f;
  load_state_parameters(ctx, list);
  EXPECT_EQ(list.values()[0].f, 3);
  // The point size fills a whole vector, so the depth range starts at 4: near, far, then far -
  // near, which is 1 - 0.25.
  EXPECT_EQ(list.values()[4].f, 0.25f);
  EXPECT_EQ(list.values()[6].f, 0.75f);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST(state_parameter_merge, adjacent_references_become_arrays) {
  parameter_list list;
  for (int r = 0; r < 4; ++r) add_state_reference(list, make_state_tokens(STATE_VAR_MODELVIEW_MATRIX, 0, r, r));
  for (int m : {0, 2, 4}) add_state_reference(list, make_state_tokens(STATE_VAR_LIGHTPROD, 1, m));
  for (int m : {0, 2, 4}) add_state_reference(list, make_state_tokens(STATE_VAR_LIGHTPROD, 2, m));
  add_state_reference(list, make_state_tokens(STATE_VAR_VERTEX_PROGRAM_ENV, 3));
  add_state_reference(list, make_state_tokens(STATE_VAR_VERTEX_PROGRAM_ENV, 4));
  add_state_reference(list, make_state_tokens(STATE_VAR_FOG_COLOR));
  optimize_state_parameters(context_constants{}, list);
  ASSERT_EQ(list.entries.size(), 4u);
  // A matrix entry keeps its first and last row, while the arrays below keep a first index and a
  // count: lights 1 and 2 are {1, 2}, with 2 lights * 3 products * 4 floats = 24 values.
  EXPECT_EQ(list.entries[0].state, make_state_tokens(STATE_VAR_MODELVIEW_MATRIX, 0, 0, 3));
  EXPECT_EQ(list.entries[0].size, 16);
  EXPECT_EQ(list.entries[0].name, "state.matrix.modelview.row[0..3]");
  EXPECT_EQ(list.entries[1].state, make_state_tokens(STATE_VAR_LIGHTPROD_ARRAY_FRONT, 1, 2));
  EXPECT_EQ(list.entries[1].size, 24);
  EXPECT_EQ(list.entries[2].state, make_state_tokens(STATE_VAR_VERTEX_PROGRAM_ENV_ARRAY, 3, 2));
  EXPECT_EQ(list.entries[3].state, make_state_tokens(STATE_VAR_FOG_COLOR));
}

}  // namespace
}  // namespace brelind
