/*
 * Finds the largest unsigned value a component can hold by following its definition down to
 * constants, system values and declared limits. `find` starts a query, `compute` picks a rule by
 * the kind of instruction, and the rules get their operands through `bound`, so the recursion
 * passes through the memoized query and its cache. The rules work in 64 bits and `find` cuts the
 * result to the value's width; what has no rule is unbounded. Floats are bounded through their bit
 * patterns.
 */
#include "compiler/nir/analysis/upper_bound.h"

#include <cmath>

#include "compiler/nir/analysis/memoized_query.h"
#include "util/format/description.h"

namespace brelind {
namespace {

constexpr unsigned max_phi_leaves = 64;
constexpr uint32_t max_patch_vertices = 512;
// Floats whose bits lie below these are finite and not negative, and are ordered as their bits are.
constexpr uint32_t infinity_bits = std::bit_cast<uint32_t>(INFINITY);

// Bounds are computed in 64 bits and cut to the value's size afterwards, which takes care of overflow.
constexpr uint64_t unbounded = UINT64_MAX;

struct query {
  nir_scalar value;

  // Gives the components of a value consecutive keys that no other value shares, as long as
  // definition indices are distinct.
  uint64_t key() const { return uint64_t(value.def->index) * NIR_MAX_COMPONENTS + value.comp; }
};

// Bitwise results can exceed both operands: with bounds of 4 and 4, `3 | 4` is 7. Filling all bits
// below the highest one gives that 7.
uint64_t covering_mask(uint64_t bound) { return bit_mask64(std::bit_width(bound)); }
float ceiling_of_bits(uint64_t bits) { return std::ceil(std::bit_cast<float>(uint32_t(bits))); }

class bound_finder {
 public:
  bound_finder(const nir_shader& shader, nir_upper_bound_cache& cache, const nir_upper_bound_config& config)
      : info_(shader.info), config_(config), queries_(cache) {}

  uint32_t find(nir_scalar value) {
    return queries_.run({value}, [&](const query& q) {
      // An 8-bit sum with bounds of 200 and 100 gives 300, which means it may wrap, and the cut to
      // 255 allows for any result. A bound within the width needs no cut, as nothing wrapped.
      return uint32_t(std::min<uint64_t>(compute(q.value), bit_mask(q.value.def->bit_size)));
    });
  }

 private:
  uint64_t bound(nir_scalar value) {
    if (value.is_const()) return value.const_uint();
    // Answers are stored in 32 bits, so wider values bypass the query and stay recognizable as
    // unbounded.
    return value.def->bit_size > 32 ? unbounded : queries_.ask({value});
  }

  uint64_t compute(nir_scalar value) {
    if (value.is_const()) return value.const_uint();
    if (value.def->bit_size > 32) return unbounded;
    if (const auto* alu = value.def->as<nir_alu_instr>()) return alu_bound(*alu, value);
    if (const auto* intrinsic = value.def->as<nir_intrinsic_instr>()) return intrinsic_bound(*intrinsic, value.comp);
    return value.def->as<nir_phi_instr>() ? phi_bound(value) : unbounded;
  }

  // Looks through nested phis and selections, so that a loop which only picks among values stays bounded.
  uint64_t phi_bound(nir_scalar value) {
    // Has to come before the sources are examined, because one of them may depend on this phi, as
    // in a counter that adds to itself.
    queries_.assume({value}, bit_mask(value.def->bit_size));
    std::vector<nir_scalar> seen = {value};
    auto visit = [&](nir_scalar source) {
      // Skipping what is already listed ends cycles: for a phi of 3 and a selection between the
      // phi itself and 7, only 3 and 7 are left to bound, and the result is 7.
      if (std::ranges::find(seen, source) == seen.end()) seen.push_back(source);
    };
    uint64_t result = 0;
    for (size_t i = 0; i < seen.size(); i++) {
      const nir_scalar at = seen[i];
      // Once the list is full, phis and selections are no longer opened but bounded by queries of
      // their own. Sources already listed still count.
      const bool has_room = seen.size() < max_phi_leaves;
      if (const auto* phi = at.def->as<nir_phi_instr>(); phi && has_room) {
        for (const nir_phi_src& source : phi->srcs) visit({source.src.ssa, at.comp});
      } else if ((at.def->as(nir_op_bcsel) || at.def->as(nir_op_b32csel)) && has_room) {
        visit(at.alu_src(1));
        visit(at.alu_src(2));
      } else {
        result = std::max(result, bound(at));
      }
    }
    return result;
  }

