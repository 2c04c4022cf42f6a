#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/allocation/allocation_watch.h"
#include "util/containers/sparse_array.h"
#include "util/memory/slab_pool.h"
#include "util/os/os_time.h"
#include "util/threads/process_life.h"
#include "util/threads/record_ring.h"
#include "util/threads/simple_mutex.h"
#include "util/threads/thread.h"
#include "util/threads/thread_scheduler.h"
#include "util/threads/work_queue.h"

namespace brelind {
namespace {

void run_on_threads(int count, auto body) {
  std::vector<std::jthread> threads;
  for (int index = 0; index < count; ++index) threads.emplace_back(body, index);
}

// Keeps a queue's first worker busy until it is opened.
struct gate {
  explicit gate(work_queue& queue) {
    open.reset();
    entered.reset();
    queue.add_job(this, nullptr, [](void* job, void*, int) {
      static_cast<gate*>(job)->entered.signal();
      static_cast<gate*>(job)->open.wait();
    });
    entered.wait();
  }

  queue_fence entered, open;
};

void count_job(void* counter, void*, int) { ++*static_cast<std::atomic<int>*>(counter); }

TEST(simple_mutex, excludes) {
  simple_mutex mutex;
  int counter = 0;
  run_on_threads(4, [&](int) {
    for (int i = 0; i < 20000; ++i) {
      std::lock_guard guard(mutex);
      ++counter;
    }
  });
  EXPECT_EQ(counter, 80000);
  EXPECT_FALSE(mutex.is_locked());
}

TEST(queue_fence, deadlines) {
  queue_fence fence;
  EXPECT_TRUE(fence.wait_timeout(0));
  fence.reset();
  EXPECT_FALSE(fence.wait_timeout(os_time_get_absolute_timeout(1'000'000)));
  const std::jthread signaller([&] { fence.signal(); });
  EXPECT_TRUE(fence.wait_timeout(os_time_get_absolute_timeout(INT64_MAX)));
}

TEST(work_queue, a_growing_ring_keeps_the_order) {
  std::vector<int> jobs(30), order;
  std::iota(jobs.begin(), jobs.end(), 0);
  work_queue queue;
  ASSERT_TRUE(queue.init("test", 3, 1, QUEUE_GROW_WHEN_FULL, &order));
  gate busy(queue);
  for (int& job : jobs)
    queue.add_job(&job, nullptr, [](void* job, void* order, int) {
      static_cast<std::vector<int>*>(order)->push_back(*static_cast<int*>(job));
    });
  busy.open.signal();
  queue.finish();
  EXPECT_EQ(order, jobs);
}

TEST(work_queue, a_growing_ring_still_blocks_once_the_jobs_weigh_too_much) {
  constexpr size_t heaviest_queue = 0x0FFFFFFF;
  std::atomic<int> calls = 0;
  work_queue queue;
  ASSERT_TRUE(queue.init("test", 1, 1, QUEUE_GROW_WHEN_FULL));
  gate busy(queue);
  queue.add_job(&calls, nullptr, count_job, nullptr, heaviest_queue);
  std::atomic<bool> added = false;
  std::jthread producer([&] {
    queue.add_job(&calls, nullptr, count_job, nullptr, 1);
    added = true;
  });
  os_time_sleep(20'000);
  EXPECT_FALSE(added);
  busy.open.signal();
  producer.join();
  queue.finish();
  EXPECT_EQ(calls, 2);
}

TEST(work_queue, a_ring_that_cannot_grow_waits_for_space) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail here";
  std::atomic<int> calls = 0;
  work_queue queue;
  ASSERT_TRUE(queue.init("test", 1, 1, QUEUE_GROW_WHEN_FULL));
  gate busy(queue);
  queue.add_job(&calls, nullptr, count_job);
  std::atomic<bool> added = false, threw = false;
  std::jthread producer([&] {
    const scoped_failing_allocations no_memory;
    try {
      queue.add_job(&calls, nullptr, count_job);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    added = true;
  });
  os_time_sleep(20'000);
  EXPECT_FALSE(added);
  busy.open.signal();
  producer.join();
  EXPECT_FALSE(threw);
  queue.finish();
  EXPECT_EQ(calls, 2);
}

// Every job waits for the same gate, so each job added behind a waiting one asks for another worker.
TEST(work_queue, workers_start_while_jobs_wait_up_to_the_maximum) {
  constexpr unsigned max_threads = 4;
  std::atomic<int> calls = 0;
  work_queue queue;
  ASSERT_TRUE(queue.init("test", 16, max_threads, {}, &calls));
  EXPECT_EQ(queue.thread_count(), 1u);
  gate busy(queue);
  constexpr int jobs = 12;
  for (int i = 0; i < jobs; ++i)
    queue.add_job(
        &busy, nullptr, [](void* job, void*, int) { static_cast<gate*>(job)->open.wait(); },
        [](void*, void* calls, int) { count_job(calls, nullptr, 0); });
  EXPECT_EQ(queue.thread_count(), max_threads);
  busy.open.signal();
  queue.finish();
  EXPECT_EQ(calls, jobs);
  EXPECT_EQ(queue.thread_count(), max_threads);
}

TEST(work_queue, finish_covers_cleanups_while_others_add_and_resize) {
  work_queue queue;
  ASSERT_TRUE(queue.init("test", 4, 4));
  run_on_threads(4, [&](int index) {
    std::atomic<int> calls = 0;
    for (int round = 1; round <= 50; ++round) {
      for (int i = 0; i < 5; ++i) queue.add_job(&calls, nullptr, count_job, count_job);
      if (index < 2) queue.adjust_thread_count(round % 6);
      queue.finish();
      ASSERT_EQ(calls, round * 10);
      ASSERT_LE(queue.thread_count(), 4u);
    }
  });
}

TEST(work_queue, destruction_signals_the_fences_of_a_full_ring) {
  std::atomic<int> calls = 0;
  queue_fence fences[2];
  work_queue queue;
  ASSERT_TRUE(queue.init("test", std::size(fences), 1));
  gate busy(queue);
  for (queue_fence& fence : fences) queue.add_job(&calls, &fence, count_job);
  const std::jthread opener([&] {
    os_time_sleep(20'000);
    busy.open.signal();
  });
  queue.destroy();
  for (queue_fence& fence : fences) EXPECT_TRUE(fence.is_signalled());
}

// A static destructor or exit handler that runs after the queues have been stopped may still wait for its queue.
TEST(work_queue, a_job_that_calls_exit_lets_later_exit_handlers_finish) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static work_queue queue;
        // Handlers run last registered first, so this one comes after the queues' own.
        std::atexit([] {
          constexpr unsigned deadline_seconds = 10;
          alarm(deadline_seconds);
          queue.finish();
          queue.add_job(nullptr, nullptr, [](void*, void*, int) { _exit(EXIT_FAILURE); });
          queue.finish();
        });
        if (!queue.init("exit", 1, 1)) _exit(EXIT_FAILURE);
        queue.add_job(nullptr, nullptr, [](void*, void*, int) { std::exit(EXIT_SUCCESS); });
        for (;;) pause();
      },
      testing::ExitedWithCode(EXIT_SUCCESS), "");
}

// The last job of a queue that is being stopped at exit may still destroy another queue.
TEST(work_queue, a_job_may_destroy_a_queue_while_the_process_exits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static work_queue first;
        static work_queue second;
        static queue_fence started;
        static queue_fence exiting;
        if (!first.init("first", 1, 1) || !second.init("second", 1, 1)) _exit(EXIT_FAILURE);
        started.reset();
        exiting.reset();
        first.add_job(nullptr, nullptr, [](void*, void*, int) {
          started.signal();
          exiting.wait();
          // Long enough for the queues' own exit handler to be stopping this queue.
          constexpr int64_t settle_microseconds = 50'000;
          os_time_sleep(settle_microseconds);
          second.destroy();
        });
        started.wait();
        std::atexit([] {
          constexpr unsigned deadline_seconds = 10;
          alarm(deadline_seconds);
          exiting.signal();
        });
        std::exit(EXIT_SUCCESS);
      },
      testing::ExitedWithCode(EXIT_SUCCESS), "");
}

