// Recorded vertex-array, list and program commands: the application thread's copies follow what the executing side
// will do with each call, and no more.

#include <gtest/gtest.h>

#include "../threaded_context.h"

namespace brelind {
namespace {

const void* address(uintptr_t value) { return reinterpret_cast<const void*>(value); }

struct recorded_tracking : testing::Test {
  drawing_context context{true};
  gl_context& ctx = context.context.ctx;
  glthread_state& gt = context.thread();

  const glthread_vao_attrib& attrib(unsigned index) const { return gt.current_vao->attribs[index]; }
  bool enabled(unsigned index) const { return gt.current_vao->user_enabled >> index & 1; }
};

// Generic attribute i is attribute 15 + i: an index past the last must not reach the edge flag.
TEST_F(recorded_tracking, generic_index_past_the_last_leaves_the_edge_flag) {
  gl().EdgeFlagPointer(0, address(0x40));
  gl().EnableClientState(GL_EDGE_FLAG_ARRAY);
  gl().VertexAttribPointer(glthread_generic_attribs, 4, GL_FLOAT, GL_FALSE, 0, address(0x80));
  gl().DisableVertexAttribArray(glthread_generic_attribs);
  gl().VertexAttribDivisor(glthread_generic_attribs, 3);
  EXPECT_EQ(attrib(VERT_ATTRIB_EDGEFLAG).pointer, 0x40u);
  EXPECT_EQ(attrib(VERT_ATTRIB_EDGEFLAG).divisor, 0u);
  EXPECT_TRUE(enabled(VERT_ATTRIB_EDGEFLAG));
  gl().VertexAttribPointer(glthread_generic_attribs - 1, 4, GL_FLOAT, GL_FALSE, 0, address(0x80));
  EXPECT_EQ(attrib(VERT_ATTRIB_GENERIC0 + glthread_generic_attribs - 1).pointer, 0x80u);
  glthread_finish(ctx);
  EXPECT_EQ(context.context.take_error(), GLenum(GL_INVALID_VALUE));
}

// Calls that the executing side refuses change nothing there: the copies must not point a draw at client memory, or
// read it in a layout, that the executing side never took.
TEST_F(recorded_tracking, refused_pointer_calls_leave_the_copies) {
  gl().VertexPointer(3, GL_FLOAT, 0, address(0x40));
  gl().VertexPointer(1, GL_FLOAT, 0, address(0x80));   // too few components
  gl().VertexPointer(3, 0x1234, 0, address(0x80));     // no type
  gl().VertexPointer(3, GL_FLOAT, -4, address(0x80));  // negative stride
  gl().VertexAttribIPointer(2, 4, GL_FLOAT, 0, address(0x80));
  EXPECT_EQ(attrib(VERT_ATTRIB_POS).pointer, 0x40u);
  EXPECT_EQ(attrib(VERT_ATTRIB_POS).format.components, 3);
  EXPECT_EQ(attrib(VERT_ATTRIB_GENERIC0 + 2).pointer, 0u);
  // Client memory while a named vertex array is bound, without a buffer.
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  ASSERT_EQ(gt.current_vao->name, vao);
  gl().ColorPointer(4, GL_UNSIGNED_BYTE, 0, address(0x40));
  EXPECT_EQ(attrib(VERT_ATTRIB_COLOR0).pointer, 0u);
  gl().ColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
  EXPECT_EQ(attrib(VERT_ATTRIB_COLOR0).format.type, GL_UNSIGNED_BYTE);
  EXPECT_TRUE(attrib(VERT_ATTRIB_COLOR0).format.normalized);
  glthread_finish(ctx);
}

TEST_F(recorded_tracking, formats_bindings_and_divisors_of_the_bound_and_named_objects) {
  GLuint vaos[2] = {}, buffer_names[2] = {};
  gl().CreateVertexArrays(2, vaos);
  gl().CreateBuffers(2, buffer_names);
  gl().BindVertexArray(vaos[0]);
  gl().VertexAttribIFormat(3, 2, GL_SHORT, 8);
  gl().VertexAttribBinding(3, 5);
  gl().BindVertexBuffer(5, buffer_names[0], 0x100, 24);
  gl().VertexBindingDivisor(5, 2);
  EXPECT_TRUE(attrib(VERT_ATTRIB_GENERIC0 + 3).format.integer);
  EXPECT_EQ(attrib(VERT_ATTRIB_GENERIC0 + 3).relative_offset, 8u);
  EXPECT_EQ(attrib(VERT_ATTRIB_GENERIC0 + 3).binding, VERT_ATTRIB_GENERIC0 + 5);
  EXPECT_EQ(attrib(VERT_ATTRIB_GENERIC0 + 5).stride, 24u);
  EXPECT_EQ(attrib(VERT_ATTRIB_GENERIC0 + 5).pointer, 0x100u);
  EXPECT_EQ(attrib(VERT_ATTRIB_GENERIC0 + 5).divisor, 2u);
  const GLuint buffers[] = {0, buffer_names[1]};
  const GLintptr offsets[] = {0x10, 0x20};
  const GLsizei strides[] = {4, 8};
  gl().VertexArrayVertexBuffers(vaos[1], 1, 2, buffers, offsets, strides);
  gl().EnableVertexArrayAttrib(vaos[1], 2);
  const glthread_vao& named = *glthread_lookup_vao(ctx, vaos[1]);
  EXPECT_EQ(named.attribs[VERT_ATTRIB_GENERIC0 + 2].pointer, 0x20u);
  EXPECT_EQ(named.user_pointer_mask >> (VERT_ATTRIB_GENERIC0 + 1) & 3u, 1u);
  EXPECT_TRUE(named.user_enabled >> (VERT_ATTRIB_GENERIC0 + 2) & 1);
  EXPECT_FALSE(enabled(VERT_ATTRIB_GENERIC0 + 2));
  glthread_finish(ctx);
  EXPECT_EQ(context.context.take_error(), GLenum(GL_NO_ERROR));
}

// The core commands take 0 for the default object and refuse a name never bound; the EXT forms refuse 0 and take a
// generated name, which then counts as bound.
TEST_F(recorded_tracking, named_objects_are_found_as_the_executing_side_finds_them) {
  GLuint vao = 0, buffer = 0;
  gl().GenVertexArrays(1, &vao);
  gl().CreateBuffers(1, &buffer);
  gl().VertexArrayVertexBuffer(0, 2, buffer, 0x20, 12);
  EXPECT_EQ(gt.default_vao.attribs[VERT_ATTRIB_GENERIC0 + 2].pointer, 0x20u);
  gl().VertexArrayVertexBuffer(vao, 2, buffer, 0x30, 12);
  const glthread_vao& named = *glthread_lookup_vao(ctx, vao);
  EXPECT_EQ(named.attribs[VERT_ATTRIB_GENERIC0 + 2].pointer, 0u) << "never bound: refused";
  glthread_finish(ctx);
  EXPECT_EQ(context.context.take_error(), GLenum(GL_INVALID_OPERATION));
  gl().VertexArrayBindVertexBufferEXT(0, 3, buffer, 0x40, 12);
  EXPECT_EQ(gt.default_vao.attribs[VERT_ATTRIB_GENERIC0 + 3].pointer, 0u) << "0 is no object here";
  gl().VertexArrayBindVertexBufferEXT(vao, 3, buffer, 0x40, 12);
  EXPECT_EQ(named.attribs[VERT_ATTRIB_GENERIC0 + 3].pointer, 0x40u);
  gl().VertexArrayVertexBuffer(vao, 2, buffer, 0x30, 12);
  EXPECT_EQ(named.attribs[VERT_ATTRIB_GENERIC0 + 2].pointer, 0x30u) << "named by an EXT command: now bound";
  glthread_finish(ctx);
  EXPECT_EQ(context.context.take_error(), GLenum(GL_INVALID_OPERATION));
  EXPECT_EQ(context.context.take_error(), GLenum(GL_NO_ERROR));
}

// The core profile's draws never read client memory, so its attribute calls are recorded and followed no further.
TEST(recorded_tracking_core, attribute_calls_leave_the_copies) {
  drawing_context context(true, {.api = gl_api::core});
  glthread_state& gt = context.thread();
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  ASSERT_EQ(gt.current_vao->name, vao);
  const uint32_t used = gt.used;
  gl().VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, address(0x40));
  gl().EnableVertexAttribArray(1);
  EXPECT_GT(gt.used, used);
  EXPECT_EQ(gt.current_vao->attribs[VERT_ATTRIB_GENERIC0 + 1].pointer, 0u);
  EXPECT_EQ(gt.current_vao->user_enabled, 0u);
}

TEST_F(recorded_tracking, display_list_compilation_and_base) {
  gl().NewList(5, GL_COMPILE);
  EXPECT_EQ(gt.list_mode, GL_COMPILE);
  gl().ListBase(40);
  EXPECT_EQ(gt.list_base, 0u) << "compiled, not executed";
  gl().NewList(6, GL_COMPILE_AND_EXECUTE);  // inside a list: refused
  EXPECT_EQ(gt.list_mode, GL_COMPILE);
  gl().EndList();
  EXPECT_EQ(gt.list_mode, 0);
  // The batch that ends the list goes to the worker at once, so that a walk of the list can wait for it.
  EXPECT_EQ(gt.used, 0u);
  gl().NewList(7, 0x1234);
  EXPECT_EQ(gt.list_mode, 0) << "a refused mode compiles nothing";
  gl().NewList(7, GL_COMPILE_AND_EXECUTE);
  gl().ListBase(40);
  EXPECT_EQ(gt.list_base, 40u);
  gl().EndList();
  gl().DeleteLists(7, -1);
  EXPECT_GT(gt.used, 0u) << "a refused deletion changes no list";
  glthread_finish(ctx);
  EXPECT_EQ(context.context.take_error(), GLenum(GL_INVALID_OPERATION));
}

// glCallLists walks the lists that it calls, by their names after the base.
TEST_F(recorded_tracking, called_lists_are_followed) {
  gl().NewList(12, GL_COMPILE);
  gl().Enable(GL_BLEND);
  gl().EndList();
  gl().ListBase(10);
  const GLubyte names[] = {0, 2};
  gl().CallLists(2, GL_UNSIGNED_BYTE, names);
  EXPECT_TRUE(gt.blend);
  EXPECT_TRUE(gt.uncertain & glthread_uncertain_list_effects);
  EXPECT_GT(gt.used, 0u) << "recorded";
}

TEST_F(recorded_tracking, a_program_in_use_may_have_been_refused) {
  gl().UseProgram(4321);
  EXPECT_EQ(gt.current_program, 4321u);
  GLint current = -1;
  gl().GetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(context.context.take_error(), GLenum(GL_INVALID_VALUE));
  EXPECT_EQ(gt.current_program, 0u) << "taken from the executing side after the wait";
}

// An option of the application's configuration lets the framebuffer check answer without waiting.
TEST_F(recorded_tracking, framebuffer_status_answered_complete_where_the_options_say) {
  GLuint framebuffer = 0;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT));
  ctx.consts.glthread_nop_check_framebuffer_status = true;
  gl().Enable(GL_BLEND);  // recorded work that a wait would have to execute
  const uint32_t syncs = gt.ring.stats.sync_count.load();
  EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  EXPECT_EQ(gt.ring.stats.sync_count.load(), syncs);
}

}  // namespace
}  // namespace brelind
