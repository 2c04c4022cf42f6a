// Framebuffer objects as render targets: attachments of several formats, draw buffers, clears of each type, blits
// and multisample resolves.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "conformance_context.h"
#include "examples/common/picture.h"
#include "examples/common/program.h"

namespace brelind {

namespace {

// Draws, clears and blits into small off-screen surfaces, then reads pixels back and compares them
// with values worked out by hand or in exact integer arithmetic. The fixture binds one framebuffer
// in SetUp and notes the textures and renderbuffers that its helpers create, so that TearDown can
// delete them together. The attaching helper works on whichever framebuffer is bound at the time,
// so a test that uses a second one has to switch the binding first. Blitting tests bind the read
// and the draw side separately, and must move the read side to the destination before they look at
// the result.
constexpr int size = 8;

class framebuffers : public on_each_context {
 protected:
  void SetUp() override {
    on_each_context::SetUp();
    // A fatal assertion in the base SetUp returns only from the base, so it has to be looked for
    // here before any GL call is made.
    if (HasFatalFailure()) return;
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  }
  // Runs even after SetUp has returned early. The name 0 and a count of 0 are both ignored by the
  // delete calls, so nothing has to be tested first. The GL objects go before the base is torn
  // down, the reverse of the order in SetUp.
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(GLsizei(textures_.size()), textures_.data());
    glDeleteRenderbuffers(GLsizei(renderbuffers_.size()), renderbuffers_.data());
    on_each_context::TearDown();
  }

  // Attaches to the framebuffer now bound for drawing and replaces what was on that attachment
  // point; the replaced texture lives on in `textures_` until TearDown. The new texture stays
  // bound to GL_TEXTURE_2D on return, which the clipped blit test relies on to upload its texels.
  GLuint attach_texture(GLenum attachment, GLenum internal_format, int width = size, int height = size) {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, internal_format, width, height);
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
    textures_.push_back(texture);
    return texture;
  }

  // Only creates the storage; the caller attaches it. The driver may give more samples than
  // `samples` asks for, but not fewer.
  GLuint renderbuffer(GLenum internal_format, int samples, int width = size, int height = size) {
    GLuint renderbuffer;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internal_format, width, height);
    renderbuffers_.push_back(renderbuffer);
    return renderbuffer;
  }

  GLint max_samples() const {
    // Stays 0 if the query fails, which the caller then takes for no multisampling.
    GLint samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    return samples;
  }

  GLuint framebuffer_ = 0;
  // Names made by the helpers for any framebuffer of the test, the second ones included.
  std::vector<GLuint> textures_, renderbuffers_;
};

// What glClearBuffer stores in an attachment of each kind, read back in that kind's own format.
TEST_P(framebuffers, clear_each_kind_of_attachment_with_the_clear_of_its_type) {
  attach_texture(GL_COLOR_ATTACHMENT0, GL_RGBA8);
  attach_texture(GL_COLOR_ATTACHMENT1, GL_RGBA32UI);
  attach_texture(GL_COLOR_ATTACHMENT2, GL_RGBA32I);
  attach_texture(GL_COLOR_ATTACHMENT3, GL_RGBA32F);
  const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
  glDrawBuffers(4, buffers);
  // Fatal, because clears and reads of an incomplete framebuffer would only raise further errors.
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

  const GLfloat unorm[] = {1, 0.5f, 0, 1};
  // 0xFFFFFFFF shows whether the value stays an integer all the way: a 32-bit float would round it
  // to 4294967296.
  const GLuint unsigned_values[] = {7, 0xFFFFFFFF, 0, 42};
  const GLint signed_values[] = {-7, 5, INT32_MIN, 1};
  // -2.5 and 1e10 lie outside [0, 1], so a clamp meant for normalised formats would show.
  const GLfloat float_values[] = {-2.5f, 1e10f, 0.125f, 3};
  // The second argument counts entries of the glDrawBuffers list, not attachments; the two agree
  // here because entry i names attachment i.
  glClearBufferfv(GL_COLOR, 0, unorm);
  glClearBufferuiv(GL_COLOR, 1, unsigned_values);
  glClearBufferiv(GL_COLOR, 2, signed_values);
  glClearBufferfv(GL_COLOR, 3, float_values);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));

  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // 0.5 of 255 is 127.5, which may be stored as 127 or 128, hence a comparison by nearness; the
  // integer and float attachments below are compared exactly.
  EXPECT_TRUE(near(read_pixel(3, 3), {255, 128, 0, 255})) << read_pixel(3, 3);
  GLuint read_unsigned[4] = {};
  glReadBuffer(GL_COLOR_ATTACHMENT1);
  // Integer attachments have to be read with an _INTEGER format; plain GL_RGBA would raise
  // GL_INVALID_OPERATION.
  glReadPixels(3, 3, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, read_unsigned);
  EXPECT_EQ(std::vector<GLuint>(read_unsigned, read_unsigned + 4),
            std::vector<GLuint>(unsigned_values, unsigned_values + 4));
  GLint read_signed[4] = {};
  glReadBuffer(GL_COLOR_ATTACHMENT2);
  glReadPixels(3, 3, 1, 1, GL_RGBA_INTEGER, GL_INT, read_signed);
  EXPECT_EQ(std::vector<GLint>(read_signed, read_signed + 4), std::vector<GLint>(signed_values, signed_values + 4));
  GLfloat read_float[4] = {};
  glReadBuffer(GL_COLOR_ATTACHMENT3);
  glReadPixels(3, 3, 1, 1, GL_RGBA, GL_FLOAT, read_float);
  EXPECT_EQ(std::vector<GLfloat>(read_float, read_float + 4), std::vector<GLfloat>(float_values, float_values + 4));
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

