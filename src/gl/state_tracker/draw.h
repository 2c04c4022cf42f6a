// The state tracker's side of drawing: the default draw hook, indirect draws, render modes,
// and the driver state that commands set directly, not through an atom.
#pragma once

#include <span>

#include "khronos/gl.h"
#include "pipe/interface/draw.h"

namespace brelind {

struct gl_context;
struct query_object;

// draw_state::hook in GL_RENDER mode.
void st_draw_through_cso(gl_context& ctx, const pipe_draw_info& info, unsigned draw_id_offset,
                         const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> ranges);

// Validates the atoms and draws from GL_DRAW_INDIRECT_BUFFER. `index_type` is 0 for arrays. With `count_buffer`,
// `draw_count` is only an upper bound of the count at `count_offset` in it.
void st_draw_indirect(gl_context& ctx, GLenum mode, GLenum index_type, GLintptr offset, pipe_resource* count_buffer,
                      GLintptr count_offset, GLsizei draw_count, GLsizei stride);

// Installs the draw hook of a render mode. gl_context::render_mode is still the old one.
void st_render_mode(gl_context& ctx, GLenum new_mode);

// Both go through the CSO context.
void st_set_render_condition(gl_context& ctx, query_object* query, bool inverted, pipe_render_cond_mode mode);
void st_set_stream_outputs(gl_context& ctx, std::span<stream_output_target* const> targets,
                           std::span<const uint32_t> offsets, vorl_prim output_prim);

}  // namespace brelind
