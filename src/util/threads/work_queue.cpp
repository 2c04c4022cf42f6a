#include "util/threads/work_queue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/containers/intrusive_list.h"
#include "util/os/os_process.h"
#include "util/threads/process_life.h"
#include "util/threads/simple_mutex.h"
#include "util/threads/thread.h"

namespace brelind {
namespace {

constexpr size_t ring_growth = 8;
constexpr uint64_t max_queued_bytes = 0x0FFFFFFF;
constexpr int lowest_priority = 19;
// How long a fork waits for the queues' jobs, all queues together.
constexpr std::chrono::seconds fork_drain_limit{5};

struct queue_job {
  void* job;
  size_t size;
  queue_fence* fence;
  queue_job_function execute;
  queue_job_function cleanup;
};

// Jobs are numbered in the order added.
constexpr uint64_t no_job = UINT64_MAX;

struct queue_worker {
  std::thread thread;
  uint64_t running = no_job;
  queue_fence* fence = nullptr;  // of the running job
};

// "process:queue", cut so that a thread name still has room for the worker's index.
std::string full_queue_name(std::string_view name) {
  constexpr size_t max_length = 13;
  const size_t room = name.size() + 1 < max_length ? max_length - name.size() - 1 : 0;
  std::string full(std::string_view(process_name_cached()).substr(0, room));
  if (!full.empty()) full += ':';
  return full.append(name.substr(0, max_length));
}

}  // namespace

class work_queue::state : public list_node<> {
 public:
  state(const char* name, unsigned max_jobs, unsigned max_threads, queue_flags flags, void* global_data)
      : name_(full_queue_name(name)), flags_(flags), global_data_(global_data), ring_(max_jobs), workers_(max_threads) {
    assert(max_jobs > 0 && max_threads > 0);
  }

  bool start() {
    [[maybe_unused]] static const int registered = std::atexit(stop_all);
    // Under the list's lock, so that no fork finds a worker of a queue that it does not know.
    std::lock_guard list(all_queues_mutex);
    if (std::lock_guard guard(mutex_); !start_worker()) return false;
    all_queues.push_back(*this);
    return true;
  }

  ~state() {
    // Stopping comes first: a running job may itself create or destroy a queue.
    set_thread_count(0);
    std::lock_guard guard(all_queues_mutex);
    if (list_is_linked(*this)) list_remove(*this);
  }

  bool add(const queue_job& job) {
    std::unique_lock lock(mutex_);
    if (thread_count_ == 0) return false;
    if (job.fence) job.fence->reset();
    if (queued_count() > 0 && !retiring_ && thread_count_ < workers_.size()) start_worker();

    if (is_full() && !grow_ring(job.size)) space_freed_.wait(lock, [&] { return !is_full() || thread_count_ == 0; });
    if (thread_count_ == 0) {
      if (job.fence) job.fence->signal();
      return false;
    }
    slot(added_++) = job;
    queued_bytes_ += job.size;
    job_added_.notify_one();
    return true;
  }

  void finish() {
    std::unique_lock lock(mutex_);
    const uint64_t end = added_;
    job_done_.wait(lock, [&] { return has_done_all_before(end); });
  }

  // A count of zero stops the queue for good.
  void set_thread_count(size_t count) {
    std::lock_guard one_change_at_a_time(resize_mutex_);
    change_thread_count(count);
  }

  // Under `resize_mutex_`.
  void change_thread_count(size_t count) {
    std::unique_lock lock(mutex_);
    if (thread_count_ == 0) return;
    count = std::min(count, workers_.size());
    while (thread_count_ < count && start_worker()) continue;
    if (thread_count_ > count) retire_workers(lock, count);
    if (count == 0) drop_queued_jobs();
  }

  size_t thread_count() {
    std::lock_guard guard(mutex_);
    return thread_count_;
  }

  int64_t thread_cpu_time(unsigned index) {
    std::lock_guard guard(mutex_);
    return index < thread_count_ ? thread_cpu_time_ns(workers_[index].thread.native_handle()) : 0;
  }

  pthread_t first_thread() { return workers_.front().thread.native_handle(); }

 private:
  // The list is not held while workers are joined, since their last jobs may create or destroy queues. A queue's
  // resize lock keeps it alive meanwhile: its destruction begins by taking that lock.
  static void stop_all() {
    process_begin_exit();
    for (;;) {
      std::unique_lock list(all_queues_mutex);
      state* running = nullptr;
      for (state& queue : all_queues)
        if (queue.thread_count() > 0) {
          running = &queue;
          break;
        }
      if (!running) return;
      std::lock_guard one_change_at_a_time(running->resize_mutex_);
      list.unlock();
      running->change_thread_count(0);
    }
  }

