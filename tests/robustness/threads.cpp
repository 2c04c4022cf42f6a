#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "contexts.h"

namespace brelind {
namespace {

constexpr int thread_count = 8, rounds = 3;

// Runs `body` on eight threads at once and counts the rounds in which it failed.
int failures_on_eight_threads(auto body) {
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < thread_count; ++thread)
    threads.emplace_back([&] {
      for (int round = 0; round < rounds; ++round) failures += !body();
      eglReleaseThread();
    });
  for (std::thread& thread : threads) thread.join();
  return failures;
}

using eight_threads = each_driver;

TEST_P(eight_threads, with_contexts_of_their_own_create_draw_and_destroy) {
  EXPECT_EQ(failures_on_eight_threads([&] {
              const pbuffer_context target(*session_);
              return target.is_valid() && target.make_current() && draws_the_triangle(triangle_scene(shading::glsl_es));
            }),
            0);
}

TEST_P(eight_threads, with_shared_contexts_create_draw_and_destroy) {
  const pbuffer_context root(*session_);
  ASSERT_TRUE(root.is_valid() && root.make_current());
  std::vector<uint8_t> contents(4096);
  for (size_t index = 0; index < contents.size(); ++index) contents[index] = uint8_t(index * 7);
  GLuint shared_buffer = 0;
  glGenBuffers(1, &shared_buffer);
  glBindBuffer(GL_COPY_READ_BUFFER, shared_buffer);
  glBufferData(GL_COPY_READ_BUFFER, GLsizeiptr(contents.size()), contents.data(), GL_STATIC_DRAW);
  glFinish();
  ASSERT_TRUE(eglMakeCurrent(root.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));

  // Each makes programs and buffers of its own in the shared tables, and reads the root's buffer meanwhile.
  EXPECT_EQ(failures_on_eight_threads([&] {
              const pbuffer_context target(*session_, root.context);
              if (!target.is_valid() || !target.make_current()) return false;
              const bool drawn = draws_the_triangle(triangle_scene(shading::glsl_es));
              // A mapping belongs to the buffer, not to the context, so each thread copies the shared buffer into
              // one of its own and maps that.
              const GLsizeiptr size = GLsizeiptr(contents.size());
              GLuint own_buffer = 0;
              glGenBuffers(1, &own_buffer);
              glBindBuffer(GL_COPY_WRITE_BUFFER, own_buffer);
              glBufferData(GL_COPY_WRITE_BUFFER, size, nullptr, GL_STREAM_READ);
              glBindBuffer(GL_COPY_READ_BUFFER, shared_buffer);
              glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, size);
              const void* mapped = glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, size, GL_MAP_READ_BIT);
              const bool read = mapped && std::memcmp(mapped, contents.data(), contents.size()) == 0;
              glUnmapBuffer(GL_COPY_WRITE_BUFFER);
              glDeleteBuffers(1, &own_buffer);
              return drawn && read && glGetError() == GL_NO_ERROR;
            }),
            0);
}

INSTANTIATE_TEST_SUITE_P(drivers, eight_threads, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
