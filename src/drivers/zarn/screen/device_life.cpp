#include "drivers/zarn/screen/device_life.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/screen/screen.h"
#include "util/threads/process_life.h"

namespace brelind {
namespace {

// Never destroyed, so that a screen destroyed during the exit still finds it. Lock order: the list's, then a
// screen's queue lock.
struct live_screens {
  simple_mutex lock;
  std::vector<zarn_screen*> screens;
};

live_screens& live() {
  static live_screens& screens = *new live_screens;
  return screens;
}

// The device runs no more of this process's work: what the screen submits from now on is dropped, and its waits
// return at once, as after a loss that no one is told of.
void stop_device(zarn_screen* screen) { screen->device_lost.store(true); }

// A submission in flight holds the queue lock for a moment. The thread that holds it as the exit begins may be the
// exiting one itself (exit called from a signal handler during a submission): after this long the device is stopped
// without waiting for its work.
constexpr auto queue_lock_patience = std::chrono::seconds(2);
// How long the exit waits for the device to finish what was submitted.
constexpr auto device_work_patience = std::chrono::seconds(2);

// Waits for the work that the queue holds, under the queue lock that every submission takes, and lets no more in.
void end_device_work(zarn_screen* screen) {
  std::unique_lock queue(screen->queue_lock, std::defer_lock);
  const auto give_up = std::chrono::steady_clock::now() + queue_lock_patience;
  while (!queue.try_lock()) {
    if (std::chrono::steady_clock::now() > give_up) return stop_device(screen);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (screen->device_lost) return;
  // With nothing submitted that the device may still run, the exit does not call into it at all: the exit may come
  // from a signal handler that interrupted the device's library, or the allocator, on this very thread.
  const auto last = uint32_t(screen->batch_counter.load());
  if (last == 0 || zarn_batch_id_is_finished(screen->last_finished, last)) return stop_device(screen);
  // A wait with a deadline on the timeline that the last batch signals, not an idle wait that may never return: the
  // interrupted thread may hold what the device needs to finish, and then the exit goes on without the device.
  zarn_screen_timeline_wait(screen, last, std::chrono::nanoseconds(device_work_patience).count());
  stop_device(screen);
}

void end_devices() {
  process_begin_exit();
  {
    live_screens& all = live();
    std::lock_guard lock(all.lock);
    for (zarn_screen* screen : all.screens) end_device_work(screen);
  }
  zarn_release_kept_devices();
}

// The list is whole across a fork. In the child the parent's screens are stopped, and their queue locks, which a
// thread of the parent may have held, are free.
void lock_for_fork() { live().lock.lock(); }
void unlock_after_fork() { live().lock.unlock(); }
void stop_inherited_screens() {
  live_screens& all = live();
  for (zarn_screen* screen : all.screens) {
    new (&screen->queue_lock) simple_mutex;
    stop_device(screen);
  }
  // Their devices are the parent's, whatever the child makes: none is waited for at the child's exit.
  all.screens.clear();
  all.lock.unlock();
}

}  // namespace

void zarn_list_live_screen(zarn_screen* screen) {
  process_on_fork(fork_step::lock,
                  {.prepare = lock_for_fork, .in_parent = unlock_after_fork, .in_child = stop_inherited_screens});
  live_screens& all = live();
  std::lock_guard lock(all.lock);
  all.screens.push_back(screen);
}

void zarn_unlist_live_screen(zarn_screen* screen) {
  live_screens& all = live();
  std::lock_guard lock(all.lock);
  std::erase(all.screens, screen);
}

void zarn_end_devices_at_exit() { std::atexit(end_devices); }

void zarn_end_devices_at_exit_once(std::atomic<bool>& done) {
  if (!done.exchange(true)) zarn_end_devices_at_exit();
}

}  // namespace brelind
