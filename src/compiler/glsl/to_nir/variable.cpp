// Variables, constants and dereferences.
#include "compiler/glsl/to_nir/translator.h"
#include "compiler/types/shader_slots.h"

namespace brelind {
namespace {

// Of a variable or a block member.
template <typename Record>
gl_access_qualifier access_of(const Record& record) {
  gl_access_qualifier access = ACCESS_NONE;
  if (record.memory_coherent) access |= ACCESS_COHERENT;
  if (record.memory_restrict) access |= ACCESS_RESTRICT;
  if (record.memory_volatile) access |= ACCESS_VOLATILE;
  // The sense is turned round: the IR says what is allowed, while the NIR flags say what is not. A
  // record with both qualifiers gets both flags.
  if (record.memory_write_only) access |= ACCESS_NON_READABLE;
  if (record.memory_read_only) access |= ACCESS_NON_WRITEABLE;
  return access;
}

// `is_global` matters only for plain variables. Temporaries reach the default and are function
// locals even at global scope, where they live in the wrapper.
nir_variable_mode mode_of(const ir_variable& variable, bool is_global) {
  switch (variable.mode) {
    case ir_var_auto: return is_global ? nir_var_shader_temp : nir_var_function_temp;
    case ir_var_uniform:
      // The block test comes first, so a uniform in a block is UBO memory whatever its type. A
      // bindless image is a handle held in ordinary uniform storage, so it does not get the image
      // mode.
      if (variable.interface_type) return nir_var_mem_ubo;
      return glsl_type_has_image(variable.type) && !variable.bindless ? nir_var_image : nir_var_uniform;
    case ir_var_shader_storage: return nir_var_mem_ssbo;
    case ir_var_shader_shared: return nir_var_mem_shared;
    case ir_var_shader_in: return nir_var_shader_in;
    case ir_var_shader_out: return nir_var_shader_out;
    case ir_var_system_value: return nir_var_system_value;
    default: return nir_var_function_temp;
  }
}

nir_variable_data data_of(const ir_variable& variable, nir_variable_mode mode) {
  // The flag for a packed stream is a separate bit in each IR. It is taken out of the IR's value
  // and NIR's own is put in, while the other bits pass unchanged: a plain stream 2 stays 2.
  const bool is_packed = variable.stream & ir_stream_packed;
  nir_variable_data data{.mode = mode,
                         .read_only = variable.read_only,
                         .centroid = variable.centroid,
                         .sample = variable.sample,
                         .patch = variable.patch,
                         .invariant = variable.invariant,
                         .explicit_invariant = variable.explicit_invariant,
                         .precision = variable.precision,
                         .interpolation = variable.interpolation,
                         .component = variable.component,
                         .fb_fetch_output = variable.fb_fetch_output,
                         .bindless = variable.bindless,
                         .bound = variable.bound,
                         .declaration_mode = variable.declaration_kind == ir_var_hidden ? nir_var_hidden
                                             : variable.declaration_kind == ir_var_declared_implicitly
                                                 ? nir_var_declared_implicitly
                                                 : nir_var_declared_normally,
                         .depth_layout = variable.depth_layout,
                         .matrix_layout = variable.matrix_layout,
                         .used = variable.used,
                         .assigned = variable.assigned,
                         .explicit_binding = variable.explicit_binding,
                         .explicit_location = variable.explicit_location,
                         .explicit_offset = variable.explicit_xfb_offset,
                         .explicit_xfb_buffer = variable.explicit_xfb_buffer,
                         .explicit_xfb_stride = variable.explicit_xfb_stride,
                         .has_initializer = variable.has_initializer,
                         .implicit_initializer = variable.implicit_initializer,
                         .from_ssbo_unsized_array = variable.from_ssbo_unsized_array,
                         .must_be_shader_input = variable.must_be_shader_input,
                         .stream = (variable.stream & ~ir_stream_packed) | (is_packed ? NIR_STREAM_PACKED : 0),
                         .access = access_of(variable),
                         .index = variable.index,
                         .binding = variable.binding,
                         .location = variable.location,
                         .offset = variable.offset,
                         .max_array_access = variable.max_array_access,
                         .image_format = variable.image_format};
  // Transform feedback concerns outputs only. A negative buffer or stride becomes 0, so -1 is
  // stored as 0.
  if (mode == nir_var_shader_out) {
    data.xfb_buffer = std::max(variable.xfb_buffer, 0);
    data.xfb_stride = std::max(variable.xfb_stride, 0);
  }
  return data;
}

// Numbers are read as unsigned integers of their width, which carries the bits over without
// conversion: the float 1.0 passes as 0x3F800000. Booleans have a width of 1 here and are read
// from their own member.
nir_const_value component_of(const ir_constant& constant, unsigned index) {
  const unsigned bit_size = nir_value_bit_size(constant.type);
  const ir_constant_data& data = constant.value;
  switch (bit_size) {
    case 1: return nir_const_value_for_bool(data.b[index], bit_size);
    case 16: return nir_const_value_for_int(data.u16[index], bit_size);
    case 32: return nir_const_value_for_int(data.u[index], bit_size);
    default: return nir_const_value_for_int(data.u64[index], bit_size);
  }
}

nir_constant* convert_column(const ir_constant& constant, unsigned column, void* mem_ctx) {
  nir_constant* result = tree_new<nir_constant>(mem_ctx);
  const unsigned rows = constant.type->vector_elements;
  // Components are stored column by column. With 3 rows, row 2 of column 1 is at 1 * 3 + 2 = 5.
  // For a scalar or vector the column is 0, so the index is simply the row.
  for (unsigned row = 0; row < rows; ++row) result->values[row] = component_of(constant, column * rows + row);
  return result;
}

// Builds a tree: vectors and scalars are leaves, and anything else has one element for each
// column, array element or field. Each node is allocated under its parent, so freeing the root
// frees them all.
nir_constant* convert_constant(const ir_constant& constant, void* mem_ctx) {
  const glsl_type* type = constant.type;
  if (glsl_type_is_vector_or_scalar(type)) return convert_column(constant, 0, mem_ctx);
  nir_constant* result = tree_new<nir_constant>(mem_ctx);
  result->elements = tree_new_array<nir_constant*>(result, glsl_type_length_of(type));
  for (unsigned i = 0; nir_constant * &element : result->elements) {
    // A matrix keeps all its components in one flat value, so its columns are cut from the same
    // constant. Arrays and structures hold separate constants and recurse.
    element = glsl_type_is_matrix(type) ? convert_column(constant, i, result)
                                        : convert_constant(*constant.const_elements[i], result);
    ++i;
  }
  return result;
}

}  // namespace

gl_access_qualifier deref_access_flags(const nir_deref_instr* deref) {
  gl_access_qualifier access = ACCESS_NONE;
  // Climbs from the deref to its root. For `block.a[2]`, the array step adds nothing because its
  // parent is no block, and the step to `a` adds the qualifiers of that member. The loop stops
  // with `deref` at the root.
  for (; const nir_deref_instr* parent = deref->parent_deref(); deref = parent)
    if (parent->type->is_interface()) access |= access_of(parent->type->fields()[deref->field_index]);
  // Only a root that is a variable has qualifiers to add. For a root that is a cast, as
  // `parameter_deref` makes, the result is none, whatever was gathered on the way.
  return deref->deref_type == nir_deref_type_var ? access | deref->var->data.access : ACCESS_NONE;
}

const ir_constant& required_constant(ir_rvalue& value) {
  // The folded constant is allocated beside the operand, under the same parent, so the reference
  // returned is good for as long as that parent lives.
  const ir_constant* constant = value.fold_constant(tree_parent(&value));
  assert(constant);
  return *constant;
}

// Must run before the variable is first used, since `translate_deref` takes a variable missing
// from `variables_` for a parameter.
void nir_translator::declare(const ir_variable& variable) {
  const nir_variable_mode mode = mode_of(variable, !current_signature_);
  // Locals belong to the function that the builder is in; all other variables belong to the
  // shader.
  nir_variable* result = mode == nir_var_function_temp
                             ? nir_local_variable_create(b.impl, variable.type, variable.name)
                             : nir_variable_create(shader_, mode, variable.type, variable.name);
  result->data = data_of(variable, mode);
  // In a geometry shader NIR treats the incoming primitive ID as a system value, not as a varying.
  // This follows the copy of `data`, which would otherwise overwrite the mode and location set
  // here.
  if (shader_->info.stage == VORL_SHADER_GEOMETRY && mode == nir_var_shader_in &&
      variable.location == VARYING_SLOT_PRIMITIVE_ID) {
    result->data.mode = nir_var_system_value;
    result->data.location = SYSTEM_VALUE_PRIMITIVE_ID;
  }
  result->interface_type = variable.interface_type;
  // The arrays are copied under the NIR variable, which then does not depend on the memory of the
  // IR.
  if (!variable.max_ifc_array_access.empty())
    result->max_ifc_array_access = tree_copy_array(result, variable.max_ifc_array_access);
  if (!variable.state_slots.empty()) {
    result->state_slots = tree_new_array<nir_state_token>(result, variable.state_slots.size());
    std::ranges::transform(variable.state_slots, result->state_slots.begin(), &ir_state_slot::tokens);
  }
  // An explicit initializer wins over the constant value known for the variable. With neither, the
  // variable has no initial value.
  if (const ir_constant* initial =
          variable.constant_initializer ? variable.constant_initializer : variable.constant_value)
    result->constant_initializer = convert_constant(*initial, result);
  variables_.insert(&variable, result);
}

// The local is created in the builder's current function, so there must be one.
nir_deref_instr* nir_translator::new_local(const glsl_type* type, const char* name) {
  return b.deref_var(nir_local_variable_create(b.impl, type, name));
}

nir_deref_instr* nir_translator::parameter_deref(unsigned index, const glsl_type* type) {
  // The parameter holds a pointer, and the cast gives it a type and mode so that it can be used
  // like the deref of a local.
  return b.deref_cast(b.load_param({.components = 1, .bit_size = 32, .param_idx = index}), nir_var_function_temp, type);
}

// Recurses from the outermost access down to the variable, then builds the derefs on the way back
// up.
nir_deref_instr* nir_translator::translate_deref(ir_rvalue& value) {
  if (const ir_variable* variable = value.whole_variable_referenced()) {
    if (nir_variable* declared = variables_.search_data(variable)) return b.deref_var(declared);
    // Parameters are not declared, so a variable missing from the table must be one of the current
    // signature's. The search has no end test and relies on that. The count starts at 1 if a value
    // is returned: the second parameter is then at index 2, and at 1 in a void function.
    unsigned index = !current_signature_->return_type->is_void();
    for (auto parameter = current_signature_->parameters.begin(); &*parameter != variable; ++parameter) ++index;
    return parameter_deref(index, variable->type);
  }
  if (const auto* element = value.as<ir_dereference_array>()) {
    // Indices of other widths are brought to 32 bits, the width used for pointers here.
    nir_def* index = b.i2i(translate_value(element->array_index), 32);
    return b.deref_array(translate_deref(*element->array), index);
  }
  if (const auto* member = value.as<ir_dereference_record>())
    return b.deref_struct(translate_deref(*member->record), member->field_idx);

  nir_deref_instr* temporary = new_local(value.type, value.is<ir_constant>() ? "const_temp" : "deref_tmp");
  if (const auto* constant = value.as<ir_constant>()) {
    // A constant becomes the initializer of a read-only local, so no store is needed and arrays
    // and structures work as well as vectors.
    temporary->var->data.read_only = true;
    temporary->var->constant_initializer = convert_constant(*constant, temporary->var);
  } else {
    // Through `store_result`, because the value may be a sparse lookup, whose type is a structure
    // although it is computed as one vector.
    store_result(temporary, translate_value(&value));
  }
  return temporary;
}

// For scalars and vectors only; other constants go through `translate_deref`.
nir_def* nir_translator::translate_constant(const ir_constant& constant) {
  nir_const_value values[NIR_MAX_COMPONENTS];
  const unsigned count = constant.type->vector_elements;
  for (unsigned i = 0; i < count; ++i) values[i] = component_of(constant, i);
  return b.imm({values, count}, nir_value_bit_size(constant.type));
}

// Serves scalars and vectors. Booleans are loaded with 1 bit, the form in which NIR computes with
// them.
nir_def* nir_translator::load(nir_deref_instr* source) {
  return b.load_deref(source, {.components = source->type->vector_elements,
                               .bit_size = nir_value_bit_size(source->type),
                               .access = deref_access_flags(source)});
}

void nir_translator::assign(nir_deref_instr* destination, ir_rvalue& value) {
  // The texture test is needed for sparse lookups: their type is a structure, but they have no
  // storage to copy from and arrive as a vector. Other structures, arrays and matrices are copied
  // from a deref.
  if (value.is<ir_texture>() || glsl_type_is_vector_or_scalar(value.type))
    store_result(destination, translate_value(&value));
  else
    assign(destination, translate_deref(value));
}

void nir_translator::assign(nir_deref_instr* destination, nir_deref_instr* source) {
  // A single value is loaded and stored. A larger one stays a copy between derefs, with the access
  // flags of each side.
  if (glsl_type_is_vector_or_scalar(source->type))
    store_result(destination, load(source));
  else
    b.copy_deref(destination, source,
                 {.dst_access = deref_access_flags(destination), .src_access = deref_access_flags(source)});
}

void nir_translator::store_result(nir_deref_instr* destination, nir_def* result) {
  if (!destination->type->is_struct()) {
    b.store(destination, result, nir_all_components(result->num_components), deref_access_flags(destination));
    return;
  }
  // A sparse lookup of four components arrives as five. `texel_size` is then 4: components 0 to 3
  // go to `texel`, and component 4 goes to `code`.
  const unsigned texel_size = result->num_components - 1;
  const auto member = [&](const char* name) {
    return b.deref_struct(destination, glsl_struct_field_index(destination->type, name));
  };
  store_result(member("texel"), b.trim(result, texel_size));
  // The code shares the bit size of the texel in the combined vector, so it is brought to 32 bits
  // for its member. Neither member is a structure, so these calls end in the plain store above.
  store_result(member("code"), b.u2u(b.channel(result, texel_size), 32));
}

}  // namespace brelind
