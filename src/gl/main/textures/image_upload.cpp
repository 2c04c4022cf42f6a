// glTexImage and glTexSubImage, and their compressed forms.

#include <cstring>
#include <vector>

#include "gl/formats/internal_formats.h"
#include "gl/main/textures/image_checks.h"
#include "gl/main/textures/image_commands.h"
#include "gl/main/textures/mipmap.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/pixels/pixel_store.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/texture.h"
#include "util/numeric/bits.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// By number of dimensions. Messages name these, whichever form has been called.
constexpr const char* tex_image_names[] = {"", "glTexImage1D", "glTexImage2D", "glTexImage3D"};
constexpr const char* compressed_names[] = {"", "glCompressedTexImage1D", "glCompressedTexImage2D",
                                            "glCompressedTexImage3D"};

// With OES_texture_float and OES_texture_half_float, the type of the data decides the size of the texels.
GLenum adjust_for_oes_float_texture(GLenum format, GLenum type) {
  // Half float has two enum values, and either may arrive. GL_RGBA with GL_FLOAT becomes
  // GL_RGBA32F, and with GL_HALF_FLOAT_OES it becomes GL_RGBA16F, while GL_RGBA with
  // GL_UNSIGNED_BYTE comes back unchanged.
  const bool half = type == GL_HALF_FLOAT_OES || type == GL_HALF_FLOAT;
  if (!half && type != GL_FLOAT) return format;
  switch (format) {
    case GL_ALPHA: return half ? GL_ALPHA16F_ARB : GL_ALPHA32F_ARB;
    case GL_LUMINANCE: return half ? GL_LUMINANCE16F_ARB : GL_LUMINANCE32F_ARB;
    case GL_LUMINANCE_ALPHA: return half ? GL_LUMINANCE_ALPHA16F_ARB : GL_LUMINANCE_ALPHA32F_ARB;
    case GL_RED: return half ? GL_R16F : GL_R32F;
    case GL_RG: return half ? GL_RG16F : GL_RG32F;
    case GL_RGB: return half ? GL_RGB16F : GL_RGB32F;
    case GL_RGBA: return half ? GL_RGBA16F : GL_RGBA32F;
    default: return format;
  }
}

// Whether the image is to be made. For a proxy it never is, and the answer goes into the proxy's image.
bool admit_image(const texture_operand& operand, const char* caller, const image_request& request, pipe_format format) {
  gl_context& ctx = operand.ctx;
  const auto [width, height, depth] = request.size;
  const bool legal = _vorl_legal_texture_dimensions(ctx, operand.target, request.level, request.size, request.border);
  // `&&` keeps illegal dimensions from reaching the driver. The error code below depends on having
  // both answers: illegal dimensions give GL_INVALID_VALUE, and legal ones that do not fit give
  // GL_OUT_OF_MEMORY.
  const bool fits = legal && st_test_proxy_tex_image(ctx, proxy_target(operand.target), 0, request.level, format, 1,
                                                     request.size, operand.texture.get());

  // A proxy shows failure through its cleared image instead of a GL error from here. False is
  // returned even when the image fits, which stops the caller before it allocates or writes
  // anything.
  if (is_proxy_texture_target(operand.target)) {
    gl_texture_image& image = get_or_create_tex_image(*operand.texture, operand.target, request.level);
    if (fits)
      init_teximage_fields(ctx, image, {request.size, request.internal_format, format, 0, true, request.border});
    else
      clear_teximage_fields(ctx, image);
    return false;
  }
  if (!legal)
    return refuse(ctx, GL_INVALID_VALUE, "%s(invalid width=%d or height=%d or depth=%d)", caller, width, height, depth);
  return fits || refuse(ctx, GL_OUT_OF_MEMORY, "%s(image too large: %d x %d x %d, %s format)", caller, width, height,
                        depth, gl_enum_name(request.internal_format));
}

// Makes an upload of the inner image read from data laid out for the bordered one. With 66 x 66
// texels around an inner 64 x 64, rows stay 66 texels apart and reading starts one texel in and
// one row down.
pixelstore_attrib skip_border(pixelstore_attrib unpack, texture_size outer, texture_size inner) {
  if (inner == outer) return unpack;
  // An unset row length or image height would follow the size being uploaded, which is now the
  // inner one, so the outer extent has to be fixed here. Values that the application has set
  // already describe its own layout and are kept.
  if (!unpack.row_length) unpack.row_length = outer.width;
  if (!unpack.image_height) unpack.image_height = outer.height;
  unpack.skip_pixels += (outer.width - inner.width) / 2;
  unpack.skip_rows += (outer.height - inner.height) / 2;
  unpack.skip_images += (outer.depth - inner.depth) / 2;
  return unpack;
}

