/*
 * Sets GL uniforms through the dispatch table that gl() returns and checks what comes back from
 * the queries, from the error state and from the recorded messages. A fixture links a program, a
 * test looks up locations in it by name, calls a setter, takes the error and reads the value again
 * with a GetUniform call. Setters of the glUniform kind act on the program in use, so a test calls
 * UseProgram before them, while the ProgramUniform kind names its program. Some tests look past
 * the API into the context: at the dirty flags, which they clear first with forget_changes, and at
 * the copies of the values that the driver reads.
 */
#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "compiler/program/shader_program.h"
#include "program_fixture.h"

namespace brelind {
namespace {

// Holds one program with a uniform of each kind the tests set. The shader's main reads all of
// them, both elements of weights included, because a uniform that isn't used may be dropped at
// link time. Its location would then be -1, which the setters ignore without an error.
struct uniforms : program_test {
  GLuint make() {
    return link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
uniform float scale;
uniform float weights[2];
uniform vec3 tint;
uniform int count;
uniform uint big;
uniform bool enabled;
uniform mat2 rotation;
uniform dvec2 exact;
uniform sampler2D colours;
uniform samplerCube sky;
out vec4 colour;
void main() {
  colour = vec4(tint * scale * weights[0] * weights[1], float(count) + float(big)) * texture(colours, vec2(0.5)) *
           texture(sky, vec3(1.0));
  colour.xy = rotation * colour.xy + vec2(exact);
  if (enabled) colour.z = 1.0;
}
)"}});
  }
  // Looks the name up again at each call, so no location is cached across tests. A misspelt name
  // gives -1: a setter then does nothing and reports nothing, while a getter reports
  // GL_INVALID_OPERATION.
  GLint location(const char* name) { return gl().GetUniformLocation(program, name); }

