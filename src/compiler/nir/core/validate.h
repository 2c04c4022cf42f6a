// Checks the invariants of a shader: use lists, dominance, phis, control-flow edges, operand shapes, deref types,
// and that the block numbers and dominators which claim to be valid are. It changes only stale metadata.
#pragma once

#include <source_location>
#include <string>

namespace brelind {

struct nir_shader;

// One line for each broken invariant; empty for a valid shader.
std::string nir_validation_errors(nir_shader* shader);

// Prints the shader and its errors to standard error and aborts, if there are any.
void nir_validate_or_abort(nir_shader* shader, std::source_location where = std::source_location::current());

}  // namespace brelind
