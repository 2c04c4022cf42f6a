// Shaders that a hostile or careless application might give, compiled and linked through our EGL on each rasteriser.
// Each runs in a process of its own under a watch on its time and resident memory, since a shader whose cost grows
// without bound would otherwise take the machine with it: a shader is refused with a log, or drawn, within bounds.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "contexts.h"
#include "examples/common/program.h"
#include "support/main/fresh_process.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

struct bounds {
  std::chrono::seconds time;
  size_t resident_bytes;
};

// What any one of these shaders may cost, with the context and the JIT around it, in an optimised build: processor
// time of the whole process, which a machine that runs every test at once does not stretch as it does the wall clock.
// The thread sanitiser's instrumented compiler is several times slower and larger, the address sanitiser's about
// twice as slow.
constexpr unsigned sanitiser_factor = __has_feature(thread_sanitizer) ? 4 : 1;
constexpr unsigned sanitiser_time_factor = __has_feature(thread_sanitizer)    ? 4
                                           : __has_feature(address_sanitizer) ? 3
                                                                              : 1;
constexpr bounds shader_bounds = {.time = std::chrono::seconds(20 * sanitiser_time_factor),
                                  .resident_bytes = sanitiser_factor * (size_t(1) << 30)};

// The resident size of this process, from /proc/self/statm (its second field counts pages).
size_t resident_bytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  unsigned long total = 0, resident = 0;
  if (length <= 0 || std::sscanf(text, "%lu %lu", &total, &resident) != 2) return 0;
  return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// The processor time that every thread of this process has spent.
std::chrono::nanoseconds processor_time() {
  timespec spent{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

// Runs `check` in a fresh process, which ends at once with a message when it passes the bounds. A shader that hangs
// without spending time is left to the test's own timeout.
template <class Check>
void expect_within_bounds(Check check, bounds limit = shader_bounds) {
  expect_in_fresh_process({}, [&] {
    std::thread([limit] {
      const std::chrono::nanoseconds start = processor_time();
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const char* passed = processor_time() - start > limit.time     ? "time"
                             : resident_bytes() > limit.resident_bytes ? "memory"
                                                                       : nullptr;
        if (passed) {
          std::fprintf(stderr, "the shader passed its bound of %s\n", passed);
          _exit(EXIT_FAILURE);
        }
      }
    }).detach();
    return check();
  });
}

GLuint linked_program(std::initializer_list<GLuint> shaders) {
  const GLuint program = glCreateProgram();
  for (GLuint shader : shaders) glAttachShader(program, shader);
  glLinkProgram(program);
  return program;
}

// A shader made from a SPIR-V module, specialised at "main".
GLuint specialized_shader(GLenum kind, const std::vector<uint32_t>& words) {
  const GLuint shader = glCreateShader(kind);
  glShaderBinary(1, &shader, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * sizeof(uint32_t)));
  glSpecializeShader(shader, "main", 0, nullptr, nullptr);
  return shader;
}

// Whether the program linked, with its log on the error stream when it did not.
bool linked_or_said_why(GLuint program) {
  if (is_linked(program)) return true;
  std::fprintf(stderr, "not linked: %s\n", info_log(program).c_str());
  return false;
}

// A program of a vertex and a fragment module.
GLuint spirv_program(const std::vector<uint32_t>& vertex, const std::vector<uint32_t>& fragment) {
  return linked_program(
      {specialized_shader(GL_VERTEX_SHADER, vertex), specialized_shader(GL_FRAGMENT_SHADER, fragment)});
}

// Whether a program of the two modules is refused at link with `said` in its log, which goes to the error stream,
// and without a GL error.
bool spirv_link_refused_saying(const std::vector<uint32_t>& vertex, const std::vector<uint32_t>& fragment,
                               const std::string& said) {
  const GLuint program = spirv_program(vertex, fragment);
  const std::string log = info_log(program);
  std::fprintf(stderr, "%s\n", log.c_str());
  return !is_linked(program) && log.find(said) != std::string::npos && glGetError() == GL_NO_ERROR;
}

constexpr int target_size = 16;
constexpr rgba8 texel = {200, 100, 50, 255};

// The colour in the middle of the target after a triangle over all of it, drawn with the program and a texture of
// one texel bound to unit 0.
rgba8 drawn_with(GLuint program) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glViewport(0, 0, target_size, target_size);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  const rgba8 pixel = read_pixel(target_size / 2, target_size / 2);
  glDeleteTextures(1, &texture);
  return pixel;
}

// A triangle over the whole target, from the vertex index alone.
constexpr char covering_vertex[] = R"(#version 330
void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0); }
)";

// A shader of `kind` from its SPIR-V module, or else from its GLSL source.
GLuint shader_in_form(bool spirv, GLenum kind, const std::vector<uint32_t>& module, const std::string& source) {
  return spirv ? specialized_shader(kind, module) : compiled_shader(kind, source);
}

// The covering vertex shader, from `vertex` or from its source, linked with `fragment`.
GLuint covering_program(bool spirv, const std::vector<uint32_t>& vertex, GLuint fragment) {
  return linked_program({shader_in_form(spirv, GL_VERTEX_SHADER, vertex, covering_vertex), fragment});
}

// A fragment shader, from `module` or from `source`, linked with the covering vertex shader of the same form.
struct covering_link {
  GLuint program = 0;  // 0 when the fragment shader did not compile
  bool linked = false;
  std::string log;  // the link's, or else the compiler's
};

// The shader's log, or the link's, goes to the error stream after `heading`.
covering_link link_covering(bool spirv, const std::vector<uint32_t>& vertex, const std::vector<uint32_t>& module,
                            const std::string& source, const std::string& heading) {
  const GLuint fragment = shader_in_form(spirv, GL_FRAGMENT_SHADER, module, source);
  covering_link link;
  if (is_compiled(fragment)) {
    link.program = covering_program(spirv, vertex, fragment);
    link.linked = is_linked(link.program);
    link.log = info_log(link.program);
  } else {
    link.log = info_log(fragment);
  }
  std::fprintf(stderr, "%s%s: %s\n", heading.c_str(), link.program ? "" : ", not compiled", link.log.c_str());
  return link;
}

// The heading of a case in the error stream: its form, then what sets it apart.
std::string heading(bool spirv, const std::string& what) { return (spirv ? "SPIR-V, " : "GLSL, ") + what; }

