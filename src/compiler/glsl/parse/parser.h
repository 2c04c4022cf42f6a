// What the rules of grammar.y do: build nodes, track names for the lexer, and check and merge qualifiers.
// An action that answers false, or null, has reported an error that ends the parse.
#pragma once

#include "compiler/glsl/parse/ast_declaration.h"
#include "compiler/glsl/parse/ast_statement.h"
#include "compiler/glsl/parse/lexer.h"
#include "compiler/glsl/parse/parse_state.h"

namespace brelind {

// The value of a token or of a rule. Qualifier records lie in the arena, which keeps the parser's stack small.
union glsl_parser_value {
  // Leaves all members unset, so a value may be read only through the member that its token or
  // rule wrote. Members must stay trivially copyable: one with its own copy constructor would
  // delete the union's.
  glsl_parser_value() {}

  // Carries integer and boolean literals alike; integer_literal() stores it in the field that the
  // operator selects.
  uint64_t integer;
  double real;
  const char* name;
  const glsl_type* type;
  ast_operator oper;
  ast_type_qualifier* qualifiers;

  // These pointers share storage, but reading one after writing another is no conversion. A rule
  // that passes an expression up as a node must assign from one member to the other.
  ast_node* node;
  ast_expression* expression;
  ast_array_specifier* array;
  ast_type_specifier* specifier;
  ast_struct_specifier* structure;
  ast_fully_specified_type* full_type;
  ast_declaration* declaration;
  ast_declarator_list* declarators;
  ast_parameter_declarator* parameter;
  ast_function* function;
  ast_interface_block* block;
  ast_subroutine_list* subroutines;
  ast_compound_statement* compound;
  ast_case_label* label;
  ast_case_statement* case_statement;

  // Lists are held by value, so the list that append() returns has to be stored back.
  ast_list<ast_node> statements;
  ast_list<ast_declaration> declarations;
  ast_list<ast_declarator_list> members;
  ast_list<ast_case_label> labels;
  ast_list<ast_case_statement> cases;
};

// One parse of one shader. It refers to the parse state, which must outlive it, and owns the
// lexer. Its flags are never reset, so another shader needs another parser.
class glsl_parser {
 public:
  using location = const glsl_location&;

  glsl_parser(glsl_parse_state& parse_state, const std::string& text) : state(parse_state), lexer(state, text) {}

  // The grammar must take its tokens from here and not from the lexer directly, or the depth limit
  // would have no effect.
  int next_token(glsl_parser_value& value, glsl_location& at);

  template <typename Node, typename... Args>
  Node* make(location at, Args&&... args) {
    // The node belongs to the state's arena and is released with the tree, so nobody deletes it.
    // Its location is set after construction, so a constructor cannot use it.
    return state.new_node<Node>(at, std::forward<Args>(args)...);
  }
  // Node is deduced from the list alone, so a pointer to a derived node converts: an ast_function
  // can join an ast_list<ast_node>. With {} as the list there is nothing to deduce from, and Node
  // must be named.
  template <typename Node>
  ast_list<Node> append(ast_list<Node> list, std::type_identity_t<Node>* node) {
    list.push_back(state.node_arena, node);
    return list;
  }

  // The translation unit and its directives (parser.cpp).
  void begin_declarations();
  void add_external_declaration(ast_node* node);
  bool check_late_extension(location at);
  void pragma_invariant_all(location at);
  void end_translation_unit();

  // Expressions (parser.cpp).
  ast_expression* operation(location at, ast_operator op, ast_expression* first, ast_expression* second = nullptr,
                            ast_expression* third = nullptr);
  ast_expression* binary(location at, ast_operator op, ast_expression* left, ast_expression* right);
  ast_expression* named(location at, ast_operator op, const char* name, ast_expression* operand = nullptr);
  ast_expression* integer_literal(location at, ast_operator op, uint64_t number);
  ast_expression* real_literal(location at, ast_operator op, double number);
  ast_expression* call(location at, ast_expression* callee);
  ast_expression* constructor(location at, ast_type_specifier* type);
  // Returns `list` itself, changed in place, unlike append(), which works on a copy of the list.
  ast_expression* add_member(ast_expression* list, ast_expression* member);
  ast_expression* sequence(location at, ast_expression* left, ast_expression* right);

