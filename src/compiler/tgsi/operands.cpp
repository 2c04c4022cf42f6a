/*
 * Works out which channels an instruction reads from each source, and how many coordinates a
 * texture target has. A query first finds the operand channels that the opcode needs, given its
 * write mask, and then sends them through the swizzle to get channels of the register. Opcodes
 * with a rule of their own are settled in a switch; other texture and memory opcodes depend on the
 * target, whose shape comes from one constant table. What is left follows the operand types and
 * the output mode in the opcode's row.
 */
#include "compiler/tgsi/operands.h"

#include "util/numeric/bits.h"

namespace brelind {
namespace {

// The row number is the target's value, so the rows must keep the order of the enumeration.
// TGSI_TEXTURE_UNKNOWN has no row, and lookups stop short of it.
constexpr tgsi_target_info target_infos[TGSI_TEXTURE_UNKNOWN] = {
    {GLSL_SAMPLER_DIM_BUF, false, false},   // BUFFER
    {GLSL_SAMPLER_DIM_1D, false, false},    // 1D
    {GLSL_SAMPLER_DIM_2D, false, false},    // 2D
    {GLSL_SAMPLER_DIM_3D, false, false},    // 3D
    {GLSL_SAMPLER_DIM_CUBE, false, false},  // CUBE
    {GLSL_SAMPLER_DIM_RECT, false, false},  // RECT
    {GLSL_SAMPLER_DIM_1D, false, true},     // SHADOW1D
    {GLSL_SAMPLER_DIM_2D, false, true},     // SHADOW2D
    {GLSL_SAMPLER_DIM_RECT, false, true},   // SHADOWRECT
    {GLSL_SAMPLER_DIM_1D, true, false},     // 1D_ARRAY
    {GLSL_SAMPLER_DIM_2D, true, false},     // 2D_ARRAY
    {GLSL_SAMPLER_DIM_1D, true, true},      // SHADOW1D_ARRAY
    {GLSL_SAMPLER_DIM_2D, true, true},      // SHADOW2D_ARRAY
    {GLSL_SAMPLER_DIM_CUBE, false, true},   // SHADOWCUBE
    {GLSL_SAMPLER_DIM_MS, false, false},    // 2D_MSAA
    {GLSL_SAMPLER_DIM_MS, true, false},     // 2D_ARRAY_MSAA
    {GLSL_SAMPLER_DIM_CUBE, true, false},   // CUBEARRAY
    {GLSL_SAMPLER_DIM_CUBE, true, true},    // SHADOWCUBEARRAY
};

constexpr unsigned X = TGSI_WRITEMASK_X, Y = TGSI_WRITEMASK_Y, Z = TGSI_WRITEMASK_Z, W = TGSI_WRITEMASK_W;
constexpr unsigned XY = X | Y, ZW = Z | W, XYZW = XY | ZW;

// Source 0 is the packed coordinate and the last source is the sampler; what lies between depends
// on the opcode. An unknown target adds no coordinate channels.
unsigned texture_read_mask(tgsi_opcode opcode, unsigned source, tgsi_texture_target target) {
  const tgsi_target_info* info = tgsi_texture_target_info(target);
  const unsigned spatial = info ? bit_mask(sampler_dim_coordinate_components(info->dimension)) : 0;
  if (source == 0) {
    // The level of detail depends on the position alone, so neither the layer nor the reference is
    // read.
    if (opcode == TGSI_OPCODE_LODQ) return spatial;
    unsigned mask = bit_mask(tgsi_texture_coord_components(target));
    // SHADOW2D gives xy and then z, the mask 7. For SHADOWCUBEARRAY the reference has index 4,
    // whose bit the mask removes, since it sits in the second source. The test of is_shadow keeps
    // an index of -1 out of the shift.
    if (info && info->is_shadow) mask |= bit(tgsi_shadow_ref_src_index(target)) & XYZW;
    // These take a level, bias, projector or sample index in w, even where the coordinate leaves a
    // gap before it.
    const bool reads_w = opcode == TGSI_OPCODE_TXF || opcode == TGSI_OPCODE_TXB || opcode == TGSI_OPCODE_TXL ||
                         opcode == TGSI_OPCODE_TXP;
    return reads_w ? mask | W : mask;
  }
  // Sources 1 and 2 are the derivatives, which have no layer; the one after them is the sampler.
  if (opcode == TGSI_OPCODE_TXD) return source <= 2 ? spatial : XY;
  // With three sources the middle one holds a value that did not fit in the first, or a gather's
  // component. With two, source 1 is the sampler and falls through to the end.
  if (source == 1 && tgsi_opcode_info_get(opcode)->src_count == 3) {
    // A cube array's shadow reference displaces the bias or level to y.
    const bool has_both =
        target == TGSI_TEXTURE_SHADOWCUBEARRAY && (opcode == TGSI_OPCODE_TXB2 || opcode == TGSI_OPCODE_TXL2);
    return has_both ? XY : X;
  }
  return XY;  // a bindless handle
}

// STORE has its address in source 0 and data after it. The others have the resource in source 0,
// the address in source 1 and data from source 2 on. A multisample target adds the sample index in
// w, so 2D_MSAA reads x, y and w.
unsigned memory_read_mask(tgsi_opcode opcode, unsigned source, tgsi_texture_target target) {
  const bool has_sample = target == TGSI_TEXTURE_2D_MSAA || target == TGSI_TEXTURE_2D_ARRAY_MSAA;
  const unsigned address = bit_mask(tgsi_texture_coord_components(target)) | (has_sample ? W : 0);
  if (opcode == TGSI_OPCODE_STORE) return source == 0 ? address : XYZW;
  return source == 0 ? XY : source == 1 ? address : XYZW;
}

// Before swizzling.
unsigned read_mask(tgsi_opcode opcode, unsigned source, unsigned written, tgsi_texture_target texture_target,
                   tgsi_texture_target memory_target) {
  // clang-format off
  switch (opcode) {
    // The x and w results of LIT are constants, so writing just those reads nothing.
    case TGSI_OPCODE_LIT: return written & (Y | Z) ? X | Y | W : 0;
    case TGSI_OPCODE_FBFETCH: return 0;
    case TGSI_OPCODE_EXP: case TGSI_OPCODE_LOG: return written & (XY | Z) ? X : 0;
    case TGSI_OPCODE_RCP: case TGSI_OPCODE_RSQ: case TGSI_OPCODE_SQRT: case TGSI_OPCODE_EX2: case TGSI_OPCODE_LG2:
    case TGSI_OPCODE_POW: case TGSI_OPCODE_SIN: case TGSI_OPCODE_COS: case TGSI_OPCODE_UP2H: case TGSI_OPCODE_UP2US:
    case TGSI_OPCODE_UP4B: case TGSI_OPCODE_UP4UB: case TGSI_OPCODE_IF: case TGSI_OPCODE_UIF: case TGSI_OPCODE_BALLOT:
    case TGSI_OPCODE_EMIT: case TGSI_OPCODE_ENDPRIM: case TGSI_OPCODE_MEMBAR:
      return X;
    case TGSI_OPCODE_DP2: case TGSI_OPCODE_PK2H: case TGSI_OPCODE_PK2US: case TGSI_OPCODE_TXQS:
      return XY;
    case TGSI_OPCODE_DP3: return XY | Z;
    case TGSI_OPCODE_I2F: case TGSI_OPCODE_U2F: return XYZW;
    case TGSI_OPCODE_DST: return source == 0 ? Y | Z : Y | W;
    case TGSI_OPCODE_DLDEXP: case TGSI_OPCODE_U64SHL: case TGSI_OPCODE_I64SHR: case TGSI_OPCODE_U64SHR:
      // Each 64-bit pair has one 32-bit count, in the pair's first channel. Writing xyzw reads x
      // and z; writing xy reads x alone.
      return source == 0 ? written : (written & XY ? X : 0) | (written & ZW ? Z : 0);
    case TGSI_OPCODE_READ_INVOC: case TGSI_OPCODE_INTERP_CENTROID: case TGSI_OPCODE_INTERP_SAMPLE:
      return source == 0 ? written : X;
    case TGSI_OPCODE_INTERP_OFFSET: return source == 0 ? written : XY;
    case TGSI_OPCODE_TXQ: return source == 0 ? X : XY;
    case TGSI_OPCODE_SAMP2HND: return XYZW;
    default: break;
  }
  // clang-format on
  const tgsi_opcode_info& info = *tgsi_opcode_info_get(opcode);
  if (info.is_texture) return texture_read_mask(opcode, source, texture_target);
  if (tgsi_opcode_is_memory(opcode)) return memory_read_mask(opcode, source, memory_target);
  // Where the widths differ, channels do not match one to one. Two 64-bit values fill all four
  // source channels, while two 32-bit values to be widened sit in x and y. The write mask is not
  // used to narrow either answer.
  if (tgsi_type_is_64bit(info.source_type) != tgsi_type_is_64bit(info.result_type))
    return tgsi_type_is_64bit(info.source_type) ? XYZW : XY;
  // An opcode that does not work channel by channel is taken to read everything, which may be more
  // than it needs but does not miss a channel.
  return info.output_mode == tgsi_output_mode::per_channel ? written : XYZW;
}

}  // namespace

const tgsi_target_info* tgsi_texture_target_info(tgsi_texture_target target) {
  return target < TGSI_TEXTURE_UNKNOWN ? &target_infos[target] : nullptr;
}

// The reverse of target_infos: the fields of each row lead back to that row's target. Flags that a
// dimension has no target for are ignored, and a dimension without a case is treated as 2D.
tgsi_texture_target tgsi_texture_target_for(glsl_sampler_dim dimension, bool is_array, bool is_shadow) {
  switch (dimension) {
    case GLSL_SAMPLER_DIM_BUF: return TGSI_TEXTURE_BUFFER;
    case GLSL_SAMPLER_DIM_3D: return TGSI_TEXTURE_3D;
    case GLSL_SAMPLER_DIM_RECT: return is_shadow ? TGSI_TEXTURE_SHADOWRECT : TGSI_TEXTURE_RECT;
    case GLSL_SAMPLER_DIM_MS: return is_array ? TGSI_TEXTURE_2D_ARRAY_MSAA : TGSI_TEXTURE_2D_MSAA;
    case GLSL_SAMPLER_DIM_1D:
      if (is_shadow) return is_array ? TGSI_TEXTURE_SHADOW1D_ARRAY : TGSI_TEXTURE_SHADOW1D;
      return is_array ? TGSI_TEXTURE_1D_ARRAY : TGSI_TEXTURE_1D;
    case GLSL_SAMPLER_DIM_CUBE:
      if (is_shadow) return is_array ? TGSI_TEXTURE_SHADOWCUBEARRAY : TGSI_TEXTURE_SHADOWCUBE;
      return is_array ? TGSI_TEXTURE_CUBEARRAY : TGSI_TEXTURE_CUBE;
    default:
      if (is_shadow) return is_array ? TGSI_TEXTURE_SHADOW2D_ARRAY : TGSI_TEXTURE_SHADOW2D;
      return is_array ? TGSI_TEXTURE_2D_ARRAY : TGSI_TEXTURE_2D;
  }
}

unsigned tgsi_texture_coord_components(tgsi_texture_target target) {
  const tgsi_target_info* info = tgsi_texture_target_info(target);
  // The flag adds one for the layer: 2D_ARRAY has 2 + 1 = 3 components.
  return info ? sampler_dim_coordinate_components(info->dimension) + info->is_array : 0;
}

int tgsi_shadow_ref_src_index(tgsi_texture_target target) {
  const tgsi_target_info* info = tgsi_texture_target_info(target);
  // Has to precede the shadow test, because multisample targets are not shadow targets and would
  // give -1.
  if (info && info->dimension == GLSL_SAMPLER_DIM_MS) return TGSI_SWIZZLE_W;
  if (!info || !info->is_shadow) return -1;
  // The reference follows the coordinates directly, as in SHADOW2D_ARRAY with 3 for w. SHADOW1D is
  // the exception: its reference stays in z and y is unused, which agrees with the packing in
  // from_nir/texture.cpp.
  return target == TGSI_TEXTURE_SHADOW1D ? TGSI_SWIZZLE_Z : tgsi_texture_coord_components(target);
}

unsigned tgsi_src_usage_mask(tgsi_opcode opcode, unsigned source, unsigned write_mask,
                             const std::array<unsigned, TGSI_NUM_CHANNELS>& swizzle, tgsi_texture_target texture_target,
                             tgsi_texture_target memory_target) {
  unsigned usage = 0;
  // Operand channels that select the same register channel merge: reading xyz through the swizzle
  // yyyw uses y alone.
  for (unsigned channel : set_bits(read_mask(opcode, source, write_mask, texture_target, memory_target)))
    usage |= bit(swizzle[channel]);
  return usage;
}

unsigned tgsi_instruction_src_usage_mask(const tgsi_inst_record& instruction, unsigned source) {
  const tgsi_src_register& reg = instruction.src[source].reg;
  return tgsi_src_usage_mask(instruction.head.opcode, source, instruction.dst[0].reg.write_mask,
                             {reg.swizzle_x, reg.swizzle_y, reg.swizzle_z, reg.swizzle_w}, instruction.texture.target,
                             instruction.memory.target);
}

}  // namespace brelind
