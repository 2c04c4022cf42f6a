/*
 * Fills and empties the attachment slots of framebuffers, and keeps a wrapper renderbuffer for
 * each attached texture image so that rendering code sees one kind of object. An attach call
 * builds the new slot contents first, brings the wrapper up to date with its image, and then
 * stores the result under the framebuffer's mutex. Storing clears the completeness status and
 * marks the buffer state as changed, so both are worked out again. When a texture image changes
 * later, the slots that refer to it are found again through the framebuffers and their wrappers
 * are refreshed in place.
 */
#include "gl/main/framebuffers/attachment.h"

#include <new>

#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/context.h"

namespace brelind {
namespace {

void note_render_target_change(gl_context& ctx) {
  ctx.new_state |= STATE_BUFFERS;
  st_invalidate_framebuffer_state(*ctx.st);
}

// The layers of a 1D array are the rows of its image, so the limit is the height there and the
// depth elsewhere. A 1D array image with height 8 accepts layers 0 to 7 and fails for 8.
bool texture_attachment_renderable(const framebuffer_attachment& slot) {
  const gl_texture_image* image = attached_image(slot);
  if (!image || !image->resource || image->size().is_empty()) return false;
  return slot.layer < unsigned(slot.texture->target == GL_TEXTURE_1D_ARRAY ? image->height : image->depth);
}

void begin_render_to_texture(gl_context& ctx, framebuffer_attachment& slot) {
  // A slot with a texture must already have its wrapper here. attach_texture() keeps to that by
  // storing no texture slot without one.
  if (!texture_attachment_renderable(slot) || !slot.renderbuffer->tex_image) return;
  gl_renderbuffer& wrapper = *slot.renderbuffer;
  wrapper.is_rtt = true;
  wrapper.rtt = slot;
  update_renderbuffer_surface(ctx, wrapper);
  note_render_target_change(ctx);
}

bool holds(const framebuffer_attachment& slot, const gl_texture_object* texture, unsigned level,
           const attached_layers& layers) {
  return slot.texture == texture && slot.level == level && layers == slot;
}

// Replaces what is at an attachment point, which may be two slots.
void replace_attachment(gl_context& ctx, gl_framebuffer& framebuffer, GLenum attachment,
                        const framebuffer_attachment& contents) {
  const std::lock_guard lock(framebuffer.mutex);
  *attachment_for_enum(ctx, framebuffer, attachment) = contents;
  // The lookup above gives the depth slot for the combined attachment, so the stencil slot needs
  // its own copy. Both then share one wrapper.
  if (attachment == GL_DEPTH_STENCIL_ATTACHMENT) framebuffer.attachments[BUFFER_STENCIL] = contents;
  // Zero stands for not tested yet.
  framebuffer.status = 0;
  note_render_target_change(ctx);
}

// The slots of the depth and the stencil half of one image share a wrapper, as if attached at once.
const framebuffer_attachment* other_half(const gl_framebuffer& framebuffer, GLenum attachment) {
  if (attachment == GL_DEPTH_ATTACHMENT) return &framebuffer.attachments[BUFFER_STENCIL];
  return attachment == GL_STENCIL_ATTACHMENT ? &framebuffer.attachments[BUFFER_DEPTH] : nullptr;
}

ref<gl_renderbuffer> new_texture_wrapper(gl_context& ctx) try {
  return make_ref<gl_renderbuffer>(TEXTURE_WRAPPER_NAME);
} catch (const std::bad_alloc&) {
  gl_record_error(ctx, GL_OUT_OF_MEMORY, "glFramebufferTexture()");
  return nullptr;
}

// Compares addresses alone, so one function serves textures and renderbuffers. The loop goes on
// after a match because one object can fill several slots, such as depth and stencil.
void detach_object_from_framebuffer(gl_context& ctx, gl_framebuffer* framebuffer, const void* object) {
  if (!framebuffer || framebuffer->is_window_system()) return;
  for (framebuffer_attachment& slot : framebuffer->attachments) {
    if (slot.texture.get() != object && slot.renderbuffer.get() != object) continue;
    slot = {};
    framebuffer->status = 0;
    note_render_target_change(ctx);
  }
}

// GL_OES_framebuffer_object, from which OpenGL ES 1.1 has its framebuffers, names GL_COLOR_ATTACHMENT0 alone.
bool names_color_attachment(const gl_context& ctx, GLenum attachment) {
  return ctx.is_es1() ? attachment == GL_COLOR_ATTACHMENT0 : color_attachment_number(attachment) >= 0;
}

}  // namespace

framebuffer_attachment* attachment_for_enum(const gl_context& ctx, gl_framebuffer& framebuffer, GLenum attachment) {
  auto& slots = framebuffer.attachments;
  switch (attachment) {
    case GL_DEPTH_ATTACHMENT: return &slots[BUFFER_DEPTH];
    case GL_STENCIL_ATTACHMENT: return &slots[BUFFER_STENCIL];
    case GL_DEPTH_STENCIL_ATTACHMENT: return ctx.is_desktop() || ctx.is_es(30) ? &slots[BUFFER_DEPTH] : nullptr;
  }
  // For a value that is no colour attachment, -1 turns into the largest unsigned number and fails
  // the limit test below. With a limit of 8, GL_COLOR_ATTACHMENT7 has a slot and
  // GL_COLOR_ATTACHMENT8 has none.
  const unsigned number = color_attachment_number(attachment);
  return number < ctx.consts.max_color_attachments && names_color_attachment(ctx, attachment)
             ? &slots[BUFFER_COLOR0 + number]
             : nullptr;
}

framebuffer_attachment* attachment_for_enum_err(gl_context& ctx, gl_framebuffer& framebuffer, GLenum attachment,
                                                const char* caller) {
  if (framebuffer.is_window_system())
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(window-system framebuffer)", caller);
  if (framebuffer_attachment* slot = attachment_for_enum(ctx, framebuffer, attachment)) return slot;
  // A colour attachment that the API knows but that lies past the limit is an invalid operation;
  // other values are invalid enums. In OpenGL ES 1, GL_COLOR_ATTACHMENT1 is of the second kind.
  if (names_color_attachment(ctx, attachment))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(invalid color attachment %s)", caller, gl_enum_name(attachment));
  return gl_refuse(ctx, GL_INVALID_ENUM, "%s(invalid attachment %s)", caller, gl_enum_name(attachment));
}

gl_texture_image* attached_image(const framebuffer_attachment& slot) {
  return slot.texture && slot.level < MAX_TEXTURE_LEVELS ? slot.texture->image(slot.cube_face, slot.level) : nullptr;
}

void attach_texture(gl_context& ctx, gl_framebuffer& framebuffer, GLenum attachment, gl_texture_object* texture,
                    unsigned level, const attached_layers& layers) {
  flush_vertices(ctx);
  if (!texture) return replace_attachment(ctx, framebuffer, attachment, {});
  texture->is_render_target = true;

  const framebuffer_attachment* twin = other_half(framebuffer, attachment);
  // If a texture level is in the depth slot and is now attached as stencil, the depth slot is
  // copied whole. The two slots then hold the same wrapper, which is what a query of
  // GL_DEPTH_STENCIL_ATTACHMENT compares.
  if (twin && holds(*twin, texture, level, layers)) return replace_attachment(ctx, framebuffer, attachment, *twin);

  // Attaching the same image again, as many applications do for each pass, keeps its wrapper and surface.
  const framebuffer_attachment& old = *attachment_for_enum(ctx, framebuffer, attachment);
  framebuffer_attachment contents{layers, GL_TEXTURE, false, nullptr, ref(texture), level};
  // Without a wrapper the slot keeps what it had.
  contents.renderbuffer = holds(old, texture, level, layers) ? old.renderbuffer : new_texture_wrapper(ctx);
  if (!contents.renderbuffer) return;
  // The wrapper is filled in before the slot is stored, so a new wrapper is not reachable from the
  // framebuffer while it is still blank.
  update_texture_attachment_renderbuffer(ctx, contents);
  replace_attachment(ctx, framebuffer, attachment, contents);
}

void attach_renderbuffer(gl_context& ctx, gl_framebuffer& framebuffer, GLenum attachment,
                         gl_renderbuffer* renderbuffer) {
  flush_vertices(ctx);
  const texture_read_lock images(ctx);
  // Stays empty for a null renderbuffer, which makes the replacement below a detach.
  framebuffer_attachment contents;
  if (renderbuffer) {
    contents = {{}, GL_RENDERBUFFER, false, ref(renderbuffer)};
    renderbuffer->attached_anytime = true;
  }
  replace_attachment(ctx, framebuffer, attachment, contents);
  update_framebuffer_visual(ctx, framebuffer);
}

// Framebuffers that are not bound keep their slots, and with them their references to the object.
// If one framebuffer is bound for both drawing and reading, the second pass finds nothing left to
// empty.
void detach_from_bound_framebuffers(gl_context& ctx, const void* object) {
  detach_object_from_framebuffer(ctx, ctx.draw_buffer.get(), object);
  detach_object_from_framebuffer(ctx, ctx.read_buffer.get(), object);
}

void update_texture_attachment_renderbuffer(gl_context& ctx, framebuffer_attachment& slot) {
  gl_texture_image* image = attached_image(slot);
  // Without an image the wrapper keeps its earlier description.
  if (!image) return;
  gl_renderbuffer& wrapper = *slot.renderbuffer;
  // Must be set before begin_render_to_texture(), which gives up on a wrapper without an image.
  wrapper.tex_image = image;
  wrapper.internal_format = image->internal_format;
  wrapper.base_format = image->base_format;
  wrapper.format = image->pixel_format;
  wrapper.width = image->width;
  wrapper.height = image->height;
  wrapper.depth = image->depth;
  wrapper.num_samples = wrapper.num_storage_samples = image->num_samples;
  if (texture_attachment_renderable(slot)) return begin_render_to_texture(ctx, slot);
  // An image that can't be rendered to, for example one with an empty size, must not leave
  // surfaces of its former storage behind in the wrapper.
  release_renderbuffer_surfaces(wrapper);
  wrapper.texture = nullptr;
  wrapper.is_rtt = false;
}

void update_framebuffers_for_texture_image(gl_context& ctx, const gl_texture_object& texture, unsigned face,
                                           unsigned level) {
  const auto update = [&](gl_framebuffer& framebuffer) {
    for (framebuffer_attachment& slot : framebuffer.attachments) {
      if (slot.texture != &texture) continue;
      // Any image can decide whether the texture is complete enough to be attached.
      framebuffer.status = 0;
      ctx.new_state |= STATE_BUFFERS;
      // The wrapper itself depends on one image, or on all faces if layered. For a slot with face
      // 0 of level 2, a change to face 1 of level 2 resets the status but leaves the wrapper
      // alone.
      if (slot.level == level && (slot.cube_face == face || slot.layered))
        update_texture_attachment_renderbuffer(ctx, slot);
    }
  };
  for_each_framebuffer(ctx, update);
}

void begin_render_to_textures(gl_context& ctx, gl_framebuffer& framebuffer) {
  for (framebuffer_attachment& slot : framebuffer.attachments)
    if (slot.texture) begin_render_to_texture(ctx, slot);
}

// Clears the flag but keeps the surfaces, so that begin_render_to_textures() can take the same
// wrappers up again.
void end_render_to_textures(gl_context& ctx, gl_framebuffer& framebuffer) {
  for (framebuffer_attachment& slot : framebuffer.attachments)
    if (slot.texture) slot.renderbuffer->is_rtt = false;
  note_render_target_change(ctx);
}

}  // namespace brelind
