// The draw commands whose counts come from memory or from a transform feedback object.

#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/draw/submission.h"
#include "gl/main/objects/transform_feedback_commands.h"
#include "gl/state_tracker/draw.h"
#include "pipe/interface/draw.h"

namespace brelind {
namespace {

// The arguments of one indirect draw, gathered so that the entry points can share draw_indirect.
// `type` is set for indexed draws alone and so also selects the command layout. `indirect` is
// either a client address or a byte offset into the GL_DRAW_INDIRECT_BUFFER binding; draw_indirect
// decides which.
struct indirect_call {
  bool indexed() const { return type.has_value(); }
  GLsizei command_size() const {
    return indexed() ? sizeof(pipe_draw_elements_command) : sizeof(pipe_draw_arrays_command);
  }
  // A stride of 0 means that the commands are tightly packed.
  GLsizei step() const { return stride ? stride : command_size(); }
  GLintptr offset() const { return reinterpret_cast<GLintptr>(indirect); }

  template <class Command>
  Command client_command(GLsizei draw) const {
    // Read as unaligned because nothing checks the alignment of a client pointer. The index is
    // widened before the multiplication, so that a long list can't overflow 32 bits.
    return load_unaligned<Command>(static_cast<const std::byte*>(indirect) + ptrdiff_t{draw} * step());
  }

