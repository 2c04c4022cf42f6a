/*
 * Translates the instructions of four AMD extended sets into NIR: cube-face and clock queries,
 * shader ballot, three-operand min, max and mid, and interpolation at a vertex. Each entry point
 * takes the instruction number and the words of the whole instruction, checks the number and the
 * operand count, and returns true or ends the translation. Results are recorded under the id in
 * word 2. The cube, clock and min/max results pass through push_result, which compares them with
 * the declared type, while the ballot function makes its own checks against NIR's intrinsic table.
 */
#include "compiler/spirv/extended_sets/amd_sets.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/spirv/extended_sets/glsl450.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

// Words 0 to 4 of OpExtInst are the opcode, result type, result id, set and instruction number.
constexpr unsigned first_operand = 5;

// The operands of the instruction, which must number exactly `count`.
std::span<const uint32_t> operands(spirv_translation_state& b, vtn_words w, unsigned count, const char* set) {
  const std::span<const uint32_t> ids = w.from(first_operand);
  vtn_fail_if(b, ids.size() != count, "%s instruction %u takes %u operands", set, unsigned(w[4]), count);
  return ids;
}

// Records the value of the instruction, whose result type must have its shape.
void push_result(spirv_translation_state& b, vtn_words w, nir_def* value, const char* set) {
  const glsl_type* type = vtn_expect_type(b, w[1])->type;
  vtn_fail_if(b,
              !type || !glsl_type_is_vector_or_scalar(type) || type->components() != value->num_components ||
                  vtn_glsl_bit_size(type) != value->bit_size,
              "The result type of %s instruction %u does not fit its value", set, unsigned(w[4]));
  vtn_push_def(b, w[2], value);
}

struct minmax_ops {
  nir_op min, max;
};

// The shader-ballot instructions, by instruction number from 1.
struct ballot_row {
  nir_intrinsic_op intrinsic;
  unsigned value_operands;
  const nir_swizzle_mask_layout* mask = nullptr;  // for the swizzles: the constant operand after the value
};
// Indexed by instruction number minus that of SwizzleInvocationsAMD, so the rows must keep the
// order of the numbers. The assertion below compares their count with the last number.
constexpr ballot_row ballot_rows[] = {
    {nir_intrinsic_quad_swizzle_amd, 1, &nir_quad_swizzle_layout},
    {nir_intrinsic_masked_swizzle_amd, 1, &nir_masked_swizzle_layout},
    {nir_intrinsic_write_invocation_amd, 3},
    {nir_intrinsic_mbcnt_amd, 1},
};
static_assert(std::size(ballot_rows) == uint32_t(spv_amd_shader_ballot::MbcntAMD));

// The swizzle_mask packed from the components of the constant, a vector of one 32-bit integer a field.
uint32_t swizzle_mask(spirv_translation_state& b, uint32_t id, const nir_swizzle_mask_layout& layout) {
  const vtn_value* value = vtn_value_expect(b, id, vtn_value_type_constant);
  const glsl_type* type = value->type->type;
  vtn_fail_if(b, !type->is_integer() || type->components() != layout.fields || vtn_glsl_bit_size(type) != 32,
              "The swizzle operand %u must be a vector of %u 32-bit integers", id, layout.fields);
  uint32_t mask = 0;
  for (unsigned i = 0; i < layout.fields; i++) {
    const uint32_t field = value->constant->values[i].as_uint32;
    // A larger value would spill into the bits of the next field. With four fields of 2 bits, the
    // constant (1, 0, 3, 2) packs to 1 | 0 << 2 | 3 << 4 | 2 << 6 = 0xB1.
    vtn_fail_if(b, field >= layout.field_limit(), "Swizzle component %u is %u, which is not below %u", i, field,
                layout.field_limit());
    mask |= field << (i * layout.field_bits);
  }
  return mask;
}

}  // namespace

