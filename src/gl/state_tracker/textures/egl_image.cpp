// EGL images as the storage of textures and renderbuffers. The frontend resolves a handle into one level and layer of
// a driver resource; here the driver is asked whether it can use the format, directly or by sampling YUV planes apart.

#include "gl/state_tracker/egl_image.h"

#include <cassert>

#include "gl/records/context/context.h"
#include "gl/records/context/errors.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/sampler_view.h"
#include "gl/state_tracker/textures/resources.h"
#include "gl/state_tracker/textures/yuv_formats.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// The values of EGL_EXT_image_dma_buf_import.
constexpr unsigned EGL_ITU_REC709 = 0x3280, EGL_ITU_REC2020 = 0x3281, EGL_YUV_FULL_RANGE = 0x3282;

// Asks about the resource's own sample counts, so that the answer holds for this storage and not
// merely for the format.
bool samples_format(const st_context& st, pipe_format format, const pipe_resource& resource, uint32_t bind) {
  return st_supports_format(st, format, {bind, PIPE_TEXTURE_2D, resource.nr_samples, resource.nr_storage_samples});
}

// The multi-plane formats in which a driver may keep a YUV image whole.
struct combined_yuv {
  // A row without a second form leaves it as PIPE_FORMAT_NONE, which is_combined_form_of must not
  // take for a match.
  pipe_format image, first, second = PIPE_FORMAT_NONE;
};
constexpr combined_yuv combined_yuv_formats[] = {
    {PIPE_FORMAT_NV12, PIPE_FORMAT_R8_G8B8_420_UNORM},
    {PIPE_FORMAT_NV21, PIPE_FORMAT_R8_B8G8_420_UNORM},
    {PIPE_FORMAT_NV16, PIPE_FORMAT_R8_G8B8_422_UNORM},
    {PIPE_FORMAT_NV15, PIPE_FORMAT_R10_G10B10_420_UNORM},
    {PIPE_FORMAT_NV20, PIPE_FORMAT_R10_G10B10_422_UNORM},
    {PIPE_FORMAT_IYUV, PIPE_FORMAT_R8_G8_B8_420_UNORM, PIPE_FORMAT_R8_B8_G8_420_UNORM},
};

// Tells whether the resource keeps all planes of the image in one multi-plane format. IYUV accepts
// two such forms, which differ in the order of the chroma planes. An image format that is not
// listed has none.
bool is_combined_form_of(pipe_format image, pipe_format stored) {
  for (const combined_yuv& row : combined_yuv_formats)
    if (row.image == image) return stored == row.first || (row.second && stored == row.second);
  return false;
}

// The packed 4:2:2 formats that some drivers sample as they are.
struct packed_yuv {
  pipe_format image, native;
};
constexpr packed_yuv packed_yuv_formats[] = {
    {PIPE_FORMAT_UYVY, PIPE_FORMAT_G8R8_B8R8_UNORM},
    {PIPE_FORMAT_VYUY, PIPE_FORMAT_B8R8_G8R8_UNORM},
    {PIPE_FORMAT_YUYV, PIPE_FORMAT_R8G8_R8B8_UNORM},
    {PIPE_FORMAT_YVYU, PIPE_FORMAT_R8B8_R8G8_UNORM},
};

// PIPE_FORMAT_NONE when the image is not one of the packed 4:2:2 formats, which callers can test
// as false.
pipe_format packed_native_format(pipe_format image) {
  for (const packed_yuv& row : packed_yuv_formats)
    if (row.image == image) return row.native;
  return PIPE_FORMAT_NONE;
}

// Whether the shader can put the image together from planes that the driver samples.
bool samples_planes(const st_context& st, pipe_format image, const pipe_resource& resource) {
  const pipe_format native = packed_native_format(image);
  if (native && samples_format(st, native, resource, PIPE_BIND_SAMPLER_VIEW)) return true;
  const yuv_format* yuv = find_yuv_format(image);
  if (!yuv) return false;
  return samples_format(st, yuv->first_plane, resource, PIPE_BIND_SAMPLER_VIEW) &&
         (!yuv->other_planes || samples_format(st, yuv->other_planes, resource, PIPE_BIND_SAMPLER_VIEW));
}

