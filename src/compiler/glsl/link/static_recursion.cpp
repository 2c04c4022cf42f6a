#include <map>
#include <set>
#include <string>

#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/static_checks.h"
#include "compiler/nir/core/shader.h"

namespace brelind {
namespace {

// "float f(int, vec2)", as the source declared it.
std::string prototype(const nir_function& function) {
  std::string text;
  std::span<const nir_parameter> params = function.params;
  if (!params.empty() && params.front().is_return) {
    text = glsl_type_name_of(params.front().type);
    text += ' ';
    params = params.subspan(1);
  }
  text += function.name;
  text += '(';
  for (size_t i = 0; i < params.size(); i++) {
    if (i) text += ", ";
    text += glsl_type_name_of(params[i].type);
  }
  return text + ')';
}

struct call_node {
  std::set<const nir_function*> callees, callers;
};

}  // namespace

void check_static_recursion(shader_program& program, const nir_shader* shader) {
  // Ordered by position in the shader, so that the messages come in the order of the source.
  std::map<unsigned, const nir_function*> order;
  std::map<const nir_function*, call_node> graph;
  unsigned position = 0;
  for (const nir_function& function : shader->functions) {
    order[position++] = &function;
    if (!function.impl) continue;
    call_node& node = graph[&function];
    for (nir_call_instr& call : function.impl->each<nir_call_instr>()) {
      node.callees.insert(call.callee);
      graph[call.callee].callers.insert(&function);
    }
  }
  // What has no callee or no caller lies on no cycle; removing it may free its neighbours.
  for (bool removed = true; removed;) {
    removed = false;
    for (auto it = graph.begin(); it != graph.end();) {
      if (!it->second.callees.empty() && !it->second.callers.empty()) {
        ++it;
        continue;
      }
      for (const nir_function* callee : it->second.callees) graph[callee].callers.erase(it->first);
      for (const nir_function* caller : it->second.callers) graph[caller].callees.erase(it->first);
      it = graph.erase(it);
      removed = true;
    }
  }
  for (const auto& [_, function] : order)
    if (graph.contains(function))
      linker_error_message(program, "function `%s' has static recursion.\n", prototype(*function).c_str());
}

}  // namespace brelind
