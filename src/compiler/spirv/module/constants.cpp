// Constants and specialization constants. OpSpecConstantOp is evaluated here, by NIR's constant folder, so that a
// constant's record is final once its instruction is handled.
#include "compiler/spirv/module/constants.h"

#include <algorithm>
#include <unordered_map>

#include "compiler/nir/analysis/constant_eval.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/constant.h"
#include "compiler/nir/core/shader.h"
#include "compiler/spirv/instructions/alu_opcodes.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

// What a shuffle gives for the component literal 0xFFFFFFFF.
constexpr uint64_t undefined_component = 0xdeadbeefdeadbeef;
constexpr uint32_t undefined_literal = 0xffffffff;

// Records are allocated under the translation state, so that values may refer to one another's
// records without owning them.
nir_constant* new_constant(spirv_translation_state& b) { return tree_new<nir_constant>(&b); }

// The array is allocated under the record that points at it, not under the translation state.
std::span<nir_constant*> element_array(spirv_translation_state& b, nir_constant* owner, size_t count) {
  return tree_new_array<nir_constant*>(owner, count);
}

// The expected constituent count of a composite of the type.
uint32_t constituents_of(const vtn_type* type) {
  // A cooperative matrix is given by one value that all its elements share, so its record needs
  // just values[0].
  return type->base_type == vtn_base_type_cooperative_matrix ? 1 : type->length;
}

// Fills a composite from its constituents' records.
void fill_composite(spirv_translation_state& b, const char* name, const vtn_type* type, nir_constant* constant,
                    std::span<nir_constant* const> parts) {
  // A vector copies its scalars into its own values, while matrices, arrays and structures only
  // point at their parts' records. Those records are therefore shared between constants and must
  // not be changed in place.
  switch (type->base_type) {
    case vtn_base_type_vector:
      for (size_t i = 0; i < parts.size(); ++i) constant->values[i] = parts[i]->values[0];
      break;
    case vtn_base_type_matrix:
    case vtn_base_type_array:
    case vtn_base_type_struct: {
      std::span<nir_constant*> elements = element_array(b, constant, parts.size());
      std::ranges::copy(parts, elements.begin());
      constant->elements = elements;
      break;
    }
    case vtn_base_type_cooperative_matrix: constant->values[0] = parts[0]->values[0]; break;
    default: vtn_abort_translation(b, "Result type of %s must be a composite type", name);
  }
}

// A constituent's record, for a constant or an undefined value; `undefined` says which it was.
nir_constant* constituent(spirv_translation_state& b, const char* name, uint32_t id, bool* undefined) {
  // An undefined part is given the null constant of its type, so that the composite still has a
  // full record; the flag keeps the difference visible to the caller.
  vtn_value* part = vtn_value_lookup(b, id);
  if (part->value_type == vtn_value_type_constant) {
    *undefined = part->is_undef_constant;
    return part->constant;
  }
  vtn_fail_if(b, part->value_type != vtn_value_type_undef, "only constants or undefs allowed for %s", name);
  *undefined = true;
  return vtn_null_constant(b, part->type);
}

void build_composite(spirv_translation_state& b, vtn_value* value, const char* name, vtn_words w) {
  const std::span<const uint32_t> ids = w.from(3);
  const uint32_t expected = constituents_of(value->type);
  // Checked before anything is filled in, so that the record's part count agrees with the type's
  // length.
  vtn_fail_if(b, ids.size() != expected, "%s has %u constituents, expected %u", name, unsigned(ids.size()), expected);
  // A vector's scalars go into the record's fixed array of NIR_MAX_COMPONENTS values, while the
  // other composites get an element array of the size they need.
  vtn_fail_if(b, value->type->base_type == vtn_base_type_vector && ids.size() > NIR_MAX_COMPONENTS,
              "%s has too many components", name);
  std::vector<nir_constant*> parts(ids.size());
  bool all_undefined = true;
  for (size_t i = 0; i < ids.size(); ++i) {
    bool undefined;
    parts[i] = constituent(b, name, ids[i], &undefined);
    // One defined part is enough to make the whole composite count as defined, its undefined parts
    // then reading as null.
    all_undefined &= undefined;
  }
  value->is_undef_constant = all_undefined;
  fill_composite(b, name, value->type, value->constant, parts);
}

