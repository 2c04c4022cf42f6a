// Parameters, prototypes and definitions of functions, and subroutine types.
#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/hir/qualifiers.h"
#include "compiler/glsl/hir/types.h"
#include "compiler/glsl/parse/ast_statement.h"

namespace brelind {
namespace {

// is_version takes the desktop version first and the ES version second, so this holds from GLSL
// 4.30 or ES 3.10 on, or with the extension enabled.
bool has_explicit_subroutine_index(const glsl_parse_state& state) {
  return state.ARB_explicit_uniform_location_enable || state.is_version(430, 310);
}

// Turns one function declaration into a signature. translate() first fills parameters_,
// return_type_ and return_precision_, then looks up or creates the function and compares those
// three with an earlier signature. Most errors are reported and translation goes on, so that one
// mistake does not hide the next. A null result means that the caller has to skip the body.
class function_header {
 public:
  function_header(ast_function& node, glsl_parse_state& state)
      : node_(node),
        state_(state),
        at_{node.location, state},
        name_(node.identifier),
        qualifier_(node.return_type->qualifier) {}

  // Null when there is nothing that a body could be given to.
  ir_function_signature* translate();

 private:
  void translate_parameter_list();
  void resolve_return_type();
  ir_function* find_or_add_function() const;
  bool check_against_builtins() const;
  bool check_against_earlier(const ir_function_signature& earlier) const;
  const char* name_as_written(const ir_function_signature& earlier, const char* earlier_name) const;
  void check_subroutine_type(const char* type_name, const ir_function_signature& signature) const;
  void make_subroutine_function(const ir_function_signature& signature) const;

