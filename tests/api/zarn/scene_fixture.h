// The fixture of the GL scenes that zarn draws on the CPU Vulkan device through our EGL, as an application draws:
// each scene is drawn again by lanepipe and the pixels compared, and the validation layer must stay silent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "egl_fixture.h"

namespace brelind {

// The pbuffer's width and height.
constexpr int scene_size = 64;
// Where the validation layer writes what it finds in the scenes.
constexpr char scene_validation_log[] = "zarn_draw_validation.log";

using pixels = std::vector<uint8_t>;

// The kind of context that a scene is drawn in: by default a compatibility context of the highest version.
struct scene_context {
  EGLenum api = EGL_OPENGL_API;
  EGLint renderable = EGL_OPENGL_BIT;
  std::vector<EGLint> attributes = {EGL_NONE};
};

// The scene's pixels, bottom row first, as drawn by `driver` on a pbuffer: by each of `contexts` contexts of `kind`
// made one after another on one display, each destroyed before the next is made; the last one's.
pixels draw_on(const std::string& driver, const std::function<void()>& scene, int contexts = 1,
               const scene_context& kind = {});

class zarn_scenes : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Draws the scene on both drivers; every channel of every pixel within `tolerance`. Unless the scene is a clear,
  // lanepipe's pixels must not all be one colour, or the comparison would prove nothing.
  void expect_same_pixels(const std::function<void()>& scene, int tolerance = 2, bool clear_only = false,
                          int contexts = 1, const scene_context& kind = {});

  scoped_environment environment_;
};

void clear_to(float r, float g, float b);

// A rectangle as a strip of two triangles, with texture coordinates from (0, 0) to (1, 1).
void rectangle(float x0, float y0, float x1, float y1, float z = 0);

}  // namespace brelind
