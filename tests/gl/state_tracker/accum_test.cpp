// The accumulation buffer of a window, as glClear and glAccum leave its values.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gl/pixels/mapped_renderbuffer.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "test_window.h"

namespace brelind {
namespace {

constexpr unsigned window_size = 4;

using accum_values = std::array<int16_t, 4>;

struct accumulation : testing::TestWithParam<driver_kind> {
  accumulation() { EXPECT_TRUE(window.made_current); }

  // Every pixel's values, bottom row first.
  template <class Pixel>
  std::vector<Pixel> read(gl_renderbuffer* buffer) const {
    gl_context& ctx = context.ctx();
    const mapped_renderbuffer_rect rows(ctx, *ctx.draw_buffer, buffer,
                                        {0, 0, GLsizei(window_size), GLsizei(window_size)}, GL_MAP_READ_BIT);
    std::vector<Pixel> values;
    for (GLsizei y = 0; rows && y < GLsizei(window_size); ++y)
      for (unsigned x = 0; x < window_size; ++x) values.push_back(reinterpret_cast<const Pixel*>(rows.row(y))[x]);
    return values;
  }
  std::vector<accum_values> read_accum() const {
    return read<accum_values>(context.ctx().draw_buffer->renderbuffer(BUFFER_ACCUM));
  }

  driver_context context{GetParam()};
  current_window window{context, window_size, PIPE_FORMAT_R16G16B16A16_SNORM};
};

// The clear value spans the whole signed range, and the four operations wrap where they leave it.
TEST_P(accumulation, clears_and_operations_keep_to_sixteen_bits) {
  gl().ClearAccum(1, 0, -1, 0.5f);
  gl().Clear(GL_ACCUM_BUFFER_BIT);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  const std::vector<accum_values> cleared = read_accum();
  ASSERT_EQ(cleared.size(), window_size * window_size);
  for (const accum_values& pixel : cleared) EXPECT_EQ(pixel, (accum_values{32767, 0, -32768, 16383}));

  const struct {
    GLenum op;
    float value;
    accum_values result;
  } steps[] = {
      {GL_ADD, 0.0f, {32767, 0, -32768, 16383}},
      {GL_ADD, 0.1f, {-29493, 3276, -29492, 19659}},
      {GL_MULT, 1.0f, {-29493, 3276, -29492, 19659}},
      {GL_MULT, -1.0f, {29493, -3276, 29492, -19659}},
      {GL_LOAD, 0.0f, {0, 0, 0, 0}},
  };
  for (const auto& step : steps) {
    gl().Accum(step.op, step.value);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(read_accum().front(), step.result) << gl_enum_name(step.op) << " " << step.value;
  }

  // Each touches only what the scissor leaves.
  gl().ClearAccum(-1, -1, -1, -1);
  gl().Clear(GL_ACCUM_BUFFER_BIT);
  gl().Enable(GL_SCISSOR_TEST);
  gl().Scissor(0, 0, 1, 1);
  gl().Accum(GL_ADD, 0.5f);
  const std::vector<accum_values> scissored = read_accum();
  EXPECT_EQ(scissored[0], (accum_values{-16385, -16385, -16385, -16385}));
  EXPECT_EQ(scissored[1], (accum_values{-32768, -32768, -32768, -32768}));
  gl().Disable(GL_SCISSOR_TEST);
  gl().ClearAccum(0.5f, 0.5f, 0.5f, 0.5f);
  gl().Scissor(0, 0, 1, 1);
  gl().Enable(GL_SCISSOR_TEST);
  gl().Clear(GL_ACCUM_BUFFER_BIT);
  const std::vector<accum_values> partly = read_accum();
  EXPECT_EQ(partly[0], (accum_values{16383, 16383, 16383, 16383}));
  EXPECT_EQ(partly[1], (accum_values{-32768, -32768, -32768, -32768}));
}

// GL_RETURN scales the values back into each draw buffer and leaves the channels that the colour mask keeps.
TEST_P(accumulation, return_writes_only_the_unmasked_channels) {
  gl().ClearAccum(1, 1, 0, 1);
  gl().Clear(GL_ACCUM_BUFFER_BIT);
  gl().ClearColor(0, 0.2f, 0.4f, 0);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  gl().ColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
  gl().Accum(GL_RETURN, 1.0f);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  using color = std::array<uint8_t, 4>;
  const std::vector<color> colors = read<color>(context.ctx().draw_buffer->color_draw_renderbuffers[0]);
  ASSERT_EQ(colors.size(), window_size * window_size);
  EXPECT_EQ(colors.front(), (color{255, 51, 0, 255}));
}

// A bad operation is refused before anything else, and outside GL_RENDER nothing is done and nothing reported.
TEST_P(accumulation, refuses_bad_operations_and_does_nothing_outside_rendering) {
  gl().Accum(GL_ADD + 1, 1.0f);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  gl().ClearAccum(0, 0, 0, 0);
  gl().Clear(GL_ACCUM_BUFFER_BIT);
  GLuint names[4];
  gl().SelectBuffer(4, names);
  gl().RenderMode(GL_SELECT);
  gl().Accum(GL_ADD, 0.5f);
  gl().RenderMode(GL_RENDER);
  gl().Enable(GL_RASTERIZER_DISCARD);
  gl().Accum(GL_ADD, 0.5f);
  gl().Disable(GL_RASTERIZER_DISCARD);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(read_accum().front(), (accum_values{0, 0, 0, 0}));
}

// Without an accumulation buffer in the drawable the call is an error.
TEST_P(accumulation, a_framebuffer_object_has_no_accumulation_buffer) {
  context.bind_framebuffer(window_size, window_size);
  gl().Accum(GL_ACCUM, 1.0f);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
}

INSTANTIATE_TEST_SUITE_P(drivers, accumulation, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
