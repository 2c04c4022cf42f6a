// Writes the application's texels into texture images, by the cheapest way that their layout allows.
#include "gl/formats/format_info.h"
#include "gl/pixels/client_image.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/pixels/texstore.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/textures/cpu_transfer.h"
#include "gl/state_tracker/textures/pbo.h"
#include "gl/state_tracker/textures/resources.h"
#include "gl/state_tracker/textures/staging.h"
#include "pipe/auxiliary/blit/cpu_clear.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/upload_throttle.h"
#include "util/debug/implementation_problem.h"

namespace brelind {
namespace {

// Whether the channels stand where RGBA order puts them, or are missing.
bool keeps_rgba_order(const format_description& description) {
  for (unsigned i = 0; i < 4; ++i) {
    const uint8_t selector = description.swizzle[i];
    // A missing colour channel reads 0 and a missing alpha 1. Red alone ("x001") passes; BGRA
    // fails at its first channel and luminance ("xxx1") at its second.
    if (selector != FORMAT_SWIZZLE_X + i && selector != (i < 3 ? FORMAT_SWIZZLE_0 : FORMAT_SWIZZLE_1)) return false;
  }
  return true;
}

// Buffer views that read only in RGBA order: the source becomes the format of the same bits in that order, and the
// destination the view of the texture that puts each channel back where the application had it. False when no such
// pair exists.
bool reorder_for_rgba_views(pipe_format& source, pipe_format& destination) {
  const format_description& from = pixel_format_description(source);
  const format_description& to = pixel_format_description(destination);
  // Such a source can be read as it is, so neither format changes.
  if (keeps_rgba_order(from)) return true;
  const auto reordered = [](pipe_format format, const swizzle4& swizzle) {
    const pipe_format match = format_with_swizzle(format, swizzle);
    // The match counts only if it really has the wanted order, so a format without such a twin
    // becomes PIPE_FORMAT_NONE and fails the test at the end.
    return pixel_format_description(match).swizzle == swizzle ? match : PIPE_FORMAT_NONE;
  };
  constexpr swizzle4 alpha = make_swizzle("000x"), red = make_swizzle("x001"), red_alpha = make_swizzle("x00y"),
                     luminance = make_swizzle("xxx1"), luminance_alpha = make_swizzle("xxxy"),
                     red_green = make_swizzle("xy01");
  const auto has_alpha = [](const format_description& description) {
    // Alpha must come from a stored channel, and not be a constant 1 as in formats with an unused
    // fourth channel.
    return description.channel_count == 4 && description.swizzle[3] <= FORMAT_SWIZZLE_W;
  };
  if (from.swizzle == alpha) {
    if (to.swizzle != alpha) return false;
    // Alpha alone is the same bits as red alone, so both ends are treated as red.
    source = reordered(source, red);
    destination = reordered(destination, red);
  } else if (from.swizzle == luminance) {
    // The caller has already turned a luminance destination into red. Read as red, the source
    // gives the luminance in red and 1 in alpha, which suits both destinations.
    if (to.swizzle != red && to.swizzle != red_alpha) return false;
    source = reordered(source, red);
  } else if (from.swizzle == luminance_alpha) {
    // The source will be read as red and green, with alpha arriving in green. A destination that
    // keeps alpha in its second channel is therefore viewed as red and green too, while a red one
    // simply drops it.
    if (to.swizzle == red_alpha)
      destination = reordered(destination, red_green);
    else if (to.swizzle != red)
      return false;
    source = reordered(source, red_green);
  } else if (has_alpha(from) && has_alpha(to)) {
    swizzle4 composed;
    // With a BGRA source ("zyxw") and an RGBA destination ("xyzw"), the source is read as RGBA, so
    // its blue arrives in red. The composed order is "zyxw", which writes that red to the third
    // channel, where blue belongs.
    for (unsigned i = 0; i < 4; ++i) composed[i] = to.swizzle[from.swizzle[i]];
    source = reordered(source, identity_swizzle);
    destination = reordered(destination, composed);
  } else {
    return false;
  }
  return source && destination;
}

pipe_box whole_image(const gl_texture_image& image) { return box_3d(0, 0, 0, image.width, image.height, image.depth); }

// Each way returns false if it does not apply.
struct texel_upload {
  gl_context& ctx;
  gl_texture_image& image;
  const pipe_box& region;
  GLenum format, type;
  const void* pixels;
  const pixelstore_attrib& unpack;

  // The region in terms of the resource. This initialiser reads `image` and `region`, and the next
  // one reads `target`, so the order of declaration matters.
  const pipe_blit_region target = st_image_region(image, slices_of_region(image.texture->target, region));
  const bool multisampled = target.resource->nr_samples > 1;

