// Vertex attribute formats, instancing and indirect draws.

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {

namespace {

// Rows marked `desktop` are passed over by the format test in OpenGL ES contexts.
enum class where { all, desktop };

// One vertex's attribute, as the application gives it, and the colour that the shader passes on for it.
struct attribute_case {
  const char* what;
  where contexts;
  // The number of components, or GL_BGRA, which goes to glVertexAttribPointer in the same
  // argument.
  GLint size;
  GLenum type;
  bool normalized;
  // The raw bytes of exactly one vertex. Their number is also the stride, so padding or a second
  // vertex here would change what the draw reads.
  std::vector<std::uint8_t> vertex;
  rgba8 expected;
};

// The colour buffer clamps what the shader writes: -127 of GL_BYTE normalises to -1 and is read
// back as 0. In the packed row, bits 10 to 19 hold y and bits 30 and 31 hold w, so 0xC00FFC00 is
// (0, 1023, 0, 3), which normalises to (0, 1, 0, 1). Components that a format leaves out are
// filled from (0, 0, 0, 1), as the rows of three floats and of one float show.
const attribute_case attribute_cases[] = {
    {"normalised unsigned bytes", where::all, 4, GL_UNSIGNED_BYTE, true, {255, 128, 0, 64}, {255, 128, 0, 64}},
    {"normalised bytes", where::all, 4, GL_BYTE, true, bytes<std::int8_t>({127, -127, 0, 127}), {255, 0, 0, 255}},
    {"normalised unsigned shorts",
     where::all,
     4,
     GL_UNSIGNED_SHORT,
     true,
     bytes<std::uint16_t>({65535, 32768, 0, 65535}),
     {255, 128, 0, 255}},
    {"normalised shorts",
     where::all,
     4,
     GL_SHORT,
     true,
     bytes<std::int16_t>({32767, 0, 16384, 32767}),
     {255, 0, 128, 255}},
    {"unsigned bytes as they are", where::all, 4, GL_UNSIGNED_BYTE, false, {1, 0, 0, 1}, {255, 0, 0, 255}},
    {"floats", where::all, 4, GL_FLOAT, false, bytes<float>({0.25f, 0.5f, 0.75f, 1}), {64, 128, 191, 255}},
    {"half floats",
     where::all,
     4,
     GL_HALF_FLOAT,
     false,
     bytes<std::uint16_t>({0x3400, 0x3800, 0x3C00, 0x3C00}),
     {64, 128, 255, 255}},
    {"fixed point",
     where::all,
     4,
     GL_FIXED,
     false,
     bytes<std::int32_t>({0x10000, 0x8000, 0, 0x10000}),
     {255, 128, 0, 255}},
    {"packed 2_10_10_10",
     where::all,
     4,
     GL_UNSIGNED_INT_2_10_10_10_REV,
     true,
     bytes<std::uint32_t>({0xC00FFC00}),
     {0, 255, 0, 255}},
    {"three floats, with w of one", where::all, 3, GL_FLOAT, false, bytes<float>({0, 1, 0}), {0, 255, 0, 255}},
    {"one float, with y and z of zero", where::all, 1, GL_FLOAT, false, bytes<float>({1}), {255, 0, 0, 255}},
    {"doubles", where::desktop, 4, GL_DOUBLE, false, bytes<double>({0.5, 0, 1, 1}), {128, 0, 255, 255}},
    {"BGRA bytes", where::desktop, GL_BGRA, GL_UNSIGNED_BYTE, true, {255, 0, 0, 255}, {0, 0, 255, 255}},
};

// Gives each test a buffer that is already bound to GL_ARRAY_BUFFER, so that the tests can call
// glBufferData and glVertexAttribPointer without binding one. Tests that change divisors or enable
// attribute arrays put them back before they end.
class vertices : public on_each_context {
 protected:
  void SetUp() override {
    on_each_context::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so it has to be looked for
    // here before the first GL call.
    if (HasFatalFailure()) return;
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  }
  void TearDown() override {
    glDeleteBuffers(1, &buffer_);
    on_each_context::TearDown();
  }

  // Captures four attributes through bindings of several divisors for each draw of a table, and compares them with the
  // standard's.
  void check_bindings() const;

  // The covering triangle, coloured by attribute 0.
  GLuint attribute_program() const {
    // Vertices 0, 1 and 2 land on (-1, -1), (3, -1) and (-1, 3), a triangle that contains the
    // whole clip square. The position comes from gl_VertexID alone, so attribute 0 is free to
    // carry the value under test.
    const std::string vertex = shader_header() + R"(
layout(location = 0) in vec4 value;
out vec4 colour;
void main() {
  colour = value;
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
})";
    const std::string fragment = shader_header() + R"(
in vec4 colour;
out vec4 result;
void main() { result = colour; })";
    return build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  }

  // The covering triangle in (0.25, 0, 0, 0): with additive blending, each instance drawn adds a quarter of red.
  GLuint instance_program() const {
    // Alpha is zero so that additive blending leaves the alpha of the clear colour as it was. Red
    // saturates after four instances, so a test can tell apart only counts up to four.
    return covering_program(R"(
out vec4 result;
void main() { result = vec4(0.25, 0.0, 0.0, 0.0); })");
  }

  // Versions are 10 * major + minor: 31 is OpenGL ES 3.1 and 40 is OpenGL 4.0.
  bool has_indirect_draws() const { return kind().is_es() ? kind().version >= 31 : kind().version >= 40; }

  // Zero until SetUp has made the buffer; glDeleteBuffers ignores a zero name.
  GLuint buffer_ = 0;
};

