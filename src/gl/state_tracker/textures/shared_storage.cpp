// Storage that GL objects share with the window system: a drawable's texture bound to a texture object
// (texture from pixmap), and textures and renderbuffers handed out as EGL images.

#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/sampler_view.h"
#include "gl/state_tracker/textures/resources.h"
#include "gl/state_tracker/window_system.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Null if the context has no such target, for which the index is negative. Otherwise the object
// comes from the current texture unit.
gl_texture_object* bound_texture_of(gl_context& ctx, GLenum target) {
  const int index = tex_target_to_index(ctx, target);
  if (index < 0) return nullptr;
  return ctx.texture.units[ctx.texture.current_unit].current_tex[index].get();
}

}  // namespace

// Makes `texture` level 0 of the texture object bound to `target`. `format` is how it is to be
// sampled and may differ from the resource's own. Returns false, with nothing changed, if no
// object is bound or there is no texture.
bool st_context_teximage(st_context& st, GLenum target, pipe_resource* texture, pipe_format format) {
  gl_context& ctx = *st.ctx;
  gl_texture_object* object = bound_texture_of(ctx, target);
  if (!object || !texture) return false;

  const texture_lock lock(ctx);
  // From now on st_get_sampler_view_format takes surface_format instead of the stored format, so
  // views made under the former rule are dropped.
  if (!object->surface_based) {
    st_texture_release_sampler_views(*ctx.st, *object);
    object->surface_based = true;
  }
  gl_texture_image& image = get_or_create_tex_image(*object, target, 0);
  // Taken from the resource and not from `format`, so the alpha that the application sees depends
  // on what is stored.
  const GLenum internal_format = format_has_alpha(texture->format) ? GL_RGBA : GL_RGB;
  installed_object_hooks.init_teximage_fields(ctx, image,
                                              {.size = {GLsizei(texture->width0), GLsizei(texture->height0), 1},
                                               .internal_format = internal_format,
                                               .pixel_format = format});

  const ref<pipe_resource> resource(texture);
  // The same drawable may be bound again and again. Its views are then kept, and a mere change of
  // format is noticed when the next view is looked up.
  if (object->driver_resource != resource) {
    object->driver_resource = resource;
    st_texture_release_sampler_views(*ctx.st, *object);
  }
  image.resource = resource;
  object->surface_format = format;
  // Overrides left from an earlier surface would pick a level or layer of the old storage.
  object->level_override = object->layer_override = -1;
  object->needs_validation = true;
  // Comes after the image's fields are set, as the internal format may just have changed between
  // GL_RGB and GL_RGBA.
  installed_object_hooks.update_texture_object_swizzle(ctx, *object);
  mark_texture_incomplete(ctx, *object);
  installed_object_hooks.notify_render_targets(ctx, *object, 0, 0);
  return true;
}

// Describes a renderbuffer's storage for an EGL image. A multisampled one, or one without storage,
// counts as a bad object. `image` is written only on success.
st_export_error st_export_renderbuffer(st_context& st, GLuint name, st_egl_image& image) {
  gl_context& ctx = *st.ctx;
  const ref<gl_renderbuffer> renderbuffer = lookup_renderbuffer(ctx, name);
  if (!renderbuffer || renderbuffer->num_samples > 1 || !renderbuffer->texture) return st_export_error::bad_object;
  image = {.texture = renderbuffer->texture,
           .format = renderbuffer->texture->format,
           .internal_format = renderbuffer->internal_format,
           .images_lock = ctx.shared->tex_mutex};
  // Set on the state shared by the whole share group, since another of its contexts may be the one
  // to use the storage next.
  ctx.shared->has_externally_shared_images = true;
  return st_export_error::none;
}

// `layer` is the face of a cube map or the slice of a 3-D texture; other targets ignore it.
// `image` is written only on success.
st_export_error st_export_texture(st_context& st, GLenum target, GLuint name, int level, int layer,
                                  st_egl_image& image) {
  gl_context& ctx = *st.ctx;
  const texture_lock lock(ctx);
  const ref<gl_texture_object> texture = lookup_texture(ctx, name);
  if (!texture || texture->target != target) return st_export_error::bad_object;

  // Must precede the reads of base_complete and mipmap_complete, which would otherwise be out of
  // date. Level 0 needs just the first of them.
  installed_object_hooks._vorl_test_texobj_completeness(ctx, *texture);
  if (!texture->base_complete || (level > 0 && !texture->mipmap_complete)) return st_export_error::bad_object;
  if (level < texture->base_level || level > texture->max_level) return st_export_error::bad_level_or_layer;

  // A negative layer turns into a huge unsigned face, -1 into 4294967295, so the one comparison
  // below rejects it too. Both limits are checked before they index the image array.
  const unsigned face = target == GL_TEXTURE_CUBE_MAP ? unsigned(layer) : 0;
  if (face >= NUM_CUBE_FACES || level >= MAX_TEXTURE_LEVELS) return st_export_error::bad_level_or_layer;
  gl_texture_image* source = texture->image(face, level);
  if (!source || !source->resource) return st_export_error::bad_object;
  if (target == GL_TEXTURE_3D && (layer < 0 || layer >= source->depth)) return st_export_error::bad_level_or_layer;

  // Level and layer are those within the resource, which need not be the texture's own numbers. A
  // cube face adds nothing here because it already chose the image.
  image = {.texture = source->resource,
           .format = source->resource->format,
           .level = st_texture_image_level(*source),
           .layer = st_texture_image_layer(*source) + (target == GL_TEXTURE_3D ? unsigned(layer) : 0),
           .internal_format = source->internal_format,
           .images_lock = ctx.shared->tex_mutex};
  ctx.shared->has_externally_shared_images = true;
  return st_export_error::none;
}

}  // namespace brelind
