// glCopyPixels. One driver blit when no per-fragment operation could change the pixels; otherwise the source is
// blitted into a texture that is drawn at the raster position like glDrawPixels draws. Stencil without stencil export
// is copied on the CPU.

#include <algorithm>
#include <memory>

#include "compiler/program/gl_program.h"
#include "gl/pixels/clipping.h"
#include "gl/pixels/mapped_renderbuffer.h"
#include "gl/pixels/read_pixels.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/pixels/pixel_path.h"
#include "gl/state_tracker/shaders/variant.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/screen.h"
#include "util/format/access.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Copies a rectangle of colour, depth or stencil from the read framebuffer to the draw
// framebuffer. st_copy_pixels brings the bounds and driver state up to date and then offers the
// types that need no conversion to copy_by_blit, whose false means that another route is needed.
// That route is copy_by_texture, which fills a temporary texture and draws it as a quad through
// the fragment operations, or copy_stencil_pixels. The predicates in front of copy_by_blit decide
// whether skipping those operations would show. Clipping reads the draw framebuffer's bounds, so
// update_draw_buffer_bounds has to come first.
constexpr unsigned all_channels = 0xf;

// GL_DEPTH_STENCIL also lands in the default case, so the depth renderbuffer stands for both
// parts. The result is null when the read framebuffer lacks the buffer, and the callers test for
// that.
gl_renderbuffer* source_of(const gl_framebuffer& read, GLenum type) {
  switch (type) {
    case GL_COLOR: return read.renderbuffer(read.color_read_buffer_index);
    case GL_STENCIL: return read.renderbuffer(BUFFER_STENCIL);
    default: return read.renderbuffer(BUFFER_DEPTH);
  }
}

gl_renderbuffer* destination_of(const gl_framebuffer& draw, GLenum type) {
  switch (type) {
    case GL_COLOR: return draw.num_color_draw_buffers ? draw.renderbuffer(draw.color_draw_buffer_indexes[0]) : nullptr;
    case GL_STENCIL: return draw.renderbuffer(BUFFER_STENCIL);
    default: return draw.renderbuffer(BUFFER_DEPTH);
  }
}

bool stencil_keeps_values(const stencil_state& stencil) {
  if (!stencil.enabled) return true;
  // GL applies the front-face stencil state to pixel rectangles, so the back face is not looked
  // at. All three operations have to be GL_KEEP, as any of them could change the stencil buffer,
  // which a colour or depth blit leaves alone.
  const auto& front = stencil.faces[STENCIL_FRONT];
  return front.fail_op == GL_KEEP && front.depth_fail_op == GL_KEEP && front.depth_pass_op == GL_KEEP;
}

// The fixed-function program passes the colour through, unless it textures it or adds the secondary colour; an
// application's program may do anything.
bool fragment_program_keeps_color(const gl_context& ctx) {
  const gl_program* program = ctx.program.drawing_program[VORL_SHADER_FRAGMENT].get();
  return !program || (ctx.program.ff_fragment_program_in_use && !program->samplers_used &&
                      !(program->info.inputs_read & slot_bit(VARYING_SLOT_COL1)));
}

// Whether the fragment operations would leave copied colours as they are.
bool colors_pass_unchanged(const gl_context& ctx) {
  // Each test stands for an operation that a blit would skip. An enabled depth test is acceptable
  // only as GL_ALWAYS with depth writes off, since otherwise fragments could fail or the quad's
  // own depth would have to be written. A colour mask of 0x7 fails against 0xf, because the blit
  // would write the masked channel too.
  const color_state& color = ctx.color;
  return !ctx.pixel.transfer_ops() && !color.blend_enabled && !color.alpha_enabled &&
         (!color.color_logic_op_enabled || color.logic_op == GL_COPY) && !ctx.depth.bounds_test &&
         (!ctx.depth.test || (ctx.depth.func == GL_ALWAYS && !ctx.depth.write_mask)) && !ctx.fog.enabled &&
         stencil_keeps_values(ctx.stencil) && fragment_program_keeps_color(ctx) && !ctx.program.ati_enabled &&
         ctx.draw_buffer->num_color_draw_buffers == 1 && color_mask_of(color, 0) == all_channels;
}

// Whether copied depth values would be written as they are: the drawn quad passes every fragment through the GL depth
// test, while a GL_DEPTH_STENCIL copy passes them whatever the test.
bool depths_pass_unchanged(const gl_context& ctx, GLenum type) {
  // For GL_DEPTH a disabled depth test also refuses the blit: GL writes no depth while the test is
  // off, but a blit would.
  return ctx.depth.write_mask && !ctx.depth.bounds_test &&
         (type == GL_DEPTH_STENCIL ||
          (ctx.depth.test && ctx.depth.func == GL_ALWAYS && stencil_keeps_values(ctx.stencil)));
}

