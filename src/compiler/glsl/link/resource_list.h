// The flat list of a linked program's resources, which the program interface queries enumerate.
#pragma once

#include <optional>
#include <string_view>

#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"

namespace brelind {

// Appends to the list, which already holds the packed varyings of a separable program; `rebuild` empties it first.
void link_build_program_resource_list(const context_constants& constants, shader_program& program, bool rebuild);
void link_clear_program_resource_list(shader_program& program);

struct nir_variable;

// Lists a varying that is about to disappear into packed ones.
void link_add_packed_varying_resource(shader_program& program, const nir_variable& var, gl_shader_stage stage);

struct resource_subscript {
  std::string_view base;
  unsigned index;
};

// Splits "name[3]"; "name[]" is element 0. Nothing unless the name ends in a decimal subscript without a leading
// zero, or an empty one.
std::optional<resource_subscript> parse_resource_name_subscript(std::string_view name);

}  // namespace brelind
