// The decoration walk, and the decorations that types take: layout (Offset, ArrayStride, MatrixStride, RowMajor),
// member interpolation and locations, built-in members and access qualifiers.
#include "compiler/spirv/module/decorations.h"

#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

// Decoration groups cannot contain groups, but a module can try; the walk refuses to go deeper than this.
constexpr unsigned max_group_depth = 1;

// `base` is the value being queried and is what the callback receives; `owner` is the value whose
// list is read. They are the same at the top level and differ only inside a group, where `owner`
// is the group. `parent_member` carries the member that the group was applied to, or -1.
void walk_list(spirv_translation_state& b, vtn_value* base, int parent_member, vtn_value* owner,
               vtn_decoration_callback callback, void* data, unsigned depth) {
  for (const vtn_decoration* d = owner->decoration; d; d = d->next) {
    int member;
    if (d->scope == VTN_DEC_DECORATION) {
      // A plain record takes the member from the level above. If group G is applied to member 2,
      // the walk enters G with parent_member 2, and each plain record in G reaches the callback as
      // a decoration of member 2.
      member = parent_member;
    } else if (d->scope >= 0) {
      // This tests `owner`, not `base`, so a member record is accepted only in the list of a
      // struct type itself.
      vtn_fail_if(b, owner->value_type != vtn_value_type_type || owner->type->base_type != vtn_base_type_struct,
                  "OpMemberDecorate and OpGroupMemberDecorate are only allowed on OpTypeStruct");
      member = d->scope;
      // Callbacks index member arrays with this number and do no range check of their own, so the
      // bound has to hold here. A struct of 3 members accepts 0 to 2.
      vtn_fail_if(b, uint32_t(member) >= base->type->length,
                  "OpMemberDecorate specifies member %d but the OpTypeStruct has only %u members", member,
                  base->type->length);
    } else {
      // The remaining negative scopes are execution modes and member names, whose `decoration`
      // field must not be read as a spv_decoration.
      continue;
    }
    if (d->group) {
      // The top level has depth 0 and may enter a group; inside it depth is 1, so another group
      // fails. This also ends the recursion when a group refers to itself.
      vtn_fail_if(b, depth >= max_group_depth, "A decoration group cannot be decorated with a group");
      walk_list(b, base, member, d->group, callback, data, depth + 1);
    } else {
      callback(b, base, member, d, data);
    }
  }
}

[[noreturn]] void unhandled(spirv_translation_state& b, spv_decoration decoration) {
  vtn_abort_translation(b, "%s: %s (%u)\n", "Unhandled decoration", spirv_name_decoration(decoration),
                        uint32_t(decoration));
}

// The record of member `i`, replaced by a private copy first.
vtn_type* private_member(spirv_translation_state& b, vtn_member_context& context, unsigned i) {
  // A reference to the slot, so that the assignment below changes the struct's own member list and
  // not a local pointer.
  vtn_type*& member = context.type->members[i];
  // Members can share one type record, so writing without a copy would change the others too. Each
  // call copies again, starting from the current copy: earlier changes carry over, but a pointer
  // kept from an earlier call no longer belongs to the struct.
  member = vtn_type_copy(b, member);
  return member;
}

}  // namespace

void vtn_walk_decorations(spirv_translation_state& b, vtn_value* value, vtn_decoration_callback callback, void* data) {
  walk_list(b, value, -1, value, callback, data, 0);
}