  bool has_fixed_workgroup() const {
    // A first axis of zero is treated as no size being set, and the target's limits apply.
    return shader_stage_uses_workgroup(info_.stage) && !info_.workgroup_size_variable && info_.workgroup_size[0] != 0;
  }
  uint64_t workgroup_size(unsigned axis) const {
    return has_fixed_workgroup() ? info_.workgroup_size[axis] : config_.max_workgroup_size[axis];
  }
  uint64_t workgroup_invocations() const {
    return has_fixed_workgroup() ? workgroup_size(0) * workgroup_size(1) * workgroup_size(2)
                                 : config_.max_workgroup_invocations;
  }
  // The smallest subgroups give the largest number of them: 64 invocations with a minimum size of
  // 8 make up to 8 subgroups, with ids up to 7.
  uint64_t subgroups() const { return div_round_up(workgroup_invocations(), config_.min_subgroup_size); }

  uint64_t intrinsic_bound(const nir_intrinsic_instr& instr, unsigned comp) {
    // clang-format off
    switch (instr.intrinsic) {
      case nir_intrinsic_load_local_invocation_index: return workgroup_invocations() - 1;
      case nir_intrinsic_load_local_invocation_id: return workgroup_size(comp) - 1;
      // Ids start at zero, so 4 workgroups of 8 reach 31. The product is formed in 64 bits and may
      // exceed 32, in which case the cut in `find` leaves the full range.
      case nir_intrinsic_load_global_invocation_id: return config_.max_workgroup_count[comp] * workgroup_size(comp) - 1;
      case nir_intrinsic_load_workgroup_id: return config_.max_workgroup_count[comp] - 1;
      case nir_intrinsic_load_num_workgroups: return config_.max_workgroup_count[comp];
      case nir_intrinsic_load_subgroup_invocation:
      case nir_intrinsic_first_invocation: return config_.max_subgroup_size - 1;
      case nir_intrinsic_load_subgroup_size: return config_.max_subgroup_size;
      case nir_intrinsic_load_num_subgroups: return subgroups();
      case nir_intrinsic_load_subgroup_id: return subgroups() - 1;
      case nir_intrinsic_load_invocation_id:
        if (info_.stage != VORL_SHADER_TESS_CTRL) return unbounded;
        // An output vertex count of zero counts as unknown and falls back to the largest patch.
        return (info_.tess.tcs_vertices_out ? info_.tess.tcs_vertices_out : max_patch_vertices) - 1;
      case nir_intrinsic_load_input: {
        // Without a constant offset there is no telling which attribute is read.
        if (info_.stage != VORL_SHADER_VERTEX || !instr.src[0].ssa->is_const()) return unbounded;
        const uint64_t attribute = instr.base() + instr.src[0].ssa->const_uint();
        return attribute < config_.vertex_attrib_max.size() ? config_.vertex_attrib_max[attribute] : unbounded;
      }
      case nir_intrinsic_reduce: case nir_intrinsic_inclusive_scan: {
        const nir_op op = instr.reduction_op();
        // A minimum or maximum is one of the values put in, so the source's bound holds for it,
        // which is not so for sums. An exclusive scan has no case here because its first
        // invocation gets the identity, which for umin is the largest value.
        if (op != nir_op_umin && op != nir_op_umax && op != nir_op_imin && op != nir_op_imax) return unbounded;
        [[fallthrough]];
      }
      case nir_intrinsic_read_first_invocation: case nir_intrinsic_read_invocation: case nir_intrinsic_quad_broadcast:
      case nir_intrinsic_shuffle: case nir_intrinsic_shuffle_xor: case nir_intrinsic_shuffle_up:
      case nir_intrinsic_shuffle_down: case nir_intrinsic_quad_swap_horizontal: case nir_intrinsic_quad_swap_vertical:
      case nir_intrinsic_quad_swap_diagonal: case nir_intrinsic_quad_swizzle_amd: case nir_intrinsic_masked_swizzle_amd:
        // These return the source's value from some invocation, and the bound holds for every
        // invocation alike.
        return bound({instr.src[0].ssa, comp});
      case nir_intrinsic_write_invocation_amd:
        return std::max(bound({instr.src[0].ssa, comp}), bound({instr.src[1].ssa, comp}));
      case nir_intrinsic_load_scalar_arg_amd:
      case nir_intrinsic_load_vector_arg_amd: {
        const uint32_t declared = instr.arg_upper_bound_u32_amd();
        // Zero means that no bound was declared.
        return declared ? declared : unbounded;
      }
      case nir_intrinsic_load_typed_buffer_amd: return typed_buffer_bound(instr.format(), comp);
      case nir_intrinsic_load_tcs_num_patches_amd:
      case nir_intrinsic_load_tess_rel_patch_id_amd: {
        const unsigned vertices = info_.tess.tcs_vertices_out;
        return vertices ? workgroup_invocations() / vertices : unbounded;
      }
      case nir_intrinsic_mbcnt_amd: {
        const uint64_t addend = bound({instr.src[1].ssa, 0});
        const uint64_t sum = config_.max_subgroup_size - 1 + addend;
        // The addend is checked by itself because adding to the 64-bit maximum would wrap the sum
        // round to a small number.
        return addend >= unbounded || sum > UINT32_MAX ? unbounded : sum;
      }
      default: return unbounded;
    }
    // clang-format on
  }