  ast_function& node_;
  glsl_parse_state& state_;
  const hir_site at_;
  const char* const name_;
  // Belongs to the return type, which is where the function's own subroutine, index and precision
  // qualifiers are kept.
  const ast_type_qualifier& qualifier_;
  // Stays empty for both `f()` and `f(void)`, because a void parameter declares no variable.
  intrusive_list<ir_variable> parameters_;
  const glsl_type* return_type_ = nullptr;
  glsl_precision return_precision_ = GLSL_PRECISION_NONE;
};

void function_header::translate_parameter_list() {
  const ast_parameter_declarator* void_parameter = nullptr;
  for (ast_parameter_declarator* parameter : node_.parameters) {
    // Has to be set before hir() runs, which reads it to decide whether a missing name is an
    // error. A prototype may leave names out.
    parameter->formal_parameter = node_.is_definition;
    ir_list declared;
    parameter->hir(declared, state_);
    // Nothing is declared for a void parameter or for an unnamed one in a definition, so the list
    // can be shorter than node_.parameters.
    if (!declared.empty()) parameters_.push_back(*declared.pop_front()->as<ir_variable>());
    if (parameter->is_void) void_parameter = parameter;
  }
  // Counts the parameters as written, not parameters_, from which void ones are absent. `f(void,
  // int)` has two and is reported, while `f(void)` has one and passes.
  if (void_parameter && node_.parameters.size() > 1)
    glsl_error(void_parameter->location, state_, "`void' parameter must be only parameter");
}

void function_header::resolve_return_type() {
  const ast_type_specifier& specifier = *node_.return_type->specifier;
  const glsl_type* type = resolve_type_specifier(specifier, state_);
  // An array of void, such as `void[2]`, is treated like an unknown type. The error type takes its
  // place, so the checks below can use the type without testing for null.
  if (!type || (type->is_array() && glsl_type_strip_arrays(type)->is_void()))
    type = at_.error_type("function `%s' has undeclared return type `%s'", name_, specifier.type_name);

  at_.error_if(qualifier_.subroutine_list && !node_.is_definition,
               "function declaration `%s' cannot have subroutine prepended", name_);
  // Starts from what is legal in every version and widens the set by version and extension.
  // Whatever falls outside it is reported as one error, however many qualifiers there are.
  qualifier_set allowed = qualifier::subroutine;
  if (has_explicit_subroutine_index(state_)) allowed |= qualifier::explicit_index;
  if (state_.is_version(400, 320) || state_.ARB_gpu_shader5_enable) allowed |= qualifier::precise;
  at_.error_if(qualifier_.has(~allowed), "function `%s' return type has qualifiers", name_);
  // A dimension whose size expression failed also looks unsized. has_failed_size keeps it from
  // being reported a second time.
  at_.error_if(has_unsized_dimension(type) && !has_failed_size(state_, {specifier.array_specifier}),
               "function `%s' return type array must be explicitly sized", name_);
  // Applies to ES before 3.00, and looks inside structures too, so returning a structure with an
  // array member is also an error.
  at_.error_if(state_.is_es && !state_.is_version(0, 300) && glsl_type_contains_array(type),
               "function `%s' return type contains an array", name_);
  if (const char* kind = restricted_opaque_kind(type, state_))
    at_.error("function `%s' return type can't contain an %s type", name_, kind);
  at_.error_if(type->is_subroutine(), "function `%s' return type can't be a subroutine type", name_);
  return_type_ = type;
  return_precision_ = resolve_variable_precision(at_, qualifier_.precision, type);
}

ir_function* function_header::find_or_add_function() const {
  if (ir_function* existing = state_.symbols.get_function(name_)) return existing;
  ir_function* function = tree_new<ir_function>(&state_, name_);
  // The name of a subroutine type is not entered as a function here, because translate() enters it
  // as a type instead. For other names, a failed insertion means that something other than a
  // function holds the name.
  if (at_.error_if(!qualifier_.is_subroutine_declaration() && !state_.symbols.add_function(function),
                   "function name `%s' conflicts with non-function", name_))
    return nullptr;
  // Goes to the top-level list and not to the current one, since GLSL 1.10 allows a prototype
  // inside another function's body.
  state_.top_level_ir->push_back(*function);
  return function;
}

bool function_header::check_against_builtins() const {
  // Desktop GLSL lets a shader redefine built-in functions, so there is nothing to check.
  if (!state_.is_es) return true;
  // From ES 3.00 on the name alone is decisive: an overload with new parameter types is rejected
  // as well, and false ends the translation.
  if (state_.is_version(0, 300))
    return !at_.error_if(builtin_function_is_available(state_, name_) && !builtin_function_is_legacy_texture(name_),
                         "A shader cannot redefine or overload built-in function `%s' in GLSL ES 3.00", name_);
  // In ES 1.00 overloading is allowed, so just a signature with exactly the same parameters is an
  // error. True is returned even then, and the declaration is still translated.
  const ir_function* builtin = builtin_find_function(name_);
  at_.error_if(builtin && ir_function_exact_matching_signature(builtin, &state_, parameters_),
               "A shader cannot redefine built-in function `%s' in GLSL ES 1.00", name_);
  return true;
}

// A prototype often leaves its parameters unnamed, so a mismatch is named as this declaration writes it.
const char* function_header::name_as_written(const ir_function_signature& earlier, const char* earlier_name) const {
  auto written = parameters_.begin();
  for (const ir_variable& parameter : earlier.parameters) {
    if (written == parameters_.end()) break;
    // Compares pointers, not text, so earlier_name must be the very pointer that a parameter of
    // the earlier signature holds. The two lists are walked in step, which pairs parameters by
    // position. An unnamed parameter falls back to the earlier name.
    if (parameter.name == earlier_name) return written->name && *written->name ? written->name : earlier_name;
    ++written;
  }
  return earlier_name;
}

// False for a prototype that follows the definition, which changes nothing.
bool function_header::check_against_earlier(const ir_function_signature& earlier) const {
  if (const char* parameter = ir_function_signature_qualifiers_match(&earlier, parameters_))
    at_.error("function `%s' parameter `%s' qualifiers don't match prototype", name_,
              name_as_written(earlier, parameter));
  // Types are compared by address, which relies on equal types sharing one glsl_type.
  at_.error_if(earlier.return_type != return_type_, "function `%s' return type doesn't match prototype", name_);
  at_.error_if(earlier.return_precision != return_precision_,
               "function `%s' return type precision doesn't match prototype", name_);
  // error_if returns its condition. A second definition is therefore reported but gives true, and
  // its body is still translated, whereas a later prototype gives false.
  if (earlier.is_defined) return at_.error_if(node_.is_definition, "function `%s' redefined", name_);
  // Reached while the function has no finished definition: ES 1.00 allows one prototype followed
  // by the definition, but not two prototypes.
  at_.error_if(state_.is_es && !state_.is_version(0, 300) && !node_.is_definition, "function `%s' redeclared", name_);
  return true;
}

// Compares the function with the declared subroutine type of the given name. When no type has that
// name nothing is reported here, as the caller reports unknown types itself.
void function_header::check_subroutine_type(const char* type_name, const ir_function_signature& signature) const {
  for (const ir_function* type : state_.subroutine_types) {
    if (std::string_view(type->name) != type_name) continue;
    const ir_function_signature* expected = ir_function_exact_matching_signature(type, &state_, signature.parameters);
    // The return type is compared after the parameters have matched, because expected is null
    // otherwise.
    if (!at_.error_if(!expected, "subroutine type mismatch '%s' - signatures do not match\n", type_name))
      at_.error_if(expected->return_type != signature.return_type,
                   "subroutine type mismatch '%s' - return types do not match\n", type_name);
  }
}

void function_header::make_subroutine_function(const ir_function_signature& signature) const {
  ir_function& function = *signature.function;
  const auto index =
      qualifier_.has(qualifier::explicit_index) ? at_.layout_value("index", qualifier_.index) : std::nullopt;
  // The conditions short-circuit, so at most one of these errors is reported, and subroutine_index
  // keeps its previous value if any of them fails.
  if (index &&
      !at_.error_if(!has_explicit_subroutine_index(state_),
                    "subroutine index requires GL_ARB_explicit_uniform_location or GLSL 4.30") &&
      !at_.error_if(*index >= MAX_SUBROUTINES,
                    "invalid subroutine index (%d) index must be a number between 0 and GL_MAX_SUBROUTINES - 1 (%d)",
                    *index, MAX_SUBROUTINES - 1))
    function.subroutine_index = *index;

  const ast_list<ast_declaration>& names = qualifier_.subroutine_list->declarations;
  function.subroutine_types = tree_new_array<const glsl_type*>(&function, names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const char* type_name = names[i]->identifier;
    // The slot is filled before the check, so after an error it can hold null or a type that is
    // not a subroutine type.
    const glsl_type* type = function.subroutine_types[i] = state_.symbols.get_type(type_name);
    at_.error_if(!type || !type->is_subroutine(), "unknown type '%s' in subroutine function definition", type_name);
    check_subroutine_type(type_name, signature);
  }
  state_.subroutine_functions.push_back(&function);
}

ir_function_signature* function_header::translate() {
  // A current function means that the declaration stands inside a body, which desktop GLSL forbids
  // from 1.20 on and ES from 1.00 on.
  at_.error_if(state_.current_function && state_.is_version(120, 100),
               "declaration of function `%s' not allowed within function body", name_);
  check_reserved_name(at_, name_);
  // Parameters and return type have to be resolved before the lookup below, which selects an
  // overload by parameter types and then compares the return type.
  translate_parameter_list();
  resolve_return_type();
  ir_function* function = find_or_add_function();
  if (!function || !check_against_builtins()) return nullptr;

  // Finds an earlier declaration with the same parameter types. With `f(int)` known, `f(float)`
  // finds none and gets a signature of its own under the same function.
  ir_function_signature* signature = ir_function_exact_matching_signature(function, &state_, parameters_);
  if (signature && !check_against_earlier(*signature)) return nullptr;
  if (std::string_view(name_) == "main") {
    at_.error_if(!return_type_->is_void(), "main() must return void");
    at_.error_if(!parameters_.empty(), "main() must not take any parameters");
  }
  if (!signature) {
    signature = tree_new<ir_function_signature>(&state_, return_type_);
    signature->return_precision = return_precision_;
    function->add_signature(signature);
  }
  // GLSL 1.10 lets a function's own prototype stand inside its body, which refers to the parameters that it has.
  if (signature != state_.current_function) ir_function_signature_replace_parameters(signature, parameters_);

  // `subroutine(T) void f()` defines a function that implements T and has a list. `subroutine void
  // T()` has none and declares the type T itself.
  if (qualifier_.subroutine_list) {
    make_subroutine_function(*signature);
  } else if (qualifier_.is_subroutine_declaration() &&
             !at_.error_if(!state_.symbols.add_type(name_, glsl_subroutine_type_get(name_)),
                           "type '%s' previously defined", name_)) {
    // Marked and listed once the type name has been accepted, so check_subroutine_type does not
    // search a declaration whose name was already taken.
    function->is_subroutine = true;
    state_.subroutine_types.push_back(function);
  }
  return signature;
}

}  // namespace

ir_rvalue* ast_parameter_declarator::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_site at{location, state};
  const glsl_type* declared = resolve_type_specifier(*type->specifier, state);
  if (!declared)
    declared = at.error_type("invalid type `%s' in declaration of `%s'", type->specifier->type_name,
                             identifier ? identifier : "");
  // Left on the node for translate_parameter_list, which needs it to spot a void parameter among
  // others. Arrays are stripped first, so `void[2]` counts as void and is reported below.
  is_void = glsl_type_strip_arrays(declared)->is_void();
  at.error_if(is_void && (identifier || declared->is_array()), "named parameter cannot have type `void'");
  if (is_void || at.error_if(formal_parameter && !identifier, "formal parameter lacks a name")) return nullptr;

