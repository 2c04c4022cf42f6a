// Declarations of variables, with their initialisers. A variable goes to the head of its instruction list, and the code
// that initialises it to the tail.
#include "compiler/glsl/hir/assignment.h"
#include "compiler/glsl/hir/call.h"
#include "compiler/glsl/hir/layout.h"
#include "compiler/glsl/hir/operators.h"
#include "compiler/glsl/hir/qualifiers.h"
#include "compiler/glsl/hir/redeclaration.h"
#include "compiler/glsl/hir/stage_layout.h"
#include "compiler/glsl/hir/types.h"

namespace brelind {
namespace {

using enum qualifier;

// Handles one name of a statement that has no type, such as `invariant gl_Position;`. It creates
// nothing: the name must already be in the symbol table, and var_may_be_invariant() decides from
// that variable and the state whether the mark may be set.
void make_invariant(const hir_site& at, const char* name) {
  ir_variable* variable = at.state.symbols.get_variable(name);
  if (!variable)
    at.error("undeclared variable `%s' cannot be marked invariant", name);
  else if (!var_may_be_invariant(*variable, at.state))
    at.error("`%s' cannot be marked invariant; interfaces between shader stages only.", name);
  else
    mark_invariant(at, *variable);
}

// Inside a function the name must come from the current scope: `precise x;` in a nested block is
// an error when x belongs to the block around it. At global scope current_function is null, so
// that test is skipped.
void make_precise(const hir_site& at, const char* name) {
  ir_variable* variable = at.state.symbols.get_variable(name);
  if (!variable)
    at.error("undeclared variable `%s' cannot be marked precise", name);
  else if (at.state.current_function && !at.state.symbols.name_declared_this_scope(name))
    at.error("variable `%s' from an outer scope may not be redeclared `precise' in this scope", name);
  else
    mark_precise(at, *variable);
}

// Judges the type with its array dimensions stripped, so `float a[3]` passes as float and then
// only has to meet the version rule for arrays. A type that none of the cases names, such as bool
// or a struct, is refused.
void check_vertex_input(const hir_site& at, const glsl_type* type) {
  const glsl_parse_state& state = at.state;
  const glsl_type* element = glsl_type_strip_arrays(type);
  const bool is_allowed =
      element->is_float() || element->is_integer_64() ||
      (element->is_integer_32() && (state.is_version(120, 300) || state.EXT_gpu_shader4_enable)) ||
      (element->is_double() && (state.is_version(410, 0) || state.ARB_vertex_attrib_64bit_enable)) ||
      (element->is_handle() && state.ARB_bindless_texture_enable);
  // The array test hangs on the else branch, so an array of a refused type gives one error, about
  // its type.
  if (!is_allowed)
    at.error("vertex shader input / attribute cannot have type %s`%s'", type->is_array() ? "array of " : "",
             element->name);
  else if (type->is_array())
    at.check_version(150, 0, "vertex shader input / attribute cannot have array type");
}

// GLSL ES allows one level of aggregation between stages.
void check_es_interface_nesting(const hir_site& at, const glsl_type* type, const char* direction) {
  // The tests are independent of one another, so one type can be reported more than once.
  const auto refuse = [&](bool wrong, const char* what) {
    at.error_if(wrong, "%s shader %s cannot have %s", shader_stage_name(at.state.stage), direction, what);
  };
  refuse(type->is_array_of_arrays(), "an array of arrays");
  // An array of floats or a plain struct is one level and passes. `S v[2]`, with S a struct, is
  // two levels and stops here, and `struct S { float f[2]; }` is two levels found by the loop over
  // the members.
  refuse(type->is_array() && type->array_element->is_struct(), "an array of structs");
  for (const glsl_field_record& member : type->fields())
    refuse(member.type->is_array() || member.type->is_struct(), "a struct that contains an array or struct");
}

void check_shader_input(const hir_site& at, const ir_variable& input) {
  const glsl_type* element = glsl_type_strip_arrays(input.type);
  // Only vertex inputs and GLSL ES fragment inputs have type rules here; inputs of the other
  // stages pass through unchecked.
  if (at.state.stage == VORL_SHADER_VERTEX) {
    check_vertex_input(at, input.type);
  } else if (at.state.stage == VORL_SHADER_FRAGMENT && at.state.is_es) {
    at.error_if(element->is_boolean() || glsl_type_contains_opaque_handle(element),
                "fragment shader input cannot have type %s", element->name);
    check_es_interface_nesting(at, input.type, "input");
  }
}

void check_shader_output(const hir_site& at, const ir_variable& output) {
  const glsl_type* element = glsl_type_strip_arrays(output.type);
  if (at.state.stage == VORL_SHADER_FRAGMENT) {
    at.error_if(element->is_struct() || glsl_type_is_matrix(element),
                "fragment shader output cannot have struct or matrix type");
    at.error_if(!element->is_integer_32() && !element->is_float(), "fragment shader output cannot have type %s",
                element->name);
  }
  if (!at.state.is_es) return;
  // In a per-vertex array the outer dimension counts vertices and is no aggregation of the
  // shader's own, so it is taken off first: `out S v[]` is then checked as S, not as an array of
  // structs. As arrays of arrays are excluded, stripping removes exactly one level.
  const bool is_per_vertex = output.type->is_array() && !output.type->is_array_of_arrays() &&
                             is_per_vertex_array(output.mode, output.patch, at.state.stage);
  check_es_interface_nesting(at, is_per_vertex ? element : output.type, "output");
}

// One statement.
class declarator_list {
 public:
  // translate() drives the rest: it resolves the type once, then calls declare() for each name.
  // That builds a variable with make_variable(), merges it with an earlier declaration if there is
  // one, runs initialize(), and only then enters the name in scope. The object keeps references
  // into the syntax tree and the state, so it must not outlive them.
  declarator_list(const hir_emitter& out, const ast_declarator_list& node)
      : out_(out),
        state_(out.state),
        at_(out.at(node)),
        node_(node),
        given_(node.type->qualifier),
        specifier_(*node.type->specifier) {}

