/*
 * Asks the target's callback what access it wants for a memory intrinsic and rebuilds the original
 * from accesses of that shape. lower_access picks out the loads and stores whose mode was asked
 * for and bundles their facts; lower_load or lower_store then asks about the whole access and
 * leaves it alone if the answer matches. Otherwise a complete list of chunks is planned first and
 * emitted behind the original afterwards, so giving up halfway leaves the shader unchanged. Loads
 * join the chunk values as one string of bits, while stores track their unwritten bytes in a mask.
 * The new code has no branches, so control-flow metadata stays valid.
 */
#include "compiler/nir/lower/memory/access_bit_sizes.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <vector>

#include "compiler/nir/core/builder_format.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Masked stores update whole words of this size, and the alignbyte and 64-bit shift methods apply
// just to loads aligned to exactly this many bytes.
constexpr unsigned word_bytes = 4;

// The mode that each handled intrinsic must find in the options.
struct handled_access {
  nir_intrinsic_op intrinsic;
  uint32_t modes;
};

// An intrinsic missing from this table is never touched. A row with two modes matches when the
// options ask for either of them.
constexpr handled_access handled[] = {
    {nir_intrinsic_load_ubo, nir_var_mem_ubo},
    {nir_intrinsic_load_constant, nir_var_mem_constant},
    {nir_intrinsic_load_global_constant, nir_var_mem_constant},
    {nir_intrinsic_load_global, nir_var_mem_global},
    {nir_intrinsic_store_global, nir_var_mem_global},
    {nir_intrinsic_load_kernel_input, nir_var_uniform},
    {nir_intrinsic_load_push_constant, nir_var_mem_push_const},
    {nir_intrinsic_load_scratch, nir_var_shader_temp | nir_var_function_temp},
    {nir_intrinsic_store_scratch, nir_var_shader_temp | nir_var_function_temp},
    {nir_intrinsic_load_shared, nir_var_mem_shared},
    {nir_intrinsic_store_shared, nir_var_mem_shared},
    {nir_intrinsic_load_ssbo, nir_var_mem_ssbo},
    {nir_intrinsic_store_ssbo, nir_var_mem_ssbo},
    {nir_intrinsic_load_task_payload, nir_var_mem_task_payload},
    {nir_intrinsic_store_task_payload, nir_var_mem_task_payload},
};

// The lowest set bit of the offset decides what surely divides the address: with a multiple of 16,
// offset 6 gives 2 and offset 0 gives the full 16. The offset must be below the multiple, or the
// answer could be too large, so the chunk planners reduce it first.
unsigned alignment_of(unsigned align_mul, unsigned align_offset) {
  return align_offset ? 1u << std::countr_zero(align_offset) : align_mul;
}

unsigned request_bytes(const nir_mem_access_request& request) { return request.num_components * request.bit_size / 8; }

// The largest power of two that divides `bytes`, in bits, but no more than `bit_size`.
unsigned piece_bits(unsigned bytes, unsigned bit_size) { return std::min(bit_size, 8u << std::countr_zero(bytes)); }

nir_def* as_32bit(nir_builder& b, nir_def* value) { return value->bit_size == 32 ? value : b.u2u32(value); }

// `bytes` may be negative, as when a misaligned load steps back. The cast wraps it, and the
// addition modulo the offset's width then subtracts.
nir_def* plus(nir_builder& b, nir_def* offset, int64_t bytes) { return b.iadd_imm(offset, uint64_t(bytes)); }

nir_def* times_8(nir_builder& b, nir_def* bytes) {
  return b.options().expand_bitops ? b.imul(bytes, 8) : b.ishl(bytes, 3);
}

// What an access is and what the callback is asked about it.
struct access_facts {
  nir_intrinsic_instr& instr;
  const nir_mem_access_bit_size_options& options;
  nir_def* offset;
  bool offset_is_const;
  unsigned access;
  unsigned align_mul, align_offset;

  access_facts(nir_intrinsic_instr& instr, const nir_mem_access_bit_size_options& options)
      : instr(instr),
        options(options),
        offset(nir_io_offset_src(&instr)->ssa),
        offset_is_const(offset->is_const()),
        access(instr.has_access() ? unsigned(instr.access()) : 0),
        align_mul(instr.align_mul()),
        align_offset(instr.align_offset()) {}

