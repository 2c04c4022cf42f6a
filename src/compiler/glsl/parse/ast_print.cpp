/*
 * Writes the syntax tree as GLSL-like text for debugging, appending to the caller's string. A
 * `print` method hands its pieces to `put`, which picks a `put_one` overload for each: text is
 * appended, a node prints itself through the virtual `print`, and a list prints its nodes in
 * order, so the output grows by recursion over the tree. Most tokens bring their own trailing
 * space, which is why few separators are written between pieces.
 */
#include "compiler/glsl/parse/ast_declaration.h"
#include "compiler/glsl/parse/ast_statement.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Holds a reference to the list, so it must not outlive it; the callers build it inside the `put`
// call that uses it.
template <typename T>
struct separated {
  const ast_list<T>& nodes;
  const char* separator;
};

// The text must not be null, since a `string_view` cannot be made from a null pointer. Optional
// names therefore need a test before they get here, while optional nodes do not.
void put_one(std::string& out, std::string_view text) { out += text; }

void put_one(std::string& out, const ast_node* node) {
  if (node) node->print(out);
}

template <typename T>
void put_one(std::string& out, const separated<T>& list) {
  // The separator goes in front of each node but the first. Nodes are used without a null test, so
  // a list must not hold null.
  for (size_t i = 0; i < list.nodes.size(); ++i) {
    if (i) out += list.separator;
    list.nodes[i]->print(out);
  }
}

template <typename T>
void put_one(std::string& out, const ast_list<T>& nodes) {
  put_one(out, separated<T>{nodes, ""});
}

// Appends texts, lists and nodes; an absent node prints as nothing.
template <typename... Items>
void put(std::string& out, const Items&... items) {
  (put_one(out, items), ...);
}

void print_qualifier(std::string& text, const ast_type_qualifier& given) {
  using enum qualifier;
  // The list of subroutine types wins over the plain flag, so the keyword is printed once.
  if (given.subroutine_list)
    put(text, "subroutine (", given.subroutine_list, ")");
  else if (given.has(subroutine))
    text += "subroutine ";

  // `in | out` has to stand before `in` and `out`. With both flags set it prints "inout " and
  // clears them, so neither single word follows; with `in` alone the pair fails `has_all` and "in
  // " is printed. Flags without a row here leave no text.
  static constexpr std::pair<qualifier_set, const char*> words[] = {
      {constant, "const "},  {invariant, "invariant "}, {attribute, "attribute "},
      {varying, "varying "}, {in | out, "inout "},      {in, "in "},
      {out, "out "},         {centroid, "centroid "},   {sample, "sample "},
      {patch, "patch "},     {uniform, "uniform "},     {buffer, "buffer "},
      {smooth, "smooth "},   {flat, "flat "},           {noperspective, "noperspective "}};
  ast_type_qualifier left = given;
  for (const auto& [flags, word] : words) {
    if (!left.has_all(flags)) continue;
    text += word;
    left.clear(flags);
  }
}

}  // namespace

// Reached by nodes that do not override `print`, such as `ast_interface_block`.
void ast_node::print(std::string& out) const { out += "unhandled node "; }

// No parentheses are added for grouping: the tree of `(a + b) * c` prints as "a + b * c ", so the
// text alone does not show the tree's shape.
void ast_expression::print(std::string& out) const {
  const auto [first, second, third] = subexpressions;
  const char* text = ast_operator_string(oper);
  switch (oper) {
    case ast_operator::plus:
    case ast_operator::neg:
    case ast_operator::bit_not:
    case ast_operator::logic_not:
    case ast_operator::pre_inc:
    case ast_operator::pre_dec: return put(out, text, " ", first);
    case ast_operator::conditional: return put(out, first, "? ", second, ": ", third);
    case ast_operator::field_selection: return put(out, first, ". ", identifier, " ");
    case ast_operator::array_index: return put(out, first, "[ ", second, "] ");
    case ast_operator::identifier: return put(out, identifier, " ");
    case ast_operator::int_constant: return put(out, std::to_string(value.int_constant), " ");
    case ast_operator::uint_constant: return put(out, std::to_string(value.uint_constant), " ");
    case ast_operator::int64_constant: return put(out, std::to_string(value.int64_constant), " ");
    case ast_operator::uint64_constant: return put(out, std::to_string(value.uint64_constant), " ");
    case ast_operator::float16_constant:
    case ast_operator::float_constant: return put(out, string_printf("%f ", value.float_constant));
    case ast_operator::double_constant: return put(out, string_printf("%f ", value.double_constant));
    case ast_operator::bool_constant: return put(out, value.bool_constant ? "true " : "false ");
    case ast_operator::sequence:
    // Only the arguments are printed here; `ast_function_expression::print` puts the callee or the
    // constructed type in front, giving "f ( x , y ) " for `f(x, y)`.
    case ast_operator::function_call: return put(out, "( ", separated{expressions, ", "}, ") ");
    case ast_operator::aggregate: return put(out, "{ ", separated{expressions, ", "}, "} ");
    case ast_operator::unsized_array_dim: return;
    // Serves the two-operand operators and the postfix ones, whose absent second operand prints as
    // nothing: `a++` gives "a ++ ".
    default: return put(out, first, text, " ", second);
  }
}

