// The GL thread's records of indexed draws whose indices it has uploaded. glDrawElementsUserBuf and
// glDrawElementsUserBufPacked take their addresses; the GL thread owns the bytes that are marked as its own. The GL
// thread holds a reference to the index buffer until the call has returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/records/buffers/buffer_object.h"
#include "util/memory/ref.h"

namespace brelind {

struct draw_elements_user_buffer_record {
  uint16_t command_id;  // the GL thread's
  uint8_t mode;
  uint8_t type;           // counted from GL_BYTE
  uint32_t command_size;  // the GL thread's
  int32_t count, instance_count, base_vertex;
  uint32_t base_instance, draw_id;
  uint32_t user_buffer_mask;  // the GL thread's
  const void* indices;
  ref<gl_buffer_object> index_buffer;  // null: the bound one
};
static_assert(offsetof(draw_elements_user_buffer_record, index_buffer) == 40);

struct draw_elements_user_buffer_packed_record {
  uint16_t command_id;  // the GL thread's
  uint8_t mode;
  uint8_t type;           // counted from GL_BYTE
  uint16_t command_size;  // the GL thread's
  uint16_t count;
  uint32_t user_buffer_mask;  // the GL thread's
  uint32_t indices;
  ref<gl_buffer_object> index_buffer;  // null: the bound one
};
static_assert(offsetof(draw_elements_user_buffer_packed_record, index_buffer) == 16);

}  // namespace brelind