  // The last variable that was initialised, which a loop may use as its condition.
  ir_variable* translate();

 private:
  void set_atomic_counter_offset() const;
  void check_empty_declaration(const glsl_type* type) const;
  void check_storage_keywords(const char* name) const;
  void check_local_storage(const char* name) const;
  void check_qualified_type(const glsl_type* type) const;
  ir_variable* make_variable(const ast_declaration& declaration, const glsl_type* type) const;
  bool may_initialize(const hir_site& at, const ir_variable& variable) const;
  ir_rvalue* require_constant(const ast_declaration& declaration, ir_variable& variable, ir_rvalue* value) const;
  void initialize(const ast_declaration& declaration, ir_variable& variable) const;
  ir_variable* declare(const ast_declaration& declaration, const glsl_type* type) const;

  const hir_emitter out_;
  glsl_parse_state& state_;
  const hir_site at_;
  const ast_declarator_list& node_;
  const ast_type_qualifier& given_;
  ast_type_specifier& specifier_;
};

void declarator_list::set_atomic_counter_offset() const {
  // `layout(binding = 1, offset = 8) uniform atomic_uint;` makes 8 the current offset of binding
  // 1. Both qualifiers are needed, and the offset is evaluated only when the binding has a value.
  if (given_.has_all(explicit_binding | explicit_offset)) {
    const auto binding = at_.layout_value("binding", given_.binding);
    const auto offset = binding ? at_.layout_value("offset", given_.offset) : std::nullopt;
    // The comparison keeps the write inside the table; a binding beyond its end leaves the offsets
    // as they were.
    if (offset && *binding < state_.atomic_counter_offsets.size()) state_.atomic_counter_offsets[*binding] = *offset;
  }
  report_disallowed_qualifier_flags(given_, at_.location, state_, uniform | explicit_binding | explicit_offset,
                                    "invalid layout qualifier for", "atomic_uint");
}

void declarator_list::check_empty_declaration(const glsl_type* type) const {
  // Indexed by the precision value of the qualifier, so the order must follow the GLSL_PRECISION
  // constants, with an empty entry for none.
  static constexpr const char* precision_names[] = {"", "highp", "mediump", "lowp"};
  if (at_.error_if(!type, "invalid type `%s' in empty declaration", specifier_.type_name)) return;
  // A size that failed leaves the dimensions unreliable, so the checks on them are skipped rather
  // than adding follow-up errors.
  if (!has_failed_size(state_, {specifier_.array_specifier})) {
    at_.error_if(state_.is_es && type->is_unsized_array(), "array size must be explicitly or implicitly defined");
    check_inner_dimensions_sized(at_, type);
  }
  // An empty atomic_uint declaration is useful, since it can set the offset of a binding, and so
  // it gets no warning.
  if (type->is_atomic_uint()) return;
  // A struct definition such as `struct S { float f; };` is also an empty declaration. It declares
  // a type, so it is reported only when it carries a precision.
  if (specifier_.structure)
    at_.error_if(given_.precision != GLSL_PRECISION_NONE, "precision qualifiers can't be applied to structures");
  else if (given_.precision != GLSL_PRECISION_NONE)
    at_.warning("empty declaration with precision qualifier, to set the default precision, use `precision %s %s;'",
                precision_names[given_.precision], specifier_.type_name);
  else
    at_.warning("empty declaration");
}

void declarator_list::check_storage_keywords(const char* name) const {
  if (!given_.has(in | out)) return;
  const char* word = given_.has(in) ? "in" : "out";
  const bool is_fragment_data =
      given_.has(out) && state_.stage == VORL_SHADER_FRAGMENT && state_.EXT_gpu_shader4_enable;
  // With EXT_gpu_shader4 a fragment shader may declare its results as `varying out`, so neither of
  // the rules below applies to it.
  if (is_fragment_data) return;
  at_.error_if(given_.has(varying),
               "`varying %s' qualifier in declaration of `%s' only valid for geometry shaders using "
               "ARB_geometry_shader4 or EXT_geometry_shader4",
               word, name);
  // Any one of these versions or extensions is enough to allow `in` and `out` on a variable that
  // is not a function parameter.
  if (!state_.is_version(130, 300) && !state_.ARB_explicit_attrib_location_enable &&
      !state_.ARB_separate_shader_objects_enable && !state_.EXT_separate_shader_objects_enable &&
      !state_.ARB_fragment_coord_conventions_enable)
    at_.error("`%s' qualifier in declaration of `%s' only valid for function parameters in %s", word, name,
              glsl_version_text(state_.is_es, state_.version).c_str());
}

void declarator_list::check_local_storage(const char* name) const {
  // The order matters because the loop stops at the first match: `subroutine uniform` sets both
  // flags and must be reported as a subroutine uniform, so that entry comes before plain uniform.
  static constexpr std::pair<qualifier, const char*> global_kinds[] = {{attribute, "attribute"},
                                                                       {subroutine, "subroutine uniform"},
                                                                       {uniform, "uniform"},
                                                                       {varying, "varying"},
                                                                       {in, "in"},
                                                                       {out, "out"},
                                                                       {shared_storage, "shared"}};
  for (const auto& [flag, kind] : global_kinds)
    if (at_.error_if(given_.has(flag), "%s variable `%s' must be declared at global scope%s", kind, name,
                     flag == in || flag == out ? " or in function parameter list" : ""))
      return;
}

void declarator_list::check_qualified_type(const glsl_type* type) const {
  at_.error_if(given_.has_all(patch | in) && state_.stage != VORL_SHADER_TESS_EVAL,
               "'patch in' can only be used in a tessellation evaluation shader");
  at_.error_if(given_.has_all(patch | out) && state_.stage != VORL_SHADER_TESS_CTRL,
               "'patch out' can only be used in a tessellation control shader");
  at_.error_if(given_.precision != GLSL_PRECISION_NONE && !takes_precision(type),
               "precision qualifiers apply only to floating point, integer and opaque types");
  // The kind is null when the type, under the current state, has no restriction. Otherwise it is
  // the word that the message uses.
  if (const char* kind = restricted_opaque_kind(type, state_))
    at_.error_if(!given_.has(uniform), "%s variables must be declared uniform", kind);
}

// Builds the variable and checks it, but adds it neither to the symbol table nor to the
// instructions. declare() does that later, and drops this variable if it turns out to redeclare an
// earlier one.
ir_variable* declarator_list::make_variable(const ast_declaration& declaration, const glsl_type* type) const {
  const char* name = declaration.identifier;
  const bool is_subroutine = given_.is_subroutine_declaration();
  at_.error_if(is_subroutine && !glsl_type_strip_arrays(type)->is_subroutine(), "invalid type in declaration of `%s'",
               name);
  // A subroutine uniform is stored under a name derived from the stage, and the lookup of names in
  // expressions tries that same derived name when the plain one is not found. The two must stay in
  // step. The mode is only a starting value until the qualifiers are applied.
  ir_variable* variable =
      out_.make<ir_variable>(wrap_array_dimensions(at_, type, declaration.array_specifier),
                             is_subroutine ? subroutine_uniform_name(state_.stage, name).c_str() : name, ir_var_auto);
  check_storage_keywords(name);
  // The qualifiers come before the checks below, which read the variable's mode and patch flag and
  // would otherwise judge it as a plain ir_var_auto.
  apply_declaration_qualifiers(at_, given_, *variable, false);
  apply_layout_qualifiers(at_, given_, *variable);
  apply_zero_initialization(*variable, state_);
  at_.error_if(given_.has(invariant) && !var_may_be_invariant(*variable, state_),
               "`%s' cannot be marked invariant; interfaces between shader stages only", name);

  if (state_.current_function) {
    check_local_storage(name);
  } else {
    if (variable->mode == ir_var_shader_in) check_shader_input(at_, *variable);
    if (variable->mode == ir_var_shader_out) check_shader_output(at_, *variable);
    // This follows the interface checks and precedes check_qualified_type(), which therefore sees
    // the type with its final dimensions.
    size_per_vertex_array(at_, *variable);
    if (glsl_type_contains_subroutine(variable->type)) variable->declaration_kind = ir_var_hidden;
  }
  check_qualified_type(variable->type);
  return variable;
}

// False, after reporting why, when the variable may have no initializer.
bool declarator_list::may_initialize(const hir_site& at, const ir_variable& variable) const {
  const char *name = variable.name, *stage = shader_stage_name(state_.stage);
  // The results are gathered with |= rather than ||, so each check runs and reports even after an
  // earlier one has refused.
  bool refused = variable.mode == ir_var_uniform &&
                 !glsl_check_version(state_, 120, 0, at.location, "cannot initialize uniform %s", name);
  refused |= at.error_if(variable.mode == ir_var_shader_storage, "cannot initialize buffer variable %s", name);
  refused |= at.error_if(variable.mode == ir_var_shader_shared, "cannot initialize %s variable %s", "shared", name);
  if (const char* kind = restricted_opaque_kind(variable.type, state_)) {
    at.error("cannot initialize %s variable %s", kind, name);
    refused = true;
  }
  // In a function, check_local_storage() has already reported `in` and `out`, so the stage
  // interface checks are for globals only.
  if (state_.current_function) return !refused;
  refused |= at.error_if(variable.mode == ir_var_shader_in, "cannot initialize %s shader input / %s %s", stage,
                         state_.stage == VORL_SHADER_VERTEX ? "attribute" : "varying", name);
  refused |= at.error_if(variable.mode == ir_var_shader_out, "cannot initialize %s shader output %s", stage, name);
  return !refused;
}

// Null after an error.
ir_rvalue* declarator_list::require_constant(const ast_declaration& declaration, ir_variable& variable,
                                             ir_rvalue* value) const {
  // There are three outcomes: the folded constant, the unfolded value where a local variable may
  // have one, or null once an error has been reported.
  const hir_site at = out_.at(*declaration.initializer);
  // Taken before the type check, because afterwards a value that was broken from the start looks
  // the same as one that merely has the wrong type, and the two are recovered from differently
  // below.
  const bool has_failed_before = value->type->is_error();
  value = check_assignment_types(at, ir_build_deref(&variable), value, true);
  const bool has_failed = !value || value->type->is_error();  // and has been reported
  // From these versions on, the comma operator may not appear in a constant expression. `const int
  // a = (1, 2);` would fold to 2, yet it must be refused, so the syntax is examined as well as the
  // value.
  const bool is_sequence = state_.is_version(430, 300) && declaration.initializer->contains_sequence();
  if (ir_constant* folded = !has_failed && !is_sequence ? value->fold_constant(&state_) : nullptr) {
    // Only a const variable gets a constant_value, which lets later constant expressions use it.
    // The clone is allocated under the variable, so it does not depend on the lifetime of the
    // folded value.
    if (given_.has(constant)) variable.constant_value = folded->clone(&variable);
    return folded;
  }
  // With 420pack, a const variable inside a function may be initialised with a value that is known
  // only at run time. At global scope this exception does not hold.
  if (!has_failed && state_.current_function && state_.has_420pack()) return value;

  at.error_if(!has_failed, "initializer of %s variable `%s' must be a constant expression",
              given_.has(constant)  ? "const"
              : given_.has(uniform) ? "uniform"
                                    : "global",
              declaration.identifier);
  // Spares the constant expressions that name it their own errors: a constant whose value failed is of the error
  // type, as its value was, and one that only missed its type is zero.
  if (given_.has(constant) && has_failed_before)
    variable.type = glsl_error_type;
  else if (given_.has(constant) && variable.type->is_numeric())
    variable.constant_value = ir_constant_zero(&variable, variable.type);
  // Marks the variable as assigned although no assignment will be emitted for it, as the caller
  // stops on null.
  variable.assigned = true;
  return nullptr;
}

void declarator_list::initialize(const ast_declaration& declaration, ir_variable& variable) const {
  const hir_site at = out_.at(*declaration.initializer);
  const bool is_allowed = may_initialize(at, variable);
  // This must precede the translation: a braced list such as `{1.0, 2.0}` has no type of its own
  // and takes it from the variable.
  set_aggregate_initializer_type(variable.type, declaration.initializer);
  ir_rvalue* value = out_.translate(*declaration.initializer);
  if (!is_allowed) return;  // the value is still checked, but not against the variable it may not initialize
  // const and uniform initialisers must be constant everywhere, and those of any global must be in
  // GLSL ES. A plain desktop global may be computed at run time, so it goes straight to the
  // assignment.
  if (given_.has(constant | uniform) || (state_.is_es && !state_.current_function))
    value = require_constant(declaration, variable, value);
  if (!value || value->type->is_error()) return;

  if (given_.has(uniform)) {
    // No assignment is emitted for a uniform; its value is kept in constant_initializer. Taking
    // the value's type gives an unsized array its length: `uniform float a[] = float[2](1.0,
    // 2.0);` becomes float[2].
    variable.type = value->type;
  } else {
    // A const variable is read-only, which would make its own initialisation fail, so the flag is
    // lifted for this one assignment. Other read-only variables keep it. It is put back before the
    // failure is looked at, so that no path leaves a const writable.
    const bool was_read_only = std::exchange(variable.read_only, variable.read_only && !given_.has(constant));
    const bool failed = emit_assignment(out_, at, ir_build_deref(&variable), value, {.is_initializer = true}).failed;
    variable.read_only = was_read_only;
    if (failed) return;
  }
  // The value may still have its own base type here: in `float x = 1;` the integer 1 is converted
  // to 1.0 before folding. A value that does not fold leaves constant_initializer null, while
  // has_initializer is still set.
  const ir_constant* folded = convert_to_base_type(value, variable.type)->fold_constant(&state_);
  variable.constant_initializer = folded ? folded->clone(&variable) : nullptr;
  variable.has_initializer = true;
  variable.implicit_initializer = false;
}

ir_variable* declarator_list::declare(const ast_declaration& declaration, const glsl_type* type) const {
  const char* name = declaration.identifier;
  const hir_site name_at = out_.at(declaration);
  ir_variable* declared = make_variable(declaration, type);
  // When the name redeclares an existing variable, that one is returned, and everything below
  // works on it instead of the new one.
  ir_variable* earlier = resolve_redeclaration(name_at, *declared, false);
  if (earlier) {
    at_.error_if(earlier->declaration_kind == ir_var_declared_in_block,
                 "`%s' has already been redeclared using gl_PerVertex", name);
    earlier->declaration_kind = ir_var_declared_normally;
  }

  ir_variable& variable = earlier ? *earlier : *declared;
  // Both places that can hold sizes are looked at, since `float[2] a[3]` has one with the type and
  // one with the name.
  const bool has_failed_sizes = has_failed_size(state_, {specifier_.array_specifier, declaration.array_specifier});
  if (declaration.initializer) {
    // An initialiser can supply missing sizes, so the test for unsized inner dimensions is made
    // only when there is none.
    initialize(declaration, variable);
  } else {
    if (!has_failed_sizes) check_inner_dimensions_sized(at_, variable.type);
    at_.error_if(given_.has(constant), "const declaration of `%s' must be initialized", name);
  }
  // Tested after the initialiser, which may have given the array its size: `float a[] =
  // float[3](...)` is no longer unsized here.
  if (variable.type->is_unsized_array() && !has_failed_sizes) {
    at_.error_if(state_.is_es && !is_per_vertex_array(variable.mode, variable.patch, state_.stage),
                 "unsized array declarations are not allowed in GLSL ES");
    at_.error_if(glsl_type_strip_arrays(variable.type)->is_atomic_uint(),
                 "Unsized array of atomic_uint is not allowed");
  }
  // An earlier variable is already in the symbol table and the instruction list; adding it again
  // would report its name as taken.
  if (earlier) return earlier;

  // The name is in scope only after the initialiser.
  check_reserved_name(at_, name);
  // `int x = x;` thus reads the x of an outer scope. If the name is taken, the variable stays out
  // of the instruction list but is still returned, so that the caller can go on.
  if (!at_.error_if(!state_.symbols.add_variable(declared), "name `%s' already taken in the current scope", name))
    out_.instructions.push_front(*declared);
  return declared;
}

ir_variable* declarator_list::translate() {
  // The specifier may itself define a struct, which has to exist before the type can be resolved.
  specifier_.hir(out_.instructions, state_);
  const glsl_type* type = resolve_type_specifier(specifier_, state_);
  at_.error_if(given_.has(buffer), "buffer variables cannot be declared outside interface blocks");
  // Done before the names are declared, so that counters in this same statement see the new
  // offset.
  if (type && glsl_type_strip_arrays(type)->is_atomic_uint()) set_atomic_counter_offset();
  if (node_.declarations.empty()) check_empty_declaration(type);

  ir_variable* initialized = nullptr;
  for (const ast_declaration* declaration : node_.declarations) {
    // The type is tested for each name, so `void a, b;` reports both, and an unresolved type never
    // reaches declare().
    if (at_.error_if(!type || glsl_type_strip_arrays(type)->is_void(), "invalid type `%s' in declaration of `%s'",
                     specifier_.type_name, declaration->identifier))
      continue;
    ir_variable* variable = declare(*declaration, type);
    // `int a = 1, b;` gives a, and a statement without initialisers gives null.
    if (declaration->initializer) initialized = variable;
  }
  return initialized;
}

}  // namespace

ir_rvalue* ast_declarator_list::hir(ir_list& instructions, glsl_parse_state& state) {
  // A statement without a type only marks variables that exist already, as in `invariant a, b;` or
  // `precise a;`.
  if (type) {
    ir_variable* initialized = declarator_list({instructions, state}, *this).translate();
    return initialized ? ir_build_deref(initialized) : nullptr;
  }
  const hir_site at{location, state};
  at.error_if(invariant && state.current_function, "all uses of `invariant' keyword must be at global scope");
  // The parser's invariant flag picks the handler for the whole list, and a list without it is
  // taken as precise. The names are still processed after the scope error above.
  for (const ast_declaration* name : declarations) (invariant ? make_invariant : make_precise)(at, name->identifier);
  return nullptr;
}

}  // namespace brelind