  // Compares with the base format of `stored` itself, so it serves the image's format and a
  // staging format alike.
  bool needs_no_conversion_to(pipe_format stored) const {
    return texstore_can_use_memcpy(ctx.pixel, format_get_base_format(stored), stored, format, type, unpack);
  }

  // Copies the source unchanged into `to`, either the image itself or a staging texture, so the
  // formats must already agree. False if the source cannot be mapped, with nothing written.
  bool write(const pipe_blit_region& to) const {
    const pbo_mapping source = map_pbo_source(ctx, unpack, pixels);
    if (!source) return false;
    const client_slices slices(image.texture->target, unpack, region, format, type);
    ctx.pipe->texture_subdata(ctx.pipe, to.resource.get(), to.level, 0, to.box, source.data() + slices.offset,
                              slices.row_stride, slices.slice_stride);
    return true;
  }

  // The write stands last because it is the one step with an effect. Multisampled images cannot
  // take texels from memory directly.
  bool directly() const { return !multisampled && needs_no_conversion_to(image.pixel_format) && write(target); }

  // From a bound pixel buffer, which the driver samples and converts as it draws.
  bool by_draw() const {
    st_context& st = *ctx.st;
    // Calling st_get_pbo_state comes before the first read of st.pbo below.
    if (!unpack.buffer || !prefers_blit_transfers(st) || !st_get_pbo_state(st).upload_ok) return false;
    const st_pbo_state& pbo = *st.pbo;
    const pipe_box box = target.box;
    // Drawing to several slices at once takes layered rendering.
    if (box.depth != 1 && !pbo.layered) return false;
    pipe_format source = st_choose_matching_format(st, {format, type, unpack.swap_bytes}, {0});
    // The linear twin keeps sRGB values from being decoded when the buffer is read. The
    // destination is made linear as well, so the stored values arrive unchanged.
    source = source ? format_to_linear(source) : source;
    const format_description& description = pixel_format_description(source);
    if (!source || description.layout != FORMAT_LAYOUT_PLAIN || description.colorspace != FORMAT_COLORSPACE_RGB)
      return false;
    pipe_format destination = st_transfer_view_format(target.format);
    if (!st_supports_format(st, destination, use_of(*target.resource, PIPE_BIND_RENDER_TARGET))) return false;
    if (pbo.rgba_only_views) {
      // Remembered because a reordered destination is a different format, for which the test above
      // says nothing.
      const pipe_format stored = destination;
      if (!reorder_for_rgba_views(source, destination) ||
          (destination != stored && !st_supports_format(st, destination, {PIPE_BIND_RENDER_TARGET, PIPE_TEXTURE_2D})))
        return false;
    }
    // Tested after the reordering, which may have replaced the source format.
    if (!st_supports_format(st, source, {PIPE_BIND_SAMPLER_VIEW, PIPE_BUFFER})) return false;

    // In texels of `source`, whose block size is taken after its final choice.
    pbo_addresses addresses{.x = box.x,
                            .y = box.y,
                            .width = unsigned(box.width),
                            .height = unsigned(box.height),
                            .depth = unsigned(box.depth),
                            .bytes_per_pixel = format_block_bytes(source)};
    // With a pixel buffer bound, `pixels` is an offset into it. The draw is given up if the
    // packing cannot be put in terms of whole texels of the buffer view.
    if (!st_pbo_fill_addresses_from_packing(st, image.texture->target, image.texture->target == GL_TEXTURE_3D, unpack,
                                            pixels, addresses))
      return false;
    const ref<pipe_surface> surface = ref<pipe_surface>::adopt(ctx.pipe->create_surface(
        ctx.pipe, target.resource.get(), util_surface_template(destination, target.level, box.z, box.depth)));
    return surface && st_pbo_upload_by_draw(st, *surface, addresses, source);
  }

