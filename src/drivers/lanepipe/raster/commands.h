// The records that binning leaves in a scene for the rasteriser: primitives, the state that shades them, and clears.
// All lie in the scene's arena, and none changes once a bin refers to it.
#pragma once

#include <algorithm>
#include <atomic>
#include <span>

#include "drivers/lanepipe/codegen/linear_records.h"
#include "pipe/auxiliary/blit/cpu_clear.h"

namespace brelind {

inline constexpr int LP_SUBPIXEL_BITS = 8, LP_FIXED_ONE = 1 << LP_SUBPIXEL_BITS;
inline constexpr int LP_TILE_ORDER = 6, LP_TILE_SIZE = 1 << LP_TILE_ORDER;
inline constexpr unsigned LP_MAX_PLANES = 4;

// Pixels, with both ends included.
struct lp_box {
  int32_t x0, y0, x1, y1;

  bool is_empty() const { return x1 < x0 || y1 < y0; }
  lp_box operator&(const lp_box& other) const {
    return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
  }
  bool operator==(const lp_box&) const = default;
};

// One edge. A point, in subpixels, is inside when c + dx * x + dy * y >= 0; the fill rule is folded into c.
struct lp_rast_plane {
  int64_t c;
  int32_t dx, dy;
};

// What the rasteriser finds out for one run of a query.
struct lp_tally : ref_counted<lp_tally> {
  std::atomic<uint64_t> samples = 0, invocations = 0;
  int64_t finish_time = 0;  // of its last scene

  // Only the context's thread uses these.
  uint64_t last_scene = 0;
  bool is_in_open_scene = false;
};

// Of the resource tables only the bound slots are kept, and states share the tables that did not change between them.
struct lp_fs_variant;

struct lp_fragment_state {
  lp_fs_variant* variant;  // which the scene holds; its code may still be being built
  lp_jit_context context;
  std::span<const brelvm_jit_buffer> constants, ssbos;
  std::span<const brelvm_jit_texture> textures;
  std::span<const brelvm_jit_sampler> samplers;
  std::span<const brelvm_jit_image> images;
  std::span<lp_tally* const> tallies;  // of the queries that count its fragments
  bool multisample;                    // each sample has its own coverage
};

// Covers what lies in the box and inside all the planes: three for a triangle, four for a line, none for a rectangle.
// The planes follow it in memory, and then the arrays a0, dadx and dady.
struct alignas(16) lp_primitive {
  const lp_fragment_state* state;
  int16_t x0, y0, x1, y1;  // already cut to the scissor and the framebuffer
  uint16_t layer;
  uint8_t plane_count, coefficient_count;
  uint8_t viewport_index, view_index;
  bool front_facing;

  static constexpr size_t size_for(unsigned planes, unsigned coefficients) {
    return sizeof(lp_primitive) + planes * sizeof(lp_rast_plane) + 3 * coefficients * sizeof(lp_vec4);
  }
  lp_box box() const { return {x0, y0, x1, y1}; }
  lp_rast_plane* planes() const { return reinterpret_cast<lp_rast_plane*>(const_cast<lp_primitive*>(this) + 1); }
  lp_vec4* a0() const { return reinterpret_cast<lp_vec4*>(planes() + plane_count); }
  lp_vec4* dadx() const { return a0() + coefficient_count; }
  lp_vec4* dady() const { return dadx() + coefficient_count; }
};

struct lp_clear {
  uint32_t color_buffers;  // a bit for each
  packed_texel colors[PIPE_MAX_COLOR_BUFS];
  uint64_t depth_stencil, depth_stencil_mask;
};

// A command is one of these and an lp_clear, or else the mask of the planes that cut the tile and an lp_primitive.
inline constexpr uint8_t LP_COMMAND_CLEAR = 1 << LP_MAX_PLANES;

struct lp_command_block {
  static constexpr unsigned capacity = 27;  // fills four cache lines

  lp_command_block* next;
  uint8_t count;
  uint8_t commands[capacity];
  const void* arguments[capacity];
};
static_assert(sizeof(lp_command_block) == 256);

// The commands of one tile.
struct lp_bin {
  lp_command_block *head = nullptr, *tail = nullptr;
  bool is_overdrawn = false;  // what came before them, the scene's first clear included, would not show
};

}  // namespace brelind
