// The commands that describe a whole vertex array at once: gl*Pointer and their forms for a named object.

#include <algorithm>

#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_commands.h"
#include "gl/main/draw/arrays/format_rules.h"
#include "gl/main/draw/arrays/vao_call.h"
#include "gl/main/state/enable.h"

namespace brelind {
namespace {

// The object to change, and where the array lies.
struct array_source : vao_call {
  ref<gl_buffer_object> buffer;  // a name looked up may be deleted by another context meanwhile
  const void* pointer = nullptr;
};

// Takes the context's present array buffer along. With a buffer, the pointer is a byte offset into
// it; without one, it is an address in client memory.
array_source at_pointer(const void* pointer, const char* caller) {
  const vao_call call = bound_vao(caller);
  return {call, call.ctx.array.array_buffer, pointer};
}

// A null `vao` in the result means failure. set_array and its wrappers check for it, so the
// commands can pass the result on without looking.
array_source at_offset(GLuint vao, GLuint buffer, GLintptr offset, const char* caller) {
  array_source source{ext_named_vao(vao, caller), nullptr, reinterpret_cast<const void*>(offset)};
  // Buffer zero leaves `buffer` null, and the offset then counts as a client address, so its sign
  // is not checked. validate_array later refuses any such offset but 0 unless the object is the
  // default one.
  if (!source.vao || buffer == 0) return source;
  source.buffer = lookup_or_create_buffer(source.ctx, buffer, caller);
  if (!source.buffer)
    source.vao = nullptr;
  else if (offset < 0)
    source.vao = gl_refuse(source.ctx, GL_INVALID_VALUE, "%s(negative offset with non-0 buffer)", caller);
  return source;
}

// The first failure ends the checks, so their order decides which error a call with several
// mistakes records: a stride of -4 together with client memory in a named object reports the
// stride.
bool validate_array(const array_source& source, GLsizei stride) {
  gl_context& ctx = source.ctx;
  const bool is_default = ctx.array.default_vao == source.vao;
  if (is_default && ctx.is_core())
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(no array object bound)", source.caller);
  // Zero passes, since in GL it means that the elements are tightly packed.
  if (stride < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(stride=%d)", source.caller, stride);
  if (exceeds_max_vertex_attrib_stride(ctx, stride))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(stride=%d > GL_MAX_VERTEX_ATTRIB_STRIDE)", source.caller, stride);
  // Client memory may feed only the default object. A null pointer without a buffer passes for any
  // object, which lets a program detach an array from its buffer.
  if (source.pointer && !source.buffer && !is_default)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(non-VBO array)", source.caller);
  return true;
}

// OpenGL ES 1.1 has a table of its own (table 2.4): every array in 16.16 fixed point or float, colours of four
// components and otherwise in unsigned bytes, the others in bytes or shorts as well and of two components or more.
format_rule in_context(const gl_context& ctx, unsigned attrib, const format_rule& rule) {
  if (!ctx.is_es1()) return rule;
  constexpr uint16_t es1_types = TYPE_FIXED | TYPE_FLOAT;
  // Both are uint8_t because std::max needs two arguments of the same type as rule.min_size.
  constexpr uint8_t color_size = 4, min_size = 2;
  // The new rule leaves allows_bgra at false, so GL_BGRA falls to the range check and is refused
  // as a size.
  if (attrib == VERT_ATTRIB_COLOR0) return {es1_types | TYPE_UNSIGNED_BYTE, color_size, color_size, rule.kind};
  // The minimum can only rise: texture coordinates go from 1 to 2, while positions stay at 2 and
  // normals at 3.
  return {es1_types | TYPE_BYTE | TYPE_SHORT, std::max(rule.min_size, min_size), rule.max_size, rule.kind};
}

// All the array commands here end in this function. With validation off only the test for an
// object remains, so size, type and stride must already be valid.
template <validation V = validation::on>
void set_array(const array_source& source, unsigned attrib, const format_rule& rule, GLint size, GLenum type,
               GLsizei stride) {
  // Making the source has failed, so the arrays stay as they were.
  if (!source.vao) return;
  // The stride and the source are checked before the format. These commands have no relative
  // offset, and the 0 passed for it can never exceed the limit.
  if (V == validation::on &&
      !(validate_array(source, stride) &&
        validate_array_format(source.ctx, in_context(source.ctx, attrib, rule), size, type, 0, source.caller)))
    return;
  // The kind comes from the rule as passed in. in_context narrows types and sizes for the check
  // alone and keeps the kind, so the stored format is the same either way.
  vao_update_array(source.ctx, *source.vao, source.buffer.get(), attrib, make_vertex_format(size, type, rule.kind),
                   stride, source.pointer);
}

// `index_error` is the whole text of the report of an index beyond the attributes.
template <validation V = validation::on>
void set_generic_array(const array_source& source, GLuint index, const format_rule& rule, GLint size, GLenum type,
                       GLsizei stride, const char* index_error) {
  // The index has to be checked before vert_attrib_generic turns it into a slot, since a slot past
  // the generic ones is not this command's to change. With no object the check is skipped, so a
  // call that has failed already records no index error on top, and set_array then returns at
  // once.
  if (V == validation::on && source.vao && index >= max_vertex_attribs(source.ctx))
    return gl_record_error(source.ctx, GL_INVALID_VALUE, "%s", index_error);
  set_array<V>(source, vert_attrib_generic(index), rule, size, type, stride);
}

template <validation V = validation::on>
void set_texcoord_array(const array_source& source, GLint size, GLenum type, GLsizei stride) {
  // The unit is the context's active client texture, also when the object was given by name.
  set_array<V>(source, vert_attrib_tex(source.ctx.array.client_active_texture), TEXCOORD_FORMAT_RULE, size, type,
               stride);
}

void set_unit_texcoord_array(const array_source& source, GLenum texunit, GLint size, GLenum type, GLsizei stride) {
  // The subtraction is unsigned, so a texunit below GL_TEXTURE0 wraps round and the one comparison
  // below refuses both ends: GL_TEXTURE0 - 1 gives unit 4294967295.
  const unsigned unit = texunit - GL_TEXTURE0;
  // As with a generic index, a source that failed earlier records no second error here.
  if (source.vao && unit >= source.ctx.consts.max_texture_coord_units)
    return gl_record_error(source.ctx, GL_INVALID_OPERATION, "%s(texunit=%d)", source.caller, texunit);
  set_array(source, vert_attrib_tex(unit), TEXCOORD_FORMAT_RULE, size, type, stride);
}

}  // namespace

template <validation V>
void glVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
  set_array<V>(at_pointer(pointer, "glVertexPointer"), VERT_ATTRIB_POS, POSITION_FORMAT_RULE, size, type, stride);
}
template <validation V>
void glNormalPointer(GLenum type, GLsizei stride, const void* pointer) {
  // The command has no size argument. 3 is the only size the rule takes, and as it is also the
  // maximum, the packed 2_10_10_10 types pass with it.
  set_array<V>(at_pointer(pointer, "glNormalPointer"), VERT_ATTRIB_NORMAL, NORMAL_FORMAT_RULE, 3, type, stride);
}
template <validation V>
void glColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
  set_array<V>(at_pointer(pointer, "glColorPointer"), VERT_ATTRIB_COLOR0, COLOR_FORMAT_RULE, size, type, stride);
}
template <validation V>
void glSecondaryColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
  // The rule is shared with the primary colour, so four components and GL_BGRA are accepted here
  // too.
  set_array<V>(at_pointer(pointer, "glSecondaryColorPointer"), VERT_ATTRIB_COLOR1, COLOR_FORMAT_RULE, size, type,
               stride);
}
template <validation V>
void glFogCoordPointer(GLenum type, GLsizei stride, const void* pointer) {
  // The size is fixed at the one value the rule takes, so of the format only the type can be
  // refused.
  set_array<V>(at_pointer(pointer, "glFogCoordPointer"), VERT_ATTRIB_FOG, FOG_FORMAT_RULE, 1, type, stride);
}
template <validation V>
void glIndexPointer(GLenum type, GLsizei stride, const void* pointer) {
  set_array<V>(at_pointer(pointer, "glIndexPointer"), VERT_ATTRIB_COLOR_INDEX, INDEX_FORMAT_RULE, 1, type, stride);
}
template <validation V>
void glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
  set_texcoord_array<V>(at_pointer(pointer, "glTexCoordPointer"), size, type, stride);
}
void glMultiTexCoordPointerEXT(GLenum texunit, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  // The unit comes from the argument, and the active client texture is neither read nor changed.
  set_unit_texcoord_array(at_pointer(pointer, "glMultiTexCoordPointerEXT"), texunit, size, type, stride);
}
template <validation V>
void glEdgeFlagPointer(GLsizei stride, const void* pointer) {
  // Size and type are constants that fit the rule, which leaves the stride and the source as what
  // a caller can get wrong.
  set_array<V>(at_pointer(pointer, "glEdgeFlagPointer"), VERT_ATTRIB_EDGEFLAG, EDGE_FLAG_FORMAT_RULE, 1,
               GL_UNSIGNED_BYTE, stride);
}
template <validation V>
void glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                           const void* pointer) {
  // `normalized` sets the kind of the rule, and the check of GL_BGRA depends on it: GL_BGRA with
  // GL_UNSIGNED_BYTE passes when it is true and is a GL_INVALID_OPERATION when it is false.
  set_generic_array<V>(at_pointer(pointer, "glVertexAttribPointer"), index, generic_format_rule(normalized), size, type,
                       stride, "glVertexAttribPointerARB(idx)");
}
template <validation V>
void glVertexAttribIPointer(GLuint index, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  // The rule takes integer types only, so GL_FLOAT is refused here with GL_INVALID_ENUM although
  // glVertexAttribPointer accepts it.
  set_generic_array<V>(at_pointer(pointer, "glVertexAttribIPointer"), index, INTEGER_FORMAT_RULE, size, type, stride,
                       "glVertexAttribIPointer(index)");
}
template <validation V>
void glVertexAttribLPointer(GLuint index, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  // GL_DOUBLE is the single type of this rule, and vertex_type_bit grants it to desktop contexts
  // alone.
  set_generic_array<V>(at_pointer(pointer, "glVertexAttribLPointer"), index, LONG_FORMAT_RULE, size, type, stride,
                       "glVertexAttribLPointer(index)");
}

