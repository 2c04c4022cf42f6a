// Checks the storage, interpolation, precision and memory qualifiers of a declaration, and records them on its
// variable.
#pragma once

#include "compiler/glsl/hir/site.h"

namespace brelind {

void apply_declaration_qualifiers(const hir_site& at, const ast_type_qualifier& given, ir_variable& variable,
                                  bool is_parameter);
// Some application profiles make variables start as zero.
void apply_zero_initialization(ir_variable& variable, glsl_parse_state& state);

// Whether the variable passes values between this stage and another.
bool var_is_stage_interface(const ir_variable& variable, gl_shader_stage stage);
bool var_may_be_invariant(const ir_variable& variable, const glsl_parse_state& state);
// Both refuse a variable that has already been used.
void mark_invariant(const hir_site& at, ir_variable& variable);
void mark_precise(const hir_site& at, ir_variable& variable);

// The interpolation that the qualifiers ask for, checked against the type and the mode that they are applied to.
glsl_interp_mode resolve_interpolation(const hir_site& at, const ast_type_qualifier& given, const glsl_type* type,
                                       ir_variable_mode mode);

// Whether a sampler or an image may have the variable's mode.
bool check_opaque_variable_storage(const hir_site& at, const ir_variable& variable);
// For anything but an image.
void check_no_image_qualifiers(const hir_site& at, const ast_type_qualifier& given);
// The format that was given, or none.
pipe_format resolve_image_format(const hir_site& at, const ast_type_qualifier& given, const glsl_type* image);
// Whether images can be read without a format; warns if the extension was enabled with `warn`.
bool uses_formatted_image_loads(const hir_site& at);

constexpr bool is_atomic_image_format(pipe_format format) {
  return format == PIPE_FORMAT_R32_FLOAT || format == PIPE_FORMAT_R32_SINT || format == PIPE_FORMAT_R32_UINT;
}

// Adds the memory qualifiers to a variable or a member.
template <typename Record>
void add_memory_qualifiers(Record& record, qualifier_set given) {
  record.memory_read_only |= bool(given & qualifier::read_only);
  record.memory_write_only |= bool(given & qualifier::write_only);
  record.memory_coherent |= bool(given & qualifier::coherent);
  record.memory_volatile |= bool(given & qualifier::volatile_);
  record.memory_restrict |= bool(given & qualifier::restrict_);
}

}  // namespace brelind