void build_replicated(spirv_translation_state& b, vtn_value* value, const char* name, vtn_words w) {
  bool undefined;
  nir_constant* part = constituent(b, name, w[3], &undefined);
  value->is_undef_constant = undefined;
  const uint32_t count = constituents_of(value->type);
  vtn_fail_if(b, value->type->base_type == vtn_base_type_vector && count > NIR_MAX_COMPONENTS,
              "%s has too many components", name);
  // The same pointer is repeated, so an array of 1000 replicated structures has 1000 references to
  // one record.
  const std::vector<nir_constant*> parts(count, part);
  fill_composite(b, name, value->type, value->constant, parts);
}

void build_scalar(spirv_translation_state& b, vtn_value* value, spv_op opcode, const char* name, vtn_words w) {
  const glsl_type* type = value->type->type;
  vtn_fail_if(b, value->type->base_type != vtn_base_type_scalar, "Result type of %s must be a scalar", name);
  const unsigned bits = vtn_glsl_bit_size(type);
  uint64_t bits_value;
  switch (bits) {
    // A 64-bit literal has its low word first: words 1 and 2 give 0x0000000200000001.
    case 64: bits_value = uint64_t(w[3]) | uint64_t(w[4]) << 32; break;
    case 32: bits_value = w[3]; break;
    // Narrow literals fill a whole word and signed ones are sign-extended in it, so the upper bits
    // are cut: a 16-bit -1 arrives as 0xffffffff and is kept as 0xffff.
    case 16: bits_value = w[3] & 0xffff; break;
    case 8: bits_value = w[3] & 0xff; break;
    default: vtn_abort_translation(b, "Unsupported SpvOpConstant bit size: %u", bits);
  }
  // The module's literal is the default and is replaced only if the driver gave a value for the
  // SpecId. This comes before the value is stored, so the record never holds the default when it
  // is overridden.
  if (opcode == spv_op::OpSpecConstant) vtn_specialize(b, value, &bits_value);
  value->constant->values[0] = nir_const_value_for_int(bits_value, bits);
}

void build_boolean(spirv_translation_state& b, vtn_value* value, spv_op opcode, const char* name) {
  vtn_fail_if(b, value->type->type != glsl_bool_type, "Result type of %s must be OpTypeBool", name);
  uint64_t word = opcode == spv_op::OpConstantTrue || opcode == spv_op::OpSpecConstantTrue;
  if (opcode == spv_op::OpSpecConstantTrue || opcode == spv_op::OpSpecConstantFalse) vtn_specialize(b, value, &word);
  // After specialization the word can be any number; its low 32 bits decide, and any nonzero value
  // is true.
  value->constant->values[0].as_bool = uint32_t(word) != 0;
}

// OpSpecConstantOp VectorShuffle, from word 4 on.
void fold_shuffle(spirv_translation_state& b, vtn_value* value, vtn_words w) {
  vtn_value* first = vtn_value_lookup(b, w[4]);
  vtn_value* second = vtn_value_lookup(b, w[5]);
  vtn_fail_if(b, first->value_type != vtn_value_type_constant && first->value_type != vtn_value_type_undef,
              "v0->value_type == vtn_value_type_constant || v0->value_type == vtn_value_type_undef");
  vtn_fail_if(b, second->value_type != vtn_value_type_constant && second->value_type != vtn_value_type_undef,
              "v1->value_type == vtn_value_type_constant || v1->value_type == vtn_value_type_undef");
  const glsl_type* result = value->type->type;
  const unsigned first_length = first->type->type->vector_elements;
  const unsigned second_length = second->type->type->vector_elements;
  // The two lengths together must stay below NIR_MAX_COMPONENTS, which also keeps the joined list
  // within its array.
  vtn_fail_if(b, first_length + second_length >= NIR_MAX_COMPONENTS, "len0 + len1 < 16");
  vtn_fail_if(
      b, result->bit_size() != first->type->type->bit_size() || result->bit_size() != second->type->type->bit_size(),
      "bit_size == bit_size0 && bit_size == bit_size1");

  // The components of both vectors are laid end to end, so a literal indexes the pair directly:
  // with two three-component vectors, literal 4 is component 1 of the second. An undefined operand
  // leaves its places zero.
  nir_const_value list[NIR_MAX_COMPONENTS] = {};
  for (unsigned i = 0; i < first_length; ++i)
    if (first->value_type == vtn_value_type_constant) list[i] = first->constant->values[i];
  for (unsigned i = 0; i < second_length; ++i)
    if (second->value_type == vtn_value_type_constant) list[first_length + i] = second->constant->values[i];

  const std::span<const uint32_t> literals = w.from(6);
  vtn_fail_if(b, literals.size() != result->vector_elements,
              "OpVectorShuffle needs one component literal per result component");
  for (size_t j = 0; j < literals.size(); ++j) {
    // Tested before the range check, which would otherwise refuse this literal as too large.
    if (literals[j] == undefined_literal) {
      value->constant->values[j].as_uint64 = undefined_component;
      continue;
    }
    vtn_fail_if(b, literals[j] >= first_length + second_length,
                "All Component literals must either be FFFFFFFF or in [0, N - 1] (inclusive).");
    value->constant->values[j] = list[literals[j]];
  }
}

