// glBitmap. A bitmap becomes a one-channel texture in which a set bit is 0 and a clear one 0xff, and a variant of the
// current fragment program discards where the texel is not 0. Small bitmaps with equal raster state are collected in
// one texture first, so that a line of text is one draw.

#include <cmath>
#include <cstring>

#include "compiler/program/gl_program.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/pixels/unpack.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/pixels/pixel_path.h"
#include "gl/state_tracker/shaders/variant.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/auxiliary/state_records.h"

namespace brelind {
namespace {

// Draws one-bit images at a window position with the current raster state. st_bitmap draws a
// texture that the caller supplies at once, hands a small bitmap to add_to_cache, or builds a
// texture for that one bitmap with bitmap_make_texture. Collected glyphs sit in a mapped texture
// until draw_cache unmaps it, draws it as one quad with the state recorded from the first glyph,
// and starts an empty one. A glyph that cannot join, a supplied texture or flush_bitmap_cache sets
// that off. init_bitmap_state must come before add_to_cache, which uses st.pixel_path unchecked.
constexpr uint8_t clear_bit_texel = 0xff, set_bit_texel = 0;
// Glyphs within this distance of the first one's depth are drawn at the first one's depth: 0.5 and
// 0.5000005 share a quad, 0.5 and 0.50001 do not.
constexpr double same_depth = 1e-6;

// What a glyph is drawn with.
struct glyph_state {
  explicit glyph_state(const st_context& st)
      : z(st.ctx->current.raster.position[2]),
        color(st.ctx->current.raster.color),
        texcoords(st.ctx->current.raster.texcoords),
        secondary_color(st.ctx->current.raster.secondary_color),
        distance(st.ctx->current.raster.distance),
        fragment_program(st.ctx->program.drawing_program[VORL_SHADER_FRAGMENT].get()),
        scissor(st.ctx->scissor.enabled & 1),
        clamp(st.ctx->color.effective_clamp_fragment_color) {}

