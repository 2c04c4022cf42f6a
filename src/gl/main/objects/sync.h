// Sync objects: fences in the command stream. A GLsync is the object's address,
// which is looked up in the share group's set before it is trusted.
#pragma once

#include <string>

#include "khronos/gl.h"
#include "util/simple_mutex.h"

namespace brelind {

struct fence_handle;
struct gl_context;

struct gl_sync_object {
  // Guarded by shared_state::mutex.
  int ref_count = 1;
  bool delete_pending = false;

  std::string label;
  simple_mutex mutex;             // guards `fence`
  fence_handle* fence = nullptr;  // null once it is known to have signalled
};

// Keeps the object of a handle alive for the length of a call. It is false if the handle is not valid.
class held_sync_object {
 public:
  held_sync_object(gl_context& ctx, const void* handle);
  held_sync_object(const held_sync_object&) = delete;
  ~held_sync_object();

  explicit operator bool() const { return object_ != nullptr; }
  gl_sync_object& operator*() const { return *object_; }
  gl_sync_object* operator->() const { return object_; }

 private:
  gl_context& ctx_;
  gl_sync_object* object_ = nullptr;
};

}  // namespace brelind
