/*
 * Gives shader lanes direct access to the memory of bound images and storage buffers. Loads,
 * stores and atomics on images all ask texel_address for a pointer, lane by lane, and a null
 * pointer means that the lane touches no memory. Writes through those pointers also move the
 * resource's version on, which is how the texture tile caches learn that their copies are stale.
 * Buffers take a shorter path: their byte range is worked out when they are bound, and lookups
 * just hand it back.
 */
#include "drivers/spanpipe/texture/storage.h"

#include <bit>

#include "drivers/spanpipe/lanes.h"
#include "drivers/spanpipe/resource.h"
#include "drivers/spanpipe/texture/sampler.h"
#include "pipe/auxiliary/state_records.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

// The result decides which coordinates texel_address reads and how image_dimensions reports the
// size. Targets without a case of their own, such as rectangles, count as 2D: they have rows but
// no layers.
pipe_texture_target target_of(tgsi_texture_target target) {
  switch (target) {
    case TGSI_TEXTURE_BUFFER: return PIPE_BUFFER;
    case TGSI_TEXTURE_1D: return PIPE_TEXTURE_1D;
    case TGSI_TEXTURE_3D: return PIPE_TEXTURE_3D;
    case TGSI_TEXTURE_CUBE: return PIPE_TEXTURE_CUBE;
    case TGSI_TEXTURE_1D_ARRAY: return PIPE_TEXTURE_1D_ARRAY;
    case TGSI_TEXTURE_2D_ARRAY:
    case TGSI_TEXTURE_2D_ARRAY_MSAA: return PIPE_TEXTURE_2D_ARRAY;
    case TGSI_TEXTURE_CUBEARRAY: return PIPE_TEXTURE_CUBE_ARRAY;
    default: return PIPE_TEXTURE_2D;
  }
}

// Whether an instruction may address a texture of this target. A layered texture may also be read one layer, or one
// face, at a time as a 2D image, and a cube array one cube at a time.
bool accepts(pipe_texture_target texture, tgsi_texture_target instruction) {
  switch (texture) {
    case PIPE_BUFFER: return instruction == TGSI_TEXTURE_BUFFER;
    case PIPE_TEXTURE_1D: return instruction == TGSI_TEXTURE_1D;
    case PIPE_TEXTURE_2D: return instruction == TGSI_TEXTURE_2D;
    case PIPE_TEXTURE_3D: return instruction == TGSI_TEXTURE_2D || instruction == TGSI_TEXTURE_3D;
    case PIPE_TEXTURE_CUBE: return instruction == TGSI_TEXTURE_2D || instruction == TGSI_TEXTURE_CUBE;
    case PIPE_TEXTURE_RECT: return instruction == TGSI_TEXTURE_RECT;
    case PIPE_TEXTURE_1D_ARRAY: return instruction == TGSI_TEXTURE_1D || instruction == TGSI_TEXTURE_1D_ARRAY;
    case PIPE_TEXTURE_2D_ARRAY: return instruction == TGSI_TEXTURE_2D || instruction == TGSI_TEXTURE_2D_ARRAY;
    case PIPE_TEXTURE_CUBE_ARRAY:
      return instruction == TGSI_TEXTURE_2D || instruction == TGSI_TEXTURE_CUBE ||
             instruction == TGSI_TEXTURE_CUBEARRAY;
    default: return false;
  }
}

// What a load gives outside the image.
float4 missing_texel(pipe_format format) {
  // A format with all four channels reads as zeros outside the image, alpha included.
  if (format_channel_count(format) == TGSI_NUM_CHANNELS) return 0;
  // Otherwise alpha is one, in the format's own kind of number: an integer format needs the bit
  // pattern of integer 1, since the lanes carry raw bits in floats.
  return {0, 0, 0, format_is_pure_integer(format) ? std::bit_cast<float>(1) : 1.0f};
}

}  // namespace

void spanpipe_image_interface::set_image(unsigned unit, const pipe_image_view& image) {
  images_[unit] = image;
  resources_[unit].reset(image.resource.get());
}

bool spanpipe_image_interface::accessible(const image_access_params& params) const {
  const pipe_resource* resource = images_[params.unit].resource.get();
  return resource && accepts(resource->target, params.target);
}

// The bounds check and the texel conversion both take their format from here, so the size that was
// checked is the size that is read or written.
pipe_format spanpipe_image_interface::format_of(const image_access_params& params) const {
  return params.format == PIPE_FORMAT_NONE ? images_[params.unit].format : params.format;
}

