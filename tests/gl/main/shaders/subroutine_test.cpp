/*
 * Links programs whose fragment shader calls functions through subroutine uniforms, then sets the
 * selections, reads them back and draws a pixel whose colour shows which functions ran. A
 * selection is stored under a uniform's location and holds the layout index of a function.
 * Selections are state of the context for the program in use, not of the program object, so a test
 * has to call glUseProgram before it sets or reads them, and installing a program sets them back
 * to the defaults. The later tests check when this reset must reach the next draw and when it must
 * not happen.
 */
#include "program_fixture.h"

namespace brelind {
namespace {

// Links the two-uniform program for each test; the derived fixture passes another profile through
// the constructor argument.
struct subroutines : program_test {
  explicit subroutines(gl_api api = gl_api::core) : program_test(api) {}

  // The layout indices 5, 2 and 0 have gaps and run against the order of declaration, so an index
  // cannot pass for a place in a list. The factor 2.0 cancels half_value's 0.5, so the pixel shows
  // the chosen shade function unchanged: green gives (0, 1, 0, 1) * 0.5 * 2.0, read back as 0,
  // 255, 0, 255.
  GLuint make() {
    return link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
subroutine vec4 shade();
subroutine float unrelated();
layout(index = 5) subroutine(shade) vec4 red() { return vec4(1, 0, 0, 1); }
layout(index = 2) subroutine(shade) vec4 green() { return vec4(0, 1, 0, 1); }
layout(index = 0) subroutine(unrelated) float half_value() { return 0.5; }
subroutine uniform shade chosen;
subroutine uniform unrelated other;
out vec4 colour;
void main() { colour = chosen() * other() * 2.0; }
)"}});
  }
  GLint stage_value(GLuint of, GLenum pname) {
    GLint value = -1;
    gl().GetProgramStageiv(of, GL_FRAGMENT_SHADER, pname, &value);
    return value;
  }
  // Three selections, each of which gives one channel its full value or none; the first function is "none".
  GLuint make_arrays() {
    // With the explicit location 0, picks[i] sits at location i, and the values given to
    // glUniformSubroutinesuiv can be read as red, green and blue. Alpha is fixed at 1, so it reads
    // 255 whatever is selected.
    return link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
subroutine float channel();
layout(index = 0) subroutine(channel) float none() { return 0.0; }
layout(index = 1) subroutine(channel) float full() { return 1.0; }
layout(location = 0) subroutine uniform channel picks[3];
out vec4 colour;
void main() { colour = vec4(picks[0](), picks[1](), picks[2](), 1.0); }
)"}});
  }
  GLuint selected(GLint location) {
    // Starts as GL_INVALID_INDEX, which no function here uses, so a query that fails without
    // writing cannot look like a selection.
    GLuint index = ~0u;
    gl().GetUniformSubroutineuiv(GL_FRAGMENT_SHADER, location, &index);
    return index;
  }

  // Initialized after the base class, whose context the link needs.
  GLuint program = make();
};