// Stencil values are written through the front write mask.
bool stencils_pass_unchanged(const stencil_state& stencil) {
  return uint8_t(stencil.faces[STENCIL_FRONT].write_mask) == UINT8_MAX;
}

uint32_t blit_mask_of(GLenum type) {
  switch (type) {
    case GL_COLOR: return PIPE_MASK_RGBA;
    case GL_DEPTH: return PIPE_MASK_Z;
    case GL_STENCIL: return PIPE_MASK_S;
    default: return PIPE_MASK_ZS;
  }
}

// A blit may not read what it writes. A flipped side has a negative height, which the overlap test allows for.
bool regions_overlap(const pipe_blit_region& a, const pipe_blit_region& b) {
  // A box with y 100 and height -20 yields the corners 100 and 80. Regions on different levels or
  // layers of one resource do not count as overlapping.
  const auto corners = [](const pipe_box& box) {
    return blit_rect{box.x, box.y, box.x + box.width, box.y + box.height};
  };
  return a.resource == b.resource && a.level == b.level && a.box.z == b.box.z &&
         blit_regions_overlap(corners(a.box), corners(b.box));
}

// True when the copy is done.
bool copy_by_blit(st_context& st, pixel_rect src, GLint dst_x, GLint dst_y, GLenum type) {
  gl_context& ctx = *st.ctx;
  // A blit creates no fragments, so an active occlusion query would miss them; a zoom other than
  // exactly 1 goes to the textured quad.
  if (ctx.pixel.zoom_x != 1 || ctx.pixel.zoom_y != 1 || ctx.query.occlusion) return false;
  // GL_STENCIL is judged by the write mask alone, GL_DEPTH by the depth rules alone, and
  // GL_DEPTH_STENCIL must satisfy both.
  if (type == GL_COLOR ? !colors_pass_unchanged(ctx)
                       : (type != GL_STENCIL && !depths_pass_unchanged(ctx, type)) ||
                             (type != GL_DEPTH && !stencils_pass_unchanged(ctx.stencil)))
    return false;
  gl_renderbuffer *source = source_of(*ctx.read_buffer, type), *destination = destination_of(*ctx.draw_buffer, type);
  if (!source || !destination) return false;

  const gl_framebuffer &read = *ctx.read_buffer, &draw = *ctx.draw_buffer;
  blit_rect from{src.x, src.y, src.x + src.width, src.y + src.height};
  blit_rect to{dst_x, dst_y, dst_x + src.width, dst_y + src.height};
  if (!clip_blit({0, 0, GLint(source->width), GLint(source->height)}, {draw.xmin, draw.ymin, draw.xmax, draw.ymax},
                 from, to))
    return true;
  const pixel_rect src_rect{from.x0, from.y0, from.x1 - from.x0, from.y1 - from.y0};
  const pixel_rect dst_rect{to.x0, to.y0, to.x1 - to.x0, to.y1 - to.y0};
  if (src_rect.width <= 0 || src_rect.height <= 0) return true;

  pipe_blit_info blit{};
  blit.src = st_renderbuffer_region(ctx, *source, src_rect, read.flip_y);
  blit.dst = st_renderbuffer_region(ctx, *destination, dst_rect, draw.flip_y);
  if (!blit.src.resource || !blit.dst.resource || regions_overlap(blit.src, blit.dst)) return false;
  // The destination is written from the top down when only one side is flipped.
  if (blit.dst.box.height < 0) {
    // Both boxes are turned over together, so each source row still meets its own destination row.
    // A destination with y 100 and height -20 becomes y 80 and height 20, while a source with y 0
    // and height 20 becomes y 20 and height -20.
    blit.dst.box.y += blit.dst.box.height;
    blit.dst.box.height = -blit.dst.box.height;
    blit.src.box.y += blit.src.box.height;
    blit.src.box.height = -blit.src.box.height;
  }
  blit.mask = blit_mask_of(type);
  blit.filter = PIPE_TEX_FILTER_NEAREST;
  blit.render_condition_enable = bool(ctx.query.condition);
  // Window rectangles do not apply to the window system's framebuffer, so the blit takes them only
  // for application framebuffers.
  if (!draw.is_window_system()) st_window_rectangles_to_blit(ctx.scissor, blit);
  if (!st_supports_format(st, blit.src.format, use_of(*blit.src.resource, PIPE_BIND_SAMPLER_VIEW)) ||
      !st_supports_format(st, blit.dst.format, use_of(*blit.dst.resource, st_attachment_binding(blit.dst.format))))
    return false;
  st.pipe->blit(st.pipe, blit);
  return true;
}

