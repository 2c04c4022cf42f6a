// The two tessellation shaders, and the run that takes patches through them and the tessellator, one at a time.
#pragma once

#include <vector>

#include "pipe/draw/jit/calls.h"
#include "pipe/draw/shaders/shader.h"
#include "pipe/draw/shaders/tessellator.h"
#include "pipe/draw/vertex_store.h"

namespace brelind {

class draw_primitive_path;

struct draw_tcs_object : draw_shader {
  using draw_shader::draw_shader;

  unsigned vertices_out() const { return info.properties[TGSI_PROPERTY_TCS_VERTICES_OUT]; }
};

struct draw_tes_object : draw_shader {
  draw_tes_object(draw_module_state& draw, pipe_shader_state&& state);

  tess_mode mode;
};

// Large: made for the first draw of patches, and kept.
class draw_tessellation {
 public:
  draw_tessellation(draw_module_state& draw, draw_primitive_path& path) : draw_(draw), path_(path) {}

  // Takes the vertex shader's results, and hands the primitives to the path in batches.
  void run(const draw_vertex_info& vertices, const draw_prim_info& patches);

 private:
  void run_control(uint32_t patch_id);
  tess_levels levels() const;
  void run_evaluation(uint32_t patch_id);
  void hand_on(uint32_t patch_id);

  draw_module_state& draw_;
  draw_primitive_path& path_;
  draw_tcs_call control_ = {};
  draw_tes_call evaluation_ = {};
  tess_result domain_;
  draw_vertex_store vertices_;
  std::vector<uint16_t> indices_;
};

}  // namespace brelind
