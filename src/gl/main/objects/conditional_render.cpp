// Conditional rendering: the driver skips drawing according to the result of a query.

#include "gl/glapi/commands.h"
#include "gl/main/objects/query_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/objects/query.h"
#include "gl/state_tracker/draw.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "util/debug/implementation_problem.h"

namespace brelind {
namespace {

// The four modes are in the order of pipe_render_cond_mode, and their inverted forms follow in the same order.
bool is_inverted(GLenum mode) { return mode >= GL_QUERY_WAIT_INVERTED; }

// Subtracts the start of the group that the mode belongs to: GL_QUERY_BY_REGION_WAIT_INVERTED is
// 0x8E19 - 0x8E17 = 2, the same as GL_QUERY_BY_REGION_WAIT with 0x8E15 - 0x8E13. The inversion is
// lost here, so callers use is_inverted beside it.
pipe_render_cond_mode driver_mode(GLenum mode) {
  return pipe_render_cond_mode(mode - (is_inverted(mode) ? GL_QUERY_WAIT_INVERTED : GL_QUERY_WAIT));
}

// Queries with other targets, such as timers, cannot decide whether to draw and are refused with
// GL_INVALID_OPERATION.
bool is_condition_target(GLenum target) {
  return target == GL_SAMPLES_PASSED || target == GL_ANY_SAMPLES_PASSED ||
         target == GL_ANY_SAMPLES_PASSED_CONSERVATIVE || target == GL_TRANSFORM_FEEDBACK_OVERFLOW ||
         target == GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW;
}

// A condition already in force is refused here, so conditional rendering does not nest.
bool validate_condition(gl_context& ctx, const gl_query_object* query, GLuint id, GLenum mode) {
  if (!ctx.extensions[gl_extension::NV_conditional_render] || ctx.query.condition)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "glBeginConditionalRender()");
  // A name that glGenQueries made is no query object until it is first begun.
  if (!query || !query->target) return gl_refuse(ctx, GL_INVALID_VALUE, "glBeginConditionalRender(bad queryId=%u)", id);
  // The eight modes are consecutive, so moving the upper bound is enough to admit or refuse the
  // inverted four.
  const GLenum last_mode = ctx.extensions[gl_extension::ARB_conditional_render_inverted]
                               ? GL_QUERY_BY_REGION_NO_WAIT_INVERTED
                               : GL_QUERY_BY_REGION_NO_WAIT;
  if (mode < GL_QUERY_WAIT || mode > last_mode)
    return gl_refuse(ctx, GL_INVALID_ENUM, "glBeginConditionalRender(mode=%s)", gl_enum_name(mode));
  if (!is_condition_target(query->target) || query->active)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "glBeginConditionalRender()");
  return true;
}

// What is still held back was issued under the old condition.
void flush_earlier_drawing(gl_context& ctx) {
  flush_vertices(ctx);
  flush_bitmap_cache(ctx);
}

}  // namespace

// Returns true if drawing should go ahead.
bool check_conditional_render(gl_context& ctx) {
  gl_query_object* query = ctx.query.condition.get();
  if (!query) return true;
  // Only the unchecked command can have stored another mode.
  const GLenum stored_mode = ctx.query.condition_mode;
  // Tested before driver_mode, whose subtraction would otherwise give a value outside the driver's
  // enumeration.
  if (stored_mode < GL_QUERY_WAIT || stored_mode > GL_QUERY_BY_REGION_NO_WAIT_INVERTED) {
    report_implementation_problem("Bad cond render mode %s in  _vorl_check_conditional_render()",
                                  gl_enum_name(stored_mode));
    return true;
  }
  const pipe_render_cond_mode mode = driver_mode(ctx.query.condition_mode);
  if (mode == PIPE_RENDER_COND_WAIT || mode == PIPE_RENDER_COND_BY_REGION_WAIT)
    wait_query_result(*query);
  else
    check_query_result(*query);
  // A result that is not ready lets the drawing happen. With a result of 0, a plain mode gives
  // false != false and skips, while an inverted one gives false != true and draws; a nonzero
  // result swaps the two.
  return !query->ready || (query->result != 0) != is_inverted(ctx.query.condition_mode);
}

// A null query lifts the driver's condition. This does not flush, so drawing held back under the
// condition must be flushed by the caller first, as glEndConditionalRender does.
void end_conditional_render(gl_context& ctx) {
  st_set_render_condition(ctx, nullptr, false, PIPE_RENDER_COND_WAIT);
  ctx.query.condition = nullptr;
  ctx.query.condition_mode = GL_NONE;
}

template <validation V>
void glBeginConditionalRender(GLuint id, GLenum mode) {
  gl_context& ctx = current_context();
  gl_query_object* query = lookup_query_object(ctx, id);
  if (V == validation::on && !validate_condition(ctx, query, id, mode)) return;
  flush_earlier_drawing(ctx);
  // Storing the query is also what marks conditional rendering as begun, for the next begin, for
  // the end and for check_conditional_render.
  ctx.query.condition.reset(query);
  ctx.query.condition_mode = mode;
  st_set_render_condition(ctx, query->driver_query, is_inverted(mode), driver_mode(mode));
}

template <validation V>
void glEndConditionalRender() {
  gl_context& ctx = current_context();
  // Without validation an end that has no begin goes through, and merely clears what is already
  // clear.
  if (V == validation::on && !ctx.query.condition)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glEndConditionalRender()");
  flush_earlier_drawing(ctx);
  end_conditional_render(ctx);
}

}  // namespace brelind
