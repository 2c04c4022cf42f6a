/*
 * Answers a pixel read through a chain of GPU paths: a compute download, a draw into a pixel
 * buffer, and a blit to a staging texture that is then copied out. A path returns false when it
 * cannot serve the read, and st_read_pixels goes on to the next, down to readpixels_generic. The
 * blit path shares st.readpix_cache between calls, a converted copy of a whole renderbuffer that
 * later reads of other parts can use. That copy goes stale when the renderbuffer is drawn to, so
 * it has to be dropped through st_invalidate_readpix_cache.
 */
#include "gl/state_tracker/read_pixels.h"

#include "gl/formats/format_info.h"
#include "gl/pixels/read_pixels.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/textures/compute_download.h"
#include "gl/state_tracker/textures/pbo.h"
#include "gl/state_tracker/textures/resources.h"
#include "gl/state_tracker/textures/staging.h"
#include "pipe/auxiliary/state_records.h"

namespace brelind {
namespace {

// Converting a whole renderbuffer pays once more than one part in so many has been read piecemeal.
constexpr unsigned CACHE_THRESHOLD_DIVISOR = 8;

// Counts the pixels read from one source and asks for the whole renderbuffer once an eighth of it
// has been read before. At 1920 by 1080 the threshold is 2073600 / 8 = 259200: a first read of 640
// by 480 finds a count of 0 and is converted alone, a second finds 307200 and takes the cache. The
// lower bound of 1 keeps a tiny buffer, whose threshold would round down to 0, from being cached
// on its first read.
bool wants_cache(st_context& st, gl_renderbuffer& renderbuffer, const pipe_blit_region& source, pipe_format staged) {
  if (st_debug(ST_DEBUG_NO_READPIX_CACHE)) return false;
  st_readpix_cache& cache = st.readpix_cache;
  // Another resource, format, level or layer replaces the record, which releases the old staging
  // copy and starts the count again.
  if (cache.source != source.resource || cache.format != staged || cache.level != source.level ||
      cache.layer != unsigned(source.box.z))
    cache = {ref(source.resource), nullptr, staged, source.level, unsigned(source.box.z)};
  // Set even while no staging copy exists, because the record already holds a reference to the
  // source.
  st.readpix_cache_filled = true;
  renderbuffer.use_readpix_cache |=
      cache.pixels_read >= std::max(renderbuffer.width * renderbuffer.height / CACHE_THRESHOLD_DIVISOR, 1u);
  // Added after the test, so a read does not count towards its own decision. The height of the box
  // can be negative in a flipped buffer.
  cache.pixels_read += source.box.width * std::abs(source.box.height);
  return renderbuffer.use_readpix_cache;
}

// Lets a blit convert, resolve and flip the pixels into a staging texture that has the layout of
// `format` and `type`, then copies the rows out of it.
bool read_by_blit(gl_context& ctx, const pixel_rect& rect, GLenum format, GLenum type, const pixelstore_attrib& pack,
                  void* pixels) {
  st_context& st = *ctx.st;
  gl_renderbuffer* renderbuffer = installed_object_hooks.get_read_renderbuffer_for_format(ctx, format);
  // A base format that differs from the storage, such as GL_RGB kept with an alpha channel, would
  // let stored values through that the application must not see.
  if (!renderbuffer || renderbuffer->base_format != format_get_base_format(renderbuffer->format) ||
      readpixels_needs_transfer(ctx, format, type))
    return false;
  const auto region_of = [&](const pixel_rect& part) {
    pipe_blit_region region = st_renderbuffer_region(ctx, *renderbuffer, part, ctx.read_buffer->flip_y);
    region.format = st_transfer_view_format(region.format);
    return region;
  };
  const pipe_blit_region source = region_of(rect);
  const pipe_format staged =
      source.resource ? st_choose_download_format(st, source, format, type, pack) : PIPE_FORMAT_NONE;
  if (!staged) return false;

  const bool multisampled = source.resource->nr_samples > 1;
  const uint32_t mask = st_get_blit_mask(renderbuffer->base_format, format);
  pipe_box box = box_2d(0, 0, rect.width, rect.height);
  ref<pipe_resource> staging;
  if (wants_cache(st, *renderbuffer, source, staged)) {
    ref<pipe_resource>& whole = st.readpix_cache.staging;
    // Made once for the cache record; later reads with the same key go straight to the copy. If it
    // fails, the reference stays null and the next read tries again.
    if (!whole)
      whole = st_blit_to_staging(st, region_of({0, 0, GLsizei(renderbuffer->width), GLsizei(renderbuffer->height)}),
                                 staged, mask);
    staging = whole;
    // The whole copy is addressed by the position of the rectangle, a piecemeal one from 0. A read
    // at (100, 50) starts at texel (100, 50) here, but at (0, 0) of its own staging texture.
    box = box_2d(rect.x, rect.y, rect.width, rect.height);
  } else if (multisampled || !format_matches_format_and_type(renderbuffer->format, format, type, pack.swap_bytes)) {
    staging = st_blit_to_staging(st, source, staged, mask);
  }
  // Without the cache, a single-sampled renderbuffer that already has the requested layout gets no
  // staging texture, and the read is left to the later paths.
  return staging && st_copy_from_staging(st, *staging, box, {GL_TEXTURE_2D, pack, box, format, type}, pack, pixels);
}

// Into a bound pixel buffer, by a draw whose fragments store the pixels of the renderbuffer.
bool read_by_draw(gl_context& ctx, const pixel_rect& rect, GLenum format, GLenum type, const pixelstore_attrib& pack,
                  void* pixels) {
  st_context& st = *ctx.st;
  if (!pack.buffer || !st_get_pbo_state(st).download_ok || readpixels_needs_transfer(ctx, format, type)) return false;
  gl_renderbuffer* renderbuffer = installed_object_hooks.get_read_renderbuffer_for_format(ctx, format);
  if (!renderbuffer || renderbuffer->software || format_is_depth_or_stencil(renderbuffer->format) ||
      renderbuffer->base_format != format_get_base_format(renderbuffer->format))
    return false;
  // Must come before the surface is read, since this call brings it up to date.
  installed_object_hooks.update_renderbuffer_surface(ctx, *renderbuffer);
  const pipe_surface* surface = renderbuffer->surface;
  if (!surface || surface->texture->nr_samples > 1) return false;
  const pipe_format view_format = st_transfer_view_format(surface->format);
  const pipe_format destination =
      st_choose_matching_format(st, {format, type, pack.swap_bytes}, {PIPE_BIND_SHADER_IMAGE, PIPE_BUFFER});
  // The shader stores what it samples, and integer texels cannot go through a float or normalized
  // image, nor the other way round.
  if (!destination || format_is_pure_integer(view_format) != format_is_pure_integer(destination)) return false;

  // In a flipped buffer the rows are read from the bottom of the region up, as an inverted pack would write them.
  const bool flipped = ctx.read_buffer->flip_y;
  pixelstore_attrib store = pack;
  // Two inversions cancel: an inverted pack from a flipped buffer stores its rows upright.
  store.invert = pack.invert != flipped;
  // In a flipped buffer y counts from the opposite edge: on a surface 600 high, a rectangle at y =
  // 10 that is 100 high starts at 600 - 10 - 100 = 490.
  pbo_addresses addresses{.x = rect.x,
                          .y = flipped ? int(surface->height) - rect.y - rect.height : rect.y,
                          .width = unsigned(rect.width),
                          .height = unsigned(rect.height),
                          .depth = 1,
                          .bytes_per_pixel = format_block_bytes(destination)};
  if (!st_pbo_fill_addresses_from_packing(st, GL_TEXTURE_2D, false, store, pixels, addresses)) return false;

  pipe_resource& resource = *surface->texture;
  pipe_sampler_view templ = util_sampler_view_template(resource, view_format);
  // Apart from 1D and rectangle textures, the attached layer is viewed as a plain 2D texture,
  // whatever the target of the resource.
  templ.target =
      resource.target == PIPE_TEXTURE_1D || resource.target == PIPE_TEXTURE_RECT ? resource.target : PIPE_TEXTURE_2D;
  templ.u.tex.first_level = templ.u.tex.last_level = uint16_t(surface->u.tex.level);
  templ.u.tex.first_layer = templ.u.tex.last_layer = surface->u.tex.first_layer;
  return st_pbo_download_by_draw(
      st, ref<pipe_sampler_view>::adopt(ctx.pipe->create_sampler_view(ctx.pipe, &resource, templ)), addresses,
      destination);
}

// From the texture image that the renderbuffer wraps, by a compute shader.
bool read_by_compute(gl_context& ctx, const pixel_rect& rect, GLenum format, GLenum type, const pixelstore_attrib& pack,
                     void* pixels) {
  gl_renderbuffer* renderbuffer = installed_object_hooks.get_read_renderbuffer_for_format(ctx, format);
  // The compute download applies no pixel transfer.
  if (!renderbuffer || !renderbuffer->tex_image || readpixels_needs_transfer(ctx, format, type)) return false;
  const bool is_cube_face = renderbuffer->tex_image->texture->target == GL_TEXTURE_CUBE_MAP;
  // The image of a cube map is one face already, so the layer within it is 0.
  const int layer = is_cube_face ? 0 : int(renderbuffer->rtt.layer);
  return st_compute_download_texture(ctx, box_3d(rect.x, rect.y, layer, rect.width, rect.height, 1), format, type, pack,
                                     pixels, *renderbuffer->tex_image);
}

}  // namespace

void st_read_pixels(gl_context& ctx, const pixel_rect& rect, GLenum format, GLenum type, const pixelstore_attrib& pack,
                    void* pixels) {
  // Glyphs still collected in the bitmap cache belong to earlier calls and have to reach the
  // framebuffer before it is read.
  if (ctx.st->bitmaps_pending) flush_bitmap_cache(ctx);
  // A multisampled window has to be resolved, which only a blit does.
  const bool blits = prefers_blit_transfers(*ctx.st) || ctx.read_buffer->visual.samples > 1;
  // A forced compute download comes first; one that is only allowed, last.
  const bool compute_first = st_get_pbo_state(*ctx.st).compute_forced;
  if (compute_first && read_by_compute(ctx, rect, format, type, pack, pixels)) return;
  if (prefers_blit_transfers(*ctx.st) && read_by_draw(ctx, rect, format, type, pack, pixels)) return;
  if (blits && read_by_blit(ctx, rect, format, type, pack, pixels)) return;
  if (!compute_first && read_by_compute(ctx, rect, format, type, pack, pixels)) return;
  readpixels_generic(ctx, rect, format, type, pack, pixels);
}

// Releases the source and its staging copy. The renderbuffer keeps its use_readpix_cache flag, so
// its next read by blit converts the whole of it at once.
void st_invalidate_readpix_cache(gl_context& ctx) {
  ctx.st->readpix_cache = {};
  ctx.st->readpix_cache_filled = false;
}

}  // namespace brelind
