// The threads that all contexts of a screen share, for scenes and compute launches alike. Jobs run one at a time, in
// the order of their serial numbers, each on as many threads as it has use for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/function_ref.h"

namespace brelind {

inline constexpr unsigned LP_MAX_THREADS = 32;

class lp_job {
 public:
  // The most threads that it can keep busy.
  virtual uint64_t parallelism() const = 0;
  // Takes pieces of the work until none is left. Several threads are in here at once, with denormals off.
  virtual void run() = 0;
  // Once, after every thread has left `run`.
  virtual void finish() {}

 protected:
  ~lp_job() = default;
};

class lp_worker_pool {
 public:
  // With no threads, asked for or to be had, each job is done by the time that `submit` returns.
  explicit lp_worker_pool(unsigned thread_count);
  ~lp_worker_pool();

  enum class caller { goes_on, waits };

  // Gives the job's serial, counted from 1. The job stays the caller's, who leaves it alone until it is done.
  // `stamp` hears the serial first; stamps of all threads come in the order of the serials.
  uint64_t submit(lp_job& job, caller next, function_ref<void(uint64_t)> stamp = nullptr);

  unsigned thread_count() const { return threads_.size(); }
  uint64_t last_submitted() const { return submitted_.load(std::memory_order_acquire); }
  bool is_done(uint64_t serial) const { return completed_.load(std::memory_order_acquire) >= serial; }
  bool is_idle() const { return is_done(last_submitted()); }

  // The calling thread joins in the work, so a small job costs no sleep.
  void wait(uint64_t serial);
  bool wait_for(uint64_t serial, uint64_t nanoseconds);

 private:
  void work(unsigned index);
  bool has_work() const { return !jobs_.empty() && !first_is_handed_out_; }
  void run_first(std::unique_lock<std::mutex>& lock);
  // Wakes sleeping workers for the first job, up to `at_most` of them, while it could keep more threads busy than are
  // in it or on their way.
  void call_helpers(unsigned at_most);
  // Tells those that poll of a job that has come first in line and, if it needs a taker and none polls, calls one.
  void offer_first(bool needs_a_taker);
  // Unlocks, and polls until work is offered, `done` holds or `period` has passed; then locks again.
  template <class Done>
  void stay_awake(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds period, Done done);

  std::mutex mutex_;  // guards all that follows, and changes of the two serials
  std::condition_variable work_arrived_, job_completed_;
  std::deque<lp_job*> jobs_;
  unsigned threads_in_first_ = 0;
  unsigned polling_ = 0, sleeping_ = 0;
  unsigned woken_ = 0;  // of the sleeping workers, those that have been called and not yet come
  bool first_is_handed_out_ = false;
  bool is_closing_ = false;
  std::atomic<uint64_t> submitted_ = 0, completed_ = 0;
  // Moves whenever a job comes first in line, or the pool closes: what a thread that stays awake watches.
  std::atomic<uint64_t> offers_ = 0;

  std::vector<std::thread> threads_;
};

}  // namespace brelind
