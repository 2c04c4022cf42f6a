// Routines that the link driver runs on the NIR of one linked stage: inlining into the entry point, the analysis of
// clip and cull distances, and the marking of the interface of a separable program.
#pragma once

#include <cstdint>

#include "compiler/nir/core/enums.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

struct nir_shader;
struct nir_variable;
struct shader_info;
struct shader_program;

// The most instructions that the entry point of a stage may hold once every call is inlined. A call tree in which
// each function calls the one below twice doubles the code at each level, so a short shader may ask for far more
// than any memory holds; past this the link is refused before anything is pasted.
inline constexpr uint64_t link_max_inlined_instructions = uint64_t(1) << 18;

// The instructions that the entry points would hold with every call inlined: each function is counted once, and the
// count stops growing at the largest uint64_t. The shader must be free of recursion.
uint64_t link_nir_inlined_size(const nir_shader& shader);

// Whether every call of the stage can be inlined into its entry points: no function is on a cycle of calls (each one
// that is is reported), and the inlined code stays within link_max_inlined_instructions. A link error says why not.
bool link_nir_calls_can_be_inlined(shader_program& program, const nir_shader& shader, gl_shader_stage stage);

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
