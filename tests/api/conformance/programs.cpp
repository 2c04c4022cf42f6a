// Program objects seen from the API: uniforms set and read back, interface queries, and separable programs in
// pipelines.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

// Builds programs from shader text, draws or captures with them, and compares pixels, query
// results and values read back with expected ones. A drawing test sets its uniforms, calls cover()
// and reads the framebuffer, clearing first where a missing draw has to show. The transform
// feedback tests name their varyings before linking, begin the queries before the feedback, draw
// one primitive, and end the feedback before the queries. Tests of features that a context may
// lack skip themselves or the cases concerned. The column test is a member function so that the
// derived fixture can run the same body under its own environment.
class programs : public on_each_context {
 protected:
  // Versions are written as major times ten plus minor, so 31 is OpenGL ES 3.1 and 43 is OpenGL
  // 4.3.
  bool has_program_interfaces() const { return kind().is_es() ? kind().version >= 31 : kind().version >= 43; }
  bool has_pipelines() const { return kind().is_es() ? kind().version >= 31 : kind().version >= 41; }
  void draw_columns_with_uniforms_changed_between_them();
};

class programs_on_the_gl_thread : public programs {
 protected:
  // The variables are set before the base class does its own setup, so that they are already in
  // place for whatever that setup starts.
  void SetUp() override {
    environment_.set("vorl_glthread", "true");
    environment_.set("BRELIND_GLTHREAD_ANY_SCREEN", "1");
    programs::SetUp();
  }
};

// Each draw of a frame sees the uniform values that were set before it, though the frame is read only at its end: a
// whole vector changed between two draws, one element of an array, values kept after the frame has finished and
// across a flush, and values set twice between two draws.
void programs::draw_columns_with_uniforms_changed_between_them() {
  // Blue comes from steps[0], which stays 0, so a write that lands on the wrong element of the
  // array can show as blue in a column.
  const GLuint program = covering_program(R"(
uniform vec4 tint;
uniform float steps[3];
out vec4 result;
void main() { result = vec4(tint.r, steps[2], steps[0], tint.a); })");
  glUseProgram(program);
  // An element of a uniform array has a location of its own, which lets the test change steps[2]
  // and leave the other two alone.
  const GLint tint = glGetUniformLocation(program, "tint"), third = glGetUniformLocation(program, "steps[2]");
  const GLfloat steps[] = {0, 0, 0};
  glUniform4f(tint, 0, 0, 0, 1);
  glUniform1fv(glGetUniformLocation(program, "steps"), 3, steps);
  // Blue is in none of the expected colours, so a column whose draw went missing stands out.
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);

  // Red comes from `tint`, green from `steps[2]`.
  constexpr int columns = 8, width = surface_size / columns;
  glEnable(GL_SCISSOR_TEST);
  // The scissor confines a covering draw to one column, so the result of each draw survives to the
  // end of the frame and can be compared with the others.
  const auto draw_column = [&](int column) {
    glScissor(column * width, 0, width, surface_size);
    cover();
  };
  // The pair (tint.r, steps[2]) goes through (0, 0), (1, 0), (1, 1), (1, 1), (0, 1), (1, 0), (1,
  // 0) and (1, 1), which gives the eight expected colours below.
  draw_column(0);
  glUniform4f(tint, 1, 0, 0, 1);
  draw_column(1);
  glUniform1f(third, 1);
  draw_column(2);
  glFinish();
  // No uniform is set between glFinish and this draw, so column 3 has to repeat the yellow of
  // column 2.
  draw_column(3);
  glUniform4f(tint, 0, 0, 0, 1);
  glFlush();
  draw_column(4);
  glUniform1f(third, 0);
  glUniform4f(tint, 1, 0, 0, 1);
  draw_column(5);
  // The first of these two values is never drawn with. Column 6 is red if the later one wins and
  // black if the earlier one does.
  glUniform4f(tint, 0, 0, 0, 1);
  glUniform4f(tint, 1, 0, 0, 1);
  draw_column(6);
  glUniform1f(third, 1);
  draw_column(7);
  glDisable(GL_SCISSOR_TEST);

  constexpr rgba8 black{0, 0, 0, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, yellow{255, 255, 0, 255};
  constexpr rgba8 expected[columns] = {black, red, yellow, yellow, green, red, red, yellow};
  // The pixels are read once, after the last draw. A read between the draws would force the
  // earlier ones to complete and hide a draw that picks up a later value.
  std::vector<rgba8> pixels(surface_size * surface_size);
  glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // The sample is taken in the middle row and in the middle of each column, away from the scissor
  // edges.
  for (int column = 0; column < columns; ++column)
    EXPECT_EQ(pixels[surface_size / 2 * surface_size + column * width + width / 2], expected[column])
        << "column " << column;
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

TEST_P(programs, give_each_draw_of_a_frame_the_uniform_values_set_before_it) {
  draw_columns_with_uniforms_changed_between_them();
}

TEST_P(programs_on_the_gl_thread, give_each_draw_of_a_frame_the_uniform_values_set_before_it) {
  draw_columns_with_uniforms_changed_between_them();
}

TEST_P(programs, store_uniform_values_of_each_type_and_read_them_back) {
  // Each uniform contributes to the result, because a linker may drop one that does not, and its
  // location would then be -1.
  const GLuint program = covering_program(R"(
uniform vec3 offset;
uniform int count;
uniform uint flags;
uniform mat2x3 transform;
uniform float weights[3];
out vec4 result;
void main() {
  result = vec4(offset + transform * vec2(weights[2], float(count) + float(flags)), 1.0);
})");
  glUseProgram(program);
  const GLfloat offset[] = {0.5f, -1, 2};
  // A mat2x3 has two columns of three rows. Without transposition the values are taken column by
  // column: 1, 2, 3 and then 4, 5, 6.
  const GLfloat transform[] = {1, 2, 3, 4, 5, 6};
  const GLfloat weights[] = {0.25f, 0.5f, 0.75f};
  glUniform3fv(glGetUniformLocation(program, "offset"), 1, offset);
  glUniform1i(glGetUniformLocation(program, "count"), -7);
  // The value has its highest and lowest bits set. Passing through a float would lose the lowest,
  // as 24 bits of precision cannot hold both, and the signed type cannot represent it.
  glUniform1ui(glGetUniformLocation(program, "flags"), 0x80000001u);
  glUniformMatrix2x3fv(glGetUniformLocation(program, "transform"), 1, GL_FALSE, transform);
  // The upload starts at the second element: weights[1] gets 0.5 and weights[2] gets 0.75, the one
  // that is read back below.
  glUniform1fv(glGetUniformLocation(program, "weights[1]"), 2, weights + 1);
  ASSERT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));

  // The results start at zero, which none of the uniforms was set to, so a query that writes
  // nothing fails its comparison.
  GLfloat read_offset[3] = {}, read_transform[6] = {}, read_weight = 0;
  GLint read_count = 0;
  GLuint read_flags = 0;
  glGetUniformfv(program, glGetUniformLocation(program, "offset"), read_offset);
  glGetUniformiv(program, glGetUniformLocation(program, "count"), &read_count);
  glGetUniformuiv(program, glGetUniformLocation(program, "flags"), &read_flags);
  glGetUniformfv(program, glGetUniformLocation(program, "transform"), read_transform);
  glGetUniformfv(program, glGetUniformLocation(program, "weights[2]"), &read_weight);
  // The arrays are wrapped in vectors so that their contents are compared; bare arrays would be
  // compared by address.
  EXPECT_EQ(std::vector<GLfloat>(read_offset, read_offset + 3), std::vector<GLfloat>(offset, offset + 3));
  EXPECT_EQ(read_count, -7);
  EXPECT_EQ(read_flags, 0x80000001u);
  EXPECT_EQ(std::vector<GLfloat>(read_transform, read_transform + 6), std::vector<GLfloat>(transform, transform + 6));
  EXPECT_EQ(read_weight, 0.75f);

  // A setter of the wrong type, or of more than one value for a single uniform, is refused.
  glUniform1f(glGetUniformLocation(program, "count"), 1);
  // glGetError clears the flag that it returns, so the next check sees the error of the next call
  // alone.
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_OPERATION));
  glUniform3fv(glGetUniformLocation(program, "offset"), 2, offset);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_OPERATION));
  // Location -1 is silently ignored.
  glUniform1f(-1, 1);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

