/*
 * Tests lowering passes that split ALU instructions, narrow wide or indexed vector accesses and
 * remove shadow comparisons. A test builds a small shader, sets the options that the pass looks at
 * and runs the pass on it. The checks are then of two kinds: the results must stay the same when
 * the shader is executed, and the instructions left must have the intended form. Either kind alone
 * would miss something, as a pass that does nothing keeps all results. Some tests use random
 * shaders in place of a built one to reach more combinations.
 */
#include <array>
#include <span>

#include <gtest/gtest.h>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/alu_by_options.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/indexed_vector_access.h"
#include "compiler/nir/lower/remove_shadow_compare.h"
#include "compiler/nir/lower/wide_vector_srcs.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

TEST(alu_by_options, expansions_agree_with_the_opcodes) {
  constexpr nir_op ops[] = {nir_op_bit_count, nir_op_imul_high, nir_op_umul_high, nir_op_bitfield_reverse};
  for (unsigned bits : {8, 16, 32, 64}) {
    nir_test_shader t;
    t.options.expand_bit_count = t.options.expand_mul_high = t.options.expand_bitfield_reverse = true;
    // A new input is made at every call. The odd multiplier spreads its bits into the upper part
    // of the value, which the high halves of products and the bit counts depend on, and maps
    // different inputs to different values at all four sizes.
    auto scrambled = [&] { return t.b.imul(t.int_input(4, bits), 0x9e3779b97f4a7c15); };
    nir_def* const srcs[] = {scrambled(), t.int_input(4, bits), scrambled()};
    // The bit reversal stands last in the list, so taking the first three leaves it out at sizes
    // other than 32. An operation with one input takes source 0 and then source 1. One with two
    // inputs takes the pairs (0, 1) and (1, 2), which is why three sources are enough.
    for (nir_op op : std::span(ops).first(bits == 32 ? 4 : 3))
      for (unsigned first : {0, 1})
        t.output(nir_build_alu_src_arr(t.b, op, {srcs + first, nir_op_infos[op].num_inputs}));
    // Adds the pair that the loop doesn't form, in which both factors are scrambled.
    t.output(t.b.imul_high(srcs[0], srcs[2]));
    EXPECT_TRUE(nir_pass_keeps_results(t.b.shader, nir_lower_alu_by_options));
    // Equal results alone would also come from a pass that left these operations in place, so none
    // of them may remain.
    for (nir_op op : ops) EXPECT_EQ(t.count(op), 0u);
  }
}

// Where signed zeros must be kept, the minimum of the two zeros is -0.0 and the maximum +0.0, in either order.
TEST(alu_by_options, minimum_and_maximum_order_the_two_zeros) {
  nir_test_shader t;
  nir_builder& b = t.b;
  t.options.expand_fminmax_signed_zero = true;
  nir_def *x = t.input(), *y = t.input();
  // The builder gives its current float mode to the instructions it creates. The first minimum and
  // the maximum must keep signed zeros, and the minimum built after the reset doesn't have to.
  b.fp_fast_math = FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP32;
  t.output(b.fmin(x, y), nir_type_float);
  t.output(b.fmax(x, y), nir_type_float);
  b.fp_fast_math = 0;
  t.output(b.fmin(x, y), nir_type_float);  // zeros in either order are allowed here
  EXPECT_TRUE(nir_lower_alu_by_options(b.shader));
  // As signed integers the bits of -0.0 are the lowest value and those of +0.0 are zero, so
  // integer minimum and maximum put the two zeros in order. The total of two shows that the third
  // operation, without the flag, gets no such step.
  EXPECT_EQ(t.count(nir_op_imin) + t.count(nir_op_imax), 2u);
  EXPECT_EQ(nir_validation_errors(b.shader), "");

  for (const auto& [first, second] : {std::pair(-0.0f, 0.0f), std::pair(0.0f, -0.0f)}) {
    nir_run_inputs inputs;
    inputs.inputs[{0}] = nir_const_value_for_float(first, 32);
    inputs.inputs[{1}] = nir_const_value_for_float(second, 32);
    const nir_run_result result = nir_interpret(b.shader, inputs);
    // The bits are compared because -0.0 == 0.0 is true for floats, and a float comparison would
    // accept either zero.
    EXPECT_EQ(std::bit_cast<uint32_t>(result.output_float(0)), std::bit_cast<uint32_t>(-0.0f)) << first;
    EXPECT_EQ(std::bit_cast<uint32_t>(result.output_float(1)), std::bit_cast<uint32_t>(0.0f)) << first;
  }
}

