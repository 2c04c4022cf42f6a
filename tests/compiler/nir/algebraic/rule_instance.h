// A shader that holds one rule's pattern, with random bit sizes, vector width and operand values.
#pragma once

#include <map>
#include <random>

#include "compiler/nir/algebraic/rule_table.h"
#include "support/nir/test_shader.h"

namespace brelind {

class rule_instance : public nir_test_shader {
 public:
  // With `tame`, numbers are small and floats far from the ends of their range.
  rule_instance(const nir_algebraic_rule_table& table, const nir_algebraic_rule& rule, std::mt19937& random, bool tame);

  nir_def* result() const { return sink_->src[0].ssa; }

  // The components of the result. Sets `defined` to false on meeting operands that the languages leave undefined.
  std::vector<nir_const_value> evaluate(bool& defined) const { return evaluate(result(), defined); }

 private:
  struct size_uses {
    bool as_float = false;
    bool beyond_logic = false;  // so that it cannot be a Boolean
  };

  void survey(const nir_pattern_node& node, nir_alu_type type, bool by_logic);
  unsigned size_of(const nir_pattern_node& node);
  nir_const_value random_value(bool is_float, unsigned bits);
  nir_def* build(const nir_pattern_node& node, unsigned count);
  std::vector<nir_const_value> evaluate(const nir_def* def, bool& defined) const;

  const nir_pattern_node* nodes_;
  std::mt19937& random_;
  bool tame_;
  std::map<int, size_uses> uses_;
  std::map<int, unsigned> sizes_;
  std::array<nir_def*, nir_pattern_node::max_variables> variables_ = {};
  std::array<bool, nir_pattern_node::max_variables> variable_is_float_ = {};
  nir_intrinsic_instr* sink_;
};

}  // namespace brelind
