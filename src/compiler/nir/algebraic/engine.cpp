// Every value has an automaton state, which names the rules that could match it. A worklist revisits only the
// instructions near a replacement.

#include "compiler/nir/algebraic/algebraic.h"
#include "compiler/nir/algebraic/matcher.h"
#include "compiler/nir/core/metadata.h"

namespace brelind {
namespace {

// The first two states of every automaton.
constexpr uint16_t plain_state = 0;
constexpr uint16_t constant_state = 1;

// rewritten() builds the replacement of one of these next to its operand's definition, not at the
// instruction itself.
bool is_source_modifier(nir_op op) {
  return op == nir_op_fneg || op == nir_op_fabs || op == nir_op_ineg || op == nir_op_iabs || op == nir_op_inot;
}

// One object rewrites one function. An instruction goes through rewritten(), which yields a new
// value or null, and then replace(), which moves the users over, brings their states up to date
// and queues them again. New instructions pass through admit(), so a replacement can itself be
// rewritten later in the same run.
class rewriter {
 public:
  rewriter(nir_function_impl& impl, const bool* flags, const nir_algebraic_rule_table& table)
      : b(&impl), flags_(flags), table_(table), states_(impl.ssa_alloc, plain_state), matcher_(table.nodes, classes_) {}
  ~rewriter() { nir_instr_free_list(removed_); }

  bool run() {
    // The walk has to reach operands before their users, since a state is computed from the
    // operands' states.
    for (nir_instr& instr : b.impl->each()) admit(instr);
    // Users come first, so that large patterns are seen before their parts are rewritten.
    std::ranges::reverse(worklist_);
    bool progress = false;
    // Replacements append to the worklist while it is walked, so the loop goes by index and reads
    // the size anew each time.
    for (size_t next = 0; next < worklist_.size(); next++) {
      nir_alu_instr& alu = *worklist_[next];
      if (alu.pass_flags == removed) continue;
      // Cleared before the rewrite, so that a later change nearby can queue this instruction
      // again.
      alu.pass_flags = idle;
      if (nir_def* value = rewritten(alu)) {
        replace(alu, value);
        progress = true;
      }
    }
    return progress;
  }

 private:
  enum : uint8_t { idle, queued, removed };  // pass flags

  void enqueue(nir_alu_instr& alu) {
    if (std::exchange(alu.pass_flags, queued) == idle) worklist_.push_back(&alu);
  }

  void admit(nir_instr& instr) {
    if (states_.size() < b.impl->ssa_alloc) states_.resize(b.impl->ssa_alloc, plain_state);
    instr.pass_flags = idle;
    if (const auto* constant = instr.as<nir_load_const_instr>()) states_[constant->def.index] = constant_state;
    if (auto* alu = instr.as<nir_alu_instr>()) {
      update_state(*alu);
      enqueue(*alu);
    }
  }

  // Returns whether it changed.
  bool update_state(const nir_alu_instr& alu) {
    const nir_algebraic_op_automaton& automaton = table_.automata[alu.op];
    if (!automaton.filter) return false;
    unsigned index = 0;
    // Reads the filtered operand states as the digits of one number: with 3 for `digits` and
    // filtered states 2 and 1, the index is 2 * 3 + 1 = 7.
    for (const nir_src& src : alu.src) index = index * automaton.digits + automaton.filter[states_[src.ssa->index]];
    return std::exchange(states_[alu.def.index], automaton.transitions[index]) != automaton.transitions[index];
  }

  bool allows_inexact(const nir_alu_instr& alu) const {
    return !float_mode_has(b.shader->info.float_controls_execution_mode, FLOAT_MODE_FLUSH_DENORMS_FP16,
                           alu.def.bit_size);
  }