bool vtn_amd_gcn_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w) {
  using enum spv_amd_gcn_shader;
  nir_builder& nb = b.nb;
  const std::span<const uint32_t> ids = w.from(first_operand);
  switch (spv_amd_gcn_shader(ext_opcode)) {
    case CubeFaceIndexAMD:
    case CubeFaceCoordAMD: {
      vtn_fail_if(b, ids.size() != 1, "SPV_AMD_gcn_shader instruction %u takes one operand", ext_opcode);
      // The operation takes a direction of three 32-bit floats.
      constexpr unsigned direction_components = 3, direction_bits = 32;
      const glsl_type* direction_type = vtn_value_type_of(b, ids[0])->type;
      vtn_fail_if(b,
                  !direction_type || direction_type->base_type != GLSL_TYPE_FLOAT ||
                      direction_type->components() != direction_components,
                  "The direction of SPV_AMD_gcn_shader instruction %u must be a vector of %u %u-bit floats", ext_opcode,
                  direction_components, direction_bits);
      nir_def* cube = nb.cube_amd(vtn_def_of_id(b, ids[0]));
      if (spv_amd_gcn_shader(ext_opcode) == CubeFaceIndexAMD) {
        push_result(b, w, nb.channel(cube, 3), "SPV_AMD_gcn_shader");
      } else {
        // Channels 1 and 0 are the face coordinates and channel 2 is what they are divided by;
        // adding 0.5 moves the centre of the face to 0.5. Channels 0 to 2 of (-0.5, 0, 2) give (0
        // / 2 + 0.5, -0.5 / 2 + 0.5) = (0.5, 0.25).
        nir_def* coordinates = nb.swizzle(cube, {1, 0});
        push_result(b, w, nb.ffma(coordinates, nb.frcp(nb.channel(cube, 2)), nb.imm_float(0.5, cube->bit_size)),
                    "SPV_AMD_gcn_shader");
      }
      return true;
    }
    case TimeAMD: {
      vtn_fail_if(b, !ids.empty(), "TimeAMD takes no operands");
      // The clock is read as two 32-bit halves, low one first, and packed, so the declared result
      // must be a 64-bit scalar.
      nir_def* clock = nb.shader_clock({.components = 2, .bit_size = 32, .memory_scope = SCOPE_SUBGROUP});
      push_result(b, w, nb.pack_64_2x32(clock), "SPV_AMD_gcn_shader");
      return true;
    }
  }
  vtn_abort_translation(b, "Unknown SPV_AMD_gcn_shader instruction %u", ext_opcode);
}

