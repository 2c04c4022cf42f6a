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

}  // namespace
}  // namespace brelind
