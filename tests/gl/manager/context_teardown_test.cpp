#include <gtest/gtest.h>

#include "driver_context.h"

namespace brelind {
namespace {

// A context goes with objects of every state in the shared tables: framebuffer and texture names generated and
// never bound hold reserved entries, not objects.
TEST(context_teardown, passes_over_names_that_were_never_bound) {
  for (driver_kind driver : {driver_kind::spanpipe, driver_kind::lanepipe}) {
    driver_context context(driver);
    GLuint framebuffers[2] = {}, textures[2] = {};
    gl().GenFramebuffers(2, framebuffers);
    gl().GenTextures(2, textures);
    gl().BindTexture(GL_TEXTURE_2D, textures[1]);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
    gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
    EXPECT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
  }
}

}  // namespace
}  // namespace brelind
