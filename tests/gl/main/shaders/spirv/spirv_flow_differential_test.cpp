// Control flow and atomics: the same compute shaders through our GLSL compiler and as glslang's SPIR-V, before and
// after spirv-opt, must leave the same storage buffer behind.
#include <string>
#include <vector>

#include "../program_fixture.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

struct spirv_flow_differential : program_test {
  // Runs the program on a buffer at binding 0 that starts as `initial`, and returns what it holds after.
  std::vector<uint32_t> run(GLuint program, const std::vector<uint32_t>& initial, unsigned groups) {
    gl().UseProgram(program);
    GLuint buffer = 0;
    gl().GenBuffers(1, &buffer);
    gl().BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    gl().BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(initial.size() * 4), initial.data(), GL_DYNAMIC_COPY);
    gl().DispatchCompute(groups, 1, 1);
    gl().MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<uint32_t> result(initial.size());
    gl().GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(result.size() * 4), result.data());
    gl().DeleteBuffers(1, &buffer);
    gl().DeleteProgram(program);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    return result;
  }

  void expect_same_results(const char* source, const std::vector<uint32_t>& initial, unsigned groups) {
    const std::vector<uint32_t> expected = run(link({{GL_COMPUTE_SHADER, source}}), initial, groups);
    EXPECT_NE(expected, initial) << "the shader must write something to compare";
    const std::vector<uint32_t> module = glslang_module("comp", source);
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(run(link_module(GL_COMPUTE_SHADER, module), initial, groups), expected) << "from glslang";
    EXPECT_EQ(run(link_module(GL_COMPUTE_SHADER, spirv_optimized(module)), initial, groups), expected)
        << "after spirv-opt -O";
  }
};

// Each invocation runs loops with break and continue, a switch with fall-through, a function that returns from
// inside a loop and a loop tested at its end, on inputs of its own.
TEST_F(spirv_flow_differential, control_flow) {
  expect_same_results(
      R"(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer data { uint inputs[16]; uint results[64]; };

uint early(uint x) {
  for (uint i = 0u; i < 10u; ++i) {
    if (i * i > x) return i;
    if (i == 7u) break;
  }
  return 100u;
}

void main() {
  uint id = gl_GlobalInvocationID.x;
  uint n = inputs[id], m = inputs[15u - id];
  uint sum = 0u;
  for (uint i = 0u; i < n; ++i) {
    if ((i & 1u) == 1u) continue;
    for (uint j = 0u; j < m; ++j) {
      if (j == 3u) break;
      sum += i * 10u + j;
    }
  }
  uint s = 0u;
  switch (n) {
    case 0u: s += 1u;
    case 1u: s += 2u; break;
    case 5u: s += 4u;
    default: s += 8u;
  }
  uint k = n + 1u, steps = 0u;
  do {
    k = (k & 1u) == 1u ? 3u * k + 1u : k / 2u;
    ++steps;
  } while (k > 1u && steps < 50u);
  results[4u * id] = sum;
  results[4u * id + 1u] = s;
  results[4u * id + 2u] = early(n * m);
  results[4u * id + 3u] = steps;
}
)",
      [] {
        std::vector<uint32_t> data(16 + 64, 0);
        const uint32_t inputs[16] = {0, 1, 2, 5, 7, 3, 9, 4, 6, 0, 2, 8, 1, 5, 3, 7};
        std::copy(std::begin(inputs), std::end(inputs), data.begin());
        return data;
      }(),
      2);
}

// Atomics on a buffer and on shared memory, with barriers between the phases.
TEST_F(spirv_flow_differential, atomics_and_barriers) {
  expect_same_results(R"(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer data { uint total; uint maximum; uint order[8]; uint counts[8]; };
shared uint local_sum;
void main() {
  uint id = gl_LocalInvocationID.x;
  if (id == 0u) local_sum = 0u;
  barrier();
  atomicAdd(local_sum, id + 1u);
  atomicMax(maximum, id * 7u % 5u);
  memoryBarrierShared();
  barrier();
  atomicAdd(total, 1u);
  order[id] = local_sum;
  uint old = atomicCompSwap(counts[id], 0u, id + 10u);
  uint swapped = atomicExchange(counts[id], old + 1u);
  atomicAdd(counts[id], swapped);
}
)",
                      std::vector<uint32_t>(18, 0), 1);
}

}  // namespace
}  // namespace brelind
