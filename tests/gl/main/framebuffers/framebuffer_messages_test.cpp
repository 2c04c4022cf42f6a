// The errors and the completeness reports of the framebuffer and renderbuffer commands, with their texts.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"
#include "support/main/fresh_process.h"

namespace brelind {
namespace {

// Needs a current test context. glGenFramebuffers only reserves a name; the bind is what creates
// the framebuffer object and makes it the target of the commands that follow. A caller that needs
// no more than the binding can drop the returned name.
GLuint bound_framebuffer() {
  GLuint name;
  gl().GenFramebuffers(1, &name);
  gl().BindFramebuffer(GL_FRAMEBUFFER, name);
  return name;
}

// A new square renderbuffer of the format, left bound, at the attachment of the bound framebuffer.
void attach_new_renderbuffer(GLenum attachment, GLenum format, GLsizei size = 4) {
  // Nothing here checks for errors: a format that the context refuses leaves its error pending, so
  // callers take the error after their attachments are made.
  GLuint renderbuffer;
  gl().GenRenderbuffers(1, &renderbuffer);
  // glRenderbufferStorage works on the bound renderbuffer, so the bind has to come before it. The
  // binding outlasts this function, and a later query of GL_RENDERBUFFER asks about the
  // renderbuffer attached last.
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  gl().RenderbufferStorage(GL_RENDERBUFFER, format, size, size);
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer);
}

// Both invalidation commands must agree on the error for the same attachment, while the text is
// compared for glInvalidateFramebuffer alone. Which attachments are valid depends on the API and
// on whether the window or a framebuffer object is bound: GL_BACK_LEFT passes for the window of
// desktop OpenGL and is an invalid enum for the window of OpenGL ES 3.0.
TEST(framebuffer_messages, invalidation_names_what_it_refuses) {
  // Attachments 0 to 7 exist, so number 8 is the first one past the end. It is still the name of a
  // colour attachment, which makes it an invalid operation and not an invalid enum like GL_BACK.
  const GLenum beyond = GL_COLOR_ATTACHMENT0 + 8;  // the test contexts have eight
  const struct {
    gl_api api;
    unsigned version;
    bool window;
    GLenum attachment, error;
    const char* text;
  } rows[] = {
      {gl_api::core, 0, false, GL_COLOR_ATTACHMENT7, GL_NO_ERROR, ""},
      {gl_api::core, 0, false, beyond, GL_INVALID_OPERATION, "(attachment >= max. color attachments)"},
      {gl_api::core, 0, false, GL_DEPTH_STENCIL_ATTACHMENT, GL_NO_ERROR, ""},
      {gl_api::es2, 30, false, GL_DEPTH_STENCIL_ATTACHMENT, GL_NO_ERROR, ""},
      {gl_api::core, 0, false, GL_BACK, GL_INVALID_ENUM, "(invalid attachment GL_BACK)"},
      {gl_api::core, 0, true, GL_BACK_LEFT, GL_NO_ERROR, ""},
      {gl_api::es2, 30, true, GL_BACK_LEFT, GL_INVALID_ENUM, "(invalid attachment GL_BACK_LEFT)"},
      {gl_api::compat, 0, true, GL_AUX1, GL_NO_ERROR, ""},
      {gl_api::core, 0, true, GL_AUX1, GL_INVALID_ENUM, "(invalid attachment GL_AUX1)"},
  };
  for (const auto& row : rows) {
    // The trace is the row's index, found by pointer difference. This works because row is a
    // reference into the array; a copy would have an address of its own.
    SCOPED_TRACE(&row - rows);
    test_context c(row.api, row.version);
    message_log log(false);
    // A window row binds nothing, so the commands act on the default framebuffer of the new
    // context.
    if (!row.window) bound_framebuffer();
    gl().InvalidateFramebuffer(GL_FRAMEBUFFER, 1, &row.attachment);
    EXPECT_EQ(c.take_error(), row.error);
    // The text is compared before the second command runs, because that call is refused for the
    // same attachment and may log a message of its own.
    if (row.error) EXPECT_TRUE(log.took(std::string("glInvalidateFramebuffer") + row.text)) << log.last();
    gl().InvalidateSubFramebuffer(GL_FRAMEBUFFER, 1, &row.attachment, 0, 0, 1, 1);
    EXPECT_EQ(c.take_error(), row.error);
  }
}

// The target is the one wrong argument in these calls, so the refusal has to come from the target
// check. The texts differ in form: some print the number, 0xde1 being the value of GL_TEXTURE_2D,
// and others print the enum's name.
TEST(framebuffer_messages, each_command_names_a_refused_target_its_own_way) {
  test_context c(gl_api::compat);
  message_log log(false);
  GLint value = 0;
  const GLenum attachment = GL_COLOR_ATTACHMENT0;
  const float locations[2] = {0.5f, 0.5f};
  const struct {
    // A plain function pointer, so the lambdas can't capture. The result, the attachment and the
    // locations therefore come in as parameters, and each lambda names only those it uses.
    void (*call)(GLint*, const GLenum*, const float*);
    const char* text;
  } rows[] = {
      {[](GLint*, const GLenum*, const float*) {
         gl().FramebufferParameteri(GL_TEXTURE_2D, GL_FRAMEBUFFER_DEFAULT_WIDTH, 4);
       },
       "glFramebufferParameteri(target=0xde1)"},
      {[](GLint* v, const GLenum*, const float*) { gl().GetFramebufferParameteriv(GL_TEXTURE_2D, GL_SAMPLES, v); },
       "glGetFramebufferParameteriv(target=0xde1)"},
      {[](GLint*, const GLenum* a, const float*) { gl().InvalidateFramebuffer(GL_TEXTURE_2D, 1, a); },
       "glInvalidateFramebuffer(invalid target GL_TEXTURE_2D)"},
      {[](GLint*, const GLenum* a, const float*) { gl().InvalidateSubFramebuffer(GL_TEXTURE_2D, 1, a, 0, 0, 1, 1); },
       "glInvalidateSubFramebuffer(invalid target GL_TEXTURE_2D)"},
      {[](GLint*, const GLenum*, const float* l) { gl().FramebufferSampleLocationsfvARB(GL_TEXTURE_2D, 0, 1, l); },
       "glFramebufferSampleLocationsfvARB(target GL_TEXTURE_2D)"},
      {[](GLint*, const GLenum*, const float*) { gl().CheckFramebufferStatus(GL_TEXTURE_2D); },
       "glCheckFramebufferStatus(invalid target GL_TEXTURE_2D)"},
      {[](GLint*, const GLenum*, const float*) { gl().CheckNamedFramebufferStatus(0, GL_TEXTURE_2D); },
       "glCheckNamedFramebufferStatus(invalid target GL_TEXTURE_2D)"},
      {[](GLint*, const GLenum*, const float*) { gl().CheckNamedFramebufferStatusEXT(0, GL_TEXTURE_2D); },
       "glCheckNamedFramebufferStatusEXT(invalid target GL_TEXTURE_2D)"},
  };
  for (const auto& row : rows) {
    // Without this a command that logs nothing could still be compared with the message left by
    // the row before it.
    log.clear();
    row.call(&value, &attachment, locations);
    EXPECT_EQ(c.take_error(), GL_INVALID_ENUM) << row.text;
    EXPECT_TRUE(log.took(row.text)) << log.last();
  }
}

// The steps go from a refused target to a refused attachment and then to an accepted call, all on
// one context. Both refusals are GL_INVALID_ENUM, so the texts are what tell the two causes apart.
TEST(framebuffer_messages, discarding_names_what_it_refuses) {
  test_context c(gl_api::es2);
  message_log log(false);
  // The second entry is the one OpenGL ES 2.0 refuses here. The count passed to each call decides
  // whether it is reached.
  const GLenum attachments[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  gl().DiscardFramebufferEXT(GL_TEXTURE_2D, 1, attachments);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glDiscardFramebufferEXT(target GL_TEXTURE_2D)")) << log.last();
  bound_framebuffer();
  // With a count of 2 the first attachment is accepted and the second is refused, so the report
  // must name GL_COLOR_ATTACHMENT1 and not the start of the list.
  gl().DiscardFramebufferEXT(GL_FRAMEBUFFER, 2, attachments);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glDiscardFramebufferEXT(attachment GL_COLOR_ATTACHMENT1)")) << log.last();
  // The same array with a count of 1 ends before the refused entry, which shows that the earlier
  // error came from the second attachment and not from the framebuffer or the target.
  gl().DiscardFramebufferEXT(GL_FRAMEBUFFER, 1, attachments);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The named commands of OpenGL 4.5 ask for the extensions of their parameters, those of EXT_direct_state_access
// for none, and those by target for any of the three.
TEST(framebuffer_messages, parameter_commands_ask_for_their_extensions) {
  test_context c(gl_api::core);
  message_log log(false);
  // With two extensions off and the flip one on, the three families of commands give different
  // answers to the same parameter: the named commands of 4.5 refuse it, while the EXT ones and
  // those by target accept it.
  c.ctx.extensions[gl_extension::ARB_framebuffer_no_attachments] = false;
  c.ctx.extensions[gl_extension::ARB_sample_locations] = false;
  c.ctx.extensions[gl_extension::VORL_framebuffer_flip_y] = true;
  GLuint framebuffer;
  // glCreateFramebuffers makes the object at once, so the named calls below can't fail for want of
  // a framebuffer. It is bound as well, so that the commands by target reach the same object.
  gl().CreateFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);

  // The parameter itself is available. The refusal comes from the command as a whole, which does
  // not count the flip extension among those that enable it.
  gl().NamedFramebufferParameteri(framebuffer, GL_FRAMEBUFFER_FLIP_Y_VORL, 1);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took(
      "glNamedFramebufferParameteri(neither ARB_framebuffer_no_attachments nor ARB_sample_locations is available)"))
      << log.last();
  // A value that the query would not give for this parameter, so that the later comparison shows
  // the refused query wrote nothing.
  GLint value = -1;
  gl().GetNamedFramebufferParameteriv(framebuffer, GL_FRAMEBUFFER_FLIP_Y_VORL, &value);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took(
      "glNamedFramebufferParameteriv(neither ARB_framebuffer_no_attachments nor ARB_sample_locations is available)"))
      << log.last();
  EXPECT_EQ(value, -1);

