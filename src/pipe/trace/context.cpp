#include <new>

#include "pipe/trace/trace_objects.h"
#include "pipe/trace/traced_call.h"

namespace brelind {
namespace {

void trace_context_destroy(pipe_context* pipe);

// Draws and launches flush the file first, so that a crash in the driver leaves their call in it.
template <auto Operation>
constexpr bool flushes_file_first = [] {
  constexpr std::string_view method = operation_text<Operation>::method;
  return method == "draw_vbo" || method == "draw_vertex_state" || method == "launch_grid" ||
         method == "draw_mesh_tasks";
}();

template <auto Operation, class Signature = decltype(Operation)>
struct traced;
template <auto Operation, class Result, class... Arguments>
struct traced<Operation, Result (*pipe_context::*)(pipe_context*, Arguments...)> {
  static Result call(pipe_context* pipe, Arguments... arguments) {
    pipe_context* driver = trace_context_of(pipe).driver;
    return trace_call<Operation, driver_call_place::inside>(
        "pipe_context", "pipe", driver,
        [&]() -> Result {
          if constexpr (flushes_file_first<Operation>) trace_flush_file();
          return (driver->*Operation)(driver, arguments...);
        },
        arguments...);
  }
};

void trace_context_destroy(pipe_context* pipe) {
  trace_context* context = &trace_context_of(pipe);
  pipe_context* driver = context->driver;
  trace_call<&pipe_context::destroy, driver_call_place::last>("pipe_context", "pipe", driver,
                                                              [&] { driver->destroy(driver); });
  delete context;
}

// The fence that the driver stored is the result; an end-of-frame flush moves the trigger.
void trace_flush(pipe_context* pipe, fence_handle** fence, uint32_t flags) {
  pipe_context* driver = trace_context_of(pipe).driver;
  if (trace_call_in_progress()) return driver->flush(driver, fence, flags);
  trace_begin_call("pipe_context", "flush");
  trace_begin_arg("pipe");
  trace_write_ptr(driver);
  trace_end_arg();
  trace_begin_arg("flags");
  trace_write_uint(flags);
  trace_end_arg();
  driver->flush(driver, fence, flags);
  if (fence) {
    trace_begin_ret();
    trace_write_ptr(*fence);
    trace_end_ret();
  }
  trace_end_call();
  if (flags & PIPE_FLUSH_END_OF_FRAME) trace_check_trigger();
}

}  // namespace

pipe_context* trace_wrap_context(trace_screen& screen, pipe_context* driver) {
  if (!driver) return nullptr;
  if (!trace_enabled()) return driver;
  auto* context = new (std::nothrow) trace_context;
  if (!context) return driver;
  context->screen = &screen;
  context->priv = driver->priv;
  context->stream_uploader = driver->stream_uploader;
  context->const_uploader = driver->const_uploader;
  context->driver = driver;
  // An operation that the driver left empty stays empty.
  for_each_context_operation([&]<auto Operation, operation_presence>(const char*) {
    if (driver->*Operation) context->*Operation = traced<Operation>::call;
  });
  context->destroy = trace_context_destroy;
  if (driver->flush) context->flush = trace_flush;
  return context;
}

pipe_context* trace_unwrap_context(pipe_context* pipe) {
  return pipe && pipe->destroy == trace_context_destroy ? trace_context_of(pipe).driver : pipe;
}

}  // namespace brelind
