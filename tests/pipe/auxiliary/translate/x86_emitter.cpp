/*
 * Checks the x86 encoder at three levels: the exact bytes it writes, what those bytes compute when
 * run, and the memory they live in. A code buffer is initialised, filled through emitter calls,
 * finished to get a callable pointer, then released. The encoding cases stop before finishing and
 * compare raw bytes; the execution tests wrap the finished pointer in a typed entry. The last
 * tests read page protections from the kernel and exhaust the arena, so that emitting with no
 * memory left is covered too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "pipe/auxiliary/translate/executable_memory.h"
#include "pipe/auxiliary/translate/x86_emitter.h"
#include "util/os/jit_entry.h"

namespace brelind {
namespace {

// The endbr64 instruction, which marks a valid target for indirect branches. Initialising a code
// buffer writes it first, so it precedes the emitted code.
constexpr uint8_t end_branch[] = {0xF3, 0x0F, 0x1E, 0xFA};

// Skips the four marker bytes and stops at the write position, one past the last byte emitted. The
// buffer must already be initialised, or there is no marker to skip.
std::vector<uint8_t> bytes_after_marker(const code_buffer& code) {
  const auto* start = reinterpret_cast<const uint8_t*>(code.code_start) + sizeof end_branch;
  return {start, reinterpret_cast<const uint8_t*>(code.write_pos)};
}

// These operands carry no width; the emitter function chooses it. The same rax is eax in asm_mov32
// and the full register in asm_mov64.
const asm_operand rax = asm_gp(ASM_AX), rbx = asm_gp(ASM_BX), rsp = asm_gp(ASM_SP), rbp = asm_gp(ASM_BP),
                  rdi = asm_gp(ASM_DI), r8 = asm_gp(ASM_R8), r9 = asm_gp(ASM_R9);

TEST(x86_emitter, encodes_operands_prefixes_and_jumps) {
  const struct {
    const char* what;
    std::function<void(code_buffer&)> emit;
    // The bytes pin down the encoder's special cases. A base of rbp has no form without
    // displacement, so a zero byte follows; rsp needs the extra 0x24 byte. An offset of 8 fits a
    // signed byte, but 128 does not and takes four. r8 as the source of a load sets prefix 0x41,
    // as the destination 0x44.
    std::vector<uint8_t> expected;
  } cases[] = {
      {"mov eax, [rbp]", [](code_buffer& c) { asm_mov32(c, rax, asm_deref(rbp)); }, {0x8B, 0x45, 0x00}},
      {"mov eax, [rsp+8]", [](code_buffer& c) { asm_mov32(c, rax, asm_mem(rsp, 8)); }, {0x8B, 0x44, 0x24, 0x08}},
      {"mov eax, [rdi+128]",
       [](code_buffer& c) { asm_mov32(c, rax, asm_mem(rdi, 128)); },
       {0x8B, 0x87, 0x80, 0x00, 0x00, 0x00}},
      {"mov eax, r8d", [](code_buffer& c) { asm_mov32(c, rax, r8); }, {0x41, 0x8B, 0xC0}},
      {"mov r8d, eax", [](code_buffer& c) { asm_mov32(c, r8, rax); }, {0x44, 0x8B, 0xC0}},
      {"mov rbx, r9", [](code_buffer& c) { asm_mov64(c, rbx, r9); }, {0x49, 0x8B, 0xD9}},
      {"mov r8, rbx", [](code_buffer& c) { asm_mov64(c, r8, rbx); }, {0x4C, 0x8B, 0xC3}},
      {"mov [rdi+4], r8d", [](code_buffer& c) { asm_mov32(c, asm_mem(rdi, 4), r8); }, {0x44, 0x89, 0x47, 0x04}},
      {"movzx r8d, byte [rsi]",
       [](code_buffer& c) { asm_movzx8(c, r8, asm_deref(asm_gp(ASM_SI))); },
       {0x44, 0x0F, 0xB6, 0x06}},
      {"cvtsi2ss xmm0, rax",
       [](code_buffer& c) { asm_cvtsi2ss64(c, asm_xmm(0), rax); },
       {0xF3, 0x48, 0x0F, 0x2A, 0xC0}},
      {"movq [rbx+16], xmm1",
       [](code_buffer& c) { asm_movq(c, asm_mem(rbx, 16), asm_xmm(1)); },
       {0x66, 0x0F, 0xD6, 0x4B, 0x10}},
      {"push r9; pop rbx", [](code_buffer& c) { asm_push(c, r9), asm_pop(c, rbx); }, {0x41, 0x51, 0x5B}},
      {"lea eax, [rdi+8]", [](code_buffer& c) { asm_lea(c, rax, asm_mem(rdi, 8)); }, {0x8D, 0x47, 0x08}},
      {"lea rax, [rdi+8]",
       [](code_buffer& c) { asm_rex_w(c), asm_lea(c, rax, asm_mem(rdi, 8)); },
       {0x48, 0x8D, 0x47, 0x08}},
      {"shr eax, 1; shr eax, 5",
       [](code_buffer& c) { asm_shr_imm(c, rax, 1), asm_shr_imm(c, rax, 5); },
       {0xD1, 0xE8, 0xC1, 0xE8, 0x05}},
      {"shl eax, 1; shl eax, 5",
       [](code_buffer& c) { asm_shl_imm(c, rax, 1), asm_shl_imm(c, rax, 5); },
       {0xD1, 0xE0, 0xC1, 0xE0, 0x05}},
      {"cmp eax, [rdi+4]", [](code_buffer& c) { asm_cmp(c, rax, asm_mem(rdi, 4)); }, {0x3B, 0x47, 0x04}},
      {"cmp [rdi+4], eax", [](code_buffer& c) { asm_cmp(c, asm_mem(rdi, 4), rax); }, {0x39, 0x47, 0x04}},
      {"imul eax, [rdi]", [](code_buffer& c) { asm_imul(c, rax, asm_deref(rdi)); }, {0x0F, 0xAF, 0x07}},
      {"cmova eax, r8d", [](code_buffer& c) { asm_cmovcc(c, ASM_CC_A, rax, r8); }, {0x41, 0x0F, 0x47, 0xC0}},
      {"emms", [](code_buffer& c) { asm_emms(c); }, {0x0F, 0x77}},
      {"movlps xmm1, [rdi]; movhps [rdi+8], xmm1",
       [](code_buffer& c) { asm_movlps(c, asm_xmm(1), asm_deref(rdi)), asm_movhps(c, asm_mem(rdi, 8), asm_xmm(1)); },
       {0x0F, 0x12, 0x0F, 0x0F, 0x17, 0x4F, 0x08}},
      {"andps, xorps, minps",
       [](code_buffer& c) {
         asm_andps(c, asm_xmm(0), asm_xmm(1)), asm_xorps(c, asm_xmm(0), asm_xmm(1)),
             asm_minps(c, asm_xmm(0), asm_xmm(2));
       },
       {0x0F, 0x54, 0xC1, 0x0F, 0x57, 0xC1, 0x0F, 0x5D, 0xC2}},
      {"cvtps2dq xmm0, xmm0; cvtsd2ss xmm0, xmm1",
       [](code_buffer& c) { asm_cvtps2dq(c, asm_xmm(0), asm_xmm(0)), asm_cvtsd2ss(c, asm_xmm(0), asm_xmm(1)); },
       {0x66, 0x0F, 0x5B, 0xC0, 0xF2, 0x0F, 0x5A, 0xC1}},
      {"packssdw, packuswb, por, pcmpgtd",
       [](code_buffer& c) {
         asm_packssdw(c, asm_xmm(0), asm_xmm(0)), asm_packuswb(c, asm_xmm(0), asm_xmm(0)),
             asm_por(c, asm_xmm(0), asm_xmm(1)), asm_pcmpgtd(c, asm_xmm(0), asm_xmm(1));
       },
       {0x66, 0x0F, 0x6B, 0xC0, 0x66, 0x0F, 0x67, 0xC0, 0x66, 0x0F, 0xEB, 0xC1, 0x66, 0x0F, 0x66, 0xC1}},
      {"cvtdq2pd xmm1, xmm0; addpd xmm0, xmm2; mulpd xmm1, xmm3",
       [](code_buffer& c) {
         // The destination goes in the ModRM byte's middle field and the source in its low one:
         // xmm1 from xmm0 is 0xC8, xmm0 from xmm2 is 0xC2.
         asm_cvtdq2pd(c, asm_xmm(1), asm_xmm(0)), asm_addpd(c, asm_xmm(0), asm_xmm(2)),
             asm_mulpd(c, asm_xmm(1), asm_xmm(3));
       },
       {0xF3, 0x0F, 0xE6, 0xC8, 0x66, 0x0F, 0x58, 0xC2, 0x66, 0x0F, 0x59, 0xCB}},
      {"psrlw xmm0, 3; psrlq xmm1, 32",
       [](code_buffer& c) { asm_psrlw_imm(c, asm_xmm(0), 3), asm_psrlq_imm(c, asm_xmm(1), 32); },
       {0x66, 0x0F, 0x71, 0xD0, 0x03, 0x66, 0x0F, 0x73, 0xD1, 0x20}},
      {"jne 100 bytes back",
       [](code_buffer& c) {
         const uint32_t label = code_buffer_label(c);
         // Displacements count from the end of the jump. 98 one-byte rets plus the two-byte short
         // jump make 100, and -100 is 0x9C, which fits a signed byte.
         for (int i = 0; i < 98; ++i) asm_ret(c);
         asm_jcc(c, ASM_CC_NE, label);
       },
       [] {
         std::vector<uint8_t> bytes(98, 0xC3);
         bytes.insert(bytes.end(), {0x75, 0x9C});
         return bytes;
       }()},
      {"jne 200 bytes back",
       [](code_buffer& c) {
         const uint32_t label = code_buffer_label(c);
         // -200 does not fit a signed byte, so the six-byte form is needed: 194 + 6 = 200, stored
         // little-endian as 0xFFFFFF38.
         for (int i = 0; i < 194; ++i) asm_ret(c);
         asm_jcc(c, ASM_CC_NE, label);
       },
       [] {
         std::vector<uint8_t> bytes(194, 0xC3);
         bytes.insert(bytes.end(), {0x0F, 0x85, 0x38, 0xFF, 0xFF, 0xFF});
         return bytes;
       }()},
      {"je forward over one ret",
       [](code_buffer& c) {
         // The distance is unknown when a forward jump is written, so it takes the four-byte form
         // even for a short hop. Patching fills in 1, the length of the ret jumped over.
         const uint32_t fixup = asm_jcc_forward(c, ASM_CC_E);
         asm_ret(c);
         asm_patch_forward(c, fixup);
       },
       {0x0F, 0x84, 0x01, 0x00, 0x00, 0x00, 0xC3}},
  };
  for (const auto& each : cases) {
    code_buffer code;
    code_buffer_init(code);
    // Establishes what bytes_after_marker relies on before its result is compared.
    ASSERT_EQ(std::vector<uint8_t>(end_branch, std::end(end_branch)),
              std::vector<uint8_t>(reinterpret_cast<uint8_t*>(code.code_start),
                                   reinterpret_cast<uint8_t*>(code.code_start) + 4));
    each.emit(code);
    EXPECT_EQ(bytes_after_marker(code), each.expected) << each.what;
  }
}

TEST(x86_emitter, grows_by_doubling_and_runs_what_it_wrote) {
  code_buffer code;
  code_buffer_init(code);
  EXPECT_EQ(code.capacity, 1024u);
  // mov eax, edi; ret, after enough two-byte filler to need two doublings.
  for (uint32_t i = 0; i < 1024; ++i) asm_mov32(code, rax, rax);
  // The marker and 1024 two-byte moves take 4 + 2048 = 2052 bytes, just past 2048, hence the
  // second doubling.
  EXPECT_EQ(code.capacity, 4096u);
  asm_mov32(code, rax, rdi);
  asm_ret(code);
  // The argument arrives in edi and the filler touches eax alone, so 1234 reaches the final move
  // intact. A growth that lost or misplaced bytes would show here.
  const jit_entry<int(int)> function(const_cast<void*>(code_buffer_finish(code)));
  ASSERT_TRUE(function);
  EXPECT_EQ(function(1234), 1234);
}

// What the emitted arithmetic computes, with the processor as the judge: a 32-bit add that wraps, a bitwise or of
// floats, and a shift of each 16-bit lane on its own.
TEST(x86_emitter, arithmetic_runs_as_the_processor_defines_it) {
  // The buffer is taken by reference because it owns the code that the returned pointer runs; it
  // has to outlive the calls.
  const auto finish = [](code_buffer& code, auto emit) {
    code_buffer_init(code);
    emit(code);
    asm_ret(code);
    return const_cast<void*>(code_buffer_finish(code));
  };
  code_buffer add_code, or_code, shift_code;
  const jit_entry<uint32_t(uint32_t, uint32_t)> add(finish(add_code, [](code_buffer& c) {
    asm_mov32(c, rax, rdi);
    asm_add(c, rax, asm_gp(ASM_SI));
  }));
  // Float arguments arrive in xmm0 and xmm1 and the result leaves in xmm0, so no moves are needed.
  const jit_entry<float(float, float)> bitwise_or(
      finish(or_code, [](code_buffer& c) { asm_orps(c, asm_xmm(0), asm_xmm(1)); }));
  const jit_entry<float(float)> shift(finish(shift_code, [](code_buffer& c) { asm_psllw_imm(c, asm_xmm(0), 4); }));
  ASSERT_TRUE(add && bitwise_or && shift);

  EXPECT_EQ(add(1234, 4321), 5555u);
  EXPECT_EQ(add(0xffffffffu, 2), 1u);
  // Compared as bits. A numeric addition would give 1.0, since the second operand is a tiny
  // subnormal.
  EXPECT_EQ(std::bit_cast<uint32_t>(bitwise_or(std::bit_cast<float>(0x3f800000u), std::bit_cast<float>(0x00400001u))),
            0x3fc00001u);
  // The lanes shift apart: 0x1234 becomes 0x2340 and 0x5678 becomes 0x6780. One 32-bit shift would
  // carry the 5 across and give 0x23456780.
  EXPECT_EQ(std::bit_cast<uint32_t>(shift(std::bit_cast<float>(0x12345678u))), 0x23406780u);
  for (code_buffer* code : {&add_code, &or_code, &shift_code}) code_buffer_release(*code);
}

// The protection of the mapping that holds `address`, as /proc lists it ("r-xp").
std::string protection_of(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    uintptr_t low = 0, high = 0;
    char dash = 0;
    std::string protection;
    // Each line starts like "7f00-7f10 r-xp": reading hex stops at the dash, which is then
    // consumed as a character.
    fields >> std::hex >> low >> dash >> high >> protection;
    // The upper bound is exclusive, so an address where two mappings meet belongs to the second.
    if (at >= low && at < high) return protection;
  }
  return "";
}

TEST(executable_memory, is_never_writable_and_executable_at_once) {
  void* block = exec_mem_alloc(1);
  void* other = exec_mem_alloc(1);
  ASSERT_TRUE(block && other);
  // Protection applies to whole pages, so even one-byte blocks must not share one; otherwise
  // sealing the first would make the second unwritable.
  EXPECT_GE(std::abs(static_cast<char*>(other) - static_cast<char*>(block)), sysconf(_SC_PAGESIZE));
  EXPECT_EQ(protection_of(block), "rw-p");
  ASSERT_TRUE(exec_mem_seal(block));
  EXPECT_EQ(protection_of(block), "r-xp");
  EXPECT_EQ(protection_of(other), "rw-p");
  // Not the start of a block: ignored.
  EXPECT_FALSE(exec_mem_seal(static_cast<char*>(block) + 1));
  // A pointer into the middle of a block is ignored here as well, leaving the block allocated and
  // writable.
  exec_mem_free(static_cast<char*>(other) + 32);
  EXPECT_EQ(protection_of(other), "rw-p");
  exec_mem_free(block);
  exec_mem_free(other);
  // The freed address is still mapped but without access, so a stale call or write faults. It is
  // looked up here, not dereferenced.
  EXPECT_EQ(protection_of(block), "---p");
}

TEST(executable_memory, overflows_into_the_spill_area_when_the_arena_is_full) {
  // Large blocks use up most of the arena quickly, then one-byte blocks take the remainder until
  // allocation fails. The pointers are kept so that the arena stays full until they are freed
  // below.
  std::vector<void*> blocks;
  while (void* block = exec_mem_alloc(1 << 20)) blocks.push_back(block);
  while (void* block = exec_mem_alloc(1)) blocks.push_back(block);
  EXPECT_FALSE(blocks.empty());

  code_buffer code;
  code_buffer_init(code);
  EXPECT_TRUE(code.is_overflowed());
  const uint32_t fixup = asm_jcc_forward(code, ASM_CC_E);
  // Emitters stay callable after overflow, so code generators need not test each call; the failure
  // surfaces at the end as a null entry.
  for (int i = 0; i < 100; ++i) asm_mov64(code, asm_mem(rdi, 1000), rbx);
  // The jump's bytes are gone; patching it must not write through a stale offset.
  asm_patch_forward(code, fixup);
  asm_jcc(code, ASM_CC_NE, 0);
  EXPECT_EQ(code_buffer_entry(code), nullptr);
  EXPECT_EQ(code_buffer_finish(code), nullptr);
  code_buffer_release(code);

  for (void* block : blocks) exec_mem_free(block);
  // Overflow belongs to one initialisation: once the blocks are back, the same buffer object gets
  // real memory again.
  code_buffer_init(code);
  EXPECT_FALSE(code.is_overflowed());
}

}  // namespace
}  // namespace brelind
