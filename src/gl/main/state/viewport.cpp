/*
 * Sets viewports, depth ranges, swizzles, clip control, the subpixel bias, scissors and window
 * rectangles. Calls without an index write one value to each of the context's max_viewports
 * entries, while array and indexed forms write selected entries. Entry points check their
 * arguments and then use small store functions, which for viewports, depth ranges, swizzles and
 * scissors return early if nothing changes and otherwise call begin_state_change before writing.
 * Where the validation argument is off, the caller must guarantee valid indices and sizes.
 * Viewport setters finish by letting the window framebuffers be revalidated.
 */
#include "gl/records/state/viewport.h"

#include <cmath>
#include <type_traits>

#include "gl/glapi/commands.h"
#include "gl/main/state/viewport_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/window_framebuffer.h"

namespace brelind {
namespace {

// The fields are filled by position in rect_at, so their order must stay that of the array forms.
// The type also selects the viewport wording and numbering in is_valid_rect_array.
struct viewport_rect {
  float x, y, width, height;
};

// Either extension brings in the bounds range. Without one of them, clamped leaves the origin as
// given.
bool has_viewport_bounds(const gl_context& ctx) {
  return ctx.has(gl_extension::ARB_viewport_array) || ctx.has(gl_extension::OES_viewport_array);
}

// Keeps the origin inside GL_VIEWPORT_BOUNDS_RANGE; a NaN becomes the minimum.
float clamp_origin(const context_constants& consts, float value) {
  const float low = consts.viewport_bounds_min, high = consts.viewport_bounds_max;
  // Written as a negated comparison because any comparison with NaN is false. With bounds of
  // -32768 and 32767, an origin of 40000 becomes 32767.
  return !(value > low) ? low : std::min(high, value);
}

// Caps the size from above and does nothing about a negative one, which the validating entry
// points refuse beforehand.
viewport_rect clamped(const gl_context& ctx, viewport_rect rect) {
  rect.width = std::min(rect.width, float(ctx.consts.max_viewport_width));
  rect.height = std::min(rect.height, float(ctx.consts.max_viewport_height));
  if (has_viewport_bounds(ctx)) {
    rect.x = clamp_origin(ctx.consts, rect.x);
    rect.y = clamp_origin(ctx.consts, rect.y);
  }
  return rect;
}

// Expects a rectangle that has been through clamped, since it is compared with stored, clamped
// values. With a maximum width of 16384, a repeated request for 20000 then compares equal and
// changes nothing.
void store_viewport(gl_context& ctx, unsigned index, const viewport_rect& rect) {
  viewport_attrib& viewport = ctx.viewports[index];
  if (viewport.x == rect.x && viewport.y == rect.y && viewport.width == rect.width && viewport.height == rect.height)
    return;
  begin_state_change(ctx, GL_VIEWPORT_BIT, DIRTY_VIEWPORT);
  viewport.x = rect.x;
  viewport.y = rect.y;
  viewport.width = rect.width;
  viewport.height = rect.height;
}

// A NaN becomes 0.
template <class T>
float clamp_depth(T value) {
  // Testing value > 0 first is what sends a NaN to 0. For other input, 1.5 becomes 1 and -0.25
  // becomes 0.
  return float(value > 0 ? (value < 1 ? value : 1) : 0);
}

// Compared in the precision given, so that a value outside [0, 1] always stores again.
template <class T>
void store_depth_range(gl_context& ctx, unsigned index, T near, T far) {
  viewport_attrib& viewport = ctx.viewports[index];
  // A double 0.5 matches its stored float, but 0.1 has no exact float, so the widened value
  // differs and the call stores again. A far of 2 is stored as 1 and also differs each time. Near
  // may be greater than far; no order is imposed.
  if (T(viewport.near) == near && T(viewport.far) == far) return;
  begin_state_change(ctx, GL_VIEWPORT_BIT, STATE_VIEWPORT, DIRTY_VIEWPORT);
  viewport.near = clamp_depth(near);
  viewport.far = clamp_depth(far);
}

template <class T>
void set_depth_ranges(gl_context& ctx, T near, T far) {
  for (unsigned index = 0; index < ctx.consts.max_viewports; ++index) store_depth_range(ctx, index, near, far);
}

// Whether first and count select viewports that exist, tested so that no sum can wrap.
bool in_viewport_range(const context_constants& consts, GLuint first, GLsizei count) {
  // The test on first must precede the subtraction, which could otherwise wrap. With 16 viewports,
  // first 15 and count 2 fail because 2 > 1, while first 16 with count 0 passes as an empty range.
  return count >= 0 && first <= consts.max_viewports && GLuint(count) <= consts.max_viewports - first;
}

// The array forms give each rectangle as x, y, width and height.
constexpr unsigned rect_components = 4;

template <class Rect, class T>
Rect rect_at(const T* v, GLsizei i) {
  // Rectangle 2 starts at element 8 and ends at element 11.
  const T* rect = v + rect_components * i;
  return {rect[0], rect[1], rect[2], rect[3]};
}

// Viewports measure in floats, scissors in integers.
template <class Rect>
bool has_valid_size(gl_context& ctx, GLuint index, const Rect& rect, const char* caller) {
  // A NaN size fails this test too, because NaN >= 0 is false, so validated viewports cannot store
  // one.
  if (rect.width >= 0 && rect.height >= 0) return true;
  // The two branches differ in their format string. The values go through variadic arguments, so
  // %f needs floating-point sizes and %d needs integers.
  if constexpr (std::is_floating_point_v<decltype(rect.width)>)
    gl_record_error(ctx, GL_INVALID_VALUE, "%s: index (%d) width or height < 0 (%f, %f)", caller, GLint(index),
                    rect.width, rect.height);
  else
    gl_record_error(ctx, GL_INVALID_VALUE, "%s: index (%d) width or height < 0 (%d, %d)", caller, GLint(index),
                    rect.width, rect.height);
  return false;
}

// Nothing is stored unless every rectangle is valid. Viewports report a bad rectangle by its viewport, scissors by
// its place in the array.
template <class Rect, class T>
bool is_valid_rect_array(gl_context& ctx, GLuint first, GLsizei count, const T* v, const char* caller) {
  constexpr bool is_viewport = std::is_same_v<Rect, viewport_rect>;
  if (!in_viewport_range(ctx.consts, first, count))
    return refuse(ctx, GL_INVALID_VALUE,
                  is_viewport ? "%s: first (%d) + count (%d) > MaxViewports (%d)"
                              : "%s: first (%d) + count (%d) >= MaxViewports (%d)",
                  caller, GLint(first), count, ctx.consts.max_viewports);
  // With first 3, a bad second rectangle is reported as 4 for viewports and as 1 for scissors.
  const GLuint index_base = is_viewport ? first : 0;
  for (GLsizei i = 0; i < count; ++i)
    if (!has_valid_size(ctx, index_base + i, rect_at<Rect>(v, i), caller)) return false;
  return true;
}

// The index is tested before the size, so a call that is wrong in both ways reports the index.
template <class Rect>
bool is_valid_rect_index(gl_context& ctx, GLuint index, const Rect& rect, const char* caller) {
  if (index >= ctx.consts.max_viewports)
    return refuse(ctx, GL_INVALID_VALUE, "%s: index (%d) >= MaxViewports (%d)", caller, GLint(index),
                  ctx.consts.max_viewports);
  return has_valid_size(ctx, index, rect, caller);
}

// The array holds near and far in pairs, so v[2] and v[3] belong to viewport first + 1. With
// validation off, a count of zero or less stores nothing.
template <validation V, class T>
void set_depth_range_array(GLuint first, GLsizei count, const T* v, const char* caller) {
  gl_context& ctx = current_context();
  if (V == validation::on && !in_viewport_range(ctx.consts, first, count))
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s: first (%d) + count (%d) >= MaxViewports (%d)", caller,
                           GLint(first), count, ctx.consts.max_viewports);
  for (GLsizei i = 0; i < count; ++i) store_depth_range(ctx, first + i, v[2 * i], v[2 * i + 1]);
}

// The eight swizzle enums are consecutive, from positive X to negative W, so a range test covers
// them all.
bool is_swizzle(GLenum value) {
  return value >= GL_VIEWPORT_SWIZZLE_POSITIVE_X_NV && value <= GL_VIEWPORT_SWIZZLE_NEGATIVE_W_NV;
}

// The four components are compared and replaced as one value. The enums fit in 16 bits, so
// narrowing them to GLenum16 loses nothing.
void set_viewport_swizzle(gl_context& ctx, unsigned index, const std::array<GLenum16, 4>& swizzle) {
  viewport_attrib& viewport = ctx.viewports[index];
  if (viewport.swizzle == swizzle) return;
  begin_state_change(ctx, GL_VIEWPORT_BIT, STATE_VIEWPORT, DIRTY_VIEWPORT);
  viewport.swizzle = swizzle;
}

// Marks the rasterizer and viewport dirty even for equal values, so glClipControl tests for a
// change before calling it.
void set_clip_control(gl_context& ctx, GLenum origin, GLenum depth) {
  begin_state_change(ctx, GL_TRANSFORM_BIT, DIRTY_RASTERIZER | DIRTY_VIEWPORT);
  ctx.transform.clip_origin = origin;
  ctx.transform.clip_depth_mode = depth;
}

// Each index is compared separately, so entries that already hold the rectangle cause no state
// change.
void set_scissors(gl_context& ctx, const scissor_rect& rect) {
  for (unsigned index = 0; index < ctx.consts.max_viewports; ++index) set_scissor_indexed(ctx, index, rect);
}

}  // namespace

