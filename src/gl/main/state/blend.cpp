// Blend factors, equations and the blend colour.

#include <algorithm>

#include "gl/glapi/commands.h"
#include "gl/main/draw/validation.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// The draw buffers that a command is for.
struct buffer_range {
  // The range is a window on the blend array of the colour state: {0, 8} covers entries 0 to 7,
  // {3, 1} entry 3 alone.
  unsigned first, count;
  // This is stored in the per-buffer flags of the colour state, where it decides how many entries
  // later comparisons must look at.
  bool is_single;  // named by an index
};

// Without ARB_draw_buffers_blend only entry 0 is compared and written. With it, a command without
// an index reaches every draw buffer, which makes the entries equal again.
buffer_range all_buffers(const gl_context& ctx) {
  return {0, ctx.extensions[gl_extension::ARB_draw_buffers_blend] ? ctx.consts.max_draw_buffers : 1, false};
}

// The span is a view, so writes through it change the context directly. Nothing checks the bounds
// here: the range must already fit the array.
std::span<blend_function> functions_of(gl_context& ctx, buffer_range buffers) {
  return {ctx.color.blend.data() + buffers.first, buffers.count};
}

// While no buffer has been set on its own, the first speaks for all.
template <class Predicate>
bool all_match(gl_context& ctx, buffer_range buffers, bool may_differ, Predicate matches) {
  // For an indexed command the count is 1, so its own entry is compared whatever the flag says.
  // For {0, 8} with the flag clear, entry 0 alone is compared; with it set, all eight are.
  return std::ranges::all_of(functions_of(ctx, buffers).first(may_differ ? buffers.count : 1), matches);
}

// Must pass before the index is used for a range, because even the comparison with the old state
// reads the entry.
bool validate_buffer_index(gl_context& ctx, GLuint buffer, const char* caller) {
  if (buffer < ctx.consts.max_draw_buffers) return true;
  return gl_refuse(ctx, GL_INVALID_VALUE, "%s(buffer=%u)", caller, buffer);
}

// Serves both the legality check and the mask of buffers that use a second source.
bool is_dual_source_factor(GLenum factor) {
  return factor == GL_SRC1_COLOR || factor == GL_SRC1_ALPHA || factor == GL_ONE_MINUS_SRC1_COLOR ||
         factor == GL_ONE_MINUS_SRC1_ALPHA;
}

// OpenGL ES 1 has neither the constant nor the second-source factors.
bool is_legal_factor(const gl_context& ctx, GLenum factor, bool is_destination) {
  const bool beyond_es1 = !ctx.is_es1();
  const bool extended = beyond_es1 && ctx.extensions[gl_extension::ARB_blend_func_extended];
  // As a source this factor is legal in every API. As a destination it needs
  // ARB_blend_func_extended or OpenGL ES 3.0.
  if (factor == GL_SRC_ALPHA_SATURATE) return !is_destination || extended || ctx.is_es(30);
  if (is_dual_source_factor(factor)) return extended;
  if (factor >= GL_CONSTANT_COLOR && factor <= GL_ONE_MINUS_CONSTANT_ALPHA) return beyond_es1;
  // The range relies on the eight enum values from GL_SRC_COLOR to GL_ONE_MINUS_DST_COLOR being
  // consecutive. GL_SRC_ALPHA_SATURATE comes right after them and was decided above.
  return factor == GL_ZERO || factor == GL_ONE || (factor >= GL_SRC_COLOR && factor <= GL_ONE_MINUS_DST_COLOR);
}

// Source and destination for RGB, then for alpha.
using blend_factors = std::array<GLenum, 4>;

bool check_blend_factors(gl_context& ctx, const blend_factors& factors, const char* caller) {
  constexpr const char* names[] = {"sfactorRGB", "dfactorRGB", "sfactorA", "dfactorA"};
  // Odd positions hold the destinations, so i % 2 is true for dfactorRGB (1) and dfactorA (3). The
  // loop stops at the first illegal factor, so a call reports one error at most.
  for (unsigned i = 0; i < factors.size(); ++i)
    if (!is_legal_factor(ctx, factors[i], i % 2))
      return gl_refuse(ctx, GL_INVALID_ENUM, "%s(%s = %s)", caller, names[i], gl_enum_name(factors[i]));
  return true;
}