// The same for a row of a structure tree's depth and array elements.
template <class Row>
std::string depth_and_elements(bool spirv, const Row& r) {
  return heading(spirv, "depth " + std::to_string(r.depth) + ", " + std::to_string(r.elements) + " elements");
}

class hostile_shaders : public each_driver {
 protected:
  // Each case is one context's compile in a process of its own, which the release and address-sanitiser runs check;
  // under the thread sanitiser they took half an hour of its stage on a busy machine and watch no thread of interest.
  void SetUp() override {
    if (__has_feature(thread_sanitizer)) GTEST_SKIP() << "compile-bound cases, run without the thread sanitiser";
    each_driver::SetUp();
  }
  // Runs `check` as expect_within_bounds does, with a pbuffer context of the case's own made current for it.
  template <class Check>
  void expect_within_bounds_on_a_pbuffer(Check check, bounds limit = shader_bounds) {
    expect_within_bounds(
        [&] {
          make_current_on_pbuffer(target_size);
          return !HasFatalFailure() && check();
        },
        limit);
  }
  // Asked of a context that is released again, since each case makes its own in a process of its own.
  bool context_takes_spirv() {
    make_current_on_pbuffer(target_size);
    const bool takes = !HasFatalFailure() && has_extension("GL_ARB_gl_spirv");
    release_pbuffer_context();
    return takes;
  }
};

// A module without names is valid: its sampler takes the unit that its binding gives, as a named one does.
TEST_P(hostile_shaders, a_spirv_sampler_without_a_name_is_drawn) {
  const std::vector<uint32_t> vertex = spirv_optimized(glslang_module("vert", covering_vertex), "--strip-debug");
  const std::vector<uint32_t> fragment = spirv_optimized(glslang_module("frag", R"(#version 450
layout(binding = 0) uniform sampler2D image;
layout(location = 0) out vec4 color;
void main() { color = texture(image, vec2(0.5)); }
)"),
                                                         "--strip-debug");
  ASSERT_FALSE(vertex.empty() || fragment.empty());
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  if (!takes_spirv) GTEST_SKIP() << "no SPIR-V shaders";
  expect_within_bounds_on_a_pbuffer([&] {
    const GLuint program = spirv_program(vertex, fragment);
    if (!linked_or_said_why(program)) return false;
    return drawn_with(program) == texel && glGetError() == GL_NO_ERROR;
  });
}

// A vertex input past the last attribute that a context has can be fed by no vertex array: the link says so.
TEST_P(hostile_shaders, a_spirv_vertex_input_past_the_attributes_is_refused_at_link) {
  struct row {
    const char* input;
    const char* said;  // in the log
  } const rows[] = {{"layout(location = 23) in vec4 position;", "at location 23"},
                    {"layout(location = 14) in mat4 frame;\n#define position frame[3]", "at location 14 takes 4"}};
  const std::vector<uint32_t> fragment = glslang_module("frag", R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0); }
)");
  ASSERT_FALSE(fragment.empty());
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  if (!takes_spirv) GTEST_SKIP() << "no SPIR-V shaders";
  for (const row& r : rows) {
    const std::vector<uint32_t> vertex =
        glslang_module("vert", std::string("#version 450\n") + r.input + "\nvoid main() { gl_Position = position; }\n");
    ASSERT_FALSE(vertex.empty());
    expect_within_bounds_on_a_pbuffer([&] {
      std::fprintf(stderr, "%s: ", r.input);
      return spirv_link_refused_saying(vertex, fragment, r.said);
    });
  }
}

// The locations that a context gives its varyings and colour outputs.
struct interface_locations {
  int vertex_outputs, fragment_inputs, colour_outputs;
};

interface_locations locations_of_context() {
  GLint vertex_outputs = 0, fragment_inputs = 0, colour_outputs = 0;
  glGetIntegerv(GL_MAX_VERTEX_OUTPUT_COMPONENTS, &vertex_outputs);
  glGetIntegerv(GL_MAX_FRAGMENT_INPUT_COMPONENTS, &fragment_inputs);
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &colour_outputs);
  constexpr int components_per_location = 4;
  return {vertex_outputs / components_per_location, fragment_inputs / components_per_location, colour_outputs};
}

// A vertex stage covering the target that declares `outputs` and runs `body`, and a fragment stage that declares
// `interface` and writes `colour` from it.
std::vector<uint32_t> covering_vertex_with(const std::string& outputs, const std::string& body) {
  return glslang_module("vert", "#version 450\n" + outputs +
                                    "\nvoid main() {\n  gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, "
                                    "float(gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0);\n  " +
                                    body + "\n}\n");
}

std::vector<uint32_t> fragment_with(const std::string& interface, const std::string& colour) {
  return glslang_module("frag", "#version 450\n" + interface + "\nvoid main() { " + colour + " }\n");
}

