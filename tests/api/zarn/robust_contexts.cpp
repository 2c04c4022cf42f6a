// Robust contexts through EGL on each driver: every display offers EGL_EXT_create_context_robustness and every
// context the robustness extensions of its API, so every driver grants robust buffer access and losing the context on
// a reset.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "egl_fixture.h"
#include "support/vulkan/vulkan_device.h"

namespace brelind {
namespace {

struct robust_request {
  const char* what;
  EGLenum api;
  std::vector<EGLint> attributes;  // Without the closing EGL_NONE.
  bool robust_access;
  bool loses_on_reset;
};

const robust_request requests[] = {
    {"robust access", EGL_OPENGL_API, {EGL_CONTEXT_OPENGL_ROBUST_ACCESS, EGL_TRUE}, true, false},
    {"robust access by flag",
     EGL_OPENGL_API,
     {EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_BIT_KHR},
     true,
     false},
    {"lose on reset",
     EGL_OPENGL_API,
     {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_LOSE_CONTEXT_ON_RESET},
     false,
     true},
    {"OpenGL ES 2, both, by the extension's names",
     EGL_OPENGL_ES_API,
     {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, EGL_TRUE,
      EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, EGL_LOSE_CONTEXT_ON_RESET},
     true,
     true},
};

// Through the one extension string, which the CPU device's contexts (OpenGL 2.1, OpenGL ES 2.0) have.
bool lists_extension(std::string_view name) {
  const auto* listed = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  for (std::string_view rest = listed ? listed : ""; !rest.empty();) {
    const size_t end = std::min(rest.find(' '), rest.size());
    if (rest.substr(0, end) == name) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

// Whether the current context says that it has robust access, where its version lets it tell: OpenGL ES through
// GL_EXT_robustness, desktop OpenGL through its context flags from 3.0 on.
std::optional<bool> reports_robust_access(EGLenum api) {
  GLint value = 0;
  if (api == EGL_OPENGL_ES_API) {
    glGetIntegerv(GL_CONTEXT_ROBUST_ACCESS, &value);
    return value != 0;
  }
  GLint major = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  if (glGetError() != GL_NO_ERROR || major < 3) return std::nullopt;
  glGetIntegerv(GL_CONTEXT_FLAGS, &value);
  return (value & GL_CONTEXT_FLAG_ROBUST_ACCESS_BIT) != 0;
}

class robust_contexts : public each_driver {
 protected:
  void SetUp() override {
    if (GetParam() == "zarn") {
      REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
      environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    }
    each_driver::SetUp();
  }
};

TEST_P(robust_contexts, are_granted_with_what_they_ask_for) {
  const EGLDisplay display = session_->display();
  const std::string extensions = eglQueryString(display, EGL_EXTENSIONS);
  ASSERT_NE(extensions.find("EGL_EXT_create_context_robustness"), std::string::npos);
  for (const robust_request& row : requests) {
    ASSERT_TRUE(eglBindAPI(row.api));
    std::vector<EGLint> attributes = row.attributes;
    attributes.push_back(EGL_NONE);
    const EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data());
    ASSERT_NE(context, EGL_NO_CONTEXT) << row.what << ": " << std::hex << eglGetError();
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) << row.what;
    ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl") << row.what;
    EXPECT_TRUE(lists_extension(row.api == EGL_OPENGL_ES_API ? "GL_EXT_robustness" : "GL_ARB_robustness")) << row.what;
    if (const std::optional<bool> robust = reports_robust_access(row.api)) EXPECT_EQ(*robust, row.robust_access);
    GLint strategy = 0;
    glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
    EXPECT_EQ(strategy, row.loses_on_reset ? GL_LOSE_CONTEXT_ON_RESET : GL_NO_RESET_NOTIFICATION) << row.what;
    // No reset has happened.
    EXPECT_EQ(glGetGraphicsResetStatus(), GLenum(GL_NO_ERROR)) << row.what;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << row.what;
    EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_TRUE(eglDestroyContext(display, context));
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, robust_contexts, testing::Values("lanepipe", "spanpipe", "zarn"));

}  // namespace
}  // namespace brelind
