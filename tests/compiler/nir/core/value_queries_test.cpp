/*
 * Checks small queries about values: component masks, constants, the origin and the readers of a
 * definition, static uniformity, state variables and blocks. The first two tests work on plain
 * values. The others build a small shader through the fixture and ask about its definitions and
 * sources. Queries that take a source need the value to have a user, so those tests write the
 * value to an output first and then ask about that output's source.
 */
#include "compiler/nir/core/value_queries.h"

#include "compiler/nir/core/constant.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// A mask can be reinterpreted when its set bits cover whole components of the new size. From 64 to
// 32 bits each component becomes two, so 0b1001 gives 0b11000011. From 32 to 64 bits, 0b1100
// covers bits 64 to 127, which is component 1, or 0b0010. 0b0010 alone covers only the upper half
// of a 64-bit component and is refused. An empty mask stays empty.
TEST(value_queries, component_masks_between_bit_sizes) {
  const struct {
    nir_component_mask mask;
    unsigned old_bits, new_bits;
    bool possible;
    nir_component_mask reinterpreted;
  } cases[] = {
      {0b0011, 32, 16, true, 0b1111},     {0b0011, 32, 64, true, 0b0001}, {0b0010, 32, 64, false, 0},
      {0b1100, 32, 64, true, 0b0010},     {0b1111, 8, 32, true, 0b0001},  {0b0110, 8, 32, false, 0},
      {0b1001, 64, 32, true, 0b11000011}, {0b0001, 1, 32, false, 0},      {0b0101, 16, 16, true, 0b0101},
      {0xff00, 16, 32, true, 0xf0},       {0b10000000, 64, 8, false, 0},  {0, 32, 64, true, 0},
  };
  for (const auto& [mask, old_bits, new_bits, possible, reinterpreted] : cases) {
    SCOPED_TRACE(testing::Message() << mask << " " << old_bits << " -> " << new_bits);
    // The conversion is called only for masks that the check accepts. The 0 in a refused row is a
    // filler that isn't compared.
    ASSERT_EQ(nir_component_mask_can_reinterpret(mask, old_bits, new_bits), possible);
    if (possible) EXPECT_EQ(nir_component_mask_reinterpret(mask, old_bits, new_bits), reinterpreted);
  }
}

TEST(value_queries, float_constants_at_every_size) {
  EXPECT_EQ(nir_const_value_for_float(1.0, 16).as_uint16, 0x3c00);
  EXPECT_EQ(nir_const_value_for_float(1.0, 32).as_uint32, 0x3f800000u);
  EXPECT_EQ(nir_const_value_for_float(0.1, 64).as_float64, 0.1);
  // The constant is rounded when it is stored at 32 bits, so reading it back gives the double
  // value of 0.1f and not 0.1. The -2.5 below has an exact 16-bit form and comes back unchanged.
  EXPECT_EQ(nir_const_value_as_float(nir_const_value_for_float(0.1, 32), 32), double(0.1f));
  EXPECT_EQ(nir_const_value_as_float(nir_const_value_for_float(-2.5, 16), 16), -2.5);
  // Reading the 64-bit member shows that the bits above the constant's own size are zero: -1 at 8
  // bits is 0xff, without sign extension. A 1-bit constant made from 3 likewise holds just 1.
  EXPECT_EQ(nir_const_value_for_int(-1, 8).as_uint64, 0xffu);
  EXPECT_EQ(nir_const_value_for_int(3, 1).as_uint64, 1u);
}

// Joins the test fixture with the shader helper, so that the tests reach b, input() and output()
// as their own members.
struct value_queries_in_a_shader : testing::Test, nir_test_shader {};

TEST_F(value_queries_in_a_shader, components_read_and_where_they_come_from) {
  nir_def* sources[4];
  for (nir_def*& source : sources) source = input(4);
  // Channel i comes from component i of source i, so a wrong step in the walk shows up in the
  // definition as well as in the component.
  nir_def* gathered =
      b.vec({b.channel(sources[0], 0), b.channel(sources[1], 1), b.channel(sources[2], 2), b.channel(sources[3], 3)});
  const nir_scalar from_vec = nir_scalar_skip_movs_and_vecs({gathered, 2});
  EXPECT_EQ(from_vec.def, sources[2]);
  EXPECT_EQ(from_vec.comp, 2u);
  // Two steps are followed here: channel 2 of the swizzle {2, 1, 0, 3} is channel 0 of the vector,
  // and that one is component 0 of sources[0].
  const nir_scalar from_mov = nir_scalar_skip_movs_and_vecs({b.swizzle(gathered, {2, 1, 0, 3}), 2});
  EXPECT_EQ(from_mov.def, sources[0]);
  EXPECT_EQ(from_mov.comp, 0u);

  // A store reads what its write mask names; an ALU use what its swizzle names.
  nir_def* value = input(4);
  b.store(nir_local_variable_create(b.impl, glsl_vec4_type, "v"), value, 0b0101);
  EXPECT_EQ(nir_def_components_read_mask(value), 0b0101);
  // The mask is the union over all uses: the store reads 0b0101, this addition reads component 3,
  // or 0b1000, and together they give 0b1101.
  b.fadd(b.channel(value, 3), 1.0);
  EXPECT_EQ(nir_def_components_read_mask(value), 0b1101);

  // A block store through a deref also takes the deref first; the deref itself is read whole.
  nir_deref_instr* block = b.deref_var(nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_vec4_type, "block"));
  nir_def* stored = input(4);
  nir_intrinsic_instr* store = b.store_deref_block_intel(&block->def, stored, {.write_mask = 0b0110});
  // The deref is source 0 and the stored value source 1, so the write mask has to be applied to
  // source 1.
  EXPECT_EQ(nir_src_components_read(store->src[1]), 0b0110);
  EXPECT_EQ(nir_def_components_read_mask(&block->def), 0b0001);
}

