// SHA-1 for cache keys, BLAKE3 for the identity of shader sources and modules, and CRC-32 for detecting damage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace brelind {

// The bitwise complement of the standard CRC-32. Stored cache entries and program binaries depend on that.
uint32_t crc32_checksum(const void* data, size_t size);

using sha1_digest = std::array<uint8_t, 20>;

// A SHA-1 computation (FIPS 180-4) in progress; a new one needs no further initialisation.
struct sha1_context {
  static constexpr size_t block_size = 64;

  std::array<uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t length = 0;  // bytes hashed so far
  std::array<uint8_t, block_size> block = {};
};

void sha1_update(sha1_context& context, const void* data, size_t size);
// Leaves the context as new.
sha1_digest sha1_final(sha1_context& context);
sha1_digest sha1_compute(const void* data, size_t size);

// Forty lowercase hexadecimal digits, and back.
std::string sha1_format_hex(const sha1_digest& digest);
std::optional<sha1_digest> sha1_parse_hex(std::string_view text);

using blake3_digest = std::array<uint8_t, 32>;
// The same bytes as little-endian words.
using blake3_words = std::array<uint32_t, 8>;

blake3_digest blake3_compute(const void* data, size_t size);
std::string blake3_format_hex(const blake3_digest& digest);
blake3_words blake3_to_words(const blake3_digest& digest);
bool blake3_equals_words(const blake3_digest& digest, const blake3_words& words);
// As the elements of a C initialiser, without braces or a newline.
void blake3_print_words(FILE* stream, const blake3_digest& digest);

}  // namespace brelind