  // The set and the get run back to back and the error is taken once after both. Reading back 1
  // over the initial -1 shows that both took effect.
  gl().NamedFramebufferParameteriEXT(framebuffer, GL_FRAMEBUFFER_FLIP_Y_VORL, 1);
  gl().GetNamedFramebufferParameterivEXT(framebuffer, GL_FRAMEBUFFER_FLIP_Y_VORL, &value);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(value, 1);
  // Writes 0 over the 1 stored through the EXT command, so reading 0 back proves that this call
  // stored something and that the query is not returning the earlier value.
  gl().FramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_VORL, 0);
  gl().GetFramebufferParameteriv(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_VORL, &value);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(value, 0);
  // The command is available through the flip extension, but this parameter belongs to
  // ARB_framebuffer_no_attachments, which is off. The parameter is therefore refused as an enum,
  // printed as the number 0x9310, while the command is not refused as unsupported.
  gl().FramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, 4);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glFramebufferParameteri(pname=0x9310)")) << log.last();
  // A name without a framebuffer is reported under the command that was called.
  gl().NamedFramebufferParameteri(12345, GL_FRAMEBUFFER_FLIP_Y_VORL, 1);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glNamedFramebufferParameteri(non-existent framebuffer 12345)")) << log.last();

  // Now all three extensions are off, and even the command by target is refused before it looks at
  // its parameter. This has to come last, since the calls above depend on the flag.
  c.ctx.extensions[gl_extension::VORL_framebuffer_flip_y] = false;
  gl().GetFramebufferParameteriv(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_VORL, &value);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(
      log.took("glGetFramebufferParameteriv not supported (none of ARB_framebuffer_no_attachments, "
               "ARB_sample_locations, or VORL_framebuffer_flip_y extensions are available)"))
      << log.last();
}

// A refused default size or layer count leaves the values stored, but the framebuffer's completeness is tested again.
TEST(framebuffer_messages, refused_default_geometry_forgets_the_status) {
  // With the limits set below to 64 and 8, a height of 65 is the first one too large and -1 is
  // below the range. The OpenGL ES row asks for 1 layer, which is within the range, but there the
  // parameter itself is refused. The last row is accepted and must reset the status as well.
  const struct {
    gl_api api;
    unsigned version;
    GLenum pname;
    GLint value;
    GLenum error;
  } rows[] = {
      {gl_api::core, 0, GL_FRAMEBUFFER_DEFAULT_WIDTH, -1, GL_INVALID_VALUE},
      {gl_api::core, 0, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 65, GL_INVALID_VALUE},
      {gl_api::core, 0, GL_FRAMEBUFFER_DEFAULT_LAYERS, -1, GL_INVALID_VALUE},
      {gl_api::es2, 31, GL_FRAMEBUFFER_DEFAULT_LAYERS, 1, GL_INVALID_ENUM},
      {gl_api::core, 0, GL_FRAMEBUFFER_DEFAULT_WIDTH, 4, GL_NO_ERROR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    test_context c(row.api, row.version);
    // The limits are read from the context when a value is set, so lowering them before the calls
    // is enough to make 65 too large.
    c.ctx.consts.max_framebuffer_width = c.ctx.consts.max_framebuffer_height = 64;
    c.ctx.consts.max_framebuffer_layers = 8;
    // The layer count exists in OpenGL ES only together with geometry shaders. Turning the
    // extension off is what makes the OpenGL ES row an invalid enum.
    if (row.api == gl_api::es2) c.ctx.extensions[gl_extension::OES_geometry_shader] = false;
    bound_framebuffer();
    // This call is here for its side effect too: it leaves its result in the framebuffer's status
    // field. A framebuffer without attachments and without a default size is missing an
    // attachment.
    ASSERT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT));
    // Status 0 means that completeness has not been worked out. Unless it is nonzero here, the
    // comparison with 0 after the command would prove nothing.
    ASSERT_NE(c.ctx.draw_buffer->status, 0);
    // The width is read before the command and compared afterwards when the command was refused.
    // It is the width that is compared in the height and layer rows too.
    GLint width = -1;
    gl().GetFramebufferParameteriv(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, &width);
    gl().FramebufferParameteri(GL_FRAMEBUFFER, row.pname, row.value);
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_EQ(c.ctx.draw_buffer->status, 0);
    if (row.error) {
      GLint after = -1;
      gl().GetFramebufferParameteriv(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, &after);
      EXPECT_EQ(after, width);
    }
  }
}

