// The attachment slots of an application's framebuffer, and rendering to the textures in them.
// The texture code calls in here when an attached image changes or goes.
#pragma once

#include "gl/records/framebuffers/framebuffer.h"

namespace brelind {

// The index of a GL_COLOR_ATTACHMENTi, for any i that has an enumerant; else -1.
constexpr int color_attachment_number(GLenum attachment) {
  return attachment >= GL_COLOR_ATTACHMENT0 && attachment <= GL_COLOR_ATTACHMENT31 ? attachment - GL_COLOR_ATTACHMENT0
                                                                                   : -1;
}

// GL_DEPTH_STENCIL_ATTACHMENT gives the depth slot. Null if there is no such slot; the second form records an error.
framebuffer_attachment* attachment_for_enum(const gl_context& ctx, gl_framebuffer& framebuffer, GLenum attachment);
framebuffer_attachment* attachment_for_enum_err(gl_context& ctx, gl_framebuffer& framebuffer, GLenum attachment,
                                                const char* caller);

// The image that a texture slot refers to, or null.
gl_texture_image* attached_image(const framebuffer_attachment& slot);

// Null detaches. Nothing is checked.
void attach_texture(gl_context& ctx, gl_framebuffer& framebuffer, GLenum attachment, gl_texture_object* texture,
                    unsigned level, const attached_layers& layers);
void attach_renderbuffer(gl_context& ctx, gl_framebuffer& framebuffer, GLenum attachment,
                         gl_renderbuffer* renderbuffer);

// Empties the slots of the bound framebuffers that hold a texture or renderbuffer which is being deleted.
void detach_from_bound_framebuffers(gl_context& ctx, const void* object);

// Brings a texture slot's wrapper up to date with its image.
void update_texture_attachment_renderbuffer(gl_context& ctx, framebuffer_attachment& slot);
// Does that in every framebuffer that holds this image, and has them tested again.
void update_framebuffers_for_texture_image(gl_context& ctx, const gl_texture_object& texture, unsigned face,
                                           unsigned level);

// The framebuffer has become, or is no longer, the one that is drawn to.
void begin_render_to_textures(gl_context& ctx, gl_framebuffer& framebuffer);
void end_render_to_textures(gl_context& ctx, gl_framebuffer& framebuffer);

}  // namespace brelind
