/*
 * Turns a clear colour or depth/stencil value into the bytes of one texel and writes them over a
 * box of a resource, layer by layer, through a mapping. For depth/stencil, a mask made from the
 * same format goes with the packed value and decides both whether old bits are kept and whether
 * the mapping must be readable. The default texture clear first tries the driver's surface clears
 * and falls back to the mapping for each part they refuse. A mapping that fails leaves its box as
 * it was, and the caller is not told.
 */
#include "pipe/auxiliary/blit/cpu_clear.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"
#include "util/format/rect.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr uint64_t all_bits = ~uint64_t{0};

// The order matters: each value indexes the format's swizzle, where depth comes first and stencil
// second.
enum aspect { depth_aspect, stencil_aspect };

// A channel of no bits when the format lacks the aspect, as every colour format does.
format_channel channel_of(pipe_format format, aspect which) {
  if (!format_is_depth_or_stencil(format)) return {};
  const format_description& description = pixel_format_description(format);
  const unsigned index = description.swizzle[which];
  return index <= FORMAT_SWIZZLE_W ? description.channel[index] : format_channel{};
}

// No bits give 0, so a missing channel adds nothing to a mask; 8 bits give 255. The size must stay
// below 64 for the shift to be defined.
uint64_t max_value(format_channel channel) { return (uint64_t{1} << channel.size) - 1; }

// Replaces the bits under `mask` and keeps the rest: 0xAABBCCDD with value 0x11 and mask 0xFF
// becomes 0xAABBCC11. The stride counts bytes, so rows advance before the cast to words.
template <class Word>
void fill_masked(std::byte* row, size_t stride, unsigned width, unsigned height, Word value, Word mask) {
  for (; height--; row += stride)
    for (Word& word : std::span(reinterpret_cast<Word*>(row), width)) word = (word & ~mask) | (value & mask);
}

pipe_box surface_box(const pipe_surface& surface, unsigned x, unsigned y, unsigned width, unsigned height) {
  // The last layer is included: layers 2 to 4 give a depth of 3. Buffer surfaces must not come
  // here, since `u.buf` describes them.
  const auto& layers = surface.u.tex;
  return box_3d(x, y, layers.first_layer, width, height, layers.last_layer - layers.first_layer + 1);
}

void fill_box(pipe_context& pipe, pipe_resource& resource, pipe_format format, unsigned level, const pipe_box& box,
              const void* texel) {
  if (const scoped_mapping to{pipe, resource, level, PIPE_MAP_WRITE, box})
    for (int layer = 0; layer < box.depth; ++layer)
      util_rect_fill(to.data(0, layer), to.transfer().stride, format_blocks_x(format, box.width),
                     format_blocks_y(format, box.height), texel, format_block_bytes(format));
}

// The format itself, or an integer one of the same size, through which the texel's bits go unchanged.
pipe_format renderable_form(pipe_screen& screen, const pipe_resource& resource) {
  const unsigned bits = format_block_bits(resource.format);
  // The lowest set bit is the largest power of two that divides the size, capped here at 32: 96
  // bits make three channels of 32, 64 make two of 32, and 16 make one of 16.
  const unsigned channel_bits = std::min(bits & -bits, 32u);
  const pipe_format as_integers = format_of_array(FORMAT_TYPE_UNSIGNED, channel_bits, bits / channel_bits, false, true);
  for (const pipe_format format : {resource.format, as_integers})
    if (format != PIPE_FORMAT_NONE &&
        screen.is_format_supported(&screen, format, resource.target, 0, 0, PIPE_BIND_RENDER_TARGET))
      return format;
  return PIPE_FORMAT_NONE;
}

bool clear_through_surface(pipe_context& pipe, pipe_resource& resource, unsigned level, const pipe_box& box,
                           const void* texel) {
  const bool is_color = !format_is_depth_or_stencil(resource.format);
  const pipe_format format = is_color ? renderable_form(*pipe.screen, resource) : resource.format;
  if (format == PIPE_FORMAT_NONE || (is_color ? !pipe.clear_render_target : !pipe.clear_depth_stencil)) return false;
  const auto surface = ref<pipe_surface>::adopt(
      pipe.create_surface(&pipe, &resource, util_surface_template(format, level, box.z, box.depth)));
  if (!surface) return false;

  if (is_color) {
    color_union color;
    // Unpacked in the surface's format, not the resource's: where that is the integer form, a
    // float 1.0 travels as the integer 0x3F800000 and lands with the same bits.
    format_unpack_rgba(format, &color, texel, 1);
    pipe.clear_render_target(&pipe, surface.get(), color, box.x, box.y, box.width, box.height, false);
  } else {
    float depth = 0;
    uint8_t stencil = 0;
    const uint32_t flags = (format_unpack_z_float(format, &depth, texel, 1) ? PIPE_CLEAR_DEPTH : 0) |
                           (format_unpack_s_8uint(format, &stencil, texel, 1) ? PIPE_CLEAR_STENCIL : 0);
    pipe.clear_depth_stencil(&pipe, surface.get(), flags, depth, stencil, box.x, box.y, box.width, box.height, false);
  }
  return true;
}

}  // namespace

packed_texel util_pack_color(pipe_format format, const color_union& color) {
  packed_texel texel{};
  format_pack_rgba(format, texel.bytes, &color, 1);
  return texel;
}

