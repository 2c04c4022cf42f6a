// Workloads that are all arithmetic, each beside the same sums written as fast C++ would be: several independent
// vectors of the processor's widest kind in flight, the precision that GLSL allows, on a thread pool made beforehand.

#include <immintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "examples/common/headless_context.h"
#include "examples/common/picture.h"
#include "examples/common/program.h"
#include "measure.h"
#include "thread_pool.h"
#include "workloads.h"

namespace brelind {
namespace {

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

}  // namespace

namespace wide512 {
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))), apply_to = function)
constexpr int lanes = 16;
using vfloat = float __attribute__((ext_vector_type(lanes)));
using vint = int __attribute__((ext_vector_type(lanes)));
vfloat rsqrt_estimate(vfloat x) { return _mm512_rsqrt14_ps(x); }
#include "yardstick_kernels.inc"
#pragma clang attribute pop
}  // namespace wide512

namespace wide256 {
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
constexpr int lanes = 8;
using vfloat = float __attribute__((ext_vector_type(lanes)));
using vint = int __attribute__((ext_vector_type(lanes)));
vfloat rsqrt_estimate(vfloat x) { return _mm256_rsqrt_ps(x); }
#include "yardstick_kernels.inc"
#pragma clang attribute pop
}  // namespace wide256

namespace wide128 {
constexpr int lanes = 4;
using vfloat = float __attribute__((ext_vector_type(lanes)));
using vint = int __attribute__((ext_vector_type(lanes)));
vfloat rsqrt_estimate(vfloat x) { return _mm_rsqrt_ps(x); }
#include "yardstick_kernels.inc"
}  // namespace wide128

namespace {

// The widest vectors that this processor runs.
struct kernels {
  int group;  // the bodies in a group of accelerate_groups
  void (*shade_rows)(uint32_t* pixels, int width, int height, int first, int end);
  void (*accelerate_groups)(const float* bodies, int count, int first, int end, float* accelerations);
};

#define KERNELS_OF(set) \
  kernels { set::lanes *set::in_flight, set::shade_rows, set::accelerate_groups }
const kernels& widest_kernels() {
  static const kernels chosen = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
      return KERNELS_OF(wide512);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return KERNELS_OF(wide256);
    return KERNELS_OF(wide128);
  }();
  return chosen;
}
#undef KERNELS_OF

// The pixels of the shade workload, as the yardstick computes them.
struct shade_yardstick {
  thread_pool pool;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t{width} * height);

  explicit shade_yardstick(int threads) : pool(threads) {}

  void operator()() {
    pool.run(height,
             [&](int first, int end) { widest_kernels().shade_rows(pixels.data(), width, height, first, end); });
  }
  rgba8 at(int x, int y) const { return std::bit_cast<rgba8>(pixels[size_t(y) * width + x]); }
};

// Our frame and the yardstick's, timed in turn, with the yardstick on `threads`.
std::pair<double, double> shade_seconds_in_turn(int threads) {
  const headless_context context({.width = width, .height = height});
  use_full_screen_program(shade_source);
  shade_yardstick yardstick(threads);
  const auto seconds = median_seconds_in_turn([] { draw_full_screen(), glFinish(); }, [&] { yardstick(); }, 21);

  const picture frame = read_picture(width, height);
  for (const auto [x, y] : {std::pair{700, 300}, {0, 0}, {width - 1, height - 1}})
    check_output(std::abs(frame.at(x, y).g - yardstick.at(x, y).g) <= 1, "shade");
  return seconds;
}

double shade_ratio_on(int threads) {
  const auto [ours, yardstick] = shade_seconds_in_turn(threads);
  return yardstick / ours;
}

// lanepipe runs every job on the calling thread when it has no threads of its own. Each measurement has a process
// of its own, made before the screen that reads this.
void use_one_thread() { setenv("LP_NUM_THREADS", "0", 1); }

constexpr int body_count = 8192, bodies_in_group = 64;
using body = std::array<float, 4>;  // Position and mass, or acceleration.

void bind_storage(GLuint binding, const std::vector<body>& content) {
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
  glBufferData(GL_SHADER_STORAGE_BUFFER, content.size() * sizeof(body), content.data(), GL_DYNAMIC_READ);
}

double compute_ratio_on(int threads) {
  std::vector<body> bodies, expected(body_count), computed(body_count);
  for (float i = 0; i < body_count; ++i) bodies.push_back({std::sin(i), std::cos(3 * i), i / body_count, 1e-3f});

  const headless_context context;
  const GLuint program = build_program({{GL_COMPUTE_SHADER, gravity_shader_source}});
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "count"), body_count);
  bind_storage(0, bodies);
  bind_storage(1, computed);

  thread_pool pool(threads);
  const kernels& widest = widest_kernels();
  const auto [ours, yardstick] =
      median_seconds_in_turn([] { glDispatchCompute(body_count / bodies_in_group, 1, 1), glFinish(); },
                             [&] {
                               pool.run(body_count / widest.group, [&](int first, int end) {
                                 widest.accelerate_groups(bodies[0].data(), body_count, first, end, expected[0].data());
                               });
                             });
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, body_count * sizeof(body), computed.data());
  for (const int i : {0, body_count / 3, body_count - 1})
    for (int axis = 0; axis < 3; ++axis)
      check_output(std::abs(computed[i][axis] - expected[i][axis]) <= 1e-3f * std::abs(expected[i][axis]) + 1e-6f,
                   "compute");
  return yardstick / ours;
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
  return median_gl_seconds(draw_full_screen, 21);
}

double shade_ratio() { return shade_ratio_on(all_threads()); }
double shade_one_thread_ratio() { return use_one_thread(), shade_ratio_on(1); }

// lanepipe's speed-up from one thread to all, over the yardstick's.
double scaling_ratio() {
  const double ours = measure_in_child("shade_seconds", "LP_NUM_THREADS=0") / measure_in_child("shade_seconds", "");
  shade_yardstick one(1), all(all_threads());
  const auto [one_seconds, all_seconds] = median_seconds_in_turn([&] { one(); }, [&] { all(); }, 21);
  return ours / (one_seconds / all_seconds);
}

double compute_ratio() { return compute_ratio_on(all_threads()); }
double compute_one_thread_ratio() { return use_one_thread(), compute_ratio_on(1); }

}  // namespace brelind
