// The application thread's copies of the client state, changed by the operations that the marshal functions call.

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "gl/glthread/client_state.h"
#include "gl/glthread/followed_calls.h"
#include "threaded_context.h"

namespace brelind {
namespace {

// Drives the GL thread's tracking on a threaded context and compares the application thread's
// copies with what GL would hold after the same calls. Most tests call the glthread functions
// directly or write the copied fields, which changes the copies alone; the others go through gl(),
// so that the executing side gets the calls too. All of them share the copies reached through gt,
// and every test starts with a context of its own. No test here draws, so the pointers are mostly
// made-up numbers that nothing reads through.
struct tracking : testing::Test {
  drawing_context context{true};
  // These references point into context, so context has to stay declared before them: members are
  // initialised in the order of their declaration.
  gl_context& ctx = context.context.ctx;
  glthread_state& gt = context.thread();
  // This is the array object bound when the context was made, the default one. It does not follow
  // later binds, so a test that binds another object has to read gt.current_vao instead.
  glthread_vao& vao = *gt.current_vao;

  static glthread_vertex_format floats(int components) { return glthread_vertex_format::make(GL_FLOAT, components); }
  void set_pointer(unsigned attrib, int components, GLsizei stride, uintptr_t pointer) {
    glthread_set_attrib_pointer(vao, false, attrib, floats(components), stride, reinterpret_cast<const void*>(pointer));
  }
};

// Position and generic attribute 0 are the same input, and the generic one wins while both are
// enabled. Position's bit then leaves the masks although nobody disabled it, and comes back once
// generic 0 is disabled, without a second enable.
TEST_F(tracking, generic_attribute_zero_takes_the_place_of_position) {
  set_pointer(VERT_ATTRIB_POS, 3, 0, 0x1000);
  set_pointer(VERT_ATTRIB_GENERIC0, 3, 0, 0x2000);
  glthread_enable_attrib(vao, VERT_ATTRIB_POS, true);
  EXPECT_EQ(vao.binding_enabled, 1u << VERT_ATTRIB_POS);
  glthread_enable_attrib(vao, VERT_ATTRIB_GENERIC0, true);
  EXPECT_EQ(vao.enabled_attribs, 1u << VERT_ATTRIB_GENERIC0);
  EXPECT_EQ(vao.binding_enabled, 1u << VERT_ATTRIB_GENERIC0);
  glthread_enable_attrib(vao, VERT_ATTRIB_GENERIC0, false);
  EXPECT_EQ(vao.enabled_attribs, 1u << VERT_ATTRIB_POS);
  EXPECT_EQ(vao.binding_enabled, 1u << VERT_ATTRIB_POS);
}

TEST_F(tracking, two_attributes_on_one_binding_interleave_it) {
  set_pointer(VERT_ATTRIB_GENERIC0 + 1, 3, 16, 0x1000);
  set_pointer(VERT_ATTRIB_GENERIC0 + 2, 1, 16, 0x100C);
  // Both numbers count from the first generic attribute, unlike the ones given to set_pointer.
  // Attribute 2 leaves its own binding 2 for binding 1, which attribute 1 already uses.
  glthread_attrib_binding(ctx, 2, 1);
  glthread_enable_attrib(vao, VERT_ATTRIB_GENERIC0 + 1, true);
  glthread_enable_attrib(vao, VERT_ATTRIB_GENERIC0 + 2, true);
  const uint32_t binding = 1u << (VERT_ATTRIB_GENERIC0 + 1);
  // The bit belongs to the binding, not to the attributes, and needs two enabled attributes on it.
  // With attribute 2 disabled below, the binding stays enabled for attribute 1 but no longer
  // counts as interleaved.
  EXPECT_EQ(vao.binding_interleaved, binding);
  glthread_enable_attrib(vao, VERT_ATTRIB_GENERIC0 + 2, false);
  EXPECT_EQ(vao.binding_interleaved, 0u);
  EXPECT_EQ(vao.binding_enabled, binding);
}

// The format of a generic attribute goes to the bound array object with its element size and relative offset; an
// index past the generic attributes changes nothing.
TEST_F(tracking, generic_formats_land_on_the_bound_array_object) {
  const glthread_vertex_format shorts = glthread_vertex_format::make(GL_SHORT, 3, true);
  glthread_attrib_format(ctx, 2, shorts, 8);
  const glthread_vao_attrib& attrib = vao.attribs[VERT_ATTRIB_GENERIC0 + 2];
  EXPECT_EQ(attrib.format, shorts);
  // Three shorts of two bytes each make 6.
  EXPECT_EQ(attrib.element_size, 6u);
  EXPECT_EQ(attrib.relative_offset, 8u);
  const glthread_vao before = vao;
  // Valid indices end at glthread_generic_attribs - 1, so this is the first one refused.
  glthread_attrib_format(ctx, glthread_generic_attribs, shorts, 4);
  for (size_t i = 0; i < std::size(vao.attribs); ++i) EXPECT_EQ(vao.attribs[i].format, before.attribs[i].format) << i;
}

// The copies of a multi-bind keep what the executing side keeps: all of a list that reaches past the bindings, and
// each element with a negative offset or stride, or one past the stride limit; a list without names resets its bindings
// to stride 16.
TEST_F(tracking, refused_vertex_buffer_lists_leave_the_copies_alone) {
  GLuint vao_name, buffer;
  gl().GenVertexArrays(1, &vao_name);
  gl().BindVertexArray(vao_name);
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BindVertexBuffer(1, buffer, 8, 20);
  gl().BindVertexBuffer(15, buffer, 4, 24);
  // Taken after the bind, since the fixture's vao is still the default object.
  const glthread_vao& copy = *gt.current_vao;
  const glthread_vao_attrib &second = copy.attribs[VERT_ATTRIB_GENERIC0 + 1],
                            &last = copy.attribs[VERT_ATTRIB_GENERIC0 + 15];
  const GLuint buffers[2] = {buffer, buffer};
  // The first element is valid and goes to binding 0; the second, for binding 1, has a negative
  // offset. Binding 1 must therefore keep the offset 8 and stride 20 set above.
  const GLintptr offsets[2] = {0, -4};
  const GLsizei strides[2] = {16, 16};
  gl().BindVertexBuffers(0, 2, buffers, offsets, strides);
  EXPECT_EQ(second.pointer, 8u);
  EXPECT_EQ(second.stride, 20);
  // Four past the limit, tried both through the bound object and by the object's name.
  const GLsizei past_stride = GLsizei(ctx.consts.max_vertex_attrib_stride) + 4;
  gl().BindVertexBuffer(1, buffer, 12, past_stride);
  gl().VertexArrayVertexBuffer(vao_name, 1, buffer, 12, past_stride);
  EXPECT_EQ(second.pointer, 8u);
  EXPECT_EQ(second.stride, 20);
  // Bindings 15 and 16 are asked for, but 15 is the last, so even the valid half of the list is
  // dropped. The negative count after it changes nothing either.
  gl().BindVertexBuffers(15, 2, nullptr, nullptr, nullptr);
  gl().BindVertexBuffers(15, -1, nullptr, nullptr, nullptr);
  EXPECT_EQ(last.pointer, 4u);
  EXPECT_EQ(last.stride, 24);
  // A clear bit means that the binding still has its buffer, so its pointer is an offset and not a
  // client address.
  EXPECT_FALSE(copy.user_pointer_mask & vert_bit(VERT_ATTRIB_GENERIC0 + 15));
  // Bindings 14 and 15 just fit, so this list is taken: both lose their buffer, and the bit for
  // user pointers is set.
  gl().BindVertexBuffers(14, 2, nullptr, nullptr, nullptr);
  EXPECT_EQ(last.pointer, 0u);
  EXPECT_EQ(last.stride, 16);
  EXPECT_TRUE(copy.user_pointer_mask & vert_bit(VERT_ATTRIB_GENERIC0 + 15));
  // The worker has to run the queued calls before its own array object can be read from this
  // thread and compared with the copy.
  gl().Finish();
  const gl_vertex_array_object& executed = *ctx.array.current_vao;
  EXPECT_EQ(executed.bindings[VERT_ATTRIB_GENERIC0 + 1].offset, 8);
  EXPECT_EQ(executed.bindings[VERT_ATTRIB_GENERIC0 + 15].stride, 16);
}

// Three floats of four bytes give a stride of 12. The format also turns the special size GL_BGRA
// into four components and caps an oversized count, here 9, at max_components.
TEST_F(tracking, a_stride_of_zero_is_the_element_size) {
  set_pointer(VERT_ATTRIB_GENERIC0, 3, 0, 0x1000);
  EXPECT_EQ(vao.attribs[VERT_ATTRIB_GENERIC0].stride, 12);
  EXPECT_EQ(vao.attribs[VERT_ATTRIB_GENERIC0].element_size, 12);
  EXPECT_EQ(glthread_vertex_format::make(GL_UNSIGNED_BYTE, GL_BGRA).components, 4);
  EXPECT_EQ(glthread_vertex_format::make(GL_FLOAT, 9).components, glthread_vertex_format::max_components);
}

// Name 7 is bound in four places, one of them the array object's element buffer, and name 8 in
// two. Deleting 7 must reset just its own four. The optional tells a known binding of 0 from one
// that is not known.
TEST_F(tracking, deleting_a_bound_buffer_unbinds_it_everywhere_it_is_followed) {
  gt.query_buffer = gt.array_buffer = 7;
  vao.element_buffer = 7;
  gt.pixel_pack_buffer = 8;
  glthread_follow_buffer_bind(gt, GL_UNIFORM_BUFFER, 7);
  glthread_follow_buffer_bind(gt, GL_COPY_READ_BUFFER, 8);
  const GLuint names[] = {7};
  glthread_delete_buffers(ctx, 1, names);
  EXPECT_EQ(gt.query_buffer, 0u);
  EXPECT_EQ(gt.array_buffer, 0u);
  EXPECT_EQ(vao.element_buffer, 0u);
  EXPECT_EQ(gt.pixel_pack_buffer, 8u);
  EXPECT_EQ(glthread_bound_buffer(gt, GL_UNIFORM_BUFFER), std::optional<GLuint>(0));
  EXPECT_EQ(glthread_bound_buffer(gt, GL_COPY_READ_BUFFER), std::optional<GLuint>(8));
}

// A bind to an indexed binding point moves the generic binding only where GL takes it; one to transform feedback's
// may be refused for state that the copies lack, which leaves the binding unknown until a plain bind.
TEST_F(tracking, indexed_binds_move_the_generic_binding_that_gl_would) {
  // An empty optional on a fresh context means that the target is not followed there, so there
  // would be nothing to compare.
  if (!glthread_bound_buffer(gt, GL_UNIFORM_BUFFER) || !glthread_bound_buffer(gt, GL_TRANSFORM_FEEDBACK_BUFFER))
    GTEST_SKIP() << "no uniform buffers or transform feedback";
  const GLuint bindings = ctx.consts.max_uniform_buffer_bindings;
  const auto alignment = GLintptr(ctx.consts.uniform_buffer_offset_alignment);
  struct bind {
    const char* what;
    GLuint index;
    std::optional<std::pair<GLintptr, GLsizeiptr>> range;
    // Whether the generic binding moves from 3 to 9.
    bool taken;
  };
  const bind binds[] = {
      {"base", 0, std::nullopt, true},
      {"base past the last binding", bindings, std::nullopt, false},
      {"range", bindings - 1, std::pair{alignment, GLsizeiptr(16)}, true},
      {"range past the last binding", bindings, std::pair{GLintptr(0), GLsizeiptr(16)}, false},
      {"empty range", 0, std::pair{GLintptr(0), GLsizeiptr(0)}, false},
      {"negative offset", 0, std::pair{-alignment, GLsizeiptr(16)}, false},
  };
  for (const auto& [what, index, range, taken] : binds) {
    SCOPED_TRACE(what);
    // Each row starts from buffer 3, so a refused bind shows as 3 and a taken one as 9, whatever
    // the row before it did.
    glthread_follow_buffer_bind(gt, GL_UNIFORM_BUFFER, 3);
    if (range)
      glthread_track_bind_buffer_range(ctx, GL_UNIFORM_BUFFER, index, 9, range->first, range->second);
    else
      glthread_track_bind_buffer_base(ctx, GL_UNIFORM_BUFFER, index, 9);
    EXPECT_EQ(glthread_bound_buffer(gt, GL_UNIFORM_BUFFER), std::optional<GLuint>(taken ? 9 : 3));
  }
  // With an alignment of 1 no offset is misaligned. The last row above is a refused one, so the
  // binding still holds 3 here.
  if (alignment > 1) {
    glthread_track_bind_buffer_range(ctx, GL_UNIFORM_BUFFER, 0, 9, 1, 16);
    EXPECT_EQ(glthread_bound_buffer(gt, GL_UNIFORM_BUFFER), std::optional<GLuint>(3)) << "a misaligned offset";
  }

  glthread_track_bind_buffer_base(ctx, GL_TRANSFORM_FEEDBACK_BUFFER, 0, 9);
  EXPECT_EQ(glthread_bound_buffer(gt, GL_TRANSFORM_FEEDBACK_BUFFER), std::nullopt);
  glthread_follow_buffer_bind(gt, GL_TRANSFORM_FEEDBACK_BUFFER, 9);
  EXPECT_EQ(glthread_bound_buffer(gt, GL_TRANSFORM_FEEDBACK_BUFFER), std::optional<GLuint>(9));
}

// Every value is set once before the push and changed after it, so the pop has to bring back the
// first one. The unpack buffer is only set after the push, and so returns to 0.
TEST_F(tracking, the_client_attribute_stack_restores_arrays_restart_and_pixel_store) {
  set_pointer(VERT_ATTRIB_POS, 2, 0, 0x1000);
  gt.array_buffer = 3;
  glthread_primitive_restart(ctx, GL_PRIMITIVE_RESTART, false);
  glthread_pixel_store(ctx, GL_UNPACK_SKIP_ROWS, 2);
  glthread_push_client_attrib(ctx, GL_CLIENT_ALL_ATTRIB_BITS, false);
  set_pointer(VERT_ATTRIB_POS, 2, 0, 0x2000);
  gt.array_buffer = 4;
  glthread_primitive_restart(ctx, GL_PRIMITIVE_RESTART, true);
  glthread_pixel_store(ctx, GL_UNPACK_SKIP_ROWS, 5);
  gt.pixel_unpack_buffer = 6;
  EXPECT_TRUE(gt.primitive_restart_any);
  glthread_pop_client_attrib(ctx);
  EXPECT_EQ(gt.current_vao->attribs[VERT_ATTRIB_POS].pointer, 0x1000u);
  EXPECT_EQ(gt.array_buffer, 3u);
  EXPECT_FALSE(gt.primitive_restart_any);
  EXPECT_EQ(gt.unpack.skip_rows, 2);
  EXPECT_EQ(gt.pixel_unpack_buffer, 0u);

  // Pushed without the vertex-array bit, nothing of the arrays comes back; past the depth, nothing is pushed.
  glthread_push_client_attrib(ctx, GL_CLIENT_PIXEL_STORE_BIT, false);
  set_pointer(VERT_ATTRIB_POS, 2, 0, 0x3000);
  glthread_pop_client_attrib(ctx);
  EXPECT_EQ(gt.current_vao->attribs[VERT_ATTRIB_POS].pointer, 0x3000u);
  // The stack is empty here, and a push with no bits still takes a level. The loop pushes once
  // more than the depth allows, and the top must stop at the depth.
  for (unsigned i = 0; i <= glthread_attrib_stack_depth; ++i) glthread_push_client_attrib(ctx, 0, false);
  EXPECT_EQ(gt.client_attrib_stack_top, int(glthread_attrib_stack_depth));
}

// GL takes 1, 2, 4 or 8 as an alignment and no negative row length, so the row length keeps its
// initial 0.
TEST_F(tracking, invalid_pixel_store_values_are_ignored) {
  glthread_pixel_store(ctx, GL_UNPACK_ALIGNMENT, 3);
  glthread_pixel_store(ctx, GL_UNPACK_ROW_LENGTH, -1);
  glthread_pixel_store(ctx, GL_UNPACK_ALIGNMENT, 8);
  EXPECT_EQ(gt.unpack.alignment, 8);
  EXPECT_EQ(gt.unpack.row_length, 0);
}

// The slot is the index size in bytes less one: 0 for bytes, 1 for shorts, 3 for ints. The fixed
// index overrides the chosen 77 even though plain restart stays enabled, and gives each size its
// largest value.
TEST_F(tracking, restart_indices_by_size_follow_the_fixed_index) {
  glthread_primitive_restart_index(ctx, 77);
  glthread_primitive_restart(ctx, GL_PRIMITIVE_RESTART, true);
  EXPECT_EQ(gt.restart_index_by_size[0], 77u);
  EXPECT_EQ(gt.restart_index_by_size[3], 77u);
  glthread_primitive_restart(ctx, GL_PRIMITIVE_RESTART_FIXED_INDEX, true);
  EXPECT_EQ(gt.restart_index_by_size[0], 0xFFu);
  EXPECT_EQ(gt.restart_index_by_size[1], 0xFFFFu);
  EXPECT_EQ(gt.restart_index_by_size[3], 0xFFFFFFFFu);
}

TEST_F(tracking, vertex_array_objects_are_followed_by_name) {
  GLuint names[2];
  gl().GenVertexArrays(2, names);
  gl().BindVertexArray(names[1]);
  EXPECT_EQ(gt.current_vao->name, names[1]);
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().VertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(uintptr_t{64}));
  gl().EnableVertexAttribArray(3);
  EXPECT_EQ(gt.current_vao->enabled_attribs, 1u << (VERT_ATTRIB_GENERIC0 + 3));
  // A buffer was bound when the pointer was set, so 64 is an offset into it and the attribute does
  // not count as a user pointer.
  EXPECT_EQ(gt.current_vao->user_pointer_mask & 1u << (VERT_ATTRIB_GENERIC0 + 3), 0u);
  // An invalid call changes nothing here, as it changes nothing on the executing side.
  gl().VertexAttribPointer(3, 7, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(uintptr_t{128}));
  EXPECT_EQ(gl().GetError(), GLenum(GL_INVALID_VALUE));
  EXPECT_EQ(gt.current_vao->attribs[VERT_ATTRIB_GENERIC0 + 3].pointer, 64u);
  // Deleting the bound object falls back to the default one, as in GL, and its name is no longer
  // found. The other name was never bound, yet it is known since it was generated.
  gl().DeleteVertexArrays(1, &names[1]);
  EXPECT_EQ(gt.current_vao, &gt.default_vao);
  EXPECT_EQ(glthread_lookup_vao(ctx, names[1]), nullptr);
  EXPECT_NE(glthread_lookup_vao(ctx, names[0]), nullptr);
}

}  // namespace
}  // namespace brelind