TEST(alu_width, reductions_and_packs_become_scalar_code) {
  // Bit 0 of the variant makes the operations exact. Bit 1 switches the fused multiply-add
  // expansion and the native byte pack together. Variant 3 has both and variant 0 neither.
  for (unsigned variant = 0; variant < 4; variant++) {
    nir_test_shader t;
    nir_builder& b = t.b;
    b.exact = variant & 1;
    t.options.expand_ffma32 = t.options.native_pack_32_4x8 = variant & 2;
    t.options.expand_pack_half_2x16 = t.options.expand_unpack_half_2x16 = t.options.expand_pack_64_4x16 = true;
    // The mask keeps the components within a byte, so that the packs below combine them without
    // losing bits.
    nir_def *x = t.input(4), *y = t.input(4), *bytes = b.iand(t.int_input(4), 0xff);
    t.output(b.fadd(b.fdot4(x, y), b.fdph(b.trim(y, 3), x)), nir_type_float);
    // The maximum with -3.0 equals x unless a component lies below -3, so the comparison can come
    // out either way depending on the input.
    t.output(b.b32any_fnequal4(x, b.fmax(x, -3.0)));
    t.output(b.fall_equal4(x, b.fmax(x, -3.0)));
    // The mask 0xa is 0b1010 and picks components 1 and 3, which makes the halves come from
    // channels that aren't adjacent.
    t.output(b.unpack_half_2x16(b.pack_half_2x16(b.channels(x, 0xa))));
    t.output(b.pack_64_4x16(b.u2u16(bytes)));
    t.output(b.pack_uvec4_to_uint(bytes));
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, [](nir_shader* shader) { return nir_scalarize_alu(shader); }));
    for (nir_alu_instr& alu : b.impl->each<nir_alu_instr>()) {
      // Vector constructors and the byte pack take several components by nature, so they are
      // exempt from the scalar check.
      if (nir_op_is_vec(alu.op) || alu.op == nir_op_pack_32_4x8) continue;
      // An input size of 0 means that the operand is as wide as the result, so with a
      // one-component result both 0 and 1 describe a scalar operand.
      EXPECT_TRUE(alu.def.num_components == 1 && alu.info().input_sizes[0] <= 1) << nir_instr_to_string(&alu);
    }
  }
}

// The five-component reductions and dot product stay whole.
TEST(alu_width, five_component_forms_stay_whole) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(5), *y = t.input(5);
  const nir_op whole[] = {nir_op_ball_fequal5,  nir_op_b8all_fequal5,   nir_op_b16all_fequal5, nir_op_b32all_fequal5,
                          nir_op_bany_inequal5, nir_op_b32any_fnequal5, nir_op_fall_equal5,    nir_op_fdot5};
  // The results have no users. That doesn't matter here, as the scalarizing pass is the only one
  // that runs and the instructions are counted afterwards.
  for (nir_op op : whole) b.alu(op, {x, y});
  EXPECT_FALSE(nir_scalarize_alu(b.shader));
  for (nir_op op : whole) EXPECT_EQ(t.count(op), 1u) << nir_op_infos[op].name;
}

// An exact dot product adds its terms in the order written: 1e30 - 1e30 + 1 is 1, where the reverse order gives 0.
TEST(alu_width, an_exact_dot_product_keeps_the_order_of_its_terms) {
  for (const bool fused : {false, true}) {
    SCOPED_TRACE(fused);
    nir_test_shader t;
    // Both ways of adding up the terms are covered. With fusing, the first term is a plain product
    // and the other two are fused multiply-adds, hence a count of 2. Without it the count is 0.
    t.options.expand_ffma32 = !fused;
    nir_def* x = t.input(3);
    {
      // Instructions created within this scope are exact, and the scope closes before the pass
      // runs. The flag has to be on the dot product itself for the pass to keep the order.
      const nir_exact_scope scope(t.b);
      t.output(t.b.fdot3(x, t.b.imm_fvec({1, 1, 1})), nir_type_float);
    }
    EXPECT_TRUE(nir_scalarize_alu(t.b.shader));
    EXPECT_EQ(t.count(nir_op_ffma), fused ? 2u : 0u);
    nir_run_inputs inputs;
    // The order shows because a 32-bit float near 1e30 can't hold the difference that 1 makes.
    // Adding 1 to -1e30 first loses it, and the sum with 1e30 is then 0.
    const float terms[] = {1e30f, -1e30f, 1};
    for (unsigned c = 0; c < std::size(terms); c++) inputs.inputs[{0, c}] = nir_const_value_for_float(terms[c], 32);
    EXPECT_EQ(nir_interpret(t.b.shader, inputs).output_float(0), 1.0f);
  }
}

