/*
 * Replaces loads of compute system values with constants or with arithmetic on other loads. The
 * pass hands each intrinsic to compute_lowering::lower, which returns the new value, or null to
 * leave the load as it is. Options and the shader's workgroup size decide between the two, and
 * id_from_index and index_from_id convert between three-part identifiers and linear indices.
 * Stages without workgroups are left untouched.
 */
#include "compiler/nir/lower/variables/compute_system_values.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

using extent = std::array<uint32_t, 3>;

// The identifier for a linear index, when all dimensions but one are known to be 1.
nir_def* one_dimensional_id(nir_builder& b, nir_def* index, const extent& size) {
  // An unknown size is 0 and does not count as 1: {1, 0, 1} gives axis 1, hence (0, index, 0), but
  // {0, 0, 0} gives null. For {1, 1, 1} the axis does not matter, as the index is then 0.
  if (std::count(size.begin(), size.end(), 1u) < 2) return nullptr;
  const unsigned axis = size[0] != 1 ? 0 : size[1] != 1 ? 1 : 2;
  return b.replace_component(b.imm_zero(3, 32), axis, index);
}

// With width 4 and height 2, index 13 gives row 3 and layer 1, hence x = 13 - 12 = 1, y = 3 - 2 =
// 1 and z = 1.
nir_def* id_from_index(nir_builder& b, nir_def* index, nir_def* width, nir_def* height) {
  nir_def* row = b.udiv(index, width);
  nir_def* layer = b.udiv(row, height);
  return b.vec({b.isub(index, b.imul(row, width)), b.isub(row, b.imul(layer, height)), layer});
}

// The inverse of id_from_index: (1, 1, 1) in a size of 4 by 2 gives row 3 and index 1 + 3 * 4 =
// 13. The depth plays no part.
nir_def* index_from_id(nir_builder& b, nir_def* id, nir_def* size) {
  nir_def* row = b.iadd(b.channel(id, 1), b.imul(b.channel(id, 2), b.channel(size, 1)));
  return b.iadd(b.channel(id, 0), b.imul(row, b.channel(size, 0)));
}

class compute_lowering {
 public:
  // Null options become the defaults, in which no base identifier exists. has_options_ remembers
  // the difference; without it, lower would turn base loads into zero for a caller that gave no
  // options.
  compute_lowering(const shader_info& info, const nir_lower_compute_system_values_options* options)
      : info_(info), has_options_(options), options_(options ? *options : nir_lower_compute_system_values_options{}) {}

  nir_def* lower(nir_builder& b, nir_intrinsic_instr& load) {
    const unsigned bit_size = load.def.bit_size;
    const nir_intrinsic_args wide = {.bit_size = bit_size};
    switch (load.intrinsic) {
      case nir_intrinsic_load_base_global_invocation_id:
        return has_options_ && !options_.has_base_global_invocation_id ? b.imm_zero(3, bit_size) : nullptr;
      case nir_intrinsic_load_base_workgroup_id:
        return has_options_ && !options_.has_base_workgroup_id ? b.imm_zero(3, bit_size) : nullptr;
      case nir_intrinsic_load_global_invocation_id: return global_id(b, bit_size);
      case nir_intrinsic_load_global_invocation_index:
        return index_from_id(b, b.load_global_invocation_id(wide), b.load_global_size(wide));
      case nir_intrinsic_load_global_size:
        if (!has_options_ || options_.has_global_size) return nullptr;
        return b.imul(b.u2u(b.load_workgroup_size(), bit_size), b.u2u(b.load_num_workgroups(), bit_size));
      case nir_intrinsic_load_workgroup_size:
        if (info_.workgroup_size_variable) return nullptr;
        return b.imm_ivec({info_.workgroup_size[0], info_.workgroup_size[1], info_.workgroup_size[2]}, bit_size);
      case nir_intrinsic_load_shader_index: return b.imm_int(info_.shader_index);
      case nir_intrinsic_load_num_workgroups: return known_workgroup_counts(b, &load.def);
      case nir_intrinsic_load_workgroup_id:
        return options_.workgroup_id_from_index ? b.u2u(workgroup_id(b), bit_size) : nullptr;
      case nir_intrinsic_load_local_invocation_index:
        if (!b.options().lower_local_invocation_index_from_id && !options_.local_invocation_index_from_id)
          return nullptr;
        return index_from_id(b, b.load_local_invocation_id(), b.load_workgroup_size());
      case nir_intrinsic_load_local_invocation_id: return local_id(b, &load.def);
      default: return nullptr;
    }
  }

  bool shuffles_quads() const {
    return options_.shuffle_local_ids_for_quad_derivatives && info_.derivative_group == DERIVATIVE_GROUP_QUADS;
  }

