// Routines that the link driver runs on the NIR of one linked stage: inlining into the entry point, the analysis of
// clip and cull distances, and the marking of the interface of a separable program.
#pragma once

#include "compiler/nir/core/enums.h"

namespace brelind {

struct nir_shader;
struct nir_variable;
struct shader_info;
struct shader_program;

// Leaves only the entry point, and gives texture instructions plain texture and sampler sources.
void link_nir_inline_functions(nir_shader* shader);

// Records the sizes of gl_ClipDistance and gl_CullDistance, after checking that gl_ClipVertex is not written too.
void link_analyze_clip_cull_usage(shader_program& program, nir_shader* shader, bool remove_dead_functions,
                                  shader_info& info);

// Sets the flag of each variable that some function stores to; null variables never match.
struct link_written_variables {
  const nir_variable* vars[3] = {};
  bool written[3] = {};
};
void link_nir_find_writes(const nir_shader* shader, link_written_variables& query);

// What another program may read or write stays, except for built-ins that the shader did not redeclare.
void link_nir_set_always_active_io(nir_shader* shader, nir_variable_mode modes);

}  // namespace brelind
