// Scenes of the stages and paths that only later GL versions have: tessellation and geometry shaders, captured
// vertices drawn again, double-precision attributes and uniforms, and a compute shader's image sampled by a draw.
// Each skips where zarn's version lacks what it needs, as on the CPU Vulkan device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "examples/common/program.h"
#include "support/vulkan/vulkan_device.h"
#include "zarn/scene_fixture.h"

namespace brelind {
namespace {

// zarn's GL version in a compatibility context, major * 10 + minor, from the version string, which every version has.
unsigned zarn_version() {
  // The lambda runs on the first call alone and its result is kept in the static, so the query
  // through draw_on is made once however many tests ask. The lambda can hand back a plain number
  // because draw_on has run the callback by the time it returns.
  static const unsigned version = [] {
    // Both start at zero, so a version string that does not begin with two numbers gives 0, and
    // each version check in these tests then skips.
    unsigned major = 0, minor = 0;
    draw_on("zarn",
            [&] { std::sscanf(reinterpret_cast<const char*>(glGetString(GL_VERSION)), "%u.%u", &major, &minor); });
    // A string that begins "4.6" gives 4 * 10 + 6 = 46, and one that begins "3.3" gives 33. GL's
    // minor versions have one digit, so comparing two of these numbers orders the versions as GL
    // does.
    return major * 10 + minor;
  }();
  return version;
}

// This has to be a macro: GTEST_SKIP returns from the function that it stands in, and inside a
// helper function it would leave the helper while the test went on to draw. The do/while (false)
// makes the whole a single statement that takes a semicolon, also in an if without braces.
#define REQUIRE_ZARN_VERSION(needed)                                                                            \
  do {                                                                                                          \
    if (zarn_version() < (needed)) GTEST_SKIP() << "zarn offers GL " << zarn_version() << ", not " << (needed); \
  } while (false)

// In the units of zarn_version, so 40 stands for GL 4.0, the first core version with tessellation
// stages. The transform feedback objects and the sample shading that other scenes use came into
// core with the same version, so their tests ask for this constant too.
constexpr unsigned tessellation_version = 40;
// Double uniforms and variables are core from GL 4.0, but vertex inputs of doubles and
// glVertexAttribLPointer, which feeds them, came with 4.1.
constexpr unsigned double_attribute_version = 41;
// GL 4.3 also brought textureQueryLevels into core, which is why the tests of shadow textures ask
// for it without using a compute shader.
constexpr unsigned compute_version = 43;
// glClearTexImage is core from this version.
constexpr unsigned clear_texture_version = 44;

// A buffer of `values` bound to GL_ARRAY_BUFFER, read as vectors of `components` floats by attribute `location`.
GLuint float_attribute(GLuint location, int components, const std::vector<float>& values) {
  // The caller owns the buffer returned and has to delete it. Besides the buffer, the call leaves
  // two pieces of state behind: the attribute stays enabled and GL_ARRAY_BUFFER stays bound to the
  // new buffer.
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(values.size() * sizeof(float)), values.data(), GL_STATIC_DRAW);
  // The attribute takes its buffer from the GL_ARRAY_BUFFER binding at the moment of this call, so
  // the bind above has to come first, and a later bind of another buffer does not disturb it. A
  // stride of 0 means tightly packed: with two components a vertex starts every 8 bytes.
  glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(location);
  return buffer;
}

// Three corners of two floats each: lower left, lower right and top middle.
const std::vector<float> triangle_corners = {-0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f};
// In strip order: lower left, lower right, upper left, upper right. Scenes that draw these corners
// as GL_TRIANGLES with a count of 3 get the lower left half of the square, and as GL_LINES with a
// count of 4 its lower and its upper edge.
const std::vector<float> square_corners = {-0.9f, -0.9f, 0.9f, -0.9f, -0.9f, 0.9f, 0.9f, 0.9f};  // a strip

// Draws the square as a strip with the program in use, which stays in use.
void draw_square() {
  // This points attribute 0 at a new buffer, and the attribute is disabled again at the end. A
  // scene that had its own corners there has to set them up again before it draws from them.
  const GLuint corners = float_attribute(0, 2, square_corners);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  // GL lets go of a deleted buffer's storage once the commands already issued are done with it, so
  // deleting right after the draw does not disturb that draw.
  glDeleteBuffers(1, &corners);
}

// Draws the square as a strip with the program in use; then no program is in use and the program is deleted.
void draw_square_with(GLuint program) {
  // The program has to be in use already. The parameter serves only the deletion below and is not
  // what selects the program for the draw.
  draw_square();
  glUseProgram(0);
  glDeleteProgram(program);
}

// Ends the drawing from the corners' buffer at attribute 0: the attribute is disabled, no program is in use, and the
// buffer and then the programs are deleted.
void release_drawing(GLuint corners, std::initializer_list<GLuint> programs) {
  glDisableVertexAttribArray(0);
  // A program that is in use is merely marked by glDeleteProgram and lives on until it is
  // replaced, so unbinding first lets the deletions below take effect at once.
  glUseProgram(0);
  glDeleteBuffers(1, &corners);
  // The list may name programs that were used earlier in the scene as well as the last one; the
  // order among them does not matter.
  for (GLuint program : programs) glDeleteProgram(program);
}

// `text` under the #version line of `version`.
std::string in_version(std::string_view version, std::string_view text) {
  // GLSL wants #version before anything but blanks and comments, so the text passed in must not
  // carry a version line of its own. An example: "330 core" gives "#version 330 core" and a line
  // break, then the text.
  return "#version " + std::string(version) + '\n' + std::string(text);
}

// The shaders of most scenes, written once and given the GLSL version of the stages that each scene links them with:
// the corners of attribute 0 as they are, and with texture coordinates from (0, 0) to (1, 1) over the square; the
// texture of unit 0 sampled at those coordinates, and the colour that the stage before gives.
std::string corner_vertex_shader(std::string_view version) {
  // Attribute 0 is fixed in the shader by its layout, which is what lets the drawing helpers feed
  // location 0 without asking the program for it. The version given has to know layout locations
  // on vertex inputs: 330 core or later, or 300 es or later.
  return in_version(version,
                    "layout(location = 0) in vec2 corner;\n"
                    "void main() { gl_Position = vec4(corner, 0.0, 1.0); }\n");
}

std::string uv_vertex_shader(std::string_view version) {
  // The mapping takes clip space from -1 to 1 onto 0 to 1: a corner at -0.9 gets 0.05 and one at
  // 0.9 gets 0.95. The fragment shader that is linked with this has to declare its input as `uv`
  // too, since the two are matched by name.
  return in_version(version,
                    "layout(location = 0) in vec2 corner;\n"
                    "out vec2 uv;\n"
                    "void main() { uv = corner * 0.5 + 0.5; gl_Position = vec4(corner, 0.0, 1.0); }\n");
}

std::string sampled_fragment_shader(std::string_view version) {
  // A binding written in the shader needs GLSL 4.20 or later, so this cannot be linked into the
  // scenes at 330 or 400, whose samplers get their units through glUniform1i or keep the initial
  // unit 0.
  return in_version(version,
                    "layout(binding = 0) uniform sampler2D source;\n"
                    "in vec2 uv;\n"
                    "out vec4 result;\n"
                    "void main() { result = texture(source, uv); }\n");
}

std::string colour_fragment_shader(std::string_view version) {
  // The stage before has to write a vec3 named `colour`, as the geometry shaders and the vertex
  // shader of the matrix scene do. Alpha is set to 1 here, so those stages deal with three
  // components only.
  return in_version(version,
                    "in vec3 colour;\n"
                    "out vec4 result;\n"
                    "void main() { result = vec4(colour, 1.0); }\n");
}

// Draws the triangle's corners, bound to attribute 0, with `program` by `draw`; then no program is in use and the
// program and the corners' buffer are deleted.
template <typename Draw>
void draw_triangle_with(GLuint program, Draw draw) {
  // The program is put in use and the corners are bound before `draw` runs, so the callback can
  // set patch parameters or blending and then issue its draw. State that it changes beyond that is
  // its own to restore, since only the attribute, the program and the buffer are released
  // afterwards.
  glUseProgram(program);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  draw();
  release_drawing(corners, {program});
}

// A triangle patch, tessellated into smaller triangles that a geometry shader shrinks towards their centres and
// colours by their primitive number.
void tessellated_patch() {
  clear_to(0, 0, 0);
  // The control shader copies the three corners and asks for three segments on each edge and three
  // inside. That cuts the patch into 13 triangles: 9 vertices lie on the outer edges and 3 around
  // an inner triangle. The evaluation shader places each new vertex by weighting the corners with
  // its barycentric coordinates. The geometry shader's mix by 0.8 then moves each vertex a fifth
  // of the way to its triangle's centre, which leaves gaps where the black clear shows.
  const GLuint program = build_program(
      {{GL_VERTEX_SHADER, corner_vertex_shader("400 core")},
       {GL_TESS_CONTROL_SHADER,
        "#version 400 core\n"
        "layout(vertices = 3) out;\n"
        "void main() {\n"
        "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
        "  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 3.0;\n"
        "  gl_TessLevelInner[0] = 3.0;\n"
        "}\n"},
       {GL_TESS_EVALUATION_SHADER,
        "#version 400 core\n"
        "layout(triangles, equal_spacing, ccw) in;\n"
        "void main() {\n"
        "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position +\n"
        "                gl_TessCoord.z * gl_in[2].gl_Position;\n"
        "}\n"},
       {GL_GEOMETRY_SHADER,
        "#version 400 core\n"
        "layout(triangles) in;\n"
        "layout(triangle_strip, max_vertices = 3) out;\n"
        "out vec3 colour;\n"
        "void main() {\n"
        "  vec4 centre = (gl_in[0].gl_Position + gl_in[1].gl_Position + gl_in[2].gl_Position) / 3.0;\n"
        "  for (int i = 0; i < 3; ++i) {\n"
        "    colour = vec3(float(gl_PrimitiveIDIn % 3) / 2.0, float(i) / 2.0, 1.0);\n"
        "    gl_Position = mix(centre, gl_in[i].gl_Position, 0.8);\n"
        "    EmitVertex();\n"
        "  }\n"
        "}\n"},
       {GL_FRAGMENT_SHADER, colour_fragment_shader("400 core")}});
  draw_triangle_with(program, [] {
    // With a tessellation stage in the program the primitive has to be GL_PATCHES, and this
    // parameter says how many vertices make one patch. Three vertices drawn with a patch size of
    // three are one patch, and `layout(vertices = 3)` in the control shader passes three on.
    glPatchParameteri(GL_PATCH_VERTICES, 3);
    glDrawArrays(GL_PATCHES, 0, 3);
  });
}

TEST_F(zarn_scenes, a_patch_tessellated_and_shrunk_by_a_geometry_shader) {
  REQUIRE_ZARN_VERSION(tessellation_version);
  expect_same_pixels(tessellated_patch);
}

// A triangle's vertices, moved and coloured by one program and captured with the rasteriser off, drawn again from the
// capture by another.
void captured_triangle() {
  clear_to(0, 0, 0);
  // The program is put together by hand here rather than by build_program, because the names of
  // the varyings to capture take effect at the link and so have to be given between attaching the
  // shader and linking.
  const GLuint capture = glCreateProgram();
  // The shader halves the corners and shifts them: (-0.8, -0.8) becomes (-0.15, -0.15), (0.8,
  // -0.8) becomes (0.65, -0.15) and (0, 0.8) becomes (0.25, 0.65). Red runs through 0, 0.5 and 1
  // over the three vertices. The second program changes neither value, so what it shows is what
  // was captured.
  const GLuint shader = compile_shader({GL_VERTEX_SHADER,
                                        "#version 400 core\n"
                                        "layout(location = 0) in vec2 corner;\n"
                                        "out vec4 moved;\n"
                                        "out vec4 colour;\n"
                                        "void main() {\n"
                                        "  moved = vec4(corner * 0.5 + 0.25, 0.0, 1.0);\n"
                                        "  colour = vec4(float(gl_VertexID) / 2.0, 1.0, 0.5, 1.0);\n"
                                        "  gl_Position = moved;\n"
                                        "}\n"});
  glAttachShader(capture, shader);
  // The shader is attached, so this only marks it; GL frees it when the program that holds it is
  // deleted.
  glDeleteShader(shader);
  // The order of the names is the order in the buffer. Interleaved, each vertex takes 8 floats:
  // `moved` in floats 0 to 3 and `colour` in floats 4 to 7. The attribute pointers further down
  // rely on this layout.
  const char* captured[] = {"moved", "colour"};
  glTransformFeedbackVaryings(capture, 2, captured, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(capture);
  // ASSERT_TRUE returns from this function when it fails, which it can do only because the
  // function returns void. None of the buffers exists yet at this point.
  ASSERT_TRUE(is_linked(capture)) << info_log(capture);

  GLuint feedback = 0, buffer = 0;
  glGenTransformFeedbacks(1, &feedback);
  // The indexed buffer binding made below is part of the transform feedback object's state, so the
  // object has to be bound before glBindBufferBase. Bound later, the object would have no buffer
  // to capture into.
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, feedback);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
  // Three vertices of 8 floats are 96 bytes, exactly what one triangle needs. Capturing more
  // vertices needs a larger buffer, since GL does not write vertices that do not fit.
  constexpr GLsizeiptr captured_bytes = 3 * 8 * sizeof(float);
  glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, captured_bytes, nullptr, GL_STATIC_DRAW);
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glUseProgram(capture);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  // With the rasteriser off the capturing draw leaves no pixels, so the triangle seen in the end
  // comes from the second draw alone.
  glEnable(GL_RASTERIZER_DISCARD);
  // The mode has to agree with the primitives that are drawn, and the program in use may not be
  // changed until the capture ends.
  glBeginTransformFeedback(GL_TRIANGLES);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // Ending the capture fixes the number of vertices that the object remembers, which
  // glDrawTransformFeedback needs below. It also has to come before the buffer is read as
  // vertices.
  glEndTransformFeedback();
  glDisable(GL_RASTERIZER_DISCARD);
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);

  const GLuint draw = build_program({{GL_VERTEX_SHADER,
                                      "#version 400 core\n"
                                      "layout(location = 0) in vec4 position;\n"
                                      "layout(location = 1) in vec4 colour;\n"
                                      "out vec4 shade;\n"
                                      "void main() { shade = colour; gl_Position = position; }\n"},
                                     {GL_FRAGMENT_SHADER,
                                      "#version 400 core\n"
                                      "in vec4 shade;\n"
                                      "out vec4 result;\n"
                                      "void main() { result = shade; }\n"}});
  glUseProgram(draw);
  constexpr GLsizei stride = 8 * sizeof(float);
  // The buffer that was the target of the capture becomes the source of the attributes; nothing is
  // copied in between.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // Attribute 0 is still enabled from float_attribute and is pointed away from the corners here,
  // at `moved`. Attribute 1 starts 4 floats, or 16 bytes, further on at `colour`, and the stride
  // of 32 bytes steps over both.
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(4 * sizeof(float)));
  glEnableVertexAttribArray(1);
  // No vertex count is given: GL takes it from the feedback object, which captured three vertices.
  // The object therefore has to live until this draw has been issued.
  glDrawTransformFeedback(GL_TRIANGLES, feedback);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  glUseProgram(0);
  glDeleteProgram(draw);
  glDeleteProgram(capture);
  glDeleteBuffers(1, &corners);
  glDeleteBuffers(1, &buffer);
  glDeleteTransformFeedbacks(1, &feedback);
}

TEST_F(zarn_scenes, captured_vertices_drawn_again_from_their_capture) {
  REQUIRE_ZARN_VERSION(tessellation_version);
  expect_same_pixels(captured_triangle);
}

