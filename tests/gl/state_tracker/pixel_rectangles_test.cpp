#include <gtest/gtest.h>

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "driver_context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

using rgba = std::array<uint8_t, 4>;
constexpr rgba black{0, 0, 0, 0};

// A compatibility context on each driver, drawing into a 16 x 16 framebuffer object.
class pixel_rectangles : public testing::TestWithParam<driver_kind> {
 protected:
  pixel_rectangles() : context(GetParam()) { context.bind_framebuffer(size, size); }

  // What glWindowPos sets: the position, and the current colour as the raster colour.
  void raster_at(int x, int y) const {
    flush_current(context.ctx());
    raster_position& raster = context.ctx().current.raster;
    raster.position = {float(x), float(y), 0, 1};
    raster.color = context.ctx().current.attrib[VERT_ATTRIB_COLOR0].value;
    raster.valid = true;
  }

  // A glyph of one pixel in the colour, at the raster position.
  void dot_at(const rgba& colour, int x, int y) const {
    static constexpr GLubyte bits[1] = {0x80};
    gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl().Color4ub(colour[0], colour[1], colour[2], colour[3]);
    raster_at(x, y);
    gl().Bitmap(1, 1, 0, 0, 0, 0, bits);
  }

  rgba at(const std::vector<rgba>& pixels, unsigned x, unsigned y) const { return pixels[y * size + x]; }

  // Where the pixels differ from black.
  std::vector<std::pair<unsigned, unsigned>> painted(const std::vector<rgba>& pixels) const {
    std::vector<std::pair<unsigned, unsigned>> found;
    for (unsigned y = 0; y < size; ++y)
      for (unsigned x = 0; x < size; ++x)
        if (at(pixels, x, y) != black) found.emplace_back(x, y);
    return found;
  }

  static constexpr unsigned size = 16;
  driver_context context;
};

TEST_P(pixel_rectangles, draw_pixels_puts_the_image_at_the_raster_position) {
  const rgba image[2][3] = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}},
                            {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}}};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(2, 3);
  gl().DrawPixels(3, 2, GL_RGBA, GL_UNSIGNED_BYTE, image);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  const std::vector<rgba> pixels = context.read_colors();
  for (unsigned row = 0; row < 2; ++row)
    for (unsigned column = 0; column < 3; ++column)
      EXPECT_EQ(at(pixels, 2 + column, 3 + row), image[row][column]) << column << ", " << row;
  EXPECT_EQ(painted(pixels).size(), 6u);
}

TEST_P(pixel_rectangles, draw_pixels_applies_zoom_and_clips_at_the_edge) {
  const rgba image[2][2] = {{{255, 0, 0, 255}, {0, 255, 0, 255}}, {{0, 0, 255, 255}, {255, 255, 255, 255}}};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().PixelZoom(2, 2);
  raster_at(13, 0);
  gl().DrawPixels(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, image);

  const std::vector<rgba> pixels = context.read_colors();
  EXPECT_EQ(at(pixels, 13, 0), image[0][0]);
  EXPECT_EQ(at(pixels, 14, 1), image[0][0]);
  EXPECT_EQ(at(pixels, 15, 1), image[0][1]);
  EXPECT_EQ(at(pixels, 15, 3), image[1][1]);
  EXPECT_EQ(painted(pixels).size(), 12u);  // three of the four columns are inside
}

// The cache of DrawPixels textures compares the bytes that each call reads, so rows skipped otherwise draw anew.
TEST_P(pixel_rectangles, a_cached_image_is_not_drawn_for_other_unpack_rows) {
  const rgba image[2] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(0, 0);
  gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, image);
  gl().PixelStorei(GL_UNPACK_SKIP_ROWS, 1);
  raster_at(1, 0);
  gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, image);

  const std::vector<rgba> pixels = context.read_colors();
  EXPECT_EQ(at(pixels, 0, 0), image[0]);
  EXPECT_EQ(at(pixels, 1, 0), image[1]);
}

