/*
 * Builds the double-precision library by passing its GLSL text through the ordinary shader
 * compiler and then simplifying the resulting NIR. The shader object is a temporary local; only
 * the deserialised NIR leaves the function, owned by the caller. The passes after that depend on
 * their order, each preparing the code for the next.
 */
#include "compiler/glsl/float64/library.h"

#include "compiler/glsl/compile_shader.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/control/inline_functions.h"
#include "compiler/nir/lower/control/returns.h"
#include "compiler/nir/lower/variables/initializers.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/opt/code_motion/global_code_motion.h"
#include "compiler/nir/opt/control_flow/if_to_select.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/opt/values/cse.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/nir/opt/variables/deref_chains.h"
#include "util/debug/implementation_problem.h"

namespace brelind {

nir_shader* glsl_float64_library_to_nir(const glsl_context& ctx) {
  // The shader object lives only for the compile, whether it succeeds or not.
  shader_object shader;
  shader.name = ~0u;
  shader.stage = VORL_SHADER_VERTEX;
  shader.source = std::string(glsl_float64_library_source);
  shader.compile_status = shader_compile_status::failed;
  // Forcing the compile rules out deferral: a disk cache that knew the text would otherwise leave
  // the shader skipped, with no NIR to read back.
  glsl_compile_shader(ctx, shader, {.force_recompile = true});
  tree_ptr<nir_shader> compiled =
      shader.compile_status == shader_compile_status::failed ? nullptr : glsl_compiled_nir(ctx, shader);
  if (!compiled) {
    if (!shader.info_log.empty())
      report_implementation_problem("fp64 software impl compile failed:\n%s\nsource:\n%s\n", shader.info_log.c_str(),
                                    shader.source->c_str());
    return nullptr;
  }
  nir_shader* nir = compiled.release();
  nir_pass(nir, nir_lower_variable_initializers, nir_var_function_temp);
  // Returns must go before calls are inlined, since a return inside an inlined body would leave
  // the calling function instead.
  nir_pass(nir, nir_lower_returns);
  nir_pass(nir, nir_inline_function_calls);
  nir_pass(nir, nir_opt_deref_chains);
  // Inlining passes arguments and results through variables. Turning these into SSA values exposes
  // the copies and repeated expressions that the following passes remove.
  nir_pass(nir, nir_lower_vars_to_ssa);
  nir_pass(nir, nir_remove_dead_variables, nir_var_function_temp, nullptr);
  nir_pass(nir, nir_opt_copy_prop);
  nir_pass(nir, nir_opt_dce);
  nir_pass(nir, nir_opt_cse);
  nir_pass(nir, nir_opt_global_code_motion, true);
  nir_pass(nir, nir_opt_if_to_select, 1u, false, false);
  // Runs a second time to clear what code motion and the conversion of branches to selects have
  // left unused.
  nir_pass(nir, nir_opt_dce);
  return nir;
}

}  // namespace brelind
