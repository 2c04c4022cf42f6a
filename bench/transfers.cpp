// Workloads that only move memory.

#include <bit>
#include <cstring>

#include "examples/common/headless_context.h"
#include "examples/common/picture.h"
#include "measure.h"
#include "workloads.h"

namespace brelind {
namespace {

constexpr int width = 3840, height = 2160;
constexpr size_t image_size = size_t{width} * height * sizeof(rgba8);

// A context that draws into one RGBA8 texture, with another bound that holds `pattern`.
struct transfer_rig {
  headless_context context;
  picture pattern = {width, height, std::vector<rgba8>(size_t{width} * height)};
  picture read = {width, height, std::vector<rgba8>(size_t{width} * height)};  // by glReadPixels
  picture copied = read;                                                       // by the yardstick

  transfer_rig() {
    for (uint32_t i = 0; rgba8 & pixel : pattern.pixels) pixel = std::bit_cast<rgba8>(i++ * 2654435761u);
    GLuint framebuffer;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, new_texture(), 0);
    glViewport(0, 0, width, height);
    new_texture();
    upload();
    use_full_screen_program(R"(#version 330 core
in vec2 uv;
uniform sampler2D image;
out vec4 color;
void main() { color = texture(image, uv); })");
  }

  static GLuint new_texture() {
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
  }

  void upload() const {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pattern.pixels.data());
  }

  // Times `work` in turn with the yardstick, then checks the picture that a full-screen draw of the texture gives.
  double over_memcpy(const std::function<void()>& work, const char* workload) {
    const auto [ours, yardstick] = median_seconds_in_turn(
        [&] { work(), glFinish(); }, [&] { std::memcpy(copied.pixels.data(), pattern.pixels.data(), image_size); });
    draw_full_screen();
    check_output(read_picture(width, height) == pattern, workload);
    return yardstick / ours;
  }
};

}  // namespace

double clear_ratio() {
  transfer_rig rig;
  glClearColor(0.2f, 0.4f, 0.6f, 1);
  const auto [ours, yardstick] = median_seconds_in_turn([] { glClear(GL_COLOR_BUFFER_BIT), glFinish(); },
                                                        [&] { std::memset(rig.copied.pixels.data(), 1, image_size); });
  check_output(read_picture(width, height).pixels.back() == rgba8{51, 102, 153, 255}, "clear");
  return yardstick / ours;
}

double copy_ratio() {
  transfer_rig rig;
  return rig.over_memcpy(draw_full_screen, "copy");
}

double upload_ratio() {
  transfer_rig rig;
  return rig.over_memcpy([&] { rig.upload(); }, "upload");
}

double readback_ratio() {
  transfer_rig rig;
  draw_full_screen();
  const auto read = [&] { glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rig.read.pixels.data()); };
  const double ratio = rig.over_memcpy(read, "readback");
  check_output(rig.read == rig.pattern, "readback");
  return ratio;
}

}  // namespace brelind
