#include "gl/state_tracker/textures/staging.h"

#include "gl/pixels/pixel_buffer.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/auxiliary/blit/cpu_copy.h"
#include "pipe/auxiliary/mapping.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

uint32_t channels_of(GLenum format) {
  switch (format) {
    case GL_DEPTH_COMPONENT: return PIPE_MASK_Z;
    case GL_STENCIL_INDEX: return PIPE_MASK_S;
    case GL_DEPTH_STENCIL: return PIPE_MASK_ZS;
    default: return PIPE_MASK_RGBA;
  }
}

}  // namespace

pipe_format st_transfer_view_format(pipe_format format) { return format_luminance_to_red(format_to_linear(format)); }

uint32_t st_get_blit_mask(GLenum a, GLenum b) { return channels_of(a) & channels_of(b); }

client_slices::client_slices(GLenum target, const pixelstore_attrib& store, const pipe_box& region, GLenum format,
                             GLenum type)
    : offset(image_offset(get_texture_dimensions(target), store, region.width, region.height, format, type)),
      row_stride(image_row_stride(store, region.width, format, type)),
      slice_stride(target == GL_TEXTURE_1D_ARRAY
                       ? row_stride
                       : image_image_stride(store, region.width, region.height, format, type)) {}

staging_texture::staging_texture(const st_context& st, pipe_format format, const pipe_box& box, uint32_t bind)
    : pipe_blit_region{nullptr, 0, box_3d(0, 0, 0, box.width, std::abs(box.height), box.depth), format} {
  if (!st.screen->caps.texture_non_power_of_two) return;
  pipe_resource templ = st_texture_template(box.depth > 1 ? PIPE_TEXTURE_2D_ARRAY : PIPE_TEXTURE_2D, format,
                                            {box.width, std::abs(box.height), box.depth}, bind);
  templ.usage = PIPE_USAGE_STAGING;
  resource = st_texture_create(st, templ);
}

pipe_format st_choose_download_format(const st_context& st, const pipe_blit_region& source, GLenum format, GLenum type,
                                      const pixelstore_attrib& pack) {
  if (channels_of(format) & PIPE_MASK_S ||
      !st_supports_format(st, source.format, use_of(*source.resource, PIPE_BIND_SAMPLER_VIEW)))
    return PIPE_FORMAT_NONE;
  const pipe_format staged =
      st_choose_matching_format(st, {format, type, pack.swap_bytes}, {st_attachment_binding(source.format)});
  // A blit does not saturate between signed and unsigned integers.
  return format_is_pure_sint(staged) == format_is_pure_sint(source.format) ? staged : PIPE_FORMAT_NONE;
}

ref<pipe_resource> st_blit_to_staging(st_context& st, const pipe_blit_region& source, pipe_format format,
                                      uint32_t mask) {
  const staging_texture staging(st, format, source.box, st_attachment_binding(format));
  if (staging.resource)
    st.pipe->blit(st.pipe, {.dst = staging, .src = source, .mask = mask, .filter = PIPE_TEX_FILTER_NEAREST});
  return staging.resource;
}

bool st_copy_from_staging(st_context& st, pipe_resource& staging, const pipe_box& box, const client_slices& slices,
                          const pixelstore_attrib& pack, void* pixels) {
  const pbo_mapping client = map_pbo_dest(*st.ctx, pack, pixels);
  const scoped_mapping staged(*st.pipe, staging, 0, PIPE_MAP_READ, box);
  if (!client || !staged) return false;
  util_copy_image_box(staging.format, box.width, box.height, box.depth, client.data() + slices.offset,
                      slices.row_stride, slices.slice_stride, staged.data(), staged.transfer().stride,
                      staged.transfer().layer_stride);
  return true;
}

}  // namespace brelind
