// Writes the application's texels into texture images, by the cheapest way that their layout allows.
#include "gl/main/context/context.h"
#include "gl/main/formats/format_info.h"
#include "gl/main/pixels/pixel_buffer.h"
#include "gl/main/pixels/texstore.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/textures/pbo.h"
#include "gl/state_tracker/textures/resources.h"
#include "gl/state_tracker/textures/staging.h"
#include "pipe/auxiliary/blit/cpu_clear.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/upload_throttle.h"

namespace brelind {
namespace {

// Whether the channels stand where RGBA order puts them, or are missing.
bool keeps_rgba_order(const format_description& description) {
  for (unsigned i = 0; i < 4; ++i) {
    const uint8_t selector = description.swizzle[i];
    if (selector != FORMAT_SWIZZLE_X + i && selector != (i < 3 ? FORMAT_SWIZZLE_0 : FORMAT_SWIZZLE_1)) return false;
  }
  return true;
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

  const pipe_blit_region target = st_image_region(image, slices_of_region(image.texture->target, region));
  const bool multisampled = target.resource->nr_samples > 1;

  bool needs_no_conversion_to(pipe_format stored) const {
    return texstore_can_use_memcpy(ctx, format_get_base_format(stored), stored, format, type, unpack);
  }

  bool write(const pipe_blit_region& to) const {
    const pbo_mapping source = map_pbo_source(ctx, unpack, pixels);
    if (!source) return false;
    const client_slices slices(image.texture->target, unpack, region, format, type);
    ctx.pipe->texture_subdata(ctx.pipe, to.resource, to.level, 0, to.box, source.data() + slices.offset,
                              slices.row_stride, slices.slice_stride);
    return true;
  }

  bool directly() const { return !multisampled && needs_no_conversion_to(image.pixel_format) && write(target); }

  // From a bound pixel buffer, which the driver samples and converts as it draws.
  bool by_draw() const {
    st_context& st = *ctx.st;
    if (!unpack.buffer || !prefers_blit_transfers(st) || !st_get_pbo_state(st).upload_ok) return false;
    const st_pbo_state& pbo = *st.pbo;
    const pipe_box box = target.box;
    if (box.depth != 1 && !pbo.layered) return false;
    pipe_format source = st_choose_matching_format(st, {format, type, unpack.swap_bytes}, {0});
    source = source ? format_to_linear(source) : source;
    const format_description& description = pixel_format_description(source);
    if (!source || description.layout != FORMAT_LAYOUT_PLAIN || description.colorspace != FORMAT_COLORSPACE_RGB)
      return false;
    // Buffers in another channel order would need the destination reordered to match.
    if (pbo.rgba_only_views && !keeps_rgba_order(description)) return false;
    const pipe_format destination = st_transfer_view_format(target.format);
    if (!st_supports_format(st, source, {PIPE_BIND_SAMPLER_VIEW, PIPE_BUFFER}) ||
        !st_supports_format(st, destination, use_of(*target.resource, PIPE_BIND_RENDER_TARGET)))
      return false;

    pbo_addresses addresses{.x = box.x,
                            .y = box.y,
                            .width = unsigned(box.width),
                            .height = unsigned(box.height),
                            .depth = unsigned(box.depth),
                            .bytes_per_pixel = format_block_bytes(source)};
    if (!st_pbo_fill_addresses_from_packing(st, image.texture->target, image.texture->target == GL_TEXTURE_3D, unpack,
                                            pixels, addresses))
      return false;
    pipe_surface* surface = ctx.pipe->create_surface(
        ctx.pipe, target.resource, util_surface_template(destination, target.level, box.z, box.depth));
    if (!surface) return false;
    const bool drawn = st_pbo_upload_by_draw(st, *surface, addresses, source);
    ref_release(surface);
    return drawn;
  }

  bool by_blit() const {
    const st_context& st = *ctx.st;
    if (!prefers_blit_transfers(st) && !multisampled) return false;
    pipe_blit_region dst = target;
    dst.format = st_transfer_view_format(dst.format);
    if (!st_supports_format(st, dst.format, use_of(*dst.resource, st_attachment_binding(dst.format)))) return false;
    const pipe_format staged =
        st_choose_matching_format(st, {format, type, unpack.swap_bytes}, {PIPE_BIND_SAMPLER_VIEW});
    if (!staged || !needs_no_conversion_to(staged) || format_is_pure_sint(staged) != format_is_pure_sint(dst.format))
      return false;

    const staging_texture staging(st, staged, dst.box, PIPE_BIND_SAMPLER_VIEW);
    if (!staging.resource || !write(staging)) return false;
    ctx.pipe->blit(ctx.pipe, {.dst = dst,
                              .src = staging,
                              .mask = st_get_blit_mask(format, image.base_format),
                              .filter = PIPE_TEX_FILTER_NEAREST});
    return true;
  }
};

}  // namespace

void st_tex_sub_image(gl_context& ctx, unsigned, gl_texture_image& image, const pipe_box& region, GLenum format,
                      GLenum type, const void* pixels, const pixelstore_attrib& unpack) {
  if (!image.resource || (!pixels && !unpack.buffer)) return;
  st_settle_pixel_caches(ctx);
  ctx.st->throttle->account(format_image_size(image.pixel_format, region.width, region.height, region.depth));

  // Channels that only the pixel format has must be filled in, which takes the CPU.
  if (!format_is_compressed(image.pixel_format) && image.base_format == format_get_base_format(image.pixel_format)) {
    const texel_upload upload{ctx, image, region, format, type, pixels, unpack};
    if (upload.by_draw() || upload.directly() || upload.by_blit()) return;
  }
  store_texsubimage(ctx, image, region, format, type, pixels, unpack);
}

void st_tex_image(gl_context& ctx, unsigned dims, gl_texture_image& image, GLenum format, GLenum type,
                  const void* pixels, const pixelstore_attrib& unpack) {
  if (st_alloc_texture_image_buffer(ctx, image))
    st_tex_sub_image(ctx, dims, image, whole_image(image), format, type, pixels, unpack);
}

void st_compressed_tex_sub_image(gl_context& ctx, unsigned dims, gl_texture_image& image, const pipe_box& region,
                                 GLsizei, const void* data) {
  st_settle_pixel_caches(ctx);
  store_compressed_texsubimage(ctx, dims, image, region, data);
}

void st_compressed_tex_image(gl_context& ctx, unsigned dims, gl_texture_image& image, GLsizei image_size,
                             const void* data) {
  if (dims == 1) return report_implementation_problem("Unexpected glCompressedTexImage1D call");
  if (st_alloc_texture_image_buffer(ctx, image))
    st_compressed_tex_sub_image(ctx, dims, image, whole_image(image), image_size, data);
}

void st_clear_tex_sub_image(gl_context& ctx, gl_texture_image& image, const pipe_box& region, const void* value) {
  if (!image.resource) return;
  st_settle_pixel_caches(ctx);
  const pipe_blit_region target = st_image_region(image, slices_of_region(image.texture->target, region));
  const packed_texel zero{};
  const auto clear = ctx.pipe->clear_texture ? ctx.pipe->clear_texture : util_clear_texture_default;
  clear(ctx.pipe, target.resource, target.level, target.box, value ? value : zero.bytes);
}

}  // namespace brelind
