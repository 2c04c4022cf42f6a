#include "drivers/lanepipe/worker_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "util/os/fp_control.h"
#include "util/threads/process_life.h"
#include "util/threads/thread.h"

namespace brelind {
namespace {

// Frames follow each other within a few milliseconds. Were every worker to sleep between them, the next frame would
// wait for one to wake. So one worker that runs out of work polls this long first; the others sleep at once, for
// while the thread that feeds them is busy (binning a frame of many vertices) their polling would cost the machine
// as many processors as there are of them, all for nothing.
constexpr std::chrono::microseconds worker_stays_awake{2000};
constexpr unsigned max_polling_workers = 1;
// The last tiles of a job end within about this long of the waiting thread running out of tiles of its own.
constexpr std::chrono::microseconds waiter_stays_awake{200};
// Polls between two readings of the clock, after each of which the thread gives way to any other that waits for its
// processor: where threads outnumber processors, a poll that never gave way would keep out the thread that bins the
// next frame, and make frames several times slower under load.
constexpr unsigned polls_per_clock_reading = 64;

// How long a fork waits for the jobs in flight, all pools together.
constexpr std::chrono::seconds fork_settle_limit{5};

}  // namespace

lp_worker_pool::lp_worker_pool(unsigned thread_count) {
  [[maybe_unused]] static const bool follows_forks =
      (process_on_fork(fork_step::drain, {.prepare = settle_all_for_fork,
                                          .in_parent = resume_all_in_parent,
                                          .in_child = forget_all_threads_in_child}),
       true);
  // Listed before its threads start, so that no fork finds them unknown.
  const std::lock_guard listed(all_pools_mutex);
  all_pools.push_back(*this);
  threads_.reserve(thread_count);
  for (unsigned index = 0; index < thread_count; ++index) {
    std::thread thread = thread_create_signals_blocked([this, index] { work(index); });
    if (!thread.joinable()) break;
    threads_.push_back(std::move(thread));
  }
}

lp_worker_pool::~lp_worker_pool() {
  is_closing_ = true;
  ++calls_;
  futex_wake(calls_, futex_wake_all);
  for (std::thread& thread : threads_) thread.join();
  const std::lock_guard listed(all_pools_mutex);
  list_remove(*this);
}

void lp_worker_pool::settle_all_for_fork() {
  all_pools_mutex.lock();
  const auto deadline = std::chrono::steady_clock::now() + fork_settle_limit;
  for (lp_worker_pool& pool : all_pools) {
    std::unique_lock lock(pool.mutex_);
    // Not those that other threads submit meanwhile, which could hold the fork up for ever.
    const uint64_t last = pool.last_submitted();
    pool.job_completed_.wait_until(lock, deadline, [&] { return pool.is_done(last); });
    // Held until the fork is over, so that no job begins meanwhile.
    lock.release();
  }
}

void lp_worker_pool::resume_all_in_parent() {
  for (lp_worker_pool& pool : all_pools) pool.mutex_.unlock();
  all_pools_mutex.unlock();
}

void lp_worker_pool::forget_all_threads_in_child() {
  for (lp_worker_pool& pool : all_pools) {
    new (&pool.mutex_) std::mutex;
    new (&pool.job_completed_) std::condition_variable;
    for (std::thread& thread : pool.threads_) forget_thread(thread);
    pool.threads_.clear();
    pool.polling_ = 0;
    pool.sleeping_ = 0;
    if (pool.is_idle()) continue;
    // What the parent's threads had of them is lost with them.
    pool.jobs_.clear();
    pool.first_ = nullptr;
    pool.turn_ = turn_handed_out;
    pool.completed_.store(pool.submitted_.load());
  }
  new (&all_pools_mutex) simple_mutex;
}

template <class Done>
void lp_worker_pool::stay_awake(std::chrono::nanoseconds period, Done done) {
  const auto until = std::chrono::steady_clock::now() + period;
  for (unsigned poll = 1; !done(); ++poll) {
    _mm_pause();
    if (poll % polls_per_clock_reading != 0) continue;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::yield();
  }
}

uint64_t lp_worker_pool::submit(lp_job& job, caller next, function_ref<void(uint64_t)> stamp) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(&job);
  const uint64_t serial = ++submitted_;
  if (stamp) stamp(serial);
  const bool opens = jobs_.size() == 1;
  // A caller that is about to wait may as well call the workers itself, where none polls to call them at once; one
  // that goes on calls one worker at most, which calls the others.
  const bool calls_all = opens && next == caller::waits && polling_ == 0;
  if (opens) open_turn(job, calls_all);
  lock.unlock();

