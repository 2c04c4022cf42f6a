/*
 * Uploads the four corners of a quad and draws them as a triangle fan with the shaders, vertex
 * elements and other state that the caller has bound beforehand.
 */
#include "gl/state_tracker/quad.h"

#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/upload_manager.h"

namespace brelind {

bool st_draw_quad(st_context& st, const st_quad& quad, unsigned instances) {
  // The corners go round the rectangle, as a fan needs; t0 belongs to y1.
  const st_quad_vertex corners[] = {{{quad.x0, quad.y1, quad.z}, quad.color, {quad.s0, quad.t0}},
                                    {{quad.x1, quad.y1, quad.z}, quad.color, {quad.s1, quad.t0}},
                                    {{quad.x1, quad.y0, quad.z}, quad.color, {quad.s1, quad.t1}},
                                    {{quad.x0, quad.y0, quad.z}, quad.color, {quad.s0, quad.t1}}};
  upload_mgr& uploader = *st.pipe->stream_uploader;
  upload_piece piece = uploader.upload(corners, sizeof corners, alignof(st_quad_vertex));
  if (!piece) return false;
  // The vertices are written, and the mapping must end before the draw reads them.
  uploader.unmap();

  const pipe_vertex_buffer buffer{.buffer_offset = piece.offset, .buffer = {.resource = std::move(piece.buffer)}};
  st.cso->bind_vertex_buffers({&buffer, 1});
  // A count of 0 instances still draws one.
  st.cso->draw_vertices(VORL_PRIM_TRIANGLE_FAN, 0, std::size(corners), 0, std::max(instances, 1u));
  st.ctx->new_driver_state |= DIRTY_VERTEX_ARRAYS;
  return true;
}

}  // namespace brelind
