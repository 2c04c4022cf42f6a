/*
 * Expands whole-value copies in two degrees. Splitting walks both types in step and emits a
 * copy_deref per vector or scalar leaf, with wildcards standing for array elements. Lowering
 * follows both deref chains together, turns wildcards into constant indices and emits a load and a
 * store per leaf. nir_copy_deref_recursive does a like expansion for two derefs without a copy
 * instruction.
 */
#include "compiler/nir/lower/variables/copies.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"

namespace brelind {

namespace {

using step_list = std::span<nir_deref_instr* const>;

bool is_aggregate(const glsl_type* type) {
  return type->is_struct_or_interface() || glsl_type_is_matrix_or_array(type);
}

// A structure { float a; vec4 b[3]; } gives two copies, of a and of b[*]. Matrices also take a
// wildcard, over their columns.
void build_leaf_copies(nir_builder& b, const nir_intrinsic_instr& copy, nir_deref_instr* to, nir_deref_instr* from) {
  if (to->type->is_struct_or_interface()) {
    for (unsigned i = 0; i < to->type->length; i++)
      build_leaf_copies(b, copy, b.deref_struct(to, i), b.deref_struct(from, i));
  } else if (is_aggregate(to->type)) {
    build_leaf_copies(b, copy, b.deref_array_wildcard(to), b.deref_array_wildcard(from));
  } else {
    b.copy_deref(to, from, {.dst_access = copy.dst_access(), .src_access = copy.src_access()});
  }
}

// One side of a copy: the chain built so far and the steps still to take.
struct copy_side {
  nir_deref_instr* deref;
  step_list rest;

  // Steps before the next wildcard may differ between the two sides, so each side follows its own.
  void follow_to_wildcard(nir_builder& b) {
    for (; !rest.empty() && rest.front()->deref_type != nir_deref_type_array_wildcard; rest = rest.subspan(1))
      deref = b.deref_follower(deref, rest.front());
  }

  // Takes the place of the pending wildcard, if there is one.
  copy_side part(nir_builder& b, unsigned index) const {
    return {deref->type->is_struct_or_interface() ? b.deref_struct(deref, index) : b.deref_array(deref, index),
            rest.empty() ? rest : rest.subspan(1)};
  }
};

void build_loads_and_stores(nir_builder& b, const nir_intrinsic_instr& copy, copy_side to, copy_side from) {
  to.follow_to_wildcard(b);
  from.follow_to_wildcard(b);
  // Wildcards pair up in order on the two sides, so testing one side is enough. Once no steps are
  // left, a remaining aggregate is still walked element by element: copying a float[4] gives four
  // loads and four stores.
  if (from.rest.empty() && !is_aggregate(from.deref->type)) {
    b.store(to.deref, b.load(from.deref, copy.src_access()), ~0u, copy.dst_access());
    return;
  }
  for (unsigned i = 0; i < glsl_type_length_of(from.deref->type); i++)
    build_loads_and_stores(b, copy, to.part(b, i), from.part(b, i));
}

}  // namespace

bool nir_split_copy_deref_instr(nir_builder& b, nir_intrinsic_instr* copy) {
  if (!is_aggregate(copy->deref(0)->type)) return false;
  b.cursor = nir_before_instr(copy);
  build_leaf_copies(b, *copy, copy->deref(0), copy->deref(1));
  nir_instr_remove(copy);
  return true;
}

bool nir_split_var_copies(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_intrinsic_instr& instr) {
    return instr.intrinsic == nir_intrinsic_copy_deref && nir_split_copy_deref_instr(b, &instr);
  });
}

void nir_lower_copy_deref_instr(nir_builder& b, nir_intrinsic_instr* copy) {
  const nir_deref_path to(copy->deref(0)), from(copy->deref(1));
  b.cursor = nir_before_instr(copy);
  build_loads_and_stores(b, *copy, {to.root(), to.after_root()}, {from.root(), from.after_root()});
}

bool nir_lower_var_copies(nir_shader* shader) {
  // Set even if there is no copy to lower.
  shader->info.variable_copies_lowered = true;
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_intrinsic_instr& copy) {
    if (copy.intrinsic != nir_intrinsic_copy_deref) return false;
    nir_deref_instr *to = copy.deref(0), *from = copy.deref(1);
    nir_lower_copy_deref_instr(b, &copy);
    nir_instr_remove(&copy);
    nir_deref_instr_remove_if_unused(to);
    // Removing `to` may have removed `from` already, for instance when both sides are the same
    // deref.
    if (from->is_inserted()) nir_deref_instr_remove_if_unused(from);
    return true;
  });
}

void nir_copy_deref_recursive(nir_builder& b, nir_deref_instr* dest, nir_deref_instr* src) {
  const glsl_type* type = dest->type;
  if (type->is_struct_or_interface()) {
    for (unsigned m = 0; m < type->length; m++)
      nir_copy_deref_recursive(b, b.deref_struct(dest, m), b.deref_struct(src, m));
  } else if (glsl_type_is_matrix_or_array(type)) {
    // Each index takes the bit size of its own deref, as the two sides may have pointers of
    // different width.
    for (unsigned i = 0; i < glsl_type_length_of(type); i++)
      nir_copy_deref_recursive(b, b.deref_array(dest, b.imm_int(i, dest->def.bit_size)),
                               b.deref_array(src, b.imm_int(i, src->def.bit_size)));
  } else {
    b.store(dest, b.load(src));
  }
}

}  // namespace brelind
