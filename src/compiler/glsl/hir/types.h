// From type specifiers and array dimensions to types, and the rules about types that many declarations share.
#pragma once

#include "compiler/glsl/hir/site.h"
#include "compiler/glsl/parse/ast_declaration.h"

namespace brelind {

// With the specifier's own dimensions; null when it names no type.
const glsl_type* resolve_type_specifier(const ast_type_specifier& specifier, glsl_parse_state& state);
// The first dimension is the outermost. `dimensions` may be null. A faulty size leaves its dimension unsized.
const glsl_type* wrap_array_dimensions(const hir_site& at, const glsl_type* element,
                                       const ast_array_specifier* dimensions);
// Whether a size written in one of `dimensions` failed: its fault is reported, and its dimension reads as unsized.
bool has_failed_size(const glsl_parse_state& state, std::initializer_list<const ast_array_specifier*> dimensions);
bool has_unsized_dimension(const glsl_type* type);
void check_inner_dimensions_sized(const hir_site& at, const glsl_type* type);
// Whether `declared` is `given` once its unsized dimensions are filled in.
bool takes_sizes_from(const glsl_type* declared, const glsl_type* given);

// How messages call a type that cannot be copied, "opaque" or (with bindless textures) "atomic"; null for other types.
const char* restricted_opaque_kind(const glsl_type* type, const glsl_parse_state& state);

// Whether a type, or an array of it, can have a precision.
bool takes_precision(const glsl_type* type);
// The declared precision or, in GLSL ES, the default in scope. On the desktop precisions mean nothing, and this is
// none.
glsl_precision resolve_variable_precision(const hir_site& at, glsl_precision declared, const glsl_type* type);

void check_reserved_name(const hir_site& at, const char* name);

}  // namespace brelind