// Bits of a GL_BITMAP image are read in the order that the unpack state gives, also for bytes drawn before.
TEST_P(pixel_rectangles, a_cached_bitmap_image_is_not_drawn_for_the_other_bit_order) {
  const GLfloat ramp[2] = {0.0f, 1.0f};
  for (const GLenum map : {GL_PIXEL_MAP_I_TO_R, GL_PIXEL_MAP_I_TO_G, GL_PIXEL_MAP_I_TO_B, GL_PIXEL_MAP_I_TO_A})
    gl().PixelMapfv(map, 2, ramp);
  const GLubyte bits[1] = {0x80};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(0, 1);
  gl().DrawPixels(8, 1, GL_COLOR_INDEX, GL_BITMAP, bits);
  gl().PixelStorei(GL_UNPACK_LSB_FIRST, GL_TRUE);
  raster_at(0, 3);
  gl().DrawPixels(8, 1, GL_COLOR_INDEX, GL_BITMAP, bits);
  gl().PixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  const std::vector<rgba> pixels = context.read_colors();
  const rgba white{255, 255, 255, 255};
  EXPECT_EQ(at(pixels, 0, 1), white);
  EXPECT_EQ(at(pixels, 7, 1), black);
  EXPECT_EQ(at(pixels, 0, 3), black);
  EXPECT_EQ(at(pixels, 7, 3), white);
}

// An image larger than the largest texture is drawn whole, in tiles.
TEST_P(pixel_rectangles, an_image_larger_than_a_texture_is_drawn_in_tiles) {
  context.ctx().consts.max_texture_size = 4;
  std::vector<rgba> image(10 * 6);
  for (unsigned i = 0; i < image.size(); ++i) image[i] = {uint8_t(i + 1), uint8_t(2 * i), 7, 255};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(1, 2);
  gl().DrawPixels(10, 6, GL_RGBA, GL_UNSIGNED_BYTE, image.data());

  const std::vector<rgba> pixels = context.read_colors();
  for (unsigned y = 0; y < 6; ++y)
    for (unsigned x = 0; x < 10; ++x) EXPECT_EQ(at(pixels, 1 + x, 2 + y), image[y * 10 + x]) << x << ", " << y;
  EXPECT_EQ(painted(pixels).size(), 60u);
}

