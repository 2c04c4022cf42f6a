/*
 * Decides which driver resource holds each image of a GL texture, and creates, replaces and fills
 * those resources. Allocation guesses from a single image the whole mipmap chain that the texture
 * will need, and gives an image that does not fit the chain a one-level resource of its own. Later
 * st_prepare_texture_resource gathers the strays by copying them into one resource. Both sides
 * rely on image_fits to tell whether an image can live in a resource. Allocating and releasing set
 * needs_validation, a successful gather clears it, and preparation skips its work while it is
 * clear and the validated levels suffice.
 */
#include "gl/state_tracker/textures/resources.h"

#include <cassert>
#include <utility>

#include "gl/formats/format_info.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/sampler_view.h"
#include "gl/state_tracker/textures/compressed_fallback.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Rendering is asked for only if the format, or else its linear counterpart, supports sampling and
// attachment together; otherwise the resource can only be sampled.
uint32_t default_bindings(const st_context& st, pipe_format format) {
  const uint32_t both = PIPE_BIND_SAMPLER_VIEW | st_attachment_binding(format);
  return st_supports_format(st, format, {both}) || st_supports_format(st, format_to_linear(format), {both})
             ? both
             : PIPE_BIND_SAMPLER_VIEW;
}

// Whether the image's own level of the resource has its format and size.
bool image_fits(const st_context& st, const pipe_resource& resource, const gl_texture_image& image) {
  // The template treats the image as level 0 of a resource of its own, so its box at level 0 can
  // be compared with the box of the image's level in the real resource.
  const pipe_resource shape = st_texture_template(st_gl_target_to_pipe_target(image.texture->target),
                                                  st_gl_format_to_pipe_format(st, image.pixel_format), image.size(), 0);
  return resource.target == shape.target && resource.format == shape.format &&
         resource.nr_samples == image.num_samples && image.level <= resource.last_level &&
         util_level_box(resource, image.level) == util_level_box(shape, 0);
}

// How many of width, height and depth shrink from one level to the next.
unsigned mipmapped_axes(GLenum target) {
  // The second extent of a 1D array counts layers, as does the third of a 2D array, and layers
  // stay the same from level to level.
  return target == GL_TEXTURE_3D ? 3 : target == GL_TEXTURE_1D || target == GL_TEXTURE_1D_ARRAY ? 1 : 2;
}

// A size of level 0 that leads to the image's. An extent of 1 may have been 1 all along, and is left so.
texture_size level_zero_size(const gl_texture_image& image) {
  const GLenum target = image.texture->target;
  texture_size size = image.size();
  const std::array extents{&size.width, &size.height, &size.depth};
  bool grown = false;
  for (GLsizei* extent : std::span(extents).first(mipmapped_axes(target)))
    if (*extent > 1) {
      *extent <<= image.level;
      grown = true;
    }
  // With every shrinking extent at 1, some extent must still have been large enough to reach this
  // level: a 1x1 image at level 3 gives 8x1, and a 16x1 image at level 2 has already become 64x1
  // above.
  if (!grown) size.width = 1 << image.level;
  // Cube faces are square, so the 8x1 of a 1x1 face at level 3 becomes 8x8.
  if (is_cube_map_texture_target(target)) size.height = size.width;
  return size;
}

// An extent of 1 above level 0 is ambiguous when several axes shrink: 16x1 at level 2 may come
// from 64x1 or from 64x4. A lone axis or a square face leaves no such doubt about the proportions.
bool tells_level_zero_size(const gl_texture_image& image) {
  const GLenum target = image.texture->target;
  if (image.level == 0 || mipmapped_axes(target) == 1 || is_cube_map_texture_target(target)) return true;
  return image.width > 1 && image.height > 1 && (target != GL_TEXTURE_3D || image.depth > 1);
}

// A wrong guess costs memory one way, and a copy the other.
bool expects_mipmaps(const gl_context& ctx, const gl_texture_image& image) {
  const gl_texture_object& texture = *image.texture;
  if (max_texture_levels(ctx, texture.target) <= 1) return false;
  if (image.level > 0 || texture.generate_mipmap) return true;
  // GL's initial maximum level is 1000, so a value below the limit was set by the application and
  // settles the question.
  if (texture.max_level < GLint(MAX_TEXTURE_LEVELS)) return texture.max_level > texture.base_level;
  if (format_has_depth(image.pixel_format) || texture.target == GL_TEXTURE_3D) return false;
  // The initial filter is usually changed after the first image has been given.
  return texture.sampler.uses_mipmaps() && texture.sampler.min_filter != GL_NEAREST_MIPMAP_LINEAR;
}

