// zarn's settings: the process-wide ZARN_DEBUG flags and descriptor mode, and the driconf rows that the loader
// advertises for the driver. They are read once, while the first screen is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "util/config/driconf.h"
#include "util/config/option_description.h"
#include "util/os/env_options.h"

namespace brelind {

enum zarn_debug_flags : uint64_t {
  ZARN_DEBUG_NIR = 1 << 0,
  ZARN_DEBUG_SPIRV = 1 << 1,
  ZARN_DEBUG_TGSI = 1 << 2,
  ZARN_DEBUG_VALIDATION = 1 << 3,
  ZARN_DEBUG_SYNC = 1 << 4,
  ZARN_DEBUG_COMPACT = 1 << 5,
  ZARN_DEBUG_NOREORDER = 1 << 6,
  ZARN_DEBUG_GPL = 1 << 7,
  ZARN_DEBUG_SHADERDB = 1 << 8,
  ZARN_DEBUG_RP = 1 << 9,
  ZARN_DEBUG_NORP = 1 << 10,
  ZARN_DEBUG_MAP = 1 << 11,
  ZARN_DEBUG_FLUSHSYNC = 1 << 12,
  ZARN_DEBUG_NOSHOBJ = 1 << 13,
  ZARN_DEBUG_OPTIMAL_KEYS = 1 << 14,
  ZARN_DEBUG_NOOPT = 1 << 15,
  ZARN_DEBUG_NOBGC = 1 << 16,
  ZARN_DEBUG_MEM = 1 << 17,
  ZARN_DEBUG_QUIET = 1 << 18,
  ZARN_DEBUG_IOOPT = 1 << 19,
  ZARN_DEBUG_NOPC = 1 << 20,
};

enum zarn_descriptor_mode_value : uint32_t {
  ZARN_DESCRIPTOR_MODE_AUTO = 0,
  ZARN_DESCRIPTOR_MODE_LAZY = 1,
  ZARN_DESCRIPTOR_MODE_DB = 2,
};

// ZARN_DEBUG, parsed once per process; screen creation may still add ZARN_DEBUG_QUIET.
extern std::atomic<uint64_t> zarn_debug;
// ZARN_DESCRIPTORS; the first screen that resolves "auto" fixes it for the process.
extern std::atomic<uint32_t> zarn_descriptor_mode;

inline bool zarn_debug_has(uint64_t flags) { return (zarn_debug.load(std::memory_order_relaxed) & flags) != 0; }

// Parse ZARN_DEBUG once, and ZARN_DESCRIPTORS once while the mode is still auto.
void zarn_read_debug_options();

// "WARNING: Incorrect rendering will happen ..." for lack of the device feature, whenever it is asked for, and once per
// flag; neither writes it when ZARN_DEBUG has quiet.
void zarn_log_missing_feature(const char* feature);
void zarn_warn_missing_feature(std::atomic<bool>& warned, const char* feature);

// The rows that the loader advertises for driver name "zarn".
std::span<const driconf_option_description> zarn_driconf_options();

// The screen's four driconf bytes. All four are part of the disk-cache identity.
struct zarn_driconf {
  bool dual_color_blend_by_location = false;
  bool inline_uniforms = false;  // from ZARN_INLINE_UNIFORMS, not from the driconf row
  bool emulate_point_smooth = false;
  bool shader_object_enable = false;
};

}  // namespace brelind
