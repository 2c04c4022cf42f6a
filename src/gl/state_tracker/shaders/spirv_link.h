// Linking programs whose shaders are SPIR-V modules, and the translation of each stage's module into NIR.
#pragma once

#include <string>

#include "compiler/types/shader_enums.h"

namespace brelind {

struct context_constants;
struct context_extensions;
struct nir_shader;
struct nir_shader_compiler_options;
struct shader_program;

// The link of the stages: one module per stage, and the pairings that a program that is not separable needs. The
// caller has given the program fresh data.
void link_spirv_shaders(shader_program& program);

// Whether every input and output of each translated stage ends within the locations that the context gives its kind:
// the attributes for vertex inputs, the colour outputs for fragment outputs, the stage's input or output components
// for varyings and the patch components for patch varyings. A link error names the first that does not.
bool spirv_interface_locations_fit(const context_constants& constants, shader_program& program);

// Whether each uniform of the default block that a module places ends within the context's uniform locations: the
// program's table of locations reaches the last, so a module's Location must not take it past every limit.
bool spirv_uniform_locations_fit(const context_constants& constants, shader_program& program);

// Whether every sampler, image, atomic counter and block of each translated stage, with all the elements of an array
// of them, lies below the binding points that the context has for its kind, as GLSL's compiler requires of its
// layout qualifiers. A module's bindings are outside input, and the draw indexes the context's units by them.
bool spirv_bindings_fit(const context_constants& constants, shader_program& program);

// The stage's module translated with its entry point and specializations, lowered as every SPIR-V stage is; null when
// the module cannot be translated, with the reason appended to `errors` when it is given, or when its calls cannot be
// inlined, which is a link error of the program. The capabilities that it may use follow from the limits and
// extensions.
nir_shader* spirv_to_nir_for_stage(const context_constants& constants, const context_extensions& extensions,
                                   shader_program& program, gl_shader_stage stage,
                                   const nir_shader_compiler_options* options, std::string* errors = nullptr);

}  // namespace brelind
