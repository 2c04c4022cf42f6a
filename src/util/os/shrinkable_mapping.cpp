#include "util/os/shrinkable_mapping.h"

#include <signal.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <utility>

namespace brelind {
namespace {

// The mappings that the handler may replace. The handler reads them without a lock, so each field is atomic and a
// slot is published by its address last and withdrawn by it first.
struct guarded_range {
  std::atomic<uintptr_t> begin{0};
  std::atomic<size_t> size{0};
  std::atomic<int> protection{0};
  std::atomic<bool> lost{false};
  std::atomic<bool> taken{false};
};

constexpr size_t max_guarded_ranges = 16;
std::array<guarded_range, max_guarded_ranges> guarded_ranges;

struct sigaction earlier_handler;

// What the process did with SIGBUS before: its handler runs, or the default ends the process as the fault would have.
void hand_on(int signal, siginfo_t* info, void* context) {
  if (earlier_handler.sa_flags & SA_SIGINFO) return earlier_handler.sa_sigaction(signal, info, context);
  if (earlier_handler.sa_handler != SIG_DFL && earlier_handler.sa_handler != SIG_IGN)
    return earlier_handler.sa_handler(signal);
  // A fault returns to the access, which faults again without a handler; a sent signal has to be sent again.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &fallback, nullptr);
  if (info->si_code <= 0) raise(SIGBUS);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (guarded_range& range : guarded_ranges) {
    const uintptr_t begin = range.begin.load();
    if (!begin || address - begin >= range.size.load()) continue;
    // The access is made again on zeros once the handler returns.
    if (mmap(reinterpret_cast<void*>(begin), range.size.load(), range.protection.load(),
             MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
      break;
    range.lost = true;
    return;
  }
  hand_on(signal, info, context);
}

bool install_handler() {
  static const bool installed = [] {
    struct sigaction handler{};
    handler.sa_sigaction = on_bus_error;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&handler.sa_mask);
    return sigaction(SIGBUS, &handler, &earlier_handler) == 0;
  }();
  return installed;
}

int take_slot(std::span<uint8_t> bytes, int protection) {
  if (!install_handler()) return -1;
  for (size_t slot = 0; slot < guarded_ranges.size(); ++slot) {
    guarded_range& range = guarded_ranges[slot];
    if (range.taken.exchange(true)) continue;
    range.size = bytes.size();
    range.protection = protection;
    range.lost = false;
    range.begin = reinterpret_cast<uintptr_t>(bytes.data());
    return int(slot);
  }
  return -1;
}

}  // namespace

shrinkable_file_mapping::shrinkable_file_mapping(int fd, size_t size, file_mapping::access mode) {
  const int protection = mode == file_mapping::access::read_write ? PROT_READ | PROT_WRITE : PROT_READ;
  void* address = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return;
  bytes_ = {static_cast<uint8_t*>(address), size};
  if ((guard_ = take_slot(bytes_, protection)) < 0) release();
}

shrinkable_file_mapping::shrinkable_file_mapping(shrinkable_file_mapping&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})), guard_(std::exchange(other.guard_, -1)) {}

shrinkable_file_mapping& shrinkable_file_mapping::operator=(shrinkable_file_mapping&& other) noexcept {
  if (this != &other) {
    release();
    bytes_ = std::exchange(other.bytes_, {});
    guard_ = std::exchange(other.guard_, -1);
  }
  return *this;
}

shrinkable_file_mapping::~shrinkable_file_mapping() { release(); }

bool shrinkable_file_mapping::lost() const { return guard_ >= 0 && guarded_ranges[guard_].lost; }

// The handler stops looking at the range before it is unmapped, so that it never replaces what is mapped there next.
void shrinkable_file_mapping::release() {
  if (guard_ >= 0) {
    guarded_ranges[guard_].begin = 0;
    guarded_ranges[guard_].taken = false;
    guard_ = -1;
  }
  if (!bytes_.empty()) munmap(bytes_.data(), bytes_.size());
  bytes_ = {};
}

}  // namespace brelind
