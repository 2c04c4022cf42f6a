// Arithmetic and control flow, and the reading and writing of operands around every instruction.

#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/to_nir/context.h"

namespace brelind {
namespace {

// The opcodes that are one NIR operation on the same sources.
constexpr struct {
  tgsi_opcode opcode;
  nir_op op;
} alu_ops[] = {
    {TGSI_OPCODE_MOV, nir_op_mov},
    {TGSI_OPCODE_RCP, nir_op_frcp},
    {TGSI_OPCODE_RSQ, nir_op_frsq},
    {TGSI_OPCODE_MUL, nir_op_fmul},
    {TGSI_OPCODE_ADD, nir_op_fadd},
    {TGSI_OPCODE_MIN, nir_op_fmin},
    {TGSI_OPCODE_MAX, nir_op_fmax},
    {TGSI_OPCODE_SLT, nir_op_slt},
    {TGSI_OPCODE_SGE, nir_op_sge},
    {TGSI_OPCODE_MAD, nir_op_ffma},
    {TGSI_OPCODE_SQRT, nir_op_fsqrt},
    {TGSI_OPCODE_FRC, nir_op_ffract},
    {TGSI_OPCODE_FLR, nir_op_ffloor},
    {TGSI_OPCODE_ROUND, nir_op_fround_even},
    {TGSI_OPCODE_EX2, nir_op_fexp2},
    {TGSI_OPCODE_LG2, nir_op_flog2},
    {TGSI_OPCODE_POW, nir_op_fpow},
    {TGSI_OPCODE_COS, nir_op_fcos},
    {TGSI_OPCODE_SEQ, nir_op_seq},
    {TGSI_OPCODE_SIN, nir_op_fsin},
    {TGSI_OPCODE_SNE, nir_op_sne},
    {TGSI_OPCODE_SSG, nir_op_fsign},
    {TGSI_OPCODE_FBFETCH, nir_op_mov},
    {TGSI_OPCODE_DIV, nir_op_fdiv},
    {TGSI_OPCODE_CEIL, nir_op_fceil},
    {TGSI_OPCODE_I2F, nir_op_i2f32},
    {TGSI_OPCODE_NOT, nir_op_inot},
    {TGSI_OPCODE_TRUNC, nir_op_ftrunc},
    {TGSI_OPCODE_SHL, nir_op_ishl},
    {TGSI_OPCODE_AND, nir_op_iand},
    {TGSI_OPCODE_OR, nir_op_ior},
    {TGSI_OPCODE_MOD, nir_op_irem},
    {TGSI_OPCODE_XOR, nir_op_ixor},
    {TGSI_OPCODE_FSEQ, nir_op_feq},
    {TGSI_OPCODE_FSGE, nir_op_fge},
    {TGSI_OPCODE_FSLT, nir_op_flt},
    {TGSI_OPCODE_FSNE, nir_op_fneu},
    {TGSI_OPCODE_F2I, nir_op_f2i32},
    {TGSI_OPCODE_IDIV, nir_op_idiv},
    {TGSI_OPCODE_IMAX, nir_op_imax},
    {TGSI_OPCODE_IMIN, nir_op_imin},
    {TGSI_OPCODE_INEG, nir_op_ineg},
    {TGSI_OPCODE_ISGE, nir_op_ige},
    {TGSI_OPCODE_ISHR, nir_op_ishr},
    {TGSI_OPCODE_ISLT, nir_op_ilt},
    {TGSI_OPCODE_F2U, nir_op_f2u32},
    {TGSI_OPCODE_U2F, nir_op_u2f32},
    {TGSI_OPCODE_UADD, nir_op_iadd},
    {TGSI_OPCODE_UDIV, nir_op_udiv},
    {TGSI_OPCODE_UMAX, nir_op_umax},
    {TGSI_OPCODE_UMIN, nir_op_umin},
    {TGSI_OPCODE_UMOD, nir_op_umod},
    {TGSI_OPCODE_UMUL, nir_op_imul},
    {TGSI_OPCODE_USEQ, nir_op_ieq},
    {TGSI_OPCODE_USGE, nir_op_uge},
    {TGSI_OPCODE_USHR, nir_op_ushr},
    {TGSI_OPCODE_USLT, nir_op_ult},
    {TGSI_OPCODE_USNE, nir_op_ine},
    {TGSI_OPCODE_UARL, nir_op_mov},
    {TGSI_OPCODE_IABS, nir_op_iabs},
    {TGSI_OPCODE_ISSG, nir_op_isign},
    {TGSI_OPCODE_IMUL_HI, nir_op_imul_high},
    {TGSI_OPCODE_UMUL_HI, nir_op_umul_high},
    {TGSI_OPCODE_IBFE, nir_op_ibitfield_extract},
    {TGSI_OPCODE_UBFE, nir_op_ubitfield_extract},
    {TGSI_OPCODE_BFI, nir_op_bitfield_insert},
    {TGSI_OPCODE_BREV, nir_op_bitfield_reverse},
    {TGSI_OPCODE_POPC, nir_op_bit_count},
    {TGSI_OPCODE_LSB, nir_op_find_lsb},
    {TGSI_OPCODE_IMSB, nir_op_ifind_msb},
    {TGSI_OPCODE_UMSB, nir_op_ufind_msb},
    {TGSI_OPCODE_F2D, nir_op_f2f64},
    {TGSI_OPCODE_D2F, nir_op_f2f32},
    {TGSI_OPCODE_DADD, nir_op_fadd},
    {TGSI_OPCODE_DMUL, nir_op_fmul},
    {TGSI_OPCODE_D2U, nir_op_f2u32},
    {TGSI_OPCODE_U2D, nir_op_u2f64},
    {TGSI_OPCODE_DSEQ, nir_op_feq},
    {TGSI_OPCODE_DSNE, nir_op_fneu},
    {TGSI_OPCODE_DSLT, nir_op_flt},
    {TGSI_OPCODE_DSGE, nir_op_fge},
    {TGSI_OPCODE_U64SEQ, nir_op_ieq},
    {TGSI_OPCODE_U64SNE, nir_op_ine},
    {TGSI_OPCODE_U64SLT, nir_op_ult},
    {TGSI_OPCODE_U64SGE, nir_op_uge},
    {TGSI_OPCODE_I64SLT, nir_op_ilt},
    {TGSI_OPCODE_I64SGE, nir_op_ige},
    {TGSI_OPCODE_I64ABS, nir_op_iabs},
    {TGSI_OPCODE_I64NEG, nir_op_ineg},
    {TGSI_OPCODE_U64ADD, nir_op_iadd},
    {TGSI_OPCODE_U64MUL, nir_op_imul},
    {TGSI_OPCODE_U64DIV, nir_op_udiv},
    {TGSI_OPCODE_DP2, nir_op_fdot2},
    {TGSI_OPCODE_DP3, nir_op_fdot3},
    {TGSI_OPCODE_DP4, nir_op_fdot4},
};

nir_def* read_source(tgsi_to_nir_context& c, const tgsi_inst_record& instruction, unsigned index) {
  const tgsi_src_operand& operand = instruction.src[index];
  const tgsi_src_register reg = operand.reg;
  if (reg.file == TGSI_FILE_SAMP || reg.file == TGSI_FILE_SVIEW || reg.file == TGSI_FILE_IMAGE ||
      reg.file == TGSI_FILE_BUFFER)
    return nullptr;

  nir_builder& b = c.b;
  const tgsi_type type = tgsi_opcode_source_type(instruction.head.opcode, index);
  const bool is_float = type == tgsi_type::float32 || type == tgsi_type::float64 || type == tgsi_type::untyped;
  nir_def* value = b.swizzle(c.source(operand, is_float), {reg.swizzle_x, reg.swizzle_y, reg.swizzle_z, reg.swizzle_w});
  if (tgsi_type_is_64bit(type)) value = b.pack_64_2x32_split(b.swizzle(value, {0, 2}), b.swizzle(value, {1, 3}));
  if (reg.absolute) value = b.fabs(value);
  if (reg.negate) value = is_float ? b.fneg(value) : b.ineg(value);
  return value;
}

// The one result of each pair of 64-bit source channels, in the channels that the opcode's kind gives it.
nir_def* place_narrowed(nir_builder& b, nir_def* value, unsigned& write_mask, bool is_conversion) {
  const auto pairs = tgsi_narrowed_channels(write_mask, is_conversion);
  std::array<nir_scalar, TGSI_NUM_CHANNELS> channels;
  write_mask = 0;
  for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; channel++) {
    channels[channel] = {value, unsigned(std::max(pairs[channel], 0))};
    if (pairs[channel] >= 0) write_mask |= bit(channel);
  }
  return nir_build_vec(b, nir_list_arg<nir_scalar>(channels.data(), channels.size()));
}

void write_destination(tgsi_to_nir_context& c, const tgsi_inst_record& instruction, nir_def* value) {
  nir_builder& b = c.b;
  const tgsi_dst_operand& destination = instruction.dst[0];
  const tgsi_opcode_info& info = *tgsi_opcode_info_get(instruction.head.opcode);
  unsigned write_mask = destination.reg.write_mask ? destination.reg.write_mask : TGSI_WRITEMASK_XYZW;
  const bool narrows = info.output_mode == tgsi_output_mode::per_channel && !tgsi_type_is_64bit(info.result_type) &&
                       tgsi_type_is_64bit(tgsi_opcode_source_type(instruction.head.opcode, 0));
  if (value->bit_size == 1) value = b.bcsel(value, -1, 0);
  if (instruction.head.saturate) value = b.fsat(value);
  if (value->bit_size == 64) {
    nir_def *low = b.unpack_64_2x32_split_x(value), *high = b.unpack_64_2x32_split_y(value);
    value = nir_build_vec(b, {{low, 0}, {high, 0}, {low, 1}, {high, 1}});
  } else if (narrows) {
    value = place_narrowed(b, value, write_mask, info.src_count == 1);
  }
  value = value->num_components == 1 ? b.replicate(value, TGSI_NUM_CHANNELS)
                                     : b.pad(value, TGSI_NUM_CHANNELS, b.imm_int(0));

  if (destination.reg.file == TGSI_FILE_NULL) return;
  const std::span file = destination.reg.file == TGSI_FILE_IN ? std::span<tgsi_to_nir_context::register_storage>()
                                                              : c.registers[destination.reg.file];
  if (nir_deref_instr* deref = c.deref(file, destination.reg.index, c.indirect_of(destination)))
    b.store(deref, value, write_mask);
}

nir_def* from_table(tgsi_to_nir_context& c, tgsi_opcode opcode, tgsi_to_nir_sources sources) {
  const auto* row = std::ranges::find_if(alu_ops, [&](const auto& entry) { return entry.opcode == opcode; });
  if (row == std::end(alu_ops)) return c.fail("unknown TGSI opcode: %s", tgsi_opcode_name(opcode));
  const tgsi_opcode_info& info = *tgsi_opcode_info_get(opcode);
  std::vector<nir_def*> inputs;
  for (nir_def* source : sources) {
    const unsigned fixed_size = nir_op_infos[row->op].input_sizes[0];
    if (info.output_mode == tgsi_output_mode::replicated) source = c.b.trim(source, std::max(fixed_size, 1u));
    inputs.push_back(tgsi_type_is_64bit(info.result_type) ? c.b.trim(source, 2) : source);
  }
  return nir_build_alu_src_arr(c.b, row->op, nir_list_arg<nir_def*>(inputs.data(), inputs.size()));
}

nir_def* lighting(nir_builder& b, nir_def* source) {
  constexpr double max_shininess = 128;
  nir_def* diffuse = b.channel(source, TGSI_SWIZZLE_X);
  nir_def* shininess = b.fmax(b.fmin(b.channel(source, TGSI_SWIZZLE_W), max_shininess), -max_shininess);
  nir_def* specular = b.fpow(b.fmax(b.channel(source, TGSI_SWIZZLE_Y), 0.0), shininess);
  return b.vec({b.imm_float(1), b.fmax(diffuse, 0.0), b.bcsel(b.flt(diffuse, 0.0), 0.0, specular), b.imm_float(1)});
}

nir_def* arithmetic(tgsi_to_nir_context& c, tgsi_opcode opcode, tgsi_to_nir_sources src) {
  nir_builder& b = c.b;
  switch (opcode) {
    case TGSI_OPCODE_ARL: return b.f2i32(b.ffloor(src[0]));
    case TGSI_OPCODE_ARR: return b.f2i32(b.fround_even(src[0]));
    case TGSI_OPCODE_LRP: return b.flrp(src[2], src[1], src[0]);
    case TGSI_OPCODE_CMP: return b.bcsel(b.flt(src[0], 0.0), src[1], src[2]);
    case TGSI_OPCODE_UCMP: return b.bcsel(b.ine(src[0], 0), src[1], src[2]);
    case TGSI_OPCODE_SGT: return b.slt(src[1], src[0]);
    case TGSI_OPCODE_SLE: return b.sge(src[1], src[0]);
    case TGSI_OPCODE_UMAD: return b.iadd(b.imul(src[0], src[1]), src[2]);
    case TGSI_OPCODE_DDX: return b.derivative(nir_intrinsic_ddx, src[0]);
    case TGSI_OPCODE_DDY: return b.derivative(nir_intrinsic_ddy, src[0]);
    case TGSI_OPCODE_DDX_FINE: return b.derivative(nir_intrinsic_ddx_fine, src[0]);
    case TGSI_OPCODE_DDY_FINE: return b.derivative(nir_intrinsic_ddy_fine, src[0]);
    case TGSI_OPCODE_LIT: return lighting(b, src[0]);
    case TGSI_OPCODE_DST:
      return b.vec({b.imm_float(1), b.channel(b.fmul(src[0], src[1]), TGSI_SWIZZLE_Y),
                    b.channel(src[0], TGSI_SWIZZLE_Z), b.channel(src[1], TGSI_SWIZZLE_W)});
    case TGSI_OPCODE_EXP: {
      nir_def *x = b.channel(src[0], TGSI_SWIZZLE_X), *whole = b.ffloor(x);
      return b.vec({b.fexp2(whole), b.fsub(x, whole), b.fexp2(x), b.imm_float(1)});
    }
    case TGSI_OPCODE_LOG: {
      nir_def *x = b.fabs(b.channel(src[0], TGSI_SWIZZLE_X)), *logarithm = b.flog2(x), *whole = b.ffloor(logarithm);
      return b.vec({whole, b.fdiv(x, b.fexp2(whole)), logarithm, b.imm_float(1)});
    }
    default: return from_table(c, opcode, src);
  }
}

// False, after failing, unless the innermost construct was opened by `opener`.
bool close_construct(tgsi_to_nir_context& c, tgsi_opcode opener) {
  if (c.open_constructs.empty() || c.open_constructs.back() != opener)
    c.fail("tgsi_to_nir: no matching %s", tgsi_opcode_name(opener));
  else
    c.open_constructs.pop_back();
  return !c.failed;
}

// A jump must end its block, but TGSI allows dead instructions after one. Within an if of its own it always does.
void emit_jump(tgsi_to_nir_context& c, nir_jump_type type) {
  if (!std::ranges::count(c.open_constructs, TGSI_OPCODE_BGNLOOP))
    c.fail("tgsi_to_nir: jump outside a loop");
  else
    c.b.if_then(c.b.imm_bool(true), [&] { c.b.jump(type); });
}

void emit_effect(tgsi_to_nir_context& c, tgsi_opcode opcode, tgsi_to_nir_sources src) {
  nir_builder& b = c.b;
  switch (opcode) {
    case TGSI_OPCODE_END:
    case TGSI_OPCODE_NOP: break;
    case TGSI_OPCODE_KILL: b.discard(); break;
    case TGSI_OPCODE_KILL_IF: {
      const nir_exact_scope exact(b);
      b.discard_if(b.bany(b.flt(src[0], 0.0)));
      break;
    }
    case TGSI_OPCODE_BARRIER: b.barrier({.execution_scope = SCOPE_WORKGROUP}); break;
    case TGSI_OPCODE_IF:
    case TGSI_OPCODE_UIF: {
      nir_def* condition = b.channel(src[0], TGSI_SWIZZLE_X);
      nir_push_if(b, opcode == TGSI_OPCODE_IF ? b.fneu(condition, 0.0) : b.ine(condition, 0));
      c.open_constructs.push_back(TGSI_OPCODE_IF);
      break;
    }
    case TGSI_OPCODE_ELSE:
      if (close_construct(c, TGSI_OPCODE_IF)) nir_push_else(b);
      c.open_constructs.push_back(TGSI_OPCODE_IF);
      break;
    case TGSI_OPCODE_ENDIF:
      if (close_construct(c, TGSI_OPCODE_IF)) nir_pop_if(b);
      break;
    case TGSI_OPCODE_BGNLOOP:
      nir_push_loop(b);
      c.open_constructs.push_back(opcode);
      break;
    case TGSI_OPCODE_ENDLOOP:
      if (close_construct(c, TGSI_OPCODE_BGNLOOP)) nir_pop_loop(b);
      break;
    case TGSI_OPCODE_BRK: emit_jump(c, nir_jump_break); break;
    case TGSI_OPCODE_CONT: emit_jump(c, nir_jump_continue); break;
    default: c.fail("unknown TGSI opcode: %s", tgsi_opcode_name(opcode));
  }
}

}  // namespace

