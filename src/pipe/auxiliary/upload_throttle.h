// Limits the bytes of texture uploads that a context has in flight, by flushing and waiting for older ones.
#pragma once

#include <deque>

#include "pipe/interface/context.h"
#include "pipe/interface/fence.h"

namespace brelind {

class upload_throttle {
 public:
  // A limit of 0 turns it off.
  upload_throttle(pipe_context& pipe, uint64_t byte_limit) : pipe_(pipe), byte_limit_(byte_limit) {}
  upload_throttle(const upload_throttle&) = delete;
  ~upload_throttle();

  // Comes before an upload of that many bytes.
  void account(uint64_t size);

 private:
  struct batch {
    pipe_fence fence;
    uint64_t size;
  };

  void retire_oldest(bool wait);

  pipe_context& pipe_;
  const uint64_t byte_limit_;
  std::deque<batch> flushed_;
  uint64_t flushed_size_ = 0, unflushed_size_ = 0;
};

}  // namespace brelind