TEST_P(pixel_rectangles, draw_pixels_writes_stencil_and_depth) {
  const uint8_t stencil[4] = {1, 2, 3, 4};
  const float depth[4] = {0.25f, 0.5f, 0.75f, 0.0f};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(4, 4);
  gl().DrawPixels(2, 2, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
  gl().Enable(GL_DEPTH_TEST);
  gl().DepthFunc(GL_ALWAYS);
  gl().DrawPixels(2, 2, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  const std::vector<uint8_t> stencils = context.read_stencil();
  const std::vector<float> depths = context.read_depth();
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned index = (4 + i / 2) * size + 4 + i % 2;
    EXPECT_EQ(stencils[index], stencil[i]) << i;
    EXPECT_NEAR(depths[index], depth[i], 1e-6) << i;
  }
  EXPECT_EQ(stencils[0], 0);
  EXPECT_EQ(depths[0], 1.0f);
}

// The cache of DrawPixels textures holds images as stored, after the transfer operations that the store applies; a
// change of those draws the same bytes anew.
TEST_P(pixel_rectangles, a_cached_image_is_not_drawn_for_other_transfer_state) {
  const float depth[4] = {0.25f, 0.5f, 0.75f, 0.0f};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().Enable(GL_DEPTH_TEST);
  gl().DepthFunc(GL_ALWAYS);
  raster_at(4, 4);
  gl().DrawPixels(2, 2, GL_DEPTH_COMPONENT, GL_FLOAT, depth);

  gl().PixelTransferf(GL_DEPTH_BIAS, 0.125f);
  raster_at(8, 8);
  gl().DrawPixels(2, 2, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
  gl().PixelTransferf(GL_DEPTH_BIAS, 0);  // as reading the buffer would apply it too
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  const std::vector<float> depths = context.read_depth();
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_NEAR(depths[(4 + i / 2) * size + 4 + i % 2], depth[i], 1e-6) << i;
    EXPECT_NEAR(depths[(8 + i / 2) * size + 8 + i % 2], depth[i] + 0.125f, 1e-6) << i;
  }

  // Colour indices become colours through the index shift and offset.
  const uint8_t indices[1] = {1};
  const GLfloat ramp[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  for (const GLenum map : {GL_PIXEL_MAP_I_TO_R, GL_PIXEL_MAP_I_TO_G, GL_PIXEL_MAP_I_TO_B, GL_PIXEL_MAP_I_TO_A})
    gl().PixelMapfv(map, 4, ramp);
  gl().Disable(GL_DEPTH_TEST);
  raster_at(0, 0);
  gl().DrawPixels(1, 1, GL_COLOR_INDEX, GL_UNSIGNED_BYTE, indices);
  gl().PixelTransferi(GL_INDEX_OFFSET, 2);
  raster_at(1, 0);
  gl().DrawPixels(1, 1, GL_COLOR_INDEX, GL_UNSIGNED_BYTE, indices);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  const std::vector<rgba> pixels = context.read_colors();
  EXPECT_EQ(at(pixels, 0, 0), (rgba{64, 64, 64, 64}));
  EXPECT_EQ(at(pixels, 1, 0), (rgba{255, 255, 255, 255}));
}

TEST_P(pixel_rectangles, bitmaps_colour_set_bits_and_leave_clear_ones) {
  // Row 0, the bottom one, has the left four bits set; row 1 the right four.
  const GLubyte bits[2] = {0xf0, 0x0f};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().Color4ub(0, 255, 0, 255);
  raster_at(3, 5);
  gl().Bitmap(8, 2, 0, 0, 8, 0, bits);
  // The second glyph joins the first in one texture, which reading draws.
  gl().Bitmap(8, 2, 0, 0, 8, 0, bits);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  const std::vector<rgba> pixels = context.read_colors();
  const rgba green{0, 255, 0, 255};
  for (unsigned glyph = 0; glyph < 2; ++glyph)
    for (unsigned x = 0; x < 8; ++x) {
      const unsigned column = 3 + glyph * 8 + x;
      if (column >= size) continue;
      EXPECT_EQ(at(pixels, column, 5), x < 4 ? green : black) << column;
      EXPECT_EQ(at(pixels, column, 6), x < 4 ? black : green) << column;
    }
  EXPECT_EQ(painted(pixels).size(), 13u);  // eight of the first glyph, five of the second
}

TEST_P(pixel_rectangles, a_bitmap_of_another_colour_draws_the_collected_ones_first) {
  dot_at({255, 0, 0, 255}, 1, 1);
  dot_at({0, 0, 255, 255}, 1, 1);
  EXPECT_EQ(at(context.read_colors(), 1, 1), (rgba{0, 0, 255, 255}));
}

// What the driver was drawing with: whether the share group's buffer store and texture locks were held, which every
// draw holds from its validation to its submission against the group's other contexts.
struct draw_locks {
  static inline const shared_state* group = nullptr;
  static inline decltype(pipe_context::draw_vbo) driver = nullptr;
  static inline unsigned draws = 0, unlocked = 0;

  static void draw_vbo(pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
                       const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> ranges) {
    ++draws;
    if (!group->buffer_store_mutex.is_locked() || !group->tex_mutex->is_locked()) ++unlocked;
    driver(pipe, info, drawid_offset, indirect, ranges);
  }
};

// Collected glyphs wait, as stored vertices do, for the next change of state; that draws them as it draws the vertices.
TEST_P(pixel_rectangles, collected_bitmaps_are_drawn_under_the_locks_of_a_draw) {
  dot_at({0, 255, 0, 255}, 1, 1);

  pipe_context& pipe = *context.ctx().pipe;
  draw_locks::group = context.ctx().shared.get();
  draw_locks::driver = std::exchange(pipe.draw_vbo, draw_locks::draw_vbo);
  draw_locks::draws = draw_locks::unlocked = 0;
  gl().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  pipe.draw_vbo = draw_locks::driver;
  EXPECT_EQ(draw_locks::draws, 1u);
  EXPECT_EQ(draw_locks::unlocked, 0u);
  EXPECT_EQ(at(context.read_colors(), 1, 1), (rgba{0, 255, 0, 255}));
}

// Glyphs collected together are each textured at their own raster coordinate.
TEST_P(pixel_rectangles, collected_bitmaps_keep_their_texture_coordinates) {
  const rgba texels[2] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  gl().Enable(GL_TEXTURE_2D);
  const GLubyte bits[1] = {0x80};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(1, 1);
  context.ctx().current.raster.texcoords[0] = {0.25f, 0.5f, 0, 1};
  gl().Bitmap(1, 1, 0, 0, 0, 0, bits);
  raster_at(2, 1);
  context.ctx().current.raster.texcoords[0] = {0.75f, 0.5f, 0, 1};
  gl().Bitmap(1, 1, 0, 0, 0, 0, bits);
  gl().Disable(GL_TEXTURE_2D);
  const std::vector<rgba> pixels = context.read_colors();
  EXPECT_EQ(at(pixels, 1, 1), texels[0]);
  EXPECT_EQ(at(pixels, 2, 1), texels[1]);
}

// Fog colours the fragments of pixel rectangles and bitmaps by the raster position's distance, glyphs collected
// together each by their own.
TEST_P(pixel_rectangles, pixel_rectangles_are_fogged_at_the_raster_distance) {
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().Enable(GL_FOG);
  gl().Fogi(GL_FOG_MODE, GL_LINEAR);
  gl().Fogf(GL_FOG_START, 0);
  gl().Fogf(GL_FOG_END, 2);
  const GLfloat fog_color[4] = {0, 0, 0, 1};
  gl().Fogfv(GL_FOG_COLOR, fog_color);
  const auto raster_at_distance = [&](int x, float distance) {
    raster_at(x, 1);
    context.ctx().current.raster.distance = distance;
  };
  const rgba white[2] = {{255, 255, 255, 255}, {255, 255, 255, 255}};
  raster_at_distance(1, 1);
  gl().DrawPixels(2, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
  const GLubyte bits[1] = {0x80};
  gl().Color4ub(255, 255, 255, 255);
  raster_at_distance(4, 1);
  gl().Bitmap(1, 1, 0, 0, 0, 0, bits);
  raster_at_distance(5, 1.5f);
  gl().Bitmap(1, 1, 0, 0, 0, 0, bits);
  raster_at_distance(7, 1);
  gl().CopyPixels(4, 1, 1, 1, GL_COLOR);  // fogged once more
  gl().Disable(GL_FOG);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  const std::vector<rgba> pixels = context.read_colors();
  const rgba half{128, 128, 128, 255}, quarter{64, 64, 64, 255};
  EXPECT_EQ(at(pixels, 1, 1), half);
  EXPECT_EQ(at(pixels, 2, 1), half);
  EXPECT_EQ(at(pixels, 4, 1), half);
  EXPECT_EQ(at(pixels, 5, 1), quarter);
  EXPECT_EQ(at(pixels, 7, 1), quarter);
}

// The colour sum adds the raster position's secondary colour to the fragments of pixel rectangles and bitmaps, with
// lighting on, when the vertex stage would give one, and without.
TEST_P(pixel_rectangles, pixel_rectangles_add_the_raster_secondary_colour) {
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const rgba grey[1] = {{128, 128, 128, 255}};
  const GLubyte bits[1] = {0x80};
  const rgba summed{128, 255, 128, 255};
  raster_at(0, 0);
  gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, grey);  // the source of the copies
  for (const bool lighting : {false, true}) {
    SCOPED_TRACE(lighting ? "separate specular colour" : "colour sum");
    if (lighting) {
      gl().Enable(GL_LIGHTING);
      gl().LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    } else {
      gl().Enable(GL_COLOR_SUM);
    }
    const int row = lighting ? 8 : 4;
    const auto raster_with_secondary = [&](int x) {
      raster_at(x, row);
      context.ctx().current.raster.color = {0.5f, 0.5f, 0.5f, 1};
      context.ctx().current.raster.secondary_color = {0, 1, 0, 1};
    };
    raster_with_secondary(1);
    gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, grey);
    raster_with_secondary(3);
    gl().Bitmap(1, 1, 0, 0, 0, 0, bits);
    raster_with_secondary(5);
    gl().CopyPixels(0, 0, 1, 1, GL_COLOR);
    gl().Disable(GL_COLOR_SUM);
    gl().Disable(GL_LIGHTING);
    gl().LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    const std::vector<rgba> pixels = context.read_colors();
    EXPECT_EQ(at(pixels, 1, unsigned(row)), summed) << "drawn";
    EXPECT_EQ(at(pixels, 3, unsigned(row)), summed) << "bitmap";
    EXPECT_EQ(at(pixels, 5, unsigned(row)), summed) << "copied";
  }
}

// The same copy through the driver's blit and, with blending on, through a texture.
TEST_P(pixel_rectangles, copy_pixels_copies_with_and_without_fragment_operations) {
  const rgba image[2][2] = {{{255, 0, 0, 255}, {0, 255, 0, 255}}, {{0, 0, 255, 255}, {9, 8, 7, 255}}};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(0, 0);
  gl().DrawPixels(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, image);

  raster_at(4, 4);
  gl().CopyPixels(0, 0, 2, 2, GL_COLOR);
  gl().Enable(GL_BLEND);
  gl().BlendFunc(GL_ONE, GL_ZERO);
  raster_at(8, 8);
  gl().CopyPixels(0, 0, 2, 2, GL_COLOR);
  // Overlapping the source, which the blit may not.
  gl().Disable(GL_BLEND);
  raster_at(1, 0);
  gl().CopyPixels(0, 0, 2, 2, GL_COLOR);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  const std::vector<rgba> pixels = context.read_colors();
  for (unsigned y = 0; y < 2; ++y)
    for (unsigned x = 0; x < 2; ++x) {
      EXPECT_EQ(at(pixels, 4 + x, 4 + y), image[y][x]);
      EXPECT_EQ(at(pixels, 8 + x, 8 + y), image[y][x]);
      EXPECT_EQ(at(pixels, 1 + x, y), image[y][x]);
    }
}

// The blit would write every channel, so a colour write mask sends the copy through a texture.
TEST_P(pixel_rectangles, copy_pixels_keeps_the_channels_that_are_masked) {
  const rgba image[1] = {{200, 150, 100, 255}};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(0, 0);
  gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, image);
  gl().ColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  raster_at(5, 5);
  gl().CopyPixels(0, 0, 1, 1, GL_COLOR);
  gl().ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  EXPECT_EQ(at(context.read_colors(), 5, 5), (rgba{200, 0, 100, 0}));
}

