/*
 * Builds x86 functions at run time that fetch vertex elements, convert them to their output
 * formats and write interleaved vertices. `create` has `run_generator` emit one function for
 * linear runs and one for each index width, or returns null when an element has no conversion
 * here. What can change between runs, such as buffer addresses and strides, sits in a record that
 * the code reaches through RDI. `bind_source` fills it before a run, and new bindings need no new
 * code. A run also writes its instance numbers and cursors there, so one translator cannot serve
 * two runs at once.
 */
#include "pipe/auxiliary/translate/codegen_translator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "util/format/description.h"
#include "util/os/cpu_caps.h"

namespace brelind {
namespace {

using vector_bits = std::array<uint32_t, 4>;

constexpr vector_bits splat_bits(uint32_t bits) { return {bits, bits, bits, bits}; }
constexpr vector_bits splat(float value) { return splat_bits(std::bit_cast<uint32_t>(value)); }
constexpr vector_bits splat(double value) {
  // The processor is little-endian, so the low half of each double comes first.
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  return {uint32_t(bits), uint32_t(bits >> 32), uint32_t(bits), uint32_t(bits >> 32)};
}

// By codegen_constant. The reciprocals of the 32-bit maxima are those of the generic translator's double products.
constexpr vector_bits constant_values[] = {
    splat(1.0f / 127),
    splat(1.0f / 255),
    splat(1.0f / 32767),
    splat(1.0f / 65535),
    splat(-1.0f),
    splat(65536.0f),
    splat(255.0f),
    splat(32767.0f),
    splat_bits(1u << 31),
    splat(double(1u << 31)),
    splat(1.0 / double(UINT32_MAX)),
    splat(1.0 / double(INT32_MAX)),
};
// This checks the count alone. The order must be kept equal to the enumeration's by hand, since
// the record is filled and read by index.
static_assert(std::size(constant_values) == CODEGEN_CONSTANT_COUNT);

constexpr uint32_t float_one_bits = 0x3F800000;
constexpr uint16_t half_one_bits = 0x3C00;
constexpr uint64_t double_one_bits = 0x3FF0000000000000;
// XMM0 and XMM1 are scratch for the conversions, which leaves XMM2 to XMM7 for constants.
constexpr unsigned first_constant_register = 2, register_count = 8;
// Far enough ahead of a linear run to cover the time of a few vertices.
constexpr int32_t prefetch_distance = 192;

// Roles that last through a run: RDI holds the record, RSI the vertex number or the address of the
// next index, RBP the vertices left and RBX the output vertex. RAX, RCX and RDX are scratch, with
// RCX carrying the address of an element where no cursor does.
const asm_operand rax = asm_gp(ASM_AX), rcx = asm_gp(ASM_CX), rdx = asm_gp(ASM_DX), rbx = asm_gp(ASM_BX),
                  rbp = asm_gp(ASM_BP), rsi = asm_gp(ASM_SI), rdi = asm_gp(ASM_DI), r8 = asm_gp(ASM_R8),
                  r9 = asm_gp(ASM_R9);
const asm_operand xmm0 = asm_xmm(0), xmm1 = asm_xmm(1);
// Free in every run function: the addresses of the elements that a linear run steps through.
const asm_operand cursor_registers[] = {r8, r9, asm_gp(ASM_R10), asm_gp(ASM_R11)};

// Every channel of one kind, each a whole number of bytes, in memory order.
bool is_uniform_array(const format_description& format) {
  if (format.layout != FORMAT_LAYOUT_PLAIN || format.colorspace != FORMAT_COLORSPACE_RGB || !format.is_array ||
      format.is_mixed || format.channel_count == 0 || format.channel[0].type == FORMAT_TYPE_VOID)
    return false;
  // Channel i must equal the first one moved up by i times its size, so gaps and mixed kinds fail.
  // For 8-bit channels starting at bit 0 the shifts have to be 0, 8, 16 and 24.
  for (unsigned i = 1; i < format.channel_count; ++i)
    if (!(format.channel[i] == format_channel{format.channel[0].type, format.channel[0].normalized,
                                              format.channel[0].pure_integer, format.channel[0].size,
                                              uint8_t(format.channel[0].shift + i * format.channel[0].size)}))
      return false;
  return true;
}

// Whether the format is the float array R32, R32G32, R32G32B32 or R32G32B32A32.
bool is_float32_vector(const format_description& format) {
  if (!is_uniform_array(format) || format.channel[0].type != FORMAT_TYPE_FLOAT || format.channel[0].size != 32)
    return false;
  // With channels in plain order, `instance_id` can put its number in the first channel and zeros
  // in the rest.
  for (unsigned i = 0; i < format.channel_count; ++i)
    if (format.swizzle[i] != i) return false;
  return true;
}

// What one output channel holds: a channel of the loaded data, or a constant.
struct channel_source {
  enum kind : uint8_t { data, zero, one } kind = zero;
  uint8_t lane = 0;
};

// What output channel `out_channel` receives from a value unpacked through the input's swizzle.
channel_source source_of(const format_description& in, const format_description& out, unsigned out_channel) {
  // The output channel names a component, and the input's swizzle says where that component lies.
  // From R8_UNORM to R32G32B32A32_FLOAT, red takes lane 0, green and blue become zero and alpha
  // becomes one. An output channel that belongs to no component gets zero.
  const int component = out.component_of_channel(out_channel);
  if (component < 0) return {};
  const unsigned from = in.swizzle[component];
  if (from <= FORMAT_SWIZZLE_W) return {channel_source::data, uint8_t(from)};
  return {from == FORMAT_SWIZZLE_1 ? channel_source::one : channel_source::zero};
}

// Generates one run function into a code buffer.
class run_generator {
 public:
  run_generator(code_buffer& code, const vertex_translator_key& key) : code_(code), key_(key) { forget_constants(); }