  // The largest value that an unsigned channel of the format reads as: 1.0 when normalized, else its largest integer,
  // as such for a pure integer channel and as a float otherwise.
  static uint64_t typed_buffer_bound(pipe_format format, unsigned comp) {
    const format_description& description = pixel_format_description(format);
    const unsigned channel_index = description.swizzle[comp];
    // A swizzle past W selects no channel of the format.
    if (channel_index > FORMAT_SWIZZLE_W) return unbounded;
    const format_channel& channel = description.channel[channel_index];
    if (channel.type != FORMAT_TYPE_UNSIGNED) return unbounded;
    if (channel.normalized) return std::bit_cast<uint32_t>(1.0f);
    const uint64_t largest = bit_mask64(channel.size);
    return channel.pure_integer ? largest : std::bit_cast<uint32_t>(float(largest));
  }

  uint64_t alu_bound(const nir_alu_instr& alu, nir_scalar value) {
    const unsigned bits = alu.def.bit_size;
    auto operand = [&](unsigned i) { return bound(value.alu_src(i)); };
    auto constant_or = [&](unsigned i, uint64_t otherwise) {
      // For operands where a smaller value gives a larger result, such as divisors and right
      // shifts, an upper bound says nothing. Unless they are constant, the value that makes the
      // result largest is used.
      return value.alu_src(i).is_const() ? operand(i) : otherwise;
    };
    // For operations that extend the sign: below the limit the sign bit is clear and the result is
    // no larger than the operand.
    auto if_below = [&](uint64_t limit, uint64_t result) { return operand(0) < limit ? result : unbounded; };
    // Component `i` of a vector is built from source `i`.
    if (nir_op_is_vec(alu.op)) return operand(value.comp);

    // clang-format off
    switch (alu.op) {
      case nir_op_b2i8: case nir_op_b2i16: case nir_op_b2i32: return 1;
      // Narrowing needs no mask here, since `find` cuts the bound to the smaller width.
      case nir_op_mov: case nir_op_u2u1: case nir_op_u2u8: case nir_op_u2u16: case nir_op_u2u32: return operand(0);
      case nir_op_bcsel: case nir_op_b32csel: return std::max(operand(1), operand(2));
      // A signed minimum can pick the larger unsigned value: of -1 and 3 it returns -1, which
      // reads as all ones.
      case nir_op_imin: case nir_op_imax: case nir_op_umax: return std::max(operand(0), operand(1));
      case nir_op_umin: case nir_op_iand: return std::min(operand(0), operand(1));
      case nir_op_ior: case nir_op_ixor: return covering_mask(operand(0) | operand(1));
      case nir_op_iadd: return operand(0) + operand(1);
      case nir_op_imul: return operand(0) * operand(1);
      // Raising the divisor to at least 1 keeps this division defined when the constant is zero.
      case nir_op_udiv: return operand(0) / std::max<uint64_t>(constant_or(1, 1), 1);
      // A remainder is smaller than its divisor, so a divisor of at most 8 gives 7.
      case nir_op_umod: return std::max<uint64_t>(operand(1), 1) - 1;
      // Shift amounts wrap at the width, so a larger bound on the amount still means at most `bits
      // - 1`.
      case nir_op_ishl: return operand(0) << std::min<uint64_t>(operand(1), bits - 1);
      case nir_op_ushr: return operand(0) >> constant_or(1, 0) % bits;
      case nir_op_ishr: return if_below(bit64(bits - 1), operand(0) >> constant_or(1, 0) % bits);
      case nir_op_ubfe: return bit_mask64(operand(2));
      case nir_op_bfm: return uint64_t(bit_mask(operand(0))) << constant_or(1, 31) % 32;
      case nir_op_extract_u8: return std::min<uint64_t>(operand(0), UINT8_MAX);
      case nir_op_extract_u16: return std::min<uint64_t>(operand(0), UINT16_MAX);
      case nir_op_extract_i8: return if_below(bit64(std::min(bits, 8u) - 1), operand(0));
      case nir_op_extract_i16: return if_below(bit64(std::min(bits, 16u) - 1), operand(0));
      case nir_op_fsat: return bits == 32 ? std::bit_cast<uint32_t>(1.0f) : unbounded;
      case nir_op_f2i32: case nir_op_f2u32:
        // Comparing bits also rules out negative values, infinities and NaNs, whose patterns all
        // lie above that of 2^32. Below it, a bound of 2.5 becomes 3.
        if (alu.src[0].ssa->bit_size != 32 || operand(0) >= std::bit_cast<uint32_t>(0x1p32f)) return unbounded;
        return uint64_t(ceiling_of_bits(operand(0)));
      case nir_op_fmul: case nir_op_fmulz:
        if (bits != 32 || std::max(operand(0), operand(1)) >= infinity_bits) return unbounded;
        // Rounding both factors up first keeps the product an upper bound: 0.5 times 3 is bounded
        // by 1 times 3.
        return std::bit_cast<uint32_t>(ceiling_of_bits(operand(0)) * ceiling_of_bits(operand(1)));
      default: return unbounded;
    }
    // clang-format on
  }

  const shader_info& info_;
  const nir_upper_bound_config& config_;
  nir_memoized_query<query, uint32_t> queries_;
};

}  // namespace

uint32_t nir_unsigned_upper_bound(const nir_shader* shader, nir_upper_bound_cache& cache, nir_scalar value,
                                  const nir_upper_bound_config& config) {
  // Only the cache outlives the call.
  return bound_finder(*shader, cache, config).find(value);
}

}  // namespace brelind
