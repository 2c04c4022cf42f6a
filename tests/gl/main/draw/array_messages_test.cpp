// The reports of refused vertex-array calls: each names its command and what it refused, and changes nothing.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <span>
#include <string>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

// One call that must fail, with the error and the message expected of it. The vertex array's name
// comes in as an argument for commands that take the object by name; rows for commands that work
// on the bound object ignore it.
struct refused_call {
  std::function<void(GLuint vao)> call;
  GLenum error;
  std::string text;
};

// The log is opened and the state mask copied before the call, so both cover this call alone. The
// mask is that of the bound vertex array, so a change to some other object would go unnoticed
// here. The error is taken as well as compared, which leaves the context clean for the next row.
void expect_refused(test_context& c, GLuint vao, const refused_call& row) {
  message_log log;
  const uint32_t untouched = c.ctx.array.current_vao->non_default_state;
  row.call(vao);
  EXPECT_EQ(c.take_error(), row.error);
  EXPECT_TRUE(log.took(row.text)) << log.last();
  EXPECT_EQ(c.ctx.array.current_vao->non_default_state, untouched);
}

// The rows share one context and run in order, so each must leave behind nothing that the next
// could trip over. The trace puts the row's text on its failures, since they are all raised from
// the same lines of expect_refused.
void expect_all_refused(test_context& c, GLuint vao, std::span<const refused_call> rows) {
  for (const refused_call& row : rows) {
    SCOPED_TRACE(row.text);
    expect_refused(c, vao, row);
  }
}

