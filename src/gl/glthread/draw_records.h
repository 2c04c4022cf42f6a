// The records of the draws, written by the draw marshal functions and read by their replay functions. The mode is
// stored as min(mode, 255) and the index type counted from GL_BYTE, clamped to 0..6: both stay invalid if they were.
// The user-buffer records list the uploaded vertex buffers and their offsets behind their fixed fields, one entry
// for each bit of their mask; the record owns one reference to each buffer, and to its index buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/glthread/batch.h"
#include "gl/main/draw/user_buffer_records.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_buffer_object;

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
  // Then the buffers and their offsets.
};
static_assert(sizeof(draw_arrays_user_buffer_record) == 32);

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

struct multi_draw_arrays_user_buffer_record {
  glthread_cmd_header header;
  uint8_t mode;
  uint16_t size;
  int32_t draw_count;  // as passed
  uint32_t user_buffer_mask;
  // Then the firsts and counts, the offsets, and at the next 8-byte boundary the buffers.
};
static_assert(sizeof(multi_draw_arrays_user_buffer_record) == 16);

struct multi_draw_elements_user_buffer_record {
  glthread_cmd_header header;
  uint8_t has_base_vertex;
  uint8_t mode, type;
  uint16_t size;
  int32_t draw_count;
  uint32_t user_buffer_mask;
  gl_buffer_object* index_buffer;  // null: the element buffer of the bound object
  // Then the counts, the base vertices, the offsets, and at the next 8-byte boundary the indices and the buffers.
};
static_assert(sizeof(multi_draw_elements_user_buffer_record) == 24);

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

// Where the lists of a user-buffer record lie.
struct glthread_upload_lists {
  gl_buffer_object** buffers;
  int32_t* offsets;
};

}  // namespace brelind
