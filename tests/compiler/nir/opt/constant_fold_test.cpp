// What constant folding makes of texture sources, intrinsics on constants and reads of the shader's constant data.
#include <cmath>
#include <cstring>
#include <optional>

#include "compiler/nir/opt/values/constant_fold.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// The values that the shader's outputs are given, in order.
std::vector<const nir_def*> output_values(const nir_test_shader& t) {
  // Stores are gathered in instruction order, so in straight-line code index n is the value passed
  // to the nth t.output call.
  std::vector<const nir_def*> values;
  for (const nir_intrinsic_instr& store : t.b.impl->each<nir_intrinsic_instr>())
    if (store.intrinsic == nir_intrinsic_store_output) values.push_back(store.src[0].ssa);
  return values;
}

TEST(nir_opt_constant_fold, texture_sources_that_change_nothing_go) {
  enum source { bias, negative_zero_bias, nan_bias, zero_offset, nonzero_offset, texture_offset, sampler_offset };
  const struct {
    source kind;
    nir_texop op_after;
    // A row that expects 1 wants the extra source gone; one that expects 2 wants it kept.
    size_t sources_after;  // the coordinate and what stays
  } cases[] = {
      {bias, nir_texop_tex, 1},           {negative_zero_bias, nir_texop_tex, 1}, {nan_bias, nir_texop_txb, 2},
      {zero_offset, nir_texop_tex, 1},    {nonzero_offset, nir_texop_tex, 2},     {texture_offset, nir_texop_tex, 1},
      {sampler_offset, nir_texop_tex, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    nir_test_shader t;
    nir_builder& b = t.b;
    // Both indices start at 2, so a constant offset of 3 that is folded in shows up as 5.
    nir_tex_params params = {
        .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float, .texture_index = 2, .sampler_index = 2};
    std::vector<nir_tex_operand> srcs = {{nir_tex_src_coord, t.input(2)}};
    switch (c.kind) {
      case bias:
      case negative_zero_bias:
      case nan_bias:
        // txb is the form that takes a bias. Once a zero bias of either sign is dropped the op
        // must go back to tex, while a NaN bias changes the result and keeps both the source and
        // txb.
        params.op = nir_texop_txb;
        srcs.push_back({nir_tex_src_bias, b.imm_float(c.kind == bias ? 0.0 : c.kind == nan_bias ? NAN : -0.0)});
        break;
      case zero_offset:
      case nonzero_offset:
        // The nonzero case is (0, 1), so one zero component is not enough for the offset to be
        // dropped.
        srcs.push_back({nir_tex_src_offset, b.vec({b.imm_int(0), b.imm_int(c.kind == zero_offset ? 0 : 1)})});
        break;
      case texture_offset: srcs.push_back({nir_tex_src_texture_offset, b.imm_int(3)}); break;
      case sampler_offset: srcs.push_back({nir_tex_src_sampler_offset, b.imm_int(3)}); break;
    }
    // This reference is taken before the pass and read after it, so the checks below rely on the
    // instruction being changed in place.
    auto& tex = b.tex(params, srcs)->parent_instr->to<nir_tex_instr>();
    t.output(&tex.def);

    nir_opt_constant_fold(b.shader);
    EXPECT_EQ(tex.op, c.op_after);
    EXPECT_EQ(tex.src.size(), c.sources_after);
    // A constant texture offset moves into the index, 2 + 3 = 5, and its source goes; in the other
    // cases the index must stay 2. The sampler index follows the same rule.
    EXPECT_EQ(tex.texture_index, c.kind == texture_offset ? 5u : 2u);
    EXPECT_EQ(tex.sampler_index, c.kind == sampler_offset ? 5u : 2u);
  }
}

TEST(nir_opt_constant_fold, intrinsics_of_constants) {
  // A conditional exit on a constant is the exit or nothing.
  for (const bool stop : {false, true}) {
    nir_test_shader t;
    t.b.terminate_if(t.b.imm_bool(stop));
    t.output(t.input());
    ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, nir_opt_constant_fold));
    // The conditional form goes for either constant: true leaves one plain terminate, false leaves
    // nothing.
    EXPECT_EQ(t.count(nir_intrinsic_terminate_if), 0u);
    EXPECT_EQ(t.count(nir_intrinsic_terminate), stop ? 1u : 0u);
  }

  // A derivative of a constant is zero where the constant is finite.
  {
    nir_test_shader t;
    // Each component folds on its own. The difference of 1.0 with itself is 0, but infinity minus
    // infinity is NaN, so the second component must not become zero.
    t.output(t.b.ddx(t.b.imm_fvec({1.0, INFINITY})));
    ASSERT_TRUE(nir_opt_constant_fold(t.b.shader));
    const nir_def* stored = output_values(t).at(0);
    ASSERT_TRUE(stored->is_const());
    EXPECT_EQ(stored->const_float(0), 0.0);
    EXPECT_TRUE(std::isnan(stored->const_float(1)));
  }

  // A ballot of constants is a Boolean only when all its words agree.
  const struct {
    std::vector<int64_t> words;
    // Empty means that the ballot must stay, which differs from folding to false.
    std::optional<bool> folded;
  } ballots[] = {{{-1, -1, -1, -1}, true}, {{0, 0, 0, 0}, false}, {{-1, 0, 0, 0}, {}}, {{5, 5, 5, 5}, {}}};
  for (const auto& ballot : ballots) {
    nir_test_shader t;
    nir_def* inverse = t.b.inverse_ballot(t.b.imm_ivec(ballot.words));
    t.output(t.b.b2i32(inverse));
    // The stored value is the b2i32 of the ballot, so a single run must fold the ballot and then
    // the conversion that reads it.
    EXPECT_EQ(nir_opt_constant_fold(t.b.shader), ballot.folded.has_value());
    const nir_def* stored = output_values(t).at(0);
    EXPECT_EQ(stored->is_const(), ballot.folded.has_value());
    if (ballot.folded) EXPECT_EQ(stored->const_uint(), *ballot.folded ? 1u : 0u);
  }
}