TEST_P(vertices, convert_each_attribute_format_to_the_values_it_stands_for) {
  const GLuint program = attribute_program();
  glUseProgram(program);
  glEnableVertexAttribArray(0);
  for (const attribute_case& row : attribute_cases) {
    if (row.contexts == where::desktop && kind().is_es()) continue;
    std::vector<std::uint8_t> data;
    // The three corners get the same value, so interpolation cannot alter it and the centre pixel
    // shows the converted attribute itself.
    for (int corner = 0; corner < 3; ++corner) data.insert(data.end(), row.vertex.begin(), row.vertex.end());
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size()), data.data(), GL_STATIC_DRAW);
    // The pointer refers to the buffer bound to GL_ARRAY_BUFFER at this moment, and null is then
    // an offset of zero into it.
    glVertexAttribPointer(0, row.size, row.type, row.normalized, GLsizei(row.vertex.size()), nullptr);
    // A refused format leaves the previous row's pointer in place, and the draw would then read
    // this row's bytes in the wrong format. The test therefore stops here instead of comparing
    // colours.
    ASSERT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << row.what;
    // Clearing for each row keeps a draw that paints nothing from passing on the colour of the row
    // before.
    glClear(GL_COLOR_BUFFER_BIT);
    cover();
    const rgba8 pixel = centre();
    EXPECT_TRUE(near(pixel, row.expected)) << row.what << ": " << pixel << ", not " << row.expected;
  }
  glDisableVertexAttribArray(0);
  glDeleteProgram(program);
}

