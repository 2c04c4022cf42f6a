/*
 * Turns cached data into entries and back. An entry holds the driver keys, a metadata type with
 * any related keys, a CRC of the payload, the size of the data, and the payload, which is a zstd
 * frame unless compression is off; a blob holds only the size and the frame. The driver keys are
 * also hashed into computed keys, so a different build or device neither asks for these entries
 * nor accepts them. Reading from a source goes in steps that check sizes before the payload is
 * allocated, and leaves the CRC to decoding.
 */
#include "util/cache/entry_codec.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "util/memory/out_of_memory.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Part of the driver keys, so a new value turns earlier entries into misses.
constexpr uint8_t entry_version = 1;
constexpr int compression_level = 3;

// Tests use this driver identifier to get entries of a known size.
constexpr std::string_view uncompressed_driver_id = "make_check_uncompressed";

// These numbers are stored in entries, so changing them calls for a new entry_version.
enum metadata_type : uint32_t { no_metadata, key_list };

std::optional<byte_vector> compress(byte_span data) {
  byte_vector frame(ZSTD_compressBound(data.size()));
  const size_t size = ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), compression_level);
  if (ZSTD_isError(size)) return std::nullopt;
  frame.resize(size);
  return frame;
}

std::optional<byte_vector> decompress(byte_span frame, uint32_t size) {
  // No checksum covers the stated size, so the frame must agree with it before that much is allocated.
  const uint64_t frame_says = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // The error value of this call lies above any 32-bit size, so a payload that is no zstd frame is
  // refused here too.
  if (frame_says != size && frame_says != ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  byte_vector data(size);
  // Zstd returns errors in place of the length, so one comparison catches both a damaged frame and
  // a wrong length.
  if (ZSTD_decompress(data.data(), size, frame.data(), frame.size()) != size) return std::nullopt;
  return data;
}

// Appends what ends both an entry and a blob.
std::optional<byte_vector> finish_with_payload(byte_writer& writer, size_t data_size, byte_span payload) {
  writer.write_uint32(uint32_t(data_size));
  writer.write_bytes(payload);
  // The cast above cuts a size of more than 32 bits short, so such data is dropped here.
  if (writer.out_of_memory() || data_size > UINT32_MAX) return std::nullopt;
  return writer.finish();
}

byte_vector make_driver_keys(const cache_identity& identity) {
  byte_writer writer;
  writer.write_uint8(entry_version);
  writer.write_string(identity.driver_id);
  writer.write_string(identity.gpu_name);
  // Keeps 32-bit and 64-bit processes that share a directory from taking each other's entries.
  writer.write_uint8(sizeof(void*));
  writer.write_object(identity.driver_flags);
  if (writer.out_of_memory()) throw_out_of_memory();
  return writer.finish();
}

}  // namespace

entry_codec::entry_codec(const cache_identity& identity)
    : driver_keys_(make_driver_keys(identity)), compressed_(identity.driver_id != uncompressed_driver_id) {}

disk_cache_key entry_codec::compute_key(byte_span data) const {
  sha1_context hash;
  sha1_update(hash, driver_keys_.data(), driver_keys_.size());
  sha1_update(hash, data.data(), data.size());
  return sha1_final(hash);
}

std::optional<byte_vector> entry_codec::encode(byte_span data, std::span<const disk_cache_key> related_keys) const {
  const std::optional payload = compressed_ ? compress(data) : byte_vector(data.begin(), data.end());
  if (!payload) return std::nullopt;

  byte_writer writer;
  writer.write_bytes(driver_keys_);
  writer.write_uint32(related_keys.empty() ? no_metadata : key_list);
  if (!related_keys.empty()) {
    writer.write_uint32(uint32_t(related_keys.size()));
    writer.write_bytes(related_keys.data(), related_keys.size_bytes());
  }
  // Taken over the payload as stored, so that decode can check it before decompressing.
  writer.write_uint32(crc32_checksum(payload->data(), payload->size()));
  return finish_with_payload(writer, data.size(), *payload);
}

