// Process-wide settings of the code generator, read from the environment once.
#pragma once

#include <cstdint>

namespace brelind {

struct util_cpu_caps;

// BRELVM_DEBUG
enum brelvm_debug_flag : unsigned {
  BRELVM_DEBUG_TGSI = 1 << 0,
  BRELVM_DEBUG_IR = 1 << 1,
  BRELVM_DEBUG_ASM = 1 << 2,
  BRELVM_DEBUG_PERF = 1 << 3,
  BRELVM_DEBUG_GC = 1 << 4,
};

// BRELVM_PERF. These change the generated code, so they belong in the identity of a disk cache.
enum brelvm_perf_flag : unsigned {
  BRELVM_PERF_BRILINEAR = 1 << 0,
  BRELVM_PERF_RHO_APPROX = 1 << 1,
  BRELVM_PERF_NO_QUAD_LOD = 1 << 2,
  BRELVM_PERF_NO_OPT = 1 << 3,
  BRELVM_PERF_NO_AOS_SAMPLING = 1 << 4,
};

inline constexpr unsigned BRELVM_MAX_VECTOR_WIDTH = 512;
inline constexpr unsigned BRELVM_MAX_LANES = BRELVM_MAX_VECTOR_WIDTH / 32;

unsigned brelvm_debug_flags();
unsigned brelvm_perf_flags();

// The widest vector of the CPU, but no more than 256 bits.
unsigned brelvm_default_vector_width(const util_cpu_caps& cpu);
// What a value of LP_NATIVE_VECTOR_WIDTH (the default when it is unset or not a number) makes of it: 128 or 256 as
// they are, and 512 where the CPU has AVX-512 (foundation, byte and word, doubleword and quadword, and vector-length
// instructions); any other the default.
unsigned brelvm_choose_native_vector_width(const util_cpu_caps& cpu, int64_t wanted);
// The bits of the vectors of invocations in generated code, from the environment and this CPU.
unsigned brelvm_native_vector_width();
// How many invocations a shader runs side by side.
inline unsigned brelvm_native_lanes() { return brelvm_native_vector_width() / 32; }
// The vector bits of the stages that a driver runs in wider vectors than the rest: 512 where LP_NATIVE_VECTOR_WIDTH is
// 512 or unset and the CPU has AVX-512 (foundation, byte and word, doubleword and quadword, and vector-length
// instructions) or else 256-bit vectors, so that each value is one vector of 16 lanes or two of 8, whose operations
// are independent of each other; otherwise the native width.
unsigned brelvm_wide_vector_width();
inline unsigned brelvm_wide_lanes() { return brelvm_wide_vector_width() / 32; }

// The version of the LLVM library in use, such as "19.1.7".
const char* brelvm_llvm_version();

}  // namespace brelind
