// A small x86-64 assembler for the code-generating vertex translator: one call appends one instruction to a growing
// buffer of writable pages, which `code_buffer_finish` then makes executable. It encodes only what that translator
// needs, and neither allocates registers nor optimises.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brelind {

enum asm_reg_file : uint8_t { ASM_FILE_GENERAL, ASM_FILE_MMX, ASM_FILE_XMM, ASM_FILE_X87 };

enum asm_addr_mode : uint8_t {
  ASM_MEMORY,         // at the register
  ASM_MEMORY_DISP8,   // at the register plus an 8-bit displacement
  ASM_MEMORY_DISP32,  // at the register plus a 32-bit displacement
  ASM_REGISTER,       // the register itself
};

enum asm_gpr : uint8_t {
  ASM_AX,
  ASM_CX,
  ASM_DX,
  ASM_BX,
  ASM_SP,
  ASM_BP,
  ASM_SI,
  ASM_DI,
  ASM_R8,
  ASM_R9,
  ASM_R10,
  ASM_R11,
  ASM_R12,
  ASM_R13,
  ASM_R14,
  ASM_R15,
};

// The processor's condition codes, as added to the jump and conditional-move opcodes.
enum asm_condition : uint8_t {
  ASM_CC_B = 2,
  ASM_CC_AE = 3,
  ASM_CC_E = 4,
  ASM_CC_NE = 5,
  ASM_CC_BE = 6,
  ASM_CC_A = 7,
};

struct asm_operand {
  asm_reg_file reg_file = ASM_FILE_GENERAL;
  uint8_t reg_index = 0;  // asm_gpr for general registers, else the register's number
  asm_addr_mode addr_mode = ASM_REGISTER;
  int32_t displacement = 0;

  bool is_register() const { return addr_mode == ASM_REGISTER; }
};

// Instruction-set bits of a code buffer.
enum asm_isa : uint32_t {
  ASM_ISA_MMX = 1u << 0,
  ASM_ISA_MMX_EXTENSIONS = 1u << 1,
  ASM_ISA_SSE = 1u << 2,
  ASM_ISA_SSE2 = 1u << 3,
  ASM_ISA_SSE3 = 1u << 4,
  ASM_ISA_SSE4_1 = 1u << 5,
};

// The code of one function. When pages run out it falls into the overflow state: later instructions land in
// `spill_area` and the function cannot be used. No single instruction field is wider than that area.
struct code_buffer {
  static constexpr uint32_t initial_capacity = 1024;
  static constexpr size_t spill_size = 4;

  uint32_t isa_bits = 0;
  uint32_t capacity = 0;  // bytes at `code_start`; 0 before the first byte
  std::byte* code_start = nullptr;
  std::byte* write_pos = nullptr;
  uint16_t pushed_bytes = 0;  // since entry, to address arguments on the stack
  bool needs_mmx_exit = false;
  bool is_sealed = false;
  std::byte spill_area[spill_size] = {};

  code_buffer() = default;
  code_buffer(const code_buffer&) = delete;
  code_buffer& operator=(const code_buffer&) = delete;
  ~code_buffer();

  bool is_overflowed() const { return code_start == spill_area; }
};

// Starts a function: it begins with the end-branch marker.
void code_buffer_init(code_buffer& code);
void code_buffer_release(code_buffer& code);
// Seals the code against further writing and makes it executable. Null in the overflow state or when the pages cannot
// be made executable.
const void* code_buffer_finish(code_buffer& code);
// The start of the code, or null in the overflow state.
const void* code_buffer_entry(const code_buffer& code);
// The current offset, a jump target.
uint32_t code_buffer_label(const code_buffer& code);

asm_operand asm_reg(asm_reg_file file, uint8_t index);
inline asm_operand asm_gp(asm_gpr reg) { return asm_reg(ASM_FILE_GENERAL, reg); }
inline asm_operand asm_xmm(uint8_t index) { return asm_reg(ASM_FILE_XMM, index); }
// Memory at a general register plus `disp`, added to any displacement it has.
asm_operand asm_mem(asm_operand reg, int32_t disp);
inline asm_operand asm_deref(asm_operand reg) { return asm_mem(reg, 0); }
// Argument n (from 1) under the System V convention.
asm_operand asm_arg_operand(const code_buffer& code, unsigned n);

// General registers. The load or store form is chosen by whether `d` is a register.
void asm_mov8(code_buffer& code, asm_operand d, asm_operand s);
void asm_mov16(code_buffer& code, asm_operand d, asm_operand s);
void asm_mov32(code_buffer& code, asm_operand d, asm_operand s);
void asm_mov64(code_buffer& code, asm_operand d, asm_operand s);
void asm_mov_imm8(code_buffer& code, asm_operand d, uint8_t imm);
void asm_mov_imm16(code_buffer& code, asm_operand d, uint16_t imm);
void asm_mov_imm32(code_buffer& code, asm_operand d, uint32_t imm);
void asm_movzx8(code_buffer& code, asm_operand d, asm_operand s);
void asm_movzx16(code_buffer& code, asm_operand d, asm_operand s);
void asm_cmovcc(code_buffer& code, asm_condition cc, asm_operand d, asm_operand s);
void asm_cmovcc64(code_buffer& code, asm_condition cc, asm_operand d, asm_operand s);
void asm_lea(code_buffer& code, asm_operand d, asm_operand s);  // 32-bit; 64-bit after asm_rex_w
void asm_add(code_buffer& code, asm_operand d, asm_operand s);
void asm_add64(code_buffer& code, asm_operand d, asm_operand s);
void asm_add64_imm32(code_buffer& code, asm_operand d, int32_t imm);
void asm_cmp(code_buffer& code, asm_operand d, asm_operand s);
void asm_cmp64(code_buffer& code, asm_operand d, asm_operand s);
void asm_xor(code_buffer& code, asm_operand d, asm_operand s);
void asm_or(code_buffer& code, asm_operand d, asm_operand s);
void asm_imul(code_buffer& code, asm_operand d, asm_operand s);
void asm_imul64(code_buffer& code, asm_operand d, asm_operand s);
void asm_div(code_buffer& code, asm_operand s);  // unsigned EDX:EAX by a 32-bit value
void asm_dec(code_buffer& code, asm_operand d);
void asm_test(code_buffer& code, asm_operand d, asm_operand s);
void asm_bswap(code_buffer& code, asm_operand d);
void asm_shl_imm(code_buffer& code, asm_operand d, uint8_t count);
void asm_shr_imm(code_buffer& code, asm_operand d, uint8_t count);
// Makes the next instruction 64-bit. Only for one whose operands are all among the first eight registers, since a
// second REX prefix would replace this one.
void asm_rex_w(code_buffer& code);
void asm_push(code_buffer& code, asm_operand s);
void asm_pop(code_buffer& code, asm_operand d);
void asm_ret(code_buffer& code);
void asm_prefetchnta(code_buffer& code, asm_operand s);

