// The yardsticks' threads, made before any timing so that none of their cost is measured. Each run hands out its
// items in a few large blocks a thread, taken in turn from one counter so that a thread slowed by other work on the
// machine takes fewer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace brelind {

class thread_pool {
 public:
  // `threads` in all, the caller of `run` among them.
  explicit thread_pool(int threads);
  ~thread_pool();
  thread_pool(const thread_pool&) = delete;
  thread_pool& operator=(const thread_pool&) = delete;

  int size() const { return int(workers_.size()) + 1; }

  // Calls `body(first, end)` on disjoint ranges that together cover [0, count), and returns once every call has.
  void run(int count, const std::function<void(int first, int end)>& body);

 private:
  void take_blocks();
  void work();

  const std::function<void(int, int)>* body_ = nullptr;
  int count_ = 0, block_ = 1;
  std::atomic<int> next_ = 0;
  std::atomic<int> busy_ = 0;             // the workers still in this run
  std::atomic<uint64_t> generation_ = 0;  // advanced for each run, and once more to close
  bool closing_ = false;
  std::vector<std::jthread> workers_;
};

// Every thread that the process may run on.
int all_threads();

}  // namespace brelind
