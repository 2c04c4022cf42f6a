// Image storage: the VkImageCreateInfo derived from a pipe_resource template, the probe for a usage, flags and
// tiling that the device accepts, and the image's memory.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/zarn/memory/resource.h"

namespace brelind {

enum zarn_image_result : uint8_t {
  ZARN_IMAGE_CREATED = 0,
  ZARN_IMAGE_FAILED = 2,  // before any memory was allocated
  ZARN_IMAGE_NO_MEMORY = 3,
  ZARN_IMAGE_BIND_FAILED = 4,
};

// Creates, allocates and binds the object's image. On failure the object keeps what must be destroyed.
zarn_image_result zarn_image_object_init(zarn_screen* screen, zarn_resource_object* obj, const pipe_resource& templ,
                                         bool* linear, std::span<const uint64_t> modifiers, zarn_alloc_request request);

// The usage that features allow the template's binds; 0 when they allow none. `need_extended` asks the caller to
// retry with extended usage, from all of the format's features.
VkImageUsageFlags zarn_image_usage_from_features(zarn_screen* screen, VkFormatFeatureFlags2 features,
                                                 const pipe_resource& templ, uint32_t bind, bool* need_extended);

// Whether the device makes an image of the create info.
bool zarn_image_props_supported(zarn_screen* screen, const VkImageCreateInfo& info);

// The aspects of a format: colour, or its depth and stencil.
VkImageAspectFlags zarn_aspect_from_format(pipe_format format);

}  // namespace brelind
