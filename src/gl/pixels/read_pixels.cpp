/*
 * Reads a rectangle of the read framebuffer on the CPU. It finds the source renderbuffers, maps
 * the destination and then the sources, and hands the rows to the packers with the transfer
 * operations worked out here. The same rules let readpixels_needs_transfer tell beforehand whether
 * a plain conversion would do. The mappings are scoped objects, so every return releases them, in
 * reverse order.
 */
#include "gl/pixels/read_pixels.h"

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "gl/pixels/mapped_renderbuffer.h"
#include "gl/pixels/pack.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/records/context/command_hooks.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/objects/object_hooks.h"

namespace brelind {
namespace {

using enum gl_extension;

bool sums_luminance(GLenum source_base, GLenum format) {
  // Only sources with a green channel qualify: for red or luminance alone, the red channel already
  // is the answer.
  const GLenum base = base_format_for_readback(format);
  return (source_base == GL_RG || source_base == GL_RGB || source_base == GL_RGBA) &&
         (base == GL_LUMINANCE || base == GL_LUMINANCE_ALPHA);
}

}  // namespace

GLenum base_format_for_readback(GLenum format) {
  switch (const GLenum plain = integer_format_to_plain(format)) {
    case GL_BGR: return GL_RGB;
    case GL_BGRA:
    case GL_ABGR_EXT: return GL_RGBA;
    default: return plain;
  }
}

uint32_t readpixels_transfer_ops(const gl_context& ctx, pipe_format source, GLenum format, GLenum type) {
  // Depth and stencil get none here because pack_depth_stencil_image applies its own, and integers
  // are not subject to them.
  if (is_depth_or_stencil_format_enum(format) || is_integer_format_enum(format)) return 0;
  const uint32_t ops = ctx.pixel.transfer_ops();
  // A luminance sum is kept out of the shortcut below because it can leave the range: three
  // channels of 0.5 make 1.5.
  const GLenum datatype = format_get_datatype(source);
  // Values that cannot have left [0, 1] need no clamp, nor do those whose conversion to an unsigned type does it.
  if (datatype == GL_UNSIGNED_NORMALIZED && !ops && !sums_luminance(format_get_base_format(source), format)) return 0;
  if (is_unsigned_gl_type(type) || (datatype == GL_SIGNED_NORMALIZED && ctx.has(EXT_render_snorm))) return ops;
  return get_clamp_read_color(ctx.color, ctx.read_buffer.get()) ? ops | TRANSFER_CLAMP : ops;
}

bool readpixels_needs_transfer(gl_context& ctx, GLenum format, GLenum type) {
  switch (format) {
    case GL_DEPTH_COMPONENT: return ctx.pixel.scales_depth();
    case GL_STENCIL_INDEX: return ctx.pixel.changes_stencil();
    case GL_DEPTH_STENCIL:
      // Separate depth and stencil images have to be merged, which no conversion from a single
      // format can do.
      return !depth_stencil_same_image(*ctx.read_buffer) || ctx.pixel.scales_depth() || ctx.pixel.changes_stencil();
    default: {
      // The colour read renderbuffer must exist here, as it is dereferenced without a test.
      const gl_renderbuffer& source = *ctx.read_buffer->color_read_renderbuffer;
      return sums_luminance(source.base_format, format) || readpixels_transfer_ops(ctx, source.format, format, type);
    }
  }
}

void readpixels_generic(gl_context& ctx, const pixel_rect& rect, GLenum format, GLenum type,
                        const pixelstore_attrib& pack, void* pixels) {
  // Pending state is brought up to date before the framebuffer and the pixel state are consulted.
  if (ctx.new_state) installed_command_hooks.update_state(ctx);
  const gl_framebuffer& framebuffer = *ctx.read_buffer;
  gl_renderbuffer* source = installed_object_hooks.get_read_renderbuffer_for_format(ctx, format);
  // For the combined format `source` supplies depth, and stencil may live in another renderbuffer.
  // For other formats both names mean the same one.
  gl_renderbuffer* stencil = format == GL_DEPTH_STENCIL ? framebuffer.renderbuffer(BUFFER_STENCIL) : source;
  const pbo_mapping memory = map_pbo_dest(ctx, pack, pixels);
  // A missing renderbuffer or null destination ends the read without an error being recorded at
  // this point.
  if (!source || !stencil || !memory) return;

  const mapped_renderbuffer_rect mapping(ctx, framebuffer, source, rect, GL_MAP_READ_BIT);
  // Passing null leaves this object empty, so a shared renderbuffer is not mapped twice.
  const mapped_renderbuffer_rect other(ctx, framebuffer, stencil != source ? stencil : nullptr, rect, GL_MAP_READ_BIT);
  // This copies only the pointer and stride; the mapping objects above still own the memory and
  // must outlive the packing.
  const pixel_rows stencil_rows = stencil != source ? other : mapping;
  if (!mapping || !stencil_rows) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glReadPixels");

  const pack_destination dst{image_rows(2, pack, memory.data(), rect.width, rect.height, format, type),
                             rect.width,
                             rect.height,
                             format,
                             type,
                             pack};
  // Stencil rows come with the format of their own renderbuffer, which can differ from that of the
  // depth.
  if (is_depth_or_stencil_format_enum(format))
    pack_depth_stencil_image(ctx, dst, {mapping, source->format}, {stencil_rows, stencil->format}, true);
  else
    pack_color_image(ctx, dst, {mapping, source->format}, source->base_format,
                     readpixels_transfer_ops(ctx, source->format, format, type),
                     sums_luminance(source->base_format, format));
}

}  // namespace brelind