  const char* caller;
  GLenum mode;
  std::optional<GLenum> type;
  const void* indirect;
  GLsizei draw_count = 1;
  GLsizei stride = 0;
  std::optional<GLintptr> count_offset;  // in GL_PARAMETER_BUFFER; `draw_count` is then the upper bound
  bool multi = false;                    // a glMultiDraw*Indirect* command
};

// Only the compatibility profile may read commands from client memory, and a bound indirect buffer
// takes precedence there too.
bool commands_are_in_client_memory(const gl_context& ctx) { return ctx.is_compat() && !ctx.buffers.draw_indirect; }

// Runs before the size arithmetic and the draw loops, which count on a draw count and stride that
// aren't negative.
bool validate_count_and_stride(gl_context& ctx, const indirect_call& call) {
  if (call.draw_count < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(primcount < 0)", call.caller);
  if (call.stride < 0 || call.stride % sizeof(uint32_t))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(stride %% 4)", call.caller);
  return true;
}

// Checks one buffer that the draw reads parameters from, either the commands or the draw count. A
// misaligned offset is reported first, as GL_INVALID_VALUE; a buffer that is absent, exclusively
// mapped or too short gives GL_INVALID_OPERATION.
GLenum source_buffer_error(const ref<gl_buffer_object>& buffer, GLintptr offset, int64_t size) {
  if (offset % sizeof(uint32_t)) return GL_INVALID_VALUE;
  if (!buffer || buffer->is_mapped_exclusively() || !range_fits(offset, size, buffer->size))
    return GL_INVALID_OPERATION;
  return GL_NO_ERROR;
}

// Returns the first error found, so the order of the tests decides which one the application sees
// when several apply.
GLenum buffer_draw_error(gl_context& ctx, const indirect_call& call) {
  const gl_vertex_array_object& vao = *ctx.array.current_vao;
  if (call.indexed() && !is_index_type(*call.type)) return GL_INVALID_ENUM;
  if (call.indexed() && !vao.element_buffer) return GL_INVALID_OPERATION;
  // Outside the compatibility profile, the default vertex array object can't be drawn from.
  if (!ctx.is_compat() && ctx.array.default_vao == &vao) return GL_INVALID_OPERATION;
  // In ES each enabled attribute must take its data from a buffer for an indirect draw.
  if (ctx.is_es() && vao.enabled & ~vao.attribs_with_buffer) return GL_INVALID_OPERATION;
  if (const GLenum error = draw_error_for_mode(ctx, call.mode)) return error;
  if (ctx.is_es() && !ctx.extensions[gl_extension::OES_geometry_shader] &&
      ctx.transform_feedback.current->is_recording())
    return GL_INVALID_OPERATION;

  // The last command needs its own size but not a full stride after it. Three 16-byte commands at
  // stride 32 take 2 * 32 + 16 = 80 bytes. For the count variants this uses the upper bound, so
  // the buffer must hold that many commands even if the stored count is lower.
  const int64_t size = call.draw_count ? int64_t{call.draw_count - 1} * call.step() + call.command_size() : 0;
  if (const GLenum error = source_buffer_error(ctx.buffers.draw_indirect, call.offset(), size)) return error;
  return call.count_offset ? source_buffer_error(ctx.buffers.parameter, *call.count_offset, sizeof(GLsizei))
                           : GL_NO_ERROR;
}

void draw_from_buffer(gl_context& ctx, const indirect_call& call) {
  // A count of 0 is still checked for errors before it ends as a draw of nothing.
  if (!passes(ctx, buffer_draw_error(ctx, call), call.caller) || call.draw_count == 0) return;
  if (call.indexed() && !ctx.array.current_vao->element_buffer->resource) return;
  // The driver reads the commands itself, so neither they nor the stored count are looked at here.
  // A null count buffer means that draw_count is the exact number.
  st_draw_indirect(ctx, call.mode, call.type.value_or(GL_NONE), call.offset(),
                   call.count_offset ? ctx.buffers.parameter->resource.get() : nullptr, call.count_offset.value_or(0),
                   call.draw_count, call.step());
}

// One command in client memory is checked and drawn as the instanced draw that it stands for.
void draw_one_client_command(const indirect_call& call) {
  if (call.indexed()) {
    const auto command = call.client_command<pipe_draw_elements_command>(0);
    // The command counts in indices while the entry point takes a byte offset, so first_index 6
    // with GL_UNSIGNED_SHORT becomes 12. The widening comes before the shift, to keep the high
    // bits on 64-bit platforms.
    const auto offset = uintptr_t{command.first_index} << index_size_log2(*call.type);
    return glDrawElementsInstancedBaseVertexBaseInstance(
        call.mode, GLsizei(command.count), *call.type, reinterpret_cast<const void*>(offset),
        GLsizei(command.instance_count), command.base_vertex, command.base_instance);
  }
  const auto command = call.client_command<pipe_draw_arrays_command>(0);
  glDrawArraysInstancedBaseInstance(call.mode, GLint(command.first), GLsizei(command.count),
                                    GLsizei(command.instance_count), command.base_instance);
}

// A list of commands in client memory is checked only as a draw of its mode.
void draw_client_arrays(gl_context& ctx, const indirect_call& call) {
  if (!passes(ctx, draw_error_for_mode(ctx, call.mode), "glDrawArrays")) return;
  st_validate_state(ctx, ATOMS_FOR_DRAW);
  for (GLsizei draw = 0; draw < call.draw_count; ++draw) {
    const auto command = call.client_command<pipe_draw_arrays_command>(draw);
    const pipe_draw_start_count_bias range{command.first, command.count, 0};
    // An empty command is skipped, but the draw id still comes from its place in the list, so
    // later commands keep their numbers.
    if (command.count && command.instance_count)
      ctx.draw.hook(ctx, array_draw_info(call.mode, command.instance_count, command.base_instance),
                    ctx.draw.draw_id_offset + draw, nullptr, {&range, 1});
  }
}

void draw_client_elements(gl_context& ctx, const indirect_call& call) {
  // Not null here, because draw_indirect refuses indexed client commands without an element
  // buffer.
  gl_buffer_object* buffer = ctx.array.current_vao->element_buffer.get();
  if (!passes(ctx, indexed_draw_error(ctx, call.mode, *call.type), "glDrawElements") || !buffer->resource) return;
  st_validate_state(ctx, ATOMS_FOR_DRAW);
  for (GLsizei draw = 0; draw < call.draw_count; ++draw) {
    const auto command = call.client_command<pipe_draw_elements_command>(draw);
    const pipe_draw_start_count_bias range{command.first_index, command.count, command.base_vertex};
    if (command.count && command.instance_count)
      submit_indexed_draw(
          ctx, buffer,
          indexed_draw_info(ctx, call.mode, *call.type, buffer, command.instance_count, command.base_instance),
          ctx.draw.draw_id_offset + draw, {&range, 1});
  }
}

// Common path of the indirect entry points, apart from transform feedback draws. It picks where
// the commands are read from: the count variants use buffers in any case, and the others use
// client memory only for a non-null pointer in the compatibility profile with no indirect buffer
// bound.
void draw_indirect(const indirect_call& call) {
  const draw_command draw;
  gl_context& ctx = draw.ctx;
  // A null pointer is an offset for which no buffer has been bound.
  const bool client_memory = !call.count_offset && call.indirect && commands_are_in_client_memory(ctx);
  // Client indices come only from an element array buffer, even without error checks.
  if (client_memory && call.indexed() && !ctx.array.current_vao->element_buffer)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(no buffer bound to GL_ELEMENT_ARRAY_BUFFER)", call.caller);
  // A single command has the default count 1 and stride 0, so it can skip the check of both. A
  // multi draw goes on to the list path even when its count is 1.
  if (client_memory && !call.multi) return draw_one_client_command(call);
  if (!validate_count_and_stride(ctx, call)) return;
  if (!client_memory) return draw_from_buffer(ctx, call);
  if (call.indexed())
    draw_client_elements(ctx, call);
  else
    draw_client_arrays(ctx, call);
}

// `object` is null when the name isn't known. An object whose feedback has never ended has no
// vertex count to draw with, hence the last error.
GLenum feedback_draw_error(gl_context& ctx, GLenum mode, const gl_transform_feedback_object* object, GLuint stream,
                           GLsizei instances) {
  if (!object || !object->ever_bound || stream >= ctx.consts.max_vertex_streams || instances < 0)
    return GL_INVALID_VALUE;
  if (const GLenum error = draw_error_for_mode(ctx, mode)) return error;
  return object->ended_anytime ? GL_NO_ERROR : GL_INVALID_OPERATION;
}

}  // namespace

void glDrawArraysIndirect(GLenum mode, const void* indirect) {
  draw_indirect({__func__, mode, std::nullopt, indirect});
}

void glDrawElementsIndirect(GLenum mode, GLenum type, const void* indirect) {
  draw_indirect({__func__, mode, type, indirect});
}

void glMultiDrawArraysIndirect(GLenum mode, const void* indirect, GLsizei draw_count, GLsizei stride) {
  draw_indirect({__func__, mode, std::nullopt, indirect, draw_count, stride, std::nullopt, true});
}

void glMultiDrawElementsIndirect(GLenum mode, GLenum type, const void* indirect, GLsizei draw_count, GLsizei stride) {
  draw_indirect({__func__, mode, type, indirect, draw_count, stride, std::nullopt, true});
}

void glMultiDrawArraysIndirectCount(GLenum mode, const void* indirect, GLintptr count_offset, GLsizei max_draw_count,
                                    GLsizei stride) {
  draw_indirect(
      {"glMultiDrawArraysIndirectCountARB", mode, std::nullopt, indirect, max_draw_count, stride, count_offset, true});
}

void glMultiDrawElementsIndirectCount(GLenum mode, GLenum type, const void* indirect, GLintptr count_offset,
                                      GLsizei max_draw_count, GLsizei stride) {
  draw_indirect(
      {"glMultiDrawElementsIndirectCountARB", mode, type, indirect, max_draw_count, stride, count_offset, true});
}

void glDrawTransformFeedbackStreamInstanced(GLenum mode, GLuint name, GLuint stream, GLsizei instances) {
  const draw_command draw;
  gl_context& ctx = draw.ctx;
  const gl_transform_feedback_object* object = lookup_transform_feedback(ctx, name);
  if (!passes(ctx, feedback_draw_error(ctx, mode, object, stream, instances), "glDrawTransformFeedback*")) return;
  // The vertex count comes from the target recorded for this stream and isn't read back here. If
  // the stream has no target, nothing is drawn and no error is raised.
  const pipe_draw_indirect_info indirect{.count_from_stream_output = object->draw_count_targets[stream]};
  if (!indirect.count_from_stream_output || instances == 0) return;
  // Left all zero, since the count is taken from the stream output target.
  const pipe_draw_start_count_bias range{};
  st_validate_state(ctx, ATOMS_FOR_DRAW);
  ctx.draw.hook(ctx, array_draw_info(mode, instances), 0, &indirect, {&range, 1});
}

void glDrawTransformFeedback(GLenum mode, GLuint name) { glDrawTransformFeedbackStreamInstanced(mode, name, 0, 1); }

void glDrawTransformFeedbackStream(GLenum mode, GLuint name, GLuint stream) {
  glDrawTransformFeedbackStreamInstanced(mode, name, stream, 1);
}

void glDrawTransformFeedbackInstanced(GLenum mode, GLuint name, GLsizei instances) {
  glDrawTransformFeedbackStreamInstanced(mode, name, 0, instances);
}

}  // namespace brelind
