/*
 * Takes a shader's IR through the passes in a fixed order. Precision, built-ins and subroutine
 * calls are lowered first, then one optimisation step runs and the result is validated. After
 * that, unused built-in variables go, and operations on vectors, matrices and packed values are
 * broken down before a second validation. The order matters, since several passes rely on what
 * earlier ones have marked, numbered or rewritten.
 */
#include "compiler/glsl/passes/pipeline.h"

#include "compiler/glsl/ir/function.h"
#include "compiler/glsl/ir/validate.h"
#include "compiler/glsl/parse/parse_state.h"
#include "compiler/glsl/passes/passes.h"

namespace brelind {
namespace {

// Functions without an explicit index get the lowest ones that are free.
void number_subroutines(std::span<ir_function* const> functions) {
  // The candidate only moves forward, and each index is stored before the next search. With the
  // indices -1, 0, 2, -1 the two open functions get 1 and 3.
  int candidate = 0;
  for (ir_function* function : functions) {
    if (function->subroutine_index != -1) continue;
    while (std::ranges::count(functions, candidate, &ir_function::subroutine_index)) ++candidate;
    function->subroutine_index = candidate++;
  }
}

// The side of the shader that faces fixed function, and so matches no other stage's variables.
std::optional<ir_variable_mode> unlinked_interface(gl_shader_stage stage) {
  if (stage == VORL_SHADER_VERTEX) return ir_var_shader_in;
  if (stage == VORL_SHADER_FRAGMENT) return ir_var_shader_out;
  return {};
}

}  // namespace

bool glsl_common_optimization_step(ir_list& instructions, bool linked, const stage_compiler_options& options) {
  // Comes first because rebalancing leaves exact statements alone and has to find their variables
  // marked. The results are joined with |=, so each pass runs whatever the earlier ones returned.
  bool progress = ir_propagate_invariant_precise(instructions);
  progress |= ir_simplify_ifs(instructions);
  progress |= ir_flatten_nested_ifs(instructions);
  if (options.prefer_dot_products && !linked) progress |= ir_transpose_builtin_matrices(instructions);
  progress |= ir_remove_dead_code_in_functions(instructions);
  progress |= ir_graft_trees(instructions);
  progress |= ir_prune_minmax(instructions);
  progress |= ir_rebalance_reductions(instructions);
  progress |= ir_simplify_algebraic(instructions);
  progress |= lower_jumps(instructions, /*pull_out_jumps=*/true, options.lower_continue_statements);
  progress |= ir_propagate_invariant_precise(instructions);
  return progress;
}

void glsl_lower_shader(ir_list& instructions, glsl_parse_state& state) {
  const stage_compiler_options& options = state.constants.compiler_options[state.stage];
  if (state.is_es && (options.lower_precision_float16 || options.lower_precision_int16))
    lower_precision(options, instructions);
  lower_builtins(instructions);
  number_subroutines(state.subroutine_functions);
  lower_subroutine(instructions, state);
  glsl_common_optimization_step(instructions, /*linked=*/false, options);
  ir_validate_instructions(instructions);

  const bool gpu_shader5 = state.ext_flags[gl_extension::ARB_gpu_shader5];
  // Has to wait until after the optimisation step, which looks for transposed matrices among the
  // declarations; while still unused, they would be removed here.
  ir_prune_builtin_variables(instructions, unlinked_interface(state.stage));
  lower_vector_derefs(instructions, state.stage);
  if (state.ext_flags[gl_extension::ARB_shading_language_packing])
    lower_packing_builtins(instructions, state.constants.has_half_float_packing);
  lower_mat_op_to_vec(instructions);
  lower_instructions(instructions, state.constants.force_glsl_abs_sqrt, gpu_shader5);
  lower_vec_index_to_cond_assign(instructions);
  // The lowerings have moved parts of exact computations into new temporaries.
  ir_propagate_invariant_precise(instructions);
  ir_validate_instructions(instructions);
}

}  // namespace brelind