// Varyings and colour outputs at locations past those that the context gives them are refused at link with a log
// that names them, in each stage and whether the variable starts past the last location or runs past it; at the last
// locations they link and draw.
TEST_P(hostile_shaders, spirv_varyings_and_colour_outputs_are_refused_past_their_locations_and_drawn_at_the_last) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(target_size));
  const bool takes_spirv = has_extension("GL_ARB_gl_spirv");
  const interface_locations limits = locations_of_context();
  release_pbuffer_context();
  if (!takes_spirv) GTEST_SKIP() << "no SPIR-V shaders";
  constexpr int far_varying = 40, far_colour = 23;
  ASSERT_LE(limits.vertex_outputs, far_varying);
  ASSERT_LE(limits.fragment_inputs, far_varying);
  ASSERT_LE(limits.colour_outputs, far_colour);
  const std::string plain_colour = "layout(location = 0) out vec4 color;";
  const auto at = [](int location) { return "layout(location = " + std::to_string(location) + ") "; };
  struct row {
    std::string vertex_outputs, vertex_body, fragment_interface, fragment_body;
    std::string said;  // in the log
  } const rows[] = {
      {"", "", at(far_colour) + "out vec4 color;", "color = vec4(1.0);",
       "fragment shader output `color' at location 23"},
      {at(far_varying) + "out vec4 v;", "v = vec4(1.0);", plain_colour, "color = vec4(1.0);",
       "vertex shader output `v' at location 40"},
      {"", "", at(far_varying) + "in vec4 v;\n" + plain_colour, "color = v;",
       "fragment shader input `v' at location 40"},
      {at(limits.vertex_outputs - 2) + "out vec4 v[3];", "v[2] = vec4(1.0);", plain_colour, "color = vec4(1.0);",
       "vertex shader output `v' at location " + std::to_string(limits.vertex_outputs - 2) + " takes 3"},
      {"", "", at(limits.fragment_inputs - 3) + "in mat4 m;\n" + plain_colour, "color = m[3];",
       "fragment shader input `m' at location " + std::to_string(limits.fragment_inputs - 3) + " takes 4"},
      {"", "", at(limits.colour_outputs - 1) + "out vec4 color[2];", "color[1] = vec4(1.0);",
       "fragment shader output `color' at location " + std::to_string(limits.colour_outputs - 1) + " takes 2"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.said);
    const std::vector<uint32_t> vertex = covering_vertex_with(r.vertex_outputs, r.vertex_body);
    const std::vector<uint32_t> fragment = fragment_with(r.fragment_interface, r.fragment_body);
    ASSERT_FALSE(vertex.empty() || fragment.empty());
    expect_within_bounds_on_a_pbuffer([&] { return spirv_link_refused_saying(vertex, fragment, r.said); });
  }

  // A varying at the last location of both stages, beside a colour output at the last location.
  const std::string last_varying =
      "layout(location = " + std::to_string(std::min(limits.vertex_outputs, limits.fragment_inputs) - 1) + ") ";
  const std::vector<uint32_t> vertex =
      covering_vertex_with(last_varying + "out vec4 v;", "v = vec4(51.0, 102.0, 153.0, 255.0) / 255.0;");
  const std::vector<uint32_t> fragment =
      fragment_with(last_varying + "in vec4 v;\nlayout(location = 0) out vec4 color;\nlayout(location = " +
                        std::to_string(limits.colour_outputs - 1) + ") out vec4 last;",
                    "color = v; last = v;");
  ASSERT_FALSE(vertex.empty() || fragment.empty());
  expect_within_bounds_on_a_pbuffer([&] {
    const GLuint program = spirv_program(vertex, fragment);
    if (!linked_or_said_why(program)) return false;
    constexpr rgba8 expected = {51, 102, 153, 255};
    const rgba8 pixel = drawn_with(program);
    std::fprintf(stderr, "drawn %d %d %d %d\n", pixel.r, pixel.g, pixel.b, pixel.a);
    return pixel == expected && glGetError() == GL_NO_ERROR;
  });
}

// A module whose opcode at `at` is changed, its length kept, as in a damaged file.
std::vector<uint32_t> with_opcode_at(std::vector<uint32_t> words, size_t at, spv_op opcode) {
  words[at] = (words[at] & 0xffff0000) | uint32_t(opcode);
  return words;
}

// glSpecializeShader refuses a module that hides its entry point behind an instruction out of place, and says why in
// the shader's log.
TEST_P(hostile_shaders, a_refused_spirv_module_says_why) {
  const std::vector<uint32_t> fragment = glslang_module("frag", R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0); }
)");
  ASSERT_GT(fragment.size(), spirv_header_words);
  // The first instruction is OpCapability Shader, of two words, as an OpLabel is.
  ASSERT_EQ(spv_op(fragment[spirv_header_words] & 0xffff), spv_op::OpCapability);
  const std::vector<uint32_t> hidden_entry = with_opcode_at(fragment, spirv_header_words, spv_op::OpLabel);
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(target_size));
  if (!has_extension("GL_ARB_gl_spirv")) GTEST_SKIP() << "no SPIR-V shaders";
  const GLuint shader = specialized_shader(GL_FRAGMENT_SHADER, hidden_entry);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE));
  EXPECT_FALSE(is_compiled(shader));
  EXPECT_NE(info_log(shader).find("Entry point not found"), std::string::npos) << info_log(shader);
}

// Each OpVariable of a vertex module turned by one word into an OpConstantNull that keeps the variable's four words,
// as a fuzzer finds: glSpecializeShader refuses it for its length and says so, before anything takes the extra word
// for an operand or the constant for a variable.
TEST_P(hostile_shaders, a_spirv_instruction_longer_than_its_opcode_takes_is_refused_at_specialization) {
  const std::vector<uint32_t> vertex = covering_vertex_with("layout(location = 0) out vec4 v;", "v = vec4(1.0);");
  ASSERT_FALSE(vertex.empty());
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  if (!takes_spirv) GTEST_SKIP() << "no SPIR-V shaders";
  unsigned mutants = 0;
  for (size_t at = spirv_header_words; at < vertex.size() && vertex[at] >> 16; at += vertex[at] >> 16) {
    if (spv_op(vertex[at] & 0xffff) != spv_op::OpVariable || vertex[at] >> 16 != 4) continue;
    ++mutants;
    const std::vector<uint32_t> mutant = with_opcode_at(vertex, at, spv_op::OpConstantNull);
    expect_within_bounds_on_a_pbuffer([&] {
      const GLuint shader = specialized_shader(GL_VERTEX_SHADER, mutant);
      const GLenum error = glGetError();
      const std::string log = info_log(shader);
      std::fprintf(stderr, "%s\n", log.c_str());
      const GLuint program = linked_program({shader, compiled_shader(GL_FRAGMENT_SHADER, R"(#version 330
out vec4 color;
void main() { color = vec4(1.0); }
)")});
      return error == GL_INVALID_VALUE && !is_compiled(shader) &&
             log.find("SpvOpConstantNull takes exactly 3 words, not 4") != std::string::npos && !is_linked(program);
    });
  }
  EXPECT_GE(mutants, 2u);  // the output and gl_PerVertex
}

// The module with the value of its first decoration `decoration` of `from` made `to`.
std::vector<uint32_t> with_decoration_value(std::vector<uint32_t> words, spv_decoration decoration, uint32_t from,
                                            uint32_t to) {
  // OpDecorate: the target, the decoration and its value.
  constexpr unsigned decoration_word = 2, value_word = 3;
  for (size_t at = spirv_header_words; at < words.size() && words[at] >> 16; at += words[at] >> 16)
    if (spv_op(words[at] & 0xffff) == spv_op::OpDecorate && words[at] >> 16 > value_word &&
        words[at + decoration_word] == word(decoration) && words[at + value_word] == from) {
      words[at + value_word] = to;
      return words;
    }
  ADD_FAILURE() << "no such decoration";
  return words;
}

// A module's bindings are outside input, and GLSL's compiler would refuse them past the context's binding points: a
// sampler past the texture units, or a storage block past the storage bindings, is refused at link with a log, before
// a draw indexes the context's units by them.
TEST_P(hostile_shaders, spirv_bindings_past_the_context_binding_points_are_refused_at_link) {
  const std::vector<uint32_t> sampling = fragment_with(R"(layout(binding = 0) uniform sampler2D image;
layout(location = 0) out vec4 color;)",
                                                       "color = texture(image, vec2(0.5));");
  const std::vector<uint32_t> storing = fragment_with(R"(layout(std430, binding = 0) buffer block { vec4 value; };
layout(location = 0) out vec4 color;)",
                                                      "color = value;");
  const std::vector<uint32_t> vertex = glslang_module("vert", covering_vertex);
  ASSERT_FALSE(sampling.empty() || storing.empty() || vertex.empty());
  struct row {
    const std::vector<uint32_t>& fragment;
    uint32_t binding;
    const char* said;  // in the log
  } const rows[] = {
      {sampling, 200, "fragment shader sampler `image' at binding 200"},
      {sampling, 1000, "fragment shader sampler `image' at binding 1000"},
      {sampling, (1u << 31) - 1, "fragment shader sampler `image' at binding 2147483647"},
      {storing, 134217730, "fragment shader shader storage block `block' at binding 134217730"},
  };
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  if (!takes_spirv) GTEST_SKIP() << "no SPIR-V shaders";
  for (const row& r : rows) {
    const std::vector<uint32_t> fragment = with_decoration_value(r.fragment, spv_decoration::Binding, 0, r.binding);
    expect_within_bounds_on_a_pbuffer([&] { return spirv_link_refused_saying(vertex, fragment, r.said); });
  }
}