TEST(vertex_array_messages, refused_indices_and_names_are_reported_by_their_commands) {
  test_context c(gl_api::compat);
  const unsigned attribs = c.ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs;
  const unsigned bindings = c.ctx.consts.max_vertex_attrib_bindings;
  // The limits themselves are the smallest indices out of range: with a limit of 16, the indices 0
  // to 15 are valid and 16 is refused. Testing exactly there would catch a check that is off by
  // one.
  const GLuint a = attribs, b = bindings;
  GLuint vao;
  gl().GenVertexArrays(1, &vao);
  // GenVertexArrays reserves a name, and the first bind makes the object behind it. With the
  // object bound as well as passed to the rows, the mask compared in expect_refused covers both
  // the commands that name it and those that use the binding.
  gl().BindVertexArray(vao);
  const std::string past_bindings = std::to_string(bindings);
  // The expected texts follow what the library reports, which need not be the name that was
  // called: a bad index to VertexAttribPointer is reported under glVertexAttribPointerARB, while
  // the next test finds a bad size reported under glVertexAttribPointer. Each row keeps its other
  // arguments acceptable, so that a single check can be the one that refuses it.
  const refused_call rows[] = {
      {[=](GLuint) { gl().VertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, 0, nullptr); }, GL_INVALID_VALUE,
       "glVertexAttribPointerARB(idx)"},
      {[=](GLuint) { gl().VertexAttribIPointer(a, 4, GL_INT, 0, nullptr); }, GL_INVALID_VALUE,
       "glVertexAttribIPointer(index)"},
      {[=](GLuint) { gl().VertexAttribLPointer(a, 4, GL_DOUBLE, 0, nullptr); }, GL_INVALID_VALUE,
       "glVertexAttribLPointer(index)"},
      {[=](GLuint v) { gl().VertexArrayVertexAttribOffsetEXT(v, 0, a, 4, GL_FLOAT, GL_FALSE, 0, 0); }, GL_INVALID_VALUE,
       "glVertexArrayVertexAttribOffsetEXT(idx)"},
      {[=](GLuint v) { gl().VertexArrayVertexAttribIOffsetEXT(v, 0, a, 4, GL_INT, 0, 0); }, GL_INVALID_VALUE,
       "glVertexArrayVertexAttribIOffsetEXT(index)"},
      {[=](GLuint v) { gl().VertexArrayVertexAttribLOffsetEXT(v, 0, a, 4, GL_DOUBLE, 0, 0); }, GL_INVALID_VALUE,
       "glVertexArrayVertexAttribLOffsetEXT(idx)"},
      {[=](GLuint v) { gl().VertexArrayMultiTexCoordOffsetEXT(v, 0, GL_TEXTURE0 + 31, 4, GL_FLOAT, 0, 0); },
       GL_INVALID_OPERATION, "glVertexArrayMultiTexCoordOffsetEXT(texunit=" + std::to_string(GL_TEXTURE0 + 31) + ")"},
      {[=](GLuint) { gl().BindVertexBuffer(b, 0, 0, 16); }, GL_INVALID_VALUE,
       "glBindVertexBuffer(bindingindex=" + past_bindings + " > GL_MAX_VERTEX_ATTRIB_BINDINGS)"},
      {[=](GLuint v) { gl().VertexArrayVertexBuffer(v, b, 0, 0, 16); }, GL_INVALID_VALUE,
       "glVertexArrayVertexBuffer(bindingindex=" + past_bindings + " > GL_MAX_VERTEX_ATTRIB_BINDINGS)"},
      {[=](GLuint) { gl().BindVertexBuffer(0, 0, -4, 16); }, GL_INVALID_VALUE, "glBindVertexBuffer(offset=-4 < 0)"},
      {[=](GLuint) { gl().VertexAttribFormat(a, 4, GL_FLOAT, GL_FALSE, 0); }, GL_INVALID_VALUE,
       "glVertexAttribFormat(attribindex=" + std::to_string(attribs) + " > GL_MAX_VERTEX_ATTRIBS)"},
      {[=](GLuint v) { gl().VertexArrayAttribIFormat(v, a, 4, GL_INT, 0); }, GL_INVALID_VALUE,
       "glVertexArrayAttribIFormat(attribindex=" + std::to_string(attribs) + " > GL_MAX_VERTEX_ATTRIBS)"},
      {[=](GLuint) { gl().VertexAttribBinding(a, 0); }, GL_INVALID_VALUE,
       "glVertexAttribBinding(attribindex=" + std::to_string(attribs) + " >= GL_MAX_VERTEX_ATTRIBS)"},
      {[=](GLuint) { gl().VertexAttribBinding(0, b); }, GL_INVALID_VALUE,
       "glVertexAttribBinding(bindingindex=" + past_bindings + " >= GL_MAX_VERTEX_ATTRIB_BINDINGS)"},
      {[=](GLuint) { gl().VertexBindingDivisor(b, 1); }, GL_INVALID_VALUE,
       "glVertexBindingDivisor(bindingindex=" + past_bindings + " > GL_MAX_VERTEX_ATTRIB_BINDINGS)"},
      {[=](GLuint v) { gl().VertexArrayBindingDivisor(v, b, 1); }, GL_INVALID_VALUE,
       "glVertexArrayBindingDivisor(bindingindex=" + past_bindings + " > GL_MAX_VERTEX_ATTRIB_BINDINGS)"},
      {[=](GLuint) { gl().VertexAttribDivisor(a, 1); }, GL_INVALID_VALUE,
       "glVertexAttribDivisor(index = " + std::to_string(attribs) + ")"},
      {[=](GLuint v) { gl().VertexArrayVertexAttribDivisorEXT(v, a, 1); }, GL_INVALID_VALUE,
       "glVertexArrayVertexAttribDivisorEXT(index = " + std::to_string(attribs) + ")"},
      {[=](GLuint) {
         void* pointer = nullptr;
         gl().GetVertexAttribPointerv(a, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
       },
       GL_INVALID_VALUE, "glGetVertexAttribPointerARB(index)"},
      {[=](GLuint) {
         void* pointer = nullptr;
         // Index 0 is in range, so the refusal rests on the name, which asks for a size where this
         // query returns pointers.
         gl().GetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &pointer);
       },
       GL_INVALID_ENUM, "glGetVertexAttribPointerARB(pname)"},
      {[=](GLuint v) {
         GLint64 value = 0;
         // The stride is a real property of a binding, but this 64-bit query gives out offsets and
         // nothing else.
         gl().GetVertexArrayIndexed64iv(v, 0, GL_VERTEX_BINDING_STRIDE, &value);
       },
       GL_INVALID_ENUM, "glGetVertexArrayIndexed64iv(pname != GL_VERTEX_BINDING_OFFSET)"},
      {[=](GLuint v) {
         GLint64 value = 0;
         // The same query with the name it accepts, so that the index is what fails.
         gl().GetVertexArrayIndexed64iv(v, b, GL_VERTEX_BINDING_OFFSET, &value);
       },
       GL_INVALID_VALUE,
       "glGetVertexArrayIndexed64iv(index" + past_bindings + " >= the value of GL_MAX_VERTEX_ATTRIB_BINDINGS (" +
           past_bindings + "))"},
      {[=](GLuint v) {
         GLint value = 0;
         // An attribute's size needs an attribute index, and this form of the query has none to
         // give.
         gl().GetVertexArrayIntegervEXT(v, GL_VERTEX_ATTRIB_ARRAY_SIZE, &value);
       },
       GL_INVALID_ENUM, "glGetVertexArrayIntegervEXT(pname)"},
      {[=](GLuint v) {
         void* pointer = nullptr;
         gl().GetVertexArrayPointervEXT(v, GL_VERTEX_ARRAY_SIZE, &pointer);
       },
       GL_INVALID_ENUM, "glGetVertexArrayPointervEXT(pname)"},
      {[=](GLuint v) {
         void* pointer = nullptr;
         // The name is a valid one here and the index is one past the last; the next row turns
         // this round, with index 0 and a name that is not a pointer.
         gl().GetVertexArrayPointeri_vEXT(v, a, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
       },
       GL_INVALID_VALUE, "glGetVertexArrayPointeri_vEXT(index)"},
      {[=](GLuint v) {
         void* pointer = nullptr;
         gl().GetVertexArrayPointeri_vEXT(v, 0, GL_VERTEX_ARRAY_SIZE, &pointer);
       },
       GL_INVALID_ENUM, "glGetVertexArrayPointeri_vEXT(pname)"},
  };
  expect_all_refused(c, vao, rows);
}

