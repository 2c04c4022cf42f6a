// Owns the stages, chains those that the state calls for, and runs lists of primitives through them.
#pragma once

#include <memory>
#include <vector>

#include "pipe/draw/stage.h"
#include "pipe/interface/state_handle.h"

namespace brelind {

class draw_fragment_hooks;

// In the order of the chain.
enum draw_stage_id {
  DRAW_STAGE_USER_CULL,
  DRAW_STAGE_CLIP,
  DRAW_STAGE_CULL,
  DRAW_STAGE_TWOSIDE,
  DRAW_STAGE_OFFSET,
  DRAW_STAGE_FLATSHADE,
  DRAW_STAGE_UNFILLED,
  DRAW_STAGE_PSTIPPLE,
  DRAW_STAGE_STIPPLE,
  DRAW_STAGE_WIDE_POINT,
  DRAW_STAGE_WIDE_LINE,
  DRAW_STAGE_AAPOINT,
  DRAW_STAGE_AALINE,
  DRAW_STAGE_FINAL,
  DRAW_STAGE_COUNT,
};

inline bool draw_has_unfilled_faces(const pipe_rasterizer_state& rasterizer) {
  return rasterizer.fill_front != PIPE_POLYGON_MODE_FILL || rasterizer.fill_back != PIPE_POLYGON_MODE_FILL;
}

class draw_pipeline {
 public:
  explicit draw_pipeline(draw_module_state& draw);
  ~draw_pipeline();

  // Whether primitives of this type need a stage even when none is clipped. Culling is left to the driver.
  bool is_needed(vorl_prim prim) const;
  void run(const draw_vertex_info& vertices, const draw_prim_info& prims);

  // A batch lasts from a primitive to the next flush.
  bool batch_is_open() const { return batch_is_open_; }
  void end_batch();
  void invalidate() { first_ = nullptr; }
  void prepare_outputs();

  // The driver's object for the bound state without what would spoil triangles that stand for points and lines.
  rasterizer_handle rasterizer_no_cull();
  // Installs them on first use.
  draw_fragment_hooks& fragment_hooks();

  float wide_point_threshold = 1000000, wide_line_threshold = 1;
  bool wide_point_sprites = false, line_stipple = true, point_sprite = true;

 private:
  unsigned wanted_stages() const;  // a bit for each draw_stage_id
  void begin_batch();

  draw_module_state& draw_;
  std::unique_ptr<draw_fragment_hooks> fragment_hooks_;  // outlives the stages

 public:
  draw_stage_ptr stages[DRAW_STAGE_COUNT];  // those that the driver has not installed are null

 private:
  draw_pipeline_stage* first_ = nullptr;  // null: the chain must be built again
  bool batch_is_open_ = false;
  std::vector<std::pair<unsigned, rasterizer_handle>> no_cull_rasterizers_;
};

}  // namespace brelind
