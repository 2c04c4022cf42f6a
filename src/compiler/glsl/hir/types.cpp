/*
 * Turns written type specifiers and array dimensions into types, and checks sizes, precisions and
 * names on the way. resolve_type_specifier finds the element type and hands it to
 * wrap_array_dimensions, which evaluates each size and builds the array types around it. Sizes
 * that fail are remembered in the parse state, where has_failed_size can tell them from a written
 * `[]`. Default precisions pass through the symbol table: a precision statement stores them, and
 * resolve_variable_precision looks them up for GLSL ES variables that declare none.
 */
#include "compiler/glsl/hir/types.h"

namespace brelind {
namespace {

// The length that a size gives; 0 after an error, reported here or by the size's own translation.
unsigned evaluate_written_size(ast_expression& size, glsl_parse_state& state) {
  // A size that has failed before is not evaluated again, so its error appears once even if its
  // type is resolved repeatedly.
  if (state.failed_constant_expressions.contains(&size)) return 0;
  // Only the constant value counts; any code that the expression produces is dropped.
  ir_list discarded;
  const hir_emitter out{discarded, state};
  const hir_site at = out.at(size);
  ir_rvalue* value = out.translate(size);
  if (value->type->is_error()) return 0;  // the size's own translation has reported the fault
  if (at.error_if(!value->type->is_integer_32(), "array size must be integer type") ||
      at.error_if(!glsl_type_is_scalar(value->type), "array size must be scalar type"))
    return 0;
  const ir_constant* constant = value->fold_constant(&state);
  // The order matters: the second check reads `constant`, which the first has shown not to be
  // null. Where the version test holds, a comma expression such as `(2, 3)` is refused even if it
  // folds. The sign is tested on the signed view, so 0x80000000u is refused too and a result lies
  // between 1 and 2147483647.
  if (at.error_if(!constant || (state.is_version(120, 300) && size.contains_sequence()),
                  "array size must be a constant valued expression") ||
      at.error_if(constant->value.i[0] <= 0, "array size must be > 0"))
    return 0;
  return constant->value.u[0];
}

// 0 for `[]`, and after an error.
unsigned evaluate_array_size(ast_expression& size, glsl_parse_state& state) {
  if (size.oper == ast_operator::unsized_array_dim) return 0;
  const unsigned length = evaluate_written_size(size, state);
  // A written size never gives 0 unless it failed, so 0 is enough to record it.
  if (!length) state.failed_constant_expressions.insert(&size);
  return length;
}

// Vectors and matrices share the default of their scalar, and uint that of int.
const char* default_precision_name(const glsl_type* type) {
  return type->is_float() ? "float" : type->is_integer_32() ? "int" : type->name;
}

// On the desktop the statement is checked but has no effect. The name stored for float and int is
// the one that default_precision_name asks for, so `precision highp int` also covers uint and
// ivec3, while a statement naming those types is an error.
void set_default_precision(const hir_site& at, const ast_type_specifier& specifier) {
  if (!at.check_version(130, 100, "precision qualifiers are forbidden") ||
      at.error_if(specifier.structure, "precision qualifiers do not apply to structures") ||
      at.error_if(specifier.array_specifier, "default precision statements do not apply to arrays"))
    return;
  const glsl_type* type = at.state.symbols.get_type(specifier.type_name);
  const bool is_valid =
      type && (type == glsl_float_type || type == glsl_int_type || type->is_handle() || type->is_atomic_uint());
  if (at.error_if(!is_valid, "default precision statements apply only to float, int, and opaque types")) return;
  if (at.state.is_es) at.state.symbols.add_default_precision(type->name, specifier.default_precision);
}

}  // namespace

// A type already known wins, then a structure defined in place, then a name in scope. The
// structure's type is only read here, so the structure must have been translated before.
const glsl_type* resolve_type_specifier(const ast_type_specifier& specifier, glsl_parse_state& state) {
  const glsl_type* type = specifier.type;
  if (!type) type = specifier.structure ? specifier.structure->type : state.symbols.get_type(specifier.type_name);
  return type ? wrap_array_dimensions({specifier.location, state}, type, specifier.array_specifier) : nullptr;
}

// Means something only after the dimensions have been through wrap_array_dimensions, which is
// where failures get recorded.
bool has_failed_size(const glsl_parse_state& state, std::initializer_list<const ast_array_specifier*> dimensions) {
  for (const ast_array_specifier* written : dimensions)
    if (written && std::ranges::any_of(written->dimensions, [&](const ast_expression* size) {
          return state.failed_constant_expressions.contains(size);
        }))
      return true;
  return false;
}

const glsl_type* wrap_array_dimensions(const hir_site& at, const glsl_type* element,
                                       const ast_array_specifier* dimensions) {
  if (!dimensions || element->is_error()) return element;
  // Concerns an element that is already an array, as in `float[3] a[2]`.
  if (element->is_array() && !at.state.has_arrays_of_arrays())
    return at.error_type("%s required for defining arrays of arrays.",
                         at.state.is_es ? "GLSL ES 3.10" : "GL_ARB_arrays_of_arrays or GLSL 4.30");
  // Wraps from the last dimension to the first, so that the first ends up outermost: `a[2][3]`
  // makes float[3] first, then an array of two of those. Errors in sizes are therefore reported
  // from right to left.
  for (size_t i = dimensions->dimensions.size(); i--;)
    element = glsl_array_type_get(element, evaluate_array_size(*dimensions->dimensions[i], at.state));
  return element;
}

bool has_unsized_dimension(const glsl_type* type) {
  while (type->is_array() && type->length) type = type->array_element;
  // The walk stops at the first array of length 0 or at the element type; only the former is still
  // an array.
  return type->is_array();
}

// Looks below the outermost dimension, so `float[][3]` passes and `float[3][]` does not.
void check_inner_dimensions_sized(const hir_site& at, const glsl_type* type) {
  at.error_if(type->is_array() && has_unsized_dimension(type->array_element),
              "only the outermost array dimension can be unsized, but got %s", type->name);
}

// `float[][3]` takes its sizes from `float[2][3]`, but not from `float[2][4]` or from another
// `float[][3]`, as an unsized `given` has nothing to offer.
bool takes_sizes_from(const glsl_type* declared, const glsl_type* given) {
  for (; declared->is_array() && given->is_array(); declared = declared->array_element, given = given->array_element)
    if (given->length == 0 || (declared->length && declared->length != given->length)) return false;
  // Also refuses different depths, since one side is then still an array.
  return declared == given;
}

const char* restricted_opaque_kind(const glsl_type* type, const glsl_parse_state& state) {
  // This test looks through arrays only, whereas the one below asks whether the type contains an
  // opaque handle.
  if (state.ARB_bindless_texture_enable) return glsl_type_strip_arrays(type)->is_atomic_uint() ? "atomic" : nullptr;
  return glsl_type_contains_opaque_handle(type) ? "opaque" : nullptr;
}

bool takes_precision(const glsl_type* type) {
  type = glsl_type_strip_arrays(type);
  return type->is_float() || type->is_integer_32() || type->is_handle() || type->is_atomic_uint();
}

glsl_precision resolve_variable_precision(const hir_site& at, glsl_precision declared, const glsl_type* type) {
  if (!at.state.is_es) return GLSL_PRECISION_NONE;
  glsl_precision precision = declared;
  if (precision == GLSL_PRECISION_NONE && takes_precision(type)) {
    // Without a default in scope the error is reported and none is returned.
    precision = at.state.symbols.get_default_precision(default_precision_name(glsl_type_strip_arrays(type)));
    at.error_if(precision == GLSL_PRECISION_NONE, "No precision specified in this scope for type `%s'", type->name);
  }
  // Tests the resolved precision, so a default in scope counts like a written qualifier.
  at.error_if(type->is_atomic_uint() && precision != GLSL_PRECISION_HIGH,
              "atomic_uint can only have highp precision qualifier");
  return precision;
}

// The prefix is an error and the double underscore only a warning; a name with both gets just the
// error.
void check_reserved_name(const hir_site& at, const char* name) {
  if (is_gl_identifier(name))
    at.error("identifier `%s' uses reserved `gl_' prefix", name);
  else if (std::string_view(name).find("__") != std::string_view::npos)
    at.warning("identifier `%s' uses reserved `__' string", name);
}

ir_rvalue* ast_type_specifier::hir(ir_list& instructions, glsl_parse_state& state) {
  if (default_precision != GLSL_PRECISION_NONE)
    set_default_precision({location, state}, *this);
  else if (structure && structure->is_declaration)
    structure->hir(instructions, state);
  return nullptr;
}

}  // namespace brelind
