/*
 * Translates between pipe formats and VkFormats and answers what the physical device can do with a
 * format. The tables become compile-time maps; zarn_get_format applies emulation, X-to-alpha and
 * device fallbacks to them to choose the VkFormat that really stores a pipe format. Its result
 * drives a per-screen cache of format features, filled on first use under the cache's lock and
 * read without it afterwards. The screen's hooks for format support, modifiers and sparse pages
 * decide from that cache and the device limits. zarn_screen_formats_init must run before any of
 * them, because without the cache every format looks unsupported.
 */
#include "drivers/zarn/screen/formats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/image_format_info.h"
#include "pipe/interface/flags.h"
#include "util/debug/log.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// One row of the translation tables. The forward map goes from pipe to vk, the reverse maps from
// vk to pipe, so the same row serves both directions.
struct format_pair {
  pipe_format pipe;
  VkFormat vk;
};

// The three macros spell one table row each; this one is for formats that carry the same name on
// both sides, so SAME(R8_UNORM) is {PIPE_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM}.
#define SAME(name) {PIPE_FORMAT_##name, VK_FORMAT_##name}
// Vulkan says SFLOAT where the pipe name says FLOAT: SAME_FLOAT(R16) pairs PIPE_FORMAT_R16_FLOAT
// with VK_FORMAT_R16_SFLOAT.
#define SAME_FLOAT(name) {PIPE_FORMAT_##name##_FLOAT, VK_FORMAT_##name##_SFLOAT}
// For names that differ, chiefly packed words, whose fields the two sides list in opposite order,
// and compressed blocks.
#define PAIR(pipe, vk) {PIPE_FORMAT_##pipe, VK_FORMAT_##vk}

// Every pipe format that a VkFormat stores bit for bit. Where two pipe formats share a VkFormat, the first one
// listed is the one that the VkFormat maps back to.
constexpr format_pair format_pairs[] = {
    // Arrays of 8-, 16- and 32-bit channels, under the same name.
    SAME(R8_UNORM),
    SAME(R8_SNORM),
    SAME(R8_USCALED),
    SAME(R8_SSCALED),
    SAME(R8_UINT),
    SAME(R8_SINT),
    SAME(R8_SRGB),
    SAME(R16_UNORM),
    SAME(R16_SNORM),
    SAME(R16_USCALED),
    SAME(R16_SSCALED),
    SAME(R16_UINT),
    SAME(R16_SINT),
    SAME_FLOAT(R16),
    SAME(R32_UINT),
    SAME(R32_SINT),
    SAME_FLOAT(R32),
    SAME(R8G8_UNORM),
    SAME(R8G8_SNORM),
    SAME(R8G8_USCALED),
    SAME(R8G8_SSCALED),
    SAME(R8G8_UINT),
    SAME(R8G8_SINT),
    SAME(R8G8_SRGB),
    SAME(R16G16_UNORM),
    SAME(R16G16_SNORM),
    SAME(R16G16_USCALED),
    SAME(R16G16_SSCALED),
    SAME(R16G16_UINT),
    SAME(R16G16_SINT),
    SAME_FLOAT(R16G16),
    SAME(R32G32_UINT),
    SAME(R32G32_SINT),
    SAME_FLOAT(R32G32),
    SAME(R8G8B8_UNORM),
    SAME(R8G8B8_SNORM),
    SAME(R8G8B8_USCALED),
    SAME(R8G8B8_SSCALED),
    SAME(R8G8B8_UINT),
    SAME(R8G8B8_SINT),
    SAME(R8G8B8_SRGB),
    SAME(R16G16B16_UNORM),
    SAME(R16G16B16_SNORM),
    SAME(R16G16B16_USCALED),
    SAME(R16G16B16_SSCALED),
    SAME(R16G16B16_UINT),
    SAME(R16G16B16_SINT),
    SAME_FLOAT(R16G16B16),
    SAME(R32G32B32_UINT),
    SAME(R32G32B32_SINT),
    SAME_FLOAT(R32G32B32),
    SAME(R8G8B8A8_UNORM),
    SAME(R8G8B8A8_SNORM),
    SAME(R8G8B8A8_USCALED),
    SAME(R8G8B8A8_SSCALED),
    SAME(R8G8B8A8_UINT),
    SAME(R8G8B8A8_SINT),
    SAME(R16G16B16A16_UNORM),
    SAME(R16G16B16A16_SNORM),
    SAME(R16G16B16A16_USCALED),
    SAME(R16G16B16A16_SSCALED),
    SAME(R16G16B16A16_UINT),
    SAME(R16G16B16A16_SINT),
    SAME_FLOAT(R16G16B16A16),
    SAME(R32G32B32A32_UINT),
    SAME(R32G32B32A32_SINT),
    SAME_FLOAT(R32G32B32A32),
    SAME(B8G8R8_UNORM),
    SAME(B8G8R8_SNORM),
    SAME(B8G8R8_USCALED),
    SAME(B8G8R8_SSCALED),
    SAME(B8G8R8_UINT),
    SAME(B8G8R8_SINT),
    SAME(B8G8R8_SRGB),
    SAME(B8G8R8A8_UNORM),
    SAME(B8G8R8A8_SNORM),
    SAME(B8G8R8A8_USCALED),
    SAME(B8G8R8A8_SSCALED),
    SAME(B8G8R8A8_UINT),
    SAME(B8G8R8A8_SINT),
    SAME(B8G8R8A8_SRGB),
    SAME(S8_UINT),
    // Packed words: Vulkan names their fields from the most significant bit down.
    PAIR(R10G10B10A2_UNORM, A2B10G10R10_UNORM_PACK32),
    PAIR(R10G10B10A2_SNORM, A2B10G10R10_SNORM_PACK32),
    PAIR(R10G10B10A2_USCALED, A2B10G10R10_USCALED_PACK32),
    PAIR(R10G10B10A2_SSCALED, A2B10G10R10_SSCALED_PACK32),
    PAIR(R10G10B10A2_UINT, A2B10G10R10_UINT_PACK32),
    PAIR(R10G10B10A2_SINT, A2B10G10R10_SINT_PACK32),
    PAIR(B10G10R10A2_UNORM, A2R10G10B10_UNORM_PACK32),
    PAIR(B10G10R10A2_SNORM, A2R10G10B10_SNORM_PACK32),
    PAIR(B10G10R10A2_USCALED, A2R10G10B10_USCALED_PACK32),
    PAIR(B10G10R10A2_SSCALED, A2R10G10B10_SSCALED_PACK32),
    PAIR(B10G10R10A2_UINT, A2R10G10B10_UINT_PACK32),
    PAIR(B10G10R10A2_SINT, A2R10G10B10_SINT_PACK32),
    PAIR(R11G11B10_FLOAT, B10G11R11_UFLOAT_PACK32),
    PAIR(R9G9B9E5_FLOAT, E5B9G9R9_UFLOAT_PACK32),
    PAIR(B5G5R5A1_UNORM, A1R5G5B5_UNORM_PACK16),
    PAIR(A1R5G5B5_UNORM, B5G5R5A1_UNORM_PACK16),
    PAIR(A1B5G5R5_UNORM, R5G5B5A1_UNORM_PACK16),
    PAIR(R5G5B5A1_UNORM, A1B5G5R5_UNORM_PACK16_KHR),
    PAIR(R5G6B5_UNORM, B5G6R5_UNORM_PACK16),
    PAIR(B5G6R5_UNORM, R5G6B5_UNORM_PACK16),
    PAIR(A4R4G4B4_UNORM, B4G4R4A4_UNORM_PACK16),
    PAIR(A4B4G4R4_UNORM, R4G4B4A4_UNORM_PACK16),
    PAIR(R4G4B4A4_UNORM, A4B4G4R4_UNORM_PACK16),
    PAIR(B4G4R4A4_UNORM, A4R4G4B4_UNORM_PACK16),
    PAIR(R8G8B8A8_SRGB, A8B8G8R8_SRGB_PACK32),
    // Depth and stencil.
    PAIR(Z16_UNORM, D16_UNORM),
    PAIR(Z16_UNORM_S8_UINT, D16_UNORM_S8_UINT),
    PAIR(Z32_FLOAT, D32_SFLOAT),
    PAIR(Z24_UNORM_S8_UINT, D24_UNORM_S8_UINT),
    PAIR(Z24X8_UNORM, X8_D24_UNORM_PACK32),
    PAIR(Z32_FLOAT_S8X24_UINT, D32_SFLOAT_S8_UINT),
    // Compressed blocks.
    PAIR(DXT1_RGB, BC1_RGB_UNORM_BLOCK),
    PAIR(DXT1_RGBA, BC1_RGBA_UNORM_BLOCK),
    PAIR(DXT3_RGBA, BC2_UNORM_BLOCK),
    PAIR(DXT5_RGBA, BC3_UNORM_BLOCK),
    PAIR(DXT1_SRGB, BC1_RGB_SRGB_BLOCK),
    PAIR(DXT1_SRGBA, BC1_RGBA_SRGB_BLOCK),
    PAIR(DXT3_SRGBA, BC2_SRGB_BLOCK),
    PAIR(DXT5_SRGBA, BC3_SRGB_BLOCK),
    PAIR(RGTC1_UNORM, BC4_UNORM_BLOCK),
    PAIR(RGTC1_SNORM, BC4_SNORM_BLOCK),
    PAIR(RGTC2_UNORM, BC5_UNORM_BLOCK),
    PAIR(RGTC2_SNORM, BC5_SNORM_BLOCK),
    PAIR(BPTC_RGBA_UNORM, BC7_UNORM_BLOCK),
    PAIR(BPTC_SRGBA, BC7_SRGB_BLOCK),
    PAIR(BPTC_RGB_FLOAT, BC6H_SFLOAT_BLOCK),
    PAIR(BPTC_RGB_UFLOAT, BC6H_UFLOAT_BLOCK),
    PAIR(ETC2_RGB8, ETC2_R8G8B8_UNORM_BLOCK),
    PAIR(ETC1_RGB8, ETC2_R8G8B8_UNORM_BLOCK),
    PAIR(ETC2_SRGB8, ETC2_R8G8B8_SRGB_BLOCK),
    PAIR(ETC2_RGB8A1, ETC2_R8G8B8A1_UNORM_BLOCK),
    PAIR(ETC2_SRGB8A1, ETC2_R8G8B8A1_SRGB_BLOCK),
    PAIR(ETC2_RGBA8, ETC2_R8G8B8A8_UNORM_BLOCK),
    PAIR(ETC2_SRGBA8, ETC2_R8G8B8A8_SRGB_BLOCK),
    PAIR(ETC2_R11_UNORM, EAC_R11_UNORM_BLOCK),
    PAIR(ETC2_R11_SNORM, EAC_R11_SNORM_BLOCK),
    PAIR(ETC2_RG11_UNORM, EAC_R11G11_UNORM_BLOCK),
    PAIR(ETC2_RG11_SNORM, EAC_R11G11_SNORM_BLOCK),
    PAIR(ASTC_4x4, ASTC_4x4_UNORM_BLOCK),
    PAIR(ASTC_5x4, ASTC_5x4_UNORM_BLOCK),
    PAIR(ASTC_5x5, ASTC_5x5_UNORM_BLOCK),
    PAIR(ASTC_6x5, ASTC_6x5_UNORM_BLOCK),
    PAIR(ASTC_6x6, ASTC_6x6_UNORM_BLOCK),
    PAIR(ASTC_8x5, ASTC_8x5_UNORM_BLOCK),
    PAIR(ASTC_8x6, ASTC_8x6_UNORM_BLOCK),
    PAIR(ASTC_8x8, ASTC_8x8_UNORM_BLOCK),
    PAIR(ASTC_10x5, ASTC_10x5_UNORM_BLOCK),
    PAIR(ASTC_10x6, ASTC_10x6_UNORM_BLOCK),
    PAIR(ASTC_10x8, ASTC_10x8_UNORM_BLOCK),
    PAIR(ASTC_10x10, ASTC_10x10_UNORM_BLOCK),
    PAIR(ASTC_12x10, ASTC_12x10_UNORM_BLOCK),
    PAIR(ASTC_12x12, ASTC_12x12_UNORM_BLOCK),
    PAIR(ASTC_4x4_SRGB, ASTC_4x4_SRGB_BLOCK),
    PAIR(ASTC_5x4_SRGB, ASTC_5x4_SRGB_BLOCK),
    PAIR(ASTC_5x5_SRGB, ASTC_5x5_SRGB_BLOCK),
    PAIR(ASTC_6x5_SRGB, ASTC_6x5_SRGB_BLOCK),
    PAIR(ASTC_6x6_SRGB, ASTC_6x6_SRGB_BLOCK),
    PAIR(ASTC_8x5_SRGB, ASTC_8x5_SRGB_BLOCK),
    PAIR(ASTC_8x6_SRGB, ASTC_8x6_SRGB_BLOCK),
    PAIR(ASTC_8x8_SRGB, ASTC_8x8_SRGB_BLOCK),
    PAIR(ASTC_10x5_SRGB, ASTC_10x5_SRGB_BLOCK),
    PAIR(ASTC_10x6_SRGB, ASTC_10x6_SRGB_BLOCK),
    PAIR(ASTC_10x8_SRGB, ASTC_10x8_SRGB_BLOCK),
    PAIR(ASTC_10x10_SRGB, ASTC_10x10_SRGB_BLOCK),
    PAIR(ASTC_12x10_SRGB, ASTC_12x10_SRGB_BLOCK),
    PAIR(ASTC_12x12_SRGB, ASTC_12x12_SRGB_BLOCK),
    // Subsampled and multi-planar.
    PAIR(G8B8_G8R8_UNORM, G8B8G8R8_422_UNORM),
    PAIR(B8G8_R8G8_UNORM, B8G8R8G8_422_UNORM),
    PAIR(G8_B8R8_420_UNORM, G8_B8R8_2PLANE_420_UNORM),
    PAIR(G8_B8_R8_420_UNORM, G8_B8_R8_3PLANE_420_UNORM),
    PAIR(X6G10_X6B10X6R10_420_UNORM, G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16),
    PAIR(X4G12_X4B12X4R12_420_UNORM, G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16),
    PAIR(X6R10_UNORM, R10X6_UNORM_PACK16),
    PAIR(X6R10X6G10_UNORM, R10X6G10X6_UNORM_2PACK16),
    PAIR(X4R12_UNORM, R12X4_UNORM_PACK16),
    PAIR(X4R12X4G12_UNORM, R12X4G12X4_UNORM_2PACK16),
    PAIR(A8_UNORM, A8_UNORM_KHR),
};

