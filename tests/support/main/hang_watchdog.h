// Ends the test program when a scope takes longer than it may, so that a call that waits for ever fails the test
// instead of holding the whole run until its time-out: nothing can make the waiting call return.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace brelind {

class hang_watchdog {
 public:
  explicit hang_watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (done_changed_.wait_for(lock, limit, [this] { return done_; })) return;
          std::fprintf(stderr, "hang_watchdog: the scope did not end within %lld s\n",
                       static_cast<long long>(limit.count()));
          std::_Exit(EXIT_FAILURE);
        }) {}
  hang_watchdog(const hang_watchdog&) = delete;
  hang_watchdog& operator=(const hang_watchdog&) = delete;
  ~hang_watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;  // last, so that it starts once the rest is made
};

}  // namespace brelind