  // A fork waits, within a limit, for the jobs that every queue but those of low priority holds as it begins: a job
  // that the parent's worker had begun would leave the child whatever locks it held, and the child would replay a
  // batch half executed. Jobs added meanwhile are not waited for, so that other threads cannot hold the fork up, and
  // background jobs are only given up.
  // As in stop_all, the list is not held while the jobs end, since they may create or destroy queues.
  static void drain_all() {
    const auto deadline = std::chrono::steady_clock::now() + fork_drain_limit;
    const uint64_t fork = [] {
      const std::lock_guard list(all_queues_mutex);
      return ++forks_drained;
    }();
    for (;;) {
      std::unique_lock list(all_queues_mutex);
      const auto waits = [fork](const state& queue) {
        return queue.drained_for_fork_ != fork && !has_any(queue.flags_, QUEUE_LOW_PRIORITY);
      };
      const auto next = std::ranges::find_if(all_queues, waits);
      if (next == all_queues.end()) return;
      state& queue = *next;
      queue.drained_for_fork_ = fork;
      std::lock_guard one_change_at_a_time(queue.resize_mutex_);
      list.unlock();
      std::unique_lock lock(queue.mutex_);
      const uint64_t end = queue.added_;
      queue.job_done_.wait_until(lock, deadline, [&] { return queue.has_done_all_before(end); });
    }
  }

  // Under `mutex_`.
  bool has_done_all_before(uint64_t end) const {
    const auto is_past_end = [end](const queue_worker& worker) { return worker.running >= end; };
    return taken_ >= end && std::ranges::all_of(workers_, is_past_end);
  }

  // The records of every queue are whole across a fork: the child finds none of their locks held.
  static void lock_all() {
    all_queues_mutex.lock();
    for (state& queue : all_queues) queue.mutex_.lock();
  }
  static void unlock_all() {
    for (state& queue : all_queues) queue.mutex_.unlock();
    all_queues_mutex.unlock();
  }
  static void forget_all_workers() {
    for (state& queue : all_queues) queue.forget_workers();
    new (&all_queues_mutex) simple_mutex;
  }

  // In a forked child, which has none of the workers: the queue stops for good, nothing joined or woken. Its queued
  // jobs are dropped and its running ones given up, their fences signalled; their clean-ups never run.
  void forget_workers() {
    // Its own lock is held by the fork's handler, and its resize lock may have been held by a thread of the parent.
    new (&mutex_) std::mutex;
    new (&resize_mutex_) std::mutex;
    // The parent's waiters would still count in them.
    for (std::condition_variable* condition : {&job_added_, &space_freed_, &job_done_})
      new (condition) std::condition_variable;
    for (queue_worker& worker : workers_) {
      if (worker.thread.joinable()) forget_thread(worker.thread);
      if (worker.running != no_job && worker.fence) worker.fence->signal();
      worker.running = no_job;
    }
    thread_count_ = 0;
    retiring_ = false;
    drop_queued_jobs();
  }

  static const bool follows_forks;

  size_t queued_count() const { return added_ - taken_; }
  bool is_full() const { return queued_count() == ring_.size(); }
  queue_job& slot(uint64_t number) { return ring_[number % ring_.size()]; }

