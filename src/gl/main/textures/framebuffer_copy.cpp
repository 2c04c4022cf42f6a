// glCopyTexImage and glCopyTexSubImage.

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/textures/image_commands.h"
#include "gl/main/textures/mipmap.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/context/refuse.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/texture.h"

namespace brelind {
namespace {

// Must come before the checks and the copy: queued drawing has to reach the framebuffer that is
// read, and the checks look at its derived state.
void prepare_copy(gl_context& ctx) {
  flush_vertices(ctx);
  if (ctx.new_state & STATE_BUFFERS) update_state(ctx);
}

// The source is a rectangle of the region's size at (x, y). What lies outside the framebuffer is not copied.
void copy_region(gl_context& ctx, gl_texture_image& image, pipe_box region, GLint x, GLint y) {
  // The renderbuffer depends on what the image stores, so a depth image reads the depth attachment
  // and not a colour one.
  gl_renderbuffer* source = get_read_renderbuffer_for_format(ctx, image.base_format);
  pixel_rect rect{x, y, region.width, region.height};
  // Clipping moves the destination offsets together with the rectangle. `region` is a copy, so the
  // caller's stays intact. A rectangle with nothing left to copy ends here without an error.
  if (!source || !clip_to_region(*ctx.read_buffer, region.x, region.y, rect)) return;
  if (image.texture->target != GL_TEXTURE_1D_ARRAY)
    return st_copy_tex_sub_image(ctx, image, region.x, region.y, region.z, *source, rect);
  // The layers of a 1D array lie along y, so each framebuffer row goes to its own layer. With
  // region.y = 2 and three rows, the rows y, y + 1 and y + 2 land in layers 2, 3 and 4.
  for (GLint row = 0; row < rect.height; ++row)
    st_copy_tex_sub_image(ctx, image, region.x, 0, region.y + row, *source, {rect.x, rect.y + row, rect.width, 1});
}

void copy_into_existing_image(gl_context& ctx, gl_texture_object& texture, GLenum target, GLint level,
                              const pipe_box& region, GLint x, GLint y) {
  // The lock covers picking the image, the copy and the mipmaps made from it.
  const texture_lock lock(ctx);
  copy_region(ctx, *select_tex_image(texture, target, level), region, x, y);
  regenerate_automatic_mipmaps(ctx, target, texture, level);
}

// In the channels of the base format.
bool component_sizes_differ(GLenum base_format, pipe_format a, pipe_format b) {
  for (const GLenum channel :
       {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE}) {
    const GLint a_bits = _vorl_get_format_bits(a, channel), b_bits = _vorl_get_format_bits(b, channel);
    // A channel that has no bits in one of the formats is no mismatch. For a GL_RGB base, 5 red
    // bits against 8 are one, while a difference in alpha is ignored.
    if (_vorl_base_format_has_channel(base_format, channel) && a_bits && b_bits && a_bits != b_bits) return true;
  }
  return false;
}

// Needs a read renderbuffer for the base format, as it is dereferenced at once; the copy checks
// that run earlier have made sure of it.
bool check_es3_component_sizes(gl_context& ctx, GLenum internal_format, pipe_format format, const char* caller) {
  const GLenum base = texture_base_format_enum(ctx, internal_format);
  const gl_renderbuffer& source = *get_read_renderbuffer_for_format(ctx, base);
  // OpenGL ES 3 sizes no luminance or alpha format: those of OES_required_internalformat take the precision that
  // is chosen for them, as in OpenGL ES 2.0, and match the framebuffer as the unsized ones do.
  const bool sized_by_es3 =
      base != GL_ALPHA && base != GL_LUMINANCE && base != GL_LUMINANCE_ALPHA && base != GL_INTENSITY;
  // There is no size to compare with here, so the only source turned away is a GL_RGB10_A2 buffer.
  if (is_unsized_format_enum(internal_format) || !sized_by_es3)
    return source.internal_format != GL_RGB10_A2 ||
           refuse(ctx, GL_INVALID_OPERATION,
                  "%s(Reading from GL_RGB10_A2 buffer and writing to unsized internal format)", caller);
  // The source's format goes through the texture format choice too, so that like is compared with
  // like: a GL_RGBA4 texture copied from a GL_RGBA8 buffer has 4 bits against 8 and is refused.
  const pipe_format source_format =
      st_choose_texture_format(ctx, GL_TEXTURE_2D, source.internal_format, GL_NONE, GL_NONE);
  return !component_sizes_differ(base, format, source_format) ||
         refuse(ctx, GL_INVALID_OPERATION, "%s(component size changed in internal format)", caller);
}

// Besides the same definition, the image needs storage of its own; one that comes from an external
// source or a surface is replaced instead.
bool can_be_reused(const gl_texture_image* image, const image_definition& wanted) {
  return image && image->resource && !image->texture->external && !image->texture->surface_based &&
         image->is_defined_as(wanted);
}

}  // namespace

void copy_tex_image(const texture_operand& operand, const image_request& request, GLint x, GLint y) {
  gl_context& ctx = operand.ctx;
  const GLenum target = operand.target;
  const char* caller = request.dims == 1 ? "glCopyTexImage1D" : "glCopyTexImage2D";
  if (!operand.accept_target(legal_texsubimage_target(ctx, request.dims, target, false), "%s(target=%s)", caller))
    return;
  gl_texture_object& texture = *operand.texture;
  prepare_copy(ctx);

  if (operand.checked && !image_checks{ctx, texture, target, caller}.copy_tex_image(request)) return;
  // This test and the one for memory also run for unchecked calls, since they depend on the size
  // and not only on correct use.
  if (!_vorl_legal_texture_dimensions(ctx, target, request.level, request.size, request.border))
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(invalid width=%d or height=%d)", caller, request.size.width,
                           request.size.height);
  const pipe_format format =
      choose_texture_format(ctx, texture, target, request.level, request.internal_format, GL_NONE, GL_NONE);
  if (operand.checked && ctx.is_es(30) && !check_es3_component_sizes(ctx, request.internal_format, format, caller))
    return;