  if (calls_all) {
    call_helpers(job);
  } else if (opens) {
    offer();
  }
  if (next == caller::waits || threads_.empty()) wait(serial);
  return serial;
}

void lp_worker_pool::wait(uint64_t serial) {
  if (is_done(serial)) return;
  const scoped_denormals_to_zero denormals_off;
  const auto can_go_on = [&] { return is_done(serial) || is_open(); };
  while (!is_done(serial)) {
    if (join_first(false)) continue;
    stay_awake(waiter_stays_awake, can_go_on);
    if (can_go_on()) continue;
    // Turns open under the mutex, and whoever completes a job opens the next one.
    std::unique_lock lock(mutex_);
    job_completed_.wait(lock, can_go_on);
  }
}

bool lp_worker_pool::wait_for(uint64_t serial, uint64_t nanoseconds) {
  if (nanoseconds == 0) return is_done(serial);
  // A century is as good as for ever, and leaves room for adding the clock.
  constexpr uint64_t longest_timeout = INT64_MAX / 2;
  if (nanoseconds > longest_timeout) return wait(serial), true;
  std::unique_lock lock(mutex_);
  return job_completed_.wait_for(lock, std::chrono::nanoseconds(nanoseconds), [&] { return is_done(serial); });
}

void lp_worker_pool::work(unsigned index) {
  char name[24];
  std::snprintf(name, sizeof name, "lanepipe-%u", index);
  thread_set_name(name);
  const scoped_denormals_to_zero denormals_off;
  const auto can_go_on = [&] { return is_closing_ || is_open(); };
  for (bool has_polled = false; !is_closing_;) {
    if (join_first(true)) {
      has_polled = false;
      continue;
    }
    if (!has_polled && start_polling()) {
      stay_awake(worker_stays_awake, can_go_on);
      --polling_;
      has_polled = true;
      continue;
    }
    sleep();
    has_polled = false;
  }
}

bool lp_worker_pool::start_polling() {
  for (unsigned polling = polling_; polling < max_polling_workers;)
    if (polling_.compare_exchange_weak(polling, polling + 1)) return true;
  return false;
}

// The word is read after the worker counts itself a sleeper and before it looks for work, while a turn opens before
// the word moves and helpers are counted after: so either the worker sees the turn, or the word has moved and it
// does not sleep, or it is counted.
void lp_worker_pool::sleep() {
  ++sleeping_;
  const uint32_t seen = calls_;
  if (!is_closing_ && !is_open()) futex_wait(calls_, seen);
  --sleeping_;
}

// There is no barrier: a thread that wakes too late for a job is never waited for.
bool lp_worker_pool::join_first(bool is_worker) {
  const uint32_t calls = is_worker ? turn_has_called : 0;
  uint32_t turn = turn_.load();
  do {
    if (turn & turn_handed_out) return false;
  } while (!turn_.compare_exchange_weak(turn, (turn | calls) + 1));
  // While this thread is in the turn, it cannot close, so it is still that job's.
  lp_job& job = *first_.load(std::memory_order_relaxed);
  if (is_worker && !(turn & turn_has_called)) call_helpers(job);
  job.run();
  turn_.fetch_or(turn_handed_out, std::memory_order_relaxed);
  if ((turn_.fetch_sub(1, std::memory_order_acq_rel) & turn_threads) == 1) complete(job, is_worker);
  return true;
}

void lp_worker_pool::complete(lp_job& job, bool is_worker) {
  job.finish();
  std::unique_lock lock(mutex_);
  jobs_.pop_front();
  ++completed_;
  const bool opens = !jobs_.empty();
  if (opens) open_turn(*jobs_.front(), false);
  lock.unlock();
  job_completed_.notify_all();
  // A worker goes on to the next job and calls the others from there; a waiting caller may not go on at all.
  if (opens && !is_worker) offer();
}

void lp_worker_pool::open_turn(lp_job& job, bool is_called) {
  first_.store(&job, std::memory_order_relaxed);
  turn_.store(is_called ? turn_has_called : 0);
  ++calls_;
}

void lp_worker_pool::call_helpers(const lp_job& job) {
  const uint64_t wanted = std::max<uint64_t>(job.parallelism(), 1), coming = (turn_ & turn_threads) + polling_;
  if (wanted <= coming) return;
  const uint64_t count = std::min<uint64_t>(wanted - coming, sleeping_);
  if (count > 0) futex_wake(calls_, count);
}

void lp_worker_pool::offer() {
  if (polling_ == 0 && sleeping_ > 0) futex_wake(calls_, 1);
}

}  // namespace brelind
