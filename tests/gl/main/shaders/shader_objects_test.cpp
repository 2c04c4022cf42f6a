/*
 * Runs the shader and program object commands of GL against a live context and checks how long
 * names live, which error each bad argument raises, what failed allocations leave behind and how
 * sources and logs are kept. Most tests share one core-profile fixture, while the tests of other
 * API versions make a context of their own. Commands go through gl(), and take_error hands over
 * the pending error and resets it, so each check has to follow the command it judges before
 * another error can mix in. A few tests also reach past the API into the context and the shader
 * object to set up states directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "compiler/glsl/parse/context.h"
#include "compiler/program/shader_program.h"
#include "gl/main/shaders/shader_lookup.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"
#include "support/main/hang_watchdog.h"
#include "util/hash/digest.h"

namespace brelind {
namespace {

// Members are initialised in the order of their declaration, so the context has to stay above the
// reference: current_context() needs a context that already exists.
struct shader_objects : testing::Test {
  test_context context{gl_api::core};
  gl_context& ctx = current_context();
};

TEST_F(shader_objects, a_deleted_shader_lives_while_a_program_holds_it) {
  const GLuint program = gl().CreateProgram();
  const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
  gl().AttachShader(program, shader);
  gl().DeleteShader(shader);
  gl().DeleteShader(shader);  // only the name's reference goes, once
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  // The attachment still counts as a reference, so the deletion is only recorded as a flag, and
  // the name goes on answering queries.
  GLint status = 0;
  gl().GetShaderiv(shader, GL_DELETE_STATUS, &status);
  EXPECT_EQ(status, GL_TRUE);
  EXPECT_TRUE(gl().IsShader(shader));

  gl().DetachShader(program, shader);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_FALSE(gl().IsShader(shader)) << "the last reference takes the name";
  // Nothing else holds this program, which is neither current nor in a pipeline, so here the
  // deletion takes effect at once.
  gl().DeleteProgram(program);
  EXPECT_FALSE(gl().IsProgram(program));
}

// Whatever lets go of a deleted object last takes its name with it, and only then.
TEST_F(shader_objects, a_deleted_name_goes_with_the_last_holder) {
  // Both callbacks take the program and the pipeline, though a row may need only one of them.
  // Lambdas without captures convert to plain function pointers, which lets the table be a simple
  // array.
  struct holder {
    const char* name;
    void (*hold)(GLuint program, GLuint pipeline);
    void (*let_go)(GLuint program, GLuint pipeline);
  };
  const holder holders[] = {
      {"the current program", [](GLuint program, GLuint) { gl().UseProgram(program); },
       [](GLuint, GLuint) { gl().UseProgram(0); }},
      {"a pipeline stage",
       [](GLuint program, GLuint pipeline) { gl().UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, program); },
       [](GLuint, GLuint pipeline) { gl().DeleteProgramPipelines(1, &pipeline); }},
  };
  for (const holder& row : holders) {
    SCOPED_TRACE(row.name);
    GLuint pipeline = 0;
    gl().GenProgramPipelines(1, &pipeline);
    const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
    const char* source = "#version 450\nvoid main() { gl_Position = vec4(0); }\n";
    gl().ShaderSource(shader, 1, &source, nullptr);
    gl().CompileShader(shader);
    const GLuint program = gl().CreateProgram();
    // A pipeline accepts only a program that was linked as separable, and the parameter counts
    // from the next link, so it has to be set before glLinkProgram. The row with the current
    // program does not need it.
    gl().ProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    gl().AttachShader(program, shader);
    gl().LinkProgram(program);
    row.hold(program, pipeline);
    // From here the references form a chain: the holder keeps the program, and the program's
    // attachment keeps the shader. Both names are deleted, yet both must still answer.
    gl().DeleteShader(shader);
    gl().DeleteProgram(program);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);

    EXPECT_TRUE(gl().IsProgram(program));
    EXPECT_TRUE(gl().IsShader(shader)) << "the deleted program still holds it";
    GLint status = 0;
    gl().GetProgramiv(program, GL_DELETE_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
    // One release ends the whole chain: the program loses its last reference and drops its
    // attachment, which was the last reference to the shader.
    row.let_go(program, pipeline);
    EXPECT_FALSE(gl().IsProgram(program));
    EXPECT_FALSE(gl().IsShader(shader));
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);

    // The new shader may be given one of the names just freed, so a leftover deletion mark from
    // the old object would show here.
    const GLuint next = gl().CreateShader(GL_VERTEX_SHADER);
    EXPECT_TRUE(gl().IsShader(next)) << "a name that came back belongs to the new object";
    gl().DeleteShader(next);
    // The pipeline row has already deleted this name in let_go. GL silently ignores names that are
    // not in use, so both rows can share the cleanup.
    gl().DeleteProgramPipelines(1, &pipeline);
  }
}

TEST_F(shader_objects, names_of_the_wrong_kind_are_refused) {
  const GLuint program = gl().CreateProgram();
  const GLuint vertex = gl().CreateShader(GL_VERTEX_SHADER);
  const GLuint other_vertex = gl().CreateShader(GL_VERTEX_SHADER);
  const GLuint unattached = gl().CreateShader(GL_FRAGMENT_SHADER);
  // Calls one entry point and returns the error it raised. Taking the error after each call also
  // resets it, so the rows below do not affect one another, although they share the objects and
  // build on earlier attachments.
  const auto error_of = [&](auto command, auto... arguments) {
    command(arguments...);
    return context.take_error();
  };
  const auto& api = gl();
  // Two kinds of refusal are told apart below: a number that names nothing gives GL_INVALID_VALUE,
  // while an existing object of the wrong kind or in the wrong state gives GL_INVALID_OPERATION.
  EXPECT_EQ(error_of(api.AttachShader, program, vertex), GL_NO_ERROR);
  EXPECT_EQ(error_of(api.AttachShader, program, vertex), GL_INVALID_OPERATION) << "already attached";
  EXPECT_EQ(error_of(api.AttachShader, program, other_vertex), GL_NO_ERROR) << "desktop GL takes two of a stage";
  EXPECT_EQ(error_of(api.AttachShader, vertex, other_vertex), GL_INVALID_OPERATION) << "a shader for a program";
  EXPECT_EQ(error_of(api.AttachShader, program, program), GL_INVALID_OPERATION) << "a program for a shader";
  EXPECT_EQ(error_of(api.AttachShader, 777u, vertex), GL_INVALID_VALUE) << "a name never made";
  EXPECT_EQ(error_of(api.AttachShader, 0u, vertex), GL_INVALID_VALUE);
  EXPECT_EQ(error_of(api.DetachShader, program, 777u), GL_INVALID_VALUE);
  EXPECT_EQ(error_of(api.DetachShader, program, unattached), GL_INVALID_OPERATION);
  EXPECT_EQ(error_of(api.CreateShader, GLenum(GL_RGBA)), GL_INVALID_ENUM);

  GLuint names[4] = {};
  // Starts at -1 so that the zero expected for an array without room must have been written by the
  // command.
  GLsizei count = -1;
  gl().GetAttachedShaders(program, 0, &count, names);
  EXPECT_EQ(count, 0);
  gl().GetAttachedShaders(program, 4, &count, names);
  ASSERT_EQ(count, 2);
  // The shaders come back in the order in which they were attached.
  EXPECT_EQ(names[0], vertex);
  EXPECT_EQ(names[1], other_vertex);
  EXPECT_EQ(error_of(api.GetAttachedShaders, program, -1, &count, names), GL_INVALID_VALUE);
}

// glShaderSource refuses a missing array, a negative count and a missing string before it changes the source, and
// a compile without a source fails.
TEST_F(shader_objects, sources_are_refused_before_anything_changes) {
  const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER);
  const GLuint program = gl().CreateProgram();
  // The text need not be valid GLSL, because this shader is never successfully compiled; only its
  // length is looked at afterwards.
  const GLchar* kept[] = {"kept"};
  gl().ShaderSource(shader, 1, kept, nullptr);
  // The gap comes second, so a command that stored strings as it went would already have replaced
  // the source when it met the null.
  const GLchar* with_a_gap[] = {"void main() {}", nullptr};
  expect_refusals(
      context,
      {
          {"no array", [&] { gl().ShaderSource(shader, 1, nullptr, nullptr); }, GL_INVALID_VALUE, "glShaderSourceARB"},
          {"negative count", [&] { gl().ShaderSource(shader, -1, kept, nullptr); }, GL_INVALID_VALUE,
           "glShaderSourceARB"},
          {"a missing string", [&] { gl().ShaderSource(shader, 2, with_a_gap, nullptr); }, GL_INVALID_OPERATION,
           "glShaderSourceARB(null string)"},
          {"a program", [&] { gl().ShaderSource(program, 1, kept, nullptr); }, GL_INVALID_OPERATION,
           "glShaderSourceARB"},
          {"compiling a program", [&] { gl().CompileShader(program); }, GL_INVALID_OPERATION, "glCompileShader"},
      });
  // The reported length counts the terminating null: four characters and one more make 5, as
  // sizeof does for the literal.
  GLint length = 0;
  gl().GetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
  EXPECT_EQ(length, GLint(sizeof "kept"));

  const GLuint empty = gl().CreateShader(GL_VERTEX_SHADER);
  // A failed compile is a result and not a misuse of the command, so it shows in the compile
  // status while the error stays GL_NO_ERROR.
  gl().CompileShader(empty);
  GLint compiled = -1;
  gl().GetShaderiv(empty, GL_COMPILE_STATUS, &compiled);
  EXPECT_EQ(compiled, GL_FALSE) << "nothing to compile";
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// Commands that run out of memory say which they were, and leave what they would have changed as it was.
TEST_F(shader_objects, running_out_of_memory_is_reported_under_the_command_name) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  message_log log;
  const GLuint program = gl().CreateProgram();
  const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
  const std::string old_source = "void main() {}";
  const GLchar* old_text = old_source.c_str();
  gl().ShaderSource(shader, 1, &old_text, nullptr);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  // Storing 4096 characters takes an allocation, so the glShaderSource row really runs into the
  // failure.
  const std::string long_source(4096, ' ');
  const GLchar* long_text = long_source.c_str();
  GLuint pipelines[3] = {};
  // One signature serves all four commands, so that each lambda picks the arguments it needs and
  // leaves the others unnamed.
  const struct {
    const char* name;
    void (*call)(GLuint program, GLuint shader, const GLchar* const* text, GLuint* pipelines);
  } rows[] = {
      {"glCompileShader", [](GLuint, GLuint s, const GLchar* const*, GLuint*) { gl().CompileShader(s); }},
      {"glAttachShader", [](GLuint p, GLuint s, const GLchar* const*, GLuint*) { gl().AttachShader(p, s); }},
      {"glShaderSourceARB",
       [](GLuint, GLuint s, const GLchar* const* t, GLuint*) { gl().ShaderSource(s, 1, t, nullptr); }},
      {"glGenProgramPipelines",
       [](GLuint, GLuint, const GLchar* const*, GLuint* n) { gl().GenProgramPipelines(3, n); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // Allocations fail only inside this block. The checks after it, the log lookup and the test
      // framework's own strings need memory again.
      const scoped_failing_allocations failing;
      row.call(program, shader, &long_text, pipelines);
    }
    EXPECT_EQ(context.take_error(), GL_OUT_OF_MEMORY);
    EXPECT_TRUE(log.took(row.name)) << log.last();
  }
  // Each value asked for from here on belongs to one of the failed rows: no compile result, no
  // attachment, and a source length of 15, which is the 14 old characters and the terminator.
  GLint compiled = -1;
  gl().GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  EXPECT_EQ(compiled, GL_FALSE);
  GLint attached = -1;
  gl().GetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 0);
  GLint length = 0;
  gl().GetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
  EXPECT_EQ(length, GLint(old_source.size() + 1)) << "the old source stays";
  EXPECT_FALSE(gl().IsProgramPipeline(pipelines[0]));

  // With memory the same calls succeed.
  gl().AttachShader(program, shader);
  gl().ShaderSource(shader, 1, &long_text, nullptr);
  gl().GenProgramPipelines(3, pipelines);
  // Had the failed glAttachShader left the shader attached, attaching it again would have raised
  // GL_INVALID_OPERATION here.
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  gl().GetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 1);
  gl().DeleteProgramPipelines(3, pipelines);
  gl().DeleteShader(shader);
  gl().DeleteProgram(program);
}

// A new shader or program for which the table has no room is let go again, and the command reports it, whichever
// allocation fails: the object's release takes the table's lock, which the command must not hold then.
TEST_F(shader_objects, creating_without_room_for_the_name_is_refused) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  const struct {
    const char* name;
    GLuint (*create)();
  } rows[] = {
      {"glCreateShader", [] { return gl().CreateShader(GL_FRAGMENT_SHADER); }},
      {"glCreateProgram", [] { return gl().CreateProgram(); }},
      {"glCreateShaderProgramv",
       [] {
         const char* source = "#version 450\nvoid main() { gl_Position = vec4(0); }\n";
         return gl().CreateShaderProgramv(GL_VERTEX_SHADER, 1, &source);
       }},
  };
  // The table grows by blocks of names: with the names before a block taken, the next name needs a new one.
  constexpr GLuint names_per_block = 1024;
  // Taking the lock a second time would block for ever instead of failing an expectation, so the
  // test runs under a limit of 60 seconds.
  const hang_watchdog watchdog(std::chrono::seconds(60));
  for (const auto& row : rows) {
    // Names are used up until one ends a block, for example 1023, so that the object created next
    // needs name 1024 and a new block. Each row has to do this again, because the row before it
    // ended by opening a block.
    SCOPED_TRACE(row.name);
    while (gl().CreateShader(GL_VERTEX_SHADER) % names_per_block != names_per_block - 1) continue;
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    unsigned refusals = 0;
    // Each round lets one more allocation succeed than the round before: none, then one, then two.
    // The failure thus moves through the allocations of the command in turn, until a round has
    // enough and the command succeeds.
    for (size_t allowed = 0;; ++allowed) {
      GLuint name;
      {
        const scoped_failing_allocations failing(allowed);
        name = row.create();
      }
      const GLenum error = context.take_error();
      if (error == GL_NO_ERROR) {
        EXPECT_NE(name, 0u);
        break;
      }
      ASSERT_EQ(error, GL_OUT_OF_MEMORY) << "with " << allowed << " allocations";
      // glCreateShaderProgramv can fail after its program already has a name, and then gives back
      // both the name and the error. The caller owns that program and has to delete it.
      if (name) {
        EXPECT_TRUE(gl().IsProgram(name)) << "only a program whose link ran out is given";
        gl().DeleteProgram(name);
      }
      ++refusals;
    }
    // At least one round must have failed, or the sweep never reached an allocation and proved
    // nothing.
    EXPECT_GT(refusals, 0u);
  }
}

// The counterpart of the desktop rule tested above, where a program takes two vertex shaders: in
// an ES context the second shader of a stage is refused.
TEST(shader_objects_es, one_shader_per_stage) {
  test_context context(gl_api::es2, 32);
  const GLuint program = gl().CreateProgram();
  gl().AttachShader(program, gl().CreateShader(GL_VERTEX_SHADER));
  gl().AttachShader(program, gl().CreateShader(GL_VERTEX_SHADER));
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
}

TEST(shader_objects_versions, geometry_shaders_need_version_3_2_or_the_extension) {
  test_context old_context({.api = gl_api::compat}, 31);
  // Either the version or the extension makes the stage available, so the extension has to be off
  // for the version alone to decide.
  old_context.ctx.extensions[gl_extension::OES_geometry_shader] = false;
  EXPECT_EQ(gl().CreateShader(GL_GEOMETRY_SHADER), 0u);
  EXPECT_EQ(old_context.take_error(), GL_INVALID_ENUM);
}

// A compile that the shader cache let skip stands for its source until the link compiles it.
TEST_F(shader_objects, a_skipped_compile_keeps_the_source_that_it_stood_for) {
  const GLuint name = gl().CreateShader(GL_FRAGMENT_SHADER);
  const auto set_source = [&](const char* text) { gl().ShaderSource(name, 1, &text, nullptr); };
  set_source("first");
  // The state is set by hand on the object itself, so that the test does not depend on a real
  // cache hit.
  shader_object& shader = *lookup_shader(ctx, name);
  shader.compile_status = shader_compile_status::skipped;
  GLint status = 0;
  gl().GetShaderiv(name, GL_COMPILE_STATUS, &status);
  EXPECT_EQ(status, GL_TRUE) << "a skipped compile counts as compiled";

  // The first change moves "first" to the fallback, as the link may still need the text that the
  // skipped compile stood for. The second change replaces "second" only in the current source and
  // must leave the fallback alone.
  set_source("second");
  set_source("third");
  ASSERT_TRUE(shader.fallback_source);
  EXPECT_EQ(*shader.fallback_source, "first") << "the second source does not take the first one's place";
  // The digest has to travel with its text. It covers the five characters without the terminator.
  EXPECT_EQ(shader.fallback_source_blake3, blake3_compute("first", 5));
  EXPECT_EQ(shader.source, "third");
  EXPECT_EQ(shader.source_blake3, blake3_compute("third", 5));
}

// VORL_GLSL=errors hands each failed compile and link, with its info log, to the debug-print hook, which discards
// it: nothing reaches either stream, and the logs stay the application's to read.
TEST_F(shader_objects, the_errors_flag_prints_no_failed_compile_or_link) {
  ctx.shader.current_pipeline->flags |= GLSL_DEBUG_ERRORS;
  const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER), program = gl().CreateProgram();
  // The undeclared variable makes the compile fail, and the program then cannot link with a shader
  // that did not compile, so both commands have an error to report.
  const char* source = "#version 450\nvoid main() { undeclared = 1.0; }\n";
  gl().ShaderSource(shader, 1, &source, nullptr);
  gl().AttachShader(program, shader);
  // Both streams are captured around just these two commands, and each capture ends when its text
  // is fetched below.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  gl().CompileShader(shader);
  gl().LinkProgram(program);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The buffers start zeroed, so a first character other than null means that a log was written.
  char shader_log[1024] = {}, program_log[1024] = {};
  gl().GetShaderInfoLog(shader, sizeof shader_log, nullptr, shader_log);
  gl().GetProgramInfoLog(program, sizeof program_log, nullptr, program_log);
  EXPECT_NE(shader_log[0], 0);
  EXPECT_NE(program_log[0], 0);
}

}  // namespace
}  // namespace brelind
