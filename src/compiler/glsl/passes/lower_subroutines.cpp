// Replaces each call through a subroutine uniform by a chain of ifs that compare the uniform with the index of every
// function that it can select.
#include <algorithm>

#include "compiler/glsl/ir/notation.h"
#include "compiler/glsl/ir/visitor.h"
#include "compiler/glsl/parse/parse_state.h"
#include "compiler/glsl/passes/passes.h"

namespace brelind {
namespace {

using namespace ir_notation;

// Builds one chain of tests for the call, in the order of state.subroutine_functions. When no
// function qualifies the chain stays empty and the call is simply removed.
void lower_indirect_call(ir_call& call, const glsl_parse_state& state) {
  const glsl_type* subroutine_type = glsl_type_strip_arrays(call.subroutine_variable->type);
  ir_list chain;
  ir_list* otherwise = &chain;
  for (const ir_function* function : state.subroutine_functions) {
    if (!std::ranges::count(function->subroutine_types, subroutine_type)) continue;
    ir_function_signature* callee = ir_function_exact_matching_signature(function, &state, call.callee->parameters);
    if (!callee) continue;
    // The call is cloned for every candidate because each branch needs arguments of its own.
    ir_call* direct = call.clone(tree_parent(&call));
    // Taken before the clone's fields are cleared below; the index then serves the comparison
    // instead of the call.
    const value selector =
        direct->subroutine_array_index ? value(direct->subroutine_array_index) : call.subroutine_variable;
    direct->callee = callee;
    direct->subroutine_variable = nullptr;
    direct->subroutine_array_index = nullptr;
    ir_if* test = ir_build_if(equal(subroutine_to_int(selector), function->subroutine_index).node(), direct);
    otherwise->push_back(*test);
    // The next test goes into this one's else branch. Indices 0 and 2 give if (s == 0) f0 else if
    // (s == 2) f2, and any other value calls nothing.
    otherwise = &test->else_instructions;
  }
  chain.move_before(call);
  list_remove(call);
}

}  // namespace

// The functions must have been numbered before this, since the comparisons use subroutine_index as
// it stands.
void lower_subroutine(ir_list& instructions, glsl_parse_state& state) {
  if (state.subroutine_types.empty()) return;
  for (ir_instruction& root : removable(instructions))
    ir_visit_tree(root, nullptr, [&](ir_instruction& node) {
      if (auto* call = node.as<ir_call>(); call && call->subroutine_variable) lower_indirect_call(*call, state);
    });
}

}  // namespace brelind