  bool by_blit() const {
    const st_context& st = *ctx.st;
    // Multisampled images come here even if the driver does not prefer blits, because directly()
    // turns them away and a blit can spread one texel over the samples.
    if (!prefers_blit_transfers(st) && !multisampled) return false;
    pipe_blit_region dst = target;
    dst.format = st_transfer_view_format(dst.format);
    if (!st_supports_format(st, dst.format, use_of(*dst.resource, st_attachment_binding(dst.format)))) return false;
    const pipe_format staged =
        st_choose_matching_format(st, {format, type, unpack.swap_bytes}, {PIPE_BIND_SAMPLER_VIEW});
    // The application's bytes must be usable in the staging texture unchanged. As in downloads, a
    // blit between signed and unsigned integers would not saturate.
    if (!staged || !needs_no_conversion_to(staged) || format_is_pure_sint(staged) != format_is_pure_sint(dst.format))
      return false;

    const staging_texture staging(st, staged, dst.box, PIPE_BIND_SAMPLER_VIEW);
    // Just the staging texture has been written so far, so returning false still leaves the image
    // as it was.
    if (!staging.resource || !write(staging)) return false;
    ctx.pipe->blit(ctx.pipe, {.dst = dst,
                              .src = staging,
                              .mask = st_get_blit_mask(format, image.base_format),
                              .filter = PIPE_TEX_FILTER_NEAREST});
    return true;
  }
};

// Compressed blocks from a bound pixel buffer, drawn as texels of the blocks' size into a view of the image that
// takes them so. Without layered draws, or when one draw of all layers fails, each layer is drawn alone.
class compressed_upload {
 public:
  // With a pixel buffer bound, `data` is a byte offset into it, and offset_ has a meaning only
  // then; by_draw tests for the buffer before using it.
  compressed_upload(gl_context& ctx, unsigned dims, gl_texture_image& image, const pipe_box& region, const void* data)
      : ctx_(ctx),
        st_(*ctx.st),
        image_(image),
        target_(st_image_region(image, slices_of_region(image.texture->target, region))),
        layout_(compute_compressed_pixelstore(dims, image.pixel_format, {region.width, region.height, region.depth},
                                              ctx.unpack)),
        offset_(reinterpret_cast<uintptr_t>(data) + layout_.skip_bytes) {}

  bool by_draw() const {
    const pixelstore_attrib& unpack = ctx_.unpack;
    // An image with compressed_data keeps its blocks there, which a draw into the resource would
    // not update.
    if (!prefers_blit_transfers(st_) || !unpack.buffer || !unpack.buffer->resource || image_.compressed_data ||
        !st_get_pbo_state(st_).upload_ok || !st_.screen->caps.surface_reinterpret_blocks)
      return false;
    const pipe_format blocks = block_format();
    if (!blocks || !st_supports_format(st_, blocks, {PIPE_BIND_SAMPLER_VIEW, PIPE_BUFFER}) ||
        !st_supports_format(st_, blocks, use_of(*target_.resource, PIPE_BIND_RENDER_TARGET)))
      return false;
    // The buffer is addressed in whole texels, each the size of a block. With blocks of 16 bytes
    // an offset of 48 is texel 3, while 40 falls inside a block.
    if (offset_ % block_bytes()) return false;

    const unsigned first = unsigned(target_.box.z);
    const unsigned layers = unsigned(util_level_box(*target_.resource, target_.level).depth);
    // Clamped to the layers that the level has: a depth of 10 from layer 2 of 6 ends at layer 5.
    const unsigned last = std::min(first + unsigned(target_.box.depth), layers) - 1;
    if (first == last || st_.pbo->layered)
      if (draw_layers(blocks, first, last, 0)) return true;
    // Layers drawn before one that fails do no harm, because the caller then stores the whole
    // region again on the CPU.
    for (unsigned layer = first; layer <= last; ++layer)
      if (!draw_layers(blocks, layer, layer, layer - first)) return false;
    return true;
  }

 private:
  unsigned block_bytes() const { return format_block_bytes(target_.resource->format); }

  // Texels of the size of one block.
  pipe_format block_format() const {
    // Unsigned integers pass through sampling and drawing without any change of bits. DXT1 has
    // blocks of 8 bytes and takes four 16-bit channels, DXT5 has 16 and takes four of 32 bits.
    // Other sizes are not drawn.
    switch (block_bytes()) {
      case 2 * sizeof(uint32_t): return PIPE_FORMAT_R16G16B16A16_UINT;
      case 4 * sizeof(uint32_t): return PIPE_FORMAT_R32G32B32A32_UINT;
      default: return PIPE_FORMAT_NONE;
    }
  }

  // Layers `first` to `last`, whose blocks start `skipped` slices into the region's.
  bool draw_layers(pipe_format blocks, unsigned first, unsigned last, unsigned skipped) const {
    const pipe_format stored = target_.resource->format;
    const unsigned size = block_bytes();
    // Positions and sizes are in blocks. For DXT1, x = 8 becomes 2, and a row of 64 texels has 16
    // blocks of 8 bytes, so 128 bytes give a width of 16.
    pbo_addresses addresses{.x = int(unsigned(target_.box.x) / format_block_width(stored)),
                            .y = int(unsigned(target_.box.y) / format_block_height(stored)),
                            .width = unsigned(layout_.copy_bytes_per_row / size),
                            .height = layout_.copy_rows_per_slice,
                            .depth = last - first + 1,
                            .bytes_per_pixel = size,
                            .pixels_per_row = unsigned(layout_.total_bytes_per_row / size),
                            .image_height = layout_.total_rows_per_slice};
    const int64_t start =
        int64_t(offset_ / size) + int64_t(skipped) * addresses.image_height * addresses.pixels_per_row;
    if (!st_pbo_fill_addresses(st_, *ctx_.unpack.buffer->resource, start, addresses)) return false;
    // The view has the uint format in place of the compressed one, which is why by_draw asks for
    // surface_reinterpret_blocks.
    const ref<pipe_surface> surface = ref<pipe_surface>::adopt(ctx_.pipe->create_surface(
        ctx_.pipe, target_.resource.get(), util_surface_template(blocks, target_.level, first, last - first + 1)));
    return surface && st_pbo_upload_by_draw(st_, *surface, addresses, blocks);
  }

