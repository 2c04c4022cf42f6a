// glGetTexImage and glGetCompressedTexImage in all their forms.

#include <array>
#include <optional>
#include <utility>

#include "gl/formats/format_info.h"
#include "gl/formats/format_validation.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/pixels/pixel_store_commands.h"
#include "gl/main/textures/region_axes.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/pixels/client_image.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/texture.h"
#include "util/format/compressed.h"

namespace brelind {
namespace {

// A whole cube map is read only through the commands that name the texture; those that take a target as
// EXT_direct_state_access does also read single faces, as the bound forms do.
bool legal_readback_target(const gl_context& ctx, GLenum target, texture_operand::naming named_by) {
  using enum gl_extension;
  switch (target) {
    case GL_TEXTURE_1D:
    case GL_TEXTURE_2D:
    case GL_TEXTURE_3D: return true;
    case GL_TEXTURE_RECTANGLE: return ctx.extensions[ARB_texture_rectangle];
    case GL_TEXTURE_1D_ARRAY:
    case GL_TEXTURE_2D_ARRAY: return ctx.extensions[EXT_texture_array];
    case GL_TEXTURE_CUBE_MAP_ARRAY: return ctx.extensions[ARB_texture_cube_map_array];
    case GL_TEXTURE_CUBE_MAP_POSITIVE_X ... GL_TEXTURE_CUBE_MAP_NEGATIVE_Z: return named_by != texture_operand::name;
    case GL_TEXTURE_CUBE_MAP: return named_by != texture_operand::binding;
    default: return false;
  }
}

// One call of any of the commands. Its checks return false when it is over, with an error or with nothing to do.
class readback {
 public:
  // Without a region it is all of the level.
  readback(const texture_operand& operand, GLint level, std::optional<pipe_box> region, GLsizei buf_size, void* pixels)
      : operand_(operand),
        ctx_(operand.ctx),
        caller_(operand.caller),
        level_(level),
        is_whole_level_(!region),
        region_(region.value_or(pipe_box{})),
        buf_size_(buf_size),
        pixels_(pixels) {}

  void read(GLenum format, GLenum type) {
    if (!check_target_and_level()) return;
    if (const GLenum error = error_check_format_and_type(ctx_, format, type))
      return gl_record_error(ctx_, error, "%s(format/type)", caller_);
    if (!find_image() || !check_region() ||
        !check_pbo_access(ctx_, dims(), ctx_.pack, size(), format, type, buf_size_, pixels_, caller_) ||
        !check_format(format))
      return;

    const int64_t stride = image_image_stride(ctx_.pack, region_.width, region_.height, format, type);
    for_each_image([&](gl_texture_image& image, const pipe_box& box, GLint index) {
      const int64_t images_before = is_whole_cube() ? int64_t{ctx_.pack.skip_images} + index : 0;
      st_get_tex_sub_image(ctx_, box, format, type, offset_pointer(pixels_, images_before * stride), image);
    });
  }

  void read_compressed() {
    if (!check_target_and_level(true) || !find_image() || !check_region()) return;
    if (!format_is_compressed(pixel_format()))
      return gl_record_error(ctx_, GL_INVALID_OPERATION, "%s(texture is not compressed)", caller_);
    if (!compressed_pixelstore_check(ctx_, dims(), ctx_.pack, caller_)) return;
    const compressed_pixelstore layout = compute_compressed_pixelstore(dims(), pixel_format(), size(), ctx_.pack);
    if (!check_compressed_destination(layout.total_size())) return;

    // A face or a slice that cannot be mapped is passed over, and the others are read.
    for_each_image([&](gl_texture_image& image, const pipe_box& box, GLint index) {
      const pbo_mapping memory = map_pbo_dest(ctx_, ctx_.pack, pixels_);
      if (!memory) return gl_record_error(ctx_, GL_OUT_OF_MEMORY, "glGetCompresssedTexImage(map PBO failed)");
      for (unsigned i = 0; i < (is_whole_cube() ? 1 : layout.copy_slices); ++i) {
        const mapped_texture_slice slice(ctx_, image, box.z + i, {box.x, box.y, box.width, box.height},
                                         GL_MAP_READ_BIT);
        if (!slice) {
          gl_record_error(ctx_, GL_OUT_OF_MEMORY, "glGetCompresssedTexImage");
          continue;
        }
        uint8_t* blocks = memory.data() + layout.skip_bytes + (index + i) * layout.slice_stride();
        copy_rows({blocks, ptrdiff_t(layout.total_bytes_per_row)}, slice, layout.copy_bytes_per_row,
                  layout.copy_rows_per_slice);
      }
    });
  }

 private:
  bool is_whole_cube() const { return operand_.target == GL_TEXTURE_CUBE_MAP; }
  unsigned dims() const { return is_whole_cube() ? 3 : get_texture_dimensions(operand_.target); }
  texture_size size() const { return {region_.width, region_.height, region_.depth}; }
  pipe_format pixel_format() const { return image_ ? image_->pixel_format : PIPE_FORMAT_NONE; }

