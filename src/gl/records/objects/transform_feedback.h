// Transform feedback objects: the buffers that the last vertex stage is recorded into, and the state of the recording.
// They are not shared between contexts.
#pragma once

#include <array>
#include <string>

#include "compiler/program/gl_maxima.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/objects/name_table.h"
#include "pipe/interface/resource.h"

namespace brelind {

struct gl_program;
struct shader_program;

struct transform_feedback_binding {
  // What can be written, in whole words.
  GLsizeiptr effective_size() const;

  ref<gl_buffer_object> buffer;
  GLintptr offset = 0;
  GLsizeiptr requested_size = 0;  // 0: up to the buffer's end
};

struct gl_transform_feedback_object {
  explicit gl_transform_feedback_object(GLuint name);
  ~gl_transform_feedback_object();
  gl_transform_feedback_object& operator=(gl_transform_feedback_object&&);

  bool is_recording() const { return active && !paused; }

  GLuint name;
  bool active = false, paused = false;
  bool ended_anytime = false, ever_bound = false;
  GLenum16 mode = GL_POINTS;
  uint64_t gles_remaining_prims = 0;  // OpenGL ES 3.0 refuses draws that would overflow a buffer
  ref<gl_program> program;            // while active
  std::array<transform_feedback_binding, MAX_FEEDBACK_BUFFERS> bindings;
  std::string label;

  std::array<ref<stream_output_target>, MAX_FEEDBACK_BUFFERS> targets;
  // By stream: the target that knows how many vertices the last recording has captured.
  std::array<ref<stream_output_target>, MAX_VERTEX_STREAMS> draw_count_targets;
};

struct transform_feedback_state {
  gl_transform_feedback_object* current = &default_object;
  gl_transform_feedback_object default_object{0};
  owning_name_table<gl_transform_feedback_object> objects;
};

}  // namespace brelind