// Cases fall through in the order of the text, a default between them included, which is taken only when no case of
// the whole switch matches.
TEST_P(programs, fall_through_a_switch_in_the_order_of_its_cases) {
  // Dividing by 255 turns the sum into the same number in the red byte, so the pixel shows
  // directly which cases ran.
  const GLuint program = covering_program(R"(
uniform int selector;
out vec4 result;
void main() {
  int sum = 0;
  switch (selector) {
    case 1: sum += 1;
    default: sum += 2;
    case 3: sum += 4; break;
    case 4: sum += 8;
  }
  result = vec4(float(sum) / 255.0, 0.0, 0.0, 1.0);
})");
  glUseProgram(program);
  // Selectors 0 and 2 match no case and enter at the default: 2 + 4 = 6. Selector 1 falls through
  // it: 1 + 2 + 4 = 7. Selector 3 matches a case after the default and so skips it: 4. The break
  // there keeps the 8 of case 4 out of all three sums.
  const struct {
    GLint selector;
    GLubyte sum;
  } cases[] = {{0, 6}, {1, 7}, {2, 6}, {3, 4}, {4, 8}};
  for (const auto& row : cases) {
    glUniform1i(glGetUniformLocation(program, "selector"), row.selector);
    cover();
    EXPECT_EQ(centre(), (rgba8{row.sum, 0, 0, 255})) << "selector " << row.selector;
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

TEST_P(programs, describe_their_resources_through_the_program_interface_queries) {
  if (!has_program_interfaces()) GTEST_SKIP() << "program interface queries came with OpenGL 4.3 and OpenGL ES 3.1";
  // The tint stands outside any block and the other two uniforms inside one, so that the queries
  // meet both kinds. The block has no instance name, so its members are looked up by their bare
  // names.
  const GLuint program = covering_program(R"(
uniform vec4 tint;
layout(std140) uniform Block { vec4 first; float second; };
layout(location = 2) out vec4 result;
void main() { result = tint + first * second; })");
  GLint count = 0;
  glGetProgramInterfaceiv(program, GL_UNIFORM_BLOCK, GL_ACTIVE_RESOURCES, &count);
  EXPECT_EQ(count, 1);
  const GLuint tint = glGetProgramResourceIndex(program, GL_UNIFORM, "tint");
  ASSERT_NE(tint, GL_INVALID_INDEX);
  // The values come back in the order of this list, so values[2] is the block index.
  const GLenum properties[] = {GL_TYPE, GL_ARRAY_SIZE, GL_BLOCK_INDEX, GL_REFERENCED_BY_FRAGMENT_SHADER};
  GLint values[4] = {};
  glGetProgramResourceiv(program, GL_UNIFORM, tint, 4, properties, 4, nullptr, values);
  EXPECT_EQ(values[0], GL_FLOAT_VEC4);
  EXPECT_EQ(values[1], 1);
  // A block index of -1 says that the uniform belongs to no block.
  EXPECT_EQ(values[2], -1);
  EXPECT_EQ(values[3], 1);
  const GLuint second = glGetProgramResourceIndex(program, GL_UNIFORM, "second");
  const GLenum offset_property = GL_OFFSET;
  GLint offset = -1;
  glGetProgramResourceiv(program, GL_UNIFORM, second, 1, &offset_property, 1, nullptr, &offset);
  // In the std140 layout the vec4 fills the bytes 0 to 15, and the float follows directly at 16.
  EXPECT_EQ(offset, 16);
  EXPECT_EQ(glGetProgramResourceLocation(program, GL_PROGRAM_OUTPUT, "result"), 2);
  char name[16] = {};
  GLsizei length = 0;
  glGetProgramResourceName(program, GL_UNIFORM, tint, sizeof name, &length, name);
  EXPECT_STREQ(name, "tint");
  // The returned length leaves out the terminating null character, unlike GL_NAME_LENGTH, which
  // counts it.
  EXPECT_EQ(length, 4);
  // Asking for a name that does not exist gives the invalid index and raises no error, as the
  // check after it confirms.
  EXPECT_EQ(glGetProgramResourceIndex(program, GL_UNIFORM, "absent"), GL_INVALID_INDEX);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

TEST_P(programs, combine_separable_stages_in_a_pipeline) {
  if (!has_pipelines()) GTEST_SKIP() << "program pipelines came with OpenGL 4.1 and OpenGL ES 3.1";
  const std::string head = kind().is_es() ? shader_header() : "#version 410 core\n";
  // Desktop separable programs redeclare the block of built-in outputs that they write; OpenGL ES 3.1 has no blocks.
  const std::string per_vertex = kind().is_es() ? "" : "out gl_PerVertex { vec4 gl_Position; };\n";
  // The three vertices are made from their index: (-1, -1), (3, -1) and (-1, 3). This one triangle
  // covers the whole clip square, so no vertex buffer is needed.
  const std::string vertex = head + per_vertex + R"(
void main() {
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
})";
  const std::string fragment = head + R"(
uniform vec4 colour;
out vec4 result;
void main() { result = colour; })";
  const char* vertex_text = vertex.c_str();
  const char* fragment_text = fragment.c_str();
  // This call compiles and links one stage as a separable program. Failures of either step appear
  // in the link status and log, which the assertions below read.
  const GLuint vertex_program = glCreateShaderProgramv(GL_VERTEX_SHADER, 1, &vertex_text);
  const GLuint fragment_program = glCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &fragment_text);
  ASSERT_TRUE(is_linked(vertex_program)) << info_log(vertex_program);
  ASSERT_TRUE(is_linked(fragment_program)) << info_log(fragment_program);
  GLuint pipeline;
  glGenProgramPipelines(1, &pipeline);
  glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex_program);
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment_program);
  // The uniform is set on the program by name, as no program is in use at this point and
  // glUniform4f acts only on the active one.
  glProgramUniform4f(fragment_program, glGetUniformLocation(fragment_program, "colour"), 0, 1, 0, 1);
  glBindProgramPipeline(pipeline);
  // A program in use takes precedence over a bound pipeline, so none may be current when the draw
  // is made.
  glUseProgram(0);
  glValidateProgramPipeline(pipeline);
  GLint valid = 0;
  glGetProgramPipelineiv(pipeline, GL_VALIDATE_STATUS, &valid);
  EXPECT_EQ(valid, GL_TRUE);
  cover();
  EXPECT_EQ(centre(), (rgba8{0, 255, 0, 255}));
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glBindProgramPipeline(0);
  glDeleteProgramPipelines(1, &pipeline);
  glDeleteProgram(vertex_program);
  glDeleteProgram(fragment_program);
}

