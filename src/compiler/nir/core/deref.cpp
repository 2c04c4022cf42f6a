/*
 * Walks chains of deref instructions to decide whether two of them can touch the same memory, and
 * answers smaller questions about indices, uses and layout. A comparison turns both chains into
 * root-first paths, settles what it can from modes and roots, then takes the remaining steps pair
 * by pair, clearing result bits until a path ends or no overlap is left. Storage blocks compare
 * the choice of block before the place within it.
 */
#include "compiler/nir/core/deref.h"

namespace brelind {
namespace {

using deref_steps = std::span<nir_deref_instr* const>;

constexpr nir_deref_compare_result may_alias = nir_derefs_may_alias_bit;
constexpr nir_deref_compare_result containment = nir_derefs_a_contains_b_bit | nir_derefs_b_contains_a_bit;
constexpr nir_deref_compare_result same_location = nir_derefs_equal_bit | may_alias | containment;

// The nearest step at or above `deref` that belongs on a path.
nir_deref_instr* skip_trivial_casts(nir_deref_instr* deref) {
  while (deref && deref->deref_type == nir_deref_type_cast && nir_deref_cast_is_trivial(deref))
    deref = deref->parent_deref();
  return deref;
}

bool has_pointer_arithmetic(deref_steps steps) {
  return std::any_of(steps.begin(), steps.end(), [](const nir_deref_instr* step) {
    return step->deref_type == nir_deref_type_ptr_as_array || step->deref_type == nir_deref_type_cast;
  });
}

// Two steps from one location, each an array, a wildcard or a member. Equality is not reported.
nir_deref_compare_result compare_step(const nir_deref_instr& a, const nir_deref_instr& b) {
  if (a.deref_type == nir_deref_type_struct) return flag_if(a.field_index == b.field_index, may_alias | containment);
  const bool a_is_all = a.deref_type == nir_deref_type_array_wildcard,
             b_is_all = b.deref_type == nir_deref_type_array_wildcard;
  // A wildcard covers every element, so [*] against [3] contains it but not the reverse, and two
  // wildcards contain each other.
  if (a_is_all || b_is_all)
    return may_alias | flag_if(a_is_all, nir_derefs_a_contains_b_bit) | flag_if(b_is_all, nir_derefs_b_contains_a_bit);

  const nir_def *i = a.array_index.ssa, *j = b.array_index.ssa;
  // Constants settle it: [2] and [3] yield 0, which rules out overlap. Otherwise only the same SSA
  // value proves equal indices; two different values merely may alias.
  if (i->is_const() && j->is_const()) return flag_if(i->const_uint() == j->const_uint(), may_alias | containment);
  return may_alias | flag_if(i == j, containment);
}

// Two sequences of steps from one location.
nir_deref_compare_result compare_steps(deref_steps a, deref_steps b) {
  // Steps shared as the very same instructions give the same address whatever they are, so a cast
  // or pointer offset among them does no harm and is dropped before the check below.
  const size_t shared = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  a = a.subspan(shared);
  b = b.subspan(shared);
  if (has_pointer_arithmetic(a) || has_pointer_arithmetic(b)) return may_alias;

  // Past two different members the steps walk different types, so the comparison ends at the first pair of steps
  // that rules out any overlap.
  nir_deref_compare_result result = may_alias | containment;
  for (size_t i = 0; i < std::min(a.size(), b.size()) && result; i++) result &= compare_step(*a[i], *b[i]);
  if (!result) return nir_derefs_do_not_alias;
  // The longer path names a part of what the shorter one reaches, so it cannot contain it: v[1]
  // against v[1].f leaves may-alias and a-contains-b.
  if (a.size() > b.size()) result &= ~nir_derefs_a_contains_b_bit;
  if (b.size() > a.size()) result &= ~nir_derefs_b_contains_a_bit;
  return has_all(result, containment) ? same_location : result;
}

// The steps that choose one block from an array of storage blocks.
deref_steps block_indices(const nir_deref_path& path) {
  // Stops at the first member step, which enters the block. A block that is not in an array yields
  // an empty span, and two empty spans compare as the same location.
  const deref_steps steps = path.after_root();
  return {steps.begin(), std::find_if(steps.begin(), steps.end(), [](const nir_deref_instr* step) {
            return step->deref_type == nir_deref_type_struct;
          })};
}

// The application may bind one buffer to several blocks, unless it promises otherwise with `restrict`.
nir_deref_compare_result compare_storage_blocks(const nir_deref_path& a, const nir_deref_path& b) {
  const nir_variable *a_var = a.root()->var, *b_var = b.root()->var;
  const nir_deref_compare_result different_blocks =
      flag_if(!((a_var->data.access | b_var->data.access) & ACCESS_RESTRICT), may_alias);
  if (a_var != b_var) return different_blocks;

  const deref_steps a_block = block_indices(a), b_block = block_indices(b);
  const nir_deref_compare_result blocks = compare_steps(a_block, b_block);
  // Indices known to differ still only choose different bindings, so this is the same case as two
  // variables.
  if (!blocks) return different_blocks;
  // With indices that may or may not match, offsets within the blocks decide nothing, so go on
  // only within one block.
  if (blocks != same_location) return may_alias;
  return compare_steps(a.after_root().subspan(a_block.size()), b.after_root().subspan(b_block.size()));
}

bool is_simple_use(const nir_src& use, nir_deref_use_options options) {
  // The child must take this deref as its parent, not as an index, and its own uses are checked by
  // recursion.
  if (auto* child = use.user<nir_deref_instr>()) {
    return &use == &child->parent && child->deref_type != nir_deref_type_ptr_as_array &&
           child->deref_type != nir_deref_type_cast && !nir_deref_instr_has_complex_use(child, options);
  }
  auto* instr = use.user<nir_intrinsic_instr>();
  if (!instr) return false;
  const bool is_first = &use == &instr->src[0];
  switch (instr->intrinsic) {
    case nir_intrinsic_load_deref:
    case nir_intrinsic_copy_deref: return true;
    case nir_intrinsic_store_deref: return is_first;
    case nir_intrinsic_deref_atomic:
    case nir_intrinsic_deref_atomic_swap: return options & nir_deref_use_allow_atomics;
    case nir_intrinsic_memcpy_deref:
      return is_first ? options & nir_deref_use_allow_memcpy_dst
                      : &use == &instr->src[1] && (options & nir_deref_use_allow_memcpy_src);
    default: return false;
  }
}

}  // namespace

nir_deref_path::nir_deref_path(nir_deref_instr* leaf) {
  leaf = skip_trivial_casts(leaf);
  // Counts first, so that the second walk, also leaf to root, can fill the slots from the back:
  // three steps land in slots 2, 1 and 0. Seven or more go to the vector.
  for (nir_deref_instr* step = leaf; step; step = skip_trivial_casts(step->parent_deref())) size_++;
  if (size_ > inline_steps) long_.resize(size_);
  nir_deref_instr** slot = (size_ > inline_steps ? long_.data() : short_.data()) + size_;
  for (nir_deref_instr* step = leaf; step; step = skip_trivial_casts(step->parent_deref())) *--slot = step;
}

const nir_deref_path& nir_deref_and_path_get_path(nir_deref_and_path* deref, const void* mem_ctx) {
  if (!deref->path) deref->path = tree_new<nir_deref_path>(mem_ctx, deref->deref);
  return *deref->path;
}

nir_deref_compare_result nir_compare_deref_paths(const nir_deref_path& a, const nir_deref_path& b) {
  const nir_deref_instr *a_root = a.root(), *b_root = b.root();
  constexpr nir_variable_mode buffer_memory = nir_var_mem_ssbo | nir_var_mem_global;
  // Disjoint modes rule out overlap, except that a global pointer may point into a storage buffer.
  if (!(a_root->modes & b_root->modes) && !(a_root->mode_may_be(buffer_memory) && b_root->mode_may_be(buffer_memory)))
    return nir_derefs_do_not_alias;

  if (a_root->deref_type != nir_deref_type_var || b_root->deref_type != nir_deref_type_var) {
    // A cast at the root starts from an unknown address, so only chains from the very same root
    // instruction can be compared step by step.
    if (a_root != b_root) return may_alias;
  } else if (a_root->var->data.mode == nir_var_mem_ssbo) {
    return compare_storage_blocks(a, b);
  } else if (a_root->var != b_root->var) {
    // Blocks of shared memory overlay each other.
    return flag_if(a_root->var->data.mode == nir_var_mem_shared &&
                       (a_root->var->type->is_interface() || b_root->var->type->is_interface()),
                   may_alias);
  }
  return compare_steps(a.after_root(), b.after_root());
}

nir_deref_compare_result nir_compare_derefs(nir_deref_instr* a, nir_deref_instr* b) {
  return a == b ? same_location : nir_compare_deref_paths(nir_deref_path(a), nir_deref_path(b));
}

nir_deref_compare_result nir_compare_derefs_and_paths(const void* mem_ctx, nir_deref_and_path* a,
                                                      nir_deref_and_path* b) {
  if (a->deref == b->deref) return same_location;
  return nir_compare_deref_paths(nir_deref_and_path_get_path(a, mem_ctx), nir_deref_and_path_get_path(b, mem_ctx));
}

bool nir_deref_cast_is_trivial(const nir_deref_instr* cast) {
  const nir_deref_instr* parent = cast->parent_deref();
  return parent && parent->modes == cast->modes && parent->type == cast->type &&
         parent->def.num_components == cast->def.num_components && parent->def.bit_size == cast->def.bit_size;
}

bool nir_deref_instr_has_indirect(const nir_deref_instr* deref) {
  for (; deref->deref_type != nir_deref_type_var; deref = deref->parent_deref())
    if (deref->deref_type == nir_deref_type_cast || (deref->has_index() && !deref->array_index.ssa->is_const()))
      return true;
  return false;
}

bool nir_deref_instr_has_const_out_of_bounds_index(const nir_deref_instr* deref) {
  for (; deref; deref = deref->parent_deref()) {
    if (deref->deref_type != nir_deref_type_array || !deref->array_index.ssa->is_const()) continue;
    const glsl_type* indexed = deref->parent_deref()->type;
    // The comparison is unsigned, so a negative constant counts as out of bounds; with length 4,
    // index 3 passes and 4 does not.
    if (!indexed->is_unsized_array() && deref->array_index.ssa->const_uint() >= glsl_type_length_of(indexed))
      return true;
  }
  return false;
}

bool nir_deref_instr_has_complex_use(const nir_deref_instr* deref, nir_deref_use_options options) {
  return !std::all_of(deref->def.uses.begin(), deref->def.uses.end(),
                      [&](const nir_src& use) { return is_simple_use(use, options); });
}

bool nir_deref_instr_remove_if_unused(nir_deref_instr* deref) {
  bool removed = false;
  // Removing a deref drops its use of the parent, which may leave that unused in turn. The loop
  // reads the parent after the removal, so the removed instruction must stay readable.
  for (; deref && deref->def.is_unused() && deref->is_inserted(); deref = deref->parent_deref()) {
    nir_instr_remove(deref);
    removed = true;
  }
  return removed;
}

unsigned nir_deref_array_stride(const nir_deref_instr* deref) {
  switch (deref->deref_type) {
    case nir_deref_type_array:
    case nir_deref_type_array_wildcard: {
      const glsl_type* type = deref->parent_deref()->type;
      // Neighbouring columns of a row-major matrix lie one scalar apart, 4 bytes for 32-bit
      // values, as do vector components without an explicit stride. Other types carry their stride
      // themselves.
      const bool is_packed =
          glsl_type_is_matrix(type) ? type->row_major : glsl_type_is_true_vector(type) && !type->explicit_stride;
      return is_packed ? type->bit_size() / 8 : type->explicit_stride;
    }
    case nir_deref_type_ptr_as_array: return nir_deref_array_stride(deref->parent_deref());
    case nir_deref_type_cast: return deref->ptr_stride;
    default: return 0;
  }
}

unsigned nir_deref_struct_field_offset(const glsl_type* type, glsl_type_size_align_func size_align,
                                       unsigned field_index) {
  unsigned offset = 0;
  // The loop has no end test, so field_index must name an existing member. For members of size 4,
  // 12 and 4 with alignments 4, 16 and 4, the offsets are 0, 16 and 28.
  for (unsigned i = 0;; i++) {
    const auto [size, alignment] = size_align(glsl_struct_field_type_at(type, i));
    offset = align_up(offset, alignment);
    if (i == field_index) return offset;
    offset += size;
  }
}

}  // namespace brelind
