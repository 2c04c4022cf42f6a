#include "compiler/spirv/extended_sets/amd_sets.h"

#include <array>
#include <utility>

#include "compiler/spirv/extended_sets/glsl450.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

constexpr unsigned first_operand = 5;

// The operands of the instruction, which must number exactly `count`.
std::span<const uint32_t> operands(spirv_translation_state& b, vtn_words w, unsigned count, const char* set) {
  const std::span<const uint32_t> ids = w.from(first_operand);
  vtn_fail_if(b, ids.size() != count, "%s instruction %u takes %u operands", set, unsigned(w[4]), count);
  return ids;
}

struct minmax_ops {
  nir_op min, max;
};

}  // namespace

bool vtn_amd_gcn_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w) {
  using enum spv_amd_gcn_shader;
  nir_builder& nb = b.nb;
  const std::span<const uint32_t> ids = w.from(first_operand);
  switch (spv_amd_gcn_shader(ext_opcode)) {
    case CubeFaceIndexAMD:
    case CubeFaceCoordAMD: {
      vtn_fail_if(b, ids.size() != 1, "SPV_AMD_gcn_shader instruction %u takes one operand", ext_opcode);
      nir_def* cube = nb.cube_amd(vtn_def_of_id(b, ids[0]));
      if (spv_amd_gcn_shader(ext_opcode) == CubeFaceIndexAMD) {
        vtn_push_def(b, w[2], nb.channel(cube, 3));
      } else {
        nir_def* coordinates = nb.swizzle(cube, {1, 0});
        vtn_push_def(b, w[2], nb.ffma(coordinates, nb.frcp(nb.channel(cube, 2)), nb.imm_float(0.5, cube->bit_size)));
      }
      return true;
    }
    case TimeAMD: {
      vtn_fail_if(b, !ids.empty(), "TimeAMD takes no operands");
      nir_def* clock = nb.shader_clock({.components = 2, .bit_size = 32, .memory_scope = SCOPE_SUBGROUP});
      vtn_push_def(b, w[2], nb.pack_64_2x32(clock));
      return true;
    }
  }
  vtn_abort_translation(b, "Unknown SPV_AMD_gcn_shader instruction %u", ext_opcode);
}

bool vtn_amd_minmax3_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w) {
  using enum spv_amd_trinary_minmax;
  // By kind: float, unsigned, signed.
  static constexpr minmax_ops kinds[] = {
      {nir_op_fmin, nir_op_fmax}, {nir_op_umin, nir_op_umax}, {nir_op_imin, nir_op_imax}};
  vtn_fail_if(b, ext_opcode < uint32_t(FMin3AMD) || ext_opcode > uint32_t(SMid3AMD),
              "Unknown SPV_AMD_shader_trinary_minmax instruction %u", ext_opcode);
  const std::span<const uint32_t> ids = operands(b, w, 3, "SPV_AMD_shader_trinary_minmax");
  nir_builder& nb = b.nb;
  std::array<nir_def*, 3> s = {vtn_def_of_id(b, ids[0]), vtn_def_of_id(b, ids[1]), vtn_def_of_id(b, ids[2])};
  // Constants move away from the first place.
  if (s[0]->is_const()) std::swap(s[0], s[1]);
  if (s[0]->is_const()) std::swap(s[0], s[2]);

  const unsigned index = ext_opcode - uint32_t(FMin3AMD);
  const minmax_ops& op = kinds[index % 3];
  const auto min = [&](nir_def* x, nir_def* y) { return nb.alu(op.min, {x, y}); };
  const auto max = [&](nir_def* x, nir_def* y) { return nb.alu(op.max, {x, y}); };
  nir_def* result;
  switch (index / 3) {
    case 0: result = min(s[0], min(s[1], s[2])); break;
    case 1: result = max(s[0], max(s[1], s[2])); break;
    default: result = min(max(s[0], min(s[1], s[2])), max(s[1], s[2])); break;
  }
  vtn_push_def(b, w[2], result);
  return true;
}

bool vtn_amd_vertex_param_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w) {
  vtn_fail_if(b, ext_opcode != uint32_t(spv_amd_explicit_vertex_parameter::InterpolateAtVertexAMD),
              "Unknown SPV_AMD_shader_explicit_vertex_parameter instruction %u", ext_opcode);
  operands(b, w, 2, "SPV_AMD_shader_explicit_vertex_parameter");
  vtn_interpolate(b, w, nir_intrinsic_interp_deref_at_vertex);
  return true;
}

}  // namespace brelind