// The stages of a pipeline, each from a separable program of its own, and the stage whose outputs are captured.
struct pipeline_case {
  const char* what;
  // The first flag stands for two stages, control and evaluation, which are added together.
  bool tessellation, geometry;
};

// The last stage before the rasteriser is the evaluation stage in the first row and the geometry
// stage in the other two.
const pipeline_case pipeline_cases[] = {
    {"tessellation", true, false},
    {"geometry", false, true},
    {"tessellation and geometry", true, true},
};

// Valid pipelines through every pre-rasterisation stage, which read the built-in inputs and constants of each, pass
// validation and draw, with the last of those stages captured by transform feedback.
TEST_P(programs, validate_and_draw_pipelines_through_every_stage) {
  if (!has_pipelines() || (kind().is_es() ? kind().version < 32 : kind().version < 40))
    GTEST_SKIP() << "needs pipelines and the tessellation and geometry stages";
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  bool tessellation_point_size = false, geometry_point_size = false;
  for (GLint i = 0; i < count; ++i) {
    // A string_view compares the characters with the literals below; two plain pointers would
    // compare addresses.
    const std::string_view name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
    tessellation_point_size |= name == "GL_EXT_tessellation_point_size";
    geometry_point_size |= name == "GL_EXT_geometry_point_size";
  }
  // Desktop OpenGL has gl_PointSize in these stages without an extension. In OpenGL ES both
  // extensions are needed, since the same member list goes into the blocks of all the stages.
  const bool point_sizes = !kind().is_es() || (tessellation_point_size && geometry_point_size);
  const std::string head = kind().is_es() ? std::string("#version 320 es\n") +
                                                (point_sizes ? "#extension GL_EXT_tessellation_point_size : require\n"
                                                               "#extension GL_EXT_geometry_point_size : require\n"
                                                             : "")
                                          : "#version 450 core\n";
  // One text serves all the stages, so that the structure has the same name and members on both
  // sides of each interface.
  const std::string tint = "struct Tint { float red; };\n";
  // Separable programs are not matched at link time, so the redeclared gl_PerVertex blocks of
  // neighbouring stages have to list the same members. Building them from one string keeps them
  // alike.
  const std::string members = point_sizes ? "vec4 gl_Position; float gl_PointSize;" : "vec4 gl_Position;";
  const std::string point_size = point_sizes ? "gl_PointSize = 1.0;" : "";
  // The colour goes through every stage in a block, as each stage's own block type sees it, and its red in a
  // structure at a location. Each stage after the first declares a block that it does not read, which is active
  // all the same.
  const std::string vertex = head + "out gl_PerVertex { " + members + " };\nout Colour { vec4 value; } colour;\n" +
                             tint + "layout(location = 4) out Tint tint;\nout Spare { float value; } spare;\n" + R"(
void main() {
  colour.value = vec4(0.0, 1.0, 0.0, 1.0);
  tint.red = 0.0;
  spare.value = 1.0;
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
  )" + point_size + "\n}";
  // An invocation copies the data of its own vertex and no other. With all the tessellation levels
  // at 1 a patch becomes a single triangle, on which the count of one written primitive depends.
  const std::string control = head + "layout(vertices = 3) out;\nin gl_PerVertex { " + members +
                              " } gl_in[gl_MaxPatchVertices];\nout gl_PerVertex { " + members + R"( } gl_out[];