// For callers whose index and size are already known to be valid: it clamps but checks neither.
void set_viewport_indexed(gl_context& ctx, unsigned index, float x, float y, float width, float height) {
  store_viewport(ctx, index, clamped(ctx, {x, y, width, height}));
  revalidate_drawables_on_viewport(ctx);
}

void revalidate_drawables_on_viewport(gl_context& ctx) {
  // The hook runs for contexts that ask for it, even when the stored viewport did not change,
  // because the setters call this unconditionally after storing.
  if (ctx.revalidates_on_viewport) installed_window_system_hooks.update_window_framebuffers(ctx);
}

// Unlike viewports, scissors are stored exactly as given, with no clamping to the context's
// limits.
void set_scissor_indexed(gl_context& ctx, unsigned index, const scissor_rect& rect) {
  scissor_rect& stored = ctx.scissor.rects[index];
  if (stored == rect) return;
  begin_state_change(ctx, GL_SCISSOR_BIT, DIRTY_SCISSOR);
  stored = rect;
}

// Viewports.

template <validation V>
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  gl_context& ctx = current_context();
  if (V == validation::on && (width < 0 || height < 0))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glViewport(%d, %d, %d, %d)", x, y, width, height);
  // One clamped rectangle serves all the viewports, since the limits are the same for each index.
  const viewport_rect rect = clamped(ctx, {float(x), float(y), float(width), float(height)});
  for (unsigned index = 0; index < ctx.consts.max_viewports; ++index) store_viewport(ctx, index, rect);
  // Runs once after the loop, when all the viewports have their new values.
  revalidate_drawables_on_viewport(ctx);
}

