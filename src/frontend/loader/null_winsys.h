// A back end that makes no display targets, for screens that never show anything.
#pragma once

#include <memory>

#include "pipe/interface/soft_winsys.h"

namespace brelind {

std::unique_ptr<soft_winsys> create_null_winsys();

}  // namespace brelind
