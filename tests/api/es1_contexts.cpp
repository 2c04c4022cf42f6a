// OpenGL ES 1.1 through EGL: a config that renders it, a context of it, and a picture drawn with its fixed-function
// state and fixed-point commands, checked against the lighting and texture-environment equations.

#include <cmath>
#include <string_view>

#include "egl_fixture.h"

namespace brelind {
namespace {

constexpr int size = 32;
// 1.0 in signed 16.16 fixed point: 3 * one is 3.0, and one / 4 is 16384, or 0.25.
constexpr GLfixed one = 1 << 16;

// Keeps an OpenGL ES 1.1 context current on a 32x32 pbuffer while a test runs. The display comes
// from the session of each_driver, so the base SetUp has to come first, and the surface and
// context made here are released in TearDown.
class es1_contexts : public each_driver {
 protected:
  // The assertions return at the first failure, which leaves the later members at their null
  // defaults; TearDown tests those before it destroys anything.
  void SetUp() override {
    each_driver::SetUp();
    const EGLDisplay display = session_->display();
    config_ = session_->config(EGL_PBUFFER_BIT, EGL_OPENGL_ES_BIT);
    ASSERT_TRUE(config_) << "no config renders OpenGL ES 1";
    const EGLint surface_size[] = {EGL_WIDTH, size, EGL_HEIGHT, size, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display, config_, surface_size);
    ASSERT_NE(surface_, EGL_NO_SURFACE);
    // eglCreateContext makes a context of the API bound to the calling thread, so the binding has
    // to be right before that call, whatever was bound on the thread earlier.
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
    // Both numbers are given because EGL takes a missing major version as 1 and a missing minor
    // version as 0.
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 1, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    context_ = eglCreateContext(display, config_, EGL_NO_CONTEXT, version);
    ASSERT_NE(context_, EGL_NO_CONTEXT) << std::hex << eglGetError();
    ASSERT_TRUE(eglMakeCurrent(display, surface_, surface_, context_));
    ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  }

  void TearDown() override {
    // A base SetUp that got no session leaves nothing to release, and the calls below would go
    // through a null pointer.
    if (!session_) return;
    // Nothing may be current when the context and surface are destroyed: EGL puts off the
    // destruction of a current one until it is released.
    eglMakeCurrent(session_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(session_->display(), context_);
    if (surface_) eglDestroySurface(session_->display(), surface_);
  }

  // Coordinates count from the lower left. The four bytes land straight in an rgba8, so that type
  // has to stay four consecutive bytes in the order r, g, b, a.
  static rgba8 pixel(int x, int y) {
    rgba8 value;
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &value);
    return value;
  }