// The resource that the texture is likely to need, going by its base image or else by this one.
std::optional<pipe_resource> guess_resource(const st_context& st, const gl_texture_image& image) {
  const gl_texture_object& texture = *image.texture;
  // The size comes from the model but the format and samples from the new image, and a guess
  // counts only if the new image fits it. For a 32x32 image at level 1, a 100x100 base is rejected
  // because its level 1 is 50x50; the image itself then suggests 64x64 with last_level 6.
  for (const gl_texture_image* model : {static_cast<const gl_texture_image*>(texture.base_image()), &image}) {
    if (!model || model->size().is_empty() || !tells_level_zero_size(*model)) continue;
    const texture_size size = level_zero_size(*model);
    pipe_resource templ = st_image_template(st, image, size);
    if (expects_mipmaps(*st.ctx, image)) templ.last_level = tex_max_num_levels(texture.target, size) - 1;
    if (image_fits(st, templ, image)) return templ;
  }
  return std::nullopt;
}

// Pending work may be all that keeps the memory of deleted objects.
ref<pipe_resource> create_with_retry(gl_context& ctx, const pipe_resource& templ) {
  if (ref<pipe_resource> resource = st_texture_create(*ctx.st, templ)) return resource;
  st_finish(ctx);
  return st_texture_create(*ctx.st, templ);
}

// The copy has to come before the reference is replaced, since the image's old resource supplies
// both the texels and the source level, and may be freed once the image lets go of it. An image
// without a resource has nothing to copy and just joins the target.
void move_image(gl_context& ctx, gl_texture_image& image, pipe_resource& target) {
  if (image.resource) {
    pipe_box box = util_level_box(target, image.level);
    // The level box spans the whole level, but a cube image is one face, so the copy is narrowed
    // to that layer, which has the same index in source and target.
    if (target.target == PIPE_TEXTURE_CUBE) box = box_2d(0, 0, box.width, box.height, image.face);
    ctx.pipe->resource_copy_region(ctx.pipe, &target, image.level, 0, 0, box.z, image.resource.get(),
                                   st_texture_image_level(image), box);
  }
  image.resource.reset(&target);
  // Framebuffer state may still refer to the resource that the image has just left.
  if (image.texture->is_render_target) st_invalidate_framebuffer_state(*ctx.st);
}

}  // namespace

pipe_resource st_texture_template(pipe_texture_target target, pipe_format format, texture_size size, uint32_t bind) {
  using extent = decltype(pipe_resource::height0);
  // GL's limits keep the depth and the layers of a texture image within a record. Nothing bounds the rows of a pixel
  // rectangle: more than a record holds are left 0, which no driver creates, rather than cut to fewer rows than the
  // caller then writes.
  const extent height = std::in_range<extent>(size.height) ? extent(size.height) : 0;
  assert(std::in_range<extent>(size.depth));
  pipe_resource templ{.target = target,
                      .format = format,
                      .width0 = uint32_t(size.width),
                      .height0 = height,
                      .depth0 = 1,
                      .array_size = 1,
                      .bind = bind,
                      .flags = PIPE_RESOURCE_FLAG_TEXTURING_HINT};
  switch (target) {
    // The layers of a 1D array arrive as its height, so they move to array_size and the height
    // becomes 1.
    case PIPE_TEXTURE_1D_ARRAY: templ.array_size = std::exchange(templ.height0, 1); break;
    case PIPE_TEXTURE_3D: templ.depth0 = extent(size.depth); break;
    case PIPE_TEXTURE_CUBE: templ.array_size = NUM_CUBE_FACES; break;
    case PIPE_TEXTURE_2D_ARRAY: templ.array_size = extent(size.depth); break;
    case PIPE_TEXTURE_CUBE_ARRAY:
      // Cube arrays are made of whole cubes, so the layer count is rounded up to a multiple of
      // six: 7 becomes 12.
      templ.array_size = extent(div_round_up(unsigned(size.depth), NUM_CUBE_FACES) * NUM_CUBE_FACES);
      break;
    default: break;
  }
  return templ;
}