 private:
  nir_def* global_id(nir_builder& b, unsigned bit_size) const {
    // With the intrinsic and no base the load stays, except that a 64-bit one whose value fits 32
    // bits is rebuilt as a widened load. Otherwise the arithmetic below adds the base.
    if (b.options().has_global_invocation_id_intrinsic && !options_.has_base_workgroup_id)
      return bit_size > 32 && options_.global_id_is_32bit ? b.u2u(b.load_global_invocation_id(), bit_size) : nullptr;
    nir_def* group = b.iadd(b.u2u(b.load_workgroup_id(), bit_size), b.load_base_workgroup_id({.bit_size = bit_size}));
    // Group 2 with base 1, workgroup size 8 and local identifier 5 gives (2 + 1) * 8 + 5 = 29. The
    // factors are widened first, so that a 64-bit product does not wrap at 32 bits.
    return b.iadd(b.imul(group, b.u2u(b.load_workgroup_size(), bit_size)),
                  b.u2u(b.load_local_invocation_id(), bit_size));
  }

  nir_def* known_workgroup_counts(nir_builder& b, nir_def* loaded) const {
    // Dimensions are replaced singly: {8, 0, 1} gives (8, loaded y, 1).
    if (options_.num_workgroups == extent{}) return nullptr;
    return nir_build_components(b, 3, [&](unsigned i) {
      const uint32_t count = options_.num_workgroups[i];
      return count ? b.imm_int(count, loaded->bit_size) : b.channel(loaded, i);
    });
  }

  nir_def* workgroup_id(nir_builder& b) const {
    nir_def* index = b.load_workgroup_index();
    if (nir_def* id = one_dimensional_id(b, index, options_.num_workgroups)) return id;
    nir_def* counts = b.load_num_workgroups();
    auto general = [&] { return id_from_index(b, index, b.channel(counts, 0), b.channel(counts, 1)); };
    if (!options_.shortcut_1d_workgroup_id) return general();

    // Tests y = z = 1 with one comparison. The sum is also 2 for counts of 2 and 0, but a dispatch
    // with an empty dimension runs no invocations.
    nir_def* is_row = b.ieq(b.iadd(b.channel(counts, 1), b.channel(counts, 2)), 2);
    nir_def* id = b.if_else(is_row, [&] { return b.pad(index, 3, b.imm_int(0)); }, general);
    // The value is the phi after the if, so the node before its block is that if. Keeping the
    // branch lets a row skip the divisions of the general case.
    id->block()->prev()->to<nir_if>().control = nir_selection_control_dont_flatten;
    return id;
  }

  nir_def* local_id(nir_builder& b, nir_def* loaded) {
    // A variable size becomes all zeros, which the shortcuts below take as unknown.
    const extent size = info_.workgroup_size_variable
                            ? extent{}
                            : extent{info_.workgroup_size[0], info_.workgroup_size[1], info_.workgroup_size[2]};
    if (b.options().lower_local_invocation_id_from_index || options_.local_invocation_id_from_index) {
      nir_def* index = b.load_local_invocation_index();
      if (nir_def* id = one_dimensional_id(b, index, size)) return id;
      nir_def* sizes = b.load_workgroup_size();
      return id_from_index(b, index, b.channel(sizes, 0), b.channel(sizes, 1));
    }
    if (shuffles_quads()) return quad_ordered_id(b, loaded);
    if (std::count(size.begin(), size.end(), 1u) == 0) return nullptr;
    return nir_build_components(b, 3, [&](unsigned i) { return size[i] == 1 ? b.imm_int(0) : b.channel(loaded, i); });
  }

  // Interleaves the low bits of x and y, so that a quad has four consecutive indices.
  static nir_def* quad_ordered_id(nir_builder& b, nir_def* id) {
    nir_def *x = b.channel(id, 0), *y = b.channel(id, 1);
    nir_def* width = b.channel(b.load_workgroup_size(), 0);
    // With width 4, (1, 1) gives 3 and (2, 1) gives 2 | 4 = 6. Two rows share 2 * width indices,
    // so the width has to be even: with 3, (2, 1) and (0, 2) would both give 6.
    nir_def* in_quad = b.ior(b.iand(x, 1), b.ishl(b.iand(y, 1), 1));
    nir_def* index = b.iadd(b.ior(in_quad, b.ishl(b.iand(x, ~1), 1)), b.imul(b.iand(y, ~1), width));
    return b.vec({b.umod(index, width), b.udiv(index, width), b.channel(id, 2)});
  }

  const shader_info& info_;
  bool has_options_;
  nir_lower_compute_system_values_options options_;
};

}  // namespace

bool nir_lower_compute_system_values(nir_shader* shader, const nir_lower_compute_system_values_options* options) {
  if (!shader_stage_uses_workgroup(shader->info.stage)) return false;
  compute_lowering lowering(shader->info, options);
  const bool progress = nir_shader_lower_filtered_instructions(
      shader, [](const nir_instr& instr) { return instr.is<nir_intrinsic_instr>(); },
      [&](nir_builder& b, nir_instr& instr) { return lowering.lower(b, instr.to<nir_intrinsic_instr>()); });
  // Has to follow the pass: lowering holds shader->info by reference, so an earlier change would
  // switch the shuffle off. A second run then does not shuffle again.
  if (lowering.shuffles_quads()) shader->info.derivative_group = DERIVATIVE_GROUP_LINEAR;
  return progress;
}

}  // namespace brelind
