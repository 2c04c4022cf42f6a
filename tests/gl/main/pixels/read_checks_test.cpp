// The refusals of glReadPixels in the order in which its checks run, with their texts, and the formats and types
// that OpenGL ES reads from each kind of buffer.

#include <gtest/gtest.h>

#include <array>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Its 16 bytes hold one pixel of four 32-bit channels, the largest that these tests read. It has
// static storage, so it is still there when a stored call runs.
std::array<GLuint, 4> pixels{};

// Nothing is read here. The arguments are copied into the returned function, which runs later,
// against whatever framebuffer and pack buffer are bound by then.
std::function<void()> read(GLenum format, GLenum type, GLsizei width = 1, void* destination = pixels.data()) {
  return [=] { gl().ReadPixels(0, 0, width, 1, format, type, destination); };
}

// A framebuffer of a 4x4 colour renderbuffer and, unless it is 0, a depth-stencil one, bound for drawing and reading.
void bind_read_framebuffer(GLenum color_format, GLenum depth_stencil_format = 0) {
  GLuint framebuffer;
  gl().GenFramebuffers(1, &framebuffer);
  // GL_FRAMEBUFFER sets the draw and the read binding together, so later calls read from this
  // framebuffer without binding it again.
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  const auto attach = [&](GLenum attachment, GLenum format) {
    GLuint renderbuffer;
    gl().GenRenderbuffers(1, &renderbuffer);
    gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    gl().RenderbufferStorage(GL_RENDERBUFFER, format, 4, 4);
    gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer);
  };
  attach(GL_COLOR_ATTACHMENT0, color_format);
  // This attachment point puts one renderbuffer on both the depth and the stencil attachment.
  if (depth_stencil_format) attach(GL_DEPTH_STENCIL_ATTACHMENT, depth_stencil_format);
}

TEST(read_checks, size_comes_first_then_the_framebuffer_then_the_format) {
  test_context c(gl_api::compat);
  GLuint incomplete, complete;
  // This only reserves a name. The framebuffer comes into being when it is first bound, and it
  // stays incomplete because nothing is ever attached to it.
  gl().GenFramebuffers(1, &incomplete);
  bind_read_framebuffer(GL_RGBA8, GL_DEPTH24_STENCIL8);
  message_log setup;
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << setup.last();
  // The helper does not return the name it made, so it is fetched from the binding. That must
  // happen before with_incomplete is called, since the functions it returns keep a copy of the
  // name.
  gl().GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, reinterpret_cast<GLint*>(&complete));
  // The complete framebuffer is bound again after the call, so the rows that follow are not
  // refused for the wrong reason.
  const auto with_incomplete = [&](std::function<void()> call) {
    return [=] {
      gl().BindFramebuffer(GL_READ_FRAMEBUFFER, incomplete);
      call();
      gl().BindFramebuffer(GL_READ_FRAMEBUFFER, complete);
    };
  };
  // The first two rows each have two faults, and the error shows which check runs first: the
  // negative width wins over the incomplete framebuffer, and that wins over the bad type.
  // GL_UNSIGNED_SHORT_5_6_5 is a real type with three channels for the four of GL_RGBA, hence an
  // invalid operation, while GL_RGBA is no type at all, hence an invalid enum.
  expect_refusals(
      c, {
             {"negative width, incomplete framebuffer", with_incomplete(read(GL_RGBA, GL_UNSIGNED_BYTE, -1)),
              GL_INVALID_VALUE, "glReadPixels(width=-1 height=1)"},
             {"incomplete framebuffer, bad type", with_incomplete(read(GL_RGBA, GL_UNSIGNED_SHORT_5_6_5)),
              GL_INVALID_FRAMEBUFFER_OPERATION, "glReadPixels(incomplete framebuffer)"},
             {"packed type of too few channels", read(GL_RGBA, GL_UNSIGNED_SHORT_5_6_5), GL_INVALID_OPERATION,
              "glReadPixels(invalid format GL_RGBA and/or type GL_UNSIGNED_SHORT_5_6_5)"},
             {"not a type", read(GL_RGBA, GL_RGBA), GL_INVALID_ENUM,
              "glReadPixels(invalid format GL_RGBA and/or type GL_RGBA)"},
             {"colour indices of a colour buffer", read(GL_COLOR_INDEX, GL_UNSIGNED_BYTE), GL_INVALID_OPERATION,
              "glReadPixels(no readbuffer)"},
             {"integers of a normalised buffer", read(GL_RGBA_INTEGER, GL_UNSIGNED_BYTE), GL_INVALID_OPERATION,
              "glReadPixels(integer / non-integer format mismatch"},
             {"depth", read(GL_DEPTH_COMPONENT, GL_FLOAT), GL_NO_ERROR, nullptr},
         });

  // This framebuffer replaces the first one for both bindings. It has integer colours and no
  // depth, so the pairs that were read above are now refused and the integer pair is read.
  bind_read_framebuffer(GL_RGBA8UI);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << setup.last();
  expect_refusals(
      c, {
             {"normalised values of an integer buffer", read(GL_RGBA, GL_UNSIGNED_BYTE), GL_INVALID_OPERATION,
              "glReadPixels(integer / non-integer format mismatch"},
             {"no depth buffer", read(GL_DEPTH_COMPONENT, GL_FLOAT), GL_INVALID_OPERATION, "glReadPixels(read buffer)"},
             {"integers", read(GL_RGBA_INTEGER, GL_UNSIGNED_INT), GL_NO_ERROR, nullptr},
         });
  // The attachment stays, but no colour buffer is selected for reading, so the pair that was read
  // just before is refused.
  gl().ReadBuffer(GL_NONE);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << setup.last();
  expect_refusals(c, {{"no colour buffer", read(GL_RGBA_INTEGER, GL_UNSIGNED_INT), GL_INVALID_OPERATION,
                       "glReadPixels(read buffer)"}});
}