  // The border is not stored. Its texels are skipped in the source as well: a width of 66 with a
  // border of 1 becomes 64, and x moves on by (66 - 64) / 2 = 1.
  const image_definition definition{strip_texture_border(target, request.size, request.border), request.internal_format,
                                    format};
  const pipe_box region = box_2d(0, 0, definition.size.width, definition.size.height);
  x += unsigned(request.size.width - region.width) / 2;
  y += unsigned(request.size.height - region.height) / 2;
  // An image of the same definition is copied into in place, with the checks of a copy into part of it.
  if (can_be_reused(select_tex_image(texture, target, request.level), definition)) {
    if (operand.checked &&
        !image_checks{ctx, texture, target, "CopyTexImage"}.copy_tex_sub_image({request.dims, request.level, region}))
      return;
    // The storage survives, so the steps below are for a new definition only.
    return copy_into_existing_image(ctx, texture, target, request.level, region, x, y);
  }

  // The id is static so that all calls share one message id.
  if (static uint32_t id; ctx.consts.context_flags & GL_CONTEXT_FLAG_DEBUG_BIT)
    gl_debug_message(ctx, id, debug_source::api, debug_type::performance, debug_severity::low,
                     "glCopyTexImage can't avoid reallocating texture storage\n");
  // Tested before the old image is replaced, so that a copy that is too large leaves the texture
  // as it was.
  if (!st_test_proxy_tex_image(ctx, proxy_target(target), 0, request.level, format, 1, request.size, &texture))
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s(image too large)", caller);
  replace_tex_image(operand, request.level, definition, [&](gl_texture_image& image) {
    // Without storage there is nothing to copy into, and the copy is skipped.
    if (st_alloc_texture_image_buffer(ctx, image)) copy_region(ctx, image, region, x, y);
  });
}

void copy_tex_sub_image(const texture_operand& operand, sub_image_request request, GLint x, GLint y) {
  gl_context& ctx = operand.ctx;
  GLenum target = operand.target;
  // The whole cube map is accepted only when the texture was not named through its binding.
  if (!operand.accept_target(
          legal_texsubimage_target(ctx, request.dims, target, operand.named_by != texture_operand::binding),
          "%s(invalid target %s)"))
    return;
  // A cube map taken as six layers is copied into the face that the layer names, which must exist.
  if (target == GL_TEXTURE_CUBE_MAP) {
    if (const GLint z = request.region.z; z < 0)
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(zoffset)", operand.caller);
    else if (z >= GLint(NUM_CUBE_FACES))
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(zoffset %d + depth %d > %u)", operand.caller, z, 1,
                             NUM_CUBE_FACES);
    // The layer picks the face, and z drops to 0 because a face is a single layer: z = 2 becomes
    // the third face at depth 0. The checks below then see an ordinary 2D image.
    target = cube_face_target(std::exchange(request.region.z, 0));
  }
  prepare_copy(ctx);
  if (!operand.checked || image_checks{ctx, *operand.texture, target, operand.caller}.copy_tex_sub_image(request))
    copy_into_existing_image(ctx, *operand.texture, target, request.level, request.region, x, y);
}

}  // namespace brelind
