// Sole ownership of driver objects that are destroyed through an operation, not deleted: screens, contexts and video
// objects through their own `destroy`, queries through their context's. A driver that wraps another holds the
// wrapped driver's objects in these, so that destroying the wrapper destroys each of them once.
#pragma once

#include <memory>

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

template <class T>
struct self_destroyer {
  void operator()(T* object) const { object->destroy(object); }
};

using pipe_screen_ptr = std::unique_ptr<pipe_screen, self_destroyer<pipe_screen>>;
using pipe_context_ptr = std::unique_ptr<pipe_context, self_destroyer<pipe_context>>;

// A query and the context that made it, which destroys it and must outlive it.
struct query_destroyer {
  pipe_context* context = nullptr;
  void operator()(query_object* query) const { context->destroy_query(context, query); }
};
using pipe_query_ptr = std::unique_ptr<query_object, query_destroyer>;

}  // namespace brelind
