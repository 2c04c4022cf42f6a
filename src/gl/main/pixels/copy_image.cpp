// glCopyImageSubData and glCopyImageSubDataNV.

#include "gl/state_tracker/copy_image.h"

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/main/textures/texture_storage.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/textures/texture_object.h"

namespace brelind {
namespace {

// One side of a copy, as the application names it.
struct copy_side {
  GLuint name;
  GLenum target;
  GLint level, x, y, z;
};

// The same, with what the name stands for. Its checks return false after recording an error.
class copy_operand : public copy_side {
 public:
  copy_operand(gl_context& ctx, const copy_side& side, const char* word, const char* caller)
      : copy_side(side), ctx_(ctx), word_(word), caller_(caller) {}

  bool resolve(GLsizei depth) {
    if (name == 0) return bad_name();
    if (target == GL_RENDERBUFFER) return resolve_renderbuffer();
    if (tex_target_to_index(ctx_, target) < 0 || target == GL_TEXTURE_BUFFER) return bad_target();
    return resolve_texture(depth);
  }

  // A rectangle starts at a block, and ends at one or at the edge of the image.
  bool check_alignment(GLsizei width, GLsizei height) const {
    const block_size block = format_get_block_size(format);
    return (x % block.width == 0 && y % block.height == 0 &&
            (width % block.width == 0 || int64_t{x} + width == size.width) &&
            (height % block.height == 0 || int64_t{y} + height == size.height)) ||
           refuse(ctx_, GL_INVALID_VALUE, "%s(unaligned %s rectangle)", caller_, word_);
  }

  // `bounds` are those of the image, unless its last blocks are to count in full.
  bool check_region(int64_t width, int64_t height, int64_t depth, texture_size bounds) const {
    const auto exceeds = [&](char axis, const char* extent) {
      return refuse(ctx_, GL_INVALID_VALUE, "%s(%s%c or %s%s exceeds image bounds)", caller_, word_, axis, word_,
                    extent);
    };
    if (std::min({width, height, depth}) < 0)
      return refuse(ctx_, GL_INVALID_VALUE, "%s(%sWidth, %sHeight, or %sDepth is negative)", caller_, word_, word_,
                    word_);
    if (std::min({x, y, z}) < 0)
      return refuse(ctx_, GL_INVALID_VALUE, "%s(%sX, %sY, or %sZ is negative)", caller_, word_, word_, word_);
    if (x + width > bounds.width) return exceeds('X', "Width");
    if (y + height > bounds.height) return exceeds('Y', "Height");
    return z + depth <= bounds.depth || exceeds('Z', "Depth");
  }

  copy_position slice(GLint index) const {
    if (target == GL_TEXTURE_CUBE_MAP) return {texture_->image(z + index, level), nullptr, x, y, 0};
    return {texture_ ? texture_->image(0, level) : nullptr, renderbuffer_.get(), x, y, z + index};
  }

  pipe_format format = PIPE_FORMAT_NONE;
  GLenum internal_format = GL_NONE;
  texture_size size;  // with all layers and faces along z
  unsigned samples = 0;

 private:
  bool bad_name() const { return refuse(ctx_, GL_INVALID_VALUE, "%s(%sName = %u)", caller_, word_, name); }
  // A level beyond the texture's range is printed as given, one without an image as unsigned.
  bool bad_level() const { return refuse(ctx_, GL_INVALID_VALUE, "%s(%sLevel = %d)", caller_, word_, level); }
  bool missing_level() const {
    return refuse(ctx_, GL_INVALID_VALUE, "%s(%sLevel = %u)", caller_, word_, unsigned(level));
  }
  bool incomplete() const { return refuse(ctx_, GL_INVALID_OPERATION, "%s(%sName incomplete)", caller_, word_); }
  bool bad_target() const {
    return refuse(ctx_, GL_INVALID_ENUM, "%s(%sTarget = %s)", caller_, word_, gl_enum_name(target));
  }

  bool resolve_renderbuffer() {
    renderbuffer_ = lookup_renderbuffer(ctx_, name);
    if (!renderbuffer_) return ctx_.shared->renderbuffer_table.contains(name) ? incomplete() : bad_name();
    if (level != 0) return missing_level();
    format = renderbuffer_->format;
    internal_format = renderbuffer_->internal_format;
    size = {GLsizei(renderbuffer_->width), GLsizei(renderbuffer_->height), 1};
    samples = renderbuffer_->num_samples;
    return true;
  }

  bool resolve_texture(GLsizei depth) {
    texture_ = lookup_texture(ctx_, name);
    if (!texture_) return bad_name();
    _vorl_test_texobj_completeness(ctx_, *texture_);
    if (!(texture_->sampler.uses_mipmaps() ? texture_->mipmap_complete : texture_->base_complete)) return incomplete();
    if (texture_->target != target) return bad_target();
    if (unsigned(level) >= MAX_TEXTURE_LEVELS) return bad_level();

    const bool is_cube = target == GL_TEXTURE_CUBE_MAP;
    if (is_cube && unsigned(z) >= NUM_CUBE_FACES)
      return refuse(ctx_, GL_INVALID_VALUE, "glCopyImageSubData(cube face (%sZ = %d)", word_, z);
    const gl_texture_image* image = texture_->image(is_cube ? z : 0, level);
    const auto is_missing = [](const gl_texture_image* face) {
      return !face || face->pixel_format == PIPE_FORMAT_NONE;
    };
    // The faces that the copy reaches come first, the first of them included; those past the last are for the
    // region check to report.
    for (GLint face = z; is_cube && face < GLint(NUM_CUBE_FACES) && face - z < depth; ++face)
      if (const gl_texture_image* other = texture_->image(face, level);
          is_missing(image) || is_missing(other) ||
          !other->is_defined_as({image->size(), image->internal_format, image->pixel_format}))
        return refuse(ctx_, GL_INVALID_VALUE, "glCopyImageSubData(missing cube face)");
    if (is_missing(image)) return missing_level();

    format = image->pixel_format;
    internal_format = image->internal_format;
    size = target == GL_TEXTURE_1D_ARRAY ? texture_size{image->width, 1, image->height} : image->size();
    if (is_cube) size.depth = NUM_CUBE_FACES;
    samples = image->num_samples;
    return true;
  }

