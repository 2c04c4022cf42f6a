#include "pipe/auxiliary/translate/executable_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <mutex>
#include <optional>

#include "util/memory/range_heap.h"
#include "util/threads/simple_mutex.h"

namespace brelind {
namespace {

struct arena {
  simple_mutex mutex;
  std::byte* base = nullptr;  // reserved without access; a block gains access while it is allocated
  bool mapping_failed = false;
  std::optional<range_heap> heap;
  size_t page = 0;

  // Under the lock.
  bool ready() {
    if (base) return true;
    if (mapping_failed) return false;
    void* pages = mmap(nullptr, exec_mem_arena_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) {
      mapping_failed = true;
      return false;
    }
    base = static_cast<std::byte*>(pages);
    heap.emplace(0, uint32_t(exec_mem_arena_size));
    page = size_t(sysconf(_SC_PAGESIZE));
    return true;
  }

  // The offset of `address` within the arena, when it lies there.
  std::optional<uint32_t> offset_of(const void* address) const {
    const auto* byte = static_cast<const std::byte*>(address);
    if (!base || byte < base || byte >= base + exec_mem_arena_size) return std::nullopt;
    return uint32_t(byte - base);
  }
};

// Never destroyed: translators owned by objects that static destructors release free their code at exit, in any
// order relative to this arena.
arena& the_arena() {
  static arena& instance = *new arena;
  return instance;
}

}  // namespace

void* exec_mem_alloc(size_t size) {
  arena& code = the_arena();
  std::lock_guard guard(code.mutex);
  if (!code.ready() || size == 0 || size > exec_mem_arena_size) return nullptr;
  const size_t rounded = (size + code.page - 1) / code.page * code.page;
  const std::optional offset = code.heap->alloc(uint32_t(rounded), std::countr_zero(code.page));
  if (!offset) return nullptr;
  std::byte* block = code.base + *offset;
  if (mprotect(block, rounded, PROT_READ | PROT_WRITE) != 0) {
    code.heap->free(*offset);
    return nullptr;
  }
  return block;
}

bool exec_mem_seal(void* address) {
  arena& code = the_arena();
  std::lock_guard guard(code.mutex);
  const std::optional offset = code.offset_of(address);
  const std::optional size = offset ? code.heap->find(*offset) : std::nullopt;
  return size && mprotect(address, *size, PROT_READ | PROT_EXEC) == 0;
}

void exec_mem_free(void* address) {
  arena& code = the_arena();
  std::lock_guard guard(code.mutex);
  const std::optional offset = code.offset_of(address);
  const std::optional size = offset ? code.heap->find(*offset) : std::nullopt;
  if (!size) return;
  // Dropped pages come back zero-filled and without access, so a stale pointer into them faults.
  madvise(address, *size, MADV_DONTNEED);
  mprotect(address, *size, PROT_NONE);
  code.heap->free(*offset);
}

}  // namespace brelind
