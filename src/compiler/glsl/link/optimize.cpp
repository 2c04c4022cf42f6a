/*
 * Optimises single shaders until nothing changes, and optimises varyings across neighbouring
 * stages. The link entry collects the linked shaders in stage order with the tightest limits among
 * them, lowers their I/O, and hands two or more of them to the pair optimiser. That one makes the
 * varyings scalar, walks the pairs downwards and then partly back up. Afterwards the scalars are
 * joined into vectors again and the data that depends on their placement is rebuilt.
 */
#include "compiler/glsl/link/optimize.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compiler/nir/analysis/gather_xfb.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/io/io_bases.h"
#include "compiler/nir/lower/io/io_passes.h"
#include "compiler/nir/lower/io/io_to_scalar.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/opt/io/vectorize_io.h"
#include "compiler/nir/opt/optimize_round.h"
#include "compiler/nir/opt/varyings/linked_varyings.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// The interface of a stage that another stage of the program sees.
nir_variable_mode varying_modes(const nir_shader* shader) {
  switch (shader->info.stage) {
    case VORL_SHADER_VERTEX: return nir_var_shader_out;
    case VORL_SHADER_FRAGMENT: return nir_var_shader_in;
    default: return nir_var_shader_in | nir_var_shader_out;
  }
}

struct varying_optimizer {
  std::vector<nir_shader*> shaders;  // the linked stages in order
  unsigned max_uniform_components = UINT32_MAX;
  unsigned max_ubos = UINT32_MAX;
  bool spirv = false;

  // Whether the producer changed.
  bool optimize_pair(size_t producer) {
    nir_shader* first = shaders[producer];
    nir_shader* second = shaders[producer + 1];
    const nir_linked_varyings_progress progress =
        nir_opt_linked_varyings(first, second, spirv, max_uniform_components, max_ubos);
    if (progress.producer) glsl_nir_optimize_loop(first);
    if (progress.consumer) glsl_nir_optimize_loop(second);
    return progress.producer;
  }

  void run() {
    for (nir_shader* shader : shaders) {
      nir_pass(shader, nir_lower_io_to_scalar, varying_modes(shader), nullptr);
      glsl_nir_optimize_loop(shader);
    }
    // Removing an output of a producer can make the inputs that fed it dead, so changes go back up once.
    size_t highest_changed = 0;
    for (size_t k = 0; k + 1 < shaders.size(); k++)
      if (optimize_pair(k)) highest_changed = k;
    // If pair 2 was the last whose producer changed, pairs 1 and 0 run again, in that order: the
    // producer of pair 2 is the consumer of pair 1. With highest_changed at 0 nothing runs again.
    for (size_t k = highest_changed; k-- > 0;) optimize_pair(k);
  }
};

}  // namespace

void glsl_nir_optimize_loop(nir_shader* shader) {
  constexpr nir_optimize_round_options glsl_round = {
      .find_array_copies = true, .fold_io_offsets = true, .unroll_software_fp64 = true};
  while (nir_optimize_round(shader, glsl_round)) {
  }
  // The rounds look for array copies, so copies are lowered only after the last round; inside the
  // loop this would undo what they find.
  nir_pass(shader, nir_lower_var_copies);
}

void link_nir_optimize_varyings(const context_constants& constants, shader_program& program, bool spirv) {
  bool enabled = !debug_get_bool_option("VORL_GLSL_DISABLE_IO_OPT", false);
  varying_optimizer optimizer{.spirv = spirv};
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked) continue;
    nir_shader* shader = linked->program->nir.get();
    // Returns before any pass has run on the shader, since a compute stage has no varyings.
    if (shader->info.stage == VORL_SHADER_COMPUTE) return;
    optimizer.shaders.push_back(shader);
    const stage_limits& limits = constants.stage[linked->stage];
    // The minimum over the stages, as the optimiser gets one limit for whichever stage it changes:
    // 1024 and 4096 components give 1024.
    optimizer.max_uniform_components = std::min(optimizer.max_uniform_components, limits.max_uniform_components);
    optimizer.max_ubos = std::min(optimizer.max_ubos, limits.max_uniform_blocks);
    // One stage that opts out switches the optimisation off for the whole program, but not the
    // lowering below.
    if (shader->options->io_options & io_dont_optimize) enabled = false;
  }
  for (nir_shader* shader : optimizer.shaders) nir_pass(shader, nir_lower_io_passes, true);
  if (!enabled || optimizer.shaders.empty()) return;

  // A lone stage has no neighbour to optimise against, so its varyings are only split and joined
  // again.
  if (optimizer.shaders.size() == 1) {
    nir_shader* shader = optimizer.shaders.front();
    nir_pass(shader, nir_lower_io_to_scalar, varying_modes(shader), nullptr);
    nir_pass(shader, nir_opt_vectorize_io, varying_modes(shader));
    return;
  }
  optimizer.run();
  for (nir_shader* shader : optimizer.shaders) {
    nir_pass(shader, nir_opt_vectorize_io, varying_modes(shader));
    // The optimiser may have moved or removed varyings, so bases and transform feedback
    // information from before it no longer hold.
    nir_pass(shader, nir_recompute_io_bases, nir_var_shader_in | nir_var_shader_out);
    if (shader->xfb_info) nir_gather_xfb_info_from_io_stores(shader);
  }
}

}  // namespace brelind