// Copied pixels are fragments like drawn ones, which fixed-function texturing colours at the raster coordinate.
TEST_P(pixel_rectangles, copy_pixels_are_textured_like_drawn_pixels) {
  const rgba white[4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(0, 0);
  gl().DrawPixels(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, white);

  const rgba texel{0, 0, 255, 255};
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
  gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  gl().Enable(GL_TEXTURE_2D);
  raster_at(4, 4);
  gl().DrawPixels(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, white);
  raster_at(8, 8);
  gl().CopyPixels(0, 0, 2, 2, GL_COLOR);
  gl().Disable(GL_TEXTURE_2D);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  const std::vector<rgba> pixels = context.read_colors();
  for (unsigned y = 0; y < 2; ++y)
    for (unsigned x = 0; x < 2; ++x) {
      EXPECT_EQ(at(pixels, 4 + x, 4 + y), texel) << "drawn";
      EXPECT_EQ(at(pixels, 8 + x, 8 + y), texel) << "copied";
    }
}

TEST_P(pixel_rectangles, copy_pixels_of_depth_and_stencil_into_colour) {
  const uint8_t stencil[1] = {7};
  const float depth[1] = {0.5f};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(0, 0);
  gl().DrawPixels(1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
  gl().Enable(GL_DEPTH_TEST);
  gl().DepthFunc(GL_ALWAYS);
  gl().DrawPixels(1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
  gl().Disable(GL_DEPTH_TEST);
  if (!context.ctx().has(gl_extension::NV_copy_depth_to_color)) GTEST_SKIP() << "no GL_NV_copy_depth_to_color";

  raster_at(3, 0);
  gl().CopyPixels(0, 0, 1, 1, GL_DEPTH_STENCIL_TO_RGBA_NV);
  raster_at(4, 0);
  gl().CopyPixels(0, 0, 1, 1, GL_DEPTH_STENCIL_TO_BGRA_NV);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  // Depth 0.5 is 8388607 or 8388608 in 24 bits, whichever the buffer rounds to.
  const std::vector<rgba> pixels = context.read_colors();
  const rgba in_order = at(pixels, 3, 0), reversed = at(pixels, 4, 0);
  EXPECT_TRUE(in_order == (rgba{0x7f, 0xff, 0xff, 7}) || in_order == (rgba{0x80, 0, 0, 7})) << int(in_order[0]);
  EXPECT_EQ(reversed, (rgba{in_order[2], in_order[1], in_order[0], 7}));
}

// A screen that cannot sample the depth buffer's format has the depth copied through a depth format that it can
// sample, not through a colour format.
pipe_format unsampled_format = PIPE_FORMAT_NONE;
decltype(pipe_screen::is_format_supported) driver_answer = nullptr;

bool samples_all_but_one_format(pipe_screen* screen, pipe_format format, pipe_texture_target target, unsigned samples,
                                unsigned storage_samples, uint32_t bind) {
  return !(format == unsampled_format && bind & PIPE_BIND_SAMPLER_VIEW) &&
         driver_answer(screen, format, target, samples, storage_samples, bind);
}

TEST_P(pixel_rectangles, copy_pixels_of_depth_that_cannot_be_sampled) {
  const float depth[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  raster_at(0, 0);
  gl().Enable(GL_DEPTH_TEST);
  gl().DepthFunc(GL_ALWAYS);
  gl().DrawPixels(2, 2, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
  // A depth test that may reject keeps the copy from the driver's blit.
  gl().DepthFunc(GL_LESS);

  pipe_screen& screen = *context.st().screen;
  unsampled_format = context.ctx().draw_buffer->renderbuffer(BUFFER_DEPTH)->format;
  driver_answer = std::exchange(screen.is_format_supported, samples_all_but_one_format);
  raster_at(5, 0);
  gl().CopyPixels(0, 0, 2, 2, GL_DEPTH);
  screen.is_format_supported = driver_answer;
  gl().Disable(GL_DEPTH_TEST);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  const std::vector<float> values = context.read_depth();
  const auto value = [&](unsigned x, unsigned y) { return values[y * size + x]; };
  for (const auto [x, y] : {std::pair{5, 0}, {6, 0}, {5, 1}, {6, 1}}) EXPECT_NEAR(value(x, y), 0.25f, 1e-6f);
  EXPECT_EQ(value(7, 0), 1.0f);
}

// Without stencil export both stencil paths write the buffer on the CPU, within the draw bounds and the scissor.
// The copy goes that way because a running occlusion query keeps it from the blit.
TEST_P(pixel_rectangles, stencil_without_stencil_export_stays_inside_the_scissor) {
  const uint8_t stencil[4] = {5, 5, 5, 5};
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  raster_at(0, 0);
  gl().DrawPixels(2, 2, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);

  bool& stencil_export = context.st().screen->caps.shader_stencil_export;
  const bool saved = std::exchange(stencil_export, false);
  raster_at(5, 0);
  gl().DrawPixels(2, 2, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
  GLuint query = 0;
  gl().GenQueries(1, &query);
  gl().BeginQuery(GL_SAMPLES_PASSED, query);
  gl().Enable(GL_SCISSOR_TEST);
  gl().Scissor(0, 0, 15, 16);
  raster_at(14, 14);
  gl().CopyPixels(0, 0, 2, 2, GL_STENCIL);
  gl().EndQuery(GL_SAMPLES_PASSED);
  stencil_export = saved;
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  const std::vector<uint8_t> values = context.read_stencil();
  const auto value = [&](unsigned x, unsigned y) { return values[y * size + x]; };
  for (const auto [x, y] : {std::pair{0, 0}, {1, 1}, {5, 0}, {6, 1}, {14, 14}, {14, 15}}) EXPECT_EQ(value(x, y), 5);
  EXPECT_EQ(value(15, 14), 0);  // outside the scissor box
  EXPECT_EQ(value(15, 15), 0);
}

// The CPU paths write stencil through the front write mask, as the drawn quad does, keeping the other bits.
TEST_P(pixel_rectangles, stencil_without_stencil_export_keeps_the_bits_outside_the_write_mask) {
  const uint8_t stencil[4] = {0x15, 0x15, 0x15, 0x15};
  gl().ClearStencil(0xc0);
  gl().Clear(GL_STENCIL_BUFFER_BIT);
  bool& stencil_export = context.st().screen->caps.shader_stencil_export;
  const bool saved = std::exchange(stencil_export, false);
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().StencilMask(0x3f);
  raster_at(0, 0);
  gl().DrawPixels(2, 2, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
  gl().StencilMask(0x0f);
  raster_at(4, 4);
  gl().CopyPixels(0, 0, 2, 2, GL_STENCIL);
  gl().StencilMask(0xff);
  stencil_export = saved;
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  const std::vector<uint8_t> values = context.read_stencil();
  const auto value = [&](unsigned x, unsigned y) { return values[y * size + x]; };
  EXPECT_EQ(value(1, 1), 0xd5);
  EXPECT_EQ(value(5, 5), 0xc5);
  EXPECT_EQ(value(2, 2), 0xc0);
}

INSTANTIATE_TEST_SUITE_P(drivers, pixel_rectangles, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