TEST_P(vertices, take_an_instanced_attribute_once_for_each_instance) {
  const GLuint program = attribute_program();
  glUseProgram(program);
  // One colour for each instance, each in a channel of its own, so that the sum shows which of
  // them were taken. Their alpha is zero, and the 255 expected in alpha comes from the clear
  // colour.
  const float colours[] = {0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.75f, 0};
  glBufferData(GL_ARRAY_BUFFER, sizeof colours, colours, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glVertexAttribDivisor(0, 1);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glDrawArraysInstanced(GL_TRIANGLES, 0, 3, 3);
  // Each instance covers the centre in one flat colour, and the sum is (0.25, 0.5, 0.75). Had the
  // attribute advanced for each vertex instead, the corners would weigh 1/2, 1/4 and 1/4 at the
  // centre, and three equal instances would add up to about (0.375, 0.375, 0.56).
  EXPECT_TRUE(near(centre(), {64, 128, 191, 255})) << centre();
  // The divisor belongs to the vertex array state and outlasts the draw, so it goes back to zero,
  // the value for an attribute that advances with each vertex.
  glVertexAttribDivisor(0, 0);
  glDisableVertexAttribArray(0);
  glDeleteProgram(program);
}

// Attributes through bindings of their own: corners for each vertex, a place for each instance and a colour for
// each two, from one buffer at offsets of the bindings and of the attributes. Instance i draws a square in column i.
TEST_P(vertices, take_each_binding_by_its_own_divisor) {
  // The conditional binds last: OpenGL ES needs 3.1, while desktop OpenGL needs either 4.3 or the
  // extension.
  if (kind().is_es() ? kind().version < 31 : kind().version < 43 && !has_extension("GL_ARB_vertex_attrib_binding"))
    GTEST_SKIP() << "no vertex attribute bindings";
  // A unit square shrinks to 0.25 of clip space, an eighth of the surface's width. Column 0 spans
  // x from -1 to -0.75 and y from 0 to 0.25, and each further column starts 0.25 to the right.
  const std::string vertex = shader_header() + R"(
layout(location = 0) in vec2 corner;
layout(location = 1) in float column;
layout(location = 2) in vec4 paint;
out vec4 colour;
void main() {
  colour = paint;
  gl_Position = vec4((corner + vec2(column, 0.0)) * 0.25 - vec2(1.0, 0.0), 0.0, 1.0);
})";
  const std::string fragment = shader_header() + R"(
in vec4 colour;
out vec4 result;
void main() { result = colour; })";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  // A vertex skipped by the first vertex of the draw, then a triangle strip of a unit square, then columns 0 to 3
  // with padding, then two colours. The first vertex moves no instanced attribute.
  const float data[] = {-9, -9, 0, 0, 1, 0, 0, 1, 1, 1, -9, 0, -9, 1, -9, 2, -9, 3, 1, 0, 0, 1, 0, 1, 0, 1};
  constexpr GLintptr float_size = sizeof(float);
  glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
  for (GLuint attribute = 0; attribute < 3; ++attribute) glEnableVertexAttribArray(attribute);
  glVertexAttribFormat(0, 2, GL_FLOAT, GL_FALSE, 0);
  // The relative offset of one float steps over the -9 that pads each column, so instance i reads
  // float 10 + 2 * i + 1 of the buffer.
  glVertexAttribFormat(1, 1, GL_FLOAT, GL_FALSE, GLuint(float_size));
  glVertexAttribFormat(2, 4, GL_FLOAT, GL_FALSE, 0);
  glVertexAttribBinding(0, 0);
  glVertexAttribBinding(1, 1);
  glVertexAttribBinding(2, 2);
  // The offsets count floats from the start of `data`: corners from 0, padded columns from 10 and
  // colours from 18. The strides are the two, two and four floats of one element. Unlike
  // glVertexAttribPointer, this call takes no stride of zero to mean tightly packed.
  glBindVertexBuffer(0, buffer_, 0, 2 * GLsizei(float_size));
  glBindVertexBuffer(1, buffer_, 10 * float_size, 2 * GLsizei(float_size));
  glBindVertexBuffer(2, buffer_, 18 * float_size, 4 * GLsizei(float_size));
  glVertexBindingDivisor(1, 1);
  // Instances 0 and 1 take the first colour, and instances 2 and 3 the second.
  glVertexBindingDivisor(2, 2);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Starting at vertex 1 passes over the corner at (-9, -9). If the first vertex moved the
  // instanced bindings too, the columns and colours would come out shifted.
  glDrawArraysInstanced(GL_TRIANGLE_STRIP, 1, 4, 4);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  // These colours hold only zeros and ones, which convert without rounding, so they are compared
  // exactly and not with near().
  constexpr rgba8 red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, black = {0, 0, 0, 255};
  const rgba8 expected[] = {red, red, green, green};
  // Each column is surface_size / 8 wide, from the left edge, in the upper half.
  for (int column = 0; column < 4; ++column) {
    rgba8 pixel{};
    glReadPixels(column * surface_size / 8 + 2, surface_size / 2 + 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    EXPECT_EQ(pixel, expected[column]) << "instance " << column;
  }
  // The place where a fifth column would begin. It must still be black, which shows that four
  // instances did not reach beyond their own columns.
  rgba8 beyond{};
  glReadPixels(surface_size / 2 + 2, surface_size / 2 + 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &beyond);
  EXPECT_EQ(beyond, black);

  // Indexed, the base vertex moves no instanced attribute either.
  if (!kind().is_es() || kind().version >= 32) {
    const std::uint8_t indices[] = {0, 1, 2, 3};
    GLuint elements = 0;
    glGenBuffers(1, &elements);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    glClear(GL_COLOR_BUFFER_BIT);
    // With base vertex 1, indices 0 to 3 fetch corners 1 to 4, the same square as before, so the
    // expected columns stay the same. The null pointer is an offset into the bound element buffer.
    glDrawElementsInstancedBaseVertex(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_BYTE, nullptr, 4, 1);
    for (int column = 0; column < 4; ++column) {
      rgba8 pixel{};
      glReadPixels(column * surface_size / 8 + 2, surface_size / 2 + 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
      EXPECT_EQ(pixel, expected[column]) << "indexed, instance " << column;
    }
    glDeleteBuffers(1, &elements);
  }

  // A divisor changed between draws: each instance takes a colour of its own. Then a first instance past zero on
  // desktop contexts: one instance, drawn as the second.
  glVertexBindingDivisor(2, 1);
  glBindVertexBuffer(2, buffer_, 18 * float_size, 4 * GLsizei(float_size));
  glClear(GL_COLOR_BUFFER_BIT);
  // Only two instances are drawn because the buffer holds only two colours, and with a divisor of
  // one a third instance would read past its end.
  glDrawArraysInstanced(GL_TRIANGLE_STRIP, 1, 4, 2);
  const rgba8 by_instance[] = {red, green, black, black};
  for (int column = 0; column < 4; ++column) {
    rgba8 pixel{};
    glReadPixels(column * surface_size / 8 + 2, surface_size / 2 + 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    EXPECT_EQ(pixel, by_instance[column]) << "divisor changed, instance " << column;
  }
  if (!kind().is_es()) {
    glClear(GL_COLOR_BUFFER_BIT);
    // The single instance takes element 1 of both instanced bindings: column 1 and the second
    // colour. Columns 0, 2 and 3 must stay black.
    glDrawArraysInstancedBaseInstance(GL_TRIANGLE_STRIP, 1, 4, 1, 1);
    const rgba8 from_second[] = {black, green, black, black};
    for (int column = 0; column < 4; ++column) {
      rgba8 pixel{};
      glReadPixels(column * surface_size / 8 + 2, surface_size / 2 + 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
      EXPECT_EQ(pixel, from_second[column]) << "first instance 1, column " << column;
    }
  }
  for (GLuint binding = 1; binding < 3; ++binding) glVertexBindingDivisor(binding, 0);
  for (GLuint attribute = 0; attribute < 3; ++attribute) glDisableVertexAttribArray(attribute);
  glDeleteProgram(program);
}

TEST_P(vertices, draw_the_counts_that_an_indirect_buffer_holds) {
  if (!has_indirect_draws()) GTEST_SKIP() << "no indirect draws before OpenGL 4.0 and OpenGL ES 3.1";
  const GLuint program = instance_program();
  glUseProgram(program);
  glClearColor(0, 0, 0, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);

  // count, instances, first vertex, reserved; then count, instances, first index, base vertex, reserved.
  const GLuint commands[] = {3, 2, 0, 0, 3, 3, 0, 0, 0};
  GLuint indirect;
  glGenBuffers(1, &indirect);
  glBindBuffer(GL_DRAW_INDIRECT_BUFFER, indirect);
  glBufferData(GL_DRAW_INDIRECT_BUFFER, sizeof commands, commands, GL_STATIC_DRAW);
  // The element type must match the GL_UNSIGNED_SHORT of the draws below, since an indirect
  // command does not hold the index type.
  const GLushort indices[] = {0, 1, 2};
  GLuint elements;
  glGenBuffers(1, &elements);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);

  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArraysIndirect(GL_TRIANGLES, nullptr);
  // Two instances add 2 * 0.25 = 0.5 of red, or 128. The three of the indexed command below give
  // 0.75, or 191, so the two commands cannot be mistaken for each other.
  EXPECT_TRUE(near(centre(), {128, 0, 0, 255})) << "arrays: " << centre();
  glClear(GL_COLOR_BUFFER_BIT);
  // The indexed command starts after the four words of the first one, at byte 16 of the indirect
  // buffer.
  glDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(4 * sizeof(GLuint)));
  EXPECT_TRUE(near(centre(), {191, 0, 0, 255})) << "elements: " << centre();
  // An indirect draw from client memory is refused where it must be; elsewhere a command is drawn, and checked, as
  // the instanced draw that it stands for.
  const bool from_client_memory = kind().profile == gl_profile::compatibility;
  // With no indirect buffer bound, the pointer of an indirect draw is an address in client memory,
  // which only the compatibility profile accepts here.
  glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArraysIndirect(GL_TRIANGLES, commands);
  EXPECT_EQ(GLenum(glGetError()), GLenum(from_client_memory ? GL_NO_ERROR : GL_INVALID_OPERATION));
  if (from_client_memory) {
    EXPECT_TRUE(near(centre(), {128, 0, 0, 255})) << "client arrays: " << centre();
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, commands + 4);
    EXPECT_TRUE(near(centre(), {191, 0, 0, 255})) << "client elements: " << centre();
    // An instance count of 2^31 does not fit a GLsizei and would be negative in the instanced draw
    // that the command stands for. The draw must give GL_INVALID_VALUE and leave the cleared
    // colour as it was.
    const GLuint instances_past_int_max[] = {3, 0x80000000u, 0, 0};
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArraysIndirect(GL_TRIANGLES, instances_past_int_max);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_VALUE));
    EXPECT_TRUE(near(centre(), {0, 0, 0, 255})) << "refused: " << centre();
  }
  glDeleteBuffers(1, &elements);
  glDeleteBuffers(1, &indirect);
  glDeleteProgram(program);
}

