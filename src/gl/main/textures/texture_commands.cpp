// The commands that create, bind and delete texture objects, and that select the active unit.

#include <algorithm>
#include <span>

#include "gl/glapi/commands.h"
#include "gl/main/framebuffers/attachment.h"
#include "gl/main/objects/object_names.h"
#include "gl/main/shaders/image_unit.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/main/textures/bindless_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_state_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/sampler_view.h"

namespace brelind {
namespace {

// A unit counts if it has either texture coordinates or an image: with 8 of the first and 32 of
// the second, units 0 to 31 can be selected.
unsigned texture_unit_count(const gl_context& ctx) {
  return std::max(ctx.consts.max_texture_coord_units, ctx.consts.max_combined_texture_image_units);
}

// Makes n objects, with a target of 0 when their kind is not known yet. If the third of four
// fails, the first two keep their names and objects, the other two names are given back, and
// GL_OUT_OF_MEMORY is recorded.
void create_textures(gl_context& ctx, GLenum target, GLsizei n, GLuint* names, const char* caller) {
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(n < 0)", caller);
  if (!names) return;
  auto& table = ctx.shared->tex_objects;
  const std::span<GLuint> list{names, size_t(n)};
  // Zeros first, so that only names handed out are given back.
  std::ranges::fill(list, 0);
  // Held over both steps, so that no other context takes the table while a name is reserved but
  // has no object.
  std::unique_lock lock(table);
  // The objects made before memory ran out stay.
  size_t made = 0;
  // A failure to reserve names, a failed insertion and an exception all end with `made` short of
  // the size, and share the clean-up below. `made` is declared outside so that it outlives the
  // exception.
  try {
    if (table.gen_names(list))
      while (made < list.size() && insert_new_texture(ctx, list[made], target)) ++made;
  } catch (const std::bad_alloc&) {
  }
  // Also the way out for n = 0, which is no error.
  if (made == list.size()) return;
  give_back_names(table, list.subspan(made));
  // Unlocked first, so that the error is not recorded with the table locked.
  lock.unlock();
  gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", caller);
}

// The default textures belong to the shared state, so contexts that share objects also share
// these.
void bind_default_texture(gl_context& ctx, unsigned unit, unsigned index) {
  bind_texture_object_to_unit(ctx, unit, *ctx.shared->default_tex[index]);
}

void unbind_textures_from_unit(gl_context& ctx, unsigned unit) {
  // A set bit marks a target that holds a named texture; the others hold their default already.
  for (const unsigned index : set_bits(ctx.texture.units[unit].bound_textures)) bind_default_texture(ctx, unit, index);
}

// From everything in this context; other contexts keep their references.
void unbind_everywhere(gl_context& ctx, gl_texture_object& texture) {
  // Keeps other contexts from changing textures under the same lock until the last reference here
  // is gone.
  const texture_lock lock(ctx);
  if (texture.is_render_target) detach_from_bound_framebuffers(ctx, &texture);
  // A texture that was generated but not yet bound has a target of 0. No unit can hold it, and its
  // target_index says nothing, so the loop is skipped.
  for (unsigned unit = 0; texture.target && unit < ctx.texture.num_units_used; ++unit)
    if (ctx.texture.units[unit].current_tex[texture.target_index] == &texture)
      bind_default_texture(ctx, unit, texture.target_index);

  unbind_texture_from_image_units(ctx, texture);
  make_texture_handles_non_resident(ctx, texture);
}

// A null result means that the error has been recorded. A name without a target is refused before
// the level is looked at, because the number of levels depends on the target.
ref<gl_texture_object> lookup_texture_for_invalidate(gl_context& ctx, GLuint name, GLint level, const char* caller) {
  ref<gl_texture_object> texture = lookup_texture(ctx, name);
  if (!texture || !texture->target)
    gl_record_error(ctx, GL_INVALID_VALUE, "%s(texture)", caller);
  else if (level < 0 || level >= max_texture_levels(ctx, texture->target))
    gl_record_error(ctx, GL_INVALID_VALUE, "%s(level)", caller);
  else
    return texture;
  return nullptr;
}

}  // namespace

// The caller must have checked the unit and made sure that the texture has a target, since both
// are used as indices without a test.
void bind_texture_object_to_unit(gl_context& ctx, unsigned unit_index, gl_texture_object& texture) {
  gl_texture_unit& unit = ctx.texture.units[unit_index];
  ref<gl_texture_object>& slot = unit.current_tex[texture.target_index];
  // Binding again is how an application picks up what another context, or the owner of an external image, has done.
  if (slot == &texture && texture.target_index != TEXTURE_EXTERNAL_INDEX && ctx.shared->contexts.count() == 1) return;

  // Another context may be changing the parameters of either texture meanwhile.
  const bool clamp_changes = ctx.shared->contexts.count() > 1 || slot->sampler.clamp_mask != texture.sampler.clamp_mask;
  // The wrap state is marked only if the clamp masks differ or may be changing. That comparison
  // needs the old texture, so it is made before the slot is replaced.
  begin_state_change(ctx, GL_TEXTURE_BIT, STATE_TEXTURE_OBJECT, clamp_changes ? ctx.dirty_on.sampler_wrap : 0);
  slot.reset(&texture);
  // Binding to unit 5 raises the count to at least 6. unbind_everywhere relies on this to visit
  // each unit that may hold a texture.
  ctx.texture.num_units_used = std::max(ctx.texture.num_units_used, unit_index + 1);
  // Cleared first and set again only for a named texture, so a default texture, whose name is 0,
  // leaves the bit off. unbind_textures_from_unit goes by these bits.
  unit.bound_textures &= ~bit(texture.target_index);
  if (texture.name) unit.bound_textures |= bit(texture.target_index);
}

template <validation V>
void glGenTextures(GLsizei n, GLuint* textures) {
  // The target of 0 leaves the kind of texture open until the name is first bound.
  create_textures(current_context(), 0, n, textures, __func__);
}

template <validation V>
void glCreateTextures(GLenum target, GLsizei n, GLuint* textures) {
  gl_context& ctx = current_context();
  // With validation off the target is taken as valid and goes straight to the new objects.
  if (V == validation::on && tex_target_to_index(ctx, target) < 0)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glCreateTextures(target)");
  create_textures(ctx, target, n, textures, __func__);
}

// Each name leaves the shared table at once, while the object lives on for as long as something
// refers to it, such as a binding in another context.
template <validation V>
void glDeleteTextures(GLsizei n, const GLuint* textures) {
  gl_context& ctx = current_context();
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteTextures(n < 0)");
  if (!textures) return;
  // Buffered vertices may still have to be drawn with these textures, so they go out before any is
  // unbound.
  flush_vertices(ctx);
  auto& table = ctx.shared->tex_objects;
  for (const GLuint name : std::span(textures, n)) {
    std::unique_lock lock(table);
    // The lock is already held, hence the unlocked variant. The local reference keeps the object
    // alive through the unbinding below.
    const ref<gl_texture_object> texture = table.take_unlocked(name);
    // A name that is not in the table is skipped without an error, which also covers the second of
    // two equal names.
    if (!texture) continue;
    texture->delete_pending = true;
    // Released before unbind_everywhere takes the texture lock, so that the two are not held
    // together here.
    lock.unlock();

    unbind_everywhere(ctx, *texture);
    begin_state_change(ctx, GL_TEXTURE_BIT, STATE_TEXTURE_OBJECT);
    st_texture_release_sampler_views(*ctx.st, *texture);
  }
}

GLboolean glIsTexture(GLuint name) {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return GL_FALSE;
  const ref<gl_texture_object> texture = lookup_texture(ctx, name);
  // A name from glGenTextures that has not been bound yet has a target of 0 and so is not a
  // texture.
  return texture && texture->target;
}

// If the lookup gives nothing, the unit keeps the texture it had.
template <validation V>
void glBindTexture(GLenum target, GLuint name) {
  gl_context& ctx = current_context();
  if (const ref<gl_texture_object> texture = lookup_or_create_texture(ctx, target, name, __func__, V))
    bind_texture_object_to_unit(ctx, ctx.texture.current_unit, *texture);
}

void glBindMultiTextureEXT(GLenum texunit, GLenum target, GLuint name) {
  gl_context& ctx = current_context();
  const unsigned unit = texunit - GL_TEXTURE0;
  if (unit >= texture_unit_count(ctx))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glBindMultiTextureEXT(texunit=%s)", gl_enum_name(texunit));
  if (const ref<gl_texture_object> texture = lookup_or_create_texture(ctx, target, name, __func__))
    bind_texture_object_to_unit(ctx, unit, *texture);
}

// Without a target argument this cannot settle the kind of a new texture, so a name that was
// generated but not yet bound is refused, where glBindTexture would accept it.
template <validation V>
void glBindTextureUnit(GLuint unit, GLuint name) {
  gl_context& ctx = current_context();
  if (V == validation::on && unit >= texture_unit_count(ctx))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glBindTextureUnit(unit=%u)", unit);
  // Clears the unit for all its targets, not just for one.
  if (name == 0) return unbind_textures_from_unit(ctx, unit);
  const ref<gl_texture_object> texture = lookup_texture(ctx, name);
  if (!texture) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindTextureUnit(non-gen name)");
  if (!texture->target) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindTextureUnit(target)");
  bind_texture_object_to_unit(ctx, unit, *texture);
}

// A bad name does not stop the rest. With first = 4 and names {7, 99, 0}, of which 99 does not
// exist, unit 4 gets texture 7, unit 5 keeps what it had and records an error, and unit 6 is
// emptied.
template <validation V>
void glBindTextures(GLuint first, GLsizei count, const GLuint* textures) {
  gl_context& ctx = current_context();
  // Checked before the loop, so a bad range changes no unit at all.
  if (V == validation::on && !check_bind_range(ctx, first, count, ctx.consts.max_combined_texture_image_units,
                                               "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS", "glBindTextures"))
    return;
  for (GLsizei i = 0; i < count; ++i) {
    // A null array empties the whole range of units.
    if (!textures || !textures[i])
      unbind_textures_from_unit(ctx, first + i);
    else if (const ref<gl_texture_object> texture = lookup_texture(ctx, textures[i]); texture && texture->target)
      bind_texture_object_to_unit(ctx, first + i, *texture);
    else if (V == validation::on)
      gl_record_error(ctx, GL_INVALID_OPERATION,
                      "glBindTextures(textures[%d]=%u is not zero or the name of an existing texture object)", i,
                      textures[i]);
  }
}

void glPrioritizeTextures(GLsizei n, const GLuint* textures, const GLfloat* priorities) {
  gl_context& ctx = current_context();
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glPrioritizeTextures");
  if (!textures || !priorities) return;
  begin_state_change(ctx, GL_TEXTURE_BIT, STATE_TEXTURE_OBJECT);
  // Unknown names are passed over without an error.
  for (GLsizei i = 0; i < n; ++i)
    if (const ref<gl_texture_object> texture = lookup_texture(ctx, textures[i]))
      texture->priority = clamp_unit(priorities[i]);
}

// Every texture is resident, in which case `residences` is left alone.
GLboolean glAreTexturesResident(GLsizei n, const GLuint* textures, GLboolean* residences) {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return GL_FALSE;
  if (n < 0) return refuse(ctx, GL_INVALID_VALUE, "glAreTexturesResident(n)");
  if (!textures || !residences) return GL_FALSE;
  // The first unknown name ends the query with an error and GL_FALSE.
  for (const GLuint name : std::span(textures, n))
    if (!lookup_texture(ctx, name)) return refuse(ctx, GL_INVALID_VALUE, "glAreTexturesResident");
  return GL_TRUE;
}

// Invalidation is a hint, which is checked and then ignored.
template <validation V>
void glInvalidateTexImage(GLuint texture, GLint level) {
  if (V == validation::on) lookup_texture_for_invalidate(current_context(), texture, level, __func__);
}

template <validation V>
void glInvalidateTexSubImage(GLuint name, GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height,
                             GLsizei depth) {
  if (V == validation::off) return;
  gl_context& ctx = current_context();
  const ref<gl_texture_object> texture = lookup_texture_for_invalidate(ctx, name, level, __func__);
  // A level that has no image ends the command without an error. For a cube map, the image of face
  // 0 supplies the size for all the faces.
  const gl_texture_image* image = texture ? texture->image(0, level) : nullptr;
  if (!image) return;

  // Compares the size with limit - offset, since offset + size could overflow. For a width of 64,
  // offset 60 with size 8 fails because only 4 remain, and offset 70 fails even with size 0.
  const auto check = [&](char axis, GLint offset, const char* extent, GLsizei size, GLsizei limit) {
    if (offset < 0) return refuse(ctx, GL_INVALID_VALUE, "glInvalidateSubTexImage(%coffset)", axis);
    return (size >= 0 && size <= limit - offset) ||
           refuse(ctx, GL_INVALID_VALUE, "glInvalidateSubTexImage(%coffset+%s)", axis, extent);
  };
  // The checks stop at the first failure, so a command records one error at most. The faces of a
  // cube map count as depth, which lets z + depth reach 6 for an image of depth 1.
  if (check('x', x, "width", width, image->width) && check('y', y, "height", height, image->height))
    check('z', z, "depth", depth, image->depth * texture_face_count(texture->target));
}

template <validation V>
void glActiveTexture(GLenum texture) {
  gl_context& ctx = current_context();
  const unsigned unit = texture - GL_TEXTURE0;
  // Tested before the range, since the current unit has already been accepted and needs no second
  // check.
  if (unit == ctx.texture.current_unit) return;
  if (V == validation::on && unit >= texture_unit_count(ctx))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glActiveTexture(texture=%s)", gl_enum_name(texture));
  // The selector plays no part in drawing, so nothing has to be derived again.
  ctx.changed_attrib_groups |= GL_TEXTURE_BIT;
  ctx.texture.current_unit = unit;
  // In GL_TEXTURE mode the matrix commands act on the stack of the active unit, so the selection
  // has to follow it.
  if (ctx.transform.matrix_mode == GL_TEXTURE) select_texture_matrix_stack(ctx);
}

void glClientActiveTexture(GLenum texture) {
  gl_context& ctx = current_context();
  const unsigned unit = texture - GL_TEXTURE0;
  // The limit is that of the texture coordinates alone, as this selects a coordinate array. It can
  // be lower than the limit of glActiveTexture.
  if (unit >= ctx.consts.max_texture_coord_units)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glClientActiveTexture(texture=%s)", gl_enum_name(texture));
  ctx.array.client_active_texture = unit;
}

}  // namespace brelind