// Loads at constant offsets are read at compile time, past the range as undefined values; the data goes once no load
// needs it.
TEST(nir_opt_constant_fold, constant_data_is_read_and_then_freed) {
  enum loads { constant_offsets, one_indirect_offset, no_loads };
  for (const loads kind : {constant_offsets, one_indirect_offset, no_loads}) {
    SCOPED_TRACE(kind);
    nir_test_shader t;
    nir_builder& b = t.b;
    // Each word is different, so a read from the wrong offset gives a wrong value.
    constexpr uint32_t words[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    b.shader->constant_data = tree_new_array<std::byte>(b.shader, sizeof(words));
    std::memcpy(b.shader->constant_data.data(), words, sizeof(words));
    auto load = [&](nir_def* offset, unsigned components) {
      nir_intrinsic_args args;
      args.components = components;
      args.bit_size = 32;
      // Offsets count from base, so with base 4 and range 12 a load may reach bytes 4 to 15, which
      // are words[1] to words[3].
      args.base = 4;
      args.range = sizeof(words) - 4;
      args.align_mul = 4;
      return b.load_constant(offset, args);
    };
    nir_def* in_range = nullptr;
    nir_def* past_range = nullptr;
    if (kind != no_loads) {
      // Byte 4 + 4 = 8, so the two components are words[2] and words[3].
      in_range = load(b.imm_int(4), 2);
      // Offset 12 equals the range, so this load starts just past its end.
      past_range = load(b.imm_int(12), 1);
      t.output(in_range);
      t.output(past_range);
    }
    // The offset is 0 or 4, in range on each run but unknown at compile time, so this load stays
    // and still needs the data.
    if (kind == one_indirect_offset) t.output(load(b.imul_imm(b.iand_imm(t.int_input(), 1), 4), 1));
    t.output(t.input());

    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_constant_fold));
    // The data is freed only where folding removed the loads; a shader that had none to begin with
    // keeps it.
    EXPECT_EQ(b.shader->constant_data.empty(), kind == constant_offsets);
    if (kind == no_loads) continue;
    const std::vector<const nir_def*> stored = output_values(t);
    ASSERT_TRUE(stored[0]->is_const());
    EXPECT_EQ(stored[0]->const_uint(0), words[2]);
    EXPECT_EQ(stored[0]->const_uint(1), words[3]);
    EXPECT_TRUE(stored[1]->is_undef());
  }
}

