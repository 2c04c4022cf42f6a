// The image-format question in the form of Vulkan 1.1, made of the five values that the first form takes: zarn asks
// it of both forms, and the test devices answer the first form with it.
#pragma once

#include "drivers/zarn/vulkan/vk_declarations.h"

namespace brelind {

// `chain` is the structures that ask further, such as the formats that the image is viewed in.
constexpr VkPhysicalDeviceImageFormatInfo2 vk_image_format_info(VkFormat format, VkImageType type, VkImageTiling tiling,
                                                                VkImageUsageFlags usage, VkImageCreateFlags flags,
                                                                const void* chain = nullptr) {
  return {.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2,
          .pNext = chain,
          .format = format,
          .type = type,
          .tiling = tiling,
          .usage = usage,
          .flags = flags};
}

}  // namespace brelind
