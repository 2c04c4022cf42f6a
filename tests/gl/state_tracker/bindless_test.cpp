#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "driver_context.h"

namespace brelind {
namespace {

constexpr char full_screen[] =
    "#version 450\n"
    "void main() { gl_Position = vec4(vec2(gl_VertexID % 2, gl_VertexID / 2) * 4.0 - 1.0, 0.0, 1.0); }\n";

using rgba = std::array<uint8_t, 4>;

// Bindless uniforms that are given a unit, as ordinary ones are, sample and store through that unit.
class bound_bindless : public testing::Test {
 protected:
  bound_bindless() : context(driver_kind::lanepipe, gl_api::core) {
    context.bind_framebuffer(side, side);
    gl().GenVertexArrays(1, &vao);
    gl().BindVertexArray(vao);
  }

  bool has_bindless() const { return context.ctx().has(gl_extension::ARB_bindless_texture); }

  static GLuint texture_of(rgba color) {
    GLuint texture = 0;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
    gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, color.data());
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    return texture;
  }

  // A program of the full-screen triangle and a fragment shader of `source` with bindless textures, in use.
  static GLuint use_bindless_program(const std::string& source) {
    const GLuint program =
        link_program(full_screen, ("#version 450\n#extension GL_ARB_bindless_texture : require\n" + source).c_str());
    gl().UseProgram(program);
    return program;
  }

  static constexpr unsigned side = 4;
  driver_context context;
  GLuint vao = 0;
};

TEST_F(bound_bindless, samplers_read_the_texture_of_their_unit) {
  if (!has_bindless()) GTEST_SKIP() << "no bindless textures";
  const GLuint program = use_bindless_program(
      "layout(bindless_sampler) uniform sampler2D tex;\nout vec4 color;\n"
      "void main() { color = texture(tex, vec2(0.5)); }\n");
  const std::array<rgba, 2> colors = {rgba{10, 200, 30, 255}, rgba{250, 5, 120, 255}};
  for (unsigned unit = 0; unit < colors.size(); ++unit) {
    gl().ActiveTexture(GL_TEXTURE0 + unit);
    texture_of(colors[unit]);
  }
  for (unsigned unit : {1u, 0u}) {
    gl().Uniform1i(gl().GetUniformLocation(program, "tex"), GLint(unit));
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(context.read_colors(), std::vector(side * side, colors[unit])) << "unit " << unit;
  }
  // What the unit holds at the draw counts, not what it held when the uniform was set.
  const rgba replaced = {77, 66, 55, 255};
  gl().ActiveTexture(GL_TEXTURE0);
  texture_of(replaced);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  EXPECT_EQ(context.read_colors(), std::vector(side * side, replaced));
}

// A buffer given new storage is sampled in its new store, though no texture state changed.
TEST_F(bound_bindless, samplers_read_the_new_store_of_a_buffer_texture) {
  if (!has_bindless()) GTEST_SKIP() << "no bindless textures";
  const GLuint program = use_bindless_program(
      "layout(bindless_sampler) uniform samplerBuffer tex;\nout vec4 color;\n"
      "void main() { color = texelFetch(tex, 0); }\n");
  GLuint buffer = 0, texture = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_TEXTURE_BUFFER, buffer);
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_BUFFER, texture);
  gl().TexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, buffer);
  gl().Uniform1i(gl().GetUniformLocation(program, "tex"), 0);
  for (const rgba color : {rgba{10, 200, 30, 255}, rgba{250, 5, 120, 255}}) {
    gl().BufferData(GL_TEXTURE_BUFFER, sizeof color, color.data(), GL_STATIC_DRAW);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(context.read_colors(), std::vector(side * side, color));
  }
}

TEST_F(bound_bindless, images_write_the_texture_of_their_unit) {
  if (!has_bindless()) GTEST_SKIP() << "no bindless textures";
  const GLuint program = use_bindless_program(
      "layout(bindless_image, rgba8) uniform writeonly image2D img;\n"
      "void main() { imageStore(img, ivec2(0), vec4(0.0, 1.0, 0.0, 1.0)); }\n");
  const GLuint texture = texture_of({});
  gl().BindImageTexture(2, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
  gl().Uniform1i(gl().GetUniformLocation(program, "img"), 2);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  gl().MemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  rgba stored{};
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, stored.data());
  EXPECT_EQ(stored, (rgba{0, 255, 0, 255}));

  // A texture bound to the unit later is the one written.
  const GLuint later = texture_of({});
  gl().BindImageTexture(2, later, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  gl().MemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
  stored = {};
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, stored.data());
  EXPECT_EQ(stored, (rgba{0, 255, 0, 255}));
}

// Rebinding a unit to a texture that already existed changes no texture state, only what the unit holds.
TEST_F(bound_bindless, images_follow_a_unit_rebound_to_an_older_texture) {
  if (!has_bindless()) GTEST_SKIP() << "no bindless textures";
  const GLuint program = use_bindless_program(
      "layout(bindless_image, rgba8) uniform writeonly image2D img;\n"
      "void main() { imageStore(img, ivec2(0), vec4(0.0, 1.0, 0.0, 1.0)); }\n");
  const std::array textures = {texture_of({}), texture_of({})};
  gl().Uniform1i(gl().GetUniformLocation(program, "img"), 2);
  for (const GLuint texture : textures) {
    gl().BindImageTexture(2, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
  }
  gl().MemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  for (const GLuint texture : textures) {
    rgba stored{};
    gl().GetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof stored, stored.data());
    EXPECT_EQ(stored, (rgba{0, 255, 0, 255})) << "texture " << texture;
  }
}

}  // namespace
}  // namespace brelind