  // The initialiser runs after the base class is constructed, so link() already has its context.
  // The program isn't made current here; tests call UseProgram themselves.
  GLuint program = make();
};

TEST_F(uniforms, values_round_trip_through_every_setter) {
  gl().UseProgram(program);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  gl().Uniform1f(location("scale"), 2.5f);
  // Only 0.25 finds room. The array has two elements and the write below starts at the second, so
  // 2 - 1 = 1 value is taken and -1.5 and 99 are dropped without an error.
  const float weights[] = {0.25f, -1.5f, 99.0f};
  gl().Uniform1fv(location("weights[1]"), 3, weights);  // runs past the end: one element is written
  gl().Uniform3f(location("tint"), 1, 2, 3);
  gl().Uniform1i(location("count"), -7);
  // Larger than the greatest signed 32-bit integer, 2147483647, so a path that treats the value as
  // signed would read it back negative. It equals 1953125 * 2^11 and is thus exact as a float too,
  // which lets the float query below be compared for equality.
  gl().Uniform1ui(location("big"), 4000000000u);
  // A bool takes floats as well as integers, and any nonzero value counts as true: 2.0 reads back
  // as 1 below, not as 2.
  gl().Uniform1f(location("enabled"), 2.0f);
  // With GL_TRUE the input is taken by rows, (1, 2) and (3, 4). The storage is by columns, so the
  // query returns (1, 3) and then (2, 4).
  const float rows[] = {1, 2, 3, 4};
  gl().UniformMatrix2fv(location("rotation"), 1, GL_TRUE, rows);
  gl().Uniform2d(location("exact"), 0.125, -3.0);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  float f[4] = {};
  gl().GetUniformfv(program, location("scale"), f);
  EXPECT_EQ(f[0], 2.5f);
  gl().GetUniformfv(program, location("weights[1]"), f);
  EXPECT_EQ(f[0], 0.25f);
  gl().GetUniformfv(program, location("weights"), f);
  EXPECT_EQ(f[0], 0.0f) << "the first element was never set";
  gl().GetUniformfv(program, location("tint"), f);
  EXPECT_EQ(f[2], 3.0f);
  gl().GetUniformfv(program, location("big"), f);
  EXPECT_EQ(f[0], 4.0e9f);
  gl().GetUniformfv(program, location("rotation"), f);
  EXPECT_EQ((std::array{f[0], f[1], f[2], f[3]}), (std::array{1.0f, 3.0f, 2.0f, 4.0f})) << "stored by columns";

  GLint i[2] = {};
  gl().GetUniformiv(program, location("enabled"), i);
  EXPECT_EQ(i[0], 1);
  gl().GetUniformiv(program, location("scale"), i);
  EXPECT_EQ(i[0], 3) << "2.5 rounds away from zero";
  // Starts at 7 so that the expected 0 can only come from the query having written it.
  GLuint u = 7;
  gl().GetUniformuiv(program, location("count"), &u);
  EXPECT_EQ(u, 0u) << "a negative value reads as 0";
  double d[2] = {};
  gl().GetUniformdv(program, location("exact"), d);
  EXPECT_EQ(d[1], -3.0);
  // A 64-bit read must widen the unsigned word without sign extension; 4000000000 would otherwise
  // come back as -294967296.
  GLint64 wide = 0;
  gl().GetUniformi64vARB(program, location("big"), &wide);
  EXPECT_EQ(wide, 4000000000);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(uniforms, bad_calls_change_nothing) {
  gl().UseProgram(program);
  // Runs one entry point and returns the error it left. Taking the error also clears it, so each
  // expectation below sees its own call alone. The argument types are deduced, which is why some
  // calls cast their arguments to the GL type.
  const auto error_of = [&](auto command, auto... arguments) {
    command(arguments...);
    return context.take_error();
  };
  const auto& api = gl();
  // Two readable values, so that a setter which wrongly accepted count 2 would leave 1 in scale
  // and fail the last check of this test.
  const float two[] = {1, 2};
  EXPECT_EQ(error_of(api.Uniform1i, -1, 5), GL_NO_ERROR) << "location -1 is ignored";
  EXPECT_EQ(error_of(api.Uniform1fv, location("scale"), 2, two), GL_INVALID_OPERATION) << "count 2, no array";
  EXPECT_EQ(error_of(api.Uniform2f, location("scale"), 1.0f, 2.0f), GL_INVALID_OPERATION) << "size";
  EXPECT_EQ(error_of(api.Uniform1i, location("scale"), 1), GL_INVALID_OPERATION) << "type";
  EXPECT_EQ(error_of(api.Uniform1d, location("enabled"), 1.0), GL_INVALID_OPERATION) << "no doubles for a bool";
  EXPECT_EQ(error_of(api.Uniform1f, location("rotation"), 1.0f), GL_INVALID_OPERATION) << "a matrix";
  // Valid units run from 0 to the limit less one, so the limit itself is the first value refused.
  // The -1 below becomes 4294967295 when taken as unsigned and fails the same upper bound.
  EXPECT_EQ(error_of(api.Uniform1i, location("colours"), GLint(ctx.consts.max_combined_texture_image_units)),
            GL_INVALID_VALUE);
  EXPECT_EQ(error_of(api.Uniform1i, location("colours"), -1), GL_INVALID_VALUE) << "compared unsigned";
  EXPECT_EQ(error_of(api.Uniform1f, 1000, 1.0f), GL_INVALID_OPERATION) << "beyond the table";
  EXPECT_EQ(error_of(api.Uniform1fv, location("scale"), -1, two), GL_INVALID_VALUE);
  const float matrix[4] = {};
  EXPECT_EQ(error_of(api.UniformMatrix3fv, location("rotation"), 1, GLboolean(GL_FALSE), matrix), GL_INVALID_OPERATION);
  GLint value = 0;
  // A getter doesn't share the setters' leniency: location -1 has no value to return, so it's an
  // error here though Uniform1i ignored it above.
  EXPECT_EQ(error_of(api.GetUniformiv, program, -1, &value), GL_INVALID_OPERATION);
  float out[3];
  // The vec3 needs 3 * 4 = 12 bytes and the call offers 11. One byte too few is enough to refuse
  // the whole query.
  EXPECT_EQ(error_of(api.GetnUniformfv, program, location("tint"), GLsizei(sizeof out - 1), out), GL_INVALID_OPERATION);

  // A uniform that was never set reads as 0, so this shows that none of the refused calls on scale
  // stored anything.
  gl().GetUniformfv(program, location("scale"), out);
  EXPECT_EQ(out[0], 0.0f);
}

// Members of a uniform block have places in the location table but no value of their own: a location that reaches
// one is refused as GL gives them no location, by the setters and by the getters.
TEST_F(uniforms, a_location_of_a_block_member_is_refused) {
  keep_messages();
  // Hides the fixture's member of the same name. The helper location() still looks in the member's
  // program, so this test asks GetUniformLocation directly.
  const GLuint program = link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
layout(std140) uniform Block { vec4 member; vec4 other; };
uniform vec4 tint;
out vec4 result;
void main() { result = member + other + tint; }
)"}});
  gl().UseProgram(program);
  const GLint tint = gl().GetUniformLocation(program, "tint");
  GLint active = 0;
  gl().GetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
  // The two block members and tint. The loop below uses the numbers 0 to 2 as locations, so it
  // relies on the table having a place for each of the three.
  ASSERT_EQ(active, 3);
  for (GLint at = 0; at < active; ++at) {
    // Only tint's own location is accepted. The same expectation serves the setter on the current
    // program, the setter on a named program and the getter.
    const GLenum expected = at == tint ? GL_NO_ERROR : GL_INVALID_OPERATION;
    const std::string bad = "(location=" + std::to_string(at) + ")";
    gl().Uniform4f(at, 1, 2, 3, 4);
    EXPECT_EQ(context.take_error(), expected) << at;
    // Must be compared before the next call, whose refusal replaces last_message.
    if (at != tint) EXPECT_EQ(last_message, "glUniform" + bad);
    gl().ProgramUniform4f(program, at, 1, 2, 3, 4);
    EXPECT_EQ(context.take_error(), expected) << at;
    float value[4] = {};
    gl().GetUniformfv(program, at, value);
    EXPECT_EQ(context.take_error(), expected) << at;
    if (at != tint) EXPECT_EQ(last_message, "glGetUniform" + bad);
  }
}

TEST_F(uniforms, refusals_name_the_call_the_uniform_and_its_location) {
  keep_messages();
  gl().UseProgram(program);
  // Builds the part of a message that identifies a uniform, its quoted name, an at sign and its
  // location, such as "scale"@0 if scale has location 0. The location is looked up because its
  // number is up to the linker.
  const auto at = [&](const char* name) { return "\"" + std::string(name) + "\"@" + std::to_string(location(name)); };
  // A name that exists but belongs to a shader. Used as a program it gives GL_INVALID_OPERATION,
  // whereas 999, which names nothing, gives GL_INVALID_VALUE.
  const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
  const float values[4] = {};
  // May stay uninitialised: the one query that gets it is offered 0 bytes and is refused before it
  // writes.
  float out[4];
  GLint value = 0;
  // A call with the error and first message it must produce. The call is deferred in a function so
  // that it runs in the loop, after the messages are cleared, while the message text is built with
  // the table. The size refusals count bytes: a float needs 4 and is offered 0, and a dvec2 needs
  // 2 * 8 = 16 and is offered 15.
  struct refusal {
    std::function<void()> call;
    GLenum error;
    std::string message;
  } cases[] = {
      {[&] { gl().Uniform1fv(location("scale"), 2, values); }, GL_INVALID_OPERATION,
       "glUniform(count = 2 for non-array " + at("scale") + ")"},
      {[&] { gl().Uniform2f(location("scale"), 1, 2); }, GL_INVALID_OPERATION,
       "glUniform2(" + at("scale") + " has 1 components, not 2)"},
      {[&] { gl().Uniform1i(location("scale"), 1); }, GL_INVALID_OPERATION,
       "glUniform1(" + at("scale") + " is float, not int)"},
      {[&] { gl().Uniform1d(location("enabled"), 1); }, GL_INVALID_OPERATION,
       "glUniform1(" + at("enabled") + " is bool, not double)"},
      {[&] { gl().Uniform1f(location("rotation"), 1); }, GL_INVALID_OPERATION,
       "glUniform1(uniform " + at("rotation") + " is matrix)"},
      {[&] { gl().Uniform1i(location("colours"), -1); }, GL_INVALID_VALUE,
       "glUniform1i(invalid sampler/tex unit index for uniform " + std::to_string(location("colours")) + ")"},
      {[&] { gl().Uniform1f(1000, 1); }, GL_INVALID_OPERATION, "glUniform(location=1000)"},
      {[&] { gl().Uniform1f(-2, 1); }, GL_INVALID_OPERATION, "glUniform(location=-2)"},
      {[&] { gl().Uniform1fv(location("scale"), -1, values); }, GL_INVALID_VALUE, "glUniform(count < 0)"},
      {[&] { gl().UniformMatrix3fv(location("rotation"), 1, GL_FALSE, values); }, GL_INVALID_OPERATION,
       "glUniformMatrix(matrix size mismatch)"},
      {[&] { gl().UniformMatrix2fv(location("scale"), 1, GL_FALSE, values); }, GL_INVALID_OPERATION,
       "glUniformMatrix(non-matrix uniform)"},
      {[&] { gl().UniformHandleui64ARB(location("colours"), 5); }, GL_INVALID_OPERATION,
       "glUniformHandleui64*ARB(non-bindless sampler/image uniform)"},
      {[&] { gl().ProgramUniform1f(shader, location("scale"), 1); }, GL_INVALID_OPERATION, "glProgramUniform1f"},
      {[&] { gl().ProgramUniform2iv(999, 0, 1, nullptr); }, GL_INVALID_VALUE, "glProgramUniform2iv"},
      {[&] { gl().ProgramUniform3ui64vARB(999, 0, 1, nullptr); }, GL_INVALID_VALUE, "glProgramUniform3ui64vARB"},
      {[&] { gl().ProgramUniformMatrix3x2dv(999, 0, 1, GL_FALSE, nullptr); }, GL_INVALID_VALUE,
       "glProgramUniformMatrix3x2dv"},
      {[&] { gl().ProgramUniformHandleui64vARB(999, 0, 1, nullptr); }, GL_INVALID_VALUE,
       "glProgramUniformHandleui64vARB"},
      {[&] { gl().GetUniformiv(program, -1, &value); }, GL_INVALID_OPERATION, "glGetUniform(location=-1)"},
      {[&] { gl().GetUniformiv(shader, 0, &value); }, GL_INVALID_OPERATION, "glGetUniformfv"},
      {[&] { gl().GetnUniformfv(program, location("scale"), 0, out); }, GL_INVALID_OPERATION,
       "glGetnUniform*vARB(out of bounds: bufSize is 0, but 4 bytes are required)"},
      {[&] { gl().GetnUniformdvARB(program, location("exact"), 15, nullptr); }, GL_INVALID_OPERATION,
       "glGetnUniform*vARB(out of bounds: bufSize is 15, but 16 bytes are required)"},
      {[&] {
         // Leaves no program in use, so this row has to stay last: the glUniform calls of the rows
         // before it need the fixture's program to be current.
         gl().UseProgram(0);
         gl().Uniform4f(location("tint"), 1, 2, 3, 4);
       },
       GL_INVALID_OPERATION, "glUniform(program not linked)"},
  };
  // The first error is the one kept: a lookup's, where a named program is missing, before that of the setter.
  for (const refusal& c : cases) {
    // Cleared for each row, since the comparison looks at the front of the list and not at its
    // end.
    messages.clear();
    c.call();
    EXPECT_EQ(context.take_error(), c.error) << c.message;
    // Stops the test on an empty list, because front() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty()) << c.message;
    EXPECT_EQ(messages.front(), c.message);
  }
  messages.clear();
  gl().ProgramUniform1f(999, 0, 1);
  // The loop compares only the first message. Here the whole list is checked: the failed lookup of
  // the program reports first, then the setter reports again because it got no program.
  EXPECT_EQ(messages, (std::vector<std::string>{"glProgramUniform1f", "glUniform(program not linked)"}));
  context.take_error();
}

TEST_F(uniforms, an_unchanged_value_costs_nothing_and_negative_zero_is_a_change) {
  gl().UseProgram(program);
  // The first value is a negative zero. It equals 0.0 under ==, so a change test by float
  // comparison would miss the later switch to positive zero; the values have to be told apart by
  // their sign bit.
  const float rows[] = {-0.0f, 1, 2, 3};
  gl().UniformMatrix2fv(location("rotation"), 1, GL_TRUE, rows);
  gl().Uniform1f(location("scale"), 1.0f);
  // Clears the marks left by the first calls, so the zeros expected below speak for the repeated
  // calls only.
  context.forget_changes();
  gl().Uniform1f(location("scale"), 1.0f);
  gl().UniformMatrix2fv(location("rotation"), 1, GL_TRUE, rows);
  EXPECT_EQ(ctx.new_driver_state, 0u);
  EXPECT_EQ(ctx.new_state, 0u);

  // Differs from rows only in the sign of the first zero. That element lies on the diagonal, so it
  // stays at index 0 when the matrix is transposed and can be read from out[0].
  const float positive[] = {0.0f, 1, 2, 3};
  gl().UniformMatrix2fv(location("rotation"), 1, GL_TRUE, positive);
  EXPECT_EQ(ctx.new_driver_state, DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT]) << "only the stage that uses it";
  float out[4];
  gl().GetUniformfv(program, location("rotation"), out);
  EXPECT_FALSE(std::signbit(out[0]));

