/*
 * Turns one element of the enabled vertex arrays into immediate-mode attribute calls, reading the
 * data with the CPU. exec_array_element maps the buffers, array_element_emit walks the enabled
 * attributes, element_address finds the bytes of each, and array_element_emit_attrib converts them
 * and picks an entry point by attribute class, type and size. The buffers must stay mapped in the
 * MAP_INTERNAL slot from before the first read until after the last, since addresses are taken
 * from that mapping.
 */
#include "gl/main/draw/array_element.h"

#include <limits>

#include "gl/glapi/dispatch_table.h"
#include "gl/main/buffers/storage.h"
#include "gl/records/context/context.h"
#include "util/format/access.h"

namespace brelind {
namespace {

using table = gl_dispatch_table;

// Each by the number of components, less one.
constexpr std::array conventional_entries{&table::VertexAttrib1fvNV, &table::VertexAttrib2fvNV,
                                          &table::VertexAttrib3fvNV, &table::VertexAttrib4fvNV};
constexpr std::array float_entries{&table::VertexAttrib1fv, &table::VertexAttrib2fv, &table::VertexAttrib3fv,
                                   &table::VertexAttrib4fv};
constexpr std::array int_entries{&table::VertexAttribI1iv, &table::VertexAttribI2iv, &table::VertexAttribI3iv,
                                 &table::VertexAttribI4iv};
constexpr std::array uint_entries{&table::VertexAttribI1uiv, &table::VertexAttribI2uiv, &table::VertexAttribI3uiv,
                                  &table::VertexAttribI4uiv};
constexpr std::array double_entries{&table::VertexAttribL1dv, &table::VertexAttribL2dv, &table::VertexAttribL3dv,
                                    &table::VertexAttribL4dv};

// What lies outside a buffer reads as zeros.
const uint8_t* element_address(const gl_vertex_array_object& vao, unsigned attrib, GLint element) {
  // Four doubles, 32 bytes, are the largest value the double path copies, so a full element can be
  // read from here.
  static constexpr uint8_t zeros[4 * sizeof(double)] = {};
  const vao_attrib_record& record = vao.attribs[attrib];
  const vao_binding_record& binding = vao.bindings[record.binding_index];
  // Widened before the product: element 100000 with stride 40000 gives 4000000000, which a 32-bit
  // int cannot hold.
  const int64_t step = int64_t{element} * binding.stride;
  // Without a buffer the pointer is a client address and no bounds are known; a null one reads as
  // zeros.
  if (!binding.buffer) return record.pointer ? record.pointer + step : zeros;

  const buffer_mapping& mapping = binding.buffer->mappings[MAP_INTERNAL];
  // Counted from the start of the mapping, not of the buffer. Binding offset 256, relative offset
  // 12, element 3 and stride 20 give 256 + 12 + 60 = 328 when the mapping starts at 0.
  const int64_t offset = uint64_t(binding.offset) + record.relative_offset + step - mapping.offset;
  if (!range_fits(offset, record.format.element_size, mapping.length)) return zeros;
  return static_cast<const uint8_t*>(mapping.pointer) + offset;
}

// Immediate mode maps signed integers onto [-1, 1] without an exact zero.
template <class T>
void unpack_signed_normalized(vec4f& value, const uint8_t* source, unsigned size) {
  // For GLbyte the range is 2 * 127 + 1 = 255, so 127 gives 255 / 255 = 1, -128 gives -255 / 255 =
  // -1, and 0 gives 1 / 255. Doubles are needed because the GLint range, 4294967295, fits neither
  // GLint nor float exactly.
  constexpr double range = 2.0 * std::numeric_limits<T>::max() + 1;
  for (unsigned i = 0; i < size; ++i) value[i] = float((2.0 * load_unaligned<T>(source + i * sizeof(T)) + 1) / range);
}

// Four floats, or four integers for an integer array.
template <class T>
std::array<T, 4> unpack(const vertex_format& format, const uint8_t* source) {
  std::array<T, 4> value;
  pixel_format_unpack_description(format.driver_format).unpack_rgba(value.data(), source, 1);
  return value;
}

// The general unpacker fills all four components first; the signed normalized types then overwrite
// only the first `size` of them, so the rest keep what the unpacker gave.
vec4f unpack_floats(const vertex_format& format, const uint8_t* source) {
  vec4f value = unpack<float>(format, source);
  if (!format.normalized()) return value;
  if (format.type == GL_BYTE) unpack_signed_normalized<GLbyte>(value, source, format.size);
  if (format.type == GL_SHORT) unpack_signed_normalized<GLshort>(value, source, format.size);
  if (format.type == GL_INT) unpack_signed_normalized<GLint>(value, source, format.size);
  return value;
}

// The current table is read again for each attribute, so a table swapped in by one call receives
// the next.
void emit_attrib(gl_context& ctx, const gl_vertex_array_object& vao, unsigned attrib, GLint element) {
  array_element_emit_attrib(*ctx.dispatch.current, attrib, vao.attribs[attrib].format,
                            element_address(vao, attrib, element));
}

// Several attributes may share one buffer; the test lets the first of them map it and the others
// pass.
void map_whole_buffer(gl_context& ctx, gl_buffer_object& buffer, GLbitfield access) {
  if (!buffer.is_mapped(MAP_INTERNAL)) map_buffer_range_driver(ctx, 0, buffer.size, access, buffer, MAP_INTERNAL);
}

// Only for attributes in attribs_with_buffer, as the buffer is dereferenced without a test.
gl_buffer_object& buffer_of(const gl_vertex_array_object& vao, unsigned attrib) {
  return *vao.bindings[vao.attribs[attrib].binding_index].buffer;
}

}  // namespace

void array_element_emit_attrib(const gl_dispatch_table& dispatch, unsigned attrib, const vertex_format& format,
                               const uint8_t* source) {
  const auto send = [&](const auto& entries, GLuint index, const auto& value) {
    (dispatch.*entries[format.size - 1])(index, value.data());
  };

  // An attribute below VERT_ATTRIB_GENERIC0 wraps to a huge unsigned number, so this one
  // comparison also catches the conventional attributes, which are sent under their own slot
  // number.
  const GLuint generic = attrib - VERT_ATTRIB_GENERIC0;
  if (generic >= VERT_ATTRIB_GENERIC_MAX) return send(conventional_entries, attrib, unpack_floats(format, source));
  if (format.doubles()) {
    std::array<double, 4> value;
    // Doubles bypass the float unpacker to keep their precision. Only element_size bytes are
    // filled, which is enough because the entry chosen by size reads no further.
    __builtin_memcpy(value.data(), source, format.element_size);
    return send(double_entries, generic, value);
  }
  if (!format.integer()) return send(float_entries, generic, unpack_floats(format, source));
  if (format.type == GL_BYTE || format.type == GL_SHORT || format.type == GL_INT)
    return send(int_entries, generic, unpack<GLint>(format, source));
  send(uint_entries, generic, unpack<GLuint>(format, source));
}

void array_element_emit(gl_context& ctx, GLint element) {
  constexpr uint32_t position = vert_bit(VERT_ATTRIB_POS), generic0 = vert_bit(VERT_ATTRIB_GENERIC0);
  const gl_vertex_array_object& vao = *ctx.array.current_vao;
  // The two attributes that send the vertex are held back, so the others are already current when
  // it goes out.
  for (unsigned attrib : set_bits(vao.enabled & ~(position | generic0))) emit_attrib(ctx, vao, attrib, element);
  // At most one of the two is sent, or the element would yield two vertices; generic attribute 0
  // wins. With neither enabled, the other attributes are still set but no vertex is sent.
  if (vao.enabled & (position | generic0))
    emit_attrib(ctx, vao, vao.enabled & generic0 ? VERT_ATTRIB_GENERIC0 : VERT_ATTRIB_POS, element);
}

void exec_array_element(GLint element) {
  gl_context& ctx = current_context();
  // The cast lets element -1 match a restart index of 0xFFFFFFFF. A restart reads no array, so it
  // leaves before anything is mapped.
  if (ctx.array.primitive_restart && GLuint(element) == ctx.array.restart_index)
    return ctx.dispatch.current->PrimitiveRestartNV();
  gl_vertex_array_object& vao = *ctx.array.current_vao;
  map_enabled_array_buffers(ctx, vao, GL_MAP_READ_BIT);
  array_element_emit(ctx, element);
  unmap_enabled_array_buffers(ctx, vao);
}

void map_enabled_array_buffers(gl_context& ctx, gl_vertex_array_object& vao, GLbitfield access) {
  for (unsigned attrib : set_bits(vao.enabled & vao.attribs_with_buffer))
    map_whole_buffer(ctx, buffer_of(vao, attrib), access);
}

void unmap_enabled_array_buffers(gl_context& ctx, gl_vertex_array_object& vao) {
  for (unsigned attrib : set_bits(vao.enabled & vao.attribs_with_buffer))
    unmap_buffer_driver(ctx, buffer_of(vao, attrib), MAP_INTERNAL);
}

void map_vao_buffers(gl_context& ctx, gl_vertex_array_object& vao, GLbitfield access) {
  if (vao.element_buffer) map_whole_buffer(ctx, *vao.element_buffer, access);
  map_enabled_array_buffers(ctx, vao, access);
}

void unmap_vao_buffers(gl_context& ctx, gl_vertex_array_object& vao) {
  if (vao.element_buffer) unmap_buffer_driver(ctx, *vao.element_buffer, MAP_INTERNAL);
  unmap_enabled_array_buffers(ctx, vao);
}

}  // namespace brelind