template <validation V>
void glViewportArrayv(GLuint first, GLsizei count, const GLfloat* v) {
  gl_context& ctx = current_context();
  if (V == validation::on && !is_valid_rect_array<viewport_rect>(ctx, first, count, v, "glViewportArrayv")) return;
  // The array was checked as a whole above, so no error can stop this loop halfway and leave some
  // viewports changed.
  for (GLsizei i = 0; i < count; ++i) store_viewport(ctx, first + i, clamped(ctx, rect_at<viewport_rect>(v, i)));
  revalidate_drawables_on_viewport(ctx);
}

namespace {

template <validation V>
void viewport_indexed(GLuint index, const viewport_rect& rect, const char* caller) {
  gl_context& ctx = current_context();
  if (V == validation::on && !is_valid_rect_index(ctx, index, rect, caller)) return;
  // The rectangle is passed on unclamped, because set_viewport_indexed does the clamping.
  set_viewport_indexed(ctx, index, rect.x, rect.y, rect.width, rect.height);
}

}  // namespace

template <validation V>
void glViewportIndexedf(GLuint index, GLfloat x, GLfloat y, GLfloat w, GLfloat h) {
  viewport_indexed<V>(index, {x, y, w, h}, "glViewportIndexedf");
}

template <validation V>
void glViewportIndexedfv(GLuint index, const GLfloat* v) {
  // The vector form reads v[0] to v[3] as a one-rectangle array.
  viewport_indexed<V>(index, rect_at<viewport_rect>(v, 0), "glViewportIndexedfv");
}

