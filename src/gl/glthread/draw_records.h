// The records of the draws, written by the draw marshal functions and read by their replay functions, and that of the
// buffer update copied out of the upload buffer. The mode is stored as min(mode, 255) and the index type counted from
// GL_BYTE, clamped to 0..6: both stay invalid if they were.
// The user-buffer records list the uploaded vertex buffers and their offsets behind their fixed fields, one entry
// for each bit of their mask; the record holds one reference to each buffer, and to its index buffer, which its
// destruction gives back.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "gl/glthread/batch.h"
#include "gl/main/draw/user_buffer_records.h"
#include "gl/records/buffers/buffer_object.h"
#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

// An uploaded vertex buffer in a record's list; the lists are laid out in pointer-sized entries.
using held_buffer = ref<gl_buffer_object>;
static_assert(sizeof(held_buffer) == sizeof(gl_buffer_object*));

constexpr uint8_t glthread_draw_mode(GLenum mode) { return mode > 0xFF ? 0xFF : uint8_t(mode); }
constexpr uint8_t glthread_index_type(GLenum type) {
  return uint8_t((type < GL_BYTE ? GL_BYTE : type > GL_UNSIGNED_INT ? GL_UNSIGNED_INT + 1 : type) - GL_BYTE);
}
constexpr GLenum glthread_decode_index_type(uint8_t type) { return GL_BYTE + type; }
static_assert(glthread_index_type(GL_FLOAT) == 6 && glthread_index_type(GL_UNSIGNED_SHORT) == 3);

struct draw_arrays_instanced_record {
  glthread_cmd_header header;
  uint8_t mode;
  int32_t first, count, instance_count;
};

struct draw_arrays_draw_id_record {
  glthread_cmd_header header;
  uint8_t mode;
  int32_t first, count, instance_count;
  uint32_t base_instance, draw_id;
};

struct draw_arrays_user_buffer_record {
  glthread_cmd_header header;
  uint8_t mode;
  uint16_t size;  // slots
  int32_t first, count, instance_count;
  uint32_t base_instance, draw_id;
  uint32_t user_buffer_mask;
};
static_assert(sizeof(draw_arrays_user_buffer_record) == 32);

// The bytes of a single draw's lists: the buffers, then their offsets.
constexpr size_t user_buffer_lists_size(unsigned bindings) {
  return bindings * (sizeof(held_buffer) + sizeof(int32_t));
}

// A single draw's record, `Fixed`, with its lists behind it.
template <class Fixed>
struct user_buffer_draw {
  Fixed fixed;

  unsigned bindings() const { return unsigned(std::popcount(fixed.user_buffer_mask)); }
  held_buffer* buffers() { return reinterpret_cast<held_buffer*>(this + 1); }
  const held_buffer* buffers() const { return reinterpret_cast<const held_buffer*>(this + 1); }
  int32_t* offsets() { return reinterpret_cast<int32_t*>(buffers() + bindings()); }
  const int32_t* offsets() const { return reinterpret_cast<const int32_t*>(buffers() + bindings()); }

  user_buffer_draw() = default;
  user_buffer_draw(const user_buffer_draw&) = delete;
  ~user_buffer_draw() { std::destroy_n(buffers(), bindings()); }
};

struct draw_elements_packed_record {
  glthread_cmd_header header;
  uint8_t mode, type;
  uint16_t count;
  uint16_t indices;  // a byte offset into the element buffer
};

struct draw_elements_record {
  glthread_cmd_header header;
  uint8_t mode, type;
  int32_t count;
  uint64_t indices;
};

struct draw_elements_base_vertex_record {
  glthread_cmd_header header;
  uint8_t mode, type;
  int32_t count, instance_count, base_vertex;
  uint64_t indices;
};

struct draw_elements_base_instance_record {
  glthread_cmd_header header;
  uint8_t mode, type;
  int32_t count, instance_count;
  uint32_t base_instance;
  uint64_t indices;
};

struct draw_elements_draw_id_record {
  glthread_cmd_header header;
  uint8_t mode, type;
  int32_t count, instance_count, base_vertex;
  uint32_t base_instance, draw_id;
  uint64_t indices;
};
static_assert(offsetof(draw_elements_draw_id_record, indices) == 24);

// The executing entry points read these two, so their layout is theirs; the buffers and offsets follow.
static_assert(sizeof(draw_elements_user_buffer_record) == 48 && sizeof(draw_elements_user_buffer_packed_record) == 24);

using draw_arrays_user_buffer_command = user_buffer_draw<draw_arrays_user_buffer_record>;
using draw_elements_user_buffer_command = user_buffer_draw<draw_elements_user_buffer_record>;
using draw_elements_user_buffer_packed_command = user_buffer_draw<draw_elements_user_buffer_packed_record>;
static_assert(sizeof(draw_arrays_user_buffer_command) == sizeof(draw_arrays_user_buffer_record) &&
              sizeof(draw_elements_user_buffer_command) == sizeof(draw_elements_user_buffer_record) &&
              sizeof(draw_elements_user_buffer_packed_command) == sizeof(draw_elements_user_buffer_packed_record));

