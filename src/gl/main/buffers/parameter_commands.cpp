// The queries of a buffer's parameters.

#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_call.h"

namespace brelind {
namespace {

// Reduces the mapping bits to the older enumerant by looking at the read and write bits alone:
// GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT gives GL_WRITE_ONLY. With neither bit set it still
// has to answer, and gives the default of the API in use.
GLenum access_enum(const gl_context& ctx, GLbitfield access) {
  switch (access & (GL_MAP_READ_BIT | GL_MAP_WRITE_BIT)) {
    case GL_MAP_READ_BIT: return GL_READ_ONLY;
    case GL_MAP_WRITE_BIT: return GL_WRITE_ONLY;
    case 0: return ctx.is_desktop() ? GL_READ_WRITE : GL_WRITE_ONLY;  // OpenGL ES maps for writing only
    default: return GL_READ_WRITE;
  }
}

// Returns an empty optional both for an unknown pname and for one whose extension is absent, so
// get_parameter reports the two alike. GLint64 is the common type because sizes, offsets and
// lengths may exceed 32 bits.
std::optional<GLint64> buffer_parameter(const gl_context& ctx, const gl_buffer_object& buffer, GLenum pname) {
  const buffer_mapping& mapping = buffer.mappings[MAP_USER];
  // The value is read before the extension is tested, which costs nothing as the arguments are
  // plain fields.
  const auto with = [&](gl_extension extension, GLint64 value) {
    return ctx.extensions[extension] ? std::optional(value) : std::nullopt;
  };
  switch (pname) {
    case GL_BUFFER_SIZE: return buffer.size;
    case GL_BUFFER_USAGE: return buffer.usage;
    // Gives the enumerant, whereas GL_BUFFER_ACCESS_FLAGS below gives the raw bits of the same
    // field.
    case GL_BUFFER_ACCESS: return access_enum(ctx, mapping.access);
    // The bool widens to 0 or 1, which are GL_FALSE and GL_TRUE.
    case GL_BUFFER_MAPPED: return buffer.is_mapped();
    case GL_BUFFER_IMMUTABLE_STORAGE: return with(gl_extension::ARB_buffer_storage, buffer.immutable);
    case GL_BUFFER_STORAGE_FLAGS: return with(gl_extension::ARB_buffer_storage, buffer.storage_flags);
    case GL_BUFFER_ACCESS_FLAGS: return with(gl_extension::ARB_map_buffer_range, mapping.access);
    case GL_BUFFER_MAP_LENGTH: return with(gl_extension::ARB_map_buffer_range, mapping.length);
    case GL_BUFFER_MAP_OFFSET: return with(gl_extension::ARB_map_buffer_range, mapping.offset);
    default: return std::nullopt;
  }
}

// T follows from the caller's pointer: the iv queries narrow the value to GLint, and the i64v
// queries keep all of it. On an error nothing is written to result.
template <class T>
void get_parameter(const buffer_call& call, GLenum pname, T* result) {
  if (!call.buffer) return;
  if (const std::optional<GLint64> value = buffer_parameter(call.ctx, *call.buffer, pname))
    *result = T(*value);
  else
    gl_record_error(call.ctx, GL_INVALID_ENUM, "%s(invalid pname: %s)", call.caller, gl_enum_name(pname));
}

}  // namespace

// The target and name variants share get_parameter, so a new pname added to buffer_parameter
// becomes available to every query here.
void glGetBufferParameteriv(GLenum target, GLenum pname, GLint* params) {
  get_parameter(bound_buffer(target, "glGetBufferParameteriv"), pname, params);
}
void glGetBufferParameteri64v(GLenum target, GLenum pname, GLint64* params) {
  get_parameter(bound_buffer(target, "glGetBufferParameteri64v"), pname, params);
}
void glGetNamedBufferParameteriv(GLuint buffer, GLenum pname, GLint* params) {
  get_parameter(named_buffer(buffer, "glGetNamedBufferParameteriv"), pname, params);
}
void glGetNamedBufferParameteri64v(GLuint buffer, GLenum pname, GLint64* params) {
  get_parameter(named_buffer(buffer, "glGetNamedBufferParameteri64v"), pname, params);
}
void glGetNamedBufferParameterivEXT(GLuint buffer, GLenum pname, GLint* params) {
  // Name 0 is refused before ext_named_buffer sees it, and params stays unwritten.
  if (buffer == 0) {
    gl_context& ctx = current_context();
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetNamedBufferParameterivEXT: buffer=0");
  }
  get_parameter(ext_named_buffer(buffer, "glGetNamedBufferParameterivEXT"), pname, params);
}

}  // namespace brelind
