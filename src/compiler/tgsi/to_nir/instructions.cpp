// Arithmetic and control flow, and the reading and writing of operands around every instruction.

#include "compiler/tgsi/nir_meaning.h"
#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/to_nir/context.h"

namespace brelind {
namespace {

// The NIR operation that an opcode is on the same sources: the one of the opcode list, in NIR's 1-bit Boolean form, or
// a move for a fetched framebuffer value and for an address that is already an integer.
nir_op alu_op(tgsi_opcode opcode) {
  if (opcode == TGSI_OPCODE_FBFETCH || opcode == TGSI_OPCODE_UARL) return nir_op_mov;
  return tgsi_nir_op_boolean_form(tgsi_opcode_nir_op(opcode));
}

nir_def* read_source(tgsi_to_nir_context& c, const tgsi_inst_record& instruction, unsigned index) {
  const tgsi_src_operand& operand = instruction.src[index];
  const tgsi_src_register reg = operand.reg;
  // A null result marks a resource rather than a value. tgsi_to_nir_emit_instruction checks that
  // it occurs exactly at the operand where the opcode expects a resource.
  if (reg.file == TGSI_FILE_SAMP || reg.file == TGSI_FILE_SVIEW || reg.file == TGSI_FILE_IMAGE ||
      reg.file == TGSI_FILE_BUFFER)
    return nullptr;

  nir_builder& b = c.b;
  const tgsi_type type = tgsi_opcode_source_type(instruction.head.opcode, index);
  // Untyped sources, such as those of a move, count as floats, so a negation on them flips the
  // float sign.
  const bool is_float = type == tgsi_type::float32 || type == tgsi_type::float64 || type == tgsi_type::untyped;
  nir_def* value = b.swizzle(c.source(operand, is_float), {reg.swizzle_x, reg.swizzle_y, reg.swizzle_z, reg.swizzle_w});
  // A 64-bit number lies in two neighbouring channels, low word first. Packing follows the
  // swizzle, so zwzw gives the low words z, z and the high words w, w: the second number twice.
  if (tgsi_type_is_64bit(type)) value = b.pack_64_2x32_split(b.swizzle(value, {0, 2}), b.swizzle(value, {1, 3}));
  // The modifiers follow the packing so that they act on whole 64-bit numbers. Absolute comes
  // before negate, so both together give -|x|.
  if (reg.absolute) value = b.fabs(value);
  if (reg.negate) value = is_float ? b.fneg(value) : b.ineg(value);
  return value;
}

// The one result of each pair of 64-bit source channels, in the channels that the opcode's kind gives it.
nir_def* place_narrowed(nir_builder& b, nir_def* value, unsigned& write_mask, bool is_conversion) {
  // Each entry names the pair whose result goes to that channel, or is negative for a channel that
  // gets none. Entries of 0, 1, -1, -1 give value.x, value.y, value.x, value.x and a new mask of
  // xy.
  const auto pairs = tgsi_narrowed_channels(write_mask, is_conversion);
  std::array<nir_scalar, TGSI_NUM_CHANNELS> channels;
  write_mask = 0;
  for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; channel++) {
    // A channel without a result still needs a valid component to build the vector, so it borrows
    // component 0. The rebuilt mask keeps it from being stored.
    channels[channel] = {value, unsigned(std::max(pairs[channel], 0))};
    if (pairs[channel] >= 0) write_mask |= bit(channel);
  }
  return nir_build_vec(b, nir_list_arg<nir_scalar>(channels.data(), channels.size()));
}

void write_destination(tgsi_to_nir_context& c, const tgsi_inst_record& instruction, nir_def* value) {
  nir_builder& b = c.b;
  const tgsi_dst_operand& destination = instruction.dst[0];
  const tgsi_opcode_info& info = *tgsi_opcode_info_get(instruction.head.opcode);
  // A write mask of zero stands for all four channels.
  unsigned write_mask = destination.reg.write_mask ? destination.reg.write_mask : TGSI_WRITEMASK_XYZW;
  // True for opcodes that read 64-bit numbers and give a 32-bit result for each, such as
  // comparisons of doubles.
  const bool narrows = info.output_mode == tgsi_output_mode::per_channel && !tgsi_type_is_64bit(info.result_type) &&
                       tgsi_type_is_64bit(tgsi_opcode_source_type(instruction.head.opcode, 0));
  // TGSI has no Boolean type: true is an integer with all bits set and false is 0.
  if (value->bit_size == 1) value = b.bcsel(value, -1, 0);
  // Must happen before a 64-bit value is split, since its halves are not numbers that can be
  // clamped.
  if (instruction.head.saturate) value = b.fsat(value);
  if (value->bit_size == 64) {
    nir_def *low = b.unpack_64_2x32_split_x(value), *high = b.unpack_64_2x32_split_y(value);
    // The reverse of the packing in read_source: numbers a and b become low a, high a, low b, high
    // b.
    value = nir_build_vec(b, {{low, 0}, {high, 0}, {low, 1}, {high, 1}});
  } else if (narrows) {
    value = place_narrowed(b, value, write_mask, info.src_count == 1);
  }
  // A scalar result goes to every channel, so the write mask may pick any of them. Shorter vectors
  // are filled up with zeros.
  value = value->num_components == 1 ? b.replicate(value, TGSI_NUM_CHANNELS)
                                     : b.pad(value, TGSI_NUM_CHANNELS, b.imm_int(0));

  if (destination.reg.file == TGSI_FILE_NULL) return;
  // Input variables are read-only, so a destination in the IN file is given an empty list instead
  // of theirs.
  const std::span file = destination.reg.file == TGSI_FILE_IN ? std::span<tgsi_to_nir_context::register_storage>()
                                                              : c.registers[destination.reg.file];
  if (nir_deref_instr* deref = c.deref(file, destination.reg.index, c.indirect_of(destination)))
    b.store(deref, value, write_mask);
}

// Builds the operation that the opcode table names, after cutting each source to the number of
// components the operation works on.
nir_def* from_table(tgsi_to_nir_context& c, tgsi_opcode opcode, tgsi_to_nir_sources sources) {
  const nir_op op = alu_op(opcode);
  if (op == tgsi_no_nir_op) return c.fail("unknown TGSI opcode: %s", tgsi_opcode_name(opcode));
  const nir_op_info& op_info = nir_op_infos[op];
  const tgsi_opcode_info& info = *tgsi_opcode_info_get(opcode);
  std::vector<nir_def*> inputs;
  for (nir_def* source : sources) {
    // A source of a fixed size that the opcode reads at another, as a 64-bit shift reads its count, has no rule here.
    const unsigned fixed_bits = nir_alu_type_size(op_info.input_types[inputs.size()]);
    if (fixed_bits && fixed_bits != source->bit_size)
      return c.fail("unknown TGSI opcode: %s", tgsi_opcode_name(opcode));
    const unsigned fixed_size = op_info.input_sizes[0];
    // A dot product of three components reads xyz of each source. An operation without a fixed
    // size is cut to x, and write_destination then spreads its one result over the channels.
    if (info.output_mode == tgsi_output_mode::replicated) source = c.b.trim(source, std::max(fixed_size, 1u));
    // Beside a 64-bit first source, a 32-bit one is read at the low word of each pair, as a count or an exponent.
    const bool beside_pairs = source->bit_size == 32 && !inputs.empty() && inputs.front()->bit_size == 64;
    // Four channels hold only two 64-bit results, so two components of each source are enough.
    if (tgsi_type_is_64bit(info.result_type))
      source = beside_pairs ? c.b.swizzle(source, {TGSI_SWIZZLE_X, TGSI_SWIZZLE_Z}) : c.b.trim(source, 2);
    inputs.push_back(source);
  }
  return nir_build_alu_src_arr(c.b, op, nir_list_arg<nir_def*>(inputs.data(), inputs.size()));
}

// A source with x 0.5, y 0.5 and w 2 gives (1, 0.5, 0.25, 1). The exponent is clamped to the range
// -128 to 128, and y is raised to at least 0 because a power of a negative base is undefined.
nir_def* lighting(nir_builder& b, nir_def* source) {
  constexpr double max_shininess = 128;
  nir_def* diffuse = b.channel(source, TGSI_SWIZZLE_X);
  nir_def* shininess = b.fmax(b.fmin(b.channel(source, TGSI_SWIZZLE_W), max_shininess), -max_shininess);
  nir_def* specular = b.fpow(b.fmax(b.channel(source, TGSI_SWIZZLE_Y), 0.0), shininess);
  // Light that only grazes the surface (x of 0) gives no specular term, as a lit vertex program defines it.
  return b.vec({b.imm_float(1), b.fmax(diffuse, 0.0), b.bcsel(b.flt(0.0, diffuse), specular, 0.0), b.imm_float(1)});
}

// Handles the opcodes whose operands are ordered differently from NIR's or that take several
// operations. The rest go to from_table.
nir_def* arithmetic(tgsi_to_nir_context& c, tgsi_opcode opcode, tgsi_to_nir_sources src) {
  nir_builder& b = c.b;
  switch (opcode) {
    // ARL rounds down, so -1.5 becomes -2, while ARR rounds to nearest with ties to even, so 2.5
    // becomes 2.
    case TGSI_OPCODE_ARL: return b.f2i32(b.ffloor(src[0]));
    case TGSI_OPCODE_ARR: return b.f2i32(b.fround_even(src[0]));
    // TGSI puts the weight first and the value for a weight of 1 second, whereas flrp takes the
    // value for 0, the value for 1 and then the weight.
    case TGSI_OPCODE_LRP: return b.flrp(src[2], src[1], src[0]);
    case TGSI_OPCODE_CMP: return b.bcsel(b.flt(src[0], 0.0), src[1], src[2]);
    case TGSI_OPCODE_UCMP: return b.bcsel(b.ine(src[0], 0), src[1], src[2]);
    // NIR has only less-than and greater-or-equal, so a > b is built as b < a, and a <= b below as
    // b >= a.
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
      // An x of 2.5 gives 2^2 = 4, the fraction 0.5, 2^2.5 or about 5.66, and 1.
      nir_def *x = b.channel(src[0], TGSI_SWIZZLE_X), *whole = b.ffloor(x);
      return b.vec({b.fexp2(whole), b.fsub(x, whole), b.fexp2(x), b.imm_float(1)});
    }
    case TGSI_OPCODE_LOG: {
      // The sign is dropped first. An x of -10 has a logarithm of about 3.32, so the result is 3,
      // 10 / 8 = 1.25, 3.32 and 1.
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
  // The target is the innermost open loop, however many ifs stand between it and the jump.
  if (c.open_loops.empty())
    c.fail("tgsi_to_nir: jump outside a loop");
  else
    c.b.if_then(c.b.imm_bool(true), [&] { c.b.jump(type, c.open_loops.back()); });
}

void emit_effect(tgsi_to_nir_context& c, tgsi_opcode opcode, tgsi_to_nir_sources src) {
  nir_builder& b = c.b;
  switch (opcode) {
    case TGSI_OPCODE_END:
    case TGSI_OPCODE_NOP: break;
    case TGSI_OPCODE_KILL: b.discard(); break;
    case TGSI_OPCODE_KILL_IF: {
      // Exactness keeps optimizations from rewriting the comparison as if NaN could not occur. A
      // NaN component is not below 0 and does not discard.
      const nir_exact_scope exact(b);
      b.discard_if(b.bany(b.flt(src[0], 0.0)));
      break;
    }
    case TGSI_OPCODE_BARRIER: b.barrier({.execution_scope = SCOPE_WORKGROUP}); break;
    case TGSI_OPCODE_IF:
    case TGSI_OPCODE_UIF: {
      nir_def* condition = b.channel(src[0], TGSI_SWIZZLE_X);
      // IF tests a float and UIF the raw bits. The bits of -0.0 are therefore false for IF but
      // true for UIF, and NaN is true for both.
      nir_push_if(b, opcode == TGSI_OPCODE_IF ? b.fneu(condition, 0.0) : b.ine(condition, 0));
      // UIF is recorded as IF too, so that ELSE and ENDIF have a single opener to look for.
      c.open_constructs.push_back(TGSI_OPCODE_IF);
      break;
    }
    case TGSI_OPCODE_ELSE:
      if (close_construct(c, TGSI_OPCODE_IF)) nir_push_else(b);
      // Puts back the entry that close_construct removed, because the ENDIF still has to close the
      // same construct.
      c.open_constructs.push_back(TGSI_OPCODE_IF);
      break;
    case TGSI_OPCODE_ENDIF:
      if (close_construct(c, TGSI_OPCODE_IF)) nir_pop_if(b);
      break;
    case TGSI_OPCODE_BGNLOOP:
      // The loop goes on two stacks: open_loops gives jumps their target, and open_constructs
      // checks the nesting. ENDLOOP takes it off both.
      c.open_loops.push_back(nir_push_loop(b));
      c.open_constructs.push_back(opcode);
      break;
    case TGSI_OPCODE_ENDLOOP:
      if (close_construct(c, TGSI_OPCODE_BGNLOOP)) {
        nir_pop_loop(b, c.open_loops.back());
        c.open_loops.pop_back();
      }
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
  // The position of the source that must be a resource: the last for a texture opcode, the first
  // for LOAD, and -1 for none. STORE names its resource as the destination.
  const int resource = info.is_texture ? info.src_count - 1 : opcode == TGSI_OPCODE_LOAD ? 0 : -1;
  std::vector<nir_def*> sources;
  bool is_well_formed = instruction.head.src_count == info.src_count;
  // A source must be null exactly when it is the resource. The loop reads every source even after
  // a mismatch, which keeps the list in step with the operand numbers.
  for (int i = 0; i < instruction.head.src_count; i++)
    is_well_formed &= !sources.emplace_back(read_source(c, instruction, i)) == (i == resource);
  if (!is_well_formed) c.fail("unknown TGSI opcode: %s", info.name);
  if (c.failed) return;

  if (info.dst_count == 0) return emit_effect(c, opcode, sources);
  nir_def* result = info.is_texture ? tgsi_to_nir_texture(c, instruction, sources)
                    : is_memory     ? tgsi_to_nir_memory(c, instruction, sources)
                                    : arithmetic(c, opcode, sources);
  // A store has no result to write, so its null value ends here.
  if (result && !c.failed) write_destination(c, instruction, result);
}

}  // namespace brelind
