// Whether a framebuffer object can be rendered to, and what follows from its attachments.

#include <algorithm>
#include <optional>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/draw/validation.h"
#include "gl/main/framebuffers/attachment.h"
#include "gl/main/framebuffers/buffer_selection.h"
#include "gl/main/framebuffers/framebuffer_call.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Indexes from BUFFER_COLOR0 up are colour attachments; the lower ones that get here are depth and
// stencil. A packed GL_DEPTH_STENCIL image suits either of those two slots, while a
// GL_DEPTH_COMPONENT image in the stencil slot is refused.
bool base_format_suits_slot(const gl_context& ctx, GLenum base_format, int index) {
  if (index >= BUFFER_COLOR0) return is_legal_color_base_format(ctx, base_format);
  return base_format == GL_DEPTH_STENCIL ||
         base_format == (index == BUFFER_DEPTH ? GL_DEPTH_COMPONENT : GL_STENCIL_INDEX);
}

// Of the float formats that OpenGL ES may render to only with an extension.
bool is_float_internal_format(GLenum internal_format) {
  constexpr GLenum formats[] = {GL_R16F, GL_R32F, GL_RG16F, GL_RG32F, GL_RGBA32F, GL_RGB32F, GL_RGBA16F, GL_RGB16F};
  return std::ranges::count(formats, internal_format) != 0;
}

// OpenGL ES also makes float textures from an unsized format and a type, which it does not let one render to.
bool is_float_attachment_renderable(const gl_context& ctx, const gl_texture_object& texture,
                                    const gl_texture_image& image) {
  // Formats outside the list pass here and are still judged by the general test of renderable
  // formats in texture_attachment_fault.
  if (!is_float_internal_format(image.internal_format)) return true;
  if (texture.is_float && image.base_format == GL_RGBA) return false;
  if (texture.is_half_float && !ctx.has(gl_extension::EXT_color_buffer_half_float)) return false;
  return is_color_renderable_format(ctx, image.pixel_format, image.internal_format);
}

// A 1D array keeps its layer count in the image's height, other targets in its depth. An
// attachment that is not multiview has num_views 0 and still asks for one layer, hence the lower
// bound of 1. With layer 4 and two views, layers 4 and 5 must both exist.
bool attached_layers_exist(const framebuffer_attachment& slot, const gl_texture_image& image) {
  const GLsizei layers = slot.texture->target == GL_TEXTURE_1D_ARRAY ? image.height : image.depth;
  return range_fits(slot.layer, std::max(slot.num_views, 1u), layers);
}

// Why a slot cannot be drawn into, as far as the slot alone tells.
enum class slot_fault { none, incomplete, float_unrenderable, color_unrenderable };

// Goes from what makes the attachment meaningless to what only makes its format unusable, and
// returns the first fault found. The image pointer has to be tested first, because the later steps
// read through it.
slot_fault texture_attachment_fault(const gl_context& ctx, const framebuffer_attachment& slot, int index) {
  gl_texture_object& texture = *slot.texture;
  const gl_texture_image* image = attached_image(slot);
  if (!image || image->size().is_empty() || !attached_layers_exist(slot, *image)) return slot_fault::incomplete;
  // A level above the base is usable only if the whole mipmap chain is consistent. Immutable
  // textures are exempt. The flag is a cached result, so it is computed anew only when it is
  // false, and then read again.
  if (!texture.immutable && GLint(slot.level) > texture.base_level) {
    if (!texture.mipmap_complete) _vorl_test_texobj_completeness(ctx, texture);
    if (!texture.mipmap_complete) return slot_fault::incomplete;
  }
  if (!base_format_suits_slot(ctx, image->base_format, index)) return slot_fault::incomplete;
  // Depth and stencil slots are decided here and never reach the colour rules. An image with
  // stencil alone needs ARB_texture_stencil8; depth and packed formats need nothing more.
  if (index < BUFFER_COLOR0)
    return image->base_format != GL_STENCIL_INDEX || ctx.extensions[gl_extension::ARB_texture_stencil8]
               ? slot_fault::none
               : slot_fault::incomplete;
  // Either the stored pixel format or the requested internal format being compressed is enough for
  // refusal.
  if (format_is_compressed(image->pixel_format) || is_compressed_format_enum(ctx, image->internal_format))
    return slot_fault::incomplete;
  // This has to come before the general test, so that float formats in OpenGL ES get a fault of
  // their own, which add_slot may report with a different status.
  if (ctx.is_es() && !is_float_attachment_renderable(ctx, texture, *image)) return slot_fault::float_unrenderable;
  return is_color_renderable_format(ctx, image->pixel_format, image->internal_format) ? slot_fault::none
                                                                                      : slot_fault::color_unrenderable;
}

