#include "drivers/lanepipe/lanepipe.h"
#include "support/driver_suite/suite.h"

namespace brelind {

pipe_screen* create_tested_screen(soft_winsys& winsys) { return lanepipe_create_screen(winsys); }

}  // namespace brelind
