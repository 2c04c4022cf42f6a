// Composite instructions and vector shuffles.
#include "compiler/spirv/instructions/composites.h"

#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/instructions/cooperative_matrices.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

using O = spv_op;

// The literal that OpVectorShuffle takes for an undefined component.
constexpr uint32_t shuffle_undefined = 0xffffffff;

// Callers use the returned def directly, so a value held in a variable is rejected here, as are
// arrays, structs and matrices, whose parts live in elems.
nir_def* vector_of(spirv_translation_state& b, uint32_t id) {
  vtn_ssa_value* value = vtn_operand_value_of(b, id);
  vtn_fail_if(b, value->is_variable || !glsl_type_is_vector_or_scalar(value->type) || value->type->is_cmat(),
              "Expected a vector or scalar type");
  return value->def;
}

// A component or an index.
nir_def* scalar_of(spirv_translation_state& b, uint32_t id) {
  nir_def* def = vector_of(b, id);
  vtn_fail_if(b, def->num_components != 1, "Expected a scalar type");
  return def;
}

std::vector<nir_def*> components_of(nir_builder& nb, nir_def* vector) {
  std::vector<nir_def*> components(vector->num_components);
  for (unsigned i = 0; i < components.size(); ++i) components[i] = nb.channel(vector, i);
  return components;
}

// A constant index picks its channel at once, and one past the end, such as 5 in a four-component
// vector, gives an undefined scalar instead of an error. Any other index becomes a selection among
// all channels, with positions counted from 0 up to the component count.
nir_def* extract_dynamic(spirv_translation_state& b, nir_def* vector, nir_def* index) {
  nir_builder& nb = b.nb;
  if (index->is_const()) {
    const uint64_t i = index->const_uint();
    return i < vector->num_components ? nb.channel(vector, unsigned(i)) : nb.undef(1, vector->bit_size);
  }
  const std::vector<nir_def*> components = components_of(nb, vector);
  return vtn_select_from_components(nb, components, index, 0, unsigned(components.size()));
}

// Without a constant index, each lane compares its own position with the index. For four
// components and index 2 the lanes are {0, 1, 2, 3}, only the third compares equal, and bcsel
// takes the new component there and the old one elsewhere. A constant index past the end returns
// the vector unchanged.
nir_def* insert_dynamic(spirv_translation_state& b, nir_def* vector, nir_def* component, nir_def* index) {
  nir_builder& nb = b.nb;
  const unsigned count = vector->num_components;
  if (index->is_const()) {
    const uint64_t i = index->const_uint();
    return i < count ? nb.replace_component(vector, unsigned(i), component) : vector;
  }
  std::vector<int64_t> positions(count);
  for (unsigned i = 0; i < count; ++i) positions[i] = index->bit_size == 1 ? (i != 0) : i;
  nir_def* lanes = nb.imm_ivec(positions, index->bit_size);
  return nb.bcsel(nb.ieq(nb.replicate(index, count), lanes), nb.replicate(component, count), vector);
}

// Literals number the components of both vectors in one run. With two components in the first
// vector and three in the second, literal 3 is not below 2, so it becomes 3 - 2 = 1 and picks
// channel 1 of the second. The two vectors may differ in length, and the result's length comes
// from the literal count.
nir_def* shuffle(spirv_translation_state& b, const vtn_type* type, nir_def* first, nir_def* second,
                 std::span<const uint32_t> literals) {
  nir_builder& nb = b.nb;
  vtn_fail_if(b, literals.size() != type->type->vector_elements, "OpVectorShuffle must give one literal a component");
  std::vector<nir_def*> components;
  for (uint32_t literal : literals) {
    // Must be tested before the ranges, because this literal lies beyond both vectors and would
    // otherwise reach the abort. The undefined component takes the first vector's bit size.
    if (literal == shuffle_undefined) {
      components.push_back(nb.undef(1, first->bit_size));
    } else if (literal < first->num_components) {
      components.push_back(nb.channel(first, literal));
    } else if (literal - first->num_components < second->num_components) {
      components.push_back(nb.channel(second, literal - first->num_components));
    } else {
      vtn_abort_translation(
          b, "OpVectorShuffle: All Component literals must either be FFFFFFFF or in [0, N - 1] (inclusive)");
    }
  }
  return nb.vec(components);
}

