// The GL thread's part of a GL context: the work queue and its worker, the ring of command batches, the upload
// buffer, and the application thread's copies of the state that recording needs. The application's thread owns all
// of it except the fields marked as the worker's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <unordered_map>

#include "gl/glthread/batch.h"
#include "gl/glthread/vertex_arrays.h"
#include "gl/records/pixels/pixel_store.h"
#include "util/containers/bitset.h"
#include "util/memory/prepaid_ref.h"
#include "util/threads/thread_scheduler.h"

namespace brelind {

struct gl_buffer_object;

inline constexpr unsigned glthread_attrib_stack_depth = 16;
inline constexpr unsigned glthread_matrix_stack_count = 43;  // see glthread_state::matrix_index
inline constexpr int glthread_no_batch = -1;

// Groups of copies that a recorded call may have left unlike the executing side's state, since the call can still
// fail there. glGetIntegerv waits for the worker rather than answer from them; a reload makes them certain again.
enum glthread_uncertainty : uint8_t {
  glthread_uncertain_bindings = 1 << 0,      // a buffer bind that the executing side may refuse
  glthread_uncertain_list_effects = 1 << 1,  // what a called display list changed
  glthread_uncertain_program = 1 << 2,       // a program use or pipeline binding that may be refused
  glthread_uncertain_framebuffers = 1 << 3,  // a framebuffer bind that may be refused
};

// One glPushClientAttrib.
struct glthread_client_attrib {
  glthread_vao vao;
  GLuint array_buffer = 0;
  unsigned client_active_texture = 0;
  GLuint restart_index = 0;
  bool primitive_restart = false, primitive_restart_fixed_index = false;
  bool valid = false;  // pushed with GL_CLIENT_VERTEX_ARRAY_BIT
  // GL_CLIENT_PIXEL_STORE_BIT: the unpack parameters and the pixel buffer bindings.
  bool pixel_store_valid = false;
  pixelstore_attrib unpack;
  GLuint pixel_pack_buffer = 0, pixel_unpack_buffer = 0;
};

// One glPushAttrib, as far as the GL thread follows it.
struct glthread_server_attrib {
  GLbitfield mask = 0;
  unsigned active_texture = 0;
  GLenum16 matrix_mode = GL_MODELVIEW;
  bool blend = false, cull_face = false, depth_test = false, lighting = false, polygon_stipple = false;
};

// The buffer targets whose generic binding only the calls that write a buffer's contents look through, in the order
// of glthread_state::generic_buffers.
inline constexpr GLenum glthread_generic_buffer_targets[] = {GL_COPY_READ_BUFFER,
                                                             GL_COPY_WRITE_BUFFER,
                                                             GL_UNIFORM_BUFFER,
                                                             GL_TEXTURE_BUFFER,
                                                             GL_TRANSFORM_FEEDBACK_BUFFER,
                                                             GL_SHADER_STORAGE_BUFFER,
                                                             GL_ATOMIC_COUNTER_BUFFER,
                                                             GL_DISPATCH_INDIRECT_BUFFER,
                                                             GL_PARAMETER_BUFFER_ARB,
                                                             GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD};
inline constexpr unsigned glthread_generic_buffer_target_count = std::size(glthread_generic_buffer_targets);

struct glthread_state {
  // The ring, with the work queue and its worker. The batch being filled is always ring.current().
  record_ring<glthread_batch, glthread_batch_count> ring;
  glthread_batch* current_batch = nullptr;
  uint32_t used = 0;  // slots of the batch being filled
  // The slots at which the batch being filled has a record that holds references (glthread_append_owning).
  bitset<glthread_batch_slots> owning_records;

  bool enabled = false;  // the marshal table is the application's
  bool inside_begin_end = false;
  bool thread_sched_enabled = false;
  GLenum16 list_mode = 0;  // of the display list being compiled, or 0
  GLuint list_base = 0;
  unsigned list_call_depth = 0;  // of the application thread's walk of display lists
  uint32_t pin_counter = 0;
  thread_placement thread_sched_state;

