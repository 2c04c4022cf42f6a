// The commands that make, write, read, clear and copy a buffer's contents.

#include <cstring>

#include "gl/formats/format_info.h"
#include "gl/formats/format_validation.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_call.h"
#include "gl/main/buffers/storage.h"
#include "gl/main/objects/external_commands.h"
#include "gl/main/textures/texture_buffer.h"
#include "gl/pixels/texstore.h"
#include "gl/records/context/debug_output.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

// ES 1 knows only the static and dynamic draw hints, ES 2 adds GL_STREAM_DRAW, and the read and
// copy hints need ES 3.0 or desktop GL.
bool is_legal_usage(const gl_context& ctx, GLenum usage) {
  switch (usage) {
    case GL_STATIC_DRAW:
    case GL_DYNAMIC_DRAW: return true;
    case GL_STREAM_DRAW: return !ctx.is_es1();
    case GL_STREAM_READ:
    case GL_STATIC_READ:
    case GL_DYNAMIC_READ:
    case GL_STREAM_COPY:
    case GL_STATIC_COPY:
    case GL_DYNAMIC_COPY: return ctx.is_desktop() || ctx.is_es(30);
    default: return false;
  }
}

// Guards the commands that would replace the store. Writing into an immutable store is a different
// matter, which validate_buffer_subdata decides.
bool validate_mutable(const buffer_call& call) {
  if (!call.buffer->immutable && !call.buffer->handle_allocated) return true;
  return gl_refuse(call.ctx, GL_INVALID_OPERATION, "%s(immutable)", call.caller);
}

// `store` gives the buffer its new store.
template <class Store>
void respecify(const buffer_call& call, bool immutable, Store store) {
  const buffer_store_lock lock(call.ctx);
  // Mappings point into the old store, so they have to end before it is replaced.
  unmap_all_buffer_mappings(call.ctx, *call.buffer);
  flush_vertices(call.ctx);
  call.buffer->immutable = immutable;
  if (store()) return;
  // After a failure the buffer counts as mutable again, so that the application can try once more
  // with a smaller size.
  call.buffer->immutable = false;
  // Only calls made by target carry one. The named forms leave it 0 and report GL_OUT_OF_MEMORY.
  const bool pinned = call.target == GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD;
  gl_record_error(call.ctx, pinned ? GL_INVALID_OPERATION : GL_OUT_OF_MEMORY, "%s", call.caller);
}