// Fills dest in place. Vectors are flattened into channels and rebuilt as one NIR value; other
// composites only have their elems pointed at the constituents' nodes, so no code is emitted for
// them.
void construct(spirv_translation_state& b, spv_op opcode, const vtn_type* type, vtn_ssa_value* dest,
               std::span<const uint32_t> constituents) {
  nir_builder& nb = b.nb;
  const bool replicate = opcode == O::OpCompositeConstructReplicateEXT;
  if (replicate) vtn_fail_if(b, constituents.size() != 1, "%s takes one constituent", spirv_name_op(opcode));
  if (glsl_type_is_vector_or_scalar(type->type)) {
    const unsigned bits = vtn_glsl_bit_size(type->type);
    const unsigned count = type->type->vector_elements;
    if (replicate) {
      nir_def* source = vector_of(b, constituents[0]);
      vtn_fail_if(b, bits != source->bit_size, "glsl_get_bit_size(type->type) == src->bit_size");
      dest->def = count == 1 ? nb.channel(source, 0) : nb.replicate(nb.channel(source, 0), count);
      return;
    }
    vtn_fail_if(b, constituents.size() < 2, "num_srcs >= 2");
    std::vector<nir_def*> components;
    for (uint32_t id : constituents) {
      nir_def* source = vector_of(b, id);
      vtn_fail_if(b, bits != source->bit_size, "glsl_get_bit_size(type->type) == srcs[i]->bit_size");
      // Constituents may be vectors themselves: a four-component result can come from a vec2 and
      // two scalars, 2 + 1 + 1 = 4. This check stops an overlong list before its channels are
      // added, and the one after the loop catches a list that is too short.
      vtn_fail_if(b, components.size() + source->num_components > count,
                  "dest_idx + src->num_components <= num_components");
      for (unsigned i = 0; i < source->num_components; ++i) components.push_back(nb.channel(source, i));
    }
    vtn_fail_if(b, components.size() != count, "dest_idx == num_components");
    dest->def = nb.vec(components);
    return;
  }
  const size_t length = dest->elems.size();
  if (!replicate)
    vtn_fail_if(b, constituents.size() != length, "%s has %u constituents, expected %u",
                spirv_name_op(O::OpCompositeConstruct), unsigned(constituents.size()), unsigned(length));
  for (size_t i = 0; i < length; ++i) {
    // The operand's node is stored, not copied, and a replicated constituent puts the same node in
    // every slot. Nodes can therefore be shared between trees and must not be modified in place.
    vtn_ssa_value* element = vtn_operand_value_of(b, constituents[replicate ? 0 : i]);
    vtn_fail_if(b, element->type != dest->elems[i]->type, "Constituent %u of %s has the wrong type", unsigned(i),
                spirv_name_op(opcode));
    dest->elems[i] = element;
  }
}

// Walks down one level per index and returns the node it reaches, which still belongs to the
// composite's tree. An empty index list returns the composite itself.
vtn_ssa_value* extract(spirv_translation_state& b, vtn_ssa_value* composite, std::span<const uint32_t> indices) {
  nir_builder& nb = b.nb;
  vtn_ssa_value* current = composite;
  for (size_t i = 0; i < indices.size(); ++i) {
    const uint32_t index = indices[i];
    if (glsl_type_is_vector_or_scalar(current->type)) {
      // A vector's channels have nothing below them, so an index into a vector has to be the last
      // one.
      vtn_fail_if(b, i != indices.size() - 1, "i == num_indices - 1");
      vtn_fail_if(b, index >= current->type->vector_elements, "All indices in an OpCompositeExtract must be in-bounds");
      vtn_ssa_value* scalar = vtn_ssa_value_create(b, glsl_simple_explicit_type_get(current->type->base_type, 1, 1));
      scalar->def = nb.channel(current->def, index);
      return scalar;
    }
    vtn_fail_if(b, index >= current->elems.size(), "All indices in an OpCompositeExtract must be in-bounds");
    current = current->elems[index];
  }
  return current;
}

// Writes into a deep copy, because the composite keeps its own result id and its nodes may be
// shared with other values. Only the copy changes; the inserted object is linked in as it is.
vtn_ssa_value* insert(spirv_translation_state& b, vtn_ssa_value* composite, vtn_ssa_value* object,
                      std::span<const uint32_t> indices) {
  nir_builder& nb = b.nb;
  vtn_fail_if(b, indices.empty(), "OpCompositeInsert needs at least one index");
  vtn_ssa_value* copy = vtn_ssa_value_deep_copy(b, composite);
  vtn_ssa_value* current = copy;
  // Stops one level early, at the parent of the replaced part. With indices {1, 2} the loop
  // descends to elems[1], and index 2 then names either a channel of a vector or an element slot
  // there.
  for (size_t i = 0; i + 1 < indices.size(); ++i) {
    vtn_fail_if(b, glsl_type_is_vector_or_scalar(current->type), "OpCompositeInsert has too many indices.");
    vtn_fail_if(b, indices[i] >= current->elems.size(), "All indices in an OpCompositeInsert must be in-bounds");
    current = current->elems[indices[i]];
  }
  const uint32_t last = indices.back();
  if (glsl_type_is_vector_or_scalar(current->type)) {
    vtn_fail_if(b, last >= current->type->vector_elements, "All indices in an OpCompositeInsert must be in-bounds");
    // An object without a def is a composite and cannot fill a vector channel. The test comes
    // first because the others read the def.
    vtn_fail_if(b, !object->def || object->def->num_components != 1 || object->def->bit_size != current->def->bit_size,
                "The object of OpCompositeInsert is not a component of the composite");
    current->def = nb.replace_component(current->def, last, object->def);
  } else {
    vtn_fail_if(b, last >= current->elems.size(), "All indices in an OpCompositeInsert must be in-bounds");
    vtn_fail_if(b, object->type != current->elems[last]->type,
                "The object of OpCompositeInsert does not have the type of the part it replaces");
    current->elems[last] = object;
  }
  return copy;
}

}  // namespace