// Corners read as doubles and scaled by a double uniform, and coloured from a double computed in the fragment shader.
void double_precision_triangle() {
  clear_to(0, 0, 0);
  // A corner at -0.8 scaled by 0.9 lands at -0.72, where red is -0.72 * 0.5 + 0.5 = 0.14; on the
  // other side 0.72 gives 0.86. Green is the square root of the height without its sign. Values
  // pass between the stages as floats, so the fragment shader widens `place` to double before it
  // calculates.
  const GLuint program = build_program({{GL_VERTEX_SHADER,
                                         "#version 410 core\n"
                                         "layout(location = 0) in dvec2 corner;\n"
                                         "uniform double scale;\n"
                                         "out vec2 place;\n"
                                         "void main() {\n"
                                         "  dvec2 scaled = corner * scale;\n"
                                         "  place = vec2(scaled);\n"
                                         "  gl_Position = vec4(vec2(scaled), 0.0, 1.0);\n"
                                         "}\n"},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 410 core\n"
                                         "in vec2 place;\n"
                                         "out vec4 result;\n"
                                         "void main() {\n"
                                         "  double red = fma(double(place.x), 0.5lf, 0.5lf);\n"
                                         "  result = vec4(float(red), float(sqrt(abs(double(place.y)))), 0.25, 1.0);\n"
                                         "}\n"}});
  glUseProgram(program);
  // The floats of the shared triangle are widened one by one, so the corners have the same values
  // as in the other scenes and only their type differs.
  const std::vector<double> corners(triangle_corners.begin(), triangle_corners.end());
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(corners.size() * sizeof(double)), corners.data(), GL_STATIC_DRAW);
  // The L form hands the doubles to the shader as doubles, which a dvec2 input requires;
  // glVertexAttribPointer with GL_DOUBLE would convert them to floats instead. Stride 0 means 16
  // bytes from one vertex to the next.
  glVertexAttribLPointer(0, 2, GL_DOUBLE, 0, nullptr);
  glEnableVertexAttribArray(0);
  // glUniform1d sets a uniform of the program in use, so glUseProgram has to come before it.
  glUniform1d(glGetUniformLocation(program, "scale"), 0.9);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisableVertexAttribArray(0);
  glUseProgram(0);
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
}

TEST_F(zarn_scenes, double_precision_attributes_and_uniforms) {
  REQUIRE_ZARN_VERSION(double_attribute_version);
  expect_same_pixels(double_precision_triangle);
}

// A triangle coloured by a column of an array of double matrices that a uniform picks: each column of three doubles
// takes one attribute of its own.
void double_matrix_columns() {
  clear_to(0, 0, 0);
  // A dmat2x3 has two columns of three rows, so the array of two matrices spans four columns at
  // locations 1 to 4. With `which` at 1 the shader reads column 1 of matrix 1, which is the last
  // of the four and is fed by attribute 4.
  const GLuint program = build_program({{GL_VERTEX_SHADER,
                                         "#version 410 core\n"
                                         "layout(location = 0) in vec2 corner;\n"
                                         "layout(location = 1) in dmat2x3 columns[2];\n"
                                         "uniform int which;\n"
                                         "out vec3 colour;\n"
                                         "void main() {\n"
                                         "  colour = vec3(columns[which][1]);\n"
                                         "  gl_Position = vec4(corner, 0.0, 1.0);\n"
                                         "}\n"},
                                        {GL_FRAGMENT_SHADER, colour_fragment_shader("410 core")}});
  glUseProgram(program);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  // Four columns are two matrices of two columns each. These numbers have to follow the shader's
  // declaration, as the size of the data, the stride and the attribute locations are worked out
  // from them.
  constexpr int columns = 4, components = 3, vertices = 3;
  std::vector<double> values;
  // The data is interleaved by vertex, then by column, then by component. The sum modulo 4 divided
  // by 3 gives each column other values: for the last column, the one that is shown, vertex 0 gets
  // (1, 0, 1/3), vertex 1 gets (0, 1/3, 2/3) and vertex 2 gets (1/3, 2/3, 1). Reading a
  // neighbouring column would show as other colours.
  for (int vertex = 0; vertex < vertices; ++vertex)
    for (int column = 0; column < columns; ++column)
      for (int component = 0; component < components; ++component)
        values.push_back(double((vertex + column + component) % columns) / (columns - 1));
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(values.size() * sizeof(double)), values.data(), GL_STATIC_DRAW);
  // One vertex takes 4 * 3 * 8 = 96 bytes, and a column starts every 24 bytes within it, so the
  // last one is at byte 72.
  constexpr GLsizei stride = columns * components * sizeof(double);
  for (int column = 0; column < columns; ++column) {
    glVertexAttribLPointer(GLuint(1 + column), components, GL_DOUBLE, stride,
                           reinterpret_cast<const void*>(uintptr_t(column * components * sizeof(double))));
    glEnableVertexAttribArray(GLuint(1 + column));
  }
  // Set at run time, so the shader indexes its attributes by a value that is not a constant in its
  // source.
  glUniform1i(glGetUniformLocation(program, "which"), 1);
  glDrawArrays(GL_TRIANGLES, 0, vertices);
  // Locations 0 to 4, both included: the corners and the four columns.
  for (GLuint location = 0; location <= columns; ++location) glDisableVertexAttribArray(location);
  glUseProgram(0);
  glDeleteBuffers(1, &buffer);
  glDeleteBuffers(1, &corners);
  glDeleteProgram(program);
}

TEST_F(zarn_scenes, double_matrix_attributes_picked_by_a_uniform) {
  REQUIRE_ZARN_VERSION(double_attribute_version);
  expect_same_pixels(double_matrix_columns);
}

// A compute or fragment shader writes a pattern into an image, which a rectangle then samples; the image is
// declared with the layout given, with or without its format.
struct written_image {
  // The choice also decides how the stores are issued: by a dispatch or by drawing the square.
  GLenum writer;  // GL_COMPUTE_SHADER or GL_FRAGMENT_SHADER
  // The text up to `writeonly uniform image2D target;`. It has to name binding 0, the image unit
  // that the scene binds the texture to.
  const char* image_layout;
};

void image_written_and_sampled(const written_image& c) {
  clear_to(0, 0, 0);
  // 16 / 8 = 2 groups on each axis, so 2 * 2 groups of 8 * 8 invocations give one invocation to
  // each of the 256 texels. The shader texts hold the same sizes as literals (local_size 8,
  // ivec2(16) and the division by 15), so they have to change together.
  constexpr GLsizei texture_size = 16, group_size = 8;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, texture_size, texture_size);
  // Nearest filtering shows the stored texels unmixed, so the checkerboard in blue keeps its hard
  // edges.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // GLSL allows an image without a format in its layout only if it is declared writeonly, as it is
  // here for each layout passed in.
  const std::string image = std::string(c.image_layout) + " writeonly uniform image2D target;\n";
  // The bounds test is there for the fragment writer, whose window positions go beyond the image;
  // the dispatch stays within 0 to 15 by itself. Red and green rise with x and y, and blue is 1
  // where x and y differ in their lowest bit: texel (3, 0) gets (0.2, 0, 1) and texel (3, 1) gets
  // blue 0.
  constexpr char store[] =
      "  if (all(lessThan(at, ivec2(16))))\n"
      "    imageStore(target, at, vec4(vec2(at) / 15.0, float((at.x ^ at.y) & 1), 1.0));\n";
  // Set up before the branch because the fragment writer and the final draw both use these
  // corners. In the compute case they simply wait for the final draw.
  const GLuint corners = float_attribute(0, 2, square_corners);
  const std::string vertex_shader = uv_vertex_shader("430 core");
  GLuint writer = 0;
  if (c.writer == GL_COMPUTE_SHADER) {
    writer = build_program({{GL_COMPUTE_SHADER,
                             "#version 430 core\n"
                             "layout(local_size_x = 8, local_size_y = 8) in;\n" +
                                 image +
                                 "void main() {\n"
                                 "  ivec2 at = ivec2(gl_GlobalInvocationID.xy);\n" +
                                 store + "}\n"}});
    glUseProgram(writer);
    // Image units are apart from texture units, so this binding to unit 0 does not replace the
    // texture bound for sampling. The access and the format given here have to cover what the
    // shader does.
    glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    glDispatchCompute(texture_size / group_size, texture_size / group_size, 1);
  } else {
    // The writer's own colour is black and is covered by the same square in the final draw. What
    // counts is the side effect of imageStore for each fragment.
    writer = build_program({{GL_VERTEX_SHADER, vertex_shader},
                            {GL_FRAGMENT_SHADER, "#version 430 core\n" + image +
                                                     "out vec4 result;\n"
                                                     "void main() {\n"
                                                     "  ivec2 at = ivec2(gl_FragCoord.xy);\n" +
                                                     store + "  result = vec4(0.0);\n}\n"}});
    glUseProgram(writer);
    glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  // GL does not order image stores against later texture reads on its own. The bit names the way
  // in which the data is read next, here by a sampler, and without the barrier the draw below
  // could sample texels from before the stores.
  glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
  const GLuint draw =
      build_program({{GL_VERTEX_SHADER, vertex_shader}, {GL_FRAGMENT_SHADER, sampled_fragment_shader("430 core")}});
  glUseProgram(draw);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Both programs are released here, whichever kind the writer is, and the texture goes after the
  // last draw that samples it.
  release_drawing(corners, {draw, writer});
  glDeleteTextures(1, &texture);
}

// Without a format the variant declares the view's where the device stores to that format only through a declared
// one.
TEST_F(zarn_scenes, an_image_written_by_a_shader_and_sampled_by_a_draw) {
  REQUIRE_ZARN_VERSION(compute_version);
  // The compute writer is tried with its format declared and without, the fragment writer only
  // without.
  const written_image cases[] = {{GL_COMPUTE_SHADER, "layout(rgba8, binding = 0)"},
                                 {GL_COMPUTE_SHADER, "layout(binding = 0)"},
                                 {GL_FRAGMENT_SHADER, "layout(binding = 0)"}};
  for (const written_image& c : cases) {
    // Names the case in a failure's message, since one test covers three of them: "compute,
    // layout(binding = 0)" for instance.
    SCOPED_TRACE(std::string(c.writer == GL_COMPUTE_SHADER ? "compute, " : "fragment, ") + c.image_layout);
    // Optimal keys are chosen unasked only where no format needs declaring.
    if (c.writer != GL_COMPUTE_SHADER && optimal_keys_forced()) continue;
    expect_same_pixels([&] { image_written_and_sampled(c); });
  }
}

// A fragment shader that reads each of `vectors` inputs, so that none of the stage before it is left unread.
std::string fragment_shader_reading_every_value(const std::string& vectors) {
  // `vectors` is the array's length as text. It has to be the same text that the stage before was
  // given, because an array passed between two stages must have one size on both sides. The loop
  // over the whole array uses every element in the result, so a compiler cannot drop some of them.
  return "#version 400 core\n"
         "in vec4 values[" +
         vectors +
         "];\n"
         "out vec4 result;\n"
         "void main() {\n"
         "  vec4 sum = vec4(0.0);\n"
         "  for (int i = 0; i < values.length(); ++i) sum += values[i];\n"
         "  result = vec4(sum.xyz / 16.0, 1.0);\n"
         "}\n";
}

// Points from a geometry shader whose outputs, its position among them, take every component that GL gives the
// stage, each read by the fragment shader: the device gets no output beyond them, such as a point size.
void points_from_a_geometry_shader_of_every_output() {
  clear_to(0, 0, 0);
  GLint geometry_outputs = 0, fragment_inputs = 0;
  glGetIntegerv(GL_MAX_GEOMETRY_OUTPUT_COMPONENTS, &geometry_outputs);
  glGetIntegerv(GL_MAX_FRAGMENT_INPUT_COMPONENTS, &fragment_inputs);
  constexpr int position_components = 4;
  // The smaller of the two limits counts, since the fragment shader has to read what is written,
  // and the position takes 4 components of the geometry stage. With both limits at 128 this gives
  // (128 - 4) / 4 = 31 vectors, and 31 * 4 + 4 = 128 components fill the stage exactly.
  const std::string vectors = std::to_string((std::min(geometry_outputs, fragment_inputs) - position_components) / 4);
  // Each vector holds its index divided by 64. With 31 vectors the indices add up to 465, so the
  // sum is about 7.27 and the grey shown about 0.45; one vector lost on the way would change the
  // shade.
  const GLuint program =
      build_program({{GL_VERTEX_SHADER, corner_vertex_shader("400 core")},
                     {GL_GEOMETRY_SHADER,
                      "#version 400 core\n"
                      "layout(points) in;\n"
                      "layout(points, max_vertices = 1) out;\n"
                      "out vec4 values[" +
                          vectors +
                          "];\n"
                          "void main() {\n"
                          "  for (int i = 0; i < values.length(); ++i) values[i] = vec4(float(i) / 64.0);\n"
                          "  gl_Position = gl_in[0].gl_Position;\n"
                          "  EmitVertex();\n"
                          "}\n"},
                     {GL_FRAGMENT_SHADER, fragment_shader_reading_every_value(vectors)}});
  // Drawn as points, each of the three corners runs the geometry shader once and gives one point.
  draw_triangle_with(program, [] { glDrawArrays(GL_POINTS, 0, 3); });
}

// No module of such a stage both stays within the device's output components and writes the point size that a
// device without VK_KHR_maintenance5 wants of it: the size, which GL leaves to the program, is the one left out.
TEST_F(zarn_scenes, points_from_a_geometry_shader_whose_outputs_fill_the_stage) {
  REQUIRE_ZARN_VERSION(tessellation_version);
  expect_same_pixels(points_from_a_geometry_shader_of_every_output);
  // Read after the drawing, when the messages of the pipelines made for it are there to be judged.
  const std::string log = validation_log_text(scene_validation_log);
  // This message concerns locations beyond the device's limit for the stage. It is looked for by
  // itself, so that a failure names the matter at hand before the loop goes through the messages
  // one by one.
  EXPECT_EQ(log.find("VUID-RuntimeSpirv-Location-06272"), std::string::npos) << log;
  // What the fixture would report otherwise, and nothing more.
  constexpr std::string_view size_unwritten =
      "VUID-VkGraphicsPipelineCreateInfo-shaderTessellationAndGeometryPointSize-08776";
  // Blank lines part the messages. The last one may have none after it: find then gives npos, and
  // min cuts that to the log's size. An empty log runs the loop not at all. Each message found has
  // to be the one about the missing point size; a message of another kind fails with its own text.
  for (size_t at = 0; at < log.size();) {
    const size_t end = std::min(log.find("\n\n", at), log.size());
    EXPECT_NE(log.substr(at, end - at).find(size_unwritten), std::string::npos) << log.substr(at, end - at);
    // Steps over the two line breaks. After the last message this lies beyond the log's end, which
    // ends the loop.
    at = end + 2;
  }
  // This comes after the checks, which work on the copy of the text in `log`.
  log_validation_to(scene_validation_log);
}

// Points from an evaluation shader whose outputs take every component that GL gives the stage, each read by the
// fragment shader. The device counts the outputs at locations there, which the point size that a device without
// VK_KHR_maintenance5 wants does not take: it is written, and the stage stays within its limit.
void points_from_an_evaluation_shader_of_every_output() {
  clear_to(0, 0, 0);
  GLint evaluation_outputs = 0, fragment_inputs = 0;
  glGetIntegerv(GL_MAX_TESS_EVALUATION_OUTPUT_COMPONENTS, &evaluation_outputs);
  glGetIntegerv(GL_MAX_FRAGMENT_INPUT_COMPONENTS, &fragment_inputs);
  // No room is taken off for the position here, unlike in the geometry scene: limits of 128 give
  // 32 vectors. Their indices add up to 496, so the sum is 7.75 and the grey about 0.48.
  const std::string vectors = std::to_string(std::min(evaluation_outputs, fragment_inputs) / 4);
  // Levels of 1 leave the triangle undivided, and point_mode turns its distinct vertices into
  // points, so one patch gives three points at the corners. The evaluation shader writes the full
  // set of vectors for each of them.
  const GLuint program = build_program(
      {{GL_VERTEX_SHADER, corner_vertex_shader("400 core")},
       {GL_TESS_CONTROL_SHADER,
        "#version 400 core\n"
        "layout(vertices = 3) out;\n"
        "void main() {\n"
        "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
        "  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 1.0;\n"
        "  gl_TessLevelInner[0] = 1.0;\n"
        "}\n"},
       {GL_TESS_EVALUATION_SHADER,
        "#version 400 core\n"
        "layout(triangles, point_mode) in;\n"
        "out vec4 values[" +
            vectors +
            "];\n"
            "void main() {\n"
            "  for (int i = 0; i < values.length(); ++i) values[i] = vec4(float(i) / 64.0);\n"
            "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position +\n"
            "                gl_TessCoord.z * gl_in[2].gl_Position;\n"
            "}\n"},
       {GL_FRAGMENT_SHADER, fragment_shader_reading_every_value(vectors)}});
  // Patch size is context state and does not belong to the program, so it may be set before the
  // helper puts the program in use.
  glPatchParameteri(GL_PATCH_VERTICES, 3);
  draw_triangle_with(program, [] { glDrawArrays(GL_PATCHES, 0, 3); });
}

TEST_F(zarn_scenes, points_from_an_evaluation_shader_whose_outputs_fill_the_stage) {
  REQUIRE_ZARN_VERSION(tessellation_version);
  expect_same_pixels(points_from_an_evaluation_shader_of_every_output);
}

