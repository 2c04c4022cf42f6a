// GLSL source through compile, link and a first draw. The input holds the vertex, fragment and geometry shaders,
// separated by NUL bytes; an empty one is left out. Each ends in a log and a status, never a fault.

#include <string_view>

#include "fuzz_context.h"

using namespace brelind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_context& context = fuzz_context();
  std::string_view sources(reinterpret_cast<const char*>(data), size);
  const GLuint program = gl().CreateProgram();
  for (GLenum stage : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER}) {
    const std::string_view source = sources.substr(0, sources.find('\0'));
    sources.remove_prefix(std::min(sources.size(), source.size() + 1));
    if (source.empty()) continue;
    const GLuint shader = gl().CreateShader(stage);
    // Not terminated: the length is all there is.
    const GLchar* text = source.data();
    const GLint length = GLint(source.size());
    gl().ShaderSource(shader, 1, &text, &length);
    gl().CompileShader(shader);
    gl().AttachShader(program, shader);
    gl().DeleteShader(shader);
  }
  gl().LinkProgram(program);
  GLint linked = GL_FALSE;
  gl().GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked) {
    gl().UseProgram(program);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    gl().Finish();
    gl().UseProgram(0);
  }
  gl().DeleteProgram(program);
  context.take_error();
  return 0;
}
