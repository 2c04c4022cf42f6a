/*
 * Creates, tests and releases texture objects, and keeps the values derived from their images and
 * parameters. Sampling asks is_texture_complete, which trusts the cached completeness flags when
 * they say yes and otherwise runs the full test, which also refreshes the level range. When a
 * texture is incomplete, get_fallback_texture supplies a one-texel texture for the same target,
 * made once per share group. The flags and the combined swizzles are caches, so code that changes
 * what they depend on must reset or recompute them.
 */
#include "gl/records/textures/texture_object.h"

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/main/textures/bindless_commands.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/objects/last_reference.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/sampler_view.h"
#include "gl/state_tracker/texture.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// Both formats must equal those of the base image, since two images with the same internal format
// may still be stored differently. A missing image on a single face is enough to fail.
bool level_matches(const gl_texture_object& texture, int level, texture_size size, const gl_texture_image& base) {
  for (unsigned face = 0; face < texture_face_count(texture.target); ++face)
    if (const gl_texture_image* image = texture.image(face, level);
        !image || !image->is_defined_as({size, base.internal_format, base.pixel_format}))
      return false;
  return true;
}

// Needs derived_max_level to be up to date. With a 16x16 base at level 0 and a derived maximum of
// 4, levels 1 to 4 must be 8x8, 4x4, 2x2 and 1x1. When the maximum equals the base level there is
// nothing to check and the chain is complete.
bool has_mipmap_chain(const gl_texture_object& texture, const gl_texture_image& base) {
  texture_size size = base.size();
  for (int level = texture.base_level + 1; level <= texture.derived_max_level; ++level) {
    next_mipmap_level_size(texture.target, size);
    if (!level_matches(texture, level, size, base)) return false;
  }
  return true;
}

// Asked only for filters other than nearest. Integers cannot be averaged, so they pass only with a
// minimum or maximum reduction, or when the driver setting forces nearest for them. A
// depth-stencil texture counts as integer while its stencil is the part that is sampled.
bool can_be_filtered(const gl_context& ctx, const gl_texture_object& texture, const sampler_attrib& sampler) {
  if (texture.is_half_float && !ctx.has(gl_extension::OES_texture_half_float_linear)) return false;
  if (texture.is_float && !ctx.has(gl_extension::OES_texture_float_linear)) return false;
  const bool is_integer =
      texture.is_integer_format || (texture.stencil_sampling && texture_base_format(texture) == GL_DEPTH_STENCIL);
  return !is_integer || sampler.reduction_mode != GL_WEIGHTED_AVERAGE_ARB || ctx.consts.force_integer_tex_nearest;
}

// Judges by the cached flags alone and changes nothing.
bool is_known_complete(const gl_context& ctx, const gl_texture_object& texture, const sampler_attrib& sampler) {
  if (!texture.base_complete) return false;
  // Multisample textures are fetched by sample, so the sampler's filters do not matter to them.
  if (texture.target_index == TEXTURE_2D_MULTISAMPLE_INDEX ||
      texture.target_index == TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX)
    return true;
  if (!sampler.is_nearest() && !can_be_filtered(ctx, texture, sampler)) return false;
  // Missing levels do no harm when the minifying filter reads the base level only.
  return texture.mipmap_complete || !sampler.uses_mipmaps();
}

// How each kind of fallback is stored and uploaded: one texel of (0, 0, 0, 1), or a depth of 0.
struct fallback_texels {
  GLenum internal_format, format, type;
  // In the units of the upload: 1 for the integer formats, but 255 for normalised bytes, which
  // read back as 1.0.
  uint8_t alpha;
};

constexpr fallback_texels fallback_texels_of(fallback_kind kind) {
  switch (kind) {
    case fallback_kind::depth: return {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 0};
    case fallback_kind::integer: return {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, 1};
    case fallback_kind::unsigned_integer: return {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 1};
    case fallback_kind::colour: break;
  }
  return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 255};
}

