// Workloads that are all arithmetic, each beside the same sums in 8-lane C++.

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "examples/common/headless_context.h"
#include "examples/common/picture.h"
#include "examples/common/program.h"
#include "measure.h"
#include "workloads.h"

#define YARDSTICK [[gnu::target_clones("arch=haswell", "default")]]

namespace brelind {
namespace {

constexpr int lanes = 8;
using float8 = float __attribute__((ext_vector_type(lanes)));
using int8 = int __attribute__((ext_vector_type(lanes)));

const int all_threads = std::thread::hardware_concurrency();

void parallel_for(int count, int threads, const std::function<void(int)>& body) {
  std::atomic<int> next = 0;
  std::vector<std::jthread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&] {
      for (int item; (item = next++) < count;) body(item);
    });
}

constexpr int width = 1920, height = 1080;

// Ten rounds of five operations on four components.
constexpr int shade_rounds = 10;
constexpr char shade_source[] = R"(#version 330 core
in vec2 uv;
out vec4 color;
void main() {
  vec4 v = vec4(uv, 1.0 - uv);
  for (int i = 0; i < 10; ++i) v = v * (0.9 - 0.3 * v.yzwx) + 0.2 * v.wxyz;
  color = v;
})";

YARDSTICK void shade_row(rgba8* row, int y) {
  for (int x = 0; x < width; x += lanes) {
    const float8 u = (float8{0, 1, 2, 3, 4, 5, 6, 7} + (x + 0.5f)) * (1.0f / width), v = (y + 0.5f) / height;
    float8 r = u, g = v, b = 1 - u, a = 1 - v;
    for (int i = 0; i < shade_rounds; ++i) {
      const float8 r0 = r, g0 = g, b0 = b;
      r = r0 * (0.9f - 0.3f * g0) + 0.2f * a;
      g = g0 * (0.9f - 0.3f * b0) + 0.2f * r0;
      b = b0 * (0.9f - 0.3f * a) + 0.2f * g0;
      a = a * (0.9f - 0.3f * r0) + 0.2f * b0;
    }
    int8 packed = 0;
    for (const float8 channel : {a, b, g, r}) {
      const float8 clamped = __builtin_elementwise_min(__builtin_elementwise_max(channel, float8(0)), float8(1));
      packed = packed << 8 | __builtin_convertvector(clamped * 255 + 0.5f, int8);
    }
    std::memcpy(row + x, &packed, sizeof packed);
  }
}

double shade_yardstick_seconds(int threads) {
  std::vector<rgba8> pixels(width * height);
  return median_seconds([&] { parallel_for(height, threads, [&](int y) { shade_row(&pixels[y * width], y); }); });
}

constexpr int body_count = 8192, bodies_in_group = 64;
using body = std::array<float, 4>;  // Position and mass, or acceleration.

YARDSTICK void accelerate_lanes(const body* bodies, int first, body* accelerations) {
  float8 position[3], sum[3] = {};
  for (int axis = 0; axis < 3; ++axis)
    for (int lane = 0; lane < lanes; ++lane) position[axis][lane] = bodies[first + lane][axis];
  for (int i = 0; i < body_count; ++i) {
    const float8 x = bodies[i][0] - position[0], y = bodies[i][1] - position[1], z = bodies[i][2] - position[2];
    const float8 closeness = 1 / __builtin_elementwise_sqrt(x * x + y * y + z * z + 0.01f);
    const float8 pull = bodies[i][3] * closeness * closeness * closeness;
    sum[0] += x * pull;
    sum[1] += y * pull;
    sum[2] += z * pull;
  }
  for (int lane = 0; lane < lanes; ++lane) accelerations[first + lane] = {sum[0][lane], sum[1][lane], sum[2][lane], 0};
}

void bind_storage(GLuint binding, const std::vector<body>& content) {
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
  glBufferData(GL_SHADER_STORAGE_BUFFER, content.size() * sizeof(body), content.data(), GL_DYNAMIC_READ);
}

}  // namespace

extern const char gravity_shader_source[] = R"(#version 430 core
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Bodies { vec4 bodies[]; };
layout(std430, binding = 1) writeonly buffer Accelerations { vec4 accelerations[]; };
uniform int count;
void main() {
  vec3 position = bodies[gl_GlobalInvocationID.x].xyz, sum = vec3(0);
  for (int i = 0; i < count; ++i) {
    vec3 offset = bodies[i].xyz - position;
    float closeness = inversesqrt(dot(offset, offset) + 0.01);
    sum += offset * (bodies[i].w * closeness * closeness * closeness);
  }
  accelerations[gl_GlobalInvocationID.x] = vec4(sum, 0);
})";

double shade_seconds() {
  const headless_context context({.width = width, .height = height});
  use_full_screen_program(shade_source);
  const double seconds = median_gl_seconds(draw_full_screen, 21);

  constexpr int x = 700, y = 300;
  std::vector<rgba8> expected(width);
  shade_row(expected.data(), y);
  check_output(std::abs(read_picture(width, height).at(x, y).g - expected[x].g) <= 1, "shade");
  return seconds;
}

double shade_ratio() { return shade_yardstick_seconds(all_threads) / shade_seconds(); }

// The thread that waits for a frame shades beside lanepipe's own, so one thread is none of those and eight is seven.
double scaling_ratio() {
  const double ours =
      measure_in_child("shade_seconds", "LP_NUM_THREADS=0") / measure_in_child("shade_seconds", "LP_NUM_THREADS=7");
  return ours / (shade_yardstick_seconds(1) / shade_yardstick_seconds(8));
}

double compute_ratio() {
  std::vector<body> bodies, expected(body_count), computed(body_count);
  for (float i = 0; i < body_count; ++i) bodies.push_back({std::sin(i), std::cos(3 * i), i / body_count, 1e-3f});

  const headless_context context;
  const GLuint program = build_program({{GL_COMPUTE_SHADER, gravity_shader_source}});
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "count"), body_count);
  bind_storage(0, bodies);
  bind_storage(1, computed);
  const double seconds = median_gl_seconds([] { glDispatchCompute(body_count / bodies_in_group, 1, 1); });
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, body_count * sizeof(body), computed.data());

  const double yardstick = median_seconds([&] {
    parallel_for(body_count / lanes, all_threads,
                 [&](int i) { accelerate_lanes(bodies.data(), i * lanes, expected.data()); });
  });
  check_output(std::abs(computed.back()[2] / expected.back()[2] - 1) < 1e-2, "compute");
  return yardstick / seconds;
}

}  // namespace brelind
