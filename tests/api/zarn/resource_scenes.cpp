// GL scenes on zarn that update and commit the storage of buffers and textures between draws: their pixels against
// lanepipe's on the CPU Vulkan device, and on every device the validation layer, synchronisation included, silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "support/vulkan/vulkan_device.h"
#include "zarn/scene_fixture.h"

namespace brelind {
namespace {

// A vertex buffer that a draw has read is rewritten in place before the next draw, as programs that stream their
// geometry do, in the same batch or after a flush: the copy into it waits for the first draw's reads. The buffer is
// large enough that writes to it go through a copy.
TEST_F(zarn_scenes, a_vertex_buffer_rewritten_between_draws) {
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "after a flush" : "in one batch");
    expect_same_pixels([flushed] {
      clear_to(0, 0, 0);
      std::vector<float> left(4096);
      const float corners[] = {-0.9f, -0.9f, -0.1f, -0.9f, -0.9f, 0.9f, -0.1f, 0.9f};
      std::copy(std::begin(corners), std::end(corners), left.begin());
      const float right[] = {0.1f, -0.9f, 0.9f, -0.9f, 0.1f, 0.5f, 0.9f, 0.5f};
      GLuint buffer = 0;
      glGenBuffers(1, &buffer);
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(left.size() * sizeof(float)), left.data(), GL_DYNAMIC_DRAW);
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(2, GL_FLOAT, 0, nullptr);
      glColor4f(1, 0.5f, 0, 1);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      if (flushed) glFlush();
      glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof right, right);
      glColor4f(0, 0.5f, 1, 1);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glDisableClientState(GL_VERTEX_ARRAY);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glDeleteBuffers(1, &buffer);
    });
  }
}

// A vertex buffer that every draw reads whole is rewritten a few ranges at a time after each draw, frame after frame,
// each frame begun once the last has finished, as programs that animate part of a mesh do: the copies wait for the
// draw of their own frame, which reads the buffer again once the work that wrote it last has ended.
TEST_F(zarn_scenes, a_vertex_buffer_rewritten_in_ranges_between_draws) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const float first[] = {-0.9f, -0.9f, -0.1f, -0.9f, -0.5f, 0.9f};
    const float second[] = {0.1f, -0.9f, 0.9f, -0.9f, 0.5f, 0.5f};
    constexpr size_t triangles = 3600, floats_per_triangle = std::size(first);
    std::vector<float> mesh(triangles * floats_per_triangle);
    for (size_t i = 0; i < mesh.size(); ++i) mesh[i] = first[i % floats_per_triangle];
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.size() * sizeof(float)), mesh.data(), GL_STATIC_DRAW);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, nullptr);
    glColor4f(1, 0.5f, 0, 1);
    std::vector<float> update(triangles / 6 * floats_per_triangle);
    for (size_t i = 0; i < update.size(); ++i) update[i] = second[i % floats_per_triangle];
    const GLsizeiptr range = GLsizeiptr(update.size() * sizeof(float)), stride = 2 * range;
    for (int frame = 0; frame < 3; ++frame) {
      glFinish();
      glClear(GL_COLOR_BUFFER_BIT);
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(triangles * 3));
      for (GLintptr offset = 0; offset + range <= GLsizeiptr(mesh.size() * sizeof(float)); offset += stride)
        glBufferSubData(GL_ARRAY_BUFFER, offset, range, update.data());
    }
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(triangles * 3));
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
  });
}

// A sparse texture reports the levels that the device tiles apart from its mip tail (the mock device puts them all
// in the tail), and commits and gives back one page of its first level; the CPU device offers no sparse textures.
TEST_F(zarn_scenes, a_sparse_texture_commits_one_page) {
  constexpr GLsizei texture_levels = 3;
  bool offered = false;
  GLint levels = -1;
  draw_on("zarn", [&] {
    // The extension list that has_extension reads comes with GL 3.0, long before sparse textures.
    constexpr int listed_from = 3;
    offered = std::atoi(reinterpret_cast<const char*>(glGetString(GL_VERSION))) >= listed_from &&
              has_extension("GL_ARB_sparse_texture");
    if (!offered) return;
    GLint page_width = 0, page_height = 0;
    glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_VIRTUAL_PAGE_SIZE_X_ARB, 1, &page_width);
    glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_VIRTUAL_PAGE_SIZE_Y_ARB, 1, &page_height);
    ASSERT_GT(page_width, 0);
    ASSERT_GT(page_height, 0);
    constexpr GLsizei pages_across = 4;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SPARSE_ARB, GL_TRUE);
    glTexStorage2D(GL_TEXTURE_2D, texture_levels, GL_RGBA8, pages_across * page_width, pages_across * page_height);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_NUM_SPARSE_LEVELS_ARB, &levels);
    glTexPageCommitmentARB(GL_TEXTURE_2D, 0, 0, 0, 0, page_width, page_height, 1, GL_TRUE);
    glFinish();
    glTexPageCommitmentARB(GL_TEXTURE_2D, 0, 0, 0, 0, page_width, page_height, 1, GL_FALSE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
  });
  if (!offered) GTEST_SKIP() << "zarn offers no sparse textures on this device";
  EXPECT_GE(levels, 0);
  EXPECT_LE(levels, texture_levels);
}

