// ALU instructions. Most are one row of a table; negation, absolute value and saturation become operand modifiers.

#include "compiler/tgsi/from_nir/context.h"
#include "compiler/tgsi/nir_meaning.h"
#include "util/numeric/half_float.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

constexpr tgsi_opcode none = TGSI_OPCODE_NOP;

// By the bit size of the first source.
struct alu_row {
  tgsi_opcode narrow = none;
  tgsi_opcode wide = none;
};

// The NIR operations that have no opcode of their own in the opcode list, but one that computes the same.
constexpr struct {
  nir_op op;
  alu_row row;
} aliases[] = {
    {nir_op_fdot2_replicated, {TGSI_OPCODE_DP2, none}},  {nir_op_fdot3_replicated, {TGSI_OPCODE_DP3, none}},
    {nir_op_fdot4_replicated, {TGSI_OPCODE_DP4, none}},  {nir_op_imod, {TGSI_OPCODE_MOD, TGSI_OPCODE_I64MOD}},
    {nir_op_unpack_half_2x16, {TGSI_OPCODE_UP2H, none}},
};

// The bitwise opcodes and MOV work on either width.
constexpr tgsi_opcode either_width[] = {TGSI_OPCODE_MOV, TGSI_OPCODE_AND, TGSI_OPCODE_OR, TGSI_OPCODE_XOR,
                                        TGSI_OPCODE_NOT};

// The inverse of the opcode list's NIR column, the first opcode of each operation and width taken. A widening of
// unsigned integers is left to the special cases, which clear the high words with a mask.
constexpr auto alu_table = [] {
  std::array<alu_row, nir_num_opcodes> table{};
  for (unsigned opcode = 0; opcode < TGSI_OPCODE_COUNT; opcode++) {
    const auto [op, reads_wide] = tgsi_opcode_nir_meaning(tgsi_opcode(opcode));
    if (op == tgsi_no_nir_op || op == nir_op_u2u64) continue;
    tgsi_opcode& slot = reads_wide ? table[op].wide : table[op].narrow;
    if (slot == none) slot = tgsi_opcode(opcode);
  }
  for (tgsi_opcode opcode : either_width) table[tgsi_opcode_nir_op(opcode)].wide = opcode;
  for (const auto& alias : aliases) table[alias.op] = alias.row;
  return table;
}();

constexpr unsigned X = TGSI_SWIZZLE_X, Y = TGSI_SWIZZLE_Y, Z = TGSI_SWIZZLE_Z, W = TGSI_SWIZZLE_W;
constexpr uint32_t double_one_high = std::bit_cast<uint64_t>(1.0) >> 32;

// Lines two 32-bit components up with two 64-bit ones.
ureg_src spread(const ureg_src& source) { return source.swizzled(X, X, Y, Y); }

ureg_src alu_source(n2t_context& c, const nir_alu_instr& alu, unsigned index, unsigned write_mask) {
  const nir_legacy_alu_src chased = nir_legacy_chase_alu_src(&alu.src[index], true);
  const nir_swizzle& swizzle = chased.swizzle;
  ureg_src source = c.source(chased.src);
  if (alu.src[index].ssa->bit_size == 64) {
    // The two pairs hold the two components; for a 32-bit result, those that the first two written channels need.
    unsigned components = alu.def.bit_size == 64 ? bit_mask(alu.def.num_components) : write_mask;
    const unsigned first = 2 * swizzle[pop_lowest_bit(components)];
    const unsigned second = components ? 2 * swizzle[pop_lowest_bit(components)] : first;
    source = source.swizzled(first, first + 1, second, second + 1);
  } else {
    source = source.swizzled(swizzle[0], swizzle[1], swizzle[2], swizzle[3]);
  }
  if (chased.fabs) source = source.absolute();
  return chased.fneg ? source.negated() : source;
}

// These opcodes compute one value, so each channel takes an instruction.
void emit_scalar(n2t_context& c, tgsi_opcode opcode, const ureg_dst& destination, const ureg_src& a,
                 const ureg_src& b) {
  const unsigned mask = destination.reg.write_mask;
  const auto is_destination = [&](const ureg_src& source) {
    return source.file() == destination.file() && source.index() == destination.index();
  };
  const bool overwrites_source = !std::has_single_bit(mask) && (is_destination(a) || is_destination(b));
  const ureg_dst result = overwrites_source ? c.new_temp() : destination;
  for (unsigned channel : set_bits(mask))
    c.emit(opcode, result.masked(bit(channel)), {a.scalar(channel), b.scalar(channel)});
  if (overwrites_source) c.emit(TGSI_OPCODE_MOV, destination, {result});
}