// Texts are compared to the letter, so the differences between commands matter: one generator
// writes n<0 and the other n < 0. The order of the calls matters as well, since the query without
// a bound renderbuffer has to run before the first bind.
TEST(framebuffer_messages, renderbuffer_commands_report_under_their_own_names) {
  test_context c(gl_api::compat);
  message_log log(false);
  // Stays unset: a negative count is refused before any name is written, and nothing reads the
  // variable.
  GLuint unused;
  gl().GenRenderbuffers(-1, &unused);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(log.took("glGenRenderbuffers(n<0)")) << log.last();
  gl().GenFramebuffers(-1, &unused);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(log.took("glGenFramebuffers(n < 0)")) << log.last();
  GLint value = -1;
  gl().GetRenderbufferParameteriv(GL_TEXTURE_2D, GL_RENDERBUFFER_WIDTH, &value);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glGetRenderbufferParameterivEXT(target)")) << log.last();
  // The target is right this time, so the check goes on to the binding, and a new context has no
  // renderbuffer bound.
  gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &value);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glGetRenderbufferParameterivEXT(no renderbuffer bound)")) << log.last();
  // The name is printed as a signed number: 0x80000000 is 2147483648 unsigned, and the same 32
  // bits read as signed give -2147483648. A smaller name would not show the difference.
  gl().GetNamedRenderbufferParameteriv(0x80000000u, GL_RENDERBUFFER_WIDTH, &value);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glGetNamedRenderbufferParameteriv(invalid renderbuffer -2147483648)")) << log.last();
  // Covers the three refused queries above at once: none of them wrote to the value.
  EXPECT_EQ(value, -1);

  GLuint renderbuffer;
  gl().GenRenderbuffers(1, &renderbuffer);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // With a renderbuffer bound, the check of target and binding passes and the parameter is looked
  // at, which gives a different error and text from the queries above.
  gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_TEXTURE_2D, &value);
  EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
  EXPECT_TRUE(log.took("glGetRenderbufferParameteriv(invalid pname=GL_TEXTURE_2D)")) << log.last();
  // 1 << 20 asks for 1048576 samples, far more than a renderbuffer can have. The format and the
  // size are ordinary, so it is the sample count that is refused.
  gl().NamedRenderbufferStorageMultisampleEXT(renderbuffer, 1 << 20, GL_RGBA8, 4, 4);
  EXPECT_NE(c.take_error(), GL_NO_ERROR);
  // Only the middle of the text is matched. The start and the values after samples= are left open,
  // just as the line above accepts any error.
  EXPECT_TRUE((log.last().find(" in glNamedRenderbufferStorageMultisample(samples=") != std::string_view::npos))
      << log.last();
}

// The rows show the order of the checks: the target first, then the binding, then the image. The
// image is null in all of them, yet GL_INVALID_VALUE appears only when the first two are right.
TEST(framebuffer_messages, egl_image_renderbuffer_storage_reports_under_its_extension_name) {
  test_context c(gl_api::es2);
  message_log log;
  const struct {
    GLenum target;
    bool bound;
    GLenum error;
  } rows[] = {
      {GL_TEXTURE_2D, true, GL_INVALID_ENUM},
      {GL_RENDERBUFFER, false, GL_INVALID_OPERATION},
      {GL_RENDERBUFFER, true, GL_INVALID_VALUE},
  };
  GLuint renderbuffer;
  gl().GenRenderbuffers(1, &renderbuffer);
  for (const auto& row : rows) {
    // Each row sets the binding anew, since the row that binds 0 would otherwise leave the next
    // one without a renderbuffer.
    gl().BindRenderbuffer(GL_RENDERBUFFER, row.bound ? renderbuffer : 0);
    log.clear();
    gl().EGLImageTargetRenderbufferStorageOES(row.target, nullptr);
    EXPECT_EQ(c.take_error(), row.error);
    // Just the end of the message is compared, which is where the command's name stands; what
    // comes before it differs with the error.
    EXPECT_TRUE(log.last().ends_with(" in EGLImageTargetRenderbufferStorageOES")) << log.last();
  }
}

// The pixel paths ask only for the formats of pixel transfers; anything else is a fault of theirs.
TEST(framebuffer_messages, the_existence_of_a_buffer_for_an_unknown_format_is_reported_and_denied) {
  test_context c(gl_api::compat);
  bound_framebuffer();
  // Two renderbuffers give the framebuffer a colour image and one image for both depth and
  // stencil, so that the questions below can be answered with yes.
  GLuint renderbuffers[2];
  gl().GenRenderbuffers(2, renderbuffers);
  for (const auto [renderbuffer, format, attachment] :
       {std::tuple{renderbuffers[0], GL_RGBA8, GL_COLOR_ATTACHMENT0},
        std::tuple{renderbuffers[1], GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT}}) {
    gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    gl().RenderbufferStorage(GL_RENDERBUFFER, format, 4, 4);
    gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer);
  }
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(read_renderbuffer_exists(c.ctx, GL_RGBA));
  // The question is whether a buffer of that kind is attached, not whether its format matches: the
  // colour buffer is GL_RGBA8, and an integer format still finds it.
  EXPECT_TRUE(read_renderbuffer_exists(c.ctx, GL_BGRA_INTEGER));
  EXPECT_TRUE(draw_renderbuffer_exists(c.ctx, GL_DEPTH_STENCIL));
  // The report goes to the standard error stream and not to the context's error. The capture
  // begins after the valid questions, so the text found in it belongs to the unknown format.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_renderbuffer_exists(c.ctx, GL_TEXTURE_2D));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unexpected format 0xde1 in renderbuffer_exists"),
            std::string::npos);
}

