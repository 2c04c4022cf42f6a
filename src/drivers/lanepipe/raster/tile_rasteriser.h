// What one thread does with the tiles that it takes from a scene: clears them, and runs the fragment code over the
// pixels that each primitive of the bin covers.
#pragma once

#include "drivers/lanepipe/raster/scene.h"

namespace brelind {

// Resource tables in which nothing is bound.
const brelvm_jit_resources& lp_empty_jit_resources();

class lp_tile_rasteriser {
 public:
  // `scratch` holds what the scene's variants need of a thread, or is null when none needs any.
  lp_tile_rasteriser(const lp_scene_targets& targets, uint8_t* scratch);
  lp_tile_rasteriser(const lp_tile_rasteriser&) = delete;
  // Also makes what it stored past the caches visible to other threads.
  ~lp_tile_rasteriser();

  // `first_clear` may be null. Where the bin is empty, `tile` may be any box of the targets, such as a band of rows.
  void run(const lp_box& tile, const lp_clear* first_clear, const lp_bin& bin);
  // For a run of whole tiles along a row of them where the scene holds nothing but `rectangle`, which may be null
  // where it does not reach those tiles: shades the rectangle row by row across them.
  void run_across(const lp_box& tiles, const lp_clear* first_clear, const lp_primitive* rectangle);

 private:
  // `is_last`: of the tile's commands, so that nothing in the scene reads again what it stores.
  void clear(const lp_box& tile, const lp_clear& clear, bool is_last) const;
  void draw(const lp_box& tile, const lp_primitive& primitive, unsigned plane_mask, bool is_last);
  // Makes the primitive's state and coefficients those that the fragment code reads; false if it has no code.
  bool begin(const lp_primitive& primitive);
  // Whether the variant's linear function shaded the rectangle.
  bool shade_linearly(const lp_box& box, bool is_last);
  void switch_state(const lp_fragment_state& state);
  void switch_layer(unsigned layer);
  void report_counts();

  const lp_scene_targets& targets_;
  const lp_fragment_state* state_;
  jit_entry<lp_fs_jit_function> function_;  // of the variant of `state_`, null if it was refused
  lp_fs_linear_function* linear_ = nullptr;
  unsigned layer_ = 0;
  lp_rast_thread_data thread_ = {};
  brelvm_jit_resources resources_;  // the tables of `state_`, spread out as generated code expects them
  const bool permits_linear_;       // rectangles may be shaded by a variant's linear function
};

}  // namespace brelind