  // The byte count is narrowed to 8 bits, which is enough for the largest access, 16 components of
  // 64 bits or 128 bytes.
  nir_mem_access_request ask(unsigned bytes, unsigned bit_size, unsigned chunk_align_offset) const {
    return options.callback(instr.intrinsic, uint8_t(bytes), uint8_t(bit_size), align_mul, chunk_align_offset,
                            offset_is_const, access, options.callback_data);
  }

  // The same access for one chunk, at `offset`, with `data` as its stored value when it stores.
  nir_intrinsic_instr* duplicate(nir_builder& b, nir_def* chunk_offset, unsigned mul, unsigned offset_in_mul,
                                 nir_def* data, unsigned num_components, unsigned bit_size) const {
    // Source 0 of a store is its value, so the chunk's data goes there. The offset's place differs
    // between intrinsics and is looked up, and other sources, such as a buffer index, carry over.
    std::vector<nir_def*> sources;
    for (const nir_src& src : instr.src) sources.push_back(src.ssa);
    if (data) sources[0] = data;
    sources[nir_io_offset_src_index(&instr)] = chunk_offset;
    // A null `data` marks a load, whose result needs a bit size. A store has no result and passes
    // 0.
    nir_intrinsic_instr* copy = nir_reissue_intrinsic(b, instr, num_components, sources, 0, data ? 0 : bit_size);
    copy->set_align(mul, offset_in_mul);
    return copy;
  }
};

bool is_power_of_two(unsigned align) { return align && std::has_single_bit(align); }

// Loads.

enum class chunk_kind { wider_alignment, misaligned, plain };

struct load_chunk {
  unsigned start, align_offset, align;
  nir_mem_access_request request;
  chunk_kind kind;
  unsigned bytes;  // of the value that the chunk gives
};

// The value loaded at a q-aligned address at or below the chunk's, shifted down to the chunk's first byte.
nir_def* shift_into_place(nir_builder& b, nir_def* value, nir_def* chunk_offset,
                          const nir_mem_access_request& request) {
  const unsigned n = value->num_components, q = request.align;
  std::vector<nir_def*> components(n);
  // Each result joins component i with the one above it, and alignbyte reads just the low two bits
  // of the count, so the offset needs no masking. The last component is paired with itself; the
  // top bytes this may spoil lie past those that the chunk claims.
  if (request.shift == nir_mem_access_shift_alignbyte && request.bit_size == 32 && q == word_bytes) {
    nir_def* count = as_32bit(b, chunk_offset);
    for (unsigned i = 0; i < n; i++)
      components[i] = b.alignbyte_amd(b.channel(value, std::min(i + 1, n - 1)), b.channel(value, i), count);
    return b.vec(components);
  }
  // For words w0, w1, w2 the pairs (w0, w1) and (w1, w2) are shifted. Their low halves give the
  // first two results and the high half of the last pair gives the third. A single word has no
  // pair, hence n > 1.
  if (request.shift == nir_mem_access_shift_64bit && request.bit_size == 32 && q == word_bytes && n > 1) {
    nir_def* shift = times_8(b, b.iand(as_32bit(b, chunk_offset), word_bytes - 1));
    for (unsigned i = 0; i + 1 < n; i++) {
      nir_def* pair = b.ushr(b.pack_64_2x32_split(b.channel(value, i), b.channel(value, i + 1)), shift);
      components[i] = b.unpack_64_2x32_split_x(pair);
      if (i + 2 == n) components[i + 1] = b.unpack_64_2x32_split_y(pair);
    }
    return b.vec(components);
  }
  // The pad is the distance from the aligned address up to the wanted byte. With offset 6 and q 4
  // it is 2, so 32-bit components move down by 16 bits and the low 16 bits of the next component
  // fill the gap from above.
  nir_def* pad = q == 1 ? b.imm_int(0) : b.iand(as_32bit(b, chunk_offset), q - 1);
  nir_def* shift = times_8(b, pad);
  if (n == 1) return b.ushr(value, shift);
  // A shift by the whole width would not clear the bits, so no shift keeps the value.
  nir_def* high_shift = b.isub(b.imm_int(request.bit_size), shift);
  nir_def* unshifted = b.ieq(shift, 0);
  for (unsigned i = 0; i < n; i++) {
    nir_def* low = b.ushr(b.channel(value, i), shift);
    nir_def* high = i + 1 < n ? b.ishl(b.channel(value, i + 1), high_shift) : b.imm_int(0, request.bit_size);
    components[i] = b.bcsel(unshifted, b.channel(value, i), b.ior(low, high));
  }
  return b.vec(components);
}