// A vertex module whose gl_PerVertex block has a plain member among its built-ins, as no front end makes it: the
// link refuses it with a log that names the block, with the GL thread and without.
TEST_P(hostile_shaders, a_spirv_block_of_built_in_and_plain_members_is_refused_at_link) {
  std::vector<uint32_t> vertex = glslang_module("vert", covering_vertex);
  const std::vector<uint32_t> fragment = fragment_with("layout(location = 0) out vec4 color;", "color = vec4(1.0);");
  ASSERT_FALSE(vertex.empty() || fragment.empty());
  // OpMemberDecorate: the structure, the member, the decoration and its value. gl_PointSize becomes location 0.
  constexpr unsigned member_word = 2, decoration_word = 3, value_word = 4;
  bool changed = false;
  for (size_t at = spirv_header_words; at < vertex.size() && vertex[at] >> 16 && !changed; at += vertex[at] >> 16)
    if (spv_op(vertex[at] & 0xffff) == spv_op::OpMemberDecorate && vertex[at + member_word] == 1 &&
        vertex[at + decoration_word] == word(spv_decoration::BuiltIn)) {
      vertex[at + decoration_word] = word(spv_decoration::Location);
      vertex[at + value_word] = 0;
      changed = true;
    }
  ASSERT_TRUE(changed);
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  if (!takes_spirv) GTEST_SKIP() << "no SPIR-V shaders";
  for (const bool gl_thread : {false, true}) {
    if (gl_thread) {
      environment_.set("vorl_glthread", "true");
      environment_.set("BRELIND_GLTHREAD_ANY_SCREEN", "1");
    }
    expect_within_bounds_on_a_pbuffer(
        [&] { return spirv_link_refused_saying(vertex, fragment, "mixes built-in members with 1 that are not"); });
  }
}

// One word of a valid module changed, as a damaged file or a fuzzer has it.
struct spirv_mutant {
  size_t module, at;
  uint32_t value;
};

// Mutants of the modules, the same in every run: each changes one word past the header to a value that keeps or
// changes its opcode, its word count, a bit, or all of it, or to a small number, as ids and enumerants are.
std::vector<spirv_mutant> spirv_mutants(const std::vector<std::vector<uint32_t>>& modules, size_t count) {
  std::vector<spirv_mutant> mutants;
  uint64_t state = 0x9e3779b97f4a7c15;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  while (mutants.size() < count) {
    const size_t module = next() % modules.size();
    const std::vector<uint32_t>& words = modules[module];
    const size_t at = spirv_header_words + next() % (words.size() - spirv_header_words);
    const uint32_t word = words[at], random = uint32_t(next());
    constexpr uint32_t low_half = 0xffff;
    const uint32_t choices[] = {(word & ~low_half) | (random & 0x1ff),
                                (word & low_half) | (random % 12) << 16,
                                word ^ (1u << (random % 32)),
                                random % 16,
                                random,
                                word + 1,
                                word - 1};
    const uint32_t value = choices[next() % std::size(choices)];
    if (value != word) mutants.push_back({module, at, value});
  }
  return mutants;
}

