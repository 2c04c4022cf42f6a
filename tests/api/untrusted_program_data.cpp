// What a program is restored from can be made or changed by anyone: program binaries behind a recomputed checksum,
// and a shader cache whose index another process shortens between compiles. Neither may cost more than a failed
// load or a slower compile.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "egl_fixture.h"
#include "support/main/temporary_folder.h"

namespace brelind {
namespace {

GLuint link(const std::string& vertex, const std::string& fragment, GLuint program = glCreateProgram()) {
  for (const GLuint shader :
       {compiled_shader(GL_VERTEX_SHADER, vertex), compiled_shader(GL_FRAGMENT_SHADER, fragment)}) {
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  return program;
}

bool linked(GLuint program) {
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  return status;
}

// Where a binary's header keeps the size and the checksum of the payload that follows it.
constexpr size_t payload_size_offset = 24, payload_crc_offset = 28, header_size = 32;

// As anyone who changes a payload can: the header holds the complement of zlib's CRC-32.
void seal(std::vector<uint8_t>& binary) {
  uint32_t size;
  std::memcpy(&size, &binary[payload_size_offset], sizeof size);
  const uint32_t crc = ~uint32_t(crc32_z(0, &binary[header_size], size));
  std::memcpy(&binary[payload_crc_offset], &crc, sizeof crc);
}

const std::string core_vertex = R"(#version 450
layout(location = 0) in vec4 position;
uniform mat4 transform;
uniform vec2 offsets[3];
layout(std140, binding = 1) uniform parameters { vec4 scale; } block;
out vec4 colour;
void main() {
  gl_Position = transform * position * block.scale + vec4(offsets[2], 0.0, 0.0);
  colour = position;
}
)";

const std::string core_fragment = R"(#version 450
in vec4 colour;
uniform sampler2D image;
layout(std430, binding = 3) buffer store { vec4 values[]; };
uniform int choice;
uniform vec4 tint[2];
out vec4 result;
void main() { result = texture(image, colour.xy) + values[choice] + tint[choice & 1]; }
)";

// Matrices, vectors and integers in arrays, and a sampler array, as OpenGL ES 2 has them.
const std::string es2_vertex = R"(attribute vec4 position;
uniform mat2 turns[3];
uniform mat4 transform;
uniform vec3 offsets[2];
uniform bvec2 flags;
varying vec4 colour;
void main() {
  gl_Position = transform * position + vec4(offsets[1], turns[2][1].y);
  colour = flags.y ? position : vec4(turns[0][0], 0.0, 1.0);
}
)";

const std::string es2_fragment = R"(precision mediump float;
varying vec4 colour;
uniform sampler2D images[2];
uniform vec4 tint[3];
uniform ivec3 choice;
void main() { gl_FragColor = texture2D(images[1], colour.xy) * tint[2] + float(choice.z); }
)";

class damaged_program_binaries : public each_driver {
 protected:
  // Buffers at the bindings that the programs name, and a texture, so that a draw reads them all.
  void bind_resources(bool es) {
    GLuint buffer = 0, texture = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const std::vector<float> data(1024, 0.25f);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    if (!es) {
      GLuint vao = 0;
      glGenVertexArrays(1, &vao);
      glBindVertexArray(vao);
      for (GLuint binding = 0; binding < 4; binding++) {
        glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
      }
    }
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
  }

  // Each active uniform set through the command of its type, then a draw.
  static void use(GLuint program) {
    glUseProgram(program);
    const std::vector<float> values(1024, 0.5f);
    const std::vector<GLint> units(64, 0);
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; i++) {
      char name[256] = {};
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(program, GLuint(i), sizeof name, nullptr, &size, &type, name);
      const GLint location = glGetUniformLocation(program, name);
      const GLsizei elements = std::min(size, 16);
      switch (type) {
        case GL_FLOAT_VEC2: glUniform2fv(location, elements, values.data()); break;
        case GL_FLOAT_VEC3: glUniform3fv(location, elements, values.data()); break;
        case GL_FLOAT_VEC4: glUniform4fv(location, elements, values.data()); break;
        case GL_INT_VEC2: glUniform2iv(location, elements, units.data()); break;
        case GL_INT_VEC3: glUniform3iv(location, elements, units.data()); break;
        case GL_BOOL_VEC2: glUniform2iv(location, elements, units.data()); break;
        case GL_FLOAT_MAT2: glUniformMatrix2fv(location, elements, GL_FALSE, values.data()); break;
        case GL_INT:
        case GL_SAMPLER_2D: glUniform1iv(location, elements, units.data()); break;
        case GL_FLOAT_MAT3: glUniformMatrix3fv(location, elements, GL_FALSE, values.data()); break;
        case GL_FLOAT_MAT4: glUniformMatrix4fv(location, elements, GL_FALSE, values.data()); break;
        default: break;
      }
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
    glUseProgram(0);
  }