  gl_context& ctx_;
  const char *word_, *caller_;
  ref<gl_texture_object> texture_;  // found by name, so held while another context may delete it
  ref<gl_renderbuffer> renderbuffer_;
};

// OpenGL 4.6, table 18.4: a block of the one is as large as a texel of the other. The table lists the ETC2 and EAC
// formats, which have a view class only in OpenGL ES, in every context.
bool compressed_copy_size_compatible(const gl_context& ctx, const copy_operand& compressed, const copy_operand& plain) {
  if (!format_is_compressed(compressed.format)) return false;
  const GLenum wanted = format_get_bytes(compressed.format) == 8 ? GL_VIEW_CLASS_64_BITS : GL_VIEW_CLASS_128_BITS;
  const bool listed =
      lookup_view_class(ctx, compressed.internal_format) || is_etc2_format_enum(compressed.internal_format);
  return listed && lookup_view_class(ctx, plain.internal_format) == wanted;
}

bool formats_compatible(const gl_context& ctx, const copy_operand& src, const copy_operand& dst) {
  // A generic compressed format can have been stored in different ways.
  if (src.internal_format == dst.internal_format)
    return src.format == dst.format || (!format_is_compressed(src.format) && !format_is_compressed(dst.format));
  return texture_view_formats_compatible(ctx, src.internal_format, dst.internal_format) ||
         compressed_copy_size_compatible(ctx, src, dst) || compressed_copy_size_compatible(ctx, dst, src);
}

// The destination is measured in whole blocks, one for each block or texel of the source.
bool check_regions(const copy_operand& src, const copy_operand& dst, texture_size size) {
  if (!src.check_alignment(size.width, size.height) || !dst.check_alignment(0, 0) ||
      !src.check_region(size.width, size.height, size.depth, src.size))
    return false;
  const block_size from = format_get_block_size(src.format), to = format_get_block_size(dst.format);
  return dst.check_region(div_round_up<int64_t>(size.width, from.width) * to.width,
                          div_round_up<int64_t>(size.height, from.height) * to.height, size.depth,
                          {round_up(dst.size.width, to.width), round_up(dst.size.height, to.height), dst.size.depth});
}

void copy_image(gl_extension extension, const copy_side& from, const copy_side& to, texture_size size,
                const char* caller) {
  gl_context& ctx = current_context();
  if (!ctx.extensions[extension])
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(extension not available)", caller);
  copy_operand src(ctx, from, "src", caller), dst(ctx, to, "dst", caller);
  if (!src.resolve(size.depth) || !dst.resolve(size.depth)) return;

  const bool is_nv = extension == gl_extension::NV_copy_image;
  if (!is_nv && !check_regions(src, dst, size)) return;
  if (!formats_compatible(ctx, src, dst) || (is_nv && src.internal_format != dst.internal_format))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(internalFormat mismatch)", caller);
  if (src.samples != dst.samples)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(number of samples mismatch)", caller);
  if ((is_nv && !check_regions(src, dst, size)) || size.is_empty()) return;

  flush_vertices(ctx);
  const texture_lock lock(ctx);
  for (GLint i = 0; i < size.depth; ++i)
    st_copy_image_sub_data(*ctx.st, src.slice(i), dst.slice(i), size.width, size.height);
}

}  // namespace

template <validation V>
void glCopyImageSubData(GLuint src, GLenum src_target, GLint src_level, GLint src_x, GLint src_y, GLint src_z,
                        GLuint dst, GLenum dst_target, GLint dst_level, GLint dst_x, GLint dst_y, GLint dst_z,
                        GLsizei width, GLsizei height, GLsizei depth) {
  copy_image(gl_extension::ARB_copy_image, {src, src_target, src_level, src_x, src_y, src_z},
             {dst, dst_target, dst_level, dst_x, dst_y, dst_z}, {width, height, depth}, __func__);
}

template <validation V>
void glCopyImageSubDataNV(GLuint src, GLenum src_target, GLint src_level, GLint src_x, GLint src_y, GLint src_z,
                          GLuint dst, GLenum dst_target, GLint dst_level, GLint dst_x, GLint dst_y, GLint dst_z,
                          GLsizei width, GLsizei height, GLsizei depth) {
  copy_image(gl_extension::NV_copy_image, {src, src_target, src_level, src_x, src_y, src_z},
             {dst, dst_target, dst_level, dst_x, dst_y, dst_z}, {width, height, depth}, __func__);
}

}  // namespace brelind
