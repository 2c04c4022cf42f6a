// Clears, glDrawPixels, glCopyPixels and glBitmap on each driver, with the write masks, scissors, pixel-transfer
// operations and zoom that decide which pixels they reach, read back against what GL says.
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/picture.h"
#include "examples/common/program.h"

namespace brelind {

// Readable failures.
static std::ostream& operator<<(std::ostream& out, const rgba8& c) {
  // The channels are bytes, which a stream would print as characters, hence the casts.
  return out << '(' << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ')';
}

namespace {

constexpr int SIZE = 16;

// Gives each test a 16 by 16 pbuffer with colour and stencil cleared to 0 and depth to 1. Tests
// put back the masks, zoom and transfer state they change before reading, since those can alter
// later clears, draws or reads.
class pixel_rectangles : public each_driver {
 protected:
  void SetUp() override {
    each_driver::SetUp();
    ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(SIZE));
    glViewport(0, 0, SIZE, SIZE);
    // Rows are packed without padding: the glyphs below have one byte per row, and the default
    // alignment of 4 would read past them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }

  void TearDown() override {
    // Without a context there is no GL error to ask for. With one, each test also fails on an
    // error that it left behind.
    if (context_ != EGL_NO_CONTEXT) EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    each_driver::TearDown();
  }

  // Fragments pass where their depth is below that of the buffer, cleared to 0.5.
  static void test_depth_below_half() {
    // Leaves the depth test on and the clear depth at 0.5. The tests turn the depth test off once
    // they have drawn.
    glClearDepth(0.5);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
  }
};

// A framebuffer of two RGBA8 textures as colour attachments 0 and 1, bound while it lives.
class two_colour_attachments {
 public:
  // Needs a current context. The textures have undefined contents, so the tests clear or draw
  // before they read.
  two_colour_attachments() {
    glGenTextures(2, textures_);
    for (GLuint texture : textures_) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, SIZE, SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[0], 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, textures_[1], 0);
  }
  two_colour_attachments(const two_colour_attachments&) = delete;
  ~two_colour_attachments() {
    // Deleting a framebuffer that is still bound binds the default one again, so this also holds
    // when a test ends early.
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(2, textures_);
  }

 private:
  GLuint textures_[2] = {}, framebuffer_ = 0;
};

struct expected_color {
  int x, y;
  rgba8 color;
};

// Reads from the current read buffer, so tests with several attachments choose that first.
void expect_colors(std::initializer_list<expected_color> pixels) {
  for (const auto& [x, y, color] : pixels) EXPECT_EQ(read_pixel(x, y), color) << "at " << x << ", " << y;
}

GLuint depth_at(int x, int y) {
  GLuint depth = 0;
  glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, &depth);
  // GL spreads the depth over the 32 bits of the integer; the upper 24 hold the stored value, so
  // that the far plane reads as 0xffffff.
  return depth >> 8;  // 24 bits
}

GLubyte stencil_at(int x, int y) {
  GLubyte stencil = 0;
  glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
  return stencil;
}

// --- clears ---

TEST_P(pixel_rectangles, clear_masks_and_scissor) {
  glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
  glClear(GL_COLOR_BUFFER_BIT);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  glEnable(GL_SCISSOR_TEST);
  // Covers x from 4 to 11 and y from 2 to 7. The checks below take two opposite corners and the
  // pixels just outside each side.
  glScissor(4, 2, 8, 6);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // 0.2, 0.4, 0.6 and 0.8 of 255 are 51, 102, 153 and 204. The second clear may write red and
  // blue, which become 255, while green and alpha keep the first clear's values.
  const rgba8 kept{51, 102, 153, 204}, masked{255, 102, 255, 204};
  expect_colors({{4, 2, masked}, {11, 7, masked}, {3, 2, kept}, {12, 7, kept}, {4, 8, kept}, {4, 1, kept}});
}

TEST_P(pixel_rectangles, clear_stencil_mask_with_depth) {
  glClearStencil(0xf0);
  glClear(GL_STENCIL_BUFFER_BIT);
  glClearDepth(0.25);
  glClearStencil(0x3c);
  glStencilMask(0x0f);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 8, SIZE);
  // Both are cleared in one call, where the stencil mask must limit the stencil and leave the
  // depth alone.
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glStencilMask(0xff);
  // The high half stays from 0xf0 and the low half comes from 0x3c: 0xf0 | 0x0c is 0xfc.
  EXPECT_EQ(stencil_at(2, 2), 0xfc);
  EXPECT_EQ(stencil_at(10, 2), 0xf0);
  EXPECT_NEAR(double(depth_at(2, 2)), 0.25 * 0xffffff, 1);
  // Beyond the scissor the depth is still 1 from SetUp, the largest 24-bit value.
  EXPECT_EQ(depth_at(10, 2), 0xffffffu);
}

