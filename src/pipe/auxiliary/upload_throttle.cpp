/*
 * Upload sizes add up in an open batch, which is flushed and given a fence once it would outgrow
 * its share; waiting on the oldest fences keeps the total within the limit.
 */
#include "pipe/auxiliary/upload_throttle.h"

namespace brelind {
namespace {

constexpr size_t max_batches = 10;

}  // namespace

upload_throttle::~upload_throttle() {
  while (!flushed_.empty()) retire_oldest(false);
}

void upload_throttle::retire_oldest(bool wait) {
  batch& oldest = flushed_.front();
  if (wait) oldest.fence.finish(PIPE_TIMEOUT_INFINITE, &pipe_);
  flushed_size_ -= oldest.size;
  flushed_.pop_front();
}

void upload_throttle::account(uint64_t size) {
  if (byte_limit_ == 0) return;
  while (!flushed_.empty() && flushed_size_ + unflushed_size_ + size > byte_limit_) retire_oldest(true);

  // Batches are sized so that half of them make up the limit.
  if (unflushed_size_ && unflushed_size_ + size > byte_limit_ / (max_batches / 2)) {
    // With a limit of 100 the share is 20: 15 pending bytes and an upload of 10 flush the 15 as a
    // batch, and the 10 start the next one.
    pipe_.flush(&pipe_, flushed_.emplace_back(pipe_fence(pipe_.screen), unflushed_size_).fence.receive(),
                PIPE_FLUSH_ASYNC);
    flushed_size_ += std::exchange(unflushed_size_, 0);
    if (flushed_.size() == max_batches) retire_oldest(true);
  }
  unflushed_size_ += size;
}

}  // namespace brelind
