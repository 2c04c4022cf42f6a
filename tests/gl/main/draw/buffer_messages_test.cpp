// The reports of refused buffer calls, where the words depend on the target or on the form of the command.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(buffer_messages, refusals_name_the_limit_and_the_form_of_the_command) {
  test_context c(gl_api::compat);
  c.ctx.consts.uniform_buffer_offset_alignment = 256;
  c.ctx.consts.shader_storage_buffer_offset_alignment = 64;
  GLuint buffer;
  gl().CreateBuffers(1, &buffer);
  gl().NamedBufferData(buffer, 4096, nullptr, GL_DYNAMIC_DRAW);
  const std::string uniform_alignment = std::to_string(c.ctx.consts.uniform_buffer_offset_alignment);
  const std::string storage_alignment = std::to_string(c.ctx.consts.shader_storage_buffer_offset_alignment);
  const auto bind_range = [buffer](GLenum target, GLintptr offset) {
    const GLsizeiptr size = 64;
    gl().BindBuffersRange(target, 0, 1, &buffer, &offset, &size);
  };
  const struct {
    std::function<void()> call;
    GLenum error;
    std::string text;
  } rows[] = {
      {[&] { bind_range(GL_UNIFORM_BUFFER, 1); }, GL_INVALID_VALUE,
       "glBindBuffersRange(offsets[0]=1 is misaligned; it must be a multiple of the value of "
       "GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT=" +
           uniform_alignment + " when target=GL_UNIFORM_BUFFER)"},
      {[&] { bind_range(GL_SHADER_STORAGE_BUFFER, 1); }, GL_INVALID_VALUE,
       "glBindBuffersRange(offsets[0]=1 is misaligned; it must be a multiple of the value of "
       "GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT=" +
           storage_alignment + " when target=GL_SHADER_STORAGE_BUFFER)"},
      {[&] { bind_range(GL_ATOMIC_COUNTER_BUFFER, 2); }, GL_INVALID_VALUE,
       "glBindBuffersRange(offsets[0]=2 is misaligned; it must be a multiple of 4 when "
       "target=GL_ATOMIC_COUNTER_BUFFER)"},
      {[&] { bind_range(GL_TRANSFORM_FEEDBACK_BUFFER, 2); }, GL_INVALID_VALUE,
       "glBindBuffersRange(offsets[0]=2 is misaligned; it must be a multiple of 4 when "
       "target=GL_TRANSFORM_FEEDBACK_BUFFER)"},
      // The size is checked before the target.
      {[&] { gl().BindBufferRange(GL_TEXTURE_2D, 0, buffer, 0, 0); }, GL_INVALID_VALUE, "glBindBufferRange(size=0)"},
      {[&] { gl().BindBufferRange(GL_TEXTURE_2D, 0, buffer, 0, 64); }, GL_INVALID_ENUM, "glBindBufferRange(target)"},
      {[&] { gl().BindBufferBase(GL_TEXTURE_2D, 0, buffer); }, GL_INVALID_ENUM, "glBindBufferBase(target)"},
      {[&] { gl().UnmapNamedBuffer(0); }, GL_INVALID_OPERATION, "glUnmapNamedBufferEXT(buffer=0)"},
      {[&] { gl().NamedBufferStorageEXT(0, 64, nullptr, 0); }, GL_INVALID_OPERATION,
       "glNamedBufferStorageEXT(non-existent buffer object 0)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    message_log log;
    row.call();
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_TRUE(log.took(row.text)) << log.last();
    EXPECT_EQ(buffer_name(c.ctx.buffers.uniform_bindings[0].buffer), 0u);
    EXPECT_EQ(buffer_name(c.ctx.buffers.uniform), 0u);
  }

  // Without a buffer a range needs no size.
  gl().BindBufferRange(GL_UNIFORM_BUFFER, 0, 0, 0, 0);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_FALSE(c.ctx.buffers.uniform_bindings[0].automatic_size);
}

// OpenGL ES 1 knows two usages: static and dynamic drawing.
TEST(buffer_messages, usages_follow_the_api) {
  const struct {
    gl_api api;
    unsigned version;
    GLenum usage;
    bool accepted;
  } rows[] = {
      {gl_api::es1, 0, GL_STATIC_DRAW, true},   {gl_api::es1, 0, GL_DYNAMIC_DRAW, true},
      {gl_api::es1, 0, GL_STREAM_DRAW, false},  {gl_api::es1, 0, GL_STATIC_READ, false},
      {gl_api::es2, 20, GL_STREAM_DRAW, true},  {gl_api::es2, 20, GL_DYNAMIC_COPY, false},
      {gl_api::es2, 30, GL_DYNAMIC_COPY, true}, {gl_api::compat, 0, GL_STREAM_READ, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.api) << " " << row.version << " " << gl_enum_name(row.usage));
    test_context c(row.api, row.version);
    GLuint buffer;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ARRAY_BUFFER, 16, nullptr, row.usage);
    EXPECT_EQ(c.take_error(), row.accepted ? GL_NO_ERROR : GL_INVALID_ENUM);
    EXPECT_EQ(c.ctx.array.array_buffer->size, row.accepted ? 16 : 0);
  }
}

}  // namespace
}  // namespace brelind
