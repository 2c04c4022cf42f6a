/*
 * Creates the default programs that a share group holds and starts each context's current programs
 * from them, so init_shared_programs must run before init_program_state reads them from
 * ctx.shared.
 */
#include "gl/records/shaders/program_state.h"

#include "compiler/program/gl_program.h"
#include "gl/main/context/share_group.h"
#include "gl/main/context/state_groups.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/shaders/ati_fragment_shader.h"

namespace brelind {

void init_shared_programs(gl_context& ctx) {
  ctx.shared->default_vertex_program = make_ref<gl_program>(VORL_SHADER_VERTEX, 0, true);
  ctx.shared->default_fragment_program = make_ref<gl_program>(VORL_SHADER_FRAGMENT, 0, true);
  ctx.shared->default_ati_shader = make_ref<ati_fragment_shader>();
}

void free_shared_programs(gl_context& ctx) {
  shared_state& shared = *ctx.shared;
  shared.programs.clear_unlocked();
  shared.ati_shaders.clear_unlocked();
  shared.default_vertex_program = shared.default_fragment_program = nullptr;
  shared.default_ati_shader = nullptr;
}

void init_program_state(gl_context& ctx) {
  // OpenGL ES has no enable for the point size that a vertex shader writes, so it is on from the
  // start there and off elsewhere.
  ctx.program.point_size_enabled = ctx.is_es();
  ctx.program.current_vertex_program = ctx.shared->default_vertex_program;
  ctx.program.current_fragment_program = ctx.shared->default_fragment_program;
  ctx.program.current_ati_shader = ctx.shared->default_ati_shader;
}

// Resets the whole group, point_size_enabled included, so init_program_state must run again before
// any reuse.
void free_program_state(gl_context& ctx) { ctx.program = {}; }

}  // namespace brelind
