#include "drivers/lanepipe/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace brelind {
namespace {

// Pieces taken from one counter by every thread that joins in, with the threads that took them.
class counted_job final : public lp_job {
 public:
  static constexpr unsigned piece_count = 256;

  uint64_t parallelism() const override { return piece_count; }
  void run() override {
    while (next_.fetch_add(1) < piece_count) {
      const std::scoped_lock lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
  }
  void finish() override { finished_ = true; }

  bool took_every_piece() const { return finished_ && next_.load() >= piece_count; }
  bool ran_on(std::thread::id thread) const {
    const std::scoped_lock lock(mutex_);
    return threads_.contains(thread);
  }

 private:
  std::atomic<unsigned> next_ = 0;
  bool finished_ = false;
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

// `wait_for` only waits, so a job that it sees done was done by the workers, whether they were still awake after the
// last job or asleep long after it.
TEST(worker_pool, workers_take_jobs_handed_out_while_they_stay_awake_and_after_they_sleep) {
  constexpr auto wait_limit = std::chrono::seconds(20);
  constexpr auto long_past_staying_awake = std::chrono::milliseconds(50);
  lp_worker_pool pool(4);
  ASSERT_EQ(pool.thread_count(), 4u);
  for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(0), long_past_staying_awake,
                           std::chrono::milliseconds(0), long_past_staying_awake}) {
    std::this_thread::sleep_for(pause);
    // Three at once, so that the later ones are offered by the thread that finishes the one before.
    std::vector<counted_job> jobs(3);
    uint64_t last = 0;
    for (counted_job& job : jobs) last = pool.submit(job, lp_worker_pool::caller::goes_on);
    ASSERT_TRUE(pool.wait_for(last, std::chrono::nanoseconds(wait_limit).count())) << "a job was never taken";
    for (const counted_job& job : jobs) {
      EXPECT_TRUE(job.took_every_piece());
      EXPECT_FALSE(job.ran_on(std::this_thread::get_id()));
    }
  }
}

// The thread that waits joins in, and returns once the last piece is done on whichever thread took it.
TEST(worker_pool, a_waiting_caller_returns_once_its_job_is_done) {
  for (const unsigned threads : {0u, 1u, 4u}) {
    lp_worker_pool pool(threads);
    for (int round = 0; round < 20; ++round) {
      counted_job job;
      const uint64_t serial = pool.submit(job, lp_worker_pool::caller::waits);
      EXPECT_TRUE(pool.is_done(serial));
      EXPECT_TRUE(job.took_every_piece());
    }
  }
}

// A job that holds every thread that joins it until as many have as it can use.
class gathering_job final : public lp_job {
 public:
  explicit gathering_job(unsigned threads) : threads_(threads) {}

  uint64_t parallelism() const override { return threads_; }
  void run() override {
    ++joined_;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (joined_.load() < threads_ && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  }

  unsigned joined() const { return joined_.load(); }

 private:
  const unsigned threads_;
  std::atomic<unsigned> joined_ = 0;
};

double process_cpu_milliseconds() {
  timespec time;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return time.tv_sec * 1e3 + time.tv_nsec / 1e6;
}

// Sleeping workers are called by those that join a job, until it has all the threads that it can use; once it is
// done they go back to sleep, all but one that polls a while for the next.
TEST(worker_pool, a_job_calls_sleeping_workers_and_they_sleep_again_afterwards) {
  constexpr unsigned threads = 8;
  lp_worker_pool pool(threads);
  for (const lp_worker_pool::caller caller : {lp_worker_pool::caller::goes_on, lp_worker_pool::caller::waits}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool waits = caller == lp_worker_pool::caller::waits;
    gathering_job job(threads + waits);
    const uint64_t serial = pool.submit(job, caller);
    ASSERT_TRUE(pool.wait_for(serial, std::chrono::nanoseconds(std::chrono::seconds(30)).count()));
    EXPECT_EQ(job.joined(), threads + waits);

    // Eight polling workers would take some sixteen milliseconds of processor time.
    const double start = process_cpu_milliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(process_cpu_milliseconds() - start, 6);
  }
}

// A job that notes the order in which jobs finish, and whether any thread was still in it then.
class ordered_job final : public lp_job {
 public:
  uint64_t parallelism() const override { return 4; }
  void run() override {
    ++inside_;
    while (next_.fetch_add(1) < piece_count) pieces_done_.fetch_add(1);
    --inside_;
  }
  void finish() override {
    finished_inside_ = inside_.load();
    finished_pieces_ = pieces_done_.load();
    const std::scoped_lock lock(*order_mutex_);
    order_->push_back(serial_);
  }

  void expect(uint64_t serial, std::mutex& order_mutex, std::vector<uint64_t>& order) {
    serial_ = serial, order_mutex_ = &order_mutex, order_ = &order;
  }
  bool finished_whole() const { return finished_inside_ == 0 && finished_pieces_ == piece_count; }

 private:
  static constexpr unsigned piece_count = 16;
  std::atomic<unsigned> next_ = 0, pieces_done_ = 0, inside_ = 0;
  unsigned finished_inside_ = ~0u, finished_pieces_ = 0;
  uint64_t serial_ = 0;
  std::mutex* order_mutex_ = nullptr;
  std::vector<uint64_t>* order_ = nullptr;
};

// Threads join and leave jobs with no lock, and the one that leaves last finishes the job: from several submitting
// threads at once, waiting or not, every job finishes once, whole, after every thread has left it, in serial order.
TEST(worker_pool, jobs_from_many_threads_finish_whole_and_in_order) {
  constexpr unsigned submitters = 4, jobs_each = 300;
  for (const unsigned threads : {1u, 3u, 8u}) {
    lp_worker_pool pool(threads);
    std::mutex order_mutex;
    std::vector<uint64_t> order;
    std::vector<std::vector<ordered_job>> jobs(submitters);
    std::vector<std::thread> submitting;
    for (std::vector<ordered_job>& mine : jobs) {
      submitting.emplace_back([&pool, &mine, &order_mutex, &order] {
        mine = std::vector<ordered_job>(jobs_each);
        uint64_t last = 0;
        for (unsigned i = 0; i < jobs_each; ++i) {
          const auto next = i % 3 == 0 ? lp_worker_pool::caller::waits : lp_worker_pool::caller::goes_on;
          last = pool.submit(mine[i], next, [&](uint64_t serial) { mine[i].expect(serial, order_mutex, order); });
          if (next == lp_worker_pool::caller::waits) EXPECT_TRUE(pool.is_done(last));
        }
        pool.wait(last);
      });
    }
    for (std::thread& thread : submitting) thread.join();
    ASSERT_TRUE(pool.is_idle());
    ASSERT_EQ(order.size(), submitters * jobs_each);
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i + 1) << "with " << threads << " threads";
    for (const std::vector<ordered_job>& mine : jobs)
      for (const ordered_job& job : mine) EXPECT_TRUE(job.finished_whole());
  }
}

}  // namespace
}  // namespace brelind
