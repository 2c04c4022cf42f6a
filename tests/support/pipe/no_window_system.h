// A window system for the screens that tests make without windows: it gives no display targets.
#pragma once

#include <memory>

#include "pipe/interface/soft_winsys.h"

namespace brelind {

std::unique_ptr<soft_winsys> create_no_window_system();

}  // namespace brelind
