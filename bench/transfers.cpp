// Workloads that only move memory, each beside memset or memcpy on as many threads as it uses, with stores that
// bypass the caches where those are faster, so that the ratio says how much of the memory's bandwidth it reaches.

#include <algorithm>
#include <bit>
#include <cstring>

#include "examples/common/headless_context.h"
#include "examples/common/picture.h"
#include "measure.h"
#include "thread_pool.h"
#include "workloads.h"

namespace brelind {
namespace {

constexpr int width = 3840, height = 2160;
constexpr size_t image_size = size_t{width} * height * sizeof(rgba8);

// The threads of each workload: lanepipe clears and draws on all of its own, and maps a texture for glTexSubImage2D
// and glReadPixels, which copy on the calling thread.
const int drawing_threads = all_threads();
constexpr int mapping_threads = 1;

// What one thread copies or fills at a time, in a block of the pool's.
constexpr size_t chunk = size_t{64} << 10;
using line = char __attribute__((ext_vector_type(64)));  // a cache line

// The bytes before `to`'s first cache line boundary, or all of `size` if it reaches none.
size_t bytes_before_line(const char* to, size_t size) {
  return std::min(size, (sizeof(line) - reinterpret_cast<uintptr_t>(to) % sizeof(line)) % sizeof(line));
}

// Whole cache lines stored past the caches, the ragged ends as memcpy does them; fenced, since such stores are
// ordered by nothing else.
[[gnu::target_clones("avx512f", "avx2", "default")]] void stream_copy(char* to, const char* from, size_t size) {
  const size_t head = bytes_before_line(to, size), lines = (size - head) / sizeof(line) * sizeof(line);
  std::memcpy(to, from, head);
  for (size_t i = head; i < head + lines; i += sizeof(line)) {
    line value;
    std::memcpy(&value, from + i, sizeof value);
    __builtin_nontemporal_store(value, reinterpret_cast<line*>(to + i));
  }
  std::memcpy(to + head + lines, from + head + lines, size - head - lines);
  __builtin_ia32_sfence();
}

[[gnu::target_clones("avx512f", "avx2", "default")]] void stream_fill(char* to, char value, size_t size) {
  const size_t head = bytes_before_line(to, size), lines = (size - head) / sizeof(line) * sizeof(line);
  std::memset(to, value, head);
  for (size_t i = head; i < head + lines; i += sizeof(line))
    __builtin_nontemporal_store(line(value), reinterpret_cast<line*>(to + i));
  std::memset(to + head + lines, value, size - head - lines);
  __builtin_ia32_sfence();
}

// Copies or fills `size` bytes in chunks over the pool's threads,
// by the library's functions or by stores past the caches, whichever a few trials find faster.
class memory_yardstick {
 public:
  using move = void (*)(char* to, const char* from, size_t size);

  explicit memory_yardstick(int threads) : pool_(threads) {}

  std::function<void()> copy(void* to, const void* from, size_t size) {
    return fastest(to, from, size, {[](char* t, const char* f, size_t n) { std::memcpy(t, f, n); }, stream_copy});
  }
  std::function<void()> fill(void* to, size_t size) {
    constexpr char value = 1;
    return fastest(to, nullptr, size,
                   {[](char* t, const char*, size_t n) { std::memset(t, value, n); },
                    [](char* t, const char*, size_t n) { stream_fill(t, value, n); }});
  }

 private:
  std::function<void()> fastest(void* to, const void* from, size_t size, std::initializer_list<move> moves) {
    std::function<void()> best;
    double best_seconds = 0;
    for (const move each : moves) {
      std::function<void()> work = [this, each, to = static_cast<char*>(to), from = static_cast<const char*>(from),
                                    size] {
        pool_.run(int((size + chunk - 1) / chunk), [&](int first, int end) {
          const size_t start = first * chunk;
          each(to + start, from ? from + start : nullptr, std::min(end * chunk, size) - start);
        });
      };
      const double seconds = median_seconds(work, 3);
      if (!best || seconds < best_seconds) best = std::move(work), best_seconds = seconds;
    }
    return best;
  }

  thread_pool pool_;
};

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

  // Times `work` in turn with a copy of the image on `threads`, then checks the picture that a full-screen draw of
  // the texture gives.
  double over_memcpy(const std::function<void()>& work, int threads, const char* workload) {
    memory_yardstick memory(threads);
    const auto [ours, yardstick] = median_seconds_in_turn(
        [&] { work(), glFinish(); }, memory.copy(copied.pixels.data(), pattern.pixels.data(), image_size));
    draw_full_screen();
    check_output(read_picture(width, height) == pattern, workload);
    return yardstick / ours;
  }
};

}  // namespace

double clear_ratio() {
  transfer_rig rig;
  glClearColor(0.2f, 0.4f, 0.6f, 1);
  memory_yardstick memory(drawing_threads);
  const auto [ours, yardstick] = median_seconds_in_turn([] { glClear(GL_COLOR_BUFFER_BIT), glFinish(); },
                                                        memory.fill(rig.copied.pixels.data(), image_size));
  check_output(read_picture(width, height).pixels.back() == rgba8{51, 102, 153, 255}, "clear");
  return yardstick / ours;
}

double copy_ratio() {
  transfer_rig rig;
  return rig.over_memcpy(draw_full_screen, drawing_threads, "copy");
}

double upload_ratio() {
  transfer_rig rig;
  return rig.over_memcpy([&] { rig.upload(); }, mapping_threads, "upload");
}

double readback_ratio() {
  transfer_rig rig;
  draw_full_screen();
  const auto read = [&] { glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rig.read.pixels.data()); };
  const double ratio = rig.over_memcpy(read, mapping_threads, "readback");
  check_output(rig.read == rig.pattern, "readback");
  return ratio;
}

}  // namespace brelind
