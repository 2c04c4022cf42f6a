// Program binaries whose payload was changed behind a recomputed checksum, as anyone who makes one can: each is
// refused, or loads into a program that draws, takes every uniform and answers every query without touching memory
// that is not its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/types/shader_slots.h"
#include "program_fixture.h"
#include "support/gl/program_binaries.h"

namespace brelind {
namespace {

// Every kind of record that a binary restores: plain, array and matrix uniforms, samplers, images, atomic counters,
// uniform and storage blocks, subroutines, transform feedback and attribute bindings.
const std::string desktop_vertex = R"(#version 450
layout(location = 0) in vec4 position;
in vec4 shade;
uniform mat4 transform;
uniform mat2x3 skew[2];
uniform vec2 offsets[3];
layout(std140, binding = 1) uniform parameters { vec4 scale; mat2 turn; } block;
out vec4 colour;
out float depth;
void main() {
  gl_Position = transform * position * block.scale + vec4(offsets[2], skew[1][0].x, 0.0);
  colour = shade + vec4(block.turn[1], 0.0, 0.0);
  depth = position.z;
}
)";

// The bindings and the subroutine indices matter to the fixture below: uniform, storage and
// counter buffers sit at 0 to 4 and the image at unit 2, within what bind_resources fills, and
// index 1 selects dark when use() sets the subroutine. The depth output of the vertex stage is not
// read here and is captured by transform feedback instead.
const std::string desktop_fragment = R"(#version 450
in vec4 colour;
uniform sampler2D image;
uniform sampler2D images[2];
layout(rgba8, binding = 2) uniform readonly image2D picture;
layout(std430, binding = 3) buffer store { uint count; vec4 values[]; };
layout(binding = 0, offset = 0) uniform atomic_uint counter;
layout(std140, binding = 4) uniform more { vec4 bias[2]; };
uniform int choice;
uniform vec4 tint[2];
subroutine vec4 shading(vec4 value);
layout(index = 0) subroutine(shading) vec4 bright(vec4 value) { return value * 2.0; }
layout(index = 1) subroutine(shading) vec4 dark(vec4 value) { return value * 0.5; }
subroutine uniform shading shade;
out vec4 result;
void main() {
  atomicCounterIncrement(counter);
  result = shade(colour) * texture(image, colour.xy) * texture(images[1], colour.yx) + imageLoad(picture, ivec2(0)) +
           values[choice] + tint[choice & 1] + bias[1] + float(count);
}
)";

const std::string es2_vertex = es2_binary_vertex, es2_fragment = es2_binary_fragment;

struct scene {
  gl_api api;
  bool packed_storage;
  // These are references, so the sources must outlive the parameters; the constants at namespace
  // scope do, where a temporary string would not.
  const std::string &vertex, &fragment;
};

struct damaged_binaries : program_test, testing::WithParamInterface<scene> {
  damaged_binaries() : program_test(GetParam().api) {}