// Checks the decorations of a type itself and stores nothing; the effects come from the other
// callbacks. The text given to vtn_fail_if here is the condition that must hold, the opposite of
// the one tested.
void vtn_type_decoration_cb(spirv_translation_state& b, vtn_value* value, int member, const vtn_decoration* decoration,
                            void* data) {
  if (member != -1) return;
  vtn_type* type = value->type;
  const auto d = spv_decoration(decoration->decoration);
  const char* name = spirv_name_decoration(d);
  switch (d) {
    case spv_decoration::Block:
      vtn_fail_if(b, type->base_type != vtn_base_type_struct, "%s", "type->base_type == vtn_base_type_struct");
      // The flag is expected to be set already, so a walk with vtn_block_flags_from_decoration has
      // to come before this one. The same holds for buffer_block below.
      vtn_fail_if(b, !type->block, "%s", "type->block");
      break;
    case spv_decoration::BufferBlock:
      vtn_fail_if(b, type->base_type != vtn_base_type_struct, "%s", "type->base_type == vtn_base_type_struct");
      vtn_fail_if(b, !type->buffer_block, "%s", "type->buffer_block");
      break;
    case spv_decoration::ArrayStride:
      // Only the kind of type is checked here; the stride value is read and stored by
      // vtn_array_stride_decoration_cb.
      vtn_fail_if(b, type->base_type != vtn_base_type_array && type->base_type != vtn_base_type_pointer, "%s",
                  "type->base_type == vtn_base_type_array || type->base_type == vtn_base_type_pointer");
      break;
    case spv_decoration::Stream:
      vtn_fail_if(b, type->base_type != vtn_base_type_struct, "%s", "type->base_type == vtn_base_type_struct");
      break;
    case spv_decoration::GLSLShared:
    case spv_decoration::GLSLPacked:
    case spv_decoration::CPacked:
    case spv_decoration::FPFastMathMode:
    case spv_decoration::UserTypeGOOGLE: break;
    case spv_decoration::RelaxedPrecision:
    case spv_decoration::SpecId:
    case spv_decoration::Invariant:
    case spv_decoration::Restrict:
    case spv_decoration::Aliased:
    case spv_decoration::Constant:
    case spv_decoration::Index:
    case spv_decoration::Binding:
    case spv_decoration::DescriptorSet:
    case spv_decoration::LinkageAttributes:
    case spv_decoration::NoContraction:
    case spv_decoration::InputAttachmentIndex: vtn_log_warning(b, "Decoration not allowed on types: %s", name); break;
    case spv_decoration::RowMajor:
    case spv_decoration::ColMajor:
    case spv_decoration::MatrixStride:
    case spv_decoration::BuiltIn:
    case spv_decoration::NoPerspective:
    case spv_decoration::Flat:
    case spv_decoration::Patch:
    case spv_decoration::Centroid:
    case spv_decoration::Sample:
    case spv_decoration::Volatile:
    case spv_decoration::Coherent:
    case spv_decoration::NonWritable:
    case spv_decoration::NonReadable:
    case spv_decoration::Uniform:
    case spv_decoration::UniformId:
    case spv_decoration::Location:
    case spv_decoration::Component:
    case spv_decoration::Offset:
    case spv_decoration::XfbBuffer:
    case spv_decoration::XfbStride:
    case spv_decoration::ExplicitInterpAMD:
    case spv_decoration::UserSemantic:
      vtn_log_warning(b, "Decoration only allowed for struct members: %s", name);
      break;
    case spv_decoration::SaturatedConversion:
    case spv_decoration::FuncParamAttr:
    case spv_decoration::FPRoundingMode:
    case spv_decoration::Alignment: vtn_log_warning(b, "Decoration only allowed for CL-style kernels: %s", name); break;
    default: unhandled(b, d);
  }
}

// Applies CPacked to a struct. The struct check comes before the decoration is looked at, so any
// decoration on a non-struct value fails here, not just CPacked.
void vtn_struct_decoration_cb(spirv_translation_state& b, vtn_value* value, int member,
                              const vtn_decoration* decoration, void* data) {
  if (member != -1) return;
  vtn_fail_if(b, value->type->base_type != vtn_base_type_struct, "%s", "val->type->base_type == vtn_base_type_struct");
  if (spv_decoration(decoration->decoration) != spv_decoration::CPacked) return;
  // Outside kernels this only warns; the struct is still marked packed.
  if (!vtn_is_kernel(b))
    vtn_log_warning(b, "Decoration only allowed for CL-style kernels: %s",
                    spirv_name_decoration(spv_decoration::CPacked));
  value->type->packed = true;
}