// The body of the glBufferData commands. With validation off only the test for a missing buffer
// remains. A size of 0 is accepted here, unlike in buffer_storage.
template <validation V = validation::on>
void buffer_data(const buffer_call& call, GLsizeiptr size, const void* data, GLenum usage) {
  const auto& [ctx, buffer, caller, target] = call;
  if (!buffer) return;
  if constexpr (V == validation::on) {
    if (size < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(size < 0)", caller);
    if (!is_legal_usage(ctx, usage))
      return gl_record_error(ctx, GL_INVALID_ENUM, "%s(invalid usage: %s)", caller, gl_enum_name(usage));
    if (!validate_mutable(call)) return;
  }
  respecify(call, false,
            [&] { return buffer_data_store(ctx, target, size, data, usage, MUTABLE_STORAGE_FLAGS, *buffer); });
}

// Names the first rule that is broken, or gives null if none is. Persistent and coherent mapping
// without read or write, for instance, gets as far as the persistent test and fails there;
// coherent alone fails in the last one.
const char* storage_flags_fault(const gl_context& ctx, GLsizeiptr size, GLbitfield flags) {
  constexpr GLbitfield read_write = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
  GLbitfield known = MUTABLE_STORAGE_FLAGS | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT | GL_CLIENT_STORAGE_BIT;
  // Without the extension the sparse bit stays unknown, and is refused along with the other
  // invalid bits.
  if (ctx.extensions[gl_extension::ARB_sparse_buffer]) known |= GL_SPARSE_STORAGE_BIT_ARB;

  if (size <= 0) return "size <= 0";
  if (flags & ~known) return "invalid flag bits set";
  if (flags & GL_SPARSE_STORAGE_BIT_ARB && flags & read_write) return "SPARSE_STORAGE and READ/WRITE";
  if (flags & GL_MAP_PERSISTENT_BIT && !(flags & read_write)) return "PERSISTENT and flags!=READ/WRITE";
  if (flags & GL_MAP_COHERENT_BIT && !(flags & GL_MAP_PERSISTENT_BIT)) return "COHERENT and flags!=PERSISTENT";
  return nullptr;
}

// Size and flags come before mutability, so a call that breaks both rules reports
// GL_INVALID_VALUE.
bool validate_buffer_storage(const buffer_call& call, GLsizeiptr size, GLbitfield flags) {
  if (const char* fault = storage_flags_fault(call.ctx, size, flags))
    return gl_refuse(call.ctx, GL_INVALID_VALUE, "%s(%s)", call.caller, fault);
  return validate_mutable(call);
}

template <validation V = validation::on>
void buffer_storage(const buffer_call& call, GLsizeiptr size, const void* data, GLbitfield flags) {
  if (!call.buffer || (V == validation::on && !validate_buffer_storage(call, size, flags))) return;
  respecify(call, true,
            [&] { return buffer_data_store(call.ctx, call.target, size, data, GL_DYNAMIC_DRAW, flags, *call.buffer); });
}

// Null means that the command must stop. Both callers ask for the memory object before they look
// up the buffer, so a bad memory name is reported first. These tests run with validation off too.
gl_memory_object* memory_for_buffer(GLuint memory, const char* caller) {
  gl_context& ctx = current_context();
  if (!ctx.has(gl_extension::EXT_memory_object)) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(unsupported)", caller);
  if (memory == 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(memory == 0)", caller);
  return lookup_memory_object_err(ctx, memory, caller);
}

template <validation V>
void buffer_storage_in_memory(const buffer_call& call, GLsizeiptr size, gl_memory_object& memory, GLuint64 offset) {
  // These commands have no flags, and 0 passes every flag rule, so this tests only the size and
  // that the buffer is mutable.
  if (!call.buffer || (V == validation::on && !validate_buffer_storage(call, size, 0))) return;
  respecify(call, true, [&] {
    return buffer_store_in_memory_object(call.ctx, call.target, size, *memory.memory, offset, *call.buffer);
  });
}

// How strictly a mapping without the persistent bit stands in the way. With bytes 0 to 63 mapped,
// an access to bytes 64 to 127 fails under `refused` but passes under `allowed_elsewhere`.
enum class while_mapped : bool { refused, allowed_elsewhere };

// Shared by the commands that read, write or clear one range. The buffer must not be null, and the
// store lock should be held, so that the size and the mappings still hold when the access is made.
bool validate_buffer_range(const buffer_call& call, GLintptr offset, GLsizeiptr size, while_mapped rule) {
  const auto& [ctx, buffer, caller, target] = call;
  if (size < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(size < 0)", caller);
  if (offset < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset < 0)", caller);
  // Both signs are settled before this. In a buffer of 100 bytes, offset 90 with size 10 just
  // fits, and with size 20 it does not.
  if (!range_fits(offset, size, buffer->size))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset %lu + size %lu > buffer size %lu)", caller, offset, size,
                     buffer->size);
  if (rule == while_mapped::refused && buffer->is_mapped_exclusively())
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(buffer is mapped without persistent bit)", caller);
  if (buffer->is_range_mapped_exclusively(offset, size))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(range is mapped without persistent bit)", caller);
  return true;
}

bool validate_buffer_subdata(const buffer_call& call, GLintptr offset, GLsizeiptr size) {
  const auto& [ctx, buffer, caller, target] = call;
  if (!validate_buffer_range(call, offset, size, while_mapped::allowed_elsewhere)) return false;
  // An immutable store takes data from the application only if it was made with
  // GL_DYNAMIC_STORAGE_BIT. For a mutable store the flags are not asked.
  if (buffer->immutable && !(buffer->storage_flags & GL_DYNAMIC_STORAGE_BIT))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s", caller);
  // Every update that is not empty counts, whatever the usage. With three tolerated, the fourth
  // update of a static buffer is the first to bring a message, and the write goes ahead all the
  // same.
  if (size && is_static_buffer_overused(*buffer, ++buffer->subdata_calls)) {
    static uint32_t id;
    gl_debug_message(ctx, id, debug_source::api, debug_type::performance, debug_severity::medium,
                     "using %s(buffer %u, offset %u, size %u) to update a %s buffer", caller, buffer->name,
                     unsigned(offset), unsigned(size), gl_enum_name(buffer->usage));
  }
  return true;
}

template <validation V = validation::on>
void buffer_sub_data(const buffer_call& call, GLintptr offset, GLsizeiptr size, const void* data) {
  // Taken before the checks, so that another context cannot give the buffer a smaller store
  // between the check and the write. The call holds a usable context even when its buffer is null.
  const buffer_store_lock lock(call.ctx);
  if (call.buffer && (V == validation::off || validate_buffer_subdata(call, offset, size)))
    buffer_subdata_driver(call.ctx, offset, size, data, *call.buffer);
}

void get_buffer_sub_data(const buffer_call& call, GLintptr offset, GLsizeiptr size, void* data) {
  const buffer_store_lock lock(call.ctx);
  // Reading is refused while any mapping without the persistent bit exists, even outside the
  // range. Writing in buffer_sub_data is stopped only by an overlap.
  if (call.buffer && validate_buffer_range(call, offset, size, while_mapped::refused))
    get_buffer_subdata_driver(call.ctx, offset, size, data, *call.buffer);
}

// What a buffer is cleared with: one pixel, and the format that it is converted to.
struct clear_pixel {
  // The pixel in `data` is described by format and type; internal_format says how each element is
  // laid out in the buffer.
  GLenum internal_format, format, type;
  // If null, the buffer is filled with zeros.
  const void* data;
};

bool validate_clear(const buffer_call& call, GLintptr offset, GLsizeiptr size, const clear_pixel& pixel) {
  const auto& [ctx, buffer, caller, target] = call;
  // The standard allows the same internal formats here as for buffer textures, so their validation
  // serves for both.
  const pipe_format element = validate_texture_buffer_format(ctx, pixel.internal_format);
  if (element == PIPE_FORMAT_NONE) return gl_refuse(ctx, GL_INVALID_ENUM, "%s(invalid internalformat)", caller);
  // Integer-ness is compared first: a format that is no colour format counts as not integer.
  if (is_integer_format_enum(pixel.format) != format_is_integer_color(element))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(integer vs non-integer)", caller);
  if (!is_color_format_enum(pixel.format))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(format is not a color format)", caller);
  if (error_check_format_and_type(ctx, pixel.format, pixel.type))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(invalid format or type)", caller);
  // With GL_RGBA32F an element has 16 bytes, so offset 8 is refused, while offset 16 with size 32
  // passes. It applies to whole buffers as well: one of 100 bytes cannot be cleared in this
  // format, as 4 would be left over.
  if (const unsigned bytes = format_get_bytes(element); offset % bytes || size % bytes)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset or size is not a multiple of internalformat size)", caller);
  return true;
}

