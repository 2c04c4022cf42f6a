/*
 * Drives the matrix commands through gl() and checks the stacks they leave in the context's
 * records. Each test builds a test_context, issues commands, then reads the outcome from the
 * pending error, the logged message or the change bits in new_state. An error stays pending until
 * take_error fetches it, so the order of calls and checks matters within a test.
 */
#include "gl/records/state/matrix_stack.h"

#include <gtest/gtest.h>

#include "gl/main/state/matrix_commands.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(matrix_stack, push_and_pop_keep_the_top_and_report_their_limits) {
  test_context context;
  gl_context& ctx = context.ctx;
  gl().MatrixMode(GL_PROJECTION);
  // A stack starts with one matrix, so counting from 1 makes MAX_PROJECTION_STACK_DEPTH - 1
  // pushes, which just fill it. The next push overflows and must leave the depth alone.
  for (unsigned i = 1; i < MAX_PROJECTION_STACK_DEPTH; ++i) gl().PushMatrix();
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  gl().PushMatrix();
  EXPECT_EQ(context.take_error(), GL_STACK_OVERFLOW);
  EXPECT_EQ(ctx.matrices.projection.depth(), MAX_PROJECTION_STACK_DEPTH);

  gl().Translatef(1, 2, 3);
  // Drops the change that the translation announced, so that the projection bit checked below can
  // come only from the pop.
  context.forget_changes();
  gl().PopMatrix();
  EXPECT_EQ(ctx.matrices.projection.top.m, identity_mat4);
  EXPECT_EQ(ctx.new_state, uint32_t{STATE_PROJECTION});
  for (unsigned i = 2; i < MAX_PROJECTION_STACK_DEPTH; ++i) gl().PopMatrix();
  // Restoring an equal matrix announces nothing.
  context.forget_changes();
  gl().PopMatrix();
  EXPECT_EQ(ctx.new_state, 0u);
  gl().PopMatrix();
  EXPECT_EQ(context.take_error(), GL_STACK_UNDERFLOW);
}

TEST(matrix_stack, limits_are_reported_with_the_mode_and_the_unit) {
  test_context context;
  message_log log;
  gl().ActiveTexture(GL_TEXTURE2);
  gl().MatrixMode(GL_TEXTURE);
  gl().PopMatrix();
  EXPECT_EQ(context.take_error(), GL_STACK_UNDERFLOW);
  EXPECT_TRUE(log.took("glPopMatrix(mode=GL_TEXTURE, unit=2)")) << log.last();
  gl().MatrixPopEXT(GL_PROJECTION);
  EXPECT_TRUE(log.took("glMatrixPopEXT(mode=GL_PROJECTION)")) << log.last();

  // The direct form names the stack it was given, whatever the matrix mode.
  for (unsigned i = 1; i < MAX_MODELVIEW_STACK_DEPTH; ++i) gl().MatrixPushEXT(GL_MODELVIEW);
  // The refused MatrixPopEXT above left this error pending. It has to be taken here, or it would
  // hide the overflow that the next push raises.
  EXPECT_EQ(context.take_error(), GL_STACK_UNDERFLOW);
  gl().MatrixPushEXT(GL_MODELVIEW);
  EXPECT_EQ(context.take_error(), GL_STACK_OVERFLOW);
  EXPECT_TRUE(log.took("glMatrixPushEXT(mode=GL_MODELVIEW)")) << log.last();
}

TEST(matrix_stack, a_push_without_memory_leaves_the_stack_as_it_was) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under this sanitiser";
  test_context context;
  message_log log;
  {
    // Covers the push alone: the context and the log are built before allocations start to fail,
    // and the scope ends before the results are read.
    const scoped_failing_allocations failing;
    gl().PushMatrix();
  }
  EXPECT_EQ(context.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glPushMatrix")) << log.last();
  EXPECT_EQ(context.ctx.matrices.modelview.depth(), 1u);
  gl().PushMatrix();
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(context.ctx.matrices.modelview.depth(), 2u);
}

TEST(matrix_stack, redundant_changes_announce_nothing) {
  test_context context;
  gl_context& ctx = context.ctx;
  const float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  gl().LoadMatrixf(scale);
  // A real change does set the bit; without this check the zeros expected below would prove
  // little.
  EXPECT_EQ(ctx.new_state & STATE_MODELVIEW, uint32_t{STATE_MODELVIEW});
  const std::pair<const char*, void (*)()> redundant[] = {
      {"load of the same values",
       [] { gl().LoadMatrixf(std::array<float, 16>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}.data()); }},
      {"product with the identity", [] { gl().MultMatrixf(identity_mat4.data()); }},
      {"rotation by 0", [] { gl().Rotatef(0, 1, 0, 0); }},
      {"mode already set", [] { gl().MatrixMode(GL_MODELVIEW); }}};
  for (const auto& [what, call] : redundant) {
    context.forget_changes();
    call();
    EXPECT_EQ(ctx.new_state, 0u) << what;
    EXPECT_EQ(ctx.changed_attrib_groups, 0u) << what;
  }
}

