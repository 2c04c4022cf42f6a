// The fixed-function varyings of compatibility GLSL between a vertex and a fragment shader, drawn and read back.
#include <algorithm>
#include <string>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

// One program of the table: the fragment shader adds a varying that the vertex shader leaves unwritten to a colour
// made of those that it writes. The unwritten one reads as zero, and must above all not take the written ones with
// it. The written values come from the current colour and texture coordinates, so that no folding of constants
// across the stages can stand in for the varyings.
struct unwritten_varying {
  const char* what;
  const char* declarations;  // of both shaders
  const char* written;       // statements of the vertex shader
  const char* rgb;           // a vec3 of the fragment shader, of written varyings
  const char* unwritten;     // a vec3 of the fragment shader, of unwritten ones
};

constexpr const char* colour_and_coordinates =
    "gl_FrontColor = gl_Color; gl_TexCoord[0] = gl_MultiTexCoord0; gl_TexCoord[1] = gl_MultiTexCoord1;";
constexpr const char* secondary_and_coordinates =
    "gl_FrontSecondaryColor = gl_Color; gl_TexCoord[0] = gl_MultiTexCoord0; gl_TexCoord[1] = gl_MultiTexCoord1;";
constexpr const char* colour_rgb = "vec3(gl_Color.r, gl_TexCoord[0].g, gl_TexCoord[1].b)";
constexpr const char* secondary_rgb = "vec3(gl_SecondaryColor.r, gl_TexCoord[0].g, gl_TexCoord[1].b)";
constexpr const char* sized_coordinates = "varying vec4 gl_TexCoord[3];";

const unwritten_varying unwritten_varyings[] = {
    {"secondary colour", "", colour_and_coordinates, colour_rgb, "gl_SecondaryColor.rgb"},
    {"a texture coordinate", "", colour_and_coordinates, colour_rgb, "gl_TexCoord[2].xyz"},
    {"the fog coordinate", "", colour_and_coordinates, colour_rgb, "vec3(gl_FogFragCoord)"},
    {"secondary colour, a texture coordinate and fog", "", colour_and_coordinates, colour_rgb,
     "gl_SecondaryColor.rgb + gl_TexCoord[5].xyz + gl_FogFragCoord"},
    {"primary colour", "", secondary_and_coordinates, secondary_rgb, "gl_Color.rgb"},
    {"secondary colour, coordinates read at a varying index", sized_coordinates, colour_and_coordinates,
     "vec3(gl_Color.r, gl_TexCoord[int(gl_FragCoord.x) / 100].g, gl_TexCoord[1].b)",
     "gl_SecondaryColor.rgb + gl_TexCoord[2].xyz"},
    {"secondary colour, coordinates written at a varying index", sized_coordinates,
     "gl_FrontColor = gl_Color; for (int i = 0; i < 2; i++) gl_TexCoord[i] = i == 0 ? gl_MultiTexCoord0 : "
     "gl_MultiTexCoord1;",
     colour_rgb, "gl_SecondaryColor.rgb"},
};

constexpr rgba8 expected = {51, 102, 153, 255};  // from the current values below

// The program of the two shaders; 0, after a test failure, when it does not link.
GLuint linked_or_failure(const std::string& vertex, const std::string& fragment) {
  try {
    return build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
    return 0;
  }
}

using legacy_varyings = each_driver;

TEST_P(legacy_varyings, that_the_vertex_shader_leaves_unwritten_take_nothing_from_those_it_writes) {
  constexpr int size = 8;
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  glViewport(0, 0, size, size);

  for (const unwritten_varying& row : unwritten_varyings) {
    SCOPED_TRACE(row.what);
    const std::string header = std::string("#version 120\n") + row.declarations + "\n";
    const std::string vertex = header + "void main() { gl_Position = gl_Vertex; " + row.written + " }\n";
    const std::string fragment =
        header + "void main() { gl_FragColor = vec4(" + row.rgb + " + " + row.unwritten + ", 1.0); }\n";
    const GLuint program = linked_or_failure(vertex, fragment);
    if (!program) continue;
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glColor4f(0.2f, 0.9f, 0.9f, 1);
    glMultiTexCoord4f(GL_TEXTURE0, 0.9f, 0.4f, 0.9f, 1);
    glMultiTexCoord4f(GL_TEXTURE1, 0.9f, 0.9f, 0.6f, 1);
    glRectf(-1, -1, 1, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const picture drawn = read_picture(size, size);
    const auto near = [](int x, int y) { return std::abs(x - y) <= 1; };
    const auto wrong = std::ranges::find_if(drawn.pixels, [&](rgba8 pixel) {
      return !near(pixel.r, expected.r) || !near(pixel.g, expected.g) || !near(pixel.b, expected.b) ||
             pixel.a != expected.a;
    });
    EXPECT_TRUE(wrong == drawn.pixels.end())
        << int(wrong->r) << ", " << int(wrong->g) << ", " << int(wrong->b) << ", " << int(wrong->a);
    glUseProgram(0);
    glDeleteProgram(program);
  }
}

// A varying that the vertex shader writes in part is written, whichever of its components the fragment shader reads:
// those that it leaves unwritten are undefined, and the program links and draws the others.
TEST_P(legacy_varyings, written_in_part_are_written) {
  constexpr int size = 8;
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  glViewport(0, 0, size, size);
  const std::string vertex =
      "#version 120\nvarying vec4 v;\n"
      "void main() { gl_Position = gl_Vertex; v.xy = gl_Color.rg; }\n";
  struct row {
    const char* colour;  // of the fragment shader
    bool defined;        // whether it reads only written components
  } const rows[] = {{"vec4(v.xy, 0.6, 1.0)", true}, {"vec4(v.zw, 0.6, 1.0)", false}, {"vec4(v.w)", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.colour);
    const std::string fragment =
        std::string("#version 120\nvarying vec4 v;\nvoid main() { gl_FragColor = ") + r.colour + "; }\n";
    const GLuint program = linked_or_failure(vertex, fragment);
    if (!program) continue;
    glUseProgram(program);
    glColor4f(0.2f, 0.4f, 0.9f, 1);
    glRectf(-1, -1, 1, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    if (r.defined) {
      const rgba8 pixel = read_pixel(size / 2, size / 2);
      EXPECT_TRUE(std::abs(pixel.r - expected.r) <= 1 && std::abs(pixel.g - expected.g) <= 1 &&
                  std::abs(pixel.b - expected.b) <= 1)
          << int(pixel.r) << ", " << int(pixel.g) << ", " << int(pixel.b);
    }
    glUseProgram(0);
    glDeleteProgram(program);
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, legacy_varyings, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
