/*
 * Checks that EGL images carry texels between two contexts that share no objects, and that a
 * source already shown by a live image is refused. A test fills a texture in one context, makes an
 * image of it, then switches to the other context and gives the image's storage to a texture and a
 * renderbuffer. Pixels come back through a temporary framebuffer object. Names belong to the
 * context that made them, so the right one must be current, or be passed to eglCreateImage, at
 * each step.
 */
#include <array>

#include "egl_fixture.h"

namespace brelind {
namespace {

// Owns two OpenGL 3.2 contexts created without a share context, so that an image is the only way
// for texels to pass from one to the other. They have no config and are bound without surfaces.
// The destructor releases the current context first, since destroying a current one is deferred.
struct context_pair {
  EGLDisplay display;
  EGLContext from, to;

  explicit context_pair(EGLDisplay display) : display(display) {
    // The bound API is state of the thread, and eglCreateContext would otherwise make OpenGL ES
    // contexts, the default.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
    from = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, version);
    to = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, version);
  }
  ~context_pair() {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, from);
    eglDestroyContext(display, to);
  }
};

constexpr int size = 4;

// Each texel differs, so a shifted or flipped picture does not compare equal: the first is {0,
// 255, 7, 255} and the last, with i = 15, is {240, 15, 7, 255}.
std::array<rgba8, size * size> gradient() {
  std::array<rgba8, size * size> texels;
  for (int i = 0; i < size * size; ++i) texels[i] = {uint8_t(16 * i), uint8_t(255 - 16 * i), 7, 255};
  return texels;
}

// A new 2D texture whose level 0 holds the texels, bound.
GLuint bind_texture_of(const std::array<rgba8, size * size>& texels) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return texture;
}

// What the bound texture or renderbuffer holds, read through a framebuffer object.
picture read_attached(GLenum attachment_target, GLuint name) {
  GLuint framebuffer;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // Textures and renderbuffers have separate name spaces, so the number alone does not tell which
  // object is meant.
  if (attachment_target == GL_RENDERBUFFER)
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, name);
  else
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  picture read = read_picture(size, size);
  // Deleting the bound framebuffer object puts the binding back to 0, so none stays bound for the
  // caller.
  glDeleteFramebuffers(1, &framebuffer);
  return read;
}

using images = each_driver;

TEST_P(images, carry_a_texture_to_a_context_that_shares_nothing_with_its_own) {
  const EGLDisplay display = session_->display();
  const context_pair contexts(display);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, contexts.from));
  ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  const auto texels = gradient();
  const GLuint texture = bind_texture_of(texels);
  // The default filter wants mipmaps, and without them a texture with level 0 alone would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

  EXPECT_EQ(
      eglCreateImage(display, contexts.from, EGL_GL_TEXTURE_2D, EGLClientBuffer(uintptr_t(texture + 100)), nullptr),
      EGL_NO_IMAGE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER) << "no such texture";
  const EGLImage image =
      eglCreateImage(display, contexts.from, EGL_GL_TEXTURE_2D, EGLClientBuffer(uintptr_t(texture)), nullptr);
  ASSERT_NE(image, EGL_NO_IMAGE) << std::hex << eglGetError();

  // From here the name in texture means nothing to the current context; only the image handle
  // leads to the texels.
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, contexts.to));
  // Despite the name, both objects take the image's own storage: copies[0] is a texture and
  // copies[1] a renderbuffer.
  GLuint copies[2];
  glGenTextures(1, &copies[0]);
  glBindTexture(GL_TEXTURE_2D, copies[0]);
  glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, image);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(read_attached(GL_TEXTURE_2D, copies[0]).pixels, std::vector(texels.begin(), texels.end()));
  glGenRenderbuffers(1, &copies[1]);
  glBindRenderbuffer(GL_RENDERBUFFER, copies[1]);
  glEGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, image);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(read_attached(GL_RENDERBUFFER, copies[1]).pixels, std::vector(texels.begin(), texels.end()));

  EXPECT_TRUE(eglDestroyImage(display, image));
  // The handle became invalid with the first call, so a second destruction has to report an error.
  EXPECT_FALSE(eglDestroyImage(display, image));
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
}

// A texture level or renderbuffer that a live image shows is an EGLImage sibling, which cannot be made the source of
// another image; other levels can, and so can the level again once its images are gone.
TEST_P(images, refuse_a_second_image_of_what_an_image_already_shows) {
  const EGLDisplay display = session_->display();
  const context_pair contexts(display);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, contexts.from));
  ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  const auto texels = gradient();
  const GLuint texture = bind_texture_of(texels);
  // Builds the 2x2 and 1x1 levels from the 4x4 one, so that level 1 exists as a source of its own.
  glGenerateMipmap(GL_TEXTURE_2D);
  // Makes an image of one texture level or of a renderbuffer. A renderbuffer has no levels, so its
  // attribute list is null and the level argument is ignored.
  const auto image_of = [&](EGLContext context, EGLenum target, GLuint name, EGLAttrib level) {
    const EGLAttrib attributes[] = {EGL_GL_TEXTURE_LEVEL, level, EGL_NONE};
    return eglCreateImage(display, context, target, EGLClientBuffer(uintptr_t(name)),
                          target == EGL_GL_RENDERBUFFER ? nullptr : attributes);
  };
  const EGLImage base = image_of(contexts.from, EGL_GL_TEXTURE_2D, texture, 0);
  ASSERT_NE(base, EGL_NO_IMAGE) << std::hex << eglGetError();
  EXPECT_EQ(image_of(contexts.from, EGL_GL_TEXTURE_2D, texture, 0), EGL_NO_IMAGE);
  // eglGetError reports on the latest EGL call and then resets, so it has to follow the refused
  // creation directly.
  EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS) << "the same level again";
  const EGLImage second_level = image_of(contexts.from, EGL_GL_TEXTURE_2D, texture, 1);
  EXPECT_NE(second_level, EGL_NO_IMAGE) << "another level, " << std::hex << eglGetError();

  // Textures and renderbuffers given the image's storage are its siblings too.
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, contexts.to));
  GLuint sibling_texture, sibling_renderbuffer;
  glGenTextures(1, &sibling_texture);
  glBindTexture(GL_TEXTURE_2D, sibling_texture);
  glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, base);
  glGenRenderbuffers(1, &sibling_renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, sibling_renderbuffer);
  glEGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, base);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // The siblings were made in the second context, so that context is passed along with their
  // names.
  EXPECT_EQ(image_of(contexts.to, EGL_GL_TEXTURE_2D, sibling_texture, 0), EGL_NO_IMAGE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS) << "a texture of the image";
  EXPECT_EQ(image_of(contexts.to, EGL_GL_RENDERBUFFER, sibling_renderbuffer, 0), EGL_NO_IMAGE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS) << "a renderbuffer of the image";

  // The sibling texture and renderbuffer still exist after this, so the success below shows that
  // live images, not leftover siblings, block a new one.
  EXPECT_TRUE(eglDestroyImage(display, base));
  EXPECT_TRUE(eglDestroyImage(display, second_level));
  // The original texture belongs to the first context, which is made current again before its
  // level is used.
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, contexts.from));
  const EGLImage again = image_of(contexts.from, EGL_GL_TEXTURE_2D, texture, 0);
  EXPECT_NE(again, EGL_NO_IMAGE) << "once the images are gone, " << std::hex << eglGetError();
  EXPECT_TRUE(eglDestroyImage(display, again));
}

INSTANTIATE_TEST_SUITE_P(drivers, images, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
