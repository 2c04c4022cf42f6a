// The shared driver tests, with every context of spanpipe behind the threaded context.
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "support/driver_suite/suite.h"

namespace brelind {

pipe_screen* create_tested_screen(soft_winsys& winsys) {
  pipe_screen* screen = spanpipe_create_screen(winsys);
  if (screen) tc_wrap_screen_contexts(*screen);
  return screen;
}

}  // namespace brelind
