// The roots of GLSL IR, the tree that the front end builds and that is lowered and then translated to NIR.
// Nodes are made with `tree_new<ir_if>(mem_ctx, condition)` and die with their context; a node's context is its
// `tree_parent`. A node occurs once in a tree: clone it to use it again.
#pragma once

#include <cassert>
#include <cstdint>

#include "compiler/types/glsl_type.h"
#include "util/containers/hash_table.h"
#include "util/containers/intrusive_list.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

// The concrete classes, without their "ir_". The hierarchical walk enters and leaves a BRANCH, and visits a LEAF.
// clang-format off
#define BRELIND_IR_CLASSES(LEAF, BRANCH)                                                                 \
  BRANCH(dereference_array) BRANCH(dereference_record) LEAF(dereference_variable) LEAF(constant)         \
  BRANCH(expression) BRANCH(swizzle) BRANCH(texture) LEAF(variable) BRANCH(assignment) BRANCH(call)      \
  BRANCH(function) BRANCH(function_signature) BRANCH(if) BRANCH(loop) LEAF(loop_jump) BRANCH(return)     \
  BRANCH(discard) BRANCH(demote) BRANCH(emit_vertex) BRANCH(end_primitive) LEAF(barrier)
// clang-format on

#define BRELIND_IR_DECLARE(name) class ir_##name;
BRELIND_IR_CLASSES(BRELIND_IR_DECLARE, BRELIND_IR_DECLARE)
#undef BRELIND_IR_DECLARE
class ir_instruction;
class ir_visitor;
class ir_hierarchical_visitor;

enum ir_node_type : uint8_t {
#define BRELIND_IR_ENUMERATOR(name) ir_type_##name,
  BRELIND_IR_CLASSES(BRELIND_IR_ENUMERATOR, BRELIND_IR_ENUMERATOR)
#undef BRELIND_IR_ENUMERATOR
      ir_type_error,
};

enum ir_visitor_status : uint8_t {
  visit_continue,
  visit_continue_with_parent,  // skip the children (from `visit_enter`), or else the remaining siblings
  visit_stop,
};

using ir_list = intrusive_list<ir_instruction>;

// From cloned variables and signatures to their copies.
using ir_remap_table = hash_table<const ir_instruction*, ir_instruction*>;
// The current values of variables, while the body of a built-in is being evaluated.
using ir_variable_table = hash_table<const ir_variable*, ir_constant*>;

class ir_instruction : public list_node<> {
 public:
  ir_instruction(const ir_instruction&) = delete;
  ir_instruction& operator=(const ir_instruction&) = delete;

  // `node.is<ir_dereference>()`; `as` gives null for a node of another class.
  template <typename T>
  bool is() const {
    return T::has_node_type(node_type);
  }
  template <typename T>
  T* as() {
    return is<T>() ? static_cast<T*>(this) : nullptr;
  }
  template <typename T>
  const T* as() const {
    return is<T>() ? static_cast<const T*>(this) : nullptr;
  }

  // Calls the visitor's `visit` for this node's class, and nothing more.
  void accept(ir_visitor& visitor);
  // Walks this node and everything below it.
  ir_visitor_status accept(ir_hierarchical_visitor& visitor);

  // A deep copy. Copied variables are entered in `remap`, and dereferences of the variables in it refer to the copies.
  virtual ir_instruction* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const = 0;

  const ir_node_type node_type;

 protected:
  explicit ir_instruction(ir_node_type node_type) : node_type(node_type) {}
  ~ir_instruction() = default;
};

// The base of a concrete class, which ties it to its node type.
template <ir_node_type Type, typename Base = ir_instruction>
class ir_node : public Base {
 public:
  static constexpr bool has_node_type(ir_node_type node_type) { return node_type == Type; }

 protected:
  ir_node() : Base(Type) {}
};

// A node that has a value. A plain `ir_rvalue` is the error value, which stands in after a compile error.
class ir_rvalue : public ir_instruction {
 public:
  explicit ir_rvalue(ir_node_type node_type = ir_type_error) : ir_instruction(node_type) {}
  static constexpr bool has_node_type(ir_node_type node_type) {
    return node_type <= ir_type_texture || node_type == ir_type_error;
  }

  ir_rvalue* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  // The value at compile time, or null. The result may be a part of this tree rather than a new node.
  virtual ir_constant* fold_constant(void* mem_ctx, ir_variable_table* variables = nullptr) { return nullptr; }

  // Samplers and images can be written only with bindless textures; passes that have no parse state leave the default.
  virtual bool is_lvalue(bool has_bindless = true) const { return false; }
  // The variable that this value is a part of, or null.
  virtual ir_variable* variable_referenced() const { return nullptr; }
  // The variable that this value is the whole of, or null.
  virtual ir_variable* whole_variable_referenced() const { return nullptr; }
  // Whether this is a scalar or vector constant with that value in every component.
  virtual bool is_zero() const { return false; }
  virtual bool is_one() const { return false; }

  const glsl_type* type = glsl_error_type;
};

inline ir_rvalue* ir_rvalue_error_value(void* mem_ctx) { return tree_new<ir_rvalue>(mem_ctx); }

// Appends copies of `source`; calls among the copied functions go to the copies.
void ir_clone_list(void* mem_ctx, ir_list& destination, const ir_list& source);

// Moves the memory of every node of the list under `mem_ctx`, so that the old context can be freed with its garbage.
void ir_reparent_list(ir_list& list, void* mem_ctx);

}  // namespace brelind