// Each fragment output goes to the attachment that glDrawBuffers names for it; GL_NONE writes nothing.
TEST_P(framebuffers, send_each_fragment_output_to_its_draw_buffer) {
  attach_texture(GL_COLOR_ATTACHMENT0, GL_RGBA8);
  attach_texture(GL_COLOR_ATTACHMENT1, GL_RGBA8);
  attach_texture(GL_COLOR_ATTACHMENT2, GL_RGBA8);
  // Each output has a primary colour of its own, so an output sent to the wrong attachment shows
  // up as the wrong colour.
  const GLuint program = covering_program(R"(
layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;
layout(location = 2) out vec4 third;
void main() {
  first = vec4(1.0, 0.0, 0.0, 1.0);
  second = vec4(0.0, 1.0, 0.0, 1.0);
  third = vec4(0.0, 0.0, 1.0, 1.0);
})");
  glUseProgram(program);
  glViewport(0, 0, size, size);
  // GLES accepts only attachment i or GL_NONE in entry i, so attachment 1 is left out by a gap and
  // not by moving attachment 2 forward.
  const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT2};
  glDrawBuffers(3, buffers);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  cover();
  const rgba8 expected[] = {{255, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 255, 255}};
  for (int i = 0; i < 3; ++i) {
    glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
    EXPECT_EQ(read_pixel(4, 4), expected[i]) << "attachment " << i;
  }
  glDeleteProgram(program);
}

// The four numbers are two corners, not a corner and a size, and a pair in descending order
// mirrors that axis.
struct blit_case {
  const char* what;
  int source[4], destination[4];  // x0, y0, x1, y1
  GLenum filter;
  int x, y;  // a destination pixel
  rgba8 expected;
};

// The source is 8x8, with red on the left half and blue on the right.
constexpr rgba8 red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};

// A destination pixel's centre is mapped back to the source. Mirrored, 2.5 becomes 8 - 2.5 = 5.5,
// which is blue; magnified, 7.5 becomes 3.75, still red; minified, 3.5 becomes 7, blue. The
// filtered pixel is 3/8 red and 5/8 blue, or 96 and 159 of 255. In the last row 4.5 maps to -3.5,
// outside the source, so the cleared zeros must remain.
const blit_case blit_cases[] = {
    {"copied", {0, 0, 8, 8}, {0, 0, 8, 8}, GL_NEAREST, 2, 2, red},
    {"mirrored", {0, 0, 8, 8}, {8, 0, 0, 8}, GL_NEAREST, 2, 2, blue},
    {"magnified", {0, 0, 4, 8}, {0, 0, 8, 8}, GL_NEAREST, 7, 2, red},
    {"minified", {0, 0, 8, 8}, {0, 0, 4, 4}, GL_NEAREST, 3, 1, blue},
    // Pixel 4's centre maps to source x 4.125, five eighths of the way from texel 3's centre to texel 4's.
    {"filtered across the edge", {3, 0, 5, 8}, {0, 0, 8, 8}, GL_LINEAR, 4, 4, {96, 0, 159, 255}},
    {"outside the source, untouched", {-8, 0, 0, 8}, {0, 0, 8, 8}, GL_NEAREST, 4, 4, {0, 0, 0, 0}},
};