// Whether the current context lists the extension.
bool lists_extension(std::string_view name) {
  // The single string of extensions exists in compatibility contexts and in OpenGL ES. A core
  // profile answers this query with an error and a null pointer, so the function is for the other
  // contexts; there the names have to be read one at a time with glGetStringi.
  const std::string listed = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // A space is put around both the list and the name, so only whole names match, the first and the
  // last included. "GL_EXT_texture" is thus not found in a list that holds just
  // "GL_EXT_texture3D".
  return (" " + listed + " ").find(" " + std::string(name) + " ") != std::string::npos;
}

bool zarn_has_extension(std::string_view name) {
  // Stays false unless the callback finds the name. The callback writes to it by reference, which
  // works because draw_on has run it before returning.
  bool listed = false;
  draw_on("zarn", [&] { listed = lists_extension(name); });
  return listed;
}

// A rectangle drawn with the rasteriser off, then one drawn with it on in another depth and stencil state: without
// extended dynamic state 2 the first pipeline has no fragment shader state, and the second draw must set the
// fragment tests again.
void discarded_then_drawn() {
  clear_to(0, 0, 0);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_STENCIL_TEST);
  // The first rectangle's state differs from the second's in the stencil function, its reference
  // and the depth function. None of it may carry over to the second draw.
  glStencilFunc(GL_ALWAYS, 1, 0xff);
  glEnable(GL_RASTERIZER_DISCARD);
  glColor3f(1, 0, 0);
  // Red and larger than the green rectangle that follows: if the discard failed, a red border
  // between 0.5 and 0.9 would show around the green.
  rectangle(-0.9f, -0.9f, 0.9f, 0.9f);
  glDisable(GL_RASTERIZER_DISCARD);
  // The new tests are set only after the rasteriser is on again, so the second draw is the first
  // one that depends on them.
  glDepthFunc(GL_ALWAYS);
  // Passes wherever the stencil does not hold 2. Nothing in this scene stores a 2, so the green
  // rectangle is drawn in full if the new test is applied.
  glStencilFunc(GL_NOTEQUAL, 2, 0xff);
  glColor3f(0, 1, 0);
  rectangle(-0.5f, -0.5f, 0.5f, 0.5f);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
}

TEST_F(zarn_scenes, draws_with_the_rasteriser_off_and_on_without_dynamic_state_2) {
  // The extension is asked for rather than a version, since the scene uses only fixed functions
  // and the rasteriser discard. The question is put before the environment below is changed.
  if (!zarn_has_extension("GL_EXT_transform_feedback")) GTEST_SKIP() << "zarn offers no rasteriser discard here";
  // Declared in the test's own scope so that it lives until after expect_same_pixels; inside the
  // loop or a block it would be gone before the drawing.
  scoped_environment shim;
  // Each pair is the name and the value of one environment variable, set before the scene is
  // drawn.
  for (const auto& [name, value] : vulkan_feature_shim_environment({"VK_EXT_extended_dynamic_state2"}, false))
    shim.set(name, value);
  expect_same_pixels(discarded_then_drawn);
}

// GL 4.1 brought viewport arrays into core and also separable programs with their pipelines, so
// the tests of those ask for this constant as well.
constexpr unsigned viewport_array_version = 41;
// gl_DrawID is core in GLSL 4.60. The query of clipping input primitives came into core with the
// same version.
constexpr unsigned draw_parameters_version = 46;

// Built once when the program starts and shared by several scenes. Some of them link it with
// stages of 420 or 430, which desktop GL allows within one program.
const std::string pass_through_vertex_shader = corner_vertex_shader("410 core");

// A patch drawn by an evaluation shader alone, with the default tessellation levels, through the control shader
// that zarn makes for it; the evaluation shader reads the levels back (their sum is 5).
void patch_without_control_shader() {
  clear_to(0, 0, 0);
  // The outer level 3 and the inner level 2 make 5, so `levels / 5.0` is 1 and the colour is the
  // barycentric coordinate itself. If the levels that the evaluation shader reads were not the
  // ones set, the whole triangle would be brighter or darker.
  const GLuint program = build_program({{GL_VERTEX_SHADER, pass_through_vertex_shader},
                                        {GL_TESS_EVALUATION_SHADER,
                                         "#version 410 core\n"
                                         "layout(triangles, fractional_odd_spacing, cw) in;\n"
                                         "out vec3 weights;\n"
                                         "void main() {\n"
                                         "  float levels = gl_TessLevelOuter[0] + gl_TessLevelInner[0];\n"
                                         "  weights = gl_TessCoord * levels / 5.0;\n"
                                         "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position +\n"
                                         "                gl_TessCoord.y * gl_in[1].gl_Position +\n"
                                         "                gl_TessCoord.z * gl_in[2].gl_Position;\n"
                                         "}\n"},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 410 core\n"
                                         "in vec3 weights;\n"
                                         "out vec4 result;\n"
                                         "void main() { result = vec4(weights, 1.0); }\n"}});
  draw_triangle_with(program, [] {
    // GL takes four outer and two inner levels whatever the domain is; a triangle uses the first
    // three outer ones and the first inner one. These defaults apply only while the program has no
    // control shader.
    const float outer[] = {3, 3, 3, 3}, inner[] = {2, 2};
    glPatchParameterfv(GL_PATCH_DEFAULT_OUTER_LEVEL, outer);
    glPatchParameterfv(GL_PATCH_DEFAULT_INNER_LEVEL, inner);
    glPatchParameteri(GL_PATCH_VERTICES, 3);
    glDrawArrays(GL_PATCHES, 0, 3);
  });
}

TEST_F(zarn_scenes, a_patch_drawn_by_an_evaluation_shader_alone) {
  REQUIRE_ZARN_VERSION(tessellation_version);
  expect_same_pixels(patch_without_control_shader);
}

// A geometry shader sends a triangle to each of two layers of an array texture and to each of two viewports; a
// rectangle then shows the second layer.
void layers_and_viewports() {
  constexpr GLsizei layer_size = 32, layers = 2;
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, layer_size, layer_size, layers);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // Attaching the texture without naming a layer makes the framebuffer layered: gl_Layer chooses
  // where a primitive goes, and a clear reaches both layers.
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
  // Viewport 0 is the left half of a layer, 16 by 32 pixels, and viewport 1 is the right half. The
  // sizes come from the layer, not from the window.
  glViewportIndexedf(0, 0, 0, layer_size / 2, layer_size);
  glViewportIndexedf(1, layer_size / 2, 0, layer_size / 2, layer_size);
  // Viewports do not limit a clear, so both layers become blue in full and the triangles are drawn
  // over that.
  clear_to(0, 0, 0.5f);
  // The shader runs twice for the one triangle. Invocation 0 writes to layer 0 through viewport 1,
  // the right half, and invocation 1 to layer 1 through viewport 0, the left half. Crossing the
  // numbers makes a mix-up of layer and viewport visible. The outputs are set anew for each vertex
  // because GLSL leaves them undefined after EmitVertex.
  const GLuint layered = build_program({{GL_VERTEX_SHADER, pass_through_vertex_shader},
                                        {GL_GEOMETRY_SHADER,
                                         "#version 410 core\n"
                                         "layout(triangles, invocations = 2) in;\n"
                                         "layout(triangle_strip, max_vertices = 3) out;\n"
                                         "out vec3 colour;\n"
                                         "void main() {\n"
                                         "  for (int i = 0; i < 3; ++i) {\n"
                                         "    gl_Layer = gl_InvocationID;\n"
                                         "    gl_ViewportIndex = 1 - gl_InvocationID;\n"
                                         "    colour = vec3(float(gl_InvocationID), float(i) / 2.0, 0.25);\n"
                                         "    gl_Position = gl_in[i].gl_Position;\n"
                                         "    EmitVertex();\n"
                                         "  }\n"
                                         "}\n"},
                                        {GL_FRAGMENT_SHADER, colour_fragment_shader("410 core")}});
  glUseProgram(layered);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  // glViewport sets every viewport of the context, so this also undoes the two indexed ones.
  glViewport(0, 0, scene_size, scene_size);
  clear_to(0, 0, 0);
  // Reads layer 1, so the window should show a triangle squeezed into the left half, red 1
  // throughout and green rising from vertex to vertex, over blue. The sampler is never given a
  // unit and therefore reads unit 0, where the array texture is still bound.
  const GLuint show = build_program({{GL_VERTEX_SHADER, uv_vertex_shader("410 core")},
                                     {GL_FRAGMENT_SHADER,
                                      "#version 410 core\n"
                                      "uniform sampler2DArray layers;\n"
                                      "in vec2 uv;\n"
                                      "out vec4 result;\n"
                                      "void main() { result = texture(layers, vec3(uv, 1.0)); }\n"}});
  glUseProgram(show);
  // Attribute 0 still holds the corners of the first draw, so the layer is shown through the same
  // triangle.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  release_drawing(corners, {show, layered});
  glDeleteTextures(1, &texture);
}

TEST_F(zarn_scenes, a_geometry_shader_chooses_layers_and_viewports) {
  REQUIRE_ZARN_VERSION(viewport_array_version);
  expect_same_pixels(layers_and_viewports);
}

// Three rectangles from one indirect multi-draw, each coloured by its draw number, which a fragment shader also counts
// into a storage buffer with atomics.
void indirect_draws_counted() {
  clear_to(0, 0, 0);
  // The draw number moves each rectangle by 0.6: number 0 is centred at -0.6, number 1 at 0 and
  // number 2 at 0.6, each 0.6 wide, so they stand side by side. The colour goes from (0, 1, 0.5)
  // to (1, 0, 0.5) in the same steps. An integer passed between the stages has to be declared
  // flat.
  const GLuint program =
      build_program({{GL_VERTEX_SHADER,
                      "#version 460 core\n"
                      "layout(location = 0) in vec2 corner;\n"
                      "flat out int draw;\n"
                      "void main() {\n"
                      "  draw = gl_DrawID;\n"
                      "  gl_Position = vec4(corner * 0.3 + vec2(float(gl_DrawID) * 0.6 - 0.6, 0.0),\n"
                      "                     0.0, 1.0);\n"
                      "}\n"},
                     {GL_FRAGMENT_SHADER,
                      "#version 460 core\n"
                      "layout(std430, binding = 0) buffer counts { uint fragments[3]; };\n"
                      "flat in int draw;\n"
                      "out vec4 result;\n"
                      "void main() {\n"
                      "  atomicAdd(fragments[draw], 1u);\n"
                      "  result = vec4(float(draw) / 2.0, 1.0 - float(draw) / 2.0, 0.5, 1.0);\n"
                      "}\n"}});
  glUseProgram(program);
  const GLuint corners = float_attribute(0, 2, {-1, -1, 1, -1, -1, 1, 1, 1});
  // GL fixes the order of these four fields for draws without indices, so they may not be
  // rearranged or added to without a matching stride.
  struct indirect_command {
    GLuint count, instances, first, base_instance;
  };
  // The commands are the same, so the difference between the rectangles can come only from
  // gl_DrawID.
  const indirect_command commands[] = {{4, 1, 0, 0}, {4, 1, 0, 0}, {4, 1, 0, 0}};
  GLuint indirect = 0, counts = 0;
  glGenBuffers(1, &indirect);
  glBindBuffer(GL_DRAW_INDIRECT_BUFFER, indirect);
  glBufferData(GL_DRAW_INDIRECT_BUFFER, sizeof commands, commands, GL_STATIC_DRAW);
  // The atomics add to what the buffer holds, so the counters have to start from zeros uploaded
  // here.
  const GLuint zeros[3] = {};
  glGenBuffers(1, &counts);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, counts);
  glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof zeros, zeros, GL_DYNAMIC_COPY);
  // Binds the buffer to index 0, which the shader's block names; the plain bind above only serves
  // the upload.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, counts);
  // With a buffer bound to GL_DRAW_INDIRECT_BUFFER the pointer is an offset into it, so null means
  // its beginning. The stride is the struct's size of 16 bytes.
  glMultiDrawArraysIndirect(GL_TRIANGLE_STRIP, nullptr, 3, sizeof(indirect_command));
  // The counters are written by shaders and fetched next by glGetBufferSubData, which is what this
  // bit orders them against.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  GLuint counted[3] = {};
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof counted, counted);
  glDisableVertexAttribArray(0);
  glUseProgram(0);
  glDeleteBuffers(1, &corners);
  glDeleteBuffers(1, &indirect);
  glDeleteBuffers(1, &counts);
  glDeleteProgram(program);
}

TEST_F(zarn_scenes, an_indirect_multi_draw_numbers_its_draws_and_counts_their_fragments) {
  REQUIRE_ZARN_VERSION(draw_parameters_version);
  expect_same_pixels(indirect_draws_counted);
}

// Clip and cull distances, with queries of the primitives generated and of the pipeline's statistics around the draw,
// and a draw conditional on an occlusion query.
void clipped_and_queried() {
  clear_to(0, 0, 0);
  // The clip distance is negative left of x = -0.5, so that part of the triangle is cut off. The
  // cull distance at the corners is 1.8, 1.8 and 0.2; a primitive is culled only when the distance
  // is negative at all of its vertices, so this one stays.
  const GLuint program = build_program({{GL_VERTEX_SHADER,
                                         "#version 460 core\n"
                                         "layout(location = 0) in vec2 corner;\n"
                                         "out float gl_ClipDistance[1];\n"
                                         "out float gl_CullDistance[1];\n"
                                         "void main() {\n"
                                         "  gl_ClipDistance[0] = corner.x + 0.5;\n"
                                         "  gl_CullDistance[0] = 1.0 - corner.y;\n"
                                         "  gl_Position = vec4(corner, 0.0, 1.0);\n"
                                         "}\n"},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 460 core\n"
                                         "out vec4 result;\n"
                                         "void main() { result = vec4(1.0, 0.5, 0.0, 1.0); }\n"}});
  glUseProgram(program);
  // Clip distances have an effect only where they are enabled, one by one; cull distances need no
  // enabling.
  glEnable(GL_CLIP_DISTANCE0);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  GLuint queries[3] = {};
  glGenQueries(3, queries);
  // One query for each target may be active at a time, and these three targets differ, so they can
  // all stand around the same draw.
  glBeginQuery(GL_PRIMITIVES_GENERATED, queries[0]);
  glBeginQuery(GL_CLIPPING_INPUT_PRIMITIVES, queries[1]);
  glBeginQuery(GL_SAMPLES_PASSED, queries[2]);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glEndQuery(GL_SAMPLES_PASSED);
  glEndQuery(GL_CLIPPING_INPUT_PRIMITIVES);
  glEndQuery(GL_PRIMITIVES_GENERATED);
  // The query has to be ended before it can serve as a condition. GL_QUERY_WAIT makes the decision
  // wait for its result, so the draw depends on whether samples passed and not on timing.
  glBeginConditionalRender(queries[2], GL_QUERY_WAIT);
  // The conditional triangle is drawn without the clipping. It covers the part that the first draw
  // lost, so the picture tells whether the condition let it through.
  glDisable(GL_CLIP_DISTANCE0);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glEndConditionalRender();
  GLuint64 results[3] = {};
  // Asking for GL_QUERY_RESULT waits until the result is there, so no check for availability is
  // needed first.
  for (int i = 0; i < 3; ++i) glGetQueryObjectui64v(queries[i], GL_QUERY_RESULT, &results[i]);
  glDeleteQueries(3, queries);
  release_drawing(corners, {program});
}

TEST_F(zarn_scenes, clip_and_cull_distances_queried_and_a_conditional_draw) {
  REQUIRE_ZARN_VERSION(draw_parameters_version);
  expect_same_pixels(clipped_and_queried);
}

constexpr unsigned es_32_version = 45;  // the GL level from which zarn offers OpenGL ES 3.2

// The API, the kind of configuration and the context's attributes up to EGL_NONE. EGL may answer a
// request for version 4.0 with a later version that is compatible with it.
const scene_context core_profile = {EGL_OPENGL_API,
                                    EGL_OPENGL_BIT,
                                    {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 0,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE}};
// Unlike the other OpenGL ES contexts here this one names the minor version as well, since its
// shaders are written in 320 es.
const scene_context es_32 = {
    EGL_OPENGL_ES_API, EGL_OPENGL_ES3_BIT, {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE}};

// A scene of a core profile, which has no vertex array of its own.
std::function<void()> with_vertex_array(void (*scene)()) {
  // The function pointer is captured by value, so the returned function may be called after this
  // one has returned. A scene that stops at a failed ASSERT returns only from itself; the vertex
  // array is unbound and deleted all the same.
  return [scene] {
    GLuint vertex_array = 0;
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    scene();
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertex_array);
  };
}