// Where the images of a three-dimensional source begin, and how far apart they lie.
struct source_images {
  // In bytes from the client's data pointer. The cube map loop alone uses them: a single store
  // gets offset 0, and skipped images are then left to the state tracker.
  int64_t first, stride;
};

// Calls `store(dims, image, region, offset of its data)`: once or, for a cube map taken as six layers, for each face.
template <class Store>
void update_images(const texture_operand& operand, const sub_image_request& request, source_images source,
                   Store store) {
  gl_context& ctx = operand.ctx;
  gl_texture_object& texture = *operand.texture;
  // An empty update succeeds without touching the texture. It must leave before `store` runs,
  // since the compressed caller divides by the depth of the region.
  if (request.size().is_empty()) return;
  // Vertices still queued have to be drawn with the old texels, so they go out before anything is
  // written.
  flush_vertices(ctx);
  const texture_lock lock(ctx);

  const pipe_box& region = request.region;
  if (operand.target != GL_TEXTURE_CUBE_MAP) {
    store(request.dims, *select_tex_image(texture, operand.target, request.level), region, 0);
    return regenerate_automatic_mipmaps(ctx, operand.target, texture, request.level);
  }
  // For a whole cube map, z and depth count faces: z = 2 and depth = 3 update faces 2, 3 and 4
  // from `first`, `first + stride` and `first + 2 * stride`. Each face is stored as a
  // two-dimensional image, and its mipmaps are regenerated after its new texels are in.
  for (GLint i = 0; i < region.depth; ++i) {
    store(2, *texture.image(region.z + i, request.level), box_2d(region.x, region.y, region.width, region.height),
          source.first + i * source.stride);
    regenerate_automatic_mipmaps(ctx, cube_face_target(region.z + i), texture, request.level);
  }
}

// Each level of an image of OES_compressed_paletted_texture is expanded into pixels of the palette's entries, and
// specified as glTexImage2D would specify it, in the base format of the palette. `data` has been checked to hold
// the palette and the indices of every level, packed without padding, the first of two 4-bit indices in the high
// half of its byte.
void paletted_tex_image(const texture_operand& operand, const image_request& request, const palette_layout& palette,
                        const void* data) {
  // The request has been checked as a compressed image, so each level skips `image_checks`. The
  // target test and `admit_image` still run for each level.
  texture_operand unchecked = operand;
  unchecked.checked = false;
  gl_context& ctx = unchecked.ctx;
  // The expanded pixels lie in our own memory without gaps, so the application's skips and row
  // length must not apply to them. The guard puts its unpack state back on every way out.
  const scope_exit restore([&ctx, unpack = std::exchange(ctx.unpack, default_packing)] { ctx.unpack = unpack; });
  const auto* entries = static_cast<const uint8_t*>(data);
  // The palette comes first, with one entry for each possible index: 4-bit indices and 3-byte
  // entries put the indices 3 << 4 = 48 bytes in. Null data leaves `indices` null, and the levels
  // are then defined without contents.
  const uint8_t* indices = entries ? entries + (palette.entry_bytes << palette.index_bits) : nullptr;
  const unsigned index_mask = (1u << palette.index_bits) - 1, indices_per_byte = bits_in<uint8_t> / palette.index_bits;
  std::vector<uint8_t> pixels;
  // A level of zero or less gives the number of the last level in the data, negated: -3 stands for
  // levels 0 to 3.
  for (GLint level = 0; level <= -request.level; ++level) {
    const texture_size size{GLsizei(minify(request.size.width, level)), GLsizei(minify(request.size.height, level)), 1};
    const size_t count = size_t(size.width) * size.height;
    if (indices) {
      pixels.resize(count * palette.entry_bytes);
      for (size_t i = 0; i < count; ++i) {
        // With 4-bit indices, texel 0 is shifted by 4 and texel 1 by 0. With 8-bit indices the
        // shift is 0 for every texel.
        const unsigned shift = (indices_per_byte - 1 - i % indices_per_byte) * palette.index_bits;
        const unsigned index = (indices[i / indices_per_byte] >> shift) & index_mask;
        std::memcpy(&pixels[i * palette.entry_bytes], entries + index * palette.entry_bytes, palette.entry_bytes);
      }
      // Each level starts on a byte of its own: nine 4-bit indices take five bytes, and the last
      // half byte is skipped.
      indices += div_round_up(count, indices_per_byte);
    }
    tex_image(unchecked, {2, level, palette.base_format, size, 0},
              {palette.base_format, palette.entry_type, indices ? pixels.data() : nullptr});
  }
}