// OpenGL ES 3.2, section 16.1.2: each kind of buffer has the pairs that it reads, and the implementation's own.
TEST(read_checks, es3_reads_the_pairs_of_each_kind_of_buffer) {
  test_context c(gl_api::es2, 32);
  // The two errors are kept apart: the first is for a type that the format can have but this
  // buffer does not offer, the second for a type that the format never takes. Depth as floats from
  // a 24-bit buffer is the first kind, depth as unsigned bytes the second.
  constexpr GLenum bad_pair = GL_INVALID_OPERATION, no_such_type = GL_INVALID_ENUM;
  const struct {
    GLenum color, depth_stencil, format, type, error;
  } cases[] = {
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NO_ERROR},
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_RGBA, GL_FLOAT, bad_pair},
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_BGRA, GL_UNSIGNED_BYTE, GL_NO_ERROR},
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, GL_NO_ERROR},
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_STENCIL_INDEX, GL_FLOAT, no_such_type},
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_NO_ERROR},
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_DEPTH_COMPONENT, GL_FLOAT, bad_pair},
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, no_such_type},
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_NO_ERROR},
      {GL_RGBA8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, bad_pair},
      {GL_RGBA8, GL_DEPTH32F_STENCIL8, GL_DEPTH_COMPONENT, GL_FLOAT, GL_NO_ERROR},
      {GL_RGBA8, GL_DEPTH32F_STENCIL8, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, bad_pair},
      {GL_RGBA8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_NO_ERROR},
      {GL_RGB10_A2, 0, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_NO_ERROR},
      {GL_RGBA8UI, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, GL_NO_ERROR},
      {GL_RGBA8UI, 0, GL_RGBA_INTEGER, GL_INT, bad_pair},
      {GL_RGBA8I, 0, GL_RGBA_INTEGER, GL_INT, GL_NO_ERROR},
      {GL_RGBA8UI, 0, GL_RGBA, GL_UNSIGNED_BYTE, bad_pair},
      {GL_RGBA32F, 0, GL_RGBA, GL_FLOAT, GL_NO_ERROR},
      {GL_RGBA32F, 0, GL_RGBA, GL_UNSIGNED_BYTE, bad_pair},
      {GL_RGBA8, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, bad_pair},
  };
  message_log log;
  for (const auto& k : cases) {
    // A new framebuffer for each row keeps the attachments of one row, such as a depth-stencil
    // buffer, out of the next.
    bind_read_framebuffer(k.color, k.depth_stencil);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR) << log.last();
    // From here on, the last message can only come from the read under test.
    log.clear();
    read(k.format, k.type)();
    // The trace is in hexadecimal, the form in which GL headers list these constants.
    SCOPED_TRACE(testing::Message() << std::hex << k.color << ' ' << k.depth_stencil << ' ' << k.format << ' '
                                    << k.type);
    EXPECT_EQ(c.take_error(), k.error) << log.last();
    // Only the start of the text is compared, because the rest names the format and type of the
    // row. GL_NO_ERROR is 0, so rows that succeed skip this.
    if (k.error) EXPECT_TRUE(log.last().find("glReadPixels(invalid format ") != std::string_view::npos) << log.last();
  }

  // The implementation's pair is read from whatever buffer names it.
  bind_read_framebuffer(GL_RGB565);
  GLint format = 0, type = 0;
  // The answer depends on the framebuffer bound for reading, so the queries come after the binding
  // and the pair is used while it is still bound.
  gl().GetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
  gl().GetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
  read(format, type)();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << std::hex << format << ' ' << type << ' ' << log.last();
}