// A 4 by 4 texture with level 0 only, left bound to GL_TEXTURE_2D. The null pointer gives it
// storage with undefined contents, which is enough for attaching it. The internal format is passed
// apart from the transfer format because OpenGL ES 2.0 takes the unsized GL_RGBA for both and lets
// the type, such as GL_FLOAT, decide what is stored.
GLuint texture_2d(GLenum internal_format, GLenum format, GLenum type) {
  GLuint name;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  gl().TexImage2D(GL_TEXTURE_2D, 0, internal_format, 4, 4, 0, format, type, nullptr);
  return name;
}

// Each reason for incompleteness has its own report, numbered by its attachment where the test knows that.
TEST(framebuffer_messages, completeness_reports_why_it_fails) {
  // The number in brackets is the attachment index, or -1 where the report does not tie itself to
  // one: the first row attaches to slot 0 and still reports -1, while the cube map at slot 1
  // reports 1. The two float rows attach the same texture and differ only in the half-float flag,
  // which changes both the status and the report.
  const struct {
    const char* what;
    unsigned es_version;
    bool half_float_rendering;
    GLuint (*attach)();
    GLenum status;
    const char* report;  // empty: none
  } rows[] = {
      {"a colour format that OpenGL ES does not render to", 30, true,
       [] {
         gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   texture_2d(GL_RGB8_SNORM, GL_RGB, GL_BYTE), 0);
         return 0u;
       },
       GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "FBO incomplete: texture attachment incomplete [-1]\n"},
      {"a float texture of OES_texture_float", 20, true,
       [] {
         gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   texture_2d(GL_RGBA, GL_RGBA, GL_FLOAT), 0);
         return 0u;
       },
       GL_FRAMEBUFFER_UNSUPPORTED, ""},
      {"the same without half-float rendering", 20, false,
       [] {
         gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   texture_2d(GL_RGBA, GL_RGBA, GL_FLOAT), 0);
         return 0u;
       },
       GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "FBO incomplete: color attachment incomplete [0]\n"},
      {"a layered cube map with one face", 32, true,
       [] {
         // A cube map attached as a whole needs all six faces. With only the positive X face
         // given, the attachment is accepted and the completeness check is what fails.
         GLuint cube;
         gl().GenTextures(1, &cube);
         gl().BindTexture(GL_TEXTURE_CUBE_MAP, cube);
         gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         gl().FramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, cube, 0);
         return 0u;
       },
       GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "FBO incomplete: attachment not cube complete [1]\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test_context c(gl_api::es2, row.es_version);
    // Set before anything is attached and in every row, so that the result does not depend on the
    // default of the test context.
    c.ctx.extensions[gl_extension::EXT_color_buffer_half_float] = row.half_float_rendering;
    message_log log(false);
    bound_framebuffer();
    row.attach();
    // Attaching an unsuitable image is no error in itself. An error here would mean that the row
    // never reached the completeness check it is about.
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    // Drops whatever the set-up logged. This matters most for the row with an empty report, which
    // passes only if the check itself logs nothing.
    log.clear();
    EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), row.status);
    EXPECT_EQ(log.last(), row.report);
  }
}

// One surface holds depth and stencil: OpenGL ES 3.0 says so, and elsewhere it is the driver that refuses two.
TEST(framebuffer_messages, separate_depth_and_stencil_images_are_refused_by_the_rule_of_the_api) {
  // The status is the same in all rows, so the report is the only sign of whether the rule of the
  // API or the driver refused the framebuffer.
  const struct {
    gl_api api;
    unsigned version;
    const char* report;
  } rows[] = {
      {gl_api::core, 0, "FBO incomplete: driver marked FBO as incomplete [-1]\n"},
      {gl_api::compat, 0, "FBO incomplete: driver marked FBO as incomplete [-1]\n"},
      {gl_api::es2, 20, "FBO incomplete: driver marked FBO as incomplete [-1]\n"},
      {gl_api::es2, 30, "FBO incomplete: Depth and stencil attachments must be the same image [-1]\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    test_context c(row.api, row.version);
    message_log log(false);
    bound_framebuffer();
    // Three renderbuffers of one size, each with a format that suits its slot. That leaves the
    // separate depth and stencil images as the reason for the refusal.
    attach_new_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA8);
    attach_new_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT16);
    attach_new_renderbuffer(GL_STENCIL_ATTACHMENT, GL_STENCIL_INDEX8);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    log.clear();
    EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GL_FRAMEBUFFER_UNSUPPORTED);
    EXPECT_EQ(log.last(), row.report);
  }
}

// OpenGL ES 1.1 has its framebuffers from GL_OES_framebuffer_object, not from the desktop extension whose flag the
// driver sets: one binding, images of one size, and renderbuffers without samples.
TEST(framebuffer_messages, opengl_es_1_keeps_to_the_rules_of_its_own_extension) {
  // The three last columns are the error for GL_DRAW_FRAMEBUFFER as a target, the status with
  // images of different sizes, and the error for asking about samples. OpenGL ES 1.1 and 2.0 agree
  // in all three, and so do OpenGL ES 3.0 and desktop OpenGL.
  const struct {
    gl_api api;
    unsigned version;
    GLenum draw_target_error, sizes_status, samples_error;
  } rows[] = {
      {gl_api::es1, 0, GL_INVALID_ENUM, GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS, GL_INVALID_ENUM},
      {gl_api::es2, 20, GL_INVALID_ENUM, GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS, GL_INVALID_ENUM},
      {gl_api::es2, 30, GL_NO_ERROR, GL_FRAMEBUFFER_COMPLETE, GL_NO_ERROR},
      {gl_api::compat, 0, GL_NO_ERROR, GL_FRAMEBUFFER_COMPLETE, GL_NO_ERROR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    test_context c(row.api, row.version);
    message_log log;
    bound_framebuffer();
    // The colour image is 8 by 8 and the depth image, by the default size, 4 by 4. This difference
    // is what the sizes column is about.
    attach_new_renderbuffer(GL_COLOR_ATTACHMENT0, GL_RGBA4, 8);
    attach_new_renderbuffer(GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT16);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);

    // The returned status is dropped; the call is made for its error, which shows whether the
    // context knows a separate draw target.
    gl().CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    EXPECT_EQ(c.take_error(), row.draw_target_error);
    if (row.draw_target_error)
      EXPECT_TRUE(log.took("glCheckFramebufferStatus(invalid target GL_DRAW_FRAMEBUFFER)")) << log.last();
    EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), row.sizes_status);
    GLint samples = -1;
    // Asks about the depth renderbuffer, which the second attachment above left bound.
    gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    EXPECT_EQ(c.take_error(), row.samples_error);
    // A refused query leaves the initial -1 in place. An accepted one gives 0, as the storage was
    // made without samples.
    EXPECT_EQ(samples, row.samples_error ? -1 : 0);
  }
}

