// The commands that make an EGL image the storage of a texture.

#include "gl/state_tracker/egl_image.h"

#include "gl/glapi/commands.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/main/textures/texture_storage.h"
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/texture.h"

namespace brelind {
namespace {

// Common end of all three commands. `operand.texture` must not be null here. The refusals come
// before the first change to the texture, so a failed call leaves its old image in place.
void egl_image_target_texture(const texture_operand& operand, void* handle, bool immutable, bool compressed) {
  gl_context& ctx = operand.ctx;
  gl_texture_object& texture = *operand.texture;
  const GLenum target = operand.target;
  flush_vertices(ctx);
  if (!handle || !st_validate_egl_image(ctx, handle))
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(image=%p)", operand.caller, handle);
  if (texture.immutable) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texture is immutable)", operand.caller);

  st_egl_image source;
  if (!st_get_egl_image(ctx, handle, PIPE_BIND_SAMPLER_VIEW, compressed, operand.caller, source)) return;
  // An image imported from a dma-buf is accepted for 2D and external textures only.
  if (source.imported_dma_buf && target != GL_TEXTURE_2D && target != GL_TEXTURE_EXTERNAL_OES)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texture is imported from dmabuf)", operand.caller);
  // Before the texture loses its images, or becomes immutable.
  if (source.texture->target != st_gl_target_to_pipe_target(texture.target))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "st_bind_egl_image");

  // Held for the whole exchange of the image, from dropping the old storage to the notifications.
  const texture_lock lock(ctx);
  gl_texture_image& image = get_or_create_tex_image(texture, target, 0);
  // The old storage is released before the EGL image takes its place at level 0.
  st_free_texture_image_buffer(ctx, image);
  texture.external = true;
  // The last argument is false only for glEGLImageTargetTexture2DOES with an external target.
  st_bind_egl_image(ctx, image, source, immutable || target == GL_TEXTURE_2D);
  // Immutable storage made this way has exactly one level.
  if (immutable) set_texture_view_state(texture, 1);
  // What was derived from the previous image no longer holds: the swizzle, the completeness and
  // any framebuffer that renders to level 0.
  update_texture_object_swizzle(ctx, texture);
  mark_texture_incomplete(ctx, texture);
  notify_render_targets(ctx, texture, 0, 0);
}

void egl_image_target_tex_storage(const texture_operand& operand, void* handle, const GLint* attribs) {
  gl_context& ctx = operand.ctx;
  const GLenum target = operand.target;
  // A bad name has been reported by the lookup. A missing texture for a bound target is left to
  // the target check below.
  if (!operand.texture && operand.named_by == texture_operand::name) return;

  bool compressed = false;
  // The list holds pairs of name and value up to GL_NONE, and may be null, which means no
  // compression. If the name is repeated, the last value counts: DEFAULT followed by NONE gives
  // false.
  for (; attribs && attribs[0] != GL_NONE; attribs += 2) {
    compressed = attribs[1] == GL_SURFACE_COMPRESSION_FIXED_RATE_DEFAULT_EXT;
    if (attribs[0] != GL_SURFACE_COMPRESSION_EXT ||
        (!compressed && attribs[1] != GL_SURFACE_COMPRESSION_FIXED_RATE_NONE_EXT))
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(image=%p)", operand.caller, handle);
  }
  // Checked after the attributes, so a call with both wrong reports the attribute.
  if (tex_target_to_index(ctx, target) < 0 || target == GL_TEXTURE_RECTANGLE || target == GL_TEXTURE_BUFFER ||
      is_multisample_target(target))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(target=%d)", operand.caller, target);
  egl_image_target_texture(operand, handle, true, compressed);
}

// Any one of the three is enough. Both storage commands ask this before they look up their
// texture, so no lookup error can come first.
bool check_storage_available(gl_context& ctx) {
  return ctx.is_desktop(42) || ctx.is_es(30) || ctx.has(gl_extension::ARB_texture_storage) ||
         gl_refuse(ctx, GL_INVALID_OPERATION, "OpenGL 4.2, OpenGL ES 3.0 or ARB_texture_storage required");
}

}  // namespace

void glEGLImageTargetTexture2DOES(GLenum target, GLeglImageOES image) {
  const texture_operand operand = bound_texture(target, "glEGLImageTargetTexture2D");
  // The 2D target depends on the extension, the external one on a texture having been found for
  // it. Every other target is refused.
  const bool legal = target == GL_TEXTURE_2D ? operand.ctx.has(gl_extension::OES_EGL_image)
                                             : target == GL_TEXTURE_EXTERNAL_OES && operand.texture;
  if (!legal) return gl_record_error(operand.ctx, GL_INVALID_ENUM, "%s(target=%d)", operand.caller, target);
  // Not immutable, so a later call may replace the image again.
  egl_image_target_texture(operand, image, false, false);
}

void glEGLImageTargetTexStorageEXT(GLenum target, GLeglImageOES image, const GLint* attribs) {
  if (!check_storage_available(current_context())) return;
  egl_image_target_tex_storage(bound_texture(target, __func__), image, attribs);
}

void glEGLImageTargetTextureStorageEXT(GLuint texture, GLeglImageOES image, const GLint* attribs) {
  gl_context& ctx = current_context();
  // Either form of direct state access will do, and its absence is reported ahead of missing
  // texture storage.
  if (!ctx.has(gl_extension::ARB_direct_state_access) && !ctx.has(gl_extension::EXT_direct_state_access))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "direct access not supported");
  if (!check_storage_available(ctx)) return;
  egl_image_target_tex_storage(named_texture(texture, __func__), image, attribs);
}

}  // namespace brelind
