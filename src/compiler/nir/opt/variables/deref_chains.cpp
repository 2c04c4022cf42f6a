/*
 * Walks each function once and rewrites derefs in place, together with the arithmetic, loads,
 * stores and mode queries that use them. Casts are folded into what they cast, pointer steps are
 * merged into the array step before them, and accesses through a cast vector become accesses to
 * the real vector with the bits cut anew. As a definition comes before its uses in a block, a user
 * there is usually looked at after its parent has been simplified.
 */
#include "compiler/nir/opt/variables/deref_chains.h"

#include "compiler/nir/core/builder_format.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/memory/explicit_types.h"

namespace brelind {

namespace {

nir_deref_instr* as_cast(const nir_def* value) {
  auto* deref = value->as<nir_deref_instr>();
  return deref && deref->deref_type == nir_deref_type_cast ? deref : nullptr;
}

// To arithmetic a pointer is only a number.
bool skip_casts(nir_alu_instr& alu) {
  bool progress = false;
  for (nir_src& src : alu.src)
    if (const nir_deref_instr* cast = as_cast(src.ssa)) {
      nir_src_rewrite(&src, cast->parent.ssa);
      progress = true;
    }
  return progress;
}

// An alignment stated by a cast is information that its parent may lack, so such a cast does not
// count as plain.
bool is_plain_trivial_cast(const nir_deref_instr* deref) {
  return deref->deref_type == nir_deref_type_cast && !deref->align_mul && nir_deref_cast_is_trivial(deref);
}

// Merges a pointer step into its parent. A step of 0 is the parent itself, and as no stride is
// needed for it, a plain trivial cast below is skipped too. Otherwise the indices are added: a
// step of 2 from `a[3]` becomes `a[5]`, and is in bounds only if both steps were.
bool fold_ptr_as_array(nir_builder& b, nir_deref_instr& deref) {
  nir_deref_instr* parent = deref.parent_deref();
  nir_def* index = deref.array_index.ssa;
  if (index->is_const() && index->const_int() == 0) {
    nir_def_replace(&deref.def, is_plain_trivial_cast(parent) ? parent->parent.ssa : &parent->def);
    return true;
  }
  if (!parent->has_index()) return false;
  deref.in_bounds &= parent->in_bounds;
  deref.deref_type = parent->deref_type;
  nir_src_rewrite(&deref.array_index, b.iadd(parent->array_index.ssa, index));
  nir_src_rewrite(&deref.parent, parent->parent.ssa);
  return true;
}

bool drop_implied_alignment(nir_deref_instr& cast, const nir_deref_instr& parent) {
  // The cast's alignment is redundant if the parent's is at least as strict and agrees with it.
  // For a cast to 4 modulo 16, a parent at 20 modulo 64 will do, since 20 % 16 is 4; one at 24
  // modulo 64 will not.
  const std::optional known = cast.align_mul ? nir_deref_explicit_alignment(&parent, false) : std::nullopt;
  if (!known || known->mul < cast.align_mul || known->offset % cast.align_mul != cast.align_offset) return false;
  cast.align_mul = cast.align_offset = 0;
  return true;
}

// A pointer to a struct and one to its first member have the same address, so the cast can become
// a member step. The strides must agree as well, because later pointer steps from the result would
// otherwise move by a different distance.
bool unwraps_first_member(const nir_deref_instr& cast, const glsl_type* parent) {
  if (cast.align_mul || !parent->is_struct() || parent->fields().empty()) return false;
  const glsl_field_record& first = parent->fields()[0];
  return first.offset == 0 && first.type == cast.type && cast.ptr_stride == first.type->explicit_stride;
}

// A combined sampler, seen as its sampler or its texture alone.
bool is_view_of_sampler(const glsl_type* view, const glsl_type* type) {
  while (type->is_array() && view->is_array() && type->length == view->length) {
    type = type->array_element;
    view = view->array_element;
  }
  return type->is_sampler() &&
         (view == glsl_bare_sampler_type() ||
          (type->sampled_type != GLSL_TYPE_VOID &&
           view == glsl_texture_type_get(type->sampler_dim, type->sampler_array, type->sampled_type)));
}

bool bypass_trivial_cast(nir_deref_instr& cast) {
  if (!is_plain_trivial_cast(&cast)) return false;
  nir_deref_instr* parent = cast.parent_deref();
  // A pointer step takes its stride from the deref it starts at. If the parent's stride differs
  // from the cast's, such children stay on the cast, which then survives while its other uses move
  // to the parent.
  const bool strides_agree = parent->has_index() && cast.ptr_stride == nir_deref_array_stride(parent);
  bool progress = false;
  for (nir_src& use : removable(cast.def.uses)) {
    auto* child = use.user<nir_deref_instr>();
    if (child && child->deref_type == nir_deref_type_ptr_as_array && !strides_agree) continue;
    nir_src_rewrite(&use, &parent->def);
    progress = true;
  }
  return nir_deref_instr_remove_if_unused(&cast) || progress;
}

bool simplify_cast(nir_builder& b, nir_deref_instr& cast, nir_deref_instr& parent) {
  // This comes first because the first-member and trivial-cast tests below both refuse a cast that
  // still states an alignment.
  bool progress = drop_implied_alignment(cast, parent);
  if (unwraps_first_member(cast, parent.type)) {
    nir_def_replace(&cast.def, &b.deref_struct(&parent, 0)->def);
    return true;
  }
  if (is_view_of_sampler(cast.type, parent.type)) {
    nir_def_replace(&cast.def, &parent.def);
    // The derefs that used the cast now hang from a parent of another type, so their own types
    // have to be derived again.
    nir_deref_fixup_child_types(&parent);
    return true;
  }
  if (parent.deref_type == nir_deref_type_cast) {
    // The inner cast is about to be skipped, so its alignment moves to the outer one unless that
    // states its own.
    if (!cast.align_mul) std::tie(cast.align_mul, cast.align_offset) = std::pair(parent.align_mul, parent.align_offset);
    nir_src_rewrite(&cast.parent, parent.parent.ssa);
    progress = true;
  }
  return bypass_trivial_cast(cast) || progress;
}

bool simplify_deref(nir_builder& b, nir_deref_instr& deref) {
  nir_deref_instr* parent = deref.parent_deref();
  if (!parent) return false;
  const nir_variable_mode common = deref.modes & parent->modes;
  // A deref and its parent point into the same memory, so only modes they share are possible. If
  // they share none, the modes are left as they were.
  const bool narrowed = common && std::exchange(deref.modes, common) != common;
  if (deref.deref_type == nir_deref_type_ptr_as_array) return fold_ptr_as_array(b, deref) || narrowed;
  if (deref.deref_type == nir_deref_type_cast) return simplify_cast(b, deref, *parent) || narrowed;
  return narrowed;
}

// The vector whose bits the components of `mask` are, when `deref` casts one; otherwise null.
nir_deref_instr* bitcast_vector(const nir_deref_instr* deref, unsigned mask, bool is_write) {
  nir_deref_instr* parent = deref->deref_type == nir_deref_type_cast ? deref->parent_deref() : nullptr;
  if (!parent || deref->align_mul) return nullptr;
  const glsl_type *view = deref->type, *vector = parent->type;
  for (const glsl_type* type : {view, vector})
    if (!glsl_type_is_vector_or_scalar(type) || !type->is_numeric() || type->explicit_stride) return nullptr;
  const unsigned bits = vector->vector_elements * vector->bit_size();
  // The highest component in use must lie inside the vector. Over a vector of 2 x 32 bits, a 4 x
  // 32 view with mask 0b0011 needs 64 bits and fits, while 0b0100 needs 96 and does not. The
  // second test matters for an empty mask, where at least one component must still fit.
  if (std::bit_width(mask) * view->bit_size() > bits || bits < view->bit_size()) return nullptr;
  // A read may pick part of a component, but a write mask can only name whole ones: 16 bits of a
  // 32-bit component cannot be stored alone.
  return !is_write || nir_component_mask_can_reinterpret(mask, view->bit_size(), vector->bit_size()) ? parent : nullptr;
}

// Components that the bits of `value` do not reach are undefined.
nir_def* reinterpret(nir_builder& b, nir_def* value, unsigned components, unsigned bit_size) {
  const unsigned available = value->num_components * value->bit_size / bit_size;
  return b.pad(nir_build_bit_reslice(b, {value}, std::min(available, components), bit_size), components);
}

bool simplify_intrinsic(nir_builder& b, nir_intrinsic_instr& instr) {
  if (instr.intrinsic == nir_intrinsic_load_deref) {
    const bool is_cast = as_cast(instr.src[0].ssa);
    nir_deref_instr* vector =
        is_cast ? bitcast_vector(instr.deref(), nir_def_components_read_mask(&instr.def), false) : nullptr;
    if (!vector) return false;
    nir_def_replace(&instr.def,
                    reinterpret(b, b.load(vector, instr.access()), instr.num_components, instr.def.bit_size));
    return true;
  }
  if (instr.intrinsic == nir_intrinsic_store_deref) {
    nir_deref_instr* vector = bitcast_vector(instr.deref(), instr.write_mask(), true);
    if (!vector) return false;
    nir_def* value = instr.src[1].ssa;
    // Value and mask are both converted to the vector's component size: a 64-bit value stored with
    // mask 0b1 becomes two 32-bit components with mask 0b11.
    const unsigned bit_size = vector->type->bit_size();
    b.store(vector, reinterpret(b, value, vector->type->vector_elements, bit_size),
            nir_component_mask_reinterpret(instr.write_mask(), value->bit_size, bit_size), instr.access());
    nir_instr_remove(&instr);
    return true;
  }
  if (instr.intrinsic != nir_intrinsic_deref_mode_is || !instr.deref()) return false;
  // The answer is known if none of the pointer's possible modes is asked for, or if all of them
  // are; a mixture is left for run time.
  const bool may_be = instr.deref()->mode_may_be(instr.memory_modes());
  if (may_be && !instr.deref()->mode_must_be(instr.memory_modes())) return false;
  nir_def_replace(&instr.def, b.imm_bool(may_be));
  return true;
}

}  // namespace

bool nir_opt_deref_chains_impl(nir_function_impl* impl) {
  nir_builder b(impl);
  bool progress = false;
  for (nir_instr& instr : impl->each()) {
    // Replacements are built ahead of the instruction, where its sources are already defined and
    // its users still follow.
    b.cursor = nir_before_instr(&instr);
    if (auto* alu = instr.as<nir_alu_instr>())
      progress |= skip_casts(*alu);
    else if (auto* deref = instr.as<nir_deref_instr>())
      progress |= simplify_deref(b, *deref);
    else if (auto* intrinsic = instr.as<nir_intrinsic_instr>())
      progress |= simplify_intrinsic(b, *intrinsic);
  }
  return nir_progress(progress, impl, nir_metadata_control_flow);
}

bool nir_opt_deref_chains(nir_shader* shader) {
  bool progress = false;
  for (nir_function_impl& impl : shader->impls()) progress |= nir_opt_deref_chains_impl(&impl);
  return progress;
}

}  // namespace brelind