// A fork waits for the jobs of a queue, but not for background ones (of low priority), which a forked child, having
// none of the parent's workers, gives up with those still queued: neither its destruction of the queue nor its exit
// waits for them, while a queue made in the child works as ever. The child reports each failure in its exit status,
// and a deadline ends it with a signal where it hangs.
TEST(work_queue, a_forked_child_forgets_the_parents_workers) {
  enum class child_ends { destroying_the_queue, in_exit_with_the_queue_alive };
  for (const child_ends ending : {child_ends::destroying_the_queue, child_ends::in_exit_with_the_queue_alive}) {
    SCOPED_TRACE(ending == child_ends::destroying_the_queue ? "destroying the queue" : "in exit");
    std::atomic<int> calls = 0;
    queue_fence queued;
    auto* background = new work_queue;
    ASSERT_TRUE(background->init("parent", 4, 2, QUEUE_LOW_PRIORITY));
    gate busy(*background);
    background->add_job(&calls, &queued, count_job);
    work_queue foreground;
    ASSERT_TRUE(foreground.init("foreground", 4, 1));
    std::atomic<int> foreground_calls = 0;
    foreground.add_job(&foreground_calls, nullptr, [](void* counter, void*, int) {
      constexpr int64_t long_enough_for_the_fork_to_come = 50'000;
      os_time_sleep(long_enough_for_the_fork_to_come);
      ++*static_cast<std::atomic<int>*>(counter);
    });
    const process_stamp before_fork;
    const pid_t child = fork();
    if (child == 0) {
      constexpr unsigned deadline_seconds = 10;
      alarm(deadline_seconds);
      enum failure {
        none,
        stamp_missed_the_fork = 3,
        fences_unsignalled,
        queue_still_takes_jobs,
        new_queue_fails,
        foreground_job_cut_short
      };
      int status = none;
      if (!before_fork.is_forked_child() || process_stamp().is_forked_child()) status = stamp_missed_the_fork;
      if (foreground_calls != 1) status = foreground_job_cut_short;
      background->finish();
      if (!queued.is_signalled() || calls != 0) status = fences_unsignalled;
      if (background->add_job(&calls, nullptr, count_job)) status = queue_still_takes_jobs;
      // The thread sanitiser ends a child of a threaded process that starts a thread.
      if (!__has_feature(thread_sanitizer)) {
        work_queue fresh;
        std::atomic<int> fresh_calls = 0;
        if (!fresh.init("child", 4, 2) || !fresh.add_job(&fresh_calls, nullptr, count_job)) status = new_queue_fails;
        fresh.finish();
        if (fresh_calls != 1) status = new_queue_fails;
      }
      if (ending == child_ends::destroying_the_queue) delete background;
      std::exit(status);
    }
    ASSERT_GT(child, 0);
    EXPECT_FALSE(before_fork.is_forked_child());
    busy.open.signal();
    background->finish();
    EXPECT_EQ(calls, 1);
    delete background;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Each batch holds one record, its sequence number; the replay appends it and resets the batch as owners do.
struct numbered_batch : record_batch<2> {
  std::vector<uint64_t>* replayed = nullptr;
};

void replay_numbered(void* job, void*, int) {
  numbered_batch& batch = *static_cast<numbered_batch*>(job);
  batch.replayed->push_back(batch.slots[0]);
  batch.used_slots = 0;
}

TEST(record_ring, batches_go_round_in_order_and_the_counts_say_who_replayed_them) {
  record_ring<numbered_batch, 3> ring;
  ASSERT_TRUE(ring.init("test", 2));
  std::vector<uint64_t> replayed;
  for (numbered_batch& batch : ring.batches) batch.replayed = &replayed;
  EXPECT_FALSE(ring.wait_for_last()) << "nothing was submitted";

  constexpr uint64_t submitted = 10;
  {
    gate busy(ring.queue);
    for (uint64_t number = 0; number < 2; ++number) {
      numbered_batch& batch = ring.current();
      batch.done.wait();  // free again once the worker has replayed it
      batch.slots[0] = number;
      batch.used_slots = 1;
      EXPECT_TRUE(ring.submit(replay_numbered));
    }
    EXPECT_FALSE(ring.last_is_replayed()) << "the worker is held";
    busy.open.signal();
    ring.wait_for_last();
  }
  for (uint64_t number = 2; number < submitted; ++number) {
    numbered_batch& batch = ring.current();
    batch.done.wait();
    batch.slots[0] = number;
    batch.used_slots = 1;
    EXPECT_TRUE(ring.submit(replay_numbered));
  }
  ring.wait_for_last();
  EXPECT_EQ(ring.next, submitted % 3);
  EXPECT_EQ(ring.last, (submitted - 1) % 3);

  // The filling thread replays the current batch itself.
  numbered_batch& own = ring.current();
  own.slots[0] = submitted;
  own.used_slots = 1;
  ring.count_direct(own.used_slots);
  replay_numbered(&own, nullptr, 0);
  ring.count_sync();

  std::vector<uint64_t> expected(submitted + 1);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(replayed, expected);
  EXPECT_EQ(ring.stats.queue, &ring.queue);
  EXPECT_EQ(ring.stats.offloaded_slots, submitted);
  EXPECT_EQ(ring.stats.direct_slots, 1u);
  EXPECT_EQ(ring.stats.sync_count, 1u);
  ring.queue.destroy();
}

TEST(work_queue, workers_are_named_and_block_signals) {
  work_queue queue;
  ASSERT_TRUE(queue.init("disk$", 1, 1));
  queue.add_job(nullptr, nullptr, [](void*, void*, int) {
    char name[16];
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "util_th:disk$0");
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_TRUE(sigismember(&blocked, SIGINT));
    EXPECT_FALSE(sigismember(&blocked, SIGSEGV));
  });
  queue.finish();
}

// The system refuses a name longer than its 15 bytes instead of cutting it.
TEST(thread, a_long_name_keeps_its_first_fifteen_bytes) {
  std::jthread([] {
    thread_set_name("abcdefghijklmnopqrst");
    char name[16];
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "abcdefghijklmno");
  });
}