TEST_P(vertices, draw_several_indirect_commands_in_one_call) {
  if (kind().is_es() || kind().version < 43) GTEST_SKIP() << "a command of OpenGL 4.3";
  const GLuint program = instance_program();
  glUseProgram(program);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  // Two commands of one and two instances, 8 bytes apart beyond their 16: three triangles in all.
  const GLuint commands[] = {3, 1, 0, 0, 99, 99, 3, 2, 0, 0, 99, 99};
  GLuint indirect;
  glGenBuffers(1, &indirect);
  glBindBuffer(GL_DRAW_INDIRECT_BUFFER, indirect);
  glBufferData(GL_DRAW_INDIRECT_BUFFER, sizeof commands, commands, GL_STATIC_DRAW);
  // The stride is 6 * 4 = 24 bytes from the start of one command to the next. One and two
  // instances make three additions of 0.25, or 191 in red.
  glMultiDrawArraysIndirect(GL_TRIANGLES, nullptr, 2, 6 * sizeof(GLuint));
  EXPECT_TRUE(near(centre(), {191, 0, 0, 255})) << centre();
  glDeleteBuffers(1, &indirect);
  glDeleteProgram(program);
}

INSTANTIATE_ON_EACH_CONTEXT(vertices);

// Attributes from bindings of several divisors, strides and offsets, with relative offsets and bindings shared
// between attributes, captured by transform feedback for each vertex of each instance and compared with the
// standard's rule: a binding of divisor d gives instance i the element base instance + i / d, one of divisor 0 the
// vertex's element.
struct bound_attribute {
  // `binding` also indexes the `bindings` of the same row, so it must be less than their number.
  GLuint binding, relative_offset;  // in bytes
};

