// The shared driver tests, with spanpipe's vertex and geometry shaders compiled by the draw module.
#include "drivers/spanpipe/resource.h"
#include "drivers/spanpipe/spanpipe.h"
#include "support/driver_suite/suite.h"

namespace brelind {

pipe_screen* create_tested_screen(soft_winsys& winsys) {
  pipe_screen* screen = spanpipe_create_screen(winsys);
  if (screen) static_cast<spanpipe_screen*>(screen)->use_llvm = true;
  return screen;
}

}  // namespace brelind
