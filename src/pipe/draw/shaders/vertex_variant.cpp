/*
 * Runs a vertex shader over a run of vertices and writes the results straight into the back end's
 * layout. One key yields two translators, for inputs read per vertex and inputs read once, and
 * set_buffer binds each buffer to both before a run. The linear and indexed entry points differ
 * only in how they fetch and number vertices; both hand those two steps to run as callables. That
 * loads what stays the same for the run into the interpreter, then repeats fetch, shade and emit
 * for each group of lanes.
 */
#include "pipe/draw/shaders/vertex_variant.h"

#include <algorithm>

#include "pipe/draw/middle/clip_test.h"
#include "pipe/draw/middle/emit.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/lanes.h"
#include "pipe/draw/shaders/vertex_shader.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// The inputs of a vertex as fetched: each in the slot of its number.
using fetched_inputs = draw_vec4[PIPE_MAX_ATTRIBS];

// The buffer number is checked first because the mask has bits for the low buffers only. With
// const_vbuffers 0b00100, elements of buffer 2 are constant, while those of buffer 7 are read per
// vertex.
bool is_constant(const draw_fse_key& key, const draw_fse_element& element) {
  return element.in.buffer < DRAW_FSE_CONST_VBUFFERS && key.const_vbuffers & (1u << element.in.buffer);
}

// The inputs that the key fetches per vertex, or those that it fetches once.
std::unique_ptr<vertex_translator> fetch_translator(const draw_fse_key& key, bool constant) {
  // The stride is a whole input array, so the vertex fetched for lane n lands in inputs[n].
  vertex_translator_key fetch = {sizeof(fetched_inputs)};
  for (unsigned slot = 0; slot < key.nr_inputs; ++slot) {
    const draw_fse_element& element = key.element[slot];
    // A skipped slot is never written by this translator, so the caller must have zeroed it or
    // must not read it.
    if (element.in.format == PIPE_FORMAT_NONE || is_constant(key, element) != constant) continue;
    fetch.elements.push_back({.in_format = element.in.format,
                              .out_format = draw_register_format(element.in.format),
                              .in_buffer = element.in.buffer,
                              .in_offset = element.in.offset,
                              .out_offset = uint32_t(slot * sizeof(draw_vec4))});
  }
  return vertex_translator::create(fetch);
}

}  // namespace

// Entries past nr_elements take no part, so keys that differ only there are equal.
bool draw_fse_key::operator==(const draw_fse_key& other) const {
  return output_stride == other.output_stride && nr_elements == other.nr_elements && nr_inputs == other.nr_inputs &&
         nr_outputs == other.nr_outputs && viewport == other.viewport && clip == other.clip &&
         const_vbuffers == other.const_vbuffers && std::ranges::equal(elements(), other.elements());
}

std::unique_ptr<draw_vs_variant> draw_vs_variant::create(const draw_vs_object& shader, const draw_fse_key& key) {
  std::unique_ptr<draw_vs_variant> variant(new draw_vs_variant(shader, key));
  variant->per_vertex_ = fetch_translator(key, false);
  variant->constant_ = fetch_translator(key, true);
  // set_buffer and the runs use both translators without a check, so a variant lacking either must
  // not get out.
  if (!variant->per_vertex_ || !variant->constant_) return nullptr;
  return variant;
}

void draw_vs_variant::set_buffer(unsigned buffer, std::span<const std::byte> bytes, uint32_t stride) {
  per_vertex_->bind_source(buffer, bytes.data(), bytes.size(), stride);
  // With a stride of 0 every vertex reads the same bytes. Binding to both is right because the key
  // has already split the elements between them.
  constant_->bind_source(buffer, bytes.data(), bytes.size(), 0);
}

// With start 100 and count 6, the groups fetch 100 to 103 and then 104 to 105, and the shader sees
// those numbers as its vertex IDs.
void draw_vs_variant::run_linear(uint32_t start, uint32_t count, std::byte* output) {
  const draw_progress& progress = shader_.draw.progress;
  run(
      count,
      [&](uint32_t first, uint32_t lanes, void* inputs) {
        per_vertex_->run_linear(start + first, lanes, progress.start_instance, progress.instance_id, inputs);
      },
      [=](uint32_t i) { return start + i; }, output);
}

// The vertex ID is the index itself. Indices 7, 7, 3 make three output vertices, and vertex 7 is
// fetched and shaded twice.
void draw_vs_variant::run_elts(std::span<const uint32_t> indices, std::byte* output) {
  const draw_progress& progress = shader_.draw.progress;
  run(
      indices.size(),
      [&](uint32_t first, uint32_t lanes, void* inputs) {
        per_vertex_->run_indexed(indices.subspan(first, lanes), progress.start_instance, progress.instance_id, inputs);
      },
      [=](uint32_t i) { return indices[i]; }, output);
}

