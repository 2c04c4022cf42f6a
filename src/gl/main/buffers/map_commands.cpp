// The commands that map a buffer into the application's memory.

#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_call.h"
#include "gl/main/buffers/storage.h"
#include "gl/records/context/debug_output.h"

namespace brelind {
namespace {

// Serves both as a mask, to test that an access asks for at least one of the two, and as the value
// glMapBuffer's GL_READ_WRITE turns into.
constexpr GLbitfield read_write = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
// Bits that let old contents be dropped or skip waiting for pending work, so access_fault refuses
// them together with GL_MAP_READ_BIT. They need no matching storage flag.
constexpr GLbitfield write_only_bits =
    GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT | GL_MAP_UNSYNCHRONIZED_BIT;

// Runs before the length 0 test and the range test, so a negative number gets GL_INVALID_VALUE.
// The result of gl_refuse stands for false here and for a null pointer in the functions that
// return void*.
bool validate_signs(const buffer_call& call, GLintptr offset, GLsizeiptr length) {
  if (offset < 0) return gl_refuse(call.ctx, GL_INVALID_VALUE, "%s(offset %ld < 0)", call.caller, offset);
  if (length < 0) return gl_refuse(call.ctx, GL_INVALID_VALUE, "%s(length %ld < 0)", call.caller, length);
  return true;
}

// Asked by the range and flush commands only. The glMapBuffer family reaches map_for_application
// without it.
bool validate_range_mapping_supported(const buffer_call& call) {
  if (call.ctx.extensions[gl_extension::ARB_map_buffer_range]) return true;
  return gl_refuse(call.ctx, GL_INVALID_OPERATION, "%s(ARB_map_buffer_range not supported)", call.caller);
}

// Returns the text of the first fault found, or nullptr if there is none; the caller wraps it in
// GL_INVALID_OPERATION. Contradictions within access itself come first, then whatever the buffer's
// storage flags do not grant.
const char* access_fault(GLbitfield access, GLbitfield storage_flags) {
  if (!(access & read_write)) return "access indicates neither read or write";
  if (access & GL_MAP_READ_BIT && access & write_only_bits) return "read access with disallowed bits";
  if (access & GL_MAP_FLUSH_EXPLICIT_BIT && !(access & GL_MAP_WRITE_BIT))
    return "access has flush explicit without write";
  // The mapping bits share their values with the storage flags, so one mask finds what is missing.
  // With access GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT and flags holding only GL_MAP_WRITE_BIT,
  // the persistent bit remains and is reported. Invalidate, unsynchronized and flush bits can
  // remain too, but the tests below pass over them.
  const GLbitfield denied = access & ~storage_flags;
  if (denied & GL_MAP_READ_BIT) return "buffer does not allow read access";
  if (denied & GL_MAP_WRITE_BIT) return "buffer does not allow write access";
  if (denied & GL_MAP_COHERENT_BIT) return "buffer does not allow coherent access";
  if (denied & GL_MAP_PERSISTENT_BIT) return "buffer does not allow persistent access";
  return nullptr;
}

// The order of the checks decides which error the application sees when several apply. The caller
// must already hold the buffer_store_lock, because the size and mapping state are read here and
// write_map_calls is changed.
bool validate_map_buffer_range(const buffer_call& call, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  const auto& [ctx, buffer, caller, target] = call;
  if (!check_outside_begin_end(ctx) || !validate_signs(call, offset, length)) return false;
  // Mapping the whole of an empty buffer arrives here as length 0, so with validation on it ends
  // in GL_INVALID_OPERATION.
  if (length == 0) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(length = 0)", caller);

  // An unknown bit is GL_INVALID_VALUE, while known bits in a bad combination are
  // GL_INVALID_OPERATION, so this mask must be applied before access_fault. Persistent and
  // coherent count as unknown until ARB_buffer_storage is there.
  GLbitfield known = read_write | write_only_bits | GL_MAP_FLUSH_EXPLICIT_BIT;
  if (ctx.extensions[gl_extension::ARB_buffer_storage]) known |= GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  if (access & ~known) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(access has undefined bits set)", caller);
  if (const char* fault = access_fault(access, buffer->storage_flags))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(%s)", caller, fault);
  if (!range_fits(offset, length, buffer->size))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset %lu + length %lu > buffer_size %lu)", caller, offset, length,
                     buffer->size);
  // A buffer has a single application mapping, kept in mappings[MAP_USER]; a second map would
  // overwrite the first one's record.
  if (buffer->is_mapped()) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(buffer already mapped)", caller);

  // Short-circuiting keeps read-only maps out of the count, and coming last keeps refused calls
  // out. The increment comes first so that the current call is included. The outcome is only a
  // performance message: the map still goes ahead.
  if (access & GL_MAP_WRITE_BIT && is_static_buffer_overused(*buffer, ++buffer->write_map_calls)) {
    // Static, so repeated messages from this place share one id.
    static uint32_t id;
    gl_debug_message(ctx, id, debug_source::api, debug_type::performance, debug_severity::medium,
                     "using %s(buffer %u, offset %u, length %u) to update a %s buffer", caller, buffer->name,
                     unsigned(offset), unsigned(length), gl_enum_name(buffer->usage));
  }
  return true;
}

