// Matches one rule's pattern against an instruction, and builds the rule's replacement from what it bound.
#pragma once

#include "compiler/nir/algebraic/rule_table.h"
#include "compiler/nir/core/builder.h"

namespace brelind {

class nir_rule_matcher {
 public:
  nir_rule_matcher(const nir_pattern_node* nodes, nir_float_class_cache& cache) : nodes_(nodes), cache_(cache) {}

  bool match(const nir_algebraic_rule& rule, const nir_alu_instr& root);

  // After a match: the new value, shaped like that of `root`. Each instruction made is given to `on_insert`.
  nir_def* build(nir_builder& b, const nir_algebraic_rule& rule, const nir_alu_instr& root,
                 function_ref<void(nir_instr&)> on_insert);

 private:
  struct operand {
    nir_def* def;
    nir_swizzle swizzle;
  };
  struct built_node {
    const nir_pattern_node* node;
    unsigned count;
    nir_def* def;
  };
  struct construction;

  bool match_size(const nir_pattern_node& node, unsigned bit_size);
  bool match_expression(const nir_pattern_node& node, const nir_alu_instr& alu, std::span<const uint8_t> components);
  bool match_source(const nir_pattern_node& node, const nir_alu_instr& alu, unsigned index,
                    std::span<const uint8_t> components);
  bool match_variable(const nir_pattern_node& node, const nir_matched_src& src);

  const nir_pattern_node* nodes_;
  nir_float_class_cache& cache_;
  bool inexact_ = false;
  bool saw_exact_ = false;
  unsigned flips_ = 0;
  uint32_t bound_ = 0;
  operand variables_[nir_pattern_node::max_variables];
  uint8_t class_sizes_[nir_pattern_node::max_variables];
  std::vector<built_node> built_;
};

// The value of an instruction whose operands are all constants, as a new constant at the cursor; otherwise null.
nir_def* nir_build_folded_alu(nir_builder& b, const nir_alu_instr& alu);

}  // namespace brelind