in Colour { vec4 value; } colour[gl_MaxPatchVertices];
out Colour { vec4 value; } passed[];
)" + tint + R"(layout(location = 4) in Tint tint[];
layout(location = 4) out Tint tint_out[];
in Spare { float value; } spare[];
out Spare { float value; } spare_out[];
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  passed[gl_InvocationID].value = colour[gl_InvocationID].value;
  tint_out[gl_InvocationID] = tint[gl_InvocationID];
  spare_out[gl_InvocationID].value = 1.0;
  )" + (point_sizes ? "gl_out[gl_InvocationID].gl_PointSize = gl_in[gl_InvocationID].gl_PointSize;" : "") +
                              R"(
  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 1.0;
  gl_TessLevelInner[0] = 1.0;
})";
  // What the stages after the control stage take from each vertex and give on.
  const std::string from_vertices = "in Colour { vec4 value; } colour[];\nout Colour { vec4 value; } passed;\n" + tint +
                                    "layout(location = 4) in Tint tint[];\nlayout(location = 4) out Tint tint_out;\n"
                                    "in Spare { float value; } spare[];\nout Spare { float value; } spare_out;\n";
  // At the corners gl_TessCoord is 1 in one component and 0 in the others, so the weighted sum
  // gives back the patch's own vertices. Taking the colour from vertex 1 and the tint from vertex
  // 2 makes no difference, as all three carry the same values.
  const std::string evaluation = head + "layout(triangles) in;\nin gl_PerVertex { " + members +
                                 " } gl_in[gl_MaxPatchVertices];\nout gl_PerVertex { " + members + " };\n" +
                                 from_vertices + R"(
void main() {
  passed.value = colour[1].value;
  tint_out = tint[2];
  spare_out.value = 1.0;
  gl_Position = gl_in[0].gl_Position * gl_TessCoord.x + gl_in[1].gl_Position * gl_TessCoord.y +
                gl_in[2].gl_Position * gl_TessCoord.z;
  )" + point_size + "\n}";
  // Here gl_in.length() is 3, the vertex count of a triangle, and the stage emits the triangle
  // that it received. The strip ends with the shader, so EndPrimitive is not called.
  const std::string geometry = head + "layout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n" +
                               "in gl_PerVertex { " + members + " } gl_in[];\nout gl_PerVertex { " + members + " };\n" +
                               from_vertices + R"(
void main() {
  for (int i = 0; i < gl_in.length(); ++i) {
    gl_Position = gl_in[i].gl_Position;
    passed.value = colour[i].value;
    tint_out = tint[i];
    spare_out.value = 1.0;
    )" + point_size + R"(
    EmitVertex();
  }
})";
  // Only the fragment stage has no default precision for floats in OpenGL ES.
  const std::string fragment = head + (kind().is_es() ? "precision highp float;\n" : "") + R"(
in Colour { vec4 value; } colour;
)" + tint + R"(layout(location = 4) in Tint tint;
in Spare { float value; } spare;
out vec4 result;
void main() { result = colour.value + vec4(tint.red, 0.0, 0.0, 0.0); })";

  for (const pipeline_case& row : pipeline_cases) {
    SCOPED_TRACE(row.what);
    // The source is a pointer to one of the strings above, which outlive the loop, so the long
    // texts are not copied for each row.
    struct stage {
      GLenum type;
      GLbitfield bit;
      const std::string* source;
    };
    // Stages are added in pipeline order with the fragment stage last. The choice of the captured
    // stage below counts on that order.
    std::vector<stage> stages = {{GL_VERTEX_SHADER, GL_VERTEX_SHADER_BIT, &vertex}};
    if (row.tessellation) {
      stages.push_back({GL_TESS_CONTROL_SHADER, GL_TESS_CONTROL_SHADER_BIT, &control});
      stages.push_back({GL_TESS_EVALUATION_SHADER, GL_TESS_EVALUATION_SHADER_BIT, &evaluation});
    }
    if (row.geometry) stages.push_back({GL_GEOMETRY_SHADER, GL_GEOMETRY_SHADER_BIT, &geometry});
    stages.push_back({GL_FRAGMENT_SHADER, GL_FRAGMENT_SHADER_BIT, &fragment});

    GLuint pipeline;
    glGenProgramPipelines(1, &pipeline);
    std::vector<GLuint> stage_programs;
    for (size_t i = 0; i < stages.size(); ++i) {
      // glCreateShaderProgramv would link at once and leave no moment to name the captured
      // varyings, so its steps are written out. Both the separable flag and the varyings take
      // effect at the link and must come before it.
      const GLuint program = glCreateProgram();
      glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
      const GLuint shader = compile_shader({stages[i].type, *stages[i].source});
      ASSERT_TRUE(is_compiled(shader)) << info_log(shader) << *stages[i].source;
      glAttachShader(program, shader);
      const char* captured = "gl_Position";
      // The last stage but one is the one whose outputs reach the rasteriser. With tessellation
      // alone there are four stages, and i = 2 picks the evaluation stage.
      if (i + 2 == stages.size()) glTransformFeedbackVaryings(program, 1, &captured, GL_INTERLEAVED_ATTRIBS);
      glLinkProgram(program);
      // The shader is still attached, so this only marks it for deletion; it goes away with its
      // program.
      glDeleteShader(shader);
      ASSERT_TRUE(is_linked(program)) << info_log(program);
      glUseProgramStages(pipeline, stages[i].bit, program);
      stage_programs.push_back(program);
    }
    glUseProgram(0);
    glBindProgramPipeline(pipeline);
    glValidateProgramPipeline(pipeline);
    GLint valid = 0;
    glGetProgramPipelineiv(pipeline, GL_VALIDATE_STATUS, &valid);
    // The function that fetches the log runs only if the comparison fails. It returns a string
    // because its buffer ends with the call.
    EXPECT_EQ(valid, GL_TRUE) << [&] {
      char log[512] = {};
      glGetProgramPipelineInfoLog(pipeline, sizeof log, nullptr, log);
      return std::string(log);
    }();

    GLuint buffer, query;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
    // The room is for three vertices of one vec4 each, 48 bytes, exactly one triangle.
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 3 * 4 * sizeof(float), nullptr, GL_DYNAMIC_COPY);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    glGenQueries(1, &query);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    // The mode names the primitives that come out of the last stage, so it is GL_TRIANGLES even
    // where the draw itself is of GL_PATCHES.
    glBeginTransformFeedback(GL_TRIANGLES);
    // With three vertices to a patch, the draw of three vertices below makes exactly one patch.
    if (row.tessellation) glPatchParameteri(GL_PATCH_VERTICES, 3);
    glDrawArrays(row.tessellation ? GL_PATCHES : GL_TRIANGLES, 0, 3);
    glEndTransformFeedback();
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    GLuint written = 0;
    // Asking for GL_QUERY_RESULT waits until the draw is done, so no flush is needed before it.
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &written);
    EXPECT_EQ(written, 1u);
    // The vertex stage sends green in the block and a red of 0 in the structure. A wrong value in
    // the structure would add red to the pixel.
    EXPECT_EQ(centre(), (rgba8{0, 255, 0, 255}));

    glBindProgramPipeline(0);
    glDeleteQueries(1, &query);
    glDeleteBuffers(1, &buffer);
    glDeleteProgramPipelines(1, &pipeline);
    for (GLuint program : stage_programs) glDeleteProgram(program);
  }
}