// Pieces of the chunk's bytes from `start_bit` of `value`, as wide as the chunk's size lets them be.
void split(nir_builder& b, std::vector<nir_def*>& pieces, nir_def* value, unsigned start_bit, unsigned bytes,
           unsigned bit_size) {
  // The width must divide the byte count evenly: 6 bytes of a 32-bit load become three 16-bit
  // pieces, and 5 bytes become five 8-bit ones.
  const unsigned p = piece_bits(bytes, bit_size);
  for (unsigned bit = 0; bit < bytes * 8; bit += p)
    pieces.push_back(nir_build_bits_extract(b, {value}, start_bit + bit, 1, p));
}

bool lower_load(nir_builder& b, const access_facts& facts) {
  nir_intrinsic_instr& load = facts.instr;
  const unsigned bit_size = load.def.bit_size, components = load.def.num_components;
  const unsigned total = components * bit_size / 8, mul = facts.align_mul;
  // The load stays if the answer has its own shape and needs no more alignment than is known.
  const nir_mem_access_request whole = facts.ask(total, bit_size, facts.align_offset);
  if (whole.num_components == components && whole.bit_size == bit_size &&
      whole.align <= alignment_of(mul, facts.align_offset))
    return false;

  // The chunks are planned before anything is built, so that a request that breaks the contract leaves the load.
  std::vector<load_chunk> chunks;
  // Each round asks about all the bytes that are left, and the callback may cover fewer. The
  // alignment changes on the way: with a multiple of 4 and offset 2, the chunk two bytes further
  // on has offset 0 and is fully aligned.
  for (unsigned start = 0; start < total;) {
    load_chunk chunk{.start = start, .align_offset = (facts.align_offset + start) % mul};
    chunk.align = alignment_of(mul, chunk.align_offset);
    chunk.request = facts.ask(total - start, bit_size, chunk.align_offset);
    const unsigned q = chunk.request.align, bytes = request_bytes(chunk.request);
    // The masks and remainders that follow need a power of two, and an alignment of 0 would divide
    // by zero.
    if (!is_power_of_two(q)) return false;
    const unsigned misalignment = chunk.align_offset % q;
    // With a multiple below q, the address modulo q is unknown. It can lie up to q - align bytes
    // above the q-aligned address, and that many bytes must be written off: for q 4, align 1 and a
    // request of 8 bytes, 5 are certain.
    if (mul < q) {
      chunk.kind = chunk_kind::wider_alignment;
      chunk.bytes = bytes > q - chunk.align ? std::min(total - start, bytes - (q - chunk.align)) : 0;
    } else if (misalignment) {
      chunk.kind = chunk_kind::misaligned;
      // With offset 6, q 4 and a request of 4 bytes, the load starts 2 bytes early, so 2 of its
      // bytes are useful.
      chunk.bytes = bytes > misalignment ? bytes - misalignment : 0;
    } else {
      chunk.kind = chunk_kind::plain;
      // This may exceed what is left, as when the callback answers 3 bytes with a 32-bit load. The
      // surplus lies past the last bit that the final extraction takes.
      chunk.bytes = bytes;
    }
    // A chunk without bytes would never advance `start`.
    if (!chunk.bytes) return false;
    chunks.push_back(chunk);
    start += chunk.bytes;
  }

  b.cursor = nir_after_instr(&load);
  // As many pieces as the chunks need: a wide load cut fine can have more than any fixed count.
  std::vector<nir_def*> pieces;
  for (const load_chunk& chunk : chunks) {
    const nir_mem_access_request& r = chunk.request;
    const unsigned q = r.align;
    switch (chunk.kind) {
      case chunk_kind::wider_alignment: {
        // The address is only known to be aligned to the multiple: load at the q-aligned address below it.
        nir_def* chunk_offset = plus(b, facts.offset, chunk.start);
        // Minus q has all bits set except those below q, so the mask rounds down at the offset's
        // own width. The new load can then claim a multiple of q with offset 0.
        nir_def* aligned = b.iand(chunk_offset, b.imm_int(-int64_t(q), chunk_offset->bit_size));
        nir_def* value = &facts.duplicate(b, aligned, q, 0, nullptr, r.num_components, r.bit_size)->def;
        split(b, pieces, shift_into_place(b, value, chunk_offset, r), 0, chunk.bytes, bit_size);
        break;
      }
      case chunk_kind::misaligned: {
        // The distance back to the q-aligned address is known.
        const unsigned distance = chunk.align_offset % q;
        nir_def* chunk_offset = plus(b, facts.offset, int64_t(chunk.start) - distance);
        nir_def* value =
            &facts
                 .duplicate(b, chunk_offset, facts.align_mul, (chunk.align_offset - distance) % facts.align_mul,
                            nullptr, r.num_components, r.bit_size)
                 ->def;
        // The skipped bytes are a constant here, so the extraction just starts further up and no
        // run-time shift is needed.
        split(b, pieces, value, distance * 8, chunk.bytes, bit_size);
        break;
      }
      case chunk_kind::plain:
        pieces.push_back(&facts
                              .duplicate(b, plus(b, facts.offset, chunk.start), facts.align_mul, chunk.align_offset,
                                         nullptr, r.num_components, r.bit_size)
                              ->def);
        break;
    }
  }
  // The pieces may differ in width; they count as consecutive bits in chunk order, so they must be
  // pushed in order of address.
  nir_def_replace(&load.def, nir_build_bits_extract(b, pieces, 0, components, bit_size));
  return true;
}

