// What is given up when memory runs out part way through LLVM's work. LLVM is built without exceptions, so an
// allocation that throws may leave its records half changed, and freeing them could crash: they are never freed.
#pragma once

#include <exception>
#include <utility>

namespace brelind {

// Keeps the leak checker from reporting the heap object, and what it reaches, when the process ends.
void brelvm_abandon(const void* object);

// An LLVM object that lives for one piece of LLVM's work in a scope of ours. It is deleted when the scope ends as
// usual, and abandoned when an exception leaves the scope: the work may have stopped part way through changing it.
template <class T>
class brelvm_scoped_work {
 public:
  template <class... Arguments>
  explicit brelvm_scoped_work(Arguments&&... arguments) : object_(new T(std::forward<Arguments>(arguments)...)) {}
  ~brelvm_scoped_work() {
    if (std::uncaught_exceptions() > exceptions_at_start_)
      brelvm_abandon(object_);
    else
      delete object_;
  }
  brelvm_scoped_work(const brelvm_scoped_work&) = delete;
  brelvm_scoped_work& operator=(const brelvm_scoped_work&) = delete;

  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  int exceptions_at_start_ = std::uncaught_exceptions();
  T* object_;
};

}  // namespace brelind