// Valid modules, each changed one word at a time: every mutant is refused at glSpecializeShader or at the link with
// a log, or links and draws, and none faults or passes the bounds. Each batch runs in a process of its own, whose last
// line on the error stream names the mutant that it was trying. BRELIND_SPIRV_MUTANTS asks for more of them.
TEST_P(hostile_shaders, spirv_modules_changed_in_one_word_are_refused_or_drawn) {
  const std::vector<std::vector<uint32_t>> vertex_modules = {
      covering_vertex_with("layout(location = 0) out vec4 v;\nlayout(location = 1) flat out int n;",
                           "v = vec4(0.5); n = gl_VertexID;"),
      glslang_module("vert", covering_vertex),
  };
  const std::vector<std::vector<uint32_t>> fragment_modules = {
      fragment_with(R"(layout(location = 0) in vec4 v;
layout(location = 1) flat in int n;
layout(binding = 0) uniform sampler2D image;
layout(std140, binding = 1) uniform settings { vec4 tint; float weights[4]; };
layout(location = 0) out vec4 color;)",
                    "color = texture(image, v.xy) * tint * weights[n & 3];"),
      fragment_with(R"(layout(std430, binding = 0) buffer block { vec4 values[]; };
layout(location = 0) uniform int i;
layout(location = 0) out vec4 color;)",
                    "color = values[i]; values[i + 1] = vec4(gl_FragCoord.x);"),
  };
  std::vector<std::vector<uint32_t>> modules = vertex_modules;
  modules.insert(modules.end(), fragment_modules.begin(), fragment_modules.end());
  for (const std::vector<uint32_t>& module : modules) ASSERT_GT(module.size(), spirv_header_words);
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  if (!takes_spirv) GTEST_SKIP() << "no SPIR-V shaders";

  const char* asked = std::getenv("BRELIND_SPIRV_MUTANTS");
  const size_t count = asked ? std::strtoul(asked, nullptr, 10) : 300;
  const std::vector<spirv_mutant> mutants = spirv_mutants(modules, count);
  constexpr size_t batch = 100;
  for (size_t first = 0; first < mutants.size(); first += batch)
    expect_within_bounds_on_a_pbuffer([&] {
      // Buffers for the blocks of the valid modules, which mutants may move to other bindings.
      const std::vector<float> zeros(1024, 0.0f);
      GLuint buffers[2] = {};
      glGenBuffers(2, buffers);
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[0]);
      glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(zeros.size() * sizeof(float)), zeros.data(), GL_STATIC_DRAW);
      glBindBufferBase(GL_UNIFORM_BUFFER, 1, buffers[1]);
      glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(zeros.size() * sizeof(float)), zeros.data(), GL_STATIC_DRAW);
      for (size_t i = first; i < std::min(first + batch, mutants.size()); i++) {
        const spirv_mutant& m = mutants[i];
        std::fprintf(stderr, "mutant %zu: module %zu, word %zu, %#x for %#x\n", i, m.module, m.at, m.value,
                     modules[m.module][m.at]);
        std::vector<uint32_t> changed = modules[m.module];
        changed[m.at] = m.value;
        const bool is_vertex = m.module < vertex_modules.size();
        const GLuint shader = specialized_shader(is_vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, changed);
        if (!is_compiled(shader) && info_log(shader).empty()) {
          std::fprintf(stderr, "refused without a log\n");
          return false;
        }
        const GLuint partner = specialized_shader(is_vertex ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER,
                                                  is_vertex ? fragment_modules[0] : vertex_modules[0]);
        const GLuint program = linked_program({shader, partner});
        if (is_compiled(shader) && !is_linked(program) && info_log(program).empty()) {
          std::fprintf(stderr, "not linked, without a log\n");
          return false;
        }
        if (is_linked(program)) drawn_with(program);
        glDeleteProgram(program);
        glDeleteShader(shader);
        glDeleteShader(partner);
        while (glGetError() != GL_NO_ERROR) {
        }
      }
      return true;
    });
}

// Functions that each call the one below twice: inlining them all would double the code at each level. In GLSL for
// a compatibility context, or for glslang to make a SPIR-V module of.
std::string call_tree(int depth, bool spirv) {
  std::string source = std::string(spirv ? "#version 450\nlayout(location = 0) out vec4 color;\n" : "#version 120\n") +
                       "float f0(float x) { return x * 0.5 + 0.25; }\n";
  for (int level = 1; level <= depth; ++level)
    source += "float f" + std::to_string(level) + "(float x) { return f" + std::to_string(level - 1) + "(x) + f" +
              std::to_string(level - 1) + "(x + 1.0); }\n";
  return source + "void main() { " + (spirv ? "color" : "gl_FragColor") + " = vec4(vec3(f" + std::to_string(depth) +
         "(gl_FragCoord.x) * 1e-9), 1.0); }\n";
}

// A call tree that fits is linked and drawn; one whose inlined code would pass any budget is refused with a log, from
// GLSL and from SPIR-V alike.
TEST_P(hostile_shaders, a_call_tree_too_big_to_inline_is_refused) {
  struct row {
    int depth;
    bool links;
  } const rows[] = {{6, true}, {22, false}, {40, false}};
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  const std::vector<uint32_t> vertex = takes_spirv ? glslang_module("vert", covering_vertex) : std::vector<uint32_t>{};
  for (const bool spirv : {false, true}) {
    if (spirv && !takes_spirv) continue;
    for (const row& r : rows) {
      const std::vector<uint32_t> module =
          spirv ? glslang_module("frag", call_tree(r.depth, true)) : std::vector<uint32_t>{};
      ASSERT_TRUE(!spirv || !(vertex.empty() || module.empty()));
      expect_within_bounds_on_a_pbuffer([&] {
        const covering_link link = link_covering(spirv, vertex, module, call_tree(r.depth, false),
                                                 heading(spirv, "depth " + std::to_string(r.depth)));
        if (!link.program) return false;
        if (!r.links) return !link.linked && link.log.find("with its calls inlined") != std::string::npos;
        return link.linked && drawn_with(link.program).a == 255 && glGetError() == GL_NO_ERROR;
      });
    }
  }
}

// A module in which f1 of a call tree calls f2 where it called f0: the two call each other, which no OpenGL module
// may do. The link refuses it and names them, rather than inline without end.
TEST_P(hostile_shaders, a_spirv_call_cycle_is_refused_at_link) {
  std::vector<uint32_t> fragment = glslang_module("frag", call_tree(2, true));
  const std::vector<uint32_t> vertex = glslang_module("vert", covering_vertex);
  ASSERT_FALSE(vertex.empty() || fragment.empty());
  // The functions in the order of their definitions, as glslang gives them: main, f0, f1, f2.
  std::vector<uint32_t> functions;
  constexpr unsigned result_id_word = 2, callee_word = 3;
  const auto each_instruction = [&](auto visit) {
    for (size_t at = spirv_header_words; at < fragment.size() && fragment[at] >> 16; at += fragment[at] >> 16)
      visit(spv_op(fragment[at] & 0xffff), at);
  };
  each_instruction([&](spv_op op, size_t at) {
    if (op == spv_op::OpFunction) functions.push_back(fragment[at + result_id_word]);
  });
  ASSERT_EQ(functions.size(), 4u);
  size_t defined = 0;
  each_instruction([&](spv_op op, size_t at) {
    if (op == spv_op::OpFunction) ++defined;
    if (op == spv_op::OpFunctionCall && defined == 3) fragment[at + callee_word] = functions[3];
  });
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  if (!takes_spirv) GTEST_SKIP() << "no SPIR-V shaders";
  expect_within_bounds_on_a_pbuffer([&] { return spirv_link_refused_saying(vertex, fragment, "recursion"); });
}

// Structure types that each hold two of the one before: the number of their leaves doubles at each level.
std::string doubling_structures(int depth) {
  std::string source = "#version 330\nstruct s0 { float x; };\n";
  for (int level = 1; level <= depth; ++level)
    source += "struct s" + std::to_string(level) + " { s" + std::to_string(level - 1) + " a; s" +
              std::to_string(level - 1) + " b; };\n";
  return source;
}

