// The trace writer's switch, for code below the trace driver whose own driver calls, made for no call of its
// caller's, would crowd a trace. The trace driver installs the table once it writes a trace; until then, and in
// programs without the trace driver, there is none, and a pause changes nothing.
#pragma once

#include <memory>

namespace brelind {

struct pipe_context;

// One thread's suspended writing; only the trace writer sees into it.
struct trace_suspension;

struct trace_hooks {
  // Suspends the writing of the calling thread's calls when it is on; null, and nothing changed, when it was off.
  trace_suspension* (*suspend)();
  // Lifts a suspension, on its own thread or on another: then while its own thread makes none of the calls it hides,
  // and before that thread ends.
  void (*resume)(trace_suspension*);
};

// The table must outlive every pause.
void install_trace_hooks(const trace_hooks& hooks);

// Keeps the calls made on `pipe` in its lifetime out of the trace, when a trace is being written. They are paused on
// the calling thread and, where the context has `callback`, also in the order of its calls, on whichever thread
// runs them: a threaded context above the trace driver replays them later on its driver thread, and a suspension
// begun there may end on the calling thread, which runs the last batch when it waits for the context.
class trace_pause {
 public:
  explicit trace_pause(pipe_context& pipe);
  ~trace_pause();
  trace_pause(const trace_pause&) = delete;
  trace_pause& operator=(const trace_pause&) = delete;

  struct ordered_suspension;

 private:
  pipe_context& pipe_;
  const trace_hooks* hooks_;     // null when no trace is written
  trace_suspension* suspended_;  // the calling thread's; null when its writing was not on
  // Shared by the two callbacks, until the second frees it; null when the context has no `callback`.
  std::unique_ptr<ordered_suspension> ordered_;
};

}  // namespace brelind