// OpSpecConstantOp CompositeExtract and CompositeInsert, from word 4 on.
void fold_composite_access(spirv_translation_state& b, vtn_value* value, bool insert, vtn_words w) {
  const char* name = spirv_name_op(insert ? spv_op::OpCompositeInsert : spv_op::OpCompositeExtract);
  // Extract has the composite in word 4 and its indices from word 5. Insert has the new object in
  // word 4, the composite in word 5 and its indices from word 6.
  vtn_value* composite = vtn_value_expect(b, insert ? w[5] : w[4], vtn_value_type_constant);
  const std::span<const uint32_t> indices = w.from(insert ? 6 : 5);

  // The copy that an insert changes has a record for each leaf, where the composite may share them.
  if (insert) vtn_check_leaf_count(b, composite->type->type);
  // An insert works on its own copy, since the original record still belongs to the source
  // constant. An extract only reads and walks the original.
  nir_constant* slot = insert ? nir_constant_clone(composite->constant, &b) : composite->constant;
  nir_constant* result = slot;
  const vtn_type* type = composite->type;
  // Vector components have no record of their own. This stays -1 while the path names a whole
  // record and becomes the component's index once it enters a vector.
  int element = -1;
  for (size_t i = 0; i < indices.size(); ++i) {
    // All elements of a cooperative matrix share one value, so the index selects nothing and the
    // record stays the same.
    if (type->base_type == vtn_base_type_cooperative_matrix) {
      type = type->component_type;
      continue;
    }
    const uint32_t index = indices[i];
    // Once a component has been chosen a scalar has been reached, and any further index is refused
    // with a count of 0 elements.
    vtn_fail_if(b, element >= 0 || index >= type->length, "%uth index of %s is %u but the type has only %u elements",
                unsigned(i), name, index, element >= 0 ? 0 : type->length);
    switch (type->base_type) {
      case vtn_base_type_vector:
        element = int(index);
        type = type->array_element;
        break;
      case vtn_base_type_matrix:
      case vtn_base_type_array:
        slot = slot->elements[index];
        type = type->array_element;
        break;
      case vtn_base_type_struct:
        slot = slot->elements[index];
        type = type->members[index];
        break;
      default: vtn_abort_translation(b, "%s must only index into composite types", name);
    }
  }

  if (!insert) {
    // Extracting a whole record shares it instead of copying it. For path {2, 1} into a matrix,
    // slot is column 2 and element is 1, so the other branch copies that column's values[1].
    if (element < 0) {
      value->constant = slot;
      return;
    }
    for (uint32_t k = 0; k < type->length; ++k) value->constant->values[k] = slot->values[element + k];
    return;
  }
  vtn_value* object = vtn_value_expect(b, w[4], vtn_value_type_constant);
  // Types are compared by identity, so the object must have the very type that the path ends at.
  vtn_fail_if(b, object->type != type, "insert->type == type");
  if (element < 0) {
    // The slot that the path names takes the object's record; the path's last step is redone on its parent.
    if (slot == result) {
      result = object->constant;
    } else {
      // Stops one index short of the end: for path {1, 2} the parent is the root's element 1, and
      // its element 2 is then replaced.
      nir_constant* parent = result;
      for (size_t i = 0; i + 1 < indices.size(); ++i) parent = parent->elements[indices[i]];
      parent->elements[indices.back()] = object->constant;
    }
  } else {
    for (uint32_t k = 0; k < type->length; ++k) slot->values[element + k] = object->constant->values[k];
  }
  value->constant = result;
}

