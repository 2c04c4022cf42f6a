#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "compiler/tgsi/to_nir/tgsi_to_nir.h"
#include "driver_context.h"
#include "gl/state_tracker/clear_state.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

using rgba = std::array<uint8_t, 4>;
constexpr rgba cleared{40, 80, 120, 160}, untouched{0, 0, 0, 0};

// Clears of a 16 x 16 framebuffer object whose box reaches far beyond it.
class wide_boxes : public testing::TestWithParam<driver_kind> {
 protected:
  wide_boxes() : context(GetParam()) { context.bind_framebuffer(size, size); }

  static void clear_to(const rgba& color) {
    gl().ClearColor(color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f, color[3] / 255.0f);
    gl().Clear(GL_COLOR_BUFFER_BIT);
  }

  // Every pixel from (first, first) up has the colour, and none below or left of it is touched.
  void expect_cleared_from(unsigned first, const rgba& color = cleared) const {
    const std::vector<rgba> pixels = context.read_colors();
    for (unsigned y = 0; y < size; ++y)
      for (unsigned x = 0; x < size; ++x)
        ASSERT_EQ(pixels[y * size + x], x >= first && y >= first ? color : untouched) << x << ", " << y;
  }

  static constexpr unsigned size = 16;
  driver_context context;
};

// A box edge of 65536 and more must not wrap to a small number on the way to the driver.
constexpr GLsizei wide_extents[] = {65536, 65536 + 12, 1 << 30};

TEST_P(wide_boxes, a_scissor_wider_than_16_bits_clears_to_the_framebuffer_edge) {
  // With every channel writable the driver clears directly; without alpha the clear is drawn.
  for (const bool masked : {false, true})
    for (const GLsizei extent : wide_extents) {
      gl().Disable(GL_SCISSOR_TEST);
      gl().ColorMask(true, true, true, true);
      clear_to(untouched);
      gl().Enable(GL_SCISSOR_TEST);
      gl().Scissor(10, 10, extent, extent);
      gl().ColorMask(true, true, true, !masked);
      clear_to(cleared);
      ASSERT_EQ(context.take_error(), GL_NO_ERROR);
      SCOPED_TRACE(testing::Message() << "extent " << extent << (masked ? ", alpha masked" : ""));
      expect_cleared_from(10, masked ? rgba{cleared[0], cleared[1], cleared[2], 0} : cleared);
    }
}

INSTANTIATE_TEST_SUITE_P(drivers, wide_boxes, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

// glClearBuffer leaves a float depth buffer's value unclamped, on the roads that draw the rest of the clear too.
class float_depth_clears : public testing::TestWithParam<driver_kind> {
 protected:
  float_depth_clears() : context(GetParam()) {
    context.bind_framebuffer(size, size);
    GLuint depth_stencil = 0;
    gl().GenRenderbuffers(1, &depth_stencil);
    gl().BindRenderbuffer(GL_RENDERBUFFER, depth_stencil);
    gl().RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH32F_STENCIL8, size, size);
    gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    gl().Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }

  static constexpr unsigned size = 16;
  driver_context context;
};

TEST_P(float_depth_clears, keep_values_outside_the_unit_range) {
  struct clear_case {
    const char* name;
    void (*clear)();
    unsigned first, last;  // the cleared square
    uint8_t stencil;       // within it
  };
  static constexpr clear_case cases[] = {
      {"depth and stencil through a partial stencil mask",
       [] {
         gl().StencilMask(0x0f);
         gl().ClearBufferfi(GL_DEPTH_STENCIL, 0, 2.5f, 0x35);
       },
       0, size, 0x05},
      {"depth in a scissor box",
       [] {
         gl().Enable(GL_SCISSOR_TEST);
         gl().Scissor(4, 4, 8, 8);
         const float depth = 2.5f;
         gl().ClearBufferfv(GL_DEPTH, 0, &depth);
       },
       4, 12, 0},
  };
  for (const clear_case& test : cases) {
    SCOPED_TRACE(test.name);
    gl().Disable(GL_SCISSOR_TEST);
    gl().StencilMask(0xff);
    gl().Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    test.clear();
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    gl().Disable(GL_SCISSOR_TEST);
    const std::vector<float> depths = context.read_depth();
    const std::vector<uint8_t> stencils = context.read_stencil();
    for (unsigned y = 0; y < size; ++y)
      for (unsigned x = 0; x < size; ++x) {
        const bool inside = x >= test.first && x < test.last && y >= test.first && y < test.last;
        ASSERT_EQ(depths[y * size + x], inside ? 2.5f : 1.0f) << x << ", " << y;
        ASSERT_EQ(stencils[y * size + x], inside ? test.stencil : 0) << x << ", " << y;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, float_depth_clears, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

// A clear that is drawn reaches every layer of a layered attachment, whether the vertex stage writes the layer or, on
// a screen where it cannot, a geometry shader does. The driver takes geometry shaders as a screen that compiles only
// NIR does: one given as TGSI must first pass the translation to NIR.
class layered_clears : public testing::TestWithParam<driver_kind> {
 protected:
  static void take_geometry_shaders_as_nir(pipe_context& pipe) {
    driver_create_gs = pipe.create_gs_state;
    pipe.create_gs_state = [](pipe_context* pipe, pipe_shader_state state) -> gs_handle {
      if (state.type == PIPE_SHADER_IR_TGSI && !tree_ptr<nir_shader>(tgsi_to_nir(state.tokens, pipe->screen, false)))
        return nullptr;
      return driver_create_gs(pipe, std::move(state));
    };
  }

  static inline decltype(pipe_context::create_gs_state) driver_create_gs = nullptr;
};

TEST_P(layered_clears, a_drawn_clear_reaches_every_layer) {
  constexpr GLsizei size = 4, layers = 3;
  for (const bool layer_from_vs : {true, false}) {
    SCOPED_TRACE(layer_from_vs ? "layer from the vertex shader" : "layer from a geometry shader");
    // The clearing shaders are chosen when they are first needed, so each choice takes a context of its own.
    driver_context context(GetParam(), gl_api::core);
    context.st().screen->caps.vs_layer_viewport = layer_from_vs;
    take_geometry_shaders_as_nir(*context.st().pipe);
    GLuint texture = 0, framebuffer = 0;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D_ARRAY, texture);
    gl().TexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, size, size, layers);
    gl().GenFramebuffers(1, &framebuffer);
    gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl().FramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
    ASSERT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // Without alpha the driver cannot clear directly, and the clear is drawn.
    gl().ColorMask(true, true, true, false);
    gl().ClearColor(cleared[0] / 255.0f, cleared[1] / 255.0f, cleared[2] / 255.0f, cleared[3] / 255.0f);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(context.st().clear->layered_gs != nullptr, !layer_from_vs);

    std::vector<rgba> texels(size * size * layers);
    gl().GetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    for (size_t i = 0; i < texels.size(); ++i)
      ASSERT_EQ(texels[i], (rgba{cleared[0], cleared[1], cleared[2], 0})) << "layer " << i / (size * size);
    gl().DeleteFramebuffers(1, &framebuffer);
    gl().DeleteTextures(1, &texture);
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, layered_clears, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
