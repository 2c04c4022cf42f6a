/*
 * Builds small IR trees by hand and checks what the IR library makes of them: node types, overload
 * choice, constant conversion, walks, cloning, flattening, validation, printing and call analysis.
 * Many tests declare variables into program, emit statements through body and compare a printed
 * string, a visitor's log or a validator's report with a literal; wider checks are tables of cases
 * run by a loop. The numbers in generated names run on through the whole process, so tests that
 * print such names compare shapes through generated_names_of, or numbers relative to the first one
 * seen.
 */
#include <algorithm>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "compiler/glsl/ir/basic_block.h"
#include "compiler/glsl/ir/flatten.h"
#include "compiler/glsl/ir/recursion.h"
#include "compiler/glsl/ir/rvalue_visitor.h"
#include "compiler/glsl/ir/validate.h"
#include "compiler/glsl/ir/variable_refcount.h"
#include "ir_fixture.h"
#include "support/main/scoped_environment.h"
#include "util/os/os_file.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

using ir_tree = ir_fixture;

// A print with the numbers of its generated names ("t@2", "parameter@1") taken out as "@#", since those numbers run
// on through every print of the process; a structure's "@0x..." address is not one of them.
struct generated_names {
  std::string shape;
  std::vector<unsigned> numbers;
};

// Returns the text with each number replaced, and the numbers in the order they occur:
// "parameter@1 parameter@2" gives the shape "parameter@# parameter@#" and the numbers 1 and 2.
generated_names generated_names_of(const std::string& text) {
  // The closing \b keeps addresses out: in "S@0x55" the 0 is followed by the word character x, so
  // there is no boundary and no match. As a function-local static the pattern is built once, even
  // when several printing threads arrive together.
  static const std::regex number("@([0-9]+)\\b");
  generated_names names{std::regex_replace(text, number, "@#"), {}};
  for (auto match = std::sregex_iterator(text.begin(), text.end(), number); match != std::sregex_iterator(); ++match)
    names.numbers.push_back(unsigned(std::stoul((*match)[1])));
  return names;
}

TEST_F(ir_tree, swizzles_parse_and_fold_into_write_masks) {
  ir_variable *v = declare(glsl_vec4_type, "v"), *r = declare(glsl_vec2_type, "r");
  const auto select = [](ir_operand value, const char* text) {
    return ir_swizzle_from_string(value.node, text, value.node->type->vector_elements);
  };
  // Against a two-component value each string breaks a rule: no component, x mixed with g from
  // another naming set, z beyond the second component, five components, an upper-case letter.
  for (const char* malformed : {"", "xg", "z", "xxxxx", "X"}) EXPECT_EQ(select(r, malformed), nullptr) << malformed;
  // A component may be read twice but not written twice, so a swizzle that repeats one is not an
  // lvalue.
  EXPECT_FALSE(select(v, "xx")->is_lvalue());
  // Picking x and z of v.wzx leaves v.wx, so r.x goes to w and r.y to x. A write mask has no order
  // of its own and prints as xw, so the swap moves to the right side: channel x takes r.y and w
  // takes r.x, hence yx.
  const auto* assignment = make<ir_assignment>(select(select(v, "wzx"), "xz"), ir_build_deref(r));
  EXPECT_EQ(ir_to_string(*assignment), "(assign  (xw) (var_ref v)  (swiz yx (var_ref r) )) ");
}

// Each node takes its type from what it selects: an element, column or component, a field (or the error type for a
// missing one), the swizzled components, or one component of a constant.
TEST_F(ir_tree, nodes_built_on_variables_take_the_selected_type) {
  const glsl_field_record fields[] = {{.type = glsl_int_type, .name = "x"}, {.type = glsl_vec2_type, .name = "y"}};
  const glsl_type* record = glsl_struct_type_get(fields, "S");
  ir_variable* array = declare(glsl_array_type_get(glsl_float_type, 3), "a");
  ir_variable* matrix = declare(glsl_builtin_type_named("mat3"), "m");
  ir_variable* vector = declare(glsl_vec4_type, "v");
  ir_variable* structure = declare(record, "s");
  // The last argument of ir_swizzle is the count, so components 2, 1, 0 are used and the fourth is
  // ignored: zyx. The constant made from ivec3(4, 5, 6) and index 2 holds 6. Checks after the loop
  // address entries by position, so a new case belongs at the end.
  const std::pair<const ir_rvalue*, const glsl_type*> cases[] = {
      {make<ir_dereference_array>(array, k(1)), glsl_float_type},
      {make<ir_dereference_array>(matrix, k(2)), glsl_vec3_type},
      {make<ir_dereference_array>(vector, k(0)), glsl_float_type},
      {make<ir_dereference_record>(structure, "y"), glsl_vec2_type},
      {make<ir_dereference_record>(structure, "z"), glsl_error_type},
      {make<ir_swizzle>(ir_build_deref(vector), 2, 1, 0, 0, 3), glsl_vec3_type},
      {make<ir_constant>(of("ivec3", 4, 5, 6), 2), glsl_int_type},
  };
  for (const auto& [node, type] : cases) EXPECT_EQ(node->type, type) << ir_to_string(*node);
  EXPECT_EQ(ir_to_string(*cases[5].first), "(swiz zyx (var_ref v) )");
  EXPECT_EQ(ir_constant_int_at(static_cast<const ir_constant*>(cases[6].first), 0), 6);
  EXPECT_EQ(cases[0].first->variable_referenced(), array);
  EXPECT_EQ(cases[3].first->variable_referenced(), structure);
}

