// One driconf XML file:
//   <driconf> <device driver="..."> <application executable="..."> <option name="..." value="..."/> ...
// where an <engine> may stand in place of the <application>.
#pragma once

#include "util/config/driconf.h"

namespace brelind {

// Sets the options inside the elements that match `target`. What precedes an error in the file stays applied.
void driconf_apply_file(driconf_option_cache& cache, const driconf_target& target, const char* path);

}  // namespace brelind
