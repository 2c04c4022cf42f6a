// glDrawPixels by rendering: the pixels become a texture, drawn as one quad at the raster position with the DrawPixels
// variant of the fragment program, or with a shader that writes depth and stencil. An image larger than the largest
// texture is drawn in tiles. Without stencil export, stencil indices are written into the mapped buffer instead.

#include <algorithm>
#include <cstring>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/pixels/clipping.h"
#include "gl/pixels/mapped_renderbuffer.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/pixels/texstore.h"
#include "gl/pixels/unpack.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/pixels/pixel_path.h"
#include "gl/state_tracker/shaders/variant.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/screen.h"
#include "util/format/access.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// One tile of the application's image, no larger than the largest texture.
struct pixel_image {
  // Both are at least 1, since the loops in st_draw_pixels make no empty tile; image_bytes counts
  // on that when it subtracts one row.
  GLsizei width, height;
  GLenum format, type;
  // This refers to the tile's own copy of the unpack state in st_draw_pixels, so an image must not
  // outlive the loop step that made it.
  const pixelstore_attrib& unpack;
  // The tiles of one call share this pointer. What tells them apart is skip_rows and skip_pixels
  // in unpack. With an unpack buffer bound it is an offset into that buffer, and it must go
  // through map_pbo_source before it is read.
  const void* pixels;
};

// Picks the GL format for the texture when no pipe format matches the client layout exactly.
// Depth, stencil and integer formats are settled first, because for them the type alone would lead
// to a normalised or float colour format. The rest goes by type and falls back when an extension
// is absent: GL_FLOAT gives GL_RGBA32F, else GL_RGBA16_SNORM, else GL_RGBA16.
GLenum internal_format_for(const gl_context& ctx, GLenum format, GLenum type) {
  const bool snorm = ctx.has(gl_extension::EXT_texture_snorm);
  const bool floats = ctx.has(gl_extension::ARB_texture_float);
  switch (format) {
    case GL_DEPTH_COMPONENT:
      switch (type) {
        case GL_UNSIGNED_INT: return GL_DEPTH_COMPONENT32;
        case GL_FLOAT:
          return ctx.has(gl_extension::ARB_depth_buffer_float) ? GL_DEPTH_COMPONENT32F : GL_DEPTH_COMPONENT;
        case GL_UNSIGNED_SHORT: return GL_DEPTH_COMPONENT16;
        default: return GL_DEPTH_COMPONENT;
      }
    case GL_DEPTH_STENCIL:
      return type == GL_FLOAT_32_UNSIGNED_INT_24_8_REV ? GL_DEPTH32F_STENCIL8 : GL_DEPTH24_STENCIL8;
    case GL_STENCIL_INDEX: return GL_STENCIL_INDEX;
    default: break;
  }
  // Integer pixels need an integer texture of the same signedness and width, as a normalised one
  // would rescale the values.
  if (is_integer_format_enum(format)) {
    switch (type) {
      case GL_BYTE: return GL_RGBA8I;
      case GL_UNSIGNED_BYTE: return GL_RGBA8UI;
      case GL_SHORT: return GL_RGBA16I;
      case GL_UNSIGNED_SHORT: return GL_RGBA16UI;
      case GL_INT: return GL_RGBA32I;
      case GL_UNSIGNED_INT: return GL_RGBA32UI;
      default: return GL_RGBA_INTEGER;
    }
  }
  switch (type) {
    case GL_BYTE: return snorm ? GL_RGBA8_SNORM : GL_RGBA16;
    case GL_SHORT:
    case GL_INT: return snorm ? GL_RGBA16_SNORM : GL_RGBA16;
    case GL_UNSIGNED_SHORT:
    case GL_UNSIGNED_INT: return GL_RGBA16;
    case GL_FLOAT:
    case GL_DOUBLE: return floats ? GL_RGBA32F : snorm ? GL_RGBA16_SNORM : GL_RGBA16;
    case GL_HALF_FLOAT: return floats ? GL_RGBA16F : snorm ? GL_RGBA16_SNORM : GL_RGBA16;
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV: return GL_R3_G3_B2;
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: return GL_RGBA4;
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV: return GL_RGB5_A1;
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV: return GL_RGB10_A2;
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV: return GL_RGB565;
    case GL_UNSIGNED_INT_5_9_9_9_REV: return GL_RGB9_E5;
    case GL_UNSIGNED_INT_10F_11F_11F_REV: return GL_R11F_G11F_B10F;
    default: return GL_RGBA8;
  }
}