  // Every word of the payload in turn set to all ones and to one more than it held.
  void load_every_damage(context_api api, const std::string& vertex, const std::string& fragment) {
    ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(8, api));
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (!formats) GTEST_SKIP() << "no program binary formats";
    const bool es = api == context_api::es2;
    bind_resources(es);
    const GLuint source = link(vertex, fragment);
    ASSERT_TRUE(linked(source));
    GLint size = 0;
    glGetProgramiv(source, GL_PROGRAM_BINARY_LENGTH, &size);
    std::vector<uint8_t> good(size);
    GLenum format = 0;
    glGetProgramBinary(source, size, &size, &format, good.data());
    glDeleteProgram(source);

    size_t loaded = 0;
    for (size_t offset = header_size; offset + 4 <= good.size(); offset += 4) {
      uint32_t original;
      std::memcpy(&original, &good[offset], 4);
      for (const uint32_t value : {0xffffffffu, original + 1}) {
        if (value == original) continue;
        SCOPED_TRACE(testing::Message() << "payload word at " << offset - header_size << " to " << value);
        std::vector<uint8_t> damaged = good;
        std::memcpy(&damaged[offset], &value, 4);
        seal(damaged);
        const GLuint program = glCreateProgram();
        glProgramBinary(program, format, damaged.data(), GLsizei(damaged.size()));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "a damaged binary is a failed link, not an error";
        if (linked(program)) {
          loaded++;
          use(program);
          // What the program's uniforms turned into may refuse what is set; only the process's life is at stake.
          while (glGetError() != GL_NO_ERROR) continue;
        }
        glDeleteProgram(program);
      }
    }
    EXPECT_GT(loaded, 0u);
  }
};

TEST_P(damaged_program_binaries, fail_to_load_or_draw_on_a_core_context) {
  load_every_damage(context_api::core, core_vertex, core_fragment);
}

TEST_P(damaged_program_binaries, fail_to_load_or_draw_on_an_es2_context) {
  load_every_damage(context_api::es2, es2_vertex, es2_fragment);
}

INSTANTIATE_TEST_SUITE_P(drivers, damaged_program_binaries, testing::Values("lanepipe"));

// The cache's index is shortened by another process between two compiles, in each layout that keeps one.
class shortened_cache_index : public each_driver {
 protected:
  explicit shortened_cache_index(bool multi_file) : multi_file_(multi_file) {}

  void SetUp() override {
    environment_.unset("VORL_SHADER_CACHE_DISABLE");
    environment_.unset("VORL_DISK_CACHE_SINGLE_FILE");
    environment_.set("VORL_SHADER_CACHE_DIR", folder_.path());
    if (multi_file_)
      environment_.set("VORL_DISK_CACHE_MULTI_FILE", "1");
    else
      environment_.unset("VORL_DISK_CACHE_MULTI_FILE");
    each_driver::SetUp();
  }

  // Each compile after a cut draws what it should, a new program and one seen before alike.
  void compile_across_cuts() {
    ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(8, context_api::core));
    GLuint vao = 0, buffer = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const float triangle[] = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    constexpr std::array<uint8_t, 4> red{255, 0, 0, 255};
    ASSERT_EQ(draw("1.0, 0.0, 0.0, 1.0"), red);

    std::filesystem::path index;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path()))
      if (entry.path().filename() == "index") index = entry.path();
    ASSERT_FALSE(index.empty());
    for (const off_t length : {off_t(4096), off_t(0)}) {
      SCOPED_TRACE(length);
      const pid_t child = fork();
      if (child == 0) _exit(truncate(index.c_str(), length) == 0 ? 0 : 1);
      int status = -1;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(draw(length ? "0.0, 1.0, 0.0, 1.0" : "0.0, 0.0, 1.0, 1.0"),
                (std::array<uint8_t, 4>{0, uint8_t(length ? 255 : 0), uint8_t(length ? 0 : 255), 255}));
      EXPECT_EQ(draw("1.0, 0.0, 0.0, 1.0"), red);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

 private:
  // Compiles and links a program of that colour, and draws it over the surface.
  static std::array<uint8_t, 4> draw(const char* colour) {
    const GLuint program =
        link("#version 330\nlayout(location = 0) in vec4 position;\nvoid main() { gl_Position = position; }\n",
             std::string("#version 330\nout vec4 result;\nvoid main() { result = vec4(") + colour + "); }\n");
    glUseProgram(program);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::array<uint8_t, 4> pixel{};
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glUseProgram(0);
    glDeleteProgram(program);
    return pixel;
  }

  bool multi_file_;
  temporary_folder folder_;
};

struct shortened_multi_file_index : shortened_cache_index {
  shortened_multi_file_index() : shortened_cache_index(true) {}
};
struct shortened_database_index : shortened_cache_index {
  shortened_database_index() : shortened_cache_index(false) {}
};

TEST_P(shortened_multi_file_index, costs_only_speed) { compile_across_cuts(); }
TEST_P(shortened_database_index, costs_only_speed) { compile_across_cuts(); }

INSTANTIATE_TEST_SUITE_P(drivers, shortened_multi_file_index, testing::Values("lanepipe"));
INSTANTIATE_TEST_SUITE_P(drivers, shortened_database_index, testing::Values("lanepipe"));

}  // namespace
}  // namespace brelind
