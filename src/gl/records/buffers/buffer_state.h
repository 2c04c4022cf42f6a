// The context's buffer binding points. GL_ARRAY_BUFFER lies with the vertex arrays, GL_ELEMENT_ARRAY_BUFFER in the
// vertex array object, the pixel buffers in the pixel store state, and indexed feedback buffers in their object.
#pragma once

#include "compiler/program/gl_maxima.h"
#include "gl/records/buffers/buffer_object.h"

namespace brelind {

// An indexed binding point. Without a buffer, offset and size are -1.
struct buffer_binding {
  ref<gl_buffer_object> buffer;
  GLintptr offset = -1;
  GLsizeiptr size = -1;
  bool automatic_size = false;  // the whole buffer, whatever its size is when it is used
};

struct buffer_state {
  ref<gl_buffer_object> copy_read, copy_write;
  ref<gl_buffer_object> draw_indirect, parameter, dispatch_indirect;
  ref<gl_buffer_object> texture, query, external_virtual_memory;
  ref<gl_buffer_object> uniform, shader_storage, atomic_counter, transform_feedback;  // the generic binding points

  std::array<buffer_binding, MAX_COMBINED_UNIFORM_BUFFERS> uniform_bindings;
  std::array<buffer_binding, MAX_COMBINED_SHADER_STORAGE_BUFFERS> shader_storage_bindings;
  std::array<buffer_binding, MAX_COMBINED_ATOMIC_BUFFERS> atomic_bindings;

  bool table_locked = false;  // the GL thread's worker holds the share group's buffer table for a whole batch
  unsigned store_locks = 0;   // how many times this context holds the share group's buffer store lock
};

// Refers to a binding point, or to none where the context lacks the target.
class buffer_binding_point {
 public:
  buffer_binding_point() = default;
  buffer_binding_point(ref<gl_buffer_object>& slot) : slot_(&slot) {}

  bool exists() const { return slot_; }
  gl_buffer_object* get() const { return slot_->get(); }
  void set(gl_buffer_object* buffer) const { slot_->reset(buffer); }

 private:
  ref<gl_buffer_object>* slot_ = nullptr;
};

}  // namespace brelind
