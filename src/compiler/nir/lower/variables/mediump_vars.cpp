/*
 * Narrows variables in four steps whose order matters: gather those that must keep their type,
 * change the types of the others, update the types of the derefs, then insert conversions.
 * convert_access recognises an access to convert by a 16-bit deref type beside a 32-bit value. The
 * users of a loaded value still see 32 bits.
 */
#include "compiler/nir/lower/variables/mediump_vars.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "util/containers/hash_set.h"

namespace brelind {

namespace {

using variable_set = hash_set<const nir_variable*>;

// Atomics need their 32 bits, and both sides of a copy one type. False when some such variable cannot be told.
bool collect_fixed_variables(nir_shader* shader, nir_variable_mode modes, variable_set& fixed) {
  for (nir_function_impl& impl : shader->impls())
    for (const nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) {
      const bool is_atomic =
          instr.intrinsic == nir_intrinsic_deref_atomic || instr.intrinsic == nir_intrinsic_deref_atomic_swap;
      const unsigned operands = instr.intrinsic == nir_intrinsic_copy_deref ? 2 : is_atomic;
      for (unsigned i = 0; i < operands; i++) {
        // An untraceable deref could point at any variable of these modes, so the whole pass gives
        // up before it has changed anything.
        if (const nir_variable* var = instr.deref(i)->root_variable())
          fixed.add(var);
        else if (instr.deref(i)->mode_may_be(modes))
          return false;
      }
    }
  return true;
}

bool narrow_variables(const intrusive_list<nir_variable>& variables, nir_variable_mode modes,
                      const variable_set& fixed) {
  bool progress = false;
  for (nir_variable& var : nir_variable_range(variables.first(), modes)) {
    if (var.data.precision < GLSL_PRECISION_MEDIUM || fixed.contains(&var)) continue;
    const glsl_type* narrow = glsl_type_to_16bit(var.type);
    // Comparing with the old type leaves progress unset for variables whose type stays the same.
    progress |= std::exchange(var.type, narrow) != narrow;
  }
  return progress;
}

bool convert_access(nir_builder& b, nir_intrinsic_instr& access) {
  const bool is_load = access.intrinsic == nir_intrinsic_load_deref;
  if (!is_load && access.intrinsic != nir_intrinsic_store_deref) return false;
  const glsl_type* type = access.deref()->type;
  nir_def* value = is_load ? &access.def : access.src[1].ssa;
  if (!type->is_16bit() || value->bit_size != 32) return false;

  if (is_load) {
    const nir_alu_type base = nir_alu_type_base(nir_alu_type_for_glsl_base_type(type->base_type));
    value->bit_size = 16;
    b.cursor = nir_after_instr(&access);
    // Later uses alone are rewritten; otherwise the conversion would read its own result. The base
    // type of the variable decides whether an integer is extended by sign or by zeros.
    nir_def_rewrite_later_uses(value, b.convert(value, base, base, 32));
  } else {
    // Narrowing keeps the same low bits for signed and unsigned integers, so i2imp serves both.
    nir_src_rewrite(&access.src[1], type->is_float16() ? b.f2fmp(value) : b.i2imp(value));
  }
  return true;
}

}  // namespace

bool nir_lower_mediump_vars(nir_shader* shader, nir_variable_mode modes) {
  variable_set fixed;
  if (!collect_fixed_variables(shader, modes, fixed)) return false;
  bool progress = narrow_variables(shader->variables, modes, fixed);
  for (nir_function_impl& impl : shader->impls()) progress |= narrow_variables(impl.locals, modes, fixed);
  if (!progress) return false;
  nir_fixup_deref_types(shader);
  nir_run_intrinsic_pass(shader, nir_metadata_control_flow, convert_access);
  return true;
}

}  // namespace brelind