  // Declarations (parser.cpp).
  void declare_variable(const char* name) { lexer.names.add(name, glsl_name_kind::variable_or_function); }
  // A null `array` starts a new specifier; a null `size` stands for [].
  ast_array_specifier* add_dimension(location at, ast_array_specifier* array, ast_expression* size);
  const glsl_type* unsigned_type(location at, const glsl_type* type);
  ast_struct_specifier* structure(location at, const char* name, ast_list<ast_declarator_list> members);
  // Does not enter the names in the lexer's table, as add_declarator() does; the caller must call
  // declare_variable() for new ones.
  ast_declarator_list* declarators(location at, ast_fully_specified_type* type, ast_list<ast_declaration> declarations);
  ast_declarator_list* add_declarator(ast_declarator_list* list, ast_declaration* declaration);
  // For a statement such as invariant gl_Position; which names an existing variable. The null type
  // of the resulting list sets it apart from a declaration, and no name is entered.
  ast_declarator_list* requalification(location at, location name_at, const char* name);
  // Leaves the scope of the parameters open; it has to be popped when the prototype or the body
  // ends.
  ast_function* function_header(location name_at, ast_fully_specified_type* type, const char* name);
  ast_parameter_declarator* parameter(location at, ast_type_specifier* type, const char* name,
                                      ast_array_specifier* array);

  // Qualifiers (qualifier_actions.cpp). A record is changed in place by the rule that consumes it.
  ast_type_qualifier* qualifiers(qualifier_set flags = {});
  ast_type_qualifier* output_qualifier();
  ast_type_qualifier* inout_qualifier(location at);
  ast_type_qualifier* precision_qualifier(location at, glsl_precision precision);
  // `first` is the record that may change; `rest` is only read.
  ast_type_qualifier* prepend(location at, ast_type_qualifier* first, const ast_type_qualifier* rest);
  ast_type_qualifier* prepend_to_parameter(location at, ast_type_qualifier* first, const ast_type_qualifier* rest);
  ast_fully_specified_type* qualified_type(location at, const ast_type_qualifier* written,
                                           ast_type_specifier* specifier);
  ast_declarator_list* struct_member(location at, ast_fully_specified_type* type, ast_list<ast_declaration> names);
  ast_declarator_list* block_member(location at, ast_fully_specified_type* type, ast_list<ast_declaration> names);

  // Interface blocks and default layouts (qualifier_actions.cpp).
  ast_type_qualifier* patch_interface(location at, const ast_type_qualifier* auxiliary, ast_type_qualifier* rest);
  ast_interface_block* block_instance(location at, const char* name, ast_array_specifier* array);
  // Returns nothing, so unlike qualify_block() and finish_block() it cannot end the parse.
  void define_block(location at, ast_interface_block* block, const ast_type_qualifier* storage, const char* name,
                    ast_list<ast_declarator_list> members);
  bool qualify_block(location at, ast_type_qualifier* written, ast_interface_block* block);
  bool finish_block(location at, ast_interface_block* block);
  bool merge_layouts(location at, ast_type_qualifier* first, const ast_type_qualifier* rest);
  bool set_block_defaults(location at, ast_type_qualifier& defaults, const ast_type_qualifier* layout);

  // One item of a layout list (layout_identifiers.cpp).
  ast_type_qualifier* layout_identifier(location at, const char* name);
  // For items with a value, such as location = 3. The value is passed as an expression, since
  // named constants have no values until the translation.
  ast_type_qualifier* layout_identifier(location at, const char* name, location value_at, ast_expression* value);

  // Must stay declared before `lexer`, whose initializer uses it: members are initialized in the
  // order of declaration.
  glsl_parse_state& state;
  // Its `names` table is the way back from the actions to the lexer, telling it which identifiers
  // are types.
  glsl_lexer lexer;

 private:
  ast_expression* above(ast_expression* parent, const ast_expression* child);
  void check_order(location at, const ast_type_qualifier& first, const ast_type_qualifier& rest);
  void check_precision_order(location at, const ast_type_qualifier& rest);

  // Set by add_external_declaration() and read by check_late_extension().
  bool has_declarations_ = false;
  // Set by above() and add_dimension(); from then on next_token() yields nothing but the error
  // token.
  bool too_deep_ = false;
};

}  // namespace brelind