// The highest core profile takes the scenes of the stages as the compatibility profile does.
TEST_F(zarn_scenes, the_later_stages_in_a_core_profile) {
  REQUIRE_ZARN_VERSION(tessellation_version);
  // These scenes set up attributes without binding a vertex array of their own. That works in a
  // compatibility context, while a core profile refuses to draw until one is bound, hence the
  // wrapper.
  for (void (*scene)() : {tessellated_patch, captured_triangle, patch_without_control_shader})
    expect_same_pixels(with_vertex_array(scene), 2, false, 1, core_profile);
}

// A triangle patch in OpenGL ES 3.2: tessellated, shrunk by a geometry shader, and coloured from a storage buffer that
// a compute shader filled.
void es_patch() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // One group of four invocations fills one colour each: number 0 writes (0, 1, 0.5, 1), number 1
  // writes (1/3, 2/3, 0.5, 1) and number 3 writes (1, 0, 0.5, 1).
  const GLuint fill = build_program({{GL_COMPUTE_SHADER,
                                      "#version 320 es\n"
                                      "layout(local_size_x = 4) in;\n"
                                      "layout(std430, binding = 0) buffer colours { vec4 colour[4]; };\n"
                                      "void main() {\n"
                                      "  float i = float(gl_LocalInvocationID.x);\n"
                                      "  colour[gl_LocalInvocationID.x] = vec4(i / 3.0, 1.0 - i / 3.0, 0.5, 1.0);\n"
                                      "}\n"}});
  GLuint colours = 0;
  glGenBuffers(1, &colours);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, colours);
  // Four vec4 of 16 bytes each, 64 bytes. Under std430 an array of vec4 has no padding, so the
  // size equals that of the shader's block. No data is given because the compute shader writes the
  // whole of it.
  glBufferData(GL_SHADER_STORAGE_BUFFER, 4 * 4 * sizeof(float), nullptr, GL_DYNAMIC_COPY);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, colours);
  glUseProgram(fill);
  glDispatchCompute(1, 1, 1);
  // The geometry shader reads the colours through a storage block, and this is the bit for such
  // reads. Without the barrier it could see the buffer before the dispatch had filled it.
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
  // Levels of 2 give 6 triangles: six vertices on the edges and one in the middle. The geometry
  // shader pulls each a quarter of the way towards its centre and picks its colour by the
  // primitive number modulo 4, the size of the array. OpenGL ES has no default precision for
  // floats in fragment shaders, so that shader has to state one.
  const GLuint program = build_program(
      {{GL_VERTEX_SHADER, corner_vertex_shader("320 es")},
       {GL_TESS_CONTROL_SHADER,
        "#version 320 es\n"
        "layout(vertices = 3) out;\n"
        "void main() {\n"
        "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
        "  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 2.0;\n"
        "  gl_TessLevelInner[0] = 2.0;\n"
        "}\n"},
       {GL_TESS_EVALUATION_SHADER,
        "#version 320 es\n"
        "layout(triangles) in;\n"
        "void main() {\n"
        "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position +\n"
        "                gl_TessCoord.z * gl_in[2].gl_Position;\n"
        "}\n"},
       {GL_GEOMETRY_SHADER,
        "#version 320 es\n"
        "layout(triangles) in;\n"
        "layout(triangle_strip, max_vertices = 3) out;\n"
        "layout(std430, binding = 0) readonly buffer colours { vec4 colour[4]; };\n"
        "out vec4 shade;\n"
        "void main() {\n"
        "  vec4 centre = (gl_in[0].gl_Position + gl_in[1].gl_Position + gl_in[2].gl_Position) / 3.0;\n"
        "  for (int i = 0; i < 3; ++i) {\n"
        "    shade = colour[gl_PrimitiveIDIn % 4];\n"
        "    gl_Position = mix(centre, gl_in[i].gl_Position, 0.75);\n"
        "    EmitVertex();\n"
        "  }\n"
        "}\n"},
       {GL_FRAGMENT_SHADER,
        "#version 320 es\n"
        "precision mediump float;\n"
        "in vec4 shade;\n"
        "out vec4 result;\n"
        "void main() { result = shade; }\n"}});
  glUseProgram(program);
  GLuint vertex_array = 0;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  glPatchParameteri(GL_PATCH_VERTICES, 3);
  glDrawArrays(GL_PATCHES, 0, 3);
  // The attribute's pointer and its enabling belong to this vertex array and go with it, so
  // attribute 0 is not disabled separately as in the other scenes.
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vertex_array);
  glUseProgram(0);
  glDeleteBuffers(1, &corners);
  glDeleteBuffers(1, &colours);
  glDeleteProgram(program);
  glDeleteProgram(fill);
}

TEST_F(zarn_scenes, tessellation_geometry_and_compute_in_opengl_es_3_2) {
  REQUIRE_ZARN_VERSION(es_32_version);
  expect_same_pixels(es_patch, 2, false, 1, es_32);
}

// GL 3.3 is the first core version with a second blend source. The test of lines and logic
// operations asks for the same level.
constexpr unsigned dual_source_version = 33;
// Image loads and stores, early fragment tests and draws with a base instance are core from GL
// 4.2.
constexpr unsigned image_version = 42;

// Lines wide, stippled and smoothed, and rectangles combined by a logic operation, as the compatibility profile draws
// them on a device that has wide lines and logic operations.
void fixed_function_lines_and_logic() {
  clear_to(0.2f, 0.2f, 0.2f);
  glLineWidth(5);
  glEnable(GL_LINE_STIPPLE);
  // Each bit of the pattern stands for 2 fragments, starting from the lowest bit. 0xF0F0 begins
  // with four zero bits, so the line starts with 8 fragments left out, then 8 drawn, and so on. In
  // a line strip the pattern runs on from one segment into the next.
  glLineStipple(2, 0xF0F0);
  glColor3f(1, 1, 0);
  glBegin(GL_LINE_STRIP);
  glVertex2f(-0.9f, -0.9f);
  glVertex2f(0.9f, -0.5f);
  glVertex2f(-0.9f, 0.0f);
  glEnd();
  glDisable(GL_LINE_STIPPLE);
  glEnable(GL_LINE_SMOOTH);
  // Smoothing puts a line's coverage into its alpha, so it shows only with blending on: a fragment
  // that is half covered mixes half of the line's colour with the background.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBegin(GL_LINES);
  glVertex2f(-0.9f, 0.9f);
  glVertex2f(0.9f, 0.3f);
  glEnd();
  // Blending, smoothing and the width go back to their defaults before the rectangles, which are
  // meant to show the logic operation by itself.
  glDisable(GL_BLEND);
  glDisable(GL_LINE_SMOOTH);
  glLineWidth(1);
  glEnable(GL_COLOR_LOGIC_OP);
  // In an eight-bit channel the background 0.2 is 0x33. XOR with cyan leaves red as it is and
  // turns green and blue into 0xFF ^ 0x33 = 0xCC. Where the two rectangles overlap the operation
  // is applied twice, which brings the background back.
  glLogicOp(GL_XOR);
  glColor3f(0, 1, 1);
  rectangle(-0.5f, -0.5f, 0.5f, 0.5f);
  rectangle(0.0f, 0.0f, 0.8f, 0.8f);
  glDisable(GL_COLOR_LOGIC_OP);
}

TEST_F(zarn_scenes, wide_stippled_and_smooth_lines_and_a_logic_operation) {
  REQUIRE_ZARN_VERSION(dual_source_version);
  expect_same_pixels(fixed_function_lines_and_logic);
}

// A fragment shader's two colours blended with each other against the framebuffer.
void dual_source_blend() {
  clear_to(0.5f, 0.5f, 0.5f);
  // Both outputs go to colour attachment 0: index 0 is the colour itself and index 1 is the second
  // source, which the blend factors refer to.
  const GLuint program = build_program({{GL_VERTEX_SHADER, corner_vertex_shader("330 core")},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 330 core\n"
                                         "layout(location = 0, index = 0) out vec4 colour;\n"
                                         "layout(location = 0, index = 1) out vec4 weight;\n"
                                         "void main() { colour = vec4(1.0, 0.0, 0.5, 1.0); weight = vec4(0.25); }\n"}});
  draw_triangle_with(program, [] {
    glEnable(GL_BLEND);
    // The result is colour * weight + background * (1 - weight). With a weight of 0.25 over a grey
    // of 0.5, red becomes 0.25 + 0.375 = 0.625, green 0.375 and blue 0.125 + 0.375 = 0.5.
    glBlendFunc(GL_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_BLEND);
  });
}

TEST_F(zarn_scenes, dual_source_blending) {
  REQUIRE_ZARN_VERSION(dual_source_version);
  expect_same_pixels(dual_source_blend);
}

// A triangle shaded at each sample of a four-sample framebuffer, resolved into the window's.
void sample_shaded_and_resolved() {
  constexpr GLsizei samples = 4;
  GLuint colour = 0, framebuffer = 0;
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, scene_size, scene_size);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Each sample gets a red value of its own: 0, 1/3, 2/3 and 1 for four samples. A fully covered
  // pixel thus resolves to red 0.5, whereas shading once for the whole pixel would give it a
  // single sample's value.
  const GLuint program = build_program({{GL_VERTEX_SHADER, pass_through_vertex_shader},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 410 core\n"
                                         "out vec4 result;\n"
                                         "void main() {\n"
                                         "  result = vec4(float(gl_SampleID) / 3.0, gl_SamplePosition, 1.0);\n"
                                         "}\n"}});
  glUseProgram(program);
  glEnable(GL_SAMPLE_SHADING);
  // A minimum of 1.0 asks for a separate shading of each sample. It has an effect only while
  // GL_SAMPLE_SHADING is enabled.
  glMinSampleShading(1.0f);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisable(GL_SAMPLE_SHADING);
  // Only the drawing side changes to the window; the reading side stays on the multisampled
  // framebuffer, which is the source of the blit below.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Blitting from several samples to one resolves them. GL wants both rectangles of the same size
  // for that, so this cannot scale as well.
  glBlitFramebuffer(0, 0, scene_size, scene_size, 0, 0, scene_size, scene_size, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  release_drawing(corners, {program});
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &colour);
}

// glFinish and glClientWaitSync return only once every command before them is complete, also where a thread of the
// driver records the draws and merges them: the query that those draws ended, and the fence after them, are then
// done, asked without waiting. Each draw shades every pixel at length, so that a device that had not finished them
// would still be at work when they are asked.
void waits_for_many_draws() {
  // 64 rectangles over the whole window with 1000 steps in each fragment make 64000 steps for
  // every pixel and every way of waiting.
  constexpr int draws = 64, rounds = 1000;
  const GLuint program = build_program({{GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n"},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 120\n"
                                         "uniform int rounds;\n"
                                         "void main() {\n"
                                         "  float value = gl_FragCoord.x;\n"
                                         "  for (int i = 0; i < rounds; ++i) value = fract(value * 1.618 + 0.5);\n"
                                         "  gl_FragColor = vec4(value);\n"
                                         "}\n"}});
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "rounds"), rounds);
  const bool syncs = lists_extension("GL_ARB_sync");
  // The same draws are issued twice, first ended by glFinish and then by a wait on the fence. Each
  // round has a query and a fence of its own, so neither can look done because of the round
  // before.
  for (const bool finish : {true, false}) {
    // Without fences only glFinish can be tried. In that round `fence` stays null and its checks
    // are left out.
    if (!finish && !syncs) continue;
    SCOPED_TRACE(finish ? "glFinish" : "glClientWaitSync");
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_SAMPLES_PASSED, query);
    for (int i = 0; i < draws; ++i) rectangle(-1, -1, 1, 1);
    glEndQuery(GL_SAMPLES_PASSED);
    // Placed after the query's end, so the fence signals only when the draws and the query are
    // complete.
    const GLsync fence = syncs ? glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
    if (finish) {
      glFinish();
    } else {
      // The flush bit sends the fence to the device; with no flush anywhere, a wait without a time
      // limit could last for ever. Either of two answers is a success: the fence was signalled
      // already, or it became so during the wait.
      const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
      EXPECT_TRUE(waited == GL_CONDITION_SATISFIED || waited == GL_ALREADY_SIGNALED) << waited;
    }
    // Availability is asked for instead of the result, because asking for the result would itself
    // wait and so hide a wait that returned too early.
    GLint available = 0;
    glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
    EXPECT_EQ(available, GL_TRUE);
    if (fence) {
      // The status is read without waiting, too. It applies to both rounds where there are fences,
      // so glFinish is held to the same rule.
      GLint status = 0;
      glGetSynciv(fence, GL_SYNC_STATUS, 1, nullptr, &status);
      EXPECT_EQ(status, GL_SIGNALED);
      glDeleteSync(fence);
    }
    glDeleteQueries(1, &query);
  }
  glUseProgram(0);
  glDeleteProgram(program);
}

// Only zarn draws here. What counts are the expectations inside the function, not the picture.
TEST_F(zarn_scenes, finish_and_client_waits_wait_for_every_draw_before_them) { draw_on("zarn", waits_for_many_draws); }

// The sample counts that GL lists for a format of a target, most first.
std::vector<GLint> listed_sample_counts(GLenum target, GLenum format) {
  GLint listed = 0;
  // Asked in two steps: first how many counts there are, then the counts themselves into a vector
  // of just that size.
  glGetInternalformativ(target, format, GL_NUM_SAMPLE_COUNTS, 1, &listed);
  // The number starts at 0 and a negative one is cut to 0, so if nothing is listed the vector is
  // empty, the second query is given no room to write, and the callers' loops do nothing.
  std::vector<GLint> counts(size_t(std::max(listed, 0)));
  glGetInternalformativ(target, format, GL_SAMPLES, GLsizei(counts.size()), counts.data());
  return counts;
}

// GL 4.3 brought multisampled textures with immutable storage, glTexStorage2DMultisample, into
// core.
constexpr unsigned multisample_storage_version = 43;

// Every sample count that GL lists for a format makes a texture of it that renders: integer formats have counts of
// their own on desktop devices, fewer than other colour formats.
void textures_of_each_listed_sample_count() {
  GLint integer_samples = 0;
  glGetIntegerv(GL_MAX_INTEGER_SAMPLES, &integer_samples);
  // The casts give the list one element type. Three integer formats, signed and unsigned and of
  // different widths, stand beside one normalised format.
  for (const GLenum format : {GLenum(GL_R8I), GLenum(GL_RGBA8UI), GLenum(GL_RGBA16I), GLenum(GL_RGBA8)}) {
    for (const GLint samples : listed_sample_counts(GL_TEXTURE_2D_MULTISAMPLE, format)) {
      SCOPED_TRACE(testing::Message() << "format " << std::hex << format << std::dec << ", " << samples << " samples");
      // GL_MAX_INTEGER_SAMPLES bounds the integer formats alone, so RGBA8 is left out of this
      // check and may list more.
      if (format != GL_RGBA8) EXPECT_LE(samples, integer_samples);
      GLuint texture = 0, framebuffer = 0;
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, texture);
      glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, format, scene_size, scene_size, GL_TRUE);
      // Asked right after the storage is made, so that an error for this count is not blamed on a
      // later call. These are expectations and not assertions: a count that fails does not keep
      // the remaining ones from being tried.
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, texture, 0);
      EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
      const GLuint zero[4] = {};
      // This clear is the rendering that each texture receives; its pixels are not read back.
      glClearBufferuiv(GL_COLOR, 0, zero);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteTextures(1, &texture);
    }
  }
}

TEST_F(zarn_scenes, textures_of_each_listed_sample_count) {
  REQUIRE_ZARN_VERSION(multisample_storage_version);
  // The validation layer's silence, which the fixture checks, is the rest of the result.
  draw_on("zarn", textures_of_each_listed_sample_count);
}

TEST_F(zarn_scenes, shading_at_each_sample_then_a_resolve) {
  REQUIRE_ZARN_VERSION(tessellation_version);
  // The framebuffer's setup, the drawing and the resolve all belong to the scene, so what is
  // compared is the window after the resolve.
  expect_same_pixels(sample_shaded_and_resolved);
}