  // Links the program of the scene and returns its binary as bytes. The context limits are set
  // first, because the desktop fragment shader uses an image and an atomic counter that have to be
  // accepted when it is compiled and linked.
  std::vector<uint8_t> linked_binary() {
    ctx.consts.num_program_binary_formats = 1;
    ctx.consts.packed_driver_uniform_storage = GetParam().packed_storage;
    ctx.consts.max_combined_image_uniforms = 8;
    ctx.consts.stage[VORL_SHADER_FRAGMENT].max_atomic_counters = 8;
    const GLuint program = gl().CreateProgram();
    // Attribute bindings take effect at the link, so this has to come before it for the binary to
    // record one.
    gl().BindAttribLocation(program, 5, "shade");
    // Transform feedback is set up before the link for the same reason, and left out for the
    // OpenGL ES 2.0 scene, which has none. Separate attributes send colour and depth to a buffer
    // each.
    if (GetParam().api != gl_api::es2) {
      const char* captured[] = {"colour", "depth"};
      gl().TransformFeedbackVaryings(program, 2, captured, GL_SEPARATE_ATTRIBS);
    }
    for (auto [type, source] :
         {std::pair{GL_VERTEX_SHADER, &GetParam().vertex}, {GL_FRAGMENT_SHADER, &GetParam().fragment}}) {
      const GLuint shader = compile(type, *source);
      gl().AttachShader(program, shader);
      // A shader that is attached is only marked for deletion, so it lasts until the program lets
      // go of it.
      gl().DeleteShader(shader);
    }
    gl().LinkProgram(program);
    EXPECT_TRUE(linked(program)) << info_log(program, true);
    GLint size = 0;
    gl().GetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &size);
    std::vector<uint8_t> binary(size);
    GLenum format = 0;
    // The size goes in by value as the capacity and comes back through the pointer as the number
    // of bytes written, to which the vector is then trimmed.
    gl().GetProgramBinary(program, size, &size, &format, binary.data());
    binary.resize(size);
    gl().DeleteProgram(program);
    return binary;
  }

  // Buffers, textures and images at every binding that the program names, so that a draw reads them all.
  void bind_resources() {
    bind_drawing_window(4);
    const std::vector<float> data(1024, 0.25f);
    // One buffer of 1024 floats, 4096 bytes, serves as vertex data and as the store behind each
    // indexed binding below.
    const GLuint buffer = bind_vertex_buffer(data);
    // Eight attributes cover location 0 of position and the 5 bound for shade.
    for (GLuint attribute = 0; attribute < 8; attribute++) {
      gl().VertexAttribPointer(attribute, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
      gl().EnableVertexAttribArray(attribute);
    }
    GLuint texture = 0;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    if (GetParam().api == gl_api::es2) return;
    for (GLenum target : {GL_UNIFORM_BUFFER, GL_SHADER_STORAGE_BUFFER, GL_ATOMIC_COUNTER_BUFFER})
      for (GLuint binding = 0; binding < 8; binding++) gl().BindBufferBase(target, binding, buffer);
    for (GLuint unit = 0; unit < 4; unit++)
      gl().BindImageTexture(unit, texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  }

  // Everything that reads what a binary restored: each active uniform set through the command of its type, the
  // queries of uniforms, blocks, resources and subroutines, and a draw.
  void use(GLuint program) {
    // The Uniform commands act on the program in use, so it has to be made current before the
    // loop.
    gl().UseProgram(program);
    // Large enough for the biggest upload below: 64 matrices of 4 x 4 read 1024 floats, and 64
    // integer pairs read 128 of the units.
    const std::vector<float> values(4096, 0.5f);
    const std::vector<GLint> units(256, 1);
    GLint count = 0;
    gl().GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; i++) {
      char name[256] = {};
      GLint size = 0;
      GLenum type = 0;
      // The name, size and type all come from the restored data, and the rest of the loop works
      // from them and not from the shader source.
      gl().GetActiveUniform(program, GLuint(i), sizeof name, nullptr, &size, &type, name);
      const GLint location = gl().GetUniformLocation(program, name);
      // A changed binary may report a huge array. The cap keeps the reads within the two vectors
      // above.
      const GLsizei elements = std::min(size, 64);
      // The second location is the next array element or a neighbouring uniform. A member of a
      // block has location -1, which GL ignores, and then the second turn lands on location 0. The
      // errors that such calls may raise are not checked, because what counts is that they run.
      for (GLint at : {location, location + 1}) switch (type) {
          case GL_FLOAT_VEC2: gl().Uniform2fv(at, elements, values.data()); break;
          case GL_FLOAT_VEC4: gl().Uniform4fv(at, elements, values.data()); break;
          case GL_INT: gl().Uniform1iv(at, elements, units.data()); break;
          case GL_INT_VEC2: gl().Uniform2iv(at, elements, units.data()); break;
          case GL_FLOAT_MAT2x3: gl().UniformMatrix2x3fv(at, elements, GL_FALSE, values.data()); break;
          case GL_FLOAT_MAT3: gl().UniformMatrix3fv(at, elements, GL_FALSE, values.data()); break;
          case GL_FLOAT_MAT4: gl().UniformMatrix4fv(at, elements, GL_FALSE, values.data()); break;
          case GL_SAMPLER_2D:
          case GL_SAMPLER_CUBE:
          case GL_IMAGE_2D: gl().Uniform1iv(at, elements, units.data()); break;
          default: break;
        }
      std::array<float, 64> read{};
      // This form takes the size of the buffer, so a uniform whose restored type is larger than 64
      // floats is refused and not written past the end.
      gl().GetnUniformfv(program, location, sizeof read, read.data());
      const GLuint index = GLuint(i);
      for (GLenum query : {GL_UNIFORM_BLOCK_INDEX, GL_UNIFORM_OFFSET, GL_UNIFORM_ARRAY_STRIDE, GL_UNIFORM_MATRIX_STRIDE,
                           GL_UNIFORM_ATOMIC_COUNTER_BUFFER_INDEX}) {
        GLint value = 0;
        gl().GetActiveUniformsiv(program, 1, &index, query, &value);
      }
    }
    for (GLenum interface : {GL_UNIFORM, GL_UNIFORM_BLOCK, GL_SHADER_STORAGE_BLOCK, GL_BUFFER_VARIABLE,
                             GL_ATOMIC_COUNTER_BUFFER, GL_PROGRAM_INPUT, GL_PROGRAM_OUTPUT,
                             GL_TRANSFORM_FEEDBACK_VARYING, GL_FRAGMENT_SUBROUTINE, GL_FRAGMENT_SUBROUTINE_UNIFORM}) {
      // Starting at 0 means that an interface the context refuses is skipped, since a refused
      // query writes nothing.
      GLint resources = 0;
      gl().GetProgramInterfaceiv(program, interface, GL_ACTIVE_RESOURCES, &resources);
      for (GLint i = 0; i < std::min(resources, 64); i++) {
        std::array<GLint, 64> answer{};
        char name[256] = {};
        gl().GetProgramResourceName(program, interface, GLuint(i), sizeof name, nullptr, name);
        // The result is not compared: the lookup is made for the restored names that it has to
        // walk through.
        gl().GetProgramResourceIndex(program, interface, name);
        const GLenum properties[] = {GL_NAME_LENGTH,
                                     GL_LOCATION,
                                     GL_BLOCK_INDEX,
                                     GL_ARRAY_SIZE,
                                     GL_OFFSET,
                                     GL_BUFFER_BINDING,
                                     GL_BUFFER_DATA_SIZE,
                                     GL_NUM_ACTIVE_VARIABLES,
                                     GL_ACTIVE_VARIABLES,
                                     GL_ATOMIC_COUNTER_BUFFER_INDEX,
                                     GL_NUM_COMPATIBLE_SUBROUTINES,
                                     GL_COMPATIBLE_SUBROUTINES};
        // One property at a time, because a property that does not fit the interface makes the
        // whole call fail and would take the others with it.
        for (GLenum property : properties)
          gl().GetProgramResourceiv(program, interface, GLuint(i), 1, &property, answer.size(), nullptr, answer.data());
      }
    }
    GLint blocks = 0;
    gl().GetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    for (GLint i = 0; i < std::min(blocks, 64); i++) {
      std::array<GLint, 256> indices{};
      gl().GetActiveUniformBlockiv(program, GLuint(i), GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES, indices.data());
      // Binding 1 holds a buffer in the desktop scenes, so a block moved there still has storage
      // behind it.
      gl().UniformBlockBinding(program, GLuint(i), 1);
    }
    if (GetParam().api != gl_api::es2) {
      GLint subroutines = 0;
      gl().GetProgramStageiv(program, GL_FRAGMENT_SHADER, GL_ACTIVE_SUBROUTINE_UNIFORM_LOCATIONS, &subroutines);
      // The call wants exactly one index for each subroutine uniform location, so the vector is
      // sized by the query.
      const std::vector<GLuint> chosen(std::min(subroutines, 64), 1);
      gl().UniformSubroutinesuiv(GL_FRAGMENT_SHADER, GLsizei(chosen.size()), chosen.data());
    }
    gl().ValidateProgram(program);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    // Waits for the draw to complete, so that trouble in it shows while this program is still the
    // one under test.
    gl().Finish();
    // A program in use is only marked when it is deleted. Releasing it here lets the caller's
    // DeleteProgram destroy it at once.
    gl().UseProgram(0);
  }
};

