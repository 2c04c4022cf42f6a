/*
 * Builds and destroys the draw context, derives clipping from the bound state and numbers the
 * vertex outputs. update_derived_state picks the last shader before rasterisation, and the output
 * queries, output_prim and extra-output allocation all depend on that choice, so it has to run
 * after shaders change and before they are used. Extra outputs are numbered directly after that
 * shader's own.
 */
#include "pipe/draw/context.h"

#include <algorithm>
#include <new>

#include "compiler/tgsi/exec/machine.h"
#include "pipe/draw/decompose.h"
#include "pipe/draw/front/split.h"
#include "pipe/draw/jit/state.h"
#include "pipe/draw/middle/fetch_shade_emit.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/geometry_shader.h"
#include "pipe/draw/shaders/tessellation.h"
#include "pipe/draw/shaders/vertex_shader.h"
#include "pipe/interface/screen.h"
#include "util/numeric/bits.h"
#include "util/os/env_options.h"

namespace brelind {

// The presence of jit selects the whole path: with it the LLVM middle end and no fetch_shade_emit,
// without it the interpreting pair. Both later initialisers test jit, so it must be declared
// before them.
draw_module_state::draw_module_state(pipe_context& pipe, bool use_llvm)
    : pipe(pipe),
      jit(use_llvm ? std::make_unique<draw_jit_state>() : nullptr),
      quads_always_flatshade_last(!pipe.screen->caps.quads_follow_provoking_vertex),
      pipeline(*this),
      front_end(std::make_unique<draw_split_front_end>(*this)),
      middle_end(jit ? draw_llvm_middle_end_create(*this) : draw_fpme_create(*this)),
      fetch_shade_emit(jit ? nullptr : draw_fse_create(*this)) {
  // Read once for the process.
  static const bool forced = debug_get_bool_option("DRAW_FSE", false);
  static const bool forbidden = debug_get_bool_option("DRAW_NO_FSE", false);
  test_fse = forced, no_fse = forbidden;
  // alloc_extra_output stops at the same number, so adding an output later never has to allocate.
  extra_outputs.reserve(DRAW_MAX_EXTRA_OUTPUTS);
}

// The stages call the driver as they go, and it may call back.
draw_module_state::~draw_module_state() { suspend_flushing = true; }

// Queued primitives belong to the old state and must be drawn before it changes. While flushing is
// suspended nothing happens at all, so the pipeline and prepared keep their values too.
void draw_module_state::flush_for_state_change() {
  if (suspend_flushing) return;
  flush();
  pipeline.invalidate();
  prepared = nullptr;
}

void draw_module_state::update_derived_state() {
  // Later assignments win: with vertex, tessellation and geometry shaders bound, the geometry
  // shader is last, and a mesh shader overrides them all.
  last_shader = vs;
  if (tes) last_shader = tes;
  if (gs) last_shader = gs;
  if (mesh_shader) last_shader = mesh_shader;

  // Such a shader writes positions already in window coordinates, so clipping and the viewport
  // transform are both skipped.
  const bool window_space = vs && vs->info.properties[TGSI_PROPERTY_VS_WINDOW_SPACE_POSITION];
  const bool clips = rasterizer && !window_space;
  clip.xy = !driver_clipping.bypass_clip_xy && !window_space;
  clip.z = clips && !driver_clipping.bypass_clip_z && rasterizer->depth_clip_near;
  clip.user_planes = clips ? rasterizer->clip_plane_enable : 0;
  // Planes for which the shader writes no distance are dropped: with 3 distances, an enable mask
  // of 1011 becomes 0011. A shader that writes none keeps the mask as it is.
  if (last_shader && last_shader->info.clip_distance_count)
    clip.user_planes &= bit_mask(last_shader->info.clip_distance_count);
  clip.guard_band_xy = !driver_clipping.bypass_clip_xy && driver_clipping.guard_band_xy;
  clip.guard_band_points_lines_xy =
      clip.guard_band_xy || (driver_clipping.bypass_clip_points_lines && rasterizer && rasterizer->point_line_tri_clip);
  // An identity viewport is not enough when the shader writes a viewport index, since it may then
  // select another one.
  clip.bypass_viewport =
      window_space || (identity_viewport && !(last_shader && last_shader->slots.viewport_index >= 0));
}

// An output that exists already is reused. With 5 shader outputs and one extra, a new one gets
// slot 5 + 2 - 1 = 6. The result is -1 without a last shader or when the extras are full.
int draw_module_state::alloc_extra_output(tgsi_semantic semantic, unsigned index) {
  if (const int slot = draw_find_shader_output(*this, semantic, index); slot >= 0) return slot;
  if (!last_shader || extra_outputs.size() == DRAW_MAX_EXTRA_OUTPUTS) return -1;
  extra_outputs.push_back({semantic, index});
  return draw_num_shader_outputs(*this) - 1;
}

vorl_prim draw_module_state::output_prim(vorl_prim input) const {
  // A vertex shader leaves the primitive type alone; any later stage decides its own.
  return last_shader && last_shader != vs ? last_shader->output_prim : input;
}

draw_context_ptr draw_context_create(pipe_context& pipe, bool allow_llvm) try {
  return draw_context_ptr(new draw_module_state(pipe, allow_llvm && debug_get_bool_option("DRAW_USE_LLVM", true)));
} catch (const std::bad_alloc&) {
  // Members built before the failure are destroyed as the exception leaves the constructor, so
  // nothing is left over.
  return nullptr;
}

void draw_context_destroy(draw_module_state* draw) { const std::unique_ptr<draw_module_state> owned(draw); }

void draw_flush(draw_module_state& draw) { draw.flush(); }

const tgsi_scan_result& draw_get_shader_info(const draw_module_state& draw) {
  // Gives callers a valid reference with an output count of 0 when no shader is bound.
  static const tgsi_scan_result no_shader = {};
  return draw.last_shader ? draw.last_shader->info : no_shader;
}

unsigned draw_num_shader_outputs(const draw_module_state& draw) {
  return draw_get_shader_info(draw).output_count + draw.extra_outputs.size();
}

int draw_find_shader_output(const draw_module_state& draw, tgsi_semantic semantic, unsigned index) {
  if (!draw.last_shader) return -1;
  const tgsi_semantic_slot wanted = {semantic, index};
  if (const int slot = draw.last_shader->find_output(wanted); slot >= 0) return slot;
  const auto extra = std::ranges::find(draw.extra_outputs, wanted);
  // Extra slots continue the shader's numbering: the first extra after 5 outputs is slot 5.
  return extra == draw.extra_outputs.end() ? -1
                                           : draw.last_shader->info.output_count + (extra - draw.extra_outputs.begin());
}

int draw_current_shader_position_output(const draw_module_state& draw) {
  return draw.last_shader ? draw.last_shader->slots.position : -1;
}

void draw_prepare_shader_outputs(draw_module_state& draw) {
  // Clearing renumbers the extras, so slots obtained before this call may no longer hold. The
  // primitive id is requested before the pipeline stages add theirs.
  draw.extra_outputs.clear();
  if (draw.fs && draw.fs->info.uses_primitive_id) draw.alloc_extra_output(TGSI_SEMANTIC_PRIM_ID);
  draw.pipeline.prepare_outputs();
}

bool draw_will_inject_frontface(const draw_module_state& draw) {
  // The type is taken after the last shader, because a geometry shader can turn points into
  // triangles that are then drawn unfilled.
  return reduced_prim(draw.output_prim(draw.prim)) == VORL_PRIM_TRIANGLES && draw.rasterizer &&
         draw_has_unfilled_faces(*draw.rasterizer);
}

}  // namespace brelind