TEST_P(framebuffers, blit_rectangles_scaled_mirrored_and_filtered) {
  attach_texture(GL_COLOR_ATTACHMENT0, GL_RGBA8);
  GLuint destination;
  glGenFramebuffers(1, &destination);
  glBindFramebuffer(GL_FRAMEBUFFER, destination);
  // Goes to `destination`, which is bound at this point, not to the fixture's framebuffer.
  attach_texture(GL_COLOR_ATTACHMENT0, GL_RGBA8);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  // The scissor limits glClear to a rectangle, so the two halves can be painted without a shader.
  glEnable(GL_SCISSOR_TEST);
  glClearColor(1, 0, 0, 1);
  glScissor(0, 0, size / 2, size);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 1, 1);
  glScissor(size / 2, 0, size / 2, size);
  glClear(GL_COLOR_BUFFER_BIT);
  // The scissor box also clips blits, so left on it would keep the left half of the destination
  // from being written.
  glDisable(GL_SCISSOR_TEST);

  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination);
  for (const blit_case& row : blit_cases) {
    // Binding GL_FRAMEBUFFER sets both the read and the draw side, so the read side has to be
    // pointed back at the source after the clear. The clear wipes the previous row's picture,
    // without which the row that expects untouched pixels would see old colours.
    glBindFramebuffer(GL_FRAMEBUFFER, destination);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    const int* s = row.source;
    const int* d = row.destination;
    glBlitFramebuffer(s[0], s[1], s[2], s[3], d[0], d[1], d[2], d[3], GL_COLOR_BUFFER_BIT, row.filter);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << row.what;
    // The pixel has to come from the destination; the read side still names the source after the
    // blit.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, destination);
    const rgba8 pixel = read_pixel(row.x, row.y);
    EXPECT_TRUE(near(pixel, row.expected)) << row.what << ": " << pixel << ", not " << row.expected;
  }
  // Its texture is left to TearDown, since attach_texture has noted it.
  glDeleteFramebuffers(1, &destination);
}

// Rectangles that reach past a source of `source_size` square, and some past a destination of `destination_size`,
// magnified, minified and mirrored.
struct clipped_blit_case {
  int source_size, destination_size;
  int source[4], destination[4];  // x0, y0, x1, y1
};

// In the first row 52 source texels cover 130 pixels, 0.4 texel to a pixel, so a source 64 wide
// ends at destination x = 11 + 43 / 0.4 = 118.5, in the middle of a pixel. Clipping the rectangles
// to whole pixels and scaling what is left would therefore shift the texels.
const clipped_blit_case clipped_blit_cases[] = {
    {64, 160, {21, 10, 73, 82}, {11, 43, 141, 151}},    {50, 160, {21, 10, 73, 82}, {11, 43, 141, 151}},
    {64, 128, {21, 10, 73, 82}, {11, 43, 141, 151}},    {64, 160, {73, 82, 21, 10}, {11, 43, 141, 151}},
    {64, 100, {73, 82, 21, 10}, {11, 43, 141, 151}},    {64, 160, {-10, -5, 60, 90}, {5, 3, 45, 50}},
    {64, 160, {-13, 70, 41, -7}, {150, 2, 3, 127}},     {40, 160, {-20, -20, 60, 60}, {0, 0, 157, 143}},
    {40, 90, {-20, -20, 60, 60}, {-30, -10, 157, 143}},
};

