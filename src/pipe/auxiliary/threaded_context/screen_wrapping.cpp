// Wrapping every context of a software driver's screen, for the frontend and for tests. The screen's operations
// that take a context are given the driver's context behind the wrapper.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>
#include <vector>

#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "util/memory/slab_pool.h"

namespace brelind {
namespace {

struct wrapped_screen {
  pipe_screen* screen;
  std::unique_ptr<pipe_screen> driver;              // the screen's own operations
  std::unique_ptr<slab_parent_pool> transfer_pool;  // outlives the contexts, which go before their screen
};

struct wrapped_screens {
  std::mutex mutex;
  std::vector<wrapped_screen> screens;  // a screen made at the address of a destroyed one replaces its entry
};

// Never destroyed: contexts may outlive the static destructors.
wrapped_screens& registry() {
  static wrapped_screens& screens = *new wrapped_screens;
  return screens;
}

wrapped_screen& entry_of(pipe_screen* screen) {
  wrapped_screens& all = registry();
  std::lock_guard guard(all.mutex);
  return *std::find_if(all.screens.begin(), all.screens.end(),
                       [&](const wrapped_screen& entry) { return entry.screen == screen; });
}

pipe_context* create_wrapped_context(pipe_screen* screen, void* priv, uint32_t flags) {
  wrapped_screen& entry = entry_of(screen);
  return tc_context_wrap(entry.driver->context_create(screen, priv, flags), *entry.transfer_pool, nullptr, nullptr,
                         nullptr);
}

template <class Member>
struct screen_signature;
template <class Result, class... Arguments>
struct screen_signature<Result (*pipe_screen::*)(pipe_screen*, Arguments...)> {
  using result = Result;
  using arguments = std::tuple<Arguments...>;
};

template <class T>
T unwrapped(T argument) {
  if constexpr (std::is_same_v<T, pipe_context*>)
    return tc_sync_and_unwrap(argument);
  else
    return argument;
}

// The screen's operations that take a context see the driver's, once it has caught up with the recorded calls.
template <auto Operation, class Arguments = typename screen_signature<decltype(Operation)>::arguments>
struct unwrapping;
template <auto Operation, class... Arguments>
struct unwrapping<Operation, std::tuple<Arguments...>> {
  static constexpr bool takes_context = (std::is_same_v<Arguments, pipe_context*> || ...);

  static typename screen_signature<decltype(Operation)>::result call(pipe_screen* screen, Arguments... arguments) {
    return (entry_of(screen).driver.get()->*Operation)(screen, unwrapped<Arguments>(arguments)...);
  }
};

}  // namespace

// Out of memory, the screen stays as it is.
void tc_wrap_screen_contexts(pipe_screen& screen) {
  if (screen.context_create == create_wrapped_context) return;
  wrapped_screens& all = registry();
  std::lock_guard guard(all.mutex);
  std::erase_if(all.screens, [&](const wrapped_screen& entry) { return entry.screen == &screen; });
  try {
    auto driver = std::make_unique<pipe_screen>();
    for_each_screen_operation(
        [&]<auto Operation, auto...>(const char*) { driver.get()->*Operation = screen.*Operation; });
    all.screens.push_back(
        {&screen, std::move(driver),
         std::make_unique<slab_parent_pool>(TC_TRANSFER_POOL_ITEM_SIZE, TC_TRANSFER_POOL_ITEMS_PER_PAGE)});
  } catch (const std::bad_alloc&) {
    return;
  }
  for_each_screen_operation([&]<auto Operation, auto...>(const char*) {
    if constexpr (unwrapping<Operation>::takes_context)
      if (screen.*Operation) screen.*Operation = &unwrapping<Operation>::call;
  });
  screen.context_create = create_wrapped_context;
}

}  // namespace brelind
