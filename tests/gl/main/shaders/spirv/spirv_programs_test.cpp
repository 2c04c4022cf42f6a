// Programs built from glslang's modules link, draw and answer the program-interface queries, whose blocks are found
// by binding and whose uniforms by their explicit locations.
#include <algorithm>
#include <string>

#include "../program_fixture.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

// Builds programs from GLSL by way of glslang's modules, and wraps the resource queries so that a
// single property can be compared in one line.
struct spirv_programs : program_test {
  GLuint shader_from(GLenum type, std::string_view stage, std::string_view source) {
    const GLuint shader = specialized_shader(type, glslang_module(stage, source));
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    return shader;
  }

  // Each shader is deleted as soon as it is attached, which leaves the program as its only holder.
  // A failed link is reported with EXPECT because ASSERT can only be used in functions that return
  // nothing; the program is returned either way.
  GLuint link_spirv(std::initializer_list<std::tuple<GLenum, std::string_view, std::string_view>> stages) {
    const GLuint program = gl().CreateProgram();
    for (const auto& [type, stage, source] : stages) {
      const GLuint shader = shader_from(type, stage, source);
      gl().AttachShader(program, shader);
      gl().DeleteShader(shader);
    }
    gl().LinkProgram(program);
    EXPECT_TRUE(linked(program)) << info_log(program, true);
    return program;
  }

  // The value starts at -1, so a query that writes nothing returns -1. GL also uses -1 for a
  // resource without a location or block, and the two cases look alike to the caller.
  GLint resource_value(GLuint program, GLenum interface, GLuint index, GLenum property) {
    GLint value = -1;
    gl().GetProgramResourceiv(program, interface, index, 1, &property, 1, nullptr, &value);
    return value;
  }

  GLint interface_value(GLuint program, GLenum interface, GLenum name) {
    GLint value = -1;
    gl().GetProgramInterfaceiv(program, interface, name, &value);
    return value;
  }
};

// Maps positions from -1 to 1 onto coordinates from 0 to 1. Fragment shaders below that take coord
// have to read it at location 0, where this stage writes it.
const std::string_view position_vertex = R"(#version 450
layout(location = 0) in vec4 position;
layout(location = 0) out vec2 coord;
void main() { gl_Position = position; coord = position.xy * 0.5 + 0.5; }
)";

// A block at binding 3, a loose uniform at location 4 and a texture at binding 1 all reach the fragment colour.
const std::string_view block_and_texture_fragment = R"(#version 450
layout(location = 0) in vec2 coord;
layout(location = 0) out vec4 color;
layout(std140, binding = 3) uniform Tint { vec4 scale; vec4 bias; };
layout(location = 4) uniform float green;
layout(binding = 1) uniform sampler2D picture;
void main() { color = texture(picture, vec2(0.5)) * scale + bias + vec4(0.0, green, 0.0, 0.0); }
)";