// OpenGL ES 2.0 reads GL_RGBA with GL_UNSIGNED_BYTE, and the implementation's pair, but floats only from floats.
TEST(read_checks, es2_reads_floats_only_from_float_buffers) {
  test_context c(gl_api::es2, 20);
  // GL_RGBA4 is a normalised format, so it can give bytes but neither floats nor halves.
  bind_read_framebuffer(GL_RGBA4);
  // Half floats are asked for by the name of the OES extension, whose value differs from that of
  // GL_HALF_FLOAT in ES 3.0.
  expect_refusals(c, {
                         {"bytes", read(GL_RGBA, GL_UNSIGNED_BYTE), GL_NO_ERROR, nullptr},
                         {"floats of bytes", read(GL_RGBA, GL_FLOAT), GL_INVALID_OPERATION,
                          "glReadPixels(invalid format GL_RGBA and/or type GL_FLOAT)"},
                         {"halves of bytes", read(GL_RGBA, GL_HALF_FLOAT_OES), GL_INVALID_OPERATION,
                          "glReadPixels(invalid format GL_RGBA and/or type GL_HALF_FLOAT_OES)"},
                     });
}

// A buffer mapped for good stays open to reads; one mapped otherwise does not.
TEST(read_checks, persistent_mappings_leave_the_pack_buffer_usable) {
  test_context c(gl_api::core);
  bind_read_framebuffer(GL_RGBA8);
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  constexpr GLbitfield persistent = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT;
  // The storage must be created with the persistent bit, or the mapping below would be refused.
  // Its 16 bytes are more than the 4 that one RGBA8 pixel needs, so size plays no part in the
  // results.
  gl().BufferStorage(GL_PIXEL_PACK_BUFFER, 16, nullptr, persistent);
  ASSERT_NE(gl().MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, 16, persistent), nullptr);
  // The mapping is still in place during this read, and the null destination is offset 0 into the
  // mapped buffer.
  expect_refusals(c, {{"persistently mapped", read(GL_RGBA, GL_UNSIGNED_BYTE, 1, nullptr), GL_NO_ERROR, nullptr}});
  // A buffer has at most one mapping, so the persistent one must go before the next can be made.
  gl().UnmapBuffer(GL_PIXEL_PACK_BUFFER);
  // The storage is the same and still allows persistent mappings. What decides is the access of
  // the current mapping, which lacks the bit here, so the same read is refused.
  gl().MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, 16, GL_MAP_READ_BIT);
  expect_refusals(c, {{"mapped", read(GL_RGBA, GL_UNSIGNED_BYTE, 1, nullptr), GL_INVALID_OPERATION,
                       "glReadPixels(PBO is mapped)"}});
}

}  // namespace
}  // namespace brelind