// VkFormats that map back to a pipe format that none of the table's stores.
constexpr format_pair reverse_only_pairs[] = {
    PAIR(R8G8B8A8_SRGB, R8G8B8A8_SRGB),
    PAIR(Y8_U8_V8_422_UNORM, G8_B8_R8_3PLANE_422_UNORM),
    PAIR(NV16, G8_B8R8_2PLANE_422_UNORM),
    PAIR(Y8_U8_V8_444_UNORM, G8_B8_R8_3PLANE_444_UNORM),
    PAIR(Y16_U16_V16_420_UNORM, G16_B16_R16_3PLANE_420_UNORM),
    PAIR(P016, G16_B16R16_2PLANE_420_UNORM),
    PAIR(Y16_U16_V16_422_UNORM, G16_B16_R16_3PLANE_422_UNORM),
    PAIR(Y16_U16V16_422_UNORM, G16_B16R16_2PLANE_422_UNORM),
    PAIR(Y16_U16_V16_444_UNORM, G16_B16_R16_3PLANE_444_UNORM),
};

// Formats with an X channel, and the format that stores them with that channel as alpha.
constexpr std::pair<pipe_format, pipe_format> x_channel_formats[] = {
    {PIPE_FORMAT_B8G8R8X8_UNORM, PIPE_FORMAT_B8G8R8A8_UNORM},
    {PIPE_FORMAT_B8G8R8X8_SRGB, PIPE_FORMAT_B8G8R8A8_SRGB},
    {PIPE_FORMAT_B5G5R5X1_UNORM, PIPE_FORMAT_B5G5R5A1_UNORM},
    {PIPE_FORMAT_R5G5B5X1_UNORM, PIPE_FORMAT_R5G5B5A1_UNORM},
    {PIPE_FORMAT_R8G8B8X8_UNORM, PIPE_FORMAT_R8G8B8A8_UNORM},
    {PIPE_FORMAT_R8G8B8X8_SNORM, PIPE_FORMAT_R8G8B8A8_SNORM},
    {PIPE_FORMAT_R8G8B8X8_SRGB, PIPE_FORMAT_R8G8B8A8_SRGB},
    {PIPE_FORMAT_R8G8B8X8_SINT, PIPE_FORMAT_R8G8B8A8_SINT},
    {PIPE_FORMAT_R10G10B10X2_UNORM, PIPE_FORMAT_R10G10B10A2_UNORM},
    {PIPE_FORMAT_R10G10B10X2_SNORM, PIPE_FORMAT_R10G10B10A2_SNORM},
    {PIPE_FORMAT_R10G10B10X2_SINT, PIPE_FORMAT_R10G10B10A2_SINT},
    {PIPE_FORMAT_B10G10R10X2_UNORM, PIPE_FORMAT_B10G10R10A2_UNORM},
    {PIPE_FORMAT_B10G10R10X2_SNORM, PIPE_FORMAT_B10G10R10A2_SNORM},
    {PIPE_FORMAT_B10G10R10X2_SINT, PIPE_FORMAT_B10G10R10A2_SINT},
    {PIPE_FORMAT_R16G16B16X16_UNORM, PIPE_FORMAT_R16G16B16A16_UNORM},
    {PIPE_FORMAT_R16G16B16X16_SNORM, PIPE_FORMAT_R16G16B16A16_SNORM},
    {PIPE_FORMAT_R16G16B16X16_FLOAT, PIPE_FORMAT_R16G16B16A16_FLOAT},
    {PIPE_FORMAT_R16G16B16X16_SINT, PIPE_FORMAT_R16G16B16A16_SINT},
    {PIPE_FORMAT_R32G32B32X32_FLOAT, PIPE_FORMAT_R32G32B32A32_FLOAT},
    {PIPE_FORMAT_R32G32B32X32_SINT, PIPE_FORMAT_R32G32B32A32_SINT},
};