// The texture is looked at first because a texture attachment carries a renderbuffer as well,
// which describes the attached image. An empty slot has no fault; a real renderbuffer needs a size
// other than zero and a fitting base format.
slot_fault attachment_fault(const gl_context& ctx, const framebuffer_attachment& slot, int index) {
  if (slot.texture) return texture_attachment_fault(ctx, slot, index);
  const gl_renderbuffer* image = slot.renderbuffer.get();
  return !image || (image->width && image->height && base_format_suits_slot(ctx, image->base_format, index))
             ? slot_fault::none
             : slot_fault::incomplete;
}

// Reports number the depth slot -2, the stencil slot -1 and colour attachment i as i.
int reported_index(int index) { return index == BUFFER_DEPTH ? -2 : index - BUFFER_COLOR0 + (index == BUFFER_STENCIL); }

// Reads the size from the slot's renderbuffer, so that must already be up to date for a texture.
// Attachments that are not layered count as 0, which leaves max_num_layers at 0 for an ordinary
// framebuffer.
unsigned layer_count(const framebuffer_attachment& slot) {
  if (!slot.layered) return 0;
  if (slot.texture->target == GL_TEXTURE_CUBE_MAP) return NUM_CUBE_FACES;
  return slot.texture->target == GL_TEXTURE_1D_ARRAY ? slot.renderbuffer->height : slot.renderbuffer->depth;
}

// Renderbuffers were given a format that the driver renders to; textures were not.
bool driver_renders_to(const gl_context& ctx, const framebuffer_attachment& slot, uint32_t bind) {
  if (!slot.texture) return true;
  // The image is not tested for null: add_slot has already refused textures without one, so this
  // may be called only after each slot has passed.
  const gl_texture_image& image = *attached_image(slot);
  if (!image.resource) return false;
  pipe_format format = slot.texture->surface_based ? slot.texture->surface_format : image.resource->format;
  // Without sRGB rendering the driver is asked about the linear counterpart of the format.
  if (!ctx.extensions.srgb_rendering) format = format_to_linear(format);
  return ctx.screen->is_format_supported(ctx.screen, format, PIPE_TEXTURE_2D, image.resource->nr_samples,
                                         image.resource->nr_storage_samples, bind);
}

// Remembers the first value that it is shown, and tells whether later ones are the same.
template <class T>
struct common_value {
  // The first call stores its argument and so agrees with itself; later calls compare without
  // replacing it. After agrees(4), agrees(8) is false and the value is still 4.
  bool agrees(const T& other) { return *(value = value.value_or(other)) == other; }

  // Empty until something was shown, which sample_counts_combine uses to tell that there is no
  // colour or no depth and stencil attachment.
  std::optional<T> value;
};

// Each step returns false once it has set an incomplete status.
class completeness_test {
 public:
  // The members gather what the slots have in common, so an object is good for a single run.
  completeness_test(gl_context& ctx, gl_framebuffer& framebuffer) : ctx_(ctx), framebuffer_(framebuffer) {}

  // Clears the derived fields, lets each slot add to them, then tests the combination. The later
  // steps depend on what add_slot gathered, so the loop must come first. Only success writes the
  // size; after a failure width and height stay 0, which update_color_buffer_lists relies on to
  // offer no buffer for reading.
  bool run() {
    framebuffer_.width = framebuffer_.height = framebuffer_.max_num_layers = 0;
    // Starts true because classify_color_buffer narrows it with each colour buffer, whereas the
    // flag for signed or float colours starts false and is widened.
    framebuffer_.all_color_fixed_point = framebuffer_.has_attachments = true;
    framebuffer_.has_snorm_or_float_color = false;
    framebuffer_.attachment_classes = {};
    for (int index = BUFFER_DEPTH; index < BUFFER_COUNT; ++index)
      if (!add_slot(index)) return false;
    if (!sample_counts_combine() || !has_something_to_render_to() || !selected_buffers_exist() || !driver_supports_it())
      return false;

    framebuffer_.status = GL_FRAMEBUFFER_COMPLETE;
    // With nothing attached, the minimums still hold UINT32_MAX, so they must not be copied.
    if (first_) {
      framebuffer_.width = min_width_;
      framebuffer_.height = min_height_;
    }
    return true;
  }