  gl_context& ctx_;
  st_context& st_;
  gl_texture_image& image_;
  const pipe_blit_region target_;
  const compressed_pixelstore layout_;
  // Must stay after layout_, since members are initialised in the order of declaration and this
  // one reads layout_.skip_bytes.
  const uint64_t offset_;
};

}  // namespace

void st_tex_sub_image(gl_context& ctx, unsigned, gl_texture_image& image, const pipe_box& region, GLenum format,
                      GLenum type, const void* pixels, const pixelstore_attrib& unpack) {
  // A null pointer with a buffer bound is offset 0 and valid. Without a buffer it means that there
  // are no texels to store.
  if (!image.resource || (!pixels && !unpack.buffer)) return;
  st_settle_pixel_caches(ctx);
  ctx.st->throttle->account(format_image_size(image.pixel_format, region.width, region.height, region.depth));

  // Channels that only the pixel format has must be filled in, which takes the CPU.
  if (!format_is_compressed(image.pixel_format) && image.base_format == format_get_base_format(image.pixel_format)) {
    const texel_upload upload{ctx, image, region, format, type, pixels, unpack};
    // The first way that succeeds ends the upload. Drawing applies just to texels from a pixel
    // buffer, and the direct copy comes before the blit because it needs no temporary texture.
    if (upload.by_draw() || upload.directly() || upload.by_blit()) return;
  }
  // The general path on the CPU. An RGB image stored with an alpha channel, for example, skips the
  // ways above and comes straight here, so that alpha can be filled in.
  store_texsubimage(ctx, image, region, format, type, pixels, unpack);
}

void st_tex_image(gl_context& ctx, unsigned dims, gl_texture_image& image, GLenum format, GLenum type,
                  const void* pixels, const pixelstore_attrib& unpack) {
  // An image without texels is no error and needs no storage.
  if (image.size().is_empty()) return;
  if (!st_alloc_texture_image_buffer(ctx, image, false))
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glTexImage%uD(internalformat=%s)", dims,
                           gl_enum_name(image.internal_format));
  st_tex_sub_image(ctx, dims, image, whole_image(image), format, type, pixels, unpack);
}

// The size in bytes goes unused, because the layout follows from the region and the block format.
void st_compressed_tex_sub_image(gl_context& ctx, unsigned dims, gl_texture_image& image, const pipe_box& region,
                                 GLsizei, const void* data) {
  // Without data or an unpack buffer there is nothing to store: the image keeps undefined contents.
  if (!data && !ctx.unpack.buffer) return;
  st_settle_pixel_caches(ctx);
  // Without a resource there is nothing to draw into, and the blocks are stored by the CPU.
  if (image.resource && compressed_upload(ctx, dims, image, region, data).by_draw()) return;
  store_compressed_texsubimage(ctx, dims, image, region, data, ctx.unpack);
}

void st_compressed_tex_image(gl_context& ctx, unsigned dims, gl_texture_image& image, GLsizei image_size,
                             const void* data) {
  // Returns before anything is allocated, so the image stays as it was.
  if (dims == 1) return report_implementation_problem("Unexpected glCompressedTexImage1D call");
  if (!st_alloc_texture_image_buffer(ctx, image, false))
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glCompressedTexImage%uD", dims);
  st_compressed_tex_sub_image(ctx, dims, image, whole_image(image), image_size, data);
}

// `value` is one texel in the image's own format; null clears to zero bytes. An image without a
// resource is left alone.
void st_clear_tex_sub_image(gl_context& ctx, gl_texture_image& image, const pipe_box& region, const void* value) {
  if (!image.resource) return;
  st_settle_pixel_caches(ctx);
  const pipe_blit_region target = st_image_region(image, slices_of_region(image.texture->target, region));
  const packed_texel zero{};
  // Drivers may lack the hook, in which case the common helper clears the same box.
  const auto clear = ctx.pipe->clear_texture ? ctx.pipe->clear_texture : util_clear_texture_default;
  clear(ctx.pipe, target.resource.get(), target.level, target.box, value ? value : zero.bytes);
}

}  // namespace brelind
