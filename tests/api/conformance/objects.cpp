// Objects whose effects are seen only through other calls: queries, samplers, buffer copies and mappings, and syncs.

#include <cstring>
#include <vector>

#include "conformance_context.h"

namespace brelind {
namespace {

// Exercises GL objects by setting them up, issuing draws or buffer commands, and comparing what GL
// then reports or holds with known values. The drawing tests build a covering program and draw
// through cover(), then judge the outcome from a query result or the pixel returned by centre().
// The buffer test reads its data back through contents(), which maps the buffer, so no other
// mapping of it may be open at that point. State such as enables, bindings and the pending GL
// error carries over from one step to the next, so the order of calls inside each test matters.
class objects : public on_each_context {
 protected:
  GLuint plain_program() const {
    return covering_program(R"(
out vec4 result;
void main() { result = vec4(1.0); })");
  }
};

TEST_P(objects, count_samples_that_pass_in_an_occlusion_query) {
  const GLuint program = plain_program();
  glUseProgram(program);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_DEPTH_TEST);
  glClearDepthf(1);
  struct {
    GLenum target;
    int scissor_size;
    GLuint expected;
  } const cases[] = {{GL_ANY_SAMPLES_PASSED, 4, GL_TRUE},
                     {GL_ANY_SAMPLES_PASSED, 0, GL_FALSE},
                     {GL_ANY_SAMPLES_PASSED_CONSERVATIVE, 4, GL_TRUE}};
  for (const auto& row : cases) {
    // glClear obeys the scissor box, so the box is widened before the depth clear. The clear is
    // needed per row: under the default GL_LESS test, depth left by an earlier draw would reject a
    // second draw at the same depth.
    glScissor(0, 0, 32, 32);
    glClear(GL_DEPTH_BUFFER_BIT);
    glScissor(0, 0, row.scissor_size, row.scissor_size);
    GLuint query;
    glGenQueries(1, &query);
    glBeginQuery(row.target, query);
    cover();
    glEndQuery(row.target);
    // Starts at 99, neither GL_TRUE nor GL_FALSE, so a query that writes nothing cannot pass.
    // Asking for GL_QUERY_RESULT waits until the result is available.
    GLuint result = 99;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &result);
    EXPECT_EQ(result, row.expected) << std::hex << row.target << " over " << row.scissor_size;
    glDeleteQueries(1, &query);
  }
  // GL_SAMPLES_PASSED is not part of core OpenGL ES, which only offers the yes-or-no targets
  // above.
  if (!kind().is_es()) {
    // The exact count: the pixels of the scissor box.
    glScissor(0, 0, 32, 32);
    glClear(GL_DEPTH_BUFFER_BIT);
    glScissor(0, 0, 3, 5);
    GLuint query;
    glGenQueries(1, &query);
    glBeginQuery(GL_SAMPLES_PASSED, query);
    cover();
    glEndQuery(GL_SAMPLES_PASSED);
    GLuint samples = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &samples);
    // 3 x 5 pixels at one sample each give 15.
    EXPECT_EQ(samples, 15u);
    glDeleteQueries(1, &query);
  }
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

// A sampler bound to a unit overrides the sampling state of the texture on that unit, and unbinding it restores it.
TEST_P(objects, let_a_bound_sampler_override_the_textures_own_sampling_state) {
  const rgba8 texels[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  // The default minifying filter uses mipmaps, and with only level 0 uploaded the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const GLuint program = covering_program(R"(
uniform sampler2D image;
out vec4 result;
void main() { result = texture(image, vec2(0.5)); })");
  glUseProgram(program);
  cover();
  EXPECT_EQ(centre(), (rgba8{255, 255, 255, 255}));  // nearest: the texel above and right of the centre
  GLuint sampler;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindSampler(0, sampler);
  cover();
  // At the centre the four texels weigh equally: each colour channel is 255 in two of them, so 510
  // / 4 = 127.5, which may round either way.
  EXPECT_TRUE(near(centre(), {128, 128, 128, 255}));
  glBindSampler(0, 0);
  cover();
  EXPECT_EQ(centre(), (rgba8{255, 255, 255, 255}));
  GLint filter = 0;
  glGetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &filter);
  EXPECT_EQ(filter, GL_LINEAR);
  glDeleteSamplers(1, &sampler);
  glDeleteProgram(program);
  glDeleteTextures(1, &texture);
}