// A texture buffer, a cube map array, gathers with offsets and a shadow comparison in one fragment shader.
void sampled_kinds() {
  clear_to(0, 0, 0);
  const float texels[] = {0.25f, 0.5f, 0.75f, 1.0f};
  GLuint buffer = 0, textures[3] = {};
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_TEXTURE_BUFFER, buffer);
  glBufferData(GL_TEXTURE_BUFFER, sizeof texels, texels, GL_STATIC_DRAW);
  glGenTextures(3, textures);
  // Each of the three textures gets a texture unit of its own, since samplers of different types
  // may not share one in a draw.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_BUFFER, textures[0]);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_R32F, buffer);
  constexpr GLsizei face = 4, cubes = 2;
  // 4 * 4 texels, 6 faces, 2 cubes and 4 bytes each make 768 bytes.
  std::vector<uint8_t> faces(size_t(face * face * 6 * cubes * 4));
  // The cast keeps the low byte, so the values wrap: byte 36 is 252 and byte 37, from 259, is 3.
  // Neighbouring texels and faces thus get different contents.
  for (size_t i = 0; i < faces.size(); ++i) faces[i] = uint8_t(i * 7);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARRAY, textures[1]);
  // The depth of a cube map array counts faces, not cubes, and has to be a multiple of 6; here it
  // is 12.
  glTexImage3D(GL_TEXTURE_CUBE_MAP_ARRAY, 0, GL_RGBA8, face, face, 6 * cubes, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               faces.data());
  // Only level 0 exists, and the default minifying filter wants mip-maps, with which the texture
  // would be incomplete. The depth texture below needs the same.
  glTexParameteri(GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  std::vector<float> depths(size_t(face * face));
  // The depths rise by 1/16 for each texel, from 0 to 0.9375, row by row from the bottom.
  for (size_t i = 0; i < depths.size(); ++i) depths[i] = float(i) / float(depths.size());
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, textures[2]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, face, face, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // With this mode a lookup gives the outcome of a comparison instead of the depth. Under
  // GL_LEQUAL the reference 0.5 passes where the stored depth is 0.5 or more, which holds for
  // texels 8 to 15, the upper two rows.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glActiveTexture(GL_TEXTURE0);
  // The buffer's index is int(uv.x * 3.99), which stays within 0 to 3 up to uv.x = 1. The last
  // coordinate of the cube lookup picks the second cube. The gather returns four comparisons, and
  // the dot product with 0.25 takes their mean.
  const GLuint program = build_program({{GL_VERTEX_SHADER, uv_vertex_shader("400 core")},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 400 core\n"
                                         "uniform samplerBuffer values;\n"
                                         "uniform samplerCubeArray cubes;\n"
                                         "uniform sampler2DShadow depth;\n"
                                         "in vec2 uv;\n"
                                         "out vec4 result;\n"
                                         "void main() {\n"
                                         "  float fetched = texelFetch(values, int(uv.x * 3.99)).r;\n"
                                         "  vec4 cube = texture(cubes, vec4(uv * 2.0 - 1.0, 0.5, 1.0));\n"
                                         "  vec4 gathered = textureGatherOffset(depth, uv, 0.5, ivec2(1, 0));\n"
                                         "  float shadow = texture(depth, vec3(uv, 0.5));\n"
                                         "  result = vec4(fetched, cube.g, dot(gathered, vec4(0.25)), shadow);\n"
                                         "}\n"}});
  glUseProgram(program);
  // GLSL 4.00 cannot state units in the shader, so they are set here to match the texture units
  // filled above. The program has to be in use for that.
  glUniform1i(glGetUniformLocation(program, "values"), 0);
  glUniform1i(glGetUniformLocation(program, "cubes"), 1);
  glUniform1i(glGetUniformLocation(program, "depth"), 2);
  draw_square_with(program);
  glDeleteTextures(3, textures);
  glDeleteBuffers(1, &buffer);
}

TEST_F(zarn_scenes, buffer_cube_array_gathered_and_shadow_textures) {
  REQUIRE_ZARN_VERSION(tessellation_version);
  expect_same_pixels(sampled_kinds);
}

// A fragment shader that counts into an integer image with atomics after the early tests, and reads a second image.
void images_in_fragments() {
  clear_to(0, 0, 0);
  constexpr GLsizei image_size = 8;
  GLuint images[2] = {};
  glGenTextures(2, images);
  // Fresh immutable storage has undefined contents, and the colours depend on the counts, so the
  // zeros have to be uploaded.
  const std::vector<uint32_t> zeros(size_t(image_size * image_size));
  glBindTexture(GL_TEXTURE_2D, images[0]);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32UI, image_size, image_size);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image_size, image_size, GL_RED_INTEGER, GL_UNSIGNED_INT, zeros.data());
  std::vector<float> ramp(size_t(image_size * image_size * 4));
  // A period of 17 against 4 components for each texel keeps the pattern from lining up with the
  // texels: value 16 is 1.0 and value 17 starts again at 0.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i % 17) / 16.0f;
  glBindTexture(GL_TEXTURE_2D, images[1]);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, image_size, image_size);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image_size, image_size, GL_RGBA, GL_FLOAT, ramp.data());
  // The units' formats are the ones that the textures were made with and that the shader declares,
  // so no texel is reinterpreted.
  glBindImageTexture(0, images[0], 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  glBindImageTexture(1, images[1], 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA16F);
  // A block of 8 by 8 window pixels shares one texel: the pixel (17, 9) counts into texel (2, 1).
  // imageAtomicAdd returns the value before the addition; an odd one shows the ramp's colour and
  // an even one black.
  const GLuint program = build_program({{GL_VERTEX_SHADER, pass_through_vertex_shader},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 420 core\n"
                                         "layout(early_fragment_tests) in;\n"
                                         "layout(r32ui, binding = 0) coherent uniform uimage2D counts;\n"
                                         "layout(rgba16f, binding = 1) readonly uniform image2D ramp;\n"
                                         "out vec4 result;\n"
                                         "void main() {\n"
                                         "  ivec2 at = ivec2(gl_FragCoord.xy) / 8;\n"
                                         "  uint before = imageAtomicAdd(counts, at, 1u);\n"
                                         "  result = imageLoad(ramp, at) * float(before % 2u);\n"
                                         "}\n"}});
  draw_triangle_with(program, [] {
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Orders the atomics against image accesses in later commands, and stands in the callback so
    // that it follows the draw directly.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  });
  glDeleteTextures(2, images);
}

// A shadow texture of each kind with several levels, each level rendered as the depth attachment of a framebuffer
// object, then its levels counted by textureQueryLevels in a draw into that framebuffer, still holding a level of it,
// into another one, and into the window.
struct shadow_kind {
  // Used for binding, for the parameters and for choosing the form of storage.
  GLenum target;
  // The GLSL type of the sampler `shadow`, which has to fit the target.
  const char* sampler;
  // True where a single layer is attached through glFramebufferTextureLayer, false where the level
  // as a whole is.
  bool layered;
  const char* comparison;  // a depth comparison through the sampler `shadow`
};
// Every comparison uses the reference depth 0.5; only the coordinates in front of it differ. For a
// cube map array the direction and the cube fill the vec4, so GLSL takes the reference as an
// argument of its own there.
constexpr shadow_kind shadow_kinds[] = {
    {GL_TEXTURE_1D, "sampler1DShadow", false, "texture(shadow, vec3(0.5, 0.0, 0.5))"},
    {GL_TEXTURE_2D, "sampler2DShadow", false, "texture(shadow, vec3(0.5, 0.5, 0.5))"},
    {GL_TEXTURE_CUBE_MAP, "samplerCubeShadow", true, "texture(shadow, vec4(1.0, 0.0, 0.0, 0.5))"},
    {GL_TEXTURE_1D_ARRAY, "sampler1DArrayShadow", true, "texture(shadow, vec3(0.5, 0.0, 0.5))"},
    {GL_TEXTURE_2D_ARRAY, "sampler2DArrayShadow", true, "texture(shadow, vec4(0.5, 0.5, 0.0, 0.5))"},
    {GL_TEXTURE_CUBE_MAP_ARRAY, "samplerCubeArrayShadow", true, "texture(shadow, vec4(1.0, 0.0, 0.0, 0.0), 0.5)"},
};
constexpr GLsizei shadow_side = 16;
// The full chain for a side of 16: 16, 8, 4, 2 and 1. A change of the side needs another number of
// levels.
constexpr GLsizei shadow_levels = 5;

void store_shadow_levels(const shadow_kind& kind) {
  // GL has one storage call for each number of dimensions, and layers count as one. A 1D array is
  // therefore made by the 2D call with its 6 layers as the height, and a cube map by the same call
  // with the side of a face. The arrays that remain take 6 as the depth: six layers, or the six
  // faces of a single cube.
  switch (kind.target) {
    case GL_TEXTURE_1D: glTexStorage1D(kind.target, shadow_levels, GL_DEPTH_COMPONENT24, shadow_side); break;
    case GL_TEXTURE_2D:
    case GL_TEXTURE_CUBE_MAP:
    case GL_TEXTURE_1D_ARRAY:
      glTexStorage2D(kind.target, shadow_levels, GL_DEPTH_COMPONENT24, shadow_side,
                     kind.target == GL_TEXTURE_1D_ARRAY ? 6 : shadow_side);
      break;
    default: glTexStorage3D(kind.target, shadow_levels, GL_DEPTH_COMPONENT24, shadow_side, shadow_side, 6); break;
  }
}

void attach_shadow_level(const shadow_kind& kind, GLuint texture, GLint level) {
  // Layer 0 is the one attached for arrays and cubes. The framebuffer bound at the time receives
  // the attachment, replacing the level before.
  if (kind.layered)
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, texture, level, 0);
  else
    glFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, texture, level);
}

void shadow_levels_queried(const shadow_kind& kind, int placement, bool depth_test) {
  // The order is: make the storage, prepare two framebuffers, fill the levels through the first
  // one, then query the levels. `placement` says where the first querying draw goes: 0 into the
  // framebuffer that still holds the last level, 1 into the other one, 2 into the window.
  clear_to(0, 0, 0);
  GLuint texture = 0, colours[2] = {}, framebuffers[2] = {};
  glGenTextures(1, &texture);
  glBindTexture(kind.target, texture);
  store_shadow_levels(kind);
  glTexParameteri(kind.target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(kind.target, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  glGenTextures(2, colours);
  for (const GLuint colour : colours) {
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, shadow_side, shadow_side);
  }
  // The loop above has left a colour texture bound to GL_TEXTURE_2D, which would hide the shadow
  // texture where that is its own target.
  glBindTexture(kind.target, texture);
  glGenFramebuffers(2, framebuffers);
  // The second framebuffer is prepared first so that the first one is still bound when the levels
  // are attached to it below.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, colours[1], 0);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
  glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, colours[0], 0);
  // Writes the depth 0.25 explicitly, so the levels' contents do not depend on the square's
  // position.
  const GLuint depth_writer = build_program({{GL_VERTEX_SHADER, pass_through_vertex_shader},
                                             {GL_FRAGMENT_SHADER,
                                              "#version 430 core\n"
                                              "out vec4 result;\n"
                                              "void main() { result = vec4(1.0); gl_FragDepth = 0.25; }\n"}});
  glUseProgram(depth_writer);
  glEnable(GL_DEPTH_TEST);
  // The depth test has to be enabled for depth to be written at all; GL_ALWAYS lets the fragments
  // through whatever the clear left.
  glDepthFunc(GL_ALWAYS);
  for (GLint level = 0; level < shadow_levels; ++level) {
    attach_shadow_level(kind, texture, level);
    // The viewport shrinks with the level: 16, 8, 4, 2 and 1 pixels. The colour attachment keeps
    // its side of 16.
    glViewport(0, 0, shadow_side >> level, shadow_side >> level);
    glClear(GL_DEPTH_BUFFER_BIT);
    draw_square();
  }
  // The program is still in use, so GL only marks it here and frees it when the next program takes
  // its place.
  glDeleteProgram(depth_writer);
  if (!depth_test) glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  // Five levels show as red 5 / 8 = 0.625. The shader reads no texel, only the number of levels,
  // which it may ask also while one of them is attached for drawing.
  const std::string fragment =
      std::string("#version 430 core\nuniform ") + kind.sampler +
      " shadow;\n"
      "out vec4 result;\n"
      "void main() { result = vec4(float(textureQueryLevels(shadow)) / 8.0, 0.0, 0.0, 1.0); }\n";
  const GLuint query = build_program({{GL_VERTEX_SHADER, pass_through_vertex_shader}, {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(query);
  glViewport(0, 0, shadow_side, shadow_side);
  if (placement == 1) glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
  if (placement == 2) glBindFramebuffer(GL_FRAMEBUFFER, 0);
  draw_square();
  // For the other two placements the framebuffer that holds the level is drawn into afterwards, so
  // the texture goes from being just sampled to being sampled while attached.
  if (placement != 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
    draw_square();
  }
  glUseProgram(0);
  glDeleteProgram(query);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, scene_size, scene_size);
  glDisable(GL_DEPTH_TEST);
  glDeleteFramebuffers(2, framebuffers);
  glDeleteTextures(2, colours);
  glDeleteTextures(1, &texture);
}

TEST_F(zarn_scenes, shadow_levels_rendered_as_depth_attachments_and_queried) {
  REQUIRE_ZARN_VERSION(compute_version);
  // Six kinds, three placements and two states of the depth test make 36 runs.
  for (const shadow_kind& kind : shadow_kinds)
    for (int placement = 0; placement < 3; ++placement)
      for (const bool depth_test : {false, true}) {
        SCOPED_TRACE(std::string(kind.sampler) + " placement " + std::to_string(placement) +
                     (depth_test ? " depth test" : ""));
        // Drawn by zarn alone: the log of the validation layer is what is judged, not the pixels.
        draw_on("zarn", [&] { shadow_levels_queried(kind, placement, depth_test); });
        const std::string log = unexpected_validation_messages(validation_log_text(scene_validation_log));
        // Compared with an empty text so that a failure prints the messages themselves, cut to
        // 2000 characters to keep it readable.
        EXPECT_EQ(log.substr(0, 2000), "");
        // Done once for each run and after the log has been read, so the messages are judged run
        // by run under the trace that names the kind and the placement.
        log_validation_to(scene_validation_log);
      }
}

// A shadow texture of each kind whose levels glGenerateMipmap makes from level 0, which zarn's blitter reads while it
// draws into the next level of the same image, then sampled by a depth comparison; once more after a draw that has
// sampled it, so that the image is bound for sampling as the blits begin.
void shadow_levels_generated(const shadow_kind& kind) {
  clear_to(0, 0, 0);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(kind.target, texture);
  store_shadow_levels(kind);
  glTexParameteri(kind.target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(kind.target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  const float quarter = 0.25f;
  // Gives level 0 a known depth without a framebuffer. The other levels are undefined until
  // glGenerateMipmap fills them from this one.
  glClearTexImage(texture, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &quarter);
  // The comparison function keeps its default, GL_LEQUAL: the reference 0.5 is not at most 0.25,
  // so red is 0. Green is the number of levels over 8, which is 0.625 for five.
  const std::string fragment = std::string("#version 430 core\nuniform ") + kind.sampler +
                               " shadow;\n"
                               "out vec4 result;\n"
                               "void main() { result = vec4(" +
                               kind.comparison + ", float(textureQueryLevels(shadow)) / 8.0, 0.0, 1.0); }\n";
  const GLuint program =
      build_program({{GL_VERTEX_SHADER, pass_through_vertex_shader}, {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  glGenerateMipmap(kind.target);
  // This leaves the program in use, and the draw has just sampled the texture. The second
  // generation thus starts from the state that the scene is after.
  draw_square();
  glGenerateMipmap(kind.target);
  // The last draw deletes the program as well, so nothing may be drawn with it after this.
  draw_square_with(program);
  glDeleteTextures(1, &texture);
}

TEST_F(zarn_scenes, shadow_levels_generated_and_compared) {
  REQUIRE_ZARN_VERSION(clear_texture_version);
  for (const shadow_kind& kind : shadow_kinds) {
    SCOPED_TRACE(kind.sampler);
    draw_on("zarn", [&] { shadow_levels_generated(kind); });
    const std::string log = unexpected_validation_messages(validation_log_text(scene_validation_log));
    EXPECT_EQ(log.substr(0, 2000), "");
    log_validation_to(scene_validation_log);
  }
}

// Layout locations on vertex inputs are part of GLSL 3.30. Other tests whose shaders are written
// for that version ask for this constant too.
constexpr unsigned attribute_location_version = 33;

// Attributes of another numeric type than the vertex shader's inputs, whose values GL leaves undefined: floats read
// by an integer input, integers by a float input, and a current value of floats by an unsigned input.
void attributes_unlike_their_inputs() {
  clear_to(0, 0, 0);
  const GLuint program = build_program({{GL_VERTEX_SHADER,
                                         "#version 330 core\n"
                                         "layout(location = 0) in vec2 corner;\n"
                                         "layout(location = 1) in ivec4 counts;\n"
                                         "layout(location = 2) in vec3 weights;\n"
                                         "layout(location = 3) in uvec2 flags;\n"
                                         "out vec4 colour;\n"
                                         "void main() {\n"
                                         "  colour = vec4(vec2(counts.xy + ivec2(flags)), weights.xy);\n"
                                         "  gl_Position = vec4(corner, 0.0, 1.0);\n"
                                         "}\n"},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 330 core\n"
                                         "in vec4 colour;\n"
                                         "out vec4 result;\n"
                                         "void main() { result = colour; }\n"}});
  glUseProgram(program);
  const GLuint corners = float_attribute(0, 2, square_corners);
  // Four vertices of four floats. The plain attribute call describes them as floats, while the
  // shader's input at location 1 is an ivec4.
  const GLuint counts = float_attribute(1, 4, std::vector<float>(16, 2.0f));
  const std::vector<GLshort> weights(12, 3);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(weights.size() * sizeof(GLshort)), weights.data(), GL_STATIC_DRAW);
  glVertexAttribIPointer(2, 3, GL_SHORT, 0, nullptr);
  glEnableVertexAttribArray(2);
  // Attribute 3 has no array enabled, so each vertex takes this current value. It is set as
  // floats, and the input is a uvec2.
  glVertexAttrib4f(3, 1, 1, 0, 1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  for (const GLuint location : {0, 1, 2}) glDisableVertexAttribArray(location);
  glUseProgram(0);
  const GLuint buffers[] = {corners, counts, buffer};
  glDeleteBuffers(3, buffers);
  glDeleteProgram(program);
}

TEST_F(zarn_scenes, attributes_of_another_numeric_type_than_their_inputs) {
  REQUIRE_ZARN_VERSION(attribute_location_version);
  // The values are undefined, so two drivers may rightly show different colours; zarn draws alone
  // and no pixels are compared.
  draw_on("zarn", attributes_unlike_their_inputs);
}

// A clear through a quad, which binds and then restores the minimum sample count that nothing set before, followed
// by lines and a triangle: none of them shades each sample.
void draws_after_a_masked_clear() {
  // With green masked off the clear writes three of the four channels, and green keeps what it
  // held before.
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
  clear_to(0.5f, 0.5f, 0.5f);
  // Back to the full mask before the draws, which are to write every channel.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const GLuint program = build_program({{GL_VERTEX_SHADER, corner_vertex_shader("330 core")},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 330 core\n"
                                         "out vec4 result;\n"
                                         "void main() { result = vec4(0.25, 0.5, 1.0, 1.0); }\n"}});
  glUseProgram(program);
  const GLuint corners = float_attribute(0, 2, square_corners);
  // Two separate lines, from corner 0 to 1 and from corner 2 to 3: the square's lower and upper
  // edges. The triangle after them uses corners 0 to 2.
  glDrawArrays(GL_LINES, 0, 4);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  release_drawing(corners, {program});
}

TEST_F(zarn_scenes, draws_after_a_masked_clear_shade_once_a_pixel) {
  REQUIRE_ZARN_VERSION(attribute_location_version);
  expect_same_pixels(draws_after_a_masked_clear);
}

// Advanced blending in OpenGL ES 3.0, which reads the framebuffer in the fragment shader: a shader that the device
// cannot run at each sample runs at each pixel.
void advanced_blend_over_a_clear() {
  glClearColor(0.5f, 0.25f, 0.75f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The extension demands that the shader name the blend equations that it may be used with.
  // Drawing with GL_MULTIPLY_KHR and without this layout line would be an error.
  const GLuint program = build_program({{GL_VERTEX_SHADER, corner_vertex_shader("300 es")},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 300 es\n"
                                         "#extension GL_KHR_blend_equation_advanced : require\n"
                                         "layout(blend_support_multiply) out;\n"
                                         "layout(location = 0) out mediump vec4 result;\n"
                                         "void main() { result = vec4(0.5, 1.0, 0.25, 1.0); }\n"}});
  glUseProgram(program);
  glEnable(GL_BLEND);
  // With both alphas at 1 the result is the product of the two colours: 0.5 * 0.5 = 0.25 in red, 1
  // * 0.25 = 0.25 in green and 0.25 * 0.75 = 0.1875 in blue.
  glBlendEquation(GL_MULTIPLY_KHR);
  draw_square();
  glDisable(GL_BLEND);
  glUseProgram(0);
  glDeleteProgram(program);
}

TEST_F(zarn_scenes, advanced_blending_in_opengl_es_3) {
  REQUIRE_ZARN_VERSION(attribute_location_version);  // where zarn offers OpenGL ES 3.0
  const scene_context es_3 = {EGL_OPENGL_ES_API, EGL_OPENGL_ES3_BIT, {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE}};
  bool advanced = false;
  draw_on(
      "zarn",
      [&] {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        // The names are compared one by one, and |= keeps a match once it is found. Comparing
        // whole names needs no care about one name being the start of another.
        for (GLint i = 0; i < count; ++i)
          advanced |= std::string_view(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)))) ==
                      "GL_KHR_blend_equation_advanced";
      },
      1, es_3);
  // Stands outside the callback because GTEST_SKIP returns from the function around it: within the
  // lambda it would end the lambda, and the test would go on.
  if (!advanced) GTEST_SKIP() << "zarn offers no advanced blending";
  expect_same_pixels(advanced_blend_over_a_clear, 2, false, 1, es_3);
}

