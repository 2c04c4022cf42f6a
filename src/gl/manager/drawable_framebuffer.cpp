/*
 * Ties the window system's drawables to GL framebuffers. Each context keeps one framebuffer per
 * drawable, found by id, whose renderbuffers adopt the textures that the drawable hands out.
 * Changes are noticed through stamps: the drawable's stamp tells when to ask for textures again,
 * and the framebuffer's own stamp tells the context when to update dependent state. Setting a
 * remembered stamp to the current one minus one forces the next comparison to fail. The ids of
 * living drawables are kept in a set under drawables_mutex, and a context drops the framebuffers
 * of dead ones when it is bound or replaced.
 */
#include "gl/manager/drawable_framebuffer.h"

#include <algorithm>
#include <mutex>

#include "gl/formats/format_info.h"
#include "gl/main/context/lifecycle.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/manager/manager.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/screen.h"
#include "util/debug/implementation_problem.h"

namespace brelind {
namespace {

// Indexed by st_attachment, so the order has to follow that enum. Depth and stencil share one
// attachment there, which is listed as BUFFER_DEPTH.
constexpr buffer_index buffer_of_attachment[ST_ATTACHMENT_COUNT] = {
    BUFFER_FRONT_LEFT, BUFFER_BACK_LEFT, BUFFER_FRONT_RIGHT, BUFFER_BACK_RIGHT, BUFFER_DEPTH, BUFFER_ACCUM};

// Channel order is lost and padding channels do not count as alpha: B8G8R8A8 becomes GL_RGBA8 and
// B8G8R8X8 becomes GL_RGB8. GL_NONE means that a window cannot have the format, which
// add_renderbuffer and can_encode_srgb both test for.
GLenum internal_format_of(pipe_format format) {
  switch (format) {
    case PIPE_FORMAT_R16G16B16A16_FLOAT: return GL_RGBA16F;
    case PIPE_FORMAT_R16G16B16X16_FLOAT: return GL_RGB16F;
    case PIPE_FORMAT_R32G32B32A32_FLOAT: return GL_RGBA32F;
    case PIPE_FORMAT_R32G32B32_FLOAT:
    case PIPE_FORMAT_R32G32B32X32_FLOAT: return GL_RGB32F;
    case PIPE_FORMAT_R16_UNORM: return GL_R16;
    case PIPE_FORMAT_R16G16_UNORM: return GL_RG16;
    case PIPE_FORMAT_R16G16B16_UNORM: return GL_RGB16;
    case PIPE_FORMAT_R16G16B16A16_UNORM: return GL_RGBA16;
    case PIPE_FORMAT_R16G16B16A16_SNORM: return GL_RGBA16_SNORM;
    case PIPE_FORMAT_R8_UNORM: return GL_R8;
    case PIPE_FORMAT_R8G8_UNORM: return GL_RG8;
    case PIPE_FORMAT_R8G8B8A8_UNORM:
    case PIPE_FORMAT_B8G8R8A8_UNORM:
    case PIPE_FORMAT_A8R8G8B8_UNORM: return GL_RGBA8;
    case PIPE_FORMAT_R10G10B10A2_UNORM:
    case PIPE_FORMAT_B10G10R10A2_UNORM: return GL_RGB10_A2;
    case PIPE_FORMAT_R10G10B10X2_UNORM:
    case PIPE_FORMAT_B10G10R10X2_UNORM: return GL_RGB10;
    case PIPE_FORMAT_B5G5R5A1_UNORM: return GL_RGB5_A1;
    case PIPE_FORMAT_B4G4R4A4_UNORM: return GL_RGBA4;
    case PIPE_FORMAT_B5G6R5_UNORM: return GL_RGB565;
    case PIPE_FORMAT_R8G8B8_UNORM:
    case PIPE_FORMAT_B8G8R8X8_UNORM:
    case PIPE_FORMAT_X8R8G8B8_UNORM:
    case PIPE_FORMAT_R8G8B8X8_UNORM: return GL_RGB8;
    case PIPE_FORMAT_B8G8R8A8_SRGB:
    case PIPE_FORMAT_A8R8G8B8_SRGB:
    case PIPE_FORMAT_R8G8B8A8_SRGB: return GL_SRGB8_ALPHA8;
    case PIPE_FORMAT_B8G8R8X8_SRGB:
    case PIPE_FORMAT_X8R8G8B8_SRGB:
    case PIPE_FORMAT_R8G8B8X8_SRGB: return GL_SRGB8;
    case PIPE_FORMAT_Z16_UNORM: return GL_DEPTH_COMPONENT16;
    case PIPE_FORMAT_Z32_UNORM: return GL_DEPTH_COMPONENT32;
    case PIPE_FORMAT_Z24_UNORM_S8_UINT:
    case PIPE_FORMAT_S8_UINT_Z24_UNORM: return GL_DEPTH24_STENCIL8;
    case PIPE_FORMAT_Z24X8_UNORM:
    case PIPE_FORMAT_X8Z24_UNORM: return GL_DEPTH_COMPONENT24;
    case PIPE_FORMAT_S8_UINT: return GL_STENCIL_INDEX8;
    default: return GL_NONE;
  }
}

// Gives null for no framebuffer, for the application's own framebuffers and for the placeholder
// that is bound without drawables, so callers need a single check.
st_window_framebuffer* as_window(gl_framebuffer* framebuffer) {
  if (!framebuffer || !framebuffer->is_window_system() || framebuffer == &get_incomplete_framebuffer()) return nullptr;
  return dynamic_cast<st_window_framebuffer*>(framebuffer);
}

// A single renderbuffer can serve two attachment points. For BUFFER_DEPTH, Z24_UNORM_S8_UINT is
// attached as both stencil and depth, S8_UINT as stencil only and Z16_UNORM as depth only. False
// for PIPE_FORMAT_NONE just means that the window has no such buffer and raises no error.
bool add_renderbuffer(gl_context& ctx, st_window_framebuffer& framebuffer, buffer_index index, pipe_format format) try {
  if (format == PIPE_FORMAT_NONE) return false;
  const GLenum internal_format = internal_format_of(format);
  if (internal_format == GL_NONE) {
    report_implementation_problem("Unexpected format %s in st_new_renderbuffer_fb", format_name(format));
    return false;
  }

  auto renderbuffer = make_ref<gl_renderbuffer>();
  renderbuffer->format = format;
  renderbuffer->internal_format = GLenum16(internal_format);
  renderbuffer->base_format = GLenum16(format_get_base_format(format));
  renderbuffer->num_samples = renderbuffer->num_storage_samples = uint8_t(framebuffer.visual.samples);
  // list_wanted_attachments skips software renderbuffers, so the drawable is not asked for an
  // accumulation texture.
  renderbuffer->software = index == BUFFER_ACCUM;
  if (format_has_stencil(format)) attach_window_renderbuffer(framebuffer, BUFFER_STENCIL, renderbuffer);
  if (index != BUFFER_DEPTH || format_has_depth(format)) attach_window_renderbuffer(framebuffer, index, renderbuffer);
  return true;
} catch (const std::bad_alloc&) {
  gl_record_error(ctx, GL_OUT_OF_MEMORY, "creating renderbuffer");
  return false;
}

// Desktop GL switches the encoding with GL_FRAMEBUFFER_SRGB. In OpenGL ES it is on, so the surface decides.
pipe_format color_format_for(const gl_context& ctx, const st_window_framebuffer& framebuffer) {
  const pipe_format format = framebuffer.drawable->visual.color_format;
  // srgb_capable may be set although the drawable's own format is linear, see can_encode_srgb.
  // Then B8G8R8A8_UNORM becomes B8G8R8A8_SRGB on desktop GL and stays as it is in OpenGL ES.
  return framebuffer.visual.srgb_capable && ctx.is_desktop() ? format_to_srgb(format) : format;
}

// With a stencil-only format nothing is attached as depth, so the combined attachment falls back
// to the stencil buffer.
gl_renderbuffer* renderbuffer_of(const gl_framebuffer& framebuffer, st_attachment attachment) {
  gl_renderbuffer* renderbuffer = framebuffer.renderbuffer(buffer_of_attachment[attachment]);
  return renderbuffer || attachment != ST_ATTACHMENT_DEPTH_STENCIL ? renderbuffer
                                                                   : framebuffer.renderbuffer(BUFFER_STENCIL);
}

// Also makes the next validation ask the drawable.
void list_wanted_attachments(st_window_framebuffer& framebuffer) {
  framebuffer.wanted.clear();
  for (unsigned attachment : set_bits(framebuffer.drawable->visual.buffer_mask)) {
    const gl_renderbuffer* renderbuffer = renderbuffer_of(framebuffer, st_attachment(attachment));
    // The drawable may offer buffers that have no renderbuffer yet, and these are left out.
    // validate_framebuffer relies on this, as it uses the renderbuffer of each wanted attachment
    // without a null check.
    if (renderbuffer && !renderbuffer->software) framebuffer.wanted.push_back(st_attachment(attachment));
  }
  ++framebuffer.stamp;
  framebuffer.drawable_stamp = framebuffer.drawable->stamp - 1;
}

// format_is_srgb rejects colour formats that have no sRGB counterpart. The counterpart must also
// have a GL internal format and be both renderable and displayable at the window's sample count.
bool can_encode_srgb(const st_context& st, const st_visual& visual) {
  const pipe_format srgb = format_to_srgb(visual.color_format);
  return st.ctx->extensions[gl_extension::ARB_framebuffer_sRGB] && format_is_srgb(srgb) &&
         internal_format_of(srgb) != GL_NONE &&
         st.screen->is_format_supported(st.screen, srgb, PIPE_TEXTURE_2D, visual.samples, visual.samples,
                                        PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET);
}

st_window_framebuffer* find_or_create_framebuffer(st_context& st, frontend_drawable& drawable) try {
  // Compared by id and not by address, because a new drawable may be allocated where a dead one
  // used to be.
  for (const ref<st_window_framebuffer>& known : st.window_framebuffers)
    if (known->drawable_id == drawable.id) return known.get();

  const st_visual& visual = drawable.visual;
  framebuffer_visual config = st_visual_to_config(visual);
  config.srgb_capable |= can_encode_srgb(st, visual);
  auto framebuffer = make_ref<st_window_framebuffer>(config);
  framebuffer->drawable = &drawable;
  framebuffer->drawable_id = drawable.id;
  // srgb_capable has to be final by now, since color_format_for reads it. A window without a
  // colour buffer is useless, so failure ends here, whereas the depth and accumulation buffers
  // below may be absent.
  if (!add_renderbuffer(*st.ctx, *framebuffer, framebuffer->color_draw_buffer_indexes[0],
                        color_format_for(*st.ctx, *framebuffer)))
    return nullptr;
  add_renderbuffer(*st.ctx, *framebuffer, BUFFER_DEPTH, visual.depth_stencil_format);
  add_renderbuffer(*st.ctx, *framebuffer, BUFFER_ACCUM, visual.accum_format);
  list_wanted_attachments(*framebuffer);

  // The id has to be in the set before the binding is finished, or
  // drop_framebuffers_of_dead_drawables would throw the new framebuffer out again. Another context
  // may have inserted it already, which does no harm.
  const std::lock_guard lock(st.frontend->drawables_mutex);
  st.frontend->drawables.insert(drawable.id);
  return st.window_framebuffers.emplace_back(std::move(framebuffer)).get();
} catch (const std::bad_alloc&) {
  return nullptr;
}

// False if the renderbuffer has this texture already.
bool adopt_texture(gl_context& ctx, gl_renderbuffer& renderbuffer, const ref<pipe_resource>& texture) {
  // A missing texture also counts as no change, and the renderbuffer keeps what it has.
  if (!texture || (renderbuffer.texture == texture && renderbuffer.width == texture->width0 &&
                   renderbuffer.height == texture->height0))
    return false;
  // The surfaces are views of the old texture, so they go before the renderbuffer lets go of it.
  release_renderbuffer_surfaces(renderbuffer);
  renderbuffer.texture = texture;
  renderbuffer.width = texture->width0;
  renderbuffer.height = texture->height0;
  update_renderbuffer_surface(ctx, renderbuffer);
  return true;
}

// Costs one comparison while the drawable is unchanged. Otherwise it fetches the textures, moves
// the framebuffer's stamp on if one of them or the resolve texture differs, and adopts the new
// size.
void validate_framebuffer(st_context& st, st_window_framebuffer& framebuffer) {
  frontend_drawable& drawable = *framebuffer.drawable;
  if (drawable.stamp == framebuffer.drawable_stamp) [[likely]]
    return;

  st_drawable_textures textures;
  do {
    // The stamp is read before asking, so that a change in the meantime is not lost. If 5 is read
    // and a resize makes it 6 during validate, 5 is recorded, differs from 6, and the drawable is
    // asked again.
    const uint32_t stamp = drawable.stamp;
    // The recorded stamp still differs from the drawable's after a failure, so the old textures
    // stay and the next validation tries again.
    if (!drawable.validate(st, framebuffer.wanted, textures)) return;
    framebuffer.drawable_stamp = stamp;
  } while (drawable.stamp != framebuffer.drawable_stamp);

  const gl_renderbuffer* changed = nullptr;
  for (st_attachment attachment : framebuffer.wanted) {
    gl_renderbuffer* renderbuffer = renderbuffer_of(framebuffer, attachment);
    if (adopt_texture(*st.ctx, *renderbuffer, textures.attachments[attachment])) changed = renderbuffer;
  }
  // Compared before the resolve texture is overwritten on the next line. However many textures
  // changed, the stamp moves by one.
  if (changed || framebuffer.resolve != textures.resolve) ++framebuffer.stamp;
  framebuffer.resolve = textures.resolve;
  // The last changed renderbuffer gives the size for the whole framebuffer.
  if (changed) resize_framebuffer(*st.ctx, framebuffer, changed->width, changed->height);
}

// What depends on the height of a window is in atoms and in the constants of fragment programs.
void catch_up(st_context& st, st_window_framebuffer* framebuffer, uint32_t& seen_stamp) {
  if (!framebuffer) return;
  validate_framebuffer(st, *framebuffer);
  // The exchange stores the new stamp and compares the old one. With 7 seen and the framebuffer at
  // 9, 9 is stored and the state is marked; the next call finds 9 twice and returns.
  if (std::exchange(seen_stamp, framebuffer->stamp) == framebuffer->stamp) return;
  st.ctx->new_driver_state |= DIRTY_FRAMEBUFFER_DEPENDENT | DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT];
  resize_framebuffer(*st.ctx, *framebuffer, framebuffer->width, framebuffer->height);
}

// Each context clears out its own list, because st_api_destroy_drawable only removes the id from
// the shared set.
void drop_framebuffers_of_dead_drawables(st_context& st) {
  const std::lock_guard lock(st.frontend->drawables_mutex);
  std::erase_if(st.window_framebuffers, [&](const ref<st_window_framebuffer>& framebuffer) {
    return !st.frontend->drawables.contains(framebuffer->drawable_id);
  });
}

// Makes the context current without a window. as_window gives null for this placeholder, so later
// validations pass over it.
bool bind_without_drawables(st_context& st) {
  gl_framebuffer* incomplete = &get_incomplete_framebuffer();
  return make_current(st.ctx, incomplete, incomplete);
}

bool bind_drawables(st_context& st, frontend_drawable& draw_drawable, frontend_drawable& read_drawable) {
  st_window_framebuffer* draw = find_or_create_framebuffer(st, draw_drawable);
  // If both drawables are the same, this finds the framebuffer made on the line before, and its
  // second validation below returns at once.
  st_window_framebuffer* read = find_or_create_framebuffer(st, read_drawable);
  if (!draw || !read) return false;

  // The first viewport is as large as the window, so the size has to be known beforehand.
  validate_framebuffer(st, *draw);
  validate_framebuffer(st, *read);
  if (!make_current(st.ctx, draw, read)) return false;
  // The context may have been drawing to something else, so its state is out of date even if these
  // framebuffers have not changed. Stale stamps make the validation below mark it.
  st.draw_stamp = draw->stamp - 1;
  st.read_stamp = read->stamp - 1;
  st_validate_winsys_framebuffers(*st.ctx);
  return true;
}

}  // namespace

