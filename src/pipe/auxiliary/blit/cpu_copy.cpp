/*
 * Copies blocks between two resources through mappings, and spots blits that need nothing more
 * than such a copy. Those blits go to the context's own resource_copy_region operation. Textures
 * must agree in block size, as no value is converted on the way. The mipmap routine works through
 * the context's blit instead, one level after another.
 */
#include "pipe/auxiliary/blit/cpu_copy.h"

#include <cstring>

#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/screen.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

bool is_mapped(const scoped_mapping& mapping, const char* side, const pipe_resource& resource) {
  // The copy returns nothing, so this message is the one sign of a failed mapping.
  if (!mapping)
    log_level(log_severity::error, "VORL", "util_resource_copy_region: mapping %s-%s failed", side,
              resource.target == PIPE_BUFFER ? "buffer" : "texture");
  return bool(mapping);
}

bool formats_allow_copy(const pipe_blit_region& dst, const pipe_blit_region& src) {
  // The copy is not told the view formats. Equal views of equal resource formats reinterpret the
  // bits alike on both sides; otherwise each side must be viewed in its resource's own format, and
  // the two must be copy-compatible.
  if (src.format == dst.format && src.resource->format == dst.resource->format) return true;
  return src.format == src.resource->format && dst.format == dst.resource->format &&
         format_copy_compatible(pixel_format_description(src.format), pixel_format_description(dst.format));
}

}  // namespace

void util_copy_image_box(pipe_format format, unsigned width, unsigned height, unsigned depth, void* dst,
                         ptrdiff_t dst_stride, uint64_t dst_layer_stride, const void* src, ptrdiff_t src_stride,
                         uint64_t src_layer_stride) {
  for (unsigned z = 0; z < depth; ++z)
    format_translate_rect(static_cast<std::byte*>(dst) + z * dst_layer_stride, format, dst_stride, 0, 0, width, height,
                          static_cast<const std::byte*>(src) + z * src_layer_stride, src_stride, 0, 0);
}

void util_resource_copy_region(pipe_context* pipe, pipe_resource* dst, unsigned dst_level, unsigned dst_x,
                               unsigned dst_y, unsigned dst_z, pipe_resource* src, unsigned src_level,
                               const pipe_box& src_box) {
  if (!dst || !src) return;
  const bool are_buffers = src->target == PIPE_BUFFER && dst->target == PIPE_BUFFER;
  if (!are_buffers && format_block_bytes(src->format) != format_block_bytes(dst->format)) return;

  // The two sides have the same number of blocks, of which the last may hang over the edge of its level.
  const pipe_box level = util_level_box(*dst, dst_level);
  // Source sizes become blocks, then destination texels: 3 texels of a 1x1 format make 3 blocks,
  // or 12 texels of a 4x4 format, cut to 10 where the level is 10 wide. `dst_x` and `dst_y` must
  // lie within the level, or the subtraction wraps.
  const pipe_box dst_box = box_3d(
      dst_x, dst_y, dst_z,
      std::min(format_blocks_x(src->format, src_box.width) * format_block_width(dst->format), level.width - dst_x),
      std::min(format_blocks_y(src->format, src_box.height) * format_block_height(dst->format), level.height - dst_y),
      src_box.depth);

  const scoped_mapping from(*pipe, *src, src_level, PIPE_MAP_READ, src_box);
  if (!is_mapped(from, "src", *src)) return;
  // Mapped after the source, so that a failed source mapping does not discard the destination's
  // old contents. The discard is allowed because the whole box is overwritten.
  const scoped_mapping to(*pipe, *dst, dst_level, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, dst_box);
  if (!is_mapped(to, "dst", *dst)) return;
  if (are_buffers)
    std::memmove(to.data(), from.data(), dst_box.width);
  else
    util_copy_image_box(dst->format, dst_box.width, dst_box.height, dst_box.depth, to.data(), to.transfer().stride,
                        to.transfer().layer_stride, from.data(), from.transfer().stride, from.transfer().layer_stride);
}

bool util_blit_is_plain_copy(const pipe_blit_info& blit, bool tight_format_check, bool render_condition_bound) {
  const pipe_blit_region &dst = blit.dst, &src = blit.src;
  if (tight_format_check ? src.format != dst.format : !formats_allow_copy(dst, src)) return false;
  // A copy replaces whole texels, so the mask must cover each channel: writing depth alone to a
  // depth/stencil destination fails here.
  if (util_format_channel_mask(dst.format) & ~blit.mask) return false;
  if (blit.filter != PIPE_TEX_FILTER_NEAREST || blit.scissor_enable || blit.swizzle_enable || blit.winrect_count ||
      blit.alpha_blend || (blit.render_condition_enable && render_condition_bound))
    return false;
  // Equal sizes rule out scaling. Sample counts 0 and 1 both mean a single sample, so they match.
  return src.box.width == dst.box.width && src.box.height == dst.box.height && src.box.depth == dst.box.depth &&
         util_box_inside_resource(*src.resource, src.box, src.level) &&
         util_box_inside_resource(*dst.resource, dst.box, dst.level) &&
         std::max<int>(src.resource->nr_samples, 1) == std::max<int>(dst.resource->nr_samples, 1);
}

bool util_blit_as_copy_region(pipe_context& pipe, const pipe_blit_info& blit, bool render_condition_bound) {
  if (!util_blit_is_plain_copy(blit, false, render_condition_bound)) return false;
  pipe.resource_copy_region(&pipe, blit.dst.resource.get(), blit.dst.level, blit.dst.box.x, blit.dst.box.y,
                            blit.dst.box.z, blit.src.resource.get(), blit.src.level, blit.src.box);
  return true;
}

bool util_generate_mipmap_by_blit(pipe_context& pipe, pipe_resource& resource, pipe_format format, unsigned base_level,
                                  unsigned last_level, unsigned first_layer, unsigned last_layer,
                                  pipe_tex_filter filter) {
  // Integers, stencil among them, cannot be filtered.
  if (format_is_pure_integer(format)) return true;
  // Depth is blitted with the depth mask alone, so the stencil of a combined format is not carried
  // down the levels.
  const bool is_depth = format_has_depth(format);
  if (!pipe.screen->is_format_supported(
          pipe.screen, format, resource.target, resource.nr_samples, resource.nr_storage_samples,
          PIPE_BIND_SAMPLER_VIEW | (is_depth ? PIPE_BIND_DEPTH_STENCIL : PIPE_BIND_RENDER_TARGET)))
    return false;

  const auto region = [&](unsigned level) {
    pipe_box box = util_level_box(resource, level);
    // A 3D level keeps its full depth, which shrinks from level to level; other targets take the
    // same layers each time, so layers 6 to 11 give z 6 and depth 6.
    if (resource.target != PIPE_TEXTURE_3D) box.z = first_layer, box.depth = last_layer - first_layer + 1;
    return pipe_blit_region{ref(&resource), level, box, format};
  };
  // The order must ascend, since each level written is the source of the next.
  for (unsigned level = base_level + 1; level <= last_level; ++level)
    pipe.blit(&pipe, {.dst = region(level),
                      .src = region(level - 1),
                      .mask = is_depth ? PIPE_MASK_Z : PIPE_MASK_RGBA,
                      .filter = filter});
  return true;
}

}  // namespace brelind
