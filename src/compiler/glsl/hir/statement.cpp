// Statements. The IR has no switch and no loop increment: a switch becomes a loop that runs once, and what ends an
// iteration is repeated in front of every `continue`.
#include <unordered_map>

#include "compiler/glsl/hir/operators.h"
#include "compiler/glsl/parse/ast_statement.h"

namespace brelind {

// Holds what the enclosing loop needs once its body is translated: ast_iteration_statement::hir
// puts a copy of the end of the iteration in front of each jump recorded here.
struct hir_loop {
  std::vector<ir_loop_jump*> continues;
};

// A switch that is the innermost construct that `break` leaves.
struct hir_switch {
  // Lives outside the loop that stands for the switch, because it is read after that loop has been
  // left.
  ir_variable* continue_inside;  // set when it was left by a `continue`
  // Known at compile time; without it no test of the flag is emitted after the switch.
  bool has_continue = false;
};

namespace {

ir_loop_jump* make_break(const hir_emitter& out) { return out.make<ir_loop_jump>(ir_loop_jump::jump_break); }

// Inside a switch, a plain continue would only restart the loop that stands for the switch. The
// flag is set and that loop is left instead; ast_switch_statement::hir then tests the flag and
// calls this again with the outer switch restored, so that nested switches pass the continue
// outwards one by one. The caller must have checked that there is a current loop.
void emit_continue(const hir_emitter& out) {
  if (hir_switch* inner = out.state.current_switch) {
    inner->has_continue = true;
    out.assign(inner->continue_inside, out.make<ir_constant>(true));
    out.emit(make_break(out));
  } else {
    out.emit(out.state.current_loop->continues.emplace_back(out.make<ir_loop_jump>(ir_loop_jump::jump_continue)));
  }
}

// A null condition, as in `for (;;)`, emits no exit. The code of the condition goes to `out` too,
// so it runs again with every test.
void emit_loop_exit_test(const hir_emitter& out, ast_node* condition) {
  if (!condition) return;
  ir_rvalue* value = out.translate(*condition);
  if (!value->type->is_error() &&
      !out.at(*condition).error_if(value->type != glsl_bool_type, "loop condition must be scalar boolean"))
    out.emit(ir_build_if(ir_build_logic_not(value), make_break(out)));
}

// A value or a return type that has failed was reported where it failed.
void check_return_value(const hir_site& at, glsl_parse_state& state, ir_rvalue*& value) {
  // `value` is taken by reference so that an implicit conversion reaches the return that the
  // caller builds. Conversion changes only the base type, hence the second comparison of types: an
  // ivec2 returned as vec3 becomes a vec2 and is still refused.
  const glsl_type* expected = state.current_function->return_type;
  const char* function = state.current_function->function_name();
  if (expected->is_error() || (value && value->type->is_error())) return;
  if (!value)
    at.error_if(!expected->is_void(), "`return' with no value, in function %s returning non-void", function);
  else if (value->type == expected)
    at.error_if(expected->is_void(), "void functions can only use `return' without a return argument");
  else if (!state.has_420pack() && !state.EXT_shader_implicit_conversions_enable)
    at.error("`return' with wrong type %s, in function `%s' returning %s", value->type->name, function, expected->name);
  else if (!glsl_implicit_convert(expected->base_type, value, state) || value->type != expected)
    at.error("could not implicitly convert return value to %s, in function `%s'", expected->name, function);
}

// The return is emitted even after an error, and found_return records that one was written, not
// that every path has one.
void emit_return(const hir_emitter& out, const hir_site& at, ast_expression* expression) {
  ir_rvalue* value = expression ? out.translate(*expression) : nullptr;
  check_return_value(at, out.state, value);
  out.emit(out.make<ir_return>(value));
  out.state.found_return = true;
}

// Each case runs under a flag, which its labels can set and nothing clears.
class switch_cases {
 public:
  switch_cases(const hir_emitter& out, ir_variable* test, ir_variable* falls_through, ir_variable* run_default)
      : out_(out), test_(test), falls_through_(falls_through), run_default_(run_default) {}

  // Code before `default` goes straight out. The code from `default` on is held back, because
  // run_default must be computed in front of it from labels that are translated later. For `case
  // 1: A default: B case 2: C` and a test of 2, run_default becomes true && !(2 == 2), so B is
  // skipped and C runs; a test of 5 runs B and C.
  void translate(const ast_list<ast_case_statement>& cases) {
    const hir_scope scope(out_.state);
    ir_list from_default;
    for (ast_case_statement* statement : cases) {
      // The destination is chosen after translation, since translate_case may itself meet the
      // `default` label, and that case has to be held back as well.
      ir_list code;
      translate_case(out_.into(code), *statement);
      (default_label_ ? from_default : out_.instructions).splice_back(code);
    }
    if (!default_label_) return;
    // Labels in front of `default` need no test here: if one matched, either its break has left
    // the loop or the fall-through flag is already true.
    out_.assign(run_default_, out_.make<ir_constant>(true));
    for (ir_rvalue* matches : later_matches_)
      out_.assign(run_default_, ir_build_logic_and(run_default_, ir_build_logic_not(matches)));
    out_.instructions.splice_back(from_default);
  }

