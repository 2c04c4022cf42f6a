#include "pipe/auxiliary/trace_hooks.h"

#include <atomic>

namespace brelind {
namespace {

// Contexts on other threads may pause while the trace driver installs the table.
std::atomic<const trace_hooks*> installed_hooks{nullptr};

}  // namespace

void install_trace_hooks(const trace_hooks& hooks) { installed_hooks.store(&hooks, std::memory_order_release); }

trace_pause::trace_pause() {
  const trace_hooks* hooks = installed_hooks.load(std::memory_order_acquire);
  // Writing that was off stays off afterwards: only what this pause stopped is started again.
  suspended_ = hooks && hooks->is_dumping() ? hooks : nullptr;
  if (suspended_) suspended_->suspend_dumping();
}

trace_pause::~trace_pause() {
  if (suspended_) suspended_->resume_dumping();
}

}  // namespace brelind
