// Builds on threads that may outlive main(). Once exit() has begun they must be over, for LLVM's own statics are torn
// down by then: those that it made on first use go before handlers that were registered earlier, so the handler is
// registered again after the first build of each kind, once LLVM has made what that kind uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

namespace brelind {

class exit_gate {
 public:
  // Made in place, so that a build thread that asks first when memory has run out gets it all the same; never
  // destroyed, as builds may still ask for it.
  static exit_gate& get() {
    alignas(exit_gate) static unsigned char storage[sizeof(exit_gate)];
    static exit_gate& gate = *::new (storage) exit_gate;
    return gate;
  }

  // False once the process is exiting, when nothing more may be built.
  bool enter() {
    const std::lock_guard lock(mutex_);
    running_ += !exiting_;
    return !exiting_;
  }
  // `quick` for code made with fast instruction selection; `compiled` unless the build only loaded code.
  void leave(bool quick, bool compiled = true) {
    {
      const std::lock_guard lock(mutex_);
      --running_;
    }
    left_.notify_all();
    if (compiled && !registered_[quick].exchange(true)) std::atexit([] { get().close(); });
  }

 private:
  void close() {
    std::unique_lock lock(mutex_);
    exiting_ = true;
    left_.wait(lock, [&] { return running_ == 0; });
  }

  std::mutex mutex_;  // guards the count and `exiting_`
  std::condition_variable left_;
  unsigned running_ = 0;
  bool exiting_ = false;
  std::atomic<bool> registered_[2] = {};
};

// One build through the gate, which it leaves when it goes. It builds nothing when it is closed.
class exit_gate_pass {
 public:
  exit_gate_pass() : gate_(exit_gate::get()), open_(gate_.enter()) {}
  exit_gate_pass(const exit_gate_pass&) = delete;
  exit_gate_pass& operator=(const exit_gate_pass&) = delete;
  ~exit_gate_pass() {
    if (open_) gate_.leave(false, compiled);
  }

  explicit operator bool() const { return open_; }

  bool compiled = false;  // set once the build has compiled code rather than only loaded it

 private:
  exit_gate& gate_;
  const bool open_;
};

}  // namespace brelind