// A geometry stage that redeclares its block of built-in outputs with cull distances links beside a vertex stage
// that redeclares its own or not, and a primitive whose distances are all negative for one of them is culled.
TEST_P(programs, cull_by_the_distances_of_a_redeclared_geometry_block) {
  if (kind().is_es() || kind().version < 45) GTEST_SKIP() << "cull distances are core from OpenGL 4.5";
  const std::string head = "#version 450 core\n";
  // The corner expression is shared, so the two vertex shaders differ only in whether they
  // redeclare their output block.
  const std::string corner = "vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0)";
  const std::string plain_vertex = head + "void main() { gl_Position = " + corner + "; }";
  // These distances are all positive and would never cull. Culling goes by the outputs of the last
  // stage before the rasteriser, here the geometry stage.
  const std::string redeclaring_vertex = head + R"(
out gl_PerVertex { vec4 gl_Position; float gl_CullDistance[8]; };
void main() {
  gl_Position = )" + corner + R"(;
  for (int i = 0; i < 8; ++i) gl_CullDistance[i] = 1.0;
})";
  // Distance 5 alone follows the uniform and the other seven stay at 1. With sign at -1, it is
  // negative at all three vertices, which is enough to cull the triangle. INPUT is a placeholder
  // that each case replaces.
  const std::string geometry = head + R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