// GL_EXT_vertex_array, whose element counts mean nothing.

void glVertexPointerEXT(GLint size, GLenum type, GLsizei stride, GLsizei, const void* pointer) {
  // Here and in the five forms below the count is dropped unchecked, and errors carry the name of
  // the command called, such as glVertexPointer.
  glVertexPointer(size, type, stride, pointer);
}
void glNormalPointerEXT(GLenum type, GLsizei stride, GLsizei, const void* pointer) {
  glNormalPointer(type, stride, pointer);
}
void glColorPointerEXT(GLint size, GLenum type, GLsizei stride, GLsizei, const void* pointer) {
  glColorPointer(size, type, stride, pointer);
}
void glIndexPointerEXT(GLenum type, GLsizei stride, GLsizei, const void* pointer) {
  glIndexPointer(type, stride, pointer);
}
void glTexCoordPointerEXT(GLint size, GLenum type, GLsizei stride, GLsizei, const void* pointer) {
  glTexCoordPointer(size, type, stride, pointer);
}
void glEdgeFlagPointerEXT(GLsizei stride, GLsizei, const GLboolean* pointer) { glEdgeFlagPointer(stride, pointer); }

// GL_EXT_direct_state_access.

void glVertexArrayVertexOffsetEXT(GLuint vao, GLuint buffer, GLint size, GLenum type, GLsizei stride, GLintptr offset) {
  // In this group at_offset runs first, so a bad object or buffer name is reported before a bad
  // stride or type. Validation is on by default for these commands, and __func__ puts their own
  // names into the errors.
  set_array(at_offset(vao, buffer, offset, __func__), VERT_ATTRIB_POS, POSITION_FORMAT_RULE, size, type, stride);
}
void glVertexArrayNormalOffsetEXT(GLuint vao, GLuint buffer, GLenum type, GLsizei stride, GLintptr offset) {
  set_array(at_offset(vao, buffer, offset, __func__), VERT_ATTRIB_NORMAL, NORMAL_FORMAT_RULE, 3, type, stride);
}
void glVertexArrayColorOffsetEXT(GLuint vao, GLuint buffer, GLint size, GLenum type, GLsizei stride, GLintptr offset) {
  set_array(at_offset(vao, buffer, offset, __func__), VERT_ATTRIB_COLOR0, COLOR_FORMAT_RULE, size, type, stride);
}
void glVertexArraySecondaryColorOffsetEXT(GLuint vao, GLuint buffer, GLint size, GLenum type, GLsizei stride,
                                          GLintptr offset) {
  set_array(at_offset(vao, buffer, offset, __func__), VERT_ATTRIB_COLOR1, COLOR_FORMAT_RULE, size, type, stride);
}
void glVertexArrayFogCoordOffsetEXT(GLuint vao, GLuint buffer, GLenum type, GLsizei stride, GLintptr offset) {
  set_array(at_offset(vao, buffer, offset, __func__), VERT_ATTRIB_FOG, FOG_FORMAT_RULE, 1, type, stride);
}
void glVertexArrayIndexOffsetEXT(GLuint vao, GLuint buffer, GLenum type, GLsizei stride, GLintptr offset) {
  set_array(at_offset(vao, buffer, offset, __func__), VERT_ATTRIB_COLOR_INDEX, INDEX_FORMAT_RULE, 1, type, stride);
}
void glVertexArrayTexCoordOffsetEXT(GLuint vao, GLuint buffer, GLint size, GLenum type, GLsizei stride,
                                    GLintptr offset) {
  // The named object does not hold the unit; it is still the context's active client texture.
  set_texcoord_array(at_offset(vao, buffer, offset, __func__), size, type, stride);
}
void glVertexArrayMultiTexCoordOffsetEXT(GLuint vao, GLuint buffer, GLenum texunit, GLint size, GLenum type,
                                         GLsizei stride, GLintptr offset) {
  // Here `texunit` alone chooses the unit, so the call does not depend on the active client
  // texture.
  set_unit_texcoord_array(at_offset(vao, buffer, offset, __func__), texunit, size, type, stride);
}
void glVertexArrayEdgeFlagOffsetEXT(GLuint vao, GLuint buffer, GLsizei stride, GLintptr offset) {
  set_array(at_offset(vao, buffer, offset, __func__), VERT_ATTRIB_EDGEFLAG, EDGE_FLAG_FORMAT_RULE, 1, GL_UNSIGNED_BYTE,
            stride);
}
void glVertexArrayVertexAttribOffsetEXT(GLuint vao, GLuint buffer, GLuint index, GLint size, GLenum type,
                                        GLboolean normalized, GLsizei stride, GLintptr offset) {
  // A negative offset into a buffer has already been refused when the index is looked at, so a
  // call with both mistakes reports the offset.
  set_generic_array(at_offset(vao, buffer, offset, __func__), index, generic_format_rule(normalized), size, type,
                    stride, "glVertexArrayVertexAttribOffsetEXT(idx)");
}
void glVertexArrayVertexAttribIOffsetEXT(GLuint vao, GLuint buffer, GLuint index, GLint size, GLenum type,
                                         GLsizei stride, GLintptr offset) {
  set_generic_array(at_offset(vao, buffer, offset, __func__), index, INTEGER_FORMAT_RULE, size, type, stride,
                    "glVertexArrayVertexAttribIOffsetEXT(index)");
}
void glVertexArrayVertexAttribLOffsetEXT(GLuint vao, GLuint buffer, GLuint index, GLint size, GLenum type,
                                         GLsizei stride, GLintptr offset) {
  set_generic_array(at_offset(vao, buffer, offset, __func__), index, LONG_FORMAT_RULE, size, type, stride,
                    "glVertexArrayVertexAttribLOffsetEXT(idx)");
}