TEST(thread, runs_on_a_cpu_of_its_affinity) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int cpu = thread_current_cpu();
  ASSERT_GE(cpu, 0);
  ASSERT_LT(cpu, CPU_SETSIZE);
  EXPECT_TRUE(CPU_ISSET(cpu, &allowed));
}

TEST(thread_scheduler, ignores_a_cpu_outside_the_map) {
  for (int cpu : {-1, 1024})
    EXPECT_FALSE(thread_scheduler_apply_policy(pthread_self(), thread_kind::driver, cpu, nullptr));
}

// Every CPU that the survey could visit is in the mask of its own L3 cache and in no other, and placing a worker
// after the application's thread gives the worker that whole mask, once for each change of cache.
TEST(thread_scheduler, places_a_worker_on_the_l3_cache_of_the_application_thread) {
  const util_cpu_caps& cpu = cpu_caps_get();
  if (cpu.L3_affinity_mask.empty()) GTEST_SKIP() << "this processor does not report its L3 caches";
  ASSERT_EQ(cpu.L3_affinity_mask.size(), cpu.num_L3_caches);
  std::vector<int> first_cpu_of_cache(cpu.num_L3_caches, -1);
  for (unsigned index = 0; index < max_cpu_count; ++index) {
    const uint16_t cache = cpu.cpu_to_L3[index];
    for (unsigned other = 0; other < cpu.num_L3_caches; ++other)
      ASSERT_EQ(cpu.L3_affinity_mask[other].test(index), other == cache) << "CPU " << index;
    if (cache != unknown_L3 && first_cpu_of_cache[cache] < 0) first_cpu_of_cache[cache] = int(index);
  }

  queue_fence done;
  done.reset();
  std::jthread worker([&] { done.wait(); });
  thread_placement state;
  thread_scheduler_init_state(state);
  for (int round = 0; round < 2; ++round)
    for (unsigned cache = 0; cache < cpu.num_L3_caches; ++cache) {
      const int application_cpu = first_cpu_of_cache[cache];
      const bool moves = round == 0 || cpu.num_L3_caches > 1;
      EXPECT_EQ(thread_scheduler_apply_policy(worker.native_handle(), thread_kind::gl_worker, application_cpu, &state),
                moves);
      EXPECT_EQ(state.L3_index, cache);
      EXPECT_EQ(thread_get_affinity(worker.native_handle()), cpu.L3_affinity_mask[cache]);
      EXPECT_FALSE(
          thread_scheduler_apply_policy(worker.native_handle(), thread_kind::gl_worker, application_cpu, &state));
      EXPECT_FALSE(
          thread_scheduler_apply_policy(worker.native_handle(), thread_kind::application, application_cpu, nullptr));
    }
  done.signal();
}