// An expression's type follows from its operation and operands; one built with the wrong number of operands keeps a
// type (the lone operand's, or float) and the operation's count, rather than failing.
TEST_F(ir_tree, expressions_take_the_type_of_their_operation) {
  const auto t = glsl_builtin_type_named;
  const auto value = [&](const char* type) { return ir_constant_zero(context.get(), t(type)); };
  // A matrix product needs as many columns on the left as rows on the right: mat2x3 has 2 columns
  // of 3 rows, so multiplied by itself it gives the error type. i2i goes to the other width, int
  // to int16_t and i16vec2 to ivec2, and abs_sub gives the unsigned type of the same width. The
  // vector operation takes its count from the type it is given: three operands for vec3, none
  // without a type.
  const struct {
    ir_expression* expression;
    const char* type;
    unsigned operands;
  } cases[] = {
      {ir_build_mul(value("mat4"), value("vec4")), "vec4", 2},
      {ir_build_mul(value("vec4"), value("mat4")), "vec4", 2},
      {ir_build_mul(value("mat2x3"), value("mat2x3")), "error", 2},
      {ir_build_mul(value("float"), value("mat3")), "mat3", 2},
      {ir_build_mul_32x16(value("int"), value("ivec2")), "int", 2},
      {ir_build_dot(value("dvec3"), value("dvec3")), "double", 2},
      {ir_build_less(value("ivec3"), value("ivec3")), "bvec3", 2},
      {ir_build_all_equal(value("vec4"), value("vec4")), "bool", 2},
      {ir_build_i2i(value("int")), "int16_t", 1},
      {ir_build_i2i(value("i16vec2")), "ivec2", 1},
      {ir_build_abs_sub(value("i64vec2"), value("i64vec2")), "u64vec2", 2},
      {ir_build_abs_sub(value("int"), value("int")), "uint", 2},
      {ir_build_csel(value("bvec2"), value("vec2"), value("vec2")), "vec2", 3},
      {ir_build_bit_and(value("int"), value("ivec4")), "ivec4", 2},
      {make<ir_expression>(ir_op::vector, t("vec3"), value("float"), value("float"), value("float")), "vec3", 3},
      {make<ir_expression>(ir_op::add, value("float")), "float", 2},
      {make<ir_expression>(ir_op::mul, value("float")), "float", 2},
      {make<ir_expression>(ir_op::neg, value("ivec2"), value("ivec2")), "float", 1},
      {make<ir_expression>(ir_op::csel, value("bvec2"), value("vec2")), "float", 3},
      {make<ir_expression>(ir_op::vector, value("float"), value("float")), "float", 0},
  };
  for (const auto& [expression, type, operands] : cases) {
    EXPECT_STREQ(expression->type->name, type) << ir_to_string(*expression);
    EXPECT_EQ(expression->num_operands, operands) << ir_to_string(*expression);
  }
}

