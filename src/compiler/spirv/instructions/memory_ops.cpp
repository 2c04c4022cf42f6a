// The memory instructions: operand decoding and checks around the pointer operations.
#include "compiler/spirv/instructions/memory_ops.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/instructions/barriers.h"
#include "compiler/spirv/instructions/cooperative_matrices.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"
#include "compiler/spirv/types/variables.h"

namespace brelind {
namespace {

using A = spv_memory_access;
using S = spv_memory_semantics;

bool has(uint32_t mask, A bit) { return mask & uint32_t(bit); }

// One set of memory operands. The scopes are those of the availability and visibility operations that it asks for.
struct memory_operands {
  // The raw mask is kept because the barrier helpers test it again; a scope of 0 alone would not
  // tell whether one was given.
  uint32_t mask = 0;
  // Zero when the instruction states no alignment.
  uint32_t alignment = 0;
  uint32_t dest_scope = 0, src_scope = 0;
  // Tells an absent operand set from one whose mask is 0. OpCopyMemory relies on the difference.
  bool present = false;

  // Only these two bits become access flags. Alignment goes to the pointer, and the availability
  // and visibility bits turn into barriers.
  gl_access_qualifier access() const {
    gl_access_qualifier access = ACCESS_NONE;
    if (has(mask, A::Volatile)) access |= ACCESS_VOLATILE;
    if (has(mask, A::Nontemporal)) access |= ACCESS_NON_TEMPORAL;
    return access;
  }
};

// Which scopes an instruction's operand set may name.
enum class scopes : uint8_t { source, destination, both };

// One set of memory operands from word `*idx`, leaving `*idx` after it.
memory_operands parse_memory_operands(spirv_translation_state& b, vtn_words w, unsigned* idx, scopes accepted) {
  memory_operands operands;
  // Operands are optional at the end of an instruction, so running out of words gives an empty set
  // with present false and leaves the index alone.
  if (*idx >= w.size()) return operands;
  operands.present = true;
  // Each word that the mask asks for must follow it.
  const auto next_word = [&] {
    vtn_fail_if(b, *idx >= w.size(), "*idx < count");
    return w[(*idx)++];
  };
  // The arguments follow the mask in the order of the checks below, so these must not be
  // rearranged. A mask with Aligned and MakePointerVisible takes three words: mask, alignment,
  // scope.
  operands.mask = w[(*idx)++];
  if (has(operands.mask, A::Aligned)) operands.alignment = next_word();
  if (has(operands.mask, A::MakePointerAvailable)) {
    // An instruction that only reads has nothing to make available, and one that only writes has
    // nothing to make visible, so the matching bit is refused.
    vtn_fail_if(b, accepted == scopes::source, "dest_scope");
    operands.dest_scope = uint32_t(vtn_constant_uint(b, next_word()));
  }
  if (has(operands.mask, A::MakePointerVisible)) {
    vtn_fail_if(b, accepted == scopes::destination, "src_scope");
    operands.src_scope = uint32_t(vtn_constant_uint(b, next_word()));
  }
  return operands;
}

// Must be emitted before the read it serves: the acquire barrier lets the read see what others in
// the scope have made available. The mode limits it to the memory class that the pointer reaches.
void make_visible(spirv_translation_state& b, const memory_operands& operands, vtn_variable_mode mode) {
  if (!has(operands.mask, A::MakePointerVisible)) return;
  vtn_build_memory_barrier(b, operands.src_scope,
                           vtn_memory_semantics_for_mode(mode) | uint32_t(S::MakeVisible) | uint32_t(S::Acquire));
}

// The counterpart for writes, to be emitted after the write, so that the release barrier covers
// the value just stored.
void make_available(spirv_translation_state& b, const memory_operands& operands, vtn_variable_mode mode) {
  if (!has(operands.mask, A::MakePointerAvailable)) return;
  vtn_build_memory_barrier(b, operands.dest_scope,
                           vtn_memory_semantics_for_mode(mode) | uint32_t(S::MakeAvailable) | uint32_t(S::Release));
}

// Callers may use the result without a null check, since a pointer type whose target was never
// defined fails here.
vtn_type* pointed_type(spirv_translation_state& b, vtn_pointer* pointer) {
  vtn_fail_if(b, !pointer->type->pointed, "A pointer to a type that was only forward-declared");
  return pointer->type->pointed;
}

bool is_interface_class(spv_storage_class storage_class) {
  return storage_class == spv_storage_class::Input || storage_class == spv_storage_class::Output;
}

void handle_variable(spirv_translation_state& b, vtn_words w) {
  vtn_type* pointer_type = vtn_expect_type(b, w[1]);
  const auto storage_class = spv_storage_class(w[3]);
  // The variable is made of one and reached through the other, so the two must agree.
  vtn_fail_if(b, pointer_type->base_type != vtn_base_type_pointer || pointer_type->storage_class != storage_class,
              "OpVariable %u has the storage class %s, and a type that points to %s", w[2],
              spirv_name_storage_class(storage_class),
              pointer_type->base_type == vtn_base_type_pointer ? spirv_name_storage_class(pointer_type->storage_class)
                                                               : "no storage class");
  // Inputs and outputs must be listed by the entry point in every version. From SPIR-V 1.4 on the
  // rule covers all variables outside function scope.
  const bool listed_only = is_interface_class(storage_class) ||
                           (storage_class != spv_storage_class::Function && b.version >= spirv_version_1_4);
  // A variable that the entry point does not list is skipped before its id is claimed, so the id
  // gets no value. The binary search needs interface_ids to be sorted. A library is exempt and
  // keeps all its variables.
  if (!b.options.create_library && listed_only && !std::ranges::binary_search(b.interface_ids, w[2])) return;
  vtn_value* initializer = w.size() > 4 ? vtn_value_lookup(b, w[4]) : nullptr;
  vtn_value* result = vtn_value_claim(b, w[2], vtn_value_type_pointer);
  // The initializer is null when the instruction has no fifth word.
  vtn_variable_create(b, result, pointer_type, storage_class, initializer);
}

void handle_load(spirv_translation_state& b, vtn_words w) {
  vtn_type* result_type = vtn_expect_type(b, w[1]);
  vtn_pointer* pointer = vtn_pointer_of_id(b, w[3]);
  // Checked before anything is emitted, so that the loaded value has the shape that the result
  // type promises.
  vtn_check_memory_op_types(b, spv_op::OpLoad, result_type, pointed_type(b, pointer));
  unsigned idx = 4;
  const memory_operands operands = parse_memory_operands(b, w, &idx, scopes::source);
  // The alignment is attached before both the barrier and the load, so the load is built from the
  // pointer that carries it.
  pointer = vtn_pointer_with_alignment(b, pointer, operands.alignment);
  // Visibility has to come before the load, or the load could return a stale value.
  make_visible(b, operands, pointer->mode);
  vtn_push_ssa_value(b, w[2], vtn_pointer_load(b, pointer, operands.access()));
}

void handle_store(spirv_translation_state& b, vtn_words w) {
  vtn_pointer* pointer = vtn_pointer_of_id(b, w[1]);
  vtn_type* dest_type = pointed_type(b, pointer);
  vtn_fail_if(b, !dest_type->type, "Invalid destination type for OpStore");
  const vtn_type* object_type = vtn_value_type_of(b, w[2]);
  // Accepts shaders that store a 32-bit unsigned integer through a pointer to a boolean, where the
  // type check below would see a mismatch.
  if (dest_type->type->is_boolean() && object_type->type && object_type->type->base_type == GLSL_TYPE_UINT) {
    vtn_log_warning(b,
                    "OpStore of value of type OpTypeInt to a pointer to type OpTypeBool.  Doing an implicit "
                    "conversion to work around the problem.");
    nir_def* object = vtn_def_of_id(b, w[2]);
    vtn_ssa_value* value = vtn_ssa_value_create(b, dest_type->type);
    // Any nonzero integer counts as true, so 2 is stored as true and 0 as false.
    value->def = b.nb.ine(object, b.nb.imm_int(0, object->bit_size));
    vtn_pointer_store(b, value, pointer, ACCESS_NONE);
    return;
  }
  vtn_check_memory_op_types(b, spv_op::OpStore, dest_type, object_type);
  unsigned idx = 3;
  const memory_operands operands = parse_memory_operands(b, w, &idx, scopes::destination);
  pointer = vtn_pointer_with_alignment(b, pointer, operands.alignment);
  vtn_pointer_store(b, vtn_ssa_value_of(b, w[2]), pointer, operands.access());
  // Comes after the store, so that the release covers it.
  make_available(b, operands, pointer->mode);
}

// The target's operands and, when the instruction has a second set, the source's.
void copy_operands(spirv_translation_state& b, vtn_words w, unsigned idx, memory_operands* dest, memory_operands* src) {
  *dest = parse_memory_operands(b, w, &idx, scopes::both);
  *src = parse_memory_operands(b, w, &idx, scopes::source);
  // With a single operand set, that set governs both sides of the copy, which is why the first set
  // may name both scopes while the second, being for the source alone, may not ask for
  // availability.
  if (!src->present) *src = *dest;
}

void handle_copy(spirv_translation_state& b, vtn_words w) {
  vtn_pointer* dest = vtn_pointer_of_id(b, w[1]);
  vtn_pointer* src = vtn_pointer_of_id(b, w[2]);
  vtn_check_memory_op_types(b, spv_op::OpCopyMemory, pointed_type(b, dest), pointed_type(b, src));
  memory_operands dest_operands, src_operands;
  copy_operands(b, w, 3, &dest_operands, &src_operands);
  src = vtn_pointer_with_alignment(b, src, src_operands.alignment);
  dest = vtn_pointer_with_alignment(b, dest, dest_operands.alignment);
  // The order is fixed: make the source visible, copy, then make the target available. Each
  // barrier takes the mode of its own pointer, since the two may lie in different kinds of memory.
  make_visible(b, src_operands, src->mode);
  vtn_pointer_copy(b, dest, src, dest_operands.access(), src_operands.access());
  make_available(b, dest_operands, dest->mode);
}

// Copies a number of bytes that may be known only at run time, so there is no type to compare and
// the copy becomes a memcpy instead of a typed copy.
void handle_copy_sized(spirv_translation_state& b, vtn_words w) {
  vtn_pointer* dest = vtn_pointer_of_id(b, w[1]);
  vtn_pointer* src = vtn_pointer_of_id(b, w[2]);
  nir_def* size = vtn_def_of_id(b, w[3]);
  memory_operands dest_operands, src_operands;
  copy_operands(b, w, 4, &dest_operands, &src_operands);
  src = vtn_pointer_with_alignment(b, src, src_operands.alignment);
  dest = vtn_pointer_with_alignment(b, dest, dest_operands.alignment);
  make_visible(b, src_operands, src->mode);
  // The intrinsic is built here directly, so the access flags of each pointer are merged by hand
  // with those of its operand set.
  b.nb.memcpy_deref(
      vtn_pointer_deref(b, dest), vtn_pointer_deref(b, src), size,
      {.dst_access = dest_operands.access() | dest->access, .src_access = src_operands.access() | src->access});
  make_available(b, dest_operands, dest->mode);
}

// The constant types that an access chain takes as an index. Booleans and opaque handles pass
// along with the integers; floats and aggregates do not.
bool is_integer_like(const glsl_type* type) {
  switch (type->base_type) {
    case GLSL_TYPE_UINT8:
    case GLSL_TYPE_INT8:
    case GLSL_TYPE_UINT16:
    case GLSL_TYPE_INT16:
    case GLSL_TYPE_UINT:
    case GLSL_TYPE_INT:
    case GLSL_TYPE_UINT64:
    case GLSL_TYPE_INT64:
    case GLSL_TYPE_BOOL:
    case GLSL_TYPE_SAMPLER:
    case GLSL_TYPE_TEXTURE:
    case GLSL_TYPE_IMAGE: return true;
    default: return false;
  }
}

gl_access_qualifier nonuniform_of(spirv_translation_state& b, vtn_value* value) {
  gl_access_qualifier access = ACCESS_NONE;
  vtn_walk_decorations(b, value, [&](int member, const vtn_decoration& d) {
    // Member -1 means that the decoration is on the value as a whole and not on one struct member.
    if (member == -1 && d.decoration == uint32_t(spv_decoration::NonUniform)) access |= ACCESS_NON_UNIFORM;
  });
  return access;
}

// Turns the index ids into links, applies them to the base pointer and gives the result the
// declared pointer type. Constant indices become literals, which a struct member needs because it
// must be known during translation; the others stay ids and are evaluated in the shader.
void handle_access_chain(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  vtn_type* result_type = vtn_expect_type(b, w[1]);
  vtn_pointer* base = vtn_pointer_of_id(b, w[3]);
  const std::span<const uint32_t> indices = w.from(4);
  vtn_access_chain* chain = vtn_access_chain_create(b, unsigned(indices.size()));
  // The Ptr forms have a first index that steps the base pointer itself, as though it pointed into
  // an array, before the rest descend into the type.
  chain->ptr_as_array = opcode == spv_op::OpPtrAccessChain || opcode == spv_op::OpInBoundsPtrAccessChain;
  chain->in_bounds = opcode == spv_op::OpInBoundsAccessChain || opcode == spv_op::OpInBoundsPtrAccessChain;
  gl_access_qualifier access = ACCESS_NONE;
  for (size_t i = 0; i < indices.size(); ++i) {
    vtn_value* index = vtn_value_lookup(b, indices[i]);
    if (index->value_type == vtn_value_type_constant) {
      const glsl_type* type = index->type ? index->type->type : nullptr;
      vtn_fail_if(b,
                  !type || !glsl_type_is_vector_or_scalar(type) || type->vector_elements != 1 || !is_integer_like(type),
                  "Expected id %u to be an integer constant", indices[i]);
      // Integers are sign-extended from their own width, so an 8-bit 0xFF is index -1. A boolean
      // is read separately, so that true is index 1.
      const unsigned bits = vtn_glsl_bit_size(type);
      const int64_t literal = bits == 1 ? int64_t(index->constant->values[0].as_bool)
                                        : nir_const_value_as_int(index->constant->values[0], bits);
      chain->link[i] = {vtn_access_mode_literal, literal};
    } else {
      chain->link[i] = {vtn_access_mode_id, int64_t(indices[i])};
    }
    // One NonUniform index is enough to make the whole resulting pointer nonuniform, so the flags
    // of all indices are gathered.
    access |= nonuniform_of(b, index);
  }
  // Only the nonuniform flag is taken from the base here.
  access |= base->access & ACCESS_NON_UNIFORM;
  if (base->mode == vtn_variable_mode_ssbo && b.options.force_ssbo_nonuniform) access |= ACCESS_NON_UNIFORM;
  // Set before the chain is applied, so that it is available while the derefs are built; the
  // result pointer gets the same flags afterwards.
  chain->access = access;
  vtn_pointer* pointer = vtn_apply_access_chain(b, base, chain);
  vtn_fail_if(b,
              result_type->base_type != vtn_base_type_pointer || !result_type->pointed ||
                  !vtn_types_compatible(b, result_type->pointed, pointer->type->pointed),
              "The result type of %s does not point to the type that the chain reaches", spirv_name_op(opcode));
  // The declared type replaces the computed one only after the check above has found their targets
  // compatible.
  pointer->type = result_type;
  pointer->access |= access;
  vtn_result_pointer(b, w[2], pointer);
}

void handle_array_length(spirv_translation_state& b, vtn_words w) {
  vtn_pointer* pointer = vtn_pointer_of_id(b, w[3]);
  const uint32_t member = w[4];
  vtn_type* type = pointed_type(b, pointer);
  vtn_fail_if(b, type->base_type != vtn_base_type_struct, "OpArrayLength must take a pointer to a structure type");
  // The test for an empty struct comes first, because length - 1 would wrap around for a length of
  // 0.
  vtn_fail_if(
      b, type->length == 0 || member != type->length - 1 || type->members[member]->base_type != vtn_base_type_array,
      "OpArrayLength must reference the last member of the structure and that must be an array");
  // The length is asked of the array itself, so the pointer first steps from the struct to its
  // last member.
  vtn_pointer* array = vtn_pointer_step(b, pointer, member);
  vtn_push_def(
      b, w[2],
      b.nb.deref_buffer_array_length(vtn_pointer_as_def(b, array), {.access = type->access | pointer->access}));
}

bool is_vector_or_scalar(const vtn_type* type) {
  return type->base_type == vtn_base_type_scalar || type->base_type == vtn_base_type_vector;
}

// Whether the pointer type has an address, not only a deref.
bool is_physical(spirv_translation_state& b, const vtn_type* pointer_type) {
  if (pointer_type->base_type != vtn_base_type_pointer || !pointer_type->type) return false;
  // The address format depends on the variable mode, and the mode depends on the storage class
  // together with the pointed type, looked at without its arrays. A forward-declared target is
  // passed as null.
  const vtn_variable_mode mode = vtn_mode_for_storage_class(
      b, pointer_type->storage_class, pointer_type->pointed ? vtn_type_without_array(pointer_type->pointed) : nullptr,
      nullptr);
  // The logical format is the one in which a pointer exists only as a deref and has no bits to
  // convert.
  return vtn_address_format_for_mode(b, mode) != nir_address_format_logical;
}

void handle_ptr_to_u(spirv_translation_state& b, vtn_words w) {
  const vtn_type* result_type = vtn_expect_type(b, w[1]);
  vtn_value* source = vtn_value_lookup(b, w[3]);
  vtn_fail_if(b, !source->type, "Value %u does not have a type", w[3]);
  vtn_fail_if(b, !is_physical(b, source->type), "OpConvertPtrToU can only be used on physical pointers");
  vtn_fail_if(b, !is_vector_or_scalar(result_type),
              "OpConvertPtrToU can only be used to cast to a vector or scalar type");
  // The address may have another shape than the result, for example two 32-bit components against
  // one 64-bit integer, so its bits are regrouped to fit.
  nir_def* def = vtn_pointer_as_def(b, vtn_pointer_of_id(b, w[3]));
  vtn_push_def(b, w[2], vtn_bitcast_def(b, def, result_type->type->base_type, result_type->type->vector_elements));
}

void handle_u_to_ptr(spirv_translation_state& b, vtn_words w) {
  vtn_type* result_type = vtn_expect_type(b, w[1]);
  vtn_fail_if(b, !is_physical(b, result_type), "OpConvertUToPtr can only be used on physical pointers");
  vtn_fail_if(b, !is_vector_or_scalar(vtn_value_type_of(b, w[3])),
              "OpConvertUToPtr can only be used to cast from a vector or scalar type");
  // The reverse of OpConvertPtrToU: the integer's bits are regrouped into the shape that the
  // pointer type uses for its address.
  nir_def* def =
      vtn_bitcast_def(b, vtn_def_of_id(b, w[3]), result_type->type->base_type, result_type->type->vector_elements);
  vtn_result_pointer(b, w[2], vtn_pointer_from_def(b, def, result_type));
}

void handle_u_to_accel(spirv_translation_state& b, vtn_words w) {
  const vtn_type* result_type = vtn_expect_type(b, w[1]);
  const glsl_type* source = vtn_value_type_of(b, w[3])->type;
  // The types are compared by pointer, so only these exact two pass; both hold a 64-bit handle.
  vtn_fail_if(b, source != glsl_uvec2_type && source != glsl_uint64_type,
              "OpConvertUToAccelerationStructure may only be used to cast from a 64-bit scalar integer or a "
              "2-component vector of 32-bit integers");
  vtn_fail_if(b, result_type->base_type != vtn_base_type_accel_struct,
              "The result type of an OpConvertUToAccelerationStructure must be OpTypeAccelerationStructure");
  vtn_push_def(
      b, w[2],
      vtn_bitcast_def(b, vtn_def_of_id(b, w[3]), result_type->type->base_type, result_type->type->vector_elements));
}

// The storage behind a generic pointer is known only at run time, so the answer is computed in the
// shader: each mode test selects its semantics bit or 0. A pointer to neither global nor shared
// memory gives 0.
void handle_generic_semantics(spirv_translation_state& b, vtn_words w) {
  nir_builder& nb = b.nb;
  vtn_fail_if(b, vtn_expect_type(b, w[1])->type != glsl_uint_type,
              "Result type of an SpvOpGenericPtrMemSemantics must be an OpTypeInt with 32-bit Width and 0 "
              "Signedness.");
  const vtn_type* source_type = vtn_value_type_of(b, w[3]);
  vtn_fail_if(
      b, source_type->base_type != vtn_base_type_pointer || source_type->storage_class != spv_storage_class::Generic,
      "Source pointer of an SpvOpGenericPtrMemSemantics must point to the Generic Storage Class");
  nir_deref_instr* deref = vtn_deref_of_id(b, w[3]);
  nir_def* global = nb.bcsel(nb.deref_mode_is(&deref->def, {.memory_modes = nir_var_mem_global}),
                             nb.imm_int(uint32_t(S::CrossWorkgroupMemory), 32), nb.imm_int(0, 32));
  nir_def* shared = nb.bcsel(nb.deref_mode_is(&deref->def, {.memory_modes = nir_var_mem_shared}),
                             nb.imm_int(uint32_t(S::WorkgroupMemory), 32), nb.imm_int(0, 32));
  vtn_push_def(b, w[2], nb.ior(global, shared));
}

// Yields the pointer itself when it points into the requested storage class and that class's null
// pointer otherwise, decided by a run-time test. The checks before it make sure that only the
// storage class changes, never the pointed type.
void handle_generic_cast(spirv_translation_state& b, vtn_words w) {
  nir_builder& nb = b.nb;
  vtn_type* result_type = vtn_expect_type(b, w[1]);
  const auto storage_class = spv_storage_class(w[4]);
  vtn_fail_if(b, result_type->base_type != vtn_base_type_pointer || result_type->storage_class != storage_class,
              "Result type of an SpvOpGenericCastToPtrExplicit must be an OpTypePointer. Its Storage Class must "
              "match the storage class specified in the instruction");
  const vtn_type* source_type = vtn_value_type_of(b, w[3]);
  vtn_fail_if(b, source_type->base_type != vtn_base_type_pointer || source_type->pointed != result_type->pointed,
              "Source pointer of an SpvOpGenericCastToPtrExplicit must have a type of OpTypePointer whose Type is "
              "the same as the Type of Result Type");
  vtn_fail_if(b, source_type->storage_class != spv_storage_class::Generic,
              "Source pointer of an SpvOpGenericCastToPtrExplicit must point to the Generic Storage Class.");
  // Of the classes a generic pointer can be cast to, only these three are accepted.
  vtn_fail_if(b,
              storage_class != spv_storage_class::Workgroup && storage_class != spv_storage_class::CrossWorkgroup &&
                  storage_class != spv_storage_class::Function,
              "Storage must be one of the following literal values from Storage Class: Workgroup, CrossWorkgroup, "
              "or Function.");
  nir_deref_instr* source = vtn_deref_of_id(b, w[3]);
  nir_variable_mode nir_mode;
  const vtn_variable_mode mode = vtn_mode_for_storage_class(b, storage_class, nullptr, &nir_mode);
  // Null is not the same bit pattern in every address format, so it is taken from the format of
  // the target mode. The constant is built with the source's component count and bit size, so that
  // both arms of the select agree.
  const std::span<const nir_const_value> null = nir_address_format_null_value(vtn_address_format_for_mode(b, mode));
  nir_def* null_value =
      nb.imm(nir_list_arg<nir_const_value>(null.data(), source->def.num_components), source->def.bit_size);
  nir_def* cast = nb.bcsel(nb.deref_mode_is(&source->def, {.memory_modes = nir_mode}), &source->def, null_value);
  vtn_result_pointer(b, w[2], vtn_pointer_from_def(b, cast, result_type));
}

// The bits of `value`, lowest first, regrouped into components of `bits` bits.
nir_def* extract_bits(nir_builder& nb, nir_def* value, unsigned bits) {
  const unsigned source_bits = value->bit_size;
  const unsigned total = source_bits * value->num_components;
  std::vector<nir_def*> parts;
  // Splitting: each component is shifted down and truncated, piece by piece. One 64-bit value
  // regrouped into 32 bits uses shifts of 0 and 32.
  if (bits <= source_bits) {
    for (unsigned c = 0; c < value->num_components; ++c) {
      nir_def* component = nb.channel(value, c);
      for (unsigned k = 0; k < source_bits / bits; ++k) parts.push_back(nb.u2u(nb.ushr_imm(component, k * bits), bits));
    }
  } else {
    // Joining: each group of narrow components is zero-extended and shifted into place. Four
    // 16-bit components give two of 32 bits, c0 | c1 << 16 and c2 | c3 << 16. An incomplete last
    // group is left out, which is why vtn_bitcast_def pads first.
    const unsigned per = bits / source_bits;
    for (unsigned i = 0; i < total / bits; ++i) {
      nir_def* sum = nb.imm_int(0, bits);
      for (unsigned k = 0; k < per; ++k)
        sum = nb.ior(sum, nb.ishl_imm(nb.u2u(nb.channel(value, i * per + k), bits), k * source_bits));
      parts.push_back(sum);
    }
  }
  return nb.vec(parts);
}

// A SPIR-V cooperative-matrix layout: RowMajorKHR is 0, and every other value is read column by column.
glsl_matrix_layout cmat_layout(spirv_translation_state& b, uint32_t id) {
  constexpr uint64_t row_major = 0;
  return vtn_constant_uint(b, id) == row_major ? GLSL_MATRIX_LAYOUT_ROW_MAJOR : GLSL_MATRIX_LAYOUT_COLUMN_MAJOR;
}

// The load intrinsic writes through a deref and returns no SSA value, so the matrix goes into a
// new temporary and the result id is bound to that variable.
void handle_cmat_load(spirv_translation_state& b, vtn_words w) {
  const vtn_type* result = vtn_expect_type(b, w[1]);
  vtn_fail_if(b, !result->type || !result->type->is_cmat(), "%s", "glsl_type_is_cmat(dest_type)");
  vtn_pointer* pointer = vtn_pointer_of_id(b, w[3]);
  const glsl_matrix_layout layout = cmat_layout(b, w[4]);
  // The stride is optional; 0 stands in when the instruction has no sixth word.
  nir_def* stride = w.size() > 5 ? vtn_def_of_id(b, w[5]) : b.nb.imm_int(0);
  // The memory operands come after the stride, so they can be present only when the stride is.
  unsigned idx = 6;
  const memory_operands operands = parse_memory_operands(b, w, &idx, scopes::source);
  // Emitted before the intrinsic that reads memory, as for an ordinary load.
  make_visible(b, operands, pointer->mode);
  nir_deref_instr* temp = vtn_cmat_temp_deref(b, result->type, "cmat_load");
  b.nb.cmat_load(&temp->def, vtn_pointer_as_def(b, pointer), stride, {.matrix_layout = layout});
  vtn_push_variable_ssa(b, w[2], temp->var);
}

void handle_cmat_store(spirv_translation_state& b, vtn_words w) {
  vtn_pointer* pointer = vtn_pointer_of_id(b, w[1]);
  // The matrix operand already lives in a variable, so its deref is passed to the intrinsic
  // without loading it.
  nir_deref_instr* matrix = vtn_variable_deref_of_id(b, w[2]);
  vtn_fail_if(b, !matrix->type->is_cmat(), "%s", "glsl_type_is_cmat(deref->type)");
  const glsl_matrix_layout layout = cmat_layout(b, w[3]);
  nir_def* stride = w.size() > 4 ? vtn_def_of_id(b, w[4]) : b.nb.imm_int(0);
  // One word earlier than in the load, whose result type and result id take two words where the
  // store's matrix operand takes one.
  unsigned idx = 5;
  const memory_operands operands = parse_memory_operands(b, w, &idx, scopes::destination);
  b.nb.cmat_store(vtn_pointer_as_def(b, pointer), &matrix->def, stride, {.matrix_layout = layout});
  // Follows the store, so that the release covers the matrix just written.
  make_available(b, operands, pointer->mode);
}

// An OpenCL literal sampler: a uniform sampler variable that carries its own addressing, coordinates and filter.
void handle_constant_sampler(spirv_translation_state& b, vtn_words w) {
  vtn_type* sampler_type = vtn_expect_type(b, w[1]);
  vtn_fail_if(b, sampler_type->base_type != vtn_base_type_sampler, "OpConstantSampler must have a sampler type");
  vtn_value* result = vtn_value_claim(b, w[2], vtn_value_type_pointer);
  // With physical pointers the sampler's pointer needs a real address shape, here that of
  // temporaries; otherwise it is purely logical.
  const nir_address_format format = b.physical_ptrs ? b.options.temp_address_format : nir_address_format_logical;
  // The instruction names a sampler type and no pointer type, so a pointer type is put together
  // here for vtn_variable_create, which needs one.
  vtn_type* pointer_type = vtn_zalloc<vtn_type>(b);
  pointer_type->base_type = vtn_base_type_pointer;
  pointer_type->storage_class = spv_storage_class::Uniform;
  pointer_type->pointed = sampler_type;
  // The type that holds the address follows from the format: one 64-bit component gives a 64-bit
  // unsigned scalar, two 32-bit components a vector of two.
  pointer_type->type = glsl_vector_type(nir_address_format_bit_size(format) == 32 ? GLSL_TYPE_UINT : GLSL_TYPE_UINT64,
                                        nir_address_format_num_components(format));
  pointer_type->depth = 1;
  vtn_variable_create(b, result, pointer_type, spv_storage_class::Uniform, nullptr);
  // The sampler state is written into the variable that the call above created, so these lines
  // cannot move before it.
  nir_variable_data& data = result->pointer->var->var->data;
  data.sampler_inline = 1;
  data.sampler_addressing_mode = w[3];  // the field keeps the three bits of the mode
  // Both this word and the filter word are literals of which only the lowest bit is kept.
  data.sampler_normalized_coordinates = w[4] & 1;
  data.sampler_filter_linear = w[5] & 1;
}

// A subgroup's block read gives each invocation its share of the block; a matrix counts all its components.
void handle_block_read(spirv_translation_state& b, vtn_words w) {
  const glsl_type* type = vtn_expect_type(b, w[1])->type;
  // The result is loaded as one flat vector, so structs and arrays, which have no single component
  // count, are refused.
  vtn_fail_if(b, !type || !(glsl_type_is_vector_or_scalar(type) || glsl_type_is_matrix(type)),
              "The result of OpSubgroupBlockReadINTEL must be a scalar, vector or matrix");
  nir_deref_instr* deref = vtn_deref_of_id(b, w[3]);
  // A matrix of 2 columns with 4 rows is read as 4 * 2 = 8 components.
  vtn_push_def(
      b, w[2],
      b.nb.load_deref_block_intel(&deref->def, {.components = unsigned(type->vector_elements * type->matrix_columns),
                                                .bit_size = type->bit_size()}));
}

void handle_block_write(spirv_translation_state& b, vtn_words w) {
  nir_deref_instr* deref = vtn_deref_of_id(b, w[1]);
  nir_def* value = vtn_def_of_id(b, w[2]);
  // The mask covers every component of the value, as a block write has no partial form here.
  b.nb.store_deref_block_intel(&deref->def, value, {.write_mask = nir_all_components(value->num_components)});
}

}  // namespace

// Gives the storage-class bit that makes a barrier cover memory of this mode. Modes that are not
// listed give 0, so the barrier helpers then pass only their ordering and availability bits.
uint32_t vtn_memory_semantics_for_mode(vtn_variable_mode mode) {
  switch (mode) {
    case vtn_variable_mode_atomic_counter: return uint32_t(S::AtomicCounterMemory);
    case vtn_variable_mode_ssbo:
    case vtn_variable_mode_phys_ssbo: return uint32_t(S::UniformMemory);
    case vtn_variable_mode_workgroup: return uint32_t(S::WorkgroupMemory);
    case vtn_variable_mode_cross_workgroup: return uint32_t(S::CrossWorkgroupMemory);
    case vtn_variable_mode_output: return uint32_t(S::OutputMemory);
    case vtn_variable_mode_image: return uint32_t(S::ImageMemory);
    default: return 0;
  }
}

// Reshapes the bits of a value into exactly the number of components asked for, padding or
// trimming as needed. Unlike vtn_bitcast_vector_bits, it does not need the total sizes to match,
// so a caller for whom lost or undefined bits matter must compare them first.
nir_def* vtn_bitcast_def(spirv_translation_state& b, nir_def* value, glsl_base_type base, unsigned components) {
  nir_builder& nb = b.nb;
  const unsigned bits = glsl_base_type_bit_size(base);
  if (value->bit_size < bits) {
    // Rounds the component count up to full groups, so that no bits are dropped in the join. Three
    // 16-bit components going to 32 bits have a group of 2 and are padded to (3 + 1) / 2 * 2 = 4,
    // which gives two results, the upper half of the second undefined.
    const unsigned group = bits / value->bit_size;
    value = nb.pad(value, (value->num_components + group - 1) / group * group);
  }
  nir_def* result = value->bit_size == bits ? value : extract_bits(nb, value, bits);
  if (result->num_components > components) return nb.trim(result, components);
  return nb.pad(result, components);
}

// Sends each memory opcode to its handler, which reads the raw words itself. Only the access
// chains also need the opcode, as four of them share a handler and differ in how the first index
// and the bounds are treated. An opcode that is not listed aborts the translation.
void vtn_handle_memory_instruction(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  switch (opcode) {
    case spv_op::OpConstantSampler: handle_constant_sampler(b, w); break;
    case spv_op::OpVariable: handle_variable(b, w); break;
    case spv_op::OpLoad: handle_load(b, w); break;
    case spv_op::OpCooperativeMatrixLoadKHR: handle_cmat_load(b, w); break;
    case spv_op::OpCooperativeMatrixStoreKHR: handle_cmat_store(b, w); break;
    case spv_op::OpStore: handle_store(b, w); break;
    case spv_op::OpCopyMemory: handle_copy(b, w); break;
    case spv_op::OpCopyMemorySized: handle_copy_sized(b, w); break;
    case spv_op::OpAccessChain:
    case spv_op::OpInBoundsAccessChain:
    case spv_op::OpPtrAccessChain:
    case spv_op::OpInBoundsPtrAccessChain: handle_access_chain(b, opcode, w); break;
    case spv_op::OpArrayLength: handle_array_length(b, w); break;
    case spv_op::OpGenericPtrMemSemantics: handle_generic_semantics(b, w); break;
    case spv_op::OpConvertPtrToU: handle_ptr_to_u(b, w); break;
    case spv_op::OpConvertUToPtr: handle_u_to_ptr(b, w); break;
    case spv_op::OpGenericCastToPtrExplicit: handle_generic_cast(b, w); break;
    case spv_op::OpConvertUToAccelerationStructureKHR: handle_u_to_accel(b, w); break;
    case spv_op::OpSubgroupBlockReadINTEL: handle_block_read(b, w); break;
    case spv_op::OpSubgroupBlockWriteINTEL: handle_block_write(b, w); break;
    default: vtn_abort_translation(b, "%s: %s (%u)\n", "Unhandled opcode", spirv_name_op(opcode), unsigned(opcode));
  }
}

}  // namespace brelind