// A texture that a draw samples becomes an attachment that is cleared, and is deleted with its framebuffer; then a
// second texture the same, in one batch. Each one's clear finds it in the layout that its sampling left.
TEST_F(zarn_scenes, sampled_textures_cleared_as_attachments_and_deleted) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const uint8_t texels[] = {255, 128, 0, 255};
    for (int round = 0; round < 2; ++round) {
      GLuint texture = 0, framebuffer = 0;
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
      glEnable(GL_TEXTURE_2D);
      rectangle(round ? 0.1f : -0.9f, -0.9f, round ? 0.9f : -0.1f, 0.9f);
      glDisable(GL_TEXTURE_2D);
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      glClearColor(0, 1, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glBindTexture(GL_TEXTURE_2D, 0);
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteTextures(1, &texture);
    }
  });
}

// A texture that one context samples while another renders into it; the one that rendered is destroyed, and the
// first samples it again: the destruction leaves the texture in the layout that its tracking says, so that the
// sampling context's barriers start from there.
TEST_F(zarn_scenes, a_texture_rendered_by_a_destroyed_context_is_sampled_by_another) {
  constexpr GLsizei texture_size = 8;
  scoped_environment environment;
  egl_session session(headless_display(environment), "zarn");
  const EGLDisplay display = session.display();
  const EGLConfig config = session.config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT);
  ASSERT_TRUE(config);
  const EGLint extent[] = {EGL_WIDTH, scene_size, EGL_HEIGHT, scene_size, EGL_NONE};
  const EGLSurface surface = eglCreatePbufferSurface(display, config, extent);
  ASSERT_NE(surface, EGL_NO_SURFACE);
  eglBindAPI(EGL_OPENGL_API);
  const EGLContext sampler = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  const EGLContext renderer = eglCreateContext(display, config, sampler, nullptr);
  ASSERT_NE(sampler, EGL_NO_CONTEXT);
  ASSERT_NE(renderer, EGL_NO_CONTEXT);
  const auto sample_texture = [] {
    clear_to(0, 0, 0);
    glEnable(GL_TEXTURE_2D);
    rectangle(-1, -1, 1, 1);
    glDisable(GL_TEXTURE_2D);
  };

  ASSERT_TRUE(eglMakeCurrent(display, surface, surface, sampler));
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture_size, texture_size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glViewport(0, 0, scene_size, scene_size);
  sample_texture();  // the texture stays bound here
  glFinish();

  ASSERT_TRUE(eglMakeCurrent(display, surface, surface, renderer));
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glViewport(0, 0, texture_size, texture_size);
  clear_to(0, 1, 0);
  glColor4f(0, 0, 1, 1);
  rectangle(-1, -1, 0, 1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, renderer);

  ASSERT_TRUE(eglMakeCurrent(display, surface, surface, sampler));
  sample_texture();
  pixels drawn(size_t(scene_size * scene_size * 4));
  glReadPixels(0, 0, scene_size, scene_size, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteTextures(1, &texture);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, sampler);
  eglDestroySurface(display, surface);

  if (vulkan_device_returns_no_data()) return;  // the mock device draws nothing
  constexpr uint8_t blue[] = {0, 0, 255, 255}, green[] = {0, 255, 0, 255};
  int differing = 0;
  for (int y = 0; y < scene_size; ++y)
    for (int x = 0; x < scene_size; ++x) {
      const uint8_t* texel = &drawn[size_t(y * scene_size + x) * 4];
      const uint8_t* expected = x < scene_size / 2 ? blue : green;
      if (!std::equal(expected, expected + 4, texel) && differing++ < 8)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int(texel[0]) << ", " << int(texel[1]) << ", "
                      << int(texel[2]) << ", " << int(texel[3]);
    }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace brelind
