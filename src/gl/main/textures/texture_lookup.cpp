/*
 * Finds the texture that a command works on, and in some forms makes it. The four functions at the
 * end each wrap one way of naming a texture in a texture_operand, which carries the object, the
 * target as given and the caller's name for error texts. The command then asks accept_target
 * whether it may go on, which adds an error only where the lookup has not recorded one. Names are
 * looked up in the table of the share group, so creating an object and giving it its first target
 * happen under that table's lock.
 */
#include "gl/main/textures/texture_lookup.h"

#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"

namespace brelind {
namespace {

// The faces of a cube map share one object: GL_TEXTURE_CUBE_MAP_NEGATIVE_Y gives
// GL_TEXTURE_CUBE_MAP, and other targets come back as they are.
GLenum binding_target(GLenum target) { return is_cube_face(target) ? GL_TEXTURE_CUBE_MAP : target; }

// Multisample textures are not filtered, so their sampler starts out as clamped and nearest
// instead of with the usual mipmapped defaults.
void bind_for_the_first_time(gl_texture_object& texture, GLenum target) {
  set_texture_target(texture, target);
  if (!is_multisample_target(target)) return;
  texture.sampler.wrap.fill(GL_CLAMP_TO_EDGE);
  texture.sampler.min_filter = texture.sampler.mag_filter = GL_NEAREST;
  texture.sampler.translate(false);
}

}  // namespace

// The handler covers the whole body, so running out of memory gives null whether the object or its
// table entry could not be allocated.
ref<gl_texture_object> insert_new_texture(const gl_context& ctx, GLuint name, GLenum target) try {
  ref<gl_texture_object> texture = new_texture_object(ctx, name, target);
  ctx.shared->tex_objects.insert_unlocked(name, texture);
  return texture;
} catch (const std::bad_alloc&) {
  return nullptr;
}

ref<gl_texture_object> lookup_texture_err(gl_context& ctx, GLuint name, const char* caller) {
  ref<gl_texture_object> texture = lookup_texture(ctx, name);
  // A target of 0 marks a name that was generated but not yet bound.
  if (texture && texture->target) return texture;
  gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texture)", caller);
  return nullptr;
}

gl_texture_object* get_texobj_by_target_and_texunit(gl_context& ctx, GLenum target, GLuint unit, bool allow_proxy,
                                                    const char* caller) {
  if (allow_proxy && is_proxy_texture_target(target))
    if (gl_texture_object* proxy = _vorl_get_current_tex_object(ctx, target)) return proxy;
  // The unit is unsigned, so a texunit below GL_TEXTURE0 has wrapped round to a huge number and is
  // refused here as well.
  if (unit >= ctx.consts.max_combined_texture_image_units) {
    gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texunit=%d)", caller, unit);
    return nullptr;
  }
  const int index = tex_target_to_index(ctx, target);
  if (index < 0 || index == TEXTURE_BUFFER_INDEX) {
    gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
    return nullptr;
  }
  return ctx.texture.units[unit].current_tex[index].get();
}

ref<gl_texture_object> lookup_or_create_texture(gl_context& ctx, GLenum target, GLuint name, const char* caller,
                                                validation form) {
  const int index = tex_target_to_index(ctx, target);
  if (index < 0) {
    gl_record_error(ctx, GL_INVALID_ENUM, "%s(target = %s)", caller, gl_enum_name(target));
    return nullptr;
  }
  // Name 0 stands for the default texture of the target, which exists already and needs no entry
  // in the table.
  if (name == 0) return ctx.shared->default_tex[index];

  // A first bind gives the texture its target, which other contexts read under the texture lock.
  const texture_read_lock first_bind(ctx);
  auto& table = ctx.shared->tex_objects;
  std::unique_lock lock(table);
  ref<gl_texture_object> texture(table.lookup_unlocked(name));
  // A name that is not in the table is created on the spot, except in a core context that
  // validates, where it must have been generated first. The table stays locked from the lookup to
  // the insertion, so two contexts cannot both create the same name.
  if (!texture && (form == validation::off || !ctx.is_core())) {
    ref<gl_texture_object> made = insert_new_texture(ctx, name, target);
    lock.unlock();
    if (!made) gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", caller);
    return made;
  }
  // The name was generated earlier and gets its target now. From then on another target is a
  // mismatch.
  if (texture && !texture->target) bind_for_the_first_time(*texture, target);
  lock.unlock();

  if (texture && texture->target == target) return texture;
  gl_record_error(ctx, GL_INVALID_OPERATION, texture ? "%s(target mismatch)" : "%s(non-gen name)", caller);
  return nullptr;
}

