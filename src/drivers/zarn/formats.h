// The Vulkan format that stores each pipe format, for the formats whose bits both describe the same way.
#pragma once

#include "drivers/zarn/vk_declarations.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct zarn_screen;

// VK_FORMAT_UNDEFINED when no Vulkan format holds the pipe format's bits.
VkFormat zarn_get_format(zarn_screen* screen, pipe_format format);

}  // namespace brelind
