// Shuffles, rotations and quad operations, which read the value of another invocation by its index.
#include "compiler/nir/lower/subgroups/lowering.h"

namespace brelind {
namespace {

constexpr uint64_t even_bits = 0x5555'5555'5555'5555;
constexpr uint64_t odd_bits = ~even_bits;

// The unsigned (or Boolean) base type of a temporary that holds values of `bit_size` bits.
glsl_base_type holding_type(unsigned bit_size) {
  switch (bit_size) {
    case 1: return GLSL_TYPE_BOOL;
    case 8: return GLSL_TYPE_UINT8;
    case 16: return GLSL_TYPE_UINT16;
    case 32: return GLSL_TYPE_UINT;
    default: return GLSL_TYPE_UINT64;
  }
}

}  // namespace

nir_lowering subgroup_lowering::lower_shuffle() {
  const bool boolean_path = moves_as_ballot();
  bool by_index = false;
  switch (instr.intrinsic) {
    case nir_intrinsic_shuffle:
      if (options.lower_shuffle && !boolean_path) return shuffle_loop();
      break;
    case nir_intrinsic_rotate:
      by_index = options.lower_rotate_to_shuffle || (options.lower_rotate_clustered_to_shuffle && instr.cluster_size());
      break;
    default: by_index = options.lower_relative_shuffle; break;
  }
  if (by_index && !boolean_path) return shuffle_by_index();
  if (options.lower_to_scalar && components() > 1) return per_component();
  if (boolean_path) return boolean_shuffle();
  // A 64-bit vector is split only after lower_to_scalar has made it scalar.
  if (options.lower_shuffle_to_32bit && value()->bit_size == 64 && components() == 1) return per_32bit_half();
  return nir_lowering::unchanged;
}

// lower_quad_broadcast_dynamic_to_const has no effect together with lower_quad: the constant broadcasts that it
// makes would be offered again.
nir_lowering subgroup_lowering::lower_quad() {
  const bool is_broadcast = instr.intrinsic == nir_intrinsic_quad_broadcast;
  const bool dynamic = is_broadcast && !second()->is_const();
  if (options.lower_quad || (options.lower_quad_broadcast_dynamic && dynamic)) {
    if (options.lower_quad_broadcast_dynamic_to_const && !options.lower_quad && dynamic)
      return quad_broadcast_by_constants();
    return shuffle_by_index();
  }
  if (options.lower_to_scalar && components() > 1) return per_component();
  return nir_lowering::unchanged;
}

nir_def* subgroup_lowering::shuffle_by_index() {
  if (instr.intrinsic == nir_intrinsic_shuffle_xor && options.lower_shuffle_to_swizzle_amd && second()->is_const()) {
    // The swizzle reads ((id & and) | or) ^ xor within groups of as many invocations as the and field can name.
    const nir_swizzle_mask_layout& layout = nir_masked_swizzle_layout;
    constexpr unsigned and_field = 0, xor_field = 2;
    const uint32_t distance = uint32_t(second()->const_uint());
    if (distance < layout.field_limit()) {
      const uint32_t mask = distance << (xor_field * layout.field_bits) | (layout.field_limit() - 1)
                                                                              << (and_field * layout.field_bits);
      return b.masked_swizzle_amd(value(), {.fetch_inactive = true, .swizzle_mask = mask});
    }
  }
  nir_def* self = invocation();
  nir_def* index = nullptr;
  // clang-format off
  switch (instr.intrinsic) {
    case nir_intrinsic_shuffle_xor: index = b.ixor(self, second()); break;
    case nir_intrinsic_shuffle_up: index = b.isub(self, second()); break;
    case nir_intrinsic_shuffle_down: index = b.iadd(self, second()); break;
    case nir_intrinsic_quad_broadcast:
      index = b.ior(b.iand_imm(self, ~uint64_t(subgroup_quad_size - 1)), second());
      break;
    case nir_intrinsic_quad_swap_horizontal: index = b.ixor(self, quad_horizontal_bit); break;
    case nir_intrinsic_quad_swap_vertical: index = b.ixor(self, quad_vertical_bit); break;
    case nir_intrinsic_quad_swap_diagonal: index = b.ixor(self, quad_horizontal_bit | quad_vertical_bit); break;
    case nir_intrinsic_rotate: {
      nir_def* moved = b.iadd(self, second());
      if (const unsigned cluster = instr.cluster_size()) {
        nir_def* within = b.imm_int(cluster - 1);
        index = b.iadd(b.iand(moved, within), b.iand(self, b.inot(within)));
      } else {
        nir_def* size = b.load_subgroup_size();
        index = b.iand(moved, b.iadd(size, b.imm_int(-1, size->bit_size)));
      }
      break;
    }
    default: index = second(); break;
  }
  // clang-format on
  return b.shuffle(value(), index);
}

// Each round, the invocations whose index names the first active invocation take its value; that invocation takes
// its own target's value if the target comes later, and leaves. Earlier targets have left already, having been
// first in an earlier round.
nir_def* subgroup_lowering::shuffle_loop() {
  nir_def *data = value(), *index = second();
  nir_def* self = invocation();
  nir_variable* result =
      nir_local_variable_create(b.impl, glsl_vector_type(holding_type(data->bit_size), components()), "result");
  nir_loop* loop = nir_push_loop(b);
  nir_def* first = b.read_first_invocation(self);
  nir_def* first_data = b.read_first_invocation(data);
  nir_def* first_index = b.read_first_invocation(index);
  nir_def* first_target = b.read_invocation(data, first_index);
  b.if_then(b.ieq(index, first), [&] { b.store(result, first_data); });
  b.if_then(b.elect(), [&] {
    b.if_then(b.ult(self, index), [&] { b.store(result, first_target); });
    b.jump(nir_jump_break, loop);
  });
  nir_pop_loop(b, loop);
  return b.load(result);
}

nir_def* subgroup_lowering::quad_broadcast_by_constants() {
  std::array<nir_def*, subgroup_quad_size> broadcasts;
  for (unsigned j = 0; j < subgroup_quad_size; j++) broadcasts[j] = b.quad_broadcast(value(), b.imm_int(j));
  nir_def* result = broadcasts[0];
  for (unsigned j = 1; j < subgroup_quad_size; j++)
    result = b.bcsel(b.ieq(second(), b.imm_int(j, second()->bit_size)), broadcasts[j], result);
  return result;
}

// The value travels as a ballot of one component, moved by shifts, or tested at the source invocation's bit.
nir_def* subgroup_lowering::boolean_shuffle() {
  nir_def* bits = ballot(value(), nir_intrinsic_ballot_relaxed);
  nir_def* delta = second();
  nir_def* index = nullptr;
  switch (instr.intrinsic) {
    case nir_intrinsic_shuffle_up:
    case nir_intrinsic_shuffle_down: {
      const bool up = instr.intrinsic == nir_intrinsic_shuffle_up;
      if (delta->is_const())
        bits = b.alu(up ? nir_op_ishl : nir_op_ushr, {bits, delta});
      else
        index = b.alu(up ? nir_op_isub : nir_op_iadd, {invocation(), delta});
      break;
    }
    case nir_intrinsic_shuffle_xor: index = b.ixor(invocation(), delta); break;
    case nir_intrinsic_read_invocation: index = b.as_uniform(delta); break;
    case nir_intrinsic_rotate:
      if (!options.subgroup_size && !instr.cluster_size()) {
        // The rotation wraps at the size of this run, which the shifts cannot know.
        nir_def* size = b.load_subgroup_size();
        index = b.iand(b.iadd(invocation(), b.as_uniform(delta)), b.iadd(size, b.imm_int(-1, size->bit_size)));
      } else if (nir_def* rotated = boolean_rotate(bits)) {
        bits = rotated;
      } else {
        return value();
      }
      break;
    default: index = delta; break;
  }
  if (index) return b.ine(b.iand(bits, b.ishl(b.imm_int(1, bits->bit_size), index)), 0);
  return b.inverse_ballot(bits);
}

// Null for a cluster of one invocation, whose value stays.
nir_def* subgroup_lowering::boolean_rotate(nir_def* bits) {
  nir_def* delta = b.as_uniform(second());
  const unsigned width = bits->bit_size, most = max_subgroup_size();
  const unsigned cluster = std::min(instr.cluster_size() ? instr.cluster_size() : most, most);
  if (cluster == 1) return nullptr;
  if (cluster == 2) {
    nir_def* odd = b.ine(b.iand_imm(delta, 1), 0);
    nir_def* swapped =
        b.ior(b.iand_imm(b.ishl(bits, 1), odd_bits & bit_mask64(width)), b.iand_imm(b.ushr(bits, 1), even_bits));
    return b.bcsel(odd, swapped, bits);
  }
  if (cluster == width) return b.uror(bits, delta);
  if (cluster == 32 && width == 64) return b.pack_64_2x32(b.uror(b.unpack_64_2x32(bits), delta));

  // Within each cluster the low `cluster - step` bits come from above, the rest wrap around from below.
  nir_def* step = b.iand_imm(delta, cluster - 1);
  nir_def* wrapped = b.isub(b.imm_int(cluster, step->bit_size), step);
  nir_def* low = b.ushr(b.imm_int(-1, width), b.isub(b.imm_int(width), b.u2u(wrapped, 32)));
  for (unsigned k = cluster; k < width; k *= 2) low = b.ior(b.ishl(low, k), low);
  return b.ior(b.iand(b.ushr(bits, step), low), b.iand(b.ishl(bits, wrapped), b.inot(low)));
}

}  // namespace brelind
