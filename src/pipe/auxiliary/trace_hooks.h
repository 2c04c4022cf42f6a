// The trace writer's switch, for code below the trace driver whose own driver calls, made for no call of its
// caller's, would crowd a trace. The trace driver installs the table once it writes a trace; until then, and in
// programs without the trace driver, there is none, and a pause changes nothing.
#pragma once

namespace brelind {

struct trace_hooks {
  bool (*is_dumping)();
  void (*suspend_dumping)();
  void (*resume_dumping)();
};

// The table must outlive every pause.
void install_trace_hooks(const trace_hooks& hooks);

// Keeps the calls made in its lifetime out of the trace, when a trace is being written.
class trace_pause {
 public:
  trace_pause();
  ~trace_pause();
  trace_pause(const trace_pause&) = delete;
  trace_pause& operator=(const trace_pause&) = delete;

 private:
  const trace_hooks* suspended_;  // null when writing was not on
};

}  // namespace brelind
