/*
 * Wraps GLSL compilation and linking: compile_shader and the status queries leave failures to the
 * caller, while build_program checks each stage and the link and throws with the log.
 */
#include "examples/common/program.h"

#include <stdexcept>

namespace brelind {
namespace {

GLint query(void (*get)(GLuint, GLenum, GLint*), GLuint object, GLenum name) {
  GLint value = 0;
  get(object, name, &value);
  return value;
}

}  // namespace

GLuint compile_shader(shader_source source) {
  const GLuint shader = glCreateShader(source.stage);
  const GLchar* text = source.text.data();
  // The view need not end in a null character, so GL is given its length.
  const GLint length = source.text.size();
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  return shader;
}

bool is_compiled(GLuint shader) { return query(glGetShaderiv, shader, GL_COMPILE_STATUS); }

bool is_linked(GLuint program) { return query(glGetProgramiv, program, GL_LINK_STATUS); }

std::string info_log(GLuint object) {
  const bool is_shader = glIsShader(object);
  // GL's length includes the terminating null, but the length written back does not, so a reported
  // 10 ends as a string of 9.
  std::string log(query(is_shader ? glGetShaderiv : glGetProgramiv, object, GL_INFO_LOG_LENGTH), '\0');
  GLsizei length = 0;
  (is_shader ? glGetShaderInfoLog : glGetProgramInfoLog)(object, log.size(), &length, log.data());
  log.resize(length);
  return log;
}

GLuint build_program(std::initializer_list<shader_source> sources) {
  const GLuint program = glCreateProgram();
  for (const shader_source& source : sources) {
    const GLuint shader = compile_shader(source);
    if (!is_compiled(shader)) throw std::runtime_error("a shader does not compile: " + info_log(shader));
    glAttachShader(program, shader);
    // An attached shader is only marked for deletion and stays usable for the link.
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  if (!is_linked(program)) throw std::runtime_error("the program does not link: " + info_log(program));
  return program;
}

}  // namespace brelind
