/*
 * Patches go from the vertex shader's results through control shader, tessellator and evaluation
 * shader. run copies each patch into the inputs of whichever shader comes first; control outputs
 * then supply both the levels and the evaluation inputs, so run_control has to come before either
 * is read. Points and indices of successive patches collect in vertices_ and indices_ until
 * hand_on passes them to the primitive path. A zero vertices_.count marks the start of a new
 * batch.
 */
#include <utility>

#include "pipe/draw/shaders/tessellation.h"

#include <algorithm>

#include "pipe/draw/jit/state.h"
#include "pipe/draw/middle/primitive_path.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/vertex_shader.h"

namespace brelind {
namespace {

// Small enough for the processor's cache, and with one more patch still within 16-bit indices.
constexpr unsigned batch_vertices = 2048;

// `outputs_of(n)` gives the output slots of vertex n.
void gather_patch(const draw_shader& consumer, const draw_shader::input_map& sources, unsigned count, auto outputs_of,
                  draw_patch& patch) {
  // An input that no output feeds is overwritten too, so nothing of the previous patch shows
  // through.
  for (unsigned vertex = 0; vertex < count; ++vertex) {
    const draw_vec4* outputs = outputs_of(vertex);
    for (unsigned input = 0; input < consumer.info.input_count; ++input)
      patch[vertex][input] = sources[input] < 0 ? draw_vec4{} : outputs[sources[input]];
  }
}

}  // namespace

// The base is built first because mode is read from the properties that its scan leaves in info.
draw_tes_object::draw_tes_object(draw_module_state& draw, pipe_shader_state&& state)
    : draw_shader(draw, std::move(state)),
      mode{vorl_prim(info.properties[TGSI_PROPERTY_TES_PRIM_MODE]),
           tess_partitioning(info.properties[TGSI_PROPERTY_TES_SPACING]),
           info.properties[TGSI_PROPERTY_TES_VERTEX_ORDER_CW] != 0,
           info.properties[TGSI_PROPERTY_TES_POINT_MODE] != 0} {
  output_prim = mode.point_mode                  ? VORL_PRIM_POINTS
                : mode.domain == VORL_PRIM_LINES ? VORL_PRIM_LINES
                                                 : VORL_PRIM_TRIANGLES;
}

// One of the two shaders may be absent, not both. Without a control shader the vertices feed the
// evaluation shader directly; without an evaluation shader the control shader still runs, but no
// primitives come out.
void draw_tessellation::run(const draw_vertex_info& vertices, const draw_prim_info& patches) {
  const draw_tcs_object* tcs = draw_.tcs;
  const draw_tes_object* tes = draw_.tes;
  const draw_shader& first = tcs ? static_cast<const draw_shader&>(*tcs) : *tes;
  const draw_shader::input_map from_vertices = first.link_to(*draw_.vs);
  const draw_shader::input_map from_control = tcs && tes ? tes->link_to(*tcs) : draw_shader::input_map{};
  const unsigned size = draw_.progress.vertices_per_patch;
  control_.vertices_in = size;
  evaluation_.vertices_in = tcs ? tcs->vertices_out() : size;
  control_.view_index = evaluation_.view_index = draw_.progress.viewid;
  vertices_.count = 0;

  // The count must be a multiple of the patch size, as the last patch is known by start + size ==
  // patches.count. With size 3 and count 12 the last start is 9.
  for (unsigned start = 0; start < patches.count; start += size) {
    const uint32_t id = draw_.progress.primitive_id++;
    gather_patch(
        first, from_vertices, size, [&](unsigned n) { return vertices[patches.vertex_at(start + n)].data(); },
        tcs ? control_.inputs : evaluation_.inputs);
    if (tcs) run_control(id);
    if (!tes) continue;
    if (tcs)
      gather_patch(
          *tes, from_control, tcs->vertices_out(), [&](unsigned n) { return control_.outputs[n]; }, evaluation_.inputs);
    run_evaluation(id);
    // With a geometry shader each patch goes on alone, under its own id. Otherwise at most 2047
    // vertices are waiting when a patch adds up to 65 * 65 = 4225, so the highest index is 6271.
    if (draw_.gs || vertices_.count >= batch_vertices || start + size == patches.count) hand_on(id);
  }
}

void draw_tessellation::run_control(uint32_t patch_id) {
  control_.primitive_id = patch_id;
  draw_.tcs->variants.current->call(control_, draw_.jit->bindings[VORL_SHADER_TESS_CTRL].resources);
  ++draw_.statistics.hs_invocations;
}

// Each kind of level falls back to the draw's defaults by itself: a control shader that writes
// only outer levels still gets the default inner ones.
tess_levels draw_tessellation::levels() const {
  tess_levels levels;
  const auto read = [&](tgsi_semantic semantic, const float* defaults, std::span<float> values) {
    const int slot = draw_.tcs ? draw_.tcs->find_output({semantic}) : -1;
    std::copy_n(slot < 0 ? defaults : control_.outputs[0][slot].data(), values.size(), values.begin());
  };
  read(TGSI_SEMANTIC_TESSOUTER, draw_.default_outer_level, levels.outer);
  read(TGSI_SEMANTIC_TESSINNER, draw_.default_inner_level, levels.inner);
  return levels;
}

void draw_tessellation::run_evaluation(uint32_t patch_id) {
  const draw_tes_object& tes = *draw_.tes;
  evaluation_.levels = levels();
  tessellator_tessellate(tes.mode, evaluation_.levels, domain_);
  // A discarded patch leaves the batch as it is; run still flushes earlier patches if this one was
  // the last.
  if (!domain_.point_count) return;
  if (!vertices_.count) {
    vertices_.reset(draw_.vertex_size_of(tes));
    indices_.clear();
  }

  evaluation_.primitive_id = patch_id;
  evaluation_.u = domain_.u, evaluation_.v = domain_.v, evaluation_.count = domain_.point_count;
  evaluation_.output = &vertices_.make_room(domain_.point_count);
  evaluation_.vertex_size = vertices_.stride;
  tes.variants.current->call(evaluation_, draw_.jit->bindings[VORL_SHADER_TESS_EVAL].resources);
  if (!draw_.gs) draw_store_primitive_id(draw_, vertices_, vertices_.count, domain_.point_count, patch_id);

  const size_t first_index = indices_.size();
  indices_.resize(first_index + domain_.index_count);
  // Indices count from the patch's own first point. With 100 vertices already stored, index 2
  // becomes 102, so the count may rise only after this.
  std::transform(domain_.indices, domain_.indices + domain_.index_count, indices_.begin() + first_index,
                 [base = vertices_.count](uint16_t index) { return base + index; });
  vertices_.count += domain_.point_count;
  draw_.statistics.ds_invocations += domain_.point_count;
}

// Resetting the count is enough to end the batch, since run_evaluation clears the indices when it
// next finds the store empty.
void draw_tessellation::hand_on(uint32_t patch_id) {
  if (!vertices_.count) return;
  const uint32_t count = indices_.size();
  path_.run(*draw_.tes, vertices_,
            {.prim = draw_.tes->output_prim, .elts = indices_.data(), .count = count, .primitive_lengths = {&count, 1}},
            draw_clip_result::untested, patch_id);
  vertices_.count = 0;
}

}  // namespace brelind
