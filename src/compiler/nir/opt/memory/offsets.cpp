#include "compiler/nir/opt/memory/offsets.h"

#include <optional>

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
    const uint32_t limit = limit_of(access).value_or(0);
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
  // The highest base of the access; none for accesses that the pass leaves alone.
  std::optional<uint32_t> limit_of(const nir_intrinsic_instr& access) const {
    uint32_t limit;
    switch (access.intrinsic) {
      case nir_intrinsic_load_uniform: limit = limits_.uniform_limit; break;
      case nir_intrinsic_load_ubo_vec4: limit = limits_.ubo_vec4_limit; break;
      case nir_intrinsic_load_shared:
      case nir_intrinsic_store_shared: limit = limits_.shared_limit; break;
      case nir_intrinsic_shared_atomic:
      case nir_intrinsic_shared_atomic_swap: limit = limits_.shared_atomic_limit; break;
      default: return std::nullopt;
    }
    return limit || !limits_.limit_callback ? limit : limits_.limit_callback(access);
  }

  bool take(nir_scalar addend) {
    if (!addend.is_const() || addend.const_uint() > budget_) return false;
    budget_ -= addend.const_uint();
    return true;
  }

  // An addition proved not to wrap keeps that as its flag.
  bool may_wrap(nir_scalar sum) {
    auto& add = sum.def->parent_instr->to<nir_alu_instr>();
    if (limits_.offset_wrap_allowed || add.no_unsigned_wrap || b_.options().expand_bitops) return false;
    auto bound = [&](unsigned side) -> uint64_t {
      return nir_unsigned_upper_bound(b_.shader, bounds_, sum.alu_src(side));
    };
    if (bound(0) + bound(1) > UINT32_MAX) return true;
    add.no_unsigned_wrap = true;
    return false;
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
