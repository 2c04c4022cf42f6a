// The marshal functions of the draw commands: each is one of the two draw procedures with the command's constants,
// in a checking and a no-error form. While a display list is compiled, the draws that lists take are executed directly.

#include <cstring>

#include "gl/glthread/direct_calls.h"
#include "gl/glthread/draw_marshal.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/record.h"
#include "gl/glthread/state.h"

namespace brelind {
namespace {

// Reads the application thread's own copy of the list mode, so asking costs no wait for the
// worker.
bool compiling_list(const gl_context& ctx) { return ctx.glthread->list_mode != 0; }

// With checks off an empty draw is dropped before the list test, so it never costs a wait. With
// checks on even a negative count goes on, into a record or the direct call, so that the executing
// side can raise its error.
template <draw_checks Checks>
void marshal_DrawArrays(GLenum mode, GLint first, GLsizei count) {
  gl_context& ctx = current_context();
  if (Checks == draw_checks::off && count <= 0) return;
  // The direct call first finishes everything recorded, so the list takes its vertices from the
  // state that the earlier calls left. It must return here, as recording the draw too would run it
  // twice.
  if (compiling_list(ctx)) return glthread_call_directly<&gl_dispatch_table::DrawArrays>(ctx, mode, first, count);
  record_draw_arrays(ctx, {mode, first, count}, Checks);
}

// The instanced entries have no list test: with checks on, the draw procedure sees the list mode
// itself and records the draw unchanged for the executing side to judge.
template <draw_checks Checks>
void marshal_DrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
  record_draw_arrays(current_context(), {mode, first, count, instances}, Checks);
}

// The base instance shifts the first element that per-instance arrays read, so it affects the
// range to upload as well as the record.
template <draw_checks Checks>
void marshal_DrawArraysInstancedBaseInstance(GLenum mode, GLint first, GLsizei count, GLsizei instances,
                                             GLuint base_instance) {
  record_draw_arrays(current_context(), {mode, first, count, instances, base_instance}, Checks);
}

// indices is a byte offset when an element buffer is bound and a client pointer otherwise. It is
// passed on untouched, as record_draw_elements tells the two apart from the tracked vertex array.
template <draw_checks Checks>
void marshal_DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  gl_context& ctx = current_context();
  if (Checks == draw_checks::off && count <= 0) return;
  if (compiling_list(ctx))
    return glthread_call_directly<&gl_dispatch_table::DrawElements>(ctx, mode, count, type, indices);
  record_draw_elements(ctx, {.mode = mode, .count = count, .type = type, .indices = indices}, Checks);
}

// start and end are the application's promise about the index values; they serve as the vertex
// range to upload and spare a scan of the indices.
template <draw_checks Checks>
void marshal_DrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices) {
  gl_context& ctx = current_context();
  if (Checks == draw_checks::off && count <= 0) return;
  if (compiling_list(ctx))
    return glthread_call_directly<&gl_dispatch_table::DrawRangeElements>(ctx, mode, start, end, count, type, indices);
  // A reversed range, say start 10 and end 5, stays marked as a range with checks on, so that
  // record_draw_elements answers it with GL_INVALID_VALUE. With checks off it is ignored, and the
  // bounds come from the indices if they are needed.
  record_draw_elements(ctx,
                       {.mode = mode,
                        .count = count,
                        .type = type,
                        .indices = indices,
                        .has_range = Checks == draw_checks::on || end >= start,
                        .range_start = start,
                        .range_end = end},
                       Checks);
}

template <draw_checks Checks>
void marshal_DrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances) {
  record_draw_elements(current_context(),
                       {.mode = mode, .count = count, .type = type, .indices = indices, .instances = instances},
                       Checks);
}

// The base vertex is added to an index after it is fetched, so it moves the vertices to upload but
// not the indices: index 3 with base vertex 100 reads vertex 103.
template <draw_checks Checks>
void marshal_DrawElementsBaseVertex(GLenum mode, GLsizei count, GLenum type, const void* indices, GLint base_vertex) {
  gl_context& ctx = current_context();
  if (Checks == draw_checks::off && count <= 0) return;
  if (compiling_list(ctx)) {
    // A zero base vertex changes no index, so the list can take the plain DrawElements entry.
    if (base_vertex != 0)
      return glthread_call_directly<&gl_dispatch_table::DrawElementsBaseVertex>(ctx, mode, count, type, indices,
                                                                                base_vertex);
    return glthread_call_directly<&gl_dispatch_table::DrawElements>(ctx, mode, count, type, indices);
  }
  record_draw_elements(
      ctx, {.mode = mode, .count = count, .type = type, .indices = indices, .base_vertex = base_vertex}, Checks);
}

// The range holds index values before the base vertex is added: start 0, end 9 and base vertex 100
// read vertices 100 to 109.
template <draw_checks Checks>
void marshal_DrawRangeElementsBaseVertex(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                         const void* indices, GLint base_vertex) {
  gl_context& ctx = current_context();
  if (Checks == draw_checks::off && count <= 0) return;
  if (compiling_list(ctx)) {
    // The entry for a non-zero base vertex takes no range, so start and end are passed on only
    // when the base vertex is zero.
    if (base_vertex != 0)
      return glthread_call_directly<&gl_dispatch_table::DrawElementsBaseVertex>(ctx, mode, count, type, indices,
                                                                                base_vertex);
    return glthread_call_directly<&gl_dispatch_table::DrawRangeElements>(ctx, mode, start, end, count, type, indices);
  }
  record_draw_elements(ctx,
                       {.mode = mode,
                        .count = count,
                        .type = type,
                        .indices = indices,
                        .base_vertex = base_vertex,
                        .has_range = Checks == draw_checks::on || end >= start,
                        .range_start = start,
                        .range_end = end},
                       Checks);
}