  // The same check for a vector, which is given without transposition: set once, set again
  // unchanged, then set with the sign of the zero flipped.
  gl().Uniform3f(location("tint"), -0.0f, 1, 2);
  context.forget_changes();
  gl().Uniform3f(location("tint"), -0.0f, 1, 2);
  EXPECT_EQ(ctx.new_driver_state, 0u) << "a vector, as given";
  gl().Uniform3f(location("tint"), 0.0f, 1, 2);
  EXPECT_EQ(ctx.new_driver_state, DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT]);
  gl().GetUniformfv(program, location("tint"), out);
  EXPECT_FALSE(std::signbit(out[0]));
}

TEST_F(uniforms, a_sampler_clash_is_found_whichever_stage_or_order) {
  gl().UseProgram(program);
  // A plain pointer into the pipeline's reference. It stays usable here because the program isn't
  // relinked or replaced in the rest of the test.
  const shader_program* linked = ctx.shader.current_pipeline->active_program.get();
  ASSERT_TRUE(linked);
  // Both samplers start at unit 0. Moving one of them to unit 3 separates the 2D sampler from the
  // cube sampler, so the program becomes valid.
  gl().Uniform1i(location("colours"), 3);
  EXPECT_TRUE(linked->samplers_validated);
  gl().Uniform1i(location("sky"), 3);
  EXPECT_FALSE(linked->samplers_validated) << "a 2D and a cube sampler share unit 3";
  gl().ValidateProgram(program);
  // Starts at 1, so a query that wrote nothing would fail the check.
  GLint valid = 1;
  gl().GetProgramiv(program, GL_VALIDATE_STATUS, &valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(info_log(program, true), "active samplers with a different type refer to the same texture image unit");
  // Moves the other sampler of the pair this time, so the result can't depend on which of the two
  // was set last.
  gl().Uniform1i(location("sky"), 4);
  EXPECT_TRUE(linked->samplers_validated) << "the clash is forgotten once it is gone";
}

// A plain value of one element is stored once and copied once into each stage's parameters, which the driver reads.
struct shared_uniforms : program_test {
  explicit shared_uniforms(bool native_integers) {
    // Set before the link, so that the program is linked under the chosen setting. This is the
    // only difference between the two fixtures derived from this one.
    ctx.consts.native_integers = native_integers;
    // Both stages declare the same three uniforms and use all of them, but read different parts:
    // this one reads levels[2] and counts.y, the fragment stage levels[1] and counts.x. A setter
    // therefore has two places to update for one uniform.
    program = link({{GL_VERTEX_SHADER, R"(#version 450
layout(location = 0) in vec4 position;
uniform vec3 tint;
uniform float levels[3];
uniform ivec2 counts;
out vec4 shade;
void main() { gl_Position = position; shade = vec4(tint * levels[2], float(counts.y)); }
)"},
                    {GL_FRAGMENT_SHADER, R"(#version 450
in vec4 shade;
uniform vec3 tint;
uniform float levels[3];
uniform ivec2 counts;
out vec4 colour;
void main() { colour = shade + vec4(tint * levels[1], float(counts.x)); }
)"}});
    gl().UseProgram(program);
  }

  // The words that every driver copy of the uniform at `location` holds for its element, as floats.
  std::vector<std::vector<float>> driver_values(GLint location) {
    // Reads the program in use, not the member program, so the constructor's UseProgram has to be
    // still in force. The table is indexed without a check, and the location must be a valid one.
    const shader_program& linked = *ctx.shader.current_pipeline->active_program;
    const uniform_storage& uniform = *linked.uniform_remap_table[location];
    // The elements of an array have consecutive locations. For levels[2] the location is two more
    // than the uniform's first one, which gives element 2; a uniform that is no array has element
    // 0.
    const unsigned element = uniform.array_elements ? unsigned(location) - uniform.remap_location : 0;
    std::vector<std::vector<float>> copies;
    for (const uniform_driver_copy& copy : uniform.driver_copies) {
      // The stride counts bytes, so the address is computed through a char pointer before it's
      // read as words.
      const auto* words = reinterpret_cast<const constant_value*>(reinterpret_cast<const char*>(copy.data) +
                                                                  element * copy.element_stride);
      std::vector<float>& values = copies.emplace_back();
      // Integers may lie in a driver copy as floats or as integers, as integers_as_floats tells.
      // Both are turned into floats here, so counts reads as (-3, 7) under either fixture and one
      // table of expected values is enough.
      for (unsigned i = 0; i < uniform.type->vector_elements; ++i)
        values.push_back(copy.integers_as_floats || uniform.type->base_type == GLSL_TYPE_FLOAT ? words[i].f
                                                                                               : float(words[i].i));
    }
    return copies;
  }

  // Assigned in the constructor's body and not by an initialiser, which would link before
  // native_integers is set.
  GLuint program = 0;
};

// TEST_F needs a fixture with a default constructor, so each value of the flag gets a type of its
// own.
struct native_integer_uniforms : shared_uniforms {
  native_integer_uniforms() : shared_uniforms(true) {}
};
struct float_integer_uniforms : shared_uniforms {
  float_integer_uniforms() : shared_uniforms(false) {}
};

// The body of both tests below. It sets each uniform, checks the two driver copies and the API's
// answer, then sets the same value again and expects no mark. It takes the fixture by reference
// because it isn't a member of it.
void expect_each_stage_reads_what_was_set(shared_uniforms& test) {
  const dirty_flags both_stages = DIRTY_CONSTANTS[VORL_SHADER_VERTEX] | DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT];
  const GLint counts[] = {-3, 7};
  const float levels[] = {0.5f};
  // The calls get their location in the loop. levels[0] is left out on purpose of the last check,
  // which expects it to be still 0 after both of its neighbours were written.
  const struct {
    const char* name;
    std::function<void(GLint)> set;
    std::vector<float> values;
  } cases[] = {
      {"tint", [](GLint at) { gl().Uniform3f(at, 0.25f, -1, 8); }, {0.25f, -1, 8}},
      {"levels[1]", [](GLint at) { gl().Uniform1f(at, 2.5f); }, {2.5f}},
      {"levels[2]", [&](GLint at) { gl().Uniform1fv(at, 1, levels); }, {0.5f}},
      {"counts", [&](GLint at) { gl().Uniform2iv(at, 1, counts); }, {-3, 7}},
  };
  for (const auto& c : cases) {
    const GLint location = gl().GetUniformLocation(test.program, c.name);
    test.context.forget_changes();
    c.set(location);
    ASSERT_EQ(test.context.take_error(), GL_NO_ERROR) << c.name;
    // Compared for equality, so a flag for anything beyond these two stages fails as well.
    EXPECT_EQ(test.ctx.new_driver_state, both_stages) << c.name;
    const std::vector<std::vector<float>> copies = test.driver_values(location);
    EXPECT_EQ(copies, std::vector(2, c.values)) << c.name << ": one copy for each stage";
    // Three floats hold the largest uniform of the table, the vec3.
    float stored[3] = {};
    gl().GetUniformfv(test.program, location, stored);
    EXPECT_EQ(std::vector(stored, stored + c.values.size()), c.values) << c.name;

    test.context.forget_changes();
    c.set(location);
    EXPECT_EQ(test.ctx.new_driver_state, 0u) << c.name << ": the same values again change nothing";
  }
  EXPECT_EQ(test.driver_values(gl().GetUniformLocation(test.program, "levels[0]")), std::vector(2, std::vector{0.0f}))
      << "the elements beside those that were set keep their values";
}

TEST_F(native_integer_uniforms, each_stage_reads_what_was_set) { expect_each_stage_reads_what_was_set(*this); }
TEST_F(float_integer_uniforms, each_stage_reads_what_was_set) { expect_each_stage_reads_what_was_set(*this); }

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Links a 64-bit uniform beside a bool, so that both can be set through the 64-bit entry points.
struct wide_uniforms : program_test {
  GLuint program = link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
#extension GL_ARB_gpu_shader_int64 : require
uniform uint64_t big;
uniform bool flag;
out vec4 colour;
void main() { colour = vec4(float(big), flag ? 1.0 : 0.0, 0.0, 1.0); }
)"}});
  GLint location(const char* name) { return gl().GetUniformLocation(program, name); }
};

TEST_F(wide_uniforms, reads_clamp_to_the_range_of_what_is_asked_for) {
  gl().UseProgram(program);
  // 2^40 is above the unsigned 32-bit maximum but well inside the signed 64-bit range. The first
  // query below returns it unchanged and the second one saturates at 0xffffffff, where keeping the
  // low word would give 0.
  gl().Uniform1ui64ARB(location("big"), GLuint64(1) << 40);
  gl().Uniform1i64ARB(location("flag"), GLint64(1) << 32);  // its low word is zero
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  GLint64 as_int64 = 0;
  gl().GetUniformi64vARB(program, location("big"), &as_int64);
  EXPECT_EQ(as_int64, GLint64(1) << 40) << "it fits in an int64";
  GLuint as_uint = 0;
  gl().GetUniformuiv(program, location("big"), &as_uint);
  EXPECT_EQ(as_uint, 0xffffffffu);
  // 2^64 - 1 doesn't fit in a signed 64-bit integer and must read as its maximum; copying the bits
  // would give -1.
  gl().Uniform1ui64ARB(location("big"), ~GLuint64(0));
  gl().GetUniformi64vARB(program, location("big"), &as_int64);
  EXPECT_EQ(as_int64, INT64_MAX);

  GLint flag = 0;
  gl().GetUniformiv(program, location("flag"), &flag);
  EXPECT_EQ(flag, 1) << "the whole 64-bit value is tested";
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

struct no_error_uniforms : program_test {
  no_error_uniforms() : program_test(test_context_settings()) {}
  // Static, because the base class's constructor is given its result and no part of the object
  // exists yet at that point.
  static context_settings test_context_settings() { return {.api = gl_api::core, .no_error = true}; }
};

TEST_F(no_error_uniforms, the_unchecked_forms_set_values_and_ignore_what_does_not_fit) {
  // Set before the link, so that a program with an image uniform is linked with room for one.
  ctx.consts.max_combined_image_uniforms = 8;
  const GLuint program = link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
uniform vec2 pair;
uniform sampler2D picture;
layout(rgba8) readonly uniform image2D image;
out vec4 colour;
void main() { colour = pair.xyxy + texture(picture, pair) + imageLoad(image, ivec2(pair)); }
)"}});
  ASSERT_TRUE(ctx.is_no_error());
  gl().UseProgram(program);
  const GLint pair = gl().GetUniformLocation(program, "pair");
  gl().Uniform2f(pair, 1.5f, -2.0f);
  // Sixty-four floats are exactly the 16 vec4s that the call below announces. The zeros differ
  // from the pair already stored, so a write would show.
  const float many[64] = {};
  gl().Uniform4fv(pair, 16, many);  // the wrong shape: ignored, and nothing is written beyond the uniform
  gl().Uniform2f(1000, 1.0f, 1.0f);
  float out[2] = {};
  // A block member's place in the location table takes nothing either.
  const GLuint blocks = link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
layout(std140) uniform Block { vec2 member; };
out vec4 colour;
void main() { colour = member.xyxy; }
)"}});
  // The first program remains in use, so this names the other one. Location 0 is a place in the
  // table, yet the block member there has no storage to write to.
  gl().ProgramUniform2f(blocks, 0, 1.0f, 1.0f);
  gl().GetUniformfv(program, pair, out);
  EXPECT_EQ(out[0], 1.5f);
  EXPECT_EQ(out[1], -2.0f);

  // A unit past the unit tables is ignored: the stage's tables are indexed by it.
  for (const char* name : {"picture", "image"}) {
    const GLint location = gl().GetUniformLocation(program, name);
    // The first unit is valid and is stored. The next two calls must leave it alone, so the query
    // returns 1 both for the sampler and for the image.
    gl().Uniform1i(location, 1);
    gl().Uniform1i(location, 250);
    gl().Uniform1i(location, -3);
    GLint unit = 0;
    gl().GetUniformiv(program, location, &unit);
    EXPECT_EQ(unit, 1) << name;
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

struct es_uniforms : program_test {
  // The version is written as ten times the major number plus the minor one: 31 is OpenGL ES 3.1,
  // which the image uniform's shader needs.
  es_uniforms() : program_test(gl_api::es2, 31) { keep_messages(); }
};

TEST_F(es_uniforms, images_take_no_integers_and_es2_takes_no_transposition) {
  ctx.consts.max_combined_image_uniforms = 8;
  const GLuint program =
      link({{GL_VERTEX_SHADER, "#version 310 es\nin vec4 position;\nvoid main() { gl_Position = position; }\n"},
            {GL_FRAGMENT_SHADER, R"(#version 310 es
precision highp float;
layout(r32f, binding = 1) uniform highp readonly image2D picture;
uniform mat2 rotation;
out vec4 colour;
void main() { colour = imageLoad(picture, ivec2(0)) * rotation[0].x; }
)"}});
  gl().UseProgram(program);
  const GLint picture = gl().GetUniformLocation(program, "picture");
  // Needed for the next check: a location of -1 would be ignored and would give no error at all.
  ASSERT_GE(picture, 0);
  // In OpenGL ES an image uniform gets its unit from the binding in the shader, so even a unit in
  // range is refused.
  gl().Uniform1i(picture, 0);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(last_message, "glUniform1(\"picture\"@" + std::to_string(picture) + " is image, not int)");

  const float identity[4] = {1, 0, 0, 1};
  gl().UniformMatrix2fv(gl().GetUniformLocation(program, "rotation"), 1, GL_TRUE, identity);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR) << "OpenGL ES 3 transposes";
  // Lowers the version in place. The program stays linked and in use, so only the setter's own
  // check of the version can change the outcome of the same call.
  ctx.version = 20;
  gl().UniformMatrix2fv(gl().GetUniformLocation(program, "rotation"), 1, GL_TRUE, identity);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  EXPECT_EQ(last_message, "glUniformMatrix(matrix transpose is not GL_FALSE)");
}

}  // namespace
}  // namespace brelind
