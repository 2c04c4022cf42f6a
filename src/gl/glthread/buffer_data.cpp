// glBufferData and glBufferSubData with their named forms: the data is copied into the record, or for a sub-range
// into the upload buffer, from which the worker copies it into the buffer.

#include <new>
#include <optional>

#include "gl/glthread/client_state.h"
#include "gl/glthread/direct_calls.h"
#include "gl/glthread/draw_marshal.h"
#include "gl/glthread/draw_records.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/record.h"
#include "gl/glthread/state.h"
#include "gl/glthread/upload.h"
#include "gl/main/buffers/buffer_commands.h"

namespace brelind {
namespace {

enum class buffer_call_form : uint8_t { bound, named, ext_named };

struct buffer_data_record {
  glthread_cmd_header header;
  uint16_t size_in_slots;
  GLuint target_or_name;
  int64_t size;
  GLenum usage;
  const void* data;
  bool data_null;
  bool named, ext_dsa;
  // Then the data, unless only the pointer is meant.
};
static_assert(sizeof(buffer_data_record) == 40);

struct buffer_sub_data_record {
  glthread_cmd_header header;
  uint16_t size_in_slots;
  GLuint target_or_name;
  int64_t offset, size;
  bool named, ext_dsa;
  // Then the data.
};
static_assert(sizeof(buffer_sub_data_record) == 32);

// The pointer of GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD is the store itself, not data to copy.
bool copies_data(buffer_call_form form, GLenum target, const void* data) {
  return data && (form != buffer_call_form::bound || target != GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD);
}

void buffer_data_directly(gl_context& ctx, buffer_call_form form, GLuint target_or_name, GLsizeiptr size,
                          const void* data, GLenum usage) {
  switch (form) {
    case buffer_call_form::bound:
      return glthread_call_directly<&gl_dispatch_table::BufferData>(ctx, target_or_name, size, data, usage);
    case buffer_call_form::named:
      return glthread_call_directly<&gl_dispatch_table::NamedBufferData>(ctx, target_or_name, size, data, usage);
    case buffer_call_form::ext_named:
      return glthread_call_directly<&gl_dispatch_table::NamedBufferDataEXT>(ctx, target_or_name, size, data, usage);
  }
}

void buffer_sub_data_directly(gl_context& ctx, buffer_call_form form, GLuint target_or_name, GLintptr offset,
                              GLsizeiptr size, const void* data) {
  switch (form) {
    case buffer_call_form::bound:
      return glthread_call_directly<&gl_dispatch_table::BufferSubData>(ctx, target_or_name, offset, size, data);
    case buffer_call_form::named:
      return glthread_call_directly<&gl_dispatch_table::NamedBufferSubData>(ctx, target_or_name, offset, size, data);
    case buffer_call_form::ext_named:
      return glthread_call_directly<&gl_dispatch_table::NamedBufferSubDataEXT>(ctx, target_or_name, offset, size, data);
  }
}

// The buffer that the call names, where the GL thread follows the binding of its target; 0 for none.
std::optional<GLuint> named_buffer(glthread_state& gt, buffer_call_form form, GLuint target_or_name) {
  if (form != buffer_call_form::bound) return target_or_name;
  return glthread_bound_buffer(gt, target_or_name);
}

// What the GL thread knows of a range against the buffer that a call names. A range outside it, or one whose buffer
// or size is not known here, is handed over unread: the executing side checks it against the buffer's true size
// before it reads the program's memory.
enum class known_range : uint8_t { inside, outside, unknown };

known_range range_as_far_as_known(glthread_state& gt, buffer_call_form form, GLuint target_or_name, GLintptr offset,
                                  GLsizeiptr size) {
  if (offset < 0 || size < 0) return known_range::outside;
  const std::optional<GLuint> buffer = named_buffer(gt, form, target_or_name);
  if (!buffer) return known_range::unknown;
  if (*buffer == 0) return known_range::outside;
  const auto known = gt.buffer_sizes.find(*buffer);
  if (known == gt.buffer_sizes.end()) return known_range::unknown;
  return offset > known->second || size > known->second - offset ? known_range::outside : known_range::inside;
}

// After a call executed directly, while the worker is idle: the binding and the size that the executing side has,
// so that the next call to the same buffer is recorded. Another context that shares the buffer may still change
// its size unseen.
void learn_buffer_size(gl_context& ctx, buffer_call_form form, GLuint target_or_name) {
  glthread_state& gt = *ctx.glthread;
  ref<gl_buffer_object> buffer;
  if (form == buffer_call_form::bound) {
    const buffer_binding_point point = buffer_target_binding(ctx, target_or_name);
    if (!point.exists()) return;
    buffer.reset(point.get());
    glthread_follow_buffer_bind(gt, target_or_name, buffer_name(buffer));
  } else {
    buffer = lookup_buffer_object(ctx, target_or_name);
  }
  if (!buffer) return;
  const buffer_store_lock lock(ctx);
  try {
    gt.buffer_sizes[buffer->name] = buffer->size;
  } catch (const std::bad_alloc&) {
    // Unnoted, the size stays unknown and the next call is executed directly too.
  }
}

// The size that a call gives the buffer's store, where the GL thread can tell which buffer that is.
void note_buffer_size(glthread_state& gt, buffer_call_form form, GLuint target_or_name, GLsizeiptr size) {
  const std::optional<GLuint> buffer = named_buffer(gt, form, target_or_name);
  if (!buffer || !*buffer || size < 0) return;
  try {
    gt.buffer_sizes[*buffer] = size;
  } catch (const std::bad_alloc&) {
    // A size with no room to be noted stays unknown, which leaves the checks to the executing side.
  }
}

template <buffer_call_form Form>
void marshal_buffer_data(GLuint target_or_name, GLsizeiptr size, const void* data, GLenum usage) {
  gl_context& ctx = current_context();
  note_buffer_size(*ctx.glthread, Form, target_or_name, size);
  const bool copied = copies_data(Form, target_or_name, data);
  const uint64_t bytes = sizeof(buffer_data_record) + (copied ? uint64_t(size) : 0);
  if (uint64_t(size) > glthread_max_upload_size || bytes > glthread_max_record_bytes ||
      (Form != buffer_call_form::bound && target_or_name == 0))
    return buffer_data_directly(ctx, Form, target_or_name, size, data, usage);

  auto& record = glthread_append<buffer_data_record>(ctx, glthread_command_id::BufferData, copied ? size_t(size) : 0);
  record.size_in_slots = uint16_t(glthread_slots_for(bytes));
  record.target_or_name = target_or_name;
  record.size = size;
  record.usage = usage;
  record.data = data;
  record.data_null = !data;
  record.named = Form != buffer_call_form::bound;
  record.ext_dsa = Form == buffer_call_form::ext_named;
  if (copied) std::memcpy(&record + 1, data, size_t(size));
}

template <buffer_call_form Form>
void marshal_buffer_sub_data(GLuint target_or_name, GLintptr offset, GLsizeiptr size, const void* data) {
  gl_context& ctx = current_context();
  const bool named = Form != buffer_call_form::bound;
  switch (range_as_far_as_known(*ctx.glthread, Form, target_or_name, offset, size)) {
    case known_range::inside: break;
    case known_range::outside: return buffer_sub_data_directly(ctx, Form, target_or_name, offset, size, data);
    case known_range::unknown:
      buffer_sub_data_directly(ctx, Form, target_or_name, offset, size, data);
      return learn_buffer_size(ctx, Form, target_or_name);
  }
  // The update goes through the upload buffer and the driver's copy; one at offset 0 is left as it is, since the
  // driver may replace the whole store for it.
  if (ctx.consts.buffer_sub_data_through_upload && !glthread_context_is_lost(ctx) && data && offset > 0 && size > 0) {
    glthread_upload_result upload = glthread_upload(ctx, data, uint64_t(size));
    if (upload.buffer) {
      auto& record =
          glthread_append_owning<buffer_sub_data_copy_record>(ctx, glthread_command_id::InternalBufferSubDataCopyVORL);
      record.named = named;
      record.ext_dsa = Form == buffer_call_form::ext_named;
      record.source_offset = upload.offset;
      record.source = std::move(upload.buffer);
      record.target_or_name = target_or_name;
      record.offset = offset;
      record.size = size;
      return;
    }
  }
  const uint64_t bytes = sizeof(buffer_sub_data_record) + uint64_t(size);
  if (!data || uint64_t(size) > glthread_max_upload_size || bytes > glthread_max_record_bytes ||
      (named && target_or_name == 0))
    return buffer_sub_data_directly(ctx, Form, target_or_name, offset, size, data);

  auto& record = glthread_append<buffer_sub_data_record>(ctx, glthread_command_id::BufferSubData, size_t(size));
  record.size_in_slots = uint16_t(glthread_slots_for(bytes));
  record.target_or_name = target_or_name;
  record.offset = offset;
  record.size = size;
  record.named = named;
  record.ext_dsa = Form == buffer_call_form::ext_named;
  std::memcpy(&record + 1, data, size_t(size));
}

buffer_call_form form_of(bool named, bool ext_dsa) {
  return !named ? buffer_call_form::bound : ext_dsa ? buffer_call_form::ext_named : buffer_call_form::named;
}

}  // namespace

uint32_t unmarshal_BufferData(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const buffer_data_record*>(data);
  const buffer_call_form form = form_of(record.named, record.ext_dsa);
  const void* contents = record.data_null                                        ? nullptr
                         : copies_data(form, record.target_or_name, record.data) ? &record + 1
                                                                                 : record.data;
  const gl_dispatch_table& exec = *ctx.dispatch.current;
  const auto size = GLsizeiptr(int32_t(record.size));
  switch (form) {
    case buffer_call_form::bound: exec.BufferData(record.target_or_name, size, contents, record.usage); break;
    case buffer_call_form::named: exec.NamedBufferData(record.target_or_name, size, contents, record.usage); break;
    case buffer_call_form::ext_named:
      exec.NamedBufferDataEXT(record.target_or_name, size, contents, record.usage);
      break;
  }
  return record.size_in_slots;
}

uint32_t unmarshal_BufferSubData(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const buffer_sub_data_record*>(data);
  const gl_dispatch_table& exec = *ctx.dispatch.current;
  const void* contents = &record + 1;
  switch (form_of(record.named, record.ext_dsa)) {
    case buffer_call_form::bound:
      exec.BufferSubData(record.target_or_name, record.offset, record.size, contents);
      break;
    case buffer_call_form::named:
      exec.NamedBufferSubData(record.target_or_name, record.offset, record.size, contents);
      break;
    case buffer_call_form::ext_named:
      exec.NamedBufferSubDataEXT(record.target_or_name, record.offset, record.size, contents);
      break;
  }
  return record.size_in_slots;
}

uint32_t unmarshal_InternalBufferSubDataCopyVORL(gl_context& ctx, const void* data) {
  const glthread_replayed<buffer_sub_data_copy_record> replayed(data);
  const buffer_sub_data_copy_record& record = *replayed;
  ctx.dispatch.current->InternalBufferSubDataCopyVORL(GLintptr(record.source.get()), record.source_offset,
                                                      record.target_or_name, record.offset, record.size, record.named,
                                                      record.ext_dsa);
  return glthread_slots_for(sizeof(record));
}

void glthread_track_buffer_storage(gl_context& ctx, GLenum target, GLsizeiptr size) {
  note_buffer_size(*ctx.glthread, buffer_call_form::bound, target, size);
}

void glthread_track_named_buffer_storage(gl_context& ctx, GLuint buffer, GLsizeiptr size) {
  note_buffer_size(*ctx.glthread, buffer_call_form::named, buffer, size);
}

void install_buffer_marshal(gl_context&, gl_dispatch_table& table) {
  table.BufferData = glthread_guarded<marshal_buffer_data<buffer_call_form::bound>>;
  table.NamedBufferData = glthread_guarded<marshal_buffer_data<buffer_call_form::named>>;
  table.NamedBufferDataEXT = glthread_guarded<marshal_buffer_data<buffer_call_form::ext_named>>;
  table.BufferSubData = glthread_guarded<marshal_buffer_sub_data<buffer_call_form::bound>>;
  table.NamedBufferSubData = glthread_guarded<marshal_buffer_sub_data<buffer_call_form::named>>;
  table.NamedBufferSubDataEXT = glthread_guarded<marshal_buffer_sub_data<buffer_call_form::ext_named>>;
}

}  // namespace brelind