  // Adds the dimensions written after the name to those written with the type, as in `float[2]
  // a[3]`. The size check has to follow, since either part can lack a size.
  declared = wrap_array_dimensions(at, declared, array_specifier);
  if (has_unsized_dimension(declared))
    declared = has_failed_size(state, {type->specifier->array_specifier, array_specifier})
                   ? glsl_error_type
                   : at.error_type("arrays passed as parameters must have a declared size");
  ir_variable* variable = tree_new<ir_variable>(&state, declared, identifier, ir_var_function_in);
  apply_declaration_qualifiers(at, type->qualifier, *variable, true);
  apply_zero_initialization(*variable, state);

  // The variable starts as an `in` parameter, and the qualifiers applied above can change that, so
  // this test must come after them.
  if (variable->is_written_parameter()) {
    if (const char* kind = restricted_opaque_kind(declared, state))
      at.error("out and inout parameters cannot contain %s variables", kind);
    else if (declared->is_array())
      at.check_version_120(100, "arrays cannot be out or inout parameters");
  }
  instructions.push_back(*variable);
  return nullptr;
}

ir_rvalue* ast_function::hir(ir_list&, glsl_parse_state& state) {
  // The signature is kept on the node, where ast_function_definition::hir picks it up. A null one
  // makes it skip the body.
  signature = function_header(*this, state).translate();
  return nullptr;
}

