// Pointers, access chains, and the loads, stores and copies through them.
#include "compiler/spirv/types/pointers.h"

#include <bit>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/instructions/cooperative_matrices.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/types/types.h"
#include "compiler/spirv/types/variables.h"

namespace brelind {
namespace {

// The descriptor types that Vulkan's resource indices carry.
enum vulkan_descriptor_type : uint32_t {
  // These values are written unchanged into the desc_type of the resource intrinsics, so they must
  // stay equal to Vulkan's own descriptor type numbers.
  vulkan_descriptor_uniform_buffer = 6,
  vulkan_descriptor_storage_buffer = 7,
  vulkan_descriptor_acceleration_structure = 1000150000,
};

// The bit size of deref results outside kernels.
constexpr unsigned logical_pointer_bit_size = 32;

// A value to store must have the shape of the vector or scalar that it is stored to.
nir_def* stored_def(spirv_translation_state& b, const vtn_ssa_value* value, const glsl_type* type) {
  // The shape must match exactly: a 3-component def stored to a vec4, or a 16-bit def stored to a
  // 32-bit float, stops the translation. An aggregate destination or a value without a def fails
  // as well, so the caller gets a usable def or no return.
  vtn_fail_if(b,
              !glsl_type_is_vector_or_scalar(type) || !value->def ||
                  value->def->num_components != type->vector_elements ||
                  value->def->bit_size != vtn_glsl_bit_size(type),
              "A stored value does not have the type of its destination");
  return value->def;
}

bool is_external_block(const vtn_pointer* pointer) {
  return pointer->mode == vtn_variable_mode_ubo || pointer->mode == vtn_variable_mode_ssbo ||
         pointer->mode == vtn_variable_mode_phys_ssbo;
}

// True while the pointer is still in its descriptor part. Once a deref exists, the descriptor has
// been loaded and further links are plain derefs. Physical storage pointers built by
// vtn_pointer_from_def already hold a deref, so they do not take the descriptor path.
bool uses_descriptors(const spirv_translation_state& b, const vtn_pointer* pointer) {
  return (is_external_block(pointer) || pointer->mode == vtn_variable_mode_accel_struct) &&
         b.options.environment == spirv_environment::vulkan && !pointer->deref;
}

// Covers the modes that are reached through a descriptor binding; any other mode, physical storage
// included, aborts the translation.
uint32_t descriptor_type(spirv_translation_state& b, vtn_variable_mode mode) {
  switch (mode) {
    case vtn_variable_mode_ubo: return vulkan_descriptor_uniform_buffer;
    case vtn_variable_mode_ssbo: return vulkan_descriptor_storage_buffer;
    case vtn_variable_mode_accel_struct: return vulkan_descriptor_acceleration_structure;
    default: vtn_abort_translation(b, "Invalid mode for vulkan_resource_index");
  }
}

// The component count and bit size of a resource index or descriptor follow the address format of
// the mode, so the index, reindex and load intrinsics agree on one shape.
nir_intrinsic_args address_shape(spirv_translation_state& b, vtn_variable_mode mode) {
  const nir_address_format format = vtn_address_format_for_mode(b, mode);
  return {.components = nir_address_format_num_components(format), .bit_size = nir_address_format_bit_size(format)};
}

// The number of descriptors in an array of arrays; 1 for anything else.
unsigned array_of_arrays_size(const vtn_type* type) {
  // A [3][4] array gives 3 * 4 = 12. A length of 0, as a runtime-sized array has, counts as 1, so
  // that it does not turn the whole product into 0.
  unsigned size = 1;
  for (; type->base_type == vtn_base_type_array; type = type->array_element) size *= std::max(type->length, 1u);
  return size;
}

// Kernels use the pointer size of the shader; other stages use a fixed width, which is also the
// width given to the indices of the derefs built on top.
unsigned deref_bit_size(spirv_translation_state& b) {
  return vtn_is_kernel(b) ? b.shader->info.cs.ptr_size : logical_pointer_bit_size;
}

// A pointer type to `pointed` with the base pointer type's storage class and representation.
vtn_type* internal_pointer_type(spirv_translation_state& b, const vtn_type* base_pointer_type, vtn_type* pointed) {
  vtn_type* type = vtn_zalloc<vtn_type>(b);
  type->base_type = vtn_base_type_pointer;
  type->storage_class = base_pointer_type->storage_class;
  type->type = base_pointer_type->type;
  type->pointed = pointed;
  type->depth = 1;
  return type;
}

// Pointers may be shared between values, so a change goes to this shallow copy; the type,
// variable, deref and block index stay shared with the original.
vtn_pointer* copy_pointer(spirv_translation_state& b, const vtn_pointer* pointer) {
  vtn_pointer* copy = vtn_zalloc<vtn_pointer>(b);
  *copy = *pointer;
  return copy;
}

// A link as an integer of `bit_size` bits, times `stride`.
nir_def* link_offset(spirv_translation_state& b, const vtn_access_link& link, unsigned stride, unsigned bit_size) {
  nir_builder& nb = b.nb;
  // A literal is folded at translation time: link 3 with stride 4 becomes the constant 12, with no
  // multiply emitted.
  if (link.mode == vtn_access_mode_literal) return nb.imm_int(link.id * int64_t(stride), bit_size);
  nir_def* id = vtn_def_of_id(b, uint32_t(link.id));
  vtn_fail_if(b, id->num_components != 1, "An access chain index must be a scalar");
  // The conversion is signed, so a 32-bit index of -1 stays -1 when it is widened to a 64-bit
  // address.
  nir_def* index = nb.i2i(id, bit_size);
  if (stride == 0) return nb.imm_int(0, bit_size);
  if (stride == 1) return index;
  // A power of two becomes a shift unless the backend asks otherwise: stride 16 shifts left by 4.
  // The shift count is a 32-bit constant whatever the width of the index.
  if (std::has_single_bit(stride) && !b.shader->options->avoid_mul_to_shift)
    return nb.ishl(index, nb.imm_int(std::countr_zero(stride), 32));
  return nb.imul(index, nb.imm_int(stride, bit_size));
}

// The descriptor part of a chain in Vulkan; sets `*idx` to the first link not consumed.
vtn_pointer* descriptor_chain(spirv_translation_state& b, vtn_pointer* base, const vtn_access_chain* chain,
                              vtn_type*& type, gl_access_qualifier& access, unsigned& idx) {
  nir_builder& nb = b.nb;
  const unsigned length = unsigned(chain->link.size());
  nir_def* block_index = base->block_index;
  nir_def* array_index = nullptr;
  // While the type still contains a block, links select descriptors rather than bytes. A pointer
  // that has a block index and whose type holds no block skips this step and keeps its index.
  if (!block_index || vtn_type_contains_block(b, type) || base->mode == vtn_variable_mode_accel_struct) {
    if (chain->ptr_as_array) {
      // The first link steps over the whole pointed-to type, so it is scaled by all the
      // descriptors in it: with a [3][4] array, link 1 moves on by 12.
      array_index = link_offset(b, chain->link[0], array_of_arrays_size(type), 32);
      idx = 1;
    }
    // Flattens an array of arrays into one descriptor index. For a [3][4] array and links 2 and 1,
    // the first step is 2 * 4 = 8 and the second 1 * 1 = 1, which gives descriptor 9. The loop
    // leaves idx at the first link that goes into the block itself.
    for (; idx < length && type->base_type == vtn_base_type_array; ++idx) {
      nir_def* step = link_offset(b, chain->link[idx], array_of_arrays_size(type->array_element), 32);
      array_index = array_index ? nb.iadd(array_index, step) : step;
      type = type->array_element;
      access |= type->access;
    }
    vtn_fail_if(b, type->base_type != vtn_base_type_struct && base->mode != vtn_variable_mode_accel_struct,
                "type->base_type == vtn_base_type_struct");
  }
  // First use of the variable: the index is made from its descriptor set and binding. Without
  // array links the array index is 0, the single descriptor of the binding.
  if (!block_index) {
    vtn_fail_if(b, !base->var || !base->type->pointed, "base->var && base->type->pointed");
    if (!array_index) array_index = nb.imm_int(0, 32);
    vtn_variable* variable = base->var;
    // No deref names the variable on this path, so it is recorded here as used; the set holds NIR
    // variables, hence the check that one exists.
    if (b.track_vars_used_indirectly) {
      vtn_fail_if(b, !variable->var, "var->var");
      b.vars_used_indirectly.insert(variable->var);
    }
    nir_intrinsic_args args = address_shape(b, base->mode);
    args.desc_set = variable->descriptor_set;
    args.binding = variable->binding;
    args.desc_type = descriptor_type(b, base->mode);
    block_index = nb.vulkan_resource_index(array_index, args);
  } else if (array_index) {
    // The base has already picked a descriptor, so the new array index is applied relative to it
    // instead of starting again from the binding.
    nir_intrinsic_args args = address_shape(b, base->mode);
    args.desc_type = descriptor_type(b, base->mode);
    block_index = nb.vulkan_resource_reindex(block_index, array_index, args);
  }
  // The result holds a block index and no deref. The caller loads the descriptor if links remain,
  // otherwise the pointer stays in this form.
  vtn_pointer* pointer = vtn_zalloc<vtn_pointer>(b);
  pointer->mode = base->mode;
  pointer->type = internal_pointer_type(b, base->type, type);
  pointer->var = base->var;
  pointer->block_index = block_index;
  pointer->access = access;
  return pointer;
}

// The deref that a chain starts from.
nir_deref_instr* chain_start(spirv_translation_state& b, vtn_pointer* base) {
  nir_builder& nb = b.nb;
  if (base->deref) return base->deref;
  // The shader record is read through the address that the ray-tracing pipeline gives each record.
  if (base->mode == vtn_variable_mode_shader_record)
    return nb.deref_cast(nb.load_shader_record_ptr(), nir_var_mem_constant,
                         vtn_type_to_nir_type(b, base->type->pointed, base->mode), 0);
  vtn_fail_if(b, !base->var || !base->var->var, "A pointer with neither a deref nor a variable");
  nir_deref_instr* deref = nb.deref_var(base->var->var);
  const nir_address_format format = vtn_address_format_for_mode(b, base->mode);
  // With a real address format the deref is itself an address value, so its def takes the shape of
  // the SSA type that represents the pointer. With the logical format it stays a single component
  // and just the bit size is set.
  if (format != nir_address_format_logical && base->type->type) {
    deref->def.num_components = uint8_t(base->type->type->vector_elements);
    deref->def.bit_size = uint8_t(vtn_glsl_bit_size(base->type->type));
  } else {
    deref->def.bit_size = uint8_t(deref_bit_size(b));
  }
  return deref;
}

}  // namespace

// The links still have to be filled in by the caller before the chain is applied; in a zeroed link
// the mode reads as an SSA id, not as a literal.
vtn_access_chain* vtn_access_chain_create(spirv_translation_state& b, unsigned length) {
  vtn_access_chain* chain = vtn_zalloc<vtn_access_chain>(b);
  chain->link = vtn_zalloc_array<vtn_access_link>(b, length);
  return chain;
}

// Walks in up to three stages that share idx: descriptor links (Vulkan blocks), one optional step
// of the base pointer itself, then a deref for each remaining link. type follows the SPIR-V type
// in step with the deref, and access gathers qualifiers on the way. The base is left unchanged and
// a new pointer is returned.
vtn_pointer* vtn_apply_access_chain(spirv_translation_state& b, vtn_pointer* base, const vtn_access_chain* chain) {
  nir_builder& nb = b.nb;
  vtn_type* type = base->type->pointed;
  vtn_fail_if(b, !type, "A pointer to a type that was only forward-declared");
  gl_access_qualifier access = base->access | chain->access;
  unsigned idx = 0;
  const unsigned length = unsigned(chain->link.size());

  nir_deref_instr* deref;
  if (uses_descriptors(b, base)) {
    vtn_pointer* pointer = descriptor_chain(b, base, chain, type, access, idx);
    // All links went into choosing the descriptor, so the pointer is returned without a deref and
    // no descriptor is loaded. An empty chain on a Vulkan block variable ends here too, which is
    // how other functions obtain its block index.
    if (idx == length) return pointer;
    const bool ssbo = base->mode == vtn_variable_mode_ssbo;
    // The remaining links go inside the block, so the descriptor is loaded now and cast to the
    // block's type, which gives the derefs below something to start from.
    deref = nb.deref_cast(vtn_load_descriptor(b, base->mode, pointer->block_index),
                          ssbo ? nir_var_mem_ssbo : nir_var_mem_ubo, vtn_type_to_nir_type(b, type, base->mode),
                          base->type->stride);
    // The loaded address has no known alignment of its own, so the cast states the one promised by
    // the options for this kind of buffer.
    deref->align_mul = ssbo ? b.options.ssbo_alignment : b.options.ubo_alignment;
    deref->align_offset = 0;
  } else {
    deref = chain_start(b, base);
  }

  // idx is still 0 only if descriptor_chain did not already use the first link as a descriptor
  // step; without that test the link would be applied twice.
  if (chain->ptr_as_array && idx == 0) {
    // The cast supplies the stride that the pointer-as-array deref multiplies by: with a stride of
    // 16, link 3 lands 48 bytes further on. The link itself is therefore passed unscaled, with
    // stride 1.
    deref = nb.deref_cast(&deref->def, deref->modes, deref->type, base->type->stride);
    deref = nb.deref_ptr_as_array(deref, link_offset(b, chain->link[0], 1, deref->def.bit_size));
    deref->in_bounds = chain->in_bounds;
    idx = 1;
  }

  for (; idx < length; ++idx) {
    const vtn_access_link& link = chain->link[idx];
    if (deref->type->is_struct_or_interface()) {
      // Members differ in type, so the member must be known at translation time. An SSA id is not
      // looked up here, even if it names a constant; whoever builds the chain has to turn it into
      // a literal.
      vtn_fail_if(b, link.mode != vtn_access_mode_literal, "deref_chain->link[idx].mode == vtn_access_mode_literal");
      // The index is compared as unsigned, so a negative literal fails along with one past the
      // last member.
      vtn_fail_if(b, type->base_type != vtn_base_type_struct || uint64_t(link.id) >= type->members.size(),
                  "An access chain index names no member of the struct");
      deref = nb.deref_struct(deref, unsigned(link.id));
      type = type->members[size_t(link.id)];
    } else {
      vtn_fail_if(b, !type->array_element, "An access chain indexes a type that has no elements");
      nir_def* index = link_offset(b, link, 1, deref->def.bit_size);
      if (type->base_type == vtn_base_type_cooperative_matrix) {
        // A matrix has no array elements to deref, so it is cast to an unsized array of its
        // component type first. storage_parent recognises exactly this array-over-cast-over-matrix
        // form and must change together with it.
        deref = nb.deref_cast(&deref->def, deref->modes, glsl_array_type_get(type->component_type->type, 0),
                              type->component_type->stride);
        type = type->component_type;
      } else {
        type = type->array_element;
      }
      deref = nb.deref_array(deref, index);
    }
    deref->in_bounds = chain->in_bounds;
    // Qualifiers accumulate: one found on an outer type or member still holds for everything
    // reached below it.
    access |= type->access;
  }

  vtn_pointer* pointer = vtn_zalloc<vtn_pointer>(b);
  pointer->mode = base->mode;
  pointer->type = internal_pointer_type(b, base->type, type);
  pointer->var = base->var;
  pointer->deref = deref;
  pointer->access = access;
  return pointer;
}

// The link is a literal, so the same call works for a struct member and for an array element or
// matrix column.
vtn_pointer* vtn_pointer_step(spirv_translation_state& b, vtn_pointer* base, unsigned index) {
  vtn_access_chain* chain = vtn_access_chain_create(b, 1);
  chain->link[0] = {vtn_access_mode_literal, int64_t(index)};
  return vtn_apply_access_chain(b, base, chain);
}

nir_deref_instr* vtn_pointer_deref(spirv_translation_state& b, vtn_pointer* pointer) {
  // An empty chain makes the deref of a pointer that has none yet, for instance a plain variable.
  // A Vulkan block pointer comes back with a block index instead and fails the check below.
  if (!pointer->deref) {
    vtn_access_chain chain{};
    pointer = vtn_apply_access_chain(b, pointer, &chain);
  }
  vtn_fail_if(b, !pointer->deref, "A pointer into a block without a deref");
  return pointer->deref;
}

nir_def* vtn_pointer_as_def(spirv_translation_state& b, vtn_pointer* pointer) {
  // This test must match the one in vtn_pointer_from_def. If the two disagreed, a block index
  // written out here would be read back there as an address, or the reverse.
  const bool by_block_index = ((pointer->mode == vtn_variable_mode_ubo || pointer->mode == vtn_variable_mode_ssbo) &&
                               vtn_type_contains_block(b, pointer->type->pointed)) ||
                              pointer->mode == vtn_variable_mode_accel_struct;
  if (by_block_index && b.options.environment == spirv_environment::vulkan) {
    // The empty chain makes descriptor_chain emit the resource index for the variable; the new
    // pointer is local, and the caller's one is not updated.
    if (!pointer->block_index) {
      vtn_fail_if(b, pointer->deref, "!ptr->deref");
      vtn_access_chain chain{};
      pointer = vtn_apply_access_chain(b, pointer, &chain);
    }
    return pointer->block_index;
  }
  // Outside Vulkan a whole block is reached through its variable, so its deref stands for it.
  return &vtn_pointer_deref(b, pointer)->def;
}

// The reverse of vtn_pointer_as_def: the mode comes from the storage class and from the pointed
// type with its arrays removed. The variable is not known any more, so var stays unset in the
// result.
vtn_pointer* vtn_pointer_from_def(spirv_translation_state& b, nir_def* def, vtn_type* pointer_type) {
  vtn_fail_if(b, pointer_type->base_type != vtn_base_type_pointer, "ptr_type->base_type == vtn_base_type_pointer");
  vtn_type* pointed = pointer_type->pointed;
  vtn_fail_if(b, !pointed, "A pointer to a type that was only forward-declared");
  nir_variable_mode nir_mode;
  const vtn_variable_mode mode =
      vtn_mode_for_storage_class(b, pointer_type->storage_class, vtn_type_without_array(pointed), &nir_mode);
  vtn_pointer* pointer = vtn_zalloc<vtn_pointer>(b);
  pointer->mode = mode;
  pointer->type = pointer_type;
  pointer->access = pointed->access;
  if (b.options.environment == spirv_environment::vulkan &&
      (((mode == vtn_variable_mode_ubo || mode == vtn_variable_mode_ssbo) && vtn_type_contains_block(b, pointed)) ||
       mode == vtn_variable_mode_accel_struct)) {
    // The def is a descriptor index here. No descriptor is loaded until an access chain goes into
    // the block.
    pointer->block_index = def;
    return pointer;
  }
  nir_deref_instr* deref = b.nb.deref_cast(def, nir_mode, vtn_type_to_nir_type(b, pointed, mode), pointer_type->stride);
  // The cast's def must keep the shape of the pointer's SSA type: a pointer carried as a uvec2
  // needs 2 components of 32 bits, or converting it back to a value would give another shape.
  if ((mode == vtn_variable_mode_ubo || mode == vtn_variable_mode_ssbo || mode == vtn_variable_mode_phys_ssbo) &&
      pointer_type->type) {
    deref->def.num_components = uint8_t(pointer_type->type->vector_elements);
    deref->def.bit_size = uint8_t(vtn_glsl_bit_size(pointer_type->type));
  }
  pointer->deref = deref;
  return pointer;
}

vtn_pointer* vtn_pointer_of_id(spirv_translation_state& b, uint32_t id) {
  vtn_value* value = vtn_value_lookup(b, id);
  // A null constant has no pointer of its own, so one is built from its constant value on each
  // lookup. Any other value that is not a pointer fails below.
  if (value->value_type == vtn_value_type_constant && value->is_null_constant) {
    vtn_fail_if(b, !value->type->type || !glsl_type_is_vector_or_scalar(value->type->type),
                "glsl_type_is_vector_or_scalar(value->type->type)");
    return vtn_pointer_from_def(b, vtn_constant_to_ssa(b, value->constant, value->type->type)->def, value->type);
  }
  if (value->value_type != vtn_value_type_pointer) vtn_fail_not_pointer_or_null(b, id);
  return value->pointer;
}

nir_deref_instr* vtn_deref_of_id(spirv_translation_state& b, uint32_t id) {
  return vtn_pointer_deref(b, vtn_pointer_of_id(b, id));
}

vtn_pointer* vtn_pointer_with_alignment(spirv_translation_state& b, vtn_pointer* pointer, uint32_t alignment) {
  // Zero means that no alignment was given.
  if (alignment == 0) return pointer;
  if (!std::has_single_bit(alignment)) {
    vtn_log_warning(b, "Provided alignment is not a power of two");
    // Keeps the lowest set bit, the largest power of two that divides the value: 12 (binary 1100)
    // becomes 4. An address aligned to 12 is also aligned to 4, so the weaker promise still holds.
    alignment &= -alignment;
  }
  // Alignment is recorded on a deref that stands for a real address. A block index or a logical
  // pointer has nowhere to keep it, so the pointer is returned unchanged.
  if (!pointer->deref || vtn_address_format_for_mode(b, pointer->mode) == nir_address_format_logical) return pointer;
  vtn_pointer* copy = copy_pointer(b, pointer);
  nir_deref_instr* deref = pointer->deref;
  // The new cast carries the alignment, so the original deref and its other users are unaffected.
  // Its stride of 0 loses nothing, as a chain that steps the pointer itself makes a cast with the
  // stride of the pointer type.
  copy->deref = b.nb.deref_cast(&deref->def, deref->modes, deref->type, 0);
  copy->deref->align_mul = alignment;
  copy->deref->align_offset = 0;
  return copy;
}

vtn_pointer* vtn_pointer_apply_decorations(spirv_translation_state& b, vtn_value* value, vtn_pointer* pointer) {
  uint32_t alignment = 0;
  gl_access_qualifier access = ACCESS_NONE;
  vtn_walk_decorations(b, value, [&](int member, const vtn_decoration& d) {
    // A member of -1 stands for the value as a whole; decorations on single members say nothing
    // about the pointer.
    if (member != -1) return;
    if (d.decoration == uint32_t(spv_decoration::Alignment)) {
      vtn_fail_if(b, d.operands.empty(), "Alignment is missing its operand");
      alignment = d.operands[0];
    } else if (d.decoration == uint32_t(spv_decoration::NonUniform)) {
      access |= ACCESS_NON_UNIFORM;
    }
  });
  pointer = vtn_pointer_with_alignment(b, pointer, alignment);
  // A copy is made only if a bit is new, since the pointer may belong to another value, such as
  // the operand of an OpCopyObject.
  if ((access & ~pointer->access) != ACCESS_NONE) {
    pointer = copy_pointer(b, pointer);
    pointer->access |= access;
  }
  return pointer;
}

vtn_value* vtn_result_pointer(spirv_translation_state& b, uint32_t id, vtn_pointer* pointer) {
  // The id is claimed first because the decorations are read from its value; the pointer stored is
  // the decorated one, which may differ from the argument.
  vtn_value* value = vtn_value_claim(b, id, vtn_value_type_pointer);
  value->pointer = vtn_pointer_apply_decorations(b, value, pointer);
  return value;
}

nir_def* vtn_load_descriptor(spirv_translation_state& b, vtn_variable_mode mode, nir_def* block_index) {
  // Descriptors are loaded only in Vulkan. The block index must come from a resource index or
  // reindex of the same mode, so that its shape fits the one passed here.
  vtn_fail_if(b, b.options.environment != spirv_environment::vulkan, "b->options->environment == NIR_SPIRV_VULKAN");
  nir_intrinsic_args args = address_shape(b, mode);
  args.desc_type = descriptor_type(b, mode);
  return b.nb.load_vulkan_descriptor(block_index, args);
}

nir_def* vtn_select_from_components(nir_builder& nb, std::span<nir_def* const> components, nir_def* index,
                                    unsigned start, unsigned end) {
  // The range must not be empty, as the recursion ends at one component. For 4 components it
  // compares with 2, then with 1 or 3, so two selects lie on a path. The comparison is signed and
  // nothing checks the bounds: index -1 gives component 0 and index 7 gives component 3.
  if (end - start == 1) return components[start];
  const unsigned mid = start + (end - start) / 2;
  return nb.bcsel(nb.ilt(index, nb.imm_int(mid, index->bit_size)),
                  vtn_select_from_components(nb, components, index, start, mid),
                  vtn_select_from_components(nb, components, index, mid, end));
}

// Works on derefs alone, with one access mask for the whole tree; vtn_pointer_load_store is the
// variant that adds the qualifiers of each type on the way down. The value tree must already exist
// in the shape of the deref's type, and a load fills in its leaves.
void vtn_deref_load_store_tree(spirv_translation_state& b, vtn_memory_access op, nir_deref_instr* deref,
                               vtn_ssa_value* value, gl_access_qualifier access) {
  nir_builder& nb = b.nb;
  const glsl_type* type = deref->type;
  if (type->is_cmat()) {
    if (op == vtn_memory_access::load) {
      // The value of a cooperative matrix lives in a variable, not in a def. Loading copies into a
      // fresh temporary, so a later store to the source does not change the loaded value.
      nir_deref_instr* temp = vtn_cmat_temp_deref(b, type, "cmat_ssa");
      nb.cmat_copy(&temp->def, &deref->def);
      vtn_ssa_set_variable(b, value, temp->var);
    } else {
      nb.cmat_copy(&deref->def, &vtn_ssa_variable_deref(b, value)->def);
    }
    return;
  }
  if (glsl_type_is_vector_or_scalar(type)) {
    if (op == vtn_memory_access::load)
      value->def = nb.load_deref(
          deref, {.components = type->vector_elements, .bit_size = vtn_glsl_bit_size(type), .access = access});
    else
      nb.store_deref(deref, stored_def(b, value, type),
                     {.access = access, .write_mask = nir_all_components(value->def->num_components)});
    return;
  }
  const bool indexed = type->is_array() || glsl_type_is_matrix(type);
  vtn_fail_if(b, !indexed && !type->is_struct_or_interface(), "glsl_type_is_struct_or_ifc(deref->type)");
  const unsigned length = glsl_type_length_of(type);
  vtn_fail_if(b, value->elems.size() < length, "A value tree smaller than its type");
  // Arrays and matrices are stepped by a constant index in the deref's bit size, structs by member
  // number. A mat4 thus becomes four column accesses.
  for (unsigned i = 0; i < length; ++i) {
    nir_deref_instr* child =
        indexed ? nb.deref_array(deref, nb.imm_int(i, deref->def.bit_size)) : nb.deref_struct(deref, i);
    vtn_deref_load_store_tree(b, op, child, value->elems[i], access);
  }
}

namespace {

// An array deref into a vector is handled on the vector, which is the unit of storage.
nir_deref_instr* storage_parent(nir_deref_instr* deref) {
  // For component 2 of a vec4 this returns the deref of the vec4. For element 2 of a float[4] it
  // returns the deref itself, as each float is stored on its own. Callers compare the result with
  // their argument to see which case they have.
  if (deref->deref_type != nir_deref_type_array) return deref;
  nir_deref_instr* parent = deref->parent_deref();
  if (parent && glsl_type_is_vector_or_scalar(parent->type) && parent->type->vector_elements > 1) return parent;
  // An element of a cooperative matrix is reached through a cast of the matrix to an array of its elements.
  if (parent && parent->deref_type == nir_deref_type_cast) {
    nir_deref_instr* matrix = parent->parent_deref();
    if (matrix && matrix->type->is_cmat()) return matrix;
  }
  return deref;
}

}  // namespace

// A component is read by loading the whole vector or matrix and extracting from the result;
// anything else is loaded directly as a tree.
vtn_ssa_value* vtn_deref_load(spirv_translation_state& b, nir_deref_instr* deref, gl_access_qualifier access) {
  nir_builder& nb = b.nb;
  nir_deref_instr* parent = storage_parent(deref);
  vtn_ssa_value* value = vtn_ssa_value_create(b, parent->type);
  vtn_deref_load_store_tree(b, vtn_memory_access::load, parent, value, access);
  if (parent == deref) return value;

  vtn_ssa_value* element = vtn_ssa_value_create(b, deref->type);
  nir_def* index = deref->array_index.ssa;
  if (parent->type->is_cmat()) {
    element->def = nb.cmat_extract(&vtn_ssa_variable_deref(b, value)->def, nb.u2u(index, 32),
                                   {.bit_size = vtn_glsl_bit_size(deref->type)});
    return element;
  }
  nir_def* vector = value->def;
  if (deref->array_index.ssa->is_const()) {
    const uint64_t i = deref->array_index.ssa->const_uint();
    // A constant index past the end gives an undefined value, since no such channel exists to be
    // extracted.
    element->def = i < vector->num_components ? nb.channel(vector, unsigned(i)) : nb.undef(1, vector->bit_size);
  } else {
    // The index is known only at run time, so each channel is extracted and a tree of selects
    // picks one.
    std::vector<nir_def*> components(vector->num_components);
    for (unsigned i = 0; i < components.size(); ++i) components[i] = nb.channel(vector, i);
    element->def = vtn_select_from_components(nb, components, index, 0, unsigned(components.size()));
  }
  return element;
}

void vtn_deref_store(spirv_translation_state& b, vtn_ssa_value* value, nir_deref_instr* deref,
                     gl_access_qualifier access) {
  nir_builder& nb = b.nb;
  nir_deref_instr* parent = storage_parent(deref);
  if (parent == deref) {
    vtn_deref_load_store_tree(b, vtn_memory_access::store, deref, value, access);
    return;
  }
  // A component store is a read, a change and a write of the whole vector or matrix. The untouched
  // components are written back with the values just read, so this path suits storage that no
  // other invocation writes at the same time.
  vtn_ssa_value* whole = vtn_ssa_value_create(b, parent->type);
  vtn_deref_load_store_tree(b, vtn_memory_access::load, parent, whole, access);
  if (parent->type->is_cmat()) {
    // The insert writes its result to a new temporary, and whole is then pointed at that variable
    // before it is stored back.
    nir_deref_instr* temp = vtn_cmat_temp_deref(b, parent->type, "cmat_insert");
    nb.cmat_insert(&temp->def, stored_def(b, value, deref->type), &vtn_ssa_variable_deref(b, whole)->def,
                   nb.u2u(deref->array_index.ssa, 32));
    vtn_ssa_set_variable(b, whole, temp->var);
    vtn_deref_load_store_tree(b, vtn_memory_access::store, parent, whole, access);
    return;
  }
  nir_def* vector = whole->def;
  if (deref->array_index.ssa->is_const()) {
    const uint64_t i = deref->array_index.ssa->const_uint();
    // A constant index past the end changes nothing; the vector is written back as it was read.
    if (i < vector->num_components) whole->def = nb.replace_component(vector, unsigned(i), value->def);
  } else {
    nir_def* index = deref->array_index.ssa;
    std::vector<int64_t> positions(vector->num_components);
    for (unsigned i = 0; i < positions.size(); ++i) positions[i] = i;
    nir_def* lanes = nb.imm_ivec(positions, index->bit_size);
    // Compares the index with every lane number at once. Index 2 on a vec4 gives the mask (false,
    // false, true, false), so lane 2 takes the new value and the others keep theirs. An index out
    // of range matches no lane and leaves the vector unchanged.
    whole->def = nb.bcsel(nb.ieq(nb.replicate(index, vector->num_components), lanes),
                          nb.replicate(value->def, vector->num_components), vector);
  }
  vtn_deref_load_store_tree(b, vtn_memory_access::store, parent, whole, access);
}

void vtn_pointer_load_store(spirv_translation_state& b, vtn_memory_access op, vtn_pointer* pointer,
                            gl_access_qualifier access, vtn_ssa_value* value) {
  nir_builder& nb = b.nb;
  vtn_type* type = pointer->type->pointed;
  const vtn_variable_mode mode = pointer->mode;
  // Images and samplers are opaque handles: loading one yields the deref as the value and emits no
  // memory access, and storing one fails.
  if ((mode == vtn_variable_mode_uniform || mode == vtn_variable_mode_image) &&
      (type->base_type == vtn_base_type_image || type->base_type == vtn_base_type_sampler ||
       type->base_type == vtn_base_type_sampled_image)) {
    vtn_fail_if(b, op != vtn_memory_access::load, "load");
    if (type->base_type == vtn_base_type_sampled_image) {
      nir_def* handle = &vtn_pointer_deref(b, pointer)->def;
      // A combined image and sampler needs two handles, but both sit behind the same variable, so
      // the one deref fills both halves of the pair.
      value->def = vtn_vec2_of_defs(b, handle, handle);
    } else {
      value->def = vtn_pointer_as_def(b, pointer);
    }
    return;
  }
  if (mode == vtn_variable_mode_accel_struct) {
    vtn_fail_if(b, op != vtn_memory_access::load, "load");
    // A variable that was not indexed has no block index yet; the empty chain makes one, and the
    // load below turns it into the acceleration structure's address.
    if (!pointer->block_index) {
      vtn_access_chain chain{};
      pointer = vtn_apply_access_chain(b, pointer, &chain);
    }
    vtn_fail_if(b, pointer->deref || !pointer->block_index, "ptr->deref == NULL && ptr->block_index != NULL");
    value->def = vtn_load_descriptor(b, mode, pointer->block_index);
    return;
  }

  const glsl_type* glsl = type->type;
  vtn_fail_if(b, !glsl, "Invalid access chain type");
  const gl_shader_stage stage = b.shader->info.stage;
  if (glsl_type_is_vector_or_scalar(glsl) && (glsl->is_numeric_or_bool() || glsl->is_cmat())) {
    nir_deref_instr* deref = vtn_pointer_deref(b, pointer);
    access |= type->access;
    // For these modes one access is made on the deref itself, even if it names a single component.
    // They are mostly memory shared with other invocations, where the read and rewrite of a whole
    // vector in vtn_deref_store could overwrite a neighbouring component written meanwhile. Other
    // modes and cooperative matrices go through that path.
    const bool direct = mode == vtn_variable_mode_ubo || mode == vtn_variable_mode_ssbo ||
                        mode == vtn_variable_mode_phys_ssbo || mode == vtn_variable_mode_push_constant ||
                        mode == vtn_variable_mode_workgroup || mode == vtn_variable_mode_cross_workgroup ||
                        mode == vtn_variable_mode_node_payload ||
                        (stage == VORL_SHADER_MESH && mode == vtn_variable_mode_output) ||
                        (stage == VORL_SHADER_TASK && mode == vtn_variable_mode_task_payload);
    if (!direct || glsl->is_cmat()) {
      if (op == vtn_memory_access::load)
        *value = *vtn_deref_load(b, deref, access);
      else
        vtn_deref_store(b, value, deref, access);
    } else if (op == vtn_memory_access::load) {
      // Compared without layout, since the deref may carry explicit offsets and strides that the
      // pointed type here lacks, or the reverse.
      vtn_fail_if(b, glsl_get_bare_type(deref->type) != glsl_get_bare_type(glsl),
                  "A pointer whose deref does not have its type");
      value->def = nb.load_deref(
          deref, {.components = glsl->vector_elements, .bit_size = vtn_glsl_bit_size(glsl), .access = access});
    } else {
      nb.store_deref(deref, stored_def(b, value, deref->type),
                     {.access = access, .write_mask = nir_all_components(value->def->num_components)});
    }
    return;
  }
  const bool composite = glsl->is_struct_or_interface() || glsl->is_array() || glsl_type_is_matrix(glsl);
  vtn_fail_if(b, !composite, "Invalid access chain type");
  const unsigned length = glsl_type_length_of(glsl);
  vtn_fail_if(b, value->elems.size() < length, "A value tree smaller than its type");
  // Steps through pointers rather than derefs, so that the qualifiers of each member's type join
  // the mask for what lies below it. A struct of a vec4 and a float[2] ends in three accesses: the
  // vector and the two floats.
  for (unsigned i = 0; i < length; ++i)
    vtn_pointer_load_store(b, op, vtn_pointer_step(b, pointer, i), access | type->access, value->elems[i]);
}

vtn_ssa_value* vtn_pointer_load(spirv_translation_state& b, vtn_pointer* pointer, gl_access_qualifier access) {
  vtn_fail_if(b, !pointer->type->pointed || !pointer->type->pointed->type, "Invalid access chain type");
  // The empty tree is built from the pointed type, so its shape fits the walk that fills it.
  vtn_ssa_value* value = vtn_ssa_value_create(b, pointer->type->pointed->type);
  // The pointer's own qualifiers are added here, at the top. vtn_pointer_load_store does not read
  // them, so a direct caller has to add them itself.
  vtn_pointer_load_store(b, vtn_memory_access::load, pointer, access | pointer->access, value);
  return value;
}

void vtn_pointer_store(spirv_translation_state& b, vtn_ssa_value* value, vtn_pointer* pointer,
                       gl_access_qualifier access) {
  vtn_pointer_load_store(b, vtn_memory_access::store, pointer, access | pointer->access, value);
}

void vtn_pointer_copy(spirv_translation_state& b, vtn_pointer* dest, vtn_pointer* src, gl_access_qualifier dest_access,
                      gl_access_qualifier src_access) {
  // The two types may differ in layout but not in shape. Aggregates are therefore copied piece by
  // piece, so that each side uses its own offsets and strides.
  const glsl_type* type = src->type->pointed->type;
  vtn_fail_if(
      b,
      !type || !dest->type->pointed->type || glsl_get_bare_type(type) != glsl_get_bare_type(dest->type->pointed->type),
      "glsl_get_bare_type(src->type->pointed->type) == glsl_get_bare_type(dest->type->pointed->type)");
  // The recursion stops at a scalar, vector or whole matrix, which is loaded and then stored as
  // one value. Source and destination qualifiers stay apart: the load sees one set and the store
  // the other.
  if (type->is_numeric_or_bool() && !type->is_cmat()) {
    vtn_ssa_value* value = vtn_ssa_value_create(b, type);
    vtn_pointer_load_store(b, vtn_memory_access::load, src, src_access | src->access, value);
    vtn_pointer_load_store(b, vtn_memory_access::store, dest, dest_access | dest->access, value);
    return;
  }
  vtn_fail_if(b, !type->is_struct_or_interface() && !type->is_array(), "Invalid access chain type");
  const unsigned length = glsl_type_length_of(type);
  for (unsigned i = 0; i < length; ++i)
    vtn_pointer_copy(b, vtn_pointer_step(b, dest, i), vtn_pointer_step(b, src, i), dest_access, src_access);
}

void vtn_copy_object(spirv_translation_state& b, uint32_t source_id, uint32_t result_id) {
  vtn_value* result = vtn_value_lookup(b, result_id);
  // A SPIR-V id is defined once. The test comes before the assignment below, which would otherwise
  // replace an earlier result without notice.
  vtn_fail_if(b, result->value_type != vtn_value_type_invalid,
              "SPIR-V id %u has already been written by another instruction", result_id);
  vtn_value* source = vtn_value_lookup(b, source_id);
  vtn_fail_if(b, !result->type || !source->type || result->type->id != source->type->id,
              "Result Type must equal Operand type");
  if (source->value_type == vtn_value_type_ssa && source->ssa->is_variable) {
    // The copy is a matrix of its own, so that the two never share a variable.
    nir_deref_instr* copy = vtn_cmat_temp_deref(b, source->ssa->type, "var_copy");
    b.nb.cmat_copy(&copy->def, &vtn_ssa_variable_deref(b, source->ssa)->def);
    vtn_push_variable_ssa(b, result_id, copy->var);
    return;
  }
  // The assignment replaces the whole value, so what belongs to the result id itself is saved
  // first and put back after it. Without this the copy would carry the operand's name and
  // decorations.
  const char* name = result->name;
  vtn_decoration* decoration = result->decoration;
  vtn_type* type = result->type;
  *result = *source;
  result->name = name;
  result->decoration = decoration;
  result->type = type;
  // The pointer is still the operand's at this point. Applying the result's decorations makes a
  // copy where something changes, so the operand does not pick them up.
  if (result->value_type == vtn_value_type_pointer)
    result->pointer = vtn_pointer_apply_decorations(b, result, result->pointer);
}

void vtn_check_memory_op_types(spirv_translation_state& b, spv_op opcode, const vtn_type* dest_type,
                               const vtn_type* src_type) {
  // Types built during translation may have no id, so the id comparison is used only when both
  // have one; otherwise compatibility alone decides. Equal ids pass at once, different but
  // compatible types pass with a warning, and the rest abort the translation with both types
  // named.
  if (dest_type->id && src_type->id) {
    if (dest_type->id == src_type->id) return;
    if (vtn_types_compatible(b, dest_type, src_type)) {
      vtn_log_warning(b, "Source and destination types of %s do not have the same ID (but are compatible): %u vs %u",
                      spirv_name_op(opcode), dest_type->id, src_type->id);
      return;
    }
    vtn_abort_translation(b, "Source and destination types of %s do not match: %s (%%%u) vs. %s (%%%u)",
                          spirv_name_op(opcode), dest_type->type ? dest_type->type->name : "void", dest_type->id,
                          src_type->type ? src_type->type->name : "void", src_type->id);
  }
  vtn_fail_if(b, !vtn_types_compatible(b, dest_type, src_type), "vtn_types_compatible(b, dst_type, src_type)");
}

}  // namespace brelind
