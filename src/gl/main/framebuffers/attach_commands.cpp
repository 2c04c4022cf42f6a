// The commands that attach textures and renderbuffers to a framebuffer.

#include "gl/formats/format_info.h"
#include "gl/glapi/commands.h"
#include "gl/main/framebuffers/attachment.h"
#include "gl/main/framebuffers/framebuffer_call.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"

namespace brelind {
namespace {

constexpr GLsizei max_views = 6;

// Immutable storage has a fixed number of levels, so with 3 of them level 2 passes and level 3 is
// refused. Otherwise the bound is what the target could have, not what has been specified so far:
// a level without an image may be attached.
bool validate_level(const framebuffer_call& call, const gl_texture_object& texture, GLint level) {
  const int levels = texture.immutable ? texture.immutable_levels : max_texture_levels(call.ctx, texture.target);
  if (level >= 0 && level < levels) return true;
  return gl_refuse(call.ctx, GL_INVALID_VALUE, "%s(invalid level %d)", call.caller, level);
}

bool validate_layer(const framebuffer_call& call, GLenum target, GLint layer) {
  const auto& [ctx, framebuffer, caller] = call;
  // Negative layers must go first, because the comparisons below convert to unsigned and would
  // report them as huge layers.
  if (layer < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(layer %d < 0)", caller, layer);
  // The limit is kept as a number of mipmap levels, so the greatest depth is a power of two: 12
  // levels mean 2^11 = 2048 slices, numbered 0 to 2047.
  if (target == GL_TEXTURE_3D && unsigned(layer) >= bit(ctx.consts.max_3d_texture_levels - 1))
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(invalid layer %u)", caller, layer);
  if (target == GL_TEXTURE_CUBE_MAP && unsigned(layer) >= NUM_CUBE_FACES)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(layer %u >= 6)", caller, layer);
  if (is_array_texture_target(target) && unsigned(layer) >= ctx.consts.max_array_texture_layers)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(layer %u >= GL_MAX_ARRAY_TEXTURE_LAYERS)", caller, layer);
  return true;
}

// Returns false, so that a check can end with it as its result.
bool refuse_texture_target(const framebuffer_call& call, GLenum target) {
  return gl_refuse(call.ctx, GL_INVALID_OPERATION, "%s(invalid texture target %s)", call.caller, gl_enum_name(target));
}

bool validate_sample_count(const framebuffer_call& call, GLsizei samples) {
  const context_constants& limits = call.ctx.consts;
  // Two limits give two errors. With 16 and 8, a count of 32 is an invalid value, 16 is an invalid
  // operation and 8 passes. A negative count turns into a huge unsigned number and fails the first
  // test; 0 passes.
  const GLenum error = unsigned(samples) > limits.max_samples               ? GL_INVALID_VALUE
                       : unsigned(samples) > limits.max_framebuffer_samples ? GL_INVALID_OPERATION
                                                                            : GL_NO_ERROR;
  if (error) gl_record_error(call.ctx, error, "%s(invalid sample count %u)", call.caller, samples);
  return !error;
}

// What all the commands for textures do. `selection` checks the rest of the arguments, and says what they select;
// the commands that take a textarget look at the attachment last, the others before the texture's target.
template <validation V, class Selection>
void framebuffer_texture(const framebuffer_call& call, GLenum attachment, GLuint name, GLint level,
                         const Selection& selection) {
  const auto& [ctx, framebuffer, caller] = call;
  // Stops before anything is flushed or locked when the callers' lookup gave no framebuffer.
  if (!framebuffer) return;
  // Vertices still queued belong to the old attachments, so they must be drawn before those
  // change.
  flush_vertices(ctx);
  // The texture's target and images, which another context may be changing.
  const texture_read_lock images(ctx);
  // Looked up under the lock, which lasts until the attachment is made, and held by a reference of
  // its own. Name 0 gives no texture, which detaches whatever is in the slot.
  const ref<gl_texture_object> texture = name ? lookup_texture(ctx, name) : nullptr;
  if constexpr (V == validation::on) {
    // A texture object whose target is still 0 counts as non-existent, since there is nothing to
    // tell what kind of image it would supply.
    if (name && !(texture && texture->target))
      return gl_record_error(ctx, Selection::missing_texture_error, "%s(non-existent texture %u)", caller, name);
    // Where several arguments are wrong, slot_first settles which error the application sees. Both
    // tests use the same function and exactly one of them runs.
    if (Selection::slot_first && !attachment_for_enum_err(ctx, *framebuffer, attachment, caller)) return;
    // The selection goes before the level, because it rejects unsuitable targets and the number of
    // levels depends on the target. Detaching skips both: the level and layer are then not looked
    // at.
    if (texture && !(selection.validate(call, texture->target) && validate_level(call, *texture, level))) return;
    if (!Selection::slot_first && !attachment_for_enum_err(ctx, *framebuffer, attachment, caller)) return;
  } else if constexpr (Selection::checked_in_no_error_form) {
    // Checks that a selection keeps even in the unchecked form. The slot and the level are still
    // taken as given.
    if (texture && !selection.validate(call, texture->target)) return;
  }
  // When detaching, the selection is not asked for layers and the default ones are passed.
  attach_texture(ctx, *framebuffer, attachment, texture.get(), level,
                 texture ? selection.layers(texture->target) : attached_layers{});
}

// glFramebufferTexture1D, 2D and 3D.
struct image_selection {
  // These three constants steer framebuffer_texture at compile time. Here the attachment is
  // checked last, and a missing texture is an invalid operation.
  static constexpr bool slot_first = false;
  static constexpr bool checked_in_no_error_form = false;
  static constexpr GLenum missing_texture_error = GL_INVALID_OPERATION;

  // The command that takes a target in this context; 0 if none does, and -1 if it is no texture target.
  static int dimensions_for(const gl_context& ctx, GLenum target) {
    using enum gl_extension;
    // The difference between 0 and -1 picks the error: a real target that this context or these
    // commands cannot take is an invalid operation, while an unknown number is an invalid enum.
    switch (target) {
      case GL_TEXTURE_1D: return 1;
      case GL_TEXTURE_1D_ARRAY: return ctx.extensions[EXT_texture_array] ? 1 : 0;
      case GL_TEXTURE_2D: return 2;
      case GL_TEXTURE_2D_MULTISAMPLE:
        return ctx.extensions[ARB_texture_multisample] && (ctx.is_desktop() || ctx.is_es(31)) ? 2 : 0;
      case GL_TEXTURE_2D_ARRAY: return ctx.extensions[EXT_texture_array] && (ctx.is_desktop() || ctx.is_es(30)) ? 2 : 0;
      // Follows the same conditions as the target without layers, so the two cannot drift apart.
      case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: return dimensions_for(ctx, GL_TEXTURE_2D_MULTISAMPLE);
      case GL_TEXTURE_RECTANGLE: return ctx.is_desktop() && ctx.extensions[ARB_texture_rectangle] ? 2 : 0;
      case GL_TEXTURE_3D: return ctx.is_desktop() || ctx.extensions[OES_texture_3D] ? 3 : 0;
      // A whole cube map is no single image. Its faces are accepted as 2D targets by the default
      // case.
      case GL_TEXTURE_CUBE_MAP:
      case GL_TEXTURE_CUBE_MAP_ARRAY: return 0;
      default: return is_cube_face(target) ? 2 : -1;
    }
  }

  bool validate(const framebuffer_call& call, GLenum texture_target) const {
    const auto& [ctx, framebuffer, caller] = call;
    const int wanted = dimensions_for(ctx, textarget);
    if (wanted < 0) return gl_refuse(ctx, GL_INVALID_ENUM, "%s(unknown textarget 0x%x)", caller, textarget);
    // GL_TEXTURE_3D passed to glFramebufferTexture2D, for example, wants 3 where the command has
    // 2. A result of 0 equals no command's number, so unsupported targets end here too.
    if (wanted != dimensions)
      return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(invalid textarget %s)", caller, gl_enum_name(textarget));
    // A texture object knows itself as a cube map, not as one of its faces, so a face is mapped
    // back to the cube map before comparing.
    if (texture_target != (is_cube_face(textarget) ? GL_TEXTURE_CUBE_MAP : textarget))
      return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(mismatched texture target)", caller);
    // The 1D and 2D commands leave the layer at 0, which passes when the limits are not zero. A
    // sample count of 0 passes as well.
    return validate_layer(call, texture_target, layer) && validate_sample_count(call, samples);
  }

  // The textarget decides the face here. The third value is false because these commands attach
  // one image, not a layered set.
  attached_layers layers(GLenum) const { return {cube_face_of(textarget), unsigned(layer), false, unsigned(samples)}; }

  // The commands fill these by position, so the order of the members must stay as it is. The layer
  // and the samples may be left out.
  int dimensions;
  GLenum textarget;
  GLint layer = 0;
  GLsizei samples = 0;
};

// glFramebufferTextureLayer.
struct layer_selection {
  static constexpr bool slot_first = true;
  static constexpr bool checked_in_no_error_form = false;
  static constexpr GLenum missing_texture_error = GL_INVALID_OPERATION;

  bool validate(const framebuffer_call& call, GLenum target) const {
    // Cube maps are treated apart: their faces can be chosen by layer in desktop contexts from 3.1
    // on, and elsewhere they are refused like a texture without layers.
    const bool has_layers = target == GL_TEXTURE_CUBE_MAP ? call.ctx.is_desktop(31) : texture_target_is_layered(target);
    return has_layers ? validate_layer(call, target, layer) : refuse_texture_target(call, target);
  }

  attached_layers layers(GLenum target) const {
    // For a cube map the layer is the face, so layer 4 selects face 4 and leaves the array layer
    // at 0. For other targets it is the array layer or the slice.
    return target == GL_TEXTURE_CUBE_MAP ? attached_layers{.cube_face = unsigned(layer)}
                                         : attached_layers{.layer = unsigned(layer)};
  }

  GLint layer;
};

// glFramebufferTexture.
struct level_selection {
  static constexpr bool slot_first = true;
  static constexpr bool checked_in_no_error_form = false;
  // This selection differs from the others in the error for a missing texture, which is an invalid
  // value.
  static constexpr GLenum missing_texture_error = GL_INVALID_VALUE;

  bool validate(const framebuffer_call& call, GLenum target) const {
    // Buffer and external textures are refused. Other targets are accepted whole, so there is no
    // layer to check.
    return (target != GL_TEXTURE_BUFFER && target != GL_TEXTURE_EXTERNAL_OES) || refuse_texture_target(call, target);
  }

  // A target with layers is attached with all of them, for a geometry shader to choose from. A
  // plain 2D texture gives false and is attached as a single image.
  attached_layers layers(GLenum target) const { return {.layered = texture_target_is_layered(target)}; }
};

// glFramebufferTextureMultiviewOVR. A refused texture is reported twice, the second time as a refused target.
struct view_selection {
  static constexpr bool slot_first = true;
  // The range of views is checked even in a context without error checking, so an unsuitable
  // texture or range does not reach attach_texture.
  static constexpr bool checked_in_no_error_form = true;
  static constexpr GLenum missing_texture_error = GL_INVALID_OPERATION;

  bool validate(const framebuffer_call& call, GLenum target) const {
    // The sample count is looked at once the views fit. If it is refused, that error is reported
    // once, without the second report below.
    if (views_fit(call, target)) return validate_sample_count(call, samples);
    gl_record_error(call.ctx, GL_INVALID_OPERATION, "%s(invalid target %s)", call.caller,
                    gl_enum_name(framebuffer_target));
    return false;
  }

  bool views_fit(const framebuffer_call& call, GLenum target) const {
    const auto& [ctx, framebuffer, caller] = call;
    if (target != GL_TEXTURE_2D_ARRAY)
      return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(invalid texture target %s), only 2D_ARRAY is supported", caller,
                       gl_enum_name(target));
    // The count is bounded before the sum below is tested, and the start must not be negative,
    // since layers() converts both to unsigned.
    if (count < 1 || count > max_views)
      return gl_refuse(ctx, GL_INVALID_VALUE, "%s numViews is less than 1 or greater than MAX_VIEWS_OVR)", caller);
    if (first < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s baseViewIndex is less than 0)", caller);
    // The end of the range may equal the limit: with 2048 layers, 4 views from 2044 fit, while 4
    // views from 2045 do not.
    return range_fits(first, count, ctx.consts.max_array_texture_layers) ||
           gl_refuse(ctx, GL_INVALID_VALUE, "%s baseViewIndex + numViews > GL_MAX_ARRAY_TEXTURE_LAYERS", caller);
  }

  // The values go by position: face, first layer, not layered, samples, number of views. The plain
  // multiview commands leave the samples at 0.
  attached_layers layers(GLenum) const { return {0, unsigned(first), false, unsigned(samples), unsigned(count)}; }

  GLenum framebuffer_target;  // 0 for a framebuffer named
  GLint first;
  GLsizei count;
  GLsizei samples = 0;
};

// Layered attachments come with geometry shaders: without them the command is refused whatever it names.
template <validation V>
bool has_layered_attachments(const char* caller) {
  // Fetches the context itself, because it runs before the framebuffer is looked up. An
  // unsupported command is thus refused without an error about its target.
  gl_context& ctx = current_context();
  return V == validation::off || ctx.has_geometry_shaders() ||
         gl_refuse(ctx, GL_INVALID_OPERATION, "unsupported function (%s) called", caller);
}

// The counterpart of framebuffer_texture for renderbuffers, which have no levels or layers to
// select. Name 0 detaches.
template <validation V>
void framebuffer_renderbuffer(const framebuffer_call& call, GLenum attachment, GLenum target, GLuint name) {
  const auto& [ctx, framebuffer, caller] = call;
  if (!framebuffer) return;
  // The target is tested before the name is looked up, so a wrong target is the error reported
  // when both are bad.
  if (V == validation::on && target != GL_RENDERBUFFER)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(renderbuffertarget is not GL_RENDERBUFFER)", caller);
  // The lookup reports its own error, and it runs in the unchecked form too. A name that finds
  // nothing therefore stops the command in both forms and does not detach.
  const ref<gl_renderbuffer> renderbuffer = name ? lookup_renderbuffer_err(ctx, name, caller) : nullptr;
  if (name && !renderbuffer) return;
  if constexpr (V == validation::on) {
    if (!attachment_for_enum_err(ctx, *framebuffer, attachment, caller)) return;
    // The combined slot needs a format with both depth and stencil. A renderbuffer without storage
    // has no format yet and is let through, as its storage may be allocated after it is attached.
    if (attachment == GL_DEPTH_STENCIL_ATTACHMENT && renderbuffer && renderbuffer->format != PIPE_FORMAT_NONE &&
        format_get_base_format(renderbuffer->format) != GL_DEPTH_STENCIL)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(renderbuffer is not DEPTH_STENCIL format)", caller);
  }
  attach_renderbuffer(ctx, *framebuffer, attachment, renderbuffer.get());
}

// For the commands below that are not templates and thus have the checked form alone.
constexpr validation checked = validation::on;

}  // namespace

template <validation V>
void glFramebufferTexture1D(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) {
  // The result of bound_framebuffer is a temporary that lasts until the end of the statement, so
  // passing it by reference is enough. The other commands here rely on this too.
  framebuffer_texture<V>(bound_framebuffer(target, __func__), attachment, texture, level,
                         image_selection{1, textarget});
}
template <validation V>
void glFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) {
  framebuffer_texture<V>(bound_framebuffer(target, __func__), attachment, texture, level,
                         image_selection{2, textarget});
}
template <validation V>
void glFramebufferTexture3D(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level,
                            GLint layer) {
  // Of the three dimensional commands for a bound framebuffer, this one alone takes a layer, a
  // slice of the 3D texture.
  framebuffer_texture<V>(bound_framebuffer(target, __func__), attachment, texture, level,
                         image_selection{3, textarget, layer});
}
void glFramebufferTexture2DMultisampleEXT(GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                          GLint level, GLsizei samples) {
  // The layer is spelt out as 0 so that the sample count lands in the fourth member.
  framebuffer_texture<checked>(bound_framebuffer(target, __func__), attachment, texture, level,
                               image_selection{2, textarget, 0, samples});
}