// A jump back to `label`, in the short form when it reaches.
void asm_jcc(code_buffer& code, asm_condition cc, uint32_t label);
// A jump forward to a place not yet known; returns the fixup for `asm_patch_forward`.
uint32_t asm_jcc_forward(code_buffer& code, asm_condition cc);
// Points the jump of `fixup` at the current position. Nothing in the overflow state.
void asm_patch_forward(code_buffer& code, uint32_t fixup);

// SSE and SSE2.
void asm_movss(code_buffer& code, asm_operand d, asm_operand s);
void asm_movups(code_buffer& code, asm_operand d, asm_operand s);
void asm_movaps(code_buffer& code, asm_operand d, asm_operand s);
void asm_movlps(code_buffer& code, asm_operand d, asm_operand s);
void asm_movhps(code_buffer& code, asm_operand d, asm_operand s);
void asm_movlhps(code_buffer& code, asm_operand d, asm_operand s);
void asm_movd(code_buffer& code, asm_operand d, asm_operand s);
void asm_movq(code_buffer& code, asm_operand d, asm_operand s);
void asm_movdqu(code_buffer& code, asm_operand d, asm_operand s);
void asm_movsd(code_buffer& code, asm_operand d, asm_operand s);
void asm_movupd(code_buffer& code, asm_operand d, asm_operand s);
void asm_addps(code_buffer& code, asm_operand d, asm_operand s);
void asm_mulps(code_buffer& code, asm_operand d, asm_operand s);
void asm_addpd(code_buffer& code, asm_operand d, asm_operand s);
void asm_mulpd(code_buffer& code, asm_operand d, asm_operand s);
void asm_minps(code_buffer& code, asm_operand d, asm_operand s);
void asm_maxps(code_buffer& code, asm_operand d, asm_operand s);
void asm_andps(code_buffer& code, asm_operand d, asm_operand s);
void asm_orps(code_buffer& code, asm_operand d, asm_operand s);
void asm_xorps(code_buffer& code, asm_operand d, asm_operand s);
void asm_shufps(code_buffer& code, asm_operand d, asm_operand s, uint8_t shuffle);
void asm_pshufd(code_buffer& code, asm_operand d, asm_operand s, uint8_t shuffle);
void asm_pshuflw(code_buffer& code, asm_operand d, asm_operand s, uint8_t shuffle);
void asm_cvtdq2ps(code_buffer& code, asm_operand d, asm_operand s);
void asm_cvtps2dq(code_buffer& code, asm_operand d, asm_operand s);  // in the current rounding mode
void asm_cvtdq2pd(code_buffer& code, asm_operand d, asm_operand s);  // the two low lanes
void asm_cvtpd2ps(code_buffer& code, asm_operand d, asm_operand s);
void asm_cvtsd2ss(code_buffer& code, asm_operand d, asm_operand s);
void asm_cvtsi2ss64(code_buffer& code, asm_operand d, asm_operand s);
void asm_punpcklbw(code_buffer& code, asm_operand d, asm_operand s);
void asm_punpcklwd(code_buffer& code, asm_operand d, asm_operand s);
void asm_punpckldq(code_buffer& code, asm_operand d, asm_operand s);
void asm_punpcklqdq(code_buffer& code, asm_operand d, asm_operand s);
void asm_packssdw(code_buffer& code, asm_operand d, asm_operand s);
void asm_packuswb(code_buffer& code, asm_operand d, asm_operand s);
void asm_pxor(code_buffer& code, asm_operand d, asm_operand s);
void asm_por(code_buffer& code, asm_operand d, asm_operand s);
void asm_pcmpgtd(code_buffer& code, asm_operand d, asm_operand s);
void asm_psllw_imm(code_buffer& code, asm_operand d, uint8_t count);
void asm_psrlw_imm(code_buffer& code, asm_operand d, uint8_t count);
void asm_psraw_imm(code_buffer& code, asm_operand d, uint8_t count);
void asm_pslld_imm(code_buffer& code, asm_operand d, uint8_t count);
void asm_psrld_imm(code_buffer& code, asm_operand d, uint8_t count);
void asm_psrad_imm(code_buffer& code, asm_operand d, uint8_t count);
void asm_psrlq_imm(code_buffer& code, asm_operand d, uint8_t count);
// Leaves the MMX state, so that x87 code after the function works.
void asm_emms(code_buffer& code);

}  // namespace brelind
