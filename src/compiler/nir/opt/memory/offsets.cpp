#include "compiler/nir/opt/memory/offsets.h"

#include "compiler/nir/analysis/upper_bound.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

class offset_folding {
 public:
  offset_folding(nir_function_impl& impl, const nir_opt_offsets_limits& limits) : b_(&impl), limits_(limits) {}

  bool visit(nir_intrinsic_instr& access) {
    const uint32_t limit = limit_for(access.intrinsic);
    if (!limit || limit < uint32_t(access.base())) return false;
    nir_src& offset = *nir_io_offset_src(&access);
    if (offset.ssa->bit_size != 32) return false;

    const uint32_t available = budget_ = limit - access.base();
    b_.cursor = nir_before_instr(&access);
    nir_scalar rest = {offset.ssa, 0};
    if (!rest.is_const())
      rest = without_constants(rest);
    else if (rest.const_uint() && take(rest))
      rest.def = b_.imm_int(0);
    if (budget_ == available) return false;

    nir_src_rewrite(&offset, b_.channel(rest));
    access.set_base(access.base() + (available - budget_));
    return true;
  }

 private:
  uint32_t limit_for(nir_intrinsic_op op) const {
    switch (op) {
      case nir_intrinsic_load_uniform: return limits_.uniform_limit;
      case nir_intrinsic_load_ubo_vec4: return limits_.ubo_vec4_limit;
      case nir_intrinsic_load_shared:
      case nir_intrinsic_store_shared: return limits_.shared_limit;
      case nir_intrinsic_shared_atomic:
      case nir_intrinsic_shared_atomic_swap: return limits_.shared_atomic_limit;
      default: return 0;
    }
  }

  bool take(nir_scalar addend) {
    if (!addend.is_const() || addend.const_uint() > budget_) return false;
    budget_ -= addend.const_uint();
    return true;
  }

  bool may_wrap(nir_scalar sum) {
    if (limits_.offset_wrap_allowed || sum.def->as<nir_alu_instr>()->no_unsigned_wrap || b_.options().expand_bitops)
      return false;
    auto bound = [&](unsigned side) -> uint64_t {
      return nir_unsigned_upper_bound(b_.shader, bounds_, sum.alu_src(side));
    };
    return bound(0) + bound(1) > UINT32_MAX;
  }

  nir_scalar without_constants(nir_scalar value) {
    value = nir_scalar_skip_movs_and_vecs(value);
    if (!value.def->as(nir_op_iadd) || may_wrap(value)) return value;
    for (unsigned side : {0, 1})
      if (take(nir_scalar_skip_movs_and_vecs(value.alu_src(side)))) return without_constants(value.alu_src(!side));

    const uint32_t before = budget_;
    const nir_scalar left = without_constants(value.alu_src(0)), right = without_constants(value.alu_src(1));
    if (budget_ == before) return value;
    return {b_.alu(nir_op_iadd, {b_.channel(left), b_.channel(right)}), 0};
  }

  nir_builder b_;
  const nir_opt_offsets_limits& limits_;
  nir_upper_bound_cache bounds_;
  uint32_t budget_ = 0;  // what the base may still grow by
};

}  // namespace

bool nir_opt_offsets(nir_shader* shader, const nir_opt_offsets_limits& limits) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    offset_folding folding(impl, limits);
    bool progress = false;
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) progress |= folding.visit(instr);
    return progress;
  });
}

}  // namespace brelind