 private:
  void translate_case(const hir_emitter& out, const ast_case_statement& statement) {
    for (const ast_case_label* label : statement.labels) {
      ir_rvalue* enters = label->test_value ? value_condition(out, *label->test_value) : default_condition(*label);
      out.assign(falls_through_, ir_build_logic_or(falls_through_, enters));
    }
    // The flag is read after all labels of the case have been added to it, so one matching label,
    // or falling in from the case above, is enough.
    ir_if* branch = out.make<ir_if>(ir_build_deref(falls_through_));
    for (ast_node* member : statement.statements) member->hir(branch->then_instructions, out.state);
    // Later cases are in the scope of these declarations.
    for (ir_instruction& member : removable(branch->then_instructions))
      if (const auto* variable = member.as<ir_variable>(); variable && variable->mode != ir_var_temporary) {
        // Temporaries stay in the branch, as source code cannot name them.
        list_remove(member);
        out.emit(&member);
      }
    // Emitted last, so that the declarations moved out of the branch stand in front of it.
    out.emit(branch);
  }

  // Recording the label switches translate to holding code back and value_condition to collecting
  // matches. The flag returned here is assigned later in translation, but earlier in the finished
  // code. With several defaults the latest is kept, after the error.
  ir_rvalue* default_condition(const ast_case_label& label) {
    if (out_.at(label).error_if(default_label_, "multiple default labels in one switch"))
      out_.at(*default_label_).error("this is the first default label");
    default_label_ = &label;
    return ir_build_deref(run_default_);
  }

  // Gives the condition under which the label enters its case. A faulty label yields false, so the
  // case is still translated and its own errors are found.
  ir_rvalue* value_condition(const hir_emitter& out, ast_expression& label) {
    const hir_site at = out.at(label);
    ir_rvalue* value = out.translate(label);
    if (value->type->is_error()) return out.make<ir_constant>(false);
    ir_constant* constant = value->fold_constant(&out.state);
    if (at.error_if(!constant, "switch statement case label must be a constant expression"))
      return out.make<ir_constant>(false);
    // The key is the bit pattern, so -1 and 4294967295u count as the same label. The first label
    // keeps its entry, and later duplicates all point back to it.
    if (const auto [earlier, is_new] = labels_.emplace(constant->value.u[0], &label); !is_new) {
      at.error("duplicate case value");
      out.at(*earlier->second).error("this is the previous case label");
    }

    ir_rvalue* test = ir_build_deref(test_);
    value = constant;
    const bool is_integer = value->type == glsl_int_type || value->type == glsl_uint_type;
    if (at.error_if(!is_integer || !convert_to_common_base_type(value, test, out.state),
                    "type mismatch with switch init-expression and case label (%s != %s)", constant->type->name,
                    test_->type->name))
      return out.make<ir_constant>(false);
    // Built after the conversion to a common base type, since an int label may meet a uint test or
    // the reverse.
    ir_rvalue* matches = ir_build_equal(value, test);
    // Cloned because builders link their operands in: the original goes into the fall-through
    // flag, the copy into run_default.
    if (default_label_) later_matches_.push_back(matches->clone(&out.state));
    return matches;
  }

  const hir_emitter out_;
  ir_variable *test_, *falls_through_, *run_default_;
  std::unordered_map<uint32_t, const ast_expression*> labels_;
  // Null until a `default` is met, which also tells whether code and matches are to be held back.
  const ast_case_label* default_label_ = nullptr;
  std::vector<ir_rvalue*> later_matches_;  // of the labels after `default`, which is skipped when one of them holds
};

}  // namespace

ir_rvalue* ast_compound_statement::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_scope scope(state, new_scope);
  for (ast_node* statement : statements) statement->hir(instructions, state);
  return nullptr;
}

ir_rvalue* ast_expression_statement::hir(ir_list& instructions, glsl_parse_state& state) {
  if (expression) expression->hir_for_effect(instructions, state);
  return nullptr;
}

// The condition's code lands in front of the branch, which is emitted only when both sides are
// filled. A faulty condition is reported, yet both sides are still translated.
ir_rvalue* ast_selection_statement::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_emitter out{instructions, state};
  ir_if* branch = out.make<ir_if>(out.translate(*condition));
  const glsl_type* type = branch->condition->type;
  out.at(*condition)
      .error_if(!type->is_error() && type != glsl_bool_type, "if-statement condition must be scalar boolean");
  // Each side has a scope of its own, even when it is a single statement without braces; a missing
  // else leaves its list empty.
  const auto translate_side = [&](ast_node* statement, ir_list& code) {
    const hir_scope scope(state);
    if (statement) statement->hir(code, state);
  };
  translate_side(then_statement, branch->then_instructions);
  translate_side(else_statement, branch->else_instructions);
  out.emit(branch);
  return nullptr;
}

