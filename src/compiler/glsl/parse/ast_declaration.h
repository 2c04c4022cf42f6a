// The types, declarations and stage layouts of the syntax tree. Pointers to optional children may be null.
#pragma once

#include "compiler/glsl/parse/ast_expression.h"
#include "compiler/glsl/parse/qualifier.h"

namespace brelind {

struct ast_compound_statement;
struct ast_declarator_list;

struct ast_array_specifier : ast_node {
  void print(std::string& out) const override;

  ast_list<ast_expression> dimensions;  // `[]` is an expression with the operator `unsized_array_dim`
};

// Every value that was given for one layout.
struct ast_layout_expression : ast_node {
  ast_list<ast_expression> expressions;
};

inline constexpr char anonymous_struct_name[] = "#anon_struct";

struct ast_struct_specifier : ast_node {
  ast_struct_specifier(const char* struct_name, ast_list<ast_declarator_list> members)
      : name(struct_name), declarations(members) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  const char* name;
  const ast_type_qualifier* layout = nullptr;  // the qualifiers in front of `struct`, if any
  ast_list<ast_declarator_list> declarations;
  bool is_declaration = true;
  const glsl_type* type = nullptr;  // set during translation
};

// A built-in type, a structure declared on the spot, or a name. On its own it is a default-precision statement.
struct ast_type_specifier : ast_node {
  explicit ast_type_specifier(const glsl_type* builtin) : type(builtin), type_name(builtin->name) {}
  explicit ast_type_specifier(ast_struct_specifier* declared) : type_name(declared->name), structure(declared) {}
  explicit ast_type_specifier(const char* name) : type_name(name) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  const glsl_type* type = nullptr;
  const char* type_name;
  ast_struct_specifier* structure = nullptr;
  ast_array_specifier* array_specifier = nullptr;
  glsl_precision default_precision = GLSL_PRECISION_NONE;
};

struct ast_fully_specified_type : ast_node {
  explicit ast_fully_specified_type(ast_type_specifier* type) : specifier(type) {}
  void print(std::string& out) const override;

  ast_type_qualifier qualifier;
  ast_type_specifier* specifier;
};

// One name of a declarator list.
struct ast_declaration : ast_node {
  explicit ast_declaration(const char* name, ast_array_specifier* array = nullptr, ast_expression* value = nullptr)
      : identifier(name), array_specifier(array), initializer(value) {}
  void print(std::string& out) const override;

  const char* identifier;
  ast_array_specifier* array_specifier;
  ast_expression* initializer;
};

struct ast_declarator_list : ast_node {
  explicit ast_declarator_list(ast_fully_specified_type* declared_type) : type(declared_type) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_fully_specified_type* type;  // null when existing names are only made invariant or precise
  ast_list<ast_declaration> declarations;
  bool invariant = false;
  bool precise = false;
};

struct ast_subroutine_list : ast_node {
  void print(std::string& out) const override;

  ast_list<ast_declaration> declarations;
};

struct ast_parameter_declarator : ast_node {
  ast_parameter_declarator(ast_fully_specified_type* parameter_type, const char* name, ast_array_specifier* array)
      : type(parameter_type), identifier(name), array_specifier(array) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_fully_specified_type* type;
  const char* identifier;  // null when the parameter has no name
  ast_array_specifier* array_specifier;
  // Set during translation.
  bool formal_parameter = false;
  bool is_void = false;
};

// A prototype.
struct ast_function : ast_node {
  ast_function(ast_fully_specified_type* result, const char* name) : return_type(result), identifier(name) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_fully_specified_type* return_type;
  const char* identifier;
  ast_list<ast_parameter_declarator> parameters;
  // Set during translation.
  bool is_definition = false;
  ir_function_signature* signature = nullptr;
};

struct ast_function_definition : ast_node {
  ast_function_definition(ast_function* header, ast_compound_statement* statements)
      : prototype(header), body(statements) {}
  void print(std::string& out) const override;
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_function* prototype;
  ast_compound_statement* body;
};

struct ast_interface_block : ast_node {
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  ast_type_qualifier layout;          // the defaults, the storage qualifier and what was written, merged
  ast_type_qualifier written_layout;  // the parser's: what stands in front of the storage qualifier
  const char* block_name = nullptr;
  const char* instance_name = nullptr;
  ast_list<ast_declarator_list> declarations;
  ast_array_specifier* array_specifier = nullptr;
};

// Checks a block's storage qualifier, and hands it to the block and its members.
void glsl_process_interface_block_qualifier(const glsl_location& location, glsl_parse_state& state,
                                            ast_interface_block& block, const ast_type_qualifier& storage);

// The first `layout(<primitive>) in;` of a geometry shader.
struct ast_gs_input_layout : ast_node {
  explicit ast_gs_input_layout(GLenum primitive) : prim_type(primitive) {}
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  GLenum prim_type;
};

// `layout(vertices = n) out;`. The count is in the parse state's `out_qualifier`.
struct ast_tcs_output_layout : ast_node {
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;
};

struct ast_cs_input_layout : ast_node {
  explicit ast_cs_input_layout(const std::array<ast_layout_expression*, 3>& sizes) : local_size(sizes) {}
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  std::array<ast_layout_expression*, 3> local_size;
};

// `#pragma warning(on)` and `#pragma warning(off)`.
struct ast_warnings_toggle : ast_node {
  explicit ast_warnings_toggle(bool on) : enable(on) {}
  ir_rvalue* hir(ir_list& instructions, glsl_parse_state& state) override;

  bool enable;
};

}  // namespace brelind
