// The sample-count rules of framebuffer blits and image copies, on a driver that renders with several samples.
#include <gtest/gtest.h>

#include <string>

#include "driver_context.h"

namespace brelind {
namespace {

// Checks which blits and image copies between 4 by 4 renderbuffers of different sample counts are
// accepted, and that a resolve delivers the cleared colour. The fixture builds a framebuffer
// around each renderbuffer and installs a debug callback that stores the latest error text.
// expect() then runs one call and compares both the error code and that text. The tests run once
// for the core API and once for ES 2, whose blit rules are stricter, so the expected results
// branch on the API.
GLuint make_renderbuffer(GLenum format, GLsizei samples) {
  GLuint name;
  gl().GenRenderbuffers(1, &name);
  gl().BindRenderbuffer(GL_RENDERBUFFER, name);
  gl().RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, 4, 4);
  return name;
}

// Leaves the new framebuffer bound for both reading and drawing; blit() binds its own pair, so the
// order of creation does not matter to it.
GLuint make_framebuffer(GLuint color) {
  GLuint name;
  gl().GenFramebuffers(1, &name);
  gl().BindFramebuffer(GL_FRAMEBUFFER, name);
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  return name;
}

struct multisample_transfers : testing::TestWithParam<gl_api> {
  multisample_transfers() {
    gl().Enable(GL_DEBUG_OUTPUT);
    // The callback captures nothing and reaches the string through the user pointer. GL hands that
    // pointer back as const, hence the cast before writing.
    gl().DebugMessageCallback(
        [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void* last) {
          if (type == GL_DEBUG_TYPE_ERROR) *static_cast<std::string*>(const_cast<void*>(last)) = message;
        },
        &last_message_);
  }
  // The callback holds the address of last_message_, which is destroyed before context_, so it is
  // removed first.
  ~multisample_transfers() override { gl().DebugMessageCallback(nullptr, nullptr); }

  // Runs the call and checks the error and the end of its message (none without an error).
  void expect(const char* what, void (*call)(const multisample_transfers&), GLenum error, const char* message = "") {
    // Keeps the text of an earlier call from being taken for this one's.
    last_message_.clear();
    call(*this);
    EXPECT_EQ(context_.take_error(), error) << what << ": " << last_message_;
    EXPECT_TRUE(std::string_view(last_message_).ends_with(message)) << what << ": " << last_message_;
  }

  // The source is the whole 4 by 4 image and the destination a square starting at dst_x, so a size
  // other than 4 scales and a nonzero dst_x moves.
  static void blit(GLuint read, GLuint draw, GLint dst_x, GLint dst_size, GLenum filter = GL_NEAREST) {
    gl().BindFramebuffer(GL_READ_FRAMEBUFFER, read);
    gl().BindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    gl().BlitFramebuffer(0, 0, 4, 4, dst_x, 0, dst_x + dst_size, dst_size, GL_COLOR_BUFFER_BIT, filter);
  }