TEST_F(zarn_scenes, fragment_shaders_with_image_atomics_after_the_early_tests) {
  REQUIRE_ZARN_VERSION(image_version);
  expect_same_pixels(images_in_fragments);
}

// GL 4.5 brought glClipControl into core.
constexpr unsigned clip_control_version = 45;
// glTextureView and glCopyImageSubData are core from GL 4.3.
constexpr unsigned texture_view_version = 43;

// Instanced strips cut by the fixed restart index, with a divided attribute and a base vertex and instance; flat
// shading from the first vertex; polygons drawn as lines and points with an offset; large points.
void instanced_restart_and_polygon_modes() {
  clear_to(0, 0, 0);
  // Each instance is moved by 0.5: the first is centred at -0.5, the second at 0, the third at
  // 0.5. The tint is scaled by the vertex number modulo 3, giving 0, half or full strength, and
  // the colour is flat, so a primitive's shade tells which of its vertices provided it.
  const GLuint program =
      build_program({{GL_VERTEX_SHADER,
                      "#version 420 core\n"
                      "layout(location = 0) in vec2 corner;\n"
                      "layout(location = 1) in vec3 tint;\n"
                      "flat out vec3 colour;\n"
                      "void main() {\n"
                      "  colour = tint * float(gl_VertexID % 3) / 2.0;\n"
                      "  gl_PointSize = 9.0;\n"
                      "  gl_Position = vec4(corner * 0.2 + vec2(float(gl_InstanceID) * 0.5 - 0.5, 0.0),\n"
                      "                     0.0, 1.0);\n"
                      "}\n"},
                     {GL_FRAGMENT_SHADER,
                      "#version 420 core\n"
                      "flat in vec3 colour;\n"
                      "out vec4 result;\n"
                      "void main() { result = vec4(colour, 1.0); }\n"}});
  glUseProgram(program);
  const GLuint corners = float_attribute(0, 2, {0, 0, -1, -1, 1, -1, 1, 1, -1, 1, 0, 2});
  const GLuint tints = float_attribute(1, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  // A divisor of 1 moves the tint on once for each instance and not for each vertex, so three
  // tints serve three instances.
  glVertexAttribDivisor(1, 1);
  // Two strips parted by the restart index: 0 1 2 3 and 0 3 4 5, each of two triangles. That makes
  // 4 triangles for an instance and 12 for the three.
  const GLuint indices[] = {0, 1, 2, 3, 0xFFFFFFFF, 0, 3, 4, 5};
  GLuint elements = 0;
  glGenBuffers(1, &elements);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
  // The fixed restart index is the largest value of the index type, 0xFFFFFFFF for unsigned int.
  // Were this off, the value would be taken as the number of a vertex.
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  // The colour is flat, so this decides it: each triangle takes the colour of its first vertex and
  // not, as by default, of its last.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Nine indices, the restart index included, from the start of the element buffer.
  glDrawElementsInstancedBaseVertexBaseInstance(GL_TRIANGLE_STRIP, 9, GL_UNSIGNED_INT, nullptr, 3, 0, 0);
  glDisable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  // Makes GL use the 9.0 that the vertex shader writes to gl_PointSize; otherwise the size set in
  // the context would count.
  glEnable(GL_PROGRAM_POINT_SIZE);
  glEnable(GL_POLYGON_OFFSET_LINE);
  glPolygonOffset(-1, -4);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  // Base instance 1 shifts the attribute with a divisor but not gl_InstanceID: the two instances
  // stand at -0.5 and 0 as before but take the second and third tints, green and blue.
  glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 3, 2, 1);
  glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
  // Vertices 3 to 5 as a triangle of which only the corners show, as points. A draw without
  // instances counts as instance 0 and takes the first tint.
  glDrawArrays(GL_TRIANGLES, 3, 3);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glDisable(GL_POLYGON_OFFSET_LINE);
  glDrawArrays(GL_POINTS, 0, 6);
  glDisable(GL_PROGRAM_POINT_SIZE);
  // The provoking vertex and the divisor go back to their defaults, since they are context state
  // and would alter later draws.
  glProvokingVertex(GL_LAST_VERTEX_CONVENTION);
  glVertexAttribDivisor(1, 0);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  glUseProgram(0);
  glDeleteBuffers(1, &elements);
  glDeleteBuffers(1, &tints);
  glDeleteBuffers(1, &corners);
  glDeleteProgram(program);
}

TEST_F(zarn_scenes, instanced_restarted_strips_and_polygons_drawn_as_lines_and_points) {
  REQUIRE_ZARN_VERSION(image_version);
  expect_same_pixels(instanced_restart_and_polygon_modes);
}

// Depth from zero to one and the upper-left origin, depth clamping, a depth range and an sRGB framebuffer with a
// texture view in another format.
void clip_control_and_views() {
  GLuint textures[2] = {}, framebuffer = 0, depth = 0;
  glGenTextures(2, textures);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_SRGB8_ALPHA8, scene_size, scene_size);
  // glTextureView wants a name that has been generated but never bound, so textures[1] may not be
  // touched before this line, and a source with immutable storage, which glTexStorage2D gives. The
  // view shares the texels of level 0 and layer 0; the two formats have the same size.
  glTextureView(textures[1], GL_TEXTURE_2D, textures[0], GL_RGBA8, 0, 1, 0, 1);
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, scene_size, scene_size);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
  // With this enabled, colours written to the sRGB attachment are encoded on the way in.
  glEnable(GL_FRAMEBUFFER_SRGB);
  clear_to(0.2f, 0.1f, 0.4f);
  // From here on y points down in the framebuffer and clip depth runs from 0 to 1. Both are undone
  // before the window is drawn to.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // The depths that the shader writes go from -1.6 to 1.6, beyond the clip volume on both sides.
  // With clamping on, the triangle is not cut at the near and far planes.
  glEnable(GL_DEPTH_CLAMP);
  glEnable(GL_DEPTH_TEST);
  // Depth 0 maps to 0.25 and depth 1 to 0.75: a fragment at x = 0.25 has clip depth 0.5 and so
  // window depth 0.25 + 0.5 * 0.5 = 0.5, which the shader shows as grey.
  glDepthRange(0.25, 0.75);
  const GLuint program = build_program({{GL_VERTEX_SHADER,
                                         "#version 450 core\n"
                                         "layout(location = 0) in vec2 corner;\n"
                                         "void main() { gl_Position = vec4(corner, corner.x * 2.0, 1.0); }\n"},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 450 core\n"
                                         "out vec4 result;\n"
                                         "void main() { result = vec4(gl_FragCoord.zzz, 1.0); }\n"}});
  glUseProgram(program);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // Range, tests, clip control and sRGB writes go back to their defaults, so the drawing to the
  // window below is an ordinary one.
  glDepthRange(0, 1);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_DEPTH_CLAMP);
  glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const GLuint show = build_program(
      {{GL_VERTEX_SHADER, uv_vertex_shader("450 core")}, {GL_FRAGMENT_SHADER, sampled_fragment_shader("450 core")}});
  glUseProgram(show);
  // Sampled as RGBA8 the texels come out as they are stored, still in sRGB encoding, whereas
  // sampling textures[0] would decode them.
  glBindTexture(GL_TEXTURE_2D, textures[1]);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  release_drawing(corners, {show, program});
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &depth);
  glDeleteTextures(2, textures);
}

TEST_F(zarn_scenes, clip_control_depth_clamp_and_an_srgb_target_read_through_a_view) {
  REQUIRE_ZARN_VERSION(clip_control_version);
  expect_same_pixels(clip_control_and_views);
}

// Two vertex streams of a geometry shader captured into two buffers, and the second drawn again from its capture;
// copies between images, a cleared texture and mip-maps of an array made at once.
void streams_and_copies() {
  clear_to(0, 0, 0);
  const GLuint capture = glCreateProgram();
  // The compilation is checked shader by shader, so a failure shows the log of the stage at fault
  // rather than only that of the link. The loop serves the vertex shader first and then the
  // geometry shader, which emits each corner twice: as it is on stream 0 and at half size on
  // stream 1. That is 6 vertices in all, the declared maximum; several streams are allowed only
  // with points as the output.
  for (const shader_source& source : {shader_source{GL_VERTEX_SHADER, pass_through_vertex_shader},
                                      shader_source{GL_GEOMETRY_SHADER,
                                                    "#version 410 core\n"
                                                    "layout(triangles) in;\n"
                                                    "layout(points, max_vertices = 6, stream = 0) out;\n"
                                                    "layout(stream = 0) out vec4 first;\n"
                                                    "layout(stream = 1) out vec4 second;\n"
                                                    "void main() {\n"
                                                    "  for (int i = 0; i < 3; ++i) {\n"
                                                    "    first = gl_in[i].gl_Position;\n"
                                                    "    EmitStreamVertex(0);\n"
                                                    "    second = gl_in[i].gl_Position * 0.5;\n"
                                                    "    EmitStreamVertex(1);\n"
                                                    "  }\n"
                                                    "}\n"}}) {
    const GLuint shader = compile_shader(source);
    ASSERT_TRUE(is_compiled(shader)) << info_log(shader);
    glAttachShader(capture, shader);
    glDeleteShader(shader);
  }
  // The special name gl_NextBuffer moves the capture on to the next buffer binding: `first` goes
  // to buffer 0 and `second` to buffer 1, each tightly packed.
  const char* captured[] = {"first", "gl_NextBuffer", "second"};
  glTransformFeedbackVaryings(capture, 3, captured, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(capture);
  ASSERT_TRUE(is_linked(capture)) << info_log(capture);
  GLuint feedback = 0, buffers[2] = {};
  glGenTransformFeedbacks(1, &feedback);
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, feedback);
  glGenBuffers(2, buffers);
  for (GLuint i = 0; i < 2; ++i) {
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[i]);
    // Each stream captures three vertices of one vec4, 48 bytes.
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 3 * 4 * sizeof(float), nullptr, GL_STATIC_DRAW);
    // Index i of the feedback object bound above; the two indices are the two buffers between
    // which gl_NextBuffer switches.
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, i, buffers[i]);
  }
  glUseProgram(capture);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  glEnable(GL_RASTERIZER_DISCARD);
  // The mode follows what the last stage gives out, which is points, although the draw itself
  // supplies a triangle.
  glBeginTransformFeedback(GL_POINTS);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glEndTransformFeedback();
  glDisable(GL_RASTERIZER_DISCARD);
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
  const GLuint draw = build_program({{GL_VERTEX_SHADER,
                                      "#version 410 core\n"
                                      "layout(location = 0) in vec4 position;\n"
                                      "void main() { gl_PointSize = 5.0; gl_Position = position; }\n"},
                                     {GL_FRAGMENT_SHADER,
                                      "#version 410 core\n"
                                      "out vec4 result;\n"
                                      "void main() { result = vec4(0.0, 1.0, 0.5, 1.0); }\n"}});
  glUseProgram(draw);
  glEnable(GL_PROGRAM_POINT_SIZE);
  // The buffer of stream 1 becomes the source of attribute 0, which is still enabled from the
  // corners.
  glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  // The last argument picks the stream whose vertex count is used: three points, which stand at
  // half the distance of the corners from the centre.
  glDrawTransformFeedbackStream(GL_POINTS, feedback, 1);
  glDisable(GL_PROGRAM_POINT_SIZE);

  constexpr GLsizei side = 8, layers = 3;
  GLuint textures[2] = {};
  glGenTextures(2, textures);
  glBindTexture(GL_TEXTURE_2D_ARRAY, textures[0]);
  // Four levels are the full chain for a side of 8: 8, 4, 2 and 1.
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 4, GL_RGBA8, side, side, layers);
  const GLubyte orange[] = {255, 128, 0, 255};
  // Fills level 0 in all three layers; glGenerateMipmap then makes the smaller levels from it, so
  // the level copied below has defined contents.
  glClearTexImage(textures[0], 0, GL_RGBA, GL_UNSIGNED_BYTE, orange);
  glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
  glBindTexture(GL_TEXTURE_2D_ARRAY, textures[1]);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, side, side, layers);
  // Copies from level 1, which is 4 by 4 texels, beginning at layer 1, and takes two layers. They
  // land in layers 0 and 1 of the other texture at (2, 2), so texels 2 to 5 on each axis are
  // written.
  glCopyImageSubData(textures[0], GL_TEXTURE_2D_ARRAY, 1, 0, 0, 1, textures[1], GL_TEXTURE_2D_ARRAY, 0, 2, 2, 0,
                     side / 2, side / 2, 2);
  glDisableVertexAttribArray(0);
  glUseProgram(0);
  glDeleteTextures(2, textures);
  glDeleteBuffers(1, &corners);
  glDeleteBuffers(2, buffers);
  glDeleteTransformFeedbacks(1, &feedback);
  glDeleteProgram(draw);
  glDeleteProgram(capture);
}