// Absent formats leave their fields at the defaults. A sample count of 1 is stored as 0, so 0
// stands for a window without multisampling.
framebuffer_visual st_visual_to_config(const st_visual& visual) {
  const auto color_bits = [](pipe_format format, unsigned component) {
    // An sRGB format is measured through its linear counterpart, since the query is for the RGB
    // colorspace.
    return int(format_component_bits(format_to_linear(format), FORMAT_COLORSPACE_RGB, component));
  };
  constexpr uint32_t right_buffers = bit(ST_ATTACHMENT_FRONT_RIGHT) | bit(ST_ATTACHMENT_BACK_RIGHT);

  framebuffer_visual config;
  config.double_buffered = visual.buffer_mask & bit(ST_ATTACHMENT_BACK_LEFT);
  config.stereo = visual.buffer_mask & right_buffers;
  config.samples = visual.samples > 1 ? visual.samples : 0;
  if (const pipe_format color = visual.color_format; color != PIPE_FORMAT_NONE) {
    config.red_bits = color_bits(color, 0);
    config.green_bits = color_bits(color, 1);
    config.blue_bits = color_bits(color, 2);
    config.alpha_bits = color_bits(color, 3);
    // Alpha is counted too: R8G8B8A8 gives 32 and B5G6R5 gives 16.
    config.rgb_bits = config.red_bits + config.green_bits + config.blue_bits + config.alpha_bits;
    config.srgb_capable = format_is_srgb(color);
    config.float_mode = format_is_float(color);
  }
  // In the ZS colorspace component 0 is depth and component 1 is stencil, so Z24_UNORM_S8_UINT
  // gives 24 and 8.
  config.depth_bits = int(format_component_bits(visual.depth_stencil_format, FORMAT_COLORSPACE_ZS, 0));
  config.stencil_bits = int(format_component_bits(visual.depth_stencil_format, FORMAT_COLORSPACE_ZS, 1));
  if (const pipe_format accum = visual.accum_format; accum != PIPE_FORMAT_NONE) {
    config.accum_red_bits = color_bits(accum, 0);
    config.accum_green_bits = color_bits(accum, 1);
    config.accum_blue_bits = color_bits(accum, 2);
    config.accum_alpha_bits = color_bits(accum, 3);
  }
  return config;
}

