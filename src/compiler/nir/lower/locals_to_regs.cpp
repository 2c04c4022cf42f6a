/*
 * Turns local variables into registers, one for each flattened array. nir_redirect_local_accesses
 * finds the accesses and calls back with the element each one reaches; the callbacks declare its
 * register on first use and emit the register load or store.
 */
#include "compiler/nir/lower/locals_to_regs.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/flat_locals.h"

namespace brelind {
namespace {

bool lower_locals(nir_function_impl& impl, unsigned bool_bit_size) {
  auto bit_size = [&](const glsl_type* type) { return type->is_boolean() ? bool_bit_size : type->bit_size(); };
  std::vector<nir_def*> registers;
  auto register_of = [&](nir_builder& b, const nir_flat_element& at) {
    // Arrays must turn up in numerical order, so that a new one's number equals the count of
    // registers so far. A length of 1 is declared as 0, a register that is no array.
    if (at.array == registers.size())
      registers.push_back(
          b.declare_register(at.type->vector_elements, bit_size(at.type), at.array_length > 1 ? at.array_length : 0));
    return registers[at.array];
  };

  auto load = [&](nir_builder& b, const nir_flat_element& at) {
    // The register is declared even if the access proves out of bounds, or the numbering would
    // fall behind.
    nir_def* reg = register_of(b, at);
    if (at.base >= at.array_length) return b.imm_zero(at.type->vector_elements, bit_size(at.type));
    const nir_intrinsic_args args = {.base = int(at.base)};
    return at.indirect ? b.load_reg_indirect(reg, at.indirect, args) : b.load_reg(reg, args);
  };
  auto store = [&](nir_builder& b, const nir_flat_element& at, nir_def* value, unsigned write_mask) {
    nir_def* reg = register_of(b, at);
    // With 4 elements, a base of 4 or more stores nothing, just as a load there gives zero.
    if (at.base >= at.array_length) return;
    const nir_intrinsic_args args = {.base = int(at.base), .write_mask = write_mask};
    if (at.indirect)
      b.store_reg_indirect(value, reg, at.indirect, args);
    else
      b.store_reg(value, reg, args);
  };
  return nir_redirect_local_accesses(impl, {.accepts = nullptr, .load = load, .store = store});
}

}  // namespace

bool nir_lower_locals_to_regs(nir_shader* shader, unsigned bool_bit_size) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow},
                          [&](nir_function_impl& impl) { return lower_locals(impl, bool_bit_size); });
}

}  // namespace brelind