// Common path of the factor commands. The comparison with the state in place comes before the
// check, so repeating the current factors returns early and raises no error. With validation off
// only the check is dropped; the comparison stays.
template <validation V>
void set_factors(gl_context& ctx, buffer_range buffers, const blend_factors& factors, const char* caller) {
  color_state& color = ctx.color;
  if (all_match(ctx, buffers, color.blend_func_per_buffer, [&](const blend_function& old) {
        return factors == blend_factors{old.src_rgb, old.dst_rgb, old.src_alpha, old.dst_alpha};
      }))
    return;
  if (V == validation::on && !check_blend_factors(ctx, factors, caller)) return;

  // Placed after both early returns, so a redundant or refused call does not get this far, and
  // before the first write to the blend state.
  begin_state_change(ctx, GL_COLOR_BUFFER_BIT, DIRTY_BLEND);
  for (blend_function& function : functions_of(ctx, buffers)) {
    function.src_rgb = factors[0];
    function.dst_rgb = factors[1];
    function.src_alpha = factors[2];
    function.dst_alpha = factors[3];
  }
  // A command for all buffers has just made the entries equal, so the flag drops and later
  // comparisons may read the first entry alone. An indexed command raises it.
  color.blend_func_per_buffer = buffers.is_single;

  // Only the bits of the range are replaced. If the old mask is 0b001 and buffer 2 gets
  // GL_SRC1_COLOR, the range mask is 0b100 and the result 0b101; giving buffer 2 plain factors
  // again returns it to 0b001.
  const uint32_t mask = bit_range(buffers.first, buffers.count);
  const uint32_t dual_source =
      (color.dual_source_blend & ~mask) | (std::ranges::any_of(factors, is_dual_source_factor) ? mask : 0);
  // The exchange stores the new mask and yields the old one, so the update runs only when some
  // buffer's use of a second source has changed.
  if (std::exchange(color.dual_source_blend, dual_source) != dual_source) update_valid_to_render_state(ctx);
}

// These modes may differ between RGB and alpha. The advanced ones are accepted only by the
// commands that take a single mode for both.
bool is_simple_equation(GLenum mode) {
  return mode == GL_FUNC_ADD || mode == GL_FUNC_SUBTRACT || mode == GL_FUNC_REVERSE_SUBTRACT || mode == GL_MIN ||
         mode == GL_MAX;
}

// Gives BLEND_NONE both for a mode that is not advanced and for an advanced one without
// KHR_blend_equation_advanced, so callers need no extension test of their own.
gl_advanced_blend_mode advanced_mode_of(const gl_context& ctx, GLenum mode) {
  // From BLEND_MULTIPLY on.
  constexpr GLenum modes[] = {GL_MULTIPLY_KHR,       GL_SCREEN_KHR,     GL_OVERLAY_KHR,       GL_DARKEN_KHR,
                              GL_LIGHTEN_KHR,        GL_COLORDODGE_KHR, GL_COLORBURN_KHR,     GL_HARDLIGHT_KHR,
                              GL_SOFTLIGHT_KHR,      GL_DIFFERENCE_KHR, GL_EXCLUSION_KHR,     GL_HSL_HUE_KHR,
                              GL_HSL_SATURATION_KHR, GL_HSL_COLOR_KHR,  GL_HSL_LUMINOSITY_KHR};
  const auto found = std::ranges::find(modes, mode);
  if (found == std::end(modes) || !ctx.has(gl_extension::KHR_blend_equation_advanced)) return BLEND_NONE;
  // The position in the table is the offset in the enum: GL_SCREEN_KHR at position 1 gives
  // BLEND_MULTIPLY + 1. The table must therefore keep the order of gl_advanced_blend_mode.
  return gl_advanced_blend_mode(BLEND_MULTIPLY + (found - modes));
}

bool equations_unchanged(gl_context& ctx, buffer_range buffers, GLenum rgb, GLenum alpha) {
  return all_match(ctx, buffers, ctx.color.blend_equation_per_buffer,
                   [&](const blend_function& old) { return old.equation_rgb == rgb && old.equation_alpha == alpha; });
}

// Only the first draw buffer can have an advanced equation take effect.
void set_equations(gl_context& ctx, buffer_range buffers, GLenum rgb, GLenum alpha) {
  color_state& color = ctx.color;
  // Repeated here because glBlendEquationi, and glBlendEquationSeparatei with validation off,
  // arrive without having compared.
  if (equations_unchanged(ctx, buffers, rgb, alpha)) return;
  begin_state_change(ctx, GL_COLOR_BUFFER_BIT, DIRTY_BLEND);
  for (blend_function& function : functions_of(ctx, buffers)) {
    function.equation_rgb = rgb;
    function.equation_alpha = alpha;
  }
  color.blend_equation_per_buffer = buffers.is_single;

  // The mask is rebuilt from the whole array, not just the range. Reading the RGB equation is
  // enough, since checked commands set an advanced mode for RGB and alpha alike.
  uint32_t advanced_buffers = 0;
  for (unsigned i = 0; i < color.blend.size(); ++i)
    if (advanced_mode_of(ctx, color.blend[i].equation_rgb) != BLEND_NONE) advanced_buffers |= 1u << i;
  const gl_advanced_blend_mode advanced = advanced_mode_of(ctx, color.blend[0].equation_rgb);
  // Both exchanges run before their results are combined; inside one || expression the second
  // could be skipped and its field left stale. Setting GL_SCREEN_KHR on buffer 2 alone changes the
  // mask but not the mode, which follows buffer 0.
  const bool buffers_change = std::exchange(color.advanced_blend_buffers, advanced_buffers) != advanced_buffers;
  const bool mode_changes = std::exchange(color.advanced_blend_mode, advanced) != advanced;
  // Shaders that blend by themselves read the mode as a constant.
  if (mode_changes) ctx.new_state |= STATE_COLOR;
  if (mode_changes || buffers_change) update_valid_to_render_state(ctx);
}