// The stencil values of the read buffer, written into the draw buffer by the CPU within its bounds and scissor.
void copy_stencil_pixels(gl_context& ctx, pixel_rect src, GLint dst_x, GLint dst_y) {
  const gl_framebuffer& draw = *ctx.draw_buffer;
  gl_renderbuffer* destination = draw.renderbuffer(BUFFER_STENCIL);
  if (!destination) return;
  update_draw_buffer_bounds(ctx.scissor, *ctx.draw_buffer);
  blit_rect from{src.x, src.y, src.x + src.width, src.y + src.height};
  blit_rect to{dst_x, dst_y, dst_x + src.width, dst_y + src.height};
  const gl_renderbuffer* source = ctx.read_buffer->renderbuffer(BUFFER_STENCIL);
  if (!source || !clip_blit({0, 0, GLint(source->width), GLint(source->height)},
                            {draw.xmin, draw.ymin, draw.xmax, draw.ymax}, from, to))
    return;
  const pixel_rect src_rect{from.x0, from.y0, from.x1 - from.x0, from.y1 - from.y0};
  const pixel_rect dst_rect{to.x0, to.y0, to.x1 - to.x0, to.y1 - to.y0};
  if (src_rect.width <= 0 || src_rect.height <= 0) return;

  // One more row for what the write mask keeps.
  const auto width = size_t(src_rect.width);
  const size_t count = width * size_t(src_rect.height);
  // For 8 by 4 pixels this is 32 bytes of values and then 8 spare bytes at offset 32, which every
  // row reuses.
  std::unique_ptr<uint8_t[]> values(new (std::nothrow) uint8_t[count + width]);
  if (!values) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glCopyPixels(stencil)");
  // The whole source is read before the destination is mapped, so a copy that overlaps itself in
  // one buffer still uses the old values.
  readpixels_generic(ctx, src_rect, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, default_packing, values.get());

  const pipe_format format = destination->format;
  const auto write_mask = uint8_t(ctx.stencil.faces[STENCIL_FRONT].write_mask);
  // With a mask of 0x0f the upper four bits must survive, and in a packed format so must the depth
  // beside the stencil. Both need the old contents, so the mapping asks for read access as well.
  const bool keeps_bits = write_mask != UINT8_MAX || format_has_depth(format);
  const GLbitfield access = GL_MAP_WRITE_BIT | (keeps_bits ? GL_MAP_READ_BIT : 0);
  const mapped_renderbuffer_rect mapped(ctx, draw, destination, dst_rect, access);
  if (!mapped) return;
  for (GLsizei row = 0; row < src_rect.height; ++row)
    st_store_stencil_row(format, mapped.row(row), {values.get() + size_t(row) * width, width}, write_mask,
                         values.get() + count);
}

// How the texture path reads and writes.
struct texture_copy {
  gl_renderbuffer* source;
  shader_handle fragment_shader;
  // Set for colour copies, which run a variant of the current fragment program; null for the
  // copies with a fixed pixel shader.
  const st_fp_variant* variant = nullptr;
  uint32_t binding = 0;
  bool write_depth = false, write_stencil = false, stencil_view = false;
};

// A depth copy that cannot sample its source's format takes the depth format that it can; the other copies take a
// colour format of the source's class.
pipe_format texture_format_for(const st_context& st, const st_pixel_path& path, pipe_format source, uint32_t binding,
                               GLenum type) {
  // The source's own format is preferred, as the blit then converts nothing. Otherwise the first
  // matching class wins, so a signed integer source becomes GL_RGBA32I and keeps its integers. The
  // result may be no format at all, for which copy_by_texture gives up.
  const format_use use{binding, path.texture_target};
  if (st_supports_format(st, source, use)) return source;
  const GLenum internal_format = type == GL_DEPTH              ? GL_DEPTH_COMPONENT
                                 : format_is_float(source)     ? GL_RGBA32F
                                 : format_is_pure_sint(source) ? GL_RGBA32I
                                 : format_is_pure_uint(source) ? GL_RGBA32UI
                                 : format_is_snorm(source)     ? GL_RGBA16_SNORM
                                                               : GL_RGBA;
  return st_choose_pipe_format(st, internal_format, use);
}