// The comparison is by bytes, so equal values with different bits, such as 0.0 and -0.0, count as
// different. That costs a new upload but never gives a wrong hit.
bool same_maps(const pixel_map_state& a, const pixel_map_state& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// These are the transfer settings that go into the stored depth and stencil values, so a cached
// texture is right only under the same ones. Colour scale, bias and mapping are absent because
// make_image_texture switches them off while it stores.
drawpix_store_state store_state_of(const pixel_state& pixel) {
  return {pixel.depth_scale, pixel.depth_bias, pixel.index_shift, pixel.index_offset, pixel.map_stencil};
}

// The client bytes that the image covers.
size_t image_bytes(const pixel_image& image) {
  // The last row is counted by its own stride under default_packing and not by the application's,
  // which may step over much longer rows. With a stride of 64, three rows and a last row of 12
  // bytes, the result is 64 * 2 + 12 = 140.
  const ptrdiff_t stride = image_row_stride(image.unpack, image.width, image.format, image.type);
  return size_t(stride) * size_t(image.height - 1) +
         size_t(image_row_stride(default_packing, image.width, image.format, image.type));
}

// Gives the address of the tile's first pixel, with the skips of the unpack state applied.
// Together with image_bytes it bounds the range that the cache copies and compares.
const uint8_t* image_start(const pixel_image& image, const uint8_t* mapped) {
  return static_cast<const uint8_t*>(
      image_address_2d(image.unpack, mapped, image.width, image.height, image.format, image.type, 0, 0));
}

// The cache holds images whose rows are whole, with nothing skipped at their left.
bool cacheable(const pixel_image& image) {
  // Byte swapping is ruled out because entry_matches does not compare it, and an unpack buffer
  // because the pixels are then no client address to compare. Since st_draw_pixels fills in
  // row_length, a tile narrower than the image is not cached: with 5000 pixels in a row and tiles
  // of 4096, neither the part of 4096 nor that of 904 equals 5000.
  const pixelstore_attrib& unpack = image.unpack;
  return (unpack.row_length == 0 || unpack.row_length == image.width) && unpack.skip_pixels == 0 &&
         !unpack.swap_bytes && !unpack.buffer;
}

// The cheap fields come first, and a null texture marks an entry that is empty. An equal pointer
// proves nothing about the contents, as the application may have written new pixels to the same
// memory, so the bytes are compared last.
bool entry_matches(const drawpix_cache_entry& entry, const gl_context& ctx, const pixel_image& image) {
  const pixelstore_attrib& unpack = image.unpack;
  if (entry.width != image.width || entry.height != image.height || entry.format != image.format ||
      entry.type != image.type || entry.pointer != image.pixels || entry.skip_rows != unpack.skip_rows ||
      entry.alignment != unpack.alignment || entry.row_length != unpack.row_length ||
      entry.lsb_first != unpack.lsb_first || !entry.texture || entry.transfer != store_state_of(ctx.pixel) ||
      !same_maps(entry.maps, ctx.pixel_maps))
    return false;
  const size_t size = image_bytes(image);
  // The sizes must agree before memcmp runs, or it could read past the end of the entry's copy.
  return entry.size == size &&
         std::memcmp(entry.bytes.get(), image_start(image, static_cast<const uint8_t*>(image.pixels)), size) == 0;
}

ref<pipe_resource> find_cached(st_pixel_path& path, const pixel_image& image) {
  for (drawpix_cache_entry& entry : path.drawpix_cache)
    if (entry_matches(entry, *path.st.ctx, image)) {
      // A hit takes the newest age, which makes remember replace the entry that has gone unused
      // for longest.
      entry.age = ++path.drawpix_age;
      return entry.texture;
    }
  return nullptr;
}

void remember(st_pixel_path& path, const pixel_image& image, const ref<pipe_resource>& texture) {
  // The entry with the lowest age is the one to replace.
  drawpix_cache_entry& entry = *std::ranges::min_element(path.drawpix_cache, {}, &drawpix_cache_entry::age);
  const size_t size = image_bytes(image);
  // Clearing first drops the old texture and bytes. If the allocation below fails, the entry stays
  // without a texture, so entry_matches rejects it and the draw goes on uncached.
  entry = {};
  entry.bytes.reset(new (std::nothrow) uint8_t[size]);
  if (!entry.bytes) return;
  std::memcpy(entry.bytes.get(), image_start(image, static_cast<const uint8_t*>(image.pixels)), size);
  entry.width = image.width;
  entry.height = image.height;
  entry.format = image.format;
  entry.type = image.type;
  entry.skip_rows = image.unpack.skip_rows;
  entry.alignment = image.unpack.alignment;
  entry.row_length = image.unpack.row_length;
  entry.lsb_first = image.unpack.lsb_first;
  entry.pointer = image.pixels;
  entry.maps = path.st.ctx->pixel_maps;
  entry.transfer = store_state_of(path.st.ctx->pixel);
  entry.size = size;
  entry.texture = texture;
  entry.age = ++path.drawpix_age;
}

// An exact match of the client's layout is preferred, because the pixels can then be stored
// without conversion. Otherwise internal_format_for names a format that can hold them. The result
// may be none, which make_image_texture turns into a null texture.
pipe_format choose_image_format(const st_pixel_path& path, const pixel_image& image) {
  const st_context& st = path.st;
  const format_use use{PIPE_BIND_SAMPLER_VIEW, path.texture_target};
  const pipe_format exact = st_choose_matching_format(st, {image.format, image.type, image.unpack.swap_bytes}, use);
  return exact ? exact
               : st_choose_pipe_format(st, internal_format_for(*st.ctx, image.format, image.type), use,
                                       {image.format, image.type, image.unpack.swap_bytes});
}

// Stores the pixels as they are: the pixel-transfer operations on colours belong to the fragment variant.
ref<pipe_resource> make_image_texture(st_pixel_path& path, const pixel_image& image) {
  st_context& st = path.st;
  gl_context& ctx = *st.ctx;
  const pipe_format format = choose_image_format(path, image);
  if (!format) return nullptr;
  // The mapping must last until remember has run, since both the store and the cache copy read
  // from it.
  const pbo_mapping source = map_pbo_source(ctx, image.unpack, image.pixels);
  if (!source) return nullptr;
  ref<pipe_resource> texture = st_texture_create(
      st, st_texture_template(path.texture_target, format, {image.width, image.height, 1}, PIPE_BIND_SAMPLER_VIEW));
  if (!texture) return nullptr;

  pipe_transfer* transfer = nullptr;
  // The old contents may be discarded because the store covers the whole texture.
  void* data = st.pipe->texture_map(st.pipe, texture.get(), 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_WHOLE_RESOURCE,
                                    box_2d(0, 0, image.width, image.height), &transfer);
  if (!data) return nullptr;
  pixel_state& pixel = ctx.pixel;
  // texstore_image reads the transfer state from the context, so the colour operations are made
  // neutral for this one call; otherwise they would apply here and again in the fragment variant.
  // Depth scale and bias, index shift and offset and the stencil map stay in force, as the shaders
  // that write depth and stencil do not apply them.
  const pixel_state saved = pixel;
  pixel.scale = {1, 1, 1, 1};
  pixel.bias = {};
  pixel.map_color = false;
  const bool stored = texstore_image(
      ctx, 2, {{static_cast<uint8_t*>(data), ptrdiff_t(transfer->stride)}, format, format_get_base_format(format)},
      image.width, image.height, image.format, image.type, source.data(), image.unpack);
  // The state is restored and the texture unmapped before the result is checked, so a failed store
  // leaves neither behind.
  pixel = saved;
  st.pipe->texture_unmap(st.pipe, transfer);
  if (!stored) return nullptr;
  if (cacheable(image))
    remember(path, {image.width, image.height, image.format, image.type, image.unpack, source.data()}, texture);
  return texture;
}

// Stencil indices, and the depth with them, written into the draw buffer on the CPU. Zoom is not applied.
void draw_stencil_on_cpu(gl_context& ctx, GLint x, GLint y, const pixel_image& image) {
  const gl_framebuffer& framebuffer = *ctx.draw_buffer;
  // Without a stencil buffer nothing is drawn, not even the depth of a GL_DEPTH_STENCIL image.
  gl_renderbuffer* stencil = framebuffer.renderbuffer(BUFFER_STENCIL);
  if (!stencil) return;
  const bool with_depth = image.format == GL_DEPTH_STENCIL;
  if (ctx.pixel.zoom_x != 1 || ctx.pixel.zoom_y != 1)
    gl_warning(&ctx, "Brelind glDrawPixels(GL_STENCIL) with zoom not complete");

  // Clipping moves the skips in this copy and shrinks rect with them, so rows and columns below
  // count from the first visible pixel. The source is still mapped with the image's own unpack
  // state.
  pixelstore_attrib unpack = image.unpack;
  pixel_rect rect{x, y, image.width, image.height};
  if (!clip_to_bounds({framebuffer.xmin, framebuffer.ymin, framebuffer.xmax, framebuffer.ymax}, rect, unpack)) return;
  const pbo_mapping source = map_pbo_source(ctx, image.unpack, image.pixels);
  if (!source) return;

  const pipe_format format = stencil->format;
  // Stencil bits outside the write mask, and the depth that is not drawn, are read and kept.
  const auto write_mask = uint8_t(ctx.stencil.faces[STENCIL_FRONT].write_mask);
  // With a mask of 0x0f, or with GL_STENCIL_INDEX on a format that also has depth, the buffer is
  // mapped for reading too. With a mask of 0xff and GL_DEPTH_STENCIL, writing is enough.
  const bool keeps_bits = write_mask != UINT8_MAX || (format_has_depth(format) && !with_depth);
  const GLbitfield access = GL_MAP_WRITE_BIT | (keeps_bits ? GL_MAP_READ_BIT : 0);
  const mapped_renderbuffer_rect dst(ctx, framebuffer, stencil, rect, access);
  if (!dst) return;
  const auto width = size_t(rect.width);
  // One allocation serves two rows: the first half holds the new indices, the second is the
  // scratch space in which st_store_stencil_row reads the old ones.
  std::unique_ptr<uint8_t[]> stencil_row(new (std::nothrow) uint8_t[2 * width]);
  std::unique_ptr<uint32_t[]> depth_row(with_depth ? new (std::nothrow) uint32_t[width] : nullptr);
  if (!stencil_row || (with_depth && !depth_row)) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glDrawPixels()");

  const pixel_format_pack_record& pack = pixel_format_pack_description(format);
  for (GLsizei row = 0; row < rect.height; ++row) {
    // The row stride comes from row_length, which st_draw_pixels has made nonzero, so passing the
    // clipped width does not change it.
    const void* src =
        image_address_2d(unpack, source.data(), rect.width, rect.height, image.format, image.type, row, 0);
    const std::span values(stencil_row.get(), width);
    unpack_stencil_span(ctx, values, image.type, src, unpack);
    st_store_stencil_row(format, dst.row(row), values, write_mask, stencil_row.get() + width);
    // The depth goes in after the stencil of the same row, through 32-bit normalised values. A
    // format with no packer for depth gets its stencil alone.
    if (with_depth && pack.pack_z_32unorm) {
      _vorl_unpack_depth_span(ctx, {depth_row.get(), width}, image.type, src, unpack);
      pack.pack_z_32unorm(dst.row(row), 0, depth_row.get(), 0, unsigned(rect.width), 1);
    }
  }
}

// A view that reads each client component where the texture stores it, for images stored as they came.
void draw_image(st_context& st, float x, float y, const pixel_image& image) {
  gl_context& ctx = *st.ctx;
  st_pixel_path& path = st_get_pixel_path(st);
  const bool write_stencil = image.format == GL_STENCIL_INDEX || image.format == GL_DEPTH_STENCIL;
  const bool write_depth = image.format == GL_DEPTH_STENCIL || image.format == GL_DEPTH_COMPONENT;
  // Only stencil needs the export, so images of depth alone go on to the quad. The window position
  // loses its fraction here.
  if (write_stencil && !st.screen->caps.shader_stencil_export)
    return draw_stencil_on_cpu(ctx, GLint(x), GLint(y), image);

  // The lookup reads client memory, so it must not run before cacheable has ruled out an unpack
  // buffer.
  ref<pipe_resource> texture = cacheable(image) ? find_cached(path, image) : nullptr;
  if (!texture) texture = make_image_texture(path, image);
  if (!texture) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glDrawPixels");

  shader_handle fragment_shader;
  const st_fp_variant* variant = nullptr;
  // Depth and stencil images use a built-in shader and leave the variant null, which later also
  // selects fixed slots and no program. For colours the variant is fetched, and its constants
  // uploaded, before the quad is drawn.
  if (write_depth || write_stencil) {
    fragment_shader = st_get_pixel_shader(path, depth_stencil_writer(write_depth, write_stencil));
  } else {
    variant = get_drawpix_fp_variant(st, image.format == GL_COLOR_INDEX);
    if (!variant) return;
    fragment_shader = variant->driver_shader;
  }

  std::array<ref<pipe_sampler_view>, textured_quad::max_views> views;
  unsigned count = 0;
  // The order of the views must fit the slots passed below: the image is first and the stencil
  // view or the pixel maps second. The built-in shader samples stencil from slot 1 even when it
  // writes no depth, so the first view is needed for GL_STENCIL_INDEX as well.
  views[count++] = st_pixel_texture_view(st, *texture, texture->format);
  if (write_stencil)
    views[count++] = st_pixel_texture_view(st, *texture, stencil_view_format(texture->format));
  else if (variant && variant->key.pixel_maps)
    if (pipe_sampler_view* maps = st_pixel_map_view(path)) views[count++].reset(maps);
  if (!std::ranges::all_of(std::span(views).first(count), &ref<pipe_sampler_view>::operator bool))
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glDrawPixels");

  // The application's program is passed on so that its own textures stay bound beside the image; a
  // null program means the quad's views are the only ones.
  const gl_program* program = variant ? ctx.program.drawing_program[VORL_SHADER_FRAGMENT].get() : nullptr;
  draw_textured_quad(
      st, {.x = x,
           .y = y,
           .z = ctx.current.raster.position[2],
           .width = image.width,
           .height = image.height,
           .zoom_x = ctx.pixel.zoom_x,
           .zoom_y = ctx.pixel.zoom_y,
           .views = std::span(views).first(count),
           .fragment_shader = fragment_shader,
           .program = program,
           .slots = variant ? std::array{variant->drawpixels_sampler, variant->pixel_map_sampler} : std::array{0u, 1u},
           .color = ctx.current.raster.color,
           .scissor = bool(ctx.scissor.enabled & 1),
           .clamp_color = pixel_clamp_color(st),
           .write_depth = write_depth,
           .write_stencil = write_stencil});
}

}  // namespace

