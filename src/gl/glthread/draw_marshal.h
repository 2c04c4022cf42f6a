// The application thread's side of the draws: recorded as they are when they read only buffer objects; otherwise the
// client memory that they read is uploaded first, or a small indexed draw becomes immediate-mode vertices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_buffer_object;
struct gl_context;

enum class draw_checks : bool { on, off };  // off: a no-error context

struct array_draw {
  GLenum mode;
  GLint first;
  GLsizei count;
  GLsizei instances = 1;
  GLuint base_instance = 0;
  uint32_t draw_id = 0;
};

struct element_draw {
  GLenum mode;
  GLsizei count;
  GLenum type;
  const void* indices;
  GLsizei instances = 1;
  GLint base_vertex = 0;
  GLuint base_instance = 0;
  uint32_t draw_id = 0;
  bool has_range = false;
  GLuint range_start = 0, range_end = 0;
};

inline constexpr GLuint glthread_max_draw_mode = 31;

inline bool glthread_is_index_type(GLenum type) {
  return type == GL_UNSIGNED_BYTE || type == GL_UNSIGNED_SHORT || type == GL_UNSIGNED_INT;
}
inline uint32_t glthread_index_size(GLenum type) { return 1u << ((type - GL_UNSIGNED_BYTE) >> 1); }
bool glthread_context_is_lost(const gl_context& ctx);
// The bindings that a draw uploads; none in the core profile, which has no client arrays.
uint32_t glthread_draw_user_buffer_mask(const gl_context& ctx);

// Neither is for a draw that is compiled into a display list.
void record_draw_arrays(gl_context& ctx, const array_draw& draw, draw_checks checks);
void record_draw_elements(gl_context& ctx, const element_draw& draw, draw_checks checks);

// Indirect draws that need client memory, after waiting for the worker: each command is recorded as a single draw.
// False, with nothing recorded, for a call that the executing side must refuse as a whole.
bool glthread_expand_indirect_arrays(gl_context& ctx, GLenum mode, const void* indirect, GLsizei draw_count,
                                     GLsizei stride);
bool glthread_expand_indirect_elements(gl_context& ctx, GLenum mode, GLenum type, const void* indirect,
                                       GLsizei draw_count, GLsizei stride);
// The draw count of a count-from-buffer draw, at most the maximum; nothing where the executing side must refuse it.
std::optional<GLsizei> glthread_read_parameter_count(gl_context& ctx, GLintptr offset, GLsizei max_draw_count);

// The uploaded bindings of a user-buffer draw, in ascending binding order.
struct user_vertex_uploads {
  static constexpr unsigned max_bindings = 32;  // one for each bit of the mask

  uint32_t mask = 0;
  unsigned count = 0;
  std::array<ref<gl_buffer_object>, max_bindings> buffers;
  int32_t offsets[max_bindings];

  // Moves the buffers, with their references, into a record's list at `at`.
  void move_buffers_to(ref<gl_buffer_object>* at);
};

// False after recording GL_OUT_OF_MEMORY; then nothing is held.
bool upload_user_vertices(gl_context& ctx, uint32_t mask, uint32_t start_vertex, uint64_t vertex_count,
                          uint32_t start_instance, uint32_t instance_count, user_vertex_uploads& uploads);

// A draw of indices that the application's thread can read, made of immediate-mode calls. The first says whether
// every enabled attribute of the bound object has a format that these calls can send.
bool glthread_can_unroll(const gl_context& ctx);
void glthread_unroll_draw_elements(gl_context& ctx, GLenum mode, GLsizei count, GLenum type, const void* indices,
                                   GLint base_vertex);

}  // namespace brelind
