// Fetch, vertex shader, clip test and viewport transform, in one loop over a vector of vertices at a time.
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/format/fetch.h"
#include "pipe/draw/jit/generate.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Runs once per variant, to emit code. Plain loops and conditions on the key are settled while
// generating and leave no branch behind; jit_range and jit_if become control flow in the generated
// function.
class vertex_generator : draw_function_builder {
 public:
  explicit vertex_generator(const draw_function_builder& builder) : draw_function_builder(builder), call_(call) {}

  void generate() {
    std::vector<jit_vec4> inputs(key.inputs.size());
    // Inputs that do not advance per vertex are fetched once, ahead of the loop. Id 0 gives offset
    // 0 whatever the stride, so a per-instance stream's base must already point at the element of
    // the current instance.
    fetch_inputs(inputs, false, state.zero(uints_));
    const jit_var needs_pipeline(state.zero(uints_));
    const jit_value count = call_.get(&draw_vs_call::count);
    for (const jit_value& first : jit_range(0, count, uints_.length)) {
      // With 8 lanes and 10 vertices the second vector starts at 8, and only lanes 0 and 1 are
      // active.
      const jit_value active = first + state.lane_indices(uints_) < count;
      const jit_value ids = vertex_ids(first, active);
      // Replaces the per-vertex inputs only; those fetched before the loop keep their values
      // through all iterations.
      fetch_inputs(inputs, true, ids);

      brelvm_shader_outputs outputs;
      const uint64_t scratch_bytes = draw_scratch_bytes(shader);
      translate({.system_values = system_values(ids),
                 .inputs = inputs,
                 .scratch_ptr = scratch_bytes ? call_.get(&draw_vs_call::scratch) : jit_value(),
                 .scratch_bytes = scratch_bytes},
                active, outputs);
      std::vector<jit_vec4> values = load_outputs(outputs);
      const draw_vertex_lanes vertices(call_.get(&draw_vs_call::output), call_.get(&draw_vs_call::vertex_size), first,
                                       uints_.length);
      // The active mask keeps lanes past the count from asking for the pipeline. finish must
      // precede store_outputs, as it may replace the position in values with the window position.
      if (key.options.finishes_vertices)
        needs_pipeline.store(needs_pipeline.load() | (finish(values, vertices) & active));
      vertices.store_outputs(values);
    }
    // The variable gathers all vectors lane by lane, so the bits tell whether some vertex needs
    // the pipeline, not which one.
    call_.store(&draw_vs_call::needs_pipeline, (needs_pipeline.load() != 0).lane_bits());
  }

 private:
  // Lanes beyond the run repeat the first of their vector, since client arrays have no known end.
  jit_value vertex_ids(const jit_value& first, const jit_value& active) const {
    // Without elts the ids count up from start. With it a whole vector is loaded even if few lanes
    // are active, so the index array must be readable up to the next multiple of the vector
    // length.
    const jit_value elts = call_.get(&draw_vs_call::elts);
    const jit_var ids(call_.get(&draw_vs_call::start) + first + state.lane_indices(uints_));
    if (jit_if indexed{elts != state.zero(jit_pointer)})
      ids.store(jit_ptr<uint32_t>(elts)[first].address().load(uints_));
    // Lane 0 can stand in for the others because first is below count in every iteration, which
    // makes that lane active.
    return brelvm_vec_select(active, ids.load(), ids.load().lane(0));
  }

  void fetch_inputs(std::span<jit_vec4> inputs, bool per_vertex, const jit_value& ids) const {
    for (unsigned i = 0; i < inputs.size(); ++i)
      if (key.inputs[i].format != PIPE_FORMAT_NONE && (key.inputs[i].rate == draw_fetch_rate::per_vertex) == per_vertex)
        inputs[i] = fetch(key.inputs[i], call_.at(&draw_vs_call::streams)[i], ids);
  }

  // Outside its buffer an element reads as zero, but for the channels that a vertex's format leaves at 1.
  static jit_vec4 fetch(const draw_fetch_key& input, const jit_ptr<draw_fetch_stream>& stream, const jit_value& ids) {
    const format_description& format = pixel_format_description(input.format);
    // With stride 16 and limit 40, ids 0 to 2 give offsets 0, 16 and 32, which are valid, and id 3
    // gives 48, which is not. An invalid lane reads at offset 0 instead and has its result masked
    // afterwards, so the base must be readable there even if no id is valid.
    const jit_value offsets = ids * stream.get(&draw_fetch_stream::stride);
    const jit_value valid = offsets < stream.get(&draw_fetch_stream::limit);
    const jit_vec4 element = brelvm_fetch_texels_soa(format, {stream.get(&draw_fetch_stream::base), offsets & valid});
    return jit_vec4_of([&](unsigned channel) {
      const bool from_memory =
          format.swizzle[channel] <= FORMAT_SWIZZLE_W || input.rate == draw_fetch_rate::per_instance;
      // A swizzle beyond W is a constant rather than a channel in memory. An invalid lane of a
      // three-channel format whose fourth is 1 thus gives 0, 0, 0, 1, but four zeros at the
      // per-instance rate.
      return (from_memory ? element[channel] & valid : element[channel]).as_float();
    });
  }

