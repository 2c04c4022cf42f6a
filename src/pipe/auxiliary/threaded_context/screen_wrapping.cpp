// Wrapping every context of a software driver's screen, for the frontend and for tests.
#include <memory>
#include <mutex>
#include <vector>

#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "util/slab_pool.h"

namespace brelind {
namespace {

struct wrapped_screen {
  pipe_screen* screen;
  decltype(pipe_screen::context_create) create_driver_context;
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

pipe_context* create_wrapped_context(pipe_screen* screen, void* priv, uint32_t flags) {
  wrapped_screens& all = registry();
  decltype(pipe_screen::context_create) create = nullptr;
  slab_parent_pool* pool = nullptr;
  {
    std::lock_guard guard(all.mutex);
    for (wrapped_screen& entry : all.screens)
      if (entry.screen == screen) create = entry.create_driver_context, pool = entry.transfer_pool.get();
  }
  if (!create) return nullptr;
  return tc_context_wrap(create(screen, priv, flags), *pool, nullptr, nullptr, nullptr);
}

}  // namespace

void tc_wrap_screen_contexts(pipe_screen& screen) {
  if (screen.context_create == create_wrapped_context) return;
  wrapped_screens& all = registry();
  std::lock_guard guard(all.mutex);
  std::erase_if(all.screens, [&](const wrapped_screen& entry) { return entry.screen == &screen; });
  all.screens.push_back(
      {&screen, screen.context_create,
       std::make_unique<slab_parent_pool>(TC_TRANSFER_POOL_ITEM_SIZE, TC_TRANSFER_POOL_ITEMS_PER_PAGE)});
  screen.context_create = create_wrapped_context;
}

}  // namespace brelind