// Declaring such types, and a variable of one, costs what their declarations hold, not what their leaves number.
TEST_P(hostile_shaders, structures_of_doubling_size_are_drawn_in_bounded_time) {
  // The first leaf of a local of the deepest type.
  std::string deep_member = "big";
  for (int level = 0; level < 22; ++level) deep_member += ".a";
  deep_member += ".x";
  struct row {
    int depth;
    std::string main;
  } const rows[] = {
      {33, "out vec4 color;\nvoid main() { color = vec4(1.0); }\n"},
      {22, "out vec4 color;\nvoid main() { s22 big; " + deep_member + " = 1.0; color = vec4(" + deep_member + "); }\n"},
  };
  for (const row& r : rows)
    expect_within_bounds_on_a_pbuffer([&] {
      const covering_link link =
          link_covering(false, {}, {}, doubling_structures(r.depth) + r.main, "depth " + std::to_string(r.depth));
      return link.linked && drawn_with(link.program) == rgba8{255, 255, 255, 255};
    });
}

// A uniform of such a type, in the default block or in a block, is counted from its declaration and refused with
// its true count or size, before anything is listed for each of its leaves; one that fits is drawn.
TEST_P(hostile_shaders, a_uniform_of_doubling_structures_is_counted_at_once) {
  struct row {
    int depth;
    std::string uniform;
    const char* said;       // in the log of a refusal
    bool samplers = false;  // leaves of sampler2D, which take locations but no components
  } const rows[] = {
      {6, "uniform s6 u;", nullptr},
      {40, "uniform s40 u;", "default uniform block components"},
      {40, "uniform s40 u[1 << 30];", "default uniform block components"},
      {40, "uniform s40 u;", "count of uniform locations > MAX_UNIFORM_LOCATIONS(1099511627776 > ", true},
      {40, "layout(std140) uniform block { s40 u; };", "Uniform block block too big (17592186044416/"},
  };
  for (const row& r : rows)
    expect_within_bounds_on_a_pbuffer([&] {
      std::string leaf = r.uniform.find('[') != std::string::npos ? "u[0]" : "u";
      for (int level = 0; level < r.depth; ++level) leaf += ".a";
      std::string types = doubling_structures(r.depth);
      if (r.samplers) types.replace(types.find("float x"), 5, "sampler2D");
      const std::string value = r.samplers ? "texture(" + leaf + ".x, vec2(0.5))" : "vec4(" + leaf + ".x)";
      const covering_link link = link_covering(
          false, {}, {}, types + r.uniform + "\nout vec4 color;\nvoid main() { color = " + value + "; }\n", r.uniform);
      if (!link.program) return false;
      if (r.said) return !link.linked && link.log.find(r.said) != std::string::npos && glGetError() == GL_NO_ERROR;
      glUseProgram(link.program);
      glUniform1f(glGetUniformLocation(link.program, (leaf + ".x").c_str()), 1.0f);
      return link.linked && drawn_with(link.program) == rgba8{255, 255, 255, 255} && glGetError() == GL_NO_ERROR;
    });
}

// A storage block of such a type lists a member for each leaf, and the standard bounds neither their number nor the
// buffer variables listed for them, though the block is small enough for a binding. Past the link's bound it is
// refused with its true count before any member is listed, from GLSL and from SPIR-V alike, and an array of blocks
// counts the members of all its elements; one of moderate depth is drawn from its buffer, and one just under the bound
// is linked within bounds whether the shader cache is on or off.
TEST_P(hostile_shaders, a_storage_block_of_doubling_structures_is_refused_by_its_member_count) {
  struct row {
    int depth;
    int elements;      // of an array of blocks; none where 0
    const char* said;  // in the log of a refusal
    bool cache_off = false;
  } const rows[] = {
      {8, 0, nullptr},        {17, 0, nullptr},
      {17, 0, nullptr, true}, {22, 0, "shader storage block `block' has too many members (4194304, at most 1048576)"},
      {12, 8, nullptr},       {12, 512, "shader storage block `block' has too many members (2097152, at most 1048576)"},
  };
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  const std::vector<uint32_t> vertex = takes_spirv ? glslang_module("vert", covering_vertex) : std::vector<uint32_t>{};
  for (const bool spirv : {false, true}) {
    if (spirv && !takes_spirv) continue;
    for (const row& r : rows) {
      std::string leaf = r.elements ? "b[0].u" : "u";
      for (int level = 0; level < r.depth; ++level) leaf += ".a";
      std::string source = doubling_structures(r.depth);
      if (spirv)
        source.replace(source.find("330"), 3, "450");
      else
        source.insert(source.find('\n') + 1, "#extension GL_ARB_shader_storage_buffer_object : require\n");
      source += std::string(spirv ? "layout(std430, binding = 0)" : "layout(std430)") + " buffer block { s" +
                std::to_string(r.depth) + " u; }" + (r.elements ? " b[" + std::to_string(r.elements) + "]" : "") +
                ";\n" + (spirv ? "layout(location = 0) " : "") + "out vec4 color;\nvoid main() { color = vec4(" + leaf +
                ".x); }\n";
      const std::vector<uint32_t> fragment = spirv ? glslang_module("frag", source) : std::vector<uint32_t>{};
      ASSERT_TRUE(!spirv || !(vertex.empty() || fragment.empty()));
      if (r.cache_off) environment_.set("VORL_SHADER_CACHE_DISABLE", "true");
      expect_within_bounds_on_a_pbuffer([&] {
        const covering_link link = link_covering(spirv, vertex, fragment, source, depth_and_elements(spirv, r));
        if (!link.program) return false;
        if (r.said) return !link.linked && link.log.find(r.said) != std::string::npos && glGetError() == GL_NO_ERROR;
        // Every leaf of the block is a float of 1.0.
        const std::vector<float> ones(size_t(1) << r.depth, 1.0f);
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
        glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(ones.size() * sizeof(float)), ones.data(), GL_STATIC_DRAW);
        return link.linked && drawn_with(link.program) == rgba8{255, 255, 255, 255} && glGetError() == GL_NO_ERROR;
      });
      environment_.unset("VORL_SHADER_CACHE_DISABLE");
    }
  }
}

