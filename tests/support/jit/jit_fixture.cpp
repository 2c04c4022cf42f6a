/*
 * Compiles emitted code for a chosen CPU level and runs it once.
 */
#include "support/jit/jit_fixture.h"

namespace brelind {

void restrict_cpu(jit_module_state& state, jit_cpu_level level) {
  util_cpu_caps& cpu = state.cpu;
  // The tests accumulate: sse2 passes all three and loses every feature named here, avx2 loses
  // only the AVX-512 ones.
  if (level < jit_cpu_level::host)
    cpu.has_avx512f = cpu.has_avx512cd = cpu.has_avx512bw = cpu.has_avx512dq = cpu.has_avx512vl = cpu.has_avx512vbmi =
        false;
  if (level < jit_cpu_level::avx2) cpu.has_avx2 = cpu.has_fma = cpu.has_f16c = false;
  if (level < jit_cpu_level::avx) cpu.has_avx = cpu.has_sse4_2 = cpu.has_sse4_1 = cpu.has_ssse3 = cpu.has_sse3 = false;
}

void jit_fixture::run(function_ref<void(jit_module_state&)> emit) {
  jit_module_state state("test");
  restrict_cpu(state, GetParam());
  {
    // The inner block ends this object's life before compile() runs.
    jit_function function(state, "test", {});
    emit(state);
  }
  ASSERT_TRUE(state.compile()) << state.error();
  state.function_address<void()>("test")();
}

}  // namespace brelind
