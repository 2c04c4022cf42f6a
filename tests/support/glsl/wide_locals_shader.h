// A compute shader that keeps doubles and 64-bit integers where a device without those types needs them narrowed to
// 32-bit words: in locals, in arrays of them indexed at run time, in a matrix, and in shared memory, alone and in a
// structure. It writes into the storage buffer at binding 0, whose first 16 words it reads.
#pragma once

namespace brelind {

inline constexpr char wide_locals_compute_shader[] = R"(#version 450
#extension GL_ARB_gpu_shader_int64 : require
layout(local_size_x = 16) in;
struct item { vec3 at; double weight; uint count; };
shared item items[16];
shared double sums[4];
shared int64_t totals[4];
layout(std430, binding = 0) buffer data { uint picks[16]; dvec4 result; int64_t total; };
void main() {
  uint i = gl_LocalInvocationIndex;
  dvec3 points[4];
  dmat2 turn = dmat2(1.0LF, 2.0LF, 3.0LF, 4.0LF);
  int64_t wide[3];
  for (int j = 0; j < 4; j++) points[j] = dvec3(double(j), double(picks[j]), 0.5LF);
  for (int j = 0; j < 3; j++) wide[j] = int64_t(picks[j]) << 20;
  uint k = picks[i] & 3u;
  points[k].y += 1.0LF;
  turn[k & 1u][1] = points[k].z;
  items[i].at = vec3(gl_GlobalInvocationID); items[i].weight = points[k].y * 0.5LF; items[i].count = i;
  if (i < 4u) totals[i] = wide[k % 3u] + wide[(k + 1u) % 3u];
  barrier();
  if (i < 4u) sums[i] = items[i * 4u].weight + fma(items[i].weight, 2.0LF, 1.0LF) + turn[k & 1u].x;
  barrier();
  if (i == 0u) {
    result = dvec4(sums[0], sums[1], floor(sums[2]), abs(sums[3]));
    total = totals[0] + totals[1] + totals[2] + totals[3];
  }
})";

}  // namespace brelind