// Any other operation of OpSpecConstantOp, folded at translation time.
void fold_alu(spirv_translation_state& b, vtn_value* value, spv_op operation, vtn_words w) {
  // Four words come before the operands, so seven words mean three operands, which is all that the
  // sources array has room for.
  vtn_fail_if(b, w.size() > 7, "count <= 7");
  const glsl_type* result = value->type->type;
  const unsigned components = result->vector_elements;
  unsigned bit_size = vtn_glsl_bit_size(result);
  const bool conversion =
      operation == spv_op::OpUConvert || operation == spv_op::OpSConvert || operation == spv_op::OpFConvert;
  // A conversion has two widths and the mapping needs both to choose the operation. The other
  // operations are looked up with the result's width on both sides.
  const unsigned source_bits = conversion ? vtn_glsl_bit_size(vtn_value_type_of(b, w[4])->type) : bit_size;
  const vtn_alu_mapping mapping = vtn_spirv_op_to_nir_alu_op(b, operation, source_bits, bit_size);
  const nir_op_info& info = nir_op_infos[mapping.op];
  // The chosen operation already fixes the width that a conversion produces, so the folder is told
  // the width of its input.
  if (conversion) bit_size = source_bits;

  nir_const_value sources[3][NIR_MAX_COMPONENTS] = {};
  const unsigned operands = w.size() - 4;
  vtn_fail_if(b, operands != info.num_inputs, "%s takes %u operands", spirv_name_op(operation), info.num_inputs);
  for (unsigned i = 0; i < operands; ++i) {
    vtn_value* operand = vtn_value_expect(b, w[4 + i], vtn_value_type_constant);
    // Some SPIR-V operations exist in NIR only with their operands exchanged, as a greater-than
    // written as a less-than; swap then sends operand 0 to slot 1 and the reverse.
    const unsigned slot = mapping.swap && operands >= 2 && i < 2 ? 1 - i : i;
    // An input without a fixed size sets the folding width. A comparison needs this: its result is
    // a boolean, but 16-bit operands have to be compared as 16 bits.
    if (nir_alu_type_size(info.input_types[slot]) == 0) bit_size = vtn_glsl_bit_size(operand->type->type);
    // Most inputs have as many components as the result; an input with a fixed size, as in a dot
    // product, keeps its own count.
    const unsigned count = info.input_sizes[slot] ? info.input_sizes[slot] : components;
    vtn_fail_if(b, count > NIR_MAX_COMPONENTS || operand->type->type->vector_elements < count,
                "An operand of %s has too few components", spirv_name_op(operation));
    std::copy_n(operand->constant->values, count, sources[slot]);
  }

  // Shift counts are 32-bit in NIR.
  if ((mapping.op == nir_op_ishl || mapping.op == nir_op_ishr || mapping.op == nir_op_ushr) && bit_size != 32)
    for (nir_const_value& count : sources[1]) count = nir_const_value_for_int(count.as_uint64, 32);

  const nir_const_value* rows[3] = {sources[0], sources[1], sources[2]};
  // The shader's float controls are passed along so that folding can follow the requested handling
  // of denormals and rounding.
  nir_fold_alu_op(mapping.op, value->constant->values, components, bit_size, rows,
                  b.shader->info.float_controls_execution_mode);
}

void build_spec_op(spirv_translation_state& b, vtn_value* value, vtn_words w) {
  // A SpecId on OpSpecConstantOp names the constant, not a new operation: the operation word is the module's.
  const auto operation = spv_op(w[3]);
  switch (operation) {
    case spv_op::OpVectorShuffle: fold_shuffle(b, value, w); break;
    case spv_op::OpCompositeExtract: fold_composite_access(b, value, false, w); break;
    case spv_op::OpCompositeInsert: fold_composite_access(b, value, true, w); break;
    default: fold_alu(b, value, operation, w); break;
  }
}

}  // namespace

void vtn_specialize(spirv_translation_state& b, vtn_value* constant, uint64_t* value) {
  // The value is written only when a SpecId matches an entry from the driver. Without the
  // decoration or without an entry, the caller's default stays as it was.
  vtn_walk_decorations(b, constant, [&](int member, const vtn_decoration& d) {
    vtn_fail_if(b, member != -1, "member == -1");
    if (spv_decoration(d.decoration) != spv_decoration::SpecId) return;
    vtn_fail_if(b, d.operands.empty(), "SpecId needs an operand");
    const auto entry = std::ranges::find(b.specializations, d.operands[0], &spirv_specialization::id);
    if (entry != b.specializations.end()) *value = entry->value;
  });
}