bool validate_equation(gl_context& ctx, GLenum mode, const char* caller) {
  if (is_simple_equation(mode) || advanced_mode_of(ctx, mode) != BLEND_NONE) return true;
  return gl_refuse(ctx, GL_INVALID_ENUM, "%s", caller);
}

bool validate_separate_equations(gl_context& ctx, GLenum rgb, GLenum alpha, const char* caller) {
  // RGB is checked first, so if both modes are illegal the error names modeRGB.
  if (!is_simple_equation(rgb)) return gl_refuse(ctx, GL_INVALID_ENUM, "%s(modeRGB)", caller);
  if (!is_simple_equation(alpha)) return gl_refuse(ctx, GL_INVALID_ENUM, "%s(modeA)", caller);
  return true;
}

}  // namespace

template <validation V>
void glBlendFunc(GLenum source, GLenum destination) {
  gl_context& ctx = current_context();
  // The one pair serves for RGB and for alpha, in the order source, destination, source,
  // destination.
  set_factors<V>(ctx, all_buffers(ctx), {source, destination, source, destination}, __func__);
}

template <validation V>
void glBlendFuncSeparate(GLenum src_rgb, GLenum dst_rgb, GLenum src_alpha, GLenum dst_alpha) {
  gl_context& ctx = current_context();
  set_factors<V>(ctx, all_buffers(ctx), {src_rgb, dst_rgb, src_alpha, dst_alpha}, __func__);
}

template <validation V>
void glBlendFuncSeparatei(GLuint buffer, GLenum src_rgb, GLenum dst_rgb, GLenum src_alpha, GLenum dst_alpha) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!ctx.extensions[gl_extension::ARB_draw_buffers_blend])
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glBlendFunc[Separate]i()");
    if (!validate_buffer_index(ctx, buffer, __func__)) return;
  }
  // With validation off nothing above has checked the index, so the caller must keep it within the
  // blend array.
  set_factors<V>(ctx, {buffer, 1, true}, {src_rgb, dst_rgb, src_alpha, dst_alpha}, __func__);
}

template <validation V>
void glBlendFunci(GLuint buffer, GLenum source, GLenum destination) {
  glBlendFuncSeparatei<V>(buffer, source, destination, source, destination);
}

// Setting what is set is no error, even where the equations in place would not pass the checks of the command.
void glBlendEquation(GLenum mode) {
  gl_context& ctx = current_context();
  if (equations_unchanged(ctx, all_buffers(ctx), mode, mode)) return;
  if (validate_equation(ctx, mode, __func__)) set_equations(ctx, all_buffers(ctx), mode, mode);
}

template <validation V>
void glBlendEquationi(GLuint buffer, GLenum mode) {
  gl_context& ctx = current_context();
  // The index is tested before the mode, and with validation off neither test runs. Unlike in
  // glBlendEquation, the mode is checked even if it is already in place.
  if (V == validation::off || (validate_buffer_index(ctx, buffer, __func__) && validate_equation(ctx, mode, __func__)))
    set_equations(ctx, {buffer, 1, true}, mode, mode);
}

template <validation V>
void glBlendEquationSeparate(GLenum rgb, GLenum alpha) {
  gl_context& ctx = current_context();
  if (equations_unchanged(ctx, all_buffers(ctx), rgb, alpha)) return;
  if constexpr (V == validation::on) {
    // Equal modes amount to glBlendEquation and need no extension; only differing ones do.
    if (rgb != alpha && !ctx.extensions[gl_extension::EXT_blend_equation_separate])
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glBlendEquationSeparateEXT not supported by driver");
    if (!validate_separate_equations(ctx, rgb, alpha, "glBlendEquationSeparateEXT")) return;
  }
  set_equations(ctx, all_buffers(ctx), rgb, alpha);
}

template <validation V>
void glBlendEquationSeparatei(GLuint buffer, GLenum rgb, GLenum alpha) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!validate_buffer_index(ctx, buffer, __func__)) return;
    // Must follow the index check, as it reads the buffer's entry.
    if (equations_unchanged(ctx, {buffer, 1, true}, rgb, alpha)) return;
    if (!validate_separate_equations(ctx, rgb, alpha, __func__)) return;
  }
  set_equations(ctx, {buffer, 1, true}, rgb, alpha);
}

void glBlendColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
  gl_context& ctx = current_context();
  const vec4f color{red, green, blue, alpha};
  // The comparison uses the unclamped colour, so going from red 2.0 to 1.5 still counts as a
  // change although both clamp to 1.0.
  if (ctx.color.blend_color_unclamped == color) return;
  begin_state_change(ctx, GL_COLOR_BUFFER_BIT, DIRTY_BLEND_COLOR);
  ctx.color.blend_color_unclamped = color;
  std::ranges::transform(color, ctx.color.blend_color.begin(), clamp_unit);
}

}  // namespace brelind
