/*
 * Describes a memory access as scaled variable terms plus a constant byte offset, and uses that to
 * tell whether two accesses may overlap. Intrinsics listed in a table read their address from a
 * source, while the plain deref intrinsics walk their deref path; both routes end in the alignment
 * step, which also sorts the terms. Accesses with equal keys differ only in their constants, so
 * their byte ranges can be compared. With unequal keys the answer rests on distinct variables or
 * bindings and on restrict, and doubt counts as overlap.
 */
#include "compiler/nir/opt/memory/memory_access.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

// Source numbers of the offset and the resource. An offset_src of -1 leaves the access without a
// known address; a resource_src of -1 means that it has no separate resource.
struct access_form {
  nir_intrinsic_op op;
  nir_variable_mode mode;
  int offset_src;
  int resource_src = -1;
};

// clang-format off
#define MEMORY_FAMILY(name, mode) \
  {nir_intrinsic_load_##name, mode, 0}, {nir_intrinsic_store_##name, mode, 1}, \
  {nir_intrinsic_##name##_atomic, mode, 0}, {nir_intrinsic_##name##_atomic_swap, mode, 0}
// A store has its value in source 0, which moves the others up by one: load_ssbo has resource and
// offset in 0 and 1, store_ssbo in 1 and 2. An intrinsic without a row is searched for derefs
// instead.
constexpr access_form forms[] = {
    {nir_intrinsic_load_push_constant, nir_var_mem_push_const, 0}, {nir_intrinsic_load_ubo, nir_var_mem_ubo, 1, 0},
    {nir_intrinsic_load_ssbo, nir_var_mem_ssbo, 1, 0}, {nir_intrinsic_store_ssbo, nir_var_mem_ssbo, 2, 1},
    {nir_intrinsic_ssbo_atomic, nir_var_mem_ssbo, 1, 0}, {nir_intrinsic_ssbo_atomic_swap, nir_var_mem_ssbo, 1, 0},
    {nir_intrinsic_load_scratch, nir_var_shader_temp, 0}, {nir_intrinsic_store_scratch, nir_var_shader_temp, 1},
    // The call stack lies in scratch memory, at addresses that are not analysed.
    {nir_intrinsic_load_stack, nir_var_shader_temp, -1}, {nir_intrinsic_store_stack, nir_var_shader_temp, -1},
    {nir_intrinsic_load_global_constant, nir_var_mem_global, 0},
    MEMORY_FAMILY(global, nir_var_mem_global), MEMORY_FAMILY(shared, nir_var_mem_shared),
    MEMORY_FAMILY(task_payload, nir_var_mem_task_payload),
    // The back ends' own forms: constant-bank reads, loads that every invocation makes alike, scalar loads through a
    // descriptor, and the shared counter that appends and consumes move, at an address of its own.
    {nir_intrinsic_ldc_nv, nir_var_mem_ubo, 1, 0}, {nir_intrinsic_ldcx_nv, nir_var_mem_ubo, 1, 0},
    {nir_intrinsic_load_ubo_uniform_block_intel, nir_var_mem_ubo, 1, 0},
    {nir_intrinsic_load_ssbo_uniform_block_intel, nir_var_mem_ssbo, 1, 0},
    {nir_intrinsic_load_shared_uniform_block_intel, nir_var_mem_shared, 0},
    {nir_intrinsic_load_global_constant_uniform_block_intel, nir_var_mem_global, 0},
    {nir_intrinsic_load_smem_amd, nir_var_mem_global, 1, 0},
    {nir_intrinsic_shared_append_amd, nir_var_mem_shared, -1}, {nir_intrinsic_shared_consume_amd, nir_var_mem_shared, -1}};
#undef MEMORY_FAMILY
// clang-format on

// Expressions are graphs, so the walk needs a bound.
constexpr unsigned max_address_depth = 8;

// Keeps one term for each value component, so that x * 4 + x * 8 becomes x * 12 and compares equal
// to it.
void merge_term(nir_address_key& key, const nir_address_term& added) {
  for (nir_address_term& term : key.terms) {
    if (term.value_index != added.value_index || term.component != added.component) continue;
    term.factor += added.factor;
    return;
  }
  key.terms.push_back(added);
}

void add_term(nir_address_key& key, nir_scalar value, uint64_t factor) {
  // Reduced to the value's width, equal multiples get one form: for a 32-bit value a factor of
  // 0xfffffffc is stored as -4.
  merge_term(key, {value.def->index, value.comp, uint64_t(sign_extend(factor, value.def->bit_size))});
}

// Adds value * factor to the key, and returns the constant part of that.
uint64_t parse_address(nir_address_key& key, nir_scalar value, uint64_t factor, unsigned depth) {
  value = nir_scalar_skip_movs_and_vecs(value);
  if (value.is_const()) return factor * value.const_uint();
  // The factor grows on the way down and constants are summed on the way up. For ((i + 3) << 2) +
  // 16 the shift passes on factor 4, i becomes a term with that factor, and 3 * 4 + 16 returns 28.
  auto parse = [&](unsigned side, uint64_t scale) {
    return parse_address(key, value.alu_src(side), factor * scale, depth + 1);
  };
  // Past the bound the value is kept whole as one term: the address stays right, but constants
  // deeper inside are not found.
  if (depth < max_address_depth) {
    if (value.def->as(nir_op_iadd)) return parse(0, 1) + parse(1, 1);
    if (value.def->as(nir_op_ishl) && value.alu_src(1).is_const())
      return parse(0, bit64(value.alu_src(1).const_uint() % value.def->bit_size));
    if (value.def->as(nir_op_imul) || value.def->as(nir_op_amul))
      for (unsigned side : {0, 1})
        if (value.alu_src(side).is_const()) return parse(!side, value.alu_src(side).const_uint());
  }
  add_term(key, value, factor);
  return 0;
}

void analyze_alignment(nir_memory_access& access);

void analyze_address(nir_memory_access& access) {
  const nir_intrinsic_instr& instr = *access.instr;
  nir_def* offset = instr.src[access.offset_src].ssa;
  // Cutting the sum to the offset's width turns a 32-bit 0xfffffffc into -4.
  const uint64_t constant = parse_address(access.key, {offset, 0}, 1, 0) + (instr.has_base() ? instr.base() : 0);
  access.offset = sign_extend(constant, offset->bit_size);
  access.is_addressed = true;
  analyze_alignment(access);
}

// The byte offset that an array step adds: its index, computed at the index's width, times the stride.
int64_t add_array_step(nir_address_key& key, const nir_deref_instr& step, uint64_t stride) {
  nir_def* index = step.array_index.ssa;
  // The index gets a key of its own because the stride must not scale terms left by earlier steps.
  // A 32-bit index i + 0xffffffff with stride 16 gives the term i * 16 and the constant -1 * 16 =
  // -16.
  nir_address_key index_terms = {key.mode};
  const int64_t constant = sign_extend(parse_address(index_terms, {index, 0}, 1, 0), index->bit_size);
  for (const nir_address_term& term : index_terms.terms)
    merge_term(key, {term.value_index, term.component, term.factor * stride});
  return constant * int64_t(stride);
}

// The address of an access through a deref path: from a variable or a cast pointer, through struct members and
// array elements of explicitly laid-out types. False when a step has no byte offset.
bool analyze_deref_address(nir_memory_access& access) {
  const nir_deref_path path(access.deref);
  const nir_deref_instr* root = path.root();
  if (root->deref_type == nir_deref_type_var) {
    access.variable = root->var;
    access.key.variable_index = root->var->index;
  } else if (root->deref_type == nir_deref_type_cast && !root->parent_deref()) {
    access.resource = root->parent.ssa;
    access.key.resource_index = root->parent.ssa->index;
  } else {
    return false;
  }
  int64_t offset = 0;
  for (const nir_deref_instr* step : path.after_root()) {
    switch (step->deref_type) {
      case nir_deref_type_struct: {
        const int field_offset = glsl_struct_field_at(step->parent_deref()->type, step->field_index)->offset;
        // Returning here leaves is_addressed false, so the alias test never compares a key that is
        // only partly built.
        if (field_offset < 0) return false;
        offset += field_offset;
        break;
      }
      case nir_deref_type_array:
      case nir_deref_type_ptr_as_array: {
        const unsigned stride = nir_deref_array_stride(step);
        if (!stride) return false;
        offset += add_array_step(access.key, *step, stride);
        break;
      }
      default: return false;
    }
  }
  access.offset = offset;
  access.is_addressed = true;
  analyze_alignment(access);
  return true;
}

void analyze_alignment(nir_memory_access& access) {
  const nir_intrinsic_instr& instr = *access.instr;
  // Keys compare their terms in order, so i + j and j + i must end up alike.
  std::ranges::sort(access.key.terms);
  // The lowest bit set in any factor is the largest power of two that divides them all;
  // NIR_ALIGN_MUL_MAX caps it and serves when there are no terms. Factors 16 and 12 give align_mul
  // 4, and offset 22 then gives align_offset 2.
  uint64_t factors = NIR_ALIGN_MUL_MAX;
  for (const nir_address_term& term : access.key.terms) factors |= term.factor;
  access.align_mul = 1u << std::countr_zero(factors);
  access.align_offset = access.offset & (access.align_mul - 1);
  // Both numbers are taken together, since an align_offset has meaning only against its own
  // align_mul.
  if (instr.has_align_mul() && instr.align_mul() > access.align_mul) {
    access.align_mul = instr.align_mul();
    access.align_offset = instr.align_offset();
  }
}

// True only when the bindings are known to differ. A failed chase proves nothing, nor does an
// index that is unknown on either side: elements 0 and 1 are distinct, elements 0 and n may be the
// same.
bool are_distinct_bindings(const nir_binding& a, const nir_binding& b) {
  if (!a.success || !b.success) return false;
  if (a.num_indices != b.num_indices || a.desc_set != b.desc_set || a.binding != b.binding) return true;
  for (unsigned i = 0; i < a.num_indices; i++)
    if (a.indices[i]->is_const() && b.indices[i]->is_const() &&
        a.indices[i]->const_uint() != b.indices[i]->const_uint())
      return true;
  return false;
}

bool is_restricted(const nir_shader* shader, const nir_memory_access& access) {
  const nir_variable* var = access.variable   ? access.variable
                            : access.resource ? nir_get_binding_variable(shader, nir_chase_binding(access.resource))
                                              : nullptr;
  return (access.access | (var ? var->data.access : ACCESS_NONE)) & ACCESS_RESTRICT;
}

// Memory in which one variable never overlaps another.
constexpr nir_variable_mode separate_variable_modes =
    nir_var_shader_in | nir_var_shader_out | nir_var_shader_temp | nir_var_function_temp | nir_var_uniform |
    nir_var_mem_push_const | nir_var_system_value | nir_var_mem_shared | nir_var_mem_task_payload;

}  // namespace

unsigned nir_memory_access::size_in_bits() const {
  if (spanned_bits) return spanned_bits;
  // Unread gaps count: a 32-bit load of which only x and z are read has mask 0b101, so it spans 3
  // components, or 96 bits.
  const unsigned components = writes() ? data()->num_components : std::bit_width(nir_def_components_read_mask(data()));
  return components * bit_size();
}

std::optional<nir_memory_access> nir_describe_memory_access(nir_intrinsic_instr& instr) {
  nir_memory_access access = {&instr};
  if (const access_form* form = std::ranges::find(forms, instr.intrinsic, &access_form::op); form != std::end(forms)) {
    access.key.mode = form->mode;
    access.offset_src = form->offset_src;
    if (form->resource_src >= 0) {
      access.resource = instr.src[form->resource_src].ssa;
      access.key.resource_index = access.resource->index;
    }
    if (access.offset_src >= 0) analyze_address(access);
  } else {
    // An intrinsic may have several derefs, as a copy does, so the modes of all of them are
    // joined.
    for (unsigned i = 0; i < instr.src.size(); i++)
      if (instr.deref(i)) access.key.mode |= instr.deref(i)->modes;
    if (!access.key.mode) return std::nullopt;
    const bool single_deref =
        instr.intrinsic == nir_intrinsic_load_deref || instr.intrinsic == nir_intrinsic_store_deref ||
        instr.intrinsic == nir_intrinsic_deref_atomic || instr.intrinsic == nir_intrinsic_deref_atomic_swap;
    if (single_deref) {
      access.deref = instr.deref(0);
      analyze_deref_address(access);
    }
  }
  // Must follow the path walk, which sets the variable whose qualifiers stand in when the
  // intrinsic carries none.
  if (instr.has_access())
    access.access = instr.access();
  else if (access.variable)
    access.access = access.variable->data.access;
  if (nir_intrinsic_is_reorderable(&instr)) access.access |= ACCESS_CAN_REORDER;
  if (access.key.mode & separate_variable_modes) access.access |= ACCESS_RESTRICT;
  return access;
}

bool nir_memory_accesses_may_alias(const nir_shader* shader, const nir_memory_access& a, const nir_memory_access& b) {
  constexpr nir_variable_mode buffers = nir_var_mem_ssbo | nir_var_mem_global;
  // An SSBO can also be reached through a global address, so these two modes count as one memory.
  const bool same_memory = (a.key.mode & b.key.mode) || ((a.key.mode & buffers) && (b.key.mode & buffers));
  // A reorderable access gives the same result wherever it stands, so it conflicts with nothing,
  // even at the same address.
  if (!same_memory || ((a.access | b.access) & ACCESS_CAN_REORDER)) return false;
  if (!a.is_addressed || !b.is_addressed) return true;
  // The ranges are half-open: 4 bytes at 0 and 4 bytes at 4 touch but do not overlap.
  if (a.key == b.key) return a.offset < b.offset + b.size_in_bits() / 8 && b.offset < a.offset + a.size_in_bits() / 8;

  // Of deref paths only two variables are known apart: a pointer may point into any.
  bool distinct;
  if (a.deref || b.deref)
    distinct = a.variable && b.variable && a.variable != b.variable;
  else if (a.resource && b.resource)
    distinct = are_distinct_bindings(nir_chase_binding(a.resource), nir_chase_binding(b.resource));
  else
    distinct = a.resource || b.resource;
  // Two distinct bindings can still lead to one buffer, so they are apart only if at least one
  // side is restricted.
  return !distinct || (!is_restricted(shader, a) && !is_restricted(shader, b));
}

}  // namespace brelind
