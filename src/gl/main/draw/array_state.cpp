// The context's vertex array objects: its own and the one bound.
#include "gl/records/draw/array_state.h"

#include "gl/main/context/state_groups.h"
#include "gl/main/draw/validation.h"
#include "gl/main/draw/vertex_array_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"

namespace brelind {

void init_array_state(gl_context& ctx) {
  array_state& array = ctx.array;
  array.vao_names.set_reuse_names(ctx.shared->reuse_gl_names);
  // Two references to one object: a new context starts with its default object bound.
  array.current_vao = array.default_vao = make_ref<gl_vertex_array_object>();
  set_draw_vao(ctx, *array.default_vao);
}

// The references held by the context go first, and the table of names is emptied last.
void free_array_state(gl_context& ctx) {
  array_state& array = ctx.array;
  array.draw_vao = nullptr;
  array.current_vao = array.default_vao = nullptr;
  array.array_buffer = nullptr;
  array.vao_names.clear_unlocked();
}

void bind_vertex_array(gl_context& ctx, gl_vertex_array_object& vao) {
  array_state& array = ctx.array;
  // Binding the bound object again changes nothing, so draw_vao and the derived state are left as
  // they are.
  if (array.current_vao == &vao) return;
  // The core profile cannot draw from the default object.
  if (ctx.is_core() && (array.current_vao == array.default_vao || array.default_vao == &vao))
    update_valid_to_render_state(ctx);
  // Set at the first bind and not cleared here, so it stays true after another object is bound.
  vao.ever_bound = true;
  array.current_vao.reset(&vao);
  set_draw_vao(ctx, vao);
}

}  // namespace brelind
