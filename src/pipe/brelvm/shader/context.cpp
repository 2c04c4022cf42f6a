/*
 * Sets up the state that the emitters share and settles which resource an instruction means when
 * lanes may disagree. An index that differs between lanes is worked off by a loop at run time, one
 * distinct value for each turn. A handle is instead taken from the first active lane alone.
 */
#include "pipe/brelvm/shader/context.h"

namespace brelind {

// Members are initialised in the order of their declaration: `length` needs `exec`, and `values`
// needs both `impl` and `exec`.
brelvm_nir_context::brelvm_nir_context(jit_module_state& state, const nir_shader& shader,
                                       const brelvm_shader_params& params)
    : state(state),
      shader(shader),
      impl(*nir_entrypoint_impl(&shader)),
      params(params),
      exec(*params.mask, shader.info.stage == VORL_SHADER_FRAGMENT),
      length(exec.value().length()),
      values(state, impl, exec) {}

brelvm_components brelvm_nir_context::for_each_index(const jit_value& index, unsigned count, unsigned bit_size,
                                                     indexed_emitter emit) {
  if (index.length() == 1) return emit(index, exec.value().like(-1));

  std::vector<brelvm_nir_variable> results;
  while (results.size() < count) results.emplace_back(state, bit_size, length);
  const jit_var remaining(exec.needed());
  if (jit_loop loop{state}) {
    const jit_value waiting = remaining.load();
    loop.break_if(~waiting.any());
    // Takes the first waiting lane's index and all waiting lanes that share it. Indices {3, 5, 3,
    // 5} take two turns, first lanes 0 and 2, then lanes 1 and 3.
    const jit_value chosen = index.lane(brelvm_first_lane(waiting)), lanes = waiting & (index == chosen);
    remaining.store(waiting & ~lanes);
    const brelvm_components part = emit(chosen, lanes);
    for (size_t c = 0; c < std::min(results.size(), part.size()); ++c) results[c].store(part[c], lanes);
  }
  brelvm_components components;
  for (const brelvm_nir_variable& result : results) components.push_back(result.load());
  return components;
}

brelvm_handle brelvm_nir_context::handle(const nir_src& src) const {
  const jit_value lane = exec.first_active_lane();
  if (src.ssa->bit_size == 64) return {.address = uint_src(src).lane(lane)};
  return {uint_src(src, 0).lane(lane), uint_src(src, 1).lane(lane)};
}

}  // namespace brelind
