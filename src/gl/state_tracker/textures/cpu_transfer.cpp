/*
 * Moves texels between client memory or a pixel buffer and a texture image when the CPU has to do
 * it. Each function maps the pixel buffer first, then maps the texture slice by slice and converts
 * or copies the rows between the two mappings. Both kinds of mapping are scoped objects tested
 * before use, so an early return gives them up. A failure in the middle of a region leaves the
 * slices before it as they were already stored or read.
 */
#include "gl/state_tracker/textures/cpu_transfer.h"

#include "gl/formats/format_info.h"
#include "gl/pixels/pack.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/pixels/texstore.h"
#include "gl/records/context/errors.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/texture.h"

namespace brelind {
namespace {

// For mappings whose whole rectangle is about to be written: the driver may drop the old texels
// instead of fetching them. It must not be used where part of a texel has to survive.
constexpr GLbitfield overwrite = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT;

}  // namespace

void store_texsubimage(gl_context& ctx, gl_texture_image& image, const pipe_box& region, GLenum format, GLenum type,
                       const void* pixels, const pixelstore_attrib& unpack) {
  const GLenum target = image.texture->target;
  // The bounds were checked with the command; what is left is a buffer that cannot be mapped now.
  const pbo_mapping source = map_pbo_source(ctx, unpack, pixels);
  if (!source)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glTexSubImage%uD(PBO is mapped)",
                           get_texture_dimensions(target));
  // Depth alone or stencil alone goes into a packed format by changing only part of each texel.
  // With GL_DEPTH_COMPONENT into a depth-stencil image, the stencil bits must be read back and
  // kept, so the slice is mapped for reading as well.
  const bool keeps_other_half = format != GL_DEPTH_STENCIL && format_is_depth_and_stencil(image.pixel_format);
  // For a 1-D array, a region with y 2 and height 3 becomes z 2 and depth 3, and the loop below
  // then maps layers 2, 3 and 4.
  const pipe_box box = slices_of_region(target, region);
  // The slices of a 1-D array are the rows of one image, and those of other targets are images.
  const int64_t step = target == GL_TEXTURE_1D_ARRAY
                           ? image_row_stride(unpack, region.width, format, type)
                           : image_image_stride(unpack, region.width, region.height, format, type);

  for (GLint i = 0; i < box.depth; ++i) {
    const mapped_texture_slice slice(ctx, image, box.z + i, {box.x, box.y, box.width, box.height},
                                     keeps_other_half ? GL_MAP_READ_BIT | GL_MAP_WRITE_BIT : overwrite);
    // The source advances by a fixed step for each slice. With tightly packed rows of 16 bytes in
    // a 1-D array, layer i starts 16 * i bytes in.
    if (!slice || !texstore_image(ctx, get_texture_dimensions(target), {slice, image.pixel_format, image.base_format},
                                  box.width, box.height, format, type, source.data() + i * step, unpack))
      return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glTexSubImage");
  }
}

void store_compressed_texsubimage(gl_context& ctx, unsigned dims, gl_texture_image& image, const pipe_box& region,
                                  const void* data, const pixelstore_attrib& unpack) {
  const pbo_mapping source = map_pbo_source(ctx, unpack, data);
  if (!source) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glCompressedTexSubImage%uD", dims);
  const compressed_pixelstore layout =
      compute_compressed_pixelstore(dims, image.pixel_format, {region.width, region.height, region.depth}, unpack);
  // A slice that cannot be mapped is passed over, and the others are stored.
  for (unsigned i = 0; i < layout.copy_slices; ++i) {
    const mapped_texture_slice slice(ctx, image, region.z + i, {region.x, region.y, region.width, region.height},
                                     overwrite);
    if (!slice) {
      gl_record_error(ctx, GL_OUT_OF_MEMORY, "glCompressedTexSubImage%uD", dims);
      continue;
    }
    // Blocks are copied as they are, without conversion. Slice i starts past the skipped bytes and
    // i whole slices of the client's layout, which may be wider than the rows that are copied.
    const uint8_t* blocks = source.data() + layout.skip_bytes + i * layout.slice_stride();
    copy_rows(slice, {blocks, ptrdiff_t(layout.total_bytes_per_row)}, layout.copy_bytes_per_row,
              layout.copy_rows_per_slice);
  }
}

void get_texture_image(gl_context& ctx, const pipe_box& region, GLenum format, GLenum type, void* pixels,
                       gl_texture_image& image, const pixelstore_attrib& pack) {
  const pbo_mapping memory = map_pbo_dest(ctx, pack, pixels);
  if (!memory) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glGetTexImage(map PBO failed)");
  const GLenum target = image.texture->target;
  const pipe_box box = slices_of_region(target, region);
  // The first row already includes the skips of the pack state, and its stride is reused for every
  // slice.
  const pixel_rows first =
      image_rows(get_texture_dimensions(target), pack, memory.data(), region.width, region.height, format, type);
  // The slices of a 1-D array are the rows of one image, and those of other targets are images.
  const int64_t step = target == GL_TEXTURE_1D_ARRAY
                           ? first.stride
                           : image_image_stride(pack, region.width, region.height, format, type);

  for (GLint i = 0; i < box.depth; ++i) {
    const mapped_texture_slice slice(ctx, image, box.z + i, {box.x, box.y, box.width, box.height}, GL_MAP_READ_BIT);
    if (!slice) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glGetTexImage");
    pack_texture_slice(ctx, {{first.data + i * step, first.stride}, box.width, box.height, format, type, pack},
                       {slice, image.pixel_format}, image.base_format);
  }
}

}  // namespace brelind