TEST(vertex_array_messages, refused_formats_strides_and_locks_are_reported_by_their_commands) {
  test_context c(gl_api::compat);
  const unsigned bindings = c.ctx.consts.max_vertex_attrib_bindings;
  // Unlike an index, an offset equal to the limit is still allowed, so the first one refused is
  // the limit plus one.
  const GLuint past_offset = c.ctx.consts.max_vertex_attrib_relative_offset + 1;
  GLuint vao, buffer;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  // CreateBuffers makes the object at once, without a bind, so the row with a negative offset
  // hands over an existing buffer and is refused for the offset.
  gl().CreateBuffers(1, &buffer);
  // Static storage lets the lambdas without captures name the array. Its address is not null,
  // which is what sets its row apart from the others: a null pointer with no buffer bound is
  // accepted on a named vertex array, a real client address is not.
  static const GLfloat client_array[4] = {};
  const refused_call rows[] = {
      {[](GLuint) { gl().ColorPointer(GL_BGRA, GL_FLOAT, 0, nullptr); }, GL_INVALID_OPERATION,
       "glColorPointer(size=GL_BGRA and type=GL_FLOAT)"},
      {[](GLuint) { gl().VertexPointer(1, GL_FLOAT, 0, nullptr); }, GL_INVALID_VALUE, "glVertexPointer(size=1)"},
      {[](GLuint) { gl().VertexAttribPointer(0, 5, GL_FLOAT, GL_FALSE, 0, nullptr); }, GL_INVALID_VALUE,
       "glVertexAttribPointer(size=5)"},
      {[](GLuint) { gl().VertexAttribPointer(0, 4, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_FALSE, 0, nullptr); },
       GL_INVALID_OPERATION, "glVertexAttribPointer(size=4)"},
      {[](GLuint) { gl().VertexAttribIPointer(0, 4, GL_FLOAT, 0, nullptr); }, GL_INVALID_ENUM,
       "glVertexAttribIPointer(type = GL_FLOAT)"},
      {[](GLuint) { gl().VertexPointer(3, GL_FLOAT, -1, nullptr); }, GL_INVALID_VALUE, "glVertexPointer(stride=-1)"},
      // A client array needs the default object.
      {[](GLuint) { gl().VertexPointer(3, GL_FLOAT, 0, client_array); }, GL_INVALID_OPERATION,
       "glVertexPointer(non-VBO array)"},
      {[=](GLuint v) { gl().VertexArrayVertexOffsetEXT(v, buffer, 3, GL_FLOAT, 0, -4); }, GL_INVALID_VALUE,
       "glVertexArrayVertexOffsetEXT(negative offset with non-0 buffer)"},
      {[](GLuint) { gl().VertexAttribFormat(0, GL_BGRA, GL_UNSIGNED_BYTE, GL_FALSE, 0); }, GL_INVALID_OPERATION,
       "glVertexAttribFormat(size=GL_BGRA and normalized=GL_FALSE)"},
      {[=](GLuint) { gl().VertexAttribFormat(0, 4, GL_FLOAT, GL_FALSE, past_offset); }, GL_INVALID_VALUE,
       "glVertexAttribFormat(relativeOffset=" + std::to_string(past_offset) +
           " > GL_MAX_VERTEX_ATTRIB_RELATIVE_OFFSET)"},
      {[=](GLuint) { gl().BindVertexBuffers(bindings - 1, 2, nullptr, nullptr, nullptr); }, GL_INVALID_OPERATION,
       "glBindVertexBuffers(first=" + std::to_string(bindings - 1) +
           " + count=2 > the value of GL_MAX_VERTEX_ATTRIB_BINDINGS=" + std::to_string(bindings) + ")"},
      // The sum is taken without wrapping, which would name binding 1.
      {[=](GLuint v) { gl().VertexArrayVertexBuffers(v, UINT_MAX, 2, nullptr, nullptr, nullptr); },
       GL_INVALID_OPERATION,
       "glVertexArrayVertexBuffers(first=4294967295 + count=2 > the value of GL_MAX_VERTEX_ATTRIB_BINDINGS=" +
           std::to_string(bindings) + ")"},
      {[](GLuint) { gl().BindVertexBuffers(1, -1, nullptr, nullptr, nullptr); }, GL_INVALID_VALUE,
       "glBindVertexBuffers(count=-1 < 0)"},
      // Generic attribute 0 is the position here, which has no current value of its own.
      {[](GLuint) {
         // A current attribute value has four components, so the query is given room for four even
         // though it is expected to write none.
         GLint value[4];
         gl().GetVertexAttribiv(0, GL_CURRENT_VERTEX_ATTRIB, value);
       },
       GL_INVALID_OPERATION, "glGetVertexAttribiv(index==0)"},
      {[](GLuint) {
         GLint value;
         // The message prints the name as a hexadecimal number: GL_TEXTURE_2D is 0x0DE1, hence
         // 0xde1 without the leading zero.
         gl().GetVertexAttribiv(1, GL_TEXTURE_2D, &value);
       },
       GL_INVALID_ENUM, "glGetVertexAttribiv(pname=0xde1)"},
      {[](GLuint) { gl().InterleavedArrays(GL_C4UB_V2F, -1, nullptr); }, GL_INVALID_VALUE,
       "glInterleavedArrays(stride)"},
      {[](GLuint) { gl().InterleavedArrays(GL_RGBA, 0, nullptr); }, GL_INVALID_ENUM, "glInterleavedArrays(format)"},
      {[](GLuint) { gl().LockArraysEXT(-1, 4); }, GL_INVALID_VALUE, "glLockArraysEXT(first)"},
      {[](GLuint) { gl().LockArraysEXT(0, 0); }, GL_INVALID_VALUE, "glLockArraysEXT(count)"},
      {[](GLuint) { gl().UnlockArraysEXT(); }, GL_INVALID_OPERATION, "glUnlockArraysEXT(reexit)"},
      {[](GLuint) {
         // The first lock succeeds and the second is refused because the arrays are already
         // locked. The unlock then undoes the first, and the error of the second stays pending
         // until it is read. The row before this one needs the arrays unlocked, so it also shows
         // that the two refused locks above it took no hold.
         gl().LockArraysEXT(0, 4);
         gl().LockArraysEXT(0, 4);
         gl().UnlockArraysEXT();
       },
       GL_INVALID_OPERATION, "glLockArraysEXT(reentry)"},
  };
  expect_all_refused(c, vao, rows);
}

