// ALU instructions: one row per translated opcode, and the few forms that need more than one instruction.
#include <array>

#include "drivers/zarn/compiler/emit_context.h"

namespace brelind {
namespace {

// The form selects the case in spirv_emit_alu that builds the result. Its first value is `none`,
// which is also the default of a row, so an opcode that nobody listed counts as untranslated.
enum class alu_form : uint8_t {
  none,          // not translated: the opcode must be lowered before
  core,          // one core instruction over the prepared sources
  glsl,          // one GLSL.std.450 instruction
  intel,         // one core instruction of SPV_INTEL_shader_integer_functions2
  move,          // the source itself
  construct,     // OpCompositeConstruct of the sources
  b2f,           // select between 1.0 and 0.0
  b2i,           // select between 1 and 0
  rcp,           // 1.0 divided by the source
  rtz,           // OpFConvert rounded towards zero
  bool_variant,  // `code` for numbers, `alt` for Booleans
  shift,         // the count masked to the bit size first
  feq,           // `code`, or a NaN test when both sources are one value
  fneu,
  pack_half_split,
  pack_split,
  unpack_split_x,
  unpack_split_y,
};

// One opcode's translation. The numeric code is kept untyped because core and Intel instructions
// number theirs by spv_op and GLSL instructions by glsl_std450; the form says which of the two to
// cast it to.
struct alu_row {
  nir_op op = nir_num_opcodes;
  alu_form form = alu_form::none;
  uint32_t code = 0;  // spv_op or glsl_std450
  // Read for the bool_variant form alone, where SPIR-V has separate instructions for Booleans.
  spv_op alt = spv_op::OpNop;
};

// These helpers tie the form to the enum that its code comes from, so that a GLSL number cannot be
// entered as a core opcode by mistake.
constexpr alu_row core(nir_op op, spv_op code) { return {op, alu_form::core, uint32_t(code)}; }
constexpr alu_row glsl(nir_op op, glsl_std450 code) { return {op, alu_form::glsl, uint32_t(code)}; }
constexpr alu_row intel(nir_op op, spv_op code) { return {op, alu_form::intel, uint32_t(code)}; }
constexpr alu_row special(nir_op op, alu_form form, spv_op code = spv_op::OpNop, spv_op alt = spv_op::OpNop) {
  return {op, form, uint32_t(code), alt};
}

using enum spv_op;

// The order of the rows is free, since alu_table places each by its opcode; if an opcode were
// listed twice, the later row would win. For Booleans, ine and ixor share OpLogicalNotEqual,
// because exclusive or of two truth values is their inequality.
constexpr alu_row alu_rows[] = {
    special(nir_op_mov, alu_form::move),
    special(nir_op_vec2, alu_form::construct),
    special(nir_op_vec3, alu_form::construct),
    special(nir_op_vec4, alu_form::construct),
    core(nir_op_bcsel, OpSelect),
    special(nir_op_b2f16, alu_form::b2f),
    special(nir_op_b2f32, alu_form::b2f),
    special(nir_op_b2f64, alu_form::b2f),
    special(nir_op_b2i8, alu_form::b2i),
    special(nir_op_b2i16, alu_form::b2i),
    special(nir_op_b2i32, alu_form::b2i),
    special(nir_op_b2i64, alu_form::b2i),
    core(nir_op_f2f16, OpFConvert),
    core(nir_op_f2f32, OpFConvert),
    core(nir_op_f2f64, OpFConvert),
    special(nir_op_f2f16_rtz, alu_form::rtz, OpFConvert),
    core(nir_op_f2i8, OpConvertFToS),
    core(nir_op_f2i16, OpConvertFToS),
    core(nir_op_f2i32, OpConvertFToS),
    core(nir_op_f2i64, OpConvertFToS),
    core(nir_op_f2u8, OpConvertFToU),
    core(nir_op_f2u16, OpConvertFToU),
    core(nir_op_f2u32, OpConvertFToU),
    core(nir_op_f2u64, OpConvertFToU),
    core(nir_op_i2f16, OpConvertSToF),
    core(nir_op_i2f32, OpConvertSToF),
    core(nir_op_i2f64, OpConvertSToF),
    core(nir_op_u2f16, OpConvertUToF),
    core(nir_op_u2f32, OpConvertUToF),
    core(nir_op_u2f64, OpConvertUToF),
    core(nir_op_i2i8, OpSConvert),
    core(nir_op_i2i16, OpSConvert),
    core(nir_op_i2i32, OpSConvert),
    core(nir_op_i2i64, OpSConvert),
    core(nir_op_u2u8, OpUConvert),
    core(nir_op_u2u16, OpUConvert),
    core(nir_op_u2u32, OpUConvert),
    core(nir_op_u2u64, OpUConvert),
    core(nir_op_fadd, OpFAdd),
    core(nir_op_fsub, OpFSub),
    core(nir_op_fmul, OpFMul),
    core(nir_op_fdiv, OpFDiv),
    core(nir_op_fmod, OpFMod),
    core(nir_op_frem, OpFRem),
    core(nir_op_fneg, OpFNegate),
    special(nir_op_frcp, alu_form::rcp, OpFDiv),
    core(nir_op_fdot2, OpDot),
    core(nir_op_fdot3, OpDot),
    core(nir_op_fdot4, OpDot),
    special(nir_op_feq, alu_form::feq, OpFOrdEqual),
    special(nir_op_fneu, alu_form::fneu, OpFUnordNotEqual),
    core(nir_op_flt, OpFOrdLessThan),
    core(nir_op_fge, OpFOrdGreaterThanEqual),
    glsl(nir_op_fabs, glsl_std450::FAbs),
    glsl(nir_op_fceil, glsl_std450::Ceil),
    glsl(nir_op_ffloor, glsl_std450::Floor),
    glsl(nir_op_ffract, glsl_std450::Fract),
    glsl(nir_op_ftrunc, glsl_std450::Trunc),
    glsl(nir_op_fround_even, glsl_std450::RoundEven),
    glsl(nir_op_fsign, glsl_std450::FSign),
    glsl(nir_op_fsin, glsl_std450::Sin),
    glsl(nir_op_fcos, glsl_std450::Cos),
    glsl(nir_op_fexp2, glsl_std450::Exp2),
    glsl(nir_op_flog2, glsl_std450::Log2),
    glsl(nir_op_fsqrt, glsl_std450::Sqrt),
    glsl(nir_op_frsq, glsl_std450::InverseSqrt),
    glsl(nir_op_fpow, glsl_std450::Pow),
    glsl(nir_op_fmin, glsl_std450::FMin),
    glsl(nir_op_fmax, glsl_std450::FMax),
    glsl(nir_op_flrp, glsl_std450::FMix),
    glsl(nir_op_ldexp, glsl_std450::Ldexp),
    core(nir_op_iadd, OpIAdd),
    core(nir_op_isub, OpISub),
    core(nir_op_imul, OpIMul),
    core(nir_op_idiv, OpSDiv),
    core(nir_op_udiv, OpUDiv),
    core(nir_op_imod, OpSMod),
    core(nir_op_irem, OpSRem),
    core(nir_op_umod, OpUMod),
    core(nir_op_ineg, OpSNegate),
    glsl(nir_op_iabs, glsl_std450::SAbs),
    glsl(nir_op_isign, glsl_std450::SSign),
    glsl(nir_op_imin, glsl_std450::SMin),
    glsl(nir_op_imax, glsl_std450::SMax),
    glsl(nir_op_umin, glsl_std450::UMin),
    glsl(nir_op_umax, glsl_std450::UMax),
    special(nir_op_ieq, alu_form::bool_variant, OpIEqual, OpLogicalEqual),
    special(nir_op_ine, alu_form::bool_variant, OpINotEqual, OpLogicalNotEqual),
    core(nir_op_ilt, OpSLessThan),
    core(nir_op_ige, OpSGreaterThanEqual),
    core(nir_op_ult, OpULessThan),
    core(nir_op_uge, OpUGreaterThanEqual),
    special(nir_op_iand, alu_form::bool_variant, OpBitwiseAnd, OpLogicalAnd),
    special(nir_op_ior, alu_form::bool_variant, OpBitwiseOr, OpLogicalOr),
    special(nir_op_ixor, alu_form::bool_variant, OpBitwiseXor, OpLogicalNotEqual),
    special(nir_op_inot, alu_form::bool_variant, OpNot, OpLogicalNot),
    special(nir_op_ishl, alu_form::shift, OpShiftLeftLogical),
    special(nir_op_ishr, alu_form::shift, OpShiftRightArithmetic),
    special(nir_op_ushr, alu_form::shift, OpShiftRightLogical),
    core(nir_op_bitfield_insert, OpBitFieldInsert),
    core(nir_op_ibitfield_extract, OpBitFieldSExtract),
    core(nir_op_ubitfield_extract, OpBitFieldUExtract),
    core(nir_op_bitfield_reverse, OpBitReverse),
    core(nir_op_bit_count, OpBitCount),
    glsl(nir_op_find_lsb, glsl_std450::FindILsb),
    glsl(nir_op_ifind_msb, glsl_std450::FindSMsb),
    glsl(nir_op_ufind_msb, glsl_std450::FindUMsb),
    glsl(nir_op_pack_half_2x16, glsl_std450::PackHalf2x16),
    special(nir_op_pack_half_2x16_split, alu_form::pack_half_split),
    glsl(nir_op_unpack_half_2x16, glsl_std450::UnpackHalf2x16),
    core(nir_op_pack_32_2x16, OpBitcast),
    core(nir_op_pack_32_4x8, OpBitcast),
    core(nir_op_pack_64_2x32, OpBitcast),
    core(nir_op_unpack_32_2x16, OpBitcast),
    core(nir_op_unpack_32_4x8, OpBitcast),
    core(nir_op_unpack_64_2x32, OpBitcast),
    core(nir_op_unpack_64_4x16, OpBitcast),
    special(nir_op_pack_32_2x16_split, alu_form::pack_split),
    special(nir_op_pack_64_2x32_split, alu_form::pack_split),
    special(nir_op_unpack_32_2x16_split_x, alu_form::unpack_split_x),
    special(nir_op_unpack_64_2x32_split_x, alu_form::unpack_split_x),
    special(nir_op_unpack_32_2x16_split_y, alu_form::unpack_split_y),
    special(nir_op_unpack_64_2x32_split_y, alu_form::unpack_split_y),
    intel(nir_op_iadd_sat, OpIAddSatINTEL),
    intel(nir_op_uadd_sat, OpUAddSatINTEL),
    intel(nir_op_isub_sat, OpISubSatINTEL),
    intel(nir_op_usub_sat, OpUSubSatINTEL),
    intel(nir_op_ihadd, OpIAverageINTEL),
    intel(nir_op_uhadd, OpUAverageINTEL),
    intel(nir_op_irhadd, OpIAverageRoundedINTEL),
    intel(nir_op_urhadd, OpUAverageRoundedINTEL),
    intel(nir_op_imul_32x16, OpIMul32x16INTEL),
    intel(nir_op_umul_32x16, OpUMul32x16INTEL),
    intel(nir_op_uabs_isub, OpAbsISubINTEL),
    intel(nir_op_uabs_usub, OpAbsUSubINTEL),
    intel(nir_op_uclz, OpUCountLeadingZerosINTEL),
};

// Built at compile time and indexed by opcode, so that a lookup is one array access. Slots without
// a row keep the default form `none`, which nir_to_spirv_translates and spirv_emit_alu both test.
constexpr std::array<alu_row, nir_num_opcodes> alu_table = [] {
  std::array<alu_row, nir_num_opcodes> table{};
  for (const alu_row& row : alu_rows) table[row.op] = row;
  return table;
}();

// Opcodes whose result takes the class of their data sources.
bool takes_source_class(nir_op op) { return op == nir_op_mov || op == nir_op_bcsel || nir_op_is_vec(op); }

// The sources of one instruction in step by index: the value to use, the value before any cast,
// and the class that the value to use has now. Whoever recasts an id must update its class too, as
// vote_result_class does.
struct alu_sources {
  uint32_t ids[NIR_MAX_COMPONENTS] = {};
  // Kept for feq and fneu, which must recognise one value used twice even when each use was cast
  // separately.
  uint32_t raw[NIR_MAX_COMPONENTS] = {};
  nir_alu_type bases[NIR_MAX_COMPONENTS] = {};
};

// The components that the operation reads of a source, as their own value.
uint32_t swizzled_source(spirv_emit_context& ctx, const nir_alu_src& src, unsigned count, nir_alu_type base) {
  const nir_def& def = *src.ssa;
  const uint32_t id = ctx.ssa_ids[def.index];
  // The definition can be used as it stands only if all its components are read in their own
  // order. Reading .xy of a four-component value fails the first test, 2 against 4, and .yx of a
  // two-component value fails the second.
  bool identity = count == def.num_components;
  for (unsigned i = 0; identity && i < count; i++) identity = src.swizzle[i] == i;
  if (identity) return id;
  const uint32_t type = spirv_value_type(ctx, base, count, def.bit_size);
  if (count == 1) {
    const uint32_t index[] = {src.swizzle[0]};
    return spirv_builder_emit_composite_extract(ctx.b, type, id, index);
  }
  // OpVectorShuffle takes vectors only, so a scalar that is read as a vector is repeated through a
  // construct instead.
  if (def.num_components == 1) {
    std::vector<uint32_t> repeated(count, id);
    return spirv_builder_emit_composite_construct(ctx.b, type, repeated);
  }
  // Both operands of the shuffle are the same vector, and the indices stay below its size, so they
  // select from the first. Reading .zx passes the indices 2 and 0.
  std::vector<uint32_t> components(src.swizzle.begin(), src.swizzle.begin() + count);
  return spirv_builder_emit_vector_shuffle(ctx.b, type, id, id, components);
}

unsigned source_components(const nir_alu_instr& alu, unsigned i) {
  // A size of zero means that the opcode works component by component, so the source is as wide as
  // the result. A fixed size is independent of the result: fdot3 reads three components and yields
  // one.
  const unsigned size = alu.info().input_sizes[i];
  return size ? size : alu.def.num_components;
}

// Each source is taken in the class that its definition was stored with, reduced to the components
// that are read, and then cast to the class that the opcode declares. SPIR-V values are typed
// while NIR's are plain bits, so a float instruction could not take an id stored as an integer.
alu_sources prepare_sources(spirv_emit_context& ctx, nir_alu_instr& alu) {
  alu_sources s;
  const nir_op_info& info = alu.info();
  for (unsigned i = 0; i < info.num_inputs; i++) {
    const nir_def& def = *alu.src[i].ssa;
    const nir_alu_type stored = spirv_stored_base(ctx, def);
    const unsigned count = source_components(alu, i);
    const uint32_t id = swizzled_source(ctx, alu.src[i], count, stored);
    s.raw[i] = id;
    // Moves, selections and vectors only pass bits on, so their sources keep the stored class here
    // and vote_result_class settles on a common one. An opcode that declares no class for an input
    // leaves it as stored, too.
    nir_alu_type wanted = takes_source_class(alu.op) ? stored : nir_alu_type_base(info.input_types[i]);
    if (wanted == nir_type_invalid) wanted = stored;
    s.ids[i] = spirv_bitcast(ctx, id, stored, wanted, count, def.bit_size);
    // One-bit values are Booleans whatever class the opcode names, and the vote relies on finding
    // them marked so.
    s.bases[i] = def.bit_size == 1 ? nir_type_bool : wanted;
  }
  return s;
}

// For moves, selections and vectors: the class that most data sources have, with the others cast to it.
nir_alu_type vote_result_class(spirv_emit_context& ctx, nir_alu_instr& alu, alu_sources& s) {
  // Source 0 of bcsel is the condition, which has no say in the class of the result.
  const unsigned first = alu.op == nir_op_bcsel ? 1 : 0;
  const unsigned count = alu.info().num_inputs;
  nir_alu_type result = s.bases[first];
  // With a single source there is nothing to reconcile, and Boolean data cannot be bitcast, so
  // both keep the class they have.
  if (count <= 1 || alu.src[first].ssa->bit_size == 1) return result;
  unsigned uints = 0, floats = 0, others = 0;
  for (unsigned i = first; i < count && s.bases[i] != nir_type_bool; i++) {
    if (s.bases[i] == nir_type_uint)
      uints++;
    else if (s.bases[i] == nir_type_float)
      floats++;
    else
      others++;
  }
  // Ties go to unsigned first, then to float. A vec4 of two unsigned and two float sources counts
  // 2, 2 and 0 and becomes unsigned; a vec3 of one unsigned and two floats counts 1, 2 and 0 and
  // becomes float.
  const unsigned most = std::max({uints, floats, others});
  if (uints == most)
    result = nir_type_uint;
  else if (floats == most)
    result = nir_type_float;
  else
    result = nir_type_int;
  // Only the outvoted sources cost a cast. All must end in one class, because OpSelect and
  // OpCompositeConstruct require their operands to match the result type.
  for (unsigned i = first; i < count; i++) {
    if (s.bases[i] == result || s.bases[i] == nir_type_bool) continue;
    const nir_def& def = *alu.src[i].ssa;
    s.ids[i] = spirv_bitcast(ctx, s.ids[i], s.bases[i], result, source_components(alu, i), def.bit_size);
    s.bases[i] = result;
  }
  return result;
}

// Joins two halves by building a two-component vector and bitcasting it to one integer of twice
// the width. OpBitcast puts component 0 in the low bits, so source 0 is the low half: packing 1
// and 2 into 64 bits gives 0x0000000200000001.
uint32_t emit_pack_split(spirv_emit_context& ctx, nir_alu_instr& alu, const alu_sources& s, uint32_t result_type) {
  const nir_def& src = *alu.src[0].ssa;
  const uint32_t pair_type = spirv_value_type(ctx, s.bases[0], 2, src.bit_size);
  const unsigned n = alu.def.num_components;
  if (n == 1) {
    const uint32_t pair[] = {s.ids[0], s.ids[1]};
    return spirv_builder_emit_op(ctx.b, OpBitcast, result_type,
                                 spirv_builder_emit_composite_construct(ctx.b, pair_type, pair));
  }
  // Vectors are packed one component at a time. With low halves (a, b) and high halves (c, d) the
  // results are (a, c) and (b, d); bitcasting the four in source order would pair a with b.
  const uint32_t scalar_src = spirv_value_type(ctx, s.bases[0], 1, src.bit_size);
  // Unsigned, which must agree with the component type of result_type, or the final construct
  // would be invalid.
  const uint32_t scalar_dst = spirv_value_type(ctx, nir_type_uint, 1, alu.def.bit_size);
  std::vector<uint32_t> parts;
  for (uint32_t c = 0; c < n; c++) {
    const uint32_t index[] = {c};
    const uint32_t pair[] = {spirv_builder_emit_composite_extract(ctx.b, scalar_src, s.ids[0], index),
                             spirv_builder_emit_composite_extract(ctx.b, scalar_src, s.ids[1], index)};
    parts.push_back(spirv_builder_emit_op(ctx.b, OpBitcast, scalar_dst,
                                          spirv_builder_emit_composite_construct(ctx.b, pair_type, pair)));
  }
  return spirv_builder_emit_composite_construct(ctx.b, result_type, parts);
}

// The reverse of emit_pack_split: bitcasts the wide value to a pair and extracts one half,
// `element` 0 being the low one and 1 the high one. From 0x0000000200000001 element 0 is 1 and
// element 1 is 2.
uint32_t emit_unpack_split(spirv_emit_context& ctx, nir_alu_instr& alu, const alu_sources& s, uint32_t result_type,
                           uint32_t element) {
  const unsigned n = alu.def.num_components;
  const uint32_t scalar_dst = spirv_value_type(ctx, nir_type_uint, 1, alu.def.bit_size);
  // The pair is sized from the result, which holds only because the source is exactly twice as
  // wide: 64 bits become two of 32, and 32 become two of 16. OpBitcast requires equal total
  // widths.
  const uint32_t pair_type = spirv_value_type(ctx, nir_type_uint, 2, alu.def.bit_size);
  const uint32_t index[] = {element};
  if (n == 1) {
    const uint32_t pair = spirv_builder_emit_op(ctx.b, OpBitcast, pair_type, s.ids[0]);
    return spirv_builder_emit_composite_extract(ctx.b, scalar_dst, pair, index);
  }
  const uint32_t scalar_src = spirv_value_type(ctx, s.bases[0], 1, alu.src[0].ssa->bit_size);
  std::vector<uint32_t> parts;
  // Each wide component is split by itself, so that the same half of every component lands in the
  // result.
  for (uint32_t c = 0; c < n; c++) {
    const uint32_t component[] = {c};
    const uint32_t pair = spirv_builder_emit_op(
        ctx.b, OpBitcast, pair_type, spirv_builder_emit_composite_extract(ctx.b, scalar_src, s.ids[0], component));
    parts.push_back(spirv_builder_emit_composite_extract(ctx.b, scalar_dst, pair, index));
  }
  return spirv_builder_emit_composite_construct(ctx.b, result_type, parts);
}

}  // namespace

// The range is tested first, since it guards the index into the table.
bool nir_to_spirv_translates(nir_op op) { return op < nir_num_opcodes && alu_table[op].form != alu_form::none; }

// Looks up the row, brings the sources to the classes that the instruction wants, settles the
// class and type of the result, emits by form, and stores the id together with its class. Later
// instructions read that class back through prepare_sources, so the two must agree.
void spirv_emit_alu(spirv_emit_context& ctx, nir_alu_instr& alu) {
  const alu_row& row = alu_table[alu.op];
  // Nothing is stored for the definition in this case; the opcode is reported by name and emission
  // of it ends here.
  if (row.form == alu_form::none) {
    spirv_unsupported(ctx, "emit_alu: not implemented (%s)\n", alu.info().name);
    return;
  }
  spirv_builder& b = ctx.b;
  alu_sources s = prepare_sources(ctx, alu);
  const nir_op_info& info = alu.info();
  // The vote may replace ids and classes in `s`, so it has to run before the operands are used
  // below.
  nir_alu_type base = takes_source_class(alu.op) ? vote_result_class(ctx, alu, s) : nir_alu_type_base(info.output_type);
  // PackHalf2x16 yields an integer and UnpackHalf2x16 yields floats, so the class of these two is
  // fixed by the instruction rather than left to the opcode's declared type.
  if (alu.op == nir_op_pack_half_2x16) base = nir_type_uint;
  if (alu.op == nir_op_unpack_half_2x16) base = nir_type_float;
  // Comes last so that it overrides the choices above: SPIR-V comparisons and logical operations
  // must have a Boolean result type.
  if (alu.def.bit_size == 1) base = nir_type_bool;
  const unsigned n = alu.def.num_components;
  const unsigned bits = alu.def.bit_size;
  const uint32_t type = spirv_value_type(ctx, base, n, bits);
  const std::span<const uint32_t> operands(s.ids, info.num_inputs);
  // Taken from the source because a comparison's result is one bit wide whatever it compares. The
  // count is tested first, for opcodes without sources.
  const bool boolean_source = info.num_inputs && alu.src[0].ssa->bit_size == 1;
  uint32_t result = 0;
  switch (row.form) {
    case alu_form::none: return;
    case alu_form::core: result = spirv_builder_emit_op(b, spv_op(row.code), type, operands); break;
    case alu_form::glsl: result = spirv_builder_emit_ext_inst(b, type, ctx.glsl450, row.code, operands); break;
    case alu_form::intel:
      // Declared only where such an instruction is emitted, so that other shaders do not demand
      // the capability from the device.
      spirv_builder_emit_cap(b, spv_capability::IntegerFunctions2INTEL);
      spirv_builder_emit_extension(b, "SPV_INTEL_shader_integer_functions2");
      result = spirv_builder_emit_op(b, spv_op(row.code), type, operands);
      break;
    case alu_form::move: result = s.ids[0]; break;
    case alu_form::construct: result = spirv_builder_emit_composite_construct(b, type, operands); break;
    case alu_form::b2f:
    case alu_form::b2i: {
      const nir_alu_type kind = row.form == alu_form::b2f ? nir_type_float : nir_type_int;
      // The constant is encoded for the width of the result, so 1.0 becomes 0x3C00 for 16 bits and
      // 0x3F800000 for 32. It is then splatted, since both choices of OpSelect must have the
      // result's type.
      const auto value = [&](int v) {
        return row.form == alu_form::b2f ? nir_const_value_for_float(v, bits) : nir_const_value_for_int(v, bits);
      };
      result = spirv_builder_emit_op(b, OpSelect, type, s.ids[0], spirv_splat_const(ctx, kind, n, bits, value(1)),
                                     spirv_splat_const(ctx, kind, n, bits, value(0)));
      break;
    }
    case alu_form::rcp:
      result = spirv_builder_emit_op(
          b, OpFDiv, type, spirv_splat_const(ctx, nir_type_float, n, bits, nir_const_value_for_float(1.0, bits)),
          s.ids[0]);
      break;
    case alu_form::rtz:
      result = spirv_builder_emit_op(b, OpFConvert, type, s.ids[0]);
      // Without this decoration the rounding would be left to the device's default. Rounding
      // 65535.0 towards zero gives 65504, the largest finite half float, where rounding to nearest
      // gives infinity.
      spirv_builder_emit_rounding_mode(b, result, uint32_t(spv_fp_rounding_mode::RTZ));
      break;
    case alu_form::bool_variant: {
      // For ieq and ine the result is always one bit, so only the source tells the variants apart:
      // comparing two 32-bit integers uses OpIEqual, comparing two Booleans OpLogicalEqual. inot
      // has equal widths on both sides, so its result serves as well.
      const bool logical = alu.op == nir_op_inot ? bits == 1 : boolean_source;
      result = spirv_builder_emit_op(b, logical ? row.alt : spv_op(row.code), type, operands);
      break;
    }
    case alu_form::shift: {
      // SPIR-V leaves a shift by the bit size or more undefined, while NIR uses only the low bits
      // of the count. Masking with the bit size less one gives NIR's meaning: a 32-bit value
      // shifted by 33 is shifted by 33 & 31 = 1.
      const nir_def& count = *alu.src[1].ssa;
      const uint32_t count_type = spirv_uint_type(ctx, n, count.bit_size);
      // The mask's value comes from the width of the shifted value, but its type from the width of
      // the count: a 64-bit value with a 32-bit count needs 63 as a 32-bit constant.
      const uint32_t mask =
          spirv_splat_const(ctx, nir_type_int, n, count.bit_size, nir_const_value_for_int(bits - 1, count.bit_size));
      const uint32_t masked =
          spirv_builder_emit_op(b, OpBitwiseAnd, count_type,
                                spirv_bitcast(ctx, s.ids[1], s.bases[1], nir_type_uint, n, count.bit_size), mask);
      result = spirv_builder_emit_op(b, spv_op(row.code), type, s.ids[0], masked);
      break;
    }
    case alu_form::feq:
    case alu_form::fneu:
      // A value differs from itself only when it is NaN, so fneu of one value is OpIsNan and feq
      // its negation. For 2.0 OpIsNan is false, hence feq is true and fneu false. The ids from
      // before the casts are compared, as the cast ones may differ.
      if (s.raw[0] == s.raw[1]) {
        result = spirv_builder_emit_op(b, OpIsNan, type, s.ids[0]);
        if (row.form == alu_form::feq) result = spirv_builder_emit_op(b, OpLogicalNot, type, result);
      } else {
        result = spirv_builder_emit_op(b, spv_op(row.code), type, operands);
      }
      break;
    // PackHalf2x16 takes one vector of two 32-bit floats, so the two scalars are joined first. The
    // first goes to the low 16 bits: 1.0 and 2.0 are 0x3C00 and 0x4000 as halves and give
    // 0x40003C00.
    case alu_form::pack_half_split: {
      const uint32_t pair[] = {s.ids[0], s.ids[1]};
      const uint32_t vector =
          spirv_builder_emit_composite_construct(b, spirv_value_type(ctx, nir_type_float, 2, 32), pair);
      const uint32_t packed[] = {vector};
      result = spirv_builder_emit_ext_inst(b, type, ctx.glsl450, uint32_t(glsl_std450::PackHalf2x16), packed);
      break;
    }
    case alu_form::pack_split: result = emit_pack_split(ctx, alu, s, type); break;
    case alu_form::unpack_split_x: result = emit_unpack_split(ctx, alu, s, type, 0); break;
    case alu_form::unpack_split_y: result = emit_unpack_split(ctx, alu, s, type, 1); break;
  }
  // An exact operation must not be merged with a neighbour, such as a multiplication and an
  // addition into one fused step, which would round once instead of twice.
  if (alu.exact) spirv_builder_emit_decoration(b, result, spv_decoration::NoContraction);
  // The class passed here is the one that `type` was built from; later uses decide by it whether a
  // bitcast is needed.
  spirv_store_def(ctx, alu.def, result, base);
}

}  // namespace brelind
