/*
 * Writes records as a count, then for each record its two array lengths and the raw bytes of both
 * arrays, and reads them back in exactly that order, so the two functions must change together.
 */
#include "util/text/printf_info.h"

#include "util/memory/tree_alloc.h"

namespace brelind {

void printf_info_serialize(byte_writer& writer, std::span<const printf_info> records) {
  writer.write_uint32(uint32_t(records.size()));
  for (const printf_info& record : records) {
    writer.write_uint32(uint32_t(record.arg_sizes.size()));
    writer.write_uint32(uint32_t(record.strings.size()));
    writer.write_bytes(record.arg_sizes.data(), record.arg_sizes.size_bytes());
    writer.write_bytes(record.strings.data(), record.strings.size_bytes());
  }
}

std::span<printf_info> printf_info_deserialize(const void* ctx, byte_reader& reader) {
  // A record takes at least its two 32-bit lengths, 8 bytes, even when both arrays are empty.
  const std::span records = tree_new_array<printf_info>(ctx, reader.read_count(2 * sizeof(uint32_t)));
  for (printf_info& record : records) {
    // Both lengths come before the bytes, so both arrays are allocated before either is filled.
    record.arg_sizes = tree_new_array<uint32_t>(records.data(), reader.read_count(sizeof(uint32_t)));
    record.strings = tree_new_array<char>(records.data(), reader.read_count());
    reader.copy_bytes(record.arg_sizes.data(), record.arg_sizes.size_bytes());
    reader.copy_bytes(record.strings.data(), record.strings.size_bytes());
  }
  return records;
}

}  // namespace brelind