// Each word of the payload in turn takes a value that no count, index or offset of this program holds, or one just
// past what it held.
TEST_P(damaged_binaries, load_as_failed_links_or_as_programs_that_work) {
  const std::vector<uint8_t> good = linked_binary();
  ASSERT_GT(good.size(), binary_header_size);
  bind_resources();
  const GLuint whole = gl().CreateProgram();
  // The unchanged binary goes first. If it loads and can be used, the refusals later on come from
  // the changed words and not from the format or the setup.
  gl().ProgramBinary(whole, GL_PROGRAM_BINARY_FORMAT_VORL, good.data(), GLsizei(good.size()));
  ASSERT_TRUE(linked(whole)) << "the binary as it was written";
  use(whole);
  gl().DeleteProgram(whole);
  size_t loaded = 0, refused = 0;
  // The header is left alone and the payload is taken in whole words of four bytes; the bound
  // keeps the last read inside the vector.
  for (size_t offset = binary_header_size; offset + 4 <= good.size(); offset += 4) {
    uint32_t original;
    std::memcpy(&original, &good[offset], 4);
    // A word that held 3 is tried as 4294967295, 65536 and 4. If it held 0xffffffff, the first
    // value is skipped and the last wraps to 0.
    for (const uint32_t value : {0xffffffffu, 0x10000u, original + 1}) {
      if (value == original) continue;
      SCOPED_TRACE(testing::Message() << "payload word at " << offset - binary_header_size << " from " << original
                                      << " to " << value);
      // A fresh copy each time, so that exactly one word differs from the good binary.
      std::vector<uint8_t> damaged = good;
      std::memcpy(&damaged[offset], &value, 4);
      // The checksum has to match again. Otherwise the load would stop there, and the changed word
      // would not be read at all.
      seal_program_binary(damaged);
      const GLuint program = gl().CreateProgram();
      gl().ProgramBinary(program, GL_PROGRAM_BINARY_FORMAT_VORL, damaged.data(), GLsizei(damaged.size()));
      if (linked(program)) {
        loaded++;
        use(program);
      } else {
        refused++;
      }
      gl().DeleteProgram(program);
    }
  }
  // Not every change is damage: a value can be one that the program could have held.
  EXPECT_GT(loaded, 0u);
  // Both counts must be above zero, or the loop would have exercised one of the two outcomes
  // alone.
  EXPECT_GT(refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(, damaged_binaries,
                         testing::Values(scene{gl_api::core, false, desktop_vertex, desktop_fragment},
                                         scene{gl_api::core, true, desktop_vertex, desktop_fragment},
                                         scene{gl_api::es2, false, es2_vertex, es2_fragment}),
                         [](const auto& info) {
                           // The suffixes have to be unique within the suite: the three scenes
                           // become desktop, desktop_packed and es.
                           return std::string(info.param.api == gl_api::es2 ? "es" : "desktop") +
                                  (info.param.packed_storage ? "_packed" : "");
                         });

struct binary_bindings : program_test {
  binary_bindings() : program_test(gl_api::core) {
    ctx.consts.num_program_binary_formats = 1;
    // With eight attributes the valid generic locations are 0 to 7, which makes 8 the first that a
    // binary may not bring.
    ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs = 8;
  }

  // Linking is left to the caller, so that attribute bindings can be set before it.
  void attach_shaders(GLuint program) {
    for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, &vertex}, {GL_FRAGMENT_SHADER, &fragment}}) {
      const GLuint shader = compile(type, *source);
      gl().AttachShader(program, shader);
      gl().DeleteShader(shader);
    }
  }

  // Neither input has a location in the source, so that of shade comes from a binding, and
  // GetAttribLocation tells which binding won.
  const std::string vertex =
      "#version 450\nin vec4 position;\nin vec4 shade;\nout vec4 colour;\n"
      "void main() { gl_Position = position; colour = shade; }\n";
  const std::string fragment = "#version 450\nin vec4 colour;\nout vec4 result;\nvoid main() { result = colour; }\n";
};