void glNamedFramebufferTexture1DEXT(GLuint framebuffer, GLenum attachment, GLenum textarget, GLuint texture,
                                    GLint level) {
  // The framebuffer is named instead of bound, and ext_named_framebuffer looks it up, not the
  // named_framebuffer of the commands without the EXT suffix. The rest is the same path as
  // glFramebufferTexture1D.
  framebuffer_texture<checked>(ext_named_framebuffer(framebuffer, __func__), attachment, texture, level,
                               image_selection{1, textarget});
}
void glNamedFramebufferTexture2DEXT(GLuint framebuffer, GLenum attachment, GLenum textarget, GLuint texture,
                                    GLint level) {
  framebuffer_texture<checked>(ext_named_framebuffer(framebuffer, __func__), attachment, texture, level,
                               image_selection{2, textarget});
}
void glNamedFramebufferTexture3DEXT(GLuint framebuffer, GLenum attachment, GLenum textarget, GLuint texture,
                                    GLint level, GLint layer) {
  framebuffer_texture<checked>(ext_named_framebuffer(framebuffer, __func__), attachment, texture, level,
                               image_selection{3, textarget, layer});
}

template <validation V>
void glFramebufferTextureLayer(GLenum target, GLenum attachment, GLuint texture, GLint level, GLint layer) {
  framebuffer_texture<V>(bound_framebuffer(target, __func__), attachment, texture, level, layer_selection{layer});
}
template <validation V>
void glNamedFramebufferTextureLayer(GLuint framebuffer, GLenum attachment, GLuint texture, GLint level, GLint layer) {
  // Differs from the command for a bound framebuffer in the lookup alone, so both give the same
  // errors for the texture, level and layer.
  framebuffer_texture<V>(named_framebuffer(framebuffer, __func__), attachment, texture, level, layer_selection{layer});
}

