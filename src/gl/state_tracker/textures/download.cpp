// glGetTexImage, and the copies from a framebuffer into a texture.
#include "gl/formats/format_info.h"
#include "gl/formats/pixel_types.h"
#include "gl/pixels/mapped_renderbuffer.h"
#include "gl/pixels/pack.h"
#include "gl/pixels/texstore.h"
#include "gl/pixels/transfer_operations.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/textures/compute_download.h"
#include "gl/state_tracker/textures/cpu_transfer.h"
#include "gl/state_tracker/textures/pbo.h"
#include "gl/state_tracker/textures/resources.h"
#include "gl/state_tracker/textures/staging.h"
#include "pipe/auxiliary/state_records.h"

namespace brelind {
namespace {

constexpr char copy_error[] = "glCopyTexSubImage()";

// Lets the driver convert the region into a staging resource with a blit, which the CPU then
// copies or converts into the client's layout. False means that this path does not apply or that a
// step failed, and the caller tries another.
bool download_by_blit(gl_context& ctx, gl_texture_image& image, const pipe_box& region, GLenum format, GLenum type,
                      void* pixels) {
  st_context& st = *ctx.st;
  // A format that already matches the client's needs no conversion by a blit. A base format that
  // differs from the stored one is refused too, because the blit would return channels that the
  // texture is not supposed to have, such as the alpha of an RGB texture kept as RGBA.
  if (!image.resource || format == GL_DEPTH_STENCIL || format == GL_STENCIL_INDEX ||
      image.base_format != format_get_base_format(image.pixel_format) ||
      format_matches_format_and_type(image.pixel_format, format, type, ctx.pack.swap_bytes))
    return false;
  const GLenum target = image.texture->target;
  pipe_blit_region source = st_image_region(image, slices_of_region(target, region));
  source.format = st_transfer_view_format(source.format);
  // The staging format need not be the client's exact layout. When it is not, the CPU does the
  // remaining conversion at the end.
  const pipe_format staged = st_choose_download_format(st, source, format, type, ctx.pack);
  if (!staged) return false;
  const ref<pipe_resource> staging =
      st_blit_to_staging(st, source, staged, st_get_blit_mask(format, image.base_format));
  if (!staging) return false;
  // The staging resource holds nothing but the region, so its box starts at the origin whatever
  // the offset in the texture was.
  const pipe_box box = box_3d(0, 0, 0, source.box.width, source.box.height, source.box.depth);
  const client_slices slices(target, ctx.pack, region, format, type);
  if (format_matches_format_and_type(staged, format, type, ctx.pack.swap_bytes))
    return st_copy_from_staging(st, *staging, box, slices, ctx.pack, pixels);
  return st_convert_from_staging(st, *staging, box, slices, {format, type}, ctx.pack, pixels);
}

// Into a bound pixel buffer, by a draw whose fragments store the texels.
bool download_by_draw(gl_context& ctx, gl_texture_image& image, const pipe_box& region, GLenum format, GLenum type,
                      void* pixels) {
  st_context& st = *ctx.st;
  const pixelstore_attrib& pack = ctx.pack;
  // The destination has to be a pixel buffer, as the shader writes to it as a buffer image.
  // Compressed, depth and stencil images are left to other paths, as are those with a base format
  // other than the stored one.
  if (!pack.buffer || !image.resource || !st_get_pbo_state(st).download_ok ||
      format_is_compressed(image.pixel_format) || format_is_depth_or_stencil(image.pixel_format) ||
      image.base_format != format_get_base_format(image.pixel_format))
    return false;
  const GLenum gl_target = image.texture->target;
  const pipe_blit_region source = st_image_region(image, slices_of_region(gl_target, region));
  const pipe_format view_format = st_transfer_view_format(source.format);
  // The shader writes whole texels in the client's layout, so the driver must support exactly that
  // format, byte swapping included, for a buffer used as a shader image.
  const pipe_format destination =
      st_choose_matching_format(st, {format, type, pack.swap_bytes}, {PIPE_BIND_SHADER_IMAGE, PIPE_BUFFER});
  // One side being pure integer and the other not would need a conversion between integer and
  // other values, which this draw does not take on.
  if (!destination || format_is_pure_integer(view_format) != format_is_pure_integer(destination)) return false;
  const pipe_box& box = source.box;
  // Several slices in one draw need layered rendering. Without it only a single slice is
  // downloaded this way.
  if (box.depth != 1 && !st.pbo->layered) return false;

  pbo_addresses addresses{.x = box.x,
                          .y = box.y,
                          .width = unsigned(box.width),
                          .height = unsigned(box.height),
                          .depth = unsigned(box.depth),
                          .bytes_per_pixel = format_block_bytes(destination)};
  // Turns the pack state and the buffer offset into texel addresses. It can refuse a layout, and
  // then nothing has been drawn yet.
  if (!st_pbo_fill_addresses_from_packing(st, gl_target, gl_target == GL_TEXTURE_3D, pack, pixels, addresses))
    return false;

  // One level, and the layers of the region; cube faces are read as layers, and a 3-D texture whole.
  pipe_resource& resource = *source.resource;
  pipe_sampler_view templ = util_sampler_view_template(resource, view_format);
  templ.u.tex.first_level = templ.u.tex.last_level = uint16_t(source.level);
  // A 3-D view cannot be narrowed to some of its slices here, so the shader adds the offset
  // instead. For the other targets the view itself is narrowed: z 2 and depth 3 give layers 2 to
  // 4.
  if (resource.target == PIPE_TEXTURE_3D) {
    addresses.params.layer_offset = box.z;
  } else {
    if (pipe_target_is_cube(resource.target)) templ.target = PIPE_TEXTURE_2D_ARRAY;
    templ.u.tex.first_layer = uint16_t(box.z);
    templ.u.tex.last_layer = uint16_t(box.z + box.depth - 1);
  }
  return st_pbo_download_by_draw(
      st, ref<pipe_sampler_view>::adopt(ctx.pipe->create_sampler_view(ctx.pipe, &resource, templ)), addresses,
      destination);
}

// Copies with a single driver blit. Returns false before anything is drawn if the blit could not
// give the result that GL asks for, so that the caller can fall back on copy_on_cpu.
bool copy_by_blit(gl_context& ctx, gl_texture_image& image, const pipe_box& box, gl_renderbuffer& source,
                  const pixel_rect& rect) {
  const GLenum stored_base = format_get_base_format(image.pixel_format);
  // An RGB texture stored as RGBA is let through, unlike in the downloads: here it is the
  // destination, and its alpha channel is not part of what GL shows of it.
  if (image.base_format != stored_base && !(image.base_format == GL_RGB && stored_base == GL_RGBA)) return false;
  // A blit does not apply pixel-transfer operations, and cannot be aimed at blocks of a compressed
  // image. The renderbuffer's stored channels must also be just the ones GL gives it.
  if (source.base_format != format_get_base_format(source.format) || format_is_compressed(image.pixel_format) ||
      texstore_needs_transfer_ops(ctx.pixel, image.base_format, image.pixel_format) ||
      format_is_pure_sint(source.format) != format_is_pure_sint(image.pixel_format))
    return false;

  // The source rectangle is in GL's coordinates, and is turned over when the read framebuffer is
  // stored upside down. The box and the rectangle are equal in size, so nearest filtering takes
  // each pixel as it is.
  pipe_blit_info blit{.dst = st_image_region(image, box),
                      .src = st_renderbuffer_region(ctx, source, rect, ctx.read_buffer->flip_y),
                      .mask = st_get_blit_mask(source.base_format, image.base_format),
                      .filter = PIPE_TEX_FILTER_NEAREST};
  // The copy moves stored values, so the source is read in its linear form and no sRGB decoding
  // takes place.
  blit.dst.format = st_transfer_view_format(blit.dst.format);
  blit.src.format = format_to_linear(blit.src.format);
  if (!blit.src.resource ||
      !st_supports_format(*ctx.st, blit.dst.format, use_of(*blit.dst.resource, st_attachment_binding(blit.dst.format))))
    return false;
  ctx.pipe->blit(ctx.pipe, blit);
  return true;
}

// A layout that loses nothing of what a renderbuffer gives to this image.
client_format exact_layout(const gl_renderbuffer& source, const gl_texture_image& image) {
  // The mask holds what both sides have in common. A depth-stencil renderbuffer copied to a depth
  // texture therefore gives a depth layout alone.
  switch (st_get_blit_mask(source.base_format, image.base_format)) {
    case PIPE_MASK_Z: return {GL_DEPTH_COMPONENT, GL_FLOAT};
    case PIPE_MASK_S: return {GL_STENCIL_INDEX, GL_UNSIGNED_BYTE};
    case PIPE_MASK_ZS: return {GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV};
  }
  // Integer pixels keep an integer layout, since passing through floats would lose the low bits of
  // large values: a 32-bit float holds integers exactly only up to 2^24.
  if (!format_is_integer(source.format)) return {GL_RGBA, GL_FLOAT};
  return {GL_RGBA_INTEGER, format_get_datatype(source.format)};
}

// The pixels are read as they are stored. Storing them applies the pixel-transfer operations. Records its own
// GL_OUT_OF_MEMORY when the renderbuffer cannot be mapped or the staged rectangle cannot be had.
void copy_on_cpu(gl_context& ctx, gl_texture_image& image, const pipe_box& box, gl_renderbuffer& source,
                 const pixel_rect& rect) {
  const client_format layout = exact_layout(source, image);
  // The size of one staged row. For 3 pixels of four floats each this is 3 * 16 = 48 bytes, and
  // the same packing describes the rows when they are stored again.
  const ptrdiff_t stride = image_row_stride(default_packing, rect.width, layout.format, layout.type);
  const bool depth_or_stencil = format_is_depth_or_stencil(source.format);
  const auto pixels =
      allocate_scratch<uint8_t>(ctx, stride * rect.height, depth_or_stencil ? copy_error : "glTexSubImage");
  if (!pixels) return;
  {
    // The inner block ends this mapping before store_texsubimage maps the texture, as the two may
    // share one resource when a texture is attached to the framebuffer being read.
    const mapped_renderbuffer_rect rows(ctx, *ctx.read_buffer, &source, rect, GL_MAP_READ_BIT);
    if (!rows) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", copy_error);
    const stored_pixels stored{rows, source.format};
    const pack_destination packed{{pixels.get(), stride}, rect.width,  rect.height,
                                  layout.format,          layout.type, default_packing};
    if (depth_or_stencil)
      pack_depth_stencil_image(ctx, packed, stored, stored, false);
    else
      pack_color_image(ctx, packed, stored, source.base_format, 0, false);
  }
  // The box has the layer in z, but store_texsubimage takes the layers of a 1-D array along y.
  // Layer 5 is passed as y 5 with height 1.
  const bool is_1d_array = image.texture->target == GL_TEXTURE_1D_ARRAY;
  store_texsubimage(ctx, image, is_1d_array ? box_2d(box.x, box.z, box.width, 1) : box, layout.format, layout.type,
                    pixels.get(), default_packing);
}

}  // namespace

// Tries the ways to read a texture in turn: the draw, the blit, the compute shader, and at last
// the CPU. Each of the first three returns false to hand the whole region on to the next, and the
// first that returns true ends the search.
void st_get_tex_sub_image(gl_context& ctx, const pipe_box& region, GLenum format, GLenum type, void* pixels,
                          gl_texture_image& image) {
  st_context& st = *ctx.st;
  // Bitmaps still held in the cache may be meant for this very texture, so they are drawn before
  // it is read.
  if (st.bitmaps_pending) flush_bitmap_cache(ctx);
  // Compressed images are decoded by the driver even where it would rather not draw transfers, since the CPU would
  // decode them texel by texel.
  const bool by_driver =
      !st_get_pbo_state(st).compute_forced && (prefers_blit_transfers(st) || format_is_compressed(image.pixel_format));
  if (!(by_driver && (download_by_draw(ctx, image, region, format, type, pixels) ||
                      download_by_blit(ctx, image, region, format, type, pixels))) &&
      !st_compute_download_texture(ctx, region, format, type, ctx.pack, pixels, image))
    get_texture_image(ctx, region, format, type, pixels, image, ctx.pack);
}

// An image without storage is left alone. Otherwise the blit is tried first, and the CPU copies
// the same box and rectangle if it cannot be used.
void st_copy_tex_sub_image(gl_context& ctx, gl_texture_image& image, GLint x, GLint y, GLint slice,
                           gl_renderbuffer& source, const pixel_rect& rect) {
  if (!image.resource) return;
  // Pending pixel work must reach the framebuffer before it is read, whether by the blit or
  // through a mapping.
  st_settle_pixel_caches(ctx);
  const pipe_box box = box_2d(x, y, rect.width, rect.height, slice);
  if (!copy_by_blit(ctx, image, box, source, rect)) copy_on_cpu(ctx, image, box, source, rect);
}

}  // namespace brelind