// GL_OES_framebuffer_object names one colour attachment, and OpenGL ES 1.1 has no extension that adds more; OpenGL
// ES 2.0 has them from GL_NV_fbo_color_attachments.
TEST(framebuffer_messages, opengl_es_1_has_one_color_attachment) {
  // Slot 0 is accepted in all contexts, so a row states just the error expected for slot 1.
  const struct {
    gl_api api;
    unsigned version;
    GLenum second_attachment_error;
  } rows[] = {
      {gl_api::es1, 0, GL_INVALID_ENUM},
      {gl_api::es2, 20, GL_NO_ERROR},
      {gl_api::compat, 0, GL_NO_ERROR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    test_context c(row.api, row.version);
    message_log log;
    bound_framebuffer();
    // One renderbuffer serves both slots. Its format and size are thus the same for the accepted
    // and the refused attachment, and only the slot can make the difference.
    GLuint renderbuffer;
    gl().GenRenderbuffers(1, &renderbuffer);
    gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, 4, 4);
    for (const GLenum attachment : {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1}) {
      // The error is worked out for each slot: for OpenGL ES 1.1 it is GL_NO_ERROR at slot 0 and
      // GL_INVALID_ENUM at slot 1.
      const GLenum error = attachment == GL_COLOR_ATTACHMENT0 ? GL_NO_ERROR : row.second_attachment_error;
      gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer);
      EXPECT_EQ(c.take_error(), error) << gl_enum_name(attachment);
      if (error)
        EXPECT_TRUE(log.took("glFramebufferRenderbuffer(invalid attachment GL_COLOR_ATTACHMENT1)")) << log.last();
    }
  }
}

// A refused multiview texture is reported again as a refused framebuffer target, which is 0 for one named.
TEST(framebuffer_messages, multiview_attachments_report_their_views_and_then_the_target) {
  // The texture has 2 levels and 4 layers, and the layer limit is set to 4. Views 0 and 1 fit at
  // either level. First view 3 with 2 views gives 3 + 2 = 5, which is more than 4. The row with 7
  // views would also pass the layer limit, but the count of views is checked first and is what
  // gets reported.
  const struct {
    GLint level, first;
    GLsizei views;
    GLenum error;
    const char* report;
  } rows[] = {
      {0, 0, 2, GL_NO_ERROR, ""},
      {1, 0, 2, GL_NO_ERROR, ""},
      {0, 0, 7, GL_INVALID_VALUE, " numViews is less than 1 or greater than MAX_VIEWS_OVR)"},
      {0, -1, 2, GL_INVALID_VALUE, " baseViewIndex is less than 0)"},
      {0, 3, 2, GL_INVALID_VALUE, " baseViewIndex + numViews > GL_MAX_ARRAY_TEXTURE_LAYERS"},
  };
  test_context c(gl_api::core);
  // Lowered to the texture's own number of layers, so that the sum of first view and count can
  // exceed the limit with small numbers.
  c.ctx.consts.max_array_texture_layers = 4;
  GLuint texture, framebuffer;
  gl().CreateTextures(GL_TEXTURE_2D_ARRAY, 1, &texture);
  gl().TextureStorage3D(texture, 2, GL_RGBA8, 4, 4, 4);
  gl().CreateFramebuffers(1, &framebuffer);
  // The framebuffer is bound so that the command by target and the named one, run in turn for each
  // row, change the same object.
  gl().BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  message_log log;
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    for (const bool named : {false, true}) {
      // Each refused call must leave two messages, the first about the views and the last about
      // the target. Clearing here makes first() belong to this call and not to an earlier one.
      log.clear();
      if (named)
        gl().NamedFramebufferTextureMultiviewOVR(framebuffer, GL_COLOR_ATTACHMENT0, texture, row.level, row.first,
                                                 row.views);
      else
        gl().FramebufferTextureMultiviewOVR(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, row.level, row.first,
                                            row.views);
      EXPECT_EQ(c.take_error(), row.error);
      // Goes on with the other form of the command; an accepted call has no report to compare.
      if (!row.error) continue;
      EXPECT_TRUE(log.first().ends_with(std::string("glFramebufferTexture") + row.report)) << log.first();
      EXPECT_TRUE(log.took(named ? "glFramebufferTexture(invalid target GL_NONE)"
                                 : "glFramebufferTexture(invalid target GL_DRAW_FRAMEBUFFER)"))
          << log.last();
    }
  }
  // The last accepted row is the second one, with level 1 and 2 views, and its values must still
  // be there after the refused rows.
  GLint views = 0;
  gl().GetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                           GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_NUM_VIEWS_OVR, &views);
  EXPECT_EQ(views, 2) << "the refused calls changed nothing";
  // The level is the telling part: all the refused rows ask for level 0, so a 1 here can only come
  // from the accepted row before them.
  GLint level = -1;
  gl().GetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                           GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
  EXPECT_EQ(level, 1);
}