TEST_P(pixel_rectangles, clear_two_draw_buffers_with_their_own_masks) {
  const two_colour_attachments attachments;
  const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, buffers);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The indices count draw buffers, so each attachment gets a mask of its own and the single clear
  // below must honour both.
  glColorMaski(0, GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
  glColorMaski(1, GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // One buffer alone, the other left as it is.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const GLfloat green[] = {0, 1, 0, 1};
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 2, 2);
  // The 1 is the draw buffer's index, here attachment 1, and the colour is the argument and not
  // the clear colour.
  glClearBufferfv(GL_COLOR, 1, green);
  glDisable(GL_SCISSOR_TEST);

  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Attachment 0 took green and alpha from the white clear. Pixel (0, 0) lies in the scissor of
  // the last clear and must look the same, as that clear was for the other buffer.
  EXPECT_EQ(read_pixel(5, 5), (rgba8{51, 255, 153, 255}));
  EXPECT_EQ(read_pixel(0, 0), (rgba8{51, 255, 153, 255}));
  glReadBuffer(GL_COLOR_ATTACHMENT1);
  // Attachment 1 took red alone from the white clear and keeps 102, 153 and 204 from the first.
  EXPECT_EQ(read_pixel(5, 5), (rgba8{255, 102, 153, 204}));
  EXPECT_EQ(read_pixel(1, 1), (rgba8{0, 255, 0, 255}));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_P(pixel_rectangles, clear_every_layer) {
  constexpr int layers = 3;
  GLuint texture, framebuffer;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 4, 4, layers, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // Attaches the whole array and not one layer, which makes the framebuffer layered, so that one
  // clear covers all the layers.
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Masked, so that the quad clears them.
  glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
  // Only green passes the mask, so red stays 255 and blue stays 0: the result is (255, 255, 0,
  // 255).
  glClearColor(0, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (int layer = 0; layer < layers; ++layer) {
    // Reading a layered framebuffer gives layer 0 alone, so each layer is attached by itself to be
    // read.
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    EXPECT_EQ(read_pixel(3, 3), (rgba8{255, 255, 0, 255})) << "layer " << layer;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
}

// A masked clear of an integer buffer is drawn, and the quad must write the integers, not floats of their bits.
TEST_P(pixel_rectangles, clear_integer_buffer_through_a_mask) {
  GLuint texture, framebuffer;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 4, 4, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  // These values show a detour through floats: 0x12345678 needs more than the 24 bits of a float's
  // precision, and 0xffffffff would round up to 2^32.
  const GLuint first[] = {7, 8, 9, 10}, second[] = {1, 0x12345678, 3, 0xffffffff};
  glClearBufferuiv(GL_COLOR, 0, first);
  glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_SCISSOR_TEST);
  // Covers pixels 1 and 2 in each direction, so (1, 2) is inside and (3, 2) outside.
  glScissor(1, 1, 2, 2);
  glClearBufferuiv(GL_COLOR, 0, second);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  std::array<GLuint, 4> inside{}, outside{};
  glReadPixels(1, 2, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, inside.data());
  glReadPixels(3, 2, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, outside.data());
  // Red is masked off and keeps 7; the other three come from the second clear unchanged.
  EXPECT_EQ(inside, (std::array<GLuint, 4>{7, 0x12345678, 3, 0xffffffff}));
  EXPECT_EQ(outside, (std::array<GLuint, 4>{7, 8, 9, 10}));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
}

// --- glDrawPixels ---

std::vector<rgba8> ramp(int width, int height) {
  // Rows run bottom first, as glDrawPixels reads them, and each pixel has its own red and green.
  // The bytes hold for up to 7 columns and 6 rows; beyond those they would wrap.
  std::vector<rgba8> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back({uint8_t(40 * x + 10), uint8_t(40 * y + 20), 100, 200});
  return pixels;
}

TEST_P(pixel_rectangles, draw_pixels_transfer_and_zoom) {
  const std::vector<rgba8> image = ramp(3, 2);
  struct {
    const char* name;
    float zoom_x, zoom_y;
    float red_scale, green_bias;
  } cases[] = {
      {"plain", 1, 1, 1, 0},         {"scale and bias", 1, 1, 0.5f, 0.25f}, {"zoom 2", 2, 2, 1, 0},
      {"zoom -1 in y", 1, -1, 1, 0}, {"zoom 1.6", 1.6f, 1.6f, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    glClear(GL_COLOR_BUFFER_BIT);
    glPixelZoom(c.zoom_x, c.zoom_y);
    glPixelTransferf(GL_RED_SCALE, c.red_scale);
    glPixelTransferf(GL_GREEN_BIAS, c.green_bias);
    glWindowPos2i(5, 8);
    glDrawPixels(3, 2, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    // Pixel transfer applies to glReadPixels too, so without the reset the scale and the bias
    // would act a second time on the way back.
    glPixelZoom(1, 1);
    glPixelTransferf(GL_RED_SCALE, 1);
    glPixelTransferf(GL_GREEN_BIAS, 0);
    std::vector<rgba8> got(SIZE * SIZE);
    glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
    for (int y = 0; y < SIZE; ++y)
      for (int x = 0; x < SIZE; ++x) {
        // GL's zoom rule: column i covers [xr + zx·i, xr + zx·(i+1)) in pixel centres.
        rgba8 want{};
        // The centre of the pixel relative to the raster position (5, 8). At zoom 1.6, x = 7 gives
        // 2.5 / 1.6, about 1.56, so column 1. At zoom -1 in y, y = 7 gives -0.5 / -1 = 0.5, so row
        // 0, with row 1 below it at y = 6.
        const double cx = x + 0.5 - 5, cy = y + 0.5 - 8;
        const double i = std::floor(cx / c.zoom_x), j = std::floor(cy / c.zoom_y);
        if (i >= 0 && i < 3 && j >= 0 && j < 2) {
          const rgba8 source = image[size_t(j) * 3 + size_t(i)];
          const auto clamp_byte = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
          // With the scale and the bias, a red of 50 becomes 25, and a green of 20 becomes 20 /
          // 255 + 0.25, which rounds to 84.
          want = {clamp_byte(source.r / 255.0 * c.red_scale), clamp_byte(source.g / 255.0 + c.green_bias), source.b,
                  source.a};
        }
        const rgba8 pixel = got[size_t(y) * SIZE + size_t(x)];
        // The sum of the differences must be 0, so no rounding error is allowed.
        EXPECT_LE(std::abs(pixel.r - want.r) + std::abs(pixel.g - want.g) + std::abs(pixel.b - want.b) +
                      std::abs(pixel.a - want.a),
                  0)
            << x << "," << y << " got " << pixel << " want " << want;
      }
  }
}

TEST_P(pixel_rectangles, draw_pixels_color_map) {
  // The map turns red around: 0 takes the first entry and becomes 1, and 255 takes the second and
  // becomes 0.
  const GLfloat inverted[] = {1, 0};
  glPixelMapfv(GL_PIXEL_MAP_R_TO_R, 2, inverted);
  glPixelTransferi(GL_MAP_COLOR, GL_TRUE);
  const rgba8 pixels[2] = {{0, 10, 20, 255}, {255, 30, 40, 255}};
  glWindowPos2i(1, 1);
  glDrawPixels(2, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
  // With a map of two entries every red index rounds to one of them; the other maps are single zero entries.
  EXPECT_EQ(read_pixel(1, 1).r, 255);
  EXPECT_EQ(read_pixel(2, 1).r, 0);
  EXPECT_EQ(read_pixel(1, 1).g, 0);
}

// Colour indices become colours through the index maps, after the index shift and offset. The colour maps of
// GL_MAP_COLOR come before that lookup in GL's order, so they leave those colours alone.
TEST_P(pixel_rectangles, draw_pixels_of_colour_indices) {
  // GL wants index maps whose size is a power of two, since the index is masked by the size less
  // one. Read down the columns, entry 0 is green, entry 1 red, entry 2 a light blue and entry 3 a
  // mix.
  const GLfloat red[] = {0, 1, 0.5f, 0.25f}, green[] = {1, 0, 0.5f, 0.75f}, blue[] = {0, 0, 1, 1},
                alpha[] = {1, 1, 1, 1};
  glPixelMapfv(GL_PIXEL_MAP_I_TO_R, 4, red);
  glPixelMapfv(GL_PIXEL_MAP_I_TO_G, 4, green);
  glPixelMapfv(GL_PIXEL_MAP_I_TO_B, 4, blue);
  glPixelMapfv(GL_PIXEL_MAP_I_TO_A, 4, alpha);
  const GLubyte indices[2] = {0, 1};
  glPixelTransferi(GL_INDEX_OFFSET, 1);  // 1 and 2, masked to the four entries
  glWindowPos2i(2, 2);
  glDrawPixels(2, 1, GL_COLOR_INDEX, GL_UNSIGNED_BYTE, indices);
  // The second rectangle uses the indices 0 and 1 as they are, so it must come out green and red.
  glPixelTransferi(GL_INDEX_OFFSET, 0);
  const GLfloat inverted[] = {1, 0};
  // Were this map applied after the lookup, the red of entry 0 would turn from 0 to 255, and the
  // check at (2, 4) would fail.
  glPixelMapfv(GL_PIXEL_MAP_R_TO_R, 2, inverted);
  glPixelTransferi(GL_MAP_COLOR, GL_TRUE);
  glWindowPos2i(2, 4);
  glDrawPixels(2, 1, GL_COLOR_INDEX, GL_UNSIGNED_BYTE, indices);
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
  // Allows 2 in all, because 0.5 is 127.5 of 255 and may be rounded either way in red and in
  // green.
  const auto near = [](rgba8 got, rgba8 want) {
    return std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b) + std::abs(got.a - want.a) <=
           2;
  };
  EXPECT_PRED2(near, read_pixel(2, 2), (rgba8{255, 0, 0, 255}));
  EXPECT_PRED2(near, read_pixel(3, 2), (rgba8{128, 128, 255, 255}));
  EXPECT_PRED2(near, read_pixel(2, 4), (rgba8{0, 255, 0, 255}));
  EXPECT_PRED2(near, read_pixel(3, 4), (rgba8{255, 0, 0, 255}));
}

// The pointer, size and format are the same in each round and one byte differs. A driver that
// reused the pixels of an earlier round without comparing them would read back an old red.
TEST_P(pixel_rectangles, draw_pixels_cache_sees_changed_bytes) {
  std::vector<rgba8> image(4, rgba8{10, 20, 30, 40});
  for (int round = 0; round < 6; ++round) {
    image[0].r = uint8_t(10 * round);
    glWindowPos2i(0, 0);
    glDrawPixels(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    EXPECT_EQ(read_pixel(0, 0).r, 10 * round) << round;
  }
}

TEST_P(pixel_rectangles, draw_pixels_depth_and_stencil) {
  // Bottom row first: 0 and 0.25 go to (2, 3) and (3, 3), and 0.5 and 0.75 to the row above.
  const GLfloat depths[4] = {0, 0.25f, 0.5f, 0.75f};
  // GL writes depth only while the depth test is on, so it is enabled with a function that lets
  // everything pass.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glWindowPos2i(2, 3);
  glDrawPixels(2, 2, GL_DEPTH_COMPONENT, GL_FLOAT, depths);
  glDisable(GL_DEPTH_TEST);
  EXPECT_NEAR(double(depth_at(3, 3)), 0.25 * 0xffffff, 2);
  EXPECT_NEAR(double(depth_at(3, 4)), 0.75 * 0xffffff, 2);
  EXPECT_EQ(depth_at(4, 4), 0xffffffu);

  const GLubyte indices[4] = {1, 2, 3, 4};
  glClearStencil(0xc0);
  glClear(GL_STENCIL_BUFFER_BIT);
  // The offset applies to stencil indices as well: 1 becomes 17 and 4 becomes 20. The mask then
  // lets the low six bits through, so the 0xc0 of the clear stays above them.
  glPixelTransferi(GL_INDEX_OFFSET, 16);
  glStencilMask(0x3f);
  glWindowPos2i(6, 7);
  glDrawPixels(2, 2, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, indices);
  glPixelTransferi(GL_INDEX_OFFSET, 0);
  glStencilMask(0xff);
  EXPECT_EQ(stencil_at(6, 7), 0xc0 | 17);
  EXPECT_EQ(stencil_at(7, 8), 0xc0 | 20);
  EXPECT_EQ(stencil_at(8, 8), 0xc0);
}

// The pixels are the fragments' colour for the program: an assembly program and a GLSL shader halve it.
TEST_P(pixel_rectangles, draw_and_copy_pixels_through_fragment_programs) {
  // Half of these values is exactly (100, 50, 25, 125), for the assembly program and the GLSL one
  // alike.
  const std::vector<rgba8> image(4, rgba8{200, 100, 50, 250});
  const std::string arb = "!!ARBfp1.0\nMUL result.color, fragment.color, 0.5;\nEND\n";
  GLuint program = 0;
  glGenProgramsARB(1, &program);
  glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
  glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(arb.size()), arb.data());
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const GLuint glsl = build_program(
      {{GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_FrontColor = gl_Color; gl_Position = ftransform(); }\n"},
       {GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = gl_Color * 0.5; }\n"}});
  ASSERT_NE(glsl, 0u);
  const rgba8 halved{100, 50, 25, 125};
  for (const bool use_glsl : {false, true}) {
    SCOPED_TRACE(use_glsl ? "GLSL" : "ARB");
    glClear(GL_COLOR_BUFFER_BIT);
    glWindowPos2i(0, 0);
    // Drawn before either program is on, so these pixels keep the full colour. They are the source
    // of the copy below, which is then halved once.
    glDrawPixels(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    if (use_glsl)
      glUseProgram(glsl);
    else
      glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glWindowPos2i(4, 4);
    glDrawPixels(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    glWindowPos2i(8, 8);
    glCopyPixels(0, 0, 2, 2, GL_COLOR);
    // Both are switched off whichever was used, so that the next round's source is drawn without a
    // program.
    glUseProgram(0);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    // Takes the far corner of the drawn and of the copied square, and the source, which must be
    // left as it was.
    for (const auto& [x, y, want] : {expected_color{5, 5, halved}, {9, 9, halved}, {0, 0, image[0]}}) {
      const rgba8 got = read_pixel(x, y);
      EXPECT_LE(
          std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b) + std::abs(got.a - want.a), 4)
          << x << ", " << y << ": " << got;
    }
  }
  glDeleteProgramsARB(1, &program);
  glDeleteProgram(glsl);
}

// Fragments of pixel rectangles and bitmaps take the raster position's texture coordinates.
TEST_P(pixel_rectangles, pixel_rectangles_are_textured_at_the_raster_coordinates) {
  const rgba8 texels[2] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The texture has a single level and the default minifying filter wants mipmaps, without which
  // it would be incomplete. Nearest also keeps red and blue from mixing.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  const std::vector<rgba8> white(16, rgba8{255, 255, 255, 255});
  const GLubyte glyph[4] = {0xf0, 0xf0, 0xf0, 0xf0};
  glColor4f(1, 1, 1, 1);
  // 0.75 falls in the right texel, which is blue, and 0.25 in the left one, which is red.
  glTexCoord2f(0.75f, 0.5f);
  // Setting the raster position captures the current texture coordinate, so the calls must stay in
  // this order. With the default matrices, -1 to 1 spans the 16 pixels.
  glRasterPos2f(-1, -1);  // window (0, 0)
  glDrawPixels(4, 4, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
  glRasterPos2f(0, 0);        // window (8, 8)
  glTexCoord2f(0.25f, 0.5f);  // the current coordinate, which they do not take
  glBitmap(4, 4, 0, 0, 0, 0, glyph);
  glWindowPos2i(12, 0);  // which takes the current coordinate
  glDrawPixels(4, 4, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
  glDisable(GL_TEXTURE_2D);
  const rgba8 red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  // Opposite corners of each rectangle have the same colour, as one coordinate serves all of its
  // fragments and does not run across it.
  expect_colors({{0, 0, blue}, {3, 3, blue}, {8, 8, blue}, {11, 11, blue}, {12, 0, red}, {15, 3, red}});
  glDeleteTextures(1, &texture);
}

// Depth pixels are fragments of the raster colour, which the depth test keeps or drops.
TEST_P(pixel_rectangles, draw_pixels_of_depth_are_tested_and_coloured) {
  test_depth_below_half();
  // Against the cleared 0.5, the first passes and the second fails.
  const GLfloat depths[2] = {0.25f, 0.75f};
  glColor4f(1, 0, 0, 1);
  glWindowPos2i(3, 3);
  glDrawPixels(2, 1, GL_DEPTH_COMPONENT, GL_FLOAT, depths);
  glDisable(GL_DEPTH_TEST);
  expect_colors({{3, 3, {255, 0, 0, 255}}, {4, 3, {}}});
  EXPECT_NEAR(double(depth_at(3, 3)), 0.25 * 0xffffff, 2);
  // The dropped fragment must leave the depth as well as the colour untouched.
  EXPECT_NEAR(double(depth_at(4, 3)), 0.5 * 0xffffff, 2);
}

// --- glCopyPixels ---

void fill_ramp() {
  // Draws with whatever zoom, transfer and blending are set, so callers run it before they change
  // any of them.
  const std::vector<rgba8> image = ramp(4, 4);
  glWindowPos2i(0, 0);
  glDrawPixels(4, 4, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
}

TEST_P(pixel_rectangles, copy_pixels_color) {
  const std::vector<rgba8> image = ramp(4, 4);
  struct {
    const char* name;
    bool blend, overlap;
    float zoom;
    float red_scale;
  } cases[] = {
      {"plain", false, false, 1, 1},  {"blending", true, false, 1, 1},      {"overlapping", false, true, 1, 1},
      {"zoom 2", false, false, 2, 1}, {"red scale", false, false, 1, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    fill_ramp();
    // When overlapping, the target starts at (2, 1) inside the 4 by 4 source. The copy must then
    // behave as if the whole source were read before the first write, or later pixels would repeat
    // earlier ones.
    const int dx = c.overlap ? 2 : 8, dy = c.overlap ? 1 : 8;
    if (c.blend) {
      glWindowPos2i(dx, dy);
      // The base is drawn before blending is turned on, so it replaces the target. The copy then
      // adds to it: a red of 10 becomes 15, and the largest sum, alpha 205, does not saturate.
      const std::vector<rgba8> base(16, rgba8{5, 5, 5, 5});
      glDrawPixels(4, 4, GL_RGBA, GL_UNSIGNED_BYTE, base.data());
      glBlendFunc(GL_ONE, GL_ONE);
      glEnable(GL_BLEND);
    }
    glPixelZoom(c.zoom, c.zoom);
    glPixelTransferf(GL_RED_SCALE, c.red_scale);
    glWindowPos2i(dx, dy);
    glCopyPixels(0, 0, 4, 4, GL_COLOR);
    glDisable(GL_BLEND);
    glPixelZoom(1, 1);
    // Must be reset before the checks, because the scale would also halve the red that read_pixel
    // reads.
    glPixelTransferf(GL_RED_SCALE, 1);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        rgba8 want = image[size_t(j) * 4 + size_t(i)];
        want.r = uint8_t(std::lround(want.r * c.red_scale));
        if (c.blend) want = {uint8_t(want.r + 5), uint8_t(want.g + 5), uint8_t(want.b + 5), uint8_t(want.a + 5)};
        // At zoom 2 each source pixel covers a block of 2 by 2. Column 3 starts at 8 + 6 = 14, so
        // the blocks just fit within the 16 pixels.
        const int x = dx + int(i * c.zoom), y = dy + int(j * c.zoom);
        EXPECT_EQ(read_pixel(x, y), want) << i << "," << j;
        // The far corner of the block, which shows that the pixel was enlarged and not merely
        // moved.
        if (c.zoom == 2) EXPECT_EQ(read_pixel(x + 1, y + 1), want) << i << "," << j;
      }
  }
}

// A copy reaches every draw buffer, from the read buffer.
TEST_P(pixel_rectangles, copy_pixels_into_two_draw_buffers) {
  const two_colour_attachments attachments;
  glClear(GL_COLOR_BUFFER_BIT);
  const rgba8 pixels[4] = {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}, {130, 140, 150, 160}};
  // The source goes to attachment 0 alone, so the pixels found later in attachment 1 can have come
  // only through the copy.
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glWindowPos2i(0, 0);
  glDrawPixels(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, buffers);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glWindowPos2i(5, 6);
  glCopyPixels(0, 0, 2, 2, GL_COLOR);
  for (const GLenum buffer : buffers) {
    glReadBuffer(buffer);
    expect_colors({{5, 6, pixels[0]}, {6, 6, pixels[1]}, {5, 7, pixels[2]}, {6, 7, pixels[3]}});
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_P(pixel_rectangles, copy_pixels_depth_and_stencil) {
  // Limits the source values to the lower left square; elsewhere the depth stays 1 and the stencil
  // 0, so copied values stand out.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 4, 4);
  glClearDepth(0.5);
  glClearStencil(0x5a);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);

  glEnable(GL_DEPTH_TEST);
  // As when drawing depth, the test must be on for depth to be written, and must let each fragment
  // pass.
  glDepthFunc(GL_ALWAYS);
  glWindowPos2i(8, 8);
  glCopyPixels(0, 0, 4, 4, GL_DEPTH);
  glDisable(GL_DEPTH_TEST);
  EXPECT_NEAR(double(depth_at(9, 9)), 0.5 * 0xffffff, 2);
  // Pixel 12 is the first beyond the copied 8 to 11, and keeps the depth of SetUp.
  EXPECT_EQ(depth_at(12, 12), 0xffffffu);

  glEnable(GL_SCISSOR_TEST);
  glScissor(8, 0, 4, 4);
  // Gives the target a high half of its own, so that the mask on the copy can be seen.
  glClearStencil(0xc0);
  glClear(GL_STENCIL_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glStencilMask(0x0f);
  glWindowPos2i(8, 0);
  glCopyPixels(0, 0, 4, 4, GL_STENCIL);
  glStencilMask(0xff);
  // 0x5a through the mask 0x0f leaves 0x0a, which joins the target's 0xc0 as 0xca.
  EXPECT_EQ(stencil_at(9, 1), 0xca);
  EXPECT_EQ(stencil_at(12, 1), 0);

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glWindowPos2i(0, 8);
  // One call copies both, with the stencil mask whole again, so the stencil arrives as 0x5a.
  glCopyPixels(0, 0, 4, 4, GL_DEPTH_STENCIL);
  glDisable(GL_DEPTH_TEST);
  EXPECT_EQ(stencil_at(1, 9), 0x5a);
  EXPECT_NEAR(double(depth_at(1, 9)), 0.5 * 0xffffff, 2);
}

TEST_P(pixel_rectangles, copy_depth_stencil_to_color) {
  if (!has_extension("GL_NV_copy_depth_to_color")) GTEST_SKIP() << "no GL_NV_copy_depth_to_color";
  // Depth as 24 bits, highest byte first in RGBA order and last in BGRA order, and the stencil value as alpha. The
  // driver's sampling of the depth may be a step below the stored value, which truncation then keeps.
  constexpr GLuint stored = 0x123456;
  // Dividing in double precision lets the clear reach exactly this 24-bit value, which the
  // assertion below confirms before anything is copied.
  glClearDepth(stored / double(0xffffff));
  glClearStencil(7);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  ASSERT_EQ(depth_at(1, 1), stored);
  for (const auto& [type, position, rgba] :
       {std::tuple{GL_DEPTH_STENCIL_TO_RGBA_NV, 8, true}, std::tuple{GL_DEPTH_STENCIL_TO_BGRA_NV, 12, false}}) {
    glWindowPos2i(position, position);
    glCopyPixels(0, 0, 2, 2, type);
    const rgba8 pixel = read_pixel(position + 1, position + 1);
    // Puts the three bytes back together: 0x12 is in red for the RGBA order and in blue for the
    // BGRA order, with 0x34 in green for both.
    const GLuint depth =
        rgba ? GLuint(pixel.r << 16 | pixel.g << 8 | pixel.b) : GLuint(pixel.b << 16 | pixel.g << 8 | pixel.r);
    // The subtraction is unsigned, so a depth above the stored one wraps to a huge number and
    // fails: just equal or one below passes.
    EXPECT_LE(stored - depth, 1u) << pixel;
    EXPECT_EQ(pixel.a, 7) << pixel;
  }
}

// --- glBitmap ---

TEST_P(pixel_rectangles, bitmaps_move_and_take_the_raster_colour) {
  // Rows bottom first, most significant bit leftmost.
  const GLubyte glyph[3] = {0b10100000, 0b01000000, 0b11100000};
  glColor4f(1, 0, 0, 1);
  // glWindowPos captures the current colour along with the position, so the colour must be set
  // before it.
  glWindowPos2i(4, 4);
  // The origin (1, 1) puts the glyph's corner at (3, 3). The raster position then moves by (4, 1)
  // to (8, 5), where the next glyph starts from.
  glBitmap(3, 3, 1, 1, 4, 1, glyph);
  glColor4f(0, 1, 0, 1);
  glBitmap(3, 3, 1, 1, 4, 1, glyph);  // the raster colour stays red until the next glRasterPos
  glWindowPos2i(12, 2);
  glBitmap(3, 3, 0, 0, 0, 0, glyph);
  // The lowest bit is now the leftmost, so the byte 1 sets the pixel at (0, 14). In the default
  // order that bit would lie outside a bitmap one pixel wide.
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_TRUE);
  const GLubyte reversed[1] = {0b00000001};
  glWindowPos2i(0, 14);
  glBitmap(1, 1, 0, 0, 0, 0, reversed);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);

  const rgba8 red{255, 0, 0, 255}, green{0, 255, 0, 255}, none{};
  // The first glyph at (3, 3)-(5, 5), the second at (7, 4)-(9, 6) and still red, the third at (12, 2) in green.
  expect_colors({{3, 3, red},
                 {4, 3, none},
                 {5, 3, red},
                 {4, 4, red},
                 {3, 5, red},
                 {5, 5, red},
                 {7, 4, red},
                 {8, 5, red},
                 {8, 4, none},
                 {12, 2, green},
                 {13, 3, green},
                 {0, 14, green}});
  GLint position[4];
  glWindowPos2i(1, 1);
  // An empty bitmap draws nothing and still moves the position, here to (3.5, 0.5). The integer
  // query must round these to 4 and 1.
  glBitmap(0, 0, 0, 0, 2.5f, -0.5f, nullptr);
  glGetIntegerv(GL_CURRENT_RASTER_POSITION, position);
  EXPECT_EQ(position[0], 4);
  EXPECT_EQ(position[1], 1);
}

TEST_P(pixel_rectangles, bitmaps_take_the_raster_depth) {
  test_depth_below_half();
  // The two highest bits of each byte set both pixels of a row.
  const GLubyte full[2] = {0xc0, 0xc0};
  glColor4f(1, 1, 1, 1);
  // The z of glWindowPos becomes the depth of all the bitmap's fragments: 0.25 lies below the
  // cleared 0.5 and passes, while 0.75 below does not.
  glWindowPos3f(2, 2, 0.25f);
  glBitmap(2, 2, 0, 0, 0, 0, full);
  glWindowPos3f(6, 2, 0.75f);
  glBitmap(2, 2, 0, 0, 0, 0, full);
  glDisable(GL_DEPTH_TEST);
  EXPECT_EQ(read_pixel(3, 3), (rgba8{255, 255, 255, 255}));
  EXPECT_EQ(read_pixel(7, 3), (rgba8{}));
}

// Feedback and the raster position of a vertex shader report GL's window coordinates, whose y runs up, also in a
// window-system buffer that is stored the other way up.
TEST_P(pixel_rectangles, feedback_and_raster_position_in_window_coordinates) {
  const GLuint program = build_program(
      {{GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = gl_Vertex; gl_FrontColor = gl_Color; }\n"},
       {GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = gl_Color; }\n"}});
  ASSERT_NE(program, 0u);
  // Window (4, 12) and depth 0.75 for the clip position (-0.5, 0.5, 0.5).
  const float x = -0.5f, y = 0.5f, z = 0.5f;
  // 0 stands for fixed function, and both rounds must report the same coordinates.
  for (const GLuint used : {0u, program}) {
    SCOPED_TRACE(used ? "GLSL" : "fixed function");
    glUseProgram(used);
    std::array<GLfloat, 8> feedback{};
    // The buffer must be named before feedback mode starts. It has room for more than the one
    // point that is drawn.
    glFeedbackBuffer(GLsizei(feedback.size()), GL_3D, feedback.data());
    glRenderMode(GL_FEEDBACK);
    glBegin(GL_POINTS);
    glVertex3f(x, y, z);
    glEnd();
    // Leaving feedback mode gives the number of values written: a token and then x, y and z, as
    // GL_3D asks for.
    EXPECT_EQ(glRenderMode(GL_RENDER), 4);
    EXPECT_EQ(feedback[0], float(GL_POINT_TOKEN));
    EXPECT_NEAR(feedback[1], 4, 1e-4);
    // y = 0.5 maps to (0.5 + 1) * 8 = 12. Counted from the top it would be 4, so the check tells
    // the two directions apart.
    EXPECT_NEAR(feedback[2], 12, 1e-4);
    EXPECT_NEAR(feedback[3], 0.75, 1e-4);

    // With a program in use, this position goes through its vertex shader and not through the
    // fixed transform.
    glRasterPos3f(x, y, z);
    std::array<GLfloat, 4> position{};
    glGetFloatv(GL_CURRENT_RASTER_POSITION, position.data());
    EXPECT_NEAR(position[0], 4, 1e-4);
    EXPECT_NEAR(position[1], 12, 1e-4);
    EXPECT_NEAR(position[2], 0.75, 1e-4);
  }
  glUseProgram(0);
  glDeleteProgram(program);
}

INSTANTIATE_TEST_SUITE_P(drivers, pixel_rectangles, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
