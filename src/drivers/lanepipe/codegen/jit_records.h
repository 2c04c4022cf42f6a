// The records through which the rasteriser and the compute pool call generated code. This header needs no LLVM.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pipe/brelvm/core/jit_records.h"
#include "pipe/brelvm/shader/prepare.h"
#include "util/os/jit_entry.h"

namespace brelind {

inline constexpr unsigned LP_BLOCK_SIZE = 4;  // pixels along each side of what fragment code shades at a time
inline constexpr unsigned LP_BLOCK_PIXELS = LP_BLOCK_SIZE * LP_BLOCK_SIZE;
inline constexpr unsigned LP_MAX_SAMPLES = 4;
inline constexpr float lp_sample_positions[LP_MAX_SAMPLES][2] = {
    {0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};

using lp_vec4 = std::array<float, 4>;

struct lp_jit_viewport {
  float min_depth, max_depth;
};

// The state that fragment code reads when it runs, and that therefore makes no new variant.
struct lp_jit_context {
  float alpha_ref_value;
  uint32_t stencil_ref_front, stencil_ref_back;
  uint32_t sample_mask;
  float blend_color[4];              // not clamped
  const lp_jit_viewport* viewports;  // PIPE_MAX_VIEWPORTS of them
};

// One layer of a colour or depth buffer. All the pixels of a block that is shaded must be there, covered or not, except
// that only the first row of a buffer or a 1-D texture is touched.
struct lp_jit_target {
  uint8_t* base;  // pixel (0, 0) of sample 0
  uint32_t stride, sample_stride;
};

// All that fragment code works with. Each rasteriser thread has one, and updates what has changed between calls.
struct lp_rast_thread_data {
  const lp_jit_context* context;
  const brelvm_jit_resources* resources;

  // The primitive. Entry 0 is the plane of the position and entry i + 1 that of input i: a0 + dadx * x + dady * y.
  // The x of the position's a0 holds the polygon offset instead.
  const lp_vec4 *a0, *dadx, *dady;
  uint32_t front_facing;  // 0 or 1
  uint32_t viewport_index, view_index;

  lp_jit_target color[PIPE_MAX_COLOR_BUFS];
  lp_jit_target depth;

  // Only counted by variants made for an active query.
  uint64_t vis_counter, ps_invocations;

  // The thread's own room for the private arrays of the variant's shader that the stack cannot hold: its
  // `scratch_bytes`, aligned to brelvm_scratch_alignment.
  uint8_t* scratch;
};

// Shades `blocks` blocks, at least one, from pixel (x, y) to the right; x and y are multiples of LP_BLOCK_SIZE.
// In each of them bit 16 * sample + 4 * row + column of `mask` tells whether a sample is covered. Unless the
// rasteriser state says `multisample`, the bits of sample 0 stand for all samples.
using lp_fs_jit_function = void(lp_rast_thread_data* thread, uint32_t x, uint32_t y, uint64_t mask, uint32_t blocks);

// What all the workgroups of one launch share.
struct lp_cs_jit_context {
  const void* kernel_args;
  uint32_t block_size[3], grid_size[3];
  uint32_t work_dim;
  uint32_t shared_size;  // bytes
  uint32_t draw_id;
  uint32_t payload_size;  // bytes of a task workgroup's payload
};

inline constexpr unsigned LP_MAX_WORKGROUP_INVOCATIONS = 1024;

// Where the scratch areas of a workgroup's subgroups start, if its code has any: this many bytes into `shared`, for a
// host value or a generated one.
template <typename Bytes>
Bytes lp_cs_scratch_offset(const Bytes& shared_size) {
  return (shared_size + (brelvm_scratch_alignment - 1)) & ~(brelvm_scratch_alignment - 1);
}

// Runs workgroup (x, y, z), with `shared` as its shared memory, followed by its scratch areas. A task workgroup writes
// the numbers of mesh workgroups that it launches into the three words at `io`, and fills `payload`; a mesh workgroup
// reads `payload` and writes its lp_mesh_layout block at `io`. Compute workgroups take neither.
using lp_cs_jit_function = void(const lp_cs_jit_context* context, const brelvm_jit_resources* resources, uint32_t x,
                                uint32_t y, uint32_t z, void* shared, void* io, void* payload);

}  // namespace brelind