TEST_F(subroutines, selections_use_the_indices_of_the_functions) {
  gl().UseProgram(program);
  const GLint chosen = gl().GetSubroutineUniformLocation(program, GL_FRAGMENT_SHADER, "chosen");
  const GLint other = gl().GetSubroutineUniformLocation(program, GL_FRAGMENT_SHADER, "other");
  // Fatal, because both locations are used as indices into a vector further down.
  ASSERT_GE(chosen, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(gl().GetSubroutineIndex(program, GL_FRAGMENT_SHADER, "green"), 2u);
  EXPECT_EQ(gl().GetSubroutineIndex(program, GL_FRAGMENT_SHADER, "none"), GL_INVALID_INDEX);

  GLint compatible[4] = {-1, -1, -1, -1};
  GLint count = 0;
  const GLuint uniform = gl().GetProgramResourceIndex(program, GL_FRAGMENT_SUBROUTINE_UNIFORM, "chosen");
  gl().GetActiveSubroutineUniformiv(program, GL_FRAGMENT_SHADER, uniform, GL_NUM_COMPATIBLE_SUBROUTINES, &count);
  EXPECT_EQ(count, 2);
  gl().GetActiveSubroutineUniformiv(program, GL_FRAGMENT_SHADER, uniform, GL_COMPATIBLE_SUBROUTINES, compatible);
  // The test does not depend on the order in which the compatible functions are listed, so they
  // are sorted before the comparison.
  std::sort(compatible, compatible + 2);
  EXPECT_EQ(compatible[0], 2);
  EXPECT_EQ(compatible[1], 5) << "layout(index) numbers, not places in a list";
  EXPECT_TRUE(selected(chosen) == 2 || selected(chosen) == 5) << "a default is a compatible function";
  // half_value is the only function of this uniform's type, so its index 0 is the only possible
  // default. The uniform chosen has two candidates, and either is accepted above.
  EXPECT_EQ(selected(other), 0u);

  GLint locations = 0;
  gl().GetProgramStageiv(program, GL_FRAGMENT_SHADER, GL_ACTIVE_SUBROUTINE_UNIFORM_LOCATIONS, &locations);
  ASSERT_EQ(locations, 2);
  // One entry for each location, filled by location and not by declaration order, since the linker
  // assigns the locations.
  std::vector<GLuint> indices(2);
  indices[chosen] = 2;
  indices[other] = 0;
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 2, indices.data());
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(selected(chosen), 2u);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 255, 0, 255}));

  // This value is valid by itself. Since the call fails because of the other entry, chosen must
  // still read 2 afterwards.
  indices[chosen] = 5;
  indices[other] = 5;  // a shade function for an unrelated uniform
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 2, indices.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(selected(chosen), 2u) << "nothing is stored before every value has passed";
  // No function has index 9, the highest being 5, so this is a bad value and not a mismatch of
  // types as with 5 above.
  indices[other] = 9;
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 2, indices.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 1, indices.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE) << "one value for each location";
}

TEST_F(subroutines, bad_types_and_missing_stages_are_told_apart) {
  // Starts at 7 so that the expected 0 must have been written by the query.
  GLint value = 7;
  gl().GetProgramStageiv(program, GL_GEOMETRY_SHADER, GL_ACTIVE_SUBROUTINES, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // For the same missing geometry stage, the count of functions reads as 0 without an error, but
  // the count of locations is refused.
  gl().GetProgramStageiv(program, GL_GEOMETRY_SHADER, GL_ACTIVE_SUBROUTINE_UNIFORM_LOCATIONS, &value);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  // A stage that is no shader type, and below it a parameter that is no stage query, are both
  // GL_INVALID_ENUM, unlike a valid stage that the program lacks.
  gl().GetProgramStageiv(program, GL_RGBA, GL_ACTIVE_SUBROUTINES, &value);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  gl().GetProgramStageiv(program, GL_FRAGMENT_SHADER, GL_RGBA, &value);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(gl().GetSubroutineIndex(program, GL_VERTEX_SHADER, "red"), GL_INVALID_INDEX);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR) << "the vertex stage exists, and has no such function";
}