void tgsi_to_nir_emit_instruction(tgsi_to_nir_context& c, const tgsi_inst_record& instruction) {
  const tgsi_opcode opcode = instruction.head.opcode;
  const tgsi_opcode_info& info = *tgsi_opcode_info_get(opcode);
  const bool is_memory = opcode == TGSI_OPCODE_LOAD || opcode == TGSI_OPCODE_STORE;
  const int resource = info.is_texture ? info.src_count - 1 : opcode == TGSI_OPCODE_LOAD ? 0 : -1;
  std::vector<nir_def*> sources;
  bool is_well_formed = instruction.head.src_count == info.src_count;
  for (int i = 0; i < instruction.head.src_count; i++)
    is_well_formed &= !sources.emplace_back(read_source(c, instruction, i)) == (i == resource);
  if (!is_well_formed) c.fail("unknown TGSI opcode: %s", info.name);
  if (c.failed) return;

  if (info.dst_count == 0) return emit_effect(c, opcode, sources);
  nir_def* result = info.is_texture ? tgsi_to_nir_texture(c, instruction, sources)
                    : is_memory     ? tgsi_to_nir_memory(c, instruction, sources)
                                    : arithmetic(c, opcode, sources);
  if (result && !c.failed) write_destination(c, instruction, result);
}

}  // namespace brelind
