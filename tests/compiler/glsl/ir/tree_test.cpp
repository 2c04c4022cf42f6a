#include "compiler/glsl/ir/basic_block.h"
#include "compiler/glsl/ir/flatten.h"
#include "compiler/glsl/ir/recursion.h"
#include "compiler/glsl/ir/validate.h"
#include "compiler/glsl/ir/variable_refcount.h"
#include "ir_fixture.h"

namespace brelind {
namespace {

using ir_tree = ir_fixture;

TEST_F(ir_tree, swizzles_parse_and_fold_into_write_masks) {
  ir_variable *v = declare(glsl_vec4_type, "v"), *r = declare(glsl_vec2_type, "r");
  const auto select = [](ir_operand value, const char* text) {
    return ir_swizzle_from_string(value.node, text, value.node->type->vector_elements);
  };
  for (const char* malformed : {"", "xg", "z", "xxxxx", "X"}) EXPECT_EQ(select(r, malformed), nullptr) << malformed;
  EXPECT_FALSE(select(v, "xx")->is_lvalue());
  const auto* assignment = make<ir_assignment>(select(select(v, "wzx"), "xz"), ir_build_deref(r));
  EXPECT_EQ(ir_to_string(*assignment), "(assign  (xw) (var_ref v)  (swiz yx (var_ref r) )) ");
}

TEST_F(ir_tree, overloads_are_ranked_by_their_conversions) {
  constexpr int none = -1;
  const struct {
    std::initializer_list<std::initializer_list<const char*>> overloads;
    std::initializer_list<const char*> arguments;
    int chosen;
    bool has_int_to_uint = true;
    ir_variable_mode mode = ir_var_function_in;
  } cases[] = {
      {{{"double"}, {"float"}}, {"int"}, 1},
      {{{"double"}, {"float"}}, {"int"}, none, false},
      {{{"uint"}, {"float"}}, {"int"}, none},
      {{{"float16_t"}, {"float"}}, {"int"}, 1},
      {{{"float", "uint"}, {"double", "uint"}}, {"float", "int"}, 0},
      {{{"float", "double"}, {"double", "float"}}, {"float", "float"}, none},
      {{{"dmat2"}}, {"mat2"}, 0},
      {{{"dmat2"}}, {"mat3x2"}, none},
      {{{"uint64_t", "uint64_t"}, {"int64_t", "int64_t"}, {"double", "double"}}, {"int64_t", "int"}, 1},
      {{{"float"}}, {"float", "float"}, none},
      {{{"float"}}, {"double"}, 0, true, ir_var_function_out},
      {{{"float"}}, {"int"}, none, true, ir_var_function_out},
      {{{"float"}}, {"int"}, none, true, ir_var_function_inout},
  };
  for (const auto& c : cases) {
    auto* function = make<ir_function>("f");
    std::vector<ir_function_signature*> signatures;
    for (const auto& parameters : c.overloads) signatures.push_back(overload(function, parameters, c.mode));
    intrusive_list<ir_rvalue> arguments;
    for (const char* type : c.arguments) arguments.push_back(*of(type, 0));
    EXPECT_EQ(ir_function_matching_signature(function, nullptr, arguments, true, c.has_int_to_uint, true),
              c.chosen == none ? nullptr : signatures[c.chosen])
        << "case " << &c - cases;
  }
}

TEST_F(ir_tree, the_walk_knows_targets_and_obeys_statuses) {
  struct recorder : ir_hierarchical_visitor {
    ir_visitor_status visit(ir_dereference_variable& deref) override {
      log += deref.var->name + std::string(in_assignee ? "= " : " ");
      return visit_continue;
    }
    ir_visitor_status visit(ir_barrier&) override { return visit_continue_with_parent; }
    ir_visitor_status visit_enter(ir_demote&) override { return visit_stop; }
    ir_visitor_status visit_leave(ir_if& branch) override {
      log += current_statement == &branch ? "endif " : "lost ";
      return visit_continue;
    }
    std::string log;
  } visitor;
  ir_variable *a = declare(glsl_ivec2_type, "a"), *i = declare(glsl_int_type, "i"), *b = declare(glsl_int_type, "b");
  ir_build_emit(body, ir_build_assign(ir_build_index(a, i), b));
  ir_build_emit(body, ir_build_if_else(k(true), make<ir_barrier>(), ir_build_assign(b, b)));
  ir_build_emit(body, make<ir_demote>());
  ir_build_emit(body, ir_build_assign(i, i));
  EXPECT_EQ(ir_hierarchical_visitor_run(visitor, program), visit_stop);
  EXPECT_EQ(visitor.log, "i a= b endif ");
}

TEST_F(ir_tree, clones_and_reparented_trees_outlive_their_source) {
  ir_variable* table = declare(glsl_array_type_get(glsl_int_type, 2), "a_name_too_long_to_lie_inline");
  table->constant_value = make<ir_constant>(table->type, list_of({k(4), k(5)}));
  auto *f = make<ir_function>("f"), *g = make<ir_function>("g");
  ir_build_emit(body, f);
  ir_build_emit(body, g);
  ir_function_signature* caller = overload(f, {"int"});
  ir_call* indirect = call(overload(g, {"int"}), {ir_build_element(table, 1)});
  indirect->subroutine_variable = table;
  indirect->subroutine_array_index = ir_build_deref(caller->parameters.first());
  caller->body.push_back(*indirect);
  const std::string text = ir_to_string(program);

  const auto kept = make_tree_context();
  ir_list copy;
  ir_clone_list(context.get(), copy, program);
  ir_reparent_list(copy, kept.get());
  context.reset();

  EXPECT_EQ(ir_to_string(copy), text);
  EXPECT_EQ(ir_find_violation(copy), "");
  const ir_function_signature* copied_caller = list_next(*copy.first())->as<ir_function>()->signatures.first();
  const auto* copied_call = copied_caller->body.first()->as<ir_call>();
  EXPECT_EQ(copied_call->callee->function, copy.last());
  EXPECT_EQ(copied_call->subroutine_variable, copy.first());
  EXPECT_EQ(copied_call->subroutine_array_index->variable_referenced(), copied_caller->parameters.first());
  EXPECT_EQ(tree_parent(copied_call->subroutine_array_index), kept.get());
}

TEST_F(ir_tree, flattening_computes_inner_values_first) {
  auto* f = make<ir_function>("f");
  ir_function_signature* signature = overload(f, {"int"});
  ir_variable* p = signature->parameters.first();
  ir_build_emit(body, f);
  signature->body.push_back(*ir_build_if(k(true), call(signature, {ir_build_neg(ir_build_add(p, k(1)))})));
  flatten_expressions(program, [](const ir_rvalue& value) { return value.is<ir_expression>(); });
  EXPECT_EQ(ir_to_string(*signature->body.first()),
            "(if (constant bool (1)) (\n"
            "  (declare (temporary ) int compiler_temp)\n"
            "  (assign  (x) (var_ref compiler_temp)  (expression int + (var_ref p) (constant int (1)) ) ) \n"
            "  (declare (temporary ) int compiler_temp@2)\n"
            "  (assign  (x) (var_ref compiler_temp@2)  (expression int neg (var_ref compiler_temp) ) ) \n"
            "  (call f  ((var_ref compiler_temp@2) ))\n\n"
            ")\n())\n");
}

TEST_F(ir_tree, the_validator_names_what_is_wrong) {
  ir_variable* v = declare(glsl_vec2_type, "v");
  ir_rvalue* shared = ir_build_neg(of("vec2", 1));
  auto* f = make<ir_function>("f");
  const std::pair<ir_instruction*, const char*> cases[] = {
      {ir_build_assign(v, ir_build_add(shared, shared)), "present twice"},
      {ir_build_assign(v, make<ir_variable>(glsl_vec2_type, "w", ir_var_auto)), "undeclared variable `w'"},
      {ir_build_assign(v, of("vec3", 1)), "(2 LHS, 3 RHS)"},
      {ir_build_assign(v, of("ivec2", 1)), "base types are different"},
      {ir_build_assign_masked(v, ir_build_swizzle_z(v), 1), "channel not present"},
      {ir_build_assign(ir_build_index(v, k(1.0f)), k(1.0f)), "integer index: float"},
      {make<ir_if>(of("bvec2", true)), "ir_if condition bvec2"},
      {make<ir_return>(), "outside of a function"},
      {call(overload(f, {"int"}), {}), "wrong number of parameters"},
      {call(overload(f, {"int"}, ir_var_function_out), {k(1)}), "must be lvalues"},
  };
  for (const auto& [statement, message] : cases) {
    program.push_back(*statement);
    EXPECT_NE(ir_find_violation(program).find(message), std::string::npos) << message;
    list_remove(*statement);
  }
}

// The report is the message, then the offending node as the printer shows it, and for some checks a newline.
TEST_F(ir_tree, the_validator_reports_in_its_own_layout) {
  ir_variable *v = declare(glsl_vec2_type, "v"), *i = declare(glsl_int_type, "i");
  auto* f = make<ir_function>("f");
  ir_function_signature* callee = overload(f, {"int"});
  ir_call* short_call = call(callee, {});
  ir_assignment* mismatched = ir_build_assign(v, of("ivec2", 1));
  ir_assignment* too_wide = ir_build_assign(v, of("vec3", 1));
  ir_if* vector_condition = make<ir_if>(of("bvec2", true));
  ir_assignment* copied_twice = ir_build_assign(i, k(1));
  copied_twice->rhs = ir_build_add(i, copied_twice->rhs);
  copied_twice->rhs->as<ir_expression>()->operands[1] = copied_twice->rhs->as<ir_expression>()->operands[0];
  const auto shown = [](const ir_instruction* node) { return ir_to_string(*node); };
  const struct {
    ir_instruction* statement;
    std::string report;
  } cases[] = {
      {too_wide, "Assignment count of LHS write mask channels enabled not\nmatching RHS vector size (2 LHS, 3 RHS).\n" +
                     shown(too_wide)},
      {mismatched, "Assignment LHS and RHS base types are different:\n" + shown(mismatched->lhs) + "\n" +
                       shown(mismatched->rhs) + "\n"},
      {vector_condition, "ir_if condition bvec2 type instead of bool.\n" + shown(vector_condition) + "\n"},
      {short_call, "ir_call has the wrong number of parameters:\n" + shown(short_call) + "callee:\n" + shown(callee)},
      {copied_twice, "Instruction node present twice in ir tree:\n(var_ref i) \n"},
  };
  for (const auto& [statement, report] : cases) {
    program.push_back(*statement);
    EXPECT_EQ(ir_find_violation(program), report);
    list_remove(*statement);
  }
}

TEST_F(ir_tree, reference_counts_and_basic_blocks) {
  ir_variable *a = declare(glsl_int_type, "a"), *b = declare(glsl_int_type, "b");
  ir_assignment* before_read = ir_build_assign(a, k(1));
  ir_build_emit(body, before_read);
  ir_build_emit(body, make<ir_barrier>());
  ir_build_emit(body, ir_build_if(k(true), ir_build_assign(b, a)));
  ir_build_emit(body, ir_build_assign(a, k(2)));

  ir_variable_refcount_visitor counts;
  ir_hierarchical_visitor_run(counts, program);
  EXPECT_EQ(counts.entry_for(a).referenced_count, 3u);
  EXPECT_EQ(counts.entry_for(a).assignments, std::vector{before_read});

  std::vector<std::pair<ir_node_type, ir_node_type>> blocks;
  for_each_basic_block(program, [&](ir_instruction& first, ir_instruction& last) {
    blocks.emplace_back(first.node_type, last.node_type);
  });
  EXPECT_EQ(blocks, (decltype(blocks){{ir_type_variable, ir_type_barrier},
                                      {ir_type_if, ir_type_if},
                                      {ir_type_assignment, ir_type_assignment},
                                      {ir_type_assignment, ir_type_assignment}}));
}

TEST_F(ir_tree, recursion_is_found_on_and_between_cycles) {
  const call_graph_edge calls[] = {{0, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 4}, {4, 4}, {4, 5}, {0, 5}};
  EXPECT_EQ(call_graph_find_recursive(6, calls), (std::vector{1u, 2u, 3u, 4u}));

  auto* f = make<ir_function>("f");
  ir_build_emit(body, f);
  ir_function_signature *entry = overload(f, {}), *looping = overload(f, {"int"});
  for (ir_function_signature* caller : {entry, looping}) caller->body.push_back(*call(looping, {k(1)}));
  EXPECT_EQ(ir_find_recursive_signatures(program), std::vector<const ir_function_signature*>{looping});
}

}  // namespace
}  // namespace brelind
