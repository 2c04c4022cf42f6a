// glGetIntegerv answered on the application's thread from the copies, without waiting for the worker, for the names
// whose answer the copies are sure of; every other name, and every name while the answer may differ, waits and is
// executed directly.

#include <atomic>
#include <optional>

#include "gl/glthread/lifecycle.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/matrix_stacks.h"
#include "gl/glthread/record.h"
#include "gl/glthread/reload.h"
#include "gl/glthread/vertex_arrays.h"
#include "gl/main/queries/state_query.h"
#include "gl/main/shaders/program_resources.h"
#include "gl/main/state/enable.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

std::optional<GLint> stack_depth(const glthread_state& gt, unsigned index) {
  if (index == glthread_no_stack || gt.uncertain & glthread_uncertain_list_effects) return std::nullopt;
  return gt.matrix_stack_depth[index] + 1;
}

std::optional<GLint> array_enabled(gl_context& ctx, GLenum array) {
  const glthread_state& gt = *ctx.glthread;
  const int attrib = glthread_attrib_of_array(ctx, array);
  if (attrib < 0 || attrib >= int(VERT_ATTRIB_MAX) || gt.uncertain & glthread_uncertain_list_effects)
    return std::nullopt;
  return GLint(gt.current_vao->user_enabled >> attrib & 1);
}

std::optional<GLint> binding(const glthread_state& gt, GLuint name) {
  if (gt.uncertain & glthread_uncertain_bindings) return std::nullopt;
  return GLint(name);
}

// The answer, or nothing where the copies are not sure of it.
std::optional<GLint> tracked_answer(gl_context& ctx, GLenum pname) {
  const glthread_state& gt = *ctx.glthread;
  const bool after_lists = gt.uncertain & glthread_uncertain_list_effects;
  switch (pname) {
    case GL_MATRIX_MODE:
      if (after_lists) return std::nullopt;
      return GLint(gt.matrix_mode);
    case GL_MODELVIEW_STACK_DEPTH: return stack_depth(gt, glthread_modelview_stack);
    case GL_PROJECTION_STACK_DEPTH: return stack_depth(gt, glthread_projection_stack);
    case GL_TEXTURE_STACK_DEPTH:
      // A unit without texture coordinates has no stack: the executing side reports the error.
      if (gt.active_texture >= ctx.consts.max_texture_coord_units) return std::nullopt;
      return stack_depth(gt, glthread_texture_stacks + gt.active_texture);
    case GL_CURRENT_MATRIX_STACK_DEPTH_ARB:
      if (gt.matrix_index == glthread_no_stack) return after_lists ? std::nullopt : std::optional<GLint>(1);
      return stack_depth(gt, gt.matrix_index);
    case GL_ATTRIB_STACK_DEPTH:
      if (after_lists) return std::nullopt;
      return gt.attrib_stack_depth;
    case GL_CLIENT_ATTRIB_STACK_DEPTH: return gt.client_attrib_stack_top;
    case GL_ACTIVE_TEXTURE:
      if (after_lists) return std::nullopt;
      return GLint(GL_TEXTURE0 + gt.active_texture);
    case GL_CLIENT_ACTIVE_TEXTURE: return GLint(GL_TEXTURE0 + gt.client_active_texture);
    case GL_VERTEX_ARRAY:
    case GL_NORMAL_ARRAY:
    case GL_COLOR_ARRAY:
    case GL_INDEX_ARRAY:
    case GL_TEXTURE_COORD_ARRAY:
    case GL_EDGE_FLAG_ARRAY:
    case GL_FOG_COORD_ARRAY:
    case GL_SECONDARY_COLOR_ARRAY:
    case GL_POINT_SIZE_ARRAY_OES: return array_enabled(ctx, pname);
    case GL_ARRAY_BUFFER_BINDING: return binding(gt, gt.array_buffer);
    case GL_PIXEL_PACK_BUFFER_BINDING: return binding(gt, gt.pixel_pack_buffer);
    case GL_PIXEL_UNPACK_BUFFER_BINDING: return binding(gt, gt.pixel_unpack_buffer);
    case GL_DRAW_INDIRECT_BUFFER_BINDING: return binding(gt, gt.draw_indirect_buffer);
    case GL_QUERY_BUFFER_BINDING: return binding(gt, gt.query_buffer);
    case GL_CURRENT_PROGRAM:
      if (after_lists || gt.uncertain & glthread_uncertain_program) return std::nullopt;
      return GLint(gt.current_program);
    case GL_DRAW_FRAMEBUFFER_BINDING:
    case GL_READ_FRAMEBUFFER_BINDING:
      if (gt.uncertain & glthread_uncertain_framebuffers) return std::nullopt;
      return GLint(pname == GL_DRAW_FRAMEBUFFER_BINDING ? gt.draw_framebuffer : gt.read_framebuffer);
  }
  return std::nullopt;
}

}  // namespace