// Tests the format under which the image was exported, which can differ from the format of the
// resource behind it.
bool natively_supported(const st_context& st, const st_egl_image& image, uint32_t bind) {
  return samples_format(st, image.format, *image.texture, bind);
}

// How a texture samples an image that the driver cannot sample as it is.
struct lowered_yuv {
  // Sampler format and number of texture units go together: IYUV kept as separate planes is read
  // as R8 through 3 units, but through 1 unit when the driver keeps it combined.
  pipe_format format;
  uint8_t units;
  GLenum internal_format = GL_NONE;  // when it differs from the image's
};

// Chooses by how the resource is stored as well as by the image format. NV12 in its combined form
// is sampled as one RGBX texture, and otherwise as two planes. It is for images that
// st_get_egl_image has accepted but that are not sampled natively.
lowered_yuv lower_yuv(pipe_format image, pipe_format stored) {
  const bool combined = is_combined_form_of(image, stored);
  switch (image) {
    case PIPE_FORMAT_YUYV:
    case PIPE_FORMAT_YVYU:
    case PIPE_FORMAT_UYVY:
    case PIPE_FORMAT_VYUY:
      // A resource in a native packed format is sampled as it is, in one unit. Failing that, the
      // same memory is read through two units.
      for (const packed_yuv& row : packed_yuv_formats)
        if (stored == row.native) return {stored, 1};
      return {PIPE_FORMAT_R8G8_UNORM, 2};
    case PIPE_FORMAT_IYUV:
      return combined ? lowered_yuv{PIPE_FORMAT_R8G8B8X8_UNORM, 1} : lowered_yuv{PIPE_FORMAT_R8_UNORM, 3};
    case PIPE_FORMAT_NV12:
    case PIPE_FORMAT_NV21:
    case PIPE_FORMAT_NV16:
      return combined ? lowered_yuv{PIPE_FORMAT_R8G8B8X8_UNORM, 1} : lowered_yuv{PIPE_FORMAT_R8_UNORM, 2};
    case PIPE_FORMAT_NV15:
    case PIPE_FORMAT_NV20: return {PIPE_FORMAT_R10G10B10X2_UNORM, 1};
    case PIPE_FORMAT_P010:
    case PIPE_FORMAT_P012:
    case PIPE_FORMAT_P016:
    case PIPE_FORMAT_P030: return {PIPE_FORMAT_R16_UNORM, 2};
    case PIPE_FORMAT_Y210:
    case PIPE_FORMAT_Y212:
    case PIPE_FORMAT_Y216: return {PIPE_FORMAT_R16G16_UNORM, 2};
    // Formats with alpha override the internal format, since otherwise the texture could be given
    // GL_RGB and lose its alpha.
    case PIPE_FORMAT_Y410: return {PIPE_FORMAT_B10G10R10A2_UNORM, 1, GL_RGBA};
    case PIPE_FORMAT_Y412:
    case PIPE_FORMAT_Y416: return {PIPE_FORMAT_R16G16B16A16_UNORM, 1, GL_RGBA};
    case PIPE_FORMAT_AYUV: return {PIPE_FORMAT_R8G8B8A8_UNORM, 1, GL_RGBA};
    case PIPE_FORMAT_XYUV: return {PIPE_FORMAT_R8G8B8X8_UNORM, 1};
    // A format not listed here is passed through unchanged, with one unit.
    default: return {image, 1};
  }
}

// Used only when the image does not name its own internal format. Any colour format without alpha,
// even one with a single channel, becomes GL_RGB, and so does PIPE_FORMAT_NONE, which is tested
// before its channels are looked up.
GLenum default_internal_format(pipe_format format) {
  return format != PIPE_FORMAT_NONE && format_has_alpha(format) ? GL_RGBA : GL_RGB;
}

// Any other value, including none at all, falls back on BT.601.
yuv_color_space color_space_of(unsigned egl_space) {
  return egl_space == EGL_ITU_REC709    ? yuv_color_space::bt709
         : egl_space == EGL_ITU_REC2020 ? yuv_color_space::bt2020
                                        : yuv_color_space::bt601;
}

