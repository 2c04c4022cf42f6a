// The small body instructions that the dispatch translates itself.
#include "compiler/spirv/instructions/misc_ops.h"

#include "compiler/nir/core/builder.h"
#include "compiler/nir/lower/memory/address_format.h"
#include "compiler/spirv/instructions/barriers.h"
#include "compiler/spirv/module/preamble.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"
#include "compiler/spirv/types/variable_mode.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/primitive.h"

namespace brelind {
namespace {

// Operand 3 is the id of an imported instruction set, and the value stored there carries the
// handler for that set. The handler gets the number of the instruction within its set (operand 4)
// and the whole word list, so the instruction's own operands begin at w[5].
void emit_extended(spirv_translation_state& b, vtn_words w) {
  const vtn_extended_handler handler = vtn_value_expect(b, w[3], vtn_value_type_extension)->ext_handler;
  // The call inside the check is the translation itself, not just a test, so it has to run exactly
  // once. A false return means the set has no translation for this number, and the module is
  // refused.
  vtn_fail_if(b, !handler(b, w[4], w), "The extended instruction %u of its set is not handled", w[4]);
}

// The scope has to be a constant, because it becomes an index of the intrinsic and not a source
// that could vary at run time.
void emit_clock(spirv_translation_state& b, vtn_words w) {
  const auto scope = spv_scope(vtn_constant_uint(b, w[3]));
  vtn_fail_if(b, scope != spv_scope::Device && scope != spv_scope::Subgroup,
              "OpReadClockKHR Scope must be either ScopeDevice or ScopeSubgroup.");
  // Only two scopes pass the check above, so whatever is not Device here is Subgroup. Accepting a
  // further scope there means extending this choice too.
  nir_def* clock = b.nb.shader_clock({.memory_scope = scope == spv_scope::Device ? SCOPE_DEVICE : SCOPE_SUBGROUP});
  const vtn_type* type = vtn_value_type_of(b, w[2]);
  // The intrinsic yields the clock as two 32-bit words. A vector result type takes them as they
  // are, while a scalar result needs them joined into one 64-bit integer.
  vtn_push_def(b, w[2], type->base_type == vtn_base_type_vector ? clock : b.nb.pack_64_2x32(clock));
}

// The vertices of each primitive that a mesh shader writes indices for; layouts beyond the adjacency ones take 3.
unsigned mesh_vertices_per_primitive(vorl_prim primitive) {
  // The comparison depends on the order of the enum: values up to the last adjacency layout go to
  // the lookup, larger ones take the fixed 3.
  return primitive > VORL_PRIM_TRIANGLE_STRIP_ADJACENCY ? 3 : vertices_per_prim(primitive);
}

// Four 8-bit primitive indices from one word, written from `offset` on into the mesh shader's index output.
void emit_packed_primitive_indices(spirv_translation_state& b, vtn_words w) {
  nir_builder& nb = b.nb;
  // Glsl types are shared objects, so comparing pointers is enough to demand exactly an unsigned
  // 32-bit scalar; a signed int or a vector fails.
  vtn_fail_if(b, vtn_value_type_of(b, w[1])->type != glsl_uint_type,
              "Index Offset type of OpWritePackedPrimitiveIndices4x8NV must be an OpTypeInt with 32-bit Width and 0 "
              "Signedness.");
  vtn_fail_if(b, vtn_value_type_of(b, w[2])->type != glsl_uint_type,
              "Packed Indices type of OpWritePackedPrimitiveIndices4x8NV must be an OpTypeInt with 32-bit Width and 0 "
              "Signedness.");
  // The search goes by location, so an index output that already exists is reused. When none does,
  // the first of these instructions creates it and later ones find that same variable.
  nir_variable* indices = nir_find_variable_with_location(b.shader, nir_var_shader_out, VARYING_SLOT_PRIMITIVE_INDICES);
  if (!indices) {
    const shader_info& info = b.shader->info;
    // The array is flat, with one element per index and not per primitive: triangles with at most
    // 126 primitives give 3 * 126 = 378 elements.
    const unsigned length = mesh_vertices_per_primitive(info.mesh.primitive_type) * info.mesh.max_primitives_out;
    indices = nir_variable_create(b.shader, nir_var_shader_out, glsl_array_type_get(glsl_uint_type, length, 0),
                                  "gl_PrimitiveIndicesNV");
    indices->data.location = VARYING_SLOT_PRIMITIVE_INDICES;
    indices->data.interpolation = INTERP_MODE_NONE;
  }
  nir_def* offset = vtn_def_of_id(b, w[1]);
  nir_def* bytes = vtn_unpack_bytes(b, vtn_def_of_id(b, w[2]));
  nir_deref_instr* array = nb.deref_var(indices);
  for (unsigned i = 0; i < bytes->num_components; ++i) {
    // The offset counts single indices, not primitives or words. With offset 6, the four bytes go
    // to elements 6, 7, 8 and 9.
    nir_deref_instr* element = nb.deref_array(array, nb.iadd_imm(offset, i));
    // The array holds 32-bit elements, so each byte is widened without sign: 0xFF is stored as
    // 255, not as -1.
    nb.store_deref(element, nb.u2u(nb.channel(bytes, i), 32), {.write_mask = 1});
  }
}

// Payloads for a node of a work graph: the result points to a new array of them, which the intrinsic sets up for the
// count and node of operands 4 and 5 across the scope of operand 3.
void emit_node_payload_allocation(spirv_translation_state& b, vtn_words w) {
  vtn_type* pointer_type = vtn_expect_type(b, w[1]);
  // The tests run in this order because the pointee and the storage class mean something only for
  // a pointer type. The pointee is read below without a further null check.
  vtn_fail_if(b,
              pointer_type->base_type != vtn_base_type_pointer || !pointer_type->pointed ||
                  pointer_type->storage_class != spv_storage_class::NodePayloadAMDX,
              "Result Type of OpAllocateNodePayloadsAMDX must be a pointer to the NodePayloadAMDX storage class");
  // The scope is resolved to a constant during translation, while the count and the node stay
  // run-time values.
  const shader_scope scope = vtn_map_memory_scope(b, uint32_t(vtn_constant_uint(b, w[3])));
  nir_def* count = vtn_def_of_id(b, w[4]);
  nir_def* node = vtn_def_of_id(b, w[5]);
  vtn_type* pointed = pointer_type->pointed;
  // Each instruction gets a variable of its own, even when several share a name and type, so two
  // allocations do not alias.
  nir_variable* payloads =
      nir_variable_create(b.shader, nir_var_mem_node_payload,
                          vtn_type_to_nir_type(b, pointed, vtn_variable_mode_node_payload), "node_payloads");
  nir_deref_instr* deref = b.nb.deref_var(payloads);
  b.nb.initialize_node_payloads(&deref->def, count, node, {.execution_scope = scope});
  // The record starts zeroed, so fields not assigned below keep zero. Access flags come from the
  // pointee type, since the new variable has no decorations of its own to take them from.
  vtn_pointer* pointer = vtn_zalloc<vtn_pointer>(b);
  pointer->mode = vtn_variable_mode_node_payload;
  pointer->type = pointer_type;
  pointer->deref = deref;
  pointer->access = pointed->access;
  vtn_result_pointer(b, w[2], pointer);
}

// The checks depend on the condition: a boolean vector chooses component by component, while a
// single boolean chooses between two whole objects and so admits composites and pointers.
void emit_select(spirv_translation_state& b, vtn_words w) {
  const uint32_t result = w[2], condition = w[3], first = w[4], second = w[5];
  const vtn_type* type = vtn_value_type_of(b, result);
  // The types are compared as objects, not by their structure.
  vtn_fail_if(b, vtn_value_type_of(b, first) != type || vtn_value_type_of(b, second) != type,
              "Object types must match the result type in OpSelect (%%%u = %%%u ? %%%u : %%%u)", result, condition,
              first, second);
  const vtn_type* condition_type = vtn_value_type_of(b, condition);
  // The null test comes first because the boolean test reads the glsl type. Vectors of booleans
  // count as boolean there, so matrices are excluded separately.
  vtn_fail_if(b,
              !condition_type->type || !condition_type->type->is_boolean() || glsl_type_is_matrix(condition_type->type),
              "OpSelect must have either a vector of booleans or a boolean as Condition type");
  // A condition of three booleans can choose between two vectors of three floats, but not between
  // vectors of four or between structs.
  if (condition_type->base_type == vtn_base_type_vector) {
    vtn_fail_if(b, type->base_type != vtn_base_type_vector || type->length != condition_type->length,
                "When Condition type in OpSelect is a vector, the Result type must be a vector of the same length");
  } else {
    switch (type->base_type) {
      case vtn_base_type_scalar:
      case vtn_base_type_vector:
      case vtn_base_type_matrix:
      case vtn_base_type_array:
      case vtn_base_type_struct:
      case vtn_base_type_cooperative_matrix: break;
      case vtn_base_type_pointer: vtn_fail_if(b, !type->type, "Invalid pointer result type for OpSelect"); break;
      default: vtn_abort_translation(b, "Result type of OpSelect must be a scalar, composite, or pointer");
    }
  }
  // The operands are passed as ssa values rather than single defs, because a struct or an array
  // has no single def that could hold it.
  vtn_push_ssa_value(
      b, result,
      vtn_ssa_select(b, vtn_ssa_value_of(b, condition), vtn_ssa_value_of(b, first), vtn_ssa_value_of(b, second)));
}

// Pointer comparison and difference work on the addresses of the two pointers. Logical pointers have no address
// that arithmetic could read, so those are refused rather than compared as derefs.
void emit_pointer_arithmetic(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  const char* name = spirv_name_op(opcode);
  const vtn_type* first = vtn_value_type_of(b, w[3]);
  const vtn_type* second = vtn_value_type_of(b, w[4]);
  vtn_fail_if(b, first->base_type != vtn_base_type_pointer || second->base_type != vtn_base_type_pointer,
              "%s operands must have pointer types", name);
  // One address format is used for both operands and is taken from the first alone, which relies
  // on this match.
  vtn_fail_if(b, first->storage_class != second->storage_class, "%s operands must have the same storage class", name);
  // The mode recorded with the pointer, which knows whether a uniform-class pointer reaches a buffer block.
  const nir_address_format format = vtn_address_format_for_mode(b, vtn_pointer_of_id(b, w[3])->mode);
  vtn_fail_if(b, format == nir_address_format_logical, "%s operands must be pointers with an address", name);
  nir_builder& nb = b.nb;
  nir_def* x = vtn_ssa_value_of(b, w[3])->def;
  nir_def* y = vtn_ssa_value_of(b, w[4])->def;
  nir_def* result;
  if (opcode == spv_op::OpPtrDiff) {
    // Only the difference needs the pointee, because it counts elements; equality compares plain
    // addresses.
    vtn_fail_if(b, !first->pointed || !first->pointed->type, "%s operands must point to a sized type", name);
    const unsigned element_size = glsl_type_natural_size_align(first->pointed->type).size;
    // The size is the divisor below, so zero must be refused here.
    vtn_fail_if(b, element_size == 0, "%s operands must point to a sized type", name);
    nir_def* bytes = nir_build_addr_isub(nb, x, y, format);
    // The division is signed because the second pointer may lie behind the first. For 4-byte
    // floats, a distance of -12 bytes gives -3 elements. The divisor takes the bit size of the
    // distance, since both sources must have the same width.
    nir_def* elements = nb.idiv(bytes, nb.imm_int(element_size, bytes->bit_size));
    // The count has the width of the address arithmetic, so it is converted with its sign to the
    // width of the result type: -3 stays -3 when 32 bits become 64.
    result = nb.i2i(elements, vtn_value_type_of(b, w[2])->type->bit_size());
  } else {
    result = nir_build_addr_ieq(nb, x, y, format);
    if (opcode == spv_op::OpPtrNotEqual) result = nb.inot(result);
  }
  vtn_push_def(b, w[2], result);
}

}  // namespace

// No instruction is emitted. The id is only marked as undefined and keeps its type, from which a
// later use can form a value of the right shape.
void vtn_handle_undef(spirv_translation_state& b, vtn_words w) {
  vtn_type* type = vtn_expect_type(b, w[1]);
  vtn_value_claim(b, w[2], vtn_value_type_undef)->type = type;
}

// The whole instruction is passed on, with the opcode word at w[0]. Instructions with a result
// have its type at w[1] and its id at w[2], so their operands start at w[3]; those without a
// result start them at w[1].
void vtn_emit_misc_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  switch (opcode) {
    case spv_op::OpUndef: vtn_handle_undef(b, w); break;
    case spv_op::OpExtInst:
    // Both forms lay out their words alike, so one path serves them.
    case spv_op::OpExtInstWithForwardRefsKHR: emit_extended(b, w); break;
    // The forms without a stream operand act on stream 0.
    case spv_op::OpEmitVertex: nb.emit_vertex({.stream_id = 0}); break;
    case spv_op::OpEndPrimitive: nb.end_primitive({.stream_id = 0}); break;
    // The operand is the id of a constant, not the stream number itself, and it must be resolved
    // now because the stream is an index of the intrinsic.
    case spv_op::OpEmitStreamVertex: nb.emit_vertex({.stream_id = unsigned(vtn_constant_uint(b, w[1]))}); break;
    case spv_op::OpEndStreamPrimitive: nb.end_primitive({.stream_id = unsigned(vtn_constant_uint(b, w[1]))}); break;
    case spv_op::OpReadClockKHR: emit_clock(b, w); break;
    case spv_op::OpDemoteToHelperInvocation: nb.demote(); break;
    // Booleans are 1 bit wide at this stage, so the result can feed conditions and selects
    // directly.
    case spv_op::OpIsHelperInvocationEXT: vtn_push_def(b, w[2], nb.is_helper_invocation({.bit_size = 1})); break;
    case spv_op::OpBeginInvocationInterlockEXT: nb.begin_invocation_interlock(); break;
    case spv_op::OpEndInvocationInterlockEXT: nb.end_invocation_interlock(); break;
    case spv_op::OpSelect: emit_select(b, w); break;
    case spv_op::OpSetMeshOutputsEXT: {
      // The primitive count of a whole workgroup has no view or stream, so the third source stays undefined; it is
      // made at the start of the function, where it dominates every use.
      nir_builder start(nir_before_impl(nb.impl));
      nb.set_vertex_and_primitive_count(vtn_def_of_id(b, w[1]), vtn_def_of_id(b, w[2]), start.undef(1, 32),
                                        {.stream_id = 0});
      break;
    }
    case spv_op::OpAllocateNodePayloadsAMDX: emit_node_payload_allocation(b, w); break;
    case spv_op::OpWritePackedPrimitiveIndices4x8NV: emit_packed_primitive_indices(b, w); break;
    case spv_op::OpPtrEqual:
    case spv_op::OpPtrNotEqual:
    case spv_op::OpPtrDiff: emit_pointer_arithmetic(b, opcode, w); break;
    // An opcode routed here without a case of its own stops the translation instead of being
    // dropped silently.
    default: vtn_abort_translation(b, "%s: %s (%u)\n", "Unhandled opcode", spirv_name_op(opcode), unsigned(opcode));
  }
}

}  // namespace brelind
