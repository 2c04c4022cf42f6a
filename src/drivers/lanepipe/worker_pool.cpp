#include "drivers/lanepipe/worker_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "util/os/fp_control.h"
#include "util/threads/thread.h"

namespace brelind {
namespace {

// Frames follow each other within a few milliseconds. Were every worker to sleep between them, the next frame would
// wait for one to wake. So one worker that runs out of work polls this long first; the others sleep at once, for
// while the thread that feeds them is busy (binning a frame of many vertices) their polling would cost the machine
// as many processors as there are of them, all for nothing.
constexpr std::chrono::microseconds worker_stays_awake{2000};
constexpr unsigned max_polling_workers = 1;
// Each thread that joins a job calls this many more, so that the threads that it can use come within a few wake-ups,
// and none of those system calls falls to the thread that handed the job out, unless no worker polls.
constexpr unsigned called_by_each = 2;
// The last tiles of a job end within about this long of the waiting thread running out of tiles of its own.
constexpr std::chrono::microseconds waiter_stays_awake{200};
// Polls between two readings of the clock, after each of which the thread gives way to any other that waits for its
// processor: where threads outnumber processors, a poll that never gave way would keep out the thread that bins the
// next frame, and make frames several times slower under load.
constexpr unsigned polls_per_clock_reading = 64;

}  // namespace

lp_worker_pool::lp_worker_pool(unsigned thread_count) {
  threads_.reserve(thread_count);
  for (unsigned index = 0; index < thread_count; ++index) {
    std::thread thread = thread_create_signals_blocked([this, index] { work(index); });
    if (!thread.joinable()) break;
    threads_.push_back(std::move(thread));
  }
}

lp_worker_pool::~lp_worker_pool() {
  {
    const std::lock_guard lock(mutex_);
    is_closing_ = true;
    offers_.fetch_add(1, std::memory_order_release);
  }
  work_arrived_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// Whatever is offered while the lock is let go moves `offers_`, and what was offered before it is seen once it is
// taken again, so nothing is missed by a thread that then sleeps.
template <class Done>
void lp_worker_pool::stay_awake(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds period, Done done) {
  const uint64_t offered = offers_.load(std::memory_order_relaxed);
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + period;
  for (unsigned poll = 1; offers_.load(std::memory_order_acquire) == offered && !done(); ++poll) {
    _mm_pause();
    if (poll % polls_per_clock_reading != 0) continue;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::yield();
  }
  lock.lock();
}

uint64_t lp_worker_pool::submit(lp_job& job, caller next, function_ref<void(uint64_t)> stamp) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(&job);
  const uint64_t serial = ++submitted_;
  if (stamp) stamp(serial);
  // A caller that waits joins in itself, and calls the others from there.
  if (jobs_.size() == 1) offer_first(next == caller::goes_on);
  lock.unlock();

  if (next == caller::waits || threads_.empty()) wait(serial);
  return serial;
}

void lp_worker_pool::wait(uint64_t serial) {
  if (is_done(serial)) return;
  const scoped_denormals_to_zero denormals_off;
  std::unique_lock lock(mutex_);
  while (!is_done(serial)) {
    if (has_work()) {
      run_first(lock);
      continue;
    }
    stay_awake(lock, waiter_stays_awake, [&] { return is_done(serial); });
    if (!is_done(serial) && !has_work()) job_completed_.wait(lock);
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
  std::unique_lock lock(mutex_);
  while (!is_closing_) {
    if (has_work()) {
      run_first(lock);
      continue;
    }
    if (polling_ < max_polling_workers) {
      ++polling_;
      stay_awake(lock, worker_stays_awake, [] { return false; });
      --polling_;
      if (is_closing_ || has_work()) continue;
    }
    ++sleeping_;
    work_arrived_.wait(lock);
    --sleeping_;
    woken_ -= woken_ > 0;
  }
}

// There is no barrier: a thread that wakes too late for a job is never waited for.
void lp_worker_pool::run_first(std::unique_lock<std::mutex>& lock) {
  lp_job& job = *jobs_.front();
  ++threads_in_first_;
  call_helpers(called_by_each);
  lock.unlock();
  job.run();
  lock.lock();
  first_is_handed_out_ = true;
  if (--threads_in_first_ > 0) return;

  job.finish();
  jobs_.pop_front();
  first_is_handed_out_ = false;
  ++completed_;
  job_completed_.notify_all();
  // A waiting caller may not go on to the next job, so some other thread must.
  if (!jobs_.empty()) offer_first(true);
}

void lp_worker_pool::call_helpers(unsigned at_most) {
  const uint64_t wanted = std::max<uint64_t>(jobs_.front()->parallelism(), 1), coming = threads_in_first_ + woken_;
  if (wanted <= coming) return;
  const unsigned count = std::min<uint64_t>({wanted - coming, at_most, sleeping_ > woken_ ? sleeping_ - woken_ : 0});
  woken_ += count;
  for (unsigned i = 0; i < count; ++i) work_arrived_.notify_one();
}

void lp_worker_pool::offer_first(bool needs_a_taker) {
  offers_.fetch_add(1, std::memory_order_release);
  if (needs_a_taker && polling_ == 0) call_helpers(1);
}

}  // namespace brelind
