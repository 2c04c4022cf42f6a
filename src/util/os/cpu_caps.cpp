/*
 * Fills one util_cpu_caps record from the affinity mask, sysconf, sysfs and CPUID. The CPU counts
 * come first, because the capacity scan and the L3 survey loop over them; the family decides
 * whether the survey runs. Instruction sets are read through a table of CPUID bits, then narrowed
 * by the register state that the system saves, by environment options and by dependencies between
 * the sets. The survey pins the calling thread to one CPU after another and afterwards restores
 * its affinity.
 */
#include "util/os/cpu_caps.h"

#include <cpuid.h>
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "util/debug/log.h"
#include "util/os/env_options.h"
#include "util/os/os_file.h"
#include "util/text/string_format.h"
#include "util/threads/thread.h"

namespace brelind {
namespace {

using caps = util_cpu_caps;
using capability = bool caps::*;

enum cpuid_leaf : uint32_t {
  leaf_features = 1,
  leaf_more_features = 7,
  leaf_l2_cache = 0x80000006,
  leaf_cache_topology = 0x8000001D,
};

struct cpuid_result {
  uint32_t eax, ebx, ecx, edx;
};

// All zero for a leaf that the processor does not have.
cpuid_result cpuid(cpuid_leaf leaf, uint32_t subleaf = 0) {
  cpuid_result result{};
  __get_cpuid_count(leaf, subleaf, &result.eax, &result.ebx, &result.ecx, &result.edx);
  return result;
}

struct feature {
  capability flag;
  cpuid_leaf leaf;
  uint32_t cpuid_result::* word;
  unsigned bit;
  capability needs = nullptr;  // always that of an earlier row
};

constexpr auto ebx = &cpuid_result::ebx, ecx = &cpuid_result::ecx, edx = &cpuid_result::edx;

// Rows use just leaf 1 and leaf 7, as detect_instruction_sets reads no others; a row with another
// leaf would be looked up in leaf 7.
constexpr feature features[] = {
    {&caps::has_sse, leaf_features, edx, 25},
    {&caps::has_sse2, leaf_features, edx, 26, &caps::has_sse},
    {&caps::has_sse3, leaf_features, ecx, 0, &caps::has_sse2},
    {&caps::has_ssse3, leaf_features, ecx, 9, &caps::has_sse3},
    {&caps::has_sse4_1, leaf_features, ecx, 19, &caps::has_ssse3},
    {&caps::has_sse4_2, leaf_features, ecx, 20, &caps::has_sse4_1},
    {&caps::has_popcnt, leaf_features, ecx, 23},
    {&caps::has_avx, leaf_features, ecx, 28, &caps::has_sse4_1},
    {&caps::has_f16c, leaf_features, ecx, 29, &caps::has_avx},
    {&caps::has_fma, leaf_features, ecx, 12, &caps::has_avx},
    {&caps::has_clflushopt, leaf_more_features, ebx, 23},
    {&caps::has_avx2, leaf_more_features, ebx, 5, &caps::has_avx},
    {&caps::has_avx512f, leaf_more_features, ebx, 16, &caps::has_avx},
    {&caps::has_avx512dq, leaf_more_features, ebx, 17, &caps::has_avx512f},
    {&caps::has_avx512ifma, leaf_more_features, ebx, 21, &caps::has_avx512f},
    {&caps::has_avx512pf, leaf_more_features, ebx, 26, &caps::has_avx512f},
    {&caps::has_avx512er, leaf_more_features, ebx, 27, &caps::has_avx512f},
    {&caps::has_avx512cd, leaf_more_features, ebx, 28, &caps::has_avx512f},
    {&caps::has_avx512bw, leaf_more_features, ebx, 30, &caps::has_avx512f},
    {&caps::has_avx512vl, leaf_more_features, ebx, 31, &caps::has_avx512f},
    {&caps::has_avx512vbmi, leaf_more_features, ecx, 1, &caps::has_avx512f},
};

// Each value of BRELIND_OVERRIDE_CPU_CAPS, and the first instruction set that it hides.
constexpr std::pair<std::string_view, capability> overrides[] = {
    {"nosse", &caps::has_sse},    {"sse", &caps::has_sse2},   {"sse2", &caps::has_sse3},   {"sse3", &caps::has_ssse3},
    {"ssse3", &caps::has_sse4_1}, {"sse4.1", &caps::has_avx}, {"avx", &caps::has_avx512f},
};

// The mask is empty when the affinity cannot be read. In that case every bit of process_cpus is
// set and the count comes from the online processors. sysconf may return -1, hence the floor of 1;
// max_cpus in turn is kept at least as large as nr_cpus.
void count_cpus(caps& cpu) {
  const cpu_mask given = thread_get_affinity(pthread_self()).value_or(cpu_mask());
  const long allowed = given.count();
  cpu.process_cpus = given;
  if (!allowed) cpu.process_cpus.set_range(0, max_cpu_count);
  cpu.nr_cpus = int16_t(std::max(allowed ? allowed : sysconf(_SC_NPROCESSORS_ONLN), 1L));
  cpu.max_cpus = int16_t(std::max<long>(sysconf(_SC_NPROCESSORS_CONF), cpu.nr_cpus));
  cpu.num_cpu_mask_bits = align_up(uint32_t(cpu.max_cpus), bitset_word_bits);
}

// Leaves nr_big_cpus at 0 if a single capacity file is missing or does not start with a number, so
// a partial count is never stored.
void count_big_cpus(caps& cpu) {
  std::vector<uint64_t> capacities(size_t(cpu.max_cpus));
  for (unsigned index = 0; index < capacities.size(); ++index) {
    const std::string path = string_printf("/sys/devices/system/cpu/cpu%u/cpu_capacity", index);
    const std::string text = os_read_file(path.c_str()).value_or("");
    if (std::from_chars(text.data(), text.data() + text.size(), capacities[index]).ec != std::errc()) return;
  }
  // With capacities 1024, 1024, 400 and 400 the threshold is 512 and two CPUs count as big; when
  // all are equal, all do.
  const uint64_t threshold = std::ranges::max(capacities) / 2;
  cpu.nr_big_cpus = uint16_t(std::ranges::count_if(capacities, [=](uint64_t each) { return each >= threshold; }));
}

void identify_processor(caps& cpu) {
  constexpr uint32_t extended_family_marker = 15;
  constexpr uint32_t default_cacheline = 32;
  const cpuid_result basic = cpuid(leaf_features);

  cpu.x86_cpu_type = extract_bits(basic.eax, 8, 4);
  // The extended field only counts when the base field is 15: base 15 and extended 8 make 0x17.
  if (cpu.x86_cpu_type == extended_family_marker) cpu.x86_cpu_type += extract_bits(basic.eax, 20, 8);
  switch (cpu.x86_cpu_type) {
    case 0x17: cpu.family = cpu_family::extended_17; break;
    case 0x18: cpu.family = cpu_family::extended_18; break;
    case 0x19: cpu.family = cpu_family::extended_19; break;
    default: cpu.family = cpu.x86_cpu_type > 0x19 ? cpu_family::extended_later : cpu_family::unknown;
  }

  // CPUID gives the flush line in units of 8 bytes, so a field of 8 means 64. The L2 line, already
  // in bytes, takes precedence.
  const uint32_t flush_line = extract_bits(basic.ebx, 8, 8) * 8;
  const uint32_t l2_line = extract_bits(cpuid(leaf_l2_cache).ecx, 0, 8);
  cpu.cacheline = l2_line ? l2_line : flush_line ? flush_line : default_cacheline;
}

// The attribute lets the intrinsic compile without enabling xsave for the rest of the code. XGETBV
// faults unless the system has turned XSAVE on, so a caller must test that CPUID bit first.
[[gnu::target("xsave")]] uint64_t read_xcr0() { return _xgetbv(0); }

// The order matters: CPUID bits first, then what the system saves, then the user's overrides, and
// last the pass that clears whatever depends on a cleared set.
void detect_instruction_sets(caps& cpu) {
  const cpuid_result basic = cpuid(leaf_features), more = cpuid(leaf_more_features);
  for (const feature& row : features)
    cpu.*row.flag = (row.leaf == leaf_features ? basic : more).*row.word & bit(row.bit);
  cpu.has_daz = true;

  // Wide registers are usable only if the operating system saves them.
  constexpr uint32_t os_uses_xsave = bit(27);
  constexpr uint64_t avx_state = bit_range(1, 2), avx512_state = bit_range(5, 3);
  const uint64_t saved = basic.ecx & os_uses_xsave ? read_xcr0() : 0;
  cpu.has_avx &= (saved & avx_state) == avx_state;
  cpu.has_avx512f &= (saved & avx512_state) != 0;

  if (debug_get_bool_option("BRELIND_NOSSE", false)) cpu.has_sse = false;
  for (const auto& [value, hidden] : overrides)
    if (value == debug_get_option("BRELIND_OVERRIDE_CPU_CAPS", "")) cpu.*hidden = false;

  // One pass is enough because each row comes after the one it needs. Overriding with "sse2" hides
  // SSE3 above, and this then clears SSSE3, SSE4.1, SSE4.2, AVX and all that builds on AVX, while
  // POPCNT, which needs nothing, stays.
  for (const feature& row : features)
    if (row.needs && !(cpu.*row.needs)) cpu.*row.flag = false;
  cpu.max_vector_bits = cpu.has_avx512f ? 512 : cpu.has_avx ? 256 : 128;
}

// A number that is the same for exactly the CPUs that share the calling CPU's L3 cache.
std::optional<uint32_t> current_L3_key() {
  constexpr uint32_t level = 3, has_several_threads = bit(28);
  const cpuid_result cache = cpuid(leaf_cache_topology, level);
  // A processor without this leaf yields zeros, which fail this test too.
  if (extract_bits(cache.eax, 5, 3) != level) return std::nullopt;

  const cpuid_result basic = cpuid(leaf_features);
  const uint32_t apic_id = extract_bits(basic.ebx, 24, 8);
  // APIC ids of CPUs under one cache differ in the low bits alone, so shifting those away leaves
  // the key. With 16 threads per cache the field reads 15, which is 4 bits wide, and id 19 becomes
  // key 1. The package shift is an upper limit, which preserves the bits that tell packages apart.
  const unsigned package_shift = basic.edx & has_several_threads ? log2_ceil(extract_bits(basic.ebx, 16, 8)) : 0;
  const auto sharing_shift = unsigned(std::bit_width(extract_bits(cache.eax, 14, 12)));
  return apic_id >> std::min(package_shift, sharing_shift);
}

void print_L3_masks(const caps& cpu) {
  std::string text = "CPU <-> L3 cache mapping:\n";
  for (unsigned index = 0; index < cpu.L3_affinity_mask.size(); ++index) {
    text += string_printf("  - L3 %u mask = ", index);
    for (size_t word = bitset_word_count(std::min(cpu.num_cpu_mask_bits, max_cpu_count)); word-- > 0;)
      text += string_printf("%08x ", cpu.L3_affinity_mask[index].words()[word]);
    text += '\n';
  }
  debug_printf("%s", text.c_str());
}

// The tables live as long as the process, as the records that point at them do. Every detection on one machine finds
// the same table, which is kept once however often it is detected.
std::span<const cpu_mask> keep_for_process(std::vector<cpu_mask> masks) {
  [[clang::no_destroy]] static std::mutex mutex;
  // Never destroyed, so spans already handed out stay valid while other threads run during exit.
  [[clang::no_destroy]] static std::vector<std::unique_ptr<const std::vector<cpu_mask>>> kept;
  const std::lock_guard guard(mutex);
  for (const std::unique_ptr<const std::vector<cpu_mask>>& table : kept)
    if (*table == masks) return *table;
  return *kept.emplace_back(std::make_unique<const std::vector<cpu_mask>>(std::move(masks)));
}

// Visits every CPU of the process, because CPUID only describes the one that executes it. Those that the process was
// not given are left unknown, so that no thread is ever placed on them.
void survey_L3_caches(caps& cpu, bool dump) {
  const unsigned cpu_count = std::min(unsigned(cpu.max_cpus), max_cpu_count);
  const std::optional<cpu_mask> original = thread_get_affinity(pthread_self());
  // Without the original affinity the thread could not be put back, so it is not moved at all.
  if (!original) return;

  // Both are sized beforehand, so that nothing can throw while the thread is away from its own CPUs.
  std::vector<uint32_t> keys;
  keys.reserve(cpu_count);
  std::vector<cpu_mask> masks(cpu_count);

  bool moved = false;
  for (unsigned index = 0; index < cpu_count; ++index) {
    if (!cpu.process_cpus.test(index) || !thread_pin_to_cpu(pthread_self(), index)) continue;
    moved = true;
    const std::optional key = current_L3_key();
    if (!key) continue;
    // Caches are numbered in the order they are first met: keys 4, 4, 6, 6 give indexes 0, 0, 1,
    // 1. A new key is not found, so its index equals the current size, which is where push_back
    // then puts it.
    const auto cache = uint16_t(std::ranges::find(keys, *key) - keys.begin());
    if (cache == keys.size()) keys.push_back(*key);
    cpu.cpu_to_L3[index] = cache;
    masks[cache].set(index);
  }
  if (moved) thread_set_affinity(pthread_self(), *original);

  // Cuts the table to the caches found; with none it is empty, and num_L3_caches is still 1.
  masks.resize(keys.size());
  cpu.L3_affinity_mask = keep_for_process(std::move(masks));
  cpu.num_L3_caches = std::max(uint32_t(keys.size()), 1u);
  if (dump && moved) print_L3_masks(cpu);
  if (dump && !moved) debug_printf("Cannot set thread affinity for any thread.\n");
}

void print_caps(const caps& cpu) {
// Stringising keeps each printed name tied to the member read; the cast brings bools and integers
// to the one type that %u takes.
#define FIELD(name) {#name, unsigned(cpu.name)}
  const std::pair<const char*, unsigned> fields[] = {
      FIELD(nr_cpus),        FIELD(x86_cpu_type),   FIELD(cacheline),      FIELD(has_sse),
      FIELD(has_sse2),       FIELD(has_sse3),       FIELD(has_ssse3),      FIELD(has_sse4_1),
      FIELD(has_sse4_2),     FIELD(has_avx),        FIELD(has_avx2),       FIELD(has_f16c),
      FIELD(has_popcnt),     FIELD(has_altivec),    FIELD(has_vsx),        FIELD(has_neon),
      FIELD(has_msa),        FIELD(has_daz),        FIELD(has_lsx),        FIELD(has_lasx),
      FIELD(has_avx512f),    FIELD(has_avx512dq),   FIELD(has_avx512ifma), FIELD(has_avx512pf),
      FIELD(has_avx512er),   FIELD(has_avx512cd),   FIELD(has_avx512bw),   FIELD(has_avx512vl),
      FIELD(has_avx512vbmi), FIELD(has_clflushopt), FIELD(num_L3_caches),  FIELD(num_cpu_mask_bits),
  };
#undef FIELD
  for (const auto& [name, value] : fields) std::printf("util_cpu_caps.%s = %u\n", name, value);
  std::fflush(stdout);
}

}  // namespace

util_cpu_caps util_cpu_detect_once() {
  const bool dump = parse_bool_option_string(util_getenv_cached("BRELIND_DUMP_CPU"), false);
  caps cpu{};
  count_cpus(cpu);
  count_big_cpus(cpu);
  identify_processor(cpu);
  detect_instruction_sets(cpu);
  // Defaults for when the survey is skipped or returns early.
  cpu.num_L3_caches = 1;
  cpu.cpu_to_L3.fill(unknown_L3);
  if (cpu.family != cpu_family::unknown) survey_L3_caches(cpu, dump);
  if (dump) print_caps(cpu);
  return cpu;
}

}  // namespace brelind