TEST_F(subroutines, selections_start_over_with_every_program_change) {
  gl().UseProgram(program);
  const GLint chosen = gl().GetSubroutineUniformLocation(program, GL_FRAGMENT_SHADER, "chosen");
  const GLint other = gl().GetSubroutineUniformLocation(program, GL_FRAGMENT_SHADER, "other");
  const GLuint first = selected(chosen);
  std::vector<GLuint> indices(2);
  // Picks whichever of the two functions is not the default, so the reset below is visible
  // whichever one the linker made the default.
  indices[chosen] = first == 2 ? 5 : 2;
  indices[other] = 0;
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 2, indices.data());
  ASSERT_EQ(selected(chosen), indices[chosen]);
  // Switches to a second program built from the same source and back again, so the selection made
  // above must be gone.
  gl().UseProgram(make());
  gl().UseProgram(program);
  EXPECT_EQ(selected(chosen), first) << "the default again";
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(subroutines, stage_queries_count_names_with_their_terminator) {
  // Must come before the commands whose error text is compared below.
  keep_messages();
  EXPECT_EQ(stage_value(program, GL_ACTIVE_SUBROUTINES), 3);
  EXPECT_EQ(stage_value(program, GL_ACTIVE_SUBROUTINE_UNIFORMS), 2);
  // sizeof counts the terminator, as the query does: half_value has 10 characters and gives 11,
  // chosen has 6 and gives 7. Both are the longest name of their kind.
  EXPECT_EQ(stage_value(program, GL_ACTIVE_SUBROUTINE_MAX_LENGTH), GLint(sizeof "half_value"));
  EXPECT_EQ(stage_value(program, GL_ACTIVE_SUBROUTINE_UNIFORM_MAX_LENGTH), GLint(sizeof "chosen"));
  char name[16] = {};
  GLsizei length = 0;
  gl().GetActiveSubroutineUniformName(program, GL_FRAGMENT_SHADER,
                                      gl().GetProgramResourceIndex(program, GL_FRAGMENT_SUBROUTINE_UNIFORM, "other"),
                                      sizeof name, &length, name);
  EXPECT_STREQ(name, "other") << "without the prefix that keeps the stages apart";
  // The length returned with a name leaves the terminator out, so it is 5 for "other", unlike the
  // maximum lengths above.
  EXPECT_EQ(length, 5);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  GLint value = 0;
  // The two uniforms have indices 0 and 1, so 2 is the first one out of range.
  gl().GetActiveSubroutineUniformiv(program, GL_FRAGMENT_SHADER, 2, GL_UNIFORM_SIZE, &value);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  EXPECT_EQ(last_message, "glGetActiveSubroutineUniformiv: invalid index greater than GL_ACTIVE_SUBROUTINE_UNIFORMS");
  // Selections are read from the stage in use, so without a program even location 0 cannot be
  // queried.
  gl().UseProgram(0);
  gl().GetUniformSubroutineuiv(GL_FRAGMENT_SHADER, 0, reinterpret_cast<GLuint*>(&value));
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION) << "no fragment stage in use";
  EXPECT_EQ(last_message, "glGetUniformSubroutineuiv");
}

// An array of subroutine uniforms takes one location for each element, and each element is selected alone.
TEST_F(subroutines, each_element_of_an_array_has_a_selection_of_its_own) {
  const GLuint arrays = make_arrays();
  gl().UseProgram(arrays);
  // The array counts as one uniform but takes three locations, and its name is reported with
  // "[0]": 8 characters and a terminator make 9.
  EXPECT_EQ(stage_value(arrays, GL_ACTIVE_SUBROUTINE_UNIFORMS), 1);
  EXPECT_EQ(stage_value(arrays, GL_ACTIVE_SUBROUTINE_UNIFORM_LOCATIONS), 3);
  EXPECT_EQ(stage_value(arrays, GL_ACTIVE_SUBROUTINE_UNIFORM_MAX_LENGTH), GLint(sizeof "picks[0]"));
  const auto uniform_value = [&](GLenum pname) {
    GLint value = -1;
    gl().GetActiveSubroutineUniformiv(arrays, GL_FRAGMENT_SHADER, 0, pname, &value);
    return value;
  };
  EXPECT_EQ(uniform_value(GL_UNIFORM_SIZE), 3);
  EXPECT_EQ(uniform_value(GL_UNIFORM_NAME_LENGTH), GLint(sizeof "picks[0]"));
  EXPECT_EQ(gl().GetSubroutineUniformLocation(arrays, GL_FRAGMENT_SHADER, "picks[2]"), 2);

  // Selects full, none, full, so the colour is (1, 0, 1, 1) and the pixel reads 255, 0, 255, 255.
  // A selection applied to the whole array would make the three channels equal.
  const GLuint chosen[3] = {1, 0, 1};
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 3, chosen);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  for (GLint location = 0; location < 3; ++location) EXPECT_EQ(selected(location), chosen[location]);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{255, 0, 255, 255}));
}