// A binary brings the attribute bindings of its link. One that is refused leaves the program's own, and a binding
// past GL_MAX_VERTEX_ATTRIBS is refused.
TEST_F(binary_bindings, a_refused_binary_keeps_the_programs_bindings) {
  const GLuint source = gl().CreateProgram();
  // The binary carries 5 while the program below binds 2, so the two sources of the location
  // cannot be confused.
  gl().BindAttribLocation(source, 5, "shade");
  attach_shaders(source);
  gl().LinkProgram(source);
  ASSERT_TRUE(linked(source));
  GLint size = 0;
  gl().GetProgramiv(source, GL_PROGRAM_BINARY_LENGTH, &size);
  std::vector<uint8_t> good(size);
  GLenum format = 0;
  gl().GetProgramBinary(source, size, &size, &format, good.data());

  // The binding follows its name in the payload.
  const uint32_t bound = VERT_ATTRIB_GENERIC0 + 5;
  // The length of 6 takes in the terminator, which keeps a longer name that starts with "shade"
  // from matching.
  const std::string_view name("shade", 6);
  size_t binding_at = 0;
  // The name may start at any byte. The 8 spare bytes leave room for up to three of padding and
  // the four of the value.
  for (size_t at = binary_header_size; at + name.size() + 8 <= good.size() && !binding_at; at++) {
    // Rounds the end of the name up to a whole word, counted from the start of the payload: a name
    // at 20 ends at 26, and its value is looked for at 28.
    const size_t value_at = binary_header_size + (at + name.size() - binary_header_size + 3) / 4 * 4;
    // The name may appear in other records too, so the value 5 after it has to match as well.
    if (std::memcmp(&good[at], name.data(), name.size()) == 0 && std::memcmp(&good[value_at], &bound, 4) == 0)
      binding_at = value_at;
  }
  // Zero means not found; going on would overwrite the start of the header and not the binding.
  ASSERT_NE(binding_at, 0u);

  const GLuint program = gl().CreateProgram();
  gl().BindAttribLocation(program, 2, "shade");
  attach_shaders(program);
  // The values lie just past the limit of eight, past the generic range, just below its start, and
  // far outside it.
  for (const uint32_t damaged : {uint32_t(VERT_ATTRIB_GENERIC0) + 8, VERT_ATTRIB_GENERIC0 + VERT_ATTRIB_GENERIC_MAX,
                                 uint32_t(VERT_ATTRIB_GENERIC0) - 1, 0xffff0000u}) {
    SCOPED_TRACE(damaged);
    std::vector<uint8_t> binary = good;
    std::memcpy(&binary[binding_at], &damaged, 4);
    seal_program_binary(binary);
    gl().ProgramBinary(program, format, binary.data(), GLsizei(binary.size()));
    EXPECT_FALSE(linked(program));
    // The shaders are still attached, so the program can be linked again from them. Location 2
    // then shows that nothing of the refused binding was left behind.
    gl().LinkProgram(program);
    ASSERT_TRUE(linked(program)) << info_log(program, true);
    EXPECT_EQ(gl().GetAttribLocation(program, "shade"), 2);
  }

  gl().ProgramBinary(program, format, good.data(), GLsizei(good.size()));
  ASSERT_TRUE(linked(program));
  EXPECT_EQ(gl().GetAttribLocation(program, "shade"), 5);
  // The same attached shaders gave location 2 before. They now give 5, because the loaded binary
  // has replaced the program's bindings.
  gl().LinkProgram(program);
  EXPECT_EQ(gl().GetAttribLocation(program, "shade"), 5) << "the binary's binding stays";
  // The refused binaries above showed in the link status and recorded no GL error.
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