// Both sides are pipe formats here: the target is translated to a VkFormat later, in
// zarn_get_format.
#define EMULATED(from, to) {PIPE_FORMAT_##from, PIPE_FORMAT_##to}

// Alpha-only, luminance, luminance-alpha and red-alpha formats, and the red or red-green format that stores them.
constexpr std::pair<pipe_format, pipe_format> emulated_formats[] = {
    EMULATED(A8_UNORM, R8_UNORM),         EMULATED(A16_UNORM, R16_UNORM),       EMULATED(A8_SNORM, R8_SNORM),
    EMULATED(A16_SNORM, R16_SNORM),       EMULATED(A16_FLOAT, R16_FLOAT),       EMULATED(A32_FLOAT, R32_FLOAT),
    EMULATED(A8_UINT, R8_UINT),           EMULATED(A8_SINT, R8_SINT),           EMULATED(A16_UINT, R16_UINT),
    EMULATED(A16_SINT, R16_SINT),         EMULATED(A32_UINT, R32_UINT),         EMULATED(A32_SINT, R32_SINT),
    EMULATED(L8_UNORM, R8_UNORM),         EMULATED(L16_UNORM, R16_UNORM),       EMULATED(L8_SRGB, R8_SRGB),
    EMULATED(LATC1_UNORM, RGTC1_UNORM),   EMULATED(LATC1_SNORM, RGTC1_SNORM),   EMULATED(L8_SNORM, R8_SNORM),
    EMULATED(L16_SNORM, R16_SNORM),       EMULATED(L16_FLOAT, R16_FLOAT),       EMULATED(L32_FLOAT, R32_FLOAT),
    EMULATED(L8_UINT, R8_UINT),           EMULATED(L8_SINT, R8_SINT),           EMULATED(L16_UINT, R16_UINT),
    EMULATED(L16_SINT, R16_SINT),         EMULATED(L32_UINT, R32_UINT),         EMULATED(L32_SINT, R32_SINT),
    EMULATED(L8A8_UNORM, R8G8_UNORM),     EMULATED(L4A4_UNORM, R4A4_UNORM),     EMULATED(L16A16_UNORM, R16G16_UNORM),
    EMULATED(LATC2_UNORM, RGTC2_UNORM),   EMULATED(LATC2_SNORM, RGTC2_SNORM),   EMULATED(L8A8_SNORM, R8G8_SNORM),
    EMULATED(L16A16_SNORM, R16G16_SNORM), EMULATED(L16A16_FLOAT, R16G16_FLOAT), EMULATED(L32A32_FLOAT, R32G32_FLOAT),
    EMULATED(L8A8_UINT, R8G8_UINT),       EMULATED(L8A8_SINT, R8G8_SINT),       EMULATED(L16A16_UINT, R16G16_UINT),
    EMULATED(L16A16_SINT, R16G16_SINT),   EMULATED(L32A32_UINT, R32G32_UINT),   EMULATED(L32A32_SINT, R32G32_SINT),
    EMULATED(R8A8_UNORM, R8G8_UNORM),     EMULATED(R8A8_SNORM, R8G8_SNORM),     EMULATED(R16A16_UNORM, R16G16_UNORM),
    EMULATED(R16A16_SNORM, R16G16_SNORM), EMULATED(R16A16_FLOAT, R16G16_FLOAT), EMULATED(R32A32_FLOAT, R32G32_FLOAT),
    EMULATED(R8A8_UINT, R8G8_UINT),       EMULATED(R8A8_SINT, R8G8_SINT),       EMULATED(R16A16_UINT, R16G16_UINT),
    EMULATED(R16A16_SINT, R16G16_SINT),   EMULATED(R32A32_UINT, R32G32_UINT),   EMULATED(R32A32_SINT, R32G32_SINT),
};

#undef SAME
#undef SAME_FLOAT
#undef PAIR
#undef EMULATED

// Forward map, indexed by pipe format. Value initialization leaves entries without a row at
// VK_FORMAT_UNDEFINED, which is zero, and callers take that as "no such format". A pipe format
// must have one row at most in format_pairs, since a later row would overwrite an earlier one.
constexpr std::array<VkFormat, PIPE_FORMAT_COUNT> pipe_to_vk = [] {
  std::array<VkFormat, PIPE_FORMAT_COUNT> map{};
  for (const format_pair& pair : format_pairs) map[pair.pipe] = pair.vk;
  return map;
}();

// Core VkFormats are numbered densely below this; the extensions' lie far above.
constexpr uint32_t core_format_count = VK_FORMAT_ASTC_12x12_SRGB_BLOCK + 1;

// Reverse map for the dense core range, so that the common lookups are a single array access.
// Extension formats have values far too large for an array index and are left to the search in
// zarn_vk_format_to_pipe.
constexpr std::array<pipe_format, core_format_count> vk_to_pipe_core = [] {
  std::array<pipe_format, core_format_count> map{};
  // The order of the two tables and the test for an empty slot make the first row win.
  // VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, for instance, has rows for ETC2_RGB8 and ETC1_RGB8 and maps
  // back to ETC2_RGB8. Moving rows about therefore changes the reverse mapping.
  for (auto pairs : {std::span<const format_pair>(format_pairs), std::span<const format_pair>(reverse_only_pairs)})
    for (const format_pair& pair : pairs)
      if (uint32_t(pair.vk) < core_format_count && map[pair.vk] == PIPE_FORMAT_NONE) map[pair.vk] = pair.pipe;
  return map;
}();

// Turns a list of replacements into a full map over the pipe formats, so that a lookup needs no
// search and no special case for formats that are not in the list.
template <size_t N>
constexpr std::array<pipe_format, PIPE_FORMAT_COUNT> format_map(const std::pair<pipe_format, pipe_format> (&pairs)[N]) {
  std::array<pipe_format, PIPE_FORMAT_COUNT> map{};
  // Start from the identity: a format without a replacement maps to itself, which is what
  // zarn_format_has_x_mapping compares against.
  for (unsigned i = 0; i < PIPE_FORMAT_COUNT; ++i) map[i] = pipe_format(i);
  for (const auto& [from, to] : pairs) map[from] = to;
  return map;
}
// B8G8R8X8_UNORM becomes B8G8R8A8_UNORM here, while B8G8R8A8_UNORM stays as it is.
constexpr auto x_to_a = format_map(x_channel_formats);
// L8A8_UNORM becomes R8G8_UNORM here. The result may still need the X-to-alpha step and the
// VkFormat lookup, in that order, as zarn_get_format does them.
constexpr auto emulation_target = format_map(emulated_formats);

// These two lists decide the plane aspects in zarn_vk_format_aspect. A multi-planar format that is
// in neither would be given the plain colour aspect, so a new one has to be added here as well as
// to the tables above.
constexpr VkFormat three_plane_formats[] = {
    VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM,
    VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM,
    VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM,
    VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_420_UNORM_3PACK16,
    VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_422_UNORM_3PACK16,
    VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_444_UNORM_3PACK16,
    VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_420_UNORM_3PACK16,
    VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_422_UNORM_3PACK16,
    VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_444_UNORM_3PACK16,
    VK_FORMAT_G16_B16_R16_3PLANE_420_UNORM,
    VK_FORMAT_G16_B16_R16_3PLANE_422_UNORM,
    VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM,
};
// One plane of luma and one of interleaved chroma, whatever the bit depth or subsampling.
constexpr VkFormat two_plane_formats[] = {
    VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
    VK_FORMAT_G8_B8R8_2PLANE_422_UNORM,
    VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16,
    VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16,
    VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16,
    VK_FORMAT_G12X4_B12X4R12X4_2PLANE_422_UNORM_3PACK16,
    VK_FORMAT_G16_B16R16_2PLANE_420_UNORM,
    VK_FORMAT_G16_B16R16_2PLANE_422_UNORM,
    VK_FORMAT_G8_B8R8_2PLANE_444_UNORM,
    VK_FORMAT_G10X6_B10X6R10X6_2PLANE_444_UNORM_3PACK16,
    VK_FORMAT_G12X4_B12X4R12X4_2PLANE_444_UNORM_3PACK16,
    VK_FORMAT_G16_B16R16_2PLANE_444_UNORM,
};

