// The compiled form of a list of algebraic rules (see README.md), and the engine that applies one.
#pragma once

#include "compiler/nir/analysis/float_class.h"
#include "compiler/nir/core/shader.h"

namespace brelind {

// What a source predicate is asked about: some components of one operand of an instruction.
struct nir_matched_src {
  nir_float_class_cache& cache;
  const nir_alu_instr& alu;
  unsigned index;
  std::span<const uint8_t> components;

  nir_def* def() const { return alu.src[index].ssa; }
  nir_alu_type type() const { return nir_alu_type_base(alu.info().input_types[index]); }
};

struct nir_pattern_node {
  static constexpr unsigned max_variables = 8;
  static constexpr unsigned max_commutative = 8;
  enum node_kind : uint8_t { expression, variable, integer, real };

  node_kind kind;
  int8_t bit_size;        // -1 - n for size class n: nodes whose size is open but equal, learnt from the match
  int8_t component = -1;  // the only one read, if any

  nir_op op = nir_op_mov;
  bool any_result_size = false;  // `op` stands for its whole family of conversions
  bool exact = false;
  uint8_t flip_bit = 0;  // of the operand order being tried
  uint16_t srcs[4] = {};
  bool (*accepts_instr)(const nir_alu_instr&) = nullptr;

  uint8_t index = 0;  // of a variable
  bool must_be_constant = false;
  bool (*accepts_src)(const nir_matched_src&) = nullptr;

  uint64_t value = 0;  // an integer, or the bits of a double

  nir_op op_for_size(unsigned result_size) const;
  nir_const_value constant_of_size(unsigned size) const {
    return kind == real ? nir_const_value_for_float(std::bit_cast<double>(value), size)
                        : nir_const_value_for_int(value, size);
  }
};

struct nir_algebraic_rule {
  uint16_t search;  // nodes
  uint16_t replacement;
  uint16_t condition;  // flag 0 is always set
  uint8_t commutative_nodes;
  bool inexact;
  bool approximate;
  const char* origin;
};

// Gives the state of an instruction from those of its operands: each is filtered to a digit of the index.
struct nir_algebraic_op_automaton {
  const uint16_t* filter;  // null when no pattern has the opcode
  unsigned digits;
  const uint16_t* transitions;
};

// The names that the conditions of rules can use.
struct nir_rule_context : nir_shader_compiler_options {
  gl_shader_stage stage;
  uint32_t float_controls;

  bool has_mode(uint32_t modes) const { return float_controls & modes; }
  bool flushes_denorms() const {
    return has_mode(FLOAT_MODE_FLUSH_DENORMS_FP16 | FLOAT_MODE_FLUSH_DENORMS_FP32 | FLOAT_MODE_FLUSH_DENORMS_FP64);
  }
  bool has_fmulz() const {
    return native_fmulz || (native_fmulz_without_preserve && !has_mode(FLOAT_MODE_DENORM_PRESERVE_FP32));
  }
  // Whether operations of that size are among the 64-bit ones that the target expands.
  bool int64(uint32_t families, unsigned size = 64) const { return size == 64 && (int64_expand_mask & families); }
  bool fp64(uint32_t families, unsigned size = 64) const { return size == 64 && (fp64_expand_mask & families); }
};

struct nir_algebraic_rule_table {
  static constexpr unsigned max_conditions = 512;

  std::span<const nir_algebraic_rule> rules;
  const nir_pattern_node* nodes;
  const uint16_t* candidates;                  // rules, grouped by the state in which they can match
  const uint32_t* first_candidate;             // by state, with one more at the end
  const nir_algebraic_op_automaton* automata;  // by opcode
  void (*evaluate_conditions)(const nir_rule_context& context, bool* flags);
};

extern const nir_algebraic_rule_table nir_main_rules;
extern const nir_algebraic_rule_table nir_late_rules;

// Rewrites until no rule whose flag is set matches, folding the instructions whose operands are all constant.
bool nir_algebraic_search_impl(nir_function_impl* impl, const bool* flags, const nir_algebraic_rule_table& table);

// The same for every body, with the flags that the shader's options give.
bool nir_apply_rule_table(nir_shader* shader, const nir_algebraic_rule_table& table);

}  // namespace brelind
