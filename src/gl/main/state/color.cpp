#include "gl/records/state/color.h"

#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/state/color_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"

namespace brelind {
namespace {

// `buffers` has all the bits of the draw buffers that are meant.
void set_color_mask(gl_context& ctx, uint32_t buffers, bool red, bool green, bool blue, bool alpha) {
  constexpr uint32_t every_red = 0x11111111;
  const uint32_t channels = every_red * (red | green << 1 | blue << 2 | alpha << 3);
  const uint32_t mask = (ctx.color.color_mask & ~buffers) | (channels & buffers);
  if (ctx.color.color_mask == mask) return;
  begin_state_change(ctx, GL_COLOR_BUFFER_BIT, DIRTY_BLEND);
  ctx.color.color_mask = mask;
  update_allow_draw_out_of_order(ctx);
}

}  // namespace

void init_color_state(gl_context& ctx) {
  ctx.color.draw_buffer[0] = ctx.visual.double_buffered || !ctx.is_desktop() ? GL_BACK : GL_FRONT;
  ctx.color.clamp_fragment_color = ctx.has_fixed_function() ? GL_FIXED_ONLY : GL_FALSE;
  ctx.color.srgb_enabled = ctx.is_es();
}

void update_clamp_fragment_color(gl_context& ctx, const gl_framebuffer* draw) {
  // Unsigned normalized buffers clamp by themselves, and integers are never clamped.
  const bool clamp = draw && draw->has_snorm_or_float_color && !draw->attachment_classes.integer &&
                     get_clamp_fragment_color(ctx.color, draw);
  if (std::exchange(ctx.color.effective_clamp_fragment_color, clamp) == clamp) return;
  ctx.new_state |= STATE_FRAG_CLAMP;
  ctx.new_driver_state |= ctx.dirty_on.fragment_clamp;
}

void update_clamp_vertex_color(gl_context& ctx, const gl_framebuffer* draw) {
  const bool clamp = clamp_control_applies(ctx.light.clamp_vertex_color, draw);
  if (std::exchange(ctx.light.effective_clamp_vertex_color, clamp) != clamp) ctx.new_state |= STATE_LIGHTING_ENABLE;
}

void glAlphaFunc(GLenum func, GLfloat ref) {
  gl_context& ctx = current_context();
  if (ctx.color.alpha_func == func && ctx.color.alpha_ref_unclamped == ref) return;
  if (func < GL_NEVER || func > GL_ALWAYS) return gl_record_error(ctx, GL_INVALID_ENUM, "glAlphaFunc(func)");
  // A test that is lowered into the shader reads its reference as a constant.
  begin_state_change(ctx, GL_COLOR_BUFFER_BIT, STATE_COLOR, ctx.dirty_on.alpha_test);
  ctx.color.alpha_func = func;
  ctx.color.alpha_ref_unclamped = ref;
  ctx.color.alpha_ref = clamp_unit(ref);
}

template <validation V>
void glLogicOp(GLenum opcode) {
  gl_context& ctx = current_context();
  if (ctx.color.logic_op == opcode) return;
  if (V == validation::on && (opcode < GL_CLEAR || opcode > GL_SET))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glLogicOp");
  begin_state_change(ctx, GL_COLOR_BUFFER_BIT, DIRTY_BLEND);
  ctx.color.logic_op = opcode;
  update_allow_draw_out_of_order(ctx);
}

void glIndexMask(GLuint mask) {
  gl_context& ctx = current_context();
  if (ctx.color.index_mask == mask) return;
  begin_state_change(ctx, GL_COLOR_BUFFER_BIT, DIRTY_BLEND);
  ctx.color.index_mask = mask;
}

void glColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) {
  set_color_mask(current_context(), ~0u, red, green, blue, alpha);
}

void glColorMaski(GLuint buffer, GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) {
  gl_context& ctx = current_context();
  if (buffer >= ctx.consts.max_draw_buffers)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glColorMaski(buf=%u)", buffer);
  set_color_mask(ctx, bit_range(buffer * COLOR_MASK_BITS, COLOR_MASK_BITS), red, green, blue, alpha);
}

void glClampColor(GLenum target, GLenum clamp) {
  gl_context& ctx = current_context();
  if (ctx.version <= 30 && !ctx.extensions[gl_extension::ARB_color_buffer_float])
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glClampColor()");
  if (clamp != GL_FALSE && clamp != GL_TRUE && clamp != GL_FIXED_ONLY)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glClampColorARB(clamp)");

  if (target == GL_CLAMP_READ_COLOR) {
    ctx.changed_attrib_groups |= GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT;
    ctx.color.clamp_read_color = clamp;
  } else if (target == GL_CLAMP_VERTEX_COLOR && !ctx.is_core()) {
    begin_state_change(ctx, GL_LIGHTING_BIT | GL_ENABLE_BIT);
    ctx.light.clamp_vertex_color = clamp;
    update_clamp_vertex_color(ctx, ctx.draw_buffer.get());
  } else if (target == GL_CLAMP_FRAGMENT_COLOR && !ctx.is_core()) {
    if (ctx.color.clamp_fragment_color == clamp) return;
    begin_state_change(ctx, GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
    ctx.color.clamp_fragment_color = clamp;
    update_clamp_fragment_color(ctx, ctx.draw_buffer.get());
  } else {
    gl_record_error(ctx, GL_INVALID_ENUM, "glClampColor(%s)", gl_enum_name(target));
  }
}

}  // namespace brelind