// A load of a constant variable along constant indices reads its initializer: an element, a component of one, or
// anything of an all-zero initializer. A run-time index, an index past the end or another mode leaves the load.
TEST(nir_opt_constant_fold, loads_of_constant_variables_read_the_initializer) {
  nir_test_shader t;
  nir_builder& b = t.b;
  const glsl_type* type = glsl_array_type_get(glsl_int_vector_type(2), 3);
  auto variable = [&](nir_variable_mode mode, bool null_constant) {
    nir_variable* var = nir_variable_create(b.shader, mode, type, "table");
    auto* constant = tree_new<nir_constant>(var);
    // The elements below are filled in even when this flag is set, so reading zeros from such a
    // variable shows that the flag decides and not the stored values.
    constant->is_null_constant = null_constant;
    constant->elements = tree_new_array<nir_constant*>(var, 3);
    for (unsigned k = 0; k < 3; k++) {
      constant->elements[k] = tree_new<nir_constant>(var);
      // Component c of element k holds 10 * k + c, so element 1 is (10, 11) and element 2 is (20,
      // 21).
      for (unsigned c = 0; c < 2; c++) constant->elements[k]->values[c] = nir_const_value_for_int(10 * k + c, 32);
    }
    var->constant_initializer = constant;
    return var;
  };
  nir_variable *table = variable(nir_var_mem_constant, false), *zeros = variable(nir_var_mem_constant, true),
               *uniform = variable(nir_var_uniform, false);
  // Always 0 or 1 and so within the array, but not known until run time.
  nir_def* index = b.iand_imm(t.int_input(), 1);
  auto element = [&](nir_variable* var, nir_def* at) { return b.deref_array(b.deref_var(var), at); };
  t.output(b.load(element(table, b.imm_int(1))));
  t.output(b.load(b.deref_array(element(table, b.imm_int(2)), b.imm_int(1))));
  // Folds despite the run-time index, as any element of an all-zero initializer is (0, 0).
  t.output(b.load(element(zeros, index)));
  t.output(b.load(element(table, index)));
  // The array has three elements, so index 3 is the first one past the end.
  t.output(b.load(element(table, b.imm_int(3))));
  t.output(b.load(element(uniform, b.imm_int(1))));

  ASSERT_TRUE(nir_opt_constant_fold(b.shader));
  const std::vector<const nir_def*> stored = output_values(t);
  // The first three outputs must fold and the last three must not; the spans below split the list
  // on that order.
  ASSERT_EQ(stored.size(), 6u);
  std::vector<std::vector<uint64_t>> folded;
  for (const nir_def* value : std::span(stored).first(3)) {
    ASSERT_TRUE(value->is_const());
    folded.emplace_back();
    for (unsigned c = 0; c < value->num_components; c++) folded.back().push_back(value->const_uint(c));
  }
  EXPECT_EQ(folded, (std::vector<std::vector<uint64_t>>{{10, 11}, {21}, {0, 0}}));
  for (const nir_def* value : std::span(stored).subspan(3)) EXPECT_TRUE(value->as(nir_intrinsic_load_deref));
}

}  // namespace
}  // namespace brelind