// A function that takes a structure of `depth` levels by value and returns its first leaf, called with a local of
// that type: in GLSL when `spirv` is clear, else for glslang. With `elements`, each level holds an array of that many
// of the one below, rather than two. With `in_loop`, the local is copied to another before a loop and again within
// it, where the function is called, and once after it.
std::string tree_passed_by_value(int depth, int elements, bool spirv, bool in_loop = false) {
  std::string source =
      std::string(spirv ? "#version 450\nlayout(location = 0) out vec4 color;\n" : "#version 330\nout vec4 color;\n") +
      "uniform float k;\nstruct s0 { float x; };\n";
  std::string leaf = "v";
  for (int level = 1; level <= depth; ++level) {
    const std::string below = "s" + std::to_string(level - 1);
    source += "struct s" + std::to_string(level) + " { " +
              (elements ? below + " a[" + std::to_string(elements) + "];" : below + " a; " + below + " b;") + " };\n";
    leaf += elements ? ".a[0]" : ".a";
  }
  const std::string type = "s" + std::to_string(depth);
  if (spirv) source.replace(source.find("uniform float k;"), 16, "layout(location = 0) uniform float k;");
  source += "float g(" + type + " v) { return " + leaf + ".x; }\nvoid main() { " + type + " t; t" + leaf.substr(1) +
            ".x = k; ";
  if (!in_loop) return source + "color = vec4(g(t)); }\n";
  return source + type +
         " u = t; float sum = 0.0; for (int n = 0; n < int(k); ++n) { u = t; sum += g(u); } color = vec4(sum * g(u)); "
         "}\n";
}

// Passing a structure by value copies each of its leaves, which a tree of shared types makes more numerous than its
// declarations: one whose copies fit the inlining budget is drawn, and one whose copies would pass it is refused with
// a log, within bounds.
TEST_P(hostile_shaders, a_structure_tree_passed_by_value_is_drawn_or_refused_in_bounded_time) {
  struct row {
    int depth, elements;
    bool links, in_loop = false;
  } const rows[] = {{8, 0, true},        {12, 0, true},  {13, 0, true},  {14, 0, true}, {15, 0, true},   {16, 0, true},
                    {14, 0, true, true}, {18, 0, false}, {40, 0, false}, {3, 40, true}, {6, 1000, false}};
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  const std::vector<uint32_t> vertex = takes_spirv ? glslang_module("vert", covering_vertex) : std::vector<uint32_t>{};
  for (const bool spirv : {false, true}) {
    if (spirv && !takes_spirv) continue;
    for (const row& r : rows) {
      // glslang itself takes time that doubles with each level, and past a dozen writes instructions too long.
      if (spirv && (r.depth > 12 || r.elements)) continue;
      const std::string source = tree_passed_by_value(r.depth, r.elements, spirv, r.in_loop);
      const std::vector<uint32_t> module = spirv ? glslang_module("frag", source) : std::vector<uint32_t>{};
      ASSERT_TRUE(!spirv || !(vertex.empty() || module.empty()));
      expect_within_bounds_on_a_pbuffer([&] {
        const covering_link link = link_covering(spirv, vertex, module, source, depth_and_elements(spirv, r));
        if (!link.program) return false;
        if (!r.links)
          return !link.linked && link.log.find("with its calls inlined") != std::string::npos &&
                 glGetError() == GL_NO_ERROR;
        glUseProgram(link.program);
        glUniform1f(spirv ? 0 : glGetUniformLocation(link.program, "k"), 1.0f);
        return link.linked && drawn_with(link.program) == rgba8{255, 255, 255, 255} && glGetError() == GL_NO_ERROR;
      });
    }
  }
}

// The explicit offsets of a SPIR-V module are outside input, and members that overlap keep a uniform block of such a
// type within the size of a binding however many members it lists: it is refused by its member count as well.
TEST_P(hostile_shaders, a_spirv_uniform_block_of_overlapping_doubling_structures_is_refused_by_its_member_count) {
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  if (!takes_spirv) GTEST_SKIP() << "no SPIR-V shaders";
  constexpr int depth = 22;
  std::string leaf = "u";
  for (int level = 0; level < depth; ++level) leaf += ".a";
  std::string source = doubling_structures(depth);
  source.replace(source.find("330"), 3, "450");
  source += "layout(std140, binding = 0) uniform block { s" + std::to_string(depth) +
            " u; };\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(" + leaf + ".x); }\n";
  const std::vector<uint32_t> vertex = glslang_module("vert", covering_vertex);
  std::vector<uint32_t> fragment = glslang_module("frag", source);
  ASSERT_FALSE(vertex.empty() || fragment.empty());
  // OpMemberDecorate: the structure, the member, the decoration and its value.
  constexpr unsigned decoration_word = 3, offset_word = 4;
  unsigned moved = 0;
  for (size_t at = spirv_header_words; at < fragment.size() && fragment[at] >> 16; at += fragment[at] >> 16)
    if (spv_op(fragment[at] & 0xffff) == spv_op::OpMemberDecorate &&
        fragment[at + decoration_word] == word(spv_decoration::Offset) && fragment[at + offset_word] != 0) {
      fragment[at + offset_word] = 0;
      ++moved;
    }
  ASSERT_EQ(moved, unsigned(depth));  // the second member of each structure
  expect_within_bounds_on_a_pbuffer([&] {
    return spirv_link_refused_saying(vertex, fragment,
                                     "uniform block `block' has too many members (4194304, at most 1048576)");
  });
}

