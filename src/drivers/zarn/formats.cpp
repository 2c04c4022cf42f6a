/*
 * Translates a pipe format into the Vulkan format with the same bits. A list of pairs is spread at
 * compile time over an array indexed by pipe format, so that a lookup is one range check and one
 * load; the screen argument plays no part in it.
 */
#include "drivers/zarn/formats.h"

#include <array>
#include <utility>

namespace brelind {

namespace {

struct format_pair {
  pipe_format pipe;
  VkFormat vk;
};

// Formats whose channel order and bits match in both descriptions.
constexpr format_pair format_pairs[] = {
    {PIPE_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM},
    {PIPE_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM},
    {PIPE_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
    {PIPE_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB},
    {PIPE_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
    {PIPE_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB},
    {PIPE_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UINT},
    {PIPE_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM},
    {PIPE_FORMAT_R16G16B16A16_FLOAT, VK_FORMAT_R16G16B16A16_SFLOAT},
    {PIPE_FORMAT_R32_FLOAT, VK_FORMAT_R32_SFLOAT},
    {PIPE_FORMAT_R32_UINT, VK_FORMAT_R32_UINT},
    {PIPE_FORMAT_R32G32B32A32_FLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
    {PIPE_FORMAT_B5G6R5_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16},
    {PIPE_FORMAT_Z16_UNORM, VK_FORMAT_D16_UNORM},
    {PIPE_FORMAT_Z32_FLOAT, VK_FORMAT_D32_SFLOAT},
    {PIPE_FORMAT_S8_UINT, VK_FORMAT_S8_UINT},
    {PIPE_FORMAT_Z24_UNORM_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT},
    {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
    {PIPE_FORMAT_DXT1_RGBA, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
};

// Entries that no pair names keep the zero of the value initialisation, which is
// VK_FORMAT_UNDEFINED. A pipe format listed twice would take the later pair.
constexpr std::array<VkFormat, PIPE_FORMAT_COUNT> format_map = [] {
  std::array<VkFormat, PIPE_FORMAT_COUNT> map{};
  for (const format_pair& pair : format_pairs) map[pair.pipe] = pair.vk;
  return map;
}();

}  // namespace

VkFormat zarn_get_format(zarn_screen*, pipe_format format) {
  // The unsigned cast makes a negative value huge, so one comparison rejects both ends.
  return unsigned(format) < format_map.size() ? format_map[format] : VK_FORMAT_UNDEFINED;
}

}  // namespace brelind