// Offsets, strides and relative offsets must be multiples of four, because check_bindings turns
// byte positions into indices of floats. The elements that the draws reach must also stay inside
// its 400 floats.
struct vertex_binding {
  GLintptr offset;  // in bytes
  GLsizei stride;
  GLuint divisor;
};

// Without `set_up`, check_bindings applies `attributes` and `bindings` with the binding commands.
// With it, the two tables serve only to work out the expected values, so they must describe
// exactly the state that the function leaves.
struct binding_case {
  const char* what;
  std::array<bound_attribute, 4> attributes;
  std::vector<vertex_binding> bindings;
  // Where the state comes from the older commands as well, what sets it; `attributes` and `bindings` are the state
  // that it leaves.
  void (*set_up)(GLuint buffer) = nullptr;
};

// glVertexAttribPointer and glVertexAttribDivisor set an attribute's binding of its own number as well: here two
// attributes end in a binding that one of them named, another in the binding of a third.
void set_up_through_pointers(GLuint buffer) {
  const auto at = [](GLintptr offset) { return reinterpret_cast<const void*>(offset); };
  // The buffer must be bound first, since glVertexAttribPointer takes whatever GL_ARRAY_BUFFER
  // holds and reads its pointer as an offset into that.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // This also returns attribute 0 to binding 0, wherever the row before left it; the row with the
  // per-vertex binding last leaves it in binding 2.
  glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 8, at(16));
  glVertexAttribDivisor(0, 0);
  glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 12, at(40));
  glVertexAttribDivisor(1, 2);
  // Attribute 2 joins the binding that attribute 1's pointer set up, with offset 40, stride 12 and
  // divisor 2. Its relative offset of 4 makes it read from byte 44 onwards.
  glVertexAttribFormat(2, 1, GL_FLOAT, GL_FALSE, 4);
  glVertexAttribBinding(2, 1);
  // The pointer and the divisor fill binding 3, but the last call moves the attribute to binding
  // 0. It must then read the same values as attribute 0, and neither the offset of 100 nor the
  // divisor of 1 may still affect it.
  glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, 0, at(100));
  glVertexAttribDivisor(3, 1);
  glVertexAttribBinding(3, 0);
}

