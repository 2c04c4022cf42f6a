// Draws a scene without a display, prints the frame rate and saves the last frame.
//
// Usage: brelind-demo [PICTURE.png], demo.png by default

#include <chrono>
#include <cstdio>
#include <exception>

#include "examples/common/headless_context.h"
#include "examples/common/knot_scene.h"
#include "examples/common/picture.h"

int main(int argc, char** argv) try {
  using namespace brelind;
  using clock = std::chrono::steady_clock;
  constexpr int width = 960, height = 540;
  const char* path = argc > 1 ? argv[1] : "demo.png";

  const headless_context context({.profile = gl_profile::core, .width = width, .height = height});
  std::printf("renderer: %s\nversion:  %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));

  // The first frame also generates the machine code of the shaders, so it is not timed.
  const knot_scene scene;
  scene.draw(width, height, 0);
  glFinish();

  const clock::time_point start = clock::now();
  std::chrono::duration<float> elapsed{};
  int frames = 0;
  for (; elapsed.count() < 2; ++frames, elapsed = clock::now() - start) {
    scene.draw(width, height, elapsed.count());
    glFinish();
  }
  std::printf("%d triangles at %dx%d: %.1f frames a second\n", knot_scene::triangle_count, width, height,
              frames / elapsed.count());

  scene.draw(width, height, 0.6f);
  write_png(read_picture(width, height), path);
  std::printf("wrote %s\n", path);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "brelind-demo: %s\n", error.what());
  return 1;
}
