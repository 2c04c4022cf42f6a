// Holds the GL thread's worker inside a job of its own, so that a test can tell whether the application's thread
// waited for it: a call that waits for a submitted batch cannot return before the worker is let go, and one that
// executes the batch being filled itself is counted. A watchdog lets the worker go after a while, so that a test
// that waits fails instead of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "gl/glthread/state.h"

namespace brelind {

class blocked_worker {
 public:
  explicit blocked_worker(glthread_state& gt) : stats_(gt.ring.stats), syncs_(gt.ring.stats.sync_count.load()) {
    gt.ring.queue.add_job(this, &fence_, [](void* job, void*, int) {
      auto& self = *static_cast<blocked_worker*>(job);
      while (!self.released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    watchdog_ = std::thread([this] {
      for (int i = 0; i < 5000 && !released_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      released_.store(true);
    });
  }
  ~blocked_worker() { release(); }

  // Whether everything since the worker was held ran without waiting for it.
  bool never_waited() const { return !released_.load() && stats_.sync_count.load() == syncs_; }

  void release() {
    released_.store(true);
    if (watchdog_.joinable()) watchdog_.join();
    fence_.wait();
  }

 private:
  const queue_monitor& stats_;
  const uint32_t syncs_;
  std::atomic<bool> released_ = false;
  queue_fence fence_;
  std::thread watchdog_;
};

}  // namespace brelind