// After the failed call the slot must be empty, and the same call must then succeed, which shows
// that nothing half-made was left behind.
TEST(framebuffer_messages, a_texture_attachment_without_memory_for_its_wrapper_changes_nothing) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched";
  test_context c(gl_api::core);
  message_log log(false);
  bound_framebuffer();
  // Made before the failing scope, so that the failure can only hit what the attachment itself
  // allocates.
  const GLuint texture = texture_2d(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  {
    // The scope holds the one call under test. It has to end before the error and the log are
    // looked at, because the checks and their messages may allocate memory themselves.
    const scoped_failing_allocations failing;
    gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glFramebufferTexture()")) << log.last();
  GLint type = -1;
  gl().GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                           &type);
  // An empty slot answers GL_NONE for its type; the initial -1 rules out a query that wrote
  // nothing.
  EXPECT_EQ(type, GL_NONE);
  gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The table of sample locations is made on the first call that programs one; without memory for it nothing changes.
TEST(framebuffer_messages, sample_locations_without_memory_for_their_table_change_nothing) {
  // Where allocations are not watched they can't be made to fail, so the call would succeed and
  // the test would have nothing to show.
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched";
  test_context c(gl_api::core);
  message_log log(false);
  bound_framebuffer();
  // One location, with x and y apart from each other and from the 0.5 that is answered without a
  // table. Quarters are exact in binary, so the values can be compared for equality below.
  const GLfloat locations[2] = {0.25f, 0.75f};
  {
    // Covers just the first attempt; the second one, after the scope has ended, must find the
    // memory and make the table.
    const scoped_failing_allocations failing;
    gl().FramebufferSampleLocationsfvARB(GL_FRAMEBUFFER, 0, 1, locations);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("Cannot allocate sample location table")) << log.last();
  GLfloat x = -1;
  // Index 0 is the x of the first location. It gives 0.5 as long as there is no table, and 0.25
  // once the same call has succeeded.
  gl().GetMultisamplefv(GL_PROGRAMMABLE_SAMPLE_LOCATION_ARB, 0, &x);
  EXPECT_EQ(x, 0.5f) << "the framebuffer still has no table";
  gl().FramebufferSampleLocationsfvARB(GL_FRAMEBUFFER, 0, 1, locations);
  gl().GetMultisamplefv(GL_PROGRAMMABLE_SAMPLE_LOCATION_ARB, 0, &x);
  EXPECT_EQ(x, 0.25f);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A renderbuffer that its table has no room for goes again at once, in a process where no renderbuffer has yet had
// storage: its destructor then allocates nothing, and the command reports the failure.
TEST(framebuffer_messages, a_renderbuffer_without_room_for_its_name_is_refused) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched";
  // The body's result comes back as a bool: true only when the refusals and the final success were
  // all seen as expected.
  expect_in_fresh_process({}, [] {
    test_context c(gl_api::core);
    // The table grows by blocks of names: with the first one full, the next name needs a new one.
    std::vector<GLuint> first_block(1023);
    gl().CreateRenderbuffers(GLsizei(first_block.size()), first_block.data());
    // Each round lets one more allocation through before they fail. With 0 the very first one
    // fails, and the loop goes on until the command gets all it needs, so each allocation on its
    // way has been the failing one once.
    for (size_t allowed = 0;; ++allowed) {
      GLuint name = 0;
      {
        const scoped_failing_allocations failing(allowed);
        gl().CreateRenderbuffers(1, &name);
      }
      // Taken after the failing scope has closed, so that reading the error is not itself affected
      // by it.
      const GLenum error = c.take_error();
      // Success counts only if at least one round failed before it. If the command succeeded with
      // allowed at 0, it allocated nothing, and the case of a table without room was never
      // reached.
      if (error == GL_NO_ERROR) return allowed > 0 && gl().IsRenderbuffer(name) == GL_TRUE;
      // Any other error ends the loop with a failure; it would otherwise run on without an end.
      if (error != GL_OUT_OF_MEMORY) return false;
    }
  });
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Unsized GL_RGBA is desktop storage only, and OpenGL ES 2.0 has no multisampled renderbuffers to ask about.
TEST(framebuffer_edges, opengl_es_renderbuffers_refuse_what_desktop_gl_alone_has) {
  // Declared outside the loop on purpose: the refused query of version 2.0 leaves -1, and the
  // query of version 3.0 has to turn it into 0.
  GLint samples = -1;
  for (const unsigned version : {20u, 30u}) {
    test_context c(gl_api::es2, version);
    GLuint renderbuffer;
    gl().GenRenderbuffers(1, &renderbuffer);
    gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA, 1, 1);
    EXPECT_EQ(c.take_error(), GL_INVALID_ENUM);
    // The renderbuffer has no storage at this point, since the command above was refused. Version
    // 3.0 still answers, with 0 samples.
    gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    EXPECT_EQ(c.take_error(), version < 30 ? GL_INVALID_ENUM : GL_NO_ERROR);
  }
  EXPECT_EQ(samples, 0);
}

// Names come to life on their first binding; a cube map's layers are its faces; a depth renderbuffer is not both.
TEST(framebuffer_edges, attachments_take_what_their_targets_and_formats_allow) {
  test_context c(gl_api::compat);
  GLuint fb;
  gl().CreateFramebuffers(1, &fb);
  EXPECT_TRUE(gl().IsFramebuffer(fb));
  GLint value = 0;
  // The value is not looked at; the query is made to show that it raises no error on a framebuffer
  // that was never bound.
  gl().GetNamedFramebufferParameteriv(fb, GL_SAMPLES, &value);
  GLuint gen;
  gl().GenFramebuffers(1, &gen);
  EXPECT_FALSE(gl().IsFramebuffer(gen));
  // From here on the commands that name GL_FRAMEBUFFER work on this framebuffer and not on the
  // created one.
  gl().BindFramebuffer(GL_FRAMEBUFFER, gen);
  EXPECT_TRUE(gl().IsFramebuffer(gen));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  GLuint cube;
  gl().GenTextures(1, &cube);
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, cube);
  // The six face targets have consecutive values from positive X on, so adding f reaches them all.
  // All faces get the same size and format.
  for (int f = 0; f < 6; ++f)
    gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Layer 3 counts the faces in the order +X, -X, +Y, -Y, +Z, -Z from 0, so it is negative Y,
  // which the query below has to name.
  gl().FramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, cube, 0, 3);
  GLint face = 0;
  gl().GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                           GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
  EXPECT_EQ(face, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y);
  // The faces are layers 0 to 5, so 6 is the first one out of range.
  gl().FramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, cube, 0, 6);
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  // A two-dimensional attachment has to name one face. The target of the whole cube map is not
  // accepted as a textarget.
  gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP, cube, 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  GLuint depth_rb;
  gl().GenRenderbuffers(1, &depth_rb);
  gl().BindRenderbuffer(GL_RENDERBUFFER, depth_rb);
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 4, 4);
  // GL_DEPTH_COMPONENT24 holds no stencil, so it can't fill both slots at once. The same
  // renderbuffer then goes to the depth slot alone, and the error check at the end of the test
  // covers that call.
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_rb);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_rb);
  // Deleting the bound framebuffer brings the binding back to 0, which the query of the draw
  // binding confirms.
  gl().DeleteFramebuffers(1, &gen);
  EXPECT_FALSE(gl().IsFramebuffer(gen));
  GLint draw = 0;
  gl().GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  EXPECT_EQ(draw, 0);
  // Both queries go by name to the framebuffer that was created at the top. Starting from 0 before
  // the first and comparing after each shows the initial draw and read buffers.
  GLint buf = 0;
  gl().GetFramebufferParameterivEXT(fb, GL_DRAW_BUFFER, &buf);
  EXPECT_EQ(buf, GL_COLOR_ATTACHMENT0);
  gl().GetFramebufferParameterivEXT(fb, GL_READ_BUFFER, &buf);
  EXPECT_EQ(buf, GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// The null pointer is fine because the negative count is refused before the array is read. The
// constant result only gives the function the shape that the table's rows call; what counts there
// is the error and its text.
GLint deleted_by_a_negative_count(bool framebuffer) {
  if (framebuffer)
    gl().DeleteFramebuffers(-1, nullptr);
  else
    gl().DeleteRenderbuffers(-1, nullptr);
  return 0;
}

// No storage is given, so this is the format a renderbuffer starts with. It differs between OpenGL
// and OpenGL ES.
GLint new_renderbuffer_format() {
  GLuint name;
  gl().GenRenderbuffers(1, &name);
  gl().BindRenderbuffer(GL_RENDERBUFFER, name);
  GLint value = 0;
  gl().GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &value);
  return value;
}

