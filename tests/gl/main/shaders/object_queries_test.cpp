// What glGetProgramiv, glGetShaderiv and their ARB forms report, the settings that take effect at the next link, and
// the refusals of each with the text that names them.
#include <functional>
#include <string>

#include "program_fixture.h"

namespace brelind {
namespace {

// Messages are kept from construction on, so that tests can compare last_message with the exact
// text of a refusal.
struct object_queries : program_test {
  object_queries() { keep_messages(); }

  GLuint make() { return link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, fragment}}); }
  // The -7 is returned when the query writes nothing, which keeps a refused query from passing for
  // GL_FALSE or 0.
  GLint program_value(GLuint program, GLenum pname) {
    GLint value = -7;
    gl().GetProgramiv(program, pname, &value);
    return value;
  }

  static inline const std::string fragment = "#version 450\nout vec4 colour;\nvoid main() { colour = vec4(1); }\n";
};

TEST_F(object_queries, settings_take_effect_at_the_next_link) {
  const GLuint program = link({{GL_FRAGMENT_SHADER, fragment}});
  // The query answers with the value that the last link took, so the new hint does not show until
  // the program is linked again.
  gl().ProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  EXPECT_EQ(program_value(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT), GL_FALSE);
  gl().ProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
  gl().LinkProgram(program);
  EXPECT_TRUE(linked(program)) << info_log(program, true);
  EXPECT_EQ(program_value(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT), GL_TRUE);
  EXPECT_EQ(program_value(program, GL_PROGRAM_SEPARABLE), GL_TRUE);

  // A failed link reports no separable program, and the hint still moves.
  gl().ProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_FALSE);
  // The geometry shader has no source and was not compiled, which makes the next link fail.
  gl().AttachShader(program, gl().CreateShader(GL_GEOMETRY_SHADER));
  gl().LinkProgram(program);
  ASSERT_FALSE(linked(program));
  // The separable parameter is still set to true here; the query gives false because the link
  // failed. The hint, in contrast, goes from true to false, which shows that a failed link takes
  // over the pending value too.
  EXPECT_EQ(program_value(program, GL_PROGRAM_SEPARABLE), GL_FALSE);
  EXPECT_EQ(program_value(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT), GL_FALSE);
  // A failed link is reported by the link status and the info log and records no GL error.
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(object_queries, refusals_name_the_call_and_what_it_lacked) {
  // This program links a vertex and a fragment stage, so the queries about geometry, tessellation
  // and compute below each lack their stage. The separate shader stands in for a name of the wrong
  // kind, and 999 for a name that does not exist.
  const GLuint program = make();
  const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
  GLint value = 0, range[2] = {}, precision = 0;
  GLfloat real = 0;
  char text[8] = {};
  GLsizei length = 0;
  struct refusal {
    // The call is stored and not made while the table is built, so that each one runs alone in the
    // loop with its error and message read straight after it.
    std::function<void()> call;
    GLenum error;
    // Several cases share an error code and differ in the text alone. The compute query, for one,
    // gives GL_INVALID_OPERATION both for a linked program without a compute shader and for a
    // program that was not linked.
    std::string message;
  } cases[] = {
      {[&] { gl().ProgramParameteri(program, GL_PROGRAM_SEPARABLE, 2); }, GL_INVALID_VALUE,
       "glProgramParameteri(pname=GL_PROGRAM_SEPARABLE, value=2): value must be 0 or 1."},
      {[&] { gl().ProgramParameteri(program, GL_LINK_STATUS, 1); }, GL_INVALID_ENUM,
       "glProgramParameteri(pname=GL_LINK_STATUS)"},
      {[&] { gl().ProgramParameteri(shader, GL_PROGRAM_SEPARABLE, 1); }, GL_INVALID_OPERATION, "glProgramParameteri"},
      {[&] { gl().GetProgramiv(program, GL_GEOMETRY_VERTICES_OUT, &value); }, GL_INVALID_OPERATION,
       "glGetProgramv(linked geometry shader required)"},
      {[&] { gl().GetProgramiv(program, GL_TESS_CONTROL_OUTPUT_VERTICES, &value); }, GL_INVALID_OPERATION,
       "glGetProgramv(linked tessellation control shader required)"},
      {[&] { gl().GetProgramiv(program, GL_TESS_GEN_MODE, &value); }, GL_INVALID_OPERATION,
       "glGetProgramv(linked tessellation evaluation shader required)"},
      {[&] { gl().GetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, &value); }, GL_INVALID_OPERATION,
       "glGetProgramiv(no compute shaders)"},
      {[&] { gl().GetProgramiv(gl().CreateProgram(), GL_COMPUTE_WORK_GROUP_SIZE, &value); }, GL_INVALID_OPERATION,
       "glGetProgramiv(program not linked)"},
      {[&] { gl().GetProgramiv(program, GL_SHADER_TYPE, &value); }, GL_INVALID_ENUM,
       "glGetProgramiv(pname=GL_SHADER_TYPE)"},
      {[&] { gl().GetProgramiv(shader, GL_LINK_STATUS, &value); }, GL_INVALID_OPERATION, "glGetProgramiv(program)"},
      {[&] { gl().GetShaderiv(shader, GL_LINK_STATUS, &value); }, GL_INVALID_ENUM, "glGetShaderiv(pname)"},
      {[&] { gl().GetShaderInfoLog(999, 1, &length, text); }, GL_INVALID_VALUE, "glGetShaderInfoLog(shader)"},
      {[&] { gl().GetProgramInfoLog(program, -1, &length, text); }, GL_INVALID_VALUE,
       "glGetProgramInfoLog(bufSize < 0)"},
      {[&] { gl().GetShaderSource(shader, -1, &length, text); }, GL_INVALID_VALUE, "glGetShaderSource(bufSize < 0)"},
      {[&] { gl().GetInfoLogARB(999, 8, &length, text); }, GL_INVALID_OPERATION, "glGetInfoLogARB"},
      {[&] { gl().GetObjectParameterivARB(999, GL_OBJECT_TYPE_ARB, &value); }, GL_INVALID_VALUE,
       "glGetObjectParameterivARB"},
      {[&] { gl().GetShaderPrecisionFormat(GL_GEOMETRY_SHADER, GL_LOW_FLOAT, range, &precision); }, GL_INVALID_ENUM,
       "glGetShaderPrecisionFormat(shadertype)"},
      {[&] { gl().GetShaderPrecisionFormat(GL_VERTEX_SHADER, GL_FLOAT, range, &precision); }, GL_INVALID_ENUM,
       "glGetShaderPrecisionFormat(precisiontype)"},
      {[&] { gl().GetHandleARB(GL_SHADER_OBJECT_ARB); }, GL_INVALID_ENUM, "glGetHandleARB"},
      {[&] { gl().PatchParameteri(GL_PATCH_VERTICES, 0); }, GL_INVALID_VALUE, "glPatchParameteri"},
      {[&] { gl().PatchParameteri(GL_PATCH_DEFAULT_INNER_LEVEL, 3); }, GL_INVALID_ENUM, "glPatchParameteri"},
      {[&] { gl().PatchParameterfv(GL_PATCH_VERTICES, &real); }, GL_INVALID_ENUM, "glPatchParameterfv"},
      {[&] { gl().CreateShaderProgramv(GL_RGBA, 1, nullptr); }, GL_INVALID_ENUM, "glCreateShaderProgramv(GL_RGBA)"},
  };
  for (const refusal& c : cases) {
    // Without the clearing, a call that sends no message could match the text left by the case
    // before it.
    last_message.clear();
    c.call();
    EXPECT_EQ(context.take_error(), c.error) << c.message;
    EXPECT_EQ(last_message, c.message);
  }

  // Both errors of glCreateShaderProgramv are recorded; the first is kept.
  EXPECT_EQ(gl().CreateShaderProgramv(GL_RGBA, -1, nullptr), 0u);
  // GL holds on to its first error until it is read, so the bad type wins over the count of -1.
  // The message log has no such rule and ends with the second text.
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(last_message, "glCreateShaderProgram (count < 0)");

  // The float form writes zero after its error.
  real = 5;
  // The 5 stored beforehand tells a zero written by the call from a variable left alone.
  gl().GetObjectParameterfvARB(999, GL_OBJECT_TYPE_ARB, &real);
  EXPECT_EQ(real, 0.0f);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
}