// What is drawn after a program is installed, even the same one again, uses the defaults, though a draw with other
// selections came before.
TEST_F(subroutines, draws_after_a_program_is_installed_use_the_defaults) {
  const GLuint arrays = make_arrays();
  gl().UseProgram(arrays);
  // Selects none, full, none, which draws green, whereas the defaults draw black.
  const GLuint swapped[3] = {0, 1, 0};
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 3, swapped);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 255, 0, 255})) << "a new selection after a draw";
  gl().UseProgram(program);
  gl().UseProgram(arrays);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 0, 0, 255})) << "the defaults again, each the first function";
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 3, swapped);
  ASSERT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  // The program in use does not change here, so a shortcut for an unchanged program would keep
  // drawing green. Installing it must still reset the selections and make the next draw use them.
  gl().UseProgram(arrays);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 0, 0, 255})) << "the same program installed again";
}

// glBegin and glEnd exist only in the compatibility profile, so the test with pending vertices
// needs a context of that kind.
struct compatibility_subroutines : subroutines {
  compatibility_subroutines() : subroutines(gl_api::compat) {}
};

// Vertices still waiting to be drawn when the program is installed again are drawn under the selections that they
// were given with, not under the defaults.
TEST_F(compatibility_subroutines, pending_vertices_keep_their_selections) {
  const GLuint arrays = make_arrays();
  gl().UseProgram(arrays);
  // Three outcomes can be told apart at the end: green is what was drawn before, magenta is what
  // the vertices were given under, and black would be the defaults.
  const GLuint green[3] = {0, 1, 0}, magenta[3] = {1, 0, 1};
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 3, green);
  ASSERT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 3, magenta);
  // Removes the green of the first draw, so the final pixel must come from the triangle below.
  gl().Clear(GL_COLOR_BUFFER_BIT);
  gl().Begin(GL_TRIANGLES);
  // One triangle that reaches past the edges of clip space: the line from (3, -1) to (-1, 3)
  // passes through (1, 1), so the whole square from -1 to 1 is covered and so is the pixel read
  // later.
  for (const auto [x, y] : {std::pair{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}}) gl().Vertex2f(x, y);
  gl().End();
  // Pending vertices have to be drawn before the selections are reset here; in the other order the
  // triangle would come out black.
  gl().UseProgram(arrays);
  std::array<uint8_t, 4> pixel{};
  gl().ReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_EQ(pixel, (std::array<uint8_t, 4>{255, 0, 255, 255}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// The selections belong to the pipeline in use: installing stages in a pipeline object that is not bound keeps them.
TEST_F(subroutines, a_pipeline_object_not_in_use_leaves_the_selections_alone) {
  // Has a single subroutine uniform, while the program in use has two locations. If installing it
  // touched the current selections, their number could change as well as their values.
  const char* one_uniform = R"(#version 450
subroutine float channel();
layout(index = 0) subroutine(channel) float none() { return 0.0; }
layout(index = 1) subroutine(channel) float full() { return 1.0; }
subroutine uniform channel pick;
out vec4 colour;
void main() { colour = vec4(pick()); }
)";
  // Compiles and links a separable program in one call, which glUseProgramStages requires.
  const GLuint separate = gl().CreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &one_uniform);
  ASSERT_TRUE(linked(separate)) << info_log(separate, true);
  gl().UseProgram(program);
  const GLint chosen = gl().GetSubroutineUniformLocation(program, GL_FRAGMENT_SHADER, "chosen");
  const GLint other = gl().GetSubroutineUniformLocation(program, GL_FRAGMENT_SHADER, "other");
  std::vector<GLuint> indices(2);
  indices[chosen] = 5;
  indices[other] = 0;
  gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, 2, indices.data());

  GLuint pipeline = 0;
  gl().GenProgramPipelines(1, &pipeline);
  // The pipeline object is never bound, and the program from glUseProgram stays in use, so this
  // call must change only the pipeline object.
  gl().UseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, separate);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(selected(chosen), 5u);
  EXPECT_EQ(selected(other), 0u);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR) << "both locations are still there";
}

}  // namespace
}  // namespace brelind