pipe_resource st_image_template(const st_context& st, const gl_texture_image& image, texture_size size) {
  const pipe_format format = st_gl_format_to_pipe_format(st, image.pixel_format);
  pipe_resource templ = st_texture_template(st_gl_target_to_pipe_target(image.texture->target), format, size,
                                            default_bindings(st, format));
  templ.nr_samples = templ.nr_storage_samples = image.num_samples;
  return templ;
}

ref<pipe_resource> st_texture_create(const st_context& st, const pipe_resource& templ) {
  // The new resource comes with a reference that the result takes over without adding another. A
  // failed creation gives a null result, which callers must check.
  return ref<pipe_resource>::adopt(st.screen->resource_create(st.screen, templ));
}

unsigned st_texture_image_level(const gl_texture_image& image) {
  const gl_texture_object& texture = *image.texture;
  if (texture.level_override >= 0) return texture.level_override;
  // A resource with a single level holds the image at level 0 whatever its GL level: an image of
  // level 3 is at 0 in its own resource, but at 4 in a shared chain when view_min_level is 1. The
  // image must have a resource unless the override applies.
  return image.resource->last_level ? texture.view_min_level + image.level : 0;
}

unsigned st_texture_image_layer(const gl_texture_image& image) {
  const gl_texture_object& texture = *image.texture;
  // An override of -1 means none and must not shift the sum, hence the clamp to 0.
  return std::max(texture.layer_override, 0) + texture.view_min_layer + image.face;
}

pipe_blit_region st_image_region(const gl_texture_image& image, pipe_box box) {
  const gl_texture_object& texture = *image.texture;
  box.z += st_texture_image_layer(image);
  return {image.resource, st_texture_image_level(image), box,
          texture.surface_based ? texture.surface_format : image.resource->format};
}

pipe_blit_region st_renderbuffer_region(gl_context& ctx, gl_renderbuffer& renderbuffer, const pixel_rect& rect,
                                        bool flip_y) {
  // The surface pointer is read only after this call, which may replace it.
  installed_object_hooks.update_renderbuffer_surface(ctx, renderbuffer);
  const pipe_surface* surface = renderbuffer.surface;
  if (!surface) return {};
  // For y 10 and height 20 on a surface of 100 rows, flipping gives y 90 and height -20, which
  // covers rows 70 to 89.
  return {surface->texture, surface->u.tex.level,
          box_2d(rect.x, flip_y ? surface->height - rect.y : rect.y, rect.width, flip_y ? -rect.height : rect.height,
                 surface->u.tex.first_layer),
          surface->format};
}

void st_settle_pixel_caches(gl_context& ctx) {
  if (ctx.st->bitmaps_pending) flush_bitmap_cache(ctx);
  if (ctx.st->readpix_cache_filled) st_invalidate_readpix_cache(ctx);
}

std::shared_ptr<uint8_t[]> st_alloc_compressed_data(const st_context& st, const gl_texture_image& image,
                                                    unsigned faces) {
  // Null here means that the driver takes the format itself, not that an allocation failed.
  if (!st_compressed_format_fallback(st, image.pixel_format)) return nullptr;
  return std::make_shared<uint8_t[]>(
      format_image_size(image.pixel_format, image.width, image.height, image.depth * faces));
}

// Images keep their own references, so their texels outlive this call and can still be copied by a
// later gather. Setting needs_validation makes the next preparation look at the texture again.
void st_release_texture_resource(gl_context& ctx, gl_texture_object& texture) {
  st_texture_release_sampler_views(*ctx.st, texture);
  texture.driver_resource.reset();
  texture.surface_based = false;
  texture.level_override = texture.layer_override = -1;
  texture.required_texture_image_units = 1;
  texture.needs_validation = true;
}

bool st_alloc_texture_image_buffer(gl_context& ctx, gl_texture_image& image, bool report_failure) {
  const st_context& st = *ctx.st;
  gl_texture_object& texture = *image.texture;
  ref<pipe_resource>& shared = texture.driver_resource;
  if (texture.surface_based) {
    installed_object_hooks.clear_other_texture_images(ctx, texture, &image);
    st_release_texture_resource(ctx, texture);
  }
  texture.needs_validation = true;
  image.compressed_data = st_alloc_compressed_data(st, image, 1);

  // One stray level is no reason to give up a chain of them.
  const bool keeps_resource = shared && ((shared->last_level > 0 && image.level > 0) || image_fits(st, *shared, image));
  // In a chain of 64x64, a new 10x10 image at level 2 leaves the chain alone and gets its own
  // resource, while a 128x128 image at level 0 makes the texture drop the chain and guess anew.
  if (!keeps_resource) {
    st_release_texture_resource(ctx, texture);
    // Failing to guess or to create the chain is not fatal: shared stays null and the image gets a
    // resource of its own below.
    if (const std::optional<pipe_resource> guess = guess_resource(st, image)) shared = create_with_retry(ctx, *guess);
    texture.last_level = shared ? shared->last_level : 0;
  }
  image.resource = shared && image_fits(st, *shared, image)
                       ? shared
                       : create_with_retry(ctx, st_image_template(st, image, image.size()));
  if (!image.resource && report_failure)
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "glTexImage(internalformat=%s)", gl_enum_name(image.internal_format));
  return bool(image.resource);
}

