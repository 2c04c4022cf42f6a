/*
 * Runs a geometry shader over the primitives of a draw and gathers what it emits, stream by
 * stream. `run` empties the streams, links the inputs to the producer's outputs and decomposes the
 * input into primitives with adjacency. Each primitive is then either interpreted at once or
 * queued in a lane for generated code, depending on whether `call_` exists. Full batches run as
 * they fill, and the rest before `run` returns. Both ways append vertices and primitive lengths to
 * the same streams, from which the primitive descriptions are made at the end.
 */
#include <utility>

#include "pipe/draw/shaders/geometry_shader.h"

#include <cstring>

#include "compiler/nir/core/shader.h"
#include "pipe/draw/decompose.h"
#include "pipe/draw/jit/calls.h"
#include "pipe/draw/jit/state.h"
#include "pipe/draw/module_state.h"
#include "pipe/draw/shaders/lanes.h"

namespace brelind {
namespace {

constexpr unsigned default_max_output_vertices = 32;

// The primitive id does not come from the producer. Its bits are carried in a float unchanged: id
// 1 travels as the pattern 0x00000001 and not as 1.0f. Other inputs that the producer does not
// write read as zero.
draw_vec4 input_value(const draw_shader& shader, unsigned input, int source, const draw_vertex_header& vertex,
                      uint32_t primitive_id) {
  if (shader.info.input_semantic[input] != TGSI_SEMANTIC_PRIM_ID) return source < 0 ? draw_vec4{} : vertex[source];
  const float id = std::bit_cast<float>(primitive_id);
  return {id, id, id, id};
}

}  // namespace

draw_geometry_shader::draw_geometry_shader(draw_module_state& draw, pipe_shader_state&& state)
    : draw_shader(draw, std::move(state)),
      max_output_vertices(info.properties[TGSI_PROPERTY_GS_MAX_OUTPUT_VERTICES]),
      invocations(std::max(info.properties[TGSI_PROPERTY_GS_INVOCATIONS], 1u)) {
  // A shader that declares no maximum, or zero, gets the default, since the buffers below are
  // sized by this number.
  if (!max_output_vertices) max_output_vertices = default_max_output_vertices;
  output_prim = vorl_prim(info.properties[TGSI_PROPERTY_GS_OUTPUT_PRIMITIVE]);
  for (const pipe_stream_output& output : std::span(stream_output.output, stream_output.num_outputs))
    stream_count = std::max(stream_count, output.stream + 1u);
  if (!is_compiled()) return;
  // Streams are addressed by number, so gaps count too: a mask of binary 100 gives a bit width of
  // 3, for streams 0 to 2.
  if (nir) stream_count = std::max<unsigned>(stream_count, std::bit_width(nir->info.gs.active_stream_mask));
  // Each lane has max_output_vertices entries per stream. The call keeps a pointer into this
  // vector, so it must not be resized afterwards.
  lane_lengths_.resize(stream_count * DRAW_GS_LANES * max_output_vertices);
  call_ = std::make_unique<draw_gs_call>();
  call_->lengths = lane_lengths_.data();
}

// Defined here because the header only declares draw_gs_call, and the unique_ptr needs the whole
// type to delete it.
draw_geometry_shader::~draw_geometry_shader() = default;

std::span<const draw_gs_stream> draw_geometry_shader::run(const draw_shader& producer, const draw_vertex_info& vertices,
                                                          const draw_prim_info& prims,
                                                          std::optional<uint32_t> patch_id) {
  for (draw_gs_stream& stream : streams()) {
    stream.vertices.reset(draw.vertex_size_of(*this));
    stream.lengths.clear();
  }
  // An exception in an earlier run may have left lanes queued, since run_queued clears the count
  // only at its end.
  if (call_) call_->primitive_count = 0;

  const input_map sources = link_to(producer);
  decompose<decompose_into::with_adjacency>(vertices, prims, {draw.rasterizer->flatshade_first},
                                            [&](uint16_t, const auto& corners) {
                                              // With a patch id, all primitives of the run share
                                              // it and the draw's counter stands still. Otherwise
                                              // the counter goes on from the previous run of the
                                              // same range.
                                              const uint32_t id = patch_id ? *patch_id : draw.progress.primitive_id++;
                                              call_ ? queue(corners, sources, id) : interpret(corners, sources, id);
                                              draw.statistics.gs_invocations += invocations;
                                            });
  if (call_ && call_->primitive_count) run_queued();

  // The descriptions refer to the lengths in place, so they are made only after the last
  // insertion, which could have moved them.
  for (draw_gs_stream& stream : streams()) {
    stream.prims = {.prim = output_prim, .count = stream.vertices.count, .primitive_lengths = stream.lengths};
    if (draw.collect_statistics) draw.statistics.gs_primitives += decomposed_prim_count(stream.prims);
  }
  return streams();
}

// Only lane 0 is used. The inputs are written once and serve all invocations; just the invocation
// id changes between them.
void draw_geometry_shader::interpret(primitive corners, const input_map& sources, uint32_t id) {
  tgsi_interpreter_state& machine = bind_interpreter();
  set_system_value(machine, TGSI_SEMANTIC_PRIM_ID, id);
  for (unsigned corner = 0; corner < corners.size(); ++corner)
    for (unsigned input = 0; input < info.input_count; ++input)
      write_lane(machine.geometry_input(corner, input), 0,
                 input_value(*this, input, sources[input], *corners[corner], id));

  for (uint32_t invocation = 0; invocation < invocations; ++invocation) {
    set_system_value(machine, TGSI_SEMANTIC_INVOCATIONID, invocation);
    tgsi_exec_run(&machine);
    for (unsigned index = 0; index < stream_count; ++index) {
      const tgsi_geometry_stream& emitted = machine.streams[index];
      auto& [vertices, lengths, prims] = streams_[index];
      // Room is made for the whole batch first, so the loop can store at the count and advance it.
      vertices.make_room(emitted.vertex_offsets.size());
      for (uint32_t offset : emitted.vertex_offsets)
        store_outputs(*this, &machine.outputs[offset], 0, draw.rasterizer->clamp_vertex_color,
                      vertices[vertices.count++]);
      lengths.insert(lengths.end(), emitted.primitive_vertex_counts.begin(), emitted.primitive_vertex_counts.end());
    }
  }
}

// With several invocations a batch holds one primitive. If A and B shared a batch with two
// invocations, the output would come as A0 B0 A1 B1 instead of A0 A1 B0 B1.
void draw_geometry_shader::queue(primitive corners, const input_map& sources, uint32_t id) {
  const unsigned lane = call_->primitive_count++;
  call_->primitive_ids[lane] = id;
  for (unsigned corner = 0; corner < corners.size(); ++corner) {
    for (unsigned input = 0; input < info.input_count; ++input) {
      const draw_vec4 value = input_value(*this, input, sources[input], *corners[corner], id);
      for (unsigned channel = 0; channel < value.size(); ++channel)
        call_->inputs[corner][input][channel][lane] = value[channel];
    }
  }
  // All invocations for one primitive come before any for the next.
  if (call_->primitive_count == DRAW_GS_LANES || invocations > 1) run_queued();
}

// The instance and view can be set once for all lanes, because `run` never leaves primitives
// queued for a later call.
void draw_geometry_shader::run_queued() {
  call_->vertex_size = streams_[0].vertices.stride;
  call_->instance_id = draw.progress.instance_id;
  call_->view_index = draw.progress.viewid;
  call_->scratch = draw.jit->scratch(variants.current->scratch_bytes);
  for (call_->invocation_id = 0; call_->invocation_id < invocations; ++call_->invocation_id) {
    // Room is asked for again at each invocation, because collect_lanes has moved the end of the
    // vertices and the storage may have moved too.
    for (unsigned stream = 0; stream < stream_count; ++stream)
      call_->outputs[stream] = &streams_[stream].vertices.make_room(DRAW_GS_LANES * max_output_vertices + 1);
    variants.current->call(*call_, draw.jit->bindings[VORL_SHADER_GEOMETRY].resources);
    for (unsigned stream = 0; stream < stream_count; ++stream) collect_lanes(stream);
  }
  call_->primitive_count = 0;
}

// Closes the gaps between the regions that the lanes have written to.
void draw_geometry_shader::collect_lanes(unsigned stream) {
  // Each lane writes to its own region of max_output_vertices. With a maximum of 4, lanes that
  // emit 2 and 3 vertices fill 0 to 1 and 4 to 6; the second is moved to 2 to 4, for a count of 5.
  // Source and target can overlap, hence memmove. Going through the lanes in ascending order keeps
  // a move from overwriting a region not yet read.
  auto& [vertices, lengths, prims] = streams_[stream];
  const unsigned first = vertices.count;
  for (unsigned lane = 0; lane < call_->primitive_count; ++lane) {
    const unsigned count = call_->emitted_vertices[stream][lane], region = first + lane * max_output_vertices;
    if (region != vertices.count)
      std::memmove(&vertices[vertices.count], &vertices[region], size_t{count} * vertices.stride);
    vertices.count += count;
    // Laid out by stream, then lane, matching the size given in the constructor.
    const uint32_t* written = &lane_lengths_[(stream * DRAW_GS_LANES + lane) * max_output_vertices];
    lengths.insert(lengths.end(), written, written + call_->emitted_primitives[stream][lane]);
  }
}

}  // namespace brelind
