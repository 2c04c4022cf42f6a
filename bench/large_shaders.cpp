// Shaders that are large in the ways an author controls: a long switch, a long chain of calls, megabytes of statements.
// Each figure should grow in step with the shader, never with its square.

#include <sys/resource.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "examples/common/headless_context.h"
#include "examples/common/program.h"
#include "measure.h"
#include "workloads.h"

namespace brelind {
namespace {

constexpr double mebibyte = 1 << 20;

// The largest resident size of the process so far; each measurement runs in a process of its own.
double peak_resident_mebibytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024.0 / mebibyte;
}

// Opaque red from the last case; the selector is 0.
std::string switch_shader(int cases) {
  std::string text =
      "#version 330 core\nuniform int selector;\nin vec2 uv;\nout vec4 color;\nvoid main() {\n"
      "  float red = 0.25;\n  switch (selector + " +
      std::to_string(cases - 1) + ") {\n";
  for (int value = 0; value < cases - 1; ++value)
    text += "    case " + std::to_string(value) + ": red = " + std::to_string(value % 7) + ".0 / 8.0; break;\n";
  text += "    case " + std::to_string(cases - 1) + ": red = 1.0; break;\n  }\n  color = vec4(red, 0, 0, 1);\n}\n";
  return text;
}

// Each function calls the one before it, and adds one to what it returns; with `branching`, after an if.
std::string call_chain_shader(int functions, bool branching = false) {
  std::string text =
      "#version 330 core\nuniform float x;\nin vec2 uv;\nout vec4 color;\n"
      "float f0(float a) { return a * 0.5; }\n";
  const std::string_view step = branching ? "(a); if (a > 100.0) a -= 1.0; return a + 1.0; }\n" : "(a) + 1.0; }\n";
  for (int i = 1; i < functions; ++i)
    text += "float f" + std::to_string(i) + "(float a) { " + (branching ? "a = f" : "return f") +
            std::to_string(i - 1) + std::string(step);
  text += "void main() { color = vec4(1.0, 0, 0, f" + std::to_string(functions - 1) + "(x) > 0.0 ? 1.0 : 0.5); }\n";
  return text;
}

// Loops of one pass, each holding the next.
std::string loop_nest_shader(int levels) {
  std::string text =
      "#version 330 core\nuniform float x;\nin vec2 uv;\nout vec4 color;\nvoid main() {\n"
      "  float v = x;\n";
  for (int i = 0; i < levels; ++i) {
    const std::string counter = "i" + std::to_string(i);
    text += "  for (int " + counter + " = 0; " + counter + " < 1; ++" + counter + ") {\n  v += 1.0;\n";
  }
  return text + std::string(levels, '}') + "\n  color = vec4(1.0, 0, 0, v > 0.0 ? 1.0 : 0.5);\n}\n";
}

// Statements in sequence, `bytes` of them.
std::string statements_shader(size_t bytes) {
  std::string text =
      "#version 330 core\nuniform float x;\nin vec2 uv;\nout vec4 color;\nvoid main() {\n"
      "  float v = x;\n";
  for (int i = 0; text.size() < bytes; ++i) text += "  v = v * 0.5 + float(" + std::to_string(i % 1000) + ");\n";
  return text + "  color = vec4(1.0, 0, 0, v > -1.0 ? 1.0 : 0.5);\n}\n";
}

bool draws_red() {
  draw_full_screen();
  unsigned char pixel[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  return pixel[0] == 255 && pixel[1] == 0 && pixel[3] == 255;
}

// Link and first draw, in seconds; a driver that cannot run the shader may refuse it instead, with a message.
double first_draw_seconds(const std::string& fragment_shader) {
  const headless_context context({.width = 4, .height = 4});
  bool right = false;
  const double seconds = seconds_of([&] {
    try {
      use_full_screen_program(fragment_shader);
      right = draws_red();
    } catch (const std::runtime_error& refusal) {
      right = std::string_view(refusal.what()).find("link") != std::string_view::npos;
    }
  });
  check_output(right, "large shader");
  return seconds;
}

double peak_mebibytes_of_first_draw(const std::string& fragment_shader) {
  const headless_context context({.width = 4, .height = 4});
  const double before = peak_resident_mebibytes();
  use_full_screen_program(fragment_shader);
  check_output(draws_red(), "large shader");
  return peak_resident_mebibytes() - before;
}

}  // namespace

double long_switch_seconds() { return first_draw_seconds(switch_shader(10000)); }
double call_chain_seconds() { return first_draw_seconds(call_chain_shader(8000)); }
double branching_call_chain_seconds() { return first_draw_seconds(call_chain_shader(8000, true)); }
double one_pass_loop_nest_seconds() { return first_draw_seconds(loop_nest_shader(900)); }
double call_chain_mebibytes() { return peak_mebibytes_of_first_draw(call_chain_shader(1000)); }
double source_megabytes_mebibytes() { return peak_mebibytes_of_first_draw(statements_shader(10 << 20)); }

}  // namespace brelind
