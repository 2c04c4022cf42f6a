// Compiles and links GLSL through the GL entry points, for the tests of programs, uniforms and resources.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gl/state_tracker/draw.h"
#include "support/gl/test_context.h"

namespace brelind {

struct program_test : testing::Test {
  explicit program_test(gl_api api = gl_api::core, unsigned version = 0) : context({.api = api}, version) {}
  explicit program_test(const context_settings& settings) : context(settings) {}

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

  // A shader made from a SPIR-V module and specialised at "main".
  GLuint specialized_shader(GLenum type, const std::vector<uint32_t>& words) {
    EXPECT_FALSE(words.empty());
    const GLuint shader = gl().CreateShader(type);
    gl().ShaderBinary(1, &shader, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * 4));
    gl().SpecializeShader(shader, "main", 0, nullptr, nullptr);
    return shader;
  }

  // A program of the one shader of a SPIR-V module; reports a failed link.
  GLuint link_module(GLenum type, const std::vector<uint32_t>& words) {
    const GLuint shader = specialized_shader(type, words);
    const GLuint program = gl().CreateProgram();
    gl().AttachShader(program, shader);
    gl().DeleteShader(shader);
    gl().LinkProgram(program);
    EXPECT_TRUE(linked(program)) << info_log(program, true);
    return program;
  }

  // From here on `messages` collects the texts of the errors, without the errors' names, and `last_message` holds
  // the last of them.
  void keep_messages() {
    gl().Enable(GL_DEBUG_OUTPUT);
    gl().DebugMessageCallback(
        [](GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* text, const void* data) {
          program_test& test = *static_cast<program_test*>(const_cast<void*>(data));
          const std::string message = text;
          const size_t at = message.find(" in ");
          test.last_message = at == message.npos ? message : message.substr(at + 4);
          test.messages.push_back(test.last_message);
        },
        this);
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

  // A new vertex array and a buffer of these floats, both bound; gives the buffer's name.
  GLuint bind_vertex_buffer(std::span<const float> data) {
    GLuint vao = 0, buffer = 0;
    gl().GenVertexArrays(1, &vao);
    gl().BindVertexArray(vao);
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size_bytes()), data.data(), GL_STATIC_DRAW);
    return buffer;
  }

  // Draws a triangle over a 16 by 16 renderbuffer, and reads a pixel.
  std::array<uint8_t, 4> draw_and_read() {
    bind_drawing_window(16);
    const float triangle[] = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
    bind_vertex_buffer(triangle);
    gl().VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl().EnableVertexAttribArray(0);
    gl().ClearColor(0, 0, 0, 1);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    std::array<uint8_t, 4> pixel{};
    gl().ReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
  }
  test_context context;
  gl_context& ctx = current_context();
  std::string last_message;
  std::vector<std::string> messages;
};

inline const std::string passthrough_vertex = R"(#version 450
layout(location = 0) in vec4 position;
void main() { gl_Position = position; }
)";

}  // namespace brelind