INPUT
out gl_PerVertex { vec4 gl_Position; float gl_CullDistance[8]; };
uniform float sign;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    for (int j = 0; j < 8; ++j) gl_CullDistance[j] = j == 5 ? sign : 1.0;
    EmitVertex();
  }
})";
  const std::string fragment = head + "out vec4 result;\nvoid main() { result = vec4(0.0, 1.0, 0.0, 1.0); }";
  // The vertex text is held by reference to one of the strings above.
  const struct {
    const char* what;
    const std::string& vertex;
    const char* input;  // the geometry stage's block of built-in inputs
  } cases[] = {
      {"both implicit inputs", plain_vertex, ""},
      {"vertex outputs redeclared", redeclaring_vertex, ""},
      {"both redeclared", redeclaring_vertex,
       "in gl_PerVertex { vec4 gl_Position; float gl_CullDistance[8]; } gl_in[];"},
      {"geometry inputs redeclared", plain_vertex, "in gl_PerVertex { vec4 gl_Position; } gl_in[];"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // Each case works on its own copy, as the replacement uses up the placeholder. An empty input
    // leaves the geometry stage with its implicit gl_in.
    std::string geometry_source = geometry;
    geometry_source.replace(geometry_source.find("INPUT"), 5, row.input);
    GLuint program = 0;
    try {
      program = build_program(
          {{GL_VERTEX_SHADER, row.vertex}, {GL_GEOMETRY_SHADER, geometry_source}, {GL_FRAGMENT_SHADER, fragment}});
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    glUseProgram(program);
    // The positive sign comes first and has to show green, which proves that the program draws at
    // all; only then does black mean that the triangle was culled.
    for (const float sign : {1.0f, -1.0f}) {
      glUniform1f(glGetUniformLocation(program, "sign"), sign);
      glClearColor(0, 0, 0, 1);
      // Without this clear, the green of the first draw would remain under a culled second one.
      glClear(GL_COLOR_BUFFER_BIT);
      cover();
      const rgba8 expected = sign > 0 ? rgba8{0, 255, 0, 255} : rgba8{0, 0, 0, 255};
      EXPECT_EQ(centre(), expected) << "sign " << sign;
    }
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    glDeleteProgram(program);
  }
}

// An advertised extension works at the least version that its specification allows: the shaders that use it compile,
// and a geometry shader emits to each vertex stream that the context counts.
struct extension_shader_case {
  const char* extension;
  GLenum stage;
  // The text is a whole shader with its version line, as the version is part of what is tested.
  const char* source;
};

// Cull distances and sample variables appear twice, once for desktop OpenGL and once for OpenGL
// ES, as the two have extensions of different names.
const extension_shader_case extension_shader_cases[] = {
    {"GL_ARB_compute_shader", GL_COMPUTE_SHADER,
     "#version 420\n#extension GL_ARB_compute_shader : require\nlayout(local_size_x = 1) in;\nvoid main() {}\n"},
    {"GL_ARB_cull_distance", GL_VERTEX_SHADER,
     "#version 130\n#extension GL_ARB_cull_distance : require\nout float gl_CullDistance[1];\n"
     "void main() { gl_CullDistance[0] = 1.0; gl_Position = vec4(0.0); }\n"},
    {"GL_EXT_clip_cull_distance", GL_VERTEX_SHADER,
     "#version 300 es\n#extension GL_EXT_clip_cull_distance : require\nout highp float gl_CullDistance[1];\n"
     "void main() { gl_CullDistance[0] = 1.0; gl_Position = vec4(0.0); }\n"},
    {"GL_ARB_sample_shading", GL_FRAGMENT_SHADER,
     "#version 130\n#extension GL_ARB_sample_shading : require\nout vec4 result;\n"
     "void main() { result = vec4(float(gl_SampleID), gl_SamplePosition, 1.0); }\n"},
    {"GL_OES_sample_variables", GL_FRAGMENT_SHADER,
     "#version 300 es\n#extension GL_OES_sample_variables : require\nout highp vec4 result;\n"
     "void main() { result = vec4(float(gl_SampleID), gl_SamplePosition, 1.0); }\n"},
};

TEST_P(programs, compile_the_shaders_of_each_advertised_extension) {
  for (const extension_shader_case& row : extension_shader_cases) {
    // A row is passed over in a context that does not offer its extension, so a context with none
    // of them passes without compiling anything.
    if (!has_extension(row.extension)) continue;
    const GLuint shader = glCreateShader(row.stage);
    glShaderSource(shader, 1, &row.source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // The log is fetched whatever the status, so that the failure message can show why the
    // compiler refused the shader.
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    EXPECT_EQ(compiled, GL_TRUE) << row.extension << " is advertised, but:\n" << log;
    glDeleteShader(shader);
  }
}

// Through the extension, at the least versions that it allows: a triangle is culled where every vertex has a negative
// cull distance, and drawn whole where only some have.
TEST_P(programs, cull_by_the_distances_that_the_cull_distance_extension_declares) {
  // The two kinds of context have the feature under different names, and each name is accepted
  // only in its own kind.
  const bool desktop = !kind().is_es() && has_extension("GL_ARB_cull_distance");
  if (!desktop && !(kind().is_es() && has_extension("GL_EXT_clip_cull_distance"))) GTEST_SKIP() << "no cull distance";
  const std::string header = desktop ? "#version 130\n#extension GL_ARB_cull_distance : require\n"
                                     : "#version 300 es\n#extension GL_EXT_clip_cull_distance : require\n";
  // The vertex index picks one component of the uniform, so the three distances of a case belong
  // to the three vertices in order.
  const std::string vertex = header + R"(
uniform vec3 distances;
out float gl_CullDistance[1];
void main() {
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
  gl_CullDistance[0] = distances[gl_VertexID];
})";
  // OpenGL ES fragment shaders have no default precision for floats, so the output names one
  // there.
  const std::string fragment = header + (desktop ? "out vec4 result;\n" : "out highp vec4 result;\n") +
                               "void main() { result = vec4(0.0, 1.0, 0.0, 1.0); }\n";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  // One or two negative distances leave the triangle whole, and three remove it. The last row
  // shows that zero does not count as negative.
  const struct {
    float distances[3];
    bool drawn;
  } cases[] = {{{1, 1, 1}, true}, {{-1, 1, 1}, true}, {{-1, -1, 1}, true}, {{-1, -1, -1}, false}, {{0, 0, 0}, true}};
  for (const auto& row : cases) {
    glUniform3fv(glGetUniformLocation(program, "distances"), 1, row.distances);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    cover();
    EXPECT_EQ(centre(), row.drawn ? (rgba8{0, 255, 0, 255}) : (rgba8{0, 0, 0, 255}))
        << row.distances[0] << ", " << row.distances[1] << ", " << row.distances[2];
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

// A context that offers vertex streams counts four, as OpenGL 4.0 does and as programs written for the extensions
// expect, and each of them can be queried. A geometry shader emits to each stream that it can name; one that cannot
// name streams emits to the first, and the queries of the others count nothing and see no overflow.
TEST_P(programs, emit_to_each_vertex_stream_that_the_context_counts) {
  if (kind().is_es() || !has_extension("GL_ARB_transform_feedback3")) GTEST_SKIP() << "no vertex streams";
  // The variable keeps its 0 if the query fails, so the minimum below would not be met.
  GLint streams = 0;
  glGetIntegerv(GL_MAX_VERTEX_STREAMS, &streams);
  constexpr GLint streams_of_gl4 = 4;
  EXPECT_GE(streams, streams_of_gl4);
  // GLSL 4.00 has the stream functions built in, and older versions get them from this extension.
  // Without either, the shader is written with plain EmitVertex.
  const bool names_streams = kind().version >= 40 || has_extension("GL_ARB_gpu_shader5");
  const bool has_overflow = has_extension("GL_ARB_transform_feedback_overflow_query");
  const std::string header = kind().version >= 40 ? "#version 400 core\n"
                             : names_streams      ? "#version 150\n#extension GL_ARB_gpu_shader5 : require\n"
                                                  : "#version 150\n";
  for (GLint stream = 0; stream < streams; ++stream) {
    // A shader that cannot name streams emits to stream 0 in each turn, while the queries still
    // move through all of them.
    const GLint emitted = names_streams ? stream : 0;
    const std::string vertex = header + "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
    // LAYOUT and EMIT are placeholders. For stream 2 they become layout(stream = 2) and
    // EmitStreamVertex(2) followed by EndStreamPrimitive(2); without stream names the first
    // disappears.
    const std::string geometry = header + R"(
layout(points) in;
layout(points, max_vertices = 1) out;
LAYOUT out float captured;
void main() {
  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
  captured = 2.5;
  EMIT;
})";
    const std::string number = std::to_string(emitted);
    std::string source = geometry;
    source.replace(source.find("LAYOUT"), 6, names_streams ? "layout(stream = " + number + ")" : "");
    source.replace(source.find("EMIT"), 4,
                   names_streams ? "EmitStreamVertex(" + number + ");\n  EndStreamPrimitive(" + number + ")"
                                 : "EmitVertex();\n  EndPrimitive()");
    const GLuint program = glCreateProgram();
    for (const auto& [stage, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_GEOMETRY_SHADER, source}}) {
      const GLuint shader = glCreateShader(stage);
      const char* pointer = text.c_str();
      glShaderSource(shader, 1, &pointer, nullptr);
      // The compile status is not read here. A shader that failed to compile makes the link fail,
      // which the assertion below catches.
      glCompileShader(shader);
      glAttachShader(program, shader);
      glDeleteShader(shader);
    }
    const char* varying = "captured";
    glTransformFeedbackVaryings(program, 1, &varying, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE) << "stream " << stream << " of " << streams;
    glUseProgram(program);
    GLuint buffer = 0, queries[2] = {};
    glGenBuffers(1, &buffer);
    // Binding to index 0 also binds the buffer to the general target, which glBufferData and
    // glGetBufferSubData then use.
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    // One float is all that one captured point writes, so the capture fits exactly and must not be
    // reported as an overflow.
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, sizeof(float), nullptr, GL_STREAM_READ);
    glGenQueries(2, queries);
    // The test looks at what is captured, so the point need not be rasterised.
    glEnable(GL_RASTERIZER_DISCARD);
    // The query watches the stream of this turn, which need not be the one that the shader emits
    // to.
    glBeginQueryIndexed(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, GLuint(stream), queries[0]);
    if (has_overflow) glBeginQueryIndexed(GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW, GLuint(stream), queries[1]);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, 1);
    glEndTransformFeedback();
    glEndQueryIndexed(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, GLuint(stream));
    if (has_overflow) glEndQueryIndexed(GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW, GLuint(stream));
    glDisable(GL_RASTERIZER_DISCARD);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << "stream " << stream;
    // The starting value is neither 0 nor 1, so a query that returns nothing cannot pass.
    GLuint written = ~0u;
    glGetQueryObjectuiv(queries[0], GL_QUERY_RESULT, &written);
    // If the shader cannot name streams, turn 2 emits to stream 0 while its query counts stream 2,
    // and so 0 is expected there. Turn 0 expects 1 in either case.
    EXPECT_EQ(written, emitted == stream ? 1u : 0u) << "stream " << stream;
    if (has_overflow) {
      GLuint overflowed = ~0u;
      glGetQueryObjectuiv(queries[1], GL_QUERY_RESULT, &overflowed);
      EXPECT_EQ(overflowed, GLuint(GL_FALSE)) << "stream " << stream;
    }
    float value = 0;
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof value, &value);
    // The value arrives in each turn, whichever stream is queried, since the captured varying
    // always belongs to the stream that is emitted to.
    EXPECT_EQ(value, 2.5f) << "stream " << stream;
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << "stream " << stream;
    glDeleteQueries(2, queries);
    glDeleteBuffers(1, &buffer);
    glDeleteProgram(program);
  }
}