bool emit_from_table(n2t_context& c, const nir_alu_instr& alu, const ureg_dst& destination,
                     std::array<ureg_src, 4> sources) {
  const bool is_wide = alu.src[0].ssa->bit_size == 64;
  const tgsi_opcode opcode = is_wide ? alu_table[alu.op].wide : alu_table[alu.op].narrow;
  if (opcode == none) return false;
  if (is_wide && alu.src.size() > 1 && alu.src[1].ssa->bit_size == 32)
    sources[1] = spread(sources[1]);  // a shift or an exponent
  if (tgsi_opcode_info_get(opcode)->output_mode == tgsi_output_mode::replicated && alu.info().input_sizes[0] == 0)
    emit_scalar(c, opcode, destination, sources[0], sources[1]);
  else
    c.emit(opcode, destination, sources);
  return true;
}

// Values narrower than 32 bits only pass through conversions and registers: everything else was widened before
// translation. Such a value lies in the low bits of its channel, and the high bits are undefined.
constexpr unsigned narrow_bits = 16;

// The 32-bit conversion between two base types, or NOP where the bits stay as they are.
tgsi_opcode conversion_opcode(nir_alu_type from, nir_alu_type to) {
  if (from == to || (from != nir_type_float && to != nir_type_float && to != nir_type_bool)) return none;
  if (from == nir_type_float) return to == nir_type_int ? TGSI_OPCODE_F2I : TGSI_OPCODE_F2U;
  return from == nir_type_int ? TGSI_OPCODE_I2F : from == nir_type_uint ? TGSI_OPCODE_U2F : TGSI_OPCODE_NOP;
}

// Through a 32-bit value of the source's base type.
bool emit_narrow_conversion(n2t_context& c, const nir_alu_instr& alu, const ureg_dst& dst, const ureg_src& a) {
  const bool from_narrow = alu.src[0].ssa->bit_size == narrow_bits, to_narrow = alu.def.bit_size == narrow_bits;
  if ((!from_narrow && !to_narrow) || alu.src[0].ssa->bit_size > 32 || alu.def.bit_size > 32) return false;
  const nir_alu_type from = nir_alu_type_base(alu.info().input_types[0]);
  const nir_alu_type to = nir_alu_type_base(alu.info().output_type);
  if (to == nir_type_bool) return false;
  const unsigned mask = dst.reg.write_mask;

  ureg_src value = a;
  if (from_narrow && from == nir_type_float) {
    // UP2H reads the low half into x and z only.
    const ureg_dst wide = c.new_temp().masked(mask);
    for (unsigned channel : set_bits(mask)) {
      const ureg_dst half = c.compute(TGSI_OPCODE_UP2H, {a.scalar(channel)}, TGSI_WRITEMASK_X);
      c.emit(TGSI_OPCODE_MOV, wide.masked(bit(channel)), {ureg_src(half).scalar(TGSI_SWIZZLE_X)});
    }
    value = wide;
  } else if (from_narrow && from != nir_type_bool) {
    value = c.compute(from == nir_type_int ? TGSI_OPCODE_IBFE : TGSI_OPCODE_UBFE,
                      {a, c.immediate({0u}), c.immediate({narrow_bits})}, mask);
  }

  if (from == nir_type_bool) {
    const float one = 1;
    const uint32_t half_one = float_to_half(one);
    const uint32_t true_value = to != nir_type_float ? 1 : to_narrow ? half_one : std::bit_cast<uint32_t>(one);
    c.emit(TGSI_OPCODE_AND, dst, {value, c.immediate({true_value})});
    return true;
  }
  const tgsi_opcode convert = conversion_opcode(from, to);
  const bool packs = to_narrow && to == nir_type_float;
  if (convert != none) value = packs ? ureg_src(c.compute(convert, {value}, mask)) : value;
  if (packs) {
    for (unsigned channel : set_bits(mask)) c.emit(TGSI_OPCODE_PK2H, dst.masked(bit(channel)), {value.scalar(channel)});
  } else {
    c.emit(convert != none ? convert : TGSI_OPCODE_MOV, dst, {value});
  }
  return true;
}

