#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "driver_context.h"

namespace brelind {
namespace {

constexpr char full_screen[] =
    "#version 450\n"
    "void main() { gl_Position = vec4(vec2(gl_VertexID % 2, gl_VertexID / 2) * 4.0 - 1.0, 0.0, 1.0); }\n";

using rgba = std::array<uint8_t, 4>;

// Counts the texture and image handles that the driver makes and deletes, and passes each call on.
struct handle_calls {
  static inline unsigned made = 0, deleted = 0;
  static inline decltype(pipe_context::create_texture_handle) create_texture = nullptr;
  static inline decltype(pipe_context::create_image_handle) create_image = nullptr;
  static inline decltype(pipe_context::delete_texture_handle) delete_texture = nullptr;
  static inline decltype(pipe_context::delete_image_handle) delete_image = nullptr;

  static void count_on(pipe_context& pipe) {
    made = deleted = 0;
    create_texture = pipe.create_texture_handle;
    create_image = pipe.create_image_handle;
    delete_texture = pipe.delete_texture_handle;
    delete_image = pipe.delete_image_handle;
    pipe.create_texture_handle = [](pipe_context* p, pipe_sampler_view* view, const pipe_sampler_state& state) {
      ++made;
      return create_texture(p, view, state);
    };
    pipe.create_image_handle = [](pipe_context* p, const pipe_image_view& view) {
      ++made;
      return create_image(p, view);
    };
    pipe.delete_texture_handle = [](pipe_context* p, uint64_t handle) {
      ++deleted;
      delete_texture(p, handle);
    };
    pipe.delete_image_handle = [](pipe_context* p, uint64_t handle) {
      ++deleted;
      delete_image(p, handle);
    };
  }
};

// Bindless uniforms that are given a unit, as ordinary ones are, sample and store through that unit.
class bound_bindless : public testing::Test {
 protected:
  explicit bound_bindless(gl_api api = gl_api::core) : context(driver_kind::lanepipe, api) {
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

// A plain uniform that changes at every draw leaves the units as they were, so their handles are kept: a driver may
// wait for its queued drawing when a handle is deleted. A unit that comes to hold another texture gets a new one.
TEST_F(bound_bindless, handles_are_kept_while_their_units_hold_the_same_textures) {
  if (!has_bindless()) GTEST_SKIP() << "no bindless textures";
  const GLuint program = use_bindless_program(
      "layout(bindless_sampler) uniform sampler2D tex;\n"
      "layout(bindless_image, rgba8) uniform writeonly image2D img;\n"
      "uniform float scale;\nout vec4 color;\n"
      "void main() { color = texture(tex, vec2(0.5)) * scale; imageStore(img, ivec2(0), vec4(scale)); }\n");
  const rgba white = {255, 255, 255, 255};
  gl().BindImageTexture(2, texture_of({}), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
  texture_of(white);  // the one that unit 0 holds
  gl().Uniform1i(gl().GetUniformLocation(program, "tex"), 0);
  gl().Uniform1i(gl().GetUniformLocation(program, "img"), 2);
  handle_calls::count_on(*context.st().pipe);
  constexpr unsigned draws = 4;
  for (unsigned draw = 1; draw <= draws; ++draw) {
    gl().Uniform1f(gl().GetUniformLocation(program, "scale"), float(draw) / draws);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    const auto level = uint8_t(std::lround(255.0 * draw / draws));
    EXPECT_EQ(context.read_colors(), std::vector(side * side, rgba{level, level, level, level})) << "draw " << draw;
  }
  EXPECT_EQ(handle_calls::made, 2u);
  EXPECT_EQ(handle_calls::deleted, 0u);

  const rgba other = {9, 8, 7, 255};
  texture_of(other);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  EXPECT_EQ(context.read_colors(), std::vector(side * side, other));
  EXPECT_EQ(handle_calls::made, 3u);
  EXPECT_EQ(handle_calls::deleted, 1u);
}

// A program that binds no handle skips the handles at its constants upload, but not those that the last one left.
TEST_F(bound_bindless, a_program_without_handles_gives_up_those_of_the_last) {
  if (!has_bindless()) GTEST_SKIP() << "no bindless textures";
  const GLuint program = use_bindless_program(
      "layout(bindless_sampler) uniform sampler2D tex;\nout vec4 color;\n"
      "void main() { color = texture(tex, vec2(0.5)); }\n");
  texture_of({1, 2, 3, 4});
  gl().Uniform1i(gl().GetUniformLocation(program, "tex"), 0);
  handle_calls::count_on(*context.st().pipe);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  EXPECT_EQ(handle_calls::made, 1u);

  const GLuint plain = use_bindless_program("uniform vec4 tint;\nout vec4 color;\nvoid main() { color = tint; }\n");
  for (const float red : {1.0f, 0.0f}) {
    gl().Uniform4f(gl().GetUniformLocation(plain, "tint"), red, 1, 0, 1);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(context.read_colors(), std::vector(side * side, rgba{uint8_t(255 * red), 255, 0, 255}));
    EXPECT_EQ(handle_calls::made, 1u);
    EXPECT_EQ(handle_calls::deleted, 1u);
  }
}

class bound_bindless_compat : public bound_bindless {
 protected:
  bound_bindless_compat() : bound_bindless(gl_api::compat) {}
};

// A bitmap validates no constants of its own, but its fragments sample what the unit holds when it is drawn, as a
// draw's do, not what the unit held at the draw before it.
TEST_F(bound_bindless_compat, bitmaps_sample_the_texture_their_unit_holds) {
  if (!has_bindless()) GTEST_SKIP() << "no bindless textures";
  const GLuint program = use_bindless_program(
      "layout(bindless_sampler) uniform sampler2D tex;\nout vec4 color;\n"
      "void main() { color = texture(tex, vec2(0.5)); }\n");
  gl().Uniform1i(gl().GetUniformLocation(program, "tex"), 0);
  const rgba before = {200, 10, 20, 255}, after = {30, 220, 40, 255};
  texture_of(before);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(context.read_colors(), std::vector(side * side, before));

  texture_of(after);
  const std::array<GLubyte, side> rows = {0xf0, 0xf0, 0xf0, 0xf0};  // every pixel of the framebuffer
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().WindowPos2i(0, 0);
  gl().Bitmap(side, side, 0, 0, 0, 0, rows.data());
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(context.read_colors(), std::vector(side * side, after));
}

}  // namespace
}  // namespace brelind