uint64_t util_pack_depth_stencil(pipe_format format, double depth, uint8_t stencil) {
  const format_channel z = channel_of(format, depth_aspect), s = channel_of(format, stencil_aspect);
  // The float depth beside a stencil is written without the sign of a zero.
  const bool unsigned_zero = s.size && depth == 0;
  // Float depth is stored unclamped, while other depth is clamped to 0..1 and scaled; a NaN fails
  // `depth > 0` and gives 0. With 24 bits at shift 0, a depth of 0.5 becomes 0x800000, and a
  // stencil of 0x80 at shift 24 makes the whole 0x80800000.
  const uint64_t z_bits = z.type == FORMAT_TYPE_FLOAT
                              ? (unsigned_zero ? 0 : std::bit_cast<uint32_t>(float(depth)))
                              : std::llrint((depth > 0 ? std::min(depth, 1.0) : 0) * max_value(z));
  return z_bits << z.shift | (stencil & max_value(s)) << s.shift;
}

uint64_t util_depth_stencil_clear_mask(pipe_format format, uint32_t clear_flags) {
  // With 24 depth bits below 8 stencil bits, a depth clear writes 0xFFFFFF and keeps 0xFF000000.
  // Without a stencil channel nothing is kept and the mask becomes all ones, so padding bits are
  // overwritten and no read is needed.
  uint64_t written = 0, kept = 0;
  for (const auto [which, flag] : {std::pair{depth_aspect, PIPE_CLEAR_DEPTH}, {stencil_aspect, PIPE_CLEAR_STENCIL}}) {
    const format_channel channel = channel_of(format, which);
    (clear_flags & flag ? written : kept) |= max_value(channel) << channel.shift;
  }
  return kept ? written : all_bits;
}

void util_rect_fill(void* dst, size_t stride, unsigned width, unsigned height, const void* texel, unsigned texel_size) {
  if (width == 0 || height == 0) return;
  // The first row is made by doubling, and the others are copies of it.
  auto* first_row = static_cast<std::byte*>(dst);
  const size_t row_size = size_t{width} * texel_size;
  std::memcpy(first_row, texel, texel_size);
  // Five texels of 4 bytes grow from 4 to 8 to 16 bytes, then the minimum cuts the last copy to 4,
  // so that it neither overlaps its source nor passes the row's end.
  for (size_t filled = texel_size; filled < row_size; filled *= 2)
    std::memcpy(first_row + filled, first_row, std::min(filled, row_size - filled));
  for (size_t row = 1; row < height; ++row) std::memcpy(first_row + row * stride, first_row, row_size);
}

void util_fill_depth_stencil_rect(void* dst, size_t stride, unsigned width, unsigned height, uint64_t packed,
                                  uint64_t mask, unsigned texel_size) {
  auto* rows = static_cast<std::byte*>(dst);
  if (mask == all_bits)
    util_rect_fill(dst, stride, width, height, &packed, texel_size);
  else if (texel_size == sizeof(uint32_t))
    fill_masked<uint32_t>(rows, stride, width, height, packed, mask);
  else if (texel_size == sizeof(uint64_t))
    fill_masked<uint64_t>(rows, stride, width, height, packed, mask);
}

void util_clear_render_target(pipe_context& pipe, const pipe_surface& surface, const color_union& color, unsigned x,
                              unsigned y, unsigned width, unsigned height) {
  if (!surface.texture) return;
  const packed_texel texel = util_pack_color(surface.format, color);
  if (surface.texture->target != PIPE_BUFFER)
    return fill_box(pipe, *surface.texture, surface.format, surface.u.tex.level,
                    surface_box(surface, x, y, width, height), &texel);

  // The surface counts elements and the mapping bytes: first element 16 and x 4 with 4-byte texels
  // start at byte 80. `y` and `height` play no part for a buffer.
  const unsigned size = format_block_bytes(surface.format);
  if (const scoped_mapping to{pipe, *surface.texture, 0, PIPE_MAP_WRITE,
                              box_1d((surface.u.buf.first_element + x) * size, width * size)})
    util_rect_fill(to.data(), 0, width, 1, &texel, size);
}

void util_clear_depth_stencil(pipe_context& pipe, const pipe_surface& surface, uint32_t clear_flags, double depth,
                              unsigned stencil, unsigned x, unsigned y, unsigned width, unsigned height) {
  const uint64_t packed = util_pack_depth_stencil(surface.format, depth, stencil);
  const uint64_t mask = util_depth_stencil_clear_mask(surface.format, clear_flags);
  const pipe_box box = surface_box(surface, x, y, width, height);
  if (const scoped_mapping to{pipe, *surface.texture, surface.u.tex.level,
                              mask == all_bits ? PIPE_MAP_WRITE : PIPE_MAP_READ_WRITE, box})
    for (int layer = 0; layer < box.depth; ++layer)
      util_fill_depth_stencil_rect(to.data(0, layer), to.transfer().stride, width, height, packed, mask,
                                   format_block_bytes(surface.format));
}

void util_clear_texture_cpu(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box,
                            const void* texel) {
  if (level <= resource->last_level) fill_box(*pipe, *resource, resource->format, level, box, texel);
}

void util_clear_texture_default(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box,
                                const void* texel) {
  const screen_caps& caps = pipe->screen->caps;
  pipe_box part = box;
  // A driver that cannot draw to several layers at once gets them one by one: z 2 with depth 3
  // makes parts at 2, 3 and 4. Otherwise a single part covers the box.
  if (!caps.draw_instanced || !caps.vs_layer_viewport) part.depth = 1;
  for (; part.z < box.z + box.depth; part.z += part.depth)
    if (!clear_through_surface(*pipe, *resource, level, part, texel))
      util_clear_texture_cpu(pipe, resource, level, part, texel);
}

}  // namespace brelind