void glLockArraysEXT(GLint first, GLsizei count) {
  gl_context& ctx = current_context();
  if (first < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glLockArraysEXT(first)");
  // A lock_count of 0 stands for unlocked arrays, so a lock on no elements could not be told from
  // no lock at all.
  if (count <= 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glLockArraysEXT(count)");
  // Locks do not nest: a second one is refused and the range of the first stays in force.
  if (ctx.array.lock_count) return gl_record_error(ctx, GL_INVALID_OPERATION, "glLockArraysEXT(reentry)");
  ctx.array.lock_first = first;
  ctx.array.lock_count = count;
}

void glUnlockArraysEXT() {
  gl_context& ctx = current_context();
  if (!ctx.array.lock_count) return gl_record_error(ctx, GL_INVALID_OPERATION, "glUnlockArraysEXT(reexit)");
  // Clearing the count is what ends the lock; with the count left in place the next
  // glLockArraysEXT would be refused.
  ctx.array.lock_first = ctx.array.lock_count = 0;
}

template <validation V>
void glPrimitiveRestartIndex(GLuint index) {
  gl_context& ctx = current_context();
  // Either the extension or version 3.1, held as 31, is enough.
  if (V == validation::on && !ctx.extensions[gl_extension::NV_primitive_restart] && ctx.version < 31)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glPrimitiveRestartIndexNV()");
  ctx.array.restart_index = index;
  // This gets nothing but the context, so the new index must be stored there first.
  update_primitive_restart_state(ctx);
}

}  // namespace brelind
