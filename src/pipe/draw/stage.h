// The primitive pipeline is a chain of stages, each of which changes, splits or drops points, lines and triangles and
// hands the result on. Its last stage is the driver's, or that of GL's feedback and selection.
#pragma once

#include <memory>

#include "pipe/draw/context.h"
#include "pipe/draw/vertex.h"

namespace brelind {

struct draw_render_backend;

enum draw_prim_flags : uint16_t {
  DRAW_PRIM_EDGE_0 = 1 << 0,  // the edge that starts at vertex 0 lies on the outline of the polygon
  DRAW_PRIM_EDGE_1 = 1 << 1,
  DRAW_PRIM_EDGE_2 = 1 << 2,
  DRAW_PRIM_RESET_STIPPLE = 1 << 3,
};

// Valid during one call. A stage that changes a vertex works on a copy.
struct draw_stage_prim {
  float determinant = 0;  // twice the area, negative when counter-clockwise; set by the cull stage
  uint16_t flags = 0;     // draw_prim_flags
  draw_vertex_header* v[3] = {};
};

// By default a stage hands everything on. A final stage overrides point, line and tri.
class draw_pipeline_stage {
 public:
  explicit draw_pipeline_stage(draw_module_state& draw) : draw(draw) {}
  draw_pipeline_stage(const draw_pipeline_stage&) = delete;
  virtual ~draw_pipeline_stage() = default;

  virtual void point(const draw_stage_prim& prim) { next->point(prim); }
  virtual void line(const draw_stage_prim& prim) { next->line(prim); }
  virtual void tri(const draw_stage_prim& prim) { next->tri(prim); }
  // Comes before the first primitive after a flush. Until the next flush the state stays as it is now.
  virtual void begin_batch() {}
  // Ends a batch: state may change before the next primitive.
  virtual void flush() {
    if (next) next->flush();
  }
  virtual void reset_stipple() {
    if (next) next->reset_stipple();
  }
  // Asks for the extra outputs that the stage writes.
  virtual void prepare_outputs() {}

  draw_module_state& draw;
  draw_pipeline_stage* next = nullptr;
};

using draw_stage_ptr = std::unique_ptr<draw_pipeline_stage>;

// Gives back the stage that it replaces.
draw_stage_ptr draw_set_final_stage(draw_module_state& draw, draw_stage_ptr stage);

// The final stage that gathers primitives into the back end's vertex buffers.
draw_stage_ptr draw_vbuf_stage_create(draw_module_state& draw, draw_render_backend& backend);

// Smooth lines, smooth points and polygon stipple, through rewritten fragment shaders. These intercept the fragment
// shader operations of the draw context's pipe_context, and the last also those for samplers, views and the pattern, so
// the operations must be filled in. Handles stay the driver's own. Only shaders created afterwards can be rewritten.
void draw_install_aaline_stage(draw_module_state& draw);
void draw_install_aapoint_stage(draw_module_state& draw);
// False if the driver cannot make the texture or its sampler.
bool draw_pstip_stage_install(draw_module_state& draw);

}  // namespace brelind