// The core profile has no default object to change.
TEST(vertex_array_messages, the_core_profile_refuses_to_change_the_default_object) {
  test_context c(gl_api::core);
  // The arguments are all within range, so the missing vertex array object is the one ground for
  // refusal.
  const refused_call rows[] = {
      {[](GLuint) { gl().VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr); }, GL_INVALID_OPERATION,
       "glVertexAttribPointer(no array object bound)"},
      {[](GLuint) { gl().BindVertexBuffer(0, 0, 0, 16); }, GL_INVALID_OPERATION,
       "glBindVertexBuffer(No array object bound)"},
      {[](GLuint) { gl().BindVertexBuffers(0, 1, nullptr, nullptr, nullptr); }, GL_INVALID_OPERATION,
       "glBindVertexBuffers(No array object bound)"},
      {[](GLuint) { gl().VertexAttribBinding(0, 1); }, GL_INVALID_OPERATION,
       "glVertexAttribBinding(No array object bound)"},
      {[](GLuint) { gl().VertexBindingDivisor(0, 1); }, GL_INVALID_OPERATION,
       "glVertexBindingDivisor(No array object bound)"},
  };
  // No row here uses its argument, so 0 stands in for a name.
  expect_all_refused(c, 0, rows);
}

// A context without errors lets the format commands change the default object, which the core profile's checks
// would keep them from.
TEST(vertex_array_messages, a_context_without_errors_sets_formats_on_the_default_object) {
  for (const bool no_error : {false, true}) {
    test_context c({.api = gl_api::core, .no_error = no_error});
    gl().VertexAttribFormat(1, 2, GL_FLOAT, GL_FALSE, 8);
    // Generic attribute 1 is kept at VERT_ATTRIB_GENERIC0 + 1. Its offset starts at 0, so 8 shows
    // that the format was stored and 0 that the call was refused.
    EXPECT_EQ(c.ctx.array.default_vao->attribs[VERT_ATTRIB_GENERIC0 + 1].relative_offset, no_error ? 8u : 0u);
    EXPECT_EQ(c.take_error(), no_error ? GL_NO_ERROR : GL_INVALID_OPERATION);
  }
}

