/*
 * Checks what the viewport, depth range, scissor, window rectangle, clip control and stencil calls
 * leave in the context, with a fresh test_context for each test. A call goes in through gl(), and
 * the test then reads the stored fields directly, takes the pending error with take_error, or
 * looks at the driver and attribute-group bits. Where those bits are under test, forget_changes
 * runs first, so that notices from earlier calls do not count. After a refused array call the old
 * values are read back, to show that nothing was stored.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(viewport, arrays_refuse_ranges_that_leave_the_viewports_without_wrapping) {
  test_context context;
  gl_context& ctx = context.ctx;
  const GLfloat rects[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const GLint boxes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const GLdouble ranges[4] = {0.25, 0.5, 0.5, 0.75};
  // The pairs end one past the last viewport, wrap a 32-bit unsigned sum (UINT_MAX + 2 is 1, which
  // looks in range), overflow a signed sum (1 + INT_MAX), and pass a negative count.
  const std::pair<GLuint, GLsizei> refused[] = {{MAX_VIEWPORTS - 1, 2}, {UINT_MAX, 2}, {1, INT_MAX}, {0, -1}};
  for (const auto& [first, count] : refused) {
    gl().ViewportArrayv(first, count, rects);
    EXPECT_EQ(context.take_error(), GL_INVALID_VALUE) << first << " " << count;
    gl().ScissorArrayv(first, count, boxes);
    EXPECT_EQ(context.take_error(), GL_INVALID_VALUE) << first << " " << count;
    gl().DepthRangeArrayv(first, count, ranges);
    EXPECT_EQ(context.take_error(), GL_INVALID_VALUE) << first << " " << count;
  }
  // 64 is the width from before the loop; rects would have stored 3.
  EXPECT_EQ(ctx.viewports[0].width, 64);

  // This range just fits, as first + count equals MAX_VIEWPORTS. The last viewport takes the
  // second rectangle, {5, 6, 7, 8}, and the second depth pair, {0.5, 0.75}.
  gl().ViewportArrayv(MAX_VIEWPORTS - 2, 2, rects);
  gl().DepthRangeArrayv(MAX_VIEWPORTS - 2, 2, ranges);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(ctx.viewports[MAX_VIEWPORTS - 1].width, 7);
  EXPECT_EQ(ctx.viewports[MAX_VIEWPORTS - 1].far, 0.75f);

  // A negative size in any rectangle refuses the whole call.
  const GLint negative[8] = {0, 0, 1, 1, 0, 0, 1, -1};
  gl().ScissorArrayv(4, 2, negative);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  // The first rectangle is valid by itself, so the old width shows that all sizes are checked
  // before any is stored.
  EXPECT_EQ(ctx.scissor.rects[4].width, 64);
}

TEST(viewport, array_refusals_name_the_range_and_the_rectangle_as_each_form_counts_them) {
  test_context context;
  gl_context& ctx = context.ctx;
  ASSERT_EQ(ctx.consts.max_viewports, 16u);
  // With room for 8 window rectangles a count of 2 passes, and the refusal comes from the size of
  // box 1.
  ctx.consts.max_window_rectangles = 8;
  message_log log;
  const GLfloat rects[8] = {0, 0, 1, 1, 0, 0, 1, -1};
  const GLint boxes[8] = {0, 0, 1, 1, 0, 0, 1, -1};
  const GLdouble ranges[6] = {0, 1, 0, 1, 0, 1};
  const GLint last = MAX_VIEWPORTS - 1;
  // The second rectangle is the bad one. The viewport message names the viewport, 4 + 1 = 5, while
  // the scissor message names the place in the array, 1.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { gl().ViewportArrayv(last, 2, rects); },
       "glViewportArrayv: first (" + std::to_string(last) + ") + count (2) > MaxViewports (16)"},
      {[&] { gl().ViewportArrayv(4, 2, rects); },
       "glViewportArrayv: index (5) width or height < 0 (1.000000, -1.000000)"},
      {[&] { gl().ScissorArrayv(last, 2, boxes); },
       "glScissorArrayv: first (" + std::to_string(last) + ") + count (2) >= MaxViewports (16)"},
      {[&] { gl().ScissorArrayv(4, 2, boxes); }, "glScissorArrayv: index (1) width or height < 0 (1, -1)"},
      {[&] { gl().DepthRangeArrayv(14, 3, ranges); }, "glDepthRangev: first (14) + count (3) >= MaxViewports (16)"},
      {[&] { gl().WindowRectanglesEXT(GL_INCLUSIVE_EXT, 2, boxes); }, "glWindowRectanglesEXT(box 1: w < 0 || h < 0)"},
  };
  for (const auto& [call, message] : cases) {
    call();
    EXPECT_EQ(context.take_error(), GL_INVALID_VALUE) << message;
    EXPECT_TRUE(log.took(message)) << log.last();
  }
  EXPECT_EQ(ctx.viewports[4].width, 64);
  EXPECT_EQ(ctx.scissor.rects[4].width, 64);
  EXPECT_EQ(ctx.scissor.num_window_rects, 0u);
  EXPECT_EQ(ctx.scissor.window_rect_mode, GL_EXCLUSIVE_EXT);

  // A count of zero needs no boxes, yet the mode is still stored.
  gl().WindowRectanglesEXT(GL_INCLUSIVE_EXT, 0, nullptr);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(ctx.scissor.window_rect_mode, GL_INCLUSIVE_EXT);
}

TEST(viewport, values_are_clamped_and_unchanged_ones_announce_nothing) {
  test_context context;
  gl_context& ctx = context.ctx;
  // The bounds are set by hand so that the clamped x is known: -40000 becomes -32768.
  ctx.consts.viewport_bounds_min = -32768;
  ctx.consts.viewport_bounds_max = 32767;
  gl().Viewport(0, 0, 100000, 100000);
  EXPECT_EQ(ctx.viewports[0].width, float(ctx.consts.max_viewport_width));
  gl().ViewportIndexedf(1, -40000, 0, 10, 10);
  EXPECT_EQ(ctx.viewports[1].x, -32768);

  gl().DepthRange(-1, 2);
  EXPECT_EQ(ctx.viewports[3].near, 0);
  EXPECT_EQ(ctx.viewports[3].far, 1);
  // The range was clamped to 0 and 1, and the scissor is still 64 by 48, so both calls below
  // repeat what is stored.
  context.forget_changes();
  gl().DepthRangef(0, 1);
  gl().Scissor(0, 0, 64, 48);
  EXPECT_EQ(ctx.new_driver_state, dirty_flags{0});

  gl().ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  const viewport_transform transform = get_viewport_transform(ctx.viewports[1], ctx.transform);
  // The upper-left origin turns y over. With depth from zero to one, the z scale is far - near = 1
  // and the offset is near = 0; the default depth mode would give 0.5 for both.
  EXPECT_LT(transform.scale[1], 0);
  EXPECT_EQ(transform.scale[2], 1);
  EXPECT_EQ(transform.translate[2], 0);

  gl().ViewportSwizzleNV(0, GL_VIEWPORT_SWIZZLE_POSITIVE_X_NV, GL_VIEWPORT_SWIZZLE_NEGATIVE_X_NV,
                         GL_VIEWPORT_SWIZZLE_POSITIVE_Y_NV, GL_VIEWPORT_SWIZZLE_NEGATIVE_W_NV + 1);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
}

// The unchecked glScissor stores its rectangle, a negative size and all, for every viewport; storing it again
// announces nothing.
TEST(scissor, the_unchecked_form_sets_every_viewport) {
  test_context context({.api = gl_api::core, .no_error = true});
  gl_context& ctx = context.ctx;
  const scissor_rect rect{1, 2, -3, 4};
  context.forget_changes();
  gl().Scissor(rect.x, rect.y, rect.width, rect.height);
  for (unsigned index = 0; index < ctx.consts.max_viewports; ++index)
    EXPECT_EQ(ctx.scissor.rects[index], rect) << index;
  EXPECT_TRUE(ctx.new_driver_state & DIRTY_SCISSOR);
  EXPECT_TRUE(ctx.changed_attrib_groups & GL_SCISSOR_BIT);
  context.forget_changes();
  gl().Scissor(rect.x, rect.y, rect.width, rect.height);
  EXPECT_EQ(ctx.new_driver_state, dirty_flags{0});
  EXPECT_EQ(ctx.changed_attrib_groups, 0u);
}

TEST(stencil, faces_follow_the_active_face_and_the_separate_forms) {
  test_context context;
  gl_context& ctx = context.ctx;
  const stencil_state& stencil = ctx.stencil;
  gl().StencilMask(0x0f);
  EXPECT_EQ(stencil.faces[STENCIL_BACK].write_mask, 0x0fu);

  // With the back face active, StencilFunc writes the two-side face and leaves STENCIL_BACK alone.
  // GL_STENCIL_FUNC follows the active face, so the two queries below differ.
  gl().ActiveStencilFaceEXT(GL_BACK);
  gl().StencilFunc(GL_EQUAL, 1, 3);
  EXPECT_EQ(stencil.faces[STENCIL_BACK_TWO_SIDE].func, GL_EQUAL);
  EXPECT_EQ(stencil.faces[STENCIL_BACK].func, GL_ALWAYS);
  GLint func = 0, back_func = 0;
  gl().GetIntegerv(GL_STENCIL_FUNC, &func);
  gl().GetIntegerv(GL_STENCIL_BACK_FUNC, &back_func);
  EXPECT_EQ(func, GL_EQUAL);
  EXPECT_EQ(back_func, GL_ALWAYS);
  gl().ActiveStencilFaceEXT(GL_FRONT);

  // Only the face that differs is stored.
  gl().StencilOpSeparate(GL_BACK, GL_ZERO, GL_KEEP, GL_KEEP);
  // The back face already holds GL_ZERO here, so the next call has only the front face to change.
  context.forget_changes();
  gl().StencilOpSeparate(GL_FRONT_AND_BACK, GL_ZERO, GL_KEEP, GL_KEEP);
  EXPECT_EQ(stencil.faces[STENCIL_FRONT].fail_op, GL_ZERO);
  EXPECT_EQ(ctx.new_driver_state, dirty_flags{DIRTY_DSA});

  gl().StencilOpSeparate(0x1234, GL_KEEP, GL_KEEP, GL_KEEP);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  gl().StencilFunc(GL_NONE, 0, 0);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);

  // The separate function always announces itself.
  context.forget_changes();
  gl().StencilFuncSeparate(GL_FRONT, GL_ALWAYS, 0, 0xff);
  EXPECT_EQ(ctx.changed_attrib_groups, GLbitfield{GL_STENCIL_BUFFER_BIT});
}

}  // namespace
}  // namespace brelind
