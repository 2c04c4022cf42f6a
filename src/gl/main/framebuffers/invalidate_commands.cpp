// The commands by which an application says that it no longer needs the contents of some attachments.

#include "gl/glapi/commands.h"
#include "gl/main/framebuffers/attachment.h"
#include "gl/main/framebuffers/framebuffer_call.h"
#include "gl/main/objects/object_names.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/context.h"
#include "pipe/interface/frontend_options.h"

namespace brelind {
namespace {

// Also the test for a request that covers both halves of a combined image, which can only be
// dropped as a whole.
constexpr uint32_t depth_and_stencil = buffer_bit(BUFFER_DEPTH) | buffer_bit(BUFFER_STENCIL);

bool is_window_attachment(const gl_context& ctx, GLenum attachment) {
  if (attachment == GL_COLOR || attachment == GL_DEPTH || attachment == GL_STENCIL) return true;
  // The four names are consecutive values, 0x0400 to 0x0403, so a range test covers left and
  // right, front and back.
  if (attachment >= GL_FRONT_LEFT && attachment <= GL_BACK_RIGHT) return ctx.is_desktop();
  return ctx.is_compat() && (attachment == GL_ACCUM || (attachment >= GL_AUX0 && attachment <= GL_AUX3));
}

// Depth and stencil attachments are what they are for, but where OpenGL ES 2.0 has no combined one, that is taken
// for a colour attachment beyond the last.
bool is_user_attachment(const framebuffer_call& call, GLenum attachment) {
  const gl_context& ctx = call.ctx;
  if (attachment == GL_DEPTH_ATTACHMENT || attachment == GL_STENCIL_ATTACHMENT) return true;
  // Negative if the value names no colour attachment. Such a value gets GL_INVALID_ENUM here,
  // unless it is the combined depth and stencil one.
  const int number = color_attachment_number(attachment);
  if (attachment != GL_DEPTH_STENCIL_ATTACHMENT && number < 0)
    return gl_refuse(call.ctx, GL_INVALID_ENUM, "%s(invalid attachment %s)", call.caller, gl_enum_name(attachment));
  // With a limit of 8, GL_COLOR_ATTACHMENT7 passes, while GL_COLOR_ATTACHMENT8 is a proper name
  // beyond the last and gets GL_INVALID_OPERATION.
  const bool beyond_the_last = attachment == GL_DEPTH_STENCIL_ATTACHMENT
                                   ? !ctx.is_desktop() && !ctx.is_es(30)
                                   : unsigned(number) >= ctx.consts.max_color_attachments;
  return !beyond_the_last ||
         gl_refuse(call.ctx, GL_INVALID_OPERATION, "%s(attachment >= max. color attachments)", call.caller);
}

// False after an error. A null framebuffer adds none, since its error was recorded when it was
// looked up. The whole list is tested before the caller discards anything, so one bad entry leaves
// all contents alone.
bool validate_invalidation(const framebuffer_call& call, GLsizei count, const GLenum* attachments, GLsizei width = 0,
                           GLsizei height = 0) {
  const auto& [ctx, framebuffer, caller] = call;
  if (!framebuffer) return false;
  if (count < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(numAttachments < 0)", caller);
  if (width < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(width < 0)", caller);
  if (height < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(height < 0)", caller);
  for (GLenum attachment : array_argument(attachments, count)) {
    if (!framebuffer->is_window_system()) {
      if (!is_user_attachment(call, attachment)) return false;
    } else if (!is_window_attachment(ctx, attachment)) {
      return gl_refuse(ctx, GL_INVALID_ENUM, "%s(invalid attachment %s)", caller, gl_enum_name(attachment));
    }
  }
  return true;
}

// Gives the mask of buffers that one attachment name covers, or 0 for a name with no buffer to
// discard here. The window's GL_COLOR stands for the back left buffer alone.
uint32_t buffers_of(GLenum attachment) {
  switch (attachment) {
    case GL_COLOR: return buffer_bit(BUFFER_BACK_LEFT);
    case GL_DEPTH:
    case GL_DEPTH_ATTACHMENT: return buffer_bit(BUFFER_DEPTH);
    case GL_STENCIL:
    case GL_STENCIL_ATTACHMENT: return buffer_bit(BUFFER_STENCIL);
    case GL_DEPTH_STENCIL_ATTACHMENT: return depth_and_stencil;
  }
  // A negative number becomes a huge unsigned one and fails the comparison. Names such as
  // GL_ACCUM, which can pass validation for a window, therefore add no bit.
  const unsigned number = color_attachment_number(attachment);
  return number < MAX_COLOR_ATTACHMENTS ? buffer_bit(BUFFER_COLOR0 + number) : 0;
}

// The driver can only forget a whole resource, so that must hold nothing else.
void discard_framebuffer_buffers(gl_context& ctx, const gl_framebuffer& framebuffer, uint32_t buffers) {
  // The driver may leave this hook out. Discarding is only a hint, so nothing is lost by
  // returning.
  if (!ctx.pipe->invalidate_resource) return;
  // Drawing that is still queued came before this command and must reach the driver before the
  // contents are forgotten.
  flush_vertices(ctx);
  // Asking for both is not enough: depth and stencil must also be attached from the same image.
  // With two separate combined images, each still holds a half that was not given up.
  const bool both_halves = (buffers & depth_and_stencil) == depth_and_stencil && depth_stencil_same_image(framebuffer);
  for (unsigned index : set_bits(buffers)) {
    const gl_renderbuffer* renderbuffer = framebuffer.renderbuffer(index);
    if (!renderbuffer || !renderbuffer->texture || !framebuffer.attachments[index].complete) continue;
    pipe_resource* resource = renderbuffer->texture.get();
    // Only a resource with one level, one layer and a depth of 1 is dropped. A texture with
    // `last_level` 3 is kept, as its other levels are still wanted. A combined image is likewise
    // kept if only its stencil was named, since its depth must survive.
    if (resource->last_level == 0 && resource->array_size == 1 && resource->depth0 == 1 &&
        (both_halves || renderbuffer->base_format != GL_DEPTH_STENCIL))
      ctx.pipe->invalidate_resource(ctx.pipe, resource);
  }
}

// Tests for a null framebuffer itself, because glInvalidateFramebuffer comes straight here when
// validation is off. Duplicate names do no harm, as their bits merge in the mask.
void discard_attachments(const framebuffer_call& call, std::span<const GLenum> attachments) {
  if (!call.framebuffer || call.ctx.st->options->ignore_discard_framebuffer) return;
  uint32_t buffers = 0;
  for (GLenum attachment : attachments) buffers |= buffers_of(attachment);
  discard_framebuffer_buffers(call.ctx, *call.framebuffer, buffers);
}

// Narrower than what the invalidate commands accept: for an application's framebuffer only the
// first colour attachment passes, and the combined depth and stencil name does not.
bool is_discardable(const gl_framebuffer& framebuffer, GLenum attachment) {
  if (framebuffer.is_window_system())
    return attachment == GL_COLOR || attachment == GL_DEPTH || attachment == GL_STENCIL;
  return attachment == GL_COLOR_ATTACHMENT0 || attachment == GL_DEPTH_ATTACHMENT || attachment == GL_STENCIL_ATTACHMENT;
}

}  // namespace

template <validation V>
void glInvalidateFramebuffer(GLenum target, GLsizei count, const GLenum* attachments) {
  // The target is looked up, and refused if it is invalid, even with validation off.
  const framebuffer_call call = bound_framebuffer(target, __func__);
  if (V == validation::off || validate_invalidation(call, count, attachments))
    discard_attachments(call, array_argument(attachments, count));
}

// Keeping the contents is one way of leaving them undefined, and is what the next three do.

template <validation V>
void glInvalidateSubFramebuffer(GLenum target, GLsizei count, const GLenum* attachments, GLint, GLint, GLsizei width,
                                GLsizei height) {
  // Only the errors matter here, so without validation there is nothing to do. The offsets are
  // unnamed because any value is allowed, whereas a negative width or height is an error.
  if (V == validation::on)
    validate_invalidation(bound_framebuffer(target, __func__), count, attachments, width, height);
}

// Called for its errors alone, so the result is dropped. Name 0 is the window's draw framebuffer
// and is held to the window's attachment names.
void glInvalidateNamedFramebufferData(GLuint framebuffer, GLsizei count, const GLenum* attachments) {
  validate_invalidation(named_framebuffer(framebuffer, __func__), count, attachments);
}

void glInvalidateNamedFramebufferSubData(GLuint framebuffer, GLsizei count, const GLenum* attachments, GLint, GLint,
                                         GLsizei width, GLsizei height) {
  validate_invalidation(named_framebuffer(framebuffer, __func__), count, attachments, width, height);
}

void glDiscardFramebufferEXT(GLenum target, GLsizei count, const GLenum* attachments) {
  const framebuffer_call call = bound_framebuffer(target, __func__, "%s(target %s)");
  if (!call.framebuffer) return;
  // Must come before the list is turned into a span, which needs a count that is not negative.
  if (count < 0) return gl_record_error(call.ctx, GL_INVALID_VALUE, "%s(numAttachments < 0)", call.caller);
  for (GLenum attachment : array_argument(attachments, count))
    if (!is_discardable(*call.framebuffer, attachment))
      return gl_record_error(call.ctx, GL_INVALID_ENUM, "%s(attachment %s)", call.caller, gl_enum_name(attachment));
  discard_attachments(call, array_argument(attachments, count));
}

// Takes whatever is bound for drawing and does not consult `ignore_discard_framebuffer`, as it
// goes past discard_attachments. A framebuffer without depth or stencil is fine: missing
// renderbuffers are skipped.
void glInternalInvalidateFramebufferAncillaryVORL() {
  gl_context& ctx = current_context();
  discard_framebuffer_buffers(ctx, *ctx.draw_buffer, depth_and_stencil);
}

}  // namespace brelind