// The callback picks the widest form allowed for an instruction. Here it gives the same answer for
// all of them, so random shaders are split once into single components and once into pairs.
TEST(alu_width, keeps_results_at_every_width) {
  for (unsigned width : {1, 2})
    EXPECT_TRUE(nir_pass_keeps_random_results(
        [&](nir_shader* shader) { return nir_lower_alu_width(shader, [&](const nir_alu_instr&) { return width; }); }));
}

TEST(wide_vector_srcs, gathers_the_components_read) {
  nir_test_shader t;
  // Only components 7, 2 and 5 of the eight-component sum are used. They lie apart and out of
  // order, so the gathering vec3 has to follow the swizzle.
  t.output(
      t.b.swizzle(t.b.iadd(t.b.load_ubo(0, 0, {.components = 8}), t.b.imm_ivec({1, 2, 3, 4, 5, 6, 7, 8})), {7, 2, 5}));
  EXPECT_TRUE(nir_pass_keeps_results(t.b.shader, nir_lower_wide_vector_srcs));
  EXPECT_EQ(t.count(nir_op_vec3), 1u);
}

// An addition reading components 5 to 8 of sixteen reads four single-component moves afterwards; a wide constant
// becomes one constant for each component read; a source of four components is left as it was.
TEST(wide_vector_srcs, reads_wide_values_one_component_at_a_time) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def* wide = b.load_ubo(0, 0, {.components = 16});
  nir_def* narrow = b.load_ubo(1, 0, {.components = 4});
  std::array<nir_const_value, 16> values;
  // Component i holds 100 + i, so the value of a constant tells which component it came from.
  for (unsigned i = 0; i < values.size(); i++) values[i] = nir_const_value_for_int(100 + i, 32);
  nir_def* constant = b.imm(std::span(values), 32);

  // The addition is first built with the narrow value on both sides and then pointed at the wide
  // one, since the builder is given operands of equal width. The swizzle is set after the rewrite
  // and selects four of the sixteen components.
  nir_alu_instr* add = b.iadd(narrow, narrow)->as(nir_op_iadd);
  nir_src_rewrite(&add->src[0], wide);
  add->src[0].swizzle = {5, 6, 7, 8};
  add->src[1].swizzle = {3, 2, 1, 0};
  nir_alu_instr* mul = b.imul(&add->def, narrow)->as(nir_op_imul);
  nir_src_rewrite(&mul->src[1], constant);
  mul->src[1].swizzle = {9, 10, 11, 12};
  t.output(&mul->def);
  EXPECT_TRUE(nir_pass_keeps_results(t.b.shader, nir_lower_wide_vector_srcs));

  for (const nir_alu_src* src : {&add->src[0], &mul->src[1]}) {
    const nir_alu_instr* gathered = src->ssa->as(nir_op_vec4);
    ASSERT_TRUE(gathered);
    for (unsigned k = 0; k < 4; k++) {
      // The new vec4 already holds the components in the order they are read, so the source reads
      // it straight through, and the old choice 5 to 8 moves into the four components gathered.
      EXPECT_EQ(src->swizzle[k], k);
      const nir_def* component = gathered->src[k].ssa;
      EXPECT_EQ(component->num_components, 1u);
      if (src == &add->src[0]) {
        const nir_alu_instr* mov = component->as(nir_op_mov);
        ASSERT_TRUE(mov);
        EXPECT_EQ(mov->src[0].ssa, wide);
        EXPECT_EQ(mov->src[0].swizzle[0], 5 + k);
      } else {
        ASSERT_TRUE(component->is_const());
        // The swizzle started at component 9, so k = 0 to 3 must give 109 to 112.
        EXPECT_EQ(component->const_uint(), 109 + k);
      }
    }
  }
  // This source reads four components in reverse order. Neither the value nor the swizzle may
  // change, since the value isn't wide.
  EXPECT_EQ(add->src[1].ssa, narrow);
  EXPECT_EQ(add->src[1].swizzle[0], 3u);
  EXPECT_EQ(mul->src[0].ssa, &add->def);
}

