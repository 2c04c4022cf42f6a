// The bytes of a stored entry, the same in every layout, and of a value in an application's blob cache.
//
//   entry:  driver keys, metadata type, [key count, keys], CRC of the payload, size of the data, payload
//   blob:   size of the data, payload
//
// Numbers have 32 bits and follow the `byte_writer` conventions; the payload is the data as one zstd frame.
#pragma once

#include <string_view>

#include "util/cache/cache_store.h"
#include "util/function_ref.h"

namespace brelind {

struct cache_identity {
  std::string_view gpu_name;
  std::string_view driver_id;
  uint64_t driver_flags = 0;
};

class entry_codec {
 public:
  explicit entry_codec(const cache_identity& identity);

  disk_cache_key compute_key(byte_span data) const;
  std::optional<byte_vector> encode(byte_span data, std::span<const disk_cache_key> related_keys) const;
  // None for a damaged entry, or one from another driver.
  std::optional<byte_vector> decode(byte_span entry) const;

  // Fills `bytes` from the entry, beginning `offset` bytes into it.
  using entry_source = function_ref<bool(uint64_t offset, std::span<uint8_t> bytes)>;
  // Reads an entry of `entry_size` bytes, its head first: one whose head is not this driver's, or whose payload is
  // longer than the size in its head allows, is a miss before its body is read.
  std::optional<byte_vector> read(uint64_t entry_size, entry_source source) const;

 private:
  // The length of the head (everything before the payload), from its first `head_prefix_size()` bytes. None when they
  // are not this driver's.
  std::optional<uint64_t> head_size(byte_span prefix) const;
  size_t head_prefix_size() const;

  byte_vector driver_keys_;  // hashed into every key, and repeated at the head of every entry
  bool compressed_;
};

std::optional<byte_vector> encode_blob(byte_span data);
std::optional<byte_vector> decode_blob(byte_span blob);

}  // namespace brelind
