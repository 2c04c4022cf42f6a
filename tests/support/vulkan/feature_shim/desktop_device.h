// The shim's desktop device: what the device below shows, raised to a desktop GPU's: every feature of the structures
// that zarn queries on, the limits and the extension properties of such a GPU. The mock device lists every extension
// but turns on only the core features and reports the least limits and properties that the standard allows; behind
// this it runs every path that zarn has.
#pragma once

#include <string>
#include <vector>

#include "drivers/zarn/vulkan/vk_declarations.h"

namespace brelind::feature_shim {

// Turns on every feature of each known structure in the chain, but the core features named in `withheld`.
void show_every_feature(VkPhysicalDeviceFeatures2& features, const std::vector<std::string>& withheld);
void show_every_feature(VkPhysicalDeviceFeatures& features, const std::vector<std::string>& withheld);

// Raises the limits and fills the properties of each known structure in the chain; the device is one of
// `api_version`, at most Vulkan 1.3, the newest whose property structures are filled.
void show_desktop_properties(VkPhysicalDeviceProperties2& properties, uint32_t api_version);
void show_desktop_properties(VkPhysicalDeviceProperties& properties, uint32_t api_version);
inline constexpr uint32_t newest_desktop_api_version = VK_API_VERSION_1_3;

// Gives a depth format that can be sampled the depth comparison that every desktop GPU offers with it, which the
// mock device leaves out of its VkFormatProperties3; on a device of Vulkan 1.3, as its drivers do, every storage
// format is also stored to and loaded from through images without a format, which the Vulkan 1.2 device lists for
// none, as older drivers did not.
void show_desktop_format(VkFormat format, VkFormatProperties2& properties, uint32_t api_version);

// What the desktop device makes an image of, as `info` describes it in linear or optimal tiling: where the features
// that the image may be used by in that tiling (`usable`: the format's own, `features`, or with extended usage those
// of every format that a view may take) give every use that the image asks for, the shown limits (`properties` and
// its 1.2 structure) bound the image, as the standard ties each bound to them; the mock device answers with its own
// smaller ones, and refuses some formats whose features it lists. False where a use is not given.
bool show_desktop_image_format(const VkPhysicalDeviceImageFormatInfo2& info, VkFormatFeatureFlags2 features,
                               VkFormatFeatureFlags2 usable, const VkPhysicalDeviceProperties2& properties,
                               VkImageFormatProperties& image);

// Linear tiling as GPUs give it that only copy and sample linear images: its features narrowed to the transfers and
// sampling, in both the 32-bit words and the VkFormatProperties3 in the chain.
void show_narrow_linear(VkFormatProperties& properties);
void show_narrow_linear(VkFormatProperties2& properties);

// Sample locations as a desktop GPU takes them: programmable at each sample count of its framebuffers (so the limits
// must be filled first), over a grid of pixels that narrows as the count grows. The mock device lists the extension
// with no count.
void show_sample_locations(VkPhysicalDeviceProperties2& properties);
void show_sample_location_grid(VkSampleCountFlagBits samples, VkMultisamplePropertiesEXT& properties);

// As many bound descriptor sets as a desktop GPU takes. The mock device binds four, with which zarn numbers its sets
// compactly and draws with no shader objects.
void show_descriptor_sets(VkPhysicalDeviceLimits& limits);

// Whether `name` names a core feature that may be withheld.
bool is_withholdable_feature(const std::string& name);

}  // namespace brelind::feature_shim
