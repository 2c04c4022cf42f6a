// The GL_FEEDBACK and GL_SELECT render modes, in which primitives are reported to the application and not rasterised.
// The state tracker reports them through the functions here.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/state/matrix.h"

namespace brelind {

// An application's array. Values that do not fit are only counted, and so are all of them when a select buffer was
// given a size but no array.
template <class T>
struct report_buffer {
  void push(T value) {
    if (count < size && data) data[count] = value;
    ++count;
  }
  bool overflowed() const { return count > size; }

  T* data = nullptr;
  uint32_t size = 0;
  uint64_t count = 0;
};

struct feedback_state {
  GLenum16 type = GL_2D;
  report_buffer<GLfloat> buffer;
};

inline constexpr unsigned MAX_NAME_STACK_DEPTH = 64;

// Accelerated selection: draws write into the current slot of a buffer, which is read when it is full.
struct select_result_slot {
  // Widens the depth range by another slot's, if that one was hit.
  void include(const select_result_slot& other) {
    if (other.hit) *this = {true, std::min(min_z, other.min_z), std::max(max_z, other.max_z)};
  }

  uint32_t hit = 0;
  uint32_t min_z = ~0u, max_z = 0;
};
inline constexpr unsigned SELECT_RESULT_SLOTS = 256;

struct select_state {
  // The names as they were for some draws whose results have not been read yet.
  struct saved_stack {
    select_result_slot cpu_hit;
    bool result_used;
    uint8_t depth;
    std::array<GLuint, MAX_NAME_STACK_DEPTH> names;
  };

  report_buffer<GLuint> buffer;
  unsigned hits = 0;
  unsigned name_stack_depth = 0;
  std::array<GLuint, MAX_NAME_STACK_DEPTH> name_stack{};
  select_result_slot hit;  // since the names last changed

  // With context_constants::hw_accel_select.
  std::vector<saved_stack> saved_stacks;
  ref<gl_buffer_object> result_buffer;
  uint32_t result_offset = 0;  // of the current slot, in bytes
  bool result_used = false;    // set by whoever draws into it
};

void feedback_token(gl_context& ctx, float value);
void feedback_vertex(gl_context& ctx, const vec4f& window, const vec4f& color, const vec4f& texcoord);
// Something was hit at this window depth.
void update_hw_select_depth_range(gl_context& ctx, float z);

}  // namespace brelind
