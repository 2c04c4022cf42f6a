// Finds static recursion, which GLSL forbids. The search of the call graph is apart from the IR, so that the linker
// can use it on whole programs.
#pragma once

#include <span>
#include <vector>

#include "compiler/glsl/ir/instruction.h"

namespace brelind {

struct glsl_parse_state;

struct call_graph_edge {
  unsigned caller;
  unsigned callee;
};

// The functions, numbered from 0, that lie on a cycle of calls or on a path from one cycle to another; ascending.
std::vector<unsigned> call_graph_find_recursive(unsigned function_count, std::span<const call_graph_edge> calls);

// The same for the signatures of one shader, in order of first appearance.
std::vector<const ir_function_signature*> ir_find_recursive_signatures(const ir_list& instructions);

// Reports a compile error for each of them.
void detect_static_recursion(glsl_parse_state* state, const ir_list& instructions);

}  // namespace brelind