// The object is created, not just generated, before glBegin. It exists when it is asked about, so
// an answer of GL_FALSE comes from asking at the wrong time and not from a missing object.
GLint asked_inside_begin_end(bool framebuffer) {
  GLuint name;
  if (framebuffer)
    gl().CreateFramebuffers(1, &name);
  else
    gl().CreateRenderbuffers(1, &name);
  gl().Begin(GL_POINTS);
  const GLint answer = framebuffer ? gl().IsFramebuffer(name) : gl().IsRenderbuffer(name);
  // The pair is closed before returning, so that the caller takes the error outside of it.
  gl().End();
  return answer;
}

// The state is read through the binding, so pname has to be one that glGetIntegerv answers for the
// bound framebuffer. A framebuffer that was just created shows its initial values.
GLint bound_new_framebuffer_state(GLenum pname) {
  GLuint name;
  gl().CreateFramebuffers(1, &name);
  gl().BindFramebuffer(GL_FRAMEBUFFER, name);
  GLint value = 0;
  gl().GetIntegerv(pname, &value);
  return value;
}

// The name commands' refusals and answers, in the contexts whose rules differ.
TEST(framebuffer_names, refuse_and_answer_as_the_standard_says) {
  // Rows that leave out the last two members expect no error and have no message compared.
  const struct {
    const char* what;
    gl_api api;
    std::function<GLint()> call;
    GLint answer;
    GLenum error = GL_NO_ERROR;
    const char* message = nullptr;
  } cases[] = {
      {"a negative count of renderbuffers to delete", gl_api::compat, [] { return deleted_by_a_negative_count(false); },
       0, GL_INVALID_VALUE, "glDeleteRenderbuffers(n < 0)"},
      {"a negative count of framebuffers to delete", gl_api::compat, [] { return deleted_by_a_negative_count(true); },
       0, GL_INVALID_VALUE, "glDeleteFramebuffers(n < 0)"},
      {"a framebuffer asked about between glBegin and glEnd", gl_api::compat,
       [] { return asked_inside_begin_end(true); }, GL_FALSE, GL_INVALID_OPERATION, "Inside glBegin/glEnd"},
      {"a renderbuffer asked about between glBegin and glEnd", gl_api::compat,
       [] { return asked_inside_begin_end(false); }, GL_FALSE, GL_INVALID_OPERATION, "Inside glBegin/glEnd"},
      {"name 0 is no framebuffer", gl_api::compat, [] { return GLint(gl().IsFramebuffer(0)); }, GL_FALSE},
      {"name 0 is no renderbuffer", gl_api::compat, [] { return GLint(gl().IsRenderbuffer(0)); }, GL_FALSE},
      {"a renderbuffer that was only generated is none yet", gl_api::compat,
       [] {
         GLuint name;
         gl().GenRenderbuffers(1, &name);
         return GLint(gl().IsRenderbuffer(name));
       },
       GL_FALSE},
      {"a direct-state-access command makes the framebuffer of a generated name", gl_api::compat,
       [] {
         GLuint name;
         gl().GenFramebuffers(1, &name);
         gl().FramebufferDrawBufferEXT(name, GL_COLOR_ATTACHMENT0);
         return GLint(gl().IsFramebuffer(name));
       },
       GL_TRUE},
      {"a new framebuffer reads from its first colour attachment", gl_api::core,
       [] { return bound_new_framebuffer_state(GL_READ_BUFFER); }, GL_COLOR_ATTACHMENT0},
      {"a new framebuffer draws to its first colour attachment", gl_api::core,
       [] { return bound_new_framebuffer_state(GL_DRAW_BUFFER0); }, GL_COLOR_ATTACHMENT0},
      {"a new renderbuffer of OpenGL", gl_api::core, new_renderbuffer_format, GL_RGBA},
      {"a new renderbuffer of OpenGL ES", gl_api::es2, new_renderbuffer_format, GL_RGBA4},
      {"a new renderbuffer of OpenGL ES 1", gl_api::es1, new_renderbuffer_format, GL_RGBA4},
  };
  for (const auto& row : cases) {
    // A context for each row, because the calls leave names, bindings and objects behind that the
    // next row must not see.
    test_context c(row.api);
    message_log log;
    // The call has to come before the error is taken, and within the life of the context, which is
    // why the rows hold functions and not results.
    EXPECT_EQ(row.call(), row.answer) << row.what;
    EXPECT_EQ(c.take_error(), row.error) << row.what;
    if (row.message) EXPECT_TRUE(log.took(row.message)) << row.what << ": " << log.last();
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// What the attachment query answers, by kind of context and framebuffer, and what it refuses. Of a window, OpenGL ES
// 3 asks only for GL_BACK, GL_DEPTH and GL_STENCIL, and earlier OpenGL ES not at all; an empty slot is refused as an
// operation, except in OpenGL ES 1 and 2.0, which know no formats either.
TEST(framebuffer_queries, answers_follow_the_kind_of_framebuffer) {
  constexpr GLenum type = GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, name = GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                   level = GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, red = GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE,
                   encoding = GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING;
  constexpr GLenum window = GL_NONE;  // else the format of a renderbuffer at GL_COLOR_ATTACHMENT0
  // An empty slot still answers 0 for its name, while its level is refused: as an invalid
  // operation on desktop OpenGL, but as an invalid enum in OpenGL ES 2.0. A renderbuffer has no
  // level at all, so the filled slot refuses that question as an enum.
  const struct {
    gl_api api;
    unsigned version;
    GLenum framebuffer, attachment, pname;
    GLint value;  // -1 when refused
    GLenum error;
  } rows[] = {
      {gl_api::es2, 30, window, GL_BACK, type, GL_FRAMEBUFFER_DEFAULT, GL_NO_ERROR},
      {gl_api::es2, 30, window, GL_FRONT, type, -1, GL_INVALID_ENUM},
      {gl_api::es2, 30, window, GL_BACK, name, -1, GL_INVALID_ENUM},
      {gl_api::es2, 20, window, GL_BACK, type, -1, GL_INVALID_OPERATION},
      {gl_api::es1, 0, window, GL_BACK, type, -1, GL_INVALID_OPERATION},
      {gl_api::core, 0, window, GL_BACK_LEFT, type, GL_FRAMEBUFFER_DEFAULT, GL_NO_ERROR},
      {gl_api::core, 0, window, GL_DEPTH, encoding, GL_LINEAR, GL_NO_ERROR},
      {gl_api::core, 0, GL_RGBA8, GL_COLOR_ATTACHMENT0, red, 8, GL_NO_ERROR},
      {gl_api::core, 0, GL_RGBA8, GL_COLOR_ATTACHMENT0, level, -1, GL_INVALID_ENUM},
      {gl_api::core, 0, GL_RGBA8, GL_COLOR_ATTACHMENT1, level, -1, GL_INVALID_OPERATION},
      {gl_api::core, 0, GL_RGBA8, GL_COLOR_ATTACHMENT1, name, 0, GL_NO_ERROR},
      {gl_api::es2, 20, GL_RGBA4, GL_COLOR_ATTACHMENT1, level, -1, GL_INVALID_ENUM},
      {gl_api::es2, 20, GL_RGBA4, GL_COLOR_ATTACHMENT0, red, -1, GL_INVALID_ENUM},
      {gl_api::es1, 0, GL_RGBA4, GL_COLOR_ATTACHMENT0, type, GL_RENDERBUFFER, GL_NO_ERROR},
      {gl_api::es1, 0, GL_RGBA4, GL_COLOR_ATTACHMENT0, red, -1, GL_INVALID_ENUM},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    test_context c(row.api, row.version);
    // The window of the test contexts has no buffers until something draws; give it a back buffer.
    c.window->attachments[BUFFER_BACK_LEFT] = {{}, GL_RENDERBUFFER, true, make_ref<gl_renderbuffer>()};
    // Rows for the window skip this and keep the default framebuffer bound. The back buffer given
    // above does not matter to the others, which ask about the framebuffer bound here.
    if (row.framebuffer != window) bind_renderbuffer_framebuffer(GL_FRAMEBUFFER, row.framebuffer);
    ASSERT_EQ(c.take_error(), GL_NO_ERROR);
    // Stays -1 when the query is refused, which is why the refused rows list -1 as their value.
    GLint value = -1;
    gl().GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, row.attachment, row.pname, &value);
    EXPECT_EQ(c.take_error(), row.error);
    EXPECT_EQ(value, row.value);
  }
}

// One depth-stencil image attached to both slots, one at a time, answers for both at once; two images do not.
TEST(framebuffer_queries, depth_and_stencil_answer_together_when_they_share_an_image) {
  test_context c(gl_api::core);
  message_log log;
  GLuint textures[2];
  gl().CreateTextures(GL_TEXTURE_2D, 2, textures);
  for (const GLuint texture : textures) gl().TextureStorage2D(texture, 1, GL_DEPTH32F_STENCIL8, 4, 4);
  bound_framebuffer();
  // Starts each query at -1, so that a refused one can be told from an answer. The error stays
  // pending for the caller to take.
  const auto query = [](GLenum attachment, GLenum pname) {
    GLint value = -1;
    gl().GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, pname, &value);
    return value;
  };
  // Stencil and depth are attached by two separate calls, not through GL_DEPTH_STENCIL_ATTACHMENT.
  // The combined slot answers because both hold the same image, however it got there.
  gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, textures[0], 0);
  gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, textures[0], 0);
  EXPECT_EQ(query(GL_DEPTH_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), GLint(textures[0]));
  // The two halves of one image have different component types, an index for stencil and a float
  // for depth. This is why the combined slot has no single answer below.
  EXPECT_EQ(query(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE), GL_INDEX);
  EXPECT_EQ(query(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE), GL_FLOAT);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR) << log.last();

  EXPECT_EQ(query(GL_DEPTH_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE), -1);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(
      log.took("glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE is invalid "
               "for depth+stencil attachment)"))
      << log.last();
  // Replaces the depth image only; stencil keeps the first texture. The two textures have the same
  // format and size, so being different objects is enough for the refusal.
  gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, textures[1], 0);
  EXPECT_EQ(query(GL_DEPTH_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), -1);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glGetFramebufferAttachmentParameteriv(DEPTH/STENCIL attachments differ)")) << log.last();
}

