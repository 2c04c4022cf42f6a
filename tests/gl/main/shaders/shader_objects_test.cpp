#include <gtest/gtest.h>

#include <string>

#include "compiler/glsl/parse/context.h"
#include "compiler/program/shader_program.h"
#include "gl/main/shaders/shader_lookup.h"
#include "support/gl/test_context.h"
#include "util/hash/digest.h"

namespace brelind {
namespace {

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

  GLint status = 0;
  gl().GetShaderiv(shader, GL_DELETE_STATUS, &status);
  EXPECT_EQ(status, GL_TRUE);
  EXPECT_TRUE(gl().IsShader(shader));

  gl().DetachShader(program, shader);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_FALSE(gl().IsShader(shader)) << "the last reference takes the name";
  gl().DeleteProgram(program);
  EXPECT_FALSE(gl().IsProgram(program));
}

TEST_F(shader_objects, names_of_the_wrong_kind_are_refused) {
  const GLuint program = gl().CreateProgram();
  const GLuint vertex = gl().CreateShader(GL_VERTEX_SHADER);
  const GLuint other_vertex = gl().CreateShader(GL_VERTEX_SHADER);
  const GLuint unattached = gl().CreateShader(GL_FRAGMENT_SHADER);
  const auto error_of = [&](auto command, auto... arguments) {
    command(arguments...);
    return context.take_error();
  };
  const auto& api = gl();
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
  GLsizei count = -1;
  gl().GetAttachedShaders(program, 0, &count, names);
  EXPECT_EQ(count, 0);
  gl().GetAttachedShaders(program, 4, &count, names);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(names[0], vertex);
  EXPECT_EQ(names[1], other_vertex);
  EXPECT_EQ(error_of(api.GetAttachedShaders, program, -1, &count, names), GL_INVALID_VALUE);
}

TEST(shader_objects_es, one_shader_per_stage) {
  test_context context(gl_api::es2, 32);
  const GLuint program = gl().CreateProgram();
  gl().AttachShader(program, gl().CreateShader(GL_VERTEX_SHADER));
  gl().AttachShader(program, gl().CreateShader(GL_VERTEX_SHADER));
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
}

TEST(shader_objects_versions, geometry_shaders_need_version_3_2_or_the_extension) {
  test_context old_context({.api = gl_api::compat}, 31);
  old_context.ctx.extensions[gl_extension::OES_geometry_shader] = false;
  EXPECT_EQ(gl().CreateShader(GL_GEOMETRY_SHADER), 0u);
  EXPECT_EQ(old_context.take_error(), GL_INVALID_ENUM);
}

// A compile that the shader cache let skip stands for its source until the link compiles it.
TEST_F(shader_objects, a_skipped_compile_keeps_the_source_that_it_stood_for) {
  const GLuint name = gl().CreateShader(GL_FRAGMENT_SHADER);
  const auto set_source = [&](const char* text) { gl().ShaderSource(name, 1, &text, nullptr); };
  set_source("first");
  shader_object& shader = *lookup_shader(ctx, name);
  shader.compile_status = shader_compile_status::skipped;
  GLint status = 0;
  gl().GetShaderiv(name, GL_COMPILE_STATUS, &status);
  EXPECT_EQ(status, GL_TRUE) << "a skipped compile counts as compiled";

  set_source("second");
  set_source("third");
  ASSERT_TRUE(shader.fallback_source);
  EXPECT_EQ(*shader.fallback_source, "first") << "the second source does not take the first one's place";
  EXPECT_EQ(shader.fallback_source_blake3, blake3_compute("first", 5));
  EXPECT_EQ(shader.source, "third");
  EXPECT_EQ(shader.source_blake3, blake3_compute("third", 5));
}

// VORL_GLSL=errors sends the info log of each failed compile and link to the log.
TEST_F(shader_objects, the_errors_flag_logs_failed_compiles_and_links) {
  ctx.shader.current_pipeline->flags |= GLSL_DEBUG_ERRORS;
  const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER), program = gl().CreateProgram();
  const char* source = "#version 450\nvoid main() { undeclared = 1.0; }\n";
  gl().ShaderSource(shader, 1, &source, nullptr);
  gl().AttachShader(program, shader);
  testing::internal::CaptureStderr();
  gl().CompileShader(shader);
  gl().LinkProgram(program);
  const std::string log = testing::internal::GetCapturedStderr();

  char shader_log[1024] = {}, program_log[1024] = {};
  gl().GetShaderInfoLog(shader, sizeof shader_log, nullptr, shader_log);
  gl().GetProgramInfoLog(program, sizeof program_log, nullptr, program_log);
  ASSERT_NE(shader_log[0], 0);
  ASSERT_NE(program_log[0], 0);
  EXPECT_NE(log.find("Error compiling shader " + std::to_string(shader) + ":\n" + shader_log), log.npos) << log;
  EXPECT_NE(log.find("Error linking program " + std::to_string(program) + ":\n" + program_log), log.npos) << log;
}

}  // namespace
}  // namespace brelind
