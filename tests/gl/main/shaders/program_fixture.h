// Compiles and links GLSL through the GL entry points, for the tests of programs, uniforms and resources.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/gl/test_context.h"

namespace brelind {

struct program_test : testing::Test {
  explicit program_test(gl_api api = gl_api::core, unsigned version = 0) : context({.api = api}, version) {}

  GLuint compile(GLenum type, const std::string& source) {
    const GLuint shader = gl().CreateShader(type);
    const char* text = source.c_str();
    gl().ShaderSource(shader, 1, &text, nullptr);
    gl().CompileShader(shader);
    GLint status = 0;
    gl().GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    EXPECT_TRUE(status) << info_log(shader, false);
    return shader;
  }

  // Links the sources, given as pairs of type and text; reports a failure, which the caller may expect.
  GLuint link(const std::vector<std::pair<GLenum, std::string>>& sources, bool expect_success = true) {
    const GLuint program = gl().CreateProgram();
    for (const auto& [type, source] : sources) {
      const GLuint shader = compile(type, source);
      gl().AttachShader(program, shader);
      gl().DeleteShader(shader);
    }
    gl().LinkProgram(program);
    EXPECT_EQ(linked(program), expect_success) << info_log(program, true);
    return program;
  }

  bool linked(GLuint program) {
    GLint status = 0;
    gl().GetProgramiv(program, GL_LINK_STATUS, &status);
    return status;
  }

  std::string info_log(GLuint object, bool is_program) {
    char text[4096] = {};
    (is_program ? gl().GetProgramInfoLog : gl().GetShaderInfoLog)(object, sizeof text, nullptr, text);
    return text;
  }

  test_context context;
  gl_context& ctx = current_context();
};

inline const std::string passthrough_vertex = R"(#version 450
layout(location = 0) in vec4 position;
void main() { gl_Position = position; }
)";

}  // namespace brelind