bool emit_special(n2t_context& c, const nir_alu_instr& alu, const ureg_dst& dst,
                  const std::array<ureg_src, 4>& sources) {
  const ureg_src &a = sources[0], &b = sources[1], &third = sources[2];
  const bool is_wide = alu.def.bit_size == 64;
  switch (alu.op) {
    case nir_op_fabs: c.emit(TGSI_OPCODE_MOV, dst, {a.absolute()}); break;
    case nir_op_fneg: c.emit(TGSI_OPCODE_MOV, dst, {a.negated()}); break;
    case nir_op_fsub: c.emit(is_wide ? TGSI_OPCODE_DADD : TGSI_OPCODE_ADD, dst, {a, b.negated()}); break;
    case nir_op_isub: c.emit(is_wide ? TGSI_OPCODE_U64ADD : TGSI_OPCODE_UADD, dst, {a, b.negated()}); break;
    case nir_op_flrp: c.emit(TGSI_OPCODE_LRP, dst, {third, b, a}); return !is_wide;
    case nir_op_fsat:
      if (is_wide) {
        // The maximum comes first, so that NaN gives 0.
        c.emit(TGSI_OPCODE_DMAX, dst, {a, c.immediate({0u})});
        c.emit(TGSI_OPCODE_DMIN, dst, {dst, c.immediate({0, double_one_high, 0, double_one_high})});
      } else {
        c.emit(TGSI_OPCODE_MOV, dst.saturated(), {a});
      }
      break;

    case nir_op_b2f32: c.emit(TGSI_OPCODE_AND, dst, {a, c.immediate(1.0f)}); break;
    case nir_op_b2i32: c.emit(TGSI_OPCODE_AND, dst, {a, c.immediate({1u})}); break;
    case nir_op_b2f64:
      c.emit(TGSI_OPCODE_AND, dst, {spread(a), c.immediate({0, double_one_high, 0, double_one_high})});
      break;
    case nir_op_b2i64: c.emit(TGSI_OPCODE_AND, dst, {spread(a), c.immediate({1, 0, 1, 0})}); break;
    case nir_op_u2u64: c.emit(TGSI_OPCODE_AND, dst, {spread(a), c.immediate({UINT32_MAX, 0, UINT32_MAX, 0})}); break;
    case nir_op_i2i32:
    case nir_op_u2u32:
    case nir_op_unpack_64_2x32_split_x:
      c.emit(TGSI_OPCODE_MOV, dst, {a.swizzled(X, Z, X, Z)});
      return alu.src[0].ssa->bit_size == 64;
    case nir_op_unpack_64_2x32_split_y: c.emit(TGSI_OPCODE_MOV, dst, {a.swizzled(Y, W, Y, W)}); break;
    case nir_op_pack_64_2x32_split:
      c.emit(TGSI_OPCODE_MOV, dst.masked(TGSI_WRITEMASK_X | TGSI_WRITEMASK_Z), {spread(a)});
      c.emit(TGSI_OPCODE_MOV, dst.masked(TGSI_WRITEMASK_Y | TGSI_WRITEMASK_W), {spread(b)});
      break;

    // CMP picks its second operand where its first is negative.
    case nir_op_b32csel: c.emit(TGSI_OPCODE_UCMP, dst, {is_wide ? spread(a) : a, b, third}); break;
    case nir_op_fcsel: c.emit(TGSI_OPCODE_CMP, dst, {a.absolute().negated(), b, third}); break;
    case nir_op_fcsel_gt: c.emit(TGSI_OPCODE_CMP, dst, {a.negated(), b, third}); break;
    case nir_op_fcsel_ge: c.emit(TGSI_OPCODE_CMP, dst, {a, third, b}); break;
    default: return false;
  }
  return true;
}

}  // namespace

void n2t_emit_alu(n2t_context& c, nir_alu_instr& alu) {
  if (alu.op == nir_op_fsat && nir_legacy_fsat_folds(&alu)) return;
  const nir_legacy_alu_dest chased = nir_legacy_chase_alu_dest(&alu.def);
  std::array<ureg_src, 4> sources;
  for (unsigned i = 0; i < alu.src.size() && i < sources.size(); i++)
    sources[i] = alu_source(c, alu, i, chased.write_mask);

  if ((alu.op == nir_op_fabs || alu.op == nir_op_fneg) && nir_def_all_uses_float(&alu)) {
    // For the users that absorb another modifier, and so read this one as a value.
    c.ssa_values[alu.def.index] = alu.op == nir_op_fabs ? sources[0].absolute() : sources[0].negated();
    return;
  }

  ureg_dst destination = c.destination(chased.dest, n2t_channel_mask(chased.write_mask, alu.def.bit_size));
  destination.saturate = chased.fsat;
  c.precise = alu.exact;
  const bool converted = alu.info().is_conversion() && emit_narrow_conversion(c, alu, destination, sources[0]);
  if (!converted && !emit_from_table(c, alu, destination, sources) && !emit_special(c, alu, destination, sources))
    c.fail(string_printf("Unknown NIR opcode: %s", alu.info().name).c_str());
  c.precise = false;
}

}  // namespace brelind
