// Threads that build the code of fragment variants while the draws that need them are binned. Whoever needs a
// variant's code before they have got to it builds it itself, so none of them is ever waited for.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/memory/ref.h"

namespace brelind {

struct lp_fs_variant;

class lp_build_threads {
 public:
  explicit lp_build_threads(unsigned thread_count);
  // What no thread has begun is dropped.
  ~lp_build_threads();
  lp_build_threads(const lp_build_threads&) = delete;
  lp_build_threads& operator=(const lp_build_threads&) = delete;

  // The variant's code has been deferred.
  void add(ref<lp_fs_variant> variant);

 private:
  void work();

  std::mutex mutex_;  // guards the queue and `is_closing_`
  std::condition_variable arrived_;
  std::deque<ref<lp_fs_variant>> queue_;
  bool is_closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace brelind