namespace {

// The null constant of a type is one record, which every part of that type refers to: records are not changed once
// built, and a structure of two structures of the level below at each level would otherwise need 2^levels of them.
nir_constant* null_constant(spirv_translation_state& b, const vtn_type* type,
                            std::unordered_map<const vtn_type*, nir_constant*>& built) {
  // Each type is built once per call and then reused, so the work grows with the number of
  // distinct types and not with the number of leaves.
  if (const auto known = built.find(type); known != built.end()) return known->second;
  nir_constant* constant = new_constant(b);
  built.emplace(type, constant);
  switch (type->base_type) {
    case vtn_base_type_scalar:
    case vtn_base_type_vector:
    case vtn_base_type_cooperative_matrix: constant->is_null_constant = true; break;
    case vtn_base_type_matrix:
    case vtn_base_type_array: {
      vtn_fail_if(b, type->length == 0, "type->length > 0");
      constant->is_null_constant = true;
      nir_constant* element = null_constant(b, type->array_element, built);
      std::span<nir_constant*> elements = element_array(b, constant, type->length);
      // Every element points at the one null record of the element type, so a long array costs
      // pointers but no further records.
      std::ranges::fill(elements, element);
      constant->elements = elements;
      break;
    }
    case vtn_base_type_struct: {
      constant->is_null_constant = true;
      std::span<nir_constant*> elements = element_array(b, constant, type->length);
      for (uint32_t i = 0; i < type->length; ++i) elements[i] = null_constant(b, type->members[i], built);
      constant->elements = elements;
      break;
    }
    // What a null pointer looks like depends on the address format of its storage class, so its
    // words are copied in explicitly instead of being left to the null flag.
    case vtn_base_type_pointer: {
      const vtn_variable_mode mode = vtn_mode_for_storage_class(
          b, type->storage_class, type->pointed ? vtn_type_without_array(type->pointed) : nullptr, nullptr);
      const std::span<const nir_const_value> null_value =
          nir_address_format_null_value(vtn_address_format_for_mode(b, mode));
      std::ranges::copy(null_value, constant->values);
      break;
    }
    // These types have no value to store, and an empty record stands for their null.
    case vtn_base_type_void:
    case vtn_base_type_image:
    case vtn_base_type_sampler:
    case vtn_base_type_sampled_image:
    case vtn_base_type_function:
    case vtn_base_type_event: break;
    default: vtn_abort_translation(b, "Invalid type for null constant");
  }
  return constant;
}

}  // namespace

nir_constant* vtn_null_constant(spirv_translation_state& b, const vtn_type* type) {
  // The map lives for this call alone, so parts are shared within one null constant but not
  // between separate calls.
  std::unordered_map<const vtn_type*, nir_constant*> built;
  return null_constant(b, type, built);
}

void vtn_handle_constant(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  vtn_value* value = vtn_value_claim(b, w[2], vtn_value_type_constant);
  vtn_fail_if(b, !value->type, "Value %u does not have a type", w[2]);
  // The builders write into this record, so it must exist before the switch. OpConstantNull and
  // some composite operations put another record in its place.
  value->constant = new_constant(b);
  const char* name = spirv_name_op(opcode);
  switch (opcode) {
    case spv_op::OpConstantTrue:
    case spv_op::OpConstantFalse:
    case spv_op::OpSpecConstantTrue:
    case spv_op::OpSpecConstantFalse: build_boolean(b, value, opcode, name); break;
    case spv_op::OpConstant:
    case spv_op::OpSpecConstant: build_scalar(b, value, opcode, name, w); break;
    case spv_op::OpConstantComposite:
    case spv_op::OpSpecConstantComposite: build_composite(b, value, name, w); break;
    case spv_op::OpConstantCompositeReplicateEXT:
    case spv_op::OpSpecConstantCompositeReplicateEXT: build_replicated(b, value, name, w); break;
    case spv_op::OpConstantNull:
      value->constant = vtn_null_constant(b, value->type);
      value->is_null_constant = true;
      break;
    case spv_op::OpSpecConstantOp: build_spec_op(b, value, w); break;
    default: vtn_abort_translation(b, "%s: %s (%u)\n", "Unhandled opcode", name, unsigned(opcode));
  }

  // Runs after the switch, when the value is complete. Stages without workgroups skip the search,
  // and a WorkgroupSize decoration there has no effect.
  if (shader_stage_uses_workgroup(b.entry_point_stage))
    vtn_walk_decorations(b, value, [&](int member, const vtn_decoration& d) {
      vtn_fail_if(b, member != -1, "member == -1");
      if (spv_decoration(d.decoration) != spv_decoration::BuiltIn || d.operands.empty() ||
          spv_builtin(d.operands[0]) != spv_builtin::WorkgroupSize)
        return;
      vtn_fail_if(b, value->type->type != glsl_uvec3_type, "val->type->type == glsl_vector_type(GLSL_TYPE_UINT, 3)");
      // Keeps the value and not its three numbers. Specialization has already been applied to its
      // parts, so a reader gets the final size; a later constant with the same decoration replaces
      // an earlier one.
      b.workgroup_size_builtin = value;
    });
}

}  // namespace brelind
