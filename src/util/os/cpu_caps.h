// What the processor offers: instruction sets, CPU counts and which CPUs share an L3 cache.
// BRELIND_OVERRIDE_CPU_CAPS and BRELIND_NOSSE hide instruction sets; BRELIND_DUMP_CPU prints the result.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "util/containers/bitset.h"

namespace brelind {

inline constexpr unsigned max_cpu_count = 1024;
using cpu_mask = bitset<max_cpu_count>;

inline constexpr uint16_t unknown_L3 = 0xFFFF;

// The extended families that report their L3 topology.
enum class cpu_family : uint32_t { unknown, extended_17, extended_18, extended_19, extended_later };

struct util_cpu_caps {
  int16_t nr_cpus;       // those this process may run on
  int16_t max_cpus;      // those configured in the system
  uint16_t nr_big_cpus;  // those with at least half the largest capacity; 0 when unknown
  cpu_family family;
  uint32_t x86_cpu_type;
  uint32_t cacheline;        // in bytes
  uint32_t max_vector_bits;  // 128, 256 or 512

  bool has_sse, has_sse2, has_sse3, has_ssse3, has_sse4_1, has_sse4_2, has_popcnt, has_daz, has_clflushopt;
  bool has_avx, has_avx2, has_f16c, has_fma;
  bool has_avx512f, has_avx512dq, has_avx512ifma, has_avx512pf, has_avx512er, has_avx512cd, has_avx512bw, has_avx512vl,
      has_avx512vbmi;
  // Of other processor families, so never set here.
  bool has_altivec, has_vsx, has_neon, has_msa, has_lsx, has_lasx;

  // Those that the process was given, as the thread that first detects the processor may run on; every CPU when
  // that cannot be read. The library's own threads stay on these.
  cpu_mask process_cpus;
  uint32_t num_cpu_mask_bits;  // `max_cpus`, rounded up to whole mask words
  uint32_t num_L3_caches;      // 1 when unknown
  std::array<uint16_t, max_cpu_count> cpu_to_L3;
  std::span<const cpu_mask> L3_affinity_mask;  // by L3 index, of the process's CPUs; empty when unknown
};

// The detection behind `cpu_caps_get`, which is what everything else calls: each call reads the system's CPU files
// and moves the calling thread across every CPU again.
util_cpu_caps util_cpu_detect_once();

inline const util_cpu_caps& cpu_caps_get() {
  static const util_cpu_caps caps = util_cpu_detect_once();
  return caps;
}

}  // namespace brelind