// Stores.

constexpr unsigned max_store_bytes = NIR_MAX_COMPONENTS * 8;
using byte_mask = std::bitset<max_store_bytes>;

struct store_chunk {
  // `run` counts the consecutive unwritten bytes from `start`, and `bytes` says how many of them
  // this chunk takes.
  unsigned start, run, align_offset, align;
  nir_mem_access_request request;
  bool masked;  // written by a masked update of its word
  unsigned bytes;
};

// The chunk's bytes written into their 32-bit word with two atomics, or a read and a write of scratch memory.
void write_masked_word(nir_builder& b, const access_facts& facts, nir_def* value, const store_chunk& chunk) {
  nir_intrinsic_instr& store = facts.instr;
  nir_def* chunk_offset = plus(b, facts.offset, chunk.start);
  // Below word alignment, the chunk's place in its word is known only at run time. Its size never
  // exceeds its alignment, so it cannot cross into the next word.
  const bool inside_word = chunk.align < word_bytes;
  nir_def* pad = inside_word ? b.iand(chunk_offset, word_bytes - 1) : b.imm_int(0, chunk_offset->bit_size);
  nir_def* word_offset = b.iand(chunk_offset, b.imm_int(-int64_t(word_bytes), chunk_offset->bit_size));

  const unsigned k = chunk.bytes;
  nir_def* data;
  // No integer is three bytes wide, so a zero byte fills the word. This size occurs only at word
  // alignment, since a smaller alignment limits the chunk to 1 or 2 bytes.
  if (k == 3) {
    nir_def* bytes = nir_build_bits_extract(b, {value}, chunk.start * 8, 3, 8);
    data = b.pack_32_4x8(b.vec({b.channel(bytes, 0), b.channel(bytes, 1), b.channel(bytes, 2), b.imm_int(0, 8)}));
  } else {
    data = as_32bit(b, nir_build_bits_extract(b, {value}, chunk.start * 8, 1, k * 8));
  }
  // One byte at position 2 of its word starts with mask 0xff, which shifts by 16 to 0x00ff0000, so
  // `clear` becomes 0xff00ffff.
  nir_def* mask = b.imm_int(int64_t(bit_mask64(k * 8)), 32);
  if (inside_word) {
    nir_def* shift = times_8(b, as_32bit(b, pad));
    data = b.ishl(data, shift);
    mask = b.ishl(mask, shift);
  }
  nir_def* clear = b.inot(mask);

  // The chunk's bits must be cleared before the new ones are merged in. Neighbouring bytes meet
  // ones in the first atomic and zeros in the second, so a change made to them in between is kept.
  switch (store.intrinsic) {
    case nir_intrinsic_store_shared:
      for (auto [operand, op] : {std::pair{clear, nir_atomic_op_iand}, std::pair{data, nir_atomic_op_ior}})
        b.shared_atomic(word_offset, operand, {.components = 1, .bit_size = 32, .atomic_op = op, .base = store.base()});
      break;
    case nir_intrinsic_store_ssbo:
      for (auto [operand, op] : {std::pair{clear, nir_atomic_op_iand}, std::pair{data, nir_atomic_op_ior}})
        b.ssbo_atomic(store.src[1].ssa, word_offset, operand,
                      {.components = 1, .bit_size = 32, .access = store.access(), .atomic_op = op});
      break;
    case nir_intrinsic_store_global:
      for (auto [operand, op] : {std::pair{clear, nir_atomic_op_iand}, std::pair{data, nir_atomic_op_ior}})
        b.global_atomic(word_offset, operand, {.components = 1, .bit_size = 32, .atomic_op = op});
      break;
    // Scratch memory ends up here. It is private to an invocation, so a plain read, merge and
    // write will do.
    default: {
      nir_def* loaded =
          b.load_scratch(word_offset, {.components = 1, .bit_size = 32, .align_mul = word_bytes, .align_offset = 0});
      b.store_scratch(b.ior(b.iand(loaded, clear), data), word_offset,
                      {.components = 1, .align_mul = word_bytes, .align_offset = 0, .write_mask = 1});
      break;
    }
  }
}

