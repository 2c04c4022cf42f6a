/*
 * Computes SHA-1, BLAKE3 and CRC-32 values and converts digests to text or words. SHA-1 is
 * implemented here as a stream: `sha1_update` passes 64-byte blocks to `sha1_compress` and keeps
 * any remainder in the context, and `sha1_final` pads through that same path before resetting the
 * context. The one-shot form runs both on a local context. The other two algorithms are left to
 * LLVM and zlib.
 */
#include "util/hash/digest.h"

#include <llvm-c/blake3.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <utility>

#include "util/numeric/bits.h"

namespace brelind {
namespace {

// SHA-1 reads and writes big-endian words, so the unconditional byte swaps below are right only on
// a little-endian host.
static_assert(std::endian::native == std::endian::little);

constexpr std::string_view hex_digits = "0123456789abcdef";

std::string format_hex(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t byte : bytes) text += {hex_digits[byte >> 4], hex_digits[byte & 0xF]};
  return text;
}

// FIPS 180-4, section 6.1.3: the message schedule is kept in a ring of sixteen words.
void sha1_compress(std::array<uint32_t, 5>& state, const uint8_t* block) {
  uint32_t w[16];
  for (unsigned t = 0; t < 16; ++t) w[t] = byte_swap(load_unaligned<uint32_t>(block + t * sizeof(uint32_t)));

  auto [a, b, c, d, e] = state;
#pragma clang loop unroll(full)
  for (unsigned t = 0; t < 80; ++t) {
    // Modulo 16, the offsets 13, 8 and 2 reach back 3, 8 and 14 words. The slot about to be
    // overwritten still holds the word from 16 rounds ago.
    if (t >= 16) w[t % 16] = std::rotl(w[(t + 13) % 16] ^ w[(t + 8) % 16] ^ w[(t + 2) % 16] ^ w[t % 16], 1);
    const uint32_t mixed = t < 20   ? ((b & c) ^ (~b & d)) + 0x5A827999
                           : t < 40 ? (b ^ c ^ d) + 0x6ED9EBA1
                           : t < 60 ? ((b & c) ^ (b & d) ^ (c & d)) + 0x8F1BBCDC
                                    : (b ^ c ^ d) + 0xCA62C1D6;
    const uint32_t next = std::rotl(a, 5) + mixed + e + w[t % 16];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = next;
  }
  state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d, state[4] + e};
}

}  // namespace

uint32_t crc32_checksum(const void* data, size_t size) {
  // The complement undoes the final inversion in zlib, so empty input gives 0xFFFFFFFF.
  return ~uint32_t(crc32_z(0, static_cast<const Bytef*>(data), size));
}

void sha1_update(sha1_context& context, const void* data, size_t size) {
  for (std::span rest(static_cast<const uint8_t*>(data), size); !rest.empty();) {
    const size_t buffered = context.length % context.block_size;
    const size_t taken = std::min(rest.size(), context.block_size - buffered);
    // Possible only with an empty buffer, so whole blocks are hashed in place. With 60 bytes
    // buffered, 100 new ones split into 4 to complete the buffer, 64 hashed directly and 32 kept.
    if (taken == context.block_size) {
      sha1_compress(context.state, rest.data());
    } else {
      std::memcpy(&context.block[buffered], rest.data(), taken);
      if (buffered + taken == context.block_size) sha1_compress(context.state, context.block.data());
    }
    context.length += taken;
    rest = rest.subspan(taken);
  }
}

sha1_digest sha1_final(sha1_context& context) {
  static constexpr uint8_t padding[sha1_context::block_size] = {0x80};
  // Must be taken before padding, since `sha1_update` advances the length.
  const uint64_t bit_count = byte_swap(context.length * 8);
  // Adds 1 to 64 bytes, so the 0x80 marker always fits and the bit count ends a block. Length 3
  // takes 53 (3 + 53 + 8 = 64); length 56 takes 64, ending at 128.
  sha1_update(context, padding, sizeof padding - (context.length + sizeof bit_count) % sizeof padding);
  sha1_update(context, &bit_count, sizeof bit_count);

  std::array words = std::exchange(context, {}).state;
  for (uint32_t& word : words) word = byte_swap(word);
  return std::bit_cast<sha1_digest>(words);
}

sha1_digest sha1_compute(const void* data, size_t size) {
  sha1_context context;
  sha1_update(context, data, size);
  return sha1_final(context);
}

std::string sha1_format_hex(const sha1_digest& digest) { return format_hex(digest); }

std::optional<sha1_digest> sha1_parse_hex(std::string_view text) {
  sha1_digest digest;
  // Uppercase digits are refused too. Past this check both searches below must succeed, so no
  // `npos` gets into a byte.
  if (text.size() != digest.size() * 2 || text.find_first_not_of(hex_digits) != text.npos) return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i)
    digest[i] = uint8_t(hex_digits.find(text[2 * i]) << 4 | hex_digits.find(text[2 * i + 1]));
  return digest;
}

blake3_digest blake3_compute(const void* data, size_t size) {
  llvm_blake3_hasher hasher;
  llvm_blake3_hasher_init(&hasher);
  llvm_blake3_hasher_update(&hasher, data, size);
  blake3_digest digest;
  llvm_blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

std::string blake3_format_hex(const blake3_digest& digest) { return format_hex(digest); }

blake3_words blake3_to_words(const blake3_digest& digest) { return std::bit_cast<blake3_words>(digest); }

bool blake3_equals_words(const blake3_digest& digest, const blake3_words& words) {
  return blake3_to_words(digest) == words;
}

void blake3_print_words(FILE* stream, const blake3_digest& digest) {
  const char* separator = "";
  // The separator is empty for the first word only, so no comma leads or trails.
  for (uint32_t word : blake3_to_words(digest)) std::fprintf(stream, "%s0x%08x", std::exchange(separator, ", "), word);
}

}  // namespace brelind
