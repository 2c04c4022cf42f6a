// The records of one draw, compute launch or blit. The driver reads them during the call only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipe/interface/resource.h"
#include "pipe/interface/state.h"

namespace brelind {

// A copy references the index buffer.
struct pipe_draw_info {
  vorl_prim mode;
  uint8_t index_size;  // 1, 2 or 4 bytes; 0: not indexed, and everything about indices is ignored
  uint16_t primitive_restart : 1;
  uint16_t has_user_indices : 1;    // selects index.user
  uint16_t index_bounds_valid : 1;  // min_index and max_index are set
  uint16_t increment_draw_id : 1;   // the draw id grows by one with each range
  uint16_t index_bias_varies : 1;   // else the index_bias of the first range holds for all
  uint16_t was_line_loop : 1;       // a line loop that was turned into strips
  uint16_t unused : 10;
  uint32_t start_instance;
  uint32_t instance_count;
  uint32_t restart_index;
  pipe_buffer_source index;
  uint32_t min_index, max_index;  // before index_bias is added
};

// Draws whose records agree in this many bytes, which include no padding, can be merged.
inline constexpr size_t PIPE_DRAW_INFO_HEAD_SIZE = offsetof(pipe_draw_info, min_index);
static_assert(PIPE_DRAW_INFO_HEAD_SIZE == 32);

struct pipe_draw_start_count_bias {
  uint32_t start;  // the first index or vertex
  uint32_t count;
  int32_t index_bias;  // added to every index
};

// One command of an indirect draw, as glDrawArraysIndirect reads it from memory.
struct pipe_draw_arrays_command {
  uint32_t count, instance_count, first, base_instance;
};

// One command of an indexed indirect draw, as glDrawElementsIndirect reads it from memory.
struct pipe_draw_elements_command {
  uint32_t count, instance_count, first_index;
  int32_t base_vertex;
  uint32_t base_instance;
};

// The commands are laid out as pipe_draw_arrays_command or pipe_draw_elements_command. A copy references the buffers.
struct pipe_draw_indirect_info {
  uint32_t offset, stride;  // bytes in `buffer`
  uint32_t draw_count;      // with indirect_draw_count, its upper bound
  uint32_t indirect_draw_count_offset;
  ref<pipe_resource> buffer;
  ref<pipe_resource> indirect_draw_count;              // may be null
  ref<stream_output_target> count_from_stream_output;  // instead of `buffer`: draw the vertices that it has captured
};

struct pipe_draw_vertex_state_info {
  vorl_prim mode;
};

// A launch of compute, task or mesh workgroups. A copy references its buffers.
struct pipe_grid_info {
  uint32_t pc;                   // the entry point of a kernel
  const void* input;             // the arguments of a kernel
  uint32_t variable_shared_mem;  // bytes, on top of the shader's own
  uint32_t work_dim;
  uint32_t block[3];            // threads in each workgroup
  uint32_t last_block[3];       // threads that the last workgroup of each axis needs; 0: all
  uint32_t grid[3];             // workgroups
  uint32_t grid_base[3];        // the id of the first one
  ref<pipe_resource> indirect;  // if not null, holds `grid`
  uint32_t indirect_offset;

  // Indirect mesh draws, as in pipe_draw_indirect_info.
  uint32_t indirect_stride, draw_count, indirect_draw_count_offset;
  ref<pipe_resource> indirect_draw_count;
};

// A copy references the resource.
struct pipe_blit_region {
  ref<pipe_resource> resource;
  uint32_t level;
  pipe_box box;
  pipe_format format;  // how the resource is viewed
};

struct pipe_blit_info {
  pipe_blit_region dst, src;
  uint32_t mask;  // pipe_channel_mask
  pipe_tex_filter filter;
  uint8_t dst_sample;  // 0 writes every sample, n only sample n - 1
  bool sample0_only;   // a multisampled source is read at sample 0, not resolved
  bool scissor_enable;
  pipe_scissor_state scissor;
  bool swizzle_enable;
  format_swizzle swizzle[4];  // the source of each destination channel
  bool winrect_include;       // the window rectangles hold the pixels to write, not those to skip
  uint32_t winrect_count;
  pipe_scissor_state winrects[PIPE_MAX_WINDOW_RECTANGLES];
  bool render_condition_enable;
  bool alpha_blend;  // blend by source alpha
};

}  // namespace brelind