// Four vertices at a time, the interpreter's lanes: fetched into its inputs, shaded, and written out from its outputs.
template <class Fetch>
void draw_vs_variant::run(uint32_t count, Fetch fetch_lanes, auto vertex_at, std::byte* output) {
  const draw_module_state& draw = shader_.draw;
  const draw_progress& progress = draw.progress;
  tgsi_interpreter_state& machine = shader_.bind_interpreter();
  set_system_value(machine, TGSI_SEMANTIC_INSTANCEID, progress.instance_id);
  set_system_value(machine, TGSI_SEMANTIC_BASEINSTANCE, progress.start_instance);
  set_system_value(machine, TGSI_SEMANTIC_BASEVERTEX, progress.index_bias);
  set_system_value(machine, TGSI_SEMANTIC_DRAWID, progress.drawid);

  // Zeroed so that constant slots without a format reach the shader as zero.
  fetched_inputs constants = {}, inputs[TGSI_QUAD_SIZE] = {};
  constant_->run_linear(0, 1, progress.start_instance, progress.instance_id, constants);
  // Done once, as the loop over groups rewrites only per-vertex slots. Inputs beyond the key, or
  // without an element, therefore stay zero for the whole run.
  for (unsigned slot = 0; slot < shader_.info.input_count; ++slot) {
    machine.inputs[slot] = {};
    if (slot < key.nr_inputs && is_constant(key, key.element[slot]))
      for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; ++lane) write_lane(machine.inputs[slot], lane, constants[slot]);
  }
  // Those that are fetched for each vertex.
  uint32_t fetched_slots = 0;
  // Both counts bound the slots, and a slot must be below 32 to have a bit. If inputs 0 and 2 are
  // per vertex and 1 is constant, the mask is 0b101.
  for (unsigned slot = 0; slot < std::min<unsigned>(key.nr_inputs, shader_.info.input_count); ++slot)
    if (key.element[slot].in.format != PIPE_FORMAT_NONE && !is_constant(key, key.element[slot]))
      fetched_slots |= 1u << slot;

  // When another shader follows, these outputs are its inputs and must reach it unclamped.
  const bool clamp_colors = draw.rasterizer->clamp_vertex_color && draw.last_shader == &shader_;
  for (uint32_t first = 0; first < count; first += TGSI_QUAD_SIZE) {
    const unsigned lanes = std::min(TGSI_QUAD_SIZE, count - first);
    fetch_lanes(first, lanes, inputs);
    quad_channel ids = {}, ids_without_base = {};
    for (unsigned lane = 0; lane < lanes; ++lane) {
      ids.u[lane] = vertex_at(first + lane);
      ids_without_base.u[lane] = ids.u[lane] - progress.first_vertex;
      for (unsigned slot : set_bits(fetched_slots)) write_lane(machine.inputs[slot], lane, inputs[lane][slot]);
    }
    set_system_value(machine, TGSI_SEMANTIC_VERTEXID, ids);
    set_system_value(machine, TGSI_SEMANTIC_VERTEXID_NOBASE, ids_without_base);
    // In a short group the lanes past the end may still hold inputs of the group before, so they
    // are masked off here and not emitted below.
    machine.live_lane_mask = bit_mask(lanes);
    tgsi_exec_run(&machine);

    // The vertex number is widened before the multiplication, so the byte offset of a long run
    // does not wrap at 32 bits.
    for (unsigned lane = 0; lane < lanes; ++lane)
      emit(machine.outputs.data(), lane, clamp_colors, output + size_t{first + lane} * key.output_stride);
  }
}

void draw_vs_variant::emit(const quad_vector* registers, unsigned lane, bool clamp_colors, std::byte* vertex) const {
  const draw_module_state& draw = shader_.draw;
  const int position = shader_.slots.position;
  for (unsigned j = 0; j < key.nr_outputs; ++j) {
    // Element j pairs input j with output j only to share one array; the two are otherwise
    // unrelated.
    const auto& [kind, source, offset] = key.element[j].out;
    // Outputs that the stages would add, and attributes without one, are zero.
    draw_vec4 value =
        source < shader_.info.output_count ? read_output(shader_, registers, source, lane, clamp_colors) : draw_vec4{};
    if (key.viewport && int(source) == position) value = draw_window_position(value, draw.viewports[0]);
    draw_emit_attribute(kind, value, draw.rasterizer->point_size, vertex + offset);
  }
}

}  // namespace brelind
