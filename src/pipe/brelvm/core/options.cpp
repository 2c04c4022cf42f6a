#include "pipe/brelvm/core/options.h"

#include <llvm-c/Core.h>

#include <string>

#include "util/os/cpu_caps.h"
#include "util/os/env_options.h"

namespace brelind {

unsigned brelvm_debug_flags() {
  static constexpr debug_flag_entry names[] = {
      {"tgsi", BRELVM_DEBUG_TGSI}, {"ir", BRELVM_DEBUG_IR}, {"asm", BRELVM_DEBUG_ASM},
      {"perf", BRELVM_DEBUG_PERF}, {"gc", BRELVM_DEBUG_GC},
  };
  static const unsigned flags = debug_get_flags_option("BRELVM_DEBUG", names, 0);
  return flags;
}

unsigned brelvm_perf_flags() {
  static constexpr debug_flag_entry names[] = {
      {"brilinear", BRELVM_PERF_BRILINEAR, "enable brilinear optimization"},
      {"rho_approx", BRELVM_PERF_RHO_APPROX, "enable rho_approx optimization"},
      {"no_quad_lod", BRELVM_PERF_NO_QUAD_LOD, "disable quad_lod optimization"},
      {"nopt", BRELVM_PERF_NO_OPT, "disable optimization passes to speed up shader compilation"},
      {"no_aos_sampling", BRELVM_PERF_NO_AOS_SAMPLING, "disable aos sampling optimization"},
  };
  static const unsigned flags = debug_get_flags_option("BRELVM_PERF", names, 0);
  return flags;
}

namespace {

bool has_avx512(const util_cpu_caps& cpu) {
  return cpu.has_avx512f && cpu.has_avx512bw && cpu.has_avx512dq && cpu.has_avx512vl;
}

}  // namespace

unsigned brelvm_default_vector_width(const util_cpu_caps& cpu) { return cpu.has_avx ? 256 : 128; }

// Any width that the code's lane records hold is taken; without AVX-512, LLVM splits a 512-bit value in two.
unsigned brelvm_choose_native_vector_width(const util_cpu_caps& cpu, int64_t wanted) {
  if (wanted == 128 || wanted == 256 || wanted == BRELVM_MAX_VECTOR_WIDTH) return unsigned(wanted);
  return brelvm_default_vector_width(cpu);
}

unsigned brelvm_native_vector_width() {
  static const unsigned width = [] {
    const util_cpu_caps& cpu = cpu_caps_get();
    return brelvm_choose_native_vector_width(
        cpu, debug_get_int_option("LP_NATIVE_VECTOR_WIDTH", brelvm_default_vector_width(cpu)));
  }();
  return width;
}

unsigned brelvm_wide_vector_width() {
  static const unsigned width = [] {
    const util_cpu_caps& cpu = cpu_caps_get();
    const int64_t wanted = debug_get_int_option("LP_NATIVE_VECTOR_WIDTH", 512);
    // Without AVX-512 a value of 512 bits is two vectors, side by side in the code.
    return wanted == 512 && (has_avx512(cpu) || brelvm_native_vector_width() == 256) ? 512u
                                                                                     : brelvm_native_vector_width();
  }();
  return width;
}

const char* brelvm_llvm_version() {
  static const std::string version = [] {
    unsigned major, minor, patch;
    LLVMGetVersion(&major, &minor, &patch);
    return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  }();
  return version.c_str();
}

}  // namespace brelind
