// A buffer object's data store in the driver: making, writing, reading, copying and mapping it.
// Nothing here checks its arguments or records errors.
#pragma once

#include "gl/records/buffers/buffer_object.h"
#include "pipe/interface/resource.h"

namespace brelind {

struct pipe_memory_object;

// What glBufferData allows.
inline constexpr GLbitfield MUTABLE_STORAGE_FLAGS = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_DYNAMIC_STORAGE_BIT;

// Gives the buffer a new store, or reuses one that is just like it. `target` is only a hint, and may be 0.
// Failure leaves the size at 0.
bool buffer_data_store(gl_context& ctx, GLenum target, GLsizeiptr size, const void* data, GLenum usage,
                       GLbitfield storage_flags, gl_buffer_object& buffer);
bool buffer_store_in_memory_object(gl_context& ctx, GLenum target, GLsizeiptr size, pipe_memory_object& memory,
                                   GLuint64 offset, gl_buffer_object& buffer);

void buffer_subdata_driver(gl_context& ctx, GLintptr offset, GLsizeiptr size, const void* data,
                           gl_buffer_object& buffer);
void get_buffer_subdata_driver(gl_context& ctx, GLintptr offset, GLsizeiptr size, void* data,
                               const gl_buffer_object& buffer);
void copy_buffer_subdata_driver(gl_context& ctx, const gl_buffer_object& source, gl_buffer_object& destination,
                                GLintptr read_offset, GLintptr write_offset, GLsizeiptr size);

// GL_MAP_*_BIT to pipe_map_flags.
uint32_t access_flags_to_driver(GLbitfield access, bool whole_range);

// Null on failure, and for a buffer without a store.
void* map_buffer_range_driver(gl_context& ctx, GLintptr offset, GLsizeiptr length, GLbitfield access,
                              gl_buffer_object& buffer, buffer_map_slot slot);
// `offset` counts from the start of the mapping.
void flush_mapped_range_driver(gl_context& ctx, GLintptr offset, GLsizeiptr length, gl_buffer_object& buffer,
                               buffer_map_slot slot);
// These two pass over slots that are not mapped.
void unmap_buffer_driver(gl_context& ctx, gl_buffer_object& buffer, buffer_map_slot slot);
void unmap_all_buffer_mappings(gl_context& ctx, gl_buffer_object& buffer);

}  // namespace brelind