// Takes the place of the driver's clear_buffer where there is none, and writes the converted
// element over and over through a mapping.
void clear_buffer_by_mapping(gl_context& ctx, gl_buffer_object& buffer, GLintptr offset, GLsizeiptr size,
                             std::span<const uint8_t> element) {
  // Discarding could move the memory from under the application's own mapping.
  const GLbitfield access = GL_MAP_WRITE_BIT | (buffer.is_mapped() ? 0 : GL_MAP_INVALIDATE_RANGE_BIT);
  // MAP_INTERNAL keeps this mapping apart from the application's, which may exist at the same
  // time. The unmapping below must name the same one.
  auto* bytes = static_cast<uint8_t*>(map_buffer_range_driver(ctx, offset, size, access, buffer, MAP_INTERNAL));
  if (!bytes) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glClearBuffer[Sub]Data");
  // Only whole elements are written: with size 48 and elements of 16 bytes the copies start at 0,
  // 16 and 32. If validation was off and the size is no multiple, the tail is left as it was, and
  // nothing is written past the mapped range.
  for (size_t done = 0; done + element.size() <= size_t(size); done += element.size())
    std::memcpy(bytes + done, element.data(), element.size());
  unmap_buffer_driver(ctx, buffer, MAP_INTERNAL);
}