// The assignment copies the elems reference too, so both nodes would share one child array.
// Allocating a new array and copying each child recursively is what lets callers change the copy
// without touching the source.
vtn_ssa_value* vtn_ssa_value_deep_copy(spirv_translation_state& b, const vtn_ssa_value* value) {
  vtn_ssa_value* copy = vtn_zalloc<vtn_ssa_value>(b);
  *copy = *value;
  if (!value->elems.empty()) {
    copy->elems = vtn_zalloc_array<vtn_ssa_value*>(b, value->elems.size());
    for (size_t i = 0; i < value->elems.size(); ++i) copy->elems[i] = vtn_ssa_value_deep_copy(b, value->elems[i]);
  }
  return copy;
}

void vtn_emit_composite_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  const vtn_type* type = vtn_expect_type(b, w[1]);
  const uint32_t result = w[2];
  // Handled by id before the check below, so a result type without a value type can still be
  // copied. For OpExpectKHR the expected value in w[4] is not read, and the result is simply the
  // value in w[3].
  if (opcode == O::OpCopyObject || opcode == O::OpExpectKHR) {
    vtn_copy_object(b, w[3], result);
    return;
  }
  vtn_fail_if(b, !type->type, "A composite instruction must have a value type");
  // A matrix has no elems to fill from a list: both construct opcodes take one scalar and spread
  // it over the whole matrix. The type comparison also tells apart component types of equal width,
  // which the bit-size check in vtn_cmat_construct cannot.
  if (type->type->is_cmat() && (opcode == O::OpCompositeConstruct || opcode == O::OpCompositeConstructReplicateEXT)) {
    const std::span<const uint32_t> constituents = w.from(3);
    vtn_fail_if(b, constituents.size() != 1, "%s", "elems == 1");
    vtn_fail_if(b, vtn_ssa_value_of(b, constituents[0])->type != glsl_cmat_element_type(type->type),
                "A cooperative matrix must be filled with a scalar of its component type");
    vtn_push_ssa_value(b, result, vtn_cmat_construct(b, type->type, scalar_of(b, constituents[0]), "cmat_construct"));
    return;
  }
  // The vector and construct cases fill this value; extract, insert and logical copy replace it
  // with a node of their own.
  vtn_ssa_value* dest = vtn_ssa_value_create(b, type->type);
  switch (opcode) {
    case O::OpVectorExtractDynamic: dest->def = extract_dynamic(b, vector_of(b, w[3]), scalar_of(b, w[4])); break;
    case O::OpVectorInsertDynamic:
      dest->def = insert_dynamic(b, vector_of(b, w[3]), scalar_of(b, w[4]), scalar_of(b, w[5]));
      break;
    case O::OpVectorShuffle: dest->def = shuffle(b, type, vector_of(b, w[3]), vector_of(b, w[4]), w.from(5)); break;
    case O::OpCompositeConstruct:
    case O::OpCompositeConstructReplicateEXT: construct(b, opcode, type, dest, w.from(3)); break;
    case O::OpCompositeExtract: {
      vtn_ssa_value* composite = vtn_ssa_value_of(b, w[3]);
      dest = composite->type->is_cmat() ? vtn_cmat_extract_element(b, composite, w.from(4))
                                        : extract(b, composite, w.from(4));
      break;
    }
    case O::OpCompositeInsert: {
      // The object comes first in this instruction, in w[3], and the composite second, in w[4], so
      // the indices start one word later than for an extract.
      vtn_ssa_value* composite = vtn_ssa_value_of(b, w[4]);
      dest = composite->type->is_cmat() ? vtn_cmat_insert_element(b, composite, vtn_ssa_value_of(b, w[3]), w.from(5))
                                        : insert(b, composite, vtn_ssa_value_of(b, w[3]), w.from(5));
      break;
    }
    case O::OpCopyLogical:
      dest = vtn_ssa_value_deep_copy(b, vtn_ssa_value_of(b, w[3]));
      // Only the root gets the new type. It is set on a fresh copy because the source node still
      // serves its own id.
      dest->type = glsl_get_bare_type(type->type);
      break;
    default:
      vtn_abort_translation(b, "%s: %s (%u)\n", "unknown composite operation", spirv_name_op(opcode), unsigned(opcode));
  }
  vtn_push_ssa_value(b, result, dest);
}

}  // namespace brelind
