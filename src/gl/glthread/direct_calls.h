// Calls that the GL thread cannot record: it waits for the worker and executes them on the application's thread.
#pragma once

#include "gl/glapi/dispatch_table.h"
#include "gl/glthread/lifecycle.h"
#include "gl/records/context/context.h"

namespace brelind {

// Executes the slot's entry of the direct table once everything recorded before has been executed.
template <auto Slot, class... Arguments>
decltype(auto) glthread_call_directly(gl_context& ctx, Arguments... arguments) {
  glthread_finish(ctx);
  return (ctx.dispatch.current->*Slot)(arguments...);
}

}  // namespace brelind
