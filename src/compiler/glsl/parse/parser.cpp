/*
 * Expands shader source, then builds its syntax tree: glsl_preprocess returns the text that
 * glsl_parse runs through a glsl_parser. The grammar calls that object's methods, which make nodes
 * in the arena of the parse state, so the tree outlives the parser. Declared names go into the
 * lexer's table as the parse advances, so each must be entered before the lexer reads its next
 * use. Expression builders record heights through above(), and too deep a tree makes next_token()
 * end the parse. Errors collect in the state.
 */
#include "compiler/glsl/parse/parser.h"

#include "compiler/glsl/builtins/builtin_types.h"
#include "compiler/glsl/parse/grammar.h"
#include "compiler/glsl/parse/parse.h"

namespace brelind {
namespace {

// The parser's stack bounds nesting, but not chains such as a + b + c..., which later passes walk recursively.
constexpr unsigned max_expression_height = 4000;

void declare_default_precisions(glsl_parse_state& state) {
  // GLSL ES gives fragment shaders no default precision for float, so just int is entered here;
  // the other stages get high for both.
  if (state.stage == VORL_SHADER_FRAGMENT) {
    state.symbols.add_default_precision("int", GLSL_PRECISION_MEDIUM);
  } else {
    state.symbols.add_default_precision("float", GLSL_PRECISION_HIGH);
    state.symbols.add_default_precision("int", GLSL_PRECISION_HIGH);
  }
  for (const char* sampler : {"sampler2D", "samplerExternalOES", "samplerCube"})
    state.symbols.add_default_precision(sampler, GLSL_PRECISION_LOW);
  state.symbols.add_default_precision("atomic_uint", GLSL_PRECISION_HIGH);
}

}  // namespace

std::string glsl_preprocess(glsl_parse_state& state, std::string_view source) {
  const pp_options options{.es_context = state.api == gl_api::es2,
                           .disable_line_continuations = state.constants.disable_glsl_line_continuations,
                           .allow_extra_tokens = state.constants.allow_extra_pp_tokens,
                           .has_integer_functions = state.ext_flags[gl_extension::VORL_shader_integer_functions],
                           .includes = state.ctx.includes};
  // The extension macros depend on the shader's version, so the preprocessor asks for them through
  // a callback and passes the version and language itself; state.version is not consulted for
  // this.
  pp_result result = glsl_preprocess(
      source, options, [&](unsigned version, bool is_es) { return glsl_extension_macros(state, version, is_es); });
  // Appending the log and or-ing the flag keeps earlier messages and an earlier failure. The text
  // is returned even after an error, so the caller has to look at state.error.
  state.info_log += result.info_log;
  state.error |= result.error;
  return std::move(result.text);
}

void glsl_parse(glsl_parse_state& state, const std::string& text) {
  glsl_parser parser(state, text);
  glsl_yyparse(parser);
}

int glsl_parser::next_token(glsl_parser_value& value, glsl_location& at) {
  // The limit takes effect at the first token asked for after an action set too_deep_. Bison's
  // YYerror token starts error handling without a message of its own, hence the report here. The
  // lexer does not run on this path, so `at` is whatever the caller passed in.
  if (!too_deep_) return lexer.next(value, at);
  glsl_error(at, state, "memory exhausted");
  return TOKEN_GLSL_YYerror;
}

void glsl_parser::begin_declarations() { glsl_declare_builtin_types(state); }

void glsl_parser::add_external_declaration(ast_node* node) {
  // Set for a null node too: a declaration that leaves nothing in the tree still ends the stretch
  // in which #extension is allowed.
  has_declarations_ = true;
  if (node) state.top_level.push_back(node);
}

// Pragmas are directives too, so an #extension may follow them.
bool glsl_parser::check_late_extension(location at) {
  // The flag turns true only when a whole declaration has been handed over, so the depth covers
  // one still being parsed: in a first function, function_header() has already pushed a scope and
  // an #extension in the body is refused.
  if (state.constants.allow_glsl_extension_directive_midshader || (!has_declarations_ && lexer.names.depth() == 0)) {
    glsl_declare_builtin_types(state);
    return true;
  }
  glsl_error(at, state, "#extension directive is not allowed in the middle of a shader");
  return false;
}

void glsl_parser::pragma_invariant_all(location at) {
  if (!state.is_version(120, 100))
    glsl_warning(at, state, "pragma `invariant(all)' not supported in %s (GLSL ES 1.00 or GLSL 1.20 required)",
                 glsl_version_text(state.is_es, state.version).c_str());
  else if (state.is_version(120, 300) && state.stage == VORL_SHADER_FRAGMENT)
    glsl_error(at, state, "pragma `invariant(all)' cannot be used in a fragment shader.");
  else
    state.all_invariant = true;
}

void glsl_parser::end_translation_unit() {
  if (state.is_es) declare_default_precisions(state);
}

ast_expression* glsl_parser::above(ast_expression* parent, const ast_expression* child) {
  // A child's height must be final when it is attached, since raising it later does not reach the
  // parent. A null child changes nothing, which lets operation() pass its unused operands.
  if (child && child->height >= parent->height) parent->height = child->height + 1;
  // Height 4000 passes and 4001 sets the flag, which is never cleared. The node is returned all
  // the same, so actions need no failure path.
  too_deep_ |= parent->height > max_expression_height;
  return parent;
}

ast_expression* glsl_parser::operation(location at, ast_operator op, ast_expression* first, ast_expression* second,
                                       ast_expression* third) {
  return above(above(above(make<ast_expression>(at, op, first, second, third), first), second), third);
}

ast_expression* glsl_parser::binary(location at, ast_operator op, ast_expression* left, ast_expression* right) {
  return above(above(make<ast_expression_bin>(at, op, left, right), left), right);
}

ast_expression* glsl_parser::named(location at, ast_operator op, const char* name, ast_expression* operand) {
  ast_expression* expression = operation(at, op, operand);
  expression->identifier = name;
  return expression;
}

ast_expression* glsl_parser::integer_literal(location at, ast_operator op, uint64_t number) {
  ast_expression* literal = make<ast_expression>(at, op);
  switch (op) {
    case ast_operator::int_constant: literal->value.int_constant = number; break;
    case ast_operator::uint_constant: literal->value.uint_constant = number; break;
    case ast_operator::int64_constant: literal->value.int64_constant = number; break;
    case ast_operator::bool_constant: literal->value.bool_constant = number; break;
    // Takes uint64_constant, but also any operator not listed above, so callers must pass a
    // literal kind.
    default: literal->value.uint64_constant = number; break;
  }
  return literal;
}

ast_expression* glsl_parser::real_literal(location at, ast_operator op, double number) {
  ast_expression* literal = make<ast_expression>(at, op);
  if (op == ast_operator::double_constant)
    literal->value.double_constant = number;
  else
    literal->value.float_constant = number;
  return literal;
}

ast_expression* glsl_parser::call(location at, ast_expression* callee) {
  // Only the callee counts so far; add_member() raises the height for operands appended later.
  return above(make<ast_function_expression>(at, callee), callee);
}

ast_expression* glsl_parser::constructor(location at, ast_type_specifier* type) {
  ast_expression* expression = make<ast_function_expression>(at, type);
  // The sizes in a constructor such as float[n + 1](...) are expressions below this node, so they
  // count towards its height.
  if (type->array_specifier)
    for (const ast_expression* size : type->array_specifier->dimensions) above(expression, size);
  return expression;
}

ast_expression* glsl_parser::add_member(ast_expression* list, ast_expression* member) {
  list->expressions.push_back(state.node_arena, member);
  // Members are siblings: a list is one higher than its highest member, however many it has.
  return above(list, member);
}

ast_expression* glsl_parser::sequence(location at, ast_expression* left, ast_expression* right) {
  // For a, b, c the first call wraps a in a new node and adds b; the second finds that node on the
  // left and appends c. The result is one node with three members, so a long comma chain gains no
  // height.
  if (left->oper != ast_operator::sequence) left = add_member(make<ast_expression>(at, ast_operator::sequence), left);
  return add_member(left, right);
}

ast_array_specifier* glsl_parser::add_dimension(location at, ast_array_specifier* array, ast_expression* size) {
  if (!array) {
    array = make<ast_array_specifier>(at);
  } else if (!state.has_arrays_of_arrays()) {
    glsl_error(at, state, "%s required for defining arrays of arrays.",
               state.is_es ? "GLSL ES 3.10" : "GL_ARB_arrays_of_arrays or GLSL 4.30");
    // The specifier keeps the dimensions it had, so parsing can go on after the error.
    return array;
  }
  // An empty [] gets a node of its own, so `dimensions` never holds a null.
  array->dimensions.push_back(state.node_arena,
                              size ? size : make<ast_expression>(at, ast_operator::unsized_array_dim));
  // Dimensions lie side by side and above() does not see their number, so the same limit is
  // applied to the count.
  too_deep_ |= array->dimensions.size() > max_expression_height;
  return array;
}

const glsl_type* glsl_parser::unsigned_type(location at, const glsl_type* type) {
  if (type != glsl_int_type) glsl_error(at, state, "\"unsigned\" is only allowed before \"int\"");
  // Also the answer after the error, so that the declaration still has a usable type.
  return glsl_uint_type;
}

ast_struct_specifier* glsl_parser::structure(location at, const char* name, ast_list<ast_declarator_list> members) {
  // Entered once the members are complete, so the name is not yet known as this type inside its
  // own braces. An anonymous structure enters no name.
  if (name) lexer.names.add(name, glsl_name_kind::type);
  return make<ast_struct_specifier>(at, name ? name : anonymous_struct_name, members);
}

ast_declarator_list* glsl_parser::declarators(location at, ast_fully_specified_type* type,
                                              ast_list<ast_declaration> declarations) {
  ast_declarator_list* list = make<ast_declarator_list>(at, type);
  list->declarations = declarations;
  return list;
}

ast_declarator_list* glsl_parser::add_declarator(ast_declarator_list* list, ast_declaration* declaration) {
  list->declarations.push_back(state.node_arena, declaration);
  // Entered at once, so that in int a = 1, b = a; the second declarator finds the first.
  declare_variable(declaration->identifier);
  return list;
}

ast_declarator_list* glsl_parser::requalification(location at, location name_at, const char* name) {
  return declarators(at, nullptr, append<ast_declaration>({}, make<ast_declaration>(name_at, name)));
}

ast_function* glsl_parser::function_header(location name_at, ast_fully_specified_type* type, const char* name) {
  // The name goes in before the scope is pushed, so it belongs to the enclosing scope; the other
  // way round it would vanish with the parameters. A subroutine declaration names a type, which
  // later subroutine uniforms are declared with.
  lexer.names.add(
      name, type->qualifier.is_subroutine_declaration() ? glsl_name_kind::type : glsl_name_kind::variable_or_function);
  lexer.names.push_scope();
  return make<ast_function>(name_at, type, name);
}

ast_parameter_declarator* glsl_parser::parameter(location at, ast_type_specifier* type, const char* name,
                                                 ast_array_specifier* array) {
  // A prototype may leave its parameters unnamed. A name goes into the scope that
  // function_header() opened.
  if (name) declare_variable(name);
  return make<ast_parameter_declarator>(at, make<ast_fully_specified_type>(type->location, type), name, array);
}

}  // namespace brelind
