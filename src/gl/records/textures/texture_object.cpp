/*
 * Counts references to texture objects, finds the objects by name or by binding, and derives small
 * facts from their images. A release is handed to the hook of the thread's current context, which
 * is what can free driver views. mark_texture_incomplete clears the completeness flags and raises
 * the state bits together.
 */
#include "gl/records/textures/texture_object.h"

#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/objects/last_reference.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/records/textures/texture_state.h"
#include "util/debug/implementation_problem.h"

namespace brelind {

void ref_acquire(gl_texture_object* texture) { texture->reference.acquire(); }

void ref_release(gl_texture_object* texture) {
  ref held = ref<gl_texture_object>::adopt(texture);
  if (gl_context* ctx = get_current_context()) return installed_object_hooks.release_texture(*ctx, std::move(held));
  // Without a context its driver views cannot be freed, so the object is left as it is.
  std::unique_ptr<gl_texture_object> last = take_last_reference(std::move(held));
  if (!last) return;
  report_implementation_problem("Unable to delete texture, no context");
  (void)last.release();
}

ref<gl_texture_object> lookup_texture(gl_context& ctx, GLuint name) {
  auto& table = ctx.shared->tex_objects;
  const std::lock_guard lock(table);
  return ref(table.lookup_unlocked(name));
}

gl_texture_object* _vorl_get_current_tex_object(gl_context& ctx, GLenum target) {
  const gl_texture_index index = texture_target_index(target);
  // Also turns away an unknown target, whose index NUM_TEXTURE_TARGETS would lie past the end of
  // both arrays below.
  if (!has_texture_target(ctx, index)) return nullptr;
  if (is_proxy_texture_target(target)) return ctx.is_desktop() ? ctx.texture.proxy_textures[index].get() : nullptr;
  return ctx.texture.units[ctx.texture.current_unit].current_tex[index].get();
}

GLenum texture_base_format(const gl_texture_object& texture) {
  const gl_texture_image* base = texture.base_image();
  return base ? base->base_format : 0;
}

void mark_texture_incomplete(gl_context& ctx, gl_texture_object& texture) {
  // The state bits reach this context only. Others in the group learn of a change through
  // texture_state_stamp, which texture_lock advances.
  texture.base_complete = texture.mipmap_complete = false;
  ctx.new_state |= STATE_TEXTURE_OBJECT;
  ctx.changed_attrib_groups |= GL_TEXTURE_BIT;
}

int mipmap_max_level(const gl_texture_object& texture, GLenum target) {
  const gl_texture_image& base = *select_tex_image(texture, target, texture.base_level);
  const int levels = texture.immutable ? texture.view_num_levels : MAX_TEXTURE_LEVELS;
  // With base level 2, a base image that allows 5 levels, max_level 1000 and an immutable view of
  // 4 levels, this is min(6, 1000, 3) + 1 = 4.
  return std::min({texture.base_level + base.max_num_levels - 1, texture.max_level, levels - 1}) + 1;
}

}  // namespace brelind
