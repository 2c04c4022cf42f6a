// The shared driver tests, with every context of lanepipe behind the threaded context.
#include "drivers/lanepipe/lanepipe.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "support/driver_suite/suite.h"

namespace brelind {

pipe_screen* create_tested_screen(soft_winsys& winsys) {
  pipe_screen* screen = lanepipe_create_screen(winsys);
  if (screen) tc_wrap_screen_contexts(*screen);
  return screen;
}

}  // namespace brelind