// The base format follows the channels present: depth with stencil gives GL_DEPTH_STENCIL, S8_UINT
// gives GL_STENCIL_INDEX, and other depth formats give GL_DEPTH_COMPONENT. Colour is told apart by
// alpha alone.
GLenum renderbuffer_base_format(pipe_format format) {
  if (format_is_depth_or_stencil(format)) {
    if (format_has_depth(format) && format_has_stencil(format)) return GL_DEPTH_STENCIL;
    return format == PIPE_FORMAT_S8_UINT ? GL_STENCIL_INDEX : GL_DEPTH_COMPONENT;
  }
  return format_has_alpha(format) ? GL_RGBA : GL_RGB;
}

}  // namespace

// Without a frontend no handle can be valid, so the answer is false and no error is recorded here.
bool st_validate_egl_image(gl_context& ctx, void* handle) {
  frontend_screen* frontend = ctx.st->frontend;
  return frontend && frontend->validate_egl_image(handle);
}

// Resolves a handle and checks that the driver can use the image for the given binding. On true
// the image is filled and holds its resource. On false it is empty, unless there was no frontend
// at all, in which case it is left untouched and no error is recorded.
bool st_get_egl_image(gl_context& ctx, void* handle, uint32_t bind, bool fixed_rate_compression, const char* caller,
                      st_egl_image& image) {
  const st_context& st = *ctx.st;
  if (!st.frontend) return false;
  image = {};
  if (!st.frontend->get_egl_image(handle, image) || !image.texture) {
    image = {};
    gl_record_error(ctx, GL_INVALID_VALUE, "%s(image handle not found)", caller);
    return false;
  }

  const pipe_resource& resource = *image.texture;
  // Three ways to be usable, from whole to piecemeal: the combined multi-plane format, the image's
  // own format, or separate planes. The last is for sampling alone, as a shader can join planes
  // that it reads but a render target cannot be split this way.
  const bool usable =
      (is_combined_form_of(image.format, resource.format) && samples_format(st, resource.format, resource, bind)) ||
      natively_supported(st, image, bind) ||
      (bind == PIPE_BIND_SAMPLER_VIEW && samples_planes(st, image.format, resource));
  if (!usable) {
    image = {};
    gl_record_error(ctx, GL_INVALID_OPERATION, "%s(format not supported)", caller);
    return false;
  }
  // Storage compressed at a fixed rate loses detail, so the caller has to have allowed it
  // explicitly.
  if (resource.compression_rate && !fixed_rate_compression) {
    image = {};
    gl_record_error(ctx, GL_INVALID_OPERATION, "%s(fixed-rate compression not enabled)", caller);
    return false;
  }
  // The storage of another group's texture or renderbuffer is this group's too, and is used under both locks.
  if (!import_image_lock(ctx, image.images_lock)) {
    image = {};
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", caller);
    return false;
  }
  // Set only after every check has passed, so a refused image does not change the shared state.
  ctx.shared->has_externally_shared_images = true;
  return true;
}

