// The enumerator names of Vulkan values, for messages: "failed (%s)", the renderer string, barrier dumps.
// Each returns a constant text, and for a value that is no enumerator the text "Unknown <type> value.".
#pragma once

#include <cstdint>

namespace brelind {

const char* vk_driver_id_to_str(int32_t value);
const char* vk_image_layout_to_str(int32_t value);
const char* vk_primitive_topology_to_str(int32_t value);
const char* vk_query_type_to_str(int32_t value);
const char* vk_result_to_str(int32_t value);
const char* vk_access_flag_bits_to_str(uint32_t value);

}  // namespace brelind
