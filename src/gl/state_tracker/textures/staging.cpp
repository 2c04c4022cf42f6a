/*
 * Moves texels between the application's memory and textures through temporary ones, so that the
 * driver's blit does the conversion. For a download, st_choose_download_format picks the temporary
 * format, st_blit_to_staging fills such a texture, and one of two functions brings it to the
 * application: st_copy_from_staging if the layouts agree, st_convert_from_staging if they do not.
 * Uploads use staging_texture as the source of the blit instead. Failure is reported by a null
 * resource, PIPE_FORMAT_NONE or false, before the application's memory has been written.
 */
#include "gl/state_tracker/textures/staging.h"

#include <array>
#include <memory>
#include <new>

#include "gl/formats/pixel_types.h"
#include "gl/pixels/format_convert.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/auxiliary/blit/cpu_copy.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/tile.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Whatever is neither depth nor stencil counts as colour with all four channels, even a format
// that has fewer.
uint32_t channels_of(GLenum format) {
  switch (format) {
    case GL_DEPTH_COMPONENT: return PIPE_MASK_Z;
    case GL_STENCIL_INDEX: return PIPE_MASK_S;
    case GL_DEPTH_STENCIL: return PIPE_MASK_ZS;
    default: return PIPE_MASK_RGBA;
  }
}

// A format that holds every decoded texel of a compressed source, for when the driver has none of the application's
// layout. GL_NONE where the context could not have such a texture, or the driver cannot stage it.
GLenum decoded_internal_format(const st_context& st, pipe_format source, const format_use& use) {
  const auto if_supported = [&](GLenum internal_format, pipe_format format) {
    return st_supports_format(st, format, use) ? internal_format : GL_NONE;
  };
  // Eight-bit normalized sources fit GL_RGBA8, which is returned without asking the driver.
  switch (source) {
    case PIPE_FORMAT_DXT1_RGB:
    case PIPE_FORMAT_DXT1_RGBA:
    case PIPE_FORMAT_DXT3_RGBA:
    case PIPE_FORMAT_DXT5_RGBA:
    case PIPE_FORMAT_RGTC1_UNORM:
    case PIPE_FORMAT_RGTC2_UNORM:
    case PIPE_FORMAT_ETC1_RGB8:
    case PIPE_FORMAT_BPTC_RGBA_UNORM:
    case PIPE_FORMAT_ETC2_RGB8:
    case PIPE_FORMAT_ETC2_RGB8A1:
    case PIPE_FORMAT_ETC2_RGBA8:
    case PIPE_FORMAT_ASTC_4x4:
    case PIPE_FORMAT_ASTC_5x4:
    case PIPE_FORMAT_ASTC_5x5:
    case PIPE_FORMAT_ASTC_6x5:
    case PIPE_FORMAT_ASTC_6x6:
    case PIPE_FORMAT_ASTC_8x5:
    case PIPE_FORMAT_ASTC_8x6:
    case PIPE_FORMAT_ASTC_8x8:
    case PIPE_FORMAT_ASTC_10x5:
    case PIPE_FORMAT_ASTC_10x6:
    case PIPE_FORMAT_ASTC_10x8:
    case PIPE_FORMAT_ASTC_10x10:
    case PIPE_FORMAT_ASTC_12x10:
    case PIPE_FORMAT_ASTC_12x12:
    case PIPE_FORMAT_FXT1_RGB:
    case PIPE_FORMAT_FXT1_RGBA: return GL_RGBA8;
    // Signed values would lose their negative half in GL_RGBA8.
    case PIPE_FORMAT_RGTC1_SNORM:
    case PIPE_FORMAT_RGTC2_SNORM: return st.ctx->has(gl_extension::EXT_texture_snorm) ? GL_RGBA8_SNORM : GL_NONE;
    // These hold values outside 0 to 1, so they need a float format.
    case PIPE_FORMAT_BPTC_RGB_FLOAT:
    case PIPE_FORMAT_BPTC_RGB_UFLOAT: return st.ctx->has(gl_extension::ARB_texture_float) ? GL_RGBA32F : GL_NONE;
    // Eleven bits do not fit into eight, so these go to sixteen-bit formats, with as many channels
    // as the source has.
    case PIPE_FORMAT_ETC2_R11_UNORM: return if_supported(GL_R16, PIPE_FORMAT_R16_UNORM);
    case PIPE_FORMAT_ETC2_R11_SNORM: return if_supported(GL_R16_SNORM, PIPE_FORMAT_R16_SNORM);
    case PIPE_FORMAT_ETC2_RG11_UNORM: return if_supported(GL_RG16, PIPE_FORMAT_R16G16_UNORM);
    case PIPE_FORMAT_ETC2_RG11_SNORM: return if_supported(GL_RG16_SNORM, PIPE_FORMAT_R16G16_SNORM);
    default: return GL_NONE;
  }
}

}  // namespace

pipe_format st_transfer_view_format(pipe_format format) { return format_luminance_to_red(format_to_linear(format)); }

// GL_DEPTH_STENCIL with GL_DEPTH_COMPONENT gives depth alone, so a blit with this mask leaves
// stencil as it was. Colour and depth have nothing in common and give 0.
uint32_t st_get_blit_mask(GLenum a, GLenum b) { return channels_of(a) & channels_of(b); }

client_slices::client_slices(GLenum target, const pixelstore_attrib& store, const pipe_box& region, GLenum format,
                             GLenum type)
    : offset(image_offset(get_texture_dimensions(target), store, region.width, region.height, format, type)),
      row_stride(image_row_stride(store, region.width, format, type)),
      slice_stride(target == GL_TEXTURE_1D_ARRAY
                       ? row_stride
                       : image_image_stride(store, region.width, region.height, format, type)) {}