// The size of a block is reckoned without wrapping, and a block too big for a buffer binding is refused before
// anything of its size is made: from its layout in GLSL, from its explicit offsets and strides in SPIR-V.
TEST_P(hostile_shaders, a_uniform_block_too_big_is_refused_with_its_true_size) {
  struct row {
    long elements;
    const char* size;  // in the log, in bytes
  } const rows[] = {{long(1) << 11, nullptr},
                    {long(1) << 27, "2147483664"},
                    {long(1) << 28, "4294967312"},
                    {(long(1) << 31) - 1, "34359738368"}};
  bool takes_spirv = false;
  ASSERT_NO_FATAL_FAILURE(takes_spirv = context_takes_spirv());
  const std::vector<uint32_t> vertex = takes_spirv ? glslang_module("vert", covering_vertex) : std::vector<uint32_t>{};
  for (const bool spirv : {false, true}) {
    if (spirv && !takes_spirv) continue;
    for (const row& r : rows) {
      const std::string source =
          std::string(spirv ? "#version 450\nlayout(std140, binding = 0)" : "#version 330\nlayout(std140)") +
          " uniform block { vec4 k; float w[" + std::to_string(r.elements) + "]; };\n" +
          (spirv ? "layout(location = 0) " : "") + "uniform int i;\n" + (spirv ? "layout(location = 0) " : "") +
          "out vec4 color;\nvoid main() { color = k * w[i]; }\n";
      const std::vector<uint32_t> fragment = spirv ? glslang_module("frag", source) : std::vector<uint32_t>{};
      ASSERT_TRUE(!spirv || !(vertex.empty() || fragment.empty()));
      expect_within_bounds_on_a_pbuffer([&] {
        const covering_link link =
            link_covering(spirv, vertex, fragment, source, heading(spirv, std::to_string(r.elements) + " elements"));
        if (!link.program) return false;
        if (r.size) return !link.linked && link.log.find(r.size) != std::string::npos;
        GLint size = 0;
        glGetActiveUniformBlockiv(link.program, 0, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        return link.linked && size == 16 + 16 * r.elements;
      });
    }
  }
}

// Memory that declarations ask for is summed without wrapping, so that arrays at or past 2^32 bytes of private,
// shared or storage memory are refused with a log rather than linked with room for nothing; shared memory that fits
// holds what is written to it. A driver that says why it refuses a compute shader says so in the log.
TEST_P(hostile_shaders, memory_past_32_bits_is_refused_at_link) {
  const char* const private_refusal = GetParam() == "lanepipe" ? "the compute shader's private variables take "
                                                               : "the driver could not make the shader";
  struct row {
    const char* declarations;
    const char* element;  // a float of them, at the index for @
    const char* said;     // in the log of a refusal
  } const rows[] = {
      {"float s[1073741824];", "s[@]", private_refusal},
      {"float s[1073741823]; float t[2];", "s[@ + int(t[@])]", private_refusal},
      {"float s[65536][16384];", "s[@][@]", private_refusal},
      {"shared float s[8192];", "s[@]", nullptr},
      {"shared float s[8193];", "s[@]", "Too much shared memory used (32772/32768)"},
      {"shared float s[1073741824];", "s[@]", "Too much shared memory used ("},
      {"shared vec4 s[268435456];", "s[@].x", "Too much shared memory used ("},
      {"struct S { vec4 v[16]; };\nshared S s[16777216];", "s[@].v[@].x", "Too much shared memory used ("},
      {"shared float s[65536][16384];", "s[@][@]", "Too much shared memory used ("},
      {"shared float s[1073741823];\nshared float t[2];", "s[@ + int(t[@])]", "Too much shared memory used ("},
      {"buffer big { float s[1073741824]; };", "s[@]", "which is larger than the maximum allowed"},
      {"buffer big { float f; vec4 s[268435456]; };", "s[@].x", "which is larger than the maximum allowed"},
  };
  // Written at i and read at j, which are equal, so that the value goes through memory.
  const auto at = [](std::string element, const char* index) {
    for (size_t place; (place = element.find('@')) != std::string::npos;) element.replace(place, 1, index);
    return element;
  };
  for (const row& r : rows)
    expect_within_bounds([&] {
      make_current_on_pbuffer(target_size, context_api::es3);
      if (HasFatalFailure()) return false;
      const std::string source = std::string("#version 310 es\nlayout(local_size_x = 1) in;\n") + r.declarations +
                                 "\nuniform int i, j;\nlayout(std430, binding = 0) buffer result { float r; };\n"
                                 "void main() { " +
                                 at(r.element, "i") + " = 7.0; barrier(); r = " + at(r.element, "j") + "; }\n";
      const GLuint shader = compiled_shader(GL_COMPUTE_SHADER, source);
      const GLuint program = linked_program({shader});
      const std::string log = is_compiled(shader) ? info_log(program) : info_log(shader);
      std::fprintf(stderr, "%s: %s\n", r.declarations, log.c_str());
      if (r.said) return !is_linked(program) && log.find(r.said) != std::string::npos && glGetError() == GL_NO_ERROR;
      GLuint buffer = 0;
      glGenBuffers(1, &buffer);
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
      constexpr float zero = 0.0f;
      glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof zero, &zero, GL_STATIC_READ);
      glUseProgram(program);
      glUniform1i(glGetUniformLocation(program, "i"), 3);
      glUniform1i(glGetUniformLocation(program, "j"), 3);
      glDispatchCompute(1, 1, 1);
      glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
      const void* mapped = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, sizeof(float), GL_MAP_READ_BIT);
      const float read = mapped ? *static_cast<const float*>(mapped) : 0.0f;
      return is_linked(program) && read == 7.0f && glUnmapBuffer(GL_SHADER_STORAGE_BUFFER) &&
             glGetError() == GL_NO_ERROR;
    });
}

// A fragment shader whose private array the driver cannot give room for is refused at link, with the driver's reason
// where it gives one.
TEST_P(hostile_shaders, a_fragment_shader_past_the_private_memory_is_refused_with_the_reason) {
  const char* const said = GetParam() == "lanepipe" ? "the fragment shader's private variables take "
                                                    : "the driver could not make the shader";
  expect_within_bounds_on_a_pbuffer([&] {
    const GLuint program =
        covering_program(false, {},
                         compiled_shader(GL_FRAGMENT_SHADER,
                                         "#version 330\nuniform int i, j;\nout vec4 color;\nfloat s[1073741824];\n"
                                         "void main() { s[i] = 7.0; color = vec4(s[j]); }\n"));
    const std::string log = info_log(program);
    std::fprintf(stderr, "%s\n", log.c_str());
    return !is_linked(program) && log.find(said) != std::string::npos && glGetError() == GL_NO_ERROR;
  });
}

// An output array that the fragment shader does not read is copied element by element before it is found unread,
// and those copies cost the link time in proportion to their number: one of 50,000 floats written through a
// computed index links and draws within bounds.
TEST_P(hostile_shaders, a_large_unread_output_array_links_in_bounded_time) {
  constexpr int length = 50000;
  expect_within_bounds_on_a_pbuffer([&] {
    std::string vertex = covering_vertex;
    vertex.replace(vertex.find("void main() {"), 13,
                   "out float big[" + std::to_string(length) + "];\nuniform int i;\nvoid main() {\n  big[i] = 1.0;\n ");
    const auto start = std::chrono::steady_clock::now();
    const GLuint program = linked_program(
        {compiled_shader(GL_VERTEX_SHADER, vertex),
         compiled_shader(GL_FRAGMENT_SHADER, "#version 330\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n")});
    std::fprintf(stderr, "linked in %.3f s: %s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 info_log(program).c_str());
    return linked_or_said_why(program) && drawn_with(program) == rgba8{255, 255, 255, 255} &&
           glGetError() == GL_NO_ERROR;
  });
}

INSTANTIATE_TEST_SUITE_P(drivers, hostile_shaders, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