// Converts the pixel to the buffer's format once, then has the driver, or the mapping fallback,
// repeat it over the range.
template <validation V = validation::on>
void clear_sub_data(const buffer_call& call, GLintptr offset, GLsizeiptr size, const clear_pixel& pixel,
                    while_mapped rule = while_mapped::allowed_elsewhere) {
  const auto& [ctx, buffer, caller, target] = call;
  if (!buffer) return;
  const buffer_store_lock lock(ctx);
  if (V == validation::on &&
      !(validate_buffer_range(call, offset, size, rule) && validate_clear(call, offset, size, pixel)))
    return;
  // Comes after validation, so an empty clear still reports its errors.
  if (size == 0) return;

  // Looked up afresh, since with validation off validate_clear has not run.
  const pipe_format format = texture_buffer_format(ctx, pixel.internal_format);
  const unsigned element_size = format_get_bytes(format);
  // Room for the largest element, four floats or 16 bytes. The zeros are what a null `data` clears
  // with, as the conversion is then skipped.
  alignas(float) uint8_t element[sizeof(vec4f)] = {};
  const texstore_destination destination{{element, ptrdiff_t(element_size)}, format, format_get_base_format(format)};
  // A single pixel is converted with default_packing, so the application's own pixel store
  // settings have no part in it.
  if (pixel.data && !texstore_image(ctx, 1, destination, 1, 1, pixel.format, pixel.type, pixel.data, default_packing))
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", caller);

  buffer->mark_contents_changed();
  // The driver may leave this function out, so it has to be tested before each use.
  if (ctx.pipe->clear_buffer)
    ctx.pipe->clear_buffer(ctx.pipe, buffer->resource.get(), offset, size, element, element_size);
  else
    clear_buffer_by_mapping(ctx, *buffer, offset, size, {element, element_size});
}

template <validation V = validation::on>
void clear_data(const buffer_call& call, const clear_pixel& pixel) {
  // The test for null is needed here although clear_sub_data has its own, because the size is read
  // from the buffer first.
  if (call.buffer) clear_sub_data<V>(call, 0, call.buffer->size, pixel, while_mapped::refused);
}

// A mapping without the persistent bit on either buffer refuses the copy, wherever the mapped
// range lies. Source and destination may be the same buffer if the ranges do not overlap.
bool validate_copy(const buffer_call& from, const gl_buffer_object& destination, GLintptr read_offset,
                   GLintptr write_offset, GLsizeiptr size) {
  const auto& [ctx, source, caller, target] = from;
  if (source->is_mapped_exclusively()) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(readBuffer is mapped)", caller);
  if (destination.is_mapped_exclusively())
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(writeBuffer is mapped)", caller);
  if (read_offset < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(readOffset %ld < 0)", caller, read_offset);
  if (write_offset < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(writeOffset %ld < 0)", caller, write_offset);
  if (size < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(size %ld < 0)", caller, size);
  if (!range_fits(read_offset, size, source->size))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(readOffset %ld + size %ld > src_buffer_size %ld)", caller, read_offset,
                     size, source->size);
  if (!range_fits(write_offset, size, destination.size))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(writeOffset %ld + size %ld > dst_buffer_size %ld)", caller,
                     write_offset, size, destination.size);
  // The ranges are half open. Copying 64 bytes from offset 0 to offset 64 passes, since 64 < 64 is
  // false; to offset 32 it fails, since 32 < 64 and 0 < 96. The range checks above come first, so
  // the sums stay within the buffer's size.
  if (source == &destination && write_offset < read_offset + size && read_offset < write_offset + size)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(overlapping src/dst)", caller);
  return true;
}

// `resolve` turns `read` and `write`, which are targets or names, into buffers.
template <validation V, class Resolve>
void copy_sub_data(Resolve resolve, GLuint read, GLuint write, GLintptr read_offset, GLintptr write_offset,
                   GLsizeiptr size) {
  // The source is resolved first, and the destination not at all if that fails, so a call with two
  // bad names records one error.
  const buffer_call from = resolve(read);
  // Held while the destination is looked up, which takes the table lock inside it. glDeleteBuffers
  // takes the two in the same order.
  const buffer_store_lock lock(from.ctx);
  const ref<gl_buffer_object> destination = from.buffer ? resolve(write).buffer : nullptr;
  if (destination && (V == validation::off || validate_copy(from, *destination, read_offset, write_offset, size)))
    copy_buffer_subdata_driver(from.ctx, *from.buffer, *destination, read_offset, write_offset, size);
}

}  // namespace