 private:
  using sample_counts = std::pair<unsigned, unsigned>;  // samples, and those that are stored

  // Always returns false, so that a test can be written as a condition or a failure. The debug
  // message id is static and thus shared by all the reasons reported here; index is -1 where no
  // particular slot is to blame.
  bool fail(GLenum status, const char* reason, int index = -1) {
    static uint32_t id;
    gl_debug_message(ctx_, id, debug_source::api, debug_type::other, debug_severity::medium,
                     "FBO incomplete: %s [%d]\n", reason, index);
    framebuffer_.status = status;
    return false;
  }

  bool add_slot(int index) {
    framebuffer_attachment& slot = framebuffer_.attachments[index];
    // Colour attachments count from 0; depth and stencil both become -1.
    const int color = std::max(index - BUFFER_COLOR0, -1);
    const slot_fault fault = attachment_fault(ctx_, slot, index);
    // A colour format that cannot be rendered to leaves the slot itself marked complete, though
    // the framebuffer fails further down.
    slot.complete = fault == slot_fault::none || fault == slot_fault::color_unrenderable;
    // With the half float extension an unrenderable float texture counts as an unsupported
    // combination, not as an incomplete attachment. This path sets the status itself and sends no
    // debug message.
    if (fault == slot_fault::float_unrenderable && ctx_.has(gl_extension::EXT_color_buffer_half_float)) {
      framebuffer_.status = GL_FRAMEBUFFER_UNSUPPORTED;
      return false;
    }
    if (!slot.complete)
      return fail(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT,
                  color >= 0              ? "color attachment incomplete"
                  : index == BUFFER_DEPTH ? "depth attachment incomplete"
                                          : "stencil attachment incomplete",
                  color);
    // An empty slot is complete but must not become first_ or take part in the comparisons.
    if (slot.type == GL_NONE) return true;
    if (fault == slot_fault::color_unrenderable)
      return fail(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "texture attachment incomplete");

    // Another context may have redefined the image.
    if (slot.texture) update_texture_attachment_renderbuffer(ctx_, slot);
    // Taken only after the update above, so that the size, format and sample counts are those of
    // the current image.
    const gl_renderbuffer& image = *slot.renderbuffer;
    // Set before the comparisons, which read through first_ without testing it. The first slot in
    // use is therefore compared with itself and passes.
    if (!first_) first_ = &slot;
    if (!samples_agree(slot, color >= 0) || !size_and_format_agree(image, color >= 0)) return false;
    // Has to precede classify_color_buffer, which asks for properties of the format.
    if (image.format == PIPE_FORMAT_NONE)
      return fail(GL_FRAMEBUFFER_UNSUPPORTED, "unsupported renderbuffer format", reported_index(index));
    if (color >= 0) classify_color_buffer(image, bit(color));
    // Layered rendering to a cube map reaches all its faces, so the level must be complete across
    // them.
    if (slot.layered && slot.texture->target == GL_TEXTURE_CUBE_MAP && !cube_level_complete(*slot.texture, slot.level))
      return fail(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "attachment not cube complete", reported_index(index));
    return layers_agree(slot, reported_index(index));
  }

  // Renderbuffers count as having fixed sample locations, so one cannot be combined with a texture
  // that lacks them.
  bool samples_agree(const framebuffer_attachment& slot, bool is_color) {
    if (!fixed_locations_.agrees(!slot.texture || attached_image(slot)->fixed_sample_locations))
      return fail(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE, "inconsistent fixed sample locations");
    const gl_renderbuffer& image = *slot.renderbuffer;
    // A sample count given with the attachment overrides that of the image, and all its samples
    // count as stored: 4 on a single-sampled texture gives the pair 4 and 4.
    const sample_counts counts = slot.num_samples ? sample_counts{slot.num_samples, slot.num_samples}
                                                  : sample_counts{image.num_samples, image.num_storage_samples};
    // Colour buffers must agree in both counts, depth and stencil in the first alone. Whether
    // colour fits depth is left to sample_counts_combine.
    return (is_color ? color_samples_.agrees(counts) : depth_samples_.agrees(counts.first)) ||
           fail(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE, "inconsistent sample counts");
  }

