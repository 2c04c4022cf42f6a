// A counted reference to a driver's fence. A fence is counted by the screen that made it, through
// pipe_screen::fence_reference, so the reference carries that screen; the screen must outlive it.
#pragma once

#include <utility>

#include "pipe/interface/screen.h"
#include "util/memory/ref.h"

namespace brelind {

class pipe_fence {
 public:
  pipe_fence() = default;
  explicit pipe_fence(pipe_screen* screen) : screen_(screen) {}
  // Takes a new reference; see `adopt` for taking over the caller's.
  pipe_fence(pipe_screen* screen, fence_handle* fence) : screen_(screen) { assign(fence); }
  pipe_fence(const pipe_fence& other) : screen_(other.screen_) { assign(other.fence_); }
  pipe_fence(pipe_fence&& other) noexcept : screen_(other.screen_), fence_(std::exchange(other.fence_, nullptr)) {}
  ~pipe_fence() { reset(); }

  pipe_fence& operator=(pipe_fence other) noexcept {
    std::swap(screen_, other.screen_);
    std::swap(fence_, other.fence_);
    return *this;
  }

  [[nodiscard]] static pipe_fence adopt(pipe_screen* screen, fence_handle* fence) {
    pipe_fence result(screen);
    result.fence_ = fence;
    return result;
  }

  void reset() { assign(nullptr); }

  // Hands the reference to the caller.
  [[nodiscard]] fence_handle* detach() { return std::exchange(fence_, nullptr); }
  // Hands the reference to a slot that the caller of a pipe operation gave, releasing what the slot held.
  void hand_to(fence_handle** slot) { const pipe_fence previous = adopt(screen_, std::exchange(*slot, detach())); }

  // The slot that flush or create_fence_fd writes a new fence into; whatever was held before goes first.
  fence_handle** receive() {
    reset();
    return &fence_;
  }
  // The slot as it is, for an operation that reads the fence there and may replace it.
  fence_handle** slot() { return &fence_; }

  // Waits at most `timeout` nanoseconds, and says whether the fence has signalled; no fence has.
  bool finish(uint64_t timeout = PIPE_TIMEOUT_INFINITE, pipe_context* pipe = nullptr) const {
    return !fence_ || screen_->fence_finish(screen_, pipe, fence_, timeout);
  }

  fence_handle* get() const { return fence_; }
  pipe_screen* screen() const { return screen_; }
  explicit operator bool() const { return fence_ != nullptr; }

 private:
  void assign(fence_handle* fence) {
    if (fence_ != fence) screen_->fence_reference(screen_, &fence_, fence);
  }

  pipe_screen* screen_ = nullptr;
  fence_handle* fence_ = nullptr;
};

// For a driver's fence_reference, and its operations that give out fences: hands `fence`'s reference to the caller's
// slot and releases the one that the slot held, which is the same driver's `Fence` too.
template <class Fence>
void store_driver_fence(fence_handle** slot, ref<Fence> fence) {
  const ref<Fence> previous = ref<Fence>::adopt(static_cast<Fence*>(std::exchange(*slot, fence.detach())));
}

}  // namespace brelind
