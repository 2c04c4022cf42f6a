/*
 * Parses the driver's environment options into two process-wide atomics, holds its driconf rows,
 * and logs warnings about features that the device lacks. zarn_read_debug_options fills the
 * atomics from ZARN_DEBUG and ZARN_DESCRIPTORS by way of the option tables. The warning functions
 * then test the quiet bit in zarn_debug, so ZARN_DEBUG can silence a warning only after the
 * options have been read.
 */
#include "drivers/zarn/screen/config.h"

#include <mutex>

#include "util/debug/log.h"

namespace brelind {

std::atomic<uint64_t> zarn_debug = 0;
std::atomic<uint32_t> zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_AUTO;

namespace {

// Several names may share one bit: "validation" and "vvl" both give ZARN_DEBUG_VALIDATION. The
// rest of the driver tests the bit and not the name.
constexpr debug_flag_entry debug_options[] = {
    {"nir", ZARN_DEBUG_NIR, "Dump NIR during program compile"},
    {"spirv", ZARN_DEBUG_SPIRV, "Dump SPIR-V during program compile"},
    {"tgsi", ZARN_DEBUG_TGSI, "Dump TGSI during program compile"},
    {"validation", ZARN_DEBUG_VALIDATION, "Dump Validation layer output"},
    {"vvl", ZARN_DEBUG_VALIDATION, "Dump Validation layer output"},
    {"sync", ZARN_DEBUG_SYNC, "Force synchronization before draws/dispatches"},
    {"compact", ZARN_DEBUG_COMPACT, "Use only 4 descriptor sets"},
    {"noreorder", ZARN_DEBUG_NOREORDER, "Do not reorder command streams"},
    {"gpl", ZARN_DEBUG_GPL, "Force using Graphics Pipeline Library for all shaders"},
    {"shaderdb", ZARN_DEBUG_SHADERDB, "Report pipeline statistics for each compiled shader"},
    {"rp", ZARN_DEBUG_RP, "Enable renderpass tracking/optimizations"},
    {"norp", ZARN_DEBUG_NORP, "Disable renderpass tracking/optimizations"},
    {"map", ZARN_DEBUG_MAP, "Track amount of mapped VRAM"},
    {"flushsync", ZARN_DEBUG_FLUSHSYNC, "Force synchronous flushes/presents"},
    {"noshobj", ZARN_DEBUG_NOSHOBJ, "Disable EXT_shader_object"},
    {"optimal_keys", ZARN_DEBUG_OPTIMAL_KEYS, "Debug/use optimal_keys"},
    {"noopt", ZARN_DEBUG_NOOPT, "Disable async optimized pipeline compiles"},
    {"nobgc", ZARN_DEBUG_NOBGC, "Disable all async pipeline compiles"},
    {"mem", ZARN_DEBUG_MEM, "Debug memory allocations"},
    {"quiet", ZARN_DEBUG_QUIET, "Suppress warnings"},
    {"ioopt", ZARN_DEBUG_IOOPT, "Optimize IO"},
    {"nopc", ZARN_DEBUG_NOPC, "No precompilation"},
};

// "auto" has the value 0, which is also the default passed for ZARN_DESCRIPTORS, so asking for it
// leaves the mode open just as an unset variable does.
constexpr debug_flag_entry descriptor_mode_options[] = {
    {"auto", ZARN_DESCRIPTOR_MODE_AUTO, "Automatically detect best mode"},
    {"lazy", ZARN_DESCRIPTOR_MODE_LAZY, "Don't cache, do least amount of updates"},
    {"db", ZARN_DESCRIPTOR_MODE_DB, "Use descriptor buffers"},
};

constexpr driconf_option_description driconf_options[] = {
    driconf_section("Debugging"),
    driconf_bool("dual_color_blend_by_location", false,
                 "Identify dual color blending sources by location rather than index"),
    driconf_bool("quantelo_inline_uniforms", false, "Optimize shaders by replacing uniforms with literals"),
    driconf_section("Performance"),
    driconf_bool("vorl_glthread_driver", true, "Enable offloading GL driver work to a separate thread"),
    driconf_bool("zarn_shader_object_enable", false, "Enable support for EXT_shader_object"),
    driconf_section("Image Quality"),
    driconf_bool("zarn_emulate_point_smooth", false, "Enable support for emulated GL_POINT_SMOOTH"),
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole
// process.
std::span<const driconf_option_description> zarn_driconf_options() { return driconf_options; }

void zarn_read_debug_options() {
  static std::once_flag debug_once;
  std::call_once(debug_once, [] { zarn_debug = debug_get_flags_option("ZARN_DEBUG", debug_options, 0); });
  // A mode that is already settled is kept and the environment is not consulted. If the variable
  // itself yields auto, later calls come in here again, but mode_once keeps them from parsing it a
  // second time.
  if (zarn_descriptor_mode == ZARN_DESCRIPTOR_MODE_AUTO) {
    static std::once_flag mode_once;
    std::call_once(mode_once, [] {
      zarn_descriptor_mode =
          uint32_t(debug_get_flags_option("ZARN_DESCRIPTORS", descriptor_mode_options, ZARN_DESCRIPTOR_MODE_AUTO));
    });
  }
}

void zarn_log_missing_feature(const char* feature) {
  if (zarn_debug_has(ZARN_DEBUG_QUIET)) return;
  log_level(log_severity::warning, "VORL",
            "WARNING: Incorrect rendering will happen because the Vulkan device doesn't support the '%s' feature\n",
            feature);
}

void zarn_warn_missing_feature(std::atomic<bool>& warned, const char* feature) {
  // Quiet is tested first, so a silenced call leaves the flag unset. The exchange returns the old
  // value, so of several threads that race here just one sees false and logs.
  if (zarn_debug_has(ZARN_DEBUG_QUIET) || warned.exchange(true, std::memory_order_relaxed)) return;
  zarn_log_missing_feature(feature);
}

}  // namespace brelind