TEST(indexed_vector_access, leaves_only_whole_vectors_and_keeps_access_flags) {
  auto pass = [](nir_shader* shader) {
    // Calling this again starts a new walk through the shader, so the second loop also sees the
    // accesses that the pass has created.
    auto accesses = [&] { return nir_entrypoint_impl(shader)->each<nir_intrinsic_instr>(); };
    // Stores are marked volatile before the pass, so a store that the pass builds without copying
    // the flags is noticed afterwards.
    for (nir_intrinsic_instr& instr : accesses())
      if (instr.as(nir_intrinsic_store_deref)) instr.set_access(ACCESS_VOLATILE);
    nir_lower_indexed_vector_access(shader, nir_var_function_temp, nullptr, vec_access_all);
    for (nir_intrinsic_instr& instr : accesses()) {
      if (!instr.as(nir_intrinsic_store_deref) && !instr.as(nir_intrinsic_load_deref)) continue;
      const nir_deref_instr* parent = instr.deref()->parent_deref();
      // The parent of the deref is a true vector exactly when the access selects a single
      // component, and after the pass no access may do so.
      EXPECT_FALSE(parent && glsl_type_is_true_vector(parent->type));
      // Loads have a result and were not marked, so the flag is demanded of stores only.
      EXPECT_TRUE(instr.info().has_dest || instr.access() == ACCESS_VOLATILE);
    }
    // Random shaders need not contain an indexed access, so progress is reported in any case and
    // the results are compared regardless.
    return true;
  };
  EXPECT_TRUE(nir_pass_keeps_random_results(pass, {.aggregates = true}));
}

// Loads of v[2], v[5] and v[i], stores to v[1], v[7] and v[i], of a four-component local: each option lowers its own
// kind alone, and a constant index beyond the vector drops the access.
TEST(indexed_vector_access, each_option_lowers_only_its_kind_and_drops_what_lies_beyond_the_vector) {
  // Before the pass there are three indexed loads, three indexed stores and the whole store at the
  // start. Lowering constant loads turns v[2] into a load of the whole vector and drops v[5],
  // which leaves two loads, one of them indexed. Lowering the indirect load drops nothing, so
  // three loads stay and two are indexed. Lowering constant stores makes v[1] a whole store and
  // drops v[7]. The last two rows change nothing, because the mode doesn't match or the filter
  // refuses the variable.
  const struct {
    nir_vec_access_options options;
    nir_variable_mode modes;
    bool accepted;
    unsigned indexed_loads, indexed_stores, loads, stores;
  } cases[] = {
      {vec_access_const_load, nir_var_function_temp, true, 1, 3, 2, 3},
      {vec_access_indirect_load, nir_var_function_temp, true, 2, 3, 3, 3},
      {vec_access_const_store, nir_var_function_temp, true, 3, 1, 3, 2},
      {vec_access_all, nir_var_shader_temp, true, 3, 3, 3, 3},
      {vec_access_all, nir_var_function_temp, false, 3, 3, 3, 3},
  };
  for (const auto& c : cases) {
    // The distance from the start of the table is the row number, which identifies the case when a
    // check fails.
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_variable* vector = nir_local_variable_create(b.impl, glsl_vec4_type, "v");
    nir_def* index = t.int_input();
    // A store of the whole vector defines the components that the indexed stores leave alone. It
    // is counted as well, hence the extra 1 in the store check below.
    b.store(b.deref_var(vector), b.imm_zero(4, 32));
    for (nir_operand at : {nir_operand(1), nir_operand(7), nir_operand(index)})
      b.store(b.deref_array(b.deref_var(vector), at), b.imm_float(1));
    for (nir_operand at : {nir_operand(2), nir_operand(5), nir_operand(index)})
      t.output(b.load(b.deref_array(b.deref_var(vector), at)), nir_type_float32);

    // Stays null unless the filter is called, so it also tells whether the pass asked about the
    // variable at all.
    const nir_variable* seen = nullptr;
    nir_lower_indexed_vector_access(
        b.shader, c.modes,
        [&](const nir_variable* var) {
          seen = var;
          return c.accepted;
        },
        c.options);
    unsigned indexed_loads = 0, indexed_stores = 0, loads = 0, stores = 0;
    for (nir_intrinsic_instr& access : b.impl->each<nir_intrinsic_instr>()) {
      const bool is_load = access.as(nir_intrinsic_load_deref), is_store = access.as(nir_intrinsic_store_deref);
      if (!is_load && !is_store) continue;
      const nir_deref_instr* parent = access.deref()->parent_deref();
      // A deref of the variable itself has no parent, and the null check makes such an access
      // count as a whole one.
      const bool indexed = parent && glsl_type_is_true_vector(parent->type);
      (is_load ? loads : stores)++;
      (is_load ? indexed_loads : indexed_stores) += indexed;
    }
    EXPECT_EQ(indexed_loads, c.indexed_loads);
    EXPECT_EQ(indexed_stores, c.indexed_stores);
    EXPECT_EQ(loads, c.loads);
    EXPECT_EQ(stores, c.stores + 1);  // the whole-vector store that starts the shader
    // A variable of another mode is rejected before the filter is asked. A matching one reaches
    // the filter even when the answer is then no.
    EXPECT_EQ(seen, c.modes == nir_var_function_temp ? vector : nullptr);
  }
}