template <draw_checks Checks>
void marshal_DrawElementsInstancedBaseVertex(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                             GLsizei instances, GLint base_vertex) {
  record_draw_elements(current_context(),
                       {.mode = mode,
                        .count = count,
                        .type = type,
                        .indices = indices,
                        .instances = instances,
                        .base_vertex = base_vertex},
                       Checks);
}

// base_instance moves only the arrays with a non-zero divisor; the vertices that the indices pick
// stay the same.
template <draw_checks Checks>
void marshal_DrawElementsInstancedBaseInstance(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                               GLsizei instances, GLuint base_instance) {
  record_draw_elements(current_context(),
                       {.mode = mode,
                        .count = count,
                        .type = type,
                        .indices = indices,
                        .instances = instances,
                        .base_instance = base_instance},
                       Checks);
}

// With both bases non-zero, a draw that needs no upload ends up in the widest of the element
// records.
template <draw_checks Checks>
void marshal_DrawElementsInstancedBaseVertexBaseInstance(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                                         GLsizei instances, GLint base_vertex, GLuint base_instance) {
  record_draw_elements(current_context(),
                       {.mode = mode,
                        .count = count,
                        .type = type,
                        .indices = indices,
                        .instances = instances,
                        .base_vertex = base_vertex,
                        .base_instance = base_instance},
                       Checks);
}

// The mode of draw i lies at byte i × stride of the mode array.
GLenum mode_at(const GLenum* modes, GLsizei draw, GLint stride) {
  GLenum mode;
  // The product is taken in ptrdiff_t, so a high draw number cannot overflow an int: draw 2 with
  // stride 12 reads at byte 24. memcpy allows strides that leave a mode unaligned.
  std::memcpy(&mode, reinterpret_cast<const uint8_t*>(modes) + ptrdiff_t{draw} * stride, sizeof(mode));
  return mode;
}

// Splits the call into single draws, each with its own list test, upload and record. They use the
// checking form even in a no-error context.
void marshal_MultiModeDrawArraysIBM(const GLenum* modes, const GLint* firsts, const GLsizei* counts, GLsizei draw_count,
                                    GLint mode_stride) {
  // A draw without a positive count is skipped here, so it raises no error and its mode is not
  // read.
  for (GLsizei draw = 0; draw < draw_count; ++draw)
    if (counts[draw] > 0)
      marshal_DrawArrays<draw_checks::on>(mode_at(modes, draw, mode_stride), firsts[draw], counts[draw]);
}

// The draws share one index type, but each has its own indices value, an offset or a client
// pointer as for a single draw.
void marshal_MultiModeDrawElementsIBM(const GLenum* modes, const GLsizei* counts, GLenum type,
                                      const void* const* indices, GLsizei draw_count, GLint mode_stride) {
  for (GLsizei draw = 0; draw < draw_count; ++draw)
    if (counts[draw] > 0)
      marshal_DrawElements<draw_checks::on>(mode_at(modes, draw, mode_stride), counts[draw], type, indices[draw]);
}

// Checks is a template argument, so the choice is made once at installation and no draw has to ask
// whether the context is a no-error one.
template <draw_checks Checks>
void install_draws(gl_dispatch_table& table) {
  table.DrawArrays = glthread_guarded<marshal_DrawArrays<Checks>>;
  table.DrawArraysInstanced = glthread_guarded<marshal_DrawArraysInstanced<Checks>>;
  table.DrawArraysInstancedBaseInstance = glthread_guarded<marshal_DrawArraysInstancedBaseInstance<Checks>>;
  table.DrawElements = glthread_guarded<marshal_DrawElements<Checks>>;
  table.DrawRangeElements = glthread_guarded<marshal_DrawRangeElements<Checks>>;
  table.DrawElementsInstanced = glthread_guarded<marshal_DrawElementsInstanced<Checks>>;
  table.DrawElementsBaseVertex = glthread_guarded<marshal_DrawElementsBaseVertex<Checks>>;
  table.DrawRangeElementsBaseVertex = glthread_guarded<marshal_DrawRangeElementsBaseVertex<Checks>>;
  table.DrawElementsInstancedBaseVertex = glthread_guarded<marshal_DrawElementsInstancedBaseVertex<Checks>>;
  table.DrawElementsInstancedBaseInstance = glthread_guarded<marshal_DrawElementsInstancedBaseInstance<Checks>>;
  table.DrawElementsInstancedBaseVertexBaseInstance =
      glthread_guarded<marshal_DrawElementsInstancedBaseVertexBaseInstance<Checks>>;
}

}  // namespace

// Only the draws from install_draws differ between the two kinds of context here; the multi-mode
// entries are shared because they call the checking form themselves.
void install_draw_marshal(gl_context& ctx, gl_dispatch_table& table) {
  if (ctx.is_no_error())
    install_draws<draw_checks::off>(table);
  else
    install_draws<draw_checks::on>(table);
  table.MultiModeDrawArraysIBM = glthread_guarded<marshal_MultiModeDrawArraysIBM>;
  table.MultiModeDrawElementsIBM = glthread_guarded<marshal_MultiModeDrawElementsIBM>;
  install_multi_draw_marshal(ctx, table);
}

}  // namespace brelind