void ast_function_expression::print(std::string& out) const {
  // A constructor has no callee and a call has no constructor type, so one of the two prints as
  // nothing.
  put(out, constructor_type, subexpressions[0]);
  ast_expression::print(out);
}

// The separator closes one dimension and opens the next. An unsized dimension prints nothing, so
// `[2][]` becomes "[ 2 ] [ ] ".
void ast_array_specifier::print(std::string& out) const { put(out, "[ ", separated{dimensions, "] [ "}, "] "); }

void ast_struct_specifier::print(std::string& out) const { put(out, "struct ", name, " { ", declarations, "} "); }

void ast_type_specifier::print(std::string& out) const {
  // A structure declared on the spot prints its own name, so the type name is left out for it.
  if (!structure) put(out, type_name, " ");
  put(out, structure, array_specifier);
}

void ast_fully_specified_type::print(std::string& out) const {
  print_qualifier(out, qualifier);
  put(out, specifier);
}

void ast_declaration::print(std::string& out) const {
  put(out, identifier, " ", array_specifier, initializer ? "= " : "", initializer);
}

void ast_declarator_list::print(std::string& out) const {
  // Without a type, the statement only requalifies existing names, and the keyword takes the place
  // of the type.
  if (!type) out += invariant ? "invariant " : "precise ";
  put(out, type, separated{declarations, ", "}, "; ");
}

void ast_subroutine_list::print(std::string& out) const { put(out, separated{declarations, ", "}); }

void ast_parameter_declarator::print(std::string& out) const {
  put(out, type);
  if (identifier) put(out, identifier, " ", array_specifier);
}

void ast_function::print(std::string& out) const { put(out, return_type, " ", identifier, " (", parameters, ")"); }

void ast_function_definition::print(std::string& out) const { put(out, prototype, body); }

void ast_compound_statement::print(std::string& out) const { put(out, "{\n", statements, "}\n"); }

void ast_expression_statement::print(std::string& out) const { put(out, expression, "; "); }

void ast_selection_statement::print(std::string& out) const {
  put(out, "if ( ", condition, ") ", then_statement, else_statement ? "else " : "", else_statement);
}

void ast_case_label::print(std::string& out) const { put(out, test_value ? "case " : "default", test_value, ": "); }

void ast_case_statement::print(std::string& out) const { put(out, labels, "\n", separated{statements, "\n"}, "\n"); }

void ast_switch_statement::print(std::string& out) const {
  put(out, "switch ( ", test_expression, ") {\n", cases, "}\n");
}

void ast_iteration_statement::print(std::string& out) const {
  switch (mode) {
    // Absent parts print as nothing but the semicolons stay, so a loop with an empty header starts
    // with "for( ; ; ) ".
    case ast_iteration_mode::for_loop:
      return put(out, "for( ", init_statement, "; ", condition, "; ", rest_expression, ") ", body);
    case ast_iteration_mode::while_loop: return put(out, "while ( ", condition, ") ", body);
    case ast_iteration_mode::do_while: return put(out, "do ", body, "while ( ", condition, "); ");
  }
}

void ast_jump_statement::print(std::string& out) const {
  // Indexed by `ast_jump_mode`, so both must keep the same order. Only "return " ends in a space,
  // because a value may follow it.
  static constexpr const char* keywords[] = {"continue", "break", "return ", "discard"};
  put(out, keywords[size_t(mode)], return_value, "; ");
}

void ast_demote_statement::print(std::string& out) const { out += "demote; "; }

}  // namespace brelind
