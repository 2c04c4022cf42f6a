// Program binaries that are damaged, cut short or made up. The input is either a whole binary, or a patch to a good
// one: a 32-bit offset and a 32-bit length, then the bytes to write there. A patched binary gets the checksum of its
// new payload, as anyone who makes one up can compute it. Each ends in a linked program or a failed link, never a
// fault.

#include <array>
#include <vector>

#include "fuzz_context.h"
#include "support/gl/program_binaries.h"

using namespace brelind;

namespace {

constexpr const char* vertex_shader = R"(#version 330
layout(location = 0) in vec4 position;
uniform mat4 transform;
out vec2 coordinate;
void main() { gl_Position = transform * position; coordinate = position.xy; })";

constexpr const char* fragment_shader = R"(#version 330
uniform sampler2D image;
uniform vec4 tint[2];
in vec2 coordinate;
out vec4 color;
void main() { color = texture(image, coordinate) * tint[1] + tint[0]; })";

struct good_binary {
  GLenum format = 0;
  std::vector<uint8_t> bytes;
};

const good_binary& linked_binary() {
  static const good_binary binary = [] {
    fuzz_context().ctx.consts.num_program_binary_formats = 1;
    const GLuint program = gl().CreateProgram();
    for (auto [stage, source] : {std::pair{GL_VERTEX_SHADER, vertex_shader}, {GL_FRAGMENT_SHADER, fragment_shader}}) {
      const GLuint shader = gl().CreateShader(stage);
      gl().ShaderSource(shader, 1, &source, nullptr);
      gl().CompileShader(shader);
      gl().AttachShader(program, shader);
      gl().DeleteShader(shader);
    }
    gl().LinkProgram(program);
    GLint length = 0;
    gl().GetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    good_binary binary{.bytes = std::vector<uint8_t>(length)};
    gl().GetProgramBinary(program, length, &length, &binary.format, binary.bytes.data());
    binary.bytes.resize(length);
    gl().DeleteProgram(program);
    return binary;
  }();
  return binary;
}

void load(GLenum format, const std::vector<uint8_t>& binary) {
  const GLuint program = gl().CreateProgram();
  gl().ProgramBinary(program, format, binary.data(), GLsizei(binary.size()));
  GLint linked = GL_FALSE;
  gl().GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked) {
    gl().UseProgram(program);
    // Setting a uniform reads its location, its storage and its stages as the binary gave them.
    const std::array<float, 64> values{};
    const std::array<GLint, 16> units{};
    std::array<float, 64> read{};
    for (const char* name : {"transform", "image", "tint", "tint[1]"}) {
      const GLint location = gl().GetUniformLocation(program, name);
      gl().Uniform4fv(location, 2, values.data());
      gl().Uniform1iv(location, 1, units.data());
      gl().UniformMatrix4fv(location, 1, GL_FALSE, values.data());
      gl().GetnUniformfv(program, location, sizeof read, read.data());
    }
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    gl().Finish();
    gl().UseProgram(0);
  }
  gl().DeleteProgram(program);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_context& context = fuzz_context();
  const good_binary& good = linked_binary();
  if (good.bytes.empty()) return 0;

  load(good.format, std::vector<uint8_t>(data, data + size));

  fuzz_input input({data, size});
  const uint32_t offset = input.take<uint32_t>(), length = input.take<uint32_t>();
  std::vector<uint8_t> patched = good.bytes;
  patched.resize(length % (2 * good.bytes.size() + 1));
  const std::span<const uint8_t> patch = input.rest();
  if (!patched.empty()) {
    const size_t at = offset % patched.size();
    std::copy_n(patch.begin(), std::min(patch.size(), patched.size() - at), patched.begin() + at);
  }
  seal_program_binary(patched);
  load(good.format, patched);
  context.take_error();
  return 0;
}