// A null `st` only releases the current context. If either drawable is missing, the context is
// bound without both.
bool st_make_current_drawables(st_context* st, frontend_drawable* draw, frontend_drawable* read) {
  // A context that is not current must not point at drawables, which may go at any time.
  if (st_context* old = st_api_get_current(); old && old != st) {
    // The flush has to come while the old context still has its drawables, which the next line
    // takes away. A release behaviour of GL_NONE asks for no flush.
    if (old->ctx->consts.context_release_behavior != GL_NONE) st_context_flush(*old, ST_FLUSH_FRONT);
    bind_without_drawables(*old);
    drop_framebuffers_of_dead_drawables(*old);
  }
  if (!st) return make_current(nullptr, nullptr, nullptr);

  // Vertices still queued belong to the framebuffers bound until now, so they must be drawn before
  // these are replaced.
  flush_vertices(*st->ctx);
  const bool bound = draw && read ? bind_drawables(*st, *draw, *read) : bind_without_drawables(*st);
  drop_framebuffers_of_dead_drawables(*st);
  return bound;
}

// Touches only the shared set, so it needs no current context. The framebuffers made for the
// drawable stay until their contexts are next bound or replaced.
void st_api_destroy_drawable(frontend_drawable& drawable) {
  const std::lock_guard lock(drawable.screen->drawables_mutex);
  drawable.screen->drawables.erase(drawable.id);
}