// A linear search is enough for lists as short as the plane lists. T is deduced from both
// arguments, so the value must have exactly the list's element type.
template <typename T, size_t N>
bool contains(const T (&list)[N], T value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Size of the stack array that receives a format's modifiers. The device is told this capacity and
// writes no more than that, so modifiers beyond the first 128 would not be seen.
constexpr uint32_t max_listed_modifiers = 128;
// Emulated formats store other channels than they show, so they are never written as images or read as buffers.
constexpr uint64_t emulated_format_features =
    uint32_t(~(VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT));
// The bit pattern of 1.0f, for writing a float one through the unsigned view of a colour.
constexpr uint32_t one_float_bits = 0x3F800000;

// Dereferences without a check. zarn_format_props_of tests the pointer before it comes here or
// calls fill_format_props, so go through that function rather than calling this one directly.
zarn_format_cache& format_cache(zarn_screen* screen) { return *screen->format_cache; }

// Asks the device for a VkFormat's linear, optimal and buffer features, and its modifiers where
// they are supported, and stores them in the entry. It uses the richest query that the device has.
// The caller holds the cache lock and marks the entry filled afterwards, so no reader sees a
// half-written entry.
void read_format_features(zarn_screen* screen, VkFormat format, zarn_format_props& entry) {
  const zarn_device_info& info = screen->info;
  const auto get2 = VK_CALL(screen->vk_physical, vkGetPhysicalDeviceFormatProperties2);
  // Without the extensible query there is no chain to hang the 64-bit features or the modifier
  // list on, so the 32-bit features are all that is recorded and the modifier list is left
  // untouched.
  if (!get2) {
    VkFormatProperties props{};
    VK_CALL(screen->vk_physical, vkGetPhysicalDeviceFormatProperties)(screen->pdev, format, &props);
    entry.linear_tiling_features = props.linearTilingFeatures;
    entry.optimal_tiling_features = props.optimalTilingFeatures;
    entry.buffer_features = props.bufferFeatures;
    return;
  }
  VkFormatProperties2 props{.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2};
  VkDrmFormatModifierPropertiesEXT modifiers[max_listed_modifiers];
  VkDrmFormatModifierPropertiesListEXT modifier_list{.sType = VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT,
                                                     .drmFormatModifierCount = max_listed_modifiers,
                                                     .pDrmFormatModifierProperties = modifiers};
  VkFormatProperties3 props3{.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3};
  // Structures may be chained only if the device knows them, so each has its own condition.
  // VkFormatProperties3 is core from Vulkan 1.3 on, hence the second way to qualify for it.
  const bool with_modifiers = info.have_EXT_image_drm_format_modifier;
  const bool with_props3 = info.have_KHR_format_feature_flags2 || info.have_vulkan13;
  // Each structure is pushed at the head of the chain. With both present the order is props,
  // props3, modifier_list. The chain has to be complete before the call below.
  if (with_modifiers) {
    modifier_list.pNext = props.pNext;
    props.pNext = &modifier_list;
  }
  if (with_props3) {
    props3.pNext = props.pNext;
    props.pNext = &props3;
  }
  get2(screen->pdev, format, &props);
  if (with_props3) {
    // When props3 is chained, its 64-bit masks are taken instead of the 32-bit ones, because
    // feature bits above bit 31 exist only there.
    entry.linear_tiling_features = props3.linearTilingFeatures;
    // A device may report rendering to linear images through a bit of its own. Folding it into the
    // ordinary colour attachment bit lets later code test one bit for either tiling.
    if (entry.linear_tiling_features & VK_FORMAT_FEATURE_2_LINEAR_COLOR_ATTACHMENT_BIT_NV)
      entry.linear_tiling_features |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
    entry.optimal_tiling_features = props3.optimalTilingFeatures;
    entry.buffer_features = props3.bufferFeatures;
  } else {
    entry.linear_tiling_features = props.formatProperties.linearTilingFeatures;
    entry.optimal_tiling_features = props.formatProperties.optimalTilingFeatures;
    entry.buffer_features = props.formatProperties.bufferFeatures;
  }
  if (with_modifiers) {
    // The count now holds how many entries the device wrote. Only that many elements of the
    // uninitialized array may be read, and the minimum keeps the loop within the array whatever
    // was returned.
    const uint32_t count = std::min(modifier_list.drmFormatModifierCount, max_listed_modifiers);
    // An entry can be read twice, when A8_UNORM falls back to R8_UNORM in fill_format_props.
    // Clearing keeps the first format's modifiers from mixing with the second's.
    entry.modifiers.clear();
    for (uint32_t i = 0; i < count; ++i)
      entry.modifiers.push_back({modifiers[i].drmFormatModifier, modifiers[i].drmFormatModifierPlaneCount,
                                 uint32_t(modifiers[i].drmFormatModifierTilingFeatures)});
  }
}

// The slow path of zarn_format_props_of: fills one cache entry under the lock. A format without a
// VkFormat leaves its entry unfilled, so the caller reports it as unsupported and a later request
// comes through here again. The lock is held throughout, so nothing called from here may ask for
// format properties itself.
void fill_format_props(zarn_screen* screen, pipe_format format) {
  zarn_format_cache& cache = format_cache(screen);
  zarn_format_props& entry = cache.formats[format];
  std::lock_guard lock(cache.lock);
  // Another thread may have filled the entry while this one waited for the lock. Relaxed order is
  // enough, as the lock already orders this load after that thread's writes.
  if (entry.filled.load(std::memory_order_relaxed)) return;
  // Runs twice at most: a second pass happens only for A8_UNORM, and only by setting the flag that
  // rules out a third.
  for (;;) {
    const VkFormat vk = zarn_get_format(screen, format);
    if (!vk) return;
    read_format_features(screen, vk, entry);
    // A device that lists VK_FORMAT_A8_UNORM but gives it no features gets 8-bit alpha through R8_UNORM.
    if (format == PIPE_FORMAT_A8_UNORM && !screen->driver_workarounds.missing_a8_unorm &&
        !entry.linear_tiling_features && !entry.optimal_tiling_features && !entry.buffer_features) {
      // Setting the flag changes what zarn_get_format returns for A8_UNORM from
      // VK_FORMAT_A8_UNORM_KHR to the R8_UNORM that emulates it, so the next pass reads the
      // features of the format that will really be used.
      screen->driver_workarounds.missing_a8_unorm = true;
      continue;
    }
    break;
  }
  // A8_UNORM always counts as emulated by its kind, but where the device has the real format its
  // features are left whole. The same exception appears in zarn_convert_color_for_format, and the
  // two must agree.
  if (zarn_format_is_emulated(format) &&
      (format != PIPE_FORMAT_A8_UNORM || screen->driver_workarounds.missing_a8_unorm)) {
    // The mask is 32 bits wide before it is widened, so besides the storage and colour attachment
    // bits it also drops every feature above bit 31.
    entry.linear_tiling_features &= emulated_format_features;
    entry.optimal_tiling_features &= emulated_format_features;
    entry.buffer_features = 0;
  }
  // Must come last. The release pairs with the acquire loads in zarn_format_props_of: a thread
  // that sees the flag set also sees the features and modifiers written above, without taking the
  // lock.
  entry.filled.store(true, std::memory_order_release);
}

// Counts the channels that hold data. Padding is of the void type and is left out, so R8G8B8X8
// counts three although it stores four.
unsigned real_channel_count(const format_description& desc) {
  return unsigned(std::count_if(desc.channel.begin(), desc.channel.end(),
                                [](const format_channel& c) { return c.type != FORMAT_TYPE_VOID; }));
}

// True for tightly packed three-channel texels, of 3, 6 or 12 bytes. R8G8B8_UNORM is 24 bits and
// matches; R8G8B8X8_UNORM also has three real channels but fills 32 bits, and R11G11B10_FLOAT
// packs its three into 32, so neither does.
bool three_channel_unaligned(const format_description& desc) {
  return real_channel_count(desc) == 3 && (desc.block_bits == 24 || desc.block_bits == 48 || desc.block_bits == 96);
}

// Zero means "not multisampled" and passes as one. Otherwise the count must be a power of two up
// to 64, the values that have a Vulkan sample bit: 4 passes, 3 and 128 do not.
bool valid_sample_count(unsigned samples) { return samples <= 64 && std::has_single_bit(std::max(samples, 1u)); }

// Integer colour attachments have limits of their own from Vulkan 1.2 on; before it the image format query alone
// bounds them.
VkSampleCountFlags framebuffer_color_sample_counts(const zarn_screen& screen, bool integer) {
  return integer && screen.info.have_vulkan12 ? screen.info.props12.framebufferIntegerColorSampleCounts
                                              : screen.info.props.limits.framebufferColorSampleCounts;
}

// The device's multisample limits for what is asked.
bool within_sample_limits(const zarn_screen& screen, const format_description& desc, VkSampleCountFlags bit,
                          uint32_t bind) {
  // Checks only the limits that concern the requested binds and the aspects that the format has. A
  // sample count appears here as its Vulkan flag bit, so 4 samples test bit 0x4.
  const VkPhysicalDeviceLimits& l = screen.info.props.limits;
  const bool ds = bind & PIPE_BIND_DEPTH_STENCIL, sampled = bind & PIPE_BIND_SAMPLER_VIEW;
  // The two aspects are checked separately and both must allow the count. For Z24_UNORM_S8_UINT as
  // a depth-stencil target, 4 samples need bit 0x4 in the depth limit and in the stencil limit
  // alike.
  if (desc.has_depth()) {
    if (ds && !(l.framebufferDepthSampleCounts & bit)) return false;
    if (sampled && !(l.sampledImageDepthSampleCounts & bit)) return false;
  }
  if (desc.has_stencil()) {
    if (ds && !(l.framebufferStencilSampleCounts & bit)) return false;
    if (sampled && !(l.sampledImageStencilSampleCounts & bit)) return false;
  }
  if (desc.is_color()) {
    const bool integer = format_is_pure_integer(desc.format);
    if ((bind & PIPE_BIND_RENDER_TARGET) && !(framebuffer_color_sample_counts(screen, integer) & bit)) return false;
    if (sampled && !((integer ? l.sampledImageIntegerSampleCounts : l.sampledImageColorSampleCounts) & bit))
      return false;
  }
  return true;
}

// Asks the device whether an image of this very shape and use can have the sample count. The
// limits checked before are general ones, and a single format may allow less. Type, usage and
// create flags should mirror those with which such an image would be made, since the answer holds
// for that combination alone.
bool image_supports_samples(zarn_screen* screen, pipe_format format, VkFormat vk, pipe_texture_target target,
                            VkSampleCountFlags bit, uint32_t bind) {
  // Multi-planar formats are not put to the query and pass here, which leaves the decision to the
  // limits checked before and the features checked after.
  if (format_plane_count(format) > 1) return true;
  // A query with no usage bits at all is invalid in Vulkan, so transfer is the floor when none of
  // the binds below is asked for. Storage use adds no bit here: the caller checks it against its
  // own limit.
  VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (bind & PIPE_BIND_RENDER_TARGET) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (bind & PIPE_BIND_SAMPLER_VIEW) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (bind & PIPE_BIND_DEPTH_STENCIL) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  VkImageType type = VK_IMAGE_TYPE_2D;
  VkImageCreateFlags flags = 0;
  switch (target) {
    case PIPE_TEXTURE_1D:
    case PIPE_TEXTURE_1D_ARRAY:
      // On devices that want 1-D depth or stencil images made as 2-D ones, the question must be
      // put about the 2-D image.
      type = screen->need_2D_zs && format_is_depth_or_stencil(format) ? VK_IMAGE_TYPE_2D : VK_IMAGE_TYPE_1D;
      break;
    case PIPE_TEXTURE_3D:
      type = VK_IMAGE_TYPE_3D;
      // These flags allow 2-D views of a volume's slices: the extension's for access from shaders,
      // the array-compatible one for use as attachments. Either can narrow what the device
      // supports, so both belong in the question.
      if (screen->info.have_EXT_image_2d_view_of_3d) flags |= VK_IMAGE_CREATE_2D_VIEW_COMPATIBLE_BIT_EXT;
      if (bind & (PIPE_BIND_RENDER_TARGET | PIPE_BIND_DEPTH_STENCIL)) flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
      break;
    case PIPE_TEXTURE_2D:
    case PIPE_TEXTURE_RECT:
    case PIPE_TEXTURE_2D_ARRAY: break;
    // Targets not named above, cube maps among them, are asked about as cube-compatible 2-D
    // images.
    default: flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT; break;
  }
  VkImageFormatProperties2 props{.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2};
  const VkResult result = zarn_image_format_properties(
      screen, vk_image_format_info(vk, type, VK_IMAGE_TILING_OPTIMAL, usage, flags), props);
  // A failed query means that the combination does not exist at all, and then the properties must
  // not be read. On success the wanted count must be among those listed.
  return result == VK_SUCCESS && (props.imageFormatProperties.sampleCounts & bit);
}

// Decides buffer use from the buffer features, which for emulated formats are zero. It looks up a
// second format's entry and so may take the cache lock; it must not be called with that lock held.
bool buffer_format_supported(zarn_screen* screen, pipe_format format, const zarn_format_props& props, uint32_t bind) {
  // A vertex format that the device cannot fetch whole is still accepted if it can fetch one
  // channel of it, since the attribute can then be split. With R16G16B16_SNORM, support for
  // R16_SNORM is enough. This is the counterpart of check_vertex_formats, which sets
  // need_decompose_attrs for the common formats.
  if (bind & PIPE_BIND_VERTEX_BUFFER && !(props.buffer_features & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)) {
    const pipe_format component = zarn_vertex_component_format(format);
    const zarn_format_props* component_props = component ? zarn_format_props_of(screen, component) : nullptr;
    if (!component_props || !(component_props->buffer_features & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)) return false;
  }
  if (bind & PIPE_BIND_SAMPLER_VIEW && !(props.buffer_features & VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT))
    return false;
  if (bind & PIPE_BIND_SHADER_IMAGE && !(props.buffer_features & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT))
    return false;
  return true;
}

// Decides image use from the optimal tiling features alone; linear tiling plays no part in the
// answer. Every requested bind has to be covered, and a request with no bind that is known here
// passes.
bool image_format_supported(pipe_format format, const zarn_format_props& props, uint32_t bind) {
  const uint64_t features = props.optimal_tiling_features;
  const auto has = [&](uint64_t bit) { return (features & bit) != 0; };
  if (bind & PIPE_BIND_RENDER_TARGET && !has(VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) return false;
  if (bind & PIPE_BIND_BLENDABLE && !has(VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT)) return false;
  const bool minmax = bind & PIPE_BIND_SAMPLER_REDUCTION_MINMAX;
  if (!(bind & PIPE_BIND_SAMPLER_VIEW)) {
    if (minmax && !has(VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_MINMAX_BIT)) return false;
    // Requests that neither sample nor render are settled in this block. The rule on three-channel
    // texels below therefore applies to sampled or rendered images, not to those used only for
    // storage or as depth-stencil targets.
    if (!(bind & PIPE_BIND_RENDER_TARGET)) {
      if (bind & PIPE_BIND_DEPTH_STENCIL && !has(VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) return false;
      if (bind & PIPE_BIND_SHADER_IMAGE && !has(VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)) return false;
      return true;
    }
  } else {
    if (!has(VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) return false;
    if (minmax && !has(VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_MINMAX_BIT)) return false;
  }
  // Refused even when the device offers the format, so the caller has to pick a four-channel one
  // instead: R8G8B8_UNORM fails here for sampling and R8G8B8A8_UNORM goes on.
  if (three_channel_unaligned(pixel_format_description(format))) return false;
  if (bind & PIPE_BIND_DEPTH_STENCIL && !has(VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) return false;
  if (bind & PIPE_BIND_SHADER_IMAGE && !has(VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)) return false;
  return true;
}

// The screen's hook for "can this format be used so". The cheap refusals come first, then the
// sample count, then the cached features for a buffer or an image. The range check has to precede
// the description lookups and the cache, which are indexed by format.
bool is_format_supported(pipe_screen* pscreen, pipe_format format, pipe_texture_target target, unsigned samples,
                         unsigned storage_samples, uint32_t bind) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  const VkPhysicalDeviceLimits& l = screen->info.props.limits;
  if (storage_samples && bind & PIPE_BIND_SHADER_IMAGE && !screen->info.feats.features.shaderStorageImageMultisample)
    return false;
  // No format stands for a framebuffer without attachments, which has a limit of its own. An
  // explicit sample count is required: zero yields false.
  if (format == PIPE_FORMAT_NONE)
    return samples && valid_sample_count(samples) && (l.framebufferNoAttachmentsSampleCounts & samples);
  // Index buffers take 16- and 32-bit unsigned integers, and 8-bit ones only with the extension.
  // Passing here is not yet acceptance, as the checks below still apply.
  if (bind & PIPE_BIND_INDEX_BUFFER) {
    const bool uint8 = format == PIPE_FORMAT_R8_UINT && screen->info.have_EXT_index_type_uint8;
    if (!uint8 && format != PIPE_FORMAT_R16_UINT && format != PIPE_FORMAT_R32_UINT) return false;
  }
  if (unsigned(format) >= PIPE_FORMAT_COUNT) return false;
  const VkFormat vk = zarn_get_format(screen, format);
  if (!vk) return false;
  if (!valid_sample_count(samples)) return false;
  // Zero skips the multisample checks altogether, while an explicit 1 goes through them with bit
  // 0x1. The count can serve as the flag because Vulkan gives each sample bit the value of its
  // count.
  if (samples >= 1) {
    const VkSampleCountFlags bit = samples;
    if (!within_sample_limits(*screen, pixel_format_description(format), bit, bind)) return false;
    if (bind & PIPE_BIND_SHADER_IMAGE && !(l.storageImageSampleCounts & bit)) return false;
    if (!image_supports_samples(screen, format, vk, target, bit, bind)) return false;
  }
  const zarn_format_props* props = zarn_format_props_of(screen, format);
  if (!props) return false;
  if (target == PIPE_BUFFER) return buffer_format_supported(screen, format, *props, bind);
  return image_format_supported(format, *props, bind);
}

// Follows the two-call pattern: an empty span returns how many modifiers there are, and a second
// call fills as many as fit and returns the number written. If external_only is given, it needs
// room for as many entries as the span.
unsigned query_dmabuf_modifiers(pipe_screen* pscreen, pipe_format format, std::span<uint64_t> modifiers,
                                unsigned* external_only) {
  const zarn_format_props* props = zarn_format_props_of(zarn_screen_of(pscreen), format);
  if (!props) return 0;
  if (modifiers.empty()) return unsigned(props->modifiers.size());
  const unsigned count = unsigned(std::min(modifiers.size(), props->modifiers.size()));
  for (unsigned i = 0; i < count; ++i) {
    modifiers[i] = props->modifiers[i].modifier;
    // A modifier whose images cannot be colour attachments is good for sampling from outside
    // images only, and the caller is told so for each one.
    if (external_only)
      external_only[i] = !(props->modifiers[i].tiling_features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT);
  }
  return count;
}

// Accepts null, so callers can pass the result of zarn_format_props_of unchecked. The returned
// pointer leads into the cache entry and lives as long as the cache.
const zarn_modifier_props* find_modifier(const zarn_format_props* props, uint64_t modifier) {
  if (!props) return nullptr;
  for (const zarn_modifier_props& listed : props->modifiers)
    if (listed.modifier == modifier) return &listed;
  return nullptr;
}

bool is_dmabuf_modifier_supported(pipe_screen* pscreen, uint64_t modifier, pipe_format format, bool*) {
  return find_modifier(zarn_format_props_of(zarn_screen_of(pscreen), format), modifier) != nullptr;
}

// The modifier's own count comes first, because it counts memory planes: a compressed layout may
// add planes of metadata to a format that has a single colour plane. An unlisted modifier falls
// back to the planes of the format itself.
unsigned get_dmabuf_modifier_planes(pipe_screen* pscreen, uint64_t modifier, pipe_format format) {
  if (const zarn_modifier_props* listed =
          find_modifier(zarn_format_props_of(zarn_screen_of(pscreen), format), modifier))
    return listed->plane_count;
  if (format_has_layout(format, FORMAT_LAYOUT_PLANAR2)) return 2;
  if (format_has_layout(format, FORMAT_LAYOUT_PLANAR3)) return 3;
  return 1;
}

// The standard sparse block shapes of buffers, by log2 of the texel size in bytes.
constexpr VkExtent3D standard_sparse_blocks[] = {
    {256, 256, 1}, {256, 128, 1}, {128, 128, 1}, {128, 64, 1}, {64, 64, 1},
};

// What an image of these features may be used for: the sparse query wants usage bits, not feature bits.
VkImageUsageFlags usage_from_features(uint64_t features, bool depth_stencil) {
  // Works from the features of the format that really stores the data, so the sparse query is not
  // asked about a use that the device rules out for it. Attachment use is either depth-stencil or
  // colour, never both, as the format is one or the other.
  VkImageUsageFlags usage = 0;
  if (features & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (features & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (depth_stencil) {
    if (features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  } else if (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) {
    usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
  return usage;
}

// Reports the page size of sparse buffers and textures. The return value is the number of page
// shapes, 1 or 0, where 0 means that sparse resources of this kind are not available. The shape
// goes out through x, y and z.
int get_sparse_texture_virtual_page_size(pipe_screen* pscreen, pipe_texture_target target, bool multisample,
                                         pipe_format format, unsigned offset, unsigned size, int* x, int* y, int* z) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  const VkPhysicalDeviceFeatures& f = screen->info.feats.features;
  // There is a single shape, at index 0, so any other offset has nothing to return. Two samples
  // stand for multisampling in general, here and in the query below.
  if (offset || (multisample && !f.sparseResidency2Samples)) return 0;
  const auto write = [&](VkExtent3D extent) {
    // With size zero the caller wants the count alone and nothing is written. Each of the pointers
    // may also be null.
    if (!size) return;
    if (x) *x = int(extent.width);
    if (y) *y = int(extent.height);
    if (z) *z = int(extent.depth);
  };
  if (target == PIPE_BUFFER) {
    // bit_width minus one is the log2 of a power of two. A 4-byte texel gives 3 - 1 = 2, the
    // 128x128 block; a 16-byte one gives 4, the 64x64 block. Larger texels are held at the last
    // entry.
    const unsigned index =
        std::min<unsigned>(std::bit_width(format_block_bytes(format)) - 1, std::size(standard_sparse_blocks) - 1);
    write(standard_sparse_blocks[index]);
    return 1;
  }
  const bool zs = format_is_depth_or_stencil(format);
  VkImageType type;
  switch (target) {
    case PIPE_TEXTURE_2D:
    case PIPE_TEXTURE_CUBE:
    case PIPE_TEXTURE_RECT:
    case PIPE_TEXTURE_2D_ARRAY:
    case PIPE_TEXTURE_CUBE_ARRAY: type = VK_IMAGE_TYPE_2D; break;
    case PIPE_TEXTURE_1D:
    case PIPE_TEXTURE_1D_ARRAY:
      // Must match how 1-D images are created: where they are really 2-D, it is the 2-D page shape
      // that counts.
      type = screen->need_2D_sparse || (zs && screen->need_2D_zs) ? VK_IMAGE_TYPE_2D : VK_IMAGE_TYPE_1D;
      break;
    case PIPE_TEXTURE_3D: type = VK_IMAGE_TYPE_3D; break;
    default: return 0;
  }
  const VkFormat vk = zarn_get_format(screen, format);
  const zarn_format_props* props = zarn_format_props_of(screen, format);
  if (!vk || !props) return 0;
  const VkSampleCountFlagBits samples = multisample ? VK_SAMPLE_COUNT_2_BIT : VK_SAMPLE_COUNT_1_BIT;
  VkImageUsageFlags usage = usage_from_features(props->optimal_tiling_features, zs);
  const auto query = [&](VkImageUsageFlags with_usage, VkSparseImageFormatProperties* out) {
    // Room for one structure is offered, so the device writes its first description and sets the
    // count to 1, or to 0 when it has no sparse support for the combination. The count is the
    // success test.
    uint32_t count = 1;
    VK_CALL(screen->vk_physical, vkGetPhysicalDeviceSparseImageFormatProperties)(
        screen->pdev, vk, type, samples, with_usage, VK_IMAGE_TILING_OPTIMAL, &count, out);
    return count;
  };
  VkSparseImageFormatProperties result{};
  // Storage use alone may be what rules sparse images out, so a refusal is followed by a second
  // try without it. Only when both fail is the format reported as having no pages.
  if (!query(usage, &result) && !query(usage & ~VK_IMAGE_USAGE_STORAGE_BIT, &result)) return 0;
  write(result.imageGranularity);
  return 1;
}

// The vertex formats that GL programs commonly use and that a device may offer only channel by channel.
constexpr pipe_format decomposable_vertex_formats[] = {
    PIPE_FORMAT_R16_FLOAT,         PIPE_FORMAT_R16G16_FLOAT,
    PIPE_FORMAT_R16G16B16_FLOAT,   PIPE_FORMAT_R16G16B16A16_FLOAT,
    PIPE_FORMAT_R16_UNORM,         PIPE_FORMAT_R16G16_UNORM,
    PIPE_FORMAT_R16G16B16_UNORM,   PIPE_FORMAT_R16G16B16A16_UNORM,
    PIPE_FORMAT_R16_SNORM,         PIPE_FORMAT_R16G16_SNORM,
    PIPE_FORMAT_R16G16B16_SNORM,   PIPE_FORMAT_R16G16B16_SINT,
    PIPE_FORMAT_R16G16B16_UINT,    PIPE_FORMAT_R16G16B16A16_SNORM,
    PIPE_FORMAT_R16_USCALED,       PIPE_FORMAT_R16G16_USCALED,
    PIPE_FORMAT_R16G16B16_USCALED, PIPE_FORMAT_R16G16B16A16_USCALED,
    PIPE_FORMAT_R16_SSCALED,       PIPE_FORMAT_R16G16_SSCALED,
    PIPE_FORMAT_R16G16B16_SSCALED, PIPE_FORMAT_R16G16B16A16_SSCALED,
    PIPE_FORMAT_R8_UNORM,          PIPE_FORMAT_R8G8_UNORM,
    PIPE_FORMAT_R8G8B8_UNORM,      PIPE_FORMAT_R8G8B8A8_UNORM,
    PIPE_FORMAT_R8_SNORM,          PIPE_FORMAT_R8G8_SNORM,
    PIPE_FORMAT_R8G8B8_SNORM,      PIPE_FORMAT_R8G8B8A8_SNORM,
    PIPE_FORMAT_R8_USCALED,        PIPE_FORMAT_R8G8_USCALED,
    PIPE_FORMAT_R8G8B8_USCALED,    PIPE_FORMAT_R8G8B8A8_USCALED,
    PIPE_FORMAT_R8_SSCALED,        PIPE_FORMAT_R8G8_SSCALED,
    PIPE_FORMAT_R8G8B8_SSCALED,    PIPE_FORMAT_R8G8B8A8_SSCALED,
};

// Whether the device fetches the format whole. A format that has no VkFormat has no entry and
// counts as not fetched.
bool vertex_buffer_format(zarn_screen* screen, pipe_format format) {
  const zarn_format_props* props = zarn_format_props_of(screen, format);
  return props && (props->buffer_features & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT);
}

// A device that reads such a format only one channel at a time makes every draw with it split the attribute.
void check_vertex_formats(zarn_screen* screen) {
  for (pipe_format format : decomposable_vertex_formats) {
    // Nothing is to be done for formats that work as they are, and a single channel cannot be
    // split further.
    if (vertex_buffer_format(screen, format) || real_channel_count(pixel_format_description(format)) < 2) continue;
    const pipe_format component = zarn_vertex_component_format(format);
    // If the single channel cannot be fetched either, splitting would not help, and the format
    // stays unsupported.
    if (!component || !vertex_buffer_format(screen, component)) continue;
    // The flag is for the whole screen, so one such format is enough to set it. The loop goes on
    // in order to warn about each of them.
    screen->need_decompose_attrs = true;
    log_level(log_severity::warning, "VORL",
              "zarn: this application would be much faster if %s supported vertex format %s",
              screen->info.props.deviceName, format_name(format));
  }
}

// Whether sparse 1-D images must be made as 2-D ones: the device has sparse 2-D images but no pages for 1-D ones.
void check_2D_sparse_images(zarn_screen* screen) {
  constexpr unsigned probe_size = 16;
  int x = 0, y = 0, z = 0;
  // The probe reads need_2D_sparse itself, so the flag must still be unset at this point for the
  // question to be about a true 1-D image. Only the returned count matters; the page size is
  // thrown away. The size must be non-zero merely for the extents to be written.
  screen->need_2D_sparse = screen->info.feats.features.sparseResidencyImage2D &&
                           !get_sparse_texture_virtual_page_size(screen, PIPE_TEXTURE_1D, false, PIPE_FORMAT_R32_FLOAT,
                                                                 0, probe_size, &x, &y, &z);
}

}  // namespace

// Queries image support through whichever entry point exists. The older one takes no structure
// chains: it ignores anything chained to info and fills nothing but out.imageFormatProperties, so
// callers that chain more cannot count on it being filled.
VkResult zarn_image_format_properties(zarn_screen* screen, const VkPhysicalDeviceImageFormatInfo2& info,
                                      VkImageFormatProperties2& out) {
  if (const auto get2 = VK_CALL(screen->vk_physical, vkGetPhysicalDeviceImageFormatProperties2))
    return get2(screen->pdev, &info, &out);
  return VK_CALL(screen->vk_physical, vkGetPhysicalDeviceImageFormatProperties)(
      screen->pdev, info.format, info.type, info.tiling, info.usage, info.flags, &out.imageFormatProperties);
}

// The plain table lookup, with no emulation and no device fallback; use zarn_get_format for the
// format that an image will really have. Values out of range yield VK_FORMAT_UNDEFINED.
VkFormat zarn_pipe_format_to_vk(pipe_format format) {
  return unsigned(format) < pipe_to_vk.size() ? pipe_to_vk[format] : VK_FORMAT_UNDEFINED;
}

// The reverse lookup: an array for core formats, a search for the extensions' ones. It knows
// nothing of emulation, so VK_FORMAT_R8_UNORM gives R8_UNORM even if the image stands for
// L8_UNORM.
pipe_format zarn_vk_format_to_pipe(VkFormat format) {
  if (uint32_t(format) < core_format_count) return vk_to_pipe_core[format];
  // Same tables in the same order as in vk_to_pipe_core, so that here too the first row wins.
  for (auto pairs : {std::span<const format_pair>(format_pairs), std::span<const format_pair>(reverse_only_pairs)})
    for (const format_pair& pair : pairs)
      if (pair.vk == format) return pair.pipe;
  return PIPE_FORMAT_NONE;
}

// Gives the format with real alpha that stores an X format, or the format itself. The caller has
// to see to it that the X channel reads as one.
pipe_format zarn_format_x_to_a(pipe_format format) {
  return unsigned(format) < PIPE_FORMAT_COUNT ? x_to_a[format] : format;
}

bool zarn_format_has_x_mapping(pipe_format format) { return zarn_format_x_to_a(format) != format; }

// Gives the red or red-green format that stores an emulated one, or the format itself. It takes no
// account of the device: A8_UNORM yields R8_UNORM even where the real format exists.
pipe_format zarn_format_emulation_target(pipe_format format) {
  return unsigned(format) < PIPE_FORMAT_COUNT ? emulation_target[format] : format;
}

// Tells from the format's kind whether its channels are stored elsewhere than their names say.
// This must stay in step with the emulated_formats table.
bool zarn_format_is_emulated(pipe_format format) {
  if (format_is_alpha(format) || format_is_luminance(format) || format_is_luminance_alpha(format)) return true;
  // The red-alpha formats have no query of their own. The range test relies on the enumeration
  // listing them in one run from R8A8_SNORM to R32A32_SINT.
  return format == PIPE_FORMAT_R4A4_UNORM || format == PIPE_FORMAT_R8A8_UNORM ||
         (format >= PIPE_FORMAT_R8A8_SNORM && format <= PIPE_FORMAT_R32A32_SINT);
}

// The one-channel format with which a vertex attribute can be fetched piece by piece:
// R16G16B16_SNORM gives R16_SNORM. Packed formats such as R10G10B10A2 are no arrays of equal
// channels, so they give PIPE_FORMAT_NONE, as do fixed-point ones.
pipe_format zarn_vertex_component_format(pipe_format format) {
  const format_description& desc = pixel_format_description(format);
  if (!desc.is_array) return PIPE_FORMAT_NONE;
  const format_channel& c = desc.first_real();
  if (c.type == FORMAT_TYPE_VOID || c.type == FORMAT_TYPE_FIXED) return PIPE_FORMAT_NONE;
  if (c.type == FORMAT_TYPE_FLOAT) return c.size == 16 ? PIPE_FORMAT_R16_FLOAT : PIPE_FORMAT_R32_FLOAT;
  return format_of_array(c.type, c.size, 1, c.normalized, c.pure_integer);
}

// The aspects that a view or barrier of the whole image has to name. Depth and stencil formats are
// spelled out, multi-planar ones are found in the lists, and whatever remains is colour.
VkImageAspectFlags zarn_vk_format_aspect(VkFormat format) {
  switch (format) {
    case VK_FORMAT_UNDEFINED: return 0;
    case VK_FORMAT_S8_UINT: return VK_IMAGE_ASPECT_STENCIL_BIT;
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D32_SFLOAT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: break;
  }
  if (contains(three_plane_formats, format))
    return VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT | VK_IMAGE_ASPECT_PLANE_2_BIT;
  if (contains(two_plane_formats, format)) return VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

// Chooses the VkFormat that stores a pipe format on this device, or VK_FORMAT_UNDEFINED if none
// does. The steps run in a fixed order: exceptions, emulation, X to alpha, table, device fallback.
// For example, L8_UNORM becomes R8_UNORM and then VK_FORMAT_R8_UNORM. fill_format_props calls it
// under the cache lock, so it must not use the cache.
VkFormat zarn_get_format(zarn_screen* screen, pipe_format format) {
  if (unsigned(format) >= PIPE_FORMAT_COUNT) return VK_FORMAT_UNDEFINED;
  const zarn_workarounds& wa = screen->driver_workarounds;
  // Has to come before the emulation step, which would turn A8_UNORM into R8_UNORM on every
  // device.
  if (format == PIPE_FORMAT_A8_UNORM && !wa.missing_a8_unorm) return VK_FORMAT_A8_UNORM_KHR;
  // The table has no row for L4A4_UNORM, so this yields VK_FORMAT_UNDEFINED and the format is
  // reported as unsupported instead of being emulated.
  if (format == PIPE_FORMAT_L4A4_UNORM && wa.broken_l4a4) return pipe_to_vk[format];
  const pipe_format emulated = zarn_format_emulation_target(format);
  // Stencil-only views have no row in the table. They must name the same combined format that the
  // depth-stencil image itself gets, including its fallback from D24 to D32 below.
  if (emulated == PIPE_FORMAT_X24S8_UINT)
    return screen->have_D24_UNORM_S8_UINT ? VK_FORMAT_D24_UNORM_S8_UINT : VK_FORMAT_D32_SFLOAT_S8_UINT;
  if (emulated == PIPE_FORMAT_X32_S8X24_UINT)
    return screen->have_D32_SFLOAT_S8_UINT ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_UNDEFINED;
  // Answered here because the table has no row for R4A4_UNORM; L4A4_UNORM arrives here too,
  // through its emulation target.
  if (emulated == PIPE_FORMAT_R4A4_UNORM) return VK_FORMAT_R4G4_UNORM_PACK8;
  const VkFormat vk = pipe_to_vk[zarn_format_x_to_a(emulated)];
  const VkPhysicalDevice4444FormatsFeaturesEXT& formats4444 = screen->info.EXT_4444_formats_feats;
  // The table says which format matches bit for bit; the device may lack it. Depth formats fall
  // back to a 32-bit float one, which holds at least the same precision. The two 4444 orders have
  // no substitute and become undefined unless their feature is on.
  switch (vk) {
    case VK_FORMAT_X8_D24_UNORM_PACK32: return screen->have_X8_D24_UNORM_PACK32 ? vk : VK_FORMAT_D32_SFLOAT;
    case VK_FORMAT_D24_UNORM_S8_UINT: return screen->have_D24_UNORM_S8_UINT ? vk : VK_FORMAT_D32_SFLOAT_S8_UINT;
    case VK_FORMAT_A4B4G4R4_UNORM_PACK16: return formats4444.formatA4B4G4R4 ? vk : VK_FORMAT_UNDEFINED;
    case VK_FORMAT_A4R4G4B4_UNORM_PACK16: return formats4444.formatA4R4G4B4 ? vk : VK_FORMAT_UNDEFINED;
    default: return vk;
  }
}

// The way to a format's cached features. It returns null for a value out of range, before the
// cache exists, or when the format has no VkFormat, so callers must check. The first request for a
// format fills its entry and later ones cost one atomic load. The pointer stays valid until
// zarn_screen_formats_deinit.
const zarn_format_props* zarn_format_props_of(zarn_screen* screen, pipe_format format) {
  if (unsigned(format) >= PIPE_FORMAT_COUNT || !screen->format_cache) return nullptr;
  const zarn_format_props& entry = format_cache(screen).formats[format];
  if (!entry.filled.load(std::memory_order_acquire)) fill_format_props(screen, format);
  // Loaded again because the fill may have given up without a VkFormat, in which case the entry
  // stays unfilled.
  return entry.filled.load(std::memory_order_acquire) ? &entry : nullptr;
}

// Limits component i of a colour to what the format's channel can hold, as clears and borders need
// it. Only pure integer channels are clamped; others are copied bit for bit.
void zarn_clamp_channel_color(const format_description& desc, color_union* out, const color_union& in, unsigned i) {
  const uint8_t swizzle = desc.swizzle[i];
  // Swizzles beyond W are constants and not channels, so desc.channel must not be indexed with
  // them. A format with no real channel at all gives no type to go by, and the value passes
  // unchanged.
  if (swizzle > FORMAT_SWIZZLE_W) {
    if (desc.first_real_channel() < 0) {
      out->ui[i] = in.ui[i];
      return;
    }
    // A channel that the format lacks reads as one: the largest integer of pure integer formats, 1.0 otherwise.
    const format_channel& first = desc.first_real();
    if (first.pure_integer)
      out->ui[i] = first.type == FORMAT_TYPE_SIGNED ? uint32_t(INT32_MAX) : UINT32_MAX;
    else
      out->ui[i] = one_float_bits;
    return;
  }
  const format_channel& c = desc.channel[swizzle];
  if (c.pure_integer && c.type == FORMAT_TYPE_SIGNED) {
    // Computed in 64 bits so that a 32-bit channel does not overflow. For 8 bits, high is 127 and
    // the range -128 to 127, so 300 becomes 127 and -300 becomes -128.
    const int64_t high = (int64_t(1) << (c.size - 1)) - 1;
    out->i[i] = int32_t(std::clamp<int64_t>(in.i[i], -high - 1, high));
  } else if (c.pure_integer && c.type == FORMAT_TYPE_UNSIGNED) {
    // For 8 bits the cap is 255. Channels of 32 bits take the value as it is, since shifting a
    // 32-bit one by 32 would be undefined.
    out->ui[i] = c.size >= 32 ? in.ui[i] : std::min(in.ui[i], (uint32_t(1) << c.size) - 1);
  } else {
    out->ui[i] = in.ui[i];
  }
}

// Limits component i to 0..1 for sRGB formats and copies it untouched for the rest. The swizzle
// test comes first in integer_channel, so constants never index the channel array.
void zarn_clamp_channel_srgb(const format_description& desc, color_union* out, const color_union& in, unsigned i) {
  const uint8_t swizzle = desc.swizzle[i];
  const bool integer_channel = swizzle <= FORMAT_SWIZZLE_W && (desc.channel[swizzle].type == FORMAT_TYPE_UNSIGNED ||
                                                               desc.channel[swizzle].type == FORMAT_TYPE_SIGNED);
  // Written so that a NaN, for which the comparison is false, becomes 0 instead of passing
  // through.
  if (desc.colorspace == FORMAT_COLORSPACE_SRGB && integer_channel)
    out->f[i] = in.f[i] > 0.0f ? std::min(in.f[i], 1.0f) : 0.0f;
  else
    out->ui[i] = in.ui[i];
}

// Prepares a colour for the format that really stores it: clamp, then move the channels of
// emulated formats to where they are kept. The input is read completely before out is written, so
// both may be the same object.
void zarn_convert_color_for_format(zarn_screen* screen, pipe_format format, color_union* out, const color_union& in) {
  const format_description& desc = pixel_format_description(format);
  color_union clamped{};
  // Clamping goes by the requested format's own channels, so it must happen before the components
  // are moved.
  for (unsigned i = 0; i < 4; ++i) zarn_clamp_channel_color(desc, &clamped, in, i);
  const bool emulated = zarn_format_is_emulated(format) &&
                        (format != PIPE_FORMAT_A8_UNORM || screen->driver_workarounds.missing_a8_unorm);
  if (!emulated) {
    *out = clamped;
    return;
  }
  // Alpha-only formats keep alpha in red, luminance keeps red in red, and the two-channel kinds
  // keep alpha in green. For L8A8_UNORM, (0.5, 0.5, 0.5, 0.25) becomes (0.5, 0.25, 0, 1), and R8G8
  // stores the first two.
  const uint32_t r = clamped.ui[0], a = clamped.ui[3];
  if (format_is_alpha(format))
    *out = {.ui = {a, 0, 0, 0}};
  else if (format_is_luminance(format))
    *out = {.ui = {r, 0, 0, one_float_bits}};
  else if (format_is_luminance_alpha(format))
    *out = {.ui = {r, a, 0, one_float_bits}};
  else
    *out = {.ui = {r, a, 0, 0}};
}

// Makes the cache, installs the hooks and settles the format-related flags of the screen. It needs
// the device info to be complete. False means that the cache could not be allocated, and then no
// hook has been set.
bool zarn_screen_formats_init(zarn_screen* screen) {
  screen->format_cache.reset(new (std::nothrow) zarn_format_cache);
  if (!screen->format_cache) return false;
  screen->is_format_supported = is_format_supported;
  screen->get_sparse_texture_virtual_page_size = get_sparse_texture_virtual_page_size;
  // The modifier hooks are installed only if the device can both describe modifiers and share
  // dma-bufs.
  if (screen->info.have_EXT_image_drm_format_modifier && screen->info.have_EXT_external_memory_dma_buf) {
    screen->query_dmabuf_modifiers = query_dmabuf_modifiers;
    screen->is_dmabuf_modifier_supported = is_dmabuf_modifier_supported;
    screen->get_dmabuf_modifier_planes = get_dmabuf_modifier_planes;
  }
  // The first fill of A8_UNORM decides whether 8-bit alpha must be emulated.
  zarn_format_props_of(screen, PIPE_FORMAT_A8_UNORM);
  // Both checks read format features, so they have to follow the creation of the cache.
  check_vertex_formats(screen);
  check_2D_sparse_images(screen);
  return true;
}

// Ends the life of every pointer that zarn_format_props_of returned. A later call to it finds no
// cache and gives null.
void zarn_screen_formats_deinit(zarn_screen* screen) { screen->format_cache.reset(); }

}  // namespace brelind