TEST_F(ir_tree, overloads_are_ranked_by_their_conversions) {
  constexpr int none = -1;
  // chosen is an index into overloads, or none when nothing fits or no candidate is best. For an
  // int, neither uint nor float wins; for two floats, float/double and double/float each win one
  // argument. For (float, int), float/uint beats double/uint by its exact first argument, while
  // the second ties.
  const struct {
    std::initializer_list<std::initializer_list<const char*>> overloads;
    std::initializer_list<const char*> arguments;
    int chosen;
    // The flag does more than allow int to uint: with it an int prefers float to double, and
    // without it the same two overloads give no match.
    bool has_int_to_uint = true;
    // For an out parameter the value travels from parameter to argument, so a float parameter fits
    // a double argument but not an int. An inout value travels both ways, and float to int fails
    // on the way back.
    ir_variable_mode mode = ir_var_function_in;
  } cases[] = {
      {{{"double"}, {"float"}}, {"int"}, 1},
      {{{"double"}, {"float"}}, {"int"}, none, false},
      {{{"uint"}, {"float"}}, {"int"}, none},
      {{{"uint"}}, {"int"}, 0},
      {{{"uint"}}, {"int"}, none, false},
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

    // An exact match takes the types as they are, from arguments or from a redeclaration's parameters.
    ir_function_signature* exact = nullptr;
    // The names are wrapped in a string_view because == on two const char* would compare
    // addresses. Ranges of different length are unequal, so {"float"} is no exact match for
    // (float, float). With no equal overload, exact stays null and a null result is expected.
    for (size_t i = 0; i < signatures.size(); ++i)
      if (std::ranges::equal(c.overloads.begin()[i], c.arguments,
                             [](const char* a, const char* b) { return std::string_view(a) == b; }))
        exact = signatures[i];
    EXPECT_EQ(ir_function_exact_matching_signature(function, nullptr, arguments), exact) << "case " << &c - cases;
    // The redeclared parameters copy just the types: they are named q and have mode in, even where
    // the signature's own are out or inout. Each signature must still find itself, so names and
    // modes play no part in an exact match.
    for (ir_function_signature* signature : signatures) {
      intrusive_list<ir_variable> redeclared;
      for (const ir_variable& parameter : signature->parameters)
        redeclared.push_back(*make<ir_variable>(parameter.type, "q", ir_var_function_in));
      EXPECT_EQ(ir_function_exact_matching_signature(function, nullptr, redeclared), signature);
    }
  }
}

// Each component converts as a GLSL constructor converts it, and a 16-bit result keeps the low bits of the 32-bit one.
TEST_F(ir_tree, constant_components_convert_to_16_bits) {
  // 70000 is 65536 + 4464, so its low 16 bits give 4464; as a 16-bit float it lies beyond the
  // largest finite value, 65504, and becomes infinity, 0x7c00. Conversion to an integer drops the
  // fraction, so -6.5 gives -6. As a 16-bit float, 6.5 is 1.625 * 4: exponent field 15 + 2 = 17
  // and fraction 0x280, which with the sign bit make 0xc680.
  const struct {
    ir_constant* constant;
    int16_t as_int16;
    std::optional<uint16_t> as_uint16;  // none where GLSL leaves the conversion undefined
    uint16_t as_float16;
  } cases[] = {
      {k(2.75f), 2, 2, 0x4180},
      {k(3), 3, 3, 0x4200},
      {k(70000u), 4464, 4464, 0x7c00},
      {k(-1), -1, 0xffff, 0xbc00},
      {k(-6.5f), -6, std::nullopt, 0xc680},
      {k(true), 1, 1, 0x3c00},
      {k(0.5), 0, 0, 0x3800},
  };
  for (const auto& [constant, as_int16, as_uint16, as_float16] : cases) {
    EXPECT_EQ(ir_constant_int16_at(constant, 0), as_int16) << ir_to_string(*constant);
    if (as_uint16) EXPECT_EQ(ir_constant_uint16_at(constant, 0), *as_uint16) << ir_to_string(*constant);
    EXPECT_EQ(ir_constant_float16_at(constant, 0), as_float16) << ir_to_string(*constant);
  }
  const ir_constant* pair = of("ivec2", 5, -6);
  EXPECT_EQ(ir_constant_int16_at(pair, 1), -6);
  EXPECT_EQ(ir_constant_float16_at(pair, 1), 0xc600);
}

