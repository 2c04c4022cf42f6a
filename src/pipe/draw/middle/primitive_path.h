// What all middle ends do with shaded vertices: the geometry shader or the assembler, stream output, the clip test, and
// then the stages or, if nothing needs them, the back end directly.
#pragma once

#include <optional>

#include "pipe/draw/middle/assembler.h"
#include "pipe/draw/middle/clip_test.h"

namespace brelind {

struct draw_shader;

// What generated code reports when it has done the clip test and the viewport transform itself.
enum class draw_clip_result { untested, inside, needs_pipeline };

class draw_primitive_path {
 public:
  explicit draw_primitive_path(draw_module_state& draw) : draw_(draw), clip_test_(draw), assembler_(draw) {}

  void prepare(vorl_prim input_prim);

  // `producer` has shaded the vertices. Tessellated primitives bring the id of their patch for a geometry shader.
  void run(const draw_shader& producer, const draw_vertex_info& vertices, const draw_prim_info& prims,
           draw_clip_result clip = draw_clip_result::untested, std::optional<uint32_t> patch_id = {});
  void run_meshlet(const draw_vertex_info& vertices, const draw_prim_info& prims);

 private:
  void capture_and_rasterize(const draw_vertex_info& vertices, const draw_prim_info& prims, draw_clip_result clip);
  void rasterize(const draw_vertex_info& vertices, const draw_prim_info& prims, draw_clip_result clip);

  draw_module_state& draw_;
  draw_clip_test clip_test_;
  draw_prim_assembler assembler_;
  bool always_needs_pipeline_ = false;
};

// Whether, but for clipping, the vertex shader's results can go straight to the back end.
bool draw_only_needs_vertex_shader(const draw_module_state& draw, vorl_prim prim);

}  // namespace brelind
