/*
 * Checks which values of a function the type collection marks as float, as integer, as both or as
 * neither. A test first builds instructions with the fixture's builder, then passes a table of
 * values and expected flags to one shared helper, which numbers the values, runs the collection
 * and compares both flags per value. Some instructions, such as the square root and the output
 * stores, are there only to give their operand a kind.
 */
#include "compiler/nir/core/alu_types.h"
#include "shader_fixture.h"

namespace brelind {
namespace {

class nir_alu_types : public shader_fixture {
 protected:
  struct kinds {
    nir_def* value;
    bool is_float, is_int;
  };

  void expect_kinds(std::initializer_list<kinds> cases) {
    // The results are looked up by value index, so the values need fresh numbers before the
    // collection runs.
    nir_impl_index_ssa_defs(b.impl);
    const nir_value_types types = nir_collect_alu_types(b.impl);
    for (const auto& [value, is_float, is_int] : cases) {
      EXPECT_EQ(types.floats[value->index], is_float) << nir_instr_to_string(value->parent_instr);
      EXPECT_EQ(types.ints[value->index], is_int) << nir_instr_to_string(value->parent_instr);
    }
  }
};

// Kinds travel both ways through moves, vectors, selections and phis, but never out of a constant into its other
// users.
TEST_F(nir_alu_types, kinds_spread_through_copies_but_not_out_of_constants) {
  // Float comes from this add, integer only from the iadd in the loop, which reaches back here
  // through the phi and the swizzle.
  nir_def* real = b.fadd(input(), input());
  nir_def* moved = b.swizzle(real, {0, 0});
  nir_phi_instr* phi = nullptr;
  nir_def* carried = nullptr;
  nir_loop* loop = b.loop([&] {
    phi = nir_phi_instr_create(b.shader);
    nir_def_init(phi, &phi->def, 2, 32);
    nir_builder_instr_insert(b, phi);
    b.break_if(b.load_front_face());
    carried = b.iadd(&phi->def, 1);
  });
  // The sources can be added only now, since the carried value did not exist when the phi was
  // created.
  nir_phi_instr_add_src(phi, loop->block_before(), moved);
  nir_phi_instr_add_src(phi, carried->block(), carried);

  nir_def* constant = b.imm_float(2.0);
  nir_def* scaled = b.fmul(input(), constant);
  nir_def* copied_constant = b.vec({constant, constant});
  nir_def* condition = b.ine(input(), 0);
  nir_def* chosen = b.bcsel(condition, input(), input());
  nir_def* chosen_as_float = b.fsqrt(chosen);

  expect_kinds({
      {real, true, true},
      {moved, true, true},
      {&phi->def, true, true},
      {carried, true, true},
      {constant, true, false},
      {scaled, true, false},
      {copied_constant, false, false},
      {condition, false, true},
      {chosen, true, false},
      {chosen_as_float, true, false},
  });
}

// Texture and intrinsic operands take the kinds that their instructions give them.
TEST_F(nir_alu_types, texture_and_intrinsic_operands_are_typed_by_their_instructions) {
  nir_def* offset = b.load_ubo(0, 0);
  nir_def* coord = b.load_ubo(0, offset, {.components = 2});
  nir_def* texel =
      b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_int32}, {{nir_tex_src_coord, coord}});
  // Both loads are built alike, so only the source type of the store that reads them can tell them
  // apart.
  nir_def *as_float = b.load_ubo(0, 16), *as_uint = b.load_ubo(0, 32);
  b.store_output(as_float, 0, {.src_type = nir_type_float32});
  b.store_output(as_uint, 0, {.src_type = nir_type_uint32});

  expect_kinds({
      {offset, false, true},
      {coord, true, false},
      {texel, false, true},
      {as_float, true, false},
      {as_uint, false, true},
  });
}

}  // namespace
}  // namespace brelind