  // Must stay the first member, because the initialisers below already make GL calls. The
  // constructor body, and with it the callback, comes after all of them.
  driver_context context_{driver_kind::lanepipe, GetParam()};
  GLuint four_rb = make_renderbuffer(GL_RGBA8, 4), two_rb = make_renderbuffer(GL_RGBA8, 2),
         one_rb = make_renderbuffer(GL_RGBA8, 0), other_format_rb = make_renderbuffer(GL_RGB10_A2, 4);
  GLuint four = make_framebuffer(four_rb), two = make_framebuffer(two_rb), one = make_framebuffer(one_rb),
         other_format = make_framebuffer(other_format_rb);
  std::string last_message_;
};

TEST_P(multisample_transfers, blits_and_copies_keep_to_the_sample_rules) {
  // Catches a failure while the objects were created, which would make the cases below
  // meaningless.
  ASSERT_EQ(context_.take_error(), GL_NO_ERROR) << last_message_;
  const bool es = GetParam() == gl_api::es2;
  expect("resolve", [](const auto& t) { blit(t.four, t.one, 0, 4); }, GL_NO_ERROR);
  if (es) {
    expect(
        "multisampled destination", [](const auto& t) { blit(t.one, t.four, 0, 4); }, GL_INVALID_OPERATION,
        "glBlitFramebuffer(destination samples must be 0)");
    expect(
        "resolve that moves", [](const auto& t) { blit(t.four, t.one, 1, 3); }, GL_INVALID_OPERATION,
        "glBlitFramebuffer(bad src/dst multisample region)");
    expect(
        "resolve into another format", [](const auto& t) { blit(t.other_format, t.one, 0, 4); }, GL_INVALID_OPERATION,
        "glBlitFramebuffer(bad src/dst multisample pixel formats)");
  } else {
    // The driver may give the smaller count as many samples as the larger.
    GLint samples[2] = {};
    // The counts are read back from the driver, since what was requested is only a minimum.
    gl().BindRenderbuffer(GL_RENDERBUFFER, four_rb);
    gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples[0]);
    gl().BindRenderbuffer(GL_RENDERBUFFER, two_rb);
    gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples[1]);
    if (samples[0] != samples[1])
      expect(
          "sample counts", [](const auto& t) { blit(t.four, t.two, 0, 4); }, GL_INVALID_OPERATION,
          "glBlitFramebuffer(mismatched samples)");
    else
      expect("equal sample counts", [](const auto& t) { blit(t.four, t.two, 0, 4); }, GL_NO_ERROR);
    // Shrinks 4 by 4 to 2 by 2, which a plain multisample resolve may not do.
    expect(
        "resolve that scales", [](const auto& t) { blit(t.four, t.one, 0, 2); }, GL_INVALID_OPERATION,
        "glBlitFramebuffer(bad src/dst multisample region sizes)");
    // The destination covers x 1 to 5; the column beyond the image is clipped, which is no error.
    expect("resolve that moves", [](const auto& t) { blit(t.four, t.one, 1, 4); }, GL_NO_ERROR);
    expect("resolve into another format", [](const auto& t) { blit(t.other_format, t.one, 0, 4); }, GL_NO_ERROR);
    // The same shrinking blit is valid with this filter if the extension is there; otherwise the
    // filter itself is an unknown enum.
    expect(
        "scaled resolve", [](const auto& t) { blit(t.four, t.one, 0, 2, GL_SCALED_RESOLVE_FASTEST_EXT); },
        context_.ctx().extensions[gl_extension::EXT_framebuffer_multisample_blit_scaled] ? GL_NO_ERROR
                                                                                         : GL_INVALID_ENUM);
  }
  expect(
      "copy between sample counts",
      [](const auto& t) {
        gl().CopyImageSubData(t.four_rb, GL_RENDERBUFFER, 0, 0, 0, 0, t.one_rb, GL_RENDERBUFFER, 0, 0, 0, 0, 4, 4, 1);
      },
      GL_INVALID_OPERATION, "glCopyImageSubData(number of samples mismatch)");
  expect(
      "copy between equal counts",
      [](const auto& t) {
        // Source and destination are the same renderbuffer, so the counts agree whatever number
        // the driver chose.
        gl().CopyImageSubData(t.four_rb, GL_RENDERBUFFER, 0, 0, 0, 0, t.four_rb, GL_RENDERBUFFER, 0, 0, 0, 0, 4, 4, 1);
      },
      GL_NO_ERROR);
}

// A resolve averages the samples into the one of the destination.
TEST_P(multisample_transfers, a_resolve_writes_the_cleared_colour) {
  gl().BindFramebuffer(GL_FRAMEBUFFER, four);
  gl().ClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  blit(four, one, 0, 4);
  // The blit left the multisampled framebuffer bound for reading, and ReadPixels needs the
  // resolved one.
  gl().BindFramebuffer(GL_READ_FRAMEBUFFER, one);
  uint8_t pixel[4] = {};
  gl().ReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(context_.take_error(), GL_NO_ERROR) << last_message_;
  // All samples of a pixel hold the same cleared green, so their average is exact.
  EXPECT_EQ(std::to_array(pixel), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

INSTANTIATE_TEST_SUITE_P(apis, multisample_transfers, testing::Values(gl_api::core, gl_api::es2));

}  // namespace
}  // namespace brelind