  // The shared upload buffer, which stays mapped while it is here. Each upload hands out one of its prepaid references.
  prepaid_ref<gl_buffer_object> upload_buffer;
  uint8_t* upload_ptr = nullptr;
  uint32_t upload_offset = 0;

  bool primitive_restart = false, primitive_restart_fixed_index = false;
  bool primitive_restart_any = false;
  GLuint restart_index = 0;
  std::array<uint32_t, 4> restart_index_by_size{};  // by index size in bytes less 1; that of 3 bytes is unused

  glthread_vao_table vao_table;
  glthread_vao* current_vao = nullptr;
  glthread_vao* last_looked_up_vao = nullptr;
  glthread_vao default_vao;

  std::array<glthread_client_attrib, glthread_attrib_stack_depth> client_attrib_stack;
  int client_attrib_stack_top = 0;

  unsigned client_active_texture = 0;
  GLuint array_buffer = 0, draw_indirect_buffer = 0, pixel_pack_buffer = 0, pixel_unpack_buffer = 0, query_buffer = 0;
  // The bindings of glthread_generic_buffer_targets, each with a bit in the masks: `present`, the targets that this
  // context has (a bind to another is refused); `unknown`, those whose last bind the executing side may have refused
  // for state that the copies lack, such as an active transform feedback. A binding that is not present, or unknown,
  // names no buffer as far as the copies go.
  std::array<GLuint, glthread_generic_buffer_target_count> generic_buffers{};
  uint16_t generic_buffers_present = 0, generic_buffers_unknown = 0;
  static_assert(glthread_generic_buffer_target_count <= 16);

  // The newest batch that links or deletes a program, or ends or deletes a display list; the worker resets them.
  std::atomic<int32_t> last_program_change_batch = glthread_no_batch;
  std::atomic<int32_t> last_dlist_change_batch = glthread_no_batch;

  unsigned active_texture = 0;  // only units that exist
  GLenum16 matrix_mode = GL_MODELVIEW;
  // 0 modelview, 1 projection, 2 to 9 program matrices, 10 to 41 texture units 0 to 31, 42 none.
  unsigned matrix_index = 0;
  std::array<glthread_server_attrib, glthread_attrib_stack_depth> attrib_stack;
  int attrib_stack_depth = 0;
  // The entries below this depth were pushed while the executing side kept the stack alone: their copies are unknown.
  int attrib_stack_unknown_below = 0;
  std::array<int, glthread_matrix_stack_count> matrix_stack_depth{};  // each one less than the GL depth

  bool blend = false, depth_test = false, cull_face = false, debug_output_synchronous = false, lighting = false,
       polygon_stipple = false;

  // The sizes that this context's glBufferData and glBufferStorage calls gave, by buffer name, where the call names
  // the buffer, and those read from the executing side after a call made directly: all that the GL thread knows of a
  // buffer's size. Another context that shares the buffer may change it unseen, and the executing side may refuse
  // the call that gave it. A buffer without a size here has its contents calls executed directly.
  std::unordered_map<GLuint, GLsizeiptr> buffer_sizes;

  GLuint draw_framebuffer = 0, read_framebuffer = 0, current_program = 0;
  uint8_t uncertain = 0;  // glthread_uncertainty

  // The newest records that a later call may still extend; each is null unless it is in the batch being filled.
  glthread_cmd_header* last_call_list = nullptr;
  glthread_cmd_header* last_bind_buffer_prev = nullptr;
  glthread_cmd_header* last_bind_buffer = nullptr;

  // The worker's, while it executes a batch.
  uint32_t lock_check_counter = 0;
  bool hold_shared_locks = false;

  pixelstore_attrib unpack;  // its buffer is not used here
};

}  // namespace brelind