  // Only OpenGL ES 1.1 and 2.0, and GL_EXT_framebuffer_object without its successor, insist on it.
  bool size_and_format_agree(const gl_renderbuffer& image, bool is_color) {
    // The minimums are gathered before the early return because run needs them in every version.
    // Attachments of 64x32 and 32x64 give a framebuffer of 32x32.
    min_width_ = std::min(min_width_, image.width);
    min_height_ = std::min(min_height_, image.height);
    if (ctx_.is_es(30) || ctx_.has(gl_extension::ARB_framebuffer_object)) return true;
    if (image.width != first_->renderbuffer->width || image.height != first_->renderbuffer->height)
      return fail(GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS, "width or height mismatch");
    return ctx_.is_es() || !is_color || color_format_.agrees(image.internal_format) ||
           fail(GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT, "format mismatch");
  }

  // Sets one bit per colour attachment in each class that applies; an attachment may be in
  // several.
  void classify_color_buffer(const gl_renderbuffer& image, uint32_t attachment_bit) {
    color_buffer_classes& classes = framebuffer_.attachment_classes;
    const GLenum type = format_get_datatype(image.format), base = image.base_format;
    // GL_RGB always counts here. Luminance and intensity count only when the pixel format is of
    // another kind and so has channels that the base format does not define.
    const bool stores_unwanted_alpha = base == GL_RGB || (base == GL_LUMINANCE && !format_is_luminance(image.format)) ||
                                       (base == GL_INTENSITY && !format_is_intensity(image.format));
    if (format_is_integer_color(image.format)) classes.integer |= attachment_bit;
    if (base == GL_RGB) classes.rgb |= attachment_bit;
    if (stores_unwanted_alpha && ctx_.st->needs_rgb_dst_alpha_override) classes.alpha_to_one |= attachment_bit;
    // Only floats with a channel wider than 16 bits count, so half floats and the smaller packed
    // floats stay out.
    if (type == GL_FLOAT && format_get_max_bits(image.format) > bits_in<uint16_t>) classes.fp32 |= attachment_bit;
    // A signed normalized buffer keeps this true and sets the next flag too. An integer or float
    // buffer clears it for the whole framebuffer.
    framebuffer_.all_color_fixed_point &= type == GL_UNSIGNED_NORMALIZED || type == GL_SIGNED_NORMALIZED;
    framebuffer_.has_snorm_or_float_color |= type == GL_SIGNED_NORMALIZED || type == GL_FLOAT;
  }

  // All attachments must be layered or none. The same target is asked of colour attachments only,
  // which are those with a reported index of 0 or more; a depth attachment may have another.
  bool layers_agree(const framebuffer_attachment& slot, int reported) {
    if (slot.layered != first_->layered)
      return fail(GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS, "framebuffer attachment layer mode is inconsistent",
                  reported);
    if (slot.layered && reported >= 0 && !layered_color_target_.agrees(slot.texture->target))
      return fail(GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS, "layered framebuffer has mismatched targets", reported);
    if (slot.num_views != first_->num_views)
      return fail(GL_FRAMEBUFFER_INCOMPLETE_VIEW_TARGETS_OVR, "framebuffer attachment view count is inconsistent",
                  reported);
    framebuffer_.max_num_layers = std::max(framebuffer_.max_num_layers, layer_count(slot));
    return true;
  }

  bool sample_counts_combine() {
    // Without colour buffers there is nothing to combine.
    if (!color_samples_.value) return true;
    const auto [color, storage] = *color_samples_.value;
    // A missing depth buffer takes the colour count, so that it cannot cause a mismatch below.
    const unsigned depth = depth_samples_.value.value_or(color);
    // Without the extension all three counts must be equal: 4, 4 and 4 pass, but 8 colour samples
    // of which 4 are stored do not.
    if (!ctx_.extensions[gl_extension::AMD_framebuffer_multisample_advanced])
      return (color == storage && color == depth) ||
             fail(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE, "inconsistent sample counts");
    if (!depth_samples_.value || std::max({color, storage, depth}) <= 1) return true;
    const auto matches = [&](const multisample_mode& mode) {
      // Images without multisampling may have a count of 0, while a mode is matched against at
      // least 1. Colour with 8 samples and depth with 0 thus needs a mode with one depth sample.
      const auto is = [](int offered, unsigned count) { return unsigned(offered) == std::max(count, 1u); };
      return is(mode.color_samples, color) && is(mode.color_storage_samples, storage) &&
             is(mode.depth_stencil_samples, depth);
    };
    // Only the first num_multisample_modes entries of the array are to be looked at.
    return std::ranges::any_of(std::span(ctx_.consts.multisample_modes).first(ctx_.consts.num_multisample_modes),
                               matches) ||
           fail(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE, "unsupported sample counts");
  }

