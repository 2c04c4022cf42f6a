// State that each thread has for itself, such as its current context.
#pragma once

#include <pthread.h>

namespace brelind {

// The calling thread's T, destroyed when the thread ends. Unlike a thread_local it is left alone when the process
// exits: by then the application may have closed the display that releasing a context would talk to.
template <class T>
T& per_thread() {
  static const pthread_key_t key = [] {
    pthread_key_t created;
    pthread_key_create(&created, [](void* state) { delete static_cast<T*>(state); });
    return created;
  }();
  auto* state = static_cast<T*>(pthread_getspecific(key));
  if (!state) pthread_setspecific(key, state = new T);
  return *state;
}

}  // namespace brelind
