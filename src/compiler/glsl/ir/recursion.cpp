/*
 * Builds the graph of calls between signatures and finds those on a cycle or between cycles. A
 * visitor numbers the signatures as it meets them and records an edge for each call made inside a
 * function. The search works on the numbers alone, pruning once along the edges and once against
 * them, and the visitor's `signatures` turns the surviving numbers back into signatures to report.
 */
#include "compiler/glsl/ir/recursion.h"

#include "compiler/glsl/ir/visitor.h"
#include "compiler/glsl/parse/parse_state.h"

namespace brelind {
namespace {

// Whether each function can be reached from a cycle along the edges `from` to `to`: what remains when functions that
// no edge leads to are removed again and again.
std::vector<bool> downstream_of_cycle(unsigned count, std::span<const call_graph_edge> edges,
                                      unsigned call_graph_edge::* from, unsigned call_graph_edge::* to) {
  std::vector<std::vector<unsigned>> successors(count);
  std::vector<unsigned> incoming(count), unreached;
  for (const call_graph_edge& edge : edges) {
    successors[edge.*from].push_back(edge.*to);
    ++incoming[edge.*to];
  }
  for (unsigned function = 0; function < count; ++function)
    if (!incoming[function]) unreached.push_back(function);
  // `unreached` grows during the loop, hence the index instead of iterators. With calls 0→1, 1→2,
  // 2→1 and 2→3, only 0 is removed, which lowers the count of 1 from two to one; 1, 2 and 3
  // remain.
  for (size_t i = 0; i < unreached.size(); ++i)
    for (unsigned successor : successors[unreached[i]])
      if (--incoming[successor] == 0) unreached.push_back(successor);
  return {incoming.begin(), incoming.end()};
}

class call_graph_builder final : public ir_hierarchical_visitor {
 public:
  ir_visitor_status visit_enter(ir_function_signature& signature) override {
    caller_ = &signature;
    return visit_continue;
  }

  ir_visitor_status visit_leave(ir_function_signature&) override {
    caller_ = nullptr;
    return visit_continue;
  }

  ir_visitor_status visit_enter(ir_call& call) override {
    // The caller is numbered before the callee, as braces evaluate from left to right. A signature
    // that neither calls nor is called gets no number.
    if (caller_) calls.push_back({number_of(caller_), number_of(call.callee)});
    return visit_continue_with_parent;
  }

  // A call is a statement and not an `ir_rvalue`, so none can be hidden in the operands of an
  // assignment.
  ir_visitor_status visit_enter(ir_assignment&) override { return visit_continue_with_parent; }

  std::vector<const ir_function_signature*> signatures;
  std::vector<call_graph_edge> calls;

 private:
  unsigned number_of(const ir_function_signature* signature) {
    if (const auto* known = numbers_.search(signature)) return known->data;
    signatures.push_back(signature);
    return numbers_.insert(signature, signatures.size() - 1).data;
  }

  const ir_function_signature* caller_ = nullptr;
  hash_table<const ir_function_signature*, unsigned> numbers_;
};

}  // namespace

// Each pass alone keeps too much: a helper called from a cycle survives the first, and a caller of
// a cycle the second. A function that calls itself keeps its own edge in both and is reported.
std::vector<unsigned> call_graph_find_recursive(unsigned function_count, std::span<const call_graph_edge> calls) {
  const auto called_from_cycle =
      downstream_of_cycle(function_count, calls, &call_graph_edge::caller, &call_graph_edge::callee);
  const auto calls_into_cycle =
      downstream_of_cycle(function_count, calls, &call_graph_edge::callee, &call_graph_edge::caller);
  std::vector<unsigned> recursive;
  for (unsigned function = 0; function < function_count; ++function)
    if (called_from_cycle[function] && calls_into_cycle[function]) recursive.push_back(function);
  return recursive;
}

std::vector<const ir_function_signature*> ir_find_recursive_signatures(const ir_list& instructions) {
  call_graph_builder graph;
  ir_hierarchical_visitor_run(graph, instructions);
  std::vector<const ir_function_signature*> recursive;
  for (unsigned number : call_graph_find_recursive(graph.signatures.size(), graph.calls))
    recursive.push_back(graph.signatures[number]);
  return recursive;
}

void detect_static_recursion(glsl_parse_state* state, const ir_list& instructions) {
  for (const ir_function_signature* signature : ir_find_recursive_signatures(instructions)) {
    const std::string text =
        glsl_signature_text(signature->return_type, signature->function_name(), signature->parameters);
    // The location is empty, so the signature's text has to identify the function.
    glsl_error({}, *state, "function `%s' has static recursion", text.c_str());
  }
}

}  // namespace brelind
