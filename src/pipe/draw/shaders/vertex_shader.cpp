/*
 * Provides the two ways of running a vertex shader: create_variant looks up or makes generated
 * code for a key, and interpret runs the shader's tokens on a group of vertices at a time. The
 * interpreter's results go into the slots that held the inputs, so a group is loaded completely
 * before any of it is stored.
 */
#include "pipe/draw/shaders/vertex_shader.h"

#include "pipe/draw/middle/middle_end.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/lanes.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {

// Only pure integers keep their type; normalised and scaled formats are fetched as floats.
pipe_format draw_register_format(pipe_format source) {
  if (format_is_pure_sint(source)) return PIPE_FORMAT_R32G32B32A32_SINT;
  return format_is_pure_uint(source) ? PIPE_FORMAT_R32G32B32A32_UINT : PIPE_FORMAT_R32G32B32A32_FLOAT;
}

draw_vs_variant* draw_vs_object::create_variant(const draw_fse_key& key) {
  for (unsigned slot = 0; slot < variants_in_use_; ++slot)
    if (fse_variants_[slot]->key == key) return fse_variants_[slot].get();
  // Made before a slot is chosen, so a failure leaves the kept variants and the replacement order
  // untouched.
  std::unique_ptr<draw_vs_variant> made = draw_vs_variant::create(*this, key);
  if (!made) return nullptr;
  // last_replaced_ starts at 15, so the first replacement takes slot (15 + 1) % 16 = 0 and later
  // ones go round.
  const unsigned slot =
      variants_in_use_ < max_variants ? variants_in_use_++ : (last_replaced_ = (last_replaced_ + 1) % max_variants);
  return (fse_variants_[slot] = std::move(made)).get();
}

void draw_vs_object::interpret(const draw_vertex_info& vertices, const draw_fetch_info& fetch,
                               unsigned fetched_inputs) const {
  tgsi_interpreter_state& machine = bind_interpreter();
  const draw_progress& progress = draw.progress;
  // Only the last shader before rasterisation clamps, as a later stage would still read the raw
  // colours.
  const bool clamp_colors = draw.rasterizer->clamp_vertex_color && draw.last_shader == this;
  set_system_value(machine, TGSI_SEMANTIC_INSTANCEID, progress.instance_id);
  set_system_value(machine, TGSI_SEMANTIC_BASEINSTANCE, progress.start_instance);
  set_system_value(machine, TGSI_SEMANTIC_BASEVERTEX, progress.index_bias);  // 0 without indices, as GL says
  set_system_value(machine, TGSI_SEMANTIC_DRAWID, progress.drawid);
  // Once is enough, since the loop writes only the slots below fetched_inputs.
  for (unsigned slot = fetched_inputs; slot < info.input_count; ++slot) machine.inputs[slot] = {};

  for (unsigned first = 0; first < vertices.count; first += TGSI_QUAD_SIZE) {
    // The last group may be partial: with four lanes, 10 vertices run as 4, 4 and 2.
    const unsigned lanes = std::min(TGSI_QUAD_SIZE, vertices.count - first);
    quad_channel ids = {}, ids_without_base = {};
    for (unsigned lane = 0; lane < lanes; ++lane) {
      ids.u[lane] = fetch.vertex_at(first + lane);
      ids_without_base.u[lane] = ids.u[lane] - progress.first_vertex;
      for (unsigned slot = 0; slot < fetched_inputs; ++slot)
        write_lane(machine.inputs[slot], lane, vertices[first + lane][slot]);
    }
    set_system_value(machine, TGSI_SEMANTIC_VERTEXID, ids);
    set_system_value(machine, TGSI_SEMANTIC_VERTEXID_NOBASE, ids_without_base);
    // Lanes past the last vertex still hold inputs of the group before, so they are left out of
    // the mask.
    machine.live_lane_mask = bit_mask(lanes);
    tgsi_exec_run(&machine);
    for (unsigned lane = 0; lane < lanes; ++lane)
      store_outputs(*this, machine.outputs.data(), lane, clamp_colors, vertices[first + lane]);
  }
}

}  // namespace brelind
