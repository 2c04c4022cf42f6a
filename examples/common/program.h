// Compiling and linking GLSL in the current context.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "khronos/gl_commands.h"

namespace brelind {

struct shader_source {
  GLenum stage;
  std::string_view text;
};

// Returns the shader whether or not it compiled.
GLuint compile_shader(shader_source source);
bool is_compiled(GLuint shader);
bool is_linked(GLuint program);
// The log of a shader or of a program.
std::string info_log(GLuint object);

// Throws std::runtime_error, with the log, when a shader does not compile or the program does not link.
GLuint build_program(std::initializer_list<shader_source> sources);

}  // namespace brelind