  bool grow_ring(size_t job_size) {
    if (!has_any(flags_, QUEUE_GROW_WHEN_FULL) || queued_bytes_ + job_size > max_queued_bytes) return false;
    try {
      std::vector<queue_job> larger(ring_.size() + ring_growth);
      for (uint64_t number = taken_; number < added_; ++number) larger[number % larger.size()] = slot(number);
      ring_ = std::move(larger);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  queue_job take_job() {
    const queue_job job = slot(taken_++);
    queued_bytes_ -= job.size;
    space_freed_.notify_one();
    return job;
  }

  void drop_queued_jobs() {
    while (queued_count() > 0)
      if (queue_fence* fence = take_job().fence) fence->signal();
    space_freed_.notify_all();
    job_done_.notify_all();
  }

  bool start_worker() {
    const auto index = unsigned(thread_count_);
    workers_[index].thread = thread_create_signals_blocked([this, index] { run_worker(index); });
    if (!workers_[index].thread.joinable()) return false;
    ++thread_count_;
    return true;
  }

  void retire_workers(std::unique_lock<std::mutex>& lock, size_t keep) {
    const std::span leaving = std::span(workers_).subspan(keep, thread_count_ - keep);
    thread_count_ = keep;
    retiring_ = true;
    job_added_.notify_all();
    lock.unlock();
    // A job that calls exit() gets here on its own worker, which never returns to the queue.
    queue_worker* exiting = nullptr;
    for (queue_worker& worker : leaving) {
      if (worker.thread.get_id() != std::this_thread::get_id()) {
        worker.thread.join();
        continue;
      }
      worker.thread.detach();
      exiting = &worker;
    }
    lock.lock();
    // Its job will not finish, and a later exit handler's `finish` must not wait for it.
    if (exiting) exiting->running = no_job;
    retiring_ = false;
  }

  void set_up_worker_thread(unsigned index) const {
    if (has_any(flags_, QUEUE_ANY_CPU)) thread_set_affinity(pthread_self(), cpu_caps_get().process_cpus);
    if (has_any(flags_, QUEUE_LOW_PRIORITY)) {
      const sched_param no_priority{};
      pthread_setschedparam(pthread_self(), SCHED_BATCH, &no_priority);
      setpriority(PRIO_PROCESS, id_t(gettid()), lowest_priority);
    }
    if (!name_.empty()) thread_set_name((name_ + std::to_string(index)).c_str());
  }

  void run_worker(unsigned index) {
    set_up_worker_thread(index);
    std::unique_lock lock(mutex_);
    for (;;) {
      job_added_.wait(lock, [&] { return index >= thread_count_ || queued_count() > 0; });
      if (index >= thread_count_) return;
      workers_[index].running = taken_;
      const queue_job job = take_job();
      workers_[index].fence = job.fence;
      lock.unlock();

      job.execute(job.job, global_data_, int(index));
      if (job.fence) job.fence->signal();
      if (job.cleanup) job.cleanup(job.job, global_data_, int(index));

      lock.lock();
      workers_[index].running = no_job;
      job_done_.notify_all();
    }
  }

  // Lock order: `all_queues_mutex`, `resize_mutex_`, `mutex_`.
  static inline constinit simple_mutex all_queues_mutex;
  static inline constinit intrusive_list<state> all_queues;
  // Under `all_queues_mutex`: the forks counted so far, and the last whose jobs this queue has been waited for.
  static inline constinit uint64_t forks_drained = 0;
  uint64_t drained_for_fork_ = 0;

  const std::string name_;
  const queue_flags flags_;
  void* const global_data_;

  std::mutex resize_mutex_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable job_added_;
  std::condition_variable space_freed_;
  std::condition_variable job_done_;

  std::vector<queue_job> ring_;
  uint64_t added_ = 0;
  uint64_t taken_ = 0;
  uint64_t queued_bytes_ = 0;

  std::vector<queue_worker> workers_;
  size_t thread_count_ = 0;  // workers at or above this index leave
  bool retiring_ = false;    // some are leaving, and their indices cannot be reused yet
};

const bool work_queue::state::follows_forks =
    (process_on_fork(fork_step::drain, {.prepare = drain_all}),
     process_on_fork(fork_step::lock, {.prepare = lock_all, .in_parent = unlock_all, .in_child = forget_all_workers}),
     true);

work_queue::work_queue() = default;

work_queue::~work_queue() = default;

bool work_queue::init(const char* name, unsigned max_jobs, unsigned max_threads, queue_flags flags, void* global_data) {
  assert(!is_initialized());
  try {
    state_ = std::make_unique<state>(name, max_jobs, max_threads, flags, global_data);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!state_->start()) destroy();
  return is_initialized();
}

void work_queue::destroy() { state_.reset(); }

bool work_queue::add_job(void* job, queue_fence* fence, queue_job_function execute, queue_job_function cleanup,
                         size_t job_size) {
  return state_->add({job, job_size, fence, execute, cleanup});
}

void work_queue::finish() {
  if (state_) state_->finish();
}

void work_queue::adjust_thread_count(unsigned count) { state_->set_thread_count(std::max(count, 1u)); }

unsigned work_queue::thread_count() const { return state_ ? unsigned(state_->thread_count()) : 0; }

int64_t work_queue::thread_cpu_time(unsigned index) const { return state_ ? state_->thread_cpu_time(index) : 0; }

pthread_t work_queue::first_thread() const { return state_->first_thread(); }

}  // namespace brelind
