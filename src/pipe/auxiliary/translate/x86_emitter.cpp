/*
 * Appends x86-64 machine code to a growable buffer, one instruction for each call. The asm_
 * functions choose opcode, prefix and operand roles, and a few shared encoders turn these into
 * bytes through reserve(). A function is built by initializing the buffer, emitting, patching the
 * forward jumps and then finishing. If memory runs out, the buffer enters an overflow state in
 * which writes land in a small spill area, so emitters need no error checks and finishing gives
 * null. Positions are kept as offsets from the start, because growing moves the code.
 */
#include "pipe/auxiliary/translate/x86_emitter.h"

#include <cstring>
#include <initializer_list>

#include "pipe/auxiliary/translate/executable_memory.h"
#include "util/os/cpu_caps.h"

namespace brelind {
namespace {

// The ENDBR64 instruction, on which an indirect call must land when the processor enforces branch
// tracking.
constexpr uint8_t end_branch_64[] = {0xF3, 0x0F, 0x1E, 0xFA};
// W selects 64-bit operands; R and B supply the fourth bit of the register numbers in the ModRM
// reg field and in the rm or opcode field.
constexpr uint8_t rex_base = 0x40, rex_w = 0x08, rex_r = 0x04, rex_b = 0x01;
// With SSE opcodes the prefix is part of the instruction: 0F 10 alone is movups, with F3 movss,
// with F2 movsd and with 66 movupd.
constexpr uint8_t operand_size_prefix = 0x66, sse_f2 = 0xF2, sse_f3 = 0xF3, two_byte = 0x0F;
constexpr uint8_t low_register_bits = 7;
// Base SP, no index.
constexpr uint8_t sib_at_sp = 0x24;

uint32_t isa_bits_of(const util_cpu_caps& caps) {
  uint32_t bits = 0;
  // SSE brought the MMX extensions with it, so one capability sets all three bits.
  if (caps.has_sse) bits |= ASM_ISA_MMX | ASM_ISA_MMX_EXTENSIONS | ASM_ISA_SSE;
  if (caps.has_sse2) bits |= ASM_ISA_SSE2;
  if (caps.has_sse3) bits |= ASM_ISA_SSE3;
  if (caps.has_sse4_1) bits |= ASM_ISA_SSE4_1;
  return bits;
}

// Room for `n` bytes; in the overflow state the spill area over and over.
std::byte* reserve(code_buffer& code, uint32_t n) {
  const uint32_t used = uint32_t(code.write_pos - code.code_start);
  if (used + n > code.capacity) {
    // Starting over at the front keeps the write inside the spill area; put_value() checks at
    // compile time that a value fits there.
    if (code.is_overflowed()) {
      code.write_pos = code.spill_area;
    } else {
      const uint32_t capacity = code.capacity ? 2 * code.capacity : code_buffer::initial_capacity;
      auto* block = static_cast<std::byte*>(exec_mem_alloc(capacity));
      // The old block is freed only after its bytes are copied. Pointers into it become stale,
      // which is why write_pos is computed anew.
      if (block) {
        if (used) std::memcpy(block, code.code_start, used);
        if (code.code_start) exec_mem_free(code.code_start);
        code.code_start = block;
        code.write_pos = block + used;
        code.capacity = capacity;
      } else {
        // The code so far is given up. Pointing code_start at the spill area lets later calls go
        // on writing harmlessly.
        if (code.code_start) exec_mem_free(code.code_start);
        code.code_start = code.write_pos = code.spill_area;
        code.capacity = code_buffer::spill_size;
      }
    }
  }
  // Good for writing these `n` bytes at once; the next reservation may move the block.
  std::byte* at = code.write_pos;
  code.write_pos += n;
  return at;
}

void put(code_buffer& code, uint8_t byte) { *reserve(code, 1) = std::byte(byte); }

template <class T>
void put_value(code_buffer& code, T value) {
  static_assert(sizeof(T) <= code_buffer::spill_size);
  // The bytes go out in host order, which on x86 is the little-endian order that immediates and
  // displacements need. memcpy also allows any alignment.
  std::memcpy(reserve(code, sizeof value), &value, sizeof value);
}

// ModRM for register field `reg` and the register or memory operand `rm`, with its SIB byte and displacement.
void put_modrm(code_buffer& code, unsigned reg, asm_operand rm) {
  // The addressing mode is the top two bits, `reg` the next three and `rm` the last three.
  // Register 1 with register 3 gives 0xC0 + 0x08 + 3 = 0xCB. A fourth register bit is left to the
  // REX prefix.
  put(code, uint8_t(rm.addr_mode << 6 | (reg & low_register_bits) << 3 | (rm.reg_index & low_register_bits)));
  if (rm.is_register()) return;
  // The rm value 4 announces a SIB byte instead of naming a base, so SP needs one, and so does
  // R12, whose low three bits are also 4. It must precede the displacement.
  if ((rm.reg_index & low_register_bits) == ASM_SP) put(code, sib_at_sp);
  if (rm.addr_mode == ASM_MEMORY_DISP8) put(code, uint8_t(int8_t(rm.displacement)));
  if (rm.addr_mode == ASM_MEMORY_DISP32) put_value(code, rm.displacement);
}

// One instruction: legacy prefix, REX when needed, opcode bytes, ModRM.
void encode(code_buffer& code, uint8_t prefix, bool wide, std::initializer_list<uint8_t> opcode, unsigned reg,
            asm_operand rm) {
  // The order is fixed: a REX byte counts only directly before the opcode, so the legacy prefix
  // goes first. Loading xmm9 from [rax] with movss gives F3 44 0F 10 08.
  if (prefix) put(code, prefix);
  const uint8_t rex =
      (wide ? rex_w : 0) | (reg > low_register_bits ? rex_r : 0) | (rm.reg_index > low_register_bits ? rex_b : 0);
  if (rex) put(code, rex_base | rex);
  for (uint8_t byte : opcode) put(code, byte);
  put_modrm(code, reg, rm);
}

// The load form when `d` is a register, else the store form.
void load_or_store(code_buffer& code, uint8_t prefix, bool wide, std::initializer_list<uint8_t> load,
                   std::initializer_list<uint8_t> store, asm_operand d, asm_operand s) {
  // Two registers take the load form. At most one operand may be memory, since the other one has
  // to fit the register field.
  if (d.is_register())
    encode(code, prefix, wide, load, d.reg_index, s);
  else
    encode(code, prefix, wide, store, s.reg_index, d);
}

// A register operand in the low three opcode bits, as in push, pop, bswap and mov of an immediate.
void encode_in_opcode(code_buffer& code, uint8_t prefix, bool wide, std::initializer_list<uint8_t> opcode,
                      asm_operand reg) {
  if (prefix) put(code, prefix);
  // The register number sits in the opcode, and its fourth bit in REX.B: push of r12 is 41 54,
  // from 0x50 + 4.
  const uint8_t rex = (wide ? rex_w : 0) | (reg.reg_index > low_register_bits ? rex_b : 0);
  if (rex) put(code, rex_base | rex);
  const auto last = opcode.end() - 1;
  for (auto byte = opcode.begin(); byte != last; ++byte) put(code, *byte);
  put(code, uint8_t(*last + (reg.reg_index & low_register_bits)));
}

// A two-operand SSE instruction whose destination is the register field.
void sse(code_buffer& code, uint8_t prefix, uint8_t opcode, asm_operand d, asm_operand s) {
  encode(code, prefix, false, {two_byte, opcode}, d.reg_index, s);
}

// The ModRM extensions that choose the shift: of general registers, and of SSE lanes.
constexpr unsigned general_shift_left = 4, general_shift_right = 5;
constexpr unsigned shift_right = 2, shift_right_arithmetic = 4, shift_left = 6;

void general_shift(code_buffer& code, unsigned extension, asm_operand d, uint8_t count) {
  // A shift by one has its own opcode without a count byte.
  if (count == 1) return encode(code, 0, false, {0xD1}, extension, d);
  encode(code, 0, false, {0xC1}, extension, d);
  put(code, count);
}

// The opcode sets the lane width: 0x71 words, 0x72 doublewords, 0x73 quadwords. The extension
// occupies the reg field, so the shifted register goes into rm: shifting the doublewords of xmm2
// right by 24 is 66 0F 72 D2 18.
void shift_imm(code_buffer& code, uint8_t opcode, unsigned extension, asm_operand d, uint8_t count) {
  encode(code, operand_size_prefix, false, {two_byte, opcode}, extension, d);
  put(code, count);
}

}  // namespace

// Frees the code too, so a pointer obtained from the buffer must not outlive it.
code_buffer::~code_buffer() { code_buffer_release(*this); }

void code_buffer_init(code_buffer& code) {
  // Makes a used buffer ready for another function; the code it held is gone afterwards.
  code_buffer_release(code);
  code.isa_bits = isa_bits_of(cpu_caps_get());
  code.write_pos = code.code_start;
  // The first byte allocates the block, because the capacity is 0. The marker has to be at offset
  // 0, where callers enter.
  for (uint8_t byte : end_branch_64) put(code, byte);
}

void code_buffer_release(code_buffer& code) {
  // The spill area did not come from exec_mem_alloc() and must not be given to exec_mem_free().
  // With the pointers cleared below, a second release does nothing.
  if (code.code_start && !code.is_overflowed()) exec_mem_free(code.code_start);
  code.capacity = 0;
  code.code_start = code.write_pos = nullptr;
  code.pushed_bytes = 0;
  code.needs_mmx_exit = false;
  code.is_sealed = false;
}

// Null when nothing was emitted, when memory ran out or when sealing failed. After a success,
// further calls return the same address without sealing again.
const void* code_buffer_finish(code_buffer& code) {
  if (!code.code_start || code.is_overflowed()) return nullptr;
  if (!code.is_sealed) code.is_sealed = exec_mem_seal(code.code_start);
  return code.is_sealed ? code.code_start : nullptr;
}

// The current start, sealed or not; it can change while code is still being added.
const void* code_buffer_entry(const code_buffer& code) { return code.is_overflowed() ? nullptr : code.code_start; }

uint32_t code_buffer_label(const code_buffer& code) { return uint32_t(code.write_pos - code.code_start); }

asm_operand asm_reg(asm_reg_file file, uint8_t index) { return {file, index, ASM_REGISTER, 0}; }

asm_operand asm_mem(asm_operand reg, int32_t disp) {
  // Given a memory operand, adds to its displacement: 8 and then 4 address base + 12.
  const int32_t total = (reg.is_register() ? 0 : reg.displacement) + disp;
  // A base of BP or R13 without a displacement byte would mean RIP-relative or no base at all.
  const bool needs_displacement = (reg.reg_index & low_register_bits) == ASM_BP;
  // The shortest form that holds the displacement: none for 0, one byte from -128 to 127, else
  // four. BP and R13 with 0 take the one-byte form with a zero byte.
  asm_addr_mode mode = ASM_MEMORY_DISP32;
  if (total == 0 && !needs_displacement)
    mode = ASM_MEMORY;
  else if (total >= INT8_MIN && total <= INT8_MAX)
    mode = ASM_MEMORY_DISP8;
  return {ASM_FILE_GENERAL, reg.reg_index, mode, total};
}

// `n` counts from 1, in the order of the System V calling convention. The seventh argument is at
// [rsp + 8] on entry, above the return address, and at [rsp + 24] after two pushes. Only
// asm_push() and asm_pop() keep that count, so other changes of SP are not reflected.
asm_operand asm_arg_operand(const code_buffer& code, unsigned n) {
  constexpr asm_gpr in_registers[] = {ASM_DI, ASM_SI, ASM_DX, ASM_CX, ASM_R8, ASM_R9};
  constexpr unsigned slot = 8;
  if (n >= 1 && n <= std::size(in_registers)) return asm_gp(in_registers[n - 1]);
  return asm_mem(asm_gp(ASM_SP), int32_t(code.pushed_bytes + (n - std::size(in_registers)) * slot));
}

void asm_mov8(code_buffer& code, asm_operand d, asm_operand s) { load_or_store(code, 0, false, {0x8A}, {0x88}, d, s); }
void asm_mov16(code_buffer& code, asm_operand d, asm_operand s) {
  load_or_store(code, operand_size_prefix, false, {0x8B}, {0x89}, d, s);
}
// Writing a 32-bit register clears its upper half, whereas the 8-bit and 16-bit moves above leave
// the other bits as they were.
void asm_mov32(code_buffer& code, asm_operand d, asm_operand s) { load_or_store(code, 0, false, {0x8B}, {0x89}, d, s); }
void asm_mov64(code_buffer& code, asm_operand d, asm_operand s) { load_or_store(code, 0, true, {0x8B}, {0x89}, d, s); }

void asm_mov_imm8(code_buffer& code, asm_operand d, uint8_t imm) {
  if (d.is_register())
    encode_in_opcode(code, 0, false, {0xB0}, d);
  else
    encode(code, 0, false, {0xC6}, 0, d);
  // The immediate follows the ModRM byte and any displacement, so it is written last.
  put(code, imm);
}

void asm_mov_imm16(code_buffer& code, asm_operand d, uint16_t imm) {
  if (d.is_register())
    encode_in_opcode(code, operand_size_prefix, false, {0xB8}, d);
  else
    encode(code, operand_size_prefix, false, {0xC7}, 0, d);
  // Must be exactly two bytes: the operand size prefix shortens the immediate, and extra bytes
  // would be decoded as the next instruction.
  put_value(code, imm);
}

void asm_mov_imm32(code_buffer& code, asm_operand d, uint32_t imm) {
  if (d.is_register())
    encode_in_opcode(code, 0, false, {0xB8}, d);
  else
    encode(code, 0, false, {0xC7}, 0, d);
  put_value(code, imm);
}

void asm_movzx8(code_buffer& code, asm_operand d, asm_operand s) {
  encode(code, 0, false, {two_byte, 0xB6}, d.reg_index, s);
}
void asm_movzx16(code_buffer& code, asm_operand d, asm_operand s) {
  encode(code, 0, false, {two_byte, 0xB7}, d.reg_index, s);
}
// `cc` is the processor's condition number, which asm_jcc() adds to its opcodes as well. A memory
// source is read even if the condition is false, so its address must be valid either way.
void asm_cmovcc(code_buffer& code, asm_condition cc, asm_operand d, asm_operand s) {
  encode(code, 0, false, {two_byte, uint8_t(0x40 + cc)}, d.reg_index, s);
}
void asm_cmovcc64(code_buffer& code, asm_condition cc, asm_operand d, asm_operand s) {
  encode(code, 0, true, {two_byte, uint8_t(0x40 + cc)}, d.reg_index, s);
}
// Stores the low 32 bits of the address of `s`, which must be a memory operand; nothing is read
// from it.
void asm_lea(code_buffer& code, asm_operand d, asm_operand s) { encode(code, 0, false, {0x8D}, d.reg_index, s); }
void asm_add(code_buffer& code, asm_operand d, asm_operand s) { load_or_store(code, 0, false, {0x03}, {0x01}, d, s); }
void asm_add64(code_buffer& code, asm_operand d, asm_operand s) { load_or_store(code, 0, true, {0x03}, {0x01}, d, s); }
// The immediate is sign-extended to 64 bits, so a negative one subtracts.
void asm_add64_imm32(code_buffer& code, asm_operand d, int32_t imm) {
  encode(code, 0, true, {0x81}, 0, d);
  put_value(code, imm);
}
// Both forms set the flags from d - s, so a condition means the same whichever operand is in
// memory.
void asm_cmp(code_buffer& code, asm_operand d, asm_operand s) { load_or_store(code, 0, false, {0x3B}, {0x39}, d, s); }
void asm_cmp64(code_buffer& code, asm_operand d, asm_operand s) { load_or_store(code, 0, true, {0x3B}, {0x39}, d, s); }
void asm_xor(code_buffer& code, asm_operand d, asm_operand s) { load_or_store(code, 0, false, {0x33}, {0x31}, d, s); }
void asm_or(code_buffer& code, asm_operand d, asm_operand s) { load_or_store(code, 0, false, {0x0B}, {0x09}, d, s); }
void asm_imul(code_buffer& code, asm_operand d, asm_operand s) {
  encode(code, 0, false, {two_byte, 0xAF}, d.reg_index, s);
}
void asm_imul64(code_buffer& code, asm_operand d, asm_operand s) {
  encode(code, 0, true, {two_byte, 0xAF}, d.reg_index, s);
}
// Divides the unsigned 64-bit value in EDX:EAX by `s`, leaving the quotient in EAX and the
// remainder in EDX. EDX must be set beforehand, usually to 0; a zero divisor or a quotient beyond
// 32 bits traps.
void asm_div(code_buffer& code, asm_operand s) { encode(code, 0, false, {0xF7}, 6, s); }
// Sets the zero flag, so a loop can branch on it directly, but leaves the carry flag alone.
void asm_dec(code_buffer& code, asm_operand d) { encode(code, 0, false, {0xFF}, 1, d); }
// This opcode has no load form, so `s` must be the register; the flags do not depend on the order.
void asm_test(code_buffer& code, asm_operand d, asm_operand s) { encode(code, 0, false, {0x85}, s.reg_index, d); }
void asm_bswap(code_buffer& code, asm_operand d) { encode_in_opcode(code, 0, false, {two_byte, 0xC8}, d); }

void asm_shl_imm(code_buffer& code, asm_operand d, uint8_t count) { general_shift(code, general_shift_left, d, count); }
void asm_shr_imm(code_buffer& code, asm_operand d, uint8_t count) {
  general_shift(code, general_shift_right, d, count);
}
// Widens the next instruction to 64 bits, provided that it begins with its opcode. If it has a
// legacy prefix or a REX byte of its own, this one is ignored.
void asm_rex_w(code_buffer& code) { put(code, rex_base | rex_w); }

void asm_push(code_buffer& code, asm_operand s) {
  if (s.is_register())
    encode_in_opcode(code, 0, false, {0x50}, s);
  else
    encode(code, 0, false, {0xFF}, 6, s);
  // Pushes are 64 bits wide even without REX.W. asm_arg_operand() relies on this count to find
  // stack arguments.
  code.pushed_bytes += 8;
}

// `d` must be a register, as just that form is encoded.
void asm_pop(code_buffer& code, asm_operand d) {
  encode_in_opcode(code, 0, false, {0x58}, d);
  code.pushed_bytes -= 8;
}

void asm_ret(code_buffer& code) { put(code, 0xC3); }
// A hint that does not fault, so the address may lie past the end of the data.
void asm_prefetchnta(code_buffer& code, asm_operand s) { encode(code, 0, false, {two_byte, 0x18}, 0, s); }

void asm_jcc(code_buffer& code, asm_condition cc, uint32_t label) {
  constexpr int32_t short_length = 2, near_length = 6;
  // In the overflow state the labels point nowhere.
  if (code.is_overflowed()) return;
  const int32_t here = int32_t(code_buffer_label(code));
  // Distances count from the end of the jump, so they depend on its length. From offset 150 to
  // label 100 it is 100 - 152 = -52, which fits one byte; from 300 it would be -202, and the long
  // form stores 100 - 306 = -206.
  const int32_t short_distance = int32_t(label) - (here + short_length);
  if (short_distance >= INT8_MIN && short_distance <= INT8_MAX) {
    put(code, uint8_t(0x70 + cc));
    put(code, uint8_t(int8_t(short_distance)));
    return;
  }
  put(code, two_byte);
  put(code, uint8_t(0x80 + cc));
  put_value(code, int32_t(label) - (here + near_length));
}

// Takes the long form because the distance is still unknown, and leaves four zero bytes for it.
// The returned offset, just past the jump, is what asm_patch_forward() needs.
uint32_t asm_jcc_forward(code_buffer& code, asm_condition cc) {
  put(code, two_byte);
  put(code, uint8_t(0x80 + cc));
  put_value(code, int32_t{0});
  return code_buffer_label(code);
}

void asm_patch_forward(code_buffer& code, uint32_t fixup) {
  // The jump's bytes were lost to the spill area, and the function will not be used.
  if (code.is_overflowed()) return;
  // Makes the jump land at the current end of the code. With fixup 46 and the end at 80, the
  // distance 34 goes into bytes 42 to 45.
  const int32_t distance = int32_t(code_buffer_label(code) - fixup);
  std::memcpy(code.code_start + fixup - sizeof distance, &distance, sizeof distance);
}

// A load from memory clears the upper three lanes; a move between registers keeps them.
void asm_movss(code_buffer& code, asm_operand d, asm_operand s) {
  load_or_store(code, sse_f3, false, {two_byte, 0x10}, {two_byte, 0x11}, d, s);
}
void asm_movups(code_buffer& code, asm_operand d, asm_operand s) {
  load_or_store(code, 0, false, {two_byte, 0x10}, {two_byte, 0x11}, d, s);
}
// Unlike asm_movups(), faults on memory that is not 16-byte aligned.
void asm_movaps(code_buffer& code, asm_operand d, asm_operand s) {
  load_or_store(code, 0, false, {two_byte, 0x28}, {two_byte, 0x29}, d, s);
}
// Moves 64 bits and keeps the other half of a destination register. One operand must be memory:
// with two registers this opcode means movhlps.
void asm_movlps(code_buffer& code, asm_operand d, asm_operand s) {
  load_or_store(code, 0, false, {two_byte, 0x12}, {two_byte, 0x13}, d, s);
}
void asm_movhps(code_buffer& code, asm_operand d, asm_operand s) {
  load_or_store(code, 0, false, {two_byte, 0x16}, {two_byte, 0x17}, d, s);
}
// The opcode of the movhps load, which between registers copies the low half of `s` to the high
// half of `d`.
void asm_movlhps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, 0, 0x16, d, s); }

