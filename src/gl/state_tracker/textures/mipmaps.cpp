// Mipmap generation: by the driver, by blits, or at last on the CPU.
#include "gl/records/context/context.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/auxiliary/blit/cpu_copy.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

pipe_blit_region whole_region(const gl_texture_image& image) {
  return st_image_region(
      image, slices_of_region(image.texture->target, box_3d(0, 0, 0, image.width, image.height, image.depth)));
}

// An EGL image or a drawable has no room for further levels, so the texture goes on with a copy.
bool leave_surface(gl_context& ctx, gl_texture_image& base) {
  // Holds the old surface while the allocation below gives the image new storage. The source
  // region is taken before that for the same reason.
  const ref<pipe_resource> surface = base.resource;
  const pipe_blit_region source = whole_region(base);
  if (!st_alloc_texture_image_buffer(ctx, base, false)) return false;
  ctx.pipe->resource_copy_region(ctx.pipe, base.resource.get(), 0, 0, 0, 0, source.resource.get(), source.level,
                                 source.box);
  return true;
}

// The base leaves its surface first, so that the further levels are prepared and gathered around
// storage that has room for them.
bool allocate_levels(gl_context& ctx, gl_texture_object& texture, gl_texture_image& base, int last_level) {
  if (texture.surface_based && !leave_surface(ctx, base)) return false;
  installed_object_hooks.prepare_mipmap_levels(ctx, texture, base.level, last_level);
  return st_gather_texture_levels(ctx, texture, base.face, last_level, false);
}

bool generate_in_driver(gl_context& ctx, const gl_texture_image& base, unsigned levels) {
  const gl_texture_object& texture = *base.texture;
  // A base whose blocks are kept for the CPU, or which lives outside the texture's own resource,
  // is left to the caller's fallback.
  if (base.compressed_data || base.resource != texture.driver_resource) return false;
  auto [resource, level, box, format] = whole_region(base);
  // With decoding skipped, the stored values are filtered as they are. This changes a local copy,
  // not the image's format.
  if (texture.sampler.srgb_decode == GL_SKIP_DECODE_EXT) format = format_to_linear(format);
  const unsigned last_layer = box.z + box.depth - 1;
  // The blit is tried both where the driver cannot generate levels and where it declines to.
  return (ctx.screen->caps.generate_mipmap &&
          ctx.pipe->generate_mipmap(ctx.pipe, resource.get(), format, level, level + levels, box.z, last_layer)) ||
         util_generate_mipmap_by_blit(*ctx.pipe, *resource, format, level, level + levels, box.z, last_layer,
                                      PIPE_TEX_FILTER_LINEAR);
}

}  // namespace

void st_generate_texture_mipmaps(gl_context& ctx, GLenum target, gl_texture_object& texture) {
  gl_texture_image* base = texture.base_image(cube_face_of(target));
  if (!base || !base->resource) return;
  // The helper's result is taken as one past the last level: with 5 and a base level of 0, levels
  // 1 to 4 are made.
  const int last_level = mipmap_max_level(texture, target) - 1;
  if (last_level <= texture.base_level) return;
  st_settle_pixel_caches(ctx);

  // An immutable texture has its levels already, so it skips the allocation.
  if (!texture.immutable && !allocate_levels(ctx, texture, *base, last_level))
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "mipmap generation");
  if (!generate_in_driver(ctx, *base, last_level - texture.base_level))
    installed_object_hooks.generate_mipmap(ctx, target, texture);
}

}  // namespace brelind