  bool has_something_to_render_to() {
    if (first_) return true;
    // Recorded even if the test then fails. What remains is a framebuffer with a default size,
    // which must not be zero in either direction.
    framebuffer_.has_attachments = false;
    if (!ctx_.extensions[gl_extension::ARB_framebuffer_no_attachments])
      return fail(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, "no attachments");
    return (framebuffer_.defaults.width && framebuffer_.defaults.height) ||
           fail(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, "no attachments and default width or height is 0");
  }

  bool selected_buffers_exist() {
    if (!selection_affects_completeness(ctx_)) return true;
    // Selecting no buffer is allowed; what counts as missing is a selected slot with nothing in
    // it.
    const auto is_missing = [&](buffer_index index) {
      return index != BUFFER_NONE && !framebuffer_.renderbuffer(index);
    };
    for (unsigned output = 0; output < framebuffer_.num_color_draw_buffers; ++output)
      if (is_missing(framebuffer_.color_draw_buffer_indexes[output]))
        return fail(GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER, "missing drawbuffer", output);
    return !is_missing(framebuffer_.color_read_buffer_index) ||
           fail(GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER, "missing readbuffer");
  }

  // The driver has one surface for depth and stencil. OpenGL ES 3.0 makes that a rule of its own; elsewhere it is
  // the driver's refusal.
  bool driver_supports_it() {
    if (framebuffer_.renderbuffer(BUFFER_DEPTH) && framebuffer_.renderbuffer(BUFFER_STENCIL) &&
        !depth_stencil_same_image(framebuffer_))
      return fail(GL_FRAMEBUFFER_UNSUPPORTED,
                  ctx_.is_es(30) ? "Depth and stencil attachments must be the same image" : driver_refusal);
    // Used only where the driver cannot mix colour formats. It compares the driver's formats,
    // unlike color_format_, which compares the internal formats of OpenGL.
    common_value<pipe_format> color_format;
    for (int index = BUFFER_DEPTH; index < BUFFER_COUNT; ++index) {
      const framebuffer_attachment& slot = framebuffer_.attachments[index];
      const bool is_color = index >= BUFFER_COLOR0;
      // Skipping empty slots also keeps the renderbuffer below from being null.
      if (slot.type == GL_NONE) continue;
      if (!driver_renders_to(ctx_, slot, is_color ? PIPE_BIND_RENDER_TARGET : PIPE_BIND_DEPTH_STENCIL) ||
          (is_color && !ctx_.screen->caps.mixed_colorbuffer_formats && !color_format.agrees(slot.renderbuffer->format)))
        return fail(GL_FRAMEBUFFER_UNSUPPORTED, driver_refusal);
    }
    return true;
  }

  static constexpr const char* driver_refusal = "driver marked FBO as incomplete";

  gl_context& ctx_;
  gl_framebuffer& framebuffer_;
  const framebuffer_attachment* first_ = nullptr;  // of those in use
  // Start at the largest value so that the first attachment always replaces them.
  unsigned min_width_ = UINT32_MAX, min_height_ = UINT32_MAX;
  common_value<bool> fixed_locations_;
  common_value<sample_counts> color_samples_;
  // Shared by depth and stencil, which therefore have to agree with each other.
  common_value<unsigned> depth_samples_;
  common_value<GLenum> color_format_, layered_color_target_;
};

// Returns 0 if the lookup gave no framebuffer or the call came between glBegin and glEnd. A
// complete status is taken as it stands, while any other is tested again on each query, since the
// attached images may have changed since.
GLenum framebuffer_status(const framebuffer_call& call) {
  const auto& [ctx, framebuffer, caller] = call;
  if (!framebuffer || !check_outside_begin_end(ctx)) return 0;
  if (framebuffer == &get_incomplete_framebuffer()) return GL_FRAMEBUFFER_UNDEFINED;
  if (framebuffer->is_window_system()) return GL_FRAMEBUFFER_COMPLETE;
  if (!framebuffer->is_complete()) {
    // Vertices still queued belong to the old state, so they go out before the test changes
    // derived state.
    flush_vertices(ctx);
    check_framebuffer_completeness(ctx, *framebuffer);
  }
  return framebuffer->status;
}