// Applies member decorations to two places: the glsl field record, and a private copy of the
// member's type. `data` must be a vtn_member_context whose `fields` has an entry for each member
// of the struct.
void vtn_member_decoration_cb(spirv_translation_state& b, vtn_value* value, int member,
                              const vtn_decoration* decoration, void* data) {
  if (member < 0) return;
  auto& context = *static_cast<vtn_member_context*>(data);
  glsl_field_record& field = context.fields[unsigned(member)];
  const auto d = spv_decoration(decoration->decoration);
  // Fails only when called, so decorations without operands never reach the check.
  const auto operand = [&] {
    vtn_fail_if(b, decoration->operands.empty(), "%s needs an operand", spirv_name_decoration(d));
    return decoration->operands[0];
  };
  // Bits are added with OR, so a member that is both Coherent and NonWritable ends up with both,
  // in either order.
  const auto add_access = [&](gl_access_qualifier access) { private_member(b, context, member)->access |= access; };
  switch (d) {
    // The flag goes on the matrix beneath any arrays. vtn_member_matrix_stride_cb reads it later.
    case spv_decoration::RowMajor: vtn_struct_matrix_member(b, context, unsigned(member))->row_major = true; break;
    case spv_decoration::RelaxedPrecision:
    case spv_decoration::ColMajor:
    // Left to vtn_member_matrix_stride_cb. Handling it in this walk would make the result depend
    // on whether RowMajor comes before or after it in the list.
    case spv_decoration::MatrixStride:
    case spv_decoration::Patch:
    case spv_decoration::Invariant:
    case spv_decoration::Restrict:
    case spv_decoration::Uniform:
    case spv_decoration::UniformId:
    case spv_decoration::Stream:
    case spv_decoration::Component:
    case spv_decoration::XfbBuffer:
    case spv_decoration::XfbStride:
    case spv_decoration::FPFastMathMode:
    case spv_decoration::PerPrimitiveEXT:
    case spv_decoration::PerViewNV:
    case spv_decoration::PerTaskNV:
    case spv_decoration::UserSemantic:
    case spv_decoration::UserTypeGOOGLE: break;
    case spv_decoration::SpecId:
    case spv_decoration::Block:
    case spv_decoration::BufferBlock:
    case spv_decoration::ArrayStride:
    case spv_decoration::GLSLShared:
    case spv_decoration::GLSLPacked:
    case spv_decoration::CPacked:
    case spv_decoration::Aliased:
    case spv_decoration::Constant:
    case spv_decoration::Index:
    case spv_decoration::Binding:
    case spv_decoration::DescriptorSet:
    case spv_decoration::LinkageAttributes:
    case spv_decoration::NoContraction:
    case spv_decoration::InputAttachmentIndex:
      vtn_log_warning(b, "Decoration not allowed on struct members: %s", spirv_name_decoration(d));
      break;
    case spv_decoration::BuiltIn: {
      // The copy keeps the built-in mark on this member alone: with two members of the same float
      // type, only the decorated one becomes a built-in.
      vtn_type* copy = private_member(b, context, member);
      copy->is_builtin = true;
      copy->builtin = spv_builtin(operand());
      // One built-in member is enough to mark the whole struct.
      context.type->builtin_block = true;
      break;
    }
    // The three interpolation decorations write the same field, so the last one in the list wins.
    // Centroid and Sample are separate flags and combine with them.
    case spv_decoration::NoPerspective: field.interpolation = INTERP_MODE_NOPERSPECTIVE; break;
    case spv_decoration::Flat: field.interpolation = INTERP_MODE_FLAT; break;
    case spv_decoration::ExplicitInterpAMD: field.interpolation = INTERP_MODE_EXPLICIT; break;
    case spv_decoration::Centroid: field.centroid = true; break;
    case spv_decoration::Sample: field.sample = true; break;
    case spv_decoration::Volatile: add_access(ACCESS_VOLATILE); break;
    case spv_decoration::Coherent: add_access(ACCESS_COHERENT); break;
    case spv_decoration::NonWritable: add_access(ACCESS_NON_WRITEABLE); break;
    case spv_decoration::NonReadable: add_access(ACCESS_NON_READABLE); break;
    case spv_decoration::Location: field.location = int(operand()); break;
    case spv_decoration::Offset:
      // The offset is kept twice, in the vtn type and in the glsl field, and the two must agree.
      context.type->offsets[unsigned(member)] = operand();
      field.offset = int(operand());
      break;
    case spv_decoration::SaturatedConversion:
    case spv_decoration::FuncParamAttr:
    case spv_decoration::FPRoundingMode:
    case spv_decoration::Alignment:
      if (!vtn_is_kernel(b))
        vtn_log_warning(b, "Decoration only allowed for CL-style kernels: %s", spirv_name_decoration(d));
      break;
    default: unhandled(b, d);
  }
}

vtn_type* vtn_struct_matrix_member(spirv_translation_state& b, vtn_member_context& context, unsigned member) {
  vtn_type* type = private_member(b, context, member);
  // For a member declared as an array of 2 arrays of 3 matrices, the outer array is copied above,
  // then the loop copies the inner array and the matrix, and the matrix is returned.
  for (unsigned depth = 0; type->type->is_array(); ++depth) {
    vtn_fail_if(b, depth >= vtn_max_type_depth, "The member's arrays nest too deeply");
    // The parent is already private, so relinking its element affects no other user of the array
    // type.
    type->array_element = vtn_type_copy(b, type->array_element);
    type = type->array_element;
  }
  vtn_fail_if(b, !glsl_type_is_matrix(type->type), "%s", "glsl_type_is_matrix(type->type)");
  return type;
}