// The caller stores the result for the whole share group. Nearest filters matter here: the default
// minifying filter uses mipmaps, and the integer kinds could not be filtered.
ref<gl_texture_object> make_fallback_texture(gl_context& ctx, gl_texture_index index, fallback_kind kind) {
  const GLenum target = texture_index_to_target(index);
  ref<gl_texture_object> texture = new_texture_object(ctx, 0, target);
  texture->sampler.min_filter = texture->sampler.mag_filter = GL_NEAREST;
  texture->sampler.translate(false);
  // A buffer texture has no images, so there is nothing to define or upload.
  if (index == TEXTURE_BUFFER_INDEX) return texture;

  const fallback_texels stored = fallback_texels_of(kind);
  // A cube array counts its faces as layers, so the smallest one has a depth of six.
  image_definition definition{
      .size = {1, 1, index == TEXTURE_CUBE_ARRAY_INDEX ? int(NUM_CUBE_FACES) : 1},
      .internal_format = stored.internal_format,
      .pixel_format = st_choose_texture_format(ctx, target, stored.internal_format, stored.format, stored.type)};
  // A multisample image needs a sample count that the format supports; the first one the driver
  // answers with is taken.
  if (is_multisample_target(target)) {
    internal_format_answer sample_counts{};
    st_query_internal_format(ctx, target, stored.internal_format, GL_SAMPLES, sample_counts);
    definition.num_samples = sample_counts[0];
  }
  init_mipmap_chain(ctx, *texture, 1, definition);

  // Six texels, because a cube array uploads all its layers in one call. The other targets read
  // just the first, and a cube map reads it again for each face.
  std::array<std::array<uint8_t, 4>, NUM_CUBE_FACES> texels;
  texels.fill({0, 0, 0, stored.alpha});
  // The application's scale, bias and maps are not meant for these texels.
  const scope_exit restore([&ctx, pixel = std::exchange(ctx.pixel, {})] { ctx.pixel = pixel; });
  for (unsigned face = 0; face < texture_face_count(target); ++face)
    st_tex_image(ctx, get_texture_dimensions(target), *texture->image(face, 0), stored.format, stored.type,
                 texels.data(), default_packing);
  // Other contexts may sample it without synchronising with this one.
  st_finish(ctx);
  return texture;
}

}  // namespace

ref<gl_texture_object> new_texture_object(const gl_context& ctx, GLuint name, GLenum target) {
  auto texture = make_ref<gl_texture_object>();
  texture->name = name;
  // A core context has no luminance formats, so depth reads as red and the buffer format keeps its
  // initial value.
  if (ctx.is_core()) texture->depth_mode = GL_RED;
  if (ctx.is_compat()) {
    texture->buffer_object_format = GL_LUMINANCE8;
    texture->buffer_pixel_format = PIPE_FORMAT_L8_UNORM;
  }
  if (target) set_texture_target(*texture, target);
  return texture;
}

void set_texture_target(gl_texture_object& texture, GLenum target) {
  texture.target = target;
  texture.target_index = texture_target_index(target);
  // These targets have neither mipmaps nor repeating wrap modes. With the usual mipmapped filter
  // they could not be sampled before the application set another.
  if (target == GL_TEXTURE_RECTANGLE || target == GL_TEXTURE_EXTERNAL_OES) {
    texture.sampler.wrap.fill(GL_CLAMP_TO_EDGE);
    texture.sampler.min_filter = GL_LINEAR;
    texture.sampler.translate(false);
  }
}

void release(gl_context& ctx, ref<gl_texture_object> held) {
  // Null while others still hold the texture; then only this reference is dropped. Otherwise this
  // function is the sole owner, and the object is destroyed on return, after the handles, views,
  // images and buffer have been let go through this context.
  const std::unique_ptr<gl_texture_object> texture = take_last_reference(std::move(held));
  if (!texture) return;
  delete_texture_object_handles(ctx, *texture);
  st_texture_release_sampler_views(*ctx.st, *texture);
  clear_other_texture_images(ctx, *texture, nullptr);
  texture->buffer_object = nullptr;
}