// A context without errors takes a vertex array's name as it stands: one that has been generated but never bound
// is the object itself, where the checks refuse it.
TEST(vertex_array_messages, a_context_without_errors_takes_named_objects_unchecked) {
  const std::function<void(GLuint)> calls[] = {
      [](GLuint vao) { gl().VertexArrayAttribFormat(vao, 1, 2, GL_FLOAT, GL_FALSE, 8); },
      [](GLuint vao) { gl().VertexArrayAttribBinding(vao, 1, 1); },
      [](GLuint vao) { gl().EnableVertexArrayAttrib(vao, 1); },
      [](GLuint vao) { gl().VertexArrayBindingDivisor(vao, 1, 3); },
  };
  for (const bool no_error : {false, true}) {
    test_context c({.api = gl_api::core, .no_error = no_error});
    GLuint name;
    gl().GenVertexArrays(1, &name);
    for (const auto& call : calls) call(name);
    // GL keeps the first error until it is read, so with checks on, one read stands for all four
    // calls. The values below then show that the format, the enable and the divisor were each
    // refused.
    EXPECT_EQ(c.take_error(), no_error ? GL_NO_ERROR : GL_INVALID_OPERATION);
    // The object is read straight from the name table, because binding the name first would make
    // it an ordinary object and defeat the test.
    const gl_vertex_array_object& vao = *c.ctx.array.vao_names.lookup_unlocked(name);
    const unsigned attrib = VERT_ATTRIB_GENERIC0 + 1;
    EXPECT_EQ(vao.attribs[attrib].relative_offset, no_error ? 8u : 0u) << no_error;
    // The shift binds tighter than the mask: the attribute's bit is moved to the lowest place and
    // then isolated.
    EXPECT_EQ(vao.enabled >> attrib & 1, unsigned(no_error));
    EXPECT_EQ(vao.bindings[attrib].instance_divisor, no_error ? 3u : 0u);
  }
}

// A bad element of a multi-bind list is reported by its place in the list, and the others are bound.
TEST(vertex_array_messages, a_refused_element_of_a_list_leaves_the_others_bound) {
  test_context c(gl_api::compat);
  GLuint vao, buffers[3];
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  gl().CreateBuffers(3, buffers);
  // Each row spoils element 1 alone, once by its offset and once by its stride, so there is a good
  // element on either side of the bad one.
  const struct {
    GLintptr offsets[3];
    GLsizei strides[3];
    const char* text;
  } rows[] = {
      {{0, -4, 8}, {16, 16, 16}, "glBindVertexBuffers(offsets[1]=-4 < 0)"},
      {{0, 4, 8}, {16, -1, 16}, "glBindVertexBuffers(strides[1]=-1 < 0)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Null arrays unbind all three bindings, so a buffer left by the previous row cannot pass for
    // one bound by this row, and binding 1 is known to hold 0.
    gl().BindVertexBuffers(0, 3, nullptr, nullptr, nullptr);
    message_log log;
    gl().BindVertexBuffers(0, 3, buffers, row.offsets, row.strides);
    EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
    EXPECT_TRUE(log.took(row.text)) << log.last();
    for (GLuint i : {0u, 1u, 2u}) {
      // Starting from -1 keeps a query that wrote nothing from looking like an unbound binding,
      // which reads as 0.
      GLint bound = -1;
      gl().GetVertexArrayIndexediv(vao, i, GL_VERTEX_BINDING_BUFFER, &bound);
      EXPECT_EQ(GLuint(bound), i == 1 ? 0 : buffers[i]) << i;
    }
    GLint64 offset = -1;
    // The element after the refused one must also have its own offset, 8 in both rows, which shows
    // that the list was followed to its end without slipping by a place.
    gl().GetVertexArrayIndexed64iv(vao, 2, GL_VERTEX_BINDING_OFFSET, &offset);
    EXPECT_EQ(offset, 8);
  }
}

}  // namespace
}  // namespace brelind
