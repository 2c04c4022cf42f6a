// The optimisations and lowerings of GLSL IR. Each takes a shader's top-level list; a true result means that it
// changed something.
#pragma once

#include <optional>

#include "compiler/glsl/ir/variable.h"

namespace brelind {

struct glsl_parse_state;
struct stage_compiler_options;

bool ir_propagate_invariant_precise(ir_list& instructions);
bool ir_simplify_ifs(ir_list& instructions);
bool ir_flatten_nested_ifs(ir_list& instructions);
bool ir_transpose_builtin_matrices(ir_list& instructions);
bool ir_remove_dead_code_in_functions(ir_list& instructions);
bool ir_graft_trees(ir_list& instructions);
bool ir_prune_minmax(ir_list& instructions);
bool ir_rebalance_reductions(ir_list& instructions);
bool ir_simplify_algebraic(ir_list& instructions);
// Removes unused built-ins: uniforms, constants, system values, and those of `other_mode`.
void ir_prune_builtin_variables(ir_list& instructions, std::optional<ir_variable_mode> other_mode);

void lower_precision(const stage_compiler_options& options, ir_list& instructions);
bool lower_builtins(ir_list& instructions);
void lower_subroutine(ir_list& instructions, glsl_parse_state& state);
bool lower_jumps(ir_list& instructions, bool pull_out_jumps, bool lower_continue);
void lower_vector_derefs(ir_list& instructions, gl_shader_stage stage);
bool lower_packing_builtins(ir_list& instructions, bool has_half_float_packing);
bool lower_mat_op_to_vec(ir_list& instructions);
bool lower_instructions(ir_list& instructions, bool force_abs_sqrt, bool has_gpu_shader5);
bool lower_vec_index_to_cond_assign(ir_list& instructions);

}  // namespace brelind
