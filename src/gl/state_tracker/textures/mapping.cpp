// Access to the slices of texture images by the CPU.
#include "pipe/auxiliary/mapping.h"
#include "gl/formats/format_info.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/textures/astc_transcode.h"
#include "gl/state_tracker/textures/compressed_fallback.h"
#include "gl/state_tracker/textures/resources.h"

namespace brelind {
namespace {

// Access bits other than these three are dropped.
uint32_t map_flags(GLbitfield mode) {
  return (mode & GL_MAP_READ_BIT ? PIPE_MAP_READ : 0u) | (mode & GL_MAP_WRITE_BIT ? PIPE_MAP_WRITE : 0u) |
         (mode & GL_MAP_INVALIDATE_RANGE_BIT ? PIPE_MAP_DISCARD_RANGE : 0u);
}

// The faces and the views of an immutable texture share the blocks of a level; other images have their own.
pixel_rows fallback_blocks(const gl_texture_image& image, unsigned slice, const pixel_rect& rect) {
  const pipe_format format = image.pixel_format;
  const size_t layer = slice + (image.texture->immutable ? st_texture_image_layer(image) : 0);
  const size_t stride = format_stride(format, image.width);
  // Rows are counted in blocks through all layers. With blocks 4 texels high and an image 16 high,
  // layer 2 starts at block row 8; a rect.y of 8 adds 2, which gives row 10.
  const size_t row = layer * format_blocks_y(format, image.height) + rect.y / format_block_height(format);
  return {image.compressed_data.get() + row * stride + format_stride(format, rect.x), ptrdiff_t(stride)};
}

void write_back_blocks(gl_context& ctx, gl_texture_image& image, const transfer_record& record) {
  pipe_blit_region region = st_image_region(image, record.box);
  // Copies count whole blocks, which may reach beyond the image.
  region.box.width = std::min(region.box.width, image.width - region.box.x);
  // In an image 10 texels high, a box at y 8 with a height of 4 is cut to 2, so the mapping ends
  // with the image.
  region.box.height = std::min(region.box.height, image.height - region.box.y);
  const scoped_mapping texels(*ctx.pipe, *region.resource, region.level, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE,
                              region.box);
  if (!texels) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "compressed fallback map");
  store_fallback_blocks({reinterpret_cast<uint8_t*>(texels.data()), texels.transfer().stride}, region.format,
                        {record.temp_data, record.temp_stride}, image.pixel_format, region.box.width,
                        region.box.height);
}

// A whole ASTC image that the resource keeps as DXT5 is transcoded on the device where it can be.
bool transcode_on_device(gl_context& ctx, gl_texture_image& image, const transfer_record& record) {
  const pipe_blit_region region = st_image_region(image, record.box);
  const pipe_box& box = record.box;
  const bool whole =
      box.x == 0 && box.y == 0 && unsigned(box.width) == image.width && unsigned(box.height) == image.height;
  // The region's format is that of the resource, so this wants ASTC blocks kept beside a resource
  // in another compressed format. On false the caller converts on the CPU.
  if (!format_is_astc_2d(image.pixel_format) || format_is_astc_2d(region.format) ||
      !format_is_compressed(region.format) || !whole || !ctx.has_compute_shaders())
    return false;
  return st_transcode_astc_to_dxt5(*ctx.st, {record.temp_data, record.temp_stride}, image.pixel_format,
                                   *region.resource, region.level, unsigned(region.box.z));
}

}  // namespace

pixel_rows map_texture_image(gl_context& ctx, gl_texture_image& image, unsigned slice, const pixel_rect& rect,
                             GLbitfield mode) {
  if (!image.resource) return {};
  // Each slice has its own record. Growing must come before the reference below is taken, as it
  // may move the records.
  if (image.transfers.size() <= slice) image.transfers.resize(slice + 1);
  transfer_record& record = image.transfers[slice];
  const pipe_box box = box_2d(rect.x, rect.y, rect.width, rect.height, slice);

  if (image.compressed_data) {
    const pixel_rows blocks = fallback_blocks(image, slice, rect);
    // No transfer is opened here. The caller works on the kept blocks themselves, and the last
    // member makes the unmap carry them into the resource if they were mapped for writing.
    record = {nullptr, blocks.data, unsigned(blocks.stride), box, (mode & GL_MAP_WRITE_BIT) != 0};
    return blocks;
  }
  const pipe_blit_region region = st_image_region(image, box);
  void* data = ctx.pipe->texture_map(ctx.pipe, region.resource.get(), region.level, map_flags(mode), region.box,
                                     &record.transfer);
  // Empty rows tell the caller that the driver could not map the region.
  return data ? pixel_rows{static_cast<uint8_t*>(data), record.transfer->stride} : pixel_rows{};
}

void unmap_texture_image(gl_context& ctx, gl_texture_image& image, unsigned slice) {
  // The slice must have been mapped before, as the vector is not grown here. Taking the record out
  // leaves an empty one for the next mapping.
  const transfer_record record = std::exchange(image.transfers[slice], {});
  if (record.transfer) ctx.pipe->texture_unmap(ctx.pipe, record.transfer);
  // This has to wait for the unmap, because the caller changes the blocks while they are mapped.
  // The CPU covers whatever the device path turns down.
  if (record.written && !transcode_on_device(ctx, image, record)) write_back_blocks(ctx, image, record);
}

}  // namespace brelind