template <validation V>
void glFramebufferTexture(GLenum target, GLenum attachment, GLuint texture, GLint level) {
  // The support test guards the whole call: on failure the target is not looked up and nothing is
  // attached.
  if (has_layered_attachments<V>(__func__))
    framebuffer_texture<V>(bound_framebuffer(target, __func__), attachment, texture, level, level_selection{});
}
template <validation V>
void glNamedFramebufferTexture(GLuint framebuffer, GLenum attachment, GLuint texture, GLint level) {
  if (has_layered_attachments<V>(__func__))
    framebuffer_texture<V>(named_framebuffer(framebuffer, __func__), attachment, texture, level, level_selection{});
}

template <validation V>
void glFramebufferTextureMultiviewOVR(GLenum target, GLenum attachment, GLuint texture, GLint level, GLint base_view,
                                      GLsizei num_views) {
  // Errors are reported under the name glFramebufferTexture. The target is handed on as well, for
  // the second message of view_selection.
  framebuffer_texture<V>(bound_framebuffer(target, "glFramebufferTexture"), attachment, texture, level,
                         view_selection{target, base_view, num_views});
}
template <validation V>
void glNamedFramebufferTextureMultiviewOVR(GLuint framebuffer, GLenum attachment, GLuint texture, GLint level,
                                           GLint base_view, GLsizei num_views) {
  // There is no framebuffer target to name, so 0 takes its place.
  framebuffer_texture<V>(named_framebuffer(framebuffer, "glFramebufferTexture"), attachment, texture, level,
                         view_selection{0, base_view, num_views});
}
template <validation V>
void glFramebufferTextureMultisampleMultiviewOVR(GLenum target, GLenum attachment, GLuint texture, GLint level,
                                                 GLsizei samples, GLint base_view, GLsizei num_views) {
  // The samples come before the views in the command but last in the selection, so the order
  // changes here.
  framebuffer_texture<V>(bound_framebuffer(target, "FramebufferTextureMultisampleMultiviewOVR"), attachment, texture,
                         level, view_selection{target, base_view, num_views, samples});
}

template <validation V>
void glFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum renderbuffer_target, GLuint renderbuffer) {
  // The renderbuffer target is passed through unchecked, for framebuffer_renderbuffer to test in
  // the checked form.
  framebuffer_renderbuffer<V>(bound_framebuffer(target, __func__), attachment, renderbuffer_target, renderbuffer);
}
template <validation V>
void glNamedFramebufferRenderbuffer(GLuint framebuffer, GLenum attachment, GLenum renderbuffer_target,
                                    GLuint renderbuffer) {
  framebuffer_renderbuffer<V>(named_framebuffer(framebuffer, __func__), attachment, renderbuffer_target, renderbuffer);
}
void glNamedFramebufferRenderbufferEXT(GLuint framebuffer, GLenum attachment, GLenum renderbuffer_target,
                                       GLuint renderbuffer) {
  // Reports its errors under the name without the suffix, though it looks up the framebuffer by
  // the EXT function.
  framebuffer_renderbuffer<checked>(ext_named_framebuffer(framebuffer, "glNamedFramebufferRenderbuffer"), attachment,
                                    renderbuffer_target, renderbuffer);
}

}  // namespace brelind