void asm_movd(code_buffer& code, asm_operand d, asm_operand s) {
  // General and XMM registers share their numbers, so the register file decides the direction.
  if (d.is_register() && d.reg_file == ASM_FILE_XMM)
    encode(code, operand_size_prefix, false, {two_byte, 0x6E}, d.reg_index, s);
  else
    encode(code, operand_size_prefix, false, {two_byte, 0x7E}, s.reg_index, d);
}

void asm_movq(code_buffer& code, asm_operand d, asm_operand s) {
  // Load and store differ in prefix as well as opcode, so load_or_store() does not fit. The load
  // clears the upper half of `d`, even from another register.
  if (d.is_register())
    encode(code, sse_f3, false, {two_byte, 0x7E}, d.reg_index, s);
  else
    encode(code, operand_size_prefix, false, {two_byte, 0xD6}, s.reg_index, d);
}

void asm_movdqu(code_buffer& code, asm_operand d, asm_operand s) {
  load_or_store(code, sse_f3, false, {two_byte, 0x6F}, {two_byte, 0x7F}, d, s);
}
void asm_movsd(code_buffer& code, asm_operand d, asm_operand s) {
  load_or_store(code, sse_f2, false, {two_byte, 0x10}, {two_byte, 0x11}, d, s);
}
void asm_movupd(code_buffer& code, asm_operand d, asm_operand s) {
  load_or_store(code, operand_size_prefix, false, {two_byte, 0x10}, {two_byte, 0x11}, d, s);
}