// An operand that does not come from a binding may give the cube map itself as its target, and
// `update_images` then treats the faces as layers.
bool takes_whole_cube(const texture_operand& operand) { return operand.named_by != texture_operand::binding; }

}  // namespace

texture_size strip_texture_border(GLenum target, texture_size size, GLint border) {
  // Layers have no border, so the layer axis of an array is left out. A 66 x 66 x 8
  // two-dimensional array with border 1 has two axes and becomes 64 x 64 x 8.
  const unsigned axes = get_texture_dimensions(target) - is_array_texture_target(target);
  return {size.width - 2 * border, size.height - (axes > 1 ? 2 * border : 0), size.depth - (axes > 2 ? 2 * border : 0)};
}

void replace_tex_image(const texture_operand& operand, int level, const image_definition& definition,
                       function_ref<void(gl_texture_image&)> fill) {
  gl_context& ctx = operand.ctx;
  gl_texture_object& texture = *operand.texture;
  flush_vertices(ctx);
  // Callers such as `tex_image` already hold this lock, so it has to remain one that the same
  // context can take again.
  const texture_lock lock(ctx);

  gl_texture_image& image = get_or_create_tex_image(texture, operand.target, level);
  texture.external = false;
  // The old storage goes before the fields are rewritten, so an empty definition does not keep the
  // texels of the image it replaces.
  st_free_texture_image_buffer(ctx, image);
  init_teximage_fields(ctx, image, definition);
  mark_texture_incomplete(ctx, texture);
  update_texture_object_swizzle(ctx, texture);
  if (!definition.size.is_empty()) {
    fill(image);
    regenerate_automatic_mipmaps(ctx, operand.target, texture, level);
    // Allocation and mipmap generation may have tested it in between.
    mark_texture_incomplete(ctx, texture);
  }
  // Comes last, so that framebuffers which render to this image are told about its final
  // definition.
  notify_render_targets(ctx, texture, level, image.face);
}

// The commands below hold the texture lock from their checks on, since another context may change the images that
// they check.

void tex_image(const texture_operand& operand, image_request request, const client_pixels& pixels) {
  gl_context& ctx = operand.ctx;
  const char* caller = tex_image_names[request.dims];
  flush_vertices(ctx);
  const texture_lock lock(ctx);
  if (!operand.accept_target(legal_teximage_target(ctx, request.dims, operand.target), "%s(target=%s)", caller)) return;
  gl_texture_object& texture = *operand.texture;
  if (operand.checked && !image_checks{ctx, texture, operand.target, caller}.tex_image(request, pixels)) return;

  const GLenum given_format = request.internal_format;
  // Only an unsized request, where the internal format repeats the pixel format, takes its size
  // from the type. GL_RGBA16F with GL_RGBA data is left alone.
  if (ctx.is_es() && given_format == pixels.format)
    request.internal_format = adjust_for_oes_float_texture(given_format, pixels.type);
  const pipe_format format = choose_texture_format(ctx, texture, operand.target, request.level, request.internal_format,
                                                   pixels.format, pixels.type);
  if (!admit_image(operand, caller, request, format)) return;

  // Reached only once the image is admitted, so a proxy or a refused request leaves these flags as
  // they were. The format is adjusted for float and half float alone, hence an adjusted type other
  // than GL_FLOAT is half float.
  if (request.level == texture.base_level) {
    const bool adjusted = request.internal_format != given_format;
    texture.is_float = adjusted && pixels.type == GL_FLOAT;
    texture.is_half_float = adjusted && pixels.type != GL_FLOAT;
  }
  // Dimensions were tested with the border included, but the image is defined and stored without
  // it.
  const texture_size size = strip_texture_border(operand.target, request.size, request.border);
  replace_tex_image(operand, request.level, {size, request.internal_format, format}, [&](gl_texture_image& image) {
    st_tex_image(ctx, request.dims, image, pixels.format, pixels.type, pixels.data,
                 skip_border(ctx.unpack, request.size, size));
  });
}