void st_draw_pixels(gl_context& ctx, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                    const pixelstore_attrib& unpack, const void* pixels) {
  st_context& st = *ctx.st;
  // The order matters here. The buffer's bounds must be current before anything is clipped to
  // them, pending bitmaps must land beneath these pixels, and the cached read-back is dropped
  // because the framebuffer is about to change.
  update_draw_buffer_bounds(ctx.scissor, *ctx.draw_buffer);
  if (st.bitmaps_pending) flush_bitmap_cache(ctx);
  st_invalidate_readpix_cache(ctx);
  st_validate_state(ctx, ATOMS_FOR_DRAW_WITHOUT_ARRAYS);

  pixelstore_attrib store = unpack;
  pixel_rect rect{x, y, width, height};
  const float zoom_x = ctx.pixel.zoom_x, zoom_y = ctx.pixel.zoom_y;
  // Clipping moves whole source pixels, so it is done only where one source pixel covers one
  // window pixel. A zoomed image goes on whole.
  if (zoom_x == 1 && zoom_y == 1 && !clip_drawpixels(*ctx.draw_buffer, zoom_y, rect, store)) return;

  // Larger images are drawn in tiles, each from its own part of the application's rows.
  const GLsizei tile = GLsizei(std::max(ctx.consts.max_texture_size, 1u));
  // This takes the width argument and not rect.width, which may have been clipped: the
  // application's rows are still as long as they were.
  if (store.row_length == 0) store.row_length = width;
  // A tile is at least 1, so both loops advance. With a width or height of 0 they do not run.
  for (GLsizei row = 0; row < rect.height; row += tile)
    for (GLsizei column = 0; column < rect.width; column += tile) {
      // Each tile moves the skips in the source and the zoomed position in the window. With tiles
      // of 4096, a width of 5000, a zoom of 2 and x at 10, the second tile skips 4096 more pixels,
      // is 904 wide and starts at 10 + 4096 * 2 = 8202.
      pixelstore_attrib part = store;
      part.skip_rows += row;
      part.skip_pixels += column;
      const pixel_image image{
          std::min(tile, rect.width - column), std::min(tile, rect.height - row), format, type, part, pixels};
      draw_image(st, float(rect.x) + float(column) * zoom_x, float(rect.y) + float(row) * zoom_y, image);
    }
}

}  // namespace brelind
