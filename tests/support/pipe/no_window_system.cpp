/*
 * Supplies a window system whose two factory methods ignore their arguments and return null, so
 * that a screen built on it must do without display targets.
 */
#include "support/pipe/no_window_system.h"

namespace brelind {
namespace {

class no_window_system final : public soft_winsys {
  std::unique_ptr<display_target> create_target(pipe_format, uint32_t, uint32_t, uint32_t, const void*) override {
    return nullptr;
  }
  std::unique_ptr<display_target> import_target(const pipe_resource&, const winsys_handle&) override { return nullptr; }
};

}  // namespace

std::unique_ptr<soft_winsys> create_no_window_system() { return std::make_unique<no_window_system>(); }

}  // namespace brelind