// Needs a walk of its own after vtn_member_decoration_cb, with the same context, because the
// layout depends on the final row_major flag.
void vtn_member_matrix_stride_cb(spirv_translation_state& b, vtn_value* value, int member,
                                 const vtn_decoration* decoration, void* data) {
  if (spv_decoration(decoration->decoration) != spv_decoration::MatrixStride) return;
  vtn_fail_if(b, member < 0, "The MatrixStride decoration is only allowed on members of OpTypeStruct");
  vtn_fail_if(b, decoration->operands.empty() || decoration->operands[0] == 0, "MatrixStride must be non-zero");
  const uint32_t stride = decoration->operands[0];
  auto& context = *static_cast<vtn_member_context*>(data);

  vtn_type* matrix = vtn_struct_matrix_member(b, context, unsigned(member));
  const glsl_type* shape = matrix->type;
  // For row-major the given stride separates rows, so it becomes the step between components of a
  // column, and the old component step becomes the step between columns. With 4-byte components
  // and MatrixStride 16, column 2, row 1 lies at 2*4 + 1*16 = 24; column-major puts it at 2*16 +
  // 1*4 = 36.
  if (matrix->row_major) {
    // vtn_struct_matrix_member stops at the matrix, so its column type may still be shared and is
    // copied before its stride changes.
    matrix->array_element = vtn_type_copy(b, matrix->array_element);
    // Must read the component step before the next line overwrites it.
    matrix->stride = matrix->array_element->stride;
    matrix->array_element->stride = stride;
    matrix->type =
        glsl_explicit_matrix_type_get(shape->base_type, shape->vector_elements, shape->matrix_columns, stride, true, 0);
    // Derived from the new matrix type, so it has to follow the line that builds it.
    matrix->array_element->type = glsl_matrix_column_type(matrix->type);
  } else {
    vtn_fail_if(b, matrix->array_element->stride == 0, "%s", "mat_type->array_element->stride > 0");
    matrix->stride = stride;
    matrix->type = glsl_explicit_matrix_type_get(shape->base_type, shape->vector_elements, shape->matrix_columns,
                                                 stride, false, 0);
  }

  // Read again from the struct, since the call above replaced the member's record. Arrays around
  // the matrix still have glsl types built on the old matrix type and are rebuilt from the inside,
  // then the field takes the result.
  vtn_type* member_type = context.type->members[unsigned(member)];
  if (member_type->base_type == vtn_base_type_array) vtn_rebuild_array_glsl_types(b, member_type);
  context.fields[unsigned(member)].type = member_type->type;
}

void vtn_array_stride_decoration_cb(spirv_translation_state& b, vtn_value* value, int member,
                                    const vtn_decoration* decoration, void* data) {
  if (member != -1 || spv_decoration(decoration->decoration) != spv_decoration::ArrayStride) return;
  vtn_type* type = value->type;
  // Tested before the operand, so such an array keeps its current stride whatever value the
  // decoration gives.
  if (vtn_type_contains_block(b, type)) {
    vtn_log_warning(b,
                    "The ArrayStride decoration cannot be applied to an array type which contains a structure type "
                    "decorated Block or BufferBlock");
    return;
  }
  vtn_fail_if(b, decoration->operands.empty() || decoration->operands[0] == 0, "ArrayStride must be non-zero");
  type->stride = decoration->operands[0];
}

// Does not check that the type is a struct; vtn_type_decoration_cb does that afterwards.
void vtn_block_flags_from_decoration(spirv_translation_state& b, vtn_value* value, int member,
                                     const vtn_decoration* decoration, void* data) {
  if (member != -1) return;
  switch (spv_decoration(decoration->decoration)) {
    case spv_decoration::Block: value->type->block = true; break;
    case spv_decoration::BufferBlock: value->type->buffer_block = true; break;
    default: break;
  }
}

// The member index is ignored, so NonUniform on a member counts as well. Bits already at `data`
// are kept, so the caller must initialize it before the walk.
void vtn_nonuniform_access(spirv_translation_state& b, vtn_value* value, int member, const vtn_decoration* decoration,
                           void* data) {
  if (spv_decoration(decoration->decoration) == spv_decoration::NonUniform)
    *static_cast<gl_access_qualifier*>(data) |= ACCESS_NON_UNIFORM;
}

}  // namespace brelind
