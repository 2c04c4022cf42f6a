/*
 * Asks EGL for contexts that it must refuse and for contexts that it must grant, and checks the
 * outcome for each driver. Two tables hold the requests: one pairs attributes with the expected
 * error, the other with the start of the version string and the least version. The tests append
 * the closing EGL_NONE to a copy of each row's attributes and bind the row's API before creating
 * the context, since EGL takes the client API from that state. A further test passes handles that
 * EGL did not give out. Granted contexts are made current without a surface, queried, released and
 * destroyed before the next row.
 */
#include <string_view>
#include <vector>

#include "egl_fixture.h"

namespace brelind {
namespace {

struct refused_context {
  const char* what;
  EGLenum api;
  std::vector<EGLint> attributes;  // Without the closing EGL_NONE.
  EGLint error;
};

// EGL_BAD_ATTRIBUTE is expected where an attribute or its value is not accepted for the API, and
// EGL_BAD_MATCH where the attributes are known but ask for a version or combination that does not
// exist. OpenGL 4.7, for example, is well formed but lies past 4.6.
const refused_context refused[] = {
    {"OpenGL 5.0", EGL_OPENGL_API, {EGL_CONTEXT_MAJOR_VERSION, 5}, EGL_BAD_MATCH},
    {"OpenGL 4.7", EGL_OPENGL_API, {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 7}, EGL_BAD_MATCH},
    {"OpenGL ES 4.0", EGL_OPENGL_ES_API, {EGL_CONTEXT_MAJOR_VERSION, 4}, EGL_BAD_MATCH},
    {"OpenGL ES 2.1", EGL_OPENGL_ES_API, {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1}, EGL_BAD_MATCH},
    {"no profile",
     EGL_OPENGL_API,
     {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_CONTEXT_OPENGL_PROFILE_MASK, 0},
     EGL_BAD_MATCH},
    {"a profile for OpenGL ES",
     EGL_OPENGL_ES_API,
     {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT},
     EGL_BAD_ATTRIBUTE},
    {"forward-compatible OpenGL ES",
     EGL_OPENGL_ES_API,
     {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR},
     EGL_BAD_ATTRIBUTE},
    {"an unknown flag", EGL_OPENGL_API, {EGL_CONTEXT_FLAGS_KHR, 0x100}, EGL_BAD_ATTRIBUTE},
    {"an unknown attribute", EGL_OPENGL_API, {0x1234, 0}, EGL_BAD_ATTRIBUTE},
    {"a debug value that is no boolean", EGL_OPENGL_API, {EGL_CONTEXT_OPENGL_DEBUG, 2}, EGL_BAD_ATTRIBUTE},
    {"a reset strategy that does not exist",
     EGL_OPENGL_API,
     {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, 0},
     EGL_BAD_ATTRIBUTE},
    {"no error with debugging",
     EGL_OPENGL_API,
     {EGL_CONTEXT_OPENGL_NO_ERROR_KHR, EGL_TRUE, EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE},
     EGL_BAD_MATCH},
    {"OpenGL ES 1.2", EGL_OPENGL_ES_API, {EGL_CONTEXT_MAJOR_VERSION, 1, EGL_CONTEXT_MINOR_VERSION, 2}, EGL_BAD_MATCH},
};

using context_requests = each_driver;

TEST_P(context_requests, that_cannot_be_met_give_the_error_of_their_fault) {
  const EGLDisplay display = session_->display();
  // The config supports both APIs of the table, so that a refusal comes from the attributes and
  // not from a config that cannot serve the API.
  const EGLConfig config = session_->config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT | EGL_OPENGL_ES2_BIT);
  ASSERT_TRUE(config);
  for (const refused_context& row : refused) {
    std::vector<EGLint> attributes = row.attributes;
    attributes.push_back(EGL_NONE);
    ASSERT_TRUE(eglBindAPI(row.api));
    EXPECT_EQ(eglCreateContext(display, config, EGL_NO_CONTEXT, attributes.data()), EGL_NO_CONTEXT) << row.what;
    // eglGetError reports on the latest EGL call of the thread and resets it, so it must follow
    // eglCreateContext with no other EGL call between them.
    EXPECT_EQ(eglGetError(), row.error) << row.what;
  }
}

TEST_P(context_requests, with_bad_handles_give_egl_errors) {
  const EGLDisplay display = session_->display();
  const EGLConfig config = session_->config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT);
  // Its address is a pointer that is not null and that EGL has not returned as a handle. Each call
  // below has just one such argument, which leaves no doubt about which error is due.
  int not_a_handle = 0;
  eglBindAPI(EGL_OPENGL_API);
  EXPECT_EQ(eglCreateContext(&not_a_handle, config, EGL_NO_CONTEXT, nullptr), EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
  EXPECT_EQ(eglCreateContext(display, &not_a_handle, EGL_NO_CONTEXT, nullptr), EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
  EXPECT_EQ(eglCreateContext(display, config, &not_a_handle, nullptr), EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
  EXPECT_FALSE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, &not_a_handle));
  EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
  EXPECT_FALSE(eglDestroyContext(display, &not_a_handle));
  EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
}

struct granted_context {
  const char* what;
  EGLenum api;
  std::vector<EGLint> attributes;
  std::string_view version_prefix;
  int least_version;  // 10 * major + minor.
};

// Reads one digit on each side of the point, from the first digit in the text: "OpenGL ES 3.2"
// gives 32. Text without a digit, or too short to hold the minor version, gives 0, which is below
// the least version of each row and so fails the check.
int version_of(std::string_view text) {
  const size_t digit = text.find_first_of("0123456789");
  if (digit == std::string_view::npos || digit + 2 >= text.size()) return 0;
  return 10 * (text[digit] - '0') + (text[digit + 2] - '0');
}

// The request for OpenGL ES 1.0 expects at least 11: a later compatible version may be granted,
// and here it has to be 1.1.
const granted_context granted[] = {
    {"OpenGL by default", EGL_OPENGL_API, {}, "", 20},
    {"core 3.2", EGL_OPENGL_API, {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2}, "", 32},
    {"compatibility 3.2",
     EGL_OPENGL_API,
     {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT},
     "",
     32},
    {"OpenGL ES 1.0", EGL_OPENGL_ES_API, {EGL_CONTEXT_MAJOR_VERSION, 1}, "OpenGL ES-CM ", 11},
    {"OpenGL ES 2.0", EGL_OPENGL_ES_API, {EGL_CONTEXT_MAJOR_VERSION, 2}, "OpenGL ES ", 20},
    {"OpenGL ES 3.0, debug",
     EGL_OPENGL_ES_API,
     {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE},
     "OpenGL ES ",
     30},
};

TEST_P(context_requests, that_can_be_met_give_a_context_of_that_version_or_later) {
  const EGLDisplay display = session_->display();
  for (const granted_context& row : granted) {
    eglBindAPI(row.api);
    std::vector<EGLint> attributes = row.attributes;
    attributes.push_back(EGL_NONE);
    // No config is named, and the context is made current without surfaces below, so the rows do
    // not depend on what a config supports.
    const EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data());
    ASSERT_NE(context, EGL_NO_CONTEXT) << row.what << ": " << std::hex << eglGetError();
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) << row.what;
    // Checks that the strings come from the expected implementation before the version is judged.
    ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl") << row.what;
    const std::string_view version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    EXPECT_TRUE(version.starts_with(row.version_prefix)) << row.what << ": " << version;
    EXPECT_GE(version_of(version), row.least_version) << row.what << ": " << version;
    // The context is released first, because EGL puts off the destruction of a context for as long
    // as it is current.
    EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_TRUE(eglDestroyContext(display, context));
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, context_requests, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
