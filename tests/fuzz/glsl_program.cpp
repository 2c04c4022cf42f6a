// GLSL source through compile, link and a first draw. The input holds the vertex, fragment and geometry shaders,
// separated by NUL bytes; an empty one is left out. Each ends in a log and a status, never a fault.
//
// An input that begins with `generated_marker` describes a fragment shader instead, of a shape that mutating text
// seldom reaches: nesting, a chain of calls, a switch as long as the size asks, or an array that large. The rest of
// the input is the statement repeated at each step.
//
// Built with GLSL_PROGRAM_ON_LANEPIPE, the program runs on lanepipe, which compiles it to machine code, with the
// limits that lanepipe reports; otherwise on the interpreting driver.

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#ifdef GLSL_PROGRAM_ON_LANEPIPE
#include "driver_context.h"
#else
#include "fuzz_context.h"
#endif

using namespace brelind;

namespace {

#ifdef GLSL_PROGRAM_ON_LANEPIPE
// As large as the window that the interpreting driver's programs draw into.
constexpr unsigned framebuffer_width = 64, framebuffer_height = 48;

// Programs found in the shader cache would skip the compiler. A base, so that it comes before the screen.
struct without_shader_cache {
  without_shader_cache() { setenv("VORL_SHADER_CACHE_DISABLE", "1", 1); }
};

struct lanepipe_program_context : without_shader_cache, driver_context {
  lanepipe_program_context() : driver_context(driver_kind::lanepipe) {
    bind_framebuffer(framebuffer_width, framebuffer_height);
  }
};

driver_context& program_context() {
  static lanepipe_program_context context;
  return context;
}
#else
test_context& program_context() { return fuzz_context(); }
#endif

constexpr uint8_t generated_marker = 0xff;
// Beyond every driver's limits, yet quick enough that the fuzzer makes progress.
constexpr unsigned max_generated_steps = 1500;
// The statement is repeated at each step, so its length bounds the size of the shader with the steps.
constexpr size_t max_statement_bytes = 256;

enum class shape : uint8_t { nested_ifs, nested_loops, call_chain, long_switch, private_array, uniform_array, count };

constexpr char full_screen_vertex_shader[] = R"(#version 330
void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, 0, 1); })";

std::string generated_fragment_shader(fuzz_input input) {
  const shape kind = shape(input.take<uint8_t>() % uint8_t(shape::count));
  const uint32_t size = input.take<uint32_t>();
  const unsigned steps = size % (max_generated_steps + 1);
  const std::string_view rest(reinterpret_cast<const char*>(input.rest().data()), input.rest().size());
  const std::string statement =
      rest.empty() ? "v += 1.0;" : std::string(rest.substr(0, std::min(rest.find('\0'), max_statement_bytes)));

  std::string text = "#version 330\nuniform int selector;\nuniform float x;\nout vec4 color;\n";
  std::string body = "float v = x;\n";
  switch (kind) {
    case shape::nested_ifs:
    case shape::nested_loops:
      for (unsigned i = 0; i < steps; ++i)
        body += (kind == shape::nested_ifs ? "if (selector < " + std::to_string(steps - i) + ") {\n"
                                           : "for (int i" + std::to_string(i) + " = 0; i" + std::to_string(i) +
                                                 " < selector; ++i" + std::to_string(i) + ") {\n") +
                statement + "\n";
      body += std::string(steps, '}');
      break;
    case shape::call_chain:
      text += "float f0(float v) { " + statement + " return v; }\n";
      for (unsigned i = 1; i <= steps; ++i)
        text += "float f" + std::to_string(i) + "(float v) { v = f" + std::to_string(i - 1) + "(v); " + statement +
                " return v; }\n";
      body += "v = f" + std::to_string(steps) + "(v);\n";
      break;
    case shape::long_switch:
      body += "switch (selector) {\n";
      for (unsigned i = 0; i < steps; ++i)
        body += "case " + std::to_string(i) + ": " + statement + (i % 3 ? " break;\n" : "\n");
      body += "}\n";
      break;
    case shape::private_array:
    case shape::uniform_array: {
      const std::string length = std::to_string(std::max(size, 1u));
      (kind == shape::private_array ? body : text) += "float a[" + length + "];\n";
      if (kind == shape::private_array) body += "a[selector] = x;\n" + statement + "\n";
      body += "v += a[(selector + 7) % " + length + "];\n";
      break;
    }
    case shape::count: break;
  }
  return text + "void main() {\n" + body + "color = vec4(v);\n}\n";
}

void attach(GLuint program, GLenum stage, std::string_view source) {
  const GLuint shader = gl().CreateShader(stage);
  // Not terminated: the length is all there is.
  const GLchar* text = source.data();
  const GLint length = GLint(source.size());
  gl().ShaderSource(shader, 1, &text, &length);
  gl().CompileShader(shader);
  gl().AttachShader(program, shader);
  gl().DeleteShader(shader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& context = program_context();
  const GLuint program = gl().CreateProgram();
  if (size > 0 && data[0] == generated_marker) {
    attach(program, GL_VERTEX_SHADER, full_screen_vertex_shader);
    attach(program, GL_FRAGMENT_SHADER, generated_fragment_shader(fuzz_input({data + 1, size - 1})));
  } else {
    std::string_view sources(reinterpret_cast<const char*>(data), size);
    for (GLenum stage : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER}) {
      const std::string_view source = sources.substr(0, sources.find('\0'));
      sources.remove_prefix(std::min(sources.size(), source.size() + 1));
      if (!source.empty()) attach(program, stage, source);
    }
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