// Common end of the map commands, for a range or a whole buffer. The checks depend on V, but the
// empty buffer and driver failure tests run in both modes.
template <validation V>
void* map_for_application(const buffer_call& call, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  const auto& [ctx, buffer, caller, target] = call;
  // Taken before the checks and held through the driver call, so that the size and mapping state
  // that were checked are still the ones acted on.
  const buffer_store_lock lock(ctx);
  if (V == validation::on && !validate_map_buffer_range(call, offset, length, access)) return nullptr;
  // Reached for an empty buffer only when validation is off; otherwise the length 0 or range check
  // has already refused the call.
  if (buffer->size == 0) return gl_refuse(ctx, GL_OUT_OF_MEMORY, "%s(buffer size = 0)", caller);
  if (void* pointer = map_buffer_range_driver(ctx, offset, length, access, *buffer, MAP_USER)) return pointer;
  return gl_refuse(ctx, GL_OUT_OF_MEMORY, "%s(map failed)", caller);
}

// A null buffer ends the call without a further error. The extension is tested here rather than in
// map_for_application because map_whole shares that function and does not depend on the extension.
template <validation V = validation::on>
void* map_range(const buffer_call& call, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  if (!call.buffer || (V == validation::on && !validate_range_mapping_supported(call))) return nullptr;
  return map_for_application<V>(call, offset, length, access);
}

// The bits of glMapBuffer's access enumerant; 0 after recording an error.
GLbitfield whole_map_access(GLenum access, const char* caller) {
  gl_context& ctx = current_context();
  if (access == GL_WRITE_ONLY) return GL_MAP_WRITE_BIT;
  // On OpenGL ES the two reading modes fall through to GL_INVALID_ENUM, leaving GL_WRITE_ONLY as
  // the one accepted value.
  if (access == GL_READ_ONLY && ctx.is_desktop()) return GL_MAP_READ_BIT;
  if (access == GL_READ_WRITE && ctx.is_desktop()) return read_write;
  gl_record_error(ctx, GL_INVALID_ENUM, "%s(invalid access)", caller);
  return 0;
}

// The null test has to come before the size is read. Offset 0 with the full size sends the request
// through the same checks as a range.
template <validation V = validation::on>
void* map_whole(const buffer_call& call, GLbitfield access) {
  return call.buffer ? map_for_application<V>(call, 0, call.buffer->size, access) : nullptr;
}

bool validate_mapped(const buffer_call& call) {
  if (call.buffer->is_mapped()) return true;
  return gl_refuse(call.ctx, GL_INVALID_OPERATION, "%s(buffer is not mapped)", call.caller);
}

// Returns true only once the driver has been told to unmap. With validation off, a missing buffer
// or another context's mapping still gives false, but without an error from here.
template <validation V>
bool unmap(const buffer_call& call) {
  if (!call.buffer || (V == validation::on && !check_outside_begin_end(call.ctx))) return false;
  const buffer_store_lock lock(call.ctx);
  if (V == validation::on && !validate_mapped(call)) return false;
  // The transfer belongs to the driver context that mapped the buffer, which alone can end it: another context that
  // cleared the mapping would leave that transfer behind.
  const buffer_mapping& mapping = call.buffer->mappings[MAP_USER];
  // A mapping with no transfer has nothing tied to a pipe, so the comparison is skipped for it.
  if (mapping.transfer && mapping.pipe != call.ctx.pipe) {
    if constexpr (V == validation::on)
      gl_record_error(call.ctx, GL_INVALID_OPERATION, "%s(buffer is mapped by another context)", call.caller);
    return false;
  }
  unmap_buffer_driver(call.ctx, *call.buffer, MAP_USER);
  return true;
}

// The offset counts from the start of the mapping, not of the buffer. For a mapping of 64 bytes at
// buffer offset 256, offset 16 with length 48 fits exactly, while offset 32 with length 48 reaches
// 80 and is refused.
template <validation V = validation::on>
void flush_mapped_range(const buffer_call& call, GLintptr offset, GLsizeiptr length) {
  const auto& [ctx, buffer, caller, target] = call;
  if (!buffer) return;
  const buffer_store_lock lock(ctx);
  if constexpr (V == validation::on) {
    // The mapped test must pass before the access and length below are read, since those fields
    // describe a current mapping.
    if (!validate_range_mapping_supported(call) || !validate_signs(call, offset, length) || !validate_mapped(call))
      return;
    const buffer_mapping& mapping = buffer->mappings[MAP_USER];
    // Testing this one bit is enough to know the mapping is writable, because access_fault refuses
    // it without GL_MAP_WRITE_BIT.
    if (!(mapping.access & GL_MAP_FLUSH_EXPLICIT_BIT))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(GL_MAP_FLUSH_EXPLICIT_BIT not set)", caller);
    if (!range_fits(offset, length, mapping.length))
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(offset %ld + length %ld > mapped length %ld)", caller, offset,
                             length, mapping.length);
  }
  flush_mapped_range_driver(ctx, offset, length, *buffer, MAP_USER);
}

