// What the names of a shader stand for, scope by scope. One name can stand for several things at once:
// for one interface block of each kind and, in GLSL 1.10, for a variable and a function.
#pragma once

#include <deque>

#include "compiler/glsl/ir/variable.h"
#include "compiler/program/symbol_table.h"

namespace brelind {

// Starts with one open scope. An addition is false when the name is taken; a lookup sees only the innermost binding.
class glsl_symbol_table {
 public:
  void push_scope() { table_.push_scope(); }
  void pop_scope() { table_.pop_scope(); }
  bool name_declared_this_scope(std::string_view name) const { return table_.symbol_scope(name) == 0u; }

  bool add_variable(ir_variable* variable);
  bool add_function(ir_function* function);
  bool add_type(std::string_view name, const glsl_type* type);
  // Takes a block's name for one mode: uniform, shader storage, shader input or shader output.
  bool add_interface(std::string_view name, ir_variable_mode mode);
  // Holds until the current scope closes.
  void add_default_precision(std::string_view type_name, glsl_precision precision);

  ir_variable* get_variable(std::string_view name) const { return find(name).variable; }
  ir_function* get_function(std::string_view name) const { return find(name).function; }
  const glsl_type* get_type(std::string_view name) const { return find(name).type; }
  glsl_precision get_default_precision(std::string_view type_name) const;

  // The name stays taken, but no longer finds its variable.
  void hide_variable(std::string_view name);

  bool separate_function_namespace = false;

 private:
  struct entry {
    ir_variable* variable = nullptr;
    ir_function* function = nullptr;
    const glsl_type* type = nullptr;
    uint16_t block_modes = 0;  // bit n: a block of ir_variable_mode n has this name
    glsl_precision precision = GLSL_PRECISION_NONE;
  };

  entry find(std::string_view name) const {
    const entry* found = table_.find_symbol(name);
    return found ? *found : entry();
  }
  entry* find_in_this_scope(std::string_view name) const {
    return name_declared_this_scope(name) ? table_.find_symbol(name) : nullptr;
  }
  bool bind(std::string_view name, const entry& meaning) {
    return table_.add_symbol(name, &entries_.emplace_back(meaning));
  }

  symbol_table<entry> table_;
  std::deque<entry> entries_;
};

}  // namespace brelind