ir_rvalue* ast_function_definition::hir(ir_list& instructions, glsl_parse_state& state) {
  // Must precede the prototype's translation, which uses the flag to demand parameter names and to
  // tell a redefinition from a repeated prototype.
  prototype->is_definition = true;
  prototype->hir(instructions, state);
  ir_function_signature* signature = prototype->signature;
  if (!signature) return nullptr;

  const hir_site at{location, state};
  // Encloses parameters and body in one scope that ends with this method. The prototype was
  // translated before it, so the function's name stays in the outer scope.
  const hir_scope scope(state);
  state.current_function = signature;
  // These flags describe one body at a time and would otherwise carry over from the function
  // before.
  state.found_return = state.found_begin_interlock = state.found_end_interlock = false;
  for (ir_variable& parameter : signature->parameters)
    at.error_if(!state.symbols.add_variable(&parameter), "parameter `%s' redeclared", parameter.name);
  body->hir(signature->body, state);
  // Set after the body, so a prototype of this function inside its own body is not yet taken for
  // one that follows the definition.
  signature->is_defined = true;
  state.current_function = nullptr;
  // A return type that failed has been reported.
  const glsl_type* type = signature->return_type;
  // A single flag covers the whole body: it tells that a return statement exists, not that each
  // path reaches one.
  at.error_if(!type->is_void() && !type->is_error() && !state.found_return,
              "function `%s' has non-void return type %s, but no return statement", signature->function_name(),
              type->name);
  return nullptr;
}

}  // namespace brelind