// A box of negative height asks for a flip. The temporary texture takes its absolute height and
// starts at the origin, which leaves the flip to the other end of the blit.
staging_texture::staging_texture(const st_context& st, pipe_format format, const pipe_box& box, uint32_t bind)
    : pipe_blit_region{nullptr, 0, box_3d(0, 0, 0, box.width, std::abs(box.height), box.depth), format} {
  // The box can have any size, so a driver limited to powers of two gets no staging texture and
  // the resource stays null.
  if (!st.screen->caps.texture_non_power_of_two) return;
  // A single slice is a plain 2-D texture, whatever the target it comes from.
  pipe_resource templ = st_texture_template(box.depth > 1 ? PIPE_TEXTURE_2D_ARRAY : PIPE_TEXTURE_2D, format,
                                            {box.width, std::abs(box.height), box.depth}, bind);
  templ.usage = PIPE_USAGE_STAGING;
  resource = st_texture_create(st, templ);
}

pipe_format st_choose_download_format(const st_context& st, const pipe_blit_region& source, GLenum format, GLenum type,
                                      const pixelstore_attrib& pack) {
  // Stencil is not downloaded this way, and the blit has to sample the source in its given format.
  if (channels_of(format) & PIPE_MASK_S ||
      !st_supports_format(st, source.format, use_of(*source.resource, PIPE_BIND_SAMPLER_VIEW)))
    return PIPE_FORMAT_NONE;
  // The staging texture is the destination of the blit, so its format must be one that can be
  // drawn to.
  const format_use use = {st_attachment_binding(source.format)};
  pipe_format staged = st_choose_matching_format(st, {format, type, pack.swap_bytes}, use);
  // A compressed source may be decoded into a format of another layout, which the CPU then converts.
  if (!staged && format_is_block_compressed(source.resource->format))
    if (const GLenum decoded = decoded_internal_format(st, source.format, use))
      staged = st_choose_pipe_format(st, decoded, use, {format, type});
  // A blit does not saturate between signed and unsigned integers.
  return format_is_pure_sint(staged) == format_is_pure_sint(source.format) ? staged : PIPE_FORMAT_NONE;
}

// The returned reference keeps the texture alive after the local `staging` is gone. Null means
// that no texture could be made and nothing was drawn.
ref<pipe_resource> st_blit_to_staging(st_context& st, const pipe_blit_region& source, pipe_format format,
                                      uint32_t mask) {
  const staging_texture staging(st, format, source.box, st_attachment_binding(format));
  // Both ends have the same size, so nearest filtering copies texel for texel.
  if (staging.resource)
    st.pipe->blit(st.pipe, {.dst = staging, .src = source, .mask = mask, .filter = PIPE_TEX_FILTER_NEAREST});
  return staging.resource;
}

// The bytes are copied as they are. No swap is needed, since the format was chosen with
// pack.swap_bytes in mind.
bool st_copy_from_staging(st_context& st, pipe_resource& staging, const pipe_box& box, const client_slices& slices,
                          const pixelstore_attrib& pack, void* pixels) {
  const pbo_mapping client = map_pbo_dest(*st.ctx, pack, pixels);
  const scoped_mapping staged(*st.pipe, staging, 0, PIPE_MAP_READ, box);
  // Both mappings are tested before the first byte is written, so a failure leaves the
  // application's memory alone.
  if (!client || !staged) return false;
  util_copy_image_box(staging.format, box.width, box.height, box.depth, client.data() + slices.offset,
                      slices.row_stride, slices.slice_stride, staged.data(), staged.transfer().stride,
                      staged.transfer().layer_stride);
  return true;
}

// Takes each slice through RGBA floats. `box` must have a positive height, as it becomes unsigned.
bool st_convert_from_staging(st_context& st, pipe_resource& staging, const pipe_box& box, const client_slices& slices,
                             const client_format& client, const pixelstore_attrib& pack, void* pixels) {
  const unsigned width = box.width, height = box.height;
  // Room for one slice, used again for the others. 256 by 256 texels take 65536 times 16 bytes, or
  // 1 MiB. Allocation that fails gives null and not an exception, and size_t keeps the product
  // from overflowing 32 bits.
  std::unique_ptr<std::array<float, 4>[]> colors(new (std::nothrow) std::array<float, 4>[size_t(width) * height]);
  if (!colors) return false;
  const pbo_mapping client_memory = map_pbo_dest(*st.ctx, pack, pixels);
  const scoped_mapping staged(*st.pipe, staging, 0, PIPE_MAP_READ, box);
  if (!client_memory || !staged) return false;
  const format_code layout = format_from_format_and_type(client.format, client.type);
  for (int z = 0; z < box.depth; ++z) {
    // The mapping already starts at the box, so x and y are 0 here.
    tile_read_rgba(staged.transfer(), staged.data(0, z), {0, 0, width, height}, staging.format, colors.get());
    const pixel_rows rows{client_memory.data() + slices.offset + z * slices.slice_stride, slices.row_stride};
    format_convert(rows.data, layout, rows.stride, colors.get(), ARRAY_FORMAT_RGBA_FLOAT32, width * sizeof colors[0],
                   width, height);
    // format_convert is told nothing of swapping, so the finished rows are swapped in place.
    if (pack.swap_bytes) swap_image_bytes(client.format, client.type, rows, width, height);
  }
  return true;
}

}  // namespace brelind