// Each destination pixel whose centre maps inside the source takes the texel under that point, by the scale of the
// whole rectangles, and a point on the edge between two texels takes the one after it; what maps outside is left
// undefined.
TEST_P(framebuffers, blit_nearest_texels_by_the_whole_rectangles_when_the_source_is_clipped) {
  GLuint target;
  glGenFramebuffers(1, &target);
  for (const clipped_blit_case& row : clipped_blit_cases) {
    const int destination_size = row.destination_size;
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    // Each row needs surfaces of its own size, so new textures take over the attachment points of
    // both framebuffers.
    attach_texture(GL_COLOR_ATTACHMENT0, GL_RGBA8, destination_size, destination_size);
    const int side = row.source_size;
    // A texel's colour tells its position: red is 4x and green 4y. The largest source is 64 wide,
    // so the top value is 252 and no two texels look alike; the failure message divides by 4 to
    // get the position back.
    std::vector<rgba8> texels(side * side);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) texels[y * side + x] = {std::uint8_t(x * 4), std::uint8_t(y * 4), 0, 255};
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    attach_texture(GL_COLOR_ATTACHMENT0, GL_RGBA8, side, side);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    // Blue with alpha 0 is a colour that no source texel has, so a pixel that the blit wrongly
    // leaves out counts as a mismatch.
    glClearColor(0, 0, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    const int *s = row.source, *d = row.destination;
    glBlitFramebuffer(s[0], s[1], s[2], s[3], d[0], d[1], d[2], d[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));

    glBindFramebuffer(GL_READ_FRAMEBUFFER, target);
    std::vector<rgba8> result(destination_size * destination_size);
    glReadPixels(0, 0, destination_size, destination_size, GL_RGBA, GL_UNSIGNED_BYTE, result.data());
    // The texel under the centre of a destination pixel along one axis, in exact arithmetic, or none when it falls
    // outside the source.
    const auto texel_of = [&](int pixel, int axis) -> std::optional<int> {
      // Numerator and denominator are doubled to keep the half of the pixel centre in integers. In
      // the first row, x = 12 gives 3 * 52 / 260, quotient 0, texel 21; x = 13 gives 5 * 52 / 260
      // = 1 exactly, a point on an edge, which goes to texel 22.
      const long numerator = long(2 * (pixel - d[axis]) + 1) * (s[axis + 2] - s[axis]);
      const long denominator = 2L * (d[axis + 2] - d[axis]);
      const long quotient = numerator / denominator, remainder = numerator % denominator;
      // C++ division truncates towards zero, so one is taken off when the exact quotient is
      // negative and not whole. Mirrored from 73 to 21, the first pixel gives -52 / 260: quotient
      // 0 becomes -1, and 73 - 1 is texel 72, which holds the point 72.8.
      const int texel = s[axis] + int(quotient - ((remainder != 0 && (remainder < 0) != (denominator < 0)) ? 1 : 0));
      return texel >= 0 && texel < side ? std::optional(texel) : std::nullopt;
    };
    int wrong = 0, checked = 0;
    std::string first_wrong;
    // Minimum and maximum put mirrored corners in order, and the bounds keep the loop inside
    // `result` when the rectangle reaches past the surface, as from -30 to 157 on one 90 wide.
    for (int y = std::max(std::min(d[1], d[3]), 0); y < std::min(std::max(d[1], d[3]), destination_size); ++y)
      for (int x = std::max(std::min(d[0], d[2]), 0); x < std::min(std::max(d[0], d[2]), destination_size); ++x) {
        const std::optional<int> sx = texel_of(x, 0), sy = texel_of(y, 1);
        if (!sx || !sy) continue;
        ++checked;
        const rgba8 got = result[y * destination_size + x], wanted = texels[*sy * side + *sx];
        // The post-increment counts each mismatch but is zero only at the first, so the message
        // describes that one.
        if (got != wanted && !wrong++)
          first_wrong = std::to_string(x) + ", " + std::to_string(y) + " is texel " + std::to_string(got.r / 4) + ", " +
                        std::to_string(got.g / 4) + ", not " + std::to_string(*sx) + ", " + std::to_string(*sy);
      }
    // Without this a row whose pixels all map outside the source would pass with nothing compared.
    EXPECT_GT(checked, 0);
    EXPECT_EQ(wrong, 0) << "into " << destination_size << " from " << s[0] << ", " << s[1] << ", " << s[2] << ", "
                        << s[3] << " of " << side << ": of " << checked << " pixels, first " << first_wrong;
  }
  glDeleteFramebuffers(1, &target);
}

TEST_P(framebuffers, resolve_a_multisampled_edge_to_the_mean_of_its_samples) {
  if (max_samples() < 4) GTEST_SKIP() << "the driver renders no multisampled surface";
  const GLuint multisampled = renderbuffer(GL_RGBA8, 4);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, multisampled);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  // A triangle whose edge runs through pixel centres' diagonals covers some samples of the pixels that it crosses.
  const std::string vertex = shader_header() + R"(
void main() {
  vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0));
  gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
})";
  const std::string fragment = shader_header() + R"(
out vec4 result;
void main() { result = vec4(1.0); })";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  glViewport(0, 0, size, size);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  cover();

  GLuint resolved;
  glGenFramebuffers(1, &resolved);
  // Only the draw side moves, so the texture below is attached through GL_DRAW_FRAMEBUFFER while
  // the multisampled surface can still be bound for reading.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, size, size);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  // Source and destination rectangles are equal because a resolving blit cannot scale.
  glBlitFramebuffer(0, 0, size, size, 0, 0, size, size, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved);
  EXPECT_EQ(read_pixel(6, 1), (rgba8{255, 255, 255, 255}));  // inside
  EXPECT_EQ(read_pixel(1, 6), (rgba8{0, 0, 0, 255}));        // outside
  // With four samples, one to three covered give about 64, 128 or 191. The bounds of 20 and 235
  // shut out a pixel that took one side only, and still hold for eight samples, where the extremes
  // are about 32 and 223.
  const rgba8 edge = read_pixel(3, 3);                       // on the diagonal: some samples of each
  EXPECT_GT(edge.r, 20);
  EXPECT_LT(edge.r, 235);
  // A multisampled read framebuffer is not read directly.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  rgba8 pixel;
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
  // The error is the expected outcome here, and asking for it also clears it.
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_OPERATION));
  // Made without attach_texture, so TearDown does not know of it.
  glDeleteTextures(1, &texture);
  glDeleteFramebuffers(1, &resolved);
  glDeleteProgram(program);
}

INSTANTIATE_ON_EACH_CONTEXT(framebuffers);

}  // namespace
}  // namespace brelind
