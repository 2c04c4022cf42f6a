// Reducing indirect draws and multi-draws to direct single ones, and bounding what a draw may fetch.
#pragma once

#include <vector>

#include "pipe/interface/context.h"

namespace brelind {

class cso_binding_context;

// How many vertices every per-vertex element can fetch; 0 when a buffer is too small for one, or for the instances.
uint32_t util_vertex_buffers_max_index(std::span<const pipe_vertex_buffer> buffers,
                                       std::span<const pipe_vertex_element> elements, const pipe_draw_info& info);

struct indirect_draw_params {
  pipe_draw_info info;
  pipe_draw_start_count_bias draw;
};

// The commands that lie wholly inside the buffer. None when it cannot be mapped.
std::vector<indirect_draw_params> util_read_indirect_draws(pipe_context& pipe, const pipe_draw_info& info,
                                                           const pipe_draw_indirect_info& indirect);

// These call draw_vbo once for each draw, and keep any reference to the index buffer for the caller to drop.
void util_draw_indirect_readback(pipe_context& pipe, const pipe_draw_info& info, unsigned drawid_offset,
                                 const pipe_draw_indirect_info& indirect);
void util_draw_multi_split(pipe_context& pipe, const pipe_draw_info& info, unsigned drawid_offset,
                           const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws);

// Draws `vertex_count` vertices from the first, with the bound vertex elements, out of `buffer` from `offset` on,
// bound as the only vertex buffer. Through the CSO context when there is one.
void util_draw_from_vertex_buffer(pipe_context& pipe, cso_binding_context* cso, ref<pipe_resource> buffer,
                                  uint32_t offset, vorl_prim mode, uint32_t vertex_count);
// The same out of user memory, with these elements.
void util_draw_user_vertices(cso_binding_context& cso, std::span<const pipe_vertex_element> elements,
                             const void* vertices, vorl_prim mode, uint32_t vertex_count);

}  // namespace brelind
