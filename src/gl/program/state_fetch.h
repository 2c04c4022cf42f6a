// Reads the GL state that a program's parameters refer to.
#pragma once

#include "compiler/program/parameter_list.h"

namespace brelind {

struct gl_context;

// Refreshes the values of the list's state entries.
void load_state_parameters(gl_context& ctx, parameter_list& list);

}  // namespace brelind
