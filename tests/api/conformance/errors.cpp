// Bad calls record the error that the standards give them, and change nothing.

#include <string>

#include "conformance_context.h"

namespace brelind {
namespace {

// The contexts that a row holds for, as applies() reads them: `desktop` means the compatibility
// profile alone, not core as well.
enum class contexts { all, desktop, core, es };

// One call and the single error expected of it. `call` is a plain function pointer, so its lambda
// can capture nothing and has to make and delete the objects it needs.
struct bad_call {
  const char* what;
  contexts where;
  GLenum error;
  void (*call)();
};

// Leaves the new buffer bound to `target`, where the row's next calls find it. The caller deletes
// it with drop_buffer().
GLuint bound_buffer(GLenum target) {
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBuffer(target, buffer);
  return buffer;
}

// Deleting a bound buffer also puts its binding in the current context back to zero, so a row
// leaves no buffer on its target for the rows after it.
void drop_buffer(GLuint buffer) { glDeleteBuffers(1, &buffer); }

// Gives 0 if the query is refused, since a failed glGetIntegerv writes nothing.
GLint integer(GLenum pname) {
  GLint value = 0;
  glGetIntegerv(pname, &value);
  return value;
}

// The rows run from top to bottom in one context, so bindings left by one are seen by the next. In
// each row only the call under test may fail: an error in its preparation would be recorded first
// and be compared in its place.
const bad_call bad_calls[] = {
    {"glEnable of no capability", contexts::all, GL_INVALID_ENUM, [] { glEnable(0xFFFF); }},
    {"glGetIntegerv of no value", contexts::all, GL_INVALID_ENUM,
     [] {
       GLint v;
       glGetIntegerv(0x1234, &v);
     }},
    {"glDepthFunc of no function", contexts::all, GL_INVALID_ENUM, [] { glDepthFunc(0); }},
    {"glStencilOp of no operation", contexts::all, GL_INVALID_ENUM, [] { glStencilOp(GL_KEEP, 0x1234, GL_KEEP); }},
    {"glBlendFunc of no factor", contexts::all, GL_INVALID_ENUM, [] { glBlendFunc(0x1234, GL_ONE); }},
    {"glBlendEquation of no equation", contexts::all, GL_INVALID_ENUM, [] { glBlendEquation(GL_ONE); }},
    {"glClear of an unknown bit", contexts::all, GL_INVALID_VALUE, [] { glClear(0x80000000u); }},
    {"glViewport of negative width", contexts::all, GL_INVALID_VALUE, [] { glViewport(0, 0, -1, 1); }},
    {"glLineWidth of zero", contexts::all, GL_INVALID_VALUE, [] { glLineWidth(0); }},
    {"glGenBuffers of a negative count", contexts::all, GL_INVALID_VALUE, [] { glGenBuffers(-1, nullptr); }},
    {"glDeleteTextures of a negative count", contexts::all, GL_INVALID_VALUE, [] { glDeleteTextures(-1, nullptr); }},
    {"glBindBuffer to no target", contexts::all, GL_INVALID_ENUM, [] { glBindBuffer(0x1234, 0); }},
    {"glBufferData with no buffer bound", contexts::all, GL_INVALID_OPERATION,
     [] { glBufferData(GL_ARRAY_BUFFER, 4, nullptr, GL_STATIC_DRAW); }},
    {"glBufferData of negative size", contexts::all, GL_INVALID_VALUE,
     [] {
       // Without a bound buffer the call would give GL_INVALID_OPERATION, as in the row above, and
       // the size would not be what is tested.
       const GLuint buffer = bound_buffer(GL_ARRAY_BUFFER);
       glBufferData(GL_ARRAY_BUFFER, -1, nullptr, GL_STATIC_DRAW);
       drop_buffer(buffer);
     }},
    {"glBufferData of no usage", contexts::all, GL_INVALID_ENUM,
     [] {
       const GLuint buffer = bound_buffer(GL_ARRAY_BUFFER);
       glBufferData(GL_ARRAY_BUFFER, 4, nullptr, 0x1234);
       drop_buffer(buffer);
     }},
    {"glBufferSubData past the end", contexts::all, GL_INVALID_VALUE,
     [] {
       const GLuint buffer = bound_buffer(GL_ARRAY_BUFFER);
       glBufferData(GL_ARRAY_BUFFER, 4, nullptr, GL_STATIC_DRAW);
       const char data[8] = {};
       // Bytes 2 to 5 of a buffer of 4: 2 + 4 = 6 is past the end. The source holds 8 bytes, so
       // only the destination range is wrong.
       glBufferSubData(GL_ARRAY_BUFFER, 2, 4, data);
       drop_buffer(buffer);
     }},
    {"glMapBufferRange for neither reading nor writing", contexts::all, GL_INVALID_OPERATION,
     [] {
       const GLuint buffer = bound_buffer(GL_ARRAY_BUFFER);
       glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
       // The range fits the buffer exactly, which leaves the missing read and write bits as the
       // only fault.
       glMapBufferRange(GL_ARRAY_BUFFER, 0, 16, GL_MAP_INVALIDATE_RANGE_BIT);
       drop_buffer(buffer);
     }},
    {"glMapBufferRange past the end", contexts::all, GL_INVALID_VALUE,
     [] {
       const GLuint buffer = bound_buffer(GL_ARRAY_BUFFER);
       glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
       // Offset and length are each within 16, but their sum, 24, is not.
       glMapBufferRange(GL_ARRAY_BUFFER, 8, 16, GL_MAP_READ_BIT);
       drop_buffer(buffer);
     }},
    {"glUnmapBuffer of a buffer not mapped", contexts::all, GL_INVALID_OPERATION,
     [] {
       const GLuint buffer = bound_buffer(GL_ARRAY_BUFFER);
       glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
       // The buffer has storage but was never mapped, so the refusal is about mapping and not
       // about a missing buffer.
       glUnmapBuffer(GL_ARRAY_BUFFER);
       drop_buffer(buffer);
     }},
    {"glBindBufferBase past the last uniform binding", contexts::all, GL_INVALID_VALUE,
     [] {
       const GLuint buffer = bound_buffer(GL_UNIFORM_BUFFER);
       glBufferData(GL_UNIFORM_BUFFER, 16, nullptr, GL_STATIC_DRAW);
       // Binding points are numbered from 0, so the limit itself is the first index that is out of
       // range.
       glBindBufferBase(GL_UNIFORM_BUFFER, integer(GL_MAX_UNIFORM_BUFFER_BINDINGS), buffer);
       drop_buffer(buffer);
     }},
    {"glVertexAttribPointer past the last attribute", contexts::all, GL_INVALID_VALUE,
     [] {
       const GLuint buffer = bound_buffer(GL_ARRAY_BUFFER);
       // As with the uniform bindings, the limit is one past the last valid index. With a buffer
       // bound, the null pointer is just offset 0.
       glVertexAttribPointer(integer(GL_MAX_VERTEX_ATTRIBS), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
       drop_buffer(buffer);
     }},
    {"glVertexAttribPointer of five components", contexts::all, GL_INVALID_VALUE,
     [] {
       const GLuint buffer = bound_buffer(GL_ARRAY_BUFFER);
       glVertexAttribPointer(0, 5, GL_FLOAT, GL_FALSE, 0, nullptr);
       drop_buffer(buffer);
     }},
    {"glVertexAttribPointer from client memory", contexts::core, GL_INVALID_OPERATION,
     [] {
       // Static, so that the pointer would not dangle if a context accepted it and kept it.
       static const float data[4] = {};
       // With no buffer bound the last argument is an address and not an offset, which the core
       // profile refuses unless it is null.
       glBindBuffer(GL_ARRAY_BUFFER, 0);
       glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, data);
     }},
    {"glDrawArrays of no mode", contexts::all, GL_INVALID_ENUM, [] { glDrawArrays(0xFFFF, 0, 3); }},
    {"glDrawArrays of a negative count", contexts::all, GL_INVALID_VALUE, [] { glDrawArrays(GL_TRIANGLES, 0, -1); }},
    {"glDrawElements of no index type", contexts::all, GL_INVALID_ENUM,
     [] { glDrawElements(GL_TRIANGLES, 3, GL_FLOAT, nullptr); }},
    {"glUseProgram of no program", contexts::all, GL_INVALID_VALUE, [] { glUseProgram(12345); }},
    {"glCreateShader of no stage", contexts::all, GL_INVALID_ENUM, [] { EXPECT_EQ(glCreateShader(0x1234), 0u); }},
    {"glUniform1f with no program in use", contexts::all, GL_INVALID_OPERATION,
     [] {
       // No later row puts a program in use, so this also holds for the glBeginTransformFeedback
       // row below, which counts on there being none.
       glUseProgram(0);
       glUniform1f(0, 1);
     }},
    {"glShaderBinary of a negative count", contexts::all, GL_INVALID_VALUE,
     [] { glShaderBinary(-1, nullptr, 0, nullptr, 0); }},
    {"glShaderBinary of a program", contexts::all, GL_INVALID_OPERATION,
     [] {
       const GLuint program = glCreateProgram();
       const char binary[4] = {};
       // The name exists but is not a shader. The format is unknown too, yet the error expected is
       // the one for the wrong kind of object; the next row passes the same format with a real
       // shader and expects GL_INVALID_ENUM.
       glShaderBinary(1, &program, 0x1234, binary, sizeof binary);
       glDeleteProgram(program);
     }},
    {"glShaderBinary of a format not offered", contexts::all, GL_INVALID_ENUM,
     [] {
       const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
       const char binary[4] = {};
       glShaderBinary(1, &shader, 0x1234, binary, sizeof binary);
       glDeleteShader(shader);
     }},
    {"glTexImage2D of a negative level", contexts::all, GL_INVALID_VALUE,
     [] { glTexImage2D(GL_TEXTURE_2D, -1, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
    {"glTexImage2D wider than the largest texture", contexts::all, GL_INVALID_VALUE,
     [] {
       // One texel over the limit in width only; the height of 1 is valid.
       glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, integer(GL_MAX_TEXTURE_SIZE) + 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    nullptr);
     }},
    {"glTexImage2D with a border", contexts::all, GL_INVALID_VALUE,
     [] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }},
    {"glTexParameteri of a wrap mode as a filter", contexts::all, GL_INVALID_ENUM,
     [] { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_REPEAT); }},
    {"glTexStorage2D of no levels", contexts::all, GL_INVALID_VALUE,
     [] {
       GLuint texture;
       glGenTextures(1, &texture);
       // Storage for texture zero is refused with GL_INVALID_OPERATION, so a texture of its own
       // must be bound for the level count to be what fails.
       glBindTexture(GL_TEXTURE_2D, texture);
       glTexStorage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4);
       glDeleteTextures(1, &texture);
     }},
    {"glTexStorage2D twice", contexts::all, GL_INVALID_OPERATION,
     [] {
       GLuint texture;
       glGenTextures(1, &texture);
       glBindTexture(GL_TEXTURE_2D, texture);
       glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
       // The first call makes the texture's storage immutable, so even an identical second one is
       // refused.
       glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
       glDeleteTextures(1, &texture);
     }},
    {"glTexStorage1DEXT, a command that OpenGL ES lacks", contexts::es, GL_INVALID_OPERATION,
     [] { glTexStorage1DEXT(GL_TEXTURE_1D, 1, GL_RGBA8, 4); }},
    {"glBindFramebuffer of a name never generated", contexts::core, GL_INVALID_OPERATION,
     [] { glBindFramebuffer(GL_FRAMEBUFFER, 12345); }},
    {"glFramebufferTexture2D on the default framebuffer", contexts::all, GL_INVALID_OPERATION,
     [] {
       GLuint texture;
       glGenTextures(1, &texture);
       glBindTexture(GL_TEXTURE_2D, texture);
       glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
       // The texture is valid and has an image; binding zero makes the default framebuffer the
       // target, to which no texture can be attached.
       glBindFramebuffer(GL_FRAMEBUFFER, 0);
       glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
       glDeleteTextures(1, &texture);
     }},
    {"glReadPixels of no format", contexts::all, GL_INVALID_ENUM,
     [] {
       GLubyte pixel[4];
       glReadPixels(0, 0, 1, 1, 0x1234, GL_UNSIGNED_BYTE, pixel);
     }},
    {"glReadPixels of a negative width", contexts::all, GL_INVALID_VALUE,
     [] {
       GLubyte pixel[4];
       glReadPixels(0, 0, -1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
     }},
    {"glEndQuery with no query begun", contexts::all, GL_INVALID_OPERATION, [] { glEndQuery(GL_ANY_SAMPLES_PASSED); }},
    {"glBeginQuery of name zero", contexts::all, GL_INVALID_OPERATION, [] { glBeginQuery(GL_ANY_SAMPLES_PASSED, 0); }},
    {"glBeginTransformFeedback of no primitive, and without a program", contexts::all, GL_INVALID_OPERATION,
     [] { glBeginTransformFeedback(GL_TRIANGLE_STRIP); }},
    {"glEndTransformFeedback when not active", contexts::all, GL_INVALID_OPERATION, [] { glEndTransformFeedback(); }},
    {"glBegin in a core context", contexts::core, GL_INVALID_OPERATION, [] { glBegin(GL_TRIANGLES); }},
    {"glEnd outside glBegin", contexts::desktop, GL_INVALID_OPERATION, [] { glEnd(); }},
};

// Tells whether a row is to run in a context of this kind. Rows that do not apply are passed over
// without a failure.
bool applies(contexts where, const context_kind& kind) {
  switch (where) {
    case contexts::all: return true;
    case contexts::desktop: return kind.profile == gl_profile::compatibility;
    case contexts::core: return kind.profile == gl_profile::core;
    case contexts::es: return kind.is_es();
  }
  return false;
}

// Errors are compared as text so that a failure prints them as the GL headers write them:
// GL_INVALID_ENUM shows as 0x0500 and not 1280.
std::string hex(GLenum error) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", error);
  return text;
}

using bad_calls_test = on_each_context;

TEST_P(bad_calls_test, record_the_standard_error_and_no_other) {
  for (const bad_call& row : bad_calls) {
    if (!applies(row.where, kind())) continue;
    // Empties the error state first, so that an error left by an earlier row is not taken for this
    // row's.
    while (glGetError() != GL_NO_ERROR) {
    }
    row.call();
    EXPECT_EQ(hex(glGetError()), hex(row.error)) << row.what;
    // The standard lets an implementation keep several error flags, and each glGetError returns
    // and clears one. The read above took the expected error, so a second one would show here.
    EXPECT_EQ(hex(glGetError()), hex(GL_NO_ERROR)) << row.what << ": a second error";
  }
}

// A refused setter leaves the state that was.
TEST_P(bad_calls_test, change_no_state) {
  // Four different values, packed into one number below: 1 * 1000 + 2 * 100 + 3 * 10 + 4 = 1234.
  // Had the refused call been stored, the sum would be -10 + 1 = -9.
  glViewport(1, 2, 3, 4);
  glViewport(0, 0, -1, 1);
  // Reading the error also clears it, so that the next refused setter is judged by its own.
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_VALUE));
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0] * 1000 + viewport[1] * 100 + viewport[2] * 10 + viewport[3], 1234);
  // Differs from the initial GL_LESS, so a refused call that reset the function would be noticed
  // as well.
  glDepthFunc(GL_GREATER);
  glDepthFunc(0);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_ENUM));
  GLint depth_func = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
  EXPECT_EQ(depth_func, GL_GREATER);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  // Only the source factor is bad. The valid GL_ZERO must not be stored either, so both factors
  // are read back: a setter that stored one argument at a time would fail on the destination.
  glBlendFunc(0x1234, GL_ZERO);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_ENUM));
  GLint source = 0, destination = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &source);
  glGetIntegerv(GL_BLEND_DST_RGB, &destination);
  EXPECT_EQ(source, GL_SRC_ALPHA);
  EXPECT_EQ(destination, GL_ONE);
}

INSTANTIATE_ON_EACH_CONTEXT(bad_calls_test);

}  // namespace
}  // namespace brelind
