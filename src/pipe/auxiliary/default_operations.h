// Operations of pipe_context and pipe_screen written in terms of others, for drivers with nothing better to install.
// The copies and clears are in blit/cpu_copy.h and blit/cpu_clear.h.
#pragma once

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

void default_buffer_subdata(pipe_context* pipe, pipe_resource* resource, uint32_t usage, uint32_t offset, uint32_t size,
                            const void* data);
void default_texture_subdata(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                             const pipe_box& box, const void* data, uint64_t stride, uint64_t layer_stride);
// For drivers whose mappings are coherent.
void default_transfer_flush_region(pipe_context* pipe, pipe_transfer* transfer, const pipe_box& box);

// For drivers whose mappings are coherent, with one map and one unmap for buffers and textures alike, and plain views:
// installs those two, the default writes and flush above, and the views of plain_views.h.
void default_install_transfer_operations(pipe_context& pipe, decltype(pipe_context::buffer_map) map,
                                         decltype(pipe_context::buffer_unmap) unmap);

uint64_t default_get_timestamp(pipe_screen* screen);
void util_query_system_memory_info(pipe_screen* screen, pipe_memory_info* info);

}  // namespace brelind
