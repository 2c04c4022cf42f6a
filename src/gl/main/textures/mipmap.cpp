/*
 * Generates the mipmap chain of a texture. The commands resolve their texture into an operand and
 * pass it to generate_texture_mipmap, which checks it, takes the texture lock and calls the state
 * tracker, once per face for a cube map. The CPU path, generate_mipmap, first has
 * prepare_mipmap_levels define the levels below the base and then fills each from the one above,
 * so levels must be made in ascending order. Uncompressed levels are filtered between mappings of
 * the two images, while compressed ones are filtered as decoded texels that are carried from level
 * to level. The functions declared in the header take no lock and rely on the caller holding it.
 */
#include "gl/main/textures/mipmap.h"

#include <optional>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/textures/box_filter.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/texture.h"
#include "util/format/compressed.h"

namespace brelind {
namespace {

// An image as a stack of two-dimensional slices.
texture_size slices_of(const gl_texture_image& image) {
  // A 1D array keeps its layers in the height. Seen as 64x1 with 6 slices instead of 64x6, its
  // layers are filtered one by one and never averaged together.
  return image.texture->target == GL_TEXTURE_1D_ARRAY ? texture_size{image.width, 1, image.height} : image.size();
}

// Filters a level of an uncompressed image into the next, slice by slice, through mappings of both.
bool filter_level(gl_context& ctx, gl_texture_image& src, gl_texture_image& dst) {
  const texture_size size = slices_of(src), dst_size = slices_of(dst);
  // Two source slices are averaged only when the depth shrinks, as in a 3D texture. From depth 5
  // to 2, the results use slices 0 and 1, then 2 and 3, and slice 4 is not read. Array layers keep
  // their number and go one to one.
  const unsigned step = size.depth > dst_size.depth ? 2 : 1;
  for (unsigned slice = 0; slice < unsigned(dst_size.depth); ++slice) {
    // Declared inside the loop so that the source mappings outlive the filtering of this slice,
    // whose `rows` point into them, and are gone before the next slice is mapped.
    std::optional<mapped_texture_slice> sources[2];
    const_pixel_rows rows[2];
    for (unsigned i = 0; i < step; ++i)
      if (!(rows[i] = sources[i].emplace(ctx, src, slice * step + i, pixel_rect{0, 0, size.width, size.height},
                                         GL_MAP_READ_BIT)))
        return false;
    const mapped_texture_slice result(ctx, dst, slice, {0, 0, dst_size.width, dst_size.height}, GL_MAP_WRITE_BIT);
    // Giving up here leaves the slices already written as they are; the caller reports the
    // failure.
    if (!result) return false;
    box_filter_slice(dst.pixel_format, {rows, step}, size.width, size.height, result);
  }
  return true;
}

// The slices of a level of a compressed image, decoded. Each level is filtered from the decoded texels of the level
// above as the filter made them, not from that level's encoding, whose loss would pass down the chain.
struct decoded_level {
  // The order of these members matters: the constructor derives the stride from the format and
  // sizes the slices by the stride, and members are initialised in the order of declaration.
  pipe_format format = PIPE_FORMAT_NONE;
  texture_size size;
  size_t stride = 0;
  std::vector<std::vector<uint8_t>> slices;