// Makes the image the whole storage of the texture. The source must come from a successful
// st_get_egl_image for sampling, because the format chosen here is not checked again and no error
// can be returned.
void st_bind_egl_image(gl_context& ctx, gl_texture_image& image, const st_egl_image& source, bool tex_storage) {
  gl_texture_object& texture = *image.texture;
  pipe_resource& resource = *source.texture;
  assert(resource.target == st_gl_target_to_pipe_target(texture.target) && "the caller checks the kind of texture");

  GLenum internal_format = source.internal_format ? source.internal_format : default_internal_format(source.format);
  // The first bind turns an ordinary texture into one backed by a surface, and its other images
  // are dropped since they belong to the old storage. Later binds find this already done.
  if (!texture.surface_based) {
    installed_object_hooks.clear_other_texture_images(ctx, texture, &image);
    texture.surface_based = true;
  }

  pipe_format format = source.format;
  uint8_t units = 1;
  if (natively_supported(*ctx.st, source, PIPE_BIND_SAMPLER_VIEW)) {
    if (tex_storage && texture.target == GL_TEXTURE_2D && source.internal_format)
      internal_format = source.internal_format;
  } else {
    // The driver cannot sample the format directly, so the texture takes the format of its planes
    // and may need more than one unit. The shader needs to know the original format too, which is
    // kept in surface_format below.
    const lowered_yuv lowered = lower_yuv(source.format, resource.format);
    format = lowered.format;
    units = lowered.units;
    if (lowered.internal_format) internal_format = lowered.internal_format;
  }
  texture.required_texture_image_units = units;

  // Shows the chosen level of the resource as the only image of the texture. A resource 1920 wide
  // at level 2 gives 1920 >> 2 = 480, and a width of 5 at level 3 would give 0, so it is raised to
  // 1.
  const texture_size size = {std::max<GLsizei>(resource.width0 >> source.level, 1),
                             std::max<GLsizei>(resource.height0 >> source.level, 1), 1};
  installed_object_hooks.init_teximage_fields(
      ctx, image, {.size = size, .internal_format = internal_format, .pixel_format = format});

  // The old sampler views describe the previous resource and must go once it has been replaced, or
  // draws could keep reading it.
  texture.driver_resource = source.texture;
  st_texture_release_sampler_views(*ctx.st, texture);
  image.resource = source.texture;
  // This hook is optional for a driver, hence the test.
  if (ctx.screen->resource_changed) ctx.screen->resource_changed(ctx.screen, &resource);

  texture.surface_format = source.format;
  texture.yuv_space = color_space_of(source.yuv_color_space);
  // Assigned on every bind: an image bound after a full-range one may well be narrow.
  texture.yuv_full_range = source.yuv_range == EGL_YUV_FULL_RANGE;
  texture.compression_rate = st_compression_rate_to_gl_enum(resource.compression_rate);
  // GL sees one level and one layer, but they can lie anywhere in the resource. The overrides lead
  // the sampler to the right place.
  texture.level_override = int(source.level);
  texture.layer_override = int(source.layer);
  texture.needs_validation = false;
  installed_object_hooks.update_texture_object_swizzle(ctx, texture);
  mark_texture_incomplete(ctx, texture);
}

// Gives a renderbuffer the storage of an image. The handle is checked as a render target, so a YUV
// image that could only be sampled by planes is refused with an error.
void st_egl_image_renderbuffer_storage(gl_context& ctx, gl_renderbuffer& renderbuffer, void* handle) {
  st_egl_image image;
  if (!st_get_egl_image(ctx, handle, PIPE_BIND_RENDER_TARGET, false, "glEGLImageTargetRenderbufferStorage", image))
    return;
  // Taken after st_get_egl_image has imported the image's own lock. The surface made next is a
  // trial and is released at once; what matters is whether the driver can make it.
  const texture_lock lock(ctx);
  // The renderbuffer keeps what it had when the driver cannot draw into the image.
  if (!ref<pipe_surface>::adopt(ctx.pipe->create_surface(
          ctx.pipe, image.texture.get(), util_surface_template(image.format, image.level, image.layer))))
    return;
  const pipe_resource& resource = *image.texture;
  // The old surfaces go before the fields that describe them are replaced.
  installed_object_hooks.release_renderbuffer_surfaces(renderbuffer);
  renderbuffer.texture = image.texture;
  renderbuffer.tex_image = nullptr;
  // The size of the chosen level, at least 1: a height of 1080 at level 1 is 540.
  renderbuffer.width = std::max(resource.width0 >> image.level, 1u);
  renderbuffer.height = std::max(unsigned(resource.height0) >> image.level, 1u);
  renderbuffer.depth = 1;
  renderbuffer.rtt = {.layer = image.layer};
  renderbuffer.num_samples = renderbuffer.num_storage_samples = resource.nr_samples;
  renderbuffer.format = image.format;
  renderbuffer.internal_format = renderbuffer.base_format = GLenum16(renderbuffer_base_format(image.format));
  // Builds the surface from the fields assigned above, so it has to come after all of them.
  installed_object_hooks.update_renderbuffer_surface(ctx, renderbuffer);
  if (!renderbuffer.surface) {
    // The driver has no surface for it, so the renderbuffer is left without storage.
    renderbuffer.texture = nullptr;
    // A zero size and no format go with the missing texture, so that nothing takes the old values
    // for real storage.
    renderbuffer.width = renderbuffer.height = 0;
    renderbuffer.format = PIPE_FORMAT_NONE;
  }
}

}  // namespace brelind
