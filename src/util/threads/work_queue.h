// A small thread pool with a bounded ring of jobs, which carries all the library's background work. It starts with
// one worker and adds more while jobs wait. With a single worker, jobs run in the order added.
// Every queue is stopped at process exit, before the data that its jobs use is torn down. A fork waits for the jobs of
// every queue but those of low priority; the child finds the parent's queues stopped for good (see process_life.h):
// what they still held dropped, its fences signalled, and no worker.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/enum_flags.h"
#include "util/threads/queue_fence.h"

namespace brelind {

enum queue_flags : uint32_t {
  QUEUE_LOW_PRIORITY = 1 << 0,    // batch scheduling, at the highest nice value
  QUEUE_GROW_WHEN_FULL = 1 << 1,  // producers block only once the queued jobs weigh 256 MiB
  QUEUE_ANY_CPU = 1 << 2,         // workers run on every CPU of the process, whatever the thread that starts them
};
BRELIND_ENUM_FLAGS(queue_flags);

// Must not throw.
using queue_job_function = void (*)(void* job, void* global_data, int thread_index);

// `init` and `destroy` belong to the owner; everything else may be called from any thread but the queue's workers.
class work_queue {
 public:
  work_queue();
  ~work_queue();

  // False when memory or the first worker cannot be had. Threads are named after the process and `name`.
  bool init(const char* name, unsigned max_jobs, unsigned max_threads, queue_flags flags = {},
            void* global_data = nullptr);
  bool is_initialized() const { return state_ != nullptr; }

  // Waits for the running jobs. Those still queued have their fences signalled, but are neither run nor cleaned up.
  void destroy();

  // A worker calls `execute`, signals the fence and then calls `cleanup`; the last two may be null. `job_size` is the
  // memory that the job holds. Blocks while the ring is full. False when the queue has stopped and dropped the job.
  bool add_job(void* job, queue_fence* fence, queue_job_function execute, queue_job_function cleanup = nullptr,
               size_t job_size = 0);

  // Returns when every job added before the call has been executed and cleaned up.
  void finish();

  // Starts or stops workers, keeping between one and the maximum.
  void adjust_thread_count(unsigned count);
  unsigned thread_count() const;

  // In nanoseconds; 0 for a worker that is not running.
  int64_t thread_cpu_time(unsigned index) const;

  // The first worker, which lives as long as the queue; for `thread_scheduler_apply_policy`.
  pthread_t first_thread() const;

 private:
  class state;

  std::unique_ptr<state> state_;
};

// A worker's activity as its owner counts it, for the heads-up display, which reads and zeroes the counters from
// any thread.
struct queue_monitor {
  work_queue* queue = nullptr;
  std::atomic<uint32_t> offloaded_slots = 0;  // submitted to the worker
  std::atomic<uint32_t> direct_slots = 0;     // executed by the submitting thread instead
  std::atomic<uint32_t> sync_count = 0;       // waits for the worker
  std::atomic<uint32_t> executed_batches = 0;
};

}  // namespace brelind