// Emits the flags, a loop holding the test value and the cases, and, if needed, a test that passes
// a continue on. After a faulty test expression the cases are not translated at all.
ir_rvalue* ast_switch_statement::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_emitter out{instructions, state};
  ir_rvalue* test = out.translate(*test_expression);
  if (test->type->is_error() || out.at(*test_expression)
                                    .error_if(test->type != glsl_int_type && test->type != glsl_uint_type,
                                              "switch-statement expression must be scalar integer"))
    return nullptr;

  // Has to start as false, since cases only ever add to it with a logical or. run_default needs no
  // start value, because switch_cases assigns it before the code that reads it.
  ir_variable* falls_through = out.store(out.make<ir_constant>(false), "switch_is_fallthru_tmp");
  hir_switch record{out.store(out.make<ir_constant>(false), "continue_inside_tmp")};
  ir_variable* run_default = out.temporary(glsl_bool_type, "run_default_tmp");
  ir_loop* once = out.make<ir_loop>();
  out.emit(once);

  const hir_emitter body = out.into(once->body_instructions);
  hir_switch* outer = std::exchange(state.current_switch, &record);
  switch_cases(body, body.store(test, "switch_test_tmp"), falls_through, run_default).translate(cases);
  // Ends the loop after one pass when no case has left it.
  body.emit(make_break(body));
  // Must come before the emit_continue below, which would otherwise set this switch's own flag
  // again instead of reaching the outer switch or loop.
  state.current_switch = outer;

  if (record.has_continue) {
    ir_if* continued = out.make<ir_if>(ir_build_deref(record.continue_inside));
    emit_continue(out.into(continued->then_instructions));
    out.emit(continued);
  }
  return nullptr;
}

ir_rvalue* ast_iteration_statement::hir(ir_list& instructions, glsl_parse_state& state) {
  const bool tests_last = mode == ast_iteration_mode::do_while;
  const hir_emitter out{instructions, state};
  // In `for` and `while`, the scope opened here covers the init statement, condition and body. A
  // do-while opens one for its body alone, closed before the condition is translated, so the
  // condition cannot see names from the body.
  const hir_scope loop_scope(state, !tests_last);
  if (init_statement) init_statement->hir(instructions, state);
  ir_loop* loop = out.make<ir_loop>();
  out.emit(loop);

  hir_loop record;
  hir_loop* outer_loop = std::exchange(state.current_loop, &record);
  // Cleared so that a break or continue in the body acts on this loop and not on a switch around
  // it.
  hir_switch* outer_switch = std::exchange(state.current_switch, nullptr);
  ir_list iteration_end;
  if (!tests_last) emit_loop_exit_test(out.into(loop->body_instructions), condition);
  // Translated before the body, so its names are looked up before the body declares any.
  if (rest_expression) rest_expression->hir_for_effect(iteration_end, state);
  if (body) {
    const hir_scope body_scope(state, tests_last);
    body->hir(loop->body_instructions, state);
  }
  if (tests_last) emit_loop_exit_test(out.into(iteration_end), condition);
  state.current_loop = outer_loop;
  state.current_switch = outer_switch;

  // In `for (i = 0; i < 3; ++i) { if (i == 1) continue; f(); }`, one `++i` goes in front of the
  // continue and the original after f(). For a do-while the copy holds the exit test and its
  // break. Recorded jumps are never inside a switch's loop, so that break leaves the right loop.
  for (ir_loop_jump* jump : record.continues) {
    ir_list copy;
    ir_clone_list(&state, copy, iteration_end);
    copy.move_before(*jump);
  }
  // Comes after the copying, because splicing moves the statements out of the list.
  loop->body_instructions.splice_back(iteration_end);
  return nullptr;
}

ir_rvalue* ast_jump_statement::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_emitter out{instructions, state};
  const hir_site at = out.at(*this);
  switch (mode) {
    case ast_jump_mode::return_: emit_return(out, at, return_value); break;
    case ast_jump_mode::break_:
      // One kind of break serves both, as a switch is a loop in the IR.
      if (!at.error_if(!state.current_loop && !state.current_switch, "break may only appear in a loop or a switch"))
        out.emit(make_break(out));
      break;
    case ast_jump_mode::continue_:
      // A switch alone does not allow continue; a loop must enclose it.
      if (!at.error_if(!state.current_loop, "continue may only appear in a loop")) emit_continue(out);
      break;
    case ast_jump_mode::discard:
      at.error_if(state.stage != VORL_SHADER_FRAGMENT, "`discard' may only appear in a fragment shader");
      out.emit(out.make<ir_discard>());
      break;
  }
  return nullptr;
}

ir_rvalue* ast_demote_statement::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_emitter out{instructions, state};
  out.at(*this).error_if(state.stage != VORL_SHADER_FRAGMENT, "`demote' may only appear in a fragment shader");
  out.emit(out.make<ir_demote>());
  return nullptr;
}

}  // namespace brelind