template <validation V>
void glViewportSwizzleNV(GLuint index, GLenum x, GLenum y, GLenum z, GLenum w) {
  gl_context& ctx = current_context();
  // The extension is tested first, then the index, then x, y, z and w in turn, so the first bad
  // argument decides which error is recorded.
  if constexpr (V == validation::on) {
    if (!ctx.has(gl_extension::NV_viewport_swizzle))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glViewportSwizzleNV not supported");
    if (index >= ctx.consts.max_viewports)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glViewportSwizzleNV: index (%d) >= MaxViewports (%d)",
                             GLint(index), ctx.consts.max_viewports);
    if (!is_swizzle(x)) return gl_record_error(ctx, GL_INVALID_ENUM, "glViewportSwizzleNV(swizzlex=%x)", x);
    if (!is_swizzle(y)) return gl_record_error(ctx, GL_INVALID_ENUM, "glViewportSwizzleNV(swizzley=%x)", y);
    if (!is_swizzle(z)) return gl_record_error(ctx, GL_INVALID_ENUM, "glViewportSwizzleNV(swizzlez=%x)", z);
    if (!is_swizzle(w)) return gl_record_error(ctx, GL_INVALID_ENUM, "glViewportSwizzleNV(swizzlew=%x)", w);
  }
  set_viewport_swizzle(ctx, index, {GLenum16(x), GLenum16(y), GLenum16(z), GLenum16(w)});
}

// Depth ranges.

void glDepthRange(GLdouble near, GLdouble far) { set_depth_ranges(current_context(), near, far); }

void glDepthRangef(GLfloat near, GLfloat far) { set_depth_ranges(current_context(), near, far); }

template <validation V>
void glDepthRangeArrayv(GLuint first, GLsizei count, const GLdouble* v) {
  set_depth_range_array<V>(first, count, v, "glDepthRangev");
}

void glDepthRangeArrayfvOES(GLuint first, GLsizei count, const GLfloat* v) {
  // This form has no validation parameter, so the range check is always on.
  set_depth_range_array<validation::on>(first, count, v, "glDepthRangeArrayfv");
}

template <validation V>
void glDepthRangeIndexed(GLuint index, GLdouble near, GLdouble far) {
  gl_context& ctx = current_context();
  if (V == validation::on && index >= ctx.consts.max_viewports)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glDepthRangeIndexed: index (%d) >= MaxViewports (%d)", GLint(index),
                           ctx.consts.max_viewports);
  // The values are not checked: depths outside [0, 1] are clamped when stored and raise no error.
  store_depth_range(ctx, index, near, far);
}

void glDepthRangeIndexedfOES(GLuint index, GLfloat near, GLfloat far) {
  gl_context& ctx = current_context();
  if (index >= ctx.consts.max_viewports)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glDepthRangeIndexed: index (%d) >= MaxViewports (%d)", GLint(index),
                           ctx.consts.max_viewports);
  // Selects the float instance of store_depth_range, which compares with the stored floats
  // directly.
  store_depth_range(ctx, index, near, far);
}

// Clip control and the subpixel bias.

template <validation V>
void glClipControl(GLenum origin, GLenum depth) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!check_outside_begin_end(ctx)) return;
    if (!ctx.has(gl_extension::ARB_clip_control) && !ctx.has(gl_extension::EXT_clip_control))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glClipControl");
  }
  // With validation on, the glBegin/glEnd and extension checks above still apply to a call that
  // changes nothing. The enum checks below are reached only when at least one value differs.
  if (ctx.transform.clip_origin == origin && ctx.transform.clip_depth_mode == depth) return;
  // Both enums are checked before either is stored, so a valid origin paired with a bad depth mode
  // changes nothing.
  if (V == validation::on && ((origin != GL_LOWER_LEFT && origin != GL_UPPER_LEFT) ||
                              (depth != GL_NEGATIVE_ONE_TO_ONE && depth != GL_ZERO_TO_ONE)))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glClipControl");
  set_clip_control(ctx, origin, depth);
}

