/*
 * Runs a fixed sequence of passes that turns input and output variables into IO intrinsics.
 * Indirect indexing the target cannot handle is removed while variables still exist; then come the
 * lowering itself, folding of offsets, cleanup, and last the numbering and capture data that
 * depend on final locations. Compute shaders are left untouched.
 */
#include "compiler/nir/lower/io/io_passes.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/io/io_bases.h"
#include "compiler/nir/lower/io/io_to_temporaries.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/nir/lower/sort_variables.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/lower/variables/globals_to_local.h"
#include "compiler/nir/lower/variables/indirect_derefs.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/opt/values/constant_fold.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/variables/dead_variables.h"

namespace brelind {

namespace {

constexpr nir_variable_mode io_modes = nir_var_shader_in | nir_var_shader_out;

// Leaves only constant indices on the inputs and outputs of `modes`.
void remove_indirect_io(nir_shader* shader, nir_variable_mode modes) {
  nir_pass(shader, nir_lower_io_to_temporaries, nir_entrypoint_impl(shader), bool(modes & nir_var_shader_out),
           bool(modes & nir_var_shader_in));
  // The temporaries are filled and emptied by whole-variable copies. These are split and lowered
  // to loads and stores, after which the temporaries can become locals that nir_lower_vars_to_ssa
  // removes later.
  nir_pass(shader, nir_split_var_copies);
  nir_pass(shader, nir_lower_var_copies);
  nir_pass(shader, nir_lower_global_vars_to_local);
}

}  // namespace

void nir_lower_io_passes(nir_shader* shader, bool renumber_vs_inputs) {
  const gl_shader_stage stage = shader->info.stage;
  if (stage == VORL_SHADER_COMPUTE) return;
  const nir_shader_compiler_options& options = *shader->options;

  nir_sort_variables_by_location(shader, stage == VORL_SHADER_VERTEX     ? nir_var_shader_out
                                         : stage == VORL_SHADER_FRAGMENT ? nir_var_shader_in
                                                                         : io_modes);
  // Collects the sides that may keep only constant indices. Transform feedback forces this on
  // outputs even where the target supports indirect ones, because captures are matched to a store
  // by its single location.
  nir_variable_mode direct_only = nir_var_none;
  if (!(options.indirect_inputs_stages & shader_stage_bit(stage))) direct_only |= nir_var_shader_in;
  if (!(options.indirect_outputs_stages & shader_stage_bit(stage)) || shader->xfb_info)
    direct_only |= nir_var_shader_out;
  if (direct_only) remove_indirect_io(shader, direct_only);

  // Control shaders share their outputs and get no temporaries. Compact arrays need constant indices in any stage.
  nir_pass(shader, nir_lower_indirect_derefs, stage == VORL_SHADER_TESS_CTRL ? direct_only : nir_var_none, UINT32_MAX);

  const auto split = renumber_vs_inputs ? nir_lower_io_split_64bit_dual_slot : nir_lower_io_split_64bit;
  nir_pass(shader, nir_lower_io, io_modes, nir_type_size_vec4, split | nir_lower_io_interpolated_inputs);
  // Lowering computes offsets with arithmetic, and nir_io_fold_const_offset_into_base accepts only
  // a literal constant, so constants are folded first.
  nir_pass(shader, nir_opt_constant_fold);
  nir_pass(shader, nir_io_fold_const_offset_into_base, io_modes);
  nir_pass(shader, nir_lower_vars_to_ssa);
  nir_pass(shader, nir_opt_dce);
  nir_remove_dead_variables(shader, nir_var_function_temp, nullptr);

  // Bases count the slots in use, so this follows the folding that narrows each access and the
  // removal of dead loads. Vertex inputs keep their bases unless the caller asked for new ones.
  nir_recompute_io_bases(shader, stage == VORL_SHADER_VERTEX && !renumber_vs_inputs ? nir_var_shader_out : io_modes);
  if (shader->xfb_info) nir_io_attach_xfb_info(shader);
  if (options.lower_mediump_io_cb) options.lower_mediump_io_cb(shader);
  shader->info.io_lowered = true;
}

}  // namespace brelind