// Set in the copy of this program that runs on fewer CPUs than it was given, as `taskset` starts a process.
constexpr char narrowed_run[] = "BRELIND_TEST_NARROWED_CPUS";

// The library's threads of every kind run only where the process may run, even those that are meant to run anywhere
// and those that the pinning option pins. The process is started on one CPU: the copy of this test in a child.
TEST(thread_affinity, threads_stay_on_the_cpus_of_the_process) {
  if (!std::getenv(narrowed_run)) {
    const std::optional<cpu_mask> given = thread_get_affinity(pthread_self());
    ASSERT_TRUE(given);
    if (given->count() < 2) GTEST_SKIP() << "the process runs on one CPU already";
    // The child inherits the narrowed affinity of this thread, and does nothing between fork and exec that could
    // wait for a lock of another thread.
    std::vector<std::string> variables = {std::string(narrowed_run) + "=1", "vorl_pin_threads=true"};
    for (char** each = environ; *each; ++each) variables.emplace_back(*each);
    std::vector<char*> environment;
    for (std::string& each : variables) environment.push_back(each.data());
    environment.push_back(nullptr);
    char program[] = "util_threads_test", brief[] = "--gtest_brief=1", filter[] = "--gtest_filter=thread_affinity.*";
    char* const arguments[] = {program, brief, filter, nullptr};
    cpu_mask last;
    last.set(given->bit_width() - 1);
    ASSERT_TRUE(thread_set_affinity(pthread_self(), last));
    const pid_t child = fork();
    if (child == 0) {
      execve("/proc/self/exe", arguments, environment.data());
      _exit(127);
    }
    thread_set_affinity(pthread_self(), *given);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return;
  }

  const cpu_mask process = *thread_get_affinity(pthread_self());
  const auto within_process = [&](pthread_t thread) {
    const std::optional<cpu_mask> mask = thread_get_affinity(thread);
    return mask && mask->any() && cpu_mask(*mask).subtract(process).none();
  };
  ASSERT_TRUE(thread_pinning_option());

  for (const queue_flags flags : {queue_flags{}, QUEUE_ANY_CPU, QUEUE_ANY_CPU | QUEUE_LOW_PRIORITY}) {
    work_queue queue;
    ASSERT_TRUE(queue.init("narrow", 4, 1, flags));
    std::optional<cpu_mask> worker;
    queue.add_job(&worker, nullptr, [](void* worker, void*, int) {
      *static_cast<std::optional<cpu_mask>*>(worker) = thread_get_affinity(pthread_self());
    });
    queue.finish();
    EXPECT_EQ(worker, process) << "queue flags " << unsigned(flags);
    for (const thread_kind kind : {thread_kind::gl_worker, thread_kind::driver, thread_kind::driver_submit}) {
      thread_scheduler_apply_policy(queue.first_thread(), kind, 0, nullptr);
      EXPECT_TRUE(within_process(queue.first_thread())) << "pinned as kind " << unsigned(kind);
    }
  }
  thread_placement state;
  thread_scheduler_init_state(state);
  EXPECT_TRUE(within_process(pthread_self())) << "the application's thread";
}

