/*
 * Checks that the Vulkan function tables are filled correctly from a lookup callback, and that the
 * enum naming functions return the expected strings. The dispatch tests put names in one shared
 * set, run a loader with a fake lookup that reads the set, then compare the pointers stored in the
 * table. The set keeps its contents between tests, so each test must assign it before loading. The
 * naming tests use no shared state.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "drivers/zarn/vulkan/enum_names.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"

namespace brelind {
namespace {

// A lookup that answers only the names in `resolvable`, each with a function of its own.
std::set<std::string> resolvable;
void VKAPI_PTR answer() {}
void VKAPI_PTR other_answer() {}

// Names ending in KHR or AMD get other_answer and the rest get answer, so a pointer found in a
// table shows which kind of name resolved. The instance is ignored, which lets device_lookup pass
// a null one.
PFN_vkVoidFunction VKAPI_PTR lookup(VkInstance, const char* name) {
  if (!resolvable.count(name)) return nullptr;
  return std::string(name).ends_with("KHR") || std::string(name).ends_with("AMD") ? &other_answer : &answer;
}

PFN_vkVoidFunction VKAPI_PTR device_lookup(VkDevice, const char* name) { return lookup(VK_NULL_HANDLE, name); }

TEST(zarn_dispatch, alias_groups_share_what_one_member_found) {
  vk_physical_device_table physical;
  resolvable = {"vkGetPhysicalDeviceFeatures2KHR"};
  vk_load_physical_device_table(physical, lookup, VK_NULL_HANDLE);
  // The plain name does not resolve here, so this pointer can only have come through the KHR
  // alias.
  EXPECT_EQ(physical.vkGetPhysicalDeviceFeatures2, &other_answer);
  EXPECT_EQ(physical.vkGetPhysicalDeviceFeatures2KHR, &other_answer);

  resolvable = {"vkGetPhysicalDeviceFeatures2"};
  vk_load_physical_device_table(physical, lookup, VK_NULL_HANDLE);
  // The same table is loaded again: this slot held other_answer, so finding answer also shows that
  // a reload replaces old pointers.
  EXPECT_EQ(physical.vkGetPhysicalDeviceFeatures2KHR, &answer);

  // With three names, only the first takes the third's; the second stays empty.
  vk_device_table device;
  resolvable = {"vkCmdDrawIndirectCountAMD"};
  vk_load_device_table(device, device_lookup, VK_NULL_HANDLE);
  EXPECT_EQ(device.vkCmdDrawIndirectCount, &other_answer);
  EXPECT_EQ(device.vkCmdDrawIndirectCountAMD, &other_answer);
  EXPECT_EQ(device.vkCmdDrawIndirectCountKHR, nullptr);
  EXPECT_EQ(device.vkCreateShadersEXT, nullptr);  // absent commands stay empty
}

TEST(zarn_dispatch, lookup_entries_end_with_the_lookups_own_answer) {
  resolvable = {"vkGetDeviceProcAddr"};
  vk_device_table device;
  vk_load_device_table(device, device_lookup, VK_NULL_HANDLE);
  // The slot holds what the lookup returned for this name, not device_lookup, the function passed
  // to the loader.
  EXPECT_EQ(device.vkGetDeviceProcAddr, &answer);
  resolvable = {};
  vk_instance_table instance;
  vk_load_instance_table(instance, lookup, VK_NULL_HANDLE);
  EXPECT_EQ(instance.vkGetInstanceProcAddr, nullptr);
}

TEST(zarn_dispatch, enabled_instance_extensions_stub_their_missing_entries) {
  resolvable = {"vkGetPhysicalDeviceSurfaceSupportKHR"};
  vk_instance_table instance;
  vk_physical_device_table physical;
  vk_load_instance_table(instance, lookup, VK_NULL_HANDLE);
  vk_load_physical_device_table(physical, lookup, VK_NULL_HANDLE);
  // This must follow both loads, since it stubs the entries of enabled extensions that they left
  // empty; one that did resolve keeps its pointer.
  zarn_check_instance_extension_entries(instance, physical, {.have_KHR_surface = true});
  const auto stub = reinterpret_cast<PFN_vkVoidFunction>(&vk_unloaded_entry_stub);
  EXPECT_EQ(physical.vkGetPhysicalDeviceSurfaceFormatsKHR, stub);
  EXPECT_EQ(instance.vkDestroySurfaceKHR, stub);
  EXPECT_EQ(physical.vkGetPhysicalDeviceSurfaceSupportKHR, &other_answer);
  EXPECT_EQ(instance.vkCreateXcbSurfaceKHR, nullptr);  // its extension is not enabled
}

TEST(zarn_dispatch_death, stubbed_entries_abort_with_their_message) {
  EXPECT_DEATH(vk_unloaded_entry_stub(), "ZARN: a Vulkan function was called without being loaded");
}

// All the naming functions take an int32_t, so one table can hold cases for several enums.
struct name_case {
  const char* (*function)(int32_t);
  int32_t value;
  const char* name;
};

// The rows cover negative codes, extension values, gaps and the MAX_ENUM sentinels. For
// topologies, 10 is the last value with a name before the gap and 11 falls just past it.
const name_case name_cases[] = {
    {vk_result_to_str, -4, "VK_ERROR_DEVICE_LOST"},
    {vk_result_to_str, 12345, "Unknown VkResult value."},
    {vk_result_to_str, 1000001003, "VK_SUBOPTIMAL_KHR"},
    {vk_result_to_str, -1000069000, "VK_ERROR_OUT_OF_POOL_MEMORY"},
    {vk_result_to_str, -1000174001, "VK_ERROR_NOT_PERMITTED"},
    {vk_result_to_str, 1000483000, "VK_PIPELINE_BINARY_MISSING_KHR"},
    {vk_result_to_str, 0x7FFFFFFF, "VK_RESULT_MAX_ENUM"},
    {vk_driver_id_to_str, 0, "Unknown VkDriverId value."},
    {vk_driver_id_to_str, 0x7FFFFFFF, "VK_DRIVER_ID_MAX_ENUM"},
    {vk_image_layout_to_str, 1000117000, "VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL"},
    {vk_image_layout_to_str, 1000024002, "VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR"},
    {vk_image_layout_to_str, 77, "Unknown VkImageLayout value."},
    {vk_query_type_to_str, 1000210000, "VK_QUERY_TYPE_PERFORMANCE_QUERY_INTEL"},
    {vk_query_type_to_str, 0x7FFFFFFF, "VK_QUERY_TYPE_MAX_ENUM"},
    {vk_primitive_topology_to_str, 10, "VK_PRIMITIVE_TOPOLOGY_PATCH_LIST"},
    {vk_primitive_topology_to_str, 11, "Unknown VkPrimitiveTopology value."},
};

TEST(zarn_enum_names, values_name_their_enumerators) {
  for (const name_case& c : name_cases) EXPECT_STREQ(c.function(c.value), c.name) << c.value;
}

TEST(zarn_enum_names, access_bits_name_single_bits_only) {
  EXPECT_STREQ(vk_access_flag_bits_to_str(0x8000), "VK_ACCESS_MEMORY_READ_BIT");
  // 0x8001 joins 0x8000 and 0x1; a combined mask is not split into names, so callers must pass one
  // bit at a time.
  EXPECT_STREQ(vk_access_flag_bits_to_str(0x8001), "Unknown VkAccessFlagBits value.");
  EXPECT_STREQ(vk_access_flag_bits_to_str(0), "VK_ACCESS_NONE");
  EXPECT_STREQ(vk_access_flag_bits_to_str(0x02000000), "VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT");
  // Unlike the functions in the table above, this one gives the MAX_ENUM value no name.
  EXPECT_STREQ(vk_access_flag_bits_to_str(0x7FFFFFFF), "Unknown VkAccessFlagBits value.");
}

}  // namespace
}  // namespace brelind