// Only stream 1 is captured. Stream 0, which is rasterised, has nothing that could run out of room: its primitive is
// written, and neither overflow query reports an overflow.
TEST_P(programs, a_stream_that_captures_nothing_does_not_overflow) {
  if (kind().is_es() || kind().version < 40 || !has_extension("GL_ARB_transform_feedback_overflow_query"))
    GTEST_SKIP() << "no overflow queries on vertex streams";
  const GLuint program = glCreateProgram();
  // The limit of two vertices is the total over both streams. The captured output is written after
  // the vertex of stream 0 and just before that of stream 1, the one it belongs to.
  for (const shader_source source :
       {shader_source{GL_VERTEX_SHADER, "#version 400 core\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n"},
        shader_source{GL_GEOMETRY_SHADER, R"(#version 400 core
layout(points) in;
layout(points, max_vertices = 2) out;
layout(stream = 1) out float captured;
void main() {
  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
  EmitStreamVertex(0);
  EndStreamPrimitive(0);
  captured = 2.5;
  EmitStreamVertex(1);
  EndStreamPrimitive(1);
})"}}) {
    const GLuint shader = compile_shader(source);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  const char* varying = "captured";
  // The list names the output of stream 1 alone, so nothing of stream 0 goes to a buffer.
  glTransformFeedbackVaryings(program, 1, &varying, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(program);
  ASSERT_TRUE(is_linked(program)) << info_log(program);
  glUseProgram(program);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, sizeof(float), nullptr, GL_STREAM_READ);

  // The first two rows count primitives on each stream, the next two ask each stream for an
  // overflow, and the last asks about overflow on any stream at all.
  const struct {
    GLenum target;
    GLuint stream;
    GLuint expected;
  } queries[] = {{GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, 0, 1},
                 {GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, 1, 1},
                 {GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW, 0, GL_FALSE},
                 {GL_TRANSFORM_FEEDBACK_STREAM_OVERFLOW, 1, GL_FALSE},
                 {GL_TRANSFORM_FEEDBACK_OVERFLOW, 0, GL_FALSE}};
  // The query objects correspond to the rows above by index.
  GLuint names[std::size(queries)];
  glGenQueries(GLsizei(std::size(names)), names);
  glEnable(GL_RASTERIZER_DISCARD);
  // All five queries run over the same draw. That is allowed because no two of them share both
  // target and stream.
  for (size_t i = 0; i < std::size(queries); ++i) glBeginQueryIndexed(queries[i].target, queries[i].stream, names[i]);
  glBeginTransformFeedback(GL_POINTS);
  glDrawArrays(GL_POINTS, 0, 1);
  glEndTransformFeedback();
  // A query is ended by its target and stream, without its name, so these have to match the pairs
  // it was begun with.
  for (const auto& query : queries) glEndQueryIndexed(query.target, query.stream);
  glDisable(GL_RASTERIZER_DISCARD);
  for (size_t i = 0; i < std::size(queries); ++i) {
    GLuint result = ~0u;
    glGetQueryObjectuiv(names[i], GL_QUERY_RESULT, &result);
    EXPECT_EQ(result, queries[i].expected) << "query " << i;
  }
  float value = 0;
  glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof value, &value);
  EXPECT_EQ(value, 2.5f);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteQueries(GLsizei(std::size(names)), names);
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
}

// A loop whose count comes from a uniform runs that many times in every fragment: the sum of its sines reaches the
// colour, so that no count may be taken for another.
TEST_P(programs, run_a_fragment_loop_as_many_times_as_its_uniform_count_says) {
  // Dividing by 400 and adding 0.5 places sums from -200 to 200 in the range of a colour channel,
  // so negative sums would show as well. The x coordinate enters the sine, so the result is not
  // the same for every fragment.
  const GLuint program = covering_program(R"(
uniform int iterations;
out vec4 result;
void main() {
  float sum = 0.0;
  for (int i = 0; i < iterations; ++i) sum += sin(float(i) * 0.01 + gl_FragCoord.x * 0.001);
  result = vec4(clamp(sum / 400.0 + 0.5, 0.0, 1.0), 0.0, 0.0, 1.0);
})");
  glUseProgram(program);
  // gl_FragCoord gives the centre of a pixel, hence the added half.
  const double x = surface_size / 2 + 0.5;
  // A count of 0 skips the loop and leaves the 0.5 alone: 255 * 0.5 = 127.5, which lround takes to
  // 128.
  for (const int iterations : {0, 1, 7, 64, 1024}) {
    double sum = 0;
    for (int i = 0; i < iterations; ++i) sum += std::sin(i * 0.01 + x * 0.001);
    const auto expected = GLubyte(std::lround(255 * std::clamp(sum / 400 + 0.5, 0.0, 1.0)));
    glUniform1i(glGetUniformLocation(program, "iterations"), iterations);
    cover();
    // The expected value is computed in double precision, and the shader adds up sines of lower
    // precision, so a difference of 3 is allowed.
    EXPECT_TRUE(near(centre(), {expected, 0, 0, 255}, 3)) << iterations << " iterations: " << centre();
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

// Every error and warning of a compile is also a message of the debug output, from the shader compiler, with the
// text of its line in the info log.
TEST_P(programs, report_compile_errors_and_warnings_to_the_debug_output) {
  if (!has_extension("GL_KHR_debug") && !(kind().is_es() && kind().version >= 32)) GTEST_SKIP() << "no debug output";
  struct message {
    GLenum source, type;
    // The text is copied into a string, since the pointer given to the callback is valid only
    // during that call.
    std::string text;
  };
  std::vector<message> messages;
  // Synchronous output calls back on the calling thread before the GL call returns, so the list is
  // complete after the compile and needs no lock.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glEnable(GL_DEBUG_OUTPUT);
  // The lambda captures nothing, as it has to convert to a plain function pointer. It reaches the
  // list through the user pointer, whose const must be cast away before anything can be added.
  glDebugMessageCallback(
      [](GLenum source, GLenum type, GLuint, GLenum, GLsizei, const GLchar* text, const void* list) {
        static_cast<std::vector<message>*>(const_cast<void*>(list))->push_back({source, type, text});
      },
      &messages);

  std::string source = shader_header() + "out vec4 result;\nvoid main() { result = undeclared; }\n";
  // The directive goes in after the first line, because the version directive has to stay first.
  // Enabling an unknown extension draws only a warning, where requiring it would be an error, so
  // the compile yields one of each kind.
  source.insert(source.find('\n') + 1, "#extension GL_VORL_made_up : enable\n");
  const char* text = source.c_str();
  const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  // Starting from GL_TRUE, the check fails if the query leaves the status unwritten.
  GLint compiled = GL_TRUE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  EXPECT_EQ(compiled, GL_FALSE);
  glDeleteShader(shader);
  // The callback stays registered with a pointer to the local list, so the output is switched off
  // before the list goes out of scope.
  glDisable(GL_DEBUG_OUTPUT);

  // Looks for one message that has the compiler as its source, the given type and the words, and
  // does not end in a line break. The search for the words comes first, so back() is never called
  // on an empty text.
  const auto from_compiler = [&](GLenum type, std::string_view words) {
    return std::ranges::any_of(messages, [&](const message& m) {
      return m.source == GL_DEBUG_SOURCE_SHADER_COMPILER && m.type == type && m.text.find(words) != m.text.npos &&
             m.text.back() != '\n';
    });
  };
  EXPECT_TRUE(from_compiler(GL_DEBUG_TYPE_ERROR, ": error: `undeclared' undeclared"));
  // The debug output has no message type for plain warnings, so this one is expected as
  // GL_DEBUG_TYPE_OTHER.
  EXPECT_TRUE(from_compiler(GL_DEBUG_TYPE_OTHER, ": warning: extension `GL_VORL_made_up' unsupported"));
}

INSTANTIATE_ON_EACH_CONTEXT(programs);
INSTANTIATE_ON_EACH_CONTEXT(programs_on_the_gl_thread);

}  // namespace
}  // namespace brelind