TEST(slab_pool, an_item_migrates_back_to_its_owner) {
  slab_parent_pool parent(100, 1);
  slab_child_pool owner(parent), other(parent);
  void* item = owner.alloc();
  other.free(item);
  void* fresh = other.alloc();
  EXPECT_NE(fresh, item);
  EXPECT_EQ(owner.alloc(), item);
  owner.free(item);
  owner.free(fresh);
}

TEST(slab_pool, items_outlive_their_owner) {
  slab_parent_pool parent(sizeof(int), 8);
  std::atomic<int*> mailbox = nullptr;
  run_on_threads(4, [&](int) {
    for (int round = 0; round < 500; ++round) {
      slab_child_pool child(parent);
      for (int i = 0; i < 10; ++i) {
        int* foreign = mailbox.exchange(new (child.alloc()) int(42));
        if (!foreign) continue;
        ASSERT_EQ(std::exchange(*foreign, 0), 42);
        child.free(foreign);
      }
    }
  });
  slab_child_pool(parent).free(mailbox);
}

TEST(sparse_array, racing_threads_get_the_same_elements) {
  sparse_array<std::atomic<int>, 4> array;
  const auto* first = &array.get(0);
  EXPECT_EQ(array.find(1000), nullptr);
  run_on_threads(4, [&](int) {
    for (unsigned width = 0; width <= 64; ++width) ++array.get(bit_mask64(width));
  });
  for (unsigned width = 0; width <= 64; ++width) EXPECT_EQ(*array.find(bit_mask64(width)), 4);
  EXPECT_EQ(&array.get(0), first);
}

}  // namespace
}  // namespace brelind
