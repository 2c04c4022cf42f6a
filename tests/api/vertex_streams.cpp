// The vertex streams of a context: four wherever streams are offered, and the stream-indexed queries bounded by that
// count, on each driver.
#include <cstdio>
#include <string>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

using vertex_streams = each_driver;

constexpr int first_streamed_glsl = 400;  // the version that has the stream qualifier without an extension

int glsl_version() {
  int major = 0, minor = 0;
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
  return major * 100 + minor;
}

// A geometry shader that emits a point on `stream`, in the first form that the context can compile.
std::string streamed_geometry_shader(bool by_extension, int stream) {
  const std::string head = by_extension ? "#version 150\n#extension GL_ARB_gpu_shader5 : require\n" : "#version 400\n";
  return head + "layout(points) in;\nlayout(points, max_vertices = 1) out;\nlayout(stream = " + std::to_string(stream) +
         ") out vec4 value;\n"
         "void main() { value = vec4(1.0); EmitStreamVertex(" +
         std::to_string(stream) + "); EndStreamPrimitive(" + std::to_string(stream) + "); }\n";
}

TEST_P(vertex_streams, four_streams_are_counted_and_no_other_queried) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(8));
  const bool by_extension = has_extension("GL_ARB_gpu_shader5");
  const bool can_name_streams = by_extension || glsl_version() >= first_streamed_glsl;
  if (!has_extension("GL_ARB_transform_feedback3") && !can_name_streams) GTEST_SKIP() << "no vertex streams";

  GLint streams = 0;
  glGetIntegerv(GL_MAX_VERTEX_STREAMS, &streams);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // Programs written for GL_ARB_transform_feedback3 query four streams, whether or not a shader can name them.
  EXPECT_GE(streams, 4);
  if (can_name_streams) {
    const GLuint shader = compile_shader({GL_GEOMETRY_SHADER, streamed_geometry_shader(by_extension, streams - 1)});
    EXPECT_TRUE(is_compiled(shader)) << info_log(shader);
    glDeleteShader(shader);
  }

  GLuint query = 0;
  glGenQueries(1, &query);
  glBeginQueryIndexed(GL_PRIMITIVES_GENERATED, GLuint(streams), query);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE)) << "a stream past the count";
  GLint current = -1;
  glGetQueryIndexediv(GL_PRIMITIVES_GENERATED, GLuint(streams), GL_CURRENT_QUERY, &current);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE)) << "a stream past the count";
  glBeginQueryIndexed(GL_PRIMITIVES_GENERATED, GLuint(streams - 1), query);
  glEndQueryIndexed(GL_PRIMITIVES_GENERATED, GLuint(streams - 1));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "the last stream";
  glDeleteQueries(1, &query);
}

INSTANTIATE_TEST_SUITE_P(drivers, vertex_streams, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
