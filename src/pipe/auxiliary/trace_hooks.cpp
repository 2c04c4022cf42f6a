#include "pipe/auxiliary/trace_hooks.h"

#include <atomic>
#include <new>

#include "pipe/interface/context.h"

namespace brelind {

// What the suspending callback found, for the lifting one, which may run on another thread.
struct trace_pause::ordered_suspension {
  const trace_hooks& hooks;
  trace_suspension* suspended = nullptr;
};

namespace {

// Contexts on other threads may pause while the trace driver installs the table.
std::atomic<const trace_hooks*> installed_hooks{nullptr};

void suspend_in_order(void* data) {
  auto& ordered = *static_cast<trace_pause::ordered_suspension*>(data);
  ordered.suspended = ordered.hooks.suspend();
}

void resume_in_order(void* data) {
  const std::unique_ptr<trace_pause::ordered_suspension> ordered(static_cast<trace_pause::ordered_suspension*>(data));
  if (ordered->suspended) ordered->hooks.resume(ordered->suspended);
}

}  // namespace

void install_trace_hooks(const trace_hooks& hooks) { installed_hooks.store(&hooks, std::memory_order_release); }

// Writing that was off stays off afterwards: only what this pause stopped is started again.
trace_pause::trace_pause(pipe_context& pipe)
    : pipe_(pipe),
      hooks_(installed_hooks.load(std::memory_order_acquire)),
      suspended_(hooks_ ? hooks_->suspend() : nullptr) {
  // Without a trace, the context gets no callbacks; a pause that cannot be ordered still covers this thread.
  if (!hooks_ || !pipe.callback) return;
  ordered_.reset(new (std::nothrow) ordered_suspension{*hooks_});
  if (ordered_) pipe.callback(&pipe, suspend_in_order, ordered_.get(), false);
}

trace_pause::~trace_pause() {
  if (ordered_) pipe_.callback(&pipe_, resume_in_order, ordered_.release(), false);
  if (suspended_) hooks_->resume(suspended_);
}

}  // namespace brelind
