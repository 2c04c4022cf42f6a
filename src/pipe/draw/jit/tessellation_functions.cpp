// The tessellation shaders, each for one patch: control with an output vertex in each lane, evaluation with a point.
#include "pipe/brelvm/core/coroutine.h"
#include "pipe/brelvm/format/gather.h"
#include "pipe/draw/jit/generate.h"
#include "pipe/draw/shaders/tessellation.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

jit_value patch_offset(const brelvm_io_address& at) {
  return draw_channel_number(at, DRAW_MAX_PATCH_VERTICES) * sizeof(float);
}

// All lanes work on the same patch, so a channel is a single float here, not one per lane as for
// geometry shaders. An offset common to the lanes needs just one scalar load, and differing ones
// need a gather.
jit_value fetch_from_patch(const jit_ptr<draw_patch>& patch, const brelvm_io_address& at) {
  const jit_value offset = patch_offset(at);
  return offset.length() == 1 ? (patch.address() + offset).load(jit_f32)
                              : brelvm_gather(jit_f32, patch.address(), offset);
}

// Results reach the call only through store_output, as they may go to any vertex and be read back
// by other invocations, so the outputs that translate fills are not used.
class control_generator final : draw_function_builder, brelvm_tcs_iface {
 public:
  explicit control_generator(const draw_function_builder& builder) : draw_function_builder(builder), call_(call) {}

  // Runs the invocations from `first` on.
  void generate(const jit_value& first, brelvm_coroutine* coroutine) {
    // Invocations past the last output vertex are masked off. With 8 lanes and 10 output vertices,
    // the second vector starts at 8 and runs only its lanes 0 and 1.
    const jit_value invocations = first + state.lane_indices(jit_u32.lanes(brelvm_native_lanes()));
    brelvm_shader_outputs unused;
    translate({.system_values = {.prim_id = call_.get(&draw_tcs_call::primitive_id),
                                 .invocation_id = invocations,
                                 .view_index = call_.get(&draw_tcs_call::view_index),
                                 .vertices_in = call_.get(&draw_tcs_call::vertices_in)},
               .tcs_iface = this,
               .coroutine = coroutine},
              invocations < static_cast<const draw_tcs_object&>(shader).vertices_out(), unused);
  }

 private:
  jit_value fetch_input(const brelvm_io_address& at) override {
    return fetch_from_patch(call_.at(&draw_tcs_call::inputs), at);
  }
  jit_value fetch_output(const brelvm_io_address& at) override {
    return fetch_from_patch(call_.at(&draw_tcs_call::outputs), at);
  }

  void store_output(const brelvm_io_address& at, const jit_value& vector, const jit_value& mask) override {
    // A scatter wants an address for each lane, so an offset that is common to them is repeated.
    const jit_value offsets = patch_offset(at).broadcast(vector.length());
    brelvm_masked_scatter(vector, call_.at(&draw_tcs_call::outputs).address() + offsets, mask);
  }

  const jit_ptr<draw_tcs_call> call_;
};

class evaluation_generator final : draw_function_builder, brelvm_tes_iface {
 public:
  explicit evaluation_generator(const draw_function_builder& builder) : draw_function_builder(builder), call_(call) {}

  void generate() {
    const jit_value count = call_.get(&draw_tes_call::count);
    // Whole vectors are read from u and v and whole vectors of vertices are stored, even when the
    // last one is partly idle. With 10 points and 8 lanes, the second pass covers 8 to 15, so the
    // coordinate arrays and the output must have room for 16.
    for (const jit_value& first : jit_range(0, count, floats_.length)) {
      brelvm_shader_outputs outputs;
      translate({.system_values = system_values(first), .tes_iface = this},
                first + state.lane_indices(floats_.to_uint()) < count, outputs);
      draw_vertex_lanes(call_.get(&draw_tes_call::output), call_.get(&draw_tes_call::vertex_size), first,
                        floats_.length)
          .store_outputs(load_outputs(outputs));
    }
  }

 private:
  jit_value fetch_input(const brelvm_io_address& at) override {
    return fetch_from_patch(call_.at(&draw_tes_call::inputs), at);
  }

  brelvm_system_values system_values(const jit_value& first) const {
    const jit_value u = call_.follow(&draw_tes_call::u)[first].address().load(floats_);
    const jit_value v = call_.follow(&draw_tes_call::v)[first].address().load(floats_);
    // Only triangles have a third coordinate, which makes the sum 1: u = 0.25 and v = 0.5 give
    // 0.25. Other domains get 0.
    const bool barycentric = static_cast<const draw_tes_object&>(shader).mode.domain == VORL_PRIM_TRIANGLES;
    const auto outer = call_.at(&draw_tes_call::levels).at(&tess_levels::outer);
    const auto inner = call_.at(&draw_tes_call::levels).at(&tess_levels::inner);
    return {.prim_id = call_.get(&draw_tes_call::primitive_id),
            .tess_coord = {u, v, barycentric ? 1.0 - u - v : u.like(0)},
            .view_index = call_.get(&draw_tes_call::view_index),
            .vertices_in = call_.get(&draw_tes_call::vertices_in),
            .tess_outer = jit_vec4_of([&](unsigned i) { return outer[i].get(); }),
            .tess_inner = {inner[0].get(), inner[1].get()}};
  }

  const jit_ptr<draw_tes_call> call_;
  const brelvm_vec_type floats_ = jit_f32.lanes(brelvm_native_lanes());
};

// One vector of invocations, which a barrier suspends until the others have reached it.
jit_value generate_control_coroutine(draw_function_builder builder, unsigned groups) {
  // This is a function of its own beside the one being built, and the builder is taken by value so
  // that its pointers can be replaced. Values of the outer function cannot be used inside this
  // one, so the call and the resources come in again as parameters.
  jit_function function(builder.state, "draw_llvm_tcs_coro_variant",
                        jit_signature_of<void*(void*, void*, void*, int)>(), jit_linkage::internal);
  const auto [call, resources, frames, group] = function.parameters<4>();
  builder.call = call;
  builder.resources = jit_resources_ptr(resources);
  brelvm_coroutine coroutine(function, frames, group, builder.state.i32(groups));
  // The group number selects the vector: with 8 lanes, group 1 runs the invocations from 8 on.
  control_generator(builder).generate(group.as_uint() * brelvm_native_lanes(), &coroutine);
  return function.address();
}

}  // namespace

void draw_generate_control_function(const draw_function_builder& builder) {
  const unsigned groups =
      div_round_up(static_cast<const draw_tcs_object&>(builder.shader).vertices_out(), brelvm_native_lanes());
  // When one vector holds all invocations, they reach a barrier together and nothing has to be
  // suspended, so the shader is generated straight into the function. With 8 lanes, up to 8 output
  // vertices take this path, while 10 need two groups.
  if (groups <= 1) return control_generator(builder).generate(builder.state.u32(0), nullptr);
  const jit_value coroutine = generate_control_coroutine(builder, groups);
  brelvm_coroutine_group group(builder.state.i32(groups), groups);
  // Each group starts the coroutine with its own index and the shared frames, and the handle that
  // comes back is given to the group object.
  group.started(brelvm_call(coroutine, {jit_pointer},
                            {builder.call, builder.resources.address(), group.frames(), group.index()})[0]);
}

void draw_generate_evaluation_function(const draw_function_builder& builder) {
  evaluation_generator(builder).generate();
}

}  // namespace brelind