  bool check_target_and_level(bool compressed = false) const {
    const GLenum target = operand_.target;
    const bool by_name = operand_.named_by != texture_operand::binding;
    // The compressed forms that name their texture take its target as it is; a name with no texture ends them at
    // the lookup's error, before a level of no target is judged.
    if (compressed && by_name) {
      if (!operand_.texture) return false;
      if (!operand_.texture->target) return refuse(ctx_, GL_INVALID_OPERATION, "%s(invalid texture)", caller_);
    } else if (!operand_.accept_target(legal_readback_target(ctx_, target, operand_.named_by),
                                       is_whole_level_ ? "%s" : "%s(buffer/multisample texture)")) {
      return false;
    }
    return (level_ >= 0 && level_ < max_texture_levels(ctx_, target)) ||
           refuse(ctx_, GL_INVALID_VALUE, compressed ? "%s(bad level = %d)" : "%s(level = %d)", caller_, level_);
  }

  bool find_image() {
    const gl_texture_object& texture = *operand_.texture;
    image_ = select_tex_image(texture, operand_.target, level_);
    if (is_whole_cube() && !cube_level_complete(texture, image_ ? level_ : texture.base_level))
      return refuse(ctx_, GL_INVALID_OPERATION, "%s(cube incomplete)", caller_);
    if (image_) extent_ = image_->size();
    if (is_whole_cube()) extent_.depth = NUM_CUBE_FACES;
    if (is_whole_level_) region_ = box_3d(0, 0, 0, extent_.width, extent_.height, extent_.depth);
    return true;
  }

  // False when the region is refused or empty.
  bool check_region() const {
    if (is_whole_level_) return !size().is_empty();
    const pipe_box& r = region_;
    const std::array<std::pair<GLint, const char*>, 6> signed_values = {{{r.x, "%s(xoffset = %d)"},
                                                                         {r.y, "%s(yoffset = %d)"},
                                                                         {r.z, "%s(zoffset = %d)"},
                                                                         {r.width, "%s(width = %d)"},
                                                                         {r.height, "%s(height = %d)"},
                                                                         {r.depth, "%s(depth = %d)"}}};
    for (const auto& [value, message] : signed_values)
      if (value < 0) return refuse(ctx_, GL_INVALID_VALUE, message, caller_, value);

    const GLenum target = operand_.target;
    if (target == GL_TEXTURE_1D && r.y != 0)
      return refuse(ctx_, GL_INVALID_VALUE, "%s(1D, yoffset = %d)", caller_, r.y);
    if (target == GL_TEXTURE_1D && r.height != 1)
      return refuse(ctx_, GL_INVALID_VALUE, "%s(1D, height = %d)", caller_, r.height);
    if (get_texture_dimensions(target) < 3 && !is_whole_cube()) {
      if (r.z != 0) return refuse(ctx_, GL_INVALID_VALUE, "%s(zoffset = %d)", caller_, r.z);
      if (r.depth != 1) return refuse(ctx_, GL_INVALID_VALUE, "%s(depth = %d)", caller_, r.depth);
    }
    if (is_whole_cube() && int64_t{r.z} + r.depth > NUM_CUBE_FACES)
      return refuse(ctx_, GL_INVALID_VALUE, "%s(zoffset + depth = %d)", caller_, r.z + r.depth);

    // A missing image is empty, so that only an empty region is within it.
    const auto axes = region_axes(region_, extent_, format_get_block_size(pixel_format()));
    for (unsigned i = 0; i < (is_whole_cube() ? 2 : 3); ++i)
      if (axes[i].exceeds_image())
        return refuse(ctx_, GL_INVALID_VALUE, "%s(%coffset %d + %s %d > %u)", caller_, axes[i].name, axes[i].offset,
                      axes[i].extent, axes[i].size, axes[i].limit);
    if (!image_) return false;

    // The rows of a 1-D array are not blocks.
    const bool has_block_rows = target != GL_TEXTURE_1D && target != GL_TEXTURE_1D_ARRAY;
    for (unsigned i = 0; i < 3; ++i)
      if ((i != 1 || has_block_rows) && axes[i].starts_inside_block())
        return refuse(ctx_, GL_INVALID_VALUE, "%s(%coffset = %d)", caller_, axes[i].name, axes[i].offset);
    for (const auto& axis : axes)
      if (axis.ends_inside_block())
        return refuse(ctx_, GL_INVALID_VALUE, "%s(%s = %d)", caller_, axis.extent, axis.size);
    return !size().is_empty();
  }

  bool check_format(GLenum format) const {
    if (format == GL_STENCIL_INDEX && !ctx_.extensions[gl_extension::ARB_texture_stencil8])
      return refuse(ctx_, GL_INVALID_ENUM, "%s(format=GL_STENCIL_INDEX)", caller_);
    const GLenum base = image_->base_format;
    const bool matches =
        is_color_format_enum(format)
            ? is_color_format_enum(base) && is_integer_format_enum(format) == format_is_integer(image_->pixel_format)
            : format == base || (base == GL_DEPTH_STENCIL && is_depth_or_stencil_format_enum(format));
    return matches || refuse(ctx_, GL_INVALID_OPERATION, "%s(format mismatch)", caller_);
  }

