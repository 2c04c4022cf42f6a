// Pipe formats in Vulkan: the VkFormat that stores each one, the formats that zarn emulates in another (alpha-only,
// luminance, luminance-alpha, red-alpha, X-channel), the per-screen cache of format features and DRM modifiers, the
// screen's format questions, and the colours that border and clear values of emulated formats need.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/interface/state.h"
#include "util/format/description.h"
#include "util/format/pipe_format.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct zarn_screen;

struct zarn_modifier_props {
  uint64_t modifier = 0;
  uint32_t plane_count = 0;
  uint32_t tiling_features = 0;
};

// One pipe format's Vulkan features. Written once, under the cache's lock, before `filled` is set.
struct zarn_format_props {
  uint64_t linear_tiling_features = 0;
  uint64_t optimal_tiling_features = 0;
  uint64_t buffer_features = 0;
  std::vector<zarn_modifier_props> modifiers;
  std::atomic<bool> filled = false;
};

struct zarn_format_cache {
  zarn_format_props formats[PIPE_FORMAT_COUNT];
  simple_mutex lock;  // around filling
};

// The table entry alone, VK_FORMAT_UNDEFINED without one; and its inverse.
VkFormat zarn_pipe_format_to_vk(pipe_format format);
pipe_format zarn_vk_format_to_pipe(VkFormat format);

// B8G8R8X8_UNORM → B8G8R8A8_UNORM and the like; other formats are their own.
pipe_format zarn_format_x_to_a(pipe_format format);
bool zarn_format_has_x_mapping(pipe_format format);
// The format that stores an alpha-only, luminance, luminance-alpha or red-alpha one.
pipe_format zarn_format_emulation_target(pipe_format format);
bool zarn_format_is_emulated(pipe_format format);
// The single-channel format of an array format's kind and size, or PIPE_FORMAT_NONE.
pipe_format zarn_vertex_component_format(pipe_format format);
VkImageAspectFlags zarn_vk_format_aspect(VkFormat format);

// The VkFormat that a zarn image, view or buffer view uses; VK_FORMAT_UNDEFINED when unusable.
VkFormat zarn_get_format(zarn_screen* screen, pipe_format format);
// The format's cache entry, filled on first use; null when zarn has no Vulkan format for it.
const zarn_format_props* zarn_format_props_of(zarn_screen* screen, pipe_format format);
// What the device makes images of as `info` asks: by the second form of the query where the instance has it, else by
// the first, which asks nothing of the chains and fills only `out.imageFormatProperties`.
VkResult zarn_image_format_properties(zarn_screen* screen, const VkPhysicalDeviceImageFormatInfo2& info,
                                      VkImageFormatProperties2& out);

// The colour that border and clear values of `format` need.
void zarn_convert_color_for_format(zarn_screen* screen, pipe_format format, color_union* out, const color_union& in);
void zarn_clamp_channel_color(const format_description& desc, color_union* out, const color_union& in, unsigned i);
void zarn_clamp_channel_srgb(const format_description& desc, color_union* out, const color_union& in, unsigned i);

// Creates the screen's format cache and installs the format slots of pipe_screen.
bool zarn_screen_formats_init(zarn_screen* screen);
void zarn_screen_formats_deinit(zarn_screen* screen);

}  // namespace brelind