// A memory operand of these packed operations must be 16-byte aligned; otherwise load it with
// asm_movups() first.
void asm_addps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, 0, 0x58, d, s); }
void asm_mulps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, 0, 0x59, d, s); }
void asm_addpd(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x58, d, s); }
void asm_mulpd(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x59, d, s); }
// If either lane is NaN the result is that of `s`, here and in asm_maxps(), so the operand order
// decides what a clamp makes of NaN.
void asm_minps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, 0, 0x5D, d, s); }
void asm_maxps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, 0, 0x5F, d, s); }
void asm_andps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, 0, 0x54, d, s); }
void asm_orps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, 0, 0x56, d, s); }
void asm_xorps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, 0, 0x57, d, s); }

// Two selector bits for each lane, lowest lane first; the lower two lanes are picked from `d` and
// the upper two from `s`.
void asm_shufps(code_buffer& code, asm_operand d, asm_operand s, uint8_t shuffle) {
  sse(code, 0, 0xC6, d, s);
  put(code, shuffle);
}
// Picks every lane from `s`, so shuffle 0 spreads its lowest lane over the register.
void asm_pshufd(code_buffer& code, asm_operand d, asm_operand s, uint8_t shuffle) {
  sse(code, operand_size_prefix, 0x70, d, s);
  put(code, shuffle);
}
void asm_pshuflw(code_buffer& code, asm_operand d, asm_operand s, uint8_t shuffle) {
  sse(code, sse_f2, 0x70, d, s);
  put(code, shuffle);
}

