// The cross-checks of global declarations that several shaders make of one name.
#pragma once

#include <map>
#include <string_view>

namespace brelind {

struct context_constants;
struct nir_shader;
struct nir_variable;
struct shader_program;

struct recorded_declaration {
  nir_shader* shader;
  nir_variable* var;
};
using declaration_table = std::map<std::string_view, recorded_declaration>;

// Compares the shader's globals with those that the table records, and records those that it does not have. With
// `uniforms_only`, only uniforms, images and blocks are looked at. Stops at the first error.
void check_global_declarations(const context_constants& constants, shader_program& program, nir_shader* shader,
                               declaration_table& table, bool uniforms_only);

// For two arrays of which one is unsized: true once it has dealt with them, reporting an access beyond the sized
// one's length, and giving the recorded declaration the sized type.
bool check_outermost_array_size(shader_program& program, const nir_variable& declared, nir_variable& recorded,
                                nir_shader* recorded_shader, bool exact_element_types);

}  // namespace brelind