TEST(matrix_stack, the_products_follow_the_gl_conventions) {
  test_context context;
  gl_context& ctx = context.ctx;
  gl().Translated(1, 2, 3);
  gl().Scalef(2, 2, 2);
  // Both multiply on the right: the scale applies first.
  const vec4f point = transform_point(ctx.matrices.modelview.top.m, {1, 1, 1, 1});
  EXPECT_EQ(point, (vec4f{3, 4, 5, 1}));

  // Read by rows, the translation 7, 8, 9 sits at indices 3, 7 and 11. Transposing moves it to 12,
  // 13 and 14, where the column-major record keeps it.
  const double transposed[16] = {1, 0, 0, 7, 0, 1, 0, 8, 0, 0, 1, 9, 0, 0, 0, 1};
  gl().LoadTransposeMatrixd(transposed);
  EXPECT_EQ(ctx.matrices.modelview.top.m[12], 7);
  EXPECT_EQ(ctx.matrices.modelview.top.m[14], 9);

  gl().MatrixLoadIdentityEXT(GL_PROJECTION);
  gl().MatrixOrthoEXT(GL_PROJECTION, 0, 2, 0, 2, -1, 1);
  ctx.new_state |= STATE_MODELVIEW | STATE_PROJECTION;
  update_matrix_state(ctx, STATE_MODELVIEW | STATE_PROJECTION);
  // The modelview moves (1, 1, 0) to (8, 9, 9). The projection takes 1 from x and y and negates z,
  // which gives (7, 8, -9).
  const vec4f clip = transform_point(ctx.matrices.modelview_projection.m, {1, 1, 0, 1});
  EXPECT_EQ(clip, (vec4f{7, 8, -9, 1}));
}

TEST(matrix_stack, bad_arguments_are_refused) {
  test_context context;
  gl_context& ctx = context.ctx;
  // The cases share one context, so a refused command that still changed the modelview matrix or
  // the mode would show in the checks after the loop.
  const std::pair<GLenum, void (*)()> cases[] = {
      {GL_INVALID_VALUE, [] { gl().Frustum(-1, 1, -1, 1, 0, 10); }},
      {GL_INVALID_VALUE, [] { gl().Frustum(-1, 1, -1, 1, 2, 2); }},
      {GL_INVALID_VALUE, [] { gl().Ortho(1, 1, -1, 1, 0, 10); }},
      {GL_INVALID_ENUM, [] { gl().MatrixMode(GL_TEXTURE_2D); }},
      {GL_INVALID_ENUM, [] { gl().MatrixTranslatefEXT(GL_COLOR, 1, 0, 0); }},
      {GL_INVALID_ENUM, [] { gl().MatrixPushEXT(GL_TEXTURE0 + MAX_TEXTURE_COORD_UNITS); }}};
  for (const auto& [error, call] : cases) {
    call();
    EXPECT_EQ(context.take_error(), error);
  }
  EXPECT_EQ(ctx.matrices.modelview.top.m, identity_mat4);
  EXPECT_EQ(ctx.transform.matrix_mode, GL_MODELVIEW);
}

TEST(matrix_stack, texture_stacks_follow_the_active_unit_and_end_with_the_stacks) {
  test_context context;
  gl_context& ctx = context.ctx;
  gl().ActiveTexture(GL_TEXTURE3);
  gl().MatrixMode(GL_TEXTURE);
  gl().Scalef(2, 2, 2);
  EXPECT_EQ(texture_matrix(ctx, 3).m[0], 2);
  // Names the stack of unit 5 directly, although unit 3 is the active one.
  gl().MatrixTranslatefEXT(GL_TEXTURE5, 1, 0, 0);
  EXPECT_EQ(texture_matrix(ctx, 5).m[12], 1);

  // Units beyond the last stack have no texture matrix: the commands refuse rather than reach past the stacks.
  gl().ActiveTexture(GL_TEXTURE0 + NUM_TEXTURE_MATRIX_STACKS);
  // Selecting such a unit is itself legal, so the errors below belong to the matrix commands and
  // not to ActiveTexture.
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  gl().PushMatrix();
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  gl().MatrixLoadIdentityEXT(GL_TEXTURE);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  gl().ActiveTexture(GL_TEXTURE3);
  gl().LoadIdentity();
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(texture_matrix(ctx, 3).m, identity_mat4);
}

}  // namespace
}  // namespace brelind
