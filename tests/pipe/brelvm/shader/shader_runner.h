// Compiles a shader into a function that runs one vector of invocations, on plain arrays of inputs and outputs.
#pragma once

#include "compiler/nir/core/builder.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/brelvm/shader/translate.h"
#include "support/jit/jit_fixture.h"

namespace brelind {

inline nir_builder new_shader(gl_shader_stage stage) {
  return nir_builder_init_simple_shader(stage, &brelvm_nir_options());
}

// The constructor compiles the shader, and the caller then fills inputs, resources and alive
// before each run(). The code is built on the addresses of these members, so the object has to
// stay where it was made.
class shader_runner {
 public:
  static constexpr unsigned slots = 4;
  using channels = uint32_t[slots][4][BRELVM_MAX_LANES];

  // Indexed by slot, channel and lane; only the first lanes entries of the last dimension are
  // used.
  channels inputs = {}, outputs = {};
  uint32_t alive = ~0u;  // a bit for each lane, before and after the run
  brelvm_jit_resources resources = {};
  const unsigned lanes;

  // Emits the shader; it may add to the parameters.
  using translation = function_ref<void(jit_module_state&, brelvm_shader_params&, brelvm_shader_outputs&)>;

  // The shader is needed only during construction, when the translation is called.
  shader_runner(const nir_shader& shader, jit_cpu_level cpu, brelvm_shader_params params = {})
      : shader_runner(
            cpu,
            [&](jit_module_state& state, brelvm_shader_params& given, brelvm_shader_outputs& written) {
              nir_to_llvm_soa(state, shader, given, written);
            },
            params) {}

  shader_runner(jit_cpu_level cpu, translation translate, brelvm_shader_params params = {})
      : lanes(cpu == jit_cpu_level::sse2 ? 4 : 8) {
    restrict_cpu(state_, cpu);
    {
      jit_function function(state_, "run", {});
      const brelvm_vec_type type = jit_u32.lanes(lanes);
      const jit_value alive_bits = state_.host_pointer(&alive);
      // Bit i of alive decides lane i: with four lanes, 0b0101 starts lanes 0 and 2.
      brelvm_mask_state mask((alive_bits.load(jit_u32) >> state_.lane_indices(type) & 1) != 0);
      std::array<jit_vec4, slots> values;
      for (unsigned slot = 0; slot < slots; ++slot)
        values[slot] = jit_vec4_of([&](unsigned c) { return state_.host_pointer(inputs[slot][c]).load(type); });
      // The mask is a local, so the pointer holds only while the shader is being emitted.
      params.mask = &mask;
      params.resources = jit_resources_ptr(state_.host_pointer(&resources));
      params.inputs = values;
      brelvm_shader_outputs written;
      translate(state_, params, written);
      for (unsigned slot = 0; slot < slots; ++slot)
        for (unsigned c = 0; c < 4; ++c) state_.host_pointer(outputs[slot][c]).store(written.load(state_, slot)[c]);
      // Overwrites the starting mask, so a lane that ended in one run stays off in the next unless
      // the caller sets its bit again.
      alive_bits.store(mask.end().lane_bits());
    }
    compiled_ = state_.compile();
  }

  const std::string& error() const { return state_.error(); }
  // Returns false without running anything if compilation failed; error() then holds the message.
  bool run() {
    if (compiled_) state_.function_address<void()>("run")();
    return compiled_;
  }

 private:
  jit_module_state state_{"shader"};
  bool compiled_;
};

}  // namespace brelind
