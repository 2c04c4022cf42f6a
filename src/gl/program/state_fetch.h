// Reads the GL state that a program's parameters refer to.
#pragma once

#include <span>

#include "compiler/program/parameter_list.h"

namespace brelind {

struct context_constants;
struct gl_context;

// Writes the value of one reference: four components for each element, but one for a spot cutoff.
void fetch_state_value(gl_context& ctx, const state_tokens& tokens, constant_value* destination);

// Refreshes the values of the list's state entries, in its own storage or in a constant buffer being filled.
void load_state_parameters(gl_context& ctx, parameter_list& list);
void upload_state_parameters(gl_context& ctx, const parameter_list& list, std::span<constant_value> destination);

// Merges runs of adjacent state entries whose values lie together into array references, so that one fetch fills
// a whole run. The values do not move, so the list's offsets must be final.
void optimize_state_parameters(const context_constants& consts, parameter_list& list);

}  // namespace brelind
