/*
 * Edits vertex array objects and keeps their summary masks in step with the per-attribute and
 * per-binding records. A setter compares first and returns early if nothing differs; otherwise it
 * stores the value, updates the masks and raises the driver's dirty state if an enabled array is
 * affected. Enabling and disabling share one path, which also picks the map mode. The eff_ fields
 * are not touched here, so they stay stale until update_vao_derived_state runs.
 */
#include "gl/records/draw/vertex_array_object.h"

#include "gl/records/context/context.h"

namespace brelind {
namespace {

vertex_format initial_format(unsigned attrib) {
  switch (attrib) {
    case VERT_ATTRIB_NORMAL:
    case VERT_ATTRIB_COLOR1: return make_vertex_format(3, GL_FLOAT);
    case VERT_ATTRIB_FOG:
    case VERT_ATTRIB_COLOR_INDEX:
    case VERT_ATTRIB_POINT_SIZE: return make_vertex_format(1, GL_FLOAT);
    case VERT_ATTRIB_EDGEFLAG: return make_vertex_format(1, GL_UNSIGNED_BYTE);
    default: return {};
  }
}

void assign_bits(uint32_t& mask, uint32_t bits, bool value) { mask = value ? mask | bits : mask & ~bits; }

// The layout flag is only ever raised here, so a change of address alone cannot cancel an earlier
// change of layout.
void mark_arrays_dirty(gl_context& ctx, bool layout_changed) {
  ctx.new_driver_state |= DIRTY_VERTEX_ARRAYS;
  ctx.array.new_vertex_elements |= layout_changed;
}

// Disabled arrays do not concern the driver.
void note_change(gl_context& ctx, const gl_vertex_array_object& vao, uint32_t attribs, bool layout_changed = true) {
  if (vao.enabled & attribs) mark_arrays_dirty(ctx, layout_changed);
}

void set_enabled_arrays(gl_context& ctx, gl_vertex_array_object& vao, uint32_t enabled) {
  // The exchange returns the old mask, so the XOR leaves the arrays that were toggled: 0b0110 to
  // 0b0011 gives 0b0101.
  const uint32_t changed = enabled ^ std::exchange(vao.enabled, enabled);
  if (!changed) return;
  vao.non_default_state |= enabled;
  mark_arrays_dirty(ctx, true);
  if (ctx.is_compat()) {
    // Generic attribute 0 wins when both arrays are enabled.
    vao.map_mode = enabled & vert_bit(VERT_ATTRIB_GENERIC0) ? ATTRIB_MAP_GENERIC0
                   : enabled & vert_bit(VERT_ATTRIB_POS)    ? ATTRIB_MAP_POSITION
                                                            : ATTRIB_MAP_IDENTITY;
    // Must come after vao.enabled is stored, because the update reads the mask again, from the
    // draw object.
    if (changed & vert_bit(VERT_ATTRIB_EDGEFLAG)) update_edgeflag_state(ctx);
  }
  // Needs the map mode chosen above: with only generic attribute 0 enabled in the compatibility
  // profile, the result has the bits of both it and the position.
  vao.enabled_with_map_mode = apply_attrib_map_mode(vao.map_mode, enabled);
}

}  // namespace

vertex_array_setup::vertex_array_setup() {
  // Each attribute starts on the binding of its own number with tightly packed elements, so
  // non_identity_binding can start at 0.
  for (unsigned index = 0; index < VERT_ATTRIB_MAX; ++index) {
    attribs[index].format = initial_format(index);
    attribs[index].binding_index = index;
    bindings[index].stride = attribs[index].format.element_size;
    bindings[index].bound_attribs = vert_bit(index);
  }
}

void vao_set_attrib_format(gl_context& ctx, gl_vertex_array_object& vao, unsigned attrib, const vertex_format& format,
                           uint32_t relative_offset) {
  vao_attrib_record& record = vao.attribs[attrib];
  if (record.format == format && record.relative_offset == relative_offset) return;
  record.format = format;
  record.relative_offset = relative_offset;
  vao.non_default_state |= vert_bit(attrib);
  note_change(ctx, vao, vert_bit(attrib));
}

void vao_set_attrib_binding(gl_context& ctx, gl_vertex_array_object& vao, unsigned attrib, unsigned binding) {
  vao_attrib_record& record = vao.attribs[attrib];
  if (record.binding_index == binding) return;
  const uint32_t attrib_bit = vert_bit(attrib);
  vao_binding_record& target = vao.bindings[binding];
  // Clears the bit in the old binding while binding_index still names it. An attribute is in the
  // bound_attribs of exactly one binding, and the grouping of arrays for the driver relies on
  // that.
  vao.bindings[record.binding_index].bound_attribs &= ~attrib_bit;
  target.bound_attribs |= attrib_bit;
  record.binding_index = binding;
  // These masks are per attribute but describe its binding, so they must be taken again from the
  // new one.
  assign_bits(vao.attribs_with_buffer, attrib_bit, bool(target.buffer));
  assign_bits(vao.nonzero_divisor, attrib_bit, target.instance_divisor != 0);
  assign_bits(vao.non_identity_binding, attrib_bit, binding != attrib);
  vao.non_default_state |= attrib_bit | vert_bit(binding);
  note_change(ctx, vao, attrib_bit);
}

void vao_set_binding_divisor(gl_context& ctx, gl_vertex_array_object& vao, unsigned binding, uint32_t divisor) {
  vao_binding_record& record = vao.bindings[binding];
  if (std::exchange(record.instance_divisor, divisor) == divisor) return;
  // One divisor serves every attribute on the binding, so all their bits change together.
  assign_bits(vao.nonzero_divisor, record.bound_attribs, divisor != 0);
  vao.non_default_state |= vert_bit(binding);
  note_change(ctx, vao, record.bound_attribs);
}

void vao_bind_vertex_buffer(gl_context& ctx, gl_vertex_array_object& vao, unsigned binding, gl_buffer_object* buffer,
                            GLintptr offset, GLsizei stride, bool offset_is_int32) {
  // An offset such as 0x90000000 turns negative when cut to 32 bits, and is replaced by 0. Without
  // a buffer the offset is an address and is left alone.
  if (ctx.consts.vertex_buffer_offset_is_int32 && int32_t(offset) < 0 && !offset_is_int32 && buffer) [[unlikely]] {
    gl_warning(&ctx, "Received negative int32 vertex buffer offset. (driver limitation)\n");
    offset = 0;
  }
  vao_binding_record& record = vao.bindings[binding];
  if (record.buffer == buffer && record.offset == offset && record.stride == stride) return;

  // The specialised path keeps one driver buffer for each array, so that addresses are no part of its layout.
  const bool layout_changed =
      !ctx.consts.specialised_vertex_arrays || record.stride != stride || bool(record.buffer) != (buffer != nullptr);
  // Stored only after layout_changed has been worked out, since that compares the new values with
  // the old buffer and stride.
  record.buffer.reset(buffer);
  record.offset = offset;
  record.stride = stride;
  if (buffer) buffer->usage_history |= USAGE_VERTEX_BUFFER;
  assign_bits(vao.attribs_with_buffer, record.bound_attribs, buffer != nullptr);
  vao.non_default_state |= vert_bit(binding);
  note_change(ctx, vao, record.bound_attribs, layout_changed);
}

void vao_enable_arrays(gl_context& ctx, gl_vertex_array_object& vao, uint32_t attribs) {
  set_enabled_arrays(ctx, vao, vao.enabled | attribs);
}

void vao_disable_arrays(gl_context& ctx, gl_vertex_array_object& vao, uint32_t attribs) {
  set_enabled_arrays(ctx, vao, vao.enabled & ~attribs);
}

void vao_update_array(gl_context& ctx, gl_vertex_array_object& vao, gl_buffer_object* buffer, unsigned attrib,
                      const vertex_format& format, GLsizei stride, const void* pointer) {
  // A relative offset of 0 and the attribute's own binding let the binding's offset carry the
  // whole pointer.
  vao_set_attrib_format(ctx, vao, attrib, format, 0);
  vao_set_attrib_binding(ctx, vao, attrib, attrib);
  vao_attrib_record& record = vao.attribs[attrib];
  // The stride is kept as given, 0 included, while the binding below gets the effective one: three
  // floats with stride 0 are bound with stride 12.
  if (record.stride != stride || record.pointer != pointer) {
    record.stride = stride;
    record.pointer = static_cast<const uint8_t*>(pointer);
    vao.non_default_state |= vert_bit(attrib);
    note_change(ctx, vao, vert_bit(attrib), !ctx.consts.specialised_vertex_arrays);
  }
  vao_bind_vertex_buffer(ctx, vao, attrib, buffer, reinterpret_cast<GLintptr>(pointer),
                         stride ? stride : format.element_size);
}

void bind_vertex_buffers_mask(gl_context& ctx, const ref<gl_buffer_object>* buffers, const int32_t* offsets,
                              uint32_t mask) {
  gl_vertex_array_object& vao = *ctx.array.current_vao;
  // The arrays are packed, without gaps for clear bits: for mask 0b1010, buffers[0] goes to
  // binding 1 and buffers[1] to binding 3. Strides stay as they are, and negative offsets are
  // kept.
  for (unsigned binding : set_bits(mask))
    vao_bind_vertex_buffer(ctx, vao, binding, (buffers++)->get(), *offsets++, vao.bindings[binding].stride, true);
}

}  // namespace brelind