void compressed_tex_image(const texture_operand& operand, const image_request& request,
                          const compressed_pixels& pixels) {
  gl_context& ctx = operand.ctx;
  const char* caller = compressed_names[request.dims];
  flush_vertices(ctx);
  const texture_lock lock(ctx);
  if (!operand.accept_target(legal_teximage_target(ctx, request.dims, operand.target), "%s(target=%s)", caller)) return;
  if (operand.checked &&
      !image_checks{ctx, *operand.texture, operand.target, caller}.compressed_tex_image(request, pixels))
    return;
  // Paletted formats leave here, before a compressed pixel format is looked up, because they are
  // stored as plain pixels.
  if (const palette_layout* palette = paletted_format_layout(request.internal_format))
    return paletted_tex_image(operand, request, *palette, pixels.data);

  const pipe_format format = glenum_to_compressed_format(request.internal_format);
  if (!admit_image(operand, caller, request, format)) return;
  replace_tex_image(
      operand, request.level, {request.size, request.internal_format, format},
      [&](gl_texture_image& image) { st_compressed_tex_image(ctx, request.dims, image, pixels.size, pixels.data); });
}

void tex_sub_image(const texture_operand& operand, const sub_image_request& request, const client_pixels& pixels) {
  gl_context& ctx = operand.ctx;
  flush_vertices(ctx);
  const texture_lock lock(ctx);
  if (!operand.accept_target(legal_texsubimage_target(ctx, request.dims, operand.target, takes_whole_cube(operand))))
    return;
  if (operand.checked &&
      !image_checks{ctx, *operand.texture, operand.target, operand.caller}.tex_sub_image(request, pixels))
    return;
  // With an unpack buffer bound, `data` is an offset into it, and null is the valid offset 0.
  // Without one there is nothing to read. This follows the checks, so that a bad request still
  // raises its error.
  if (!pixels.data && !ctx.unpack.buffer) return;

  const int64_t stride =
      image_image_stride(ctx.unpack, request.region.width, request.region.height, pixels.format, pixels.type);
  // If an image takes 64 bytes and two are skipped, the first face is read at 128 and the next at
  // 192. The product is formed unsigned because signed overflow would be undefined.
  update_images(operand, request, {int64_t(uint64_t(stride) * ctx.unpack.skip_images), stride},
                [&](unsigned dims, gl_texture_image& image, const pipe_box& region, int64_t offset) {
                  st_tex_sub_image(ctx, dims, image, region, pixels.format, pixels.type,
                                   offset_pointer(pixels.data, offset), ctx.unpack);
                });
}

void compressed_tex_sub_image(const texture_operand& operand, const sub_image_request& request, GLenum format,
                              const compressed_pixels& pixels) {
  gl_context& ctx = operand.ctx;
  flush_vertices(ctx);
  const texture_lock lock(ctx);
  const GLenum target = operand.target;
  // A non-zero result from `target_can_be_compressed` counts against the target, despite its name.
  // GL_TEXTURE_3D is let through without asking, as no format is given here to decide it by.
  const bool can_be_compressed = target == GL_TEXTURE_3D || !target_can_be_compressed(ctx, target, GL_NONE);
  // Of compressed updates, only those that name a texture alone take a cube map as six layers: the EXT forms keep to
  // the targets of glCompressedTexSubImage3D.
  const bool whole_cube = operand.named_by == texture_operand::name;
  if (!operand.accept_target(can_be_compressed && legal_texsubimage_target(ctx, request.dims, target, whole_cube),
                             "%s(invalid target %s)"))
    return;
  if (operand.checked &&
      !image_checks{ctx, *operand.texture, target, operand.caller}.compressed_tex_sub_image(request, format, pixels))
    return;
  if (!pixels.data && !ctx.unpack.buffer) return;

  const pipe_format pixel_format = glenum_to_compressed_format(format);
  const compressed_pixelstore volume = compute_compressed_pixelstore(3, pixel_format, request.size(), ctx.unpack);
  const compressed_pixelstore face = compute_compressed_pixelstore(2, pixel_format, request.size(), ctx.unpack);
  // The difference keeps just what the third dimension adds to the skip, namely whole images. The
  // part that a face has in common with the volume is left out of the offset, or it would count
  // twice.
  update_images(operand, request, {int64_t(volume.skip_bytes - face.skip_bytes), int64_t(volume.slice_stride())},
                [&](unsigned dims, gl_texture_image& image, const pipe_box& region, int64_t offset) {
                  // A cube map update of six faces hands on a sixth of the data for each, since a
                  // face's region has depth 1. Otherwise both depths are equal and the size is
                  // passed whole.
                  st_compressed_tex_sub_image(ctx, dims, image, region,
                                              pixels.size / (request.region.depth / region.depth),
                                              offset_pointer(pixels.data, offset));
                });
}

}  // namespace brelind