// Only this image's reference goes; the texture's shared resource stays for the other levels.
void st_free_texture_image_buffer(gl_context& ctx, gl_texture_image& image) {
  if (image.resource) st_texture_release_sampler_views(*ctx.st, *image.texture);
  image.resource.reset();
  image.compressed_data.reset();
  image.transfers = {};
}

bool st_gather_texture_levels(gl_context& ctx, gl_texture_object& texture, unsigned face, unsigned last_level,
                              bool report_failure) {
  const st_context& st = *ctx.st;
  const gl_texture_image* base = texture.base_image(face);
  // A missing or empty base image returns false without recording a GL error, whatever
  // report_failure says.
  if (!base || base->size().is_empty()) return false;
  const auto has_base = [&](const ref<pipe_resource>& resource) {
    return resource && image_fits(st, *resource, *base);
  };
  const auto has_all = [&](const ref<pipe_resource>& resource) {
    return has_base(resource) && resource->last_level >= last_level;
  };

  ref<pipe_resource>& shared = texture.driver_resource;
  if (!has_all(shared)) {
    pipe_resource templ = st_image_template(st, *base, level_zero_size(*base));
    // The other levels of a resource may tell a size that the base image has rounded away.
    if (has_base(shared)) {
      // A 16x1 base at level 2 leads to 64x1, though the present resource may be 64x4; its extents
      // are kept so that the levels above the base still fit.
      templ.width0 = shared->width0;
      templ.height0 = shared->height0;
      templ.depth0 = shared->depth0;
    }
    templ.last_level = last_level;
    // From here until the new resource is set the texture has none, and if creation fails it stays
    // that way, with needs_validation set. The images still hold theirs.
    st_release_texture_resource(ctx, texture);
    // When the base image's own resource already has enough levels, as for a texture that uses
    // level 0 alone, it is adopted and the base needs no copy.
    shared = has_all(base->resource) ? base->resource : st_texture_create(st, templ);
    if (!shared) {
      if (report_failure) gl_record_error(ctx, GL_OUT_OF_MEMORY, "glTexImage");
      return false;
    }
  }

  // Images that do not fit the shared resource are passed over and keep their own, and those
  // already in it are not copied.
  for (unsigned each_face = 0; each_face < texture_face_count(texture.target); ++each_face)
    for (unsigned level = base->level; level <= last_level; ++level)
      if (gl_texture_image* image = texture.image(each_face, level);
          image && image->resource != shared && image_fits(st, *shared, *image))
        move_image(ctx, *image, *shared);

  // The validated range records what was gathered, so that preparation can tell whether a later
  // change of base or last level is already covered.
  texture.validated_first_level = base->level;
  texture.validated_last_level = texture.last_level = last_level;
  texture.needs_validation = false;
  return true;
}

bool st_prepare_texture_resource(gl_context& ctx, gl_texture_object& texture, unsigned face) {
  if (texture.immutable || texture.surface_based || texture.null_texture) return true;
  if (!texture.base_complete) installed_object_hooks._vorl_test_texobj_completeness(ctx, texture);
  // An incomplete base level counts as success with nothing gathered, so true does not promise
  // that the texture has a resource.
  if (!texture.base_complete) return true;
  // Without a complete mipmap chain only the base level is gathered.
  const unsigned last_level = texture.mipmap_complete ? texture.derived_max_level : texture.base_level;
  // After levels 0 to 6 have been gathered, raising the base level to 2 needs no new work.
  if (!texture.needs_validation && unsigned(texture.base_level) >= texture.validated_first_level &&
      last_level <= texture.validated_last_level)
    return true;
  return st_gather_texture_levels(ctx, texture, face, last_level);
}

}  // namespace brelind
