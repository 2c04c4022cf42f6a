/*
 * Gathers the state tokens of the shader's uniforms in a scratch list, then merges that list into
 * the program's own parameters in one step.
 */
#include "gl/program/fixed_function/state_references.h"

#include "compiler/nir/core/shader.h"
#include "compiler/program/gl_program.h"

namespace brelind {

void take_state_references(gl_program& program) {
  parameter_list state_list;
  for (const nir_variable& var : program.nir->variables_of(nir_var_uniform))
    for (const nir_state_token& tokens : var.state_slots) add_state_reference(state_list, tokens);
  merge_state_parameters(program, state_list);
}

}  // namespace brelind
