// Reads the GL state that a program's parameters refer to.
#pragma once

#include <span>

#include "compiler/program/parameter_list.h"

namespace brelind {

struct gl_context;

// Writes the value of one reference: four components for each element, but one for a spot cutoff.
void fetch_state_value(gl_context& ctx, const state_tokens& tokens, constant_value* destination);

// Refreshes the values of the list's state entries, in its own storage or in a constant buffer being filled.
void load_state_parameters(gl_context& ctx, parameter_list& list);
void upload_state_parameters(gl_context& ctx, const parameter_list& list, std::span<constant_value> destination);

}  // namespace brelind