  float z;
  vec4f color;
  raster_texcoords texcoords;
  vec4f secondary_color;
  float distance;
  gl_program* fragment_program;
  bool scissor, clamp;
};

pipe_format bitmap_format(const st_context& st) {
  return st.ctx->consts.bitmap_uses_red ? PIPE_FORMAT_R8_UNORM : PIPE_FORMAT_A8_UNORM;
}

ref<pipe_resource> create_bitmap_texture(st_pixel_path& path, unsigned width, unsigned height) {
  return st_texture_create(path.st, st_texture_template(path.texture_target, path.bitmap_format,
                                                        {GLsizei(width), GLsizei(height), 1}, PIPE_BIND_SAMPLER_VIEW));
}

// The position, colours and other recorded state stay stale here, which does not matter while
// `empty` is set, because the next glyph rewrites them. Any transfer has to be unmapped first. The
// new texture may be null, which add_to_cache tests.
void reset_cache(st_pixel_path& path) {
  bitmap_cache& cache = path.bitmaps;
  cache.empty = true;
  cache.fragment_program.reset();
  cache.texture = create_bitmap_texture(path, BITMAP_CACHE_WIDTH, BITMAP_CACHE_HEIGHT);
}

st_pixel_path& init_bitmap_state(st_context& st) {
  st_pixel_path& path = st_get_pixel_path(st);
  if (!path.bitmap_format) {
    path.bitmap_format = bitmap_format(st);
    reset_cache(path);
  }
  return path;
}

ref<pipe_sampler_view> view_of(st_context& st, pipe_resource& texture) {
  return st_pixel_texture_view(st, texture, texture.format);
}

void draw_bitmap_quad(st_context& st, int x, int y, GLsizei width, GLsizei height, const ref<pipe_sampler_view>& view,
                      const glyph_state& glyph) {
  if (!glyph.fragment_program) return;
  gl_program& program = *glyph.fragment_program;
  const st_fp_variant* variant = st_get_fp_variant(st, program,
                                                   {.bitmap = true,
                                                    .clamp_color = glyph.clamp && st.clamp_frag_color_in_shader,
                                                    .alpha_compare = COMPARE_FUNC_ALWAYS});
  if (!variant || !variant->driver_shader) return;

  // The values come from the glyph and not from the context, whose raster state may have moved on
  // since the glyph was collected.
  st_upload_pixel_constants(st, program, {glyph.texcoords, glyph.secondary_color, glyph.distance, &glyph.color});

  draw_textured_quad(st, {.x = float(x),
                          .y = float(y),
                          .z = glyph.z,
                          .width = width,
                          .height = height,
                          .views = {&view, 1},
                          .fragment_shader = variant->driver_shader,
                          .program = &program,
                          .slots = {variant->bitmap_sampler, 0},
                          .color = glyph.color,
                          .scissor = glyph.scissor,
                          .clamp_color = glyph.clamp,
                          .caller = "glBitmap"});
}

void draw_cache(st_context& st) {
  st_pixel_path& path = *st.pixel_path;
  bitmap_cache& cache = path.bitmaps;
  st.bitmaps_pending = false;
  // The texture has to be unmapped before the quad samples it. Clearing `transfer` also makes
  // add_to_cache map the replacement texture.
  if (cache.transfer) {
    st.pipe->texture_unmap(st.pipe, cache.transfer);
    cache.transfer = nullptr;
    cache.buffer = nullptr;
  }
  if (cache.texture) {
    // The constructor reads the present raster state, and the assignments below replace each field
    // with what the first collected glyph recorded.
    glyph_state glyph(st);
    glyph.z = cache.zpos;
    glyph.color = cache.color;
    glyph.texcoords = cache.texcoords;
    glyph.secondary_color = cache.secondary_color;
    glyph.distance = cache.distance;
    glyph.fragment_program = cache.fragment_program.get();
    glyph.scissor = cache.scissor;
    glyph.clamp = cache.clamp;
    // The whole cache area is drawn, however little of it is filled: untouched texels still hold
    // 0xff and are discarded.
    if (const ref<pipe_sampler_view> view = view_of(st, *cache.texture))
      draw_bitmap_quad(st, cache.xpos, cache.ypos, BITMAP_CACHE_WIDTH, BITMAP_CACHE_HEIGHT, view, glyph);
  }
  // The texture just drawn from may still be read; the next glyphs go into a new one.
  reset_cache(path);
}

// px and py are the glyph's place inside the cache. With the cache at x 100, a glyph at 110 has px
// 10 and may join, while one at 95 has px -5 and starts a new cache. It must fit entirely, and its
// state must match because one quad has one colour and one program.
bool joins_cache(const bitmap_cache& cache, const glyph_state& glyph, int px, int py, GLsizei width, GLsizei height) {
  return px >= 0 && py >= 0 && px + width <= int(BITMAP_CACHE_WIDTH) && py + height <= int(BITMAP_CACHE_HEIGHT) &&
         cache.color == glyph.color && cache.texcoords == glyph.texcoords &&
         cache.secondary_color == glyph.secondary_color && cache.distance == glyph.distance &&
         cache.fragment_program.get() == glyph.fragment_program && cache.scissor == glyph.scissor &&
         cache.clamp == glyph.clamp && std::fabs(double(glyph.z) - double(cache.zpos)) <= same_depth;
}

// False when the bitmap cannot be read, and has to be drawn by itself.
bool add_to_cache(st_context& st, int x, int y, GLsizei width, GLsizei height, const pixelstore_attrib& unpack,
                  const GLubyte* bitmap) {
  st_pixel_path& path = *st.pixel_path;
  bitmap_cache& cache = path.bitmaps;
  const glyph_state glyph(st);
  int px = 0, py = 0;
  if (!cache.empty) {
    px = x - cache.xpos;
    py = y - cache.ypos;
    if (!joins_cache(cache, glyph, px, py, width, height)) draw_cache(st);
  }
  // Tested after the possible draw_cache call, since that replaces the texture and may fail to.
  if (!cache.texture) return false;
  if (cache.empty) {
    // The glyph is centred in the rows, so that glyphs a little above or below it join.
    px = 0;
    // In a cache of 32 rows, a glyph of 12 rows at y 50 gets py 10 and puts the cache's origin at
    // y 40.
    py = (int(BITMAP_CACHE_HEIGHT) - height) >> 1;
    cache.xpos = x;
    cache.ypos = y - py;
    cache.zpos = glyph.z;
    cache.color = glyph.color;
    cache.texcoords = glyph.texcoords;
    cache.secondary_color = glyph.secondary_color;
    cache.distance = glyph.distance;
    cache.fragment_program.reset(glyph.fragment_program);
    cache.scissor = glyph.scissor;
    cache.clamp = glyph.clamp;
  }

  if (!cache.transfer) {
    cache.buffer = static_cast<uint8_t*>(st.pipe->texture_map(st.pipe, cache.texture.get(), 0, PIPE_MAP_WRITE,
                                                              box_2d(0, 0, BITMAP_CACHE_WIDTH, BITMAP_CACHE_HEIGHT),
                                                              &cache.transfer));
    if (!cache.buffer) return false;
    std::memset(cache.buffer, clear_bit_texel, size_t(cache.transfer->stride) * BITMAP_CACHE_HEIGHT);
  }
  const pbo_mapping source = map_pbo_source(*st.ctx, unpack, bitmap);
  if (!source) return false;
  const ptrdiff_t stride = cache.transfer->stride;
  // The texels are single bytes: a stride of 512 with px 10 and py 3 gives offset 1546.
  expand_bitmap(width, height, unpack, source.data(), {cache.buffer + py * stride + px, stride}, set_bit_texel);
  cache.empty = false;
  st.bitmaps_pending = true;
  // The next change of state draws them first, as it draws held vertices.
  st.ctx->pending_flush |= PENDING_VERTICES;
  return true;
}

}  // namespace

ref<pipe_resource> bitmap_make_texture(gl_context& ctx, GLsizei width, GLsizei height, const pixelstore_attrib& unpack,
                                       const GLubyte* bitmap) {
  st_context& st = *ctx.st;
  st_pixel_path& path = init_bitmap_state(st);
  const pbo_mapping source = map_pbo_source(ctx, unpack, bitmap);
  if (!source) return nullptr;
  ref<pipe_resource> texture = create_bitmap_texture(path, unsigned(width), unsigned(height));
  if (!texture) return nullptr;

  pipe_transfer* transfer = nullptr;
  auto* data = static_cast<uint8_t*>(
      st.pipe->texture_map(st.pipe, texture.get(), 0, PIPE_MAP_WRITE, box_2d(0, 0, width, height), &transfer));
  if (!data) return nullptr;
  // expand_bitmap is told only the value for set bits, so the clear ones must be in place
  // beforehand.
  std::memset(data, clear_bit_texel, size_t(transfer->stride) * unsigned(height));
  expand_bitmap(width, height, unpack, source.data(), {data, ptrdiff_t(transfer->stride)}, set_bit_texel);
  st.pipe->texture_unmap(st.pipe, transfer);
  return texture;
}

void st_bitmap(gl_context& ctx, GLint x, GLint y, GLsizei width, GLsizei height, const pixelstore_attrib& unpack,
               const GLubyte* bitmap, pipe_resource* texture) {
  st_context& st = *ctx.st;
  // The bitmap will change the colour buffer, even if it is only collected for now, and the kept
  // copy would then be out of date.
  st_invalidate_readpix_cache(ctx);
  st_pixel_path& path = init_bitmap_state(st);
  // A supplied texture bypasses the cache, so the glyphs collected before it are drawn first to
  // keep the order of the calls.
  if (texture && !path.bitmaps.empty) draw_cache(st);

  // Collected glyphs are drawn with the driver state that was bound when they came; new state draws them first.
  if (ctx.new_driver_state & ATOMS_FOR_BITMAP & st.active_states) st_validate_state(ctx, ATOMS_FOR_BITMAP);

  const glyph_state glyph(st);
  ref<pipe_sampler_view> view;
  // When the cache cannot take a small bitmap, add_to_cache returns false and the bitmap gets a
  // texture of its own; that path also serves bitmaps larger than the cache.
  if (texture) {
    view = view_of(st, *texture);
  } else if (width <= GLsizei(BITMAP_CACHE_WIDTH) && height <= GLsizei(BITMAP_CACHE_HEIGHT) &&
             add_to_cache(st, x, y, width, height, unpack, bitmap)) {
    return;
  } else if (const ref<pipe_resource> own = bitmap_make_texture(ctx, width, height, unpack, bitmap)) {
    view = view_of(st, *own);
  }
  if (view) draw_bitmap_quad(st, x, y, width, height, view, glyph);
}

// May be called before any bitmap has been drawn, when there is no pixel path yet.
void flush_bitmap_cache(gl_context& ctx) {
  st_context& st = *ctx.st;
  st.bitmaps_pending = false;
  if (st.pixel_path && !st.pixel_path->bitmaps.empty) draw_cache(st);
}

}  // namespace brelind
