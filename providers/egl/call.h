// What every EGL entry point shares: the lock, error reporting, attribute lists and handles.
//
// An entry point is a body run by egl_call. The body reports an error by throwing it with require() or fail();
// egl_call turns that into the thread's error code and the call's failure value.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "khronos/egl.h"

namespace brelind {

struct egl_error {
  EGLint code;
};

[[noreturn]] inline void fail(EGLint code) { throw egl_error{code}; }

inline void require(bool condition, EGLint code) {
  if (!condition) fail(code);
}

void set_egl_error(EGLint code);

// Guards every display and its objects. It is not held while a call waits for rendering.
std::mutex& egl_mutex();

template <class Result, class Body>
Result egl_call_unlocked(Result failure, Body body) {
  try {
    set_egl_error(EGL_SUCCESS);
    return body();
  } catch (const egl_error& error) {
    set_egl_error(error.code);
  } catch (const std::bad_alloc&) {
    set_egl_error(EGL_BAD_ALLOC);
  }
  return failure;
}

template <class Body>
auto locked(Body body) {
  const std::scoped_lock lock(egl_mutex());
  return body();
}

// Runs `body` under the lock. A body without a result makes an EGLBoolean call; otherwise failure gives null.
template <class Body>
auto egl_call(Body body) {
  using result = decltype(body());
  if constexpr (std::is_void_v<result>)
    return egl_call_unlocked<EGLBoolean>(EGL_FALSE, [&] { return locked(body), EGL_TRUE; });
  else
    return egl_call_unlocked(result{}, [&] { return locked(body); });
}

using attribute_list = std::vector<std::pair<EGLAttrib, EGLAttrib>>;

// Reads a list of EGLint or EGLAttrib pairs that ends with EGL_NONE, or is null.
template <class Word>
attribute_list read_attributes(const Word* words) {
  attribute_list attributes;
  for (; words && words[0] != EGL_NONE; words += 2) attributes.emplace_back(words[0], words[1]);
  return attributes;
}

inline bool boolean_attribute(EGLAttrib value) {
  require(value == EGL_TRUE || value == EGL_FALSE, EGL_BAD_ATTRIBUTE);
  return value == EGL_TRUE;
}

// The live objects of one kind. A handle is the object's address, and is followed only when it is listed here.
// An object outlives its handle for as long as a thread has it current or waits on it.
template <class Object, EGLint BadHandle>
class handle_table {
 public:
  void* add(std::shared_ptr<Object> object) {
    void* handle = object.get();
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  Object* find(void* handle) const {
    const auto entry = objects_.find(handle);
    return entry == objects_.end() ? nullptr : entry->second.get();
  }

  std::shared_ptr<Object> at(void* handle) const {
    require(objects_.contains(handle), BadHandle);
    return objects_.at(handle);
  }

  void remove(void* handle) { require(objects_.erase(handle) != 0, BadHandle); }

  auto begin() const { return objects_.begin(); }
  auto end() const { return objects_.end(); }

 private:
  std::map<void*, std::shared_ptr<Object>> objects_;
};

}  // namespace brelind
