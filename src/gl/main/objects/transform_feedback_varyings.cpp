// The outputs that a program is to record at its next link, and those that it does record.

#include <algorithm>
#include <new>

#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/objects/object_names.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

constexpr std::string_view next_buffer = "gl_NextBuffer";

// Each marker is in the table once, so the count is 0 or 1 and converts to the answer.
bool is_layout_marker(std::string_view name) {
  constexpr std::string_view markers[] = {next_buffer, "gl_SkipComponents1", "gl_SkipComponents2", "gl_SkipComponents3",
                                          "gl_SkipComponents4"};
  return std::ranges::count(markers, name);
}

// Runs before the program lookup, so these errors take precedence over one about the program name.
// The first check that fails is the one recorded.
bool validate_request(gl_context& ctx, GLsizei count, GLenum mode) {
  if (ctx.transform_feedback.current->active)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "glTransformFeedbackVaryings(current object is active)");
  if (mode != GL_INTERLEAVED_ATTRIBS && mode != GL_SEPARATE_ATTRIBS)
    return gl_refuse(ctx, GL_INVALID_ENUM, "glTransformFeedbackVaryings(bufferMode)");
  // The sign is tested first, so the unsigned cast sees no negative count. Interleaved mode has no
  // upper limit here.
  if (count < 0 || (mode == GL_SEPARATE_ATTRIBS && unsigned(count) > ctx.consts.max_transform_feedback_buffers))
    return gl_refuse(ctx, GL_INVALID_VALUE, "glTransformFeedbackVaryings(count=%d)", count);
  return true;
}

// Without ARB_transform_feedback3 the markers get no check here and pass as ordinary names.
bool validate_markers(gl_context& ctx, std::span<const GLchar* const> names, GLenum mode) {
  if (!ctx.extensions[gl_extension::ARB_transform_feedback3]) return true;
  if (mode == GL_SEPARATE_ATTRIBS) {
    const auto marker = std::ranges::find_if(names, is_layout_marker);
    if (marker == names.end()) return true;
    return gl_refuse(ctx, GL_INVALID_OPERATION, "glTransformFeedbackVaryings(SEPARATE_ATTRIBS,varying=%s)", *marker);
  }
  // Each gl_NextBuffer moves on to one more buffer, so n of them need n + 1. With a maximum of 4,
  // three pass and the fourth is refused.
  if (std::count(names.begin(), names.end(), next_buffer) < ctx.consts.max_transform_feedback_buffers) return true;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "glTransformFeedbackVaryings(too many gl_NextBuffer occurrences)");
}

// The index counts only the varyings among the resources, since the decrement runs only after the
// interface matches. For index 1 in uniform, varying A, varying B, the uniform is passed over, A
// lowers the index to 0 and B is returned.
const transform_feedback_varying* find_varying(const shader_program& program, GLuint index) {
  for (const program_resource& resource : program.data->resources)
    if (resource.interface == GL_TRANSFORM_FEEDBACK_VARYING && index-- == 0)
      return &resource.as<transform_feedback_varying>();
  return nullptr;
}

}  // namespace

template <validation V>
void glTransformFeedbackVaryings(GLuint name, GLsizei count, const GLchar* const* varyings, GLenum mode) {
  gl_context& ctx = current_context();
  if (V == validation::on && !validate_request(ctx, count, mode)) return;
  const held_program program = lookup_shader_program_checked(ctx, name, __func__, program_access::change);
  const std::span names = array_argument(varyings, count);
  if (!program || (V == validation::on && !validate_markers(ctx, names, mode))) return;
  program->xfb_varying_names.clear();
  try {
    program->xfb_varying_names.assign(names.begin(), names.end());
  } catch (const std::bad_alloc&) {
    // A failed copy leaves an empty list and the old buffer mode, not part of the new request.
    program->xfb_varying_names.clear();
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glTransformFeedbackVaryings()");
  }
  program->xfb_buffer_mode = mode;
}

void glGetTransformFeedbackVarying(GLuint program_name, GLuint index, GLsizei buf_size, GLsizei* length, GLsizei* size,
                                   GLenum* type, GLchar* name) {
  gl_context& ctx = current_context();
  const held_program program = lookup_shader_program_checked(ctx, program_name, __func__);
  if (!program) return;
  // Reads the program's resource list, not xfb_varying_names, so names set since then do not show
  // here.
  const transform_feedback_varying* varying = find_varying(*program, index);
  if (!varying) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetTransformFeedbackVarying(index=%u)", index);
  const GLsizei copied = copy_to_application(varying->name.string, buf_size, name);
  if (length) *length = copied;
  if (size) *size = varying->size;
  if (type) *type = varying->type;
}

}  // namespace brelind