TEST_F(object_queries, pipeline_refusals_name_the_call_and_what_it_lacked) {
  GLuint pipelines[2] = {};
  // Generating reserves the two names without making pipeline objects. The first is used by the
  // cases below, the second stays untouched until the end of the test.
  gl().GenProgramPipelines(2, pipelines);
  const GLuint pipeline = pipelines[0], unlinked = gl().CreateProgram();
  GLint value = 0;
  char text[8] = {};
  struct refusal {
    // The calls with a count of -1 are given the real array, whose names must come through
    // unchanged for the checks after the loop.
    std::function<void()> call;
    GLenum error;
    std::string message;
  } cases[] = {
      {[&] { gl().GenProgramPipelines(-1, pipelines); }, GL_INVALID_VALUE, "glGenProgramPipelines (n < 0)"},
      {[&] { gl().CreateProgramPipelines(-1, pipelines); }, GL_INVALID_VALUE, "glCreateProgramPipelines (n < 0)"},
      {[&] { gl().DeleteProgramPipelines(-1, pipelines); }, GL_INVALID_VALUE, "glDeleteProgramPipelines(n<0)"},
      {[&] { gl().BindProgramPipeline(77); }, GL_INVALID_OPERATION, "glBindProgramPipeline(non-gen name)"},
      {[&] { gl().UseProgramStages(0, GL_VERTEX_SHADER_BIT, 0); }, GL_INVALID_OPERATION,
       "glUseProgramStages(pipeline)"},
      {[&] { gl().UseProgramStages(pipeline, 0x100, 0); }, GL_INVALID_VALUE, "glUseProgramStages(Stages)"},
      {[&] { gl().UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, unlinked); }, GL_INVALID_OPERATION,
       "glUseProgramStages(program not linked)"},
      {[&] { gl().ActiveShaderProgram(77, 0); }, GL_INVALID_OPERATION, "glActiveShaderProgram(pipeline)"},
      {[&] { gl().ActiveShaderProgram(pipeline, 999); }, GL_INVALID_VALUE, "glActiveShaderProgram(program)"},
      {[&] { gl().ActiveShaderProgram(pipeline, unlinked); }, GL_INVALID_OPERATION,
       "glActiveShaderProgram(program " + std::to_string(unlinked) + " not linked)"},
      {[&] { gl().GetProgramPipelineiv(0, GL_ACTIVE_PROGRAM, &value); }, GL_INVALID_OPERATION,
       "glGetProgramPipelineiv(pipeline)"},
      {[&] { gl().GetProgramPipelineiv(pipeline, GL_LINK_STATUS, &value); }, GL_INVALID_ENUM,
       "glGetProgramPipelineiv(pname=GL_LINK_STATUS)"},
      {[&] { gl().ValidateProgramPipeline(77); }, GL_INVALID_OPERATION, "glValidateProgramPipeline(pipeline)"},
      {[&] { gl().GetProgramPipelineInfoLog(77, 8, nullptr, text); }, GL_INVALID_VALUE,
       "glGetProgramPipelineInfoLog(pipeline)"},
      {[&] { gl().GetProgramPipelineInfoLog(pipeline, -1, nullptr, text); }, GL_INVALID_VALUE,
       "glGetProgramPipelineInfoLog(bufSize)"},
  };
  for (const refusal& c : cases) {
    last_message.clear();
    c.call();
    // Taking the error also resets it; otherwise the first refusal would hide the errors of the
    // cases that follow.
    EXPECT_EQ(context.take_error(), c.error) << c.message;
    EXPECT_EQ(last_message, c.message);
  }
  // A generated name counts as a pipeline once a call has used it, even if that call was refused
  // for another reason, such as the unlinked program.
  EXPECT_TRUE(gl().IsProgramPipeline(pipeline)) << "the refused calls on it still count as a use";
  // This has to come before the query below, because that query turns the reserved name into an
  // object.
  EXPECT_FALSE(gl().IsProgramPipeline(pipelines[1]));
  gl().GetProgramPipelineiv(pipelines[1], GL_ACTIVE_PROGRAM, &value);
  EXPECT_TRUE(gl().IsProgramPipeline(pipelines[1])) << "so does a query";
}