void asm_cvtdq2ps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, 0, 0x5B, d, s); }
// Rounds by the current mode, to nearest even by default; NaN and values out of range become
// 0x80000000.
void asm_cvtps2dq(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x5B, d, s); }
void asm_cvtdq2pd(code_buffer& code, asm_operand d, asm_operand s) { sse(code, sse_f3, 0xE6, d, s); }
// The two results fill the low half of `d`, and the high half is cleared.
void asm_cvtpd2ps(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x5A, d, s); }
void asm_cvtsd2ss(code_buffer& code, asm_operand d, asm_operand s) { sse(code, sse_f2, 0x5A, d, s); }
// The 64-bit source lets an unsigned 32-bit number convert correctly when its upper half is clear:
// 0xFFFFFFFF stays positive, where a 32-bit source would be read as -1.
void asm_cvtsi2ss64(code_buffer& code, asm_operand d, asm_operand s) {
  encode(code, sse_f3, true, {two_byte, 0x2A}, d.reg_index, s);
}

// Interleaves the low halves, `d` first. With a zeroed `s` this widens unsigned bytes to words.
void asm_punpcklbw(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x60, d, s); }
void asm_punpcklwd(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x61, d, s); }
void asm_punpckldq(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x62, d, s); }
void asm_punpcklqdq(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x6C, d, s); }
// Saturates signed doublewords to signed words, those of `d` in the low half and those of `s` in
// the high half.
void asm_packssdw(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x6B, d, s); }
// Reads signed words and saturates to unsigned bytes: 300 becomes 255 and -5 becomes 0.
void asm_packuswb(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x67, d, s); }
void asm_pxor(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0xEF, d, s); }
void asm_por(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0xEB, d, s); }
// A signed comparison that gives a lane of ones where `d` is greater, else zeros, for use as a
// mask.
void asm_pcmpgtd(code_buffer& code, asm_operand d, asm_operand s) { sse(code, operand_size_prefix, 0x66, d, s); }