  nir_def* rewritten(nir_alu_instr& alu) {
    b.cursor = nir_before_instr(&alu);
    if (nir_def* folded = nir_build_folded_alu(b, alu)) {
      // The new constant needs its state before replace() recomputes the users' states from it.
      admit(*folded->parent_instr);
      return folded;
    }
    const unsigned state = states_[alu.def.index];
    // The candidates of a state are a slice of one shared array: bounds 4 and 6 give entries 4 and
    // 5. The first rule that fits wins, so their order is their priority.
    for (unsigned i = table_.first_candidate[state]; i < table_.first_candidate[state + 1]; i++) {
      const nir_algebraic_rule& rule = table_.rules[table_.candidates[i]];
      // match() goes last because build() reads the bindings that it leaves.
      if (!flags_[rule.condition] || (rule.inexact && !allows_inexact(alu)) || !matcher_.match(rule, alu)) continue;
      // Folding a modifier into its operand must not drag that computation into a loop.
      if (is_source_modifier(alu.op) && alu.src[0].ssa->as<nir_alu_instr>()) b.cursor = nir_after_def(alu.src[0].ssa);
      return matcher_.build(b, rule, alu, [&](nir_instr& instr) { admit(instr); });
    }
    return nullptr;
  }

  void replace(nir_alu_instr& alu, nir_def* value) {
    auto add_users = [&](const nir_def& def) {
      for (const nir_src& use : def.uses)
        if (auto* user = use.user<nir_alu_instr>()) touched_.push_back(user);
    };
    // Collected first, because the rewrite below takes the uses away from this value.
    add_users(alu.def);
    nir_def_rewrite_uses(&alu.def, value);
    while (!touched_.empty()) {
      auto& user = touched_.back()->to<nir_alu_instr>();
      touched_.pop_back();
      enqueue(user);
      // A changed state can open other rules for users further on, so the walk goes on from there
      // and stops where a state stays the same.
      if (update_state(user)) add_users(user.def);
    }
    // Predicates read this cache during matching, so it has to follow the change before the next
    // rule is tried.
    nir_float_class_forget(classes_, alu, *value);
    remove_with_dead_operands(alu);
  }

  // Rules that count uses must not see dead ones. Freeing waits, because the worklist may still name these.
  void remove_with_dead_operands(nir_alu_instr& root) {
    for (touched_.push_back(&root); !touched_.empty();) {
      nir_instr& instr = *touched_.back();
      touched_.pop_back();
      // An operand read twice by one instruction is pushed twice; the second visit ends here.
      if (std::exchange(instr.pass_flags, removed) == removed) continue;
      // Removal comes before the look at the operands, whose use lists would otherwise still hold
      // this instruction.
      nir_instr_remove(&instr);
      removed_.push_back(instr);
      nir_foreach_src(&instr, [&](nir_src& src) {
        if (src.ssa->is_unused() && (src.ssa->is_const() || src.ssa->as<nir_alu_instr>()))
          touched_.push_back(src.ssa->parent_instr);
      });
    }
  }

  nir_builder b;
  const bool* flags_;
  const nir_algebraic_rule_table& table_;
  std::vector<uint16_t> states_;  // by value index
  nir_float_class_cache classes_;
  nir_rule_matcher matcher_;
  std::vector<nir_alu_instr*> worklist_;
  std::vector<nir_instr*> touched_;  // scratch
  intrusive_list<nir_instr> removed_;
};

}  // namespace

// Rules add and remove instructions but leave the blocks alone, so control-flow metadata stays
// valid.
bool nir_algebraic_search_impl(nir_function_impl* impl, const bool* flags, const nir_algebraic_rule_table& table) {
  return nir_progress(rewriter(*impl, flags, table).run(), impl, nir_metadata_control_flow);
}

bool nir_apply_rule_table(nir_shader* shader, const nir_algebraic_rule_table& table) {
  bool flags[nir_algebraic_rule_table::max_conditions];
  table.evaluate_conditions({*shader->options, shader->info.stage, shader->info.float_controls_execution_mode}, flags);
  bool progress = false;
  for (nir_function_impl& impl : shader->impls()) progress |= nir_algebraic_search_impl(&impl, flags, table);
  return progress;
}

bool nir_apply_algebraic_rules(nir_shader* shader) { return nir_apply_rule_table(shader, nir_main_rules); }
bool nir_apply_late_algebraic_rules(nir_shader* shader) { return nir_apply_rule_table(shader, nir_late_rules); }

}  // namespace brelind