std::optional<byte_vector> entry_codec::decode(byte_span entry) const {
  byte_reader reader(entry);
  const void* keys = reader.read_bytes(driver_keys_.size());
  if (!keys || std::memcmp(keys, driver_keys_.data(), driver_keys_.size()) != 0) return std::nullopt;
  if (reader.read_uint32() == key_list) reader.read_bytes(reader.read_uint32() * sizeof(disk_cache_key));

  const uint32_t crc = reader.read_uint32();
  const uint32_t size = reader.read_uint32();
  const byte_span payload = reader.remaining();
  // The CRC and size read above count only once an overrun has been ruled out.
  if (reader.overrun() || crc != crc32_checksum(payload.data(), payload.size())) return std::nullopt;
  if (compressed_) return decompress(payload, size);
  if (payload.size() != size) return std::nullopt;
  return byte_vector(payload.begin(), payload.end());
}

// The driver keys, the metadata type, and then the key count or the CRC.
size_t entry_codec::head_prefix_size() const {
  // Driver keys of 45 bytes are padded to 48, which makes a prefix of 56.
  return align_up(driver_keys_.size(), sizeof(uint32_t)) + 2 * sizeof(uint32_t);
}

std::optional<uint64_t> entry_codec::head_size(byte_span prefix) const {
  byte_reader reader(prefix);
  const void* keys = reader.read_bytes(driver_keys_.size());
  if (!keys || std::memcmp(keys, driver_keys_.data(), driver_keys_.size()) != 0) return std::nullopt;
  const bool has_keys = reader.read_uint32() == key_list;
  // Widened before the multiplication, so that a huge count in a damaged entry cannot wrap to a
  // small size.
  const uint64_t key_bytes = has_keys ? uint64_t(reader.read_uint32()) * sizeof(disk_cache_key) : 0;
  if (reader.overrun()) return std::nullopt;
  constexpr size_t crc_and_size = 2 * sizeof(uint32_t);
  // With 45 bytes of driver keys, the head is 52 + 8 = 60 bytes without related keys, and 56 + 60
  // + 8 = 124 with three of 20 bytes.
  return reader.offset() + key_bytes + crc_and_size;
}

std::optional<byte_vector> entry_codec::read(uint64_t entry_size, entry_source source) const {
  byte_vector entry(std::min<uint64_t>(entry_size, head_prefix_size()));
  if (!source(0, entry)) return std::nullopt;
  const std::optional head = head_size(entry);
  // Bounds the next allocation, since a damaged key count could claim far more than the entry
  // holds.
  if (!head || *head > entry_size) return std::nullopt;

  const size_t prefix = entry.size();
  entry.resize(*head);
  if (!source(prefix, std::span(entry).subspan(prefix))) return std::nullopt;
  // The size of the data is the last field of the head, just before the payload.
  const auto data_size = load_unaligned<uint32_t>(&entry[*head - sizeof(uint32_t)]);
  const uint64_t max_payload = compressed_ ? ZSTD_compressBound(data_size) : data_size;
  // Refuses a payload longer than data of the stated size could need, before room is made for it.
  // One that is too short is left for decode to find.
  if (entry_size - *head > max_payload) return std::nullopt;

  entry.resize(entry_size);
  if (!source(*head, std::span(entry).subspan(*head))) return std::nullopt;
  return entry;
}

std::optional<byte_vector> encode_blob(byte_span data) {
  const std::optional payload = compress(data);
  byte_writer writer;
  return payload ? finish_with_payload(writer, data.size(), *payload) : std::nullopt;
}

std::optional<byte_vector> decode_blob(byte_span blob) {
  byte_reader reader(blob);
  // A blob carries no driver keys or CRC, so only this size and the frame's own structure are
  // checked.
  const uint32_t size = reader.read_uint32();
  return reader.overrun() ? std::nullopt : decompress(reader.remaining(), size);
}

}  // namespace brelind