bool vtn_amd_ballot_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w) {
  vtn_fail_if(b,
              ext_opcode < uint32_t(spv_amd_shader_ballot::SwizzleInvocationsAMD) ||
                  ext_opcode > uint32_t(spv_amd_shader_ballot::MbcntAMD),
              "Unknown SPV_AMD_shader_ballot instruction %u", ext_opcode);
  const ballot_row& row = ballot_rows[ext_opcode - uint32_t(spv_amd_shader_ballot::SwizzleInvocationsAMD)];
  // A swizzle has its constant mask as one more operand, which becomes an index of the intrinsic
  // and not a source.
  const std::span<const uint32_t> ids =
      operands(b, w, row.value_operands + (row.mask ? 1 : 0), "SPV_AMD_shader_ballot");
  const glsl_type* type = vtn_expect_type(b, w[1])->type;
  vtn_fail_if(b, !type, "The result type of SPV_AMD_shader_ballot instruction %u is not a value type", ext_opcode);

  nir_builder& nb = b.nb;
  nir_intrinsic_instr* instr = nir_intrinsic_instr_create(b.shader, row.intrinsic);
  const nir_intrinsic_info& info = instr->info();
  const unsigned components = type->components(), bit_size = vtn_glsl_bit_size(type);
  // A zero in dest_components means that the intrinsic works on vectors of any width, which the
  // instruction has to state. It must be set before the source checks below, which depend on it.
  if (!info.dest_components) instr->num_components = uint8_t(components);
  for (unsigned i = 0; i < row.value_operands; i++) instr->src[i].ssa = vtn_def_of_id(b, ids[i]);
  if (row.mask) instr->set_swizzle_mask(swizzle_mask(b, ids[1], *row.mask));
  // The NIR intrinsic adds its second source to the bit count. The SPIR-V instruction has no such
  // operand, so 0 fills the source.
  if (row.intrinsic == nir_intrinsic_mbcnt_amd) instr->src[1].ssa = nb.imm_int(0, 32);

  // Operands of other shapes than the result's would make an instruction that NIR cannot hold.
  for (unsigned i = 0; i < info.num_srcs; i++)
    vtn_fail_if(b, instr->src[i].ssa->num_components != nir_intrinsic_src_components(instr, i),
                "Operand %u of SPV_AMD_shader_ballot instruction %u has the wrong number of components", i, ext_opcode);
  // A negative bit_size_src means that no source fixes the size of the result.
  vtn_fail_if(b, info.bit_size_src >= 0 && instr->src[info.bit_size_src].ssa->bit_size != bit_size,
              "The value of SPV_AMD_shader_ballot instruction %u does not have the result's bit size", ext_opcode);
  // dest_bit_sizes is a mask in which each allowed size is its own bit, so 32 is tested as the bit
  // of value 32; zero allows any size.
  vtn_fail_if(b,
              (info.dest_components && components != info.dest_components) ||
                  (info.dest_bit_sizes && !(info.dest_bit_sizes & bit_size)),
              "The result type of SPV_AMD_shader_ballot instruction %u has the wrong size", ext_opcode);
  nir_def_init(instr, &instr->def, components, bit_size);
  nir_builder_instr_insert(nb, instr);
  vtn_push_def(b, w[2], &instr->def);
  return true;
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
  vtn_fail_if(b,
              s[0]->bit_size == 1 || std::ranges::any_of(s,
                                                         [&](const nir_def* x) {
                                                           return x->num_components != s[0]->num_components ||
                                                                  x->bit_size != s[0]->bit_size;
                                                         }),
              "The operands of SPV_AMD_shader_trinary_minmax instruction %u must be numbers of one shape", ext_opcode);
  // Constants move away from the first place.
  if (s[0]->is_const()) std::swap(s[0], s[1]);
  if (s[0]->is_const()) std::swap(s[0], s[2]);

  // The numbers run through the three kinds for min, then for max, then for mid. UMid3AMD has
  // index 7: 7 % 3 = 1 picks unsigned and 7 / 3 = 2 picks mid.
  const unsigned index = ext_opcode - uint32_t(FMin3AMD);
  const minmax_ops& op = kinds[index % 3];
  const auto min = [&](nir_def* x, nir_def* y) { return nb.alu(op.min, {x, y}); };
  const auto max = [&](nir_def* x, nir_def* y) { return nb.alu(op.max, {x, y}); };
  nir_def* result;
  switch (index / 3) {
    case 0: result = min(s[0], min(s[1], s[2])); break;
    case 1: result = max(s[0], max(s[1], s[2])); break;
    // Clamps the first operand between the smaller and the larger of the other two. (5, 1, 9)
    // gives min(max(5, 1), 9) = 5, and (12, 1, 9) gives min(max(12, 1), 9) = 9.
    default: result = min(max(s[0], min(s[1], s[2])), max(s[1], s[2])); break;
  }
  push_result(b, w, result, "SPV_AMD_shader_trinary_minmax");
  return true;
}

bool vtn_amd_vertex_param_op(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w) {
  vtn_fail_if(b, ext_opcode != uint32_t(spv_amd_explicit_vertex_parameter::InterpolateAtVertexAMD),
              "Unknown SPV_AMD_shader_explicit_vertex_parameter instruction %u", ext_opcode);
  // Called for its check of the count; vtn_interpolate gets the whole instruction and reads the
  // operands from it.
  operands(b, w, 2, "SPV_AMD_shader_explicit_vertex_parameter");
  vtn_interpolate(b, w, nir_intrinsic_interp_deref_at_vertex);
  return true;
}

}  // namespace brelind