// Returns false after recording the error, upon which the callers return 0 without looking up the
// name.
bool validate_status_target(GLenum target, const char* caller) {
  if (target == GL_FRAMEBUFFER || target == GL_DRAW_FRAMEBUFFER || target == GL_READ_FRAMEBUFFER) return true;
  return gl_refuse(current_context(), GL_INVALID_ENUM, "%s(invalid target %s)", caller, gl_enum_name(target));
}

}  // namespace

// Holds the texture lock throughout, as the images may be shared with other contexts. The visual
// is derived only for a complete framebuffer, but the output masks and the right to render are
// refreshed after a failure too, or they would still describe the earlier state.
void check_framebuffer_completeness(gl_context& ctx, gl_framebuffer& framebuffer) {
  const texture_read_lock images(ctx);
  ctx.new_state |= STATE_BUFFERS;
  if (completeness_test(ctx, framebuffer).run()) update_framebuffer_visual(ctx, framebuffer);
  update_draw_buffer_output_masks(framebuffer);
  update_valid_to_render_state(ctx);
}

// Starts from an empty visual and takes the channel sizes from the first colour buffer. The loop
// covers every buffer index, not only those of framebuffer objects.
void update_framebuffer_visual(gl_context& ctx, gl_framebuffer& framebuffer) {
  framebuffer_visual& visual = framebuffer.visual = {};
  bool has_color = false;
  for (int index = 0; index < BUFFER_COUNT; ++index) {
    const framebuffer_attachment& slot = framebuffer.attachments[index];
    if (!slot.renderbuffer || slot.renderbuffer->format == PIPE_FORMAT_NONE) continue;
    const pipe_format format = slot.renderbuffer->format;
    const auto bits = [&](GLenum pname) { return _vorl_get_format_bits(format, pname); };
    // Each slot overwrites this until a colour buffer has been seen, so the first colour buffer
    // decides, and without one the last buffer found.
    if (!has_color) visual.samples = slot.num_samples ? slot.num_samples : slot.renderbuffer->num_samples;
    if (index == BUFFER_DEPTH) visual.depth_bits = bits(GL_DEPTH_BITS);
    if (index == BUFFER_STENCIL) visual.stencil_bits = bits(GL_STENCIL_BITS);
    if (!is_legal_color_base_format(ctx, format_get_base_format(format))) continue;

    // Any colour buffer can turn this on, so it stands before the line that skips all but the
    // first.
    visual.float_mode |= format_get_datatype(format) == GL_FLOAT;
    if (std::exchange(has_color, true)) continue;
    visual.red_bits = bits(GL_RED_BITS);
    visual.green_bits = bits(GL_GREEN_BITS);
    visual.blue_bits = bits(GL_BLUE_BITS);
    // An RGB image may be stored in a format with alpha; those bits are not reported.
    visual.alpha_bits = slot.renderbuffer->base_format == GL_RGB ? 0 : bits(GL_ALPHA_BITS);
    // Alpha is included: four channels of 8 bits give 32.
    visual.rgb_bits = visual.red_bits + visual.green_bits + visual.blue_bits + visual.alpha_bits;
    visual.srgb_capable = ctx.extensions.srgb_rendering && format_is_srgb(format);
  }
  update_depth_max(framebuffer);
  update_allow_draw_out_of_order(ctx);
  update_valid_to_render_state(ctx);
}

template <validation V>
GLenum glCheckFramebufferStatus(GLenum target) {
  return framebuffer_status(bound_framebuffer(target, __func__));
}

// The target is checked before the name is looked up, so a wrong target yields its own error and
// 0.
GLenum glCheckNamedFramebufferStatus(GLuint framebuffer, GLenum target) {
  return validate_status_target(target, __func__) ? framebuffer_status(named_framebuffer(framebuffer, __func__, target))
                                                  : 0;
}

// Differs from the function above only in how the name is looked up.
GLenum glCheckNamedFramebufferStatusEXT(GLuint framebuffer, GLenum target) {
  return validate_status_target(target, __func__)
             ? framebuffer_status(ext_named_framebuffer(framebuffer, __func__, target))
             : 0;
}

}  // namespace brelind