ref<gl_texture_object> lookup_texture_ext_dsa(gl_context& ctx, GLenum target, GLuint name, const char* caller) {
  if (!is_proxy_texture_target(target)) {
    // Names the two targets, where glBindTexture only says that they differ.
    const GLenum bound = binding_target(target);
    // Name 0 and targets that the context lacks skip this lookup; lookup_or_create_texture below
    // deals with both.
    if (const ref<gl_texture_object> texture =
            name && tex_target_to_index(ctx, bound) >= 0 ? lookup_texture(ctx, name) : nullptr;
        texture && texture->target && texture->target != bound) {
      gl_record_error(ctx, GL_INVALID_OPERATION, "%s(%s != %s)", caller, gl_enum_name(texture->target),
                      gl_enum_name(target));
      return nullptr;
    }
    return lookup_or_create_texture(ctx, bound, name, caller);
  }
  // A proxy has no named objects, so only name 0 can reach it. Unit 0 is passed merely to satisfy
  // the range check.
  if (name == 0) return ref(get_texobj_by_target_and_texunit(ctx, target, 0, true, caller));
  gl_record_error(ctx, GL_INVALID_OPERATION, "%s(target = %s)", caller, gl_enum_name(target));
  return nullptr;
}

// With checks off, only a missing texture stops the command. A null texture has had its error
// recorded by the lookup, except for a binding, whose lookup is silent and is reported here.
bool texture_operand::accept_target(bool legal, const char* message, const char* name) const {
  if (!checked || (!texture && named_by != binding)) return texture != nullptr;
  if (texture && legal) return true;
  // A command given only a name passed no enum that could be wrong, so a bad target is an invalid
  // operation there and an invalid enum otherwise. The parameter hides the enumerator called name,
  // hence the qualified spelling.
  return refuse(ctx, named_by == texture_operand::name ? GL_INVALID_OPERATION : GL_INVALID_ENUM, message,
                name ? name : caller, gl_enum_name(target));
}

texture_operand bound_texture(GLenum target, const char* caller, validation form) {
  gl_context& ctx = current_context();
  return {ctx,
          ref(_vorl_get_current_tex_object(ctx, target)),
          target,
          caller,
          texture_operand::binding,
          form == validation::on};
}

texture_operand named_texture(GLuint name, const char* caller, validation form) {
  gl_context& ctx = current_context();
  ref<gl_texture_object> texture = lookup_texture_err(ctx, name, caller);
  // Read before the texture is moved into the operand: the initialisers run from left to right, so
  // reading it in the braces would follow a null pointer.
  const GLenum target = texture ? texture->target : 0u;
  return {ctx, std::move(texture), target, caller, texture_operand::name, form == validation::on};
}

texture_operand ext_texture(GLuint name, GLenum target, const char* caller) {
  gl_context& ctx = current_context();
  return {ctx, lookup_texture_ext_dsa(ctx, target, name, caller), target, caller, texture_operand::name_and_target};
}

texture_operand unit_texture(GLenum texunit, GLenum target, const char* caller, bool allow_proxy) {
  gl_context& ctx = current_context();
  return {
      ctx,
      ref(get_texobj_by_target_and_texunit(ctx, binding_target(target), texunit - GL_TEXTURE0, allow_proxy, caller)),
      target, caller, texture_operand::unit_and_target};
}

}  // namespace brelind