  bool check_compressed_destination(uint64_t bytes) const {
    const bool fits = ctx_.pack.buffer ? pbo_holds(ctx_.pack, pixels_, bytes)
                                       : buf_size_ == UNKNOWN_BUF_SIZE || int64_t(bytes) <= buf_size_;
    return fits ? check_pbo_not_mapped(ctx_, ctx_.pack, caller_)
                : refuse_out_of_bounds(ctx_, ctx_.pack, buf_size_, caller_);
  }

  // Calls `visit(image, region, index)`: once, or for each face of a cube map that is read as six layers.
  template <class Visit>
  void for_each_image(Visit visit) const {
    if (!pixels_ && !ctx_.pack.buffer) return;
    flush_vertices(ctx_);
    note_pack_buffer_use(ctx_.pack);
    const texture_lock lock(ctx_);
    if (!is_whole_cube()) return visit(*image_, region_, 0);
    for (GLint i = 0; i < region_.depth; ++i)
      visit(*operand_.texture->image(region_.z + i, level_),
            box_2d(region_.x, region_.y, region_.width, region_.height), i);
  }

  const texture_operand& operand_;
  gl_context& ctx_;
  const char* caller_;
  GLint level_;
  bool is_whole_level_;
  pipe_box region_;
  GLsizei buf_size_;
  void* pixels_;
  gl_texture_image* image_ = nullptr;
  texture_size extent_;
};

// The forms that name their texture take a name that was generated and never bound, and refuse it by its target of
// 0: the uncompressed forms by their target rule, the compressed ones as an invalid texture.
texture_operand generated_texture(GLuint name, const char* caller) {
  gl_context& ctx = current_context();
  ref<gl_texture_object> texture = name ? lookup_texture(ctx, name) : nullptr;
  if (!texture) gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texture)", caller);
  const GLenum target = texture ? texture->target : 0u;
  return {ctx, std::move(texture), target, caller, texture_operand::name};
}

}  // namespace

void glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, void* pixels) {
  readback(bound_texture(target, __func__), level, {}, UNKNOWN_BUF_SIZE, pixels).read(format, type);
}
void glGetnTexImageARB(GLenum target, GLint level, GLenum format, GLenum type, GLsizei buf_size, void* pixels) {
  readback(bound_texture(target, __func__), level, {}, buf_size, pixels).read(format, type);
}
void glGetTextureImage(GLuint texture, GLint level, GLenum format, GLenum type, GLsizei buf_size, void* pixels) {
  readback(generated_texture(texture, __func__), level, {}, buf_size, pixels).read(format, type);
}
void glGetTextureImageEXT(GLuint texture, GLenum target, GLint level, GLenum format, GLenum type, void* pixels) {
  readback(ext_texture(texture, target, __func__), level, {}, UNKNOWN_BUF_SIZE, pixels).read(format, type);
}
void glGetMultiTexImageEXT(GLenum texunit, GLenum target, GLint level, GLenum format, GLenum type, void* pixels) {
  readback(unit_texture(texunit, target, __func__), level, {}, UNKNOWN_BUF_SIZE, pixels).read(format, type);
}
void glGetTextureSubImage(GLuint texture, GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height,
                          GLsizei depth, GLenum format, GLenum type, GLsizei buf_size, void* pixels) {
  readback(generated_texture(texture, __func__), level, box_3d(x, y, z, width, height, depth), buf_size, pixels)
      .read(format, type);
}

void glGetCompressedTexImage(GLenum target, GLint level, void* pixels) {
  readback(bound_texture(target, __func__), level, {}, UNKNOWN_BUF_SIZE, pixels).read_compressed();
}
void glGetnCompressedTexImageARB(GLenum target, GLint level, GLsizei buf_size, void* pixels) {
  readback(bound_texture(target, __func__), level, {}, buf_size, pixels).read_compressed();
}
void glGetCompressedTextureImage(GLuint texture, GLint level, GLsizei buf_size, void* pixels) {
  readback(generated_texture(texture, __func__), level, {}, buf_size, pixels).read_compressed();
}
void glGetCompressedTextureImageEXT(GLuint texture, GLenum target, GLint level, void* pixels) {
  readback(ext_texture(texture, target, __func__), level, {}, UNKNOWN_BUF_SIZE, pixels).read_compressed();
}
void glGetCompressedMultiTexImageEXT(GLenum texunit, GLenum target, GLint level, void* pixels) {
  readback(unit_texture(texunit, target, __func__), level, {}, UNKNOWN_BUF_SIZE, pixels).read_compressed();
}
void glGetCompressedTextureSubImage(GLuint texture, GLint level, GLint x, GLint y, GLint z, GLsizei width,
                                    GLsizei height, GLsizei depth, GLsizei buf_size, void* pixels) {
  readback(generated_texture(texture, __func__), level, box_3d(x, y, z, width, height, depth), buf_size, pixels)
      .read_compressed();
}

}  // namespace brelind