// Runs before the buffer is looked up, so a bad pname is reported first. No buffer_call exists
// yet, hence the current context.
bool validate_pointer_pname(GLenum pname, const char* caller) {
  if (pname == GL_BUFFER_MAP_POINTER) return true;
  return gl_refuse(current_context(), GL_INVALID_ENUM, "%s(pname != GL_BUFFER_MAP_POINTER)", caller);
}

// Leaves the application's variable untouched when there is no buffer. It does not ask whether the
// buffer is mapped and hands out whatever pointer the mapping record holds.
void get_map_pointer(const buffer_call& call, void** pointer) {
  if (call.buffer) *pointer = call.buffer->mappings[MAP_USER].pointer;
}

}  // namespace

// The entry points differ in how they find the buffer and in the name used in errors. The
// temporary buffer_call lives until the full expression ends, so the helpers can bind references
// into it.
template <validation V>
void* glMapBufferRange(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  return map_range<V>(bound_buffer(target, "glMapBufferRange"), offset, length, access);
}
template <validation V>
void* glMapNamedBufferRange(GLuint buffer, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  return map_range<V>(named_buffer(buffer, "glMapNamedBufferRange"), offset, length, access);
}
// The EXT variants that are not templates take the helpers' default and are validated.
void* glMapNamedBufferRangeEXT(GLuint buffer, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  return map_range(ext_named_buffer(buffer, "glMapNamedBufferRangeEXT"), offset, length, access);
}

// Zero bits mean an error is already recorded, so the buffer is not looked up and no second error
// can follow.
template <validation V>
void* glMapBuffer(GLenum target, GLenum access) {
  const GLbitfield bits = whole_map_access(access, "glMapBuffer");
  return bits ? map_whole<V>(bound_buffer(target, "glMapBuffer"), bits) : nullptr;
}
template <validation V>
void* glMapNamedBuffer(GLuint buffer, GLenum access) {
  const GLbitfield bits = whole_map_access(access, "glMapNamedBuffer");
  return bits ? map_whole<V>(named_buffer(buffer, "glMapNamedBuffer"), bits) : nullptr;
}
void* glMapNamedBufferEXT(GLuint buffer, GLenum access) {
  const GLbitfield bits = whole_map_access(access, "glMapNamedBufferEXT");
  return bits ? map_whole(ext_named_buffer(buffer, "glMapNamedBufferEXT"), bits) : nullptr;
}

template <validation V>
GLboolean glUnmapBuffer(GLenum target) {
  return unmap<V>(bound_buffer(target, "glUnmapBuffer"));
}
template <validation V>
GLboolean glUnmapNamedBuffer(GLuint buffer) {
  // Also the entry point of glUnmapNamedBufferEXT, which reports name 0 under its own name.
  if (V == validation::on && buffer == 0) {
    gl_record_error(current_context(), GL_INVALID_OPERATION, "glUnmapNamedBufferEXT(buffer=0)");
    return GL_FALSE;
  }
  return unmap<V>(named_buffer(buffer, "glUnmapNamedBuffer"));
}

template <validation V>
void glFlushMappedBufferRange(GLenum target, GLintptr offset, GLsizeiptr length) {
  flush_mapped_range<V>(bound_buffer(target, "glFlushMappedBufferRange"), offset, length);
}
template <validation V>
void glFlushMappedNamedBufferRange(GLuint buffer, GLintptr offset, GLsizeiptr length) {
  flush_mapped_range<V>(named_buffer(buffer, "glFlushMappedNamedBufferRange"), offset, length);
}
void glFlushMappedNamedBufferRangeEXT(GLuint buffer, GLintptr offset, GLsizeiptr length) {
  flush_mapped_range(ext_named_buffer(buffer, "glFlushMappedNamedBufferRangeEXT"), offset, length);
}

// On a bad pname or a missing buffer, params is not written.
void glGetBufferPointerv(GLenum target, GLenum pname, void** params) {
  const char* caller = "glGetBufferPointerv";
  if (validate_pointer_pname(pname, caller)) get_map_pointer(bound_buffer(target, caller), params);
}
void glGetNamedBufferPointerv(GLuint buffer, GLenum pname, void** params) {
  const char* caller = "glGetNamedBufferPointerv";
  if (validate_pointer_pname(pname, caller)) get_map_pointer(named_buffer(buffer, caller), params);
}
void glGetNamedBufferPointervEXT(GLuint buffer, GLenum pname, void** params) {
  const char* caller = "glGetNamedBufferPointervEXT";
  if (validate_pointer_pname(pname, caller)) get_map_pointer(ext_named_buffer(buffer, caller), params);
}

}  // namespace brelind
