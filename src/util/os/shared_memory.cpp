/*
 * Lays out a memory file as a header, the repeated offset and aligned data, and maps it shared.
 * The maker sizes and seals the file before it maps it and writes the header through the mapping;
 * an importer reads the header into its own copy, checks it, and only then maps the file. Both end
 * in `map`, which works from that private header.
 */
#include "util/os/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>

#include "util/hash/digest.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using identity_digest = std::array<uint8_t, 16>;

// Read by other processes.
struct shared_memory_header {
  uint64_t total_size;
  uint64_t data_offset;
  identity_digest identity;
};
// Other processes rely on this layout: 8 + 8 + 16 bytes without padding.
static_assert(sizeof(shared_memory_header) == 32);

// The word just before the data repeats its offset, for a peer that keeps only the data pointer.
constexpr size_t min_data_offset = sizeof(shared_memory_header) + sizeof(uint64_t);

identity_digest digest_of(std::string_view identity) {
  return load_unaligned<identity_digest>(sha1_compute(identity.data(), identity.size()).data());
}

std::optional<shared_memory> map(int fd, const shared_memory_header& header) {
  file_mapping mapping(fd, header.total_size);
  if (!mapping) return std::nullopt;
  const std::span data = mapping.bytes().subspan(header.data_offset);
  // Moving the mapping keeps its address, so `data` stays valid.
  return shared_memory{std::move(mapping), data, {}};
}

}  // namespace

file_mapping::file_mapping(int fd, size_t size, access mode) {
  const int protection = mode == access::read_write ? PROT_READ | PROT_WRITE : PROT_READ;
  void* address = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (address != MAP_FAILED) bytes_ = {static_cast<uint8_t*>(address), size};
}

file_mapping::~file_mapping() {
  if (*this) munmap(bytes_.data(), bytes_.size());
}

std::optional<shared_memory> shared_memory_create(size_t size, size_t alignment, const char* name,
                                                  std::string_view identity) {
  shared_memory_header header{0, align_up(min_data_offset, alignment), digest_of(identity)};
  // Rounding up adds less than `alignment`, so this sum leaves room: size 100 and alignment 64
  // give 204 bytes with data from 64, which leaves 140.
  if (__builtin_add_overflow(size, alignment + min_data_offset, &header.total_size)) return std::nullopt;

  unique_fd fd = anonymous_file_create(header.total_size, name);
  if (!fd || fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW) != 0) return std::nullopt;
  std::optional memory = map(fd.get(), header);
  if (!memory) return std::nullopt;

  store_unaligned(memory->mapping.bytes().data(), header);
  store_unaligned(memory->data.data() - sizeof header.data_offset, header.data_offset);
  memory->fd = std::move(fd);
  return memory;
}

std::optional<shared_memory> shared_memory_import(int fd, std::string_view identity) {
  shared_memory_header header;
  if (!os_read_at(fd, 0, &header, sizeof header) || header.identity != digest_of(identity)) return std::nullopt;
  // Pages past the end of the file would raise SIGBUS when touched.
  if (header.total_size > os_file_size(fd).value_or(0)) return std::nullopt;
  // The upper bound keeps the subspan in `map` inside the mapping.
  if (header.data_offset < min_data_offset || header.data_offset > header.total_size) return std::nullopt;
  return map(fd, header);
}

}  // namespace brelind
