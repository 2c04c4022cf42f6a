// glGetFramebufferAttachmentParameteriv and its forms for a named framebuffer.

#include "gl/formats/format_info.h"
#include "gl/glapi/commands.h"
#include "gl/main/framebuffers/attachment.h"
#include "gl/main/framebuffers/buffer_selection.h"
#include "gl/main/framebuffers/framebuffer_call.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"

namespace brelind {
namespace {

// OpenGL ES 1 and 2.0, and GL_EXT_framebuffer_object, only tell what is attached.
bool describes_formats(const gl_context& ctx) {
  return ctx.is_desktop() ? ctx.extensions[gl_extension::ARB_framebuffer_object] : ctx.is_es(30);
}

// Gives BUFFER_NONE for a name that the window doesn't answer to, which the caller reports as an
// invalid enum. Depth and stencil go by GL_DEPTH and GL_STENCIL here, not by the attachment names
// of an application's framebuffer.
buffer_index window_buffer_for_enum(const gl_context& ctx, const gl_framebuffer& window, GLenum attachment) {
  // A front buffer that has not been made yet will be like its back buffer.
  const auto front_or = [&](buffer_index front, buffer_index back) {
    return window.renderbuffer(front) ? front : back;
  };
  if (attachment == GL_DEPTH) return BUFFER_DEPTH;
  if (attachment == GL_STENCIL) return BUFFER_STENCIL;
  // Judges the name as the application gave it, before the mapping below. GL_BACK on a
  // single-buffered window therefore passes in OpenGL ES and is then answered from the front left
  // buffer.
  if (ctx.is_es() && attachment != GL_BACK) return BUFFER_NONE;
  switch (map_back_buffer_to_front(window, attachment)) {
    case GL_FRONT:
    case GL_FRONT_LEFT: return front_or(BUFFER_FRONT_LEFT, BUFFER_BACK_LEFT);
    case GL_FRONT_RIGHT: return front_or(BUFFER_FRONT_RIGHT, BUFFER_BACK_RIGHT);
    case GL_BACK_LEFT: return BUFFER_BACK_LEFT;
    case GL_BACK_RIGHT: return BUFFER_BACK_RIGHT;
    case GL_BACK:
      // Reached on double-buffered windows alone, as the mapping has turned GL_BACK into GL_FRONT
      // on the others.
      return ctx.is_es() || ctx.extensions[gl_extension::ARB_ES3_1_compatibility] ? BUFFER_BACK_LEFT : BUFFER_NONE;
    default: return BUFFER_NONE;
  }
}

const framebuffer_attachment* find_window_slot(const framebuffer_call& call, GLenum attachment, GLenum pname) {
  const auto& [ctx, framebuffer, caller] = call;
  if (!describes_formats(ctx)) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(window-system framebuffer)", caller);
  const buffer_index index = window_buffer_for_enum(ctx, *framebuffer, attachment);
  if (index == BUFFER_NONE)
    return gl_refuse(ctx, GL_INVALID_ENUM, "%s(invalid attachment %s)", caller, gl_enum_name(attachment));
  const framebuffer_attachment& slot = framebuffer->attachments[index];
  // An empty slot gets past this test, and its name is then reported as 0.
  if (pname == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME && slot.type != GL_NONE)
    return gl_refuse(
        ctx, GL_INVALID_ENUM,
        "%s(requesting GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME when GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE is "
        "GL_FRAMEBUFFER_DEFAULT is not allowed)",
        caller);
  return &slot;
}

// Null means that an error has been recorded. For the combined attachment the depth slot answers
// for both halves, which is right only after the checks below.
const framebuffer_attachment* find_slot(const framebuffer_call& call, GLenum attachment, GLenum pname) {
  const auto& [ctx, framebuffer, caller] = call;
  if (framebuffer->is_window_system()) return find_window_slot(call, attachment, pname);
  const framebuffer_attachment* slot = attachment_for_enum_err(ctx, *framebuffer, attachment, caller);
  if (!slot || attachment != GL_DEPTH_STENCIL_ATTACHMENT) return slot;
  // The depth and stencil halves can have different component types, so one value can't describe
  // both.
  if (pname == GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE)
    return gl_refuse(ctx, GL_INVALID_OPERATION,
                     "%s(GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE is invalid for depth+stencil attachment)", caller);
  // Compares wrappers rather than textures, which works because attach_texture() gives both halves
  // of one image the same wrapper. Two empty slots are equal too, so asking for the object type of
  // an empty pair is no error.
  if (slot->renderbuffer != framebuffer->attachments[BUFFER_STENCIL].renderbuffer)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(DEPTH/STENCIL attachments differ)", caller);
  return slot;
}

// What a slot must hold for a parameter to have a value.
enum class parameter_needs { unknown, nothing, image, texture };

// Sorts parameters by what must be attached, so that the caller can do all its checks before a
// value is read. A parameter whose extension or version is absent counts as unknown, just like a
// value that is no parameter.
parameter_needs needs_of(const gl_context& ctx, GLenum pname) {
  using enum parameter_needs;
  const auto when = [](bool available, parameter_needs needs) { return available ? needs : unknown; };
  switch (pname) {
    case GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE: return nothing;
    // In these versions an empty slot has the name 0. In older OpenGL ES the question itself is an
    // error.
    case GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME: return ctx.is_desktop() || ctx.is_es(30) ? nothing : image;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL:
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE:
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER: return texture;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_SAMPLES_EXT:
      return when(ctx.extensions[gl_extension::EXT_multisampled_render_to_texture], texture);
    case GL_FRAMEBUFFER_ATTACHMENT_LAYERED: return when(ctx.has_geometry_shaders(), texture);
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_NUM_VIEWS_OVR:
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_BASE_VIEW_INDEX_OVR:
      return when(ctx.extensions[gl_extension::OVR_multiview], texture);
    case GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING:
    case GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE:
    case GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE:
    case GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE:
    case GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE:
    case GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE:
    case GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE:
    case GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE: return when(describes_formats(ctx), image);
    default: return unknown;
  }
}

// A format with float depth and integer stencil has two answers, so the attachment decides:
// GL_DEPTH_ATTACHMENT gives GL_FLOAT and GL_STENCIL_ATTACHMENT gives GL_INDEX.
GLenum component_type(const gl_renderbuffer& renderbuffer, GLenum attachment) {
  const pipe_format format = renderbuffer.format;
  if (format == PIPE_FORMAT_Z32_FLOAT_S8X24_UINT) return attachment == GL_STENCIL_ATTACHMENT ? GL_INDEX : GL_FLOAT;
  return format == PIPE_FORMAT_S8_UINT ? GL_INDEX : format_get_datatype(format);
}

// Relies on the checks in get_attachment_parameter(): the texture cases read slot.texture without
// a test, and the component type and sizes read the renderbuffer in the same way.
GLint parameter_value(const framebuffer_call& call, const framebuffer_attachment& slot, GLenum attachment,
                      GLenum pname) {
  const gl_renderbuffer* image = slot.renderbuffer.get();
  switch (pname) {
    case GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE:
      // A window buffer that exists is reported as GL_FRAMEBUFFER_DEFAULT whatever type its slot
      // has; a missing one falls back to the slot's type.
      return image && call.framebuffer->is_window_system() ? GL_FRAMEBUFFER_DEFAULT : slot.type;
    // The texture comes first because its slot also has a renderbuffer, the wrapper, whose name is
    // TEXTURE_WRAPPER_NAME and means nothing to the application.
    case GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME: return slot.texture ? slot.texture->name : image ? image->name : 0;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL: return slot.level;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE:
      return slot.texture->target == GL_TEXTURE_CUBE_MAP ? cube_face_target(slot.cube_face) : GL_NONE;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER: return slot.layer;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_SAMPLES_EXT: return slot.num_samples;
    case GL_FRAMEBUFFER_ATTACHMENT_LAYERED: return slot.layered;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_NUM_VIEWS_OVR: return slot.num_views;
    // The layer field doubles as the first view of a multiview attachment. With 2 views from layer
    // 3 the answer is 3; without views it is 0, even if a layer is set.
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_BASE_VIEW_INDEX_OVR: return slot.num_views ? slot.layer : 0;
    case GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING:
      // The renderbuffer can be null here, as the colour encoding of a window's depth or stencil
      // is answered without looking for a buffer.
      return image && call.ctx.extensions.srgb_rendering && format_is_srgb(image->format) ? GL_SRGB : GL_LINEAR;
    case GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE: return component_type(*image, attachment);
    // The six channel sizes are what is left of the parameters that needs_of() lets through.
    default: return renderbuffer_channel_bits(*image, pname);
  }
}

// Writes the result as the last step, so after an error the application's variable is unchanged.
// The slot is checked before the parameter, which settles the error that is recorded when both are
// wrong.
void get_attachment_parameter(const framebuffer_call& call, GLenum attachment, GLenum pname, GLint* result) {
  // An attached texture's images, which another context may be changing.
  const texture_read_lock images(call.ctx);
  const auto& [ctx, framebuffer, caller] = call;
  // A null framebuffer ends the call with no further error from here.
  const framebuffer_attachment* slot = framebuffer ? find_slot(call, attachment, pname) : nullptr;
  if (!slot) return;

  // A window's missing depth and stencil buffers count as linear.
  const bool always_known =
      pname == GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING && (attachment == GL_DEPTH || attachment == GL_STENCIL);
  // Skips the test for an empty slot as well. GL_DEPTH and GL_STENCIL get this far for windows
  // alone, since find_slot() refuses them for other framebuffers.
  const parameter_needs needs = always_known ? parameter_needs::nothing : needs_of(ctx, pname);
  const auto refuse = [&](GLenum error) {
    gl_record_error(ctx, error, "%s(invalid pname %s)", caller, gl_enum_name(pname));
  };
  if (needs == parameter_needs::unknown) return refuse(GL_INVALID_ENUM);
  // The error for an empty slot depends on the version: asking OpenGL ES 2.0 for the object name
  // is an invalid enum, while asking version 3.0 for the red size is an invalid operation.
  if (needs != parameter_needs::nothing && slot->type == GL_NONE)
    return refuse(ctx.is_desktop() || ctx.is_es(30) ? GL_INVALID_OPERATION : GL_INVALID_ENUM);
  // A renderbuffer has no level, face or layer, so such a question is refused although something
  // is attached.
  if (needs == parameter_needs::texture && !slot->texture) return refuse(GL_INVALID_ENUM);
  *result = parameter_value(call, *slot, attachment, pname);
}

}  // namespace

// The three entry points differ in how they find the framebuffer. Each passes its own name on for
// the error messages.
void glGetFramebufferAttachmentParameteriv(GLenum target, GLenum attachment, GLenum pname, GLint* params) {
  get_attachment_parameter(bound_framebuffer(target, __func__), attachment, pname, params);
}

void glGetNamedFramebufferAttachmentParameteriv(GLuint framebuffer, GLenum attachment, GLenum pname, GLint* params) {
  get_attachment_parameter(named_framebuffer(framebuffer, __func__), attachment, pname, params);
}

void glGetNamedFramebufferAttachmentParameterivEXT(GLuint framebuffer, GLenum attachment, GLenum pname, GLint* params) {
  get_attachment_parameter(ext_named_framebuffer(framebuffer, __func__), attachment, pname, params);
}

}  // namespace brelind
