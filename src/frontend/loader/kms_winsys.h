// The back end that keeps display targets in the dumb buffers of a DRM device. The client scans them out itself.
#pragma once

#include "frontend/loader/drm_device.h"
#include "pipe/interface/soft_winsys.h"

namespace brelind {

std::unique_ptr<soft_winsys> create_kms_winsys(std::unique_ptr<drm_device> device);

}  // namespace brelind