TEST_F(ir_tree, the_walk_knows_targets_and_obeys_statuses) {
  struct recorder : ir_hierarchical_visitor {
    ir_visitor_status visit(ir_dereference_variable& deref) override {
      log += deref.var->name + std::string(in_assignee ? "= " : " ");
      return visit_continue;
    }
    // Leaves the rest of the if unvisited: the b = b of the else branch adds nothing to the log,
    // yet visit_leave of the if still runs.
    ir_visitor_status visit(ir_barrier&) override { return visit_continue_with_parent; }
    ir_visitor_status visit_enter(ir_demote&) override { return visit_stop; }
    ir_visitor_status visit_leave(ir_if& branch) override {
      // On leaving, current_statement must be the if again and not a statement from inside it, or
      // the log would say lost.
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
  // The index i is read although it stands inside the target, so it has no "=", while the array a
  // is written and has one; b is the right side. The demote stops the walk, so i = i leaves no
  // trace.
  EXPECT_EQ(visitor.log, "i a= b endif ");
}

TEST_F(ir_tree, clones_and_reparented_trees_outlive_their_source) {
  ir_variable* table = declare(glsl_array_type_get(glsl_int_type, 2), "a_name_too_long_to_lie_inline");
  table->constant_value = make<ir_constant>(table->type, list_of({k(4), k(5)}));
  // f comes before g but calls it, so the copied call refers to a function cloned after it, and
  // the reference must be brought over to that later copy.
  auto *f = make<ir_function>("f"), *g = make<ir_function>("g");
  ir_build_emit(body, f);
  ir_build_emit(body, g);
  ir_function_signature* caller = overload(f, {"int"});
  ir_call* indirect = call(overload(g, {"int"}), {ir_build_element(table, 1)});
  // These two hang off the call outside its argument list, and the index reads a parameter of the
  // caller; cloning must map both to the copies as well.
  indirect->subroutine_variable = table;
  indirect->subroutine_array_index = ir_build_deref(caller->parameters.first());
  caller->body.push_back(*indirect);
  const std::string text = ir_to_string(program);

  const auto kept = make_tree_context();
  ir_list copy;
  ir_clone_list(context.get(), copy, program);
  // Reparenting has to come before context.reset(), which releases the originals and whatever of
  // the copy still belongs to context. From then on program and the earlier local pointers refer
  // to released nodes, so the text was printed beforehand and the checks start from copy.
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

// Every operand slot of a node is offered, an absent operand as a null slot; a lookup offers the slots of its kind.
TEST_F(ir_tree, rvalue_visitors_offer_absent_operands_as_null_slots) {
  struct recorder final : ir_rvalue_visitor {
    void rewrite_rvalue(ir_rvalue*& slot) override { log += slot ? std::string(slot->type->name) + " " : "null "; }
    std::string log;
  };
  ir_variable* sampler = declare(glsl_builtin_type_named("sampler2D"), "s");
  const auto lookup = [&](ir_texture_op op) {
    auto* texture = make<ir_texture>(op);
    ir_texture_set_sampler(texture, ir_build_deref(sampler), glsl_vec4_type);
    texture->coordinate = of("vec2", 0);
    if (op == ir_texture_op::txl) texture->lod_info = k(1.0f);
    return texture;
  };
  // A tex lookup offers its coordinate, then four operands it lacks; txl offers its lod after
  // those. The closing vec4 is the lookup itself, offered as the value of the return put around
  // it. The sampler is not among the offered slots.
  const std::pair<ir_instruction*, const char*> cases[] = {
      {make<ir_discard>(), "null "},
      {make<ir_return>(), "null "},
      {make<ir_discard>(k(true)), "bool "},
      {lookup(ir_texture_op::tex), "vec2 null null null null vec4 "},
      {lookup(ir_texture_op::txl), "vec2 null null null null float vec4 "},
  };
  for (const auto& [node, offered] : cases) {
    ir_list statements;
    ir_rvalue* value = node->as<ir_rvalue>();
    // A discard or return goes into the list as it is; a lookup is an rvalue and needs a statement
    // around it to be walked.
    statements.push_back(value ? *make<ir_return>(value) : *node);
    recorder visitor;
    ir_hierarchical_visitor_run(visitor, statements);
    EXPECT_EQ(visitor.log, offered) << ir_to_string(*statements.first());
  }
}

// Offered on leaving, inner values come before outer ones; on entering, outer ones first. The written side is not
// offered, but an index inside it is, as a value read ("=" marks what is offered as written); a replaced call
// argument keeps its place among the others.
TEST_F(ir_tree, rvalue_visitors_offer_in_walk_order) {
  struct recorder {
    std::string log;
    // Constants and array accesses pass both tests without leaving a mark, and a null slot is
    // accepted. in_assignee is an argument because recorder is not itself a visitor; the two
    // visitors below share it as a second base.
    void note(ir_rvalue*& slot, bool in_assignee) {
      if (const auto* expression = slot ? slot->as<ir_expression>() : nullptr)
        log += std::string(ir_op_name(expression->operation)) + " ";
      if (const auto* deref = slot ? slot->as<ir_dereference_variable>() : nullptr)
        log += deref->var->name + std::string(in_assignee ? "= " : " ");
    }
  };
  struct on_leave final : ir_rvalue_visitor, recorder {
    void rewrite_rvalue(ir_rvalue*& slot) override { note(slot, in_assignee); }
  };
  struct on_enter final : ir_rvalue_enter_visitor, recorder {
    void rewrite_rvalue(ir_rvalue*& slot) override { note(slot, in_assignee); }
  };
  ir_variable *a = declare(glsl_array_type_get(glsl_int_type, 2), "a"), *i = declare(glsl_int_type, "i");
  ir_build_emit(body, ir_build_assign(ir_build_index(a, i), ir_build_mul(ir_build_add(i, k(1)), k(2))));
  on_leave leave;
  ir_hierarchical_visitor_run(leave, program);
  // For a[i] = (i + 1) * 2, the target's index and array come first, then i, the sum and the
  // product.
  EXPECT_EQ(leave.log, "i a= i + * ");
  on_enter enter;
  ir_hierarchical_visitor_run(enter, program);
  // The whole right side is offered before the target is walked, and its inside after that: the
  // product, then i and a of the target, then the sum and its i.
  EXPECT_EQ(enter.log, "* i a= + i ");

  struct second_becomes_seven final : ir_rvalue_visitor {
    void rewrite_rvalue(ir_rvalue*& slot) override {
      // The null check comes first, since absent operands are offered too. The same node seven is
      // put in at each match, so the walked tree must hold a single 2: one node may not stand in
      // two places.
      if (slot && slot->is<ir_constant>() && slot->as<ir_constant>()->value.i[0] == 2) slot = seven;
    }
    ir_constant* seven;
  } replace;
  replace.seven = k(7);
  auto* f = make<ir_function>("f");
  ir_call* call_site = call(overload(f, {"int", "int", "int"}), {k(1), k(2), k(3)});
  ir_list calls;
  calls.push_back(*call_site);
  ir_hierarchical_visitor_run(replace, calls);
  std::vector<int> arguments;
  for (const ir_rvalue& argument : call_site->actual_parameters)
    arguments.push_back(argument.as<ir_constant>()->value.i[0]);
  EXPECT_EQ(arguments, (std::vector<int>{1, 7, 3}));
}

TEST_F(ir_tree, flattening_computes_inner_values_first) {
  auto* f = make<ir_function>("f");
  ir_function_signature* signature = overload(f, {"int"});
  ir_variable* p = signature->parameters.first();
  ir_build_emit(body, f);
  // The call sits inside the if and calls its own function with -(p + 1). The temporaries must
  // land in the same branch just before the call, and not before the if.
  signature->body.push_back(*ir_build_if(k(true), call(signature, {ir_build_neg(ir_build_add(p, k(1)))})));
  // The predicate picks p + 1 and its negation; constants and variable references stay in place.
  // The inner sum gets the first temporary, which the negation then reads.
  flatten_expressions(program, [](const ir_rvalue& value) { return value.is<ir_expression>(); });
  const generated_names printed = generated_names_of(ir_to_string(*signature->body.first()));
  EXPECT_EQ(printed.shape,
            "(if (constant bool (1)) (\n"
            "  (declare (temporary ) int compiler_temp)\n"
            "  (assign  (x) (var_ref compiler_temp)  (expression int + (var_ref p) (constant int (1)) ) ) \n"
            "  (declare (temporary ) int compiler_temp@#)\n"
            "  (assign  (x) (var_ref compiler_temp@#)  (expression int neg (var_ref compiler_temp) ) ) \n"
            "  (call f  ((var_ref compiler_temp@#) ))\n\n"
            ")\n())\n");
  // The second temporary clashes with the first and is mentioned three times: in its declaration,
  // its assignment and the call.
  ASSERT_EQ(printed.numbers.size(), 3u);
  EXPECT_EQ(std::set(printed.numbers.begin(), printed.numbers.end()).size(), 1u) << "one variable, one name";
}

// Each function has its own scope of names, but the numbers that tell clashing names apart, and those of nameless
// variables, run on through the functions of one print and through every later print: a second dump of the same
// clash names it t@4, not t@2 again.
TEST_F(ir_tree, numbers_generated_names_through_every_print) {
  // Both functions declare t twice. In each the first t prints plain and the second is numbered,
  // so one print uses two numbers.
  for (const char* name : {"f", "g"}) {
    auto* function = make<ir_function>(name);
    ir_function_signature* signature = overload(function, {});
    for (int i = 0; i < 2; ++i) signature->body.push_back(*make<ir_variable>(glsl_int_type, "t", ir_var_auto));
    ir_build_emit(body, function);
  }
  const generated_names first = generated_names_of(ir_to_string(program));
  const generated_names second = generated_names_of(ir_to_string(program));
  EXPECT_EQ(std::ranges::count(first.shape, '#'), 2) << first.shape;
  EXPECT_NE(first.shape.find("(declare () int t)\n      (declare () int t@#)\n"), first.shape.npos) << first.shape;
  EXPECT_EQ(second.shape, first.shape);
  ASSERT_EQ(first.numbers.size(), 2u);
  // Earlier tests in the same process may have used numbers, so the start is taken from the first
  // print and the rest follow from it: with n = 2 the prints use 2, 3 and then 4, 5.
  const unsigned n = first.numbers[0];
  EXPECT_GE(n, 2u) << "the first clash of the process is @2";
  EXPECT_EQ(first.numbers, (std::vector{n, n + 1}));
  EXPECT_EQ(second.numbers, (std::vector{n + 2, n + 3}));

  auto* nameless = make<ir_variable>(glsl_int_type, nullptr, ir_var_function_in);
  ir_rvalue* sum = ir_build_add(nameless, nameless);
  const generated_names once = generated_names_of(ir_to_string(*sum)), again = generated_names_of(ir_to_string(*sum));
  EXPECT_EQ(once.shape, "(expression int + (var_ref parameter@#) (var_ref parameter@#) ) ");
  ASSERT_EQ(once.numbers.size(), 2u);
  const unsigned p = once.numbers[0];
  EXPECT_GE(p, 1u);
  EXPECT_EQ(once.numbers, (std::vector{p, p + 1})) << "a nameless variable is numbered at each mention";
  EXPECT_EQ(again.numbers, (std::vector{p + 2, p + 3}));
}

// Shaders compile, and so print, on several threads at once; no number is handed out twice.
TEST_F(ir_tree, generated_numbers_are_never_given_twice_across_threads) {
  auto* nameless = make<ir_variable>(glsl_int_type, nullptr, ir_var_function_in);
  ir_rvalue* sum = ir_build_add(nameless, nameless);
  constexpr unsigned thread_count = 4, prints = 500;
  // Sized before the threads start, so the elements do not move while each thread appends to its
  // own; that is why no lock is needed.
  std::vector<std::vector<unsigned>> numbers(thread_count);
  {
    // The jthreads join in their destructors at the end of this block, so numbers is read after
    // the last thread has finished.
    std::vector<std::jthread> printers;
    for (std::vector<unsigned>& mine : numbers)
      printers.emplace_back([&] {
        for (unsigned i = 0; i < prints; ++i)
          std::ranges::copy(generated_names_of(ir_to_string(*sum)).numbers, std::back_inserter(mine));
      });
  }
  std::set<unsigned> distinct;
  for (const std::vector<unsigned>& mine : numbers) distinct.insert(mine.begin(), mine.end());
  // Each print mentions the variable twice: 2 * 4 * 500 = 4000 numbers. One number handed out
  // twice would make the set smaller.
  EXPECT_EQ(distinct.size(), 2 * thread_count * prints);
}

TEST_F(ir_tree, the_validator_names_what_is_wrong) {
  ir_variable* v = declare(glsl_vec2_type, "v");
  ir_rvalue* shared = ir_build_neg(of("vec2", 1));
  auto* f = make<ir_function>("f");
  // The first case uses one node for both operands of a sum. w comes from make and not declare, so
  // no declaration stands before its use. The masked case reads z, which a vec2 lacks, and the
  // return stands at the top level, outside any function.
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
    // Taken out again so that the next report concerns the next statement and not this one.
    list_remove(*statement);
  }
}

// The report is the message, then the offending node as the printer shows it, and for some checks a newline.
TEST_F(ir_tree, the_validator_reports_in_its_own_layout) {
  ir_variable *v = declare(glsl_vec2_type, "v"), *i = declare(glsl_int_type, "i");
  auto* f = make<ir_function>("f");
  ir_function_signature* callee = overload(f, {"int"});
  ir_call* short_call = call(callee, {});
  // vec2 and ivec2 have the same size, so the channel count agrees and the base types are what is
  // reported.
  ir_assignment* mismatched = ir_build_assign(v, of("ivec2", 1));
  ir_assignment* too_wide = ir_build_assign(v, of("vec3", 1));
  ir_if* vector_condition = make<ir_if>(of("bvec2", true));
  ir_assignment* copied_twice = ir_build_assign(i, k(1));
  // The sum i + 1 is made first, then its second operand is overwritten with the first, so one
  // reference node to i fills both operands.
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

// Only GLSL_VALIDATE turns the checks on. An error value left in a tree is shown on standard output, after the
// message, and the compile goes on.
TEST_F(ir_tree, validation_is_asked_for_and_shows_error_values_without_ending) {
  scoped_environment environment;
  ir_variable* v = declare(glsl_float_type, "v");
  // The type is given as float explicitly, so the negation itself is well typed and the error
  // value below it is the one thing to report.
  ir_build_emit(
      body, ir_build_assign(v, make<ir_expression>(ir_op::neg, glsl_float_type, ir_rvalue_error_value(context.get()))));
  // This return breaks a rule that the validator checks, so empty output while the variable is
  // unset shows that no check ran.
  ir_build_emit(body, make<ir_return>());
  const auto printed = [&] {
    testing::internal::CaptureStdout();
    ir_validate_instructions(program);
    return testing::internal::GetCapturedStdout();
  };
  environment.unset("GLSL_VALIDATE");
  EXPECT_EQ(printed(), "") << "a return outside a function is not looked for";
  // The return must go before the second run, so that the error value is all there is to find.
  list_remove(*program.last());
  environment.set("GLSL_VALIDATE", "true");
  EXPECT_EQ(printed(), "Instruction node with unset type\nerror\n");
}

TEST_F(ir_tree, the_printer_writes_constants_declarations_and_lookups_in_a_fixed_layout) {
  auto* color = make<ir_variable>(glsl_vec4_type, "color", ir_var_shader_out);
  color->location = 0;
  auto* streamed = make<ir_variable>(glsl_vec4_type, "o", ir_var_shader_out);
  // Two bits for each component, lowest first: 11100100 reads from the right as 00, 01, 10, 11,
  // printed as stream(0,1,2,3).
  streamed->stream = ir_stream_packed | 0b11100100;
  streamed->interpolation = INTERP_MODE_FLAT;
  auto* bound = make<ir_variable>(glsl_float_type, "u", ir_var_uniform);
  bound->binding = 2;
  bound->precision = GLSL_PRECISION_MEDIUM;
  bound->memory_read_only = bound->centroid = true;

  ir_variable* sampler = declare(glsl_builtin_type_named("sampler2D"), "s");
  // fill sets the operands that differ between operations. txs gets no coordinate, and its
  // expected text has none.
  const auto lookup = [&](ir_texture_op op, auto fill) {
    auto* texture = make<ir_texture>(op);
    ir_texture_set_sampler(texture, ir_build_deref(sampler), glsl_vec4_type);
    if (op != ir_texture_op::txs) texture->coordinate = of("vec2", 0);
    fill(*texture);
    return texture;
  };
  const auto lod = [&](ir_texture& texture) { texture.lod_info = k(1); };
  auto* nameless = make<ir_variable>(glsl_int_type, nullptr, ir_var_function_in);
  auto* twice = make<ir_if>(k(true));
  for (int i = 0; i < 2; ++i) twice->then_instructions.push_back(*make<ir_variable>(glsl_int_type, "x", ir_var_auto));

  // Floats print with six decimals, but a tiny one such as 1e-7, which would show as zero, prints
  // in hexadecimal form and a large one such as 2e6 with an exponent. Negative zero keeps its
  // sign.
  const std::pair<ir_instruction*, std::string> cases[] = {
      {k(0.0f), "(constant float (0.000000)) "},
      {k(-0.0f), "(constant float (-0.000000)) "},
      {k(1e-7f), "(constant float (" + string_printf("%a", double(1e-7f)) + ")) "},
      {k(2e6f), "(constant float (2.000000e+06)) "},
      {k(std::numeric_limits<float>::infinity()), "(constant float (inf)) "},
      {k(0.0), "(constant double (0.0)) "},
      {k(int64_t{-5}), "(constant int64_t (-5)) "},
      {of("bvec2", true, false), "(constant bvec2 (1 0)) "},
      {color, "(declare (location=0 shader_out ) vec4 color)"},
      {streamed, "(declare (shader_out stream(0,1,2,3) flat) vec4 o)"},
      {bound, "(declare (binding=2 centroid readonly uniform mediump ) float u)"},
      {make<ir_return>(), "(return)"},
      {ir_build_add(nameless, nameless), "(expression int + (var_ref parameter@1) (var_ref parameter@2) ) "},
      {twice, "(if (constant bool (1)) (\n  (declare () int x)\n  (declare () int x@2)\n)\n())\n"},
      {lookup(ir_texture_op::tex, [](ir_texture&) {}),
       "(tex vec4 (var_ref s)  (constant vec2 (0.000000 0.000000))  0 0 1 () () )"},
      {lookup(ir_texture_op::txl, lod),
       "(txl vec4 (var_ref s)  (constant vec2 (0.000000 0.000000))  0 0 1 () "
       "(constant int (1)) )"},
      {lookup(ir_texture_op::txf, lod),
       "(txf vec4 (var_ref s)  (constant vec2 (0.000000 0.000000))  0 0  (constant int (1)) )"},
      {lookup(ir_texture_op::txs, lod), "(txs vec4 (var_ref s)   (constant int (1)) )"},
      {lookup(ir_texture_op::txd,
              [&](ir_texture& texture) {
                texture.lod_info = k(1.0f);
                texture.dpdy = k(2.0f);
              }),
       "(txd vec4 (var_ref s)  (constant vec2 (0.000000 0.000000))  0 0 1 () () "
       "((constant float (1.000000))  (constant float (2.000000)) ))"},
      {lookup(ir_texture_op::samples_identical, [](ir_texture&) {}),
       "(samples_identical (var_ref s)  (constant vec2 (0.000000 0.000000)) )"},
  };
  for (const auto& [node, text] : cases) {
    // The expected text goes through the same function, so the @1 and @2 written in the table
    // stand for any number.
    const std::string shape = generated_names_of(text).shape;
    EXPECT_EQ(generated_names_of(ir_to_string(*node)).shape, shape);
    // Printing to a stream must give the same shape as printing to a string. Generated numbers
    // differ between the two prints, so the raw texts are not compared.
    EXPECT_EQ(generated_names_of(memstream_capture([&](FILE* stream) { ir_print_instruction(*node, stream); })).shape,
              shape);
  }
}

// A program lists its own structures first, then each top-level instruction on a line of its own.
TEST_F(ir_tree, the_printer_writes_a_program_after_its_structures) {
  const glsl_field_record fields[] = {{.type = glsl_int_type, .name = "x"},
                                      {.type = glsl_array_type_get(glsl_float_type, 2), .name = "y"}};
  const glsl_type* record = glsl_struct_type_get(fields, "S");
  declare(record, "s");
  // This structure has the same fields as S, but its gl_ name is expected without an address.
  declare(glsl_struct_type_get(fields, "gl_DepthRangeParameters"), "d");
  auto* f = make<ir_function>("f");
  overload(f, {})->body.push_back(*make<ir_return>());
  ir_build_emit(body, f);

  // The address can differ from run to run, so the expected text is built from the record's own
  // pointer.
  const std::string at = string_printf("%p", static_cast<const void*>(record));
  const std::string text = "(structure (S) (S@" + at + ") (2) (\n\t((int)(x))\n\t(((array float 2))(y))\n)\n";
  EXPECT_EQ(ir_to_string(program, std::span(&record, 1)),
            text + "(\n(declare () S@" + at +
                " s)\n(declare () gl_DepthRangeParameters d)\n"
                "( function f\n  (signature void\n    (parameters\n    )\n    (\n      (return)\n    ))\n\n)\n\n)\n");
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
  // Both writes and the read in the if count, 1 + 1 + 1 = 3, and the declaration does not. The
  // assignment a = 2 stands after the read and is left out of the recorded assignments.
  EXPECT_EQ(counts.entry_for(a).referenced_count, 3u);
  EXPECT_EQ(counts.entry_for(a).assignments, std::vector{before_read});

  std::vector<std::pair<ir_node_type, ir_node_type>> blocks;
  // The declarations, a = 1 and the barrier form the first block. The if is a block by itself,
  // followed by the assignment in its branch and then the one after it.
  for_each_basic_block(program, [&](ir_instruction& first, ir_instruction& last) {
    blocks.emplace_back(first.node_type, last.node_type);
  });
  EXPECT_EQ(blocks, (decltype(blocks){{ir_type_variable, ir_type_barrier},
                                      {ir_type_if, ir_type_if},
                                      {ir_type_assignment, ir_type_assignment},
                                      {ir_type_assignment, ir_type_assignment}}));
}

TEST_F(ir_tree, recursion_is_found_on_and_between_cycles) {
  // 1 and 2 call each other and 4 calls itself. 3 is on no cycle but lies on the path from the
  // first cycle to the second, so it is found too. 0 leads into the cycles and 5 is reached from
  // them, and neither is found.
  const call_graph_edge calls[] = {{0, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 4}, {4, 4}, {4, 5}, {0, 5}};
  EXPECT_EQ(call_graph_find_recursive(6, calls), (std::vector{1u, 2u, 3u, 4u}));

  auto* f = make<ir_function>("f");
  ir_build_emit(body, f);
  ir_function_signature *entry = overload(f, {}), *looping = overload(f, {"int"});
  // entry calls looping but nothing calls entry, so looping, which calls itself, is the one
  // signature reported although both belong to f.
  for (ir_function_signature* caller : {entry, looping}) caller->body.push_back(*call(looping, {k(1)}));
  EXPECT_EQ(ir_find_recursive_signatures(program), std::vector<const ir_function_signature*>{looping});
}

}  // namespace
}  // namespace brelind
