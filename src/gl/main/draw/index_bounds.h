// The smallest and largest index of an indexed draw, for those that have to know which vertices it uses.
// Results for buffer objects are cached with the buffer.
#pragma once

#include <span>

#include "gl/records/buffers/index_bounds_cache.h"
#include "pipe/interface/draw.h"

namespace brelind {

struct gl_buffer_object;
struct gl_context;

index_bounds scan_index_min_max(const void* base, const index_run& run);
// The part of the run that lies beyond the buffer's end is left out.
index_bounds get_index_min_max(gl_context& ctx, gl_buffer_object& buffer, index_run run);

// Sets the bounds of a draw from the ranges. `buffer` is null for client memory. False if it uses no vertex.
bool get_minmax_indices(gl_context& ctx, gl_buffer_object* buffer, pipe_draw_info& info,
                        std::span<const pipe_draw_start_count_bias> ranges);

}  // namespace brelind