uint32_t texture_blit_mask(pipe_format format, GLenum type) {
  // A stencil-only format yields PIPE_MASK_S for a combined copy, and 0 for GL_DEPTH, in which
  // case copy_by_texture skips the blit.
  if (!format_is_depth_or_stencil(format)) return PIPE_MASK_RGBA;
  if (type == GL_DEPTH) return format_has_depth(format) ? PIPE_MASK_Z : 0;
  if (type == GL_STENCIL || !format_has_depth(format)) return PIPE_MASK_S;
  return PIPE_MASK_ZS;
}

void copy_by_texture(st_context& st, pixel_rect src, GLint dst_x, GLint dst_y, GLenum type, const texture_copy& copy) {
  gl_context& ctx = *st.ctx;
  st_pixel_path& path = st_get_pixel_path(st);
  if (!copy.source || !copy.fragment_shader) return;
  const gl_framebuffer& read = *ctx.read_buffer;
  // clip_to_bounds reports what it cut off as skipped pixels and rows of an unpack record; the
  // record serves here only to learn that shift. A source at x -10 with width 50 becomes x 0 with
  // width 40 and skip_pixels 10.
  pixelstore_attrib ignored{};
  if (!clip_to_bounds({0, 0, GLint(copy.source->width), GLint(copy.source->height)}, src, ignored)) return;
  const GLint skipped_x = ignored.skip_pixels, skipped_y = ignored.skip_rows;

  // The texture takes the format of the source's surface, which is linear while GL_FRAMEBUFFER_SRGB is off: an sRGB
  // texture would encode the copied values on the way in and decode them when sampled, and lose bits in between.
  pipe_blit_info blit{};
  blit.src = st_renderbuffer_region(ctx, *copy.source, src, read.flip_y);
  if (!blit.src.resource) return;
  const pipe_format format = texture_format_for(st, path, blit.src.format, copy.binding, type);
  if (!format) return;
  const ref<pipe_resource> texture =
      st_texture_create(st, st_texture_template(path.texture_target, format, {src.width, src.height, 1}, copy.binding));
  if (!texture) return;
  blit.dst = {texture, 0, box_2d(0, 0, src.width, src.height), format};
  blit.mask = texture_blit_mask(format, type);
  blit.filter = PIPE_TEX_FILTER_NEAREST;
  if (blit.mask) st.pipe->blit(st.pipe, blit);

  std::array<ref<pipe_sampler_view>, textured_quad::max_views> views;
  unsigned count = 0;
  views[count++] = st_pixel_texture_view(st, *texture, format);
  // The second view is either the stencil part or the pixel maps, never both. Without it the count
  // stays at 1.
  if (copy.stencil_view)
    views[count++] = st_pixel_texture_view(st, *texture, stencil_view_format(format));
  else if (copy.variant && copy.variant->key.pixel_maps)
    if (pipe_sampler_view* maps = st_pixel_map_view(path)) views[count++].reset(maps);
  if (!std::ranges::all_of(std::span(views).first(count), &ref<pipe_sampler_view>::operator bool))
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glCopyPixels");

  // The quad starts where the first unclipped pixel falls, which depends on the zoom: with dst_x
  // 100 and 10 pixels skipped, a zoom of 2 starts at 120 and a zoom of -1 at 90.
  const float zoom_x = ctx.pixel.zoom_x, zoom_y = ctx.pixel.zoom_y;
  const gl_program* program = copy.variant ? ctx.program.drawing_program[VORL_SHADER_FRAGMENT].get() : nullptr;
  draw_textured_quad(
      st, {.x = float(dst_x) + float(skipped_x) * zoom_x,
           .y = float(dst_y) + float(skipped_y) * zoom_y,
           .z = ctx.current.raster.position[2],
           .width = src.width,
           .height = src.height,
           .zoom_x = zoom_x,
           .zoom_y = zoom_y,
           .views = std::span(views).first(count),
           .fragment_shader = copy.fragment_shader,
           .program = program,
           .slots = copy.variant ? std::array{copy.variant->drawpixels_sampler, copy.variant->pixel_map_sampler}
                                 : std::array{0u, 1u},
           .color = ctx.current.raster.color,
           .scissor = bool(ctx.scissor.enabled & 1),
           .clamp_color = pixel_clamp_color(st),
           .write_depth = copy.write_depth,
           .write_stencil = copy.write_stencil});
}