  EGLConfig config_ = nullptr;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
};

// Compares channel by channel and allows a difference of 2 in 255 for rounding. The bytes are
// widened to int so that the difference can be negative and the message prints numbers rather than
// characters.
void expect_near(rgba8 got, rgba8 want, const char* what) {
  const uint8_t got_channels[] = {got.r, got.g, got.b, got.a}, wanted_channels[] = {want.r, want.g, want.b, want.a};
  for (int c = 0; c < 4; ++c)
    EXPECT_LE(std::abs(int(got_channels[c]) - int(wanted_channels[c])), 2)
        << what << ": channel " << c << " is " << int(got_channels[c]) << ", not " << int(wanted_channels[c]);
}

TEST_P(es1_contexts, report_their_version_and_only_their_commands) {
  const std::string_view version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // The space that ends the prefix closes the version number, so 1.10 would not match.
  EXPECT_TRUE(version.starts_with("OpenGL ES-CM 1.1 ")) << version;
  const std::string_view extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  EXPECT_NE(extensions.find("GL_OES_fixed_point"), std::string_view::npos) << extensions;
  EXPECT_EQ(extensions.find("GL_ARB_"), std::string_view::npos) << extensions;
  GLint lights = 0;
  glGetIntegerv(GL_MAX_LIGHTS, &lights);
  EXPECT_EQ(lights, 8);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // Shaders and the desktop's fixed-function extras are not OpenGL ES 1.
  EXPECT_EQ(glCreateShader(GL_VERTEX_SHADER), 0u);
  // A command that this context does not have is an invalid operation, while a capability that it
  // does not know, as in the two calls below, is an invalid enum. Reading the error also clears it
  // for the next check.
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION));
  glEnable(GL_LINE_STIPPLE);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));

  // The enables that it has.
  for (GLenum cap : {GL_ALPHA_TEST, GL_COLOR_MATERIAL, GL_FOG, GL_LIGHT7, GL_LIGHTING, GL_NORMALIZE, GL_RESCALE_NORMAL,
                     GL_POINT_SMOOTH, GL_POINT_SPRITE_OES, GL_TEXTURE_2D, GL_COLOR_LOGIC_OP, GL_MULTISAMPLE,
                     GL_SAMPLE_ALPHA_TO_ONE, GL_CLIP_PLANE5}) {
    // The capability is switched off again before the next one is tried. One error check after the
    // three calls is enough, since an error stays recorded until it is read.
    glEnable(cap);
    EXPECT_TRUE(glIsEnabled(cap)) << std::hex << cap;
    glDisable(cap);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << std::hex << cap;
  }
  glEnableClientState(GL_NORMAL_ARRAY);
  EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY));
  glDisableClientState(GL_NORMAL_ARRAY);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // Fixed-point state reads back as it was set.
  const GLfixed plane[4] = {one, -one / 2, 0, 3 * one};
  // A clip plane is transformed by the inverse of the modelview matrix when it is set. The matrix
  // is still the identity here, so the same numbers come back: -one / 2 is -32768 in fixed point
  // and exactly -0.5 as a float.
  glClipPlanex(GL_CLIP_PLANE0, plane);
  GLfixed read[4] = {};
  glGetClipPlanex(GL_CLIP_PLANE0, read);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read[i], plane[i]) << i;
  GLfloat read_float[4] = {};
  glGetClipPlanef(GL_CLIP_PLANE0, read_float);
  EXPECT_EQ(read_float[1], -0.5f);
  glLineWidthx(3 * one);
  GLfixed width = 0;
  glGetFixedv(GL_LINE_WIDTH, &width);
  EXPECT_EQ(width, 3 * one);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Three bands, bottom to top: an unlit colour, a lit material, and a replacing texture; the clear colour above.
