// The back end that keeps display targets in memory, shared with the X server where the loader can use that,
// and presents them through the loader's image callbacks. Its drawables are dri_drawable records.
#pragma once

#include "brelind/loader.h"
#include "pipe/interface/soft_winsys.h"

namespace brelind {

// `loader` may be null.
std::unique_ptr<soft_winsys> create_dri_winsys(const dri_swrast_loader* loader);

}  // namespace brelind