  decoded_level(pipe_format compressed, texture_size of)
      : format(format_decoded_format(compressed)),
        size(of),
        stride(format_stride(format, of.width)),
        slices(of.depth, std::vector<uint8_t>(stride * of.height)) {}
  // Points into this object's own storage, so the rows must not be used after the level is
  // replaced or destroyed.
  pixel_rows rows(unsigned slice) { return {slices[slice].data(), ptrdiff_t(stride)}; }
};

// Returns nothing when the format cannot be decoded or a slice cannot be mapped. Only the first
// source level goes through here; later ones come from filter_compressed_level.
std::optional<decoded_level> decode_level(gl_context& ctx, gl_texture_image& image) {
  if (format_decoded_format(image.pixel_format) == PIPE_FORMAT_NONE) return std::nullopt;
  decoded_level level(image.pixel_format, slices_of(image));
  for (unsigned slice = 0; slice < level.slices.size(); ++slice) {
    const mapped_texture_slice mapping(ctx, image, slice, {0, 0, level.size.width, level.size.height}, GL_MAP_READ_BIT);
    if (!mapping) return std::nullopt;
    format_decompress_rect(image.pixel_format, level.slices[slice].data(), level.stride, mapping.data, mapping.stride,
                           level.size.width, level.size.height);
  }
  return level;
}

// Filters `src`, the decoded level above `dst`, into `dst`, which it encodes, and leaves the decoded result in `src`.
bool filter_compressed_level(gl_context& ctx, decoded_level& src, gl_texture_image& dst) {
  // generate_mipmap has checked that `dst` is defined with the source's pixel format, so both
  // levels decode to the same format and one filter call can serve both.
  decoded_level result(dst.pixel_format, slices_of(dst));
  const unsigned step = src.size.depth > result.size.depth ? 2 : 1;
  for (unsigned slice = 0; slice < result.slices.size(); ++slice) {
    // With a step of 1 the second entry repeats the first, because slice * 2 + 1 would run past
    // the end: slice 5 of 6 would ask for slice 11. The filter is handed only `step` entries.
    const const_pixel_rows rows[2] = {src.rows(slice * step), src.rows(step == 2 ? slice * 2 + 1 : slice)};
    box_filter_slice(src.format, {rows, step}, src.size.width, src.size.height, result.rows(slice));
    const mapped_texture_slice mapping(ctx, dst, slice, {0, 0, result.size.width, result.size.height},
                                       GL_MAP_WRITE_BIT);
    if (!mapping || !format_compress_rect(dst.pixel_format, mapping.data, mapping.stride, result.slices[slice].data(),
                                          result.stride, result.size.width, result.size.height))
      return false;
  }
  // Replaced only after all slices are done, since each of them reads from the old level.
  src = std::move(result);
  return true;
}

// Reports the first failure found, in the order cube completeness, presence of the base image,
// format. It runs only for operands that are to be checked.
bool check_base_image(gl_context& ctx, const gl_texture_object& texture, const gl_texture_image* base,
                      const char* caller) {
  if (texture.target == GL_TEXTURE_CUBE_MAP && !cube_texture_complete(texture))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(incomplete cube map)", caller);
  if (!base) return refuse(ctx, GL_INVALID_OPERATION, "%s(zero size base image)", caller);
  // OpenGL ES 2 refuses every compressed base image; an ASTC one, whose format no context generates mipmaps of, by its
  // format first. OpenGL ES 3 refuses them all by their format, as formats that it cannot render to.
  const pipe_format stored = base->pixel_format;
  if (!ctx.is_desktop() && !ctx.is_es(30) && format_is_compressed(stored) &&
      format_get_layout(stored) != gl_format_layout::astc)
    return refuse(ctx, GL_INVALID_OPERATION, "generate mipmaps on compressed texture");
  return is_mipmap_format_ok(ctx, base->internal_format) ||
         refuse(ctx, GL_INVALID_OPERATION, "%s(invalid internal format %s)", caller,
                gl_enum_name(base->internal_format));
}

void generate_texture_mipmap(const texture_operand& operand) {
  gl_context& ctx = operand.ctx;
  if (!operand.accept_target(is_legal_mipmap_target(ctx, operand.target))) return;
  gl_texture_object& texture = *operand.texture;
  // Nothing lies below the base level, so this is a silent success, decided even before the base
  // image is checked.
  if (texture.base_level >= texture.max_level) return;
  // The base level may lie beyond the levels a texture can hold, and then there is no image to
  // fetch. Checked commands report that as an error; unchecked ones return at the test for null
  // below.
  const gl_texture_image* base = texture.base_level < int(MAX_TEXTURE_LEVELS) ? texture.base_image() : nullptr;
  if (operand.checked && !check_base_image(ctx, texture, base, operand.caller)) return;
  if (!base || base->size().is_empty()) return;

  // Vertices still queued were meant to be drawn with the old texels, so they go out before the
  // levels change.
  flush_vertices(ctx);
  const texture_lock lock(ctx);
  texture.external = false;
  if (texture.target != GL_TEXTURE_CUBE_MAP) return st_generate_texture_mipmaps(ctx, texture.target, texture);
  for (unsigned face = 0; face < NUM_CUBE_FACES; ++face)
    st_generate_texture_mipmaps(ctx, cube_face_target(face), texture);
}

}  // namespace

// Refuses targets the context does not know and those limited to a single level.
bool is_legal_mipmap_target(const gl_context& ctx, GLenum target) {
  return tex_target_to_index(ctx, target) >= 0 && max_texture_levels(ctx, target) > 1;
}

// For OpenGL ES 3 an unsized colour format passes, and a sized one must be both renderable and
// filterable, so GL_RGBA8UI, which cannot be filtered, fails.
bool is_mipmap_format_ok(const gl_context& ctx, GLenum format) {
  if (ctx.is_es(30))
    return (is_unsized_format_enum(format) && is_color_format_enum(format)) ||
           (is_es3_color_renderable(ctx, format) && is_es3_texture_filterable(ctx, format));
  // The levels of a compressed format are encoded again once filtered.
  const pipe_format compressed = glenum_to_compressed_format(format);
  // Plain depth formats pass; integer, stencil and packed depth-stencil ones do not. A compressed
  // format passes only if there is an encoder for it.
  return !is_integer_format_enum(format) && !is_depthstencil_format_enum(format) && !is_stencil_format_enum(format) &&
         (compressed == PIPE_FORMAT_NONE || format_can_compress(compressed));
}

void prepare_mipmap_levels(gl_context& ctx, gl_texture_object& texture, int base_level, int last_level) {
  const gl_texture_image* base = texture.image(0, base_level);
  // An immutable texture got its levels when its storage was allocated, and they must not be
  // redefined.
  if (!base || texture.immutable) return;
  image_definition definition{base->size(), base->internal_format, base->pixel_format};
  // The condition also shrinks `definition.size` to that of the current level, so it must run
  // exactly once per level. From 8x4 the levels are 4x2, 2x1 and 1x1, after which it ends the
  // loop.
  for (int level = base_level + 1; level <= last_level && next_mipmap_level_size(texture.target, definition.size);
       ++level) {
    for (unsigned face = 0; face < texture_face_count(texture.target); ++face) {
      gl_texture_image& image = get_or_create_tex_image(texture, cube_face_target(face), level);
      // A level that already fits keeps its storage, and the texture is not marked incomplete on
      // its account.
      if (image.is_defined_as(definition)) continue;
      st_free_texture_image_buffer(ctx, image);
      init_teximage_fields(ctx, image, definition);
      // The generation reports a level that has no storage.
      st_alloc_texture_image_buffer(ctx, image, false);
      mark_texture_incomplete(ctx, texture);
      notify_render_targets(ctx, texture, level, face);
    }
  }
}

void generate_mipmap(gl_context& ctx, GLenum target, gl_texture_object& texture) {
  // `end` is one past the last level to fill, whereas prepare_mipmap_levels takes the last level
  // itself. With base 0 and end 4, levels 1, 2 and 3 are made.
  const int end = mipmap_max_level(texture, target);
  prepare_mipmap_levels(ctx, texture, texture.base_level, end - 1);
  std::optional<decoded_level> decoded;  // of the source level, when the images are compressed
  for (int level = texture.base_level + 1; level < end; ++level) {
    gl_texture_image& src = *select_tex_image(texture, target, level - 1);
    gl_texture_image* dst = select_tex_image(texture, target, level);
    // The levels follow the first face, with which this one need not agree under GL_GENERATE_MIPMAP.
    image_definition expected{src.size(), src.internal_format, src.pixel_format};
    next_mipmap_level_size(target, expected.size);
    // Stops without an error; the levels filled so far stay.
    if (!dst || !dst->is_defined_as(expected)) return;
    bool filtered;
    if (!format_is_compressed(src.pixel_format)) {
      filtered = filter_level(ctx, src, *dst);
    } else {
      // Decoded once, from the base level. From then on filter_compressed_level leaves each result
      // here as the next source.
      if (!decoded) decoded = decode_level(ctx, src);
      filtered = decoded && filter_compressed_level(ctx, *decoded, *dst);
    }
    if (!filtered) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "mipmap generation");
  }
}

// Acts only on a change to the base level, and only if there is a level below it. The image at
// `level` must exist, as its format is read without a test for null.
void regenerate_automatic_mipmaps(gl_context& ctx, GLenum target, gl_texture_object& texture, int level) {
  if (texture.generate_mipmap && level == texture.base_level && level < texture.max_level &&
      is_mipmap_format_ok(ctx, select_tex_image(texture, target, level)->internal_format))
    st_generate_texture_mipmaps(ctx, target, texture);
}

// `V` travels in the operand as its `checked` flag, which decides whether check_base_image runs.
template <validation V>
void glGenerateMipmap(GLenum target) {
  generate_texture_mipmap(bound_texture(target, __func__, V));
}

template <validation V>
void glGenerateTextureMipmap(GLuint texture) {
  generate_texture_mipmap(named_texture(texture, __func__, V));
}

void glGenerateTextureMipmapEXT(GLuint texture, GLenum target) {
  generate_texture_mipmap(ext_texture(texture, target, __func__));
}

void glGenerateMultiTexMipmapEXT(GLenum texunit, GLenum target) {
  generate_texture_mipmap(unit_texture(texunit, target, __func__));
}

}  // namespace brelind