const binding_case binding_cases[] = {
    {"a binding each, divisors 0 to 3",
     {{{0, 0}, {1, 4}, {2, 8}, {3, 0}}},
     {{0, 4, 0}, {12, 8, 1}, {40, 12, 2}, {100, 4, 3}}},
    {"two attributes in one instanced binding",
     {{{0, 0}, {1, 0}, {1, 4}, {2, 4}}},
     {{8, 8, 0}, {64, 8, 2}, {200, 16, 1}}},
    {"every attribute in one binding of divisor 1", {{{0, 0}, {0, 4}, {0, 8}, {0, 12}}}, {{20, 16, 1}}},
    {"the per-vertex binding last", {{{2, 0}, {0, 0}, {1, 4}, {2, 4}}}, {{0, 8, 2}, {48, 12, 3}, {4, 8, 0}}},
    {"bindings set through attribute pointers and divisors",
     {{{0, 0}, {1, 0}, {1, 4}, {0, 0}}},
     {{16, 8, 0}, {40, 12, 2}},
     set_up_through_pointers},
};

class vertices_on_the_gl_thread : public vertices {
 protected:
  void SetUp() override {
    // The variable has to be set before the base SetUp runs, because a context is already in use
    // when that returns.
    environment_.set("vorl_glthread", "true");
    vertices::SetUp();
  }
};