// Returns zeros if the mapping fails, which the callers' comparisons then expose, since they
// expect nonzero bytes.
std::vector<unsigned char> contents(GLenum target, size_t size) {
  std::vector<unsigned char> bytes(size);
  if (const void* mapped = glMapBufferRange(target, 0, GLsizeiptr(size), GL_MAP_READ_BIT)) {
    std::memcpy(bytes.data(), mapped, size);
    glUnmapBuffer(target);
  }
  return bytes;
}

TEST_P(objects, copy_and_map_buffer_ranges) {
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  const unsigned char source[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  glBindBuffer(GL_COPY_READ_BUFFER, buffers[0]);
  glBufferData(GL_COPY_READ_BUFFER, sizeof source, source, GL_STATIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, buffers[1]);
  glBufferData(GL_COPY_WRITE_BUFFER, sizeof source, nullptr, GL_STATIC_DRAW);
  // The fill value 0xEE does not occur in the source, so bytes the copy leaves alone stay
  // recognisable.
  glBufferSubData(GL_COPY_WRITE_BUFFER, 0, sizeof source, std::vector<unsigned char>(16, 0xEE).data());
  // Reads from offset 4 and writes at offset 8, so source bytes 4 to 7 land in bytes 8 to 11.
  glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 4, 8, 4);
  const std::vector<unsigned char> copied = contents(GL_COPY_WRITE_BUFFER, 16);
  EXPECT_EQ(copied, (std::vector<unsigned char>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 4, 5, 6, 7, 0xEE, 0xEE,
                                                0xEE, 0xEE}));
  // Overlapping ranges of one buffer are refused.
  glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_READ_BUFFER, 0, 2, 4);
  // Bytes 0-3 and 2-5 share 2 and 3. Reading the error also clears it, so the final check covers
  // only later calls.
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_VALUE));

  // An explicitly flushed write mapping keeps what was flushed.
  auto* mapped = static_cast<unsigned char*>(
      glMapBufferRange(GL_COPY_WRITE_BUFFER, 2, 4, GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT));
  ASSERT_TRUE(mapped);
  GLint is_mapped = 0, offset = -1, length = -1;
  glGetBufferParameteriv(GL_COPY_WRITE_BUFFER, GL_BUFFER_MAPPED, &is_mapped);
  glGetBufferParameteriv(GL_COPY_WRITE_BUFFER, GL_BUFFER_MAP_OFFSET, &offset);
  glGetBufferParameteriv(GL_COPY_WRITE_BUFFER, GL_BUFFER_MAP_LENGTH, &length);
  EXPECT_EQ(is_mapped, GL_TRUE);
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(length, 4);
  std::memset(mapped, 0x11, 4);
  // The flush offset counts from the start of the mapping, so 0 to 3 here means bytes 2 to 5 of
  // the buffer.
  glFlushMappedBufferRange(GL_COPY_WRITE_BUFFER, 0, 4);
  EXPECT_EQ(glUnmapBuffer(GL_COPY_WRITE_BUFFER), GL_TRUE);
  const std::vector<unsigned char> written = contents(GL_COPY_WRITE_BUFFER, 8);
  EXPECT_EQ(written, (std::vector<unsigned char>{0xEE, 0xEE, 0x11, 0x11, 0x11, 0x11, 0xEE, 0xEE}));
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteBuffers(2, buffers);
}

TEST_P(objects, signal_a_fence_once_the_commands_before_it_are_done) {
  const GLuint program = plain_program();
  glUseProgram(program);
  cover();
  const GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  ASSERT_TRUE(fence);
  EXPECT_TRUE(glIsSync(fence));
  // The flush bit submits the fence itself; otherwise the wait could run out its timeout of 5
  // seconds, given in nanoseconds.
  const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 5'000'000'000);
  EXPECT_TRUE(waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED) << std::hex << waited;
  GLint status = 0;
  glGetSynciv(fence, GL_SYNC_STATUS, 1, nullptr, &status);
  EXPECT_EQ(status, GL_SIGNALED);
  // A server-side wait accepts only zero flags and GL_TIMEOUT_IGNORED; it returns no value, so the
  // glGetError check below covers it.
  glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
  glDeleteSync(fence);
  EXPECT_FALSE(glIsSync(fence));
  EXPECT_EQ(centre(), (rgba8{255, 255, 255, 255}));
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

INSTANTIATE_ON_EACH_CONTEXT(objects);

}  // namespace
}  // namespace brelind