TEST_F(zarn_scenes, two_vertex_streams_captured_and_images_copied_and_cleared) {
  REQUIRE_ZARN_VERSION(texture_view_version);
  expect_same_pixels(streams_and_copies);
}

// Separable programs whose varyings are captured in parts: a vertex shader beside a separable fragment shader, and
// a geometry shader that emits as many vertices as GL allows it. Each stage may be drawn from its own separately
// compiled object, whose outputs keep the locations that it was compiled with.
GLuint separable_program(const std::vector<std::pair<GLenum, std::string>>& stages,
                         const std::vector<const char*>& captured) {
  const GLuint program = glCreateProgram();
  // Separability and the captured names take effect at the link, so both have to be set before
  // glLinkProgram.
  glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
  for (const auto& [stage, text] : stages) {
    const GLuint shader = compile_shader({stage, text.c_str()});
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  // Without names the call is left out, and the program captures nothing.
  if (!captured.empty())
    glTransformFeedbackVaryings(program, GLsizei(captured.size()), captured.data(), GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(program);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns one. The caller gets the program even after a failed link.
  EXPECT_TRUE(is_linked(program)) << info_log(program);
  return program;
}

// A program pipeline of the stages given, bound; a stage of 0 is left out.
GLuint bound_pipeline(GLuint vertex, GLuint geometry, GLuint fragment) {
  GLuint pipeline = 0;
  glGenProgramPipelines(1, &pipeline);
  // A pipeline takes effect only while no program is in use through glUseProgram, which would take
  // precedence; the scenes call this without putting a program in use. The caller owns the
  // pipeline and has to unbind and delete it.
  glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex);
  if (geometry) glUseProgramStages(pipeline, GL_GEOMETRY_SHADER_BIT, geometry);
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment);
  glBindProgramPipeline(pipeline);
  return pipeline;
}

void separable_captures(bool geometry) {
  // With `geometry` false the vertex shader writes and captures the outputs; with true it passes
  // on only the position and a geometry shader does the rest. The captured set and the fragment
  // shader are the same in both cases.
  clear_to(0, 0, 0);
  // The array is written at indices that are not known, so that it stays one output over three slots.
  const std::string outputs =
      "uniform int shift;\n"
      "out vec4 colour;\n"
      "out vec2 parts[3];\n"
      "out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[2]; };\n";
  // Shared by both stages, so each of them has to have a vec4 `p` in scope at this point. `shift`
  // is never set and stays 0, so parts[i] is p.xy * i. Both clip distances are positive at the
  // triangle's corners (1, and between 1.2 and 2.8), so nothing is cut away.
  const std::string writes =
      "  colour = vec4(p.xy * 0.5 + 0.5, 0.25, 1.0);\n"
      "  for (int i = 0; i < 3; ++i) parts[(i + shift) % 3] = p.xy * float(i);\n"
      "  gl_ClipDistance[0] = 1.0; gl_ClipDistance[1] = p.x + 2.0;\n";
  // Captured out of their order of declaration and only in part: one vertex holds parts[2] in
  // floats 0 and 1, the second clip distance in float 2, parts[0] in floats 3 and 4 and colour in
  // floats 5 to 8, which makes nine floats.
  const std::vector<const char*> captured = {"parts[2]", "gl_ClipDistance[1]", "parts[0]", "colour"};
  // A capture takes the outputs of the last stage before the rasteriser, so this program gets the
  // list of names only when no geometry shader follows it.
  const GLuint vertex = separable_program(
      {{GL_VERTEX_SHADER, "#version 410 core\nlayout(location = 0) in vec2 corner;\n" +
                              (geometry ? std::string("out gl_PerVertex { vec4 gl_Position; };\n") : outputs) +
                              "void main() {\n  vec4 p = vec4(corner, 0.0, 1.0);\n  gl_Position = p;\n" +
                              (geometry ? std::string() : writes) + "}\n"}},
      geometry ? std::vector<const char*>{} : captured);
  // This limit covers the components of all the vertices that one invocation may emit together,
  // not those of a single vertex.
  GLint total_components = 0;
  glGetIntegerv(GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, &total_components);
  // Each vertex has gl_Position, the clip distances, colour and the three pairs.
  constexpr int per_vertex = 4 + 2 + 4 + 6;
  // The declared maximum is the limit divided by the 16 components of a vertex; a limit of 1024
  // gives 64 vertices. The loop emits only three of them, but the declaration has to stay within
  // what GL allows for the whole.
  const GLuint geometry_program = geometry
                                      ? separable_program({{GL_GEOMETRY_SHADER,
                                                            "#version 410 core\nlayout(triangles) in;\n"
                                                            "layout(triangle_strip, max_vertices = " +
                                                                std::to_string(total_components / per_vertex) +
                                                                ") out;\n"
                                                                "in gl_PerVertex { vec4 gl_Position; } gl_in[];\n" +
                                                                outputs +
                                                                "void main() {\n"
                                                                "  for (int v = 0; v < 3; ++v) {\n"
                                                                "    vec4 p = gl_in[v].gl_Position;\n"
                                                                "    gl_Position = p;\n" +
                                                                writes + "    EmitVertex();\n  }\n}\n"}},
                                                          captured)
                                      : 0;
  // Reads `colour` alone; the other outputs of the stage before are there for the capture and the
  // clipping.
  const GLuint fragment =
      separable_program({{GL_FRAGMENT_SHADER,
                          "#version 410 core\nin vec4 colour;\nout vec4 result;\nvoid main() { result = colour; }\n"}},
                        {});
  const GLuint pipeline = bound_pipeline(vertex, geometry_program, fragment);
  glEnable(GL_CLIP_DISTANCE0);
  glEnable(GL_CLIP_DISTANCE1);

  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
  // Three vertices of nine floats are 108 bytes. The nine follow from the list of captured names
  // and have to change with it.
  glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 3 * 9 * sizeof(float), nullptr, GL_STATIC_DRAW);
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  const GLuint corners = float_attribute(0, 2, triangle_corners);
  // The rasteriser stays on, so the triangle is captured and drawn by the same call. GL_TRIANGLES
  // fits both cases, since the geometry shader's strip of three vertices is one triangle.
  glBeginTransformFeedback(GL_TRIANGLES);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glEndTransformFeedback();
  glDisable(GL_CLIP_DISTANCE0);
  glDisable(GL_CLIP_DISTANCE1);
  glDisableVertexAttribArray(0);
  glBindProgramPipeline(0);
  glDeleteProgramPipelines(1, &pipeline);
  // The geometry program is 0 when that stage is absent.
  for (GLuint program : {vertex, geometry_program, fragment})
    if (program) glDeleteProgram(program);
  glDeleteBuffers(1, &corners);
  glDeleteBuffers(1, &buffer);
}

// A separable vertex shader that writes part of a varying, and a separable fragment shader that reads more of it:
// each stage may be drawn from its own separately compiled object, which cannot know what the other declares.
TEST_F(zarn_scenes, a_separable_vertex_shader_that_writes_part_of_a_varying) {
  REQUIRE_ZARN_VERSION(viewport_array_version);
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    // The two programs are linked apart and meet at location 0, which both declare, and not
    // through a common link. A corner at 0.8 gives v.x = 0.8 * 0.25 + 0.5 = 0.7, and one at -0.8
    // gives 0.3.
    const GLuint vertex = separable_program({{GL_VERTEX_SHADER,
                                              "#version 410 core\n"
                                              "layout(location = 0) in vec2 corner;\n"
                                              "out gl_PerVertex { vec4 gl_Position; };\n"
                                              "layout(location = 0) out vec4 v;\n"
                                              "void main() {\n"
                                              "  v.xy = corner * 0.25 + 0.5;\n"
                                              "  gl_Position = vec4(corner, 0.0, 1.0);\n"
                                              "}\n"}},
                                            {});
    const GLuint fragment = separable_program({{GL_FRAGMENT_SHADER,
                                                "#version 410 core\n"
                                                "layout(location = 0) in vec4 v;\n"
                                                "out vec4 result;\n"
                                                "void main() { result = vec4(v.x, v.y, v.z, 1.0); }\n"}},
                                              {});
    // The 0 leaves out the geometry stage.
    const GLuint pipeline = bound_pipeline(vertex, 0, fragment);
    const GLuint corners = float_attribute(0, 2, triangle_corners);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisableVertexAttribArray(0);
    glBindProgramPipeline(0);
    glDeleteProgramPipelines(1, &pipeline);
    glDeleteProgram(vertex);
    glDeleteProgram(fragment);
    glDeleteBuffers(1, &corners);
  });
}

TEST_F(zarn_scenes, parts_of_outputs_captured_by_separable_programs) {
  REQUIRE_ZARN_VERSION(viewport_array_version);
  expect_same_pixels([] { separable_captures(false); });
  expect_same_pixels([] { separable_captures(true); });
}

// Integer textures filled from a pixel buffer and read back into one, a blit between them and a clear of an integer
// colour buffer: the state tracker's own shaders write integer targets there.
void integer_transfers() {
  clear_to(0, 0, 0);
  constexpr GLsizei side = 16;
  std::vector<uint32_t> texels(size_t(side * side * 4));
  // The product is cut to its low 32 bits, so the values spread over the whole range: number 1 is
  // 2654435761 and number 2 is 1013904226. Values this large would show a path that passes the
  // integers through floats on their way.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint32_t(i * 2654435761u);
  GLuint unpack = 0, pack = 0, textures[2] = {}, framebuffers[2] = {};
  glGenBuffers(1, &unpack);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(texels.size() * sizeof(uint32_t)), texels.data(), GL_STATIC_DRAW);
  glGenTextures(2, textures);
  glGenFramebuffers(2, framebuffers);
  // While a buffer is bound to GL_PIXEL_UNPACK_BUFFER the last argument of glTexSubImage2D is an
  // offset into it, so the null pointer means its start. Both textures receive the same texels.
  for (int i = 0; i < 2; ++i) {
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32UI, side, side);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RGBA_INTEGER, GL_UNSIGNED_INT, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
  }
  // Unbound again, as later uploads would otherwise take their pointers for offsets into this
  // buffer.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  const GLuint value[] = {7, 8, 9, 10};
  // The loop has left the second framebuffer bound, so it is the second texture that becomes (7,
  // 8, 9, 10) throughout.
  glClearBufferuiv(GL_COLOR, 0, value);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
  // The target is shifted right by 8 and reaches to 24, beyond the texture's 16. Columns 0 to 7 of
  // the source thus land in columns 8 to 15, and the left half keeps the cleared value. Integer
  // formats can be blitted only with GL_NEAREST.
  glBlitFramebuffer(0, 0, side, side, side / 2, 0, side + side / 2, side, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // glReadPixels reads from the read binding, which still points at the first framebuffer; binding
  // both sides to the second one turns it to the result of the blit.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
  glGenBuffers(1, &pack);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
  glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(texels.size() * sizeof(uint32_t)), nullptr, GL_STREAM_READ);
  // With a pack buffer bound, the null pointer is an offset too: the pixels go to the buffer's
  // start and not to the program's memory. The buffer has room for exactly 16 * 16 texels of 16
  // bytes.
  glReadPixels(0, 0, side, side, GL_RGBA_INTEGER, GL_UNSIGNED_INT, nullptr);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(2, framebuffers);
  glDeleteTextures(2, textures);
  glDeleteBuffers(1, &pack);
  glDeleteBuffers(1, &unpack);
}

TEST_F(zarn_scenes, integer_textures_through_pixel_buffers_blits_and_clears) {
  REQUIRE_ZARN_VERSION(texture_view_version);
  expect_same_pixels(integer_transfers, 2, true);
}

// A compute shader stores into a buffer texture bound to an image unit, and a rectangle reads it as a sampler
// buffer: the image unit's descriptor must come from storage that allows storage texel buffers.
void stored_texel_buffer() {
  clear_to(0, 0, 0);
  constexpr GLsizei texels = 64;
  GLuint buffer = 0, texture = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_TEXTURE_BUFFER, buffer);
  // Storage for 64 floats without contents; the single group of 64 invocations writes each of
  // them, from 0 in the first to 1 in the last.
  glBufferData(GL_TEXTURE_BUFFER, texels * sizeof(float), nullptr, GL_STATIC_DRAW);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_BUFFER, texture);
  // The texture has no storage of its own and shows the buffer's bytes as R32F, so a store through
  // the image changes the buffer itself.
  glTexBuffer(GL_TEXTURE_BUFFER, GL_R32F, buffer);
  const GLuint compute = build_program({{GL_COMPUTE_SHADER,
                                         "#version 430 core\n"
                                         "layout(local_size_x = 64) in;\n"
                                         "layout(r32f, binding = 0) writeonly uniform imageBuffer values;\n"
                                         "void main() {\n"
                                         "  int at = int(gl_GlobalInvocationID.x);\n"
                                         "  imageStore(values, at, vec4(float(at) / 63.0));\n"
                                         "}\n"}});
  glUseProgram(compute);
  glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
  glDispatchCompute(1, 1, 1);
  // The values are read next by texelFetch through a sampler, for which this is the bit, although
  // the data lies in a buffer.
  glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
  // The index int(uv.x * 63.99) stays within the 64 texels up to uv.x = 1. The sampler reads
  // texture unit 0, where the buffer texture is still bound from its creation.
  const GLuint draw =
      build_program({{GL_VERTEX_SHADER, uv_vertex_shader("430 core")},
                     {GL_FRAGMENT_SHADER,
                      "#version 430 core\n"
                      "layout(binding = 0) uniform samplerBuffer values;\n"
                      "in vec2 uv;\n"
                      "out vec4 result;\n"
                      "void main() { result = vec4(texelFetch(values, int(uv.x * 63.99)).r, uv.y, 0.5, 1.0); }\n"}});
  glUseProgram(draw);
  // This deletes the drawing program, so only the compute program is left to delete afterwards.
  draw_square_with(draw);
  glDeleteProgram(compute);
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &buffer);
}

TEST_F(zarn_scenes, a_buffer_texture_stored_to_through_an_image_unit_then_sampled) {
  REQUIRE_ZARN_VERSION(compute_version);
  expect_same_pixels(stored_texel_buffer);
}

// Two RGBA8 textures of colour ramps, read and written by a compute shader through image units of other formats of
// their size, then sampled by the two halves of a square. `qualifiers` declares the shader's two images, bound to
// units 0 and 1 in `formats`; `body` loads from and stores to them.
struct reinterpreted_images {
  const char* qualifiers;
  GLenum formats[2];
  const char* body;
};