  bool generate(unsigned index_size);

 private:
  static asm_operand record_field(size_t offset) { return asm_mem(rdi, int32_t(offset)); }
  static asm_operand source_field(unsigned element, size_t member) {
    return record_field(offsetof(codegen_record, sources) + element * sizeof(codegen_source) + member);
  }

  static bool is_per_vertex(const vertex_translator_element& element) {
    return !element.is_instance_id && !element.divisor;
  }

  asm_operand constant(codegen_constant which);
  // Code that follows runs without the constants that code before it loaded.
  void forget_constants() {
    // Emits nothing; it just makes the next request for a constant load it again.
    std::fill(std::begin(reg_const_), std::end(reg_const_), -1);
    std::fill(std::begin(const_reg_), std::end(const_reg_), -1);
  }
  void clamp_and_address(unsigned element);
  // Both loops return false when an element has no conversion, which gives up the whole
  // translator. The code emitted until then is not run.
  bool stepping_run(std::vector<uint32_t>& to_end);
  bool clamping_run(unsigned index_size);
  // Reads the element at `source`.
  bool element(unsigned index, asm_operand source);
  bool copy(asm_operand in, asm_operand out, unsigned bytes);
  void load_bytes(asm_operand in, unsigned bytes);
  bool instance_id(const format_description& out, asm_operand at);
  bool to_float(const format_description& in, const format_description& out, asm_operand from, asm_operand at);
  bool load_as_float(const format_description& in, asm_operand from);
  void normalized_32_to_float(bool is_signed);
  void store_float_lanes(std::span<const channel_source> lanes, asm_operand at);
  bool same_channels(const format_description& in, const format_description& out, asm_operand from, asm_operand at);
  bool widen_8_to_16(const format_description& in, const format_description& out, asm_operand from, asm_operand at);
  bool float4_to_unorm8(const format_description& in, const format_description& out, asm_operand from, asm_operand at);

