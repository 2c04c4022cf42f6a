#include "compiler/nir/opt/memory/offsets.h"

#include <algorithm>

#include "compiler/nir/analysis/upper_bound.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

constexpr unsigned bits_per_byte = 8;

// An access whose offset the pass folds: where it reads the offset, and which limit bounds its base.
struct folded_access {
  nir_intrinsic_op intrinsic;
  unsigned offset_src;
  uint32_t nir_opt_offsets_limits::* limit;  // null for the paired shared-memory accesses, which have no base
  bool asks_callback = true;                 // whether a limit of 0 is asked of the limit callback
};

constexpr folded_access folded_accesses[] = {
    {nir_intrinsic_load_uniform, 0, &nir_opt_offsets_limits::uniform_limit},
    {nir_intrinsic_load_const_vyre, 0, &nir_opt_offsets_limits::uniform_limit},
    {nir_intrinsic_load_ubo_vec4, 1, &nir_opt_offsets_limits::ubo_vec4_limit},
    {nir_intrinsic_shared_atomic, 0, &nir_opt_offsets_limits::shared_atomic_limit},
    {nir_intrinsic_shared_atomic_swap, 0, &nir_opt_offsets_limits::shared_atomic_limit},
    {nir_intrinsic_load_shared, 0, &nir_opt_offsets_limits::shared_limit},
    {nir_intrinsic_load_shared_vyre, 0, &nir_opt_offsets_limits::shared_limit},
    {nir_intrinsic_store_shared, 1, &nir_opt_offsets_limits::shared_limit},
    {nir_intrinsic_store_shared_vyre, 1, &nir_opt_offsets_limits::shared_limit},
    {nir_intrinsic_load_shared2_amd, 0, nullptr},
    {nir_intrinsic_store_shared2_amd, 1, nullptr},
    {nir_intrinsic_load_buffer_amd, 1, &nir_opt_offsets_limits::buffer_limit, false},
    {nir_intrinsic_store_buffer_amd, 2, &nir_opt_offsets_limits::buffer_limit},
    {nir_intrinsic_load_ssbo_vyre, 2, &nir_opt_offsets_limits::buffer_limit},
    {nir_intrinsic_store_ssbo_vyre, 3, &nir_opt_offsets_limits::buffer_limit},
};

// A constant offset as a base takes it: its low 32 bits.
uint32_t offset_constant(nir_scalar value) { return uint32_t(value.const_uint()); }

class offset_folding {
 public:
  offset_folding(nir_function_impl& impl, const nir_opt_offsets_limits& limits, nir_upper_bound_cache& bounds)
      : b_(&impl), limits_(limits), bounds_(bounds) {}

  bool visit(nir_intrinsic_instr& access) {
    const auto* form = std::ranges::find(folded_accesses, access.intrinsic, &folded_access::intrinsic);
    if (form == std::end(folded_accesses)) return false;
    nir_src& offset = access.src[form->offset_src];
    if (!form->limit) return fold_into_pair(access, offset);
    uint32_t limit = limits_.*form->limit;
    if (!limit && form->asks_callback && limits_.limit_callback) limit = limits_.limit_callback(access);
    return fold_into_base(access, offset, limit);
  }

 private:
  bool fold_into_base(nir_intrinsic_instr& access, nir_src& offset, uint32_t limit) {
    const uint32_t base = access.base();
    if (offset.ssa->bit_size != 32 || limit < base) return false;
    budget_ = limit - base;
    accumulated_ = 0;
    nir_def* rest;
    if (offset.ssa->is_const()) {
      if (!take({offset.ssa, 0}) || !accumulated_) return false;
      b_.cursor = nir_before_instr(&access);
      rest = b_.imm_zero(offset.ssa->num_components, 32);
    } else {
      const nir_scalar scalar = without_constants({offset.ssa, 0});
      if (!accumulated_) return false;
      b_.cursor = nir_before_instr(&access);
      rest = b_.channel(scalar);
    }
    nir_src_rewrite(&offset, rest);
    access.set_base(base + accumulated_);
    return true;
  }

  // A constant offset moves into the element offsets, which count in 64 elements where both fall on such steps.
  bool fold_into_pair(nir_intrinsic_instr& access, nir_src& offset) {
    if (!offset.ssa->is_const()) return false;
    const nir_def& data = access.info().has_dest ? access.def : *access.src[0].ssa;
    const uint64_t element = data.bit_size / bits_per_byte, st64_step = element * NIR_SHARED2_ST64_ELEMENTS;
    const uint64_t constant = offset_constant({offset.ssa, 0});
    const uint64_t stride = access.st64() ? st64_step : element;
    const uint64_t first = access.offset0() * stride + constant, second = access.offset1() * stride + constant;
    const bool st64 = first % st64_step == 0 && second % st64_step == 0;
    const uint64_t new_stride = st64 ? st64_step : element;
    if (constant % new_stride || std::max(first, second) > NIR_SHARED2_MAX_OFFSET * new_stride) return false;
    // A zero offset that would keep the same element offsets changes nothing: no new zero, and no progress.
    if (!constant && st64 == access.st64()) return false;

    b_.cursor = nir_before_instr(&access);
    nir_src_rewrite(&offset, b_.imm_int(0));
    access.set_offset0(first / new_stride);
    access.set_offset1(second / new_stride);
    access.set_st64(st64);
    return true;
  }

  // Adds a constant addend to what the base grows by, the sum wrapping at 32 bits as the address does.
  bool take(nir_scalar addend) {
    if (!addend.is_const()) return false;
    const uint32_t sum = offset_constant(addend) + accumulated_;
    if (sum > budget_) return false;
    accumulated_ = sum;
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

  // The value without the constant addends that fit in the budget; a sum of two sums that both lost some is built
  // anew before the old one.
  nir_scalar without_constants(nir_scalar value) {
    value = nir_scalar_skip_movs_and_vecs(value);
    if (!value.def->as(nir_op_iadd) || may_wrap(value)) return value;
    const nir_scalar addends[] = {nir_scalar_skip_movs_and_vecs(value.alu_src(0)),
                                  nir_scalar_skip_movs_and_vecs(value.alu_src(1))};
    for (unsigned side : {0, 1})
      if (take(addends[side])) return without_constants(addends[!side]);

    const uint32_t before = accumulated_;
    const nir_scalar left = without_constants(value.alu_src(0)), right = without_constants(value.alu_src(1));
    if (accumulated_ == before) return value;
    b_.cursor = nir_before_instr(value.def->parent_instr);
    return {b_.iadd(b_.channel(left), b_.channel(right)), 0};
  }

  nir_builder b_;
  const nir_opt_offsets_limits& limits_;
  nir_upper_bound_cache& bounds_;
  uint32_t budget_ = 0;       // the limit less the base
  uint32_t accumulated_ = 0;  // what the base grows by
};

}  // namespace

bool nir_opt_offsets(nir_shader* shader, const nir_opt_offsets_limits& limits) {
  nir_upper_bound_cache bounds;
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    offset_folding folding(impl, limits, bounds);
    bool progress = false;
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) progress |= folding.visit(instr);
    return progress;
  });
}

}  // namespace brelind