std::optional<GLboolean> glthread_is_enabled_answer(gl_context& ctx, GLenum cap) {
  const glthread_state& gt = *ctx.glthread;
  // Between glBegin and glEnd the executing side reports an error, and a capability that the context lacks is
  // GL_INVALID_ENUM, in order with the errors queued before it.
  if (gt.inside_begin_end || gt.uncertain & glthread_uncertain_list_effects || !capability_exists(ctx, cap))
    return std::nullopt;
  switch (cap) {
    case GL_BLEND: return gt.blend;
    case GL_DEPTH_TEST: return gt.depth_test;
    case GL_CULL_FACE: return gt.cull_face;
    case GL_LIGHTING: return gt.lighting;
    case GL_POLYGON_STIPPLE: return gt.polygon_stipple;
    case GL_DEBUG_OUTPUT_SYNCHRONOUS: return gt.debug_output_synchronous;
    case GL_PRIMITIVE_RESTART: return gt.primitive_restart;
    case GL_PRIMITIVE_RESTART_FIXED_INDEX: return gt.primitive_restart_fixed_index;
  }
  // The client arrays; the core profile, which has none, does not follow the attributes.
  if (ctx.is_core()) return std::nullopt;
  const int attrib = glthread_attrib_of_array(ctx, cap);
  if (attrib < 0 || attrib >= int(VERT_ATTRIB_MAX)) return std::nullopt;
  return GLboolean(gt.current_vao->user_enabled >> attrib & 1);
}

std::optional<GLenum> glthread_framebuffer_status_answer(gl_context& ctx, GLenum) {
  if (ctx.consts.glthread_nop_check_framebuffer_status) return GL_FRAMEBUFFER_COMPLETE;
  return std::nullopt;
}

namespace {

void marshal_GetIntegerv(GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  // A name that this context lacks is refused by the executing side, in order with the errors queued before it.
  if (!ctx.glthread->inside_begin_end && state_query_exists(ctx, pname)) {
    if (const std::optional<GLint> answer = tracked_answer(ctx, pname)) {
      *params = *answer;
      return;
    }
  }
  glthread_finish_before(ctx, "GetIntegerv");
  ctx.dispatch.current->GetIntegerv(pname, params);
  // Having waited, the copies can be made certain again at no further cost.
  if (ctx.glthread->uncertain && glthread_is_enabled(ctx)) glthread_reload_current_state(ctx);
}

// glGetUniformLocation, which depends only on the program's last link: it waits for the newest batch that linked or
// deleted a program, not for the whole queue, and queues its errors behind what was recorded before it.
GLint marshal_GetUniformLocation(GLuint program_name, const GLchar* name) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  if (gt.inside_begin_end || ctx.is_no_error()) {
    glthread_finish_before(ctx, "GetUniformLocation");
    return ctx.dispatch.current->GetUniformLocation(program_name, name);
  }
  glthread_wait_for_batch(ctx, gt.last_program_change_batch.load(std::memory_order_acquire));
  return get_uniform_location_common(ctx, program_name, name, marshal_InternalSetError);
}

// glGetActiveUniform, which depends only on the program's last link, as glGetUniformLocation does.
void marshal_GetActiveUniform(GLuint program_name, GLuint index, GLsizei max_length, GLsizei* length, GLint* size,
                              GLenum* type, GLchar* name) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  if (gt.inside_begin_end || ctx.is_no_error()) {
    glthread_finish_before(ctx, "GetActiveUniform");
    return ctx.dispatch.current->GetActiveUniform(program_name, index, max_length, length, size, type, name);
  }
  glthread_wait_for_batch(ctx, gt.last_program_change_batch.load(std::memory_order_acquire));
  get_active_uniform_common(ctx, program_name, index, max_length, length, size, type, name, marshal_InternalSetError);
}

}  // namespace

void install_query_marshal(gl_context&, gl_dispatch_table& table) {
  table.GetIntegerv = glthread_guarded<marshal_GetIntegerv>;
  table.GetUniformLocation = glthread_guarded<marshal_GetUniformLocation>;
  table.GetActiveUniform = glthread_guarded<marshal_GetActiveUniform>;
}

}  // namespace brelind