void update_texture_object_swizzle(const gl_context& ctx, gl_texture_object& texture) {
  const gl_texture_image* base = texture.base_image();
  // Without a base image the old swizzles stay; defining one is followed by another call.
  if (!base) return;
  swizzle4 stored = base_format_swizzle(base->base_format), stored_alt = stored;
  if (is_depth_or_stencil_format_enum(base->base_format)) {
    // OpenGL ES 3 has no depth mode: sized formats read as red, and those of OES_depth_texture as luminance.
    const bool is_sized_es3 = ctx.is_es(30) && base->internal_format != base->base_format;
    // A sized format differs from its base format, as GL_DEPTH_COMPONENT24 does from
    // GL_DEPTH_COMPONENT. Such a texture ignores depth_mode in OpenGL ES 3.
    const GLenum mode = is_sized_es3 ? GL_RED : texture.depth_mode;
    stored = mode == GL_ALPHA ? make_swizzle("000x") : base_format_swizzle(mode);
    // The two swizzles differ only for GL_ALPHA: the first puts the depth in alpha with zeros
    // elsewhere, the alternative repeats it in all four channels.
    stored_alt = mode == GL_ALPHA ? make_swizzle("xxxx") : stored;
  }
  // The application's swizzle selects from the stored one. With 000x stored, a red set to GL_ALPHA
  // reads the depth and a red set to GL_GREEN reads 0.
  texture.combined_swizzle = format_compose_swizzles(stored, texture.swizzle);
  texture.combined_swizzle_alt = format_compose_swizzles(stored_alt, texture.swizzle);
}

void _vorl_test_texobj_completeness(const gl_context& ctx, gl_texture_object& texture) {
  // Starts from incomplete, so each early return leaves that answer. Buffer textures have no
  // levels to test and are complete at once.
  texture.base_complete = texture.mipmap_complete = texture.target == GL_TEXTURE_BUFFER;
  const gl_texture_image* base = texture.base_level < int(MAX_TEXTURE_LEVELS) ? texture.base_image() : nullptr;
  if (!base || base->size().is_empty() || base->pixel_format == PIPE_FORMAT_NONE) return;

  // The last level is limited by the base size, the application's maximum and the context. An 8x8
  // base at level 1 has 4 possible levels, so with a max_level of 1000 this gives 1 + 4 - 1 = 4,
  // and max_lambda becomes 3.
  int last = std::min(
      {texture.base_level + base->max_num_levels - 1, texture.max_level, max_texture_levels(ctx, texture.target) - 1});
  if (texture.immutable) last = std::min(last, texture.view_num_levels - 1);
  // A max_level below the base level, say 1 against 2, would give a negative range, so the derived
  // level is held at 2. The comparison with last further down still makes a mutable texture mipmap
  // incomplete.
  texture.derived_max_level = std::max(last, texture.base_level);
  texture.max_lambda = texture.derived_max_level - texture.base_level;
  texture.is_integer_format = format_is_integer(base->pixel_format) || base->base_format == GL_STENCIL_INDEX;

  // Immutable storage is made for all levels at once, so its images need no comparison.
  texture.base_complete = texture.immutable || level_matches(texture, texture.base_level, base->size(), *base);
  texture.mipmap_complete =
      texture.immutable || (texture.base_complete && last >= texture.base_level && has_mipmap_chain(texture, *base));
}

// A yes from the flags is believed without a new test, so whoever changes the levels must clear
// them first, as set_level does through mark_texture_incomplete.
bool is_texture_complete(const gl_context& ctx, gl_texture_object& texture, const sampler_attrib& sampler) {
  if (is_known_complete(ctx, texture, sampler)) [[likely]]
    return true;
  _vorl_test_texobj_completeness(ctx, texture);
  return is_known_complete(ctx, texture, sampler);
}

bool cube_level_complete(const gl_texture_object& texture, int level) {
  // The cast turns a negative level into a large number, so one comparison covers both ends of the
  // range.
  if (texture.target != GL_TEXTURE_CUBE_MAP || unsigned(level) >= MAX_TEXTURE_LEVELS) return false;
  const gl_texture_image* first = texture.image(0, level);
  // Passing the width as the height also demands square faces: a first face of 8x4 fails because
  // 8x8 is expected.
  return first && first->width > 0 && level_matches(texture, level, {first->width, first->width, 1}, *first);
}

gl_texture_object& get_fallback_texture(gl_context& ctx, gl_texture_index index, fallback_kind kind) {
  ref<gl_texture_object>& fallback = ctx.shared->fallback_tex[index][size_t(kind)];
  if (!fallback) {
    fallback = make_fallback_texture(ctx, index, kind);
    // Sets the completeness flags at once, so that later users find the shared object ready for
    // sampling.
    _vorl_test_texobj_completeness(ctx, *fallback);
  }
  return *fallback;
}

}  // namespace brelind