  brelvm_system_values system_values(const jit_value& ids) const {
    const jit_value first_vertex = call_.get(&draw_vs_call::first_vertex);
    // vertex_id includes the first vertex and vertex_id_nobase does not: id 105 with a first
    // vertex of 100 gives 5.
    return {.vertex_id = ids,
            .vertex_id_nobase = ids - first_vertex,
            .instance_id = call_.get(&draw_vs_call::instance_id),
            .base_instance = call_.get(&draw_vs_call::start_instance),
            .basevertex = call_.get(&draw_vs_call::base_vertex),
            .firstvertex = first_vertex,
            .draw_id = call_.get(&draw_vs_call::draw_id),
            .view_index = call_.get(&draw_vs_call::view_index)};
  }

  // Gives a value that is not zero for vertices that need the stages.
  jit_value finish(std::span<jit_vec4> outputs, const draw_vertex_lanes& vertices) const {
    // A reference, which project overwrites. The mask and the stored clip position must therefore
    // be taken before it runs.
    jit_vec4& position = outputs[shader.slots.position];
    const jit_value mask = clip_mask(outputs);
    // Without an edge flag output every edge counts as visible, and only the clip mask can then
    // send a vertex to the pipeline.
    const jit_value edge = shader.slots.edgeflag < 0 ? state.constant(jit_bool.lanes(uints_.length), 1)
                                                     : outputs[shader.slots.edgeflag][0] == 1.0;
    vertices.store_header(mask, edge);
    vertices.store_clip_position(position);
    if (key.options.viewport) project(position);
    return mask | ~edge;
  }

  jit_value clip_mask(std::span<const jit_vec4> outputs) const {
    jit_value mask = state.zero(uints_);
    // to_mask turns a true lane into all ones, of which the plane's own bit is kept. One integer
    // per vertex can so hold the results of all planes.
    const auto mark = [&](unsigned plane, const jit_value& outside) { mask |= outside.to_mask() & bit(plane); };
    // A NaN is outside too.
    const auto keep = [&](unsigned plane, const jit_value& low, const jit_value& high) { mark(plane, ~(low <= high)); };

    const auto& [x, y, z, w] = outputs[shader.slots.position];
    if (key.options.clip_xy) {
      // For w = 2 and x = 3, 3 <= 2 fails and marks the right plane, while -2 <= 3 holds for the
      // left.
      keep(DRAW_PLANE_RIGHT, x, w), keep(DRAW_PLANE_LEFT, -w, x);
      keep(DRAW_PLANE_TOP, y, w), keep(DRAW_PLANE_BOTTOM, -w, y);
    }
    if (key.options.clip_z)
      keep(DRAW_PLANE_NEAR, key.options.clip_halfz ? w.like(0) : -w, z), keep(DRAW_PLANE_FAR, z, w);
    for (unsigned i : set_bits(key.options.user_planes)) {
      const unsigned plane = DRAW_PLANE_USER0 + i;
      // Clip distances written by the shader take the place of the plane equations, as in
      // test_user_planes of the clip test.
      if (!shader.info.clip_distance_count) {
        keep(plane, w.like(0), plane_distance(outputs[shader.slots.clip_vertex], plane));
      } else if (const int slot = shader.slots.distances[i / 4]; slot >= 0) {
        // Four distances share an output, so plane 5 is channel 1 of the second slot. A plane
        // whose slot is negative marks nothing.
        const jit_value& distance = outputs[slot][i % 4];
        mark(plane, (distance < 0) | ~brelvm_vec_isfinite(distance));
      }
    }
    return mask;
  }

  jit_value plane_distance(const jit_vec4& vertex, unsigned plane) const {
    // Loaded when the function runs, so moving a plane needs no new variant; only the set of
    // enabled planes is in the key.
    const jit_ptr<float> coefficients(call_.follow(&draw_vs_call::planes)[plane].address());
    jit_value distance;
    for (unsigned i = 0; i < vertex.size(); ++i) distance += vertex[i] * coefficients[i].get();
    return distance;
  }

  // Rounds as draw_window_position does, so that the clipper's vertices fall on the same edges.
  void project(jit_vec4& position) const {
    const auto viewport = call_.follow(&draw_vs_call::viewport);
    // Must come first, as the loop multiplies by the reciprocal, which also stays behind as the
    // fourth component. With x = 1, w = 2, scale 100 and translate 100, x becomes 1 * 0.5 * 100 +
    // 100 = 150.
    position[3] = 1.0 / position[3];
    for (unsigned i = 0; i < 3; ++i)
      position[i] = position[i] * position[3] * viewport.at(&pipe_viewport_state::scale)[i].get() +
                    viewport.at(&pipe_viewport_state::translate)[i].get();
  }

  const jit_ptr<draw_vs_call> call_;
  // One lane per vertex. draw_scratch_bytes assumes the same number of lanes for vertex shaders.
  const brelvm_vec_type uints_ = jit_u32.lanes(brelvm_native_lanes());
};

}  // namespace

void draw_generate_vertex_function(const draw_function_builder& builder) { vertex_generator(builder).generate(); }

}  // namespace brelind
