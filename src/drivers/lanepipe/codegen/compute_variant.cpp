/*
 * Records once what a compute shader's NIR needs to run, then finds or builds its code for the
 * resources bound at a launch. Lookup and build share one key, so a variant is found again only
 * under equal bindings.
 */
#include "drivers/lanepipe/codegen/compute_variant.h"

#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/codegen/compute_function.h"
#include "pipe/brelvm/core/failing_builds.h"

namespace brelind {

std::unique_ptr<lp_cs_shader_state> lp_cs_shader_state::create(pipe_screen& screen, pipe_compute_state state) {
  tree_ptr<nir_shader> nir = lp_take_nir(screen, state.ir_type, state.tokens, std::move(state.ir), state.compile_error);
  if (!nir) return nullptr;
  auto shader = std::make_unique<lp_cs_shader_state>();
  shader->shared_size = std::max(state.static_shared_mem, nir->info.shared_size);
  shader->zero_initialize_shared_memory = nir->info.zero_initialize_shared_memory;
  shader->scratch_bytes = lp_scratch_bytes(*nir);
  shader->subgroups_interleave = lp_cs_subgroups_interleave(*nir);
  // Last, since the move leaves `nir` null for the reads above.
  shader->adopt(std::move(nir));
  return shader;
}

lp_cs_variant* lp_cs_variants::get(const lp_cs_shader_state& shader, const lp_stage_bindings& bindings) {
  wanted_.assign(shader.nir->info, bindings);
  lp_cs_variant* variant = cache_.find(shader, wanted_);
  if (!variant) {
    // A failure is kept too, so that it is not repeated at every launch, unless memory may yet be found.
    ref<lp_cs_variant> made = make_ref<lp_cs_variant>();
    // A copy, because the next call overwrites `wanted_`.
    made->key = wanted_;
    brelvm_begin_variant_build(shader.nir->info.stage);
    made->function = jit_entry<lp_cs_jit_function>(
        made->code.build(shader, {}, wanted_, disk_cache_, LP_CS_ENTRY,
                         [&](jit_module_state& module) { lp_generate_compute(module, *shader.nir, wanted_); }));
    // Thrown before the insert, so the cache never holds this failure.
    if (made->code.ran_out_of_memory()) throw std::bad_alloc();
    variant = cache_.insert(shader, std::move(made));
  }
  // A kept failure is a variant with a null function, which callers see as null without another
  // build.
  return variant->function ? variant : nullptr;
}

}  // namespace brelind
