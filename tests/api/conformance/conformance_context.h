// The kinds of context that the conformance tests run on, each made current on a small pbuffer of its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "egl_fixture.h"

namespace brelind {

enum class gl_profile { compatibility, core, es };

struct context_kind {
  const char* driver;
  gl_profile profile;
  int version;  // 10 * major + minor

  bool is_es() const { return profile == gl_profile::es; }
  std::string name() const;
};

// The newest context of each profile that each driver offers.
inline constexpr context_kind context_kinds[] = {
    {"lanepipe", gl_profile::compatibility, 45}, {"lanepipe", gl_profile::core, 45}, {"lanepipe", gl_profile::es, 32},
    {"spanpipe", gl_profile::core, 33},          {"spanpipe", gl_profile::es, 31},
};

// A test on one kind of context, current on a pbuffer of `surface_size` square for the time of the test.
class on_each_context : public testing::TestWithParam<context_kind> {
 protected:
  static constexpr int surface_size = 32;

  void SetUp() override;
  void TearDown() override;

  const context_kind& kind() const { return GetParam(); }

  // The first line of a shader that every kind of context compiles, with default precisions on OpenGL ES. A desktop
  // context can ask for a later version (10 * major + minor) than the 3.3 that all offer. An extension, if named, is
  // required.
  std::string shader_header(int desktop_version = 33, std::string_view extension = {}) const;
  // A program of a vertex shader that covers the surface with one triangle and the given fragment shader body.
  // The triangle lies at the normalised depth of the uniform `cover_depth`, 0 unless it is set.
  GLuint covering_program(std::string_view fragment, int desktop_version = 33, std::string_view extension = {}) const;
  // Draws the triangle of covering_program with the current program.
  void cover() const;
  // A program of the vertex shader `header` + `vertex_body`, which captures `varying` by transform feedback, and a
  // fragment shader of the same header. Whether it linked is for the caller to ask.
  GLuint capturing_program(const std::string& header, const std::string& vertex_body, const char* varying) const;
  // Draws `count` points with the current program and without rasterisation, and returns the first `size` bytes that
  // they captured.
  std::vector<std::uint8_t> capture_points(GLsizei count, size_t size) const;
  // The RGBA8 pixel at the centre of the surface.
  rgba8 centre() const;
  // Whether the context advertises the extension.
  static bool has_extension(std::string_view name);
  // Whether two pixels differ by at most `tolerance` in each channel.
  static bool near(rgba8 a, rgba8 b, int tolerance = 2);

  scoped_environment environment_;
  std::optional<egl_session> session_;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
  GLuint vertex_array_ = 0;
};

// A framebuffer of one RGBA32F renderbuffer of `size` square, bound with a viewport of its size while it lives.
class float_colour_buffer {
 public:
  explicit float_colour_buffer(int size);
  float_colour_buffer(const float_colour_buffer&) = delete;
  float_colour_buffer& operator=(const float_colour_buffer&) = delete;
  ~float_colour_buffer();

 private:
  GLuint framebuffer_ = 0, renderbuffer_ = 0;
};

std::string test_name(const testing::TestParamInfo<context_kind>& info);

// Prints a pixel as its four channels, for the messages of failed expectations.
std::ostream& operator<<(std::ostream& out, rgba8 pixel);

// The bytes of the values as they lie in memory: client data of any type for a GL call.
template <class T>
std::vector<std::uint8_t> bytes(std::initializer_list<T> values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

#define INSTANTIATE_ON_EACH_CONTEXT(suite) \
  INSTANTIATE_TEST_SUITE_P(contexts, suite, testing::ValuesIn(context_kinds), test_name)

}  // namespace brelind