template <validation V>
void glBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
  buffer_data<V>(bound_buffer(target, "glBufferData"), size, data, usage);
}
template <validation V>
void glNamedBufferData(GLuint buffer, GLsizeiptr size, const void* data, GLenum usage) {
  buffer_data<V>(named_buffer(buffer, "glNamedBufferData"), size, data, usage);
}
// The EXT form makes the object when a name is first used, where glNamedBufferData refuses a name
// that has none.
void glNamedBufferDataEXT(GLuint buffer, GLsizeiptr size, const void* data, GLenum usage) {
  buffer_data(ext_named_buffer(buffer, "glNamedBufferDataEXT"), size, data, usage);
}

template <validation V>
void glBufferStorage(GLenum target, GLsizeiptr size, const void* data, GLbitfield flags) {
  buffer_storage<V>(bound_buffer(target, "glBufferStorage"), size, data, flags);
}
template <validation V>
void glNamedBufferStorage(GLuint buffer, GLsizeiptr size, const void* data, GLbitfield flags) {
  buffer_storage<V>(named_buffer(buffer, "glNamedBufferStorage"), size, data, flags);
}
void glNamedBufferStorageEXT(GLuint buffer, GLsizeiptr size, const void* data, GLbitfield flags) {
  // ext_named_buffer would refuse name 0 with the same error code; testing it here only changes
  // the message.
  if (buffer == 0)
    return gl_record_error(current_context(), GL_INVALID_OPERATION, "%s(non-existent buffer object %u)",
                           "glNamedBufferStorageEXT", buffer);
  buffer_storage(ext_named_buffer(buffer, "glNamedBufferStorageEXT"), size, data, flags);
}

template <validation V>
void glBufferStorageMemEXT(GLenum target, GLsizeiptr size, GLuint memory, GLuint64 offset) {
  const char* caller = "glBufferStorageMemEXT";
  // Nothing is recorded on failure, as memory_for_buffer has reported it, and the buffer is then
  // not looked up.
  if (gl_memory_object* object = memory_for_buffer(memory, caller))
    buffer_storage_in_memory<V>(bound_buffer(target, caller), size, *object, offset);
}
template <validation V>
void glNamedBufferStorageMemEXT(GLuint buffer, GLsizeiptr size, GLuint memory, GLuint64 offset) {
  const char* caller = "glNamedBufferStorageMemEXT";
  if (gl_memory_object* object = memory_for_buffer(memory, caller))
    buffer_storage_in_memory<V>(named_buffer(buffer, caller), size, *object, offset);
}

template <validation V>
void glBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
  buffer_sub_data<V>(bound_buffer(target, "glBufferSubData"), offset, size, data);
}
template <validation V>
void glNamedBufferSubData(GLuint buffer, GLintptr offset, GLsizeiptr size, const void* data) {
  buffer_sub_data<V>(named_buffer(buffer, "glNamedBufferSubData"), offset, size, data);
}
void glNamedBufferSubDataEXT(GLuint buffer, GLintptr offset, GLsizeiptr size, const void* data) {
  buffer_sub_data(ext_named_buffer(buffer, "glNamedBufferSubDataEXT"), offset, size, data);
}

// Any of the three above, once the GL thread has put the data into a buffer of its own, to which it holds a reference
// until the call has returned.
void glInternalBufferSubDataCopyVORL(GLintptr src_buffer, GLuint src_offset, GLuint dst_target_or_name,
                                     GLintptr dst_offset, GLsizeiptr size, GLboolean named, GLboolean ext_dsa) {
  auto* const source = reinterpret_cast<gl_buffer_object*>(src_buffer);
  // The caller names are those of the commands that the application used, so errors read as if the
  // call had not been rerouted.
  const buffer_call call = !named    ? bound_buffer(dst_target_or_name, "glBufferSubData")
                           : ext_dsa ? ext_named_buffer(dst_target_or_name, "glNamedBufferSubDataEXT")
                                     : named_buffer(dst_target_or_name, "glNamedBufferSubData");
  const buffer_store_lock lock(call.ctx);
  // Only the destination is validated here, by the same rules as in buffer_sub_data, so rerouting
  // a call does not change its errors.
  if (call.buffer && validate_buffer_subdata(call, dst_offset, size))
    copy_buffer_subdata_driver(call.ctx, *source, *call.buffer, src_offset, dst_offset, size);
}

void glGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data) {
  get_buffer_sub_data(bound_buffer(target, "glGetBufferSubData"), offset, size, data);
}
void glGetNamedBufferSubData(GLuint buffer, GLintptr offset, GLsizeiptr size, void* data) {
  get_buffer_sub_data(named_buffer(buffer, "glGetNamedBufferSubData"), offset, size, data);
}
void glGetNamedBufferSubDataEXT(GLuint buffer, GLintptr offset, GLsizeiptr size, void* data) {
  get_buffer_sub_data(ext_named_buffer(buffer, "glGetNamedBufferSubDataEXT"), offset, size, data);
}

template <validation V>
void glClearBufferData(GLenum target, GLenum internalformat, GLenum format, GLenum type, const void* data) {
  // With no buffer bound, the two clear commands that take a target report GL_INVALID_VALUE, where
  // other commands use bound_buffer's default of GL_INVALID_OPERATION.
  clear_data<V>(bound_buffer(target, "glClearBufferData", GL_INVALID_VALUE), {internalformat, format, type, data});
}
template <validation V>
void glClearNamedBufferData(GLuint buffer, GLenum internalformat, GLenum format, GLenum type, const void* data) {
  clear_data<V>(named_buffer(buffer, "glClearNamedBufferData"), {internalformat, format, type, data});
}
void glClearNamedBufferDataEXT(GLuint buffer, GLenum internalformat, GLenum format, GLenum type, const void* data) {
  clear_data(ext_named_buffer(buffer, "glClearNamedBufferDataEXT"), {internalformat, format, type, data});
}

template <validation V>
void glClearBufferSubData(GLenum target, GLenum internalformat, GLintptr offset, GLsizeiptr size, GLenum format,
                          GLenum type, const void* data) {
  clear_sub_data<V>(bound_buffer(target, "glClearBufferSubData", GL_INVALID_VALUE), offset, size,
                    {internalformat, format, type, data});
}
template <validation V>
void glClearNamedBufferSubData(GLuint buffer, GLenum internalformat, GLintptr offset, GLsizeiptr size, GLenum format,
                               GLenum type, const void* data) {
  clear_sub_data<V>(named_buffer(buffer, "glClearNamedBufferSubData"), offset, size,
                    {internalformat, format, type, data});
}
void glClearNamedBufferSubDataEXT(GLuint buffer, GLenum internalformat, GLsizeiptr offset, GLsizeiptr size,
                                  GLenum format, GLenum type, const void* data) {
  clear_sub_data(ext_named_buffer(buffer, "glClearNamedBufferSubDataEXT"), offset, size,
                 {internalformat, format, type, data});
}

template <validation V>
void glCopyBufferSubData(GLenum read, GLenum write, GLintptr read_offset, GLintptr write_offset, GLsizeiptr size) {
  // The lambda fixes the message name and the way of lookup, so that one body serves targets here
  // and names in the commands below.
  copy_sub_data<V>([](GLenum target) { return bound_buffer(target, "glCopyBufferSubData"); }, read, write, read_offset,
                   write_offset, size);
}
template <validation V>
void glCopyNamedBufferSubData(GLuint read, GLuint write, GLintptr read_offset, GLintptr write_offset, GLsizeiptr size) {
  copy_sub_data<V>([](GLuint name) { return named_buffer(name, "glCopyNamedBufferSubData"); }, read, write, read_offset,
                   write_offset, size);
}
// Both names go through ext_named_buffer, so either object may be made by this call. It is
// validated in every context, as there is no variant without validation.
void glNamedCopyBufferSubDataEXT(GLuint read, GLuint write, GLintptr read_offset, GLintptr write_offset,
                                 GLsizeiptr size) {
  copy_sub_data<validation::on>([](GLuint name) { return ext_named_buffer(name, "glNamedCopyBufferSubDataEXT"); }, read,
                                write, read_offset, write_offset, size);
}

}  // namespace brelind
