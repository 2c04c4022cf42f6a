// A memory context, a statement list and short ways to make the nodes that tests of the IR need.
#pragma once

#include <gtest/gtest.h>

#include "compiler/glsl/ir/builder.h"
#include "compiler/glsl/ir/print.h"

namespace brelind {

class ir_fixture : public testing::Test {
 protected:
  template <typename Node, typename... Args>
  Node* make(Args&&... args) {
    return tree_new<Node>(context.get(), std::forward<Args>(args)...);
  }

  // The nodes themselves are linked, in the order given, so a node passed here must not already
  // sit in another list.
  static intrusive_list<ir_rvalue> list_of(std::initializer_list<ir_operand> values) {
    intrusive_list<ir_rvalue> list;
    for (ir_operand value : values) list.push_back(*value.node);
    return list;
  }

  template <typename T>
  ir_constant* k(T value) {
    return make<ir_constant>(value);
  }

  // A constant of a built-in type, from its components.
  template <typename... Components>
  ir_constant* of(const char* type, Components... components) {
    // The braced list keeps the parts in order. A lone part can stand for every component:
    // of("vec2", 0) prints as (0.000000 0.000000).
    return make<ir_constant>(glsl_builtin_type_named(type), list_of({k(components)...}));
  }

  // The declaration goes into program at once, so statements emitted later find it before them.
  ir_variable* declare(const glsl_type* type, const char* name) {
    auto* variable = make<ir_variable>(type, name, ir_var_auto);
    ir_build_emit(body, variable);
    return variable;
  }

  // Every parameter gets the name "p" and the same mode. The signature joins its function, but a
  // caller that needs the function in program must emit it.
  ir_function_signature* overload(ir_function* function, std::initializer_list<const char*> parameters,
                                  ir_variable_mode mode = ir_var_function_in) {
    auto* signature = make<ir_function_signature>(glsl_void_type);
    for (const char* type : parameters)
      signature->parameters.push_back(*make<ir_variable>(glsl_builtin_type_named(type), "p", mode));
    function->add_signature(signature);
    return signature;
  }

  ir_call* call(ir_function_signature* callee, std::initializer_list<ir_operand> arguments = {}) {
    auto list = list_of(arguments);
    return make<ir_call>(callee, nullptr, list);
  }

  glsl_type_cache_reference types;
  tree_ptr<void> context = make_tree_context();
  ir_list program;
  // Built from the address of program and from context.get(), so both must stay declared above it.
  ir_factory body{&program, context.get()};
};

}  // namespace brelind
