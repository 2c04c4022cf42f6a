#include "drivers/lanepipe/codegen/build_threads.h"

#include <new>

#include "drivers/lanepipe/codegen/fragment_variant.h"
#include "util/threads/thread.h"

namespace brelind {

constexpr unsigned replacement_slots = 256;

// Only the queue holds it: the variant has left every cache and scene, or the quick code that it would replace has, so
// its code would never run. Or its build was abandoned, or taken by a thread that could not wait. Releasing it, and
// the shader that its build holds, takes no lock of the builders.
bool is_abandoned(const ref<lp_fs_variant>& variant) {
  return variant->reference.count() == 1 || variant->code.is_built();
}

// A replacement that nothing would take, as the quick code that it would replace has left its cache.
bool is_unwanted(const ref<lp_fs_variant>& variant) {
  return variant->reference.count() == 1 || variant->is_for_disk_cache_only;
}

lp_build_threads::lp_build_threads(unsigned thread_count) {
  if (!thread_count) return;
  if (!replacing_.init("lprep", replacement_slots, thread_count, QUEUE_LOW_PRIORITY | QUEUE_GROW_WHEN_FULL, this))
    return;
  threads_.reserve(thread_count);
  // Fewer builders where no more threads can be started, for want of memory for their stacks.
  for (unsigned i = 0; i < thread_count; ++i) {
    std::thread thread = thread_create_signals_blocked([this] { work(); });
    if (!thread.joinable()) break;
    threads_.push_back(std::move(thread));
  }
}

lp_build_threads::~lp_build_threads() {
  if (started_.is_forked_child()) {
    // The parent's builders may have held the lock and still count as waiters.
    new (&mutex_) std::mutex;
    new (&arrived_) std::condition_variable;
    for (std::thread& thread : threads_) forget_thread(thread);
    threads_.clear();
    first_builds_running_ = 0;
  }
  {
    const std::lock_guard lock(mutex_);
    is_closing_ = true;
    queue_.clear();
  }
  arrived_.notify_all();
  // What they were building may still queue replacements.
  for (std::thread& thread : threads_) thread.join();
  {
    const std::lock_guard lock(mutex_);
    std::ranges::move(set_aside_, std::back_inserter(replacements_));
    set_aside_.clear();
    std::erase_if(replacements_, [](const ref<lp_fs_variant>& variant) { return !variant->code.is_kept(); });
  }
  // This thread helps the queue with what the disk cache keeps, at its own priority.
  while (build_replacement()) {
  }
  if (replacing_.is_initialized()) replacing_.destroy();
}

void lp_build_threads::add(ref<lp_fs_variant> variant, ref<lp_fs_variant> source) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back({std::move(variant), std::move(source)});
  }
  arrived_.notify_one();
}

void lp_build_threads::add_replacement(ref<lp_fs_variant> variant) {
  std::unique_lock lock(mutex_);
  if (is_closing_ && !variant->code.is_kept()) return;
  // Programs made and deleted faster than their code is optimised would otherwise pile up here.
  sort_out_replacements();
  replacements_.push_back(std::move(variant));
  ++held_replacements_;
  release_replacements(lock);
}

void lp_build_threads::release_replacements(std::unique_lock<std::mutex>& lock) {
  if (!queue_.empty() || first_builds_running_ || is_closing_) return;
  const size_t count = std::exchange(held_replacements_, 0);
  lock.unlock();
  // Each job builds whichever replacement is next.
  for (size_t i = 0; i < count; ++i)
    replacing_.add_job(this, nullptr,
                       [](void* threads, void*, int) { static_cast<lp_build_threads*>(threads)->build_replacement(); });
  lock.lock();
}

bool lp_build_threads::build_replacement() {
  std::unique_lock lock(mutex_);
  ref<lp_fs_variant> variant;
  while (!replacements_.empty() && !variant) {
    variant = std::move(replacements_.front());
    replacements_.pop_front();
    // Once closing, what is left is built for the disk cache alone.
    if (is_closing_) continue;
    if (variant->code.is_built())
      variant.reset();
    else if (is_unwanted(variant))
      set_aside(std::move(variant));
  }
  held_replacements_ = std::min(held_replacements_, replacements_.size());
  if (!variant) return false;
  lock.unlock();
  variant->code.build_deferred();
  return true;
}

void lp_build_threads::sort_out_replacements() {
  std::deque<ref<lp_fs_variant>> waiting;
  for (ref<lp_fs_variant>& variant : replacements_) {
    if (variant->code.is_built()) continue;
    if (is_unwanted(variant))
      set_aside(std::move(variant));
    else
      waiting.push_back(std::move(variant));
  }
  replacements_ = std::move(waiting);
  held_replacements_ = std::min(held_replacements_, replacements_.size());
}

void lp_build_threads::set_aside(ref<lp_fs_variant> variant) {
  if (!variant->code.is_kept()) return variant->code.abandon();
  set_aside_.push_back(std::move(variant));
  if (set_aside_.size() <= max_set_aside) return;
  // The quick variant may still hold it, and a scene the quick variant.
  set_aside_.front()->code.abandon();
  set_aside_.pop_front();
}

void lp_build_threads::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    arrived_.wait(lock, [&] { return is_closing_ || !queue_.empty(); });
    if (is_closing_) return;
    std::erase_if(queue_, [](const first_build& build) { return is_abandoned(build.variant); });
    if (queue_.empty()) {
      release_replacements(lock);
      continue;
    }
    // A variant that shares code waits for its source, and would hold this thread up meanwhile.
    auto next = std::ranges::find_if(
        queue_, [](const first_build& build) { return !build.source || build.source->code.is_built(); });
    if (next == queue_.end()) next = queue_.begin();
    ref<lp_fs_variant> variant = std::move(next->variant);
    queue_.erase(next);
    ++first_builds_running_;
    lock.unlock();
    variant->code.build_deferred();
    variant.reset();
    lock.lock();
    --first_builds_running_;
    release_replacements(lock);
  }
}

}  // namespace brelind