void vertices::check_bindings() const {
  const context_kind& kind = this->kind();
  if (kind.is_es() ? kind.version < 31 : kind.version < 43) GTEST_SKIP() << "no vertex attribute bindings";
  std::vector<float> data(400);
  // Each float holds its own index, so a captured value tells which place was read: 24 means byte
  // 96. Whole numbers this small are exact in a float, which lets the comparison below be exact.
  for (size_t i = 0; i < data.size(); ++i) data[i] = float(i);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
  const GLuint program = capturing_program(shader_header(), R"(
layout(location = 0) in float a;
layout(location = 1) in float b;
layout(location = 2) in float c;
layout(location = 3) in float d;
out vec4 captured;
void main() {
  captured = vec4(a, b, c, d);
  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
  gl_PointSize = 1.0;
})",
                                           "captured");
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  ASSERT_TRUE(linked);
  glUseProgram(program);
  // The indices are out of order so that a fetch by position in the draw, rather than by index,
  // gives different values.
  const std::uint8_t indices[] = {3, 0, 2, 1};
  GLuint elements = 0, captured = 0;
  glGenBuffers(1, &elements);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
  glGenBuffers(1, &captured);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, captured);
  // This binds the whole buffer, so the binding still holds when glBufferData gives the buffer a
  // new store for each draw.
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, captured);
  for (GLuint attribute = 0; attribute < 4; ++attribute) glEnableVertexAttribArray(attribute);

  // A draw: its first vertex or the indices, a base vertex, the instances and the first instance.
  struct draw_case {
    const char* what;
    bool indexed;
    GLint first;  // the first vertex, or the base vertex of an indexed draw
    GLsizei count, instances;
    GLuint base_instance;
  };
  // The draws with a first instance belong to desktop OpenGL; core OpenGL ES has none, so rows
  // with a nonzero `base_instance` are passed over there.
  const bool has_base_instance = !kind.is_es();
  const draw_case draws[] = {{"arrays", false, 1, 3, 5, 0},
                             {"elements", true, 0, 4, 4, 0},
                             {"elements from a base vertex", true, 2, 4, 3, 0},
                             {"arrays from instance 3", false, 2, 3, 4, 3},
                             {"elements from a base vertex and instance 5", true, 1, 4, 3, 5}};
  for (const binding_case& row : binding_cases) {
    if (row.set_up) row.set_up(buffer_);
    // When `set_up` has run, this loop and the next do nothing, as they would overwrite the state
    // that the row is there to test.
    for (GLuint attribute = 0; attribute < 4 && !row.set_up; ++attribute) {
      glVertexAttribFormat(attribute, 1, GL_FLOAT, GL_FALSE, row.attributes[attribute].relative_offset);
      glVertexAttribBinding(attribute, row.attributes[attribute].binding);
    }
    // Bindings past the end of the row's list keep what an earlier row gave them, which does no
    // harm as long as none of the row's attributes names them.
    for (GLuint binding = 0; binding < row.bindings.size() && !row.set_up; ++binding) {
      glBindVertexBuffer(binding, buffer_, row.bindings[binding].offset, row.bindings[binding].stride);
      glVertexBindingDivisor(binding, row.bindings[binding].divisor);
    }
    for (const draw_case& draw : draws) {
      if (draw.base_instance && !has_base_instance) continue;
      if (draw.indexed && draw.first && kind.is_es() && kind.version < 32) continue;
      // Points share no vertices, so each vertex of each instance is captured once, as four
      // floats. The draw of 3 vertices and 5 instances needs 15 * 16 = 240 bytes.
      const size_t vertices = size_t(draw.count) * size_t(draw.instances);
      glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(vertices * 4 * sizeof(float)), nullptr, GL_STREAM_READ);
      glEnable(GL_RASTERIZER_DISCARD);
      // The mode must agree with the GL_POINTS of the draws, and the store must already be large
      // enough, since capture stops when the buffer is full.
      glBeginTransformFeedback(GL_POINTS);
      if (!draw.indexed && !draw.base_instance)
        glDrawArraysInstanced(GL_POINTS, draw.first, draw.count, draw.instances);
      else if (!draw.indexed)
        glDrawArraysInstancedBaseInstance(GL_POINTS, draw.first, draw.count, draw.instances, draw.base_instance);
      else if (draw.base_instance)
        glDrawElementsInstancedBaseVertexBaseInstance(GL_POINTS, draw.count, GL_UNSIGNED_BYTE, nullptr, draw.instances,
                                                      draw.first, draw.base_instance);
      else if (draw.first)
        glDrawElementsInstancedBaseVertex(GL_POINTS, draw.count, GL_UNSIGNED_BYTE, nullptr, draw.instances, draw.first);
      else
        glDrawElementsInstanced(GL_POINTS, draw.count, GL_UNSIGNED_BYTE, nullptr, draw.instances);
      // Feedback has to end before the buffer is mapped, as a buffer in use by active transform
      // feedback cannot be read.
      glEndTransformFeedback();
      glDisable(GL_RASTERIZER_DISCARD);
      EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << row.what << ", " << draw.what;
      // If the mapping fails, these zeros remain and the comparison reports them as wrong values.
      std::vector<float> got(vertices * 4);
      if (const void* mapped = glMapBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(got.size() * sizeof(float)),
                                                GL_MAP_READ_BIT)) {
        std::memcpy(got.data(), mapped, got.size() * sizeof(float));
        glUnmapBuffer(GL_TRANSFORM_FEEDBACK_BUFFER);
      }
      // At most three differences are reported for each draw, so that one wrong binding does not
      // flood the log.
      int failures = 0;
      for (GLsizei instance = 0; instance < draw.instances; ++instance)
        for (GLsizei j = 0; j < draw.count; ++j)
          for (GLuint attribute = 0; attribute < 4; ++attribute) {
            const bound_attribute& each = row.attributes[attribute];
            const vertex_binding& binding = row.bindings[each.binding];
            const GLint vertex = draw.indexed ? indices[j] + draw.first : draw.first + j;
            // The first instance is added after the division. In the first row, attribute 2 of
            // instance 3, drawn from instance 3, takes element 3 + 3 / 2 = 4, at byte 40 + 4 * 12
            // + 8 = 96, which holds 24. Dividing the sum instead would give element 3.
            const GLintptr element =
                binding.divisor ? GLintptr(draw.base_instance + GLuint(instance) / binding.divisor) : vertex;
            const float want = data[size_t(binding.offset + element * binding.stride + each.relative_offset) / 4];
            const float value = got[(size_t(instance) * size_t(draw.count) + size_t(j)) * 4 + attribute];
            if (value != want && failures++ < 3)
              ADD_FAILURE() << row.what << ", " << draw.what << ": instance " << instance << ", vertex " << j
                            << ", attribute " << attribute << " is " << value << ", not " << want;
          }
    }
  }
  // Four bindings are reset although no row lists more than it uses, because
  // set_up_through_pointers leaves a divisor in binding 3 as well.
  for (GLuint binding = 0; binding < 4; ++binding) glVertexBindingDivisor(binding, 0);
  for (GLuint attribute = 0; attribute < 4; ++attribute) {
    glVertexAttribBinding(attribute, attribute);
    glDisableVertexAttribArray(attribute);
  }
  glDeleteBuffers(1, &captured);
  glDeleteBuffers(1, &elements);
  glDeleteProgram(program);
}

TEST_P(vertices, take_attributes_of_several_divisors_from_shared_bindings) { check_bindings(); }

TEST_P(vertices_on_the_gl_thread, take_attributes_of_several_divisors_from_shared_bindings) { check_bindings(); }

INSTANTIATE_ON_EACH_CONTEXT(vertices_on_the_gl_thread);

}  // namespace
}  // namespace brelind