// Draw and read have separate stamps, so each is caught up even if both are the same framebuffer.
void st_validate_winsys_framebuffers(gl_context& ctx) {
  catch_up(*ctx.st, as_window(ctx.draw_buffer.get()), ctx.st->draw_stamp);
  catch_up(*ctx.st, as_window(ctx.read_buffer.get()), ctx.st->read_stamp);
}

// Does not ask the drawables itself. It makes the remembered stamps stale, so that the next
// validation fetches the textures again.
void st_update_window_framebuffers(gl_context& ctx) {
  for (gl_framebuffer* bound : {ctx.draw_buffer.get(), ctx.read_buffer.get()})
    if (st_window_framebuffer* window = as_window(bound)) {
      window->drawable_stamp = window->drawable->stamp - 1;
      ctx.new_driver_state |= DIRTY_FRAMEBUFFER;
    }
}

// Adds a colour buffer that the window did not start with. A buffer that exists already counts as
// success, and indexes past BUFFER_BACK_RIGHT are refused because they are not window colour
// buffers.
bool st_add_window_color_renderbuffer(gl_context& ctx, gl_framebuffer& framebuffer, buffer_index index) {
  st_window_framebuffer* window = as_window(&framebuffer);
  if (!window) return false;
  if (window->renderbuffer(index)) return true;
  if (index > BUFFER_BACK_RIGHT || !add_renderbuffer(ctx, *window, index, color_format_for(ctx, *window))) return false;
  list_wanted_attachments(*window);
  // The next validation asks the drawable for the new buffer's texture.
  window->drawable_stamp = window->drawable->stamp - 1;
  st_invalidate_framebuffer_state(*ctx.st);
  return true;
}