constexpr uint32_t SAMPLE_COLOR = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET;
constexpr uint32_t SAMPLE_DEPTH_STENCIL = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_DEPTH_STENCIL;

}  // namespace

void st_copy_pixels(gl_context& ctx, GLint src_x, GLint src_y, GLsizei width, GLsizei height, GLint dst_x, GLint dst_y,
                    GLenum type) {
  st_context& st = *ctx.st;
  update_draw_buffer_bounds(ctx.scissor, *ctx.draw_buffer);
  // Collected bitmaps were issued before this copy and may lie inside its source, so they have to
  // be drawn before it is read.
  if (st.bitmaps_pending) flush_bitmap_cache(ctx);
  st_invalidate_readpix_cache(ctx);
  st_validate_state(ctx, ATOMS_FOR_DRAW_WITHOUT_ARRAYS);

  const pixel_rect src{src_x, src_y, width, height};
  st_pixel_path& path = st_get_pixel_path(st);
  const bool stencil_export = st.screen->caps.shader_stencil_export;
  gl_renderbuffer* depth = ctx.read_buffer->renderbuffer(BUFFER_DEPTH);
  switch (type) {
    // These two types turn depth and stencil into colour in a shader, which a blit cannot do, so
    // they go straight to the texture path with both parts as views.
    case GL_DEPTH_STENCIL_TO_RGBA_NV:
    case GL_DEPTH_STENCIL_TO_BGRA_NV: {
      const pixel_shader shader =
          type == GL_DEPTH_STENCIL_TO_RGBA_NV ? pixel_shader::zs_to_rgba : pixel_shader::zs_to_bgra;
      return copy_by_texture(st, src, dst_x, dst_y, type,
                             {.source = depth,
                              .fragment_shader = st_get_pixel_shader(path, shader),
                              .binding = SAMPLE_DEPTH_STENCIL,
                              .stencil_view = true});
    }
    case GL_DEPTH_STENCIL:
      // Without stencil export one quad cannot write both parts, so each is copied by a call of
      // its own and picks its own route. The nested calls use other types, so this goes only one
      // level deep.
      if (!stencil_export) {
        st_copy_pixels(ctx, src_x, src_y, width, height, dst_x, dst_y, GL_STENCIL);
        return st_copy_pixels(ctx, src_x, src_y, width, height, dst_x, dst_y, GL_DEPTH);
      }
      break;
    default: break;
  }
  if (copy_by_blit(st, src, dst_x, dst_y, type)) return;

  switch (type) {
    case GL_COLOR: {
      const st_fp_variant* variant = get_drawpix_fp_variant(st, false);
      if (!variant) return;
      return copy_by_texture(st, src, dst_x, dst_y, type,
                             {.source = source_of(*ctx.read_buffer, GL_COLOR),
                              .fragment_shader = variant->driver_shader,
                              .variant = variant,
                              .binding = SAMPLE_COLOR});
    }
    case GL_STENCIL: {
      gl_renderbuffer* stencil = ctx.read_buffer->renderbuffer(BUFFER_STENCIL);
      // The format is tested here because texture_format_for would answer an unsupported stencil
      // source with a colour format. A missing stencil buffer also goes to the CPU path, which
      // returns without copying.
      if (!stencil_export || !stencil ||
          !st_supports_format(st, stencil->format, {SAMPLE_DEPTH_STENCIL, path.texture_target}))
        return copy_stencil_pixels(ctx, src, dst_x, dst_y);
      return copy_by_texture(st, src, dst_x, dst_y, type,
                             {.source = stencil,
                              .fragment_shader = st_get_pixel_shader(path, pixel_shader::write_stencil),
                              .binding = SAMPLE_DEPTH_STENCIL,
                              .write_stencil = true,
                              .stencil_view = true});
    }
    case GL_DEPTH:
      // write_depth stays off, so the application's depth test decides about each fragment, as
      // depths_pass_unchanged assumes.
      return copy_by_texture(st, src, dst_x, dst_y, type,
                             {.source = depth,
                              .fragment_shader = st_get_pixel_shader(path, pixel_shader::write_depth),
                              .binding = SAMPLE_DEPTH_STENCIL});
    case GL_DEPTH_STENCIL:
      return copy_by_texture(st, src, dst_x, dst_y, type,
                             {.source = depth,
                              .fragment_shader = st_get_pixel_shader(path, pixel_shader::write_depth_stencil),
                              .binding = SAMPLE_DEPTH_STENCIL,
                              .write_depth = true,
                              .write_stencil = true,
                              .stencil_view = true});
    default: return;
  }
}

}  // namespace brelind