std::byte* spanpipe_image_interface::texel_address(const image_access_params& params, const quad_vector& position,
                                                   unsigned lane) const {
  const pipe_image_view& image = images_[params.unit];
  const pipe_texture_target target = target_of(params.target);
  if (!(params.exec_mask & 1u << lane) || !accessible(params)) return nullptr;
  const size_t texel_size = format_block_bytes(format_of(params));
  // Coordinates are taken as unsigned, so one upper bound also rejects negative ones: -1 becomes
  // 4294967295.
  const uint32_t x = position[0].u[lane];
  if (target == PIPE_BUFFER) {
    const std::span<std::byte> bytes =
        spanpipe_buffer_range(image.resource.get(), image.u.buf.offset, image.u.buf.size);
    // The division rounds down, so a partial texel at the end lies outside: 10 bytes of 4-byte
    // texels hold two, and x = 2 gives null.
    return x < bytes.size() / texel_size ? &bytes[x * texel_size] : nullptr;
  }

  const bool has_rows = target != PIPE_TEXTURE_1D && target != PIPE_TEXTURE_1D_ARRAY;
  const bool has_layers = target != PIPE_TEXTURE_1D && target != PIPE_TEXTURE_2D;
  const uint32_t y = has_rows ? position[1].u[lane] : 0;
  // A 1D array has its layer in the second coordinate, other layered targets in the third. A 2D
  // access to a layered texture has none and gets the view's first layer. The sum is 64 bits wide
  // because in 32 bits a first layer of 2 plus 4294967295 would wrap to layer 1 and pass the
  // checks below.
  const uint64_t layer = uint64_t{image.u.tex.first_layer} + (has_layers ? position[has_rows ? 2 : 1].u[lane] : 0);
  const spanpipe_resource& texture = spanpipe_resource_of(image.resource.get());
  const pipe_box size = util_level_box(texture, image.u.tex.level);
  // A format wider than the texture's own would reach past the addressed texel. The layer has to
  // lie both in the view's range and in the level, as the levels of a 3D texture lose depth.
  if (!texture.data || texel_size > format_block_bytes(texture.format) || x >= size.width || y >= size.height ||
      layer > image.u.tex.last_layer || layer >= size.depth)
    return nullptr;
  return texture.data.get() + texture.offset_of(image.u.tex.level, x, y, layer);
}

void spanpipe_image_interface::image_load(const image_access_params& params, const quad_vector& position,
                                          quad_vector& rgba) {
  const pipe_format format = format_of(params);
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; ++lane) {
    // A lane without an address keeps this value: zeros if the unit cannot be accessed at all,
    // otherwise the missing texel, which for a one-channel float format is 0, 0, 0, 1.
    float4 texel = accessible(params) ? missing_texel(format) : 0;
    if (const std::byte* address = texel_address(params, position, lane))
      format_unpack_rgba(format, &texel, address, 1);
    set_lane(rgba, lane, texel);
  }
}

void spanpipe_image_interface::image_store(const image_access_params& params, const quad_vector& position,
                                           const quad_vector& rgba) {
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; ++lane)
    if (std::byte* address = texel_address(params, position, lane)) {
      const float4 texel = lane_of(rgba, lane);
      format_pack_rgba(format_of(params), address, &texel, 1);
      // spanpipe_tex_tile_cache::revalidate compares this count, so without the step a later draw
      // could sample tiles read before the store.
      ++spanpipe_resource_of(images_[params.unit].resource.get()).version;
    }
}

// Only formats of one 32-bit channel have atomics. Invocations run one after another, so nothing needs a lock.
void spanpipe_image_interface::image_atomic(const image_access_params& params, tgsi_opcode opcode,
                                            const quad_vector& position, quad_vector& rgba, const quad_vector& rgba2) {
  // The first channel brings the operands in and takes the results out, so the operands are copied
  // before the results are cleared.
  const quad_channel operands = rgba[0];
  rgba.fill({});
  if (format_block_bytes(format_of(params)) != sizeof(uint32_t)) return;
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; ++lane)
    if (std::byte* address = texel_address(params, position, lane)) {
      // Each lane returns the value from before its own operation, and sees what earlier lanes
      // wrote. If two lanes add 1 to a texel holding 5, they return 5 and 6 and leave 7.
      rgba[0].u[lane] = load_unaligned<uint32_t>(address);
      store_unaligned(address, tgsi_atomic_result(opcode, rgba[0].u[lane], operands.u[lane], rgba2[0].u[lane]));
      ++spanpipe_resource_of(images_[params.unit].resource.get()).version;
    }
}

std::array<int32_t, 4> spanpipe_image_interface::image_dimensions(const image_access_params& params) {
  const pipe_image_view& image = images_[params.unit];
  if (!image.resource) return {};
  // A buffer's width counts whole texels of the view's format: 64 bytes of a 16-byte format give
  // 4.
  if (image.resource->target == PIPE_BUFFER) return {int32_t(image.u.buf.size / format_block_bytes(image.format))};
  // Both layer bounds are inclusive, so layers 2 to 5 count as four.
  return queried_dimensions(target_of(params.target), *image.resource, image.u.tex.level,
                            image.u.tex.last_layer - image.u.tex.first_layer + 1);
}

void spanpipe_buffer_interface::set_buffer(unsigned unit, const pipe_shader_buffer& buffer) {
  // The span points into the resource's memory, so the reference taken next has to last as long as
  // the span stays bound.
  ranges_[unit] = spanpipe_buffer_range(buffer.buffer.get(), buffer.buffer_offset, buffer.buffer_size);
  resources_[unit].reset(buffer.buffer.get());
}

}  // namespace brelind