void st_manager_flush_frontbuffer(st_context& st) {
  st_window_framebuffer* window = as_window(st.ctx->draw_buffer.get());
  // A single-buffered drawable of a double-buffered context is a pbuffer, which nobody sees.
  if (!window || (st.ctx->visual.double_buffered && !window->visual.double_buffered)) return;

  // A window without a front renderbuffer shows its back buffer instead.
  const st_attachment shown =
      window->renderbuffer(BUFFER_FRONT_LEFT) ? ST_ATTACHMENT_FRONT_LEFT : ST_ATTACHMENT_BACK_LEFT;
  gl_renderbuffer* renderbuffer = renderbuffer_of(*window, shown);
  // A renderbuffer that is not defined has had no drawing since the last flush, so the drawable is
  // left alone. The mark is cleared only once flush_front succeeds, so a failed flush can be
  // repeated.
  if (!renderbuffer || !renderbuffer->defined || !window->drawable->flush_front(st, shown)) return;
  // The framebuffer atom marks it again at the next draw.
  renderbuffer->defined = false;
  st.ctx->new_driver_state |= DIRTY_FRAMEBUFFER;
}

void st_manager_flush_swapbuffers() {
  const gl_context* ctx = get_current_context();
  // Without a current context, or with an application framebuffer bound for drawing, there is
  // nothing to flush.
  if (st_window_framebuffer* window = ctx ? as_window(ctx->draw_buffer.get()) : nullptr)
    window->drawable->flush_swapbuffers(*ctx->st);
}

// constinit guarantees that the table is filled in before any dynamic initialisation runs, so the
// hooks can be used at any time.
constinit const window_system_hooks installed_window_system_hooks = {
    .add_window_color_renderbuffer = st_add_window_color_renderbuffer,
    .validate_winsys_framebuffers = st_validate_winsys_framebuffers,
    .update_window_framebuffers = st_update_window_framebuffers,
    .flush_frontbuffer = st_manager_flush_frontbuffer,
    .flush_swapbuffers = st_manager_flush_swapbuffers,
};

}  // namespace brelind
