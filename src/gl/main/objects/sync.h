// Sync objects: fences in the command stream. A GLsync is the object's address,
// which is looked up in the share group's set before it is trusted.
#pragma once

#include <string>

#include "khronos/gl.h"
#include "pipe/interface/fence.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct gl_context;

// The share group's table of handles holds the handle's reference, until glDeleteSync. Every lookup goes through that
// table under the group's mutex, so that a lookup never revives an object on its way out.
struct gl_sync_object : ref_counted<gl_sync_object> {
  explicit gl_sync_object(pipe_screen* screen) : fence(screen) {}

  std::string label;
  simple_mutex mutex;  // guards `fence`
  pipe_fence fence;    // null once it is known to have signalled
};

// Keeps the object of a handle alive for the length of a call. It is false if the handle is not valid.
class held_sync_object {
 public:
  held_sync_object(gl_context& ctx, const void* handle);
  held_sync_object(const held_sync_object&) = delete;

  explicit operator bool() const { return bool(object_); }
  gl_sync_object& operator*() const { return *object_; }
  gl_sync_object* operator->() const { return object_.get(); }

 private:
  ref<gl_sync_object> object_;
};

// A new fence after the commands so far, as glFenceSync makes it once its arguments have passed.
GLsync fence_sync(gl_context& ctx);

}  // namespace brelind