// Without geometry shaders glFramebufferTexture is refused as a whole, before its target is looked at.
TEST(framebuffer_messages, a_layered_attachment_needs_geometry_shaders_first) {
  // A version without geometry shaders. The first call passes a target that is no framebuffer
  // target, and the second a name without a framebuffer.
  test_context c(gl_api::compat, 31);
  message_log log;
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().FramebufferTexture(GL_TEXTURE_2D, GL_COLOR_ATTACHMENT0, texture, 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("unsupported function (glFramebufferTexture) called")) << log.last();
  // A missing framebuffer would also be an invalid operation, so the error alone does not show
  // which check came first. The text does.
  gl().NamedFramebufferTexture(12345, GL_COLOR_ATTACHMENT0, texture, 0);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("unsupported function (glNamedFramebufferTexture) called")) << log.last();
}

// The commands that take a textarget look at the attachment last; those that take a texture alone look at it before
// the texture's target.
TEST(framebuffer_messages, attachments_are_checked_before_the_targets_of_textures_named_alone) {
  // Each call is wrong in two ways, with a slot that does not exist and a second fault, so the
  // report shows which check runs first. The textarget is reported before the slot; the slot is
  // reported before a flat texture used for layers or views, and before level 99.
  test_context c(gl_api::core);
  // The first slot past the limit, taken from the context so that it follows the limit if that
  // changes.
  const GLenum beyond = GL_COLOR_ATTACHMENT0 + c.ctx.consts.max_color_attachments;
  const std::string bad_slot = std::string("(invalid color attachment ") + gl_enum_name(beyond) + ")";
  bound_framebuffer();
  GLuint flat, layers;
  gl().CreateTextures(GL_TEXTURE_2D, 1, &flat);
  gl().CreateTextures(GL_TEXTURE_2D_ARRAY, 1, &layers);
  // Kept in named strings because the table stores bare pointers to their characters, which have
  // to stay valid while the refusals are checked. The multiview command shares the text of
  // glFramebufferTexture.
  const std::string layer_slot = "glFramebufferTextureLayer" + bad_slot,
                    layered_slot = "glFramebufferTexture" + bad_slot;
  expect_refusals(
      c, {
             {"by textarget", [&] { gl().FramebufferTexture2D(GL_FRAMEBUFFER, beyond, GL_TEXTURE_3D, flat, 0); },
              GL_INVALID_OPERATION, "glFramebufferTexture2D(invalid textarget GL_TEXTURE_3D)"},
             {"a layer", [&] { gl().FramebufferTextureLayer(GL_FRAMEBUFFER, beyond, flat, 0, 0); },
              GL_INVALID_OPERATION, layer_slot.c_str()},
             {"layered", [&] { gl().FramebufferTexture(GL_FRAMEBUFFER, beyond, layers, 99); }, GL_INVALID_OPERATION,
              layered_slot.c_str()},
             {"views", [&] { gl().FramebufferTextureMultiviewOVR(GL_FRAMEBUFFER, beyond, flat, 0, 0, 2); },
              GL_INVALID_OPERATION, layered_slot.c_str()},
         });
}

}  // namespace
}  // namespace brelind