TEST_F(spirv_programs, blocks_uniforms_and_textures_reach_the_pixels) {
  const GLuint program = link_spirv(
      {{GL_VERTEX_SHADER, "vert", position_vertex}, {GL_FRAGMENT_SHADER, "frag", block_and_texture_fragment}});
  gl().UseProgram(program);

  // In std140 the two vectors follow each other without a gap: the first four floats are scale and
  // the last four bias.
  const float tint[] = {0.5f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBufferBase(GL_UNIFORM_BUFFER, 3, buffer);
  gl().BufferData(GL_UNIFORM_BUFFER, sizeof tint, tint, GL_STATIC_DRAW);
  // glUniform acts on the program in use, so glUseProgram has to come first. Location 4 is the one
  // written in the shader, and no lookup by name is made.
  gl().Uniform1f(4, 0.25f);

  GLuint texture = 0;
  const uint8_t texel[] = {255, 128, 64, 255};
  // The shader binds its sampler to 1, so the texture goes to unit 1 and no uniform is set for it.
  gl().ActiveTexture(GL_TEXTURE1);
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  // The default minifying filter wants mipmaps, and this texture has only level 0. Without this
  // line it would be incomplete and would not give its texel.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  const std::array<uint8_t, 4> pixel = draw_and_read();
  // Red is 1.0 * 0.5, about 128. Green is scaled to zero and gets 0.25 from the loose uniform,
  // about 64. Blue keeps the texel's 64 and alpha its 255. Each channel thus depends on a
  // different mix of the block, the uniform and the texture.
  EXPECT_NEAR(pixel[0], 128, 1);
  EXPECT_NEAR(pixel[1], 64, 1);
  EXPECT_NEAR(pixel[2], 64, 1);
  EXPECT_EQ(pixel[3], 255);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// NIR keeps Booleans as 1-bit values, unlike their 32-bit form in memory.
TEST_F(spirv_programs, boolean_vectors_are_built_from_booleans) {
  const GLuint program =
      link_spirv({{GL_VERTEX_SHADER, "vert", position_vertex}, {GL_FRAGMENT_SHADER, "frag", R"(#version 450
layout(location = 0) in vec2 coord;
layout(location = 0) out vec4 color;
layout(location = 0) uniform float threshold;
void main() {
  bvec3 tests = bvec3(coord.x < threshold, coord.y < threshold, threshold > 0.5);
  color = vec4(vec3(tests), 1.0);
}
)"}});
  gl().UseProgram(program);
  // At 0.75 all three comparisons hold for a pixel whose coordinates lie below that, and at 0.25
  // they all fail for one whose coordinates lie above, so the colour turns from white to black.
  gl().Uniform1f(0, 0.75f);
  const std::array<uint8_t, 4> pixel = draw_and_read();
  EXPECT_EQ(pixel, (std::array<uint8_t, 4>{255, 255, 255, 255}));
  gl().Uniform1f(0, 0.25f);
  // The second draw relies on the vertex state that draw_and_read left behind, and repeats only
  // the draw and the read.
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  std::array<uint8_t, 4> darker{};
  gl().ReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, darker.data());
  EXPECT_EQ(darker, (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

TEST_F(spirv_programs, columns_of_row_major_matrices_gather_the_rows) {
  const GLuint program =
      link_spirv({{GL_VERTEX_SHADER, "vert", position_vertex}, {GL_FRAGMENT_SHADER, "frag", R"(#version 450
layout(location = 0) out vec4 color;
layout(std140, binding = 0) uniform Frame { layout(row_major) mat4 frame; };
void main() { color = frame[1]; }
)"}});
  gl().UseProgram(program);
  // The values are laid out by rows, so column 1 is the second number of each: 0.25, 0.5, 1, 1, or
  // about 64, 128 and 255. If the layout were ignored, frame[1] would be the second row, and red
  // and blue would be 0.
  const float rows[4][4] = {{0, 0.25f, 0, 0}, {0, 0.5f, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}};
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
  gl().BufferData(GL_UNIFORM_BUFFER, sizeof rows, rows, GL_STATIC_DRAW);
  const std::array<uint8_t, 4> pixel = draw_and_read();
  EXPECT_NEAR(pixel[0], 64, 1);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_EQ(pixel[2], 255);
}

TEST_F(spirv_programs, interface_queries_name_nothing_and_find_by_binding_and_location) {
  const GLuint program = link_spirv(
      {{GL_VERTEX_SHADER, "vert", position_vertex}, {GL_FRAGMENT_SHADER, "frag", block_and_texture_fragment}});
  EXPECT_EQ(interface_value(program, GL_UNIFORM_BLOCK, GL_ACTIVE_RESOURCES), 1);
  EXPECT_EQ(resource_value(program, GL_UNIFORM_BLOCK, 0, GL_BUFFER_BINDING), 3);
  // Two vec4 members of 16 bytes each.
  EXPECT_EQ(resource_value(program, GL_UNIFORM_BLOCK, 0, GL_BUFFER_DATA_SIZE), 32);
  EXPECT_EQ(resource_value(program, GL_UNIFORM_BLOCK, 0, GL_REFERENCED_BY_FRAGMENT_SHADER), 1);
  // The buffer is filled beforehand, so the query has to write to it for the check to pass.
  char name[16] = "unchanged";
  gl().GetProgramResourceName(program, GL_UNIFORM_BLOCK, 0, sizeof name, nullptr, name);
  EXPECT_STREQ(name, "");

  // glslang lists gl_VertexID and gl_InstanceID beside the attribute; built-ins have no location.
  std::vector<GLint> locations;
  for (GLint i = 0; i < interface_value(program, GL_PROGRAM_INPUT, GL_ACTIVE_RESOURCES); ++i)
    locations.push_back(resource_value(program, GL_PROGRAM_INPUT, i, GL_LOCATION));
  // The order in which the inputs are listed is not fixed, so the locations are compared sorted.
  std::ranges::sort(locations);
  EXPECT_EQ(locations, (std::vector<GLint>{-1, -1, 0}));
  EXPECT_EQ(interface_value(program, GL_PROGRAM_OUTPUT, GL_ACTIVE_RESOURCES), 1);
  EXPECT_EQ(resource_value(program, GL_PROGRAM_OUTPUT, 0, GL_LOCATION), 0);

  // The loose uniform answers at its explicit location; the block members and the sampler are uniforms too.
  bool found_green = false;
  for (GLint i = 0; i < interface_value(program, GL_UNIFORM, GL_ACTIVE_RESOURCES); ++i)
    if (resource_value(program, GL_UNIFORM, i, GL_LOCATION) == 4) {
      found_green = true;
      EXPECT_EQ(resource_value(program, GL_UNIFORM, i, GL_TYPE), GL_FLOAT);
      // A block index of -1 marks a uniform outside any block, which tells this one from the
      // members of Tint.
      EXPECT_EQ(resource_value(program, GL_UNIFORM, i, GL_BLOCK_INDEX), -1);
    }
  EXPECT_TRUE(found_green);
  gl().UseProgram(program);
  gl().Uniform1f(4, 1.0f);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // An integer cannot be set on a float uniform, and location 5 below belongs to no uniform. Both
  // give the same error, so it is taken after each call.
  gl().Uniform1i(4, 1);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  gl().Uniform1f(5, 1.0f);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  // The sampler's binding is its initial unit.
  bool found_sampler = false;
  for (GLint i = 0; i < interface_value(program, GL_UNIFORM, GL_ACTIVE_RESOURCES); ++i)
    if (resource_value(program, GL_UNIFORM, i, GL_TYPE) == GL_SAMPLER_2D) {
      found_sampler = true;
      GLint unit = -1;
      // The sampler is found by its type, as it has no name to ask for. Its value was never set,
      // so the 1 must come from the binding in the shader.
      gl().GetUniformiv(program, resource_value(program, GL_UNIFORM, i, GL_LOCATION), &unit);
      EXPECT_EQ(unit, 1);
    }
  EXPECT_TRUE(found_sampler);
}

TEST_F(spirv_programs, compute_writes_a_storage_buffer) {
  const GLuint program = link_spirv({{GL_COMPUTE_SHADER, "comp", R"(#version 450
layout(local_size_x = 4) in;
layout(std430, binding = 2) buffer Values { uint factor; uint values[]; };
layout(std140, binding = 0) uniform Offset { uint offset; };
shared uint partial[4];
void main() {
  partial[gl_LocalInvocationID.x] = values[gl_GlobalInvocationID.x] * factor;
  barrier();
  values[gl_GlobalInvocationID.x] = partial[3 - gl_LocalInvocationID.x] + offset;
}
)"}});
  EXPECT_EQ(interface_value(program, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES), 1);
  EXPECT_EQ(resource_value(program, GL_SHADER_STORAGE_BLOCK, 0, GL_BUFFER_BINDING), 2);
  gl().UseProgram(program);

  // The first word is factor, and the eight after it are values, one for each invocation of two
  // groups of four.
  uint32_t values[] = {3, 1, 2, 3, 4, 5, 6, 7, 8};
  GLuint buffers[2] = {};
  gl().GenBuffers(2, buffers);
  gl().BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, buffers[0]);
  gl().BufferData(GL_SHADER_STORAGE_BUFFER, sizeof values, values, GL_DYNAMIC_COPY);
  // A std140 block is padded to 16 bytes, so the single offset of 100 is followed by three unused
  // words.
  const uint32_t offset[4] = {100};
  gl().BindBufferBase(GL_UNIFORM_BUFFER, 0, buffers[1]);
  gl().BufferData(GL_UNIFORM_BUFFER, sizeof offset, offset, GL_STATIC_DRAW);
  gl().DispatchCompute(2, 1, 1);
  gl().MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  gl().BindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[0]);
  gl().GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof values, values);
  // The first group stores 3, 6, 9, 12 in shared memory and reads them back in reverse, plus 100:
  // 112, 109, 106, 103. The second does the same with 15 to 24. A missing barrier or shared memory
  // mixed between groups could change these, and factor must stay 3.
  const uint32_t expected[] = {3, 112, 109, 106, 103, 124, 121, 118, 115};
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(values[i], expected[i]) << i;
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(spirv_programs, atomic_counters_count_in_their_buffer) {
  const GLuint program = link_spirv({{GL_COMPUTE_SHADER, "comp", R"(#version 450
layout(local_size_x = 8) in;
layout(binding = 0, offset = 4) uniform atomic_uint calls;
void main() { atomicCounterIncrement(calls); }
)"}});
  EXPECT_EQ(interface_value(program, GL_ATOMIC_COUNTER_BUFFER, GL_ACTIVE_RESOURCES), 1);
  EXPECT_EQ(resource_value(program, GL_ATOMIC_COUNTER_BUFFER, 0, GL_BUFFER_BINDING), 0);
  // The counter lies at byte 4 and takes 4 bytes, so the buffer needs 8 although only one counter
  // is declared.
  EXPECT_EQ(resource_value(program, GL_ATOMIC_COUNTER_BUFFER, 0, GL_BUFFER_DATA_SIZE), 8);
  gl().UseProgram(program);
  const uint32_t counters[2] = {7, 10};
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, buffer);
  gl().BufferData(GL_ATOMIC_COUNTER_BUFFER, sizeof counters, counters, GL_DYNAMIC_COPY);
  // Three groups of eight invocations increment the counter 24 times, which takes it from 10 to
  // 34.
  gl().DispatchCompute(3, 1, 1);
  gl().MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  uint32_t after[2] = {};
  gl().GetBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, sizeof after, after);
  // The word before the counter's offset belongs to no counter and has to keep its 7.
  EXPECT_EQ(after[0], 7u);
  EXPECT_EQ(after[1], 34u);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
