/*
 * Shares a range of items between the caller and workers that outlive each run. `run` fills in the
 * job, then advances `generation_` to release the workers; all claim blocks from `next_`, and
 * `busy_` counts the workers back out. Runs must not overlap, since they share these fields.
 */
#include "thread_pool.h"

#include <immintrin.h>

#include <algorithm>

namespace brelind {
namespace {

// A few tens of microseconds of spinning before sleeping, so that runs in a row need no wake-up.
constexpr int spins_before_sleeping = 1000;
constexpr int blocks_a_thread = 4;

}  // namespace

thread_pool::thread_pool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

thread_pool::~thread_pool() {
  // Published by the release increment below, so a plain bool suffices; `workers_`, declared last,
  // joins before the atomics are destroyed.
  closing_ = true;
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
}

void thread_pool::run(int count, const std::function<void(int, int)>& body) {
  body_ = &body;
  count_ = count;
  // Rounded up: 100 items on 4 threads make blocks of 7, the last holding 2.
  block_ = std::max(1, (count + size() * blocks_a_thread - 1) / (size() * blocks_a_thread));
  next_.store(0, std::memory_order_relaxed);
  busy_.store(int(workers_.size()), std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  take_blocks();
  // Even with every block taken, a late worker still reads `body_` and `count_`.
  for (int left; (left = busy_.load(std::memory_order_acquire)) != 0;) busy_.wait(left, std::memory_order_acquire);
}

void thread_pool::take_blocks() {
  for (int first; (first = next_.fetch_add(block_, std::memory_order_relaxed)) < count_;)
    (*body_)(first, std::min(first + block_, count_));
}

void thread_pool::work() {
  for (uint64_t seen = 0;;) {
    uint64_t now = generation_.load(std::memory_order_acquire);
    for (int spin = 0; now == seen && spin < spins_before_sleeping; ++spin)
      _mm_pause(), now = generation_.load(std::memory_order_acquire);
    if (now == seen) {
      // Returns at once if the generation has already moved, so no wake-up is lost.
      generation_.wait(seen, std::memory_order_acquire);
      continue;
    }
    seen = now;
    if (closing_) return;
    take_blocks();
    if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) busy_.notify_one();
  }
}

// `hardware_concurrency` may return 0 when the count is unknown.
int all_threads() { return int(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace brelind