void reinterpreted_image_units(const reinterpreted_images& images) {
  clear_to(0, 0, 0);
  constexpr GLsizei side = 8;
  std::vector<uint8_t> texels(size_t(side * side * 4));
  // Alpha is 255. The other channels are 32 times the column plus 8 times the channel: column 0
  // holds (0, 8, 16) and column 7 holds (224, 232, 240), which still fits a byte. The channels
  // differ, so a swapped order of bytes can be seen.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i % 4 == 3 ? 255 : (i / 4) % side * 32 + i % 4 * 8);
  GLuint textures[2] = {};
  glGenTextures(2, textures);
  for (const GLuint texture : textures) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, side, side);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  // The parts are put together in the order in which GLSL needs them: version and group size, the
  // images, then main with `at` declared before the body that uses it. The first part is made a
  // std::string so that the + signs join texts.
  const std::string source = std::string(
                                 "#version 430 core\n"
                                 "layout(local_size_x = 8, local_size_y = 8) in;\n") +
                             images.qualifiers + "void main() {\n  ivec2 at = ivec2(gl_GlobalInvocationID.xy);\n" +
                             images.body + "}\n";
  const GLuint compute = build_program({{GL_COMPUTE_SHADER, source.c_str()}});
  glUseProgram(compute);
  // Both units allow reading and writing. The format given here is the one in which the unit
  // treats the texels, and the texture itself stays RGBA8.
  for (GLuint unit = 0; unit < 2; ++unit)
    glBindImageTexture(unit, textures[unit], 0, GL_FALSE, 0, GL_READ_WRITE, images.formats[unit]);
  // One group of 8 by 8 invocations covers the 8 by 8 texels.
  glDispatchCompute(1, 1, 1);
  glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
  // The lower half shows the first texture and the upper half the second, so one picture holds the
  // results of both image units.
  const GLuint draw =
      build_program({{GL_VERTEX_SHADER, uv_vertex_shader("430 core")},
                     {GL_FRAGMENT_SHADER,
                      "#version 430 core\n"
                      "layout(binding = 0) uniform sampler2D first;\n"
                      "layout(binding = 1) uniform sampler2D second;\n"
                      "in vec2 uv;\n"
                      "out vec4 result;\n"
                      "void main() { result = uv.y < 0.5 ? texture(first, uv) : texture(second, uv); }\n"}});
  glUseProgram(draw);
  // Image units and texture units are separate, so the textures have to be bound once more for the
  // samplers, the first to unit 0 and the second to unit 1.
  for (GLuint unit = 0; unit < 2; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, textures[unit]);
  }
  // Unit 0 is made active again, since other scenes bind their textures without choosing a unit.
  glActiveTexture(GL_TEXTURE0);
  draw_square_with(draw);
  glDeleteProgram(compute);
  glDeleteTextures(2, textures);
}

// Units whose formats have the texture's size, and images declared in those formats: the texels' bits are read and
// written as the unit's format.
TEST_F(zarn_scenes, image_units_that_read_a_colour_texture_as_another_format_of_its_size) {
  REQUIRE_ZARN_VERSION(compute_version);
  expect_same_pixels([] {
    // The first image turns each word by one byte: 0xFF100800 becomes 0x100800FF. The second
    // reverses the four bytes: (0, 8, 16, 255) becomes (255, 16, 8, 0). Both operations only move
    // whole bytes, so each value in the picture is one that the ramp held.
    reinterpreted_image_units(
        {"layout(r32ui, binding = 0) uniform uimage2D words;\n"
         "layout(rgba8ui, binding = 1) uniform uimage2D bytes;\n",
         {GL_R32UI, GL_RGBA8UI},
         "  uint word = imageLoad(words, at).x;\n"
         "  imageStore(words, at, uvec4((word << 8) | (word >> 24)));\n"
         "  imageStore(bytes, at, imageLoad(bytes, at).wzyx);\n"});
  });
}

// Images declared in formats unlike their units': GL leaves what they read and write undefined, so only that zarn
// draws it, and within Vulkan's rules, counts. Unit 0 has the declared format's size, unit 1 not.
TEST_F(zarn_scenes, images_declared_in_formats_unlike_their_units) {
  REQUIRE_ZARN_VERSION(compute_version);
  draw_on("zarn", [] {
    reinterpreted_image_units(
        {"layout(rgba8, binding = 0) uniform image2D colours;\n"
         "layout(rgba16f, binding = 1) uniform image2D halves;\n",
         {GL_R32UI, GL_R32F},
         "  imageStore(colours, at, imageLoad(colours, at).bgra);\n"
         "  imageStore(halves, at, imageLoad(halves, at) + 0.25);\n"});
  });
}

// The shaders of the tests that ask for this level are written for GLSL 3.30, or run in OpenGL ES
// 3.0.
constexpr unsigned integer_texture_version = 33;

// Integer and unsigned samplers of units that hold no texture, beside a float one: each reads the incomplete
// texture's value through a view whose numeric type the shader's sampled type allows, alpha an integer 1.
void integer_samplers_of_empty_units() {
  clear_to(0, 0, 0);
  // A texture that is not there reads as (0, 0, 0, 1). The two integer alphas make 0.25 * (1 + 1)
  // = 0.5 in blue, red stays at 0.25 and green is 0, so the square should be (0.25, 0, 0.5). An
  // alpha given as the bits of the float 1.0 would count as a huge integer and show at once.
  const GLuint program = build_program({{GL_VERTEX_SHADER, corner_vertex_shader("330 core")},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 330 core\n"
                                         "uniform isampler2D signed_values;\n"
                                         "uniform usampler2DArray unsigned_values;\n"
                                         "uniform sampler2D float_values;\n"
                                         "out vec4 result;\n"
                                         "void main() {\n"
                                         "  ivec4 i = texelFetch(signed_values, ivec2(0), 0);\n"
                                         "  uvec4 u = texture(unsigned_values, vec3(0.5));\n"
                                         "  vec4 f = texture(float_values, vec2(0.5));\n"
                                         "  float a = 0.25 * float(i.a + int(u.a));\n"
                                         "  result = vec4(0.25 + float(i.r + int(u.g)), f.b, a, 1.0);\n"
                                         "}\n"}});
  glUseProgram(program);
  // Three different units, because GL refuses to draw with samplers of different types on one
  // unit. The scene binds nothing to any of them.
  glUniform1i(glGetUniformLocation(program, "signed_values"), 1);
  glUniform1i(glGetUniformLocation(program, "unsigned_values"), 2);
  glUniform1i(glGetUniformLocation(program, "float_values"), 3);
  draw_square_with(program);
}

TEST_F(zarn_scenes, integer_samplers_of_units_without_a_texture) {
  REQUIRE_ZARN_VERSION(integer_texture_version);
  expect_same_pixels(integer_samplers_of_empty_units);
}

// One program drawn into two framebuffers of RGBA8 textures, one with an empty first colour slot and one with both
// slots, before and after their textures have contents: without dynamic rendering each framebuffer has a render pass
// of its own, and a pipeline made for one serves the other only where the two passes are compatible.
void passes_of_one_program() {
  clear_to(0, 0, 0);
  GLuint framebuffers[2] = {}, textures[3] = {};
  glGenFramebuffers(2, framebuffers);
  glGenTextures(3, textures);
  for (const GLuint texture : textures) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, scene_size, scene_size);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, textures[0], 0);
  // Entry 0 is GL_NONE, so the shader's first output goes nowhere and its second goes to
  // attachment 1. The list of draw buffers belongs to the framebuffer that is bound here.
  const GLenum second_only[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, second_only);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, textures[2], 0);
  const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, both);
  // The second output is the first with red and blue exchanged, (1, 0.25, 0.5), so the two slots
  // cannot be taken for each other.
  const GLuint program = build_program({{GL_VERTEX_SHADER, corner_vertex_shader("330 core")},
                                        {GL_FRAGMENT_SHADER,
                                         "#version 330 core\n"
                                         "layout(location = 0) out vec4 first;\n"
                                         "layout(location = 1) out vec4 second;\n"
                                         "void main() { first = vec4(0.5, 0.25, 1.0, 1.0); second = first.bgra; }\n"}});
  glUseProgram(program);
  const GLuint corners = float_attribute(0, 2, square_corners);
  // In the first round the textures are new and have no contents; in the second they hold what the
  // first drew. Going back and forth between the framebuffers uses the one program in both passes
  // each time.
  for (int round = 0; round < 2; ++round)
    for (const GLuint framebuffer : framebuffers) {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
  // What the window shows is the second slot of the framebuffer with a gap.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
  // The read buffer is state of the framebuffer just bound for reading. Its default is attachment
  // 0, which is empty here, so without this line the blit would have no source.
  glReadBuffer(GL_COLOR_ATTACHMENT1);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, scene_size, scene_size, 0, 0, scene_size, scene_size, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  release_drawing(corners, {program});
  glDeleteFramebuffers(2, framebuffers);
  glDeleteTextures(3, textures);
}

TEST_F(zarn_scenes, one_program_drawn_into_framebuffers_with_and_without_an_empty_slot) {
  REQUIRE_ZARN_VERSION(integer_texture_version);
  expect_same_pixels(passes_of_one_program);
}

// Where zarn offers multiview, a layered colour and depth framebuffer of two views and of the most that GL allows,
// each drawn once: every view must fit the device's view mask.
void multiview_draws() {
  clear_to(0, 0, 0);
  GLint most = 0;
  glGetIntegerv(GL_MAX_VIEWS_OVR, &most);
  // Two views and the limit itself. Where the limit is 2 the same framebuffer is simply made
  // twice.
  for (const GLint views : {2, most}) {
    GLuint framebuffer = 0, textures[2] = {};
    glGenFramebuffers(1, &framebuffer);
    glGenTextures(2, textures);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindTexture(GL_TEXTURE_2D_ARRAY, textures[0]);
    // One layer for each view: view i draws into layer i. The depth texture below needs as many,
    // since the attachments of a multiview framebuffer must agree in their number of views.
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, scene_size, scene_size, views);
    glFramebufferTextureMultiviewOVR(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, textures[0], 0, 0, views);
    glBindTexture(GL_TEXTURE_2D_ARRAY, textures[1]);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_DEPTH24_STENCIL8, scene_size, scene_size, views);
    glFramebufferTextureMultiviewOVR(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, textures[1], 0, 0, views);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The number of views is written into the shader and has to equal the framebuffer's, or the
    // draw is an error; therefore the program is built anew in each round. Each view shrinks the
    // square by another tenth: view 0 draws it in full and view 1 at 0.9 of its size.
    const GLuint program = build_program(
        {{GL_VERTEX_SHADER,
          "#version 330 core\n"
          "#extension GL_OVR_multiview2 : require\n"
          "layout(num_views = " +
              std::to_string(views) +
              ") in;\n"
              "layout(location = 0) in vec2 corner;\n"
              "void main() { gl_Position = vec4(corner * (1.0 - float(gl_ViewID_OVR) * 0.1), 0.0, 1.0); }\n"},
         {GL_FRAGMENT_SHADER,
          "#version 330 core\n"
          "out vec4 result;\n"
          "void main() { result = vec4(0.5, 0.25, 1.0, 1.0); }\n"}});
    glUseProgram(program);
    const GLuint corners = float_attribute(0, 2, square_corners);
    glEnable(GL_DEPTH_TEST);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisable(GL_DEPTH_TEST);
    release_drawing(corners, {program});
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(2, textures);
  }
}

TEST_F(zarn_scenes, multiview_framebuffers_of_as_many_views_as_gl_allows) {
  REQUIRE_ZARN_VERSION(integer_texture_version);
  if (!zarn_has_extension("GL_OVR_multiview2")) GTEST_SKIP() << "zarn offers no multiview here";
  // The validation layer's silence, which the fixture checks, is the result.
  draw_on("zarn", multiview_draws);
}

const scene_context es_30 = {EGL_OPENGL_ES_API, EGL_OPENGL_ES3_BIT, {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE}};

bool es_30_lists(std::string_view name) {
  bool listed = false;
  // The list is asked for in an OpenGL ES 3.0 context because its extensions differ from those of
  // the desktop context that zarn_has_extension asks.
  draw_on("zarn", [&] { listed = lists_extension(name); }, 1, es_30);
  return listed;
}

// An OpenGL ES 3.0 program that draws attribute 0's corners at depth 0.25 in one colour.
GLuint build_es_30_flat_program() {
  // Clip depth 0.25 is window depth (0.25 + 1) / 2 = 0.625 with the default range, in front of a
  // depth buffer cleared to 1, so the default depth test lets it through.
  return build_program({{GL_VERTEX_SHADER,
                         "#version 300 es\n"
                         "layout(location = 0) in vec2 corner;\n"
                         "void main() { gl_Position = vec4(corner, 0.25, 1.0); }\n"},
                        {GL_FRAGMENT_SHADER,
                         "#version 300 es\n"
                         "precision mediump float;\n"
                         "out vec4 result;\n"
                         "void main() { result = vec4(0.5, 0.25, 1.0, 1.0); }\n"}});
}

// Colour and depth/stencil textures rendered with four samples and resolved into them as the pass ends, then the
// colour blitted to the window. Where the device renders multisampled into single-sampled images, each attachment
// that stores must name its resolve.
void implicitly_resolved_textures() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  constexpr GLsizei samples = 4;
  GLuint framebuffer = 0, textures[2] = {};
  glGenFramebuffers(1, &framebuffer);
  glGenTextures(2, textures);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, scene_size, scene_size);
  glBindTexture(GL_TEXTURE_2D, textures[1]);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH24_STENCIL8, scene_size, scene_size);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // The textures themselves have one sample. The extension keeps the four samples in storage of
  // the driver's and resolves them into the texture, so no multisampled texture is made here and
  // no blit is needed for the resolve.
  glFramebufferTexture2DMultisampleEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0, samples);
  glFramebufferTexture2DMultisampleEXT(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, textures[1], 0,
                                       samples);
  glClearDepthf(1);
  // Depth and stencil are cleared along with the colour, so each part of both attachments is
  // written in this pass.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  const GLuint program = build_es_30_flat_program();
  glUseProgram(program);
  // None of the edges is parallel to the window's, so they cut through pixels. There the resolved
  // colour lies between the quad's and the background, which shows that several samples were used.
  const GLuint corners = float_attribute(0, 2, {-0.9f, -0.7f, 0.8f, -0.9f, -0.6f, 0.9f, 0.9f, 0.8f});
  glEnable(GL_DEPTH_TEST);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisable(GL_DEPTH_TEST);
  // The blit reads the framebuffer after the drawing, which needs the resolved colour.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, scene_size, scene_size, 0, 0, scene_size, scene_size, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  release_drawing(corners, {program});
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(2, textures);
}

TEST_F(zarn_scenes, textures_rendered_multisampled_and_resolved_as_the_pass_ends) {
  REQUIRE_ZARN_VERSION(integer_texture_version);
  if (!es_30_lists("GL_EXT_multisampled_render_to_texture")) GTEST_SKIP() << "zarn does not render to textures so";
  expect_same_pixels(implicitly_resolved_textures, 2, false, 1, es_30);
}

// A texture rendered with as many samples as asked for, where the device has that count among several, beside a
// multisampled depth renderbuffer of the same count: GL takes them as one framebuffer of that many samples, and the
// driver must render both with it.
void texture_and_renderbuffer_of_each_count() {
  // The counts are those listed for renderbuffers of RGBA8. The depth renderbuffer is then made
  // with the same number, so that both attachments agree.
  const std::vector<GLint> counts = listed_sample_counts(GL_RENDERBUFFER, GL_RGBA8);
  // With one count alone the loop could not tell a driver that honours the number asked for from
  // one with a fixed number. The test goes on all the same with what there is.
  EXPECT_GE(counts.size(), 2u) << "the device offers one sample count";
  const GLuint program = build_es_30_flat_program();
  glUseProgram(program);
  const GLuint corners = float_attribute(0, 2, square_corners);
  // Program and corners serve all the rounds and are released after the loop; the framebuffer and
  // its attachments are made anew for each count.
  for (const GLint samples : counts) {
    SCOPED_TRACE(samples);
    GLuint framebuffer = 0, texture = 0, depth = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenTextures(1, &texture);
    glGenRenderbuffers(1, &depth);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, scene_size, scene_size);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, scene_size, scene_size);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2DMultisampleEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0, samples);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLint framebuffer_samples = 0;
    glGetIntegerv(GL_SAMPLES, &framebuffer_samples);
    // Has to be exactly the number asked for. The value is read while the framebuffer is bound, as
    // GL_SAMPLES speaks of the current drawing framebuffer.
    EXPECT_EQ(framebuffer_samples, samples);
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &texture);
    // Asked at the end of each round, so an error is reported under the trace of the count that
    // caused it and does not carry over to the next.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  release_drawing(corners, {program});
}

TEST_F(zarn_scenes, textures_rendered_with_the_samples_asked_beside_renderbuffers_of_as_many) {
  REQUIRE_ZARN_VERSION(integer_texture_version);
  if (!es_30_lists("GL_EXT_multisampled_render_to_texture")) GTEST_SKIP() << "zarn does not render to textures so";
  // The validation layer's silence, which the fixture checks, is the result where the device draws nothing.
  expect_same_pixels(texture_and_renderbuffer_of_each_count, 2, false, 1, es_30);
}

}  // namespace
}  // namespace brelind
