/*
 * Finds out which values are used or produced as floats and which as integers; a value may be
 * both. Instructions with fixed types mark their sources and results, while moves, vectors,
 * selections and phis share kinds between the two. The passes over the body repeat until none adds
 * anything.
 */
#include "compiler/nir/core/alu_types.h"

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/texture.h"

namespace brelind {
namespace {

struct type_collector {
  nir_value_types types;
  bool changed = false;

  void add(dynamic_bitset& set, const nir_def& def) {
    // Noted before the bit is set, since afterwards a new entry could not be told from an old one.
    changed |= !set[def.index];
    set.set(def.index);
  }

  void mark(const nir_def& def, nir_alu_type type) {
    // A type without a base marks nothing, and every base other than float counts as an integer.
    if (nir_alu_type_base(type)) add(nir_alu_type_base(type) == nir_type_float ? types.floats : types.ints, def);
  }

  // A constant takes the kinds of its users, but does not pass them from one user to another.
  void share(const nir_def& src, const nir_def& result) {
    for (dynamic_bitset* set : {&types.floats, &types.ints}) {
      // Kinds flow both ways, from a result back to its sources and from a source on to the
      // result.
      if (set->test(result.index))
        add(*set, src);
      else if (set->test(src.index) && !src.is_const() && !src.is_undef())
        add(*set, result);
    }
  }

  void visit(const nir_alu_instr& alu) {
    const bool selects = alu.op == nir_op_bcsel || alu.op == nir_op_b32csel;
    const bool is_untyped = selects || nir_op_is_vec_or_mov(alu.op);
    for (size_t i = 0; i < alu.src.size(); i++) {
      // The condition of a selection has a type of its own and is not shared with the result.
      if (is_untyped && !(selects && i == 0))
        share(*alu.src[i].ssa, alu.def);
      else
        mark(*alu.src[i].ssa, alu.info().input_types[i]);
    }
    if (!is_untyped) mark(alu.def, alu.info().output_type);
  }

  void visit(const nir_instr& instr) {
    if (auto* alu = instr.as<nir_alu_instr>()) {
      visit(*alu);
    } else if (auto* tex = instr.as<nir_tex_instr>()) {
      for (size_t i = 0; i < tex->src.size(); i++) mark(*tex->src[i].ssa, nir_tex_instr_src_alu_type(tex, i));
      mark(tex->def, tex->dest_type);
    } else if (auto* intrinsic = instr.as<nir_intrinsic_instr>()) {
      for (size_t i = 0; i < intrinsic->src.size(); i++)
        mark(*intrinsic->src[i].ssa, nir_intrinsic_src_alu_type(intrinsic, i));
      mark(intrinsic->def, nir_intrinsic_result_alu_type(intrinsic));
    } else if (auto* phi = instr.as<nir_phi_instr>()) {
      for (const nir_phi_src& source : phi->srcs) share(*source.src.ssa, phi->def);
    }
  }
};

}  // namespace

nir_value_types nir_collect_alu_types(const nir_function_impl* impl) {
  type_collector collector = {{dynamic_bitset(impl->ssa_alloc), dynamic_bitset(impl->ssa_alloc)}};
  // A kind learned from a later use or over a loop's back edge may need another pass to spread.
  // Bits are only ever set, so the repetition ends.
  do {
    collector.changed = false;
    for (const nir_instr& instr : impl->each()) collector.visit(instr);
  } while (collector.changed);
  return std::move(collector.types);
}

}  // namespace brelind
