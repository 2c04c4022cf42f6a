// A geometry shader with one input primitive in each lane; draw_gs_call says where each lane writes.
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/format/gather.h"
#include "pipe/draw/jit/generate.h"
#include "pipe/draw/shaders/geometry_shader.h"

namespace brelind {
namespace {

constexpr brelvm_vec_type uints = jit_u32.lanes(DRAW_GS_LANES);

// The translation calls back into this class whenever the shader reads an input, emits a vertex or
// ends a primitive, so vertices are stored during translate and not after it.
class geometry_generator final : draw_function_builder, brelvm_gs_iface {
 public:
  explicit geometry_generator(const draw_function_builder& builder)
      : draw_function_builder(builder), call_(call), gs_(static_cast<const draw_geometry_shader&>(shader)) {}

  void generate() {
    brelvm_shader_outputs outputs;
    const uint64_t scratch_bytes = draw_scratch_bytes(shader);
    // Lanes at or beyond primitive_count start out inactive: with 3 primitives, lane 3 is idle.
    translate({.system_values = {.prim_id = call_.get(&draw_gs_call::primitive_ids),
                                 .invocation_id = call_.get(&draw_gs_call::invocation_id),
                                 .instance_id = call_.get(&draw_gs_call::instance_id),
                                 .view_index = call_.get(&draw_gs_call::view_index)},
               .gs_iface = this,
               .gs_vertex_streams = gs_.stream_count,
               .scratch_ptr = scratch_bytes ? call_.get(&draw_gs_call::scratch) : jit_value(),
               .scratch_bytes = scratch_bytes},
              lanes() < call_.get(&draw_gs_call::primitive_count), outputs);
  }

 private:
  jit_value lanes() const { return state.lane_indices(uints); }

  jit_value fetch_input(const brelvm_io_address& at) override {
    const jit_value inputs = call_.at(&draw_gs_call::inputs).address();
    // Each channel holds one float per lane, so channel 5 starts at byte 80. If all lanes read the
    // same channel, one vector load fetches it. Otherwise each lane adds its own 4-byte step, and
    // lane 2 reads channel 5 at byte 88.
    const jit_value offset = draw_channel_number(at, DRAW_GS_MAX_INPUT_VERTICES) * sizeof(float[DRAW_GS_LANES]);
    if (offset.length() == 1) return (inputs + offset).load_invariant(uints.to_float());
    return brelvm_gather(jit_f32, inputs, offset + lanes() * sizeof(float));
  }

  void emit_vertex(const brelvm_shader_outputs& outputs, const jit_value& total_vertices, const jit_value& mask,
                   unsigned stream) override {
    const unsigned region = gs_.max_output_vertices;
    // The store itself has no mask, so idle lanes are sent to a spare vertex. With a region of 10,
    // lane 2 writes its third vertex to number 22 and an idle lane writes to 40. Each output
    // buffer therefore needs room for 41 vertices.
    const jit_value numbers = brelvm_vec_select(mask, lanes() * region + total_vertices, DRAW_GS_LANES * region);
    draw_vertex_lanes(call_.at(&draw_gs_call::outputs)[stream].get(), call_.get(&draw_gs_call::vertex_size), numbers,
                      DRAW_GS_LANES)
        .store_outputs(load_outputs(outputs));
  }

  void end_primitive(const jit_value& vertices, const jit_value& primitives, const jit_value& mask,
                     unsigned stream) override {
    // Lengths have no spare entry, so the scatter is masked instead. With 10 vertices at most, the
    // fourth primitive of lane 2 in stream 1 goes to entry (2 + 4) * 10 + 3 = 63.
    const jit_value entries = (lanes() + stream * DRAW_GS_LANES) * gs_.max_output_vertices + primitives;
    brelvm_masked_scatter(vertices, call_.get(&draw_gs_call::lengths) + entries * sizeof(uint32_t), mask);
  }

  // Each lane fills only the start of its region, and these counts tell the host how far.
  void epilogue(const jit_value& total_vertices, const jit_value& primitives, unsigned stream) override {
    call_.at(&draw_gs_call::emitted_vertices)[stream].store(total_vertices);
    call_.at(&draw_gs_call::emitted_primitives)[stream].store(primitives);
  }

  const jit_ptr<draw_gs_call> call_;
  const draw_geometry_shader& gs_;
};

}  // namespace

void draw_generate_geometry_function(const draw_function_builder& builder) { geometry_generator(builder).generate(); }

}  // namespace brelind