TEST_F(value_queries_in_a_shader, statically_uniform_values) {
  nir_variable* push = nir_variable_create(b.shader, nir_var_mem_push_const, glsl_float_type, "push");
  nir_variable* ubo = nir_variable_create(b.shader, nir_var_mem_ubo, glsl_float_type, "ubo");
  // Uniformity follows the operands: arithmetic is uniform when its inputs are, and a uniform load
  // when its offset is. A load from the uniform block expects false although its address doesn't
  // vary.
  const struct {
    const char* name;
    nir_def* value;
    bool uniform;
  } cases[] = {
      {"constant", b.imm_float(1.0), true},
      {"arithmetic on constants and push constants", b.fadd(b.load(push), b.fmul(b.imm_float(2.0), 3.0)), true},
      {"push constant", b.load_push_constant(b.imm_int(0), {.range = 4}), true},
      {"uniform at a constant offset", b.load_uniform(b.imm_int(0)), true},
      {"uniform at a varying offset", b.load_uniform(b.f2i32(input())), false},
      {"uniform block", b.load(ubo), false},
      {"input", b.fadd(input(), 1.0), false},
  };
  for (const auto& [name, value, uniform] : cases) {
    nir_intrinsic_instr* use = output(value);
    EXPECT_EQ(nir_src_is_statically_uniform(use->src[0]), uniform) << name;
  }
}

// A constant source gives its values, lane by lane; anything else gives none, even a value computed from constants.
TEST_F(value_queries_in_a_shader, constant_sources) {
  nir_intrinsic_instr* constant = output(b.imm_ivec({7, -2}, 16));
  const nir_const_value* values = nir_src_as_const_value(constant->src[0]);
  // This check has to stop the test on failure, because the lines after it index the returned
  // array.
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values[0].as_int16, 7);
  EXPECT_EQ(values[1].as_int16, -2);
  EXPECT_EQ(nir_src_as_const_value(output(input())->src[0]), nullptr);
  EXPECT_EQ(nir_src_as_const_value(output(b.iadd(b.imm_int(1), b.imm_int(2)))->src[0]), nullptr);
}

// State variables are found by their token, as a lowering that must not declare the same state twice looks them up.
TEST_F(value_queries_in_a_shader, state_variables_are_found_by_token) {
  // The tokens differ in their second element only, so a lookup that compared just the first would
  // return the wrong variable.
  constexpr nir_state_token fog_color = {1, 2, 0, 0}, fog_params = {1, 3, 0, 0};
  EXPECT_EQ(nir_find_state_variable(b.shader, fog_color), nullptr);
  // A uniform without a state token comes first in the shader, and the lookups below must pass
  // over it.
  nir_variable_create(b.shader, nir_var_uniform, glsl_vec4_type, "plain");
  nir_variable* color = nir_state_variable_create(b.shader, glsl_vec4_type, "fog_color", fog_color);
  nir_variable* params = nir_state_variable_create(b.shader, glsl_vec4_type, "fog_params", fog_params);
  EXPECT_EQ(nir_find_state_variable(b.shader, fog_color), color);
  EXPECT_EQ(nir_find_state_variable(b.shader, fog_params), params);
  // The first two elements match fog_color but the third doesn't, so the whole token has to agree.
  EXPECT_EQ(nir_find_state_variable(b.shader, {1, 2, 1, 0}), nullptr);
}

TEST_F(value_queries_in_a_shader, blocks_with_work) {
  nir_def* pair = input(2);
  nir_if* branch = b.if_then(b.load_front_face(), [&] { b.vec({b.channel(pair, 1), b.channel(pair, 0)}); });
  EXPECT_TRUE(nir_block_has_work(branch->block_before()));  // not the last node of its list
  // The branch holds only a vector built from channels of an existing value, and such copies don't
  // count as work.
  EXPECT_FALSE(nir_block_has_work(nir_first_block(branch->then_list)));
  EXPECT_FALSE(nir_block_has_work(branch->block_after()));
  // After if_then the builder goes on behind the branch, so this addition lands in the block that
  // was empty a moment ago and turns its answer around.
  b.fadd(b.channel(pair, 0), 2.0);
  EXPECT_TRUE(nir_block_has_work(branch->block_after()));
}

}  // namespace
}  // namespace brelind
