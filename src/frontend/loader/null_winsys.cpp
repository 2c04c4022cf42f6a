/*
 * Refuses every request for a display target by returning null, and reports no format as
 * supported, so a caller that asks first has no reason to try.
 */
#include "frontend/loader/null_winsys.h"

#include "util/debug/log.h"

namespace brelind {
namespace {

class null_winsys final : public soft_winsys {
 public:
  bool is_displaytarget_format_supported(uint32_t, pipe_format) const override { return false; }

  std::unique_ptr<display_target> create_target(pipe_format, uint32_t, uint32_t, uint32_t, const void*) override {
    print_message(message_stream::standard_error, "null_sw_displaytarget_create() returning NULL\n");
    return nullptr;
  }
  // Unlike the two methods around it, a refused import prints nothing.
  std::unique_ptr<display_target> import_target(const pipe_resource&, const winsys_handle&) override { return nullptr; }
  std::unique_ptr<display_target> wrap_memory(pipe_format, uint32_t, uint32_t, uint32_t, void*) override {
    print_message(message_stream::standard_error, "null_sw_displaytarget_create_mapped() returning NULL\n");
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<soft_winsys> create_null_winsys() { return std::make_unique<null_winsys>(); }

}  // namespace brelind
