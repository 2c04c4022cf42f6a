// Compiling a few lines of generated code and running them over arrays, for each class of CPU that the emitters
// tell apart.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/core/function.h"
#include "util/function_ref.h"

namespace brelind {

enum class jit_cpu_level { sse2, avx, avx2, host };

// Hides the features above `level`.
void restrict_cpu(jit_module_state& state, jit_cpu_level level);

// Instantiate with BRELIND_TEST_ON_EVERY_CPU.
class jit_fixture : public testing::TestWithParam<jit_cpu_level> {
 protected:
  unsigned lanes() const { return GetParam() == jit_cpu_level::sse2 ? 4 : 8; }

  // Applies `emit` to the inputs, which are equally long, a register's worth at a time.
  template <typename Out, typename In, typename... More>
  std::vector<Out> map(auto emit, std::vector<In> first, std::vector<More>... more) {
    const size_t count = first.size();
    const unsigned step = lanes() * 4 / std::min(sizeof(In), size_t{4});
    std::vector<Out> results(count + step);
    first.resize(count + step);
    (more.resize(count + step), ...);
    run([&](jit_module_state& state) {
      for (const jit_value& i : jit_range(0, state.i32(count), step)) {
        const auto address = [&](auto& array) { return state.host_pointer(array.data()) + i * sizeof(array[0]); };
        address(results).store(emit(address(first).load(jit_type_of<In>().lanes(step)),
                                    address(more).load(jit_type_of<More>().lanes(step))...));
      }
    });
    results.resize(count);
    return results;
  }

  // Compiles the body of a function without parameters, and calls it.
  void run(function_ref<void(jit_module_state&)> emit);
};

#define BRELIND_TEST_ON_EVERY_CPU(fixture) \
  INSTANTIATE_TEST_SUITE_P(                \
      cpu, fixture,                        \
      testing::Values(jit_cpu_level::sse2, jit_cpu_level::avx, jit_cpu_level::avx2, jit_cpu_level::host))

}  // namespace brelind