bool lower_store(nir_builder& b, const access_facts& facts) {
  nir_intrinsic_instr& store = facts.instr;
  nir_def* value = store.src[0].ssa;
  const unsigned bit_size = value->bit_size, components = store.num_components, mul = facts.align_mul;
  const unsigned total = components * bit_size / 8, write_mask = store.write_mask();
  // The byte mask has a fixed size, and a larger store would run off its end.
  if (total > max_store_bytes) return false;
  // Even a matching answer is not enough if some component is masked out, because the holes have
  // to stay unwritten.
  const nir_mem_access_request whole = facts.ask(total, bit_size, facts.align_offset);
  if (whole.num_components == components && whole.bit_size == bit_size &&
      whole.align <= alignment_of(mul, facts.align_offset) && write_mask == nir_all_components(components))
    return false;

  // Holds a bit for each byte still to be stored. With 32-bit components and write mask 0b101,
  // bytes 0 to 3 and 8 to 11 are set, which makes two runs. An empty write mask plans no chunks,
  // and the store simply disappears.
  byte_mask unwritten;
  for (unsigned i = 0; i < components; i++)
    if (write_mask & bit(i))
      for (unsigned byte = i * bit_size / 8; byte < (i + 1) * bit_size / 8; byte++) unwritten.set(byte);

  std::vector<store_chunk> chunks;
  while (unwritten.any()) {
    store_chunk chunk{};
    while (!unwritten.test(chunk.start)) chunk.start++;
    while (chunk.start + chunk.run < max_store_bytes && unwritten.test(chunk.start + chunk.run)) chunk.run++;
    chunk.align_offset = (facts.align_offset + chunk.start) % mul;
    chunk.align = alignment_of(mul, chunk.align_offset);
    chunk.request = facts.ask(chunk.run, bit_size, chunk.align_offset);
    const unsigned bytes = request_bytes(chunk.request);
    // The requested store is used when the address is aligned enough and the run fills it. A
    // 4-byte store for a run of 2 would overwrite two bytes that are not part of the run.
    chunk.masked = !(chunk.align >= chunk.request.align && chunk.run >= bytes);
    // With alignment 2 and a run of 5, this chunk takes 2 bytes and later rounds plan the other 3.
    chunk.bytes = chunk.masked ? std::min(chunk.run, std::min(chunk.align, word_bytes)) : bytes;
    // Task payloads have no atomics to update a word with.
    if (!chunk.bytes || (chunk.masked && store.intrinsic == nir_intrinsic_store_task_payload)) return false;
    for (unsigned byte = chunk.start; byte < chunk.start + chunk.bytes; byte++) unwritten.reset(byte);
    chunks.push_back(chunk);
  }

  b.cursor = nir_after_instr(&store);
  for (const store_chunk& chunk : chunks) {
    if (chunk.masked) {
      write_masked_word(b, facts, value, chunk);
      continue;
    }
    const nir_mem_access_request& r = chunk.request;
    nir_def* data = nir_build_bits_extract(b, {value}, chunk.start * 8, r.num_components, r.bit_size);
    facts.duplicate(b, plus(b, facts.offset, chunk.start), mul, chunk.align_offset, data, r.num_components, r.bit_size);
  }
  nir_instr_remove(&store);
  return true;
}

bool lower_access(nir_builder& b, nir_intrinsic_instr& instr, const nir_mem_access_bit_size_options& options) {
  const auto row = std::ranges::find(handled, instr.intrinsic, &handled_access::intrinsic);
  if (row == std::end(handled) || !(row->modes & options.modes)) return false;
  const access_facts facts(instr, options);
  return instr.info().has_dest ? lower_load(b, facts) : lower_store(b, facts);
}

}  // namespace

bool nir_lower_mem_access_bit_sizes(nir_shader* shader, const nir_mem_access_bit_size_options& options) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& instr) {
    return lower_access(b, instr, options);
  });
}

}  // namespace brelind