template <validation V>
void glSubpixelPrecisionBiasNV(GLuint xbits, GLuint ybits) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!check_outside_begin_end(ctx)) return;
    if (!ctx.has(gl_extension::NV_conservative_raster))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glSubpixelPrecisionBiasNV not supported");
    const unsigned limit = ctx.consts.max_subpixel_precision_bias_bits;
    // The limit itself is accepted, and either axis above it refuses the whole call.
    if (xbits > limit || ybits > limit) return gl_record_error(ctx, GL_INVALID_VALUE, "glSubpixelPrecisionBiasNV");
  }
  // There is no test for equal values here, so each accepted call marks the rasterizer dirty. The
  // attribute group is the viewport's, although the fields live in the rasterizer record.
  begin_state_change(ctx, GL_VIEWPORT_BIT, DIRTY_RASTERIZER);
  ctx.rasterizer.subpixel_bias_x = xbits;
  ctx.rasterizer.subpixel_bias_y = ybits;
}

// Scissors and window rectangles.

template <validation V>
void glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
  gl_context& ctx = current_context();
  if (V == validation::on && (width < 0 || height < 0)) return gl_record_error(ctx, GL_INVALID_VALUE, "glScissor");
  // A width or height of zero passes the check above and is stored as an empty rectangle.
  set_scissors(ctx, {x, y, width, height});
}

template <validation V>
void glScissorArrayv(GLuint first, GLsizei count, const GLint* v) {
  gl_context& ctx = current_context();
  if (V == validation::on && !is_valid_rect_array<scissor_rect>(ctx, first, count, v, "glScissorArrayv")) return;
  // Entry i goes to scissor first + i, and each one is compared on its own, so unchanged entries
  // are skipped.
  for (GLsizei i = 0; i < count; ++i) set_scissor_indexed(ctx, first + i, rect_at<scissor_rect>(v, i));
}

namespace {

template <validation V>
void scissor_indexed(GLuint index, const scissor_rect& rect, const char* caller) {
  gl_context& ctx = current_context();
  // The scissor_rect argument selects the integer error format in has_valid_size.
  if (V == validation::on && !is_valid_rect_index(ctx, index, rect, caller)) return;
  set_scissor_indexed(ctx, index, rect);
}

}  // namespace

template <validation V>
void glScissorIndexed(GLuint index, GLint left, GLint bottom, GLsizei width, GLsizei height) {
  scissor_indexed<V>(index, {left, bottom, width, height}, "glScissorIndexed");
}

template <validation V>
void glScissorIndexedv(GLuint index, const GLint* v) {
  scissor_indexed<V>(index, rect_at<scissor_rect>(v, 0), "glScissorIndexedv");
}

// This call has no unvalidated form. A count of 0 is valid: box is not read, the list becomes
// empty and the mode is still stored.
void glWindowRectanglesEXT(GLenum mode, GLsizei count, const GLint* box) {
  gl_context& ctx = current_context();
  if (mode != GL_INCLUSIVE_EXT && mode != GL_EXCLUSIVE_EXT)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glWindowRectanglesEXT(invalid mode 0x%x)", mode);
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glWindowRectanglesEXT(count < 0)");
  // A count equal to the limit is accepted. The cast cannot wrap because negative counts were
  // refused above.
  if (GLuint(count) > ctx.consts.max_window_rectangles)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glWindowRectanglesEXT(count >= MaxWindowRectangles (%d)",
                           ctx.consts.max_window_rectangles);
  // The whole list is checked before anything is written, so a bad box leaves the old rectangles,
  // count and mode in place.
  for (GLsizei i = 0; i < count; ++i) {
    const scissor_rect rect = rect_at<scissor_rect>(box, i);
    if (rect.width < 0 || rect.height < 0)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glWindowRectanglesEXT(box %d: w < 0 || h < 0)", i);
  }
  // Cached bitmaps are flushed while the old rectangles are still set; after the writes below they
  // would meet the new ones.
  flush_bitmap_cache(ctx);
  begin_state_change(ctx, GL_SCISSOR_BIT, DIRTY_WINDOW_RECTANGLES);
  scissor_state& scissor = ctx.scissor;
  for (GLsizei i = 0; i < count; ++i) scissor.window_rects[i] = rect_at<scissor_rect>(box, i);
  // Entries past the new count keep their old contents, so readers must stop at this number.
  scissor.num_window_rects = count;
  scissor.window_rect_mode = mode;
}

}  // namespace brelind