TEST(remove_shadow_compare, retypes_the_whole_chain_of_the_chosen_unit) {
  nir_test_shader t;
  nir_builder& b = t.b;
  auto sampler_type = [](bool shadow) {
    return glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, shadow, false, GLSL_TYPE_FLOAT);
  };
  nir_deref_instr* samplers[2];
  for (unsigned unit : {0, 1}) {
    // Both samplers are element 1 of an array of two, so the type to change appears in the
    // variable, in its deref and in the deref of the element. The two units have separate
    // variables with equal types, which shows whether the change spreads to the wrong one.
    samplers[unit] = b.deref_array(
        b.deref_var(nir_variable_create(b.shader, nir_var_uniform, glsl_array_type_get(sampler_type(true), 2), "s")),
        1);
    t.output(b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D,
                    .dest_type = nir_type_float32,
                    .is_shadow = true,
                    .is_new_style_shadow = true,
                    .texture_index = unit},
                   {{nir_tex_src_sampler_deref, &samplers[unit]->def},
                    {nir_tex_src_coord, t.input(2)},
                    {nir_tex_src_comparator, t.input()}}));
  }
  // The mask has one bit for each texture unit, so bit 1 selects the second lookup and leaves unit
  // 0 with its comparison.
  EXPECT_TRUE(nir_remove_shadow_compare(b.shader, bit(1)));
  // The types along a deref chain have to agree, so a variable or array deref that kept the shadow
  // type would be reported here.
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  EXPECT_EQ(samplers[0]->type, sampler_type(true));
  EXPECT_EQ(samplers[1]->type, sampler_type(false));
}

// Without a sampler deref, the variable is the one whose bindings cover the unit; a unit outside the mask is left.
TEST(remove_shadow_compare, finds_the_variable_of_a_unit_by_its_bindings) {
  nir_test_shader t;
  nir_builder& b = t.b;
  const glsl_type* shadow = glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, true, true, GLSL_TYPE_FLOAT);
  nir_variable* first = nir_variable_create(b.shader, nir_var_uniform, glsl_array_type_get(shadow, 2), "first");
  nir_variable* second = nir_variable_create(b.shader, nir_var_uniform, glsl_array_type_get(shadow, 3), "second");
  // An array takes one unit for each element from its binding onwards. The first variable covers
  // units 0 and 1, and this one, with three elements from 2, covers units 2 to 4.
  second->data.binding = 2;
  nir_tex_instr* lookups[2];
  // Lookup 0 uses unit 3, which is in the middle of the second array, and lookup 1 uses unit 1, at
  // the end of the first. A search that compared only the starting binding would find neither.
  for (unsigned i = 0; i < 2; i++) {
    nir_def* result = b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D,
                             .dest_type = nir_type_float32,
                             .is_array = true,
                             .is_shadow = true,
                             .is_new_style_shadow = true,
                             .texture_index = i ? 1u : 3u},
                            {{nir_tex_src_coord, t.input(3)}, {nir_tex_src_comparator, t.input()}});
    lookups[i] = result->parent_instr->as<nir_tex_instr>();
    t.output(result);
  }
  EXPECT_TRUE(nir_remove_shadow_compare(b.shader, bit(3)));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  // The elements of an array share one type, so choosing unit 3 alone changes the type for units 2
  // to 4. The length and the other sampler properties stay as they were.
  EXPECT_EQ(second->type,
            glsl_array_type_get(glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, true, GLSL_TYPE_FLOAT), 3));
  EXPECT_EQ(first->type, glsl_array_type_get(shadow, 2));
  EXPECT_FALSE(lookups[0]->is_shadow);
  EXPECT_TRUE(lookups[1]->is_shadow);
  // The lookup outside the mask must keep its comparator along with its shadow flag, because the
  // two belong together.
  EXPECT_NE(lookups[1]->find(nir_tex_src_comparator), nullptr);
}

}  // namespace
}  // namespace brelind
