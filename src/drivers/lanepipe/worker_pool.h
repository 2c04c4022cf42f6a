// The threads that all contexts of a screen share, for scenes and compute launches alike. Jobs run one at a time, in
// the order of their serial numbers, each on as many threads as it has use for. A fork waits for the jobs in flight;
// in the child, which has none of the threads, each job is done by the thread that submits or waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/containers/intrusive_list.h"
#include "util/function_ref.h"
#include "util/threads/futex.h"
#include "util/threads/simple_mutex.h"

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

class lp_worker_pool : public list_node<> {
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
  // Joins the first job in line and runs it with the threads already in it, if it still has pieces to hand out.
  // Unless they have been called, the first worker to join calls the sleeping ones that it can use.
  // The thread that leaves it last completes it.
  bool join_first(bool is_worker);
  void complete(lp_job& job, bool is_worker);
  // Makes the job that has come first in line one that threads can join, and notes whether the workers have been
  // called for it already. Under the mutex.
  void open_turn(lp_job& job, bool is_called);
  bool is_open() const { return (turn_.load() & turn_handed_out) == 0; }
  // Wakes as many sleeping workers as the job can use besides those in it or polling for it.
  void call_helpers(const lp_job& job);
  // Wakes one sleeping worker for a job that no thread of ours will join, unless one polls for it.
  void offer();
  // Takes one of the places of the workers that poll for the next job, if one is free.
  bool start_polling();
  // Polls until `done` holds or `period` has passed.
  template <class Done>
  void stay_awake(std::chrono::nanoseconds period, Done done);
  // Until a turn opens, the pool closes, or a thread calls this one.
  void sleep();

  // Around a fork, for every pool: the jobs submitted before it end, within a limit, and no other begins until the
  // fork is over.
  static void settle_all_for_fork();
  static void resume_all_in_parent();
  // The child forgets the parent's threads, and the jobs that were still in flight as though they had ended.
  static void forget_all_threads_in_child();

  // The first job's turn in one word, so that threads join and leave it with no lock: how many are in it, whether a
  // worker has joined and called the sleeping ones, and whether it has been handed out, which the first to leave
  // does, `run` returning only once no pieces are left.
  static constexpr uint32_t turn_handed_out = 1u << 31, turn_has_called = 1u << 30, turn_threads = turn_has_called - 1;

  std::mutex mutex_;  // guards the line of jobs, and changes of the two serials
  std::condition_variable job_completed_;
  std::deque<lp_job*> jobs_;
  std::atomic<lp_job*> first_ = nullptr;  // the job of the open turn
  std::atomic<uint32_t> turn_ = turn_handed_out;
  std::atomic<unsigned> polling_ = 0, sleeping_ = 0;
  std::atomic<bool> is_closing_ = false;
  std::atomic<uint64_t> submitted_ = 0, completed_ = 0;
  // Moves whenever a turn opens, or the pool closes: the word that sleeping workers wait on.
  futex_word calls_ = 0;

  std::vector<std::thread> threads_;

  // Lock order: `all_pools_mutex`, then each pool's `mutex_`.
  static inline constinit simple_mutex all_pools_mutex;
  static inline constinit intrusive_list<lp_worker_pool> all_pools;
};

}  // namespace brelind