TEST_F(object_queries, arb_forms_tell_the_kinds_apart) {
  const GLuint program = make();
  const GLuint shader = compile(GL_FRAGMENT_SHADER, fragment);
  GLint value = 0;
  // Programs and shaders share one set of names, so the ARB call has to find out from the name
  // alone which kind it was given.
  gl().GetObjectParameterivARB(program, GL_OBJECT_TYPE_ARB, &value);
  EXPECT_EQ(value, GL_PROGRAM_OBJECT_ARB);
  gl().GetObjectParameterivARB(shader, GL_OBJECT_TYPE_ARB, &value);
  EXPECT_EQ(value, GL_SHADER_OBJECT_ARB);
  GLfloat real = 0;
  // The float form converts the integer status, so GL_TRUE arrives as 1.0.
  gl().GetObjectParameterfvARB(shader, GL_COMPILE_STATUS, &real);
  EXPECT_EQ(real, 1.0f);
  gl().GetObjectParameterivARB(program, GL_LINK_STATUS, &value);
  EXPECT_EQ(value, GL_TRUE);

  // The handle is that of the program in use, hence 0 until UseProgram is called.
  EXPECT_EQ(gl().GetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
  gl().UseProgram(program);
  EXPECT_EQ(gl().GetHandleARB(GL_PROGRAM_OBJECT_ARB), program);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(object_queries, strings_are_cut_to_the_buffer) {
  const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
  GLint value = -1;
  gl().GetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &value);
  EXPECT_EQ(value, 0) << "no source";
  const char* parts[] = {"abc", "defgh"};
  // A length of 2 takes "ab" from "abc", and -5 takes "defgh" whole. Joined they give "abdefgh",
  // seven characters, and the reported length of 8 counts the terminator.
  const GLint lengths[] = {2, -5};  // any negative length means the whole string
  gl().ShaderSource(shader, 2, parts, lengths);
  gl().GetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &value);
  EXPECT_EQ(value, 8);
  gl().ShaderSource(shader, 0, parts, nullptr);  // count 0 keeps the source
  // The size includes room for the terminator: 1 leaves an empty string, 4 leaves "abd", and 20
  // holds the seven characters. The returned length leaves the terminator out.
  const std::pair<GLsizei, std::string> cases[] = {{1, ""}, {4, "abd"}, {20, "abdefgh"}};
  for (const auto& [size, expected] : cases) {
    // The buffer starts with other text so that a missing terminator or an untouched buffer shows
    // up in the comparison.
    char text[20] = "garbage";
    GLsizei length = -1;
    gl().GetShaderSource(shader, size, &length, text);
    EXPECT_EQ(text, expected) << size;
    EXPECT_EQ(length, GLsizei(expected.size())) << size;
  }
  // The shader was not compiled, so there is no log, and the length is 0 and not 1 for a lone
  // terminator.
  gl().GetShaderiv(shader, GL_INFO_LOG_LENGTH, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(object_queries, a_separable_program_from_a_failed_compile_holds_the_compile_log) {
  const char* source = "#version 450\nvoid main() { undeclared = 1.0; }\n";
  // A failed compile still yields a program. The shader object is not handed back to the caller,
  // so the program's own log is where the compiler's message can be read.
  const GLuint program = gl().CreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &source);
  ASSERT_NE(program, 0u);
  EXPECT_FALSE(linked(program));
  EXPECT_NE(info_log(program, true).find("undeclared"), std::string::npos) << info_log(program, true);
  EXPECT_EQ(program_value(program, GL_ATTACHED_SHADERS), 0);

  const char* good = fragment.c_str();
  const GLuint separable = gl().CreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &good);
  EXPECT_TRUE(linked(separable));
  // No ProgramParameteri call was made: creating the program this way sets the separable flag
  // before it links.
  EXPECT_EQ(program_value(separable, GL_PROGRAM_SEPARABLE), GL_TRUE);
  EXPECT_EQ(program_value(separable, GL_ATTACHED_SHADERS), 0) << "the shader is detached and deleted";
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(object_queries, patch_parameters_are_stored_and_a_repeat_changes_nothing) {
  gl().PatchParameteri(GL_PATCH_VERTICES, 4);
  GLint vertices = 0;
  gl().GetIntegerv(GL_PATCH_VERTICES, &vertices);
  EXPECT_EQ(vertices, 4);
  // The first call has marked state as changed. Forgetting that leaves the repeat below as the one
  // thing that could set the flags, and setting 4 over 4 must leave both at zero.
  context.forget_changes();
  gl().PatchParameteri(GL_PATCH_VERTICES, 4);
  EXPECT_EQ(ctx.changed_attrib_groups, 0u);
  EXPECT_EQ(ctx.new_driver_state, 0u);
  // One past the limit is the smallest count that is too large.
  gl().PatchParameteri(GL_PATCH_VERTICES, GLint(ctx.consts.max_patch_vertices) + 1);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);

  const GLfloat inner[2] = {2, 3};
  gl().PatchParameterfv(GL_PATCH_DEFAULT_INNER_LEVEL, inner);
  // Four elements are needed because the outer query writes four levels, where the inner one
  // writes two.
  GLfloat levels[4] = {};
  gl().GetFloatv(GL_PATCH_DEFAULT_INNER_LEVEL, levels);
  EXPECT_EQ(levels[1], 3.0f);
  gl().GetFloatv(GL_PATCH_DEFAULT_OUTER_LEVEL, levels);
  EXPECT_EQ(levels[3], 1.0f) << "the outer levels start at 1";
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// The pnames that OpenGL ES 2.0 lacks are refused there, and answered from ES 3.0 on.
TEST(object_queries_by_version, es2_refuses_what_es3_added) {
  for (GLenum pname : {GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRANSFORM_FEEDBACK_VARYINGS,
                       GL_TRANSFORM_FEEDBACK_BUFFER_MODE, GL_ACTIVE_UNIFORM_BLOCKS})
    for (unsigned version : {20u, 30u}) {
      // Each pair of pname and version gets a fresh context, which ends with the loop body, so no
      // error or program carries over to the next pair.
      test_context context({.api = gl_api::es2}, version);
      const GLuint program = gl().CreateProgram();
      GLint value = -7;
      gl().GetProgramiv(program, pname, &value);
      const bool available = version >= 30;
      EXPECT_EQ(context.take_error(), available ? GL_NO_ERROR : GL_INVALID_ENUM) << gl_enum_name(pname) << version;
      // An accepted query must overwrite the -7 and a refused one must leave it as it was.
      EXPECT_EQ(value != -7, available) << gl_enum_name(pname) << version;
    }
}

}  // namespace
}  // namespace brelind