  code_buffer& code_;
  // Borrowed, so the key must outlive the generator. The finished code has the key's offsets and
  // output stride built in.
  const vertex_translator_key& key_;
  // This table and the next mirror each other: constant c in register r means reg_const_[r] == c
  // and const_reg_[c] == r. A change to one must be made in both.
  int8_t reg_const_[register_count];          // the constant in each XMM register, or -1
  int8_t const_reg_[CODEGEN_CONSTANT_COUNT];  // the register of each constant, or -1
};

asm_operand run_generator::constant(codegen_constant which) {
  // A constant is loaded at its first use and found in its register afterwards. New ones take the
  // lowest free register from XMM2 on; once XMM2 to XMM6 are taken, XMM7 changes hands and the
  // constant it held is marked as not loaded.
  if (const_reg_[which] >= 0) return asm_xmm(const_reg_[which]);
  unsigned reg = first_constant_register;
  while (reg < register_count - 1 && reg_const_[reg] >= 0) ++reg;
  if (reg_const_[reg] >= 0) const_reg_[reg_const_[reg]] = -1;
  reg_const_[reg] = int8_t(which);
  const_reg_[which] = int8_t(reg);
  // MOVAPS faults on an address that is not a multiple of 16, so the vectors in the record must
  // stay aligned to 16 bytes.
  asm_movaps(code_, asm_xmm(reg), record_field(offsetof(codegen_record, const_vectors) + which * sizeof(float[4])));
  return asm_xmm(reg);
}

// RCX = base + min(RAX, last index) × stride, as the generic translator reads.
void run_generator::clamp_and_address(unsigned element) {
  // Takes the index in RAX and uses RAX up. The comparison is unsigned and 64 bits wide, so the
  // record's fields must be that wide too. With a last index of 99 and a stride of 16, index 120
  // becomes 99 and the address base + 1584.
  asm_cmp64(code_, rax, source_field(element, offsetof(codegen_source, last_index)));
  asm_cmovcc64(code_, ASM_CC_A, rax, source_field(element, offsetof(codegen_source, last_index)));
  asm_imul64(code_, rax, source_field(element, offsetof(codegen_source, stride)));
  asm_add64(code_, rax, source_field(element, offsetof(codegen_source, base)));
  asm_mov64(code_, rcx, rax);
}

bool run_generator::generate(unsigned index_size) {
  code_buffer_init(code_);
  // RBX and RBP belong to the caller under the x86-64 calling conventions; they are restored in
  // reverse order at the end.
  asm_push(code_, rbx);
  asm_push(code_, rbp);
  // The arguments are taken up before other work, because the registers they may arrive in, such
  // as RDX, RCX, R8 and R9, are overwritten further on.
  asm_mov32(code_, rbp, asm_arg_operand(code_, 3));
  asm_mov64(code_, rbx, asm_arg_operand(code_, 6));
  asm_mov32(code_, record_field(offsetof(codegen_record, first_instance)), asm_arg_operand(code_, 4));
  asm_mov32(code_, record_field(offsetof(codegen_record, cur_instance)), asm_arg_operand(code_, 5));
  // An empty run must leave here: both loops count down after writing a vertex, so a count of zero
  // would write one and then wrap.
  asm_test(code_, rbp, rbp);
  std::vector<uint32_t> to_end = {asm_jcc_forward(code_, ASM_CC_E)};

  // Instanced elements read one place for the whole run.
  for (unsigned i = 0; i < key_.elements.size(); ++i) {
    const vertex_translator_element& each = key_.elements[i];
    if (each.is_instance_id || !each.divisor) continue;
    // The element number is instance / divisor + first instance: instance 7 with divisor 3 and
    // first instance 10 reads element 2 + 10 = 12. DIV takes its dividend from EDX:EAX, so EDX is
    // cleared first. A divisor of 1 skips the division.
    asm_mov32(code_, rax, record_field(offsetof(codegen_record, cur_instance)));
    if (each.divisor != 1) {
      asm_xor(code_, rdx, rdx);
      asm_div(code_, source_field(i, offsetof(codegen_source, divisor)));
    }
    asm_mov32(code_, rdx, record_field(offsetof(codegen_record, first_instance)));
    // Added in 64 bits, so a sum beyond 32 bits is clamped to the last index and does not wrap
    // round to a small one.
    asm_add64(code_, rax, rdx);
    clamp_and_address(i);
    asm_mov64(code_, source_field(i, offsetof(codegen_source, cursor)), rcx);
  }
  if (index_size == 0) {
    asm_mov32(code_, rsi, rsi);  // the start index, widened to 64 bits
    if (!stepping_run(to_end)) return false;
  }
  // Emitted for linear runs as well, behind the stepping loop, whose bounds tests jump to it.
  if (!clamping_run(index_size)) return false;

  for (const uint32_t fixup : to_end) asm_patch_forward(code_, fixup);
  asm_pop(code_, rbp);
  asm_pop(code_, rbx);
  asm_ret(code_);
  return code_buffer_finish(code_) != nullptr;
}

// A linear run whose last vertex lies within every buffer: the address of each element that advances with the vertex
// is held in a register of its own and steps by its stride. A run that would pass the end of a buffer, or a key with
// more such elements than registers, takes the clamping loop instead.
bool run_generator::stepping_run(std::vector<uint32_t>& to_end) {
  std::array<int8_t, codegen_max_elements> cursor_of{};
  unsigned cursors = 0;
  for (unsigned i = 0; i < key_.elements.size(); ++i)
    cursor_of[i] = is_per_vertex(key_.elements[i]) ? int8_t(cursors++) : -1;
  // This is no failure. Nothing has been emitted yet, so control falls straight into the clamping
  // loop.
  if (cursors > std::size(cursor_registers)) return true;

  std::vector<uint32_t> to_clamping;
  for (unsigned i = 0; i < key_.elements.size(); ++i) {
    if (cursor_of[i] < 0) continue;
    // The last vertex is start + count - 1, computed in 64 bits: start 10 and count 5 test 14
    // against the buffer's last index. One element that fails sends the whole run to the clamping
    // loop, and no output has been written by then.
    asm_mov64(code_, rax, rsi);
    asm_add64(code_, rax, rbp);
    asm_add64_imm32(code_, rax, -1);
    asm_cmp64(code_, rax, source_field(i, offsetof(codegen_source, last_index)));
    to_clamping.push_back(asm_jcc_forward(code_, ASM_CC_A));
  }
  for (unsigned i = 0; i < key_.elements.size(); ++i) {
    if (cursor_of[i] < 0) continue;
    // The tests above have passed, so the clamp changes nothing here and the call serves for its
    // address arithmetic.
    asm_mov64(code_, rax, rsi);
    clamp_and_address(i);
    asm_mov64(code_, cursor_registers[cursor_of[i]], rcx);
  }

  // The loop's head is reached from above and from its own end, where different constants may be
  // loaded, so the code after the label may rely on none of them.
  forget_constants();
  const uint32_t loop = code_buffer_label(code_);
  if (cursors) asm_prefetchnta(code_, asm_mem(cursor_registers[0], prefetch_distance));
  for (unsigned i = 0; i < key_.elements.size(); ++i) {
    const vertex_translator_element& each = key_.elements[i];
    asm_operand source = rcx;
    if (cursor_of[i] >= 0)
      source = cursor_registers[cursor_of[i]];
    else if (!each.is_instance_id)
      asm_mov64(code_, rcx, source_field(i, offsetof(codegen_source, cursor)));
    if (!element(i, source)) return false;
  }
  // The cursors move after the last element has been read. The strides come from the record, so a
  // buffer bound later with another stride works with the same code.
  for (unsigned i = 0; i < key_.elements.size(); ++i)
    if (cursor_of[i] >= 0)
      asm_add64(code_, cursor_registers[cursor_of[i]], source_field(i, offsetof(codegen_source, stride)));
  asm_add64_imm32(code_, rbx, int32_t(key_.vertex_stride));
  // DEC sets the zero flag that both jumps after it test, so the additions, which change the flags
  // too, have to come before it.
  asm_dec(code_, rbp);
  asm_jcc(code_, ASM_CC_NE, loop);
  // The count has just reached zero.
  to_end.push_back(asm_jcc_forward(code_, ASM_CC_E));
  for (const uint32_t fixup : to_clamping) asm_patch_forward(code_, fixup);
  return true;
}

// Every vertex's address computed from its index, clamped to the last one that each buffer holds.
bool run_generator::clamping_run(unsigned index_size) {
  // The stepping loop's bounds tests jump here past its constant loads, so nothing that loop
  // loaded can be counted on.
  forget_constants();
  const uint32_t loop = code_buffer_label(code_);
  // R8 keeps the index, zero-extended, for the whole vertex. `clamp_and_address` uses RAX up, so
  // each element copies the index afresh, and the conversions must leave R8 alone.
  switch (index_size) {
    case 0: asm_mov64(code_, r8, rsi); break;
    case 1: asm_movzx8(code_, r8, asm_deref(rsi)); break;
    case 2: asm_movzx16(code_, r8, asm_deref(rsi)); break;
    default: asm_mov32(code_, r8, asm_deref(rsi)); break;
  }
  // Indexed runs begin as if already prefetched, since the next index may point anywhere. A linear
  // run prefetches for its first per-vertex element and no other.
  bool prefetched = index_size != 0;
  for (unsigned i = 0; i < key_.elements.size(); ++i) {
    const vertex_translator_element& each = key_.elements[i];
    if (is_per_vertex(each)) {
      asm_mov64(code_, rax, r8);
      clamp_and_address(i);
      if (!std::exchange(prefetched, true)) asm_prefetchnta(code_, asm_mem(rcx, prefetch_distance));
    } else if (!each.is_instance_id) {
      asm_mov64(code_, rcx, source_field(i, offsetof(codegen_source, cursor)));
    }
    if (!element(i, rcx)) return false;
  }
  // The immediate is a signed 32-bit number, which is why `create` refuses a vertex stride above
  // INT32_MAX.
  asm_add64_imm32(code_, rbx, int32_t(key_.vertex_stride));
  // Without indices RSI is a vertex number and grows by 1; with them it is an address and grows by
  // 1, 2 or 4 bytes.
  asm_add64_imm32(code_, rsi, int32_t(std::max(index_size, 1u)));
  asm_dec(code_, rbp);
  asm_jcc(code_, ASM_CC_NE, loop);
  return true;
}

bool run_generator::element(unsigned index, asm_operand source) {
  const vertex_translator_element& each = key_.elements[index];
  const format_description& in = pixel_format_description(each.in_format);
  const format_description& out = pixel_format_description(each.out_format);
  const asm_operand from = asm_mem(source, 0), at = asm_mem(rbx, int32_t(each.out_offset));
  // Tested before the formats are compared, because an instance id has no source and the address
  // passed in means nothing for it.
  if (each.is_instance_id) return instance_id(out, at);
  // Equal formats are moved as plain bytes whatever they mean, provided the block is one texel
  // wide, fills whole bytes and has a size that `copy` knows.
  if (in.format == out.format) return in.block_width == 1 && in.block_bits % 8 == 0 && copy(from, at, in.block_bytes());
  if (is_float32_vector(out)) return to_float(in, out, from, at);
  // A conversion that declines does so before emitting anything, so the next one starts from
  // untouched code. A new one added to this chain has to do the same.
  return same_channels(in, out, from, at) || widen_8_to_16(in, out, from, at) || float4_to_unorm8(in, out, from, at);
}

bool run_generator::copy(asm_operand in, asm_operand out, unsigned bytes) {
  switch (bytes) {
    case 1: asm_mov8(code_, rax, in), asm_mov8(code_, out, rax); return true;
    case 2: asm_mov16(code_, rax, in), asm_mov16(code_, out, rax); return true;
    case 4: asm_mov32(code_, rax, in), asm_mov32(code_, out, rax); return true;
    case 8: asm_mov64(code_, rax, in), asm_mov64(code_, out, rax); return true;
    case 16: asm_movdqu(code_, xmm0, in), asm_movdqu(code_, out, xmm0); return true;
    // Sizes without a move of their own are split, 12 into 8 and 4 for example, so that neither
    // side is touched beyond its last byte.
    case 3: return copy(in, out, 2) && copy(asm_mem(in, 2), asm_mem(out, 2), 1);
    case 6: return copy(in, out, 4) && copy(asm_mem(in, 4), asm_mem(out, 4), 2);
    case 12: return copy(in, out, 8) && copy(asm_mem(in, 8), asm_mem(out, 8), 4);
    case 24: return copy(in, out, 16) && copy(asm_mem(in, 16), asm_mem(out, 16), 8);
    case 32: return copy(in, out, 16) && copy(asm_mem(in, 16), asm_mem(out, 16), 16);
    default: return false;
  }
}

// XMM0 = the bytes, zero-extended; nothing beyond them is read. Uses EAX, EDX and XMM1.
void run_generator::load_bytes(asm_operand in, unsigned bytes) {
  switch (bytes) {
    case 1: asm_movzx8(code_, rax, in), asm_movd(code_, xmm0, rax); break;
    case 2: asm_movzx16(code_, rax, in), asm_movd(code_, xmm0, rax); break;
    case 3:
      // Bytes 11 22 33 (hexadecimal) give 2211 in EAX and 33 in EDX, which is shifted by 16 and
      // joined to make 332211.
      asm_movzx16(code_, rax, in);
      asm_movzx8(code_, rdx, asm_mem(in, 2));
      asm_shl_imm(code_, rdx, 16);
      asm_or(code_, rax, rdx);
      asm_movd(code_, xmm0, rax);
      break;
    case 4: asm_movd(code_, xmm0, in); break;
    case 6:
      asm_movd(code_, xmm0, in);
      asm_movzx16(code_, rax, asm_mem(in, 4));
      asm_movd(code_, xmm1, rax);
      asm_punpckldq(code_, xmm0, xmm1);
      break;
    case 8: asm_movq(code_, xmm0, in); break;
    case 12:
      asm_movq(code_, xmm0, in);
      asm_movd(code_, xmm1, asm_mem(in, 8));
      asm_punpcklqdq(code_, xmm0, xmm1);
      break;
    // Reads a full 16 bytes. The callers here pass 1, 2, 3, 4, 6, 8, 12 or 16, so a new caller
    // with another size needs a case of its own.
    default: asm_movdqu(code_, xmm0, in); break;
  }
}

bool run_generator::instance_id(const format_description& out, asm_operand at) {
  asm_mov32(code_, rax, record_field(offsetof(codegen_record, cur_instance)));
  // These two formats receive the number as a plain 32-bit integer, without conversion.
  if (out.format == PIPE_FORMAT_R32_USCALED || out.format == PIPE_FORMAT_R32_SSCALED) {
    asm_mov32(code_, at, rax);
    return true;
  }
  if (!is_float32_vector(out)) return false;
  // The float of the unsigned number: a 64-bit conversion of the zero-extended value.
  asm_cvtsi2ss64(code_, xmm0, rax);
  asm_movss(code_, at, xmm0);
  // The other channels are zero, alpha included, unlike an alpha missing from a format, which
  // `source_of` makes one.
  for (unsigned i = 1; i < out.channel_count; ++i) asm_mov_imm32(code_, asm_mem(at, int32_t(4 * i)), 0);
  return true;
}

// XMM0 = the input's channels as floats, by channel, the lanes beyond them zero.
bool run_generator::load_as_float(const format_description& in, asm_operand from) {
  const format_channel& channel = in.channel[0];
  const unsigned count = in.channel_count;
  if (channel.type == FORMAT_TYPE_FLOAT && channel.size == 32) {
    load_bytes(from, 4 * count);
    return true;
  }
  if (channel.type == FORMAT_TYPE_FLOAT && channel.size == 64) {
    // CVTPD2PS turns two doubles into floats in the low half and zeroes the upper half, so a third
    // and fourth channel are converted in XMM1 and joined on. A single double is loaded with
    // MOVSD, which reads 8 bytes and zeroes the rest.
    count == 1 ? asm_movsd(code_, xmm0, from) : asm_movupd(code_, xmm0, from);
    asm_cvtpd2ps(code_, xmm0, xmm0);
    if (count > 2) {
      count == 3 ? asm_movsd(code_, xmm1, asm_mem(from, 16)) : asm_movupd(code_, xmm1, asm_mem(from, 16));
      asm_cvtpd2ps(code_, xmm1, xmm1);
      asm_movlhps(code_, xmm0, xmm1);
    }
    return true;
  }
  const bool is_signed = channel.type == FORMAT_TYPE_SIGNED;
  if (!is_signed && channel.type != FORMAT_TYPE_UNSIGNED) return false;
  if (channel.size == 32) {
    load_bytes(from, 4 * count);
    if (channel.normalized) return normalized_32_to_float(is_signed), true;
    if (!is_signed) {
      // hi × 2^16 + lo, rounded once, as a conversion of the unsigned value would be.
      asm_movdqu(code_, xmm1, xmm0);
      // 0xFFFFFFFF splits into 65535 and 65535. Both halves, and 65535 × 65536, are exact as
      // floats, so the addition is the one step that rounds, here to 4294967296. Converting
      // directly would read the code as -1.
      asm_psrld_imm(code_, xmm1, 16);
      asm_pslld_imm(code_, xmm0, 16);
      asm_psrld_imm(code_, xmm0, 16);
      asm_cvtdq2ps(code_, xmm1, xmm1);
      asm_mulps(code_, xmm1, constant(CODEGEN_TWO_TO_16));
      asm_cvtdq2ps(code_, xmm0, xmm0);
      asm_addps(code_, xmm0, xmm1);
      return true;
    }
    asm_cvtdq2ps(code_, xmm0, xmm0);
    return true;
  }
  if (channel.size != 8 && channel.size != 16) return false;
  load_bytes(from, channel.size / 8 * count);
  if (is_signed) {
    // Doubling a byte and then the word puts it in the top byte of its lane, and the arithmetic
    // shift brings it down with its sign: 0x80 becomes 0x80808080 and then -128. A 16-bit code is
    // doubled once and shifted by 16.
    if (channel.size == 8) asm_punpcklbw(code_, xmm0, xmm0);
    asm_punpcklwd(code_, xmm0, xmm0);
    asm_psrad_imm(code_, xmm0, uint8_t(32 - channel.size));
  } else {
    // Interleaving with zeros widens an unsigned code without changing its value.
    asm_pxor(code_, xmm1, xmm1);
    if (channel.size == 8) asm_punpcklbw(code_, xmm0, xmm1);
    asm_punpcklwd(code_, xmm0, xmm1);
  }
  asm_cvtdq2ps(code_, xmm0, xmm0);
  if (channel.normalized) {
    // Indexed by signedness, then by whether the channel has 16 bits. The clamp below matters for
    // one code of each signed width: -128 / 127 lies just under -1, while -127 gives -1 itself.
    constexpr codegen_constant scales[2][2] = {{CODEGEN_ONE_OVER_255, CODEGEN_ONE_OVER_65535},
                                               {CODEGEN_ONE_OVER_127, CODEGEN_ONE_OVER_32767}};
    asm_mulps(code_, xmm0, constant(scales[is_signed][channel.size == 16]));
    // The most negative code reads as -1, as it does in OpenGL.
    if (is_signed) asm_maxps(code_, xmm0, constant(CODEGEN_MINUS_ONE));
  }
  return true;
}

// XMM0 = the 32-bit normalized codes in XMM0 as floats, as the generic translator makes them: each exact in double
// precision, multiplied there by the reciprocal of the largest code and rounded once; signed ones clamped to -1.
void run_generator::normalized_32_to_float(bool is_signed) {
  // Brings lanes 2 and 3 down, because CVTDQ2PD converts the two low lanes alone.
  constexpr uint8_t upper_pair = 2 | 3 << 2;
  // An unsigned code with its top bit flipped reads as a signed one 2^31 below it.
  if (!is_signed) asm_pxor(code_, xmm0, constant(CODEGEN_SIGN_BITS));
  asm_pshufd(code_, xmm1, xmm0, upper_pair);
  const asm_operand scale =
      constant(is_signed ? CODEGEN_DOUBLE_ONE_OVER_INT32_MAX : CODEGEN_DOUBLE_ONE_OVER_UINT32_MAX);
  for (const asm_operand pair : {xmm0, xmm1}) {
    // Unsigned 0xFFFFFFFF, flipped to 2147483647, becomes 4294967295 when 2^31 is added back and
    // 1.0 after scaling. A lane beyond the input's channels holds 0, flips to -2^31 and returns to
    // 0, so it stays zero.
    asm_cvtdq2pd(code_, pair, pair);
    if (!is_signed) asm_addpd(code_, pair, constant(CODEGEN_DOUBLE_TWO_TO_31));
    asm_mulpd(code_, pair, scale);
    asm_cvtpd2ps(code_, pair, pair);
  }
  asm_movlhps(code_, xmm0, xmm1);
  if (is_signed) asm_maxps(code_, xmm0, constant(CODEGEN_MINUS_ONE));
}

// Stores 32-bit lanes of XMM0, whose data lanes are already in place.
void run_generator::store_float_lanes(std::span<const channel_source> lanes, asm_operand at) {
  // Counts the leading lanes that come from data, which can share one wide store; constants are
  // written as immediates. Three data lanes take an 8-byte store and then one of 4 bytes, so
  // nothing is written past a 12-byte output.
  unsigned data_prefix = 0;
  while (data_prefix < lanes.size() && lanes[data_prefix].kind == channel_source::data) ++data_prefix;
  unsigned done = 0;
  if (data_prefix == 4) {
    asm_movups(code_, at, xmm0);
    done = 4;
  } else if (data_prefix >= 2) {
    asm_movq(code_, at, xmm0);
    done = 2;
  }
  for (unsigned i = done; i < lanes.size(); ++i) {
    const asm_operand lane_at = asm_mem(at, int32_t(4 * i));
    if (lanes[i].kind != channel_source::data) {
      asm_mov_imm32(code_, lane_at, lanes[i].kind == channel_source::one ? float_one_bits : 0);
    } else if (i == 0) {
      asm_movss(code_, lane_at, xmm0);
    } else {
      // MOVSS stores lane 0, so lane i is first copied there in XMM1, leaving XMM0 intact for the
      // lanes still to come.
      asm_pshufd(code_, xmm1, xmm0, uint8_t(i));
      asm_movss(code_, lane_at, xmm1);
    }
  }
}

bool run_generator::to_float(const format_description& in, const format_description& out, asm_operand from,
                             asm_operand at) {
  if (!is_uniform_array(in) || !load_as_float(in, from)) return false;
  channel_source lanes[4];
  uint8_t shuffle = 0;
  bool moves = false;
  // Gathers two selector bits for each output lane. B8G8R8A8 into R32G32B32A32 takes lanes 2, 1, 0
  // and 3, so the shuffle is 2 + 4 + 0 + 192 = 198. A constant lane names itself, so it does not
  // force a shuffle on its own.
  for (unsigned i = 0; i < out.channel_count; ++i) {
    lanes[i] = source_of(in, out, i);
    const unsigned lane = lanes[i].kind == channel_source::data ? lanes[i].lane : i;
    shuffle |= lane << (2 * i);
    moves |= lane != i;
  }
  if (moves) asm_shufps(code_, xmm0, xmm0, shuffle);
  store_float_lanes(std::span(lanes, out.channel_count), at);
  return true;
}

// The bits of 1 in a channel of this description, or nothing for a kind without it.
std::optional<uint64_t> one_of(const format_channel& channel) {
  // Shifting a 64-bit value by 64 is undefined in C++, so that size is handled apart.
  const uint64_t all = channel.size == 64 ? ~uint64_t{0} : (uint64_t{1} << channel.size) - 1;
  switch (channel.type) {
    // For 8 bits, 1 is the code 255 when unsigned normalized, 127 when signed normalized, and
    // plain 1 when not normalized.
    case FORMAT_TYPE_UNSIGNED: return channel.normalized ? all : 1;
    case FORMAT_TYPE_SIGNED: return channel.normalized ? all >> 1 : 1;
    case FORMAT_TYPE_FLOAT:
      if (channel.size == 16) return half_one_bits;
      if (channel.size == 32) return float_one_bits;
      if (channel.size == 64) return double_one_bits;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Channels of one description moved between places, as many as the output has; those that the input lacks are 0,
// or 1 for alpha.
bool run_generator::same_channels(const format_description& in, const format_description& out, asm_operand from,
                                  asm_operand at) {
  // In a uniform array the other channels follow from the first, so comparing channel 0 of each
  // side is enough.
  if (!is_uniform_array(in) || !is_uniform_array(out) || !(in.channel[0] == out.channel[0])) return false;
  const format_channel& channel = in.channel[0];
  const std::optional<uint64_t> one = one_of(channel);
  if (!one || channel.size < 8 || channel.size > 64 || !std::has_single_bit(channel.size)) return false;
  const unsigned bytes = channel.size / 8;

  channel_source sources[4];
  // Four bytes in exactly the opposite order, lanes 3, 2, 1, 0, need a single byte swap in place
  // of four moves.
  bool reversed = bytes == 1 && in.channel_count == 4 && out.channel_count == 4;
  for (unsigned j = 0; j < out.channel_count; ++j) {
    sources[j] = source_of(in, out, j);
    reversed &= sources[j].kind == channel_source::data && sources[j].lane == 3 - j;
  }
  if (reversed) {
    asm_mov32(code_, rax, from);
    asm_bswap(code_, rax);
    asm_mov32(code_, at, rax);
    return true;
  }
  for (unsigned j = 0; j < out.channel_count; ++j) {
    const asm_operand channel_at = asm_mem(at, int32_t(j * bytes));
    if (sources[j].kind == channel_source::data) {
      // The result can be ignored: the size test above lets through channels of 1, 2, 4 and 8
      // bytes, and `copy` handles each.
      copy(asm_mem(from, int32_t(sources[j].lane * bytes)), channel_at, bytes);
      continue;
    }
    const uint64_t value = sources[j].kind == channel_source::one ? *one : 0;
    if (bytes == 1) asm_mov_imm8(code_, channel_at, uint8_t(value));
    if (bytes == 2) asm_mov_imm16(code_, channel_at, uint16_t(value));
    // Immediate stores here carry at most 32 bits, so a 64-bit constant is written as its low half
    // and then its high half.
    if (bytes >= 4) asm_mov_imm32(code_, channel_at, uint32_t(value));
    if (bytes == 8) asm_mov_imm32(code_, asm_mem(channel_at, 4), uint32_t(value >> 32));
  }
  return true;
}

// 8-bit channels into 16-bit ones of the same normalization, signed ones only into signed ones: b × 257 for unsigned
// normalized values, halved into signed ones; signed normalized values through floats as the generic translator takes
// them; integers keep their number.
bool run_generator::widen_8_to_16(const format_description& in, const format_description& out, asm_operand from,
                                  asm_operand at) {
  if (!is_uniform_array(in) || !is_uniform_array(out)) return false;
  const format_channel &narrow = in.channel[0], &wide = out.channel[0];
  const auto is_integer_kind = [](const format_channel& channel) {
    return channel.type == FORMAT_TYPE_UNSIGNED || channel.type == FORMAT_TYPE_SIGNED;
  };
  const bool in_signed = narrow.type == FORMAT_TYPE_SIGNED, out_signed = wide.type == FORMAT_TYPE_SIGNED;
  if (narrow.size != 8 || wide.size != 16 || !is_integer_kind(narrow) || !is_integer_kind(wide) ||
      narrow.normalized != wide.normalized || narrow.pure_integer != wide.pure_integer || (in_signed && !out_signed))
    return false;
  load_bytes(from, in.channel_count);
  // Code -128 scales to just under -1, is clamped to -1 and comes out as -32767, the same as -127.
  // PACKSSDW then narrows the 32-bit results to 16 bits.
  if (in_signed && narrow.normalized) {
    asm_punpcklbw(code_, xmm0, xmm0);
    asm_punpcklwd(code_, xmm0, xmm0);
    asm_psrad_imm(code_, xmm0, uint8_t(32 - narrow.size));
    asm_cvtdq2ps(code_, xmm0, xmm0);
    asm_mulps(code_, xmm0, constant(CODEGEN_ONE_OVER_127));
    asm_maxps(code_, xmm0, constant(CODEGEN_MINUS_ONE));
    asm_mulps(code_, xmm0, constant(CODEGEN_32767));
    asm_cvtps2dq(code_, xmm0, xmm0);
    asm_packssdw(code_, xmm0, xmm0);
  } else if (narrow.normalized) {
    // Pairing a byte with itself multiplies it by 257: 0x80 becomes 0x8080. For a signed output
    // the shift halves that, so 0xFF becomes 0xFFFF and then 0x7FFF, the largest signed code.
    asm_punpcklbw(code_, xmm0, xmm0);
    if (out_signed) asm_psrlw_imm(code_, xmm0, 1);
  } else if (in_signed) {
    // The byte sits in both halves of the word, and the arithmetic shift keeps the upper one with
    // its sign: 0xFE becomes 0xFEFE and then -2.
    asm_punpcklbw(code_, xmm0, xmm0);
    asm_psraw_imm(code_, xmm0, 8);
  } else {
    asm_pxor(code_, xmm1, xmm1);
    asm_punpcklbw(code_, xmm0, xmm1);
  }
  // Written where the output wants a one that the input lacks, so it follows the output's kind and
  // not the input's.
  const uint16_t one = !wide.normalized ? 1 : out_signed ? 0x7FFF : 0xFFFF;

  channel_source sources[4];
  uint8_t shuffle = 0;
  bool moves = false, all_data = true;
  for (unsigned j = 0; j < out.channel_count; ++j) {
    sources[j] = source_of(in, out, j);
    const unsigned lane = sources[j].kind == channel_source::data ? sources[j].lane : j;
    shuffle |= lane << (2 * j);
    moves |= lane != j;
    all_data &= sources[j].kind == channel_source::data;
  }
  if (moves) asm_pshuflw(code_, xmm0, xmm0, shuffle);
  // Four or two channels of data fill a store of 8 or 4 bytes exactly. One or three channels, or
  // any constant among them, go one by one below, so that nothing past the output is overwritten.
  if (all_data && out.channel_count == 4) return asm_movq(code_, at, xmm0), true;
  if (all_data && out.channel_count == 2) return asm_movd(code_, at, xmm0), true;
  for (unsigned j = 0; j < out.channel_count; ++j) {
    const asm_operand channel_at = asm_mem(at, int32_t(2 * j));
    if (sources[j].kind != channel_source::data) {
      asm_mov_imm16(code_, channel_at, sources[j].kind == channel_source::one ? one : 0);
      continue;
    }
    if (j == 0) {
      asm_movd(code_, rax, xmm0);
    } else {
      // Brings word j down to word 0 of XMM1, from where MOVD can pass it to EAX; the 16-bit store
      // then ignores the upper half.
      asm_pshuflw(code_, xmm1, xmm0, uint8_t(j));
      asm_movd(code_, rax, xmm1);
    }
    asm_mov16(code_, channel_at, rax);
  }
  return true;
}

// Four floats into bytes, as the generic translator rounds them: scaled by 255 in single precision, clamped (NaN to
// 0), then rounded to nearest even, the processor's rounding mode in generated code.
bool run_generator::float4_to_unorm8(const format_description& in, const format_description& out, asm_operand from,
                                     asm_operand at) {
  if (in.format != PIPE_FORMAT_R32G32B32A32_FLOAT ||
      (out.format != PIPE_FORMAT_R8G8B8A8_UNORM && out.format != PIPE_FORMAT_B8G8R8A8_UNORM))
    return false;
  constexpr uint8_t swap_red_and_blue = 2 | 1 << 2 | 0 << 4 | 3 << 6;
  asm_movups(code_, xmm0, from);
  if (out.format == PIPE_FORMAT_B8G8R8A8_UNORM) asm_shufps(code_, xmm0, xmm0, swap_red_and_blue);
  // 0.5 gives 127.5, which rounds to the even 128, and 1.5 gives 382.5, which is clamped to 255.
  // The lower clamp must come first: MINPS also returns its second operand for NaN, which would
  // turn NaN into 255.
  asm_mulps(code_, xmm0, constant(CODEGEN_255));
  asm_xorps(code_, xmm1, xmm1);
  asm_maxps(code_, xmm0, xmm1);  // the second operand where either is NaN
  asm_minps(code_, xmm0, constant(CODEGEN_255));
  asm_cvtps2dq(code_, xmm0, xmm0);
  // Narrows in two steps, 32 to 16 and 16 to 8 bits. The values already lie within 0 to 255, so
  // the saturation of both instructions changes none of them.
  asm_packssdw(code_, xmm0, xmm0);
  asm_packuswb(code_, xmm0, xmm0);
  asm_movd(code_, at, xmm0);
  return true;
}

}  // namespace

std::unique_ptr<codegen_translator> codegen_translator::create(const vertex_translator_key& key) {
  // Null is returned for an unsuitable processor or key, for failed allocations and for failed
  // code generation alike; the caller cannot tell them apart. The element limit is the size of the
  // `cursor_of` table in the stepping loop.
  const util_cpu_caps& caps = cpu_caps_get();
  if (!caps.has_sse || !caps.has_sse2 || key.elements.size() > codegen_max_elements ||
      key.vertex_stride > uint32_t(INT32_MAX))
    return nullptr;
  std::unique_ptr<codegen_translator> translator(new (std::nothrow) codegen_translator);
  if (!translator) return nullptr;
  translator->record_.reset(new (std::nothrow) codegen_record{});
  if (!translator->record_) return nullptr;
  // The constants are copied into the record because the generated code finds its data through
  // RDI.
  for (unsigned c = 0; c < CODEGEN_CONSTANT_COUNT; ++c)
    std::ranges::copy(constant_values[c], translator->record_->const_vectors[c]);
  // Divisors belong to the key, so they are set once here, and `bind_source` leaves them as they
  // are.
  for (unsigned i = 0; i < key.elements.size(); ++i) translator->record_->sources[i].divisor = key.elements[i].divisor;
  for (unsigned i = 0; i < std::size(index_sizes); ++i) {
    // Slot i holds the code for index_sizes[i]. The run methods pick slots by number, so the sizes
    // must stay in the order 0, 1, 2, 4. The entry points lie in the translator's own code buffers
    // and are good as long as those are.
    run_generator generator(translator->code_[i], key);
    if (!generator.generate(index_sizes[i])) return nullptr;
    translator->run_[i] = run_function(const_cast<void*>(code_buffer_entry(translator->code_[i])));
  }
  return translator;
}

void codegen_translator::bind_source(unsigned element, const std::byte* base, size_t stride, uint32_t last_index) {
  // The values are picked up by the next run. The code clamps to `last_index` and then reads, so
  // even with a last index of 0 one element is read, and `base` must point to at least that much
  // memory.
  codegen_source& source = record_->sources[element];
  source.base = base;
  source.stride = stride;
  source.last_index = last_index;
}

void codegen_translator::run_linear(uint32_t start, uint32_t count, uint32_t start_instance, uint32_t instance,
                                    void* output) {
  run_[0](record_.get(), start, count, start_instance, instance, output);
}

template <class Index>
void codegen_translator::run_indexed(std::span<const Index> indices, uint32_t start_instance, uint32_t instance,
                                     void* output) {
  constexpr unsigned slot = std::bit_width(sizeof(Index));  // 1, 2 or 3 for 1, 2 and 4 bytes
  // The address of the indices travels in the parameter that carries the start vertex in a linear
  // run. The indices are read during the call and not kept.
  run_[slot](record_.get(), reinterpret_cast<uintptr_t>(indices.data()), uint32_t(indices.size()), start_instance,
             instance, output);
}

// The template is defined in this source file, so other sources can link against these three index
// types and no others.
template void codegen_translator::run_indexed(std::span<const uint8_t>, uint32_t, uint32_t, void*);
template void codegen_translator::run_indexed(std::span<const uint16_t>, uint32_t, uint32_t, void*);
template void codegen_translator::run_indexed(std::span<const uint32_t>, uint32_t, uint32_t, void*);

}  // namespace brelind
