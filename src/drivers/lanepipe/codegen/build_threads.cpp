#include "drivers/lanepipe/codegen/build_threads.h"

#include "drivers/lanepipe/codegen/fragment_variant.h"

namespace brelind {

lp_build_threads::lp_build_threads(unsigned thread_count) {
  threads_.reserve(thread_count);
  for (unsigned i = 0; i < thread_count; ++i) threads_.emplace_back([this] { work(); });
}

lp_build_threads::~lp_build_threads() {
  {
    const std::lock_guard lock(mutex_);
    is_closing_ = true;
  }
  arrived_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void lp_build_threads::add(ref<lp_fs_variant> variant) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(variant));
  }
  arrived_.notify_one();
}

void lp_build_threads::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    arrived_.wait(lock, [&] { return is_closing_ || !queue_.empty(); });
    if (is_closing_) return;
    ref<lp_fs_variant> variant = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    variant->code.build_deferred();
    variant.reset();
    lock.lock();
  }
}

}  // namespace brelind