TEST_P(es1_contexts, draw_with_fixed_function_state_and_fixed_point_arrays) {
  glViewport(0, 0, size, size);
  glClearColorx(0, 0, one / 4, one);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Four units of height over 32 rows make 8 rows a unit: the bands take rows 0 to 7, 8 to 15 and
  // 16 to 23, and rows 24 to 31 keep the clear colour.
  glOrthox(0, 3 * one, 0, 4 * one, -one, one);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  // In strip order: lower left, lower right, upper left, upper right. The texture coordinates
  // below follow the same order, which puts the first texel at the lower left.
  const GLfixed band[] = {0, 0, 3 * one, 0, 0, one, 3 * one, one};
  const GLfixed coordinates[] = {0, 0, one, 0, 0, one, one, one};
  glEnableClientState(GL_VERTEX_ARRAY);
  // The pointer refers to client memory that is read at draw time, so band has to outlive the
  // three draws that use it.
  glVertexPointer(2, GL_FIXED, 0, band);

  glColor4x(one, one / 2, 0, one);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // N.L = 1 for a directional light along z: ambient 0.2 x 0.2 from the light model, plus the light's diffuse
  // 0.5 times the material's.
  glTranslatex(0, one, 0);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  // The w of 0 makes the light directional, so the translation in force when its position is set
  // does not move it.
  const GLfloat direction[] = {0, 0, 1, 0}, diffuse[] = {0.5f, 0.5f, 0.5f, 1}, green[] = {0, 1, 0, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  // Only the diffuse colour changes. The material's ambient stays at its default of 0.2, which the
  // expected value of the lit band counts on.
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, green);
  glNormal3x(0, 0, one);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisable(GL_LIGHTING);

  // Translations add up: this one draws the same band from y = 2 to y = 3.
  glTranslatex(0, one, 0);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const rgba8 texels[4] = {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}, {200, 200, 200, 255}};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  // The default minification filter needs mipmaps, and with level 0 alone the texture would be
  // incomplete and not applied. Enum values go through the fixed-point commands as they are,
  // without a shift by 16 bits.
  glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexEnvx(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnable(GL_TEXTURE_2D);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FIXED, 0, coordinates);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  constexpr int band_height = size / 4;
  // The bands are sampled at rows 4, 12, 17 and 22, and the clear colour at row 30. The unlit
  // green is 0.5 x 255, or 128.
  expect_near(pixel(size / 2, band_height / 2), {255, 128, 0, 255}, "unlit");
  // Red and blue are 0.04 x 255, about 10; green is (0.04 + 0.5) x 255, about 138.
  expect_near(pixel(size / 2, band_height * 3 / 2), {10, 138, 10, 255}, "lit");
  // The 2x2 texture splits the band at column 16 and row 20, so these samples near the corners
  // stay clear of the texel borders.
  expect_near(pixel(2, 2 * band_height + 1), texels[0], "texture, lower left");
  expect_near(pixel(size - 3, 2 * band_height + 1), texels[1], "texture, lower right");
  expect_near(pixel(2, 3 * band_height - 2), texels[2], "texture, upper left");
  expect_near(pixel(size / 2, size - 2), {0, 0, 64, 255}, "above the bands");
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// OpenGL ES 1.1 takes its own internal formats, whatever the driver could also store.
TEST_P(es1_contexts, take_only_their_own_internal_formats) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Four bytes are enough for one texel of unsigned bytes in the formats below.
  const uint8_t texel[4] = {};
  const struct {
    GLint internal_format;
    GLenum format, error;
  } cases[] = {
      {GL_RGBA, GL_RGBA, GL_NO_ERROR},
      {GL_RGBA8, GL_RGBA, GL_NO_ERROR},
      {GL_RGB5_A1, GL_RGBA, GL_NO_ERROR},
      {GL_BGRA, GL_BGRA, GL_NO_ERROR},
      {GL_ALPHA8, GL_ALPHA, GL_NO_ERROR},
      {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_NO_ERROR},
      {GL_RED, GL_RED, GL_INVALID_VALUE},
      {GL_RG, GL_RGBA, GL_INVALID_VALUE},
      {GL_R8, GL_RGBA, GL_INVALID_VALUE},
      {GL_RGBA16, GL_RGBA, GL_INVALID_VALUE},
      {GL_RGBA16F, GL_RGBA, GL_INVALID_VALUE},
      {GL_INTENSITY, GL_RGBA, GL_INVALID_VALUE},
      {GL_SRGB8_ALPHA8, GL_RGBA, GL_INVALID_VALUE},
      {GL_COMPRESSED_RGBA, GL_RGBA, GL_INVALID_VALUE},
      {4, GL_RGBA, GL_INVALID_VALUE},
  };
  // The same texture is specified again for each case. A refused call changes nothing but the
  // error, which is read at once so that it cannot count against the next case.
  for (const auto& c : cases) {
    glTexImage2D(GL_TEXTURE_2D, 0, c.internal_format, 1, 1, 0, c.format, GL_UNSIGNED_BYTE, texel);
    EXPECT_EQ(glGetError(), c.error) << "internal format 0x" << std::hex << c.internal_format;
  }
  // The copy reads the pbuffer that SetUp made current, so a readable colour buffer has to be
  // there.
  glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, 1, 1, 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (GLenum format : {GL_RED, GL_RG, GL_R8, GL_RGBA16F}) {
    glCopyTexImage2D(GL_TEXTURE_2D, 0, format, 0, 0, 1, 1, 0);
    // Any error passes here, while the loop above asks for one particular error.
    EXPECT_NE(glGetError(), GLenum(GL_NO_ERROR)) << "copy to 0x" << std::hex << format;
  }
  glDeleteTextures(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(drivers, es1_contexts, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