void asm_psllw_imm(code_buffer& code, asm_operand d, uint8_t count) { shift_imm(code, 0x71, shift_left, d, count); }
void asm_psrlw_imm(code_buffer& code, asm_operand d, uint8_t count) { shift_imm(code, 0x71, shift_right, d, count); }
void asm_psraw_imm(code_buffer& code, asm_operand d, uint8_t count) {
  shift_imm(code, 0x71, shift_right_arithmetic, d, count);
}
void asm_pslld_imm(code_buffer& code, asm_operand d, uint8_t count) { shift_imm(code, 0x72, shift_left, d, count); }
void asm_psrld_imm(code_buffer& code, asm_operand d, uint8_t count) { shift_imm(code, 0x72, shift_right, d, count); }
// Fills with the sign bit. After a left shift by 24, a right shift by 24 here sign-extends the low
// byte: 0x80 becomes -128.
void asm_psrad_imm(code_buffer& code, asm_operand d, uint8_t count) {
  shift_imm(code, 0x72, shift_right_arithmetic, d, count);
}
void asm_psrlq_imm(code_buffer& code, asm_operand d, uint8_t count) { shift_imm(code, 0x73, shift_right, d, count); }

// Frees the x87 registers that MMX code shares, so that floating-point code can use them again.
void asm_emms(code_buffer& code) {
  put(code, two_byte);
  put(code, 0x77);
  code.needs_mmx_exit = false;
}

}  // namespace brelind
