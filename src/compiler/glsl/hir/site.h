// The two handles that the translation passes around: the place in the source that messages refer to, and the
// instruction list that code goes to. An error never stops the translation; its result is a value of the error type.
#pragma once

#include <optional>

#include "compiler/glsl/ir/builder.h"
#include "compiler/glsl/parse/parse_state.h"

namespace brelind {

struct hir_site {
  [[gnu::format(printf, 2, 3)]] void error(const char* format, ...) const;
  // Reports the error when `wrong` holds, and returns `wrong`.
  [[gnu::format(printf, 3, 4)]] bool error_if(bool wrong, const char* format, ...) const;
  // Reports the error, and returns the value that stands in for the faulty expression.
  [[gnu::format(printf, 2, 3)]] ir_rvalue* error_value(const char* format, ...) const;
  [[gnu::format(printf, 2, 3)]] const glsl_type* error_type(const char* format, ...) const;
  [[gnu::format(printf, 2, 3)]] void warning(const char* format, ...) const;

  bool check_version(unsigned desktop, unsigned es, const char* problem) const {
    return glsl_check_version(state, desktop, es, location, "%s", problem);
  }
  // For what GLSL 1.20 added, which an application profile may also allow in 1.10.
  bool check_version_120(unsigned es, const char* problem) const {
    return check_version(state.constants.allow_glsl_120_subset_in_110 ? 110 : 120, es, problem);
  }
  // The value of a layout's expression; nothing after an error.
  std::optional<unsigned> layout_value(const char* name, ast_expression* expression) const;

  const glsl_location& location;
  glsl_parse_state& state;
};

// All nodes are children of the parse state.
struct hir_emitter {
  template <typename Node, typename... Args>
  Node* make(Args&&... args) const {
    return tree_new<Node>(&state, std::forward<Args>(args)...);
  }
  ir_rvalue* error_value() const { return ir_rvalue_error_value(&state); }
  // What a call of a void function gives. No valid shader links it into the IR.
  ir_rvalue* void_value() const;

  void emit(ir_instruction* instruction) const { instructions.push_back(*instruction); }
  void assign(ir_operand target, ir_operand value) const { emit(make<ir_assignment>(target.node, value.node)); }
  ir_variable* temporary(const glsl_type* type, const char* name) const {
    return ir_build_make_temp({&instructions, &state}, type, name);
  }
  // A new temporary that holds `value`.
  ir_variable* store(ir_rvalue* value, const char* name) const;

  hir_emitter into(ir_list& other) const { return {other, state}; }
  hir_site at(const ast_node& node) const { return {node.location, state}; }
  // Never null.
  ir_rvalue* translate(ast_node& expression) const;
  // The constant that `value` folds to, or else `value`.
  ir_rvalue* folded(ir_rvalue* value) const;

  ir_list& instructions;
  glsl_parse_state& state;
};

// A scope of the symbol table, for as long as the object lives.
class hir_scope {
 public:
  explicit hir_scope(glsl_parse_state& state, bool opens = true) : symbols_(opens ? &state.symbols : nullptr) {
    if (symbols_) symbols_->push_scope();
  }
  hir_scope(const hir_scope&) = delete;
  hir_scope& operator=(const hir_scope&) = delete;
  ~hir_scope() {
    if (symbols_) symbols_->pop_scope();
  }

 private:
  glsl_symbol_table* symbols_;
};

inline bool is_gl_identifier(std::string_view name) { return name.starts_with("gl_"); }

}  // namespace brelind
