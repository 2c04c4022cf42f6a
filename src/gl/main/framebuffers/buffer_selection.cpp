/*
 * Chooses the colour buffers that a framebuffer draws to and reads from, for the glDrawBuffer,
 * glDrawBuffers and glReadBuffer families. A buffer name is turned into a bit mask of the buffers
 * it can mean, which is then cut down to those the framebuffer can have; validation and the
 * setters share these two steps. The setters store the names as given together with the buffer
 * indexes they lead to. For a window the names are also kept in the context, from where
 * update_draw_buffers() applies them again. Entry points without validation go straight to the
 * setters.
 */
#include "gl/main/framebuffers/buffer_selection.h"

#include <algorithm>
#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/draw/validation.h"
#include "gl/main/framebuffers/attachment.h"
#include "gl/main/framebuffers/framebuffer_call.h"
#include "gl/main/objects/object_names.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/window_framebuffer.h"

namespace brelind {
namespace {

// Each window buffer is in one front or back mask and in one left or right mask, so an
// intersection of two picks a single buffer.
constexpr uint32_t front_buffers = buffer_bit(BUFFER_FRONT_LEFT) | buffer_bit(BUFFER_FRONT_RIGHT);
constexpr uint32_t back_buffers = buffer_bit(BUFFER_BACK_LEFT) | buffer_bit(BUFFER_BACK_RIGHT);
constexpr uint32_t left_buffers = buffer_bit(BUFFER_FRONT_LEFT) | buffer_bit(BUFFER_BACK_LEFT);
constexpr uint32_t right_buffers = buffer_bit(BUFFER_FRONT_RIGHT) | buffer_bit(BUFFER_BACK_RIGHT);

// None if the value names no colour buffer; 0 if it names one that no framebuffer has.
std::optional<uint32_t> buffers_named_by(const gl_context& ctx, GLenum buffer) {
  switch (buffer) {
    case GL_NONE: return 0;
    case GL_FRONT_LEFT: return front_buffers & left_buffers;
    case GL_FRONT_RIGHT: return front_buffers & right_buffers;
    case GL_BACK_LEFT: return back_buffers & left_buffers;
    case GL_BACK_RIGHT: return back_buffers & right_buffers;
    case GL_FRONT: return front_buffers;
    case GL_BACK: return back_buffers;
    case GL_LEFT: return left_buffers;
    case GL_RIGHT: return right_buffers;
    case GL_FRONT_AND_BACK: return front_buffers | back_buffers;
  }
  // A known name without a buffer. The empty mask makes it an invalid operation later on, where an
  // unknown name is an invalid enum.
  if (buffer >= GL_AUX0 && buffer <= GL_AUX3) return 0;
  const int number = color_attachment_number(buffer);
  if (number < 0) return std::nullopt;
  // With a limit of 8, GL_COLOR_ATTACHMENT2 gives the bit of BUFFER_COLOR0 + 2, and
  // GL_COLOR_ATTACHMENT9 gives 0.
  return unsigned(number) < ctx.consts.max_color_attachments ? buffer_bit(BUFFER_COLOR0 + number) : 0;
}

// Those of the named buffers that the framebuffer can have.
uint32_t selected_buffers(const gl_context& ctx, const gl_framebuffer& framebuffer, GLenum buffer) {
  // An unknown name ends up like one without buffers. Callers that must tell the two apart ask
  // buffers_named_by() first.
  const uint32_t named = buffers_named_by(ctx, map_back_buffer_to_front(framebuffer, buffer)).value_or(0);
  if (!framebuffer.is_window_system()) return named & ~(front_buffers | back_buffers);
  const framebuffer_visual& visual = framebuffer.visual;
  // On a double-buffered window that is not stereo, GL_FRONT_AND_BACK names four buffers and keeps
  // two, front left and back left. GL_RIGHT keeps none there.
  return named & (front_buffers | (visual.double_buffered ? back_buffers : 0)) &
         (left_buffers | (visual.stereo ? right_buffers : 0));
}

// The lowest bit wins if there are several. The test for zero is needed because countr_zero(0) is
// 32, which is no buffer.
buffer_index first_buffer(uint32_t buffers) { return buffers ? buffer_index(std::countr_zero(buffers)) : BUFFER_NONE; }

// Must run before the selection is written, as it announces the change. The status is cleared just
// where the selection can alter it.
void begin_selection_change(gl_context& ctx, gl_framebuffer& framebuffer, GLbitfield attrib_group) {
  begin_state_change(ctx, attrib_group, STATE_BUFFERS);
  if (!framebuffer.is_window_system() && selection_affects_completeness(ctx)) framebuffer.status = 0;
}

bool refuse_buffer(const framebuffer_call& call, GLenum error, const char* fault, GLenum buffer) {
  return gl_refuse(call.ctx, error, "%s(%s buffer %s)", call.caller, fault, gl_enum_name(buffer));
}

// GL_AUX0 passes the first test and fails the second as an invalid operation. GL_NONE selects
// nothing as well, but is a valid choice and has to be let through by name.
bool validate_single_buffer(const framebuffer_call& call, GLenum buffer) {
  if (!buffers_named_by(call.ctx, buffer)) return refuse_buffer(call, GL_INVALID_ENUM, "invalid", buffer);
  return buffer == GL_NONE || selected_buffers(call.ctx, *call.framebuffer, buffer) ||
         refuse_buffer(call, GL_INVALID_OPERATION, "invalid", buffer);
}

// Of all the names of window buffers, OpenGL ES only has GL_BACK.
bool is_unknown_in_es(const gl_context& ctx, GLenum buffer) {
  return ctx.is_es() && buffer != GL_NONE && buffer != GL_BACK && color_attachment_number(buffer) < 0;
}

// An entry of a list stands for one buffer. GL_BACK, as the only one, is taken for the back left buffer; OpenGL ES
// judges it as it judges any other buffer of the framebuffer.
bool validate_list_enum(const framebuffer_call& call, GLenum buffer, size_t count) {
  const auto& [ctx, framebuffer, caller] = call;
  const std::optional<uint32_t> named = buffers_named_by(ctx, buffer);
  // Accepts the name alone. On an application's framebuffer validate_draw_buffers() then refuses
  // it, because no attachment goes by it.
  if (buffer == GL_BACK && ctx.is_es()) return true;
  if (buffer == GL_BACK && ctx.is_desktop(40) && framebuffer->is_window_system()) {
    if (count == 1) return true;
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(with GL_BACK n must be 1)", caller);
  }
  // Counts the buffers that the name stands for in general, not those of this framebuffer.
  // GL_FRONT is therefore refused even on a window with no right buffers, while GL_FRONT_LEFT is
  // accepted.
  return (named && std::popcount(*named) <= 1 && !is_unknown_in_es(ctx, buffer)) ||
         refuse_buffer(call, GL_INVALID_ENUM, "invalid", buffer);
}

// Records an error for the first fault it finds and changes no state, so a refused list leaves the
// old selection whole.
bool validate_draw_buffers(const framebuffer_call& call, GLsizei count, std::span<const GLenum> buffers) {
  const auto& [ctx, framebuffer, caller] = call;
  if (count < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(n < 0)", caller);
  if (unsigned(count) > ctx.consts.max_draw_buffers)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(n > maximum number of draw buffers)", caller);
  // A window in OpenGL ES is drawn to through GL_BACK alone.
  if (ctx.is_es() && framebuffer->is_window_system() &&
      (buffers.size() != 1 || (buffers[0] != GL_NONE && buffers[0] != GL_BACK)))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(invalid buffers)", caller);

  // The buffers taken by earlier entries.
  uint32_t used = 0;
  for (unsigned output = 0; output < buffers.size(); ++output) {
    const GLenum buffer = buffers[output];
    // Can be repeated, and leaves its output without a buffer.
    if (buffer == GL_NONE) continue;
    if (!validate_list_enum(call, buffer, buffers.size())) return false;
    if (!framebuffer->is_window_system()) {
      const int number = color_attachment_number(buffer);
      // A negative number means GL_BACK here, since validate_list_enum() has refused the other
      // window names in OpenGL ES.
      if (ctx.is_es(30) && (number < 0 || unsigned(number) >= ctx.consts.max_color_attachments))
        return gl_refuse(ctx, GL_INVALID_OPERATION, "glDrawBuffers(buffer)");
      if (number >= 0 && unsigned(number) >= ctx.consts.max_draw_buffers)
        return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(buffers[%u] >= maximum number of draw buffers)", caller,
                         output);
    }
    const uint32_t selected = selected_buffers(ctx, *framebuffer, buffer);
    // In OpenGL ES, entry i of an application's framebuffer must be GL_COLOR_ATTACHMENTi or
    // GL_NONE. The list GL_NONE, GL_COLOR_ATTACHMENT1 passes, but GL_COLOR_ATTACHMENT1 alone does
    // not.
    const bool out_of_order =
        ctx.is_es() && !framebuffer->is_window_system() && buffer != GL_COLOR_ATTACHMENT0 + output;
    if (!selected || out_of_order) return refuse_buffer(call, GL_INVALID_OPERATION, "unsupported", buffer);
    // Compares buffers and not names. On a single-buffered window GL_FRONT_LEFT and GL_BACK_LEFT
    // both lead to the front left buffer, so a list with both is refused.
    if (selected & used) return refuse_buffer(call, GL_INVALID_OPERATION, "duplicated", buffer);
    used |= selected;
  }
  return true;
}

// Turning validation off skips the checks of the buffer name, but not the test for a framebuffer,
// which the lookup may have failed to find.
template <validation V>
void draw_buffer(const framebuffer_call& call, GLenum buffer) {
  if (call.framebuffer && (V == validation::off || validate_single_buffer(call, buffer)))
    set_draw_buffer(call.ctx, *call.framebuffer, buffer);
}

template <validation V>
void draw_buffers(const framebuffer_call& call, GLsizei count, const GLenum* list) {
  const std::span buffers = array_argument(list, count);
  if (!call.framebuffer || (V == validation::on && !validate_draw_buffers(call, count, buffers))) return;
  // Entries beyond the list stay 0, which is GL_NONE, so a shorter list also switches off the
  // outputs that an earlier call had set.
  std::array<GLenum16, MAX_DRAW_BUFFERS> narrow{};
  // The size is capped because nothing has limited the list when validation is off.
  std::copy_n(buffers.begin(), std::min(buffers.size(), narrow.size()), narrow.begin());
  set_draw_buffers(call.ctx, *call.framebuffer, narrow);
}

// A window's front buffers are made when first selected: the read that follows has their size and content.
void give_window_its_read_buffer(gl_context& ctx, gl_framebuffer& framebuffer) {
  // Nothing is made unless this window is the one being read, a front buffer is selected and that
  // buffer is still missing.
  const buffer_index index = framebuffer.color_read_buffer_index;
  if (!framebuffer.is_window_system() || ctx.read_buffer != &framebuffer ||
      (index != BUFFER_FRONT_LEFT && index != BUFFER_FRONT_RIGHT) || framebuffer.renderbuffer(index))
    return;
  if (!installed_window_system_hooks.add_window_color_renderbuffer(ctx, framebuffer, index)) return;
  // The new buffer has to be taken into the derived state before the state tracker validates its
  // framebuffer from it.
  update_state(ctx);
  st_validate_framebuffer_state(ctx);
}

template <validation V>
void read_buffer(const framebuffer_call& call, GLenum buffer) {
  if (!call.framebuffer) return;
  if constexpr (V == validation::on) {
    // The general check below would accept GL_FRONT for a window, so OpenGL ES 3 needs this one
    // before it.
    if (call.ctx.is_es(30) && is_unknown_in_es(call.ctx, buffer))
      return void(refuse_buffer(call, GL_INVALID_ENUM, "invalid", buffer));
    if (!validate_single_buffer(call, buffer)) return;
  }
  set_read_buffer(call.ctx, *call.framebuffer, buffer);
  // Comes after the selection, because it goes by the index that has just been stored.
  give_window_its_read_buffer(call.ctx, *call.framebuffer);
}

// The member pointer picks the draw or the read binding of the current context. The result holds a
// plain pointer, so the binding is what keeps the framebuffer alive.
framebuffer_call current(ref<gl_framebuffer> gl_context::* binding, const char* caller) {
  gl_context& ctx = current_context();
  return {ctx, (ctx.*binding).get(), caller};
}

}  // namespace

// Desktop OpenGL calls a framebuffer incomplete if a selected attachment is missing, a rule that
// ARB_ES2_compatibility drops.
bool selection_affects_completeness(const gl_context& ctx) {
  return ctx.is_desktop() && !ctx.extensions[gl_extension::ARB_ES2_compatibility];
}

// A single-buffered window has its front buffers alone, so the back names stand for them. The left
// or right side is kept.
GLenum map_back_buffer_to_front(const gl_framebuffer& framebuffer, GLenum buffer) {
  if (framebuffer.visual.double_buffered) return buffer;
  switch (buffer) {
    case GL_BACK: return GL_FRONT;
    case GL_BACK_LEFT: return GL_FRONT_LEFT;
    case GL_BACK_RIGHT: return GL_FRONT_RIGHT;
    default: return buffer;
  }
}

void set_draw_buffers(gl_context& ctx, gl_framebuffer& framebuffer, std::span<const GLenum16> buffers) {
  // It is shared by the whole process.
  if (&framebuffer == &get_incomplete_framebuffer()) return;

  // Names that are not given stay GL_NONE. The copy has no bound of its own, so callers must pass
  // at most MAX_DRAW_BUFFERS names.
  std::array<GLenum16, MAX_DRAW_BUFFERS> names{};
  std::ranges::copy(buffers, names.begin());
  std::array<buffer_index, MAX_DRAW_BUFFERS> indexes;
  indexes.fill(BUFFER_NONE);
  unsigned count = 0;
  // Only the first name can stand for several buffers (as glDrawBuffer's GL_FRONT_AND_BACK, or GL_BACK on a stereo
  // window); they then take the outputs from the first, and the other names count for nothing.
  if (const uint32_t first = selected_buffers(ctx, framebuffer, names[0]); std::popcount(first) > 1) {
    // GL_BACK on a double-buffered stereo window fills two outputs, one for each side, from the
    // single name.
    for (unsigned index : set_bits(first)) indexes[count++] = buffer_index(index);
  } else {
    for (unsigned output = 0; output < names.size(); ++output)
      if (const uint32_t selected = selected_buffers(ctx, framebuffer, names[output])) {
        indexes[output] = first_buffer(selected);
        // The count reaches to the last output in use, gaps included: GL_NONE,
        // GL_COLOR_ATTACHMENT1 gives 2, with BUFFER_NONE as the first index.
        count = output + 1;
      }
  }

  const bool mirrored = framebuffer.is_window_system();
  // Equal names are not enough to stop here, because the same name can lead to other buffers once
  // the visual has changed. For a window the context's copy must agree as well, as it may come
  // from another window.
  if (names == framebuffer.color_draw_buffer && indexes == framebuffer.color_draw_buffer_indexes &&
      (!mirrored || names == ctx.color.draw_buffer))
    return;
  begin_selection_change(ctx, framebuffer, GL_COLOR_BUFFER_BIT);
  framebuffer.color_draw_buffer = names;
  framebuffer.color_draw_buffer_indexes = indexes;
  framebuffer.num_color_draw_buffers = count;
  if (mirrored) ctx.color.draw_buffer = names;
  // Reads the indexes and the count, so it has to follow their assignment.
  update_draw_buffer_output_masks(framebuffer);
  update_valid_to_render_state(ctx);
}

// The one name goes to the first place, and set_draw_buffers() fills the rest with GL_NONE.
void set_draw_buffer(gl_context& ctx, gl_framebuffer& framebuffer, GLenum buffer) {
  const GLenum16 name = buffer;
  set_draw_buffers(ctx, framebuffer, {&name, 1});
}

// Applies the selection kept in the context to the framebuffer that is bound for drawing. If
// nothing differs, this changes no state.
void update_draw_buffers(gl_context& ctx) { set_draw_buffers(ctx, *ctx.draw_buffer, ctx.color.draw_buffer); }

void set_read_buffer(gl_context& ctx, gl_framebuffer& framebuffer, GLenum buffer) {
  if (&framebuffer == &get_incomplete_framebuffer()) return;
  begin_selection_change(ctx, framebuffer, GL_PIXEL_MODE_BIT);
  framebuffer.color_read_buffer = buffer;
  // Reading has one source, so a name for several buffers comes down to the lowest index. A name
  // that the framebuffer can't satisfy gives BUFFER_NONE.
  framebuffer.color_read_buffer_index = first_buffer(selected_buffers(ctx, framebuffer, buffer));
  // The context's copy follows the window that is bound for reading; a selection on another window
  // by name leaves it alone.
  if (framebuffer.is_window_system() && ctx.read_buffer == &framebuffer) ctx.pixel.read_buffer = buffer;
}

// Turns masks indexed by attachment into masks indexed by shader output. If attachment 2 is an
// integer buffer, its mask is binary 100; with output 0 drawing to it, the shift by 2 gives 1,
// which goes to bit 0.
void update_draw_buffer_output_masks(gl_framebuffer& framebuffer) {
  using classes = color_buffer_classes;
  framebuffer.draw_buffer_classes = {};
  for (unsigned output = 0; output < framebuffer.num_color_draw_buffers; ++output) {
    const int attachment = framebuffer.color_draw_buffer_indexes[output] - BUFFER_COLOR0;
    // An index below BUFFER_COLOR0 has no bit in the attachment masks, and a negative shift would
    // be undefined.
    if (attachment < 0) continue;
    for (uint32_t classes::* mask : {&classes::integer, &classes::alpha_to_one, &classes::rgb, &classes::fp32})
      framebuffer.draw_buffer_classes.*mask |= (framebuffer.attachment_classes.*mask >> attachment & 1) << output;
  }
}

template <validation V>
void glDrawBuffer(GLenum buffer) {
  draw_buffer<V>(current(&gl_context::draw_buffer, __func__), buffer);
}
template <validation V>
void glNamedFramebufferDrawBuffer(GLuint framebuffer, GLenum buffer) {
  draw_buffer<V>(named_framebuffer(framebuffer, __func__), buffer);
}
// Has no unchecked variant, unlike the two above: the name is validated on each call.
void glFramebufferDrawBufferEXT(GLuint framebuffer, GLenum buffer) {
  draw_buffer<validation::on>(ext_named_framebuffer(framebuffer, __func__), buffer);
}

template <validation V>
void glDrawBuffers(GLsizei n, const GLenum* buffers) {
  draw_buffers<V>(current(&gl_context::draw_buffer, __func__), n, buffers);
}
template <validation V>
void glNamedFramebufferDrawBuffers(GLuint framebuffer, GLsizei n, const GLenum* buffers) {
  draw_buffers<V>(named_framebuffer(framebuffer, __func__), n, buffers);
}
void glFramebufferDrawBuffersEXT(GLuint framebuffer, GLsizei n, const GLenum* buffers) {
  draw_buffers<validation::on>(ext_named_framebuffer(framebuffer, __func__), n, buffers);
}

template <validation V>
void glReadBuffer(GLenum buffer) {
  read_buffer<V>(current(&gl_context::read_buffer, __func__), buffer);
}
// The read forms look the framebuffer up with GL_READ_FRAMEBUFFER, where the draw forms leave that
// argument out.
template <validation V>
void glNamedFramebufferReadBuffer(GLuint framebuffer, GLenum buffer) {
  read_buffer<V>(named_framebuffer(framebuffer, __func__, GL_READ_FRAMEBUFFER), buffer);
}
void glFramebufferReadBufferEXT(GLuint framebuffer, GLenum buffer) {
  read_buffer<validation::on>(ext_named_framebuffer(framebuffer, __func__, GL_READ_FRAMEBUFFER), buffer);
}

}  // namespace brelind