// The list of `T` at `offset` bytes from the start of `record`.
template <class T, class Record>
auto* list_at(Record& record, size_t offset) {
  constexpr bool read_only = std::is_const_v<Record>;
  using byte = std::conditional_t<read_only, const std::byte, std::byte>;
  return reinterpret_cast<std::conditional_t<read_only, const T, T>*>(reinterpret_cast<byte*>(&record) + offset);
}

constexpr size_t glthread_draws_of(int32_t draw_count) { return draw_count > 0 ? size_t(draw_count) : 0; }
// The pointer lists of a multi-draw record start at a pointer's alignment.
constexpr size_t glthread_align_to_pointer(size_t bytes) {
  return (bytes + alignof(void*) - 1) & ~(alignof(void*) - 1);
}

// Where the lists of a multi-draw-arrays record with d draws and n uploaded bindings lie, in bytes from its start.
struct multi_draw_arrays_layout {
  size_t firsts, counts, offsets, buffers, size;

  multi_draw_arrays_layout(size_t d, unsigned n);
};

// The firsts and counts, the offsets, and at the next pointer boundary the buffers follow the fixed fields.
struct multi_draw_arrays_user_buffer_record {
  glthread_cmd_header header;
  uint8_t mode;
  uint16_t size;
  int32_t draw_count;  // as passed
  uint32_t user_buffer_mask;

  multi_draw_arrays_layout layout() const {
    return {glthread_draws_of(draw_count), unsigned(std::popcount(user_buffer_mask))};
  }

  multi_draw_arrays_user_buffer_record() = default;
  multi_draw_arrays_user_buffer_record(const multi_draw_arrays_user_buffer_record&) = delete;
  ~multi_draw_arrays_user_buffer_record() {
    std::destroy_n(list_at<held_buffer>(*this, layout().buffers), std::popcount(user_buffer_mask));
  }
};
static_assert(sizeof(multi_draw_arrays_user_buffer_record) == 16);

inline multi_draw_arrays_layout::multi_draw_arrays_layout(size_t d, unsigned n) {
  firsts = sizeof(multi_draw_arrays_user_buffer_record);
  counts = firsts + sizeof(GLint) * d;
  offsets = counts + sizeof(GLsizei) * d;
  buffers = glthread_align_to_pointer(offsets + sizeof(int32_t) * n);
  size = buffers + sizeof(held_buffer) * n;
}

// The same for a multi-draw-elements record.
struct multi_draw_elements_layout {
  size_t counts, base_vertices, offsets, indices, buffers, size;

  multi_draw_elements_layout(size_t d, bool has_base_vertex, unsigned n);
};

// The counts, the base vertices, the offsets, and at the next pointer boundary the indices and the buffers follow the
// fixed fields.
struct multi_draw_elements_user_buffer_record {
  glthread_cmd_header header;
  uint8_t has_base_vertex;
  uint8_t mode, type;
  uint16_t size;
  int32_t draw_count;
  uint32_t user_buffer_mask;
  held_buffer index_buffer;  // null: the element buffer of the bound object

  multi_draw_elements_layout layout() const {
    return {glthread_draws_of(draw_count), bool(has_base_vertex), unsigned(std::popcount(user_buffer_mask))};
  }

  multi_draw_elements_user_buffer_record() = default;
  multi_draw_elements_user_buffer_record(const multi_draw_elements_user_buffer_record&) = delete;
  ~multi_draw_elements_user_buffer_record() {
    std::destroy_n(list_at<held_buffer>(*this, layout().buffers), std::popcount(user_buffer_mask));
  }
};
static_assert(sizeof(multi_draw_elements_user_buffer_record) == 24);

inline multi_draw_elements_layout::multi_draw_elements_layout(size_t d, bool has_base_vertex, unsigned n) {
  counts = sizeof(multi_draw_elements_user_buffer_record);
  base_vertices = counts + sizeof(GLsizei) * d;
  offsets = base_vertices + (has_base_vertex ? sizeof(GLint) * d : 0);
  indices = glthread_align_to_pointer(offsets + sizeof(int32_t) * n);
  buffers = indices + sizeof(const void*) * d;
  size = buffers + sizeof(held_buffer) * n;
}

struct draw_indirect_record {
  glthread_cmd_header header;
  uint8_t mode, type;  // the type only for elements
  uint64_t indirect;
};

struct multi_draw_indirect_record {
  glthread_cmd_header header;
  uint8_t mode, type;
  int32_t draw_count, stride;
  uint64_t indirect;
};
static_assert(sizeof(multi_draw_indirect_record) == 24);

struct multi_draw_indirect_count_record {
  glthread_cmd_header header;
  uint8_t mode, type;
  int32_t max_draw_count, stride;
  uint64_t indirect;
  uint64_t draw_count_offset;
};
static_assert(sizeof(multi_draw_indirect_count_record) == 32);

// glBufferSubData's data, once it is in the upload buffer, copied from there by the worker.
struct buffer_sub_data_copy_record {
  glthread_cmd_header header;
  bool named, ext_dsa;
  uint32_t source_offset;
  held_buffer source;
  GLuint target_or_name;
  int64_t offset, size;
};

}  // namespace brelind
