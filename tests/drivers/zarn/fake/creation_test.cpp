/*
 * Checks the creation of zarn screens on fake Vulkan devices: what refuses it and with which
 * message, how devices, descriptor modes and memory heaps are chosen, and how screens share and
 * release the instance and the device. A test changes the global fake state, the environment or
 * the global debug and descriptor settings, and then calls create, which returns the screen with
 * the text written to standard error. All of these outlive a test, so SetUp puts them back, and
 * tests that loop over unrelated setups call it again for each row. A test destroys its own
 * screens, since the fixture keeps no pointer to them, and TearDown fails if a Vulkan object is
 * still alive.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "util/config/driconf.h"

namespace brelind {
namespace {

// Every test starts from a device that meets all requirements, on a machine without software rendering asked for.
class zarn_fake_device : public testing::Test {
 protected:
  void SetUp() override {
    fake_vulkan() = {};
    fake_vulkan().devices = {fake_capable_device()};
    // A variable set on the machine that runs the tests would change the choice of device or
    // refuse the screen outright.
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
    unsetenv("D3D_ALWAYS_SOFTWARE");
    unsetenv("ZARN_USE_TORVANE");
    zarn_read_debug_options();  // once per process; the tests choose the flags after it
    zarn_debug = ZARN_DEBUG_QUIET;
    // Creation writes the mode it settles on back into this global, so without the reset a test
    // would inherit the choice of the one before it.
    zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_AUTO;
  }
  void TearDown() override { EXPECT_EQ(fake_vulkan().live_objects(), 0); }

  // The screen, or none, with what creation wrote to standard error.
  static std::pair<zarn_screen*, std::string> create() {
    // Google Test allows one capture of standard error at a time, so no caller may hold a capture
    // of its own around create.
    testing::internal::CaptureStderr();
    pipe_screen* screen = zarn_create_screen(nullptr, nullptr);
    // The capture ends on both paths, screen or none, so that the next call can start another.
    return {screen ? zarn_screen_of(screen) : nullptr, testing::internal::GetCapturedStderr()};
  }
};

// One way to make creation fail: change is applied to the freshly reset fake state, and message is
// a part of the text that must appear.
struct refusal {
  const char* name;
  std::function<void(fake_vulkan_state&)> change;
  const char* message;  // empty: refused without a word
};

// The rows reach from a machine without devices to failures after the logical device exists, so
// that the teardown is tried from different depths. The "failing" set makes a Vulkan function
// return an error, while "missing" takes it away from the loader.
const refusal refusals[] = {
    {"no device", [](fake_vulkan_state& vk) { vk.devices.clear(); }, "ZARN: failed to choose pdev"},
    {"only a CPU device", [](fake_vulkan_state& vk) { vk.devices[0].type = VK_PHYSICAL_DEVICE_TYPE_CPU; },
     "ZARN: failed to choose pdev"},
    {"no maintenance1", [](fake_vulkan_state& vk) { std::erase(vk.devices[0].extensions, "VK_KHR_maintenance1"); }, ""},
    {"no create_renderpass2",
     [](fake_vulkan_state& vk) { std::erase(vk.devices[0].extensions, "VK_KHR_create_renderpass2"); }, ""},
    {"no imageless_framebuffer",
     [](fake_vulkan_state& vk) { std::erase(vk.devices[0].extensions, "VK_KHR_imageless_framebuffer"); }, ""},
    {"no descriptor_update_template",
     [](fake_vulkan_state& vk) { std::erase(vk.devices[0].extensions, "VK_KHR_descriptor_update_template"); }, ""},
    {"no extension list", [](fake_vulkan_state& vk) { vk.failing.insert("vkEnumerateDeviceExtensionProperties"); },
     "ZARN: vkEnumerateDeviceExtensionProperties failed (VK_ERROR_OUT_OF_HOST_MEMORY)"},
    {"no graphics queue",
     [](fake_vulkan_state& vk) {
       // The device does have a queue family, so the refusal comes from the missing graphics bit
       // and not from an empty list.
       vk.devices[0].queue_families = {{VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 1, 64, {1, 1, 1}}};
     },
     "ZARN: the Vulkan device has no graphics queue"},
    {"no timeline semaphores", [](fake_vulkan_state& vk) { vk.devices[0].timeline_semaphore = false; },
     "zarn: KHR_timeline_semaphore is required"},
    {"Vulkan 1.1 without the timeline extension",
     [](fake_vulkan_state& vk) {
       // Timeline semaphores are core only from Vulkan 1.2; a 1.1 device has to list the
       // extension, whatever else it supports.
       vk.devices[0].api_version = VK_API_VERSION_1_1;
       vk.devices[0].extensions.push_back("VK_KHR_image_format_list");  // imageless framebuffers need it below 1.2
     },
     "zarn: KHR_timeline_semaphore is required"},
    {"driver 7 without geometry shaders",
     [](fake_vulkan_state& vk) { vk.devices[0].driver_id = VK_DRIVER_ID_IMAGINATION_PROPRIETARY; },
     "zarn: Imagination proprietary driver w/o geometryShader is unsupported"},
    {"calibrated timestamps without the device domain",
     [](fake_vulkan_state& vk) {
       // A device without this extension is accepted, but one that offers it must calibrate its
       // own time domain: listing only the host's monotonic clock is refused.
       vk.devices[0].extensions.push_back("VK_EXT_calibrated_timestamps");
       vk.devices[0].time_domains = {VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT};
     },
     "ZARN: the Vulkan device calibrates no timestamps in its own time domain"},
    {"no instance", [](fake_vulkan_state& vk) { vk.failing.insert("vkCreateInstance"); },
     "ZARN: vkCreateInstance failed (VK_ERROR_INITIALIZATION_FAILED)"},
    {"no instance functions", [](fake_vulkan_state& vk) { vk.missing.insert("vkEnumerateInstanceLayerProperties"); },
     "ZARN: the Vulkan loader cannot list instance extensions and layers"},
    {"no physical devices", [](fake_vulkan_state& vk) { vk.failing.insert("vkEnumeratePhysicalDevices"); },
     "ZARN: vkEnumeratePhysicalDevices failed (VK_ERROR_INITIALIZATION_FAILED)"},
    {"no logical device", [](fake_vulkan_state& vk) { vk.failing.insert("vkCreateDevice"); },
     "ZARN: vkCreateDevice failed (VK_ERROR_INITIALIZATION_FAILED)"},
    {"no timeline", [](fake_vulkan_state& vk) { vk.failing.insert("vkCreateSemaphore"); },
     "zarn: failed to create timeline semaphore"},
    {"no bindless layout",
     [](fake_vulkan_state& vk) {
       // A descriptor set layout needs a logical device, so this row fails late and has the device
       // and the instance to tear down.
       vk.devices[0].extensions.push_back("VK_EXT_descriptor_indexing");
       vk.failing.insert("vkCreateDescriptorSetLayout");
     },
     "ZARN: failed to initialize layouts"},
};

TEST_F(zarn_fake_device, each_missing_requirement_refuses_and_tears_down) {
  for (const refusal& c : refusals) {
    // Undoes the change of the row before, so that each row breaks a device that is otherwise
    // complete.
    SetUp();
    c.change(fake_vulkan());
    const auto [screen, messages] = create();
    EXPECT_EQ(screen, nullptr) << c.name;
    // Silence needs its own comparison: a search for an empty string succeeds in any text, so find
    // would accept a refusal that printed something.
    if (*c.message)
      EXPECT_NE(messages.find(c.message), std::string::npos) << c.name << ": " << messages;
    else
      EXPECT_EQ(messages, "") << c.name;
    // Counted on every row, as the SetUp of the next one replaces the fake state and TearDown
    // would see only the last.
    EXPECT_EQ(fake_vulkan().live_objects(), 0) << c.name;
    if (screen) screen->destroy(screen);
  }
}

TEST_F(zarn_fake_device, obsolete_variable_refuses_before_anything) {
  setenv("ZARN_USE_TORVANE", "", 1);
  const auto [screen, messages] = create();
  unsetenv("ZARN_USE_TORVANE");
  EXPECT_EQ(screen, nullptr);
  EXPECT_NE(messages.find("ZARN_USE_TORVANE is obsolete. Use LIBGL_ALWAYS_SOFTWARE"), std::string::npos);
  // Shows that the refusal came before a logical device was made, which the count of live objects
  // alone would not tell.
  EXPECT_EQ(fake_vulkan().created_devices, 0);
}

// The loader's configuration: its option caches give the screen's driconf options (set here through the
// environment), and a driver name that was only inferred keeps refusals silent.
TEST_F(zarn_fake_device, the_loaders_configuration_sets_options_and_silences_refusals) {
  // Present only while the options are parsed. It is gone before the screen is created, so the
  // option seen there must have come through the cache.
  setenv("zarn_emulate_point_smooth", "true", 1);
  // Points the search for configuration files at a directory that does not exist, so that the
  // machine's own files cannot change the options.
  setenv("DRIRC_CONFIGDIR", "/nonexistent", 1);
  driconf_option_cache info = driconf_parse_option_info(zarn_driconf_options());
  unsetenv("zarn_emulate_point_smooth");
  driconf_option_cache options = info;
  // Holds pointers to the two caches, which therefore have to live as long as the configuration is
  // used.
  zarn_screen_config config{.options = &options, .options_info = &info};
  pipe_screen* created = zarn_create_screen(nullptr, &config);
  unsetenv("DRIRC_CONFIGDIR");
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(zarn_screen_of(created)->driconf.emulate_point_smooth);
  EXPECT_FALSE(zarn_screen_of(created)->driconf.shader_object_enable);
  EXPECT_FALSE(zarn_screen_of(created)->driconf.dual_color_blend_by_location);
  created->destroy(created);

  // The same configuration is used again, now without a device. The table above expects "failed to
  // choose pdev" for that; with an inferred name nothing may be printed.
  config.driver_name_inferred = true;
  fake_vulkan().devices.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(zarn_create_screen(nullptr, &config), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(zarn_fake_device, validation_without_a_layer_refuses) {
  // The quiet flag is set as well, and the message is still expected: it does not silence this
  // refusal.
  zarn_debug = ZARN_DEBUG_VALIDATION | ZARN_DEBUG_QUIET;
  const auto [screen, messages] = create();
  EXPECT_EQ(screen, nullptr);
  EXPECT_NE(messages.find("Failed to load validation layer"), std::string::npos) << messages;
}

TEST_F(zarn_fake_device, descriptor_buffers_asked_of_a_device_without_them_refuse) {
  // A mode that was asked for by name is not replaced when the device lacks it; only the automatic
  // mode, in the next test, falls back.
  zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_DB;
  const auto [screen, messages] = create();
  EXPECT_EQ(screen, nullptr);
  EXPECT_NE(messages.find("Cannot use db descriptor mode without EXT_descriptor_buffer"), std::string::npos);
}

TEST_F(zarn_fake_device, auto_descriptor_mode_falls_back_to_lazy) {
  const auto [screen, messages] = create();
  ASSERT_NE(screen, nullptr) << messages;
  // The capable device has no descriptor buffers, so the automatic choice ends at lazy and is
  // stored in the global.
  EXPECT_EQ(zarn_descriptor_mode, ZARN_DESCRIPTOR_MODE_LAZY);
  screen->destroy(screen);
}

TEST_F(zarn_fake_device, inline_uniforms_follow_the_variable_over_the_device_type) {
  // A CPU device turns inline uniforms on by default, so the false expected below can only come
  // from ZARN_INLINE_UNIFORMS. The software variable is needed too, because a CPU device is
  // otherwise not chosen at all.
  fake_vulkan().devices[0].type = VK_PHYSICAL_DEVICE_TYPE_CPU;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("ZARN_INLINE_UNIFORMS", "false", 1);
  const auto [screen, messages] = create();
  unsetenv("ZARN_INLINE_UNIFORMS");
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  ASSERT_NE(screen, nullptr) << messages;
  EXPECT_FALSE(screen->driconf.inline_uniforms);
  screen->destroy(screen);
}

// A device with everything that descriptor buffers need.
fake_device descriptor_buffer_device() {
  fake_device device = fake_capable_device();
  device.extensions.insert(device.extensions.end(),
                           {"VK_EXT_descriptor_buffer", "VK_EXT_non_seamless_cube_map", "VK_EXT_robustness2"});
  // A single type that is device-local, host-visible and coherent, which is what makes
  // large_visible_vram true.
  device.memory_types = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                         VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
  // Null descriptors have to be reported as a feature; listing VK_EXT_robustness2 above does not
  // switch them on.
  device.fill_features = [](VkBaseOutStructure& next) {
    if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT)
      reinterpret_cast<VkPhysicalDeviceRobustness2FeaturesEXT&>(next).nullDescriptor = VK_TRUE;
  };
  device.fill_properties = [](VkBaseOutStructure& next) {
    if (next.sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_PROPERTIES_EXT) return;
    auto& db = reinterpret_cast<VkPhysicalDeviceDescriptorBufferPropertiesEXT&>(next);
    db.maxDescriptorBufferBindings = db.maxSamplerDescriptorBufferBindings = 3;
    // The sizes all differ, so that an expected value points to the one property, or the sum of
    // two, that it came from.
    db.robustUniformBufferDescriptorSize = 16;
    db.robustStorageBufferDescriptorSize = 24;
    db.combinedImageSamplerDescriptorSize = 32;
    db.robustUniformTexelBufferDescriptorSize = 8;
    db.storageImageDescriptorSize = 4;
    db.robustStorageTexelBufferDescriptorSize = 40;
  };
  return device;
}

TEST_F(zarn_fake_device, a_device_that_can_use_descriptor_buffers_gets_them) {
  fake_vulkan().devices = {descriptor_buffer_device()};
  const auto [screen, messages] = create();
  ASSERT_NE(screen, nullptr) << messages;
  EXPECT_TRUE(screen->large_visible_vram);
  EXPECT_EQ(zarn_descriptor_mode, ZARN_DESCRIPTOR_MODE_DB);
  EXPECT_EQ(screen->descriptor_sizes[ZARN_DESCRIPTOR_TYPE_UBO], 16u);
  // A sampler view may be a combined image sampler of 32 bytes or a uniform texel buffer of 8, and
  // its slot fits the larger. Images work alike: the larger of 4 and 40 is 40, which is also the
  // largest size of all.
  EXPECT_EQ(screen->descriptor_sizes[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW], 32u);
  EXPECT_EQ(screen->descriptor_sizes[ZARN_DESCRIPTOR_TYPE_SSBO], 24u);
  EXPECT_EQ(screen->descriptor_sizes[ZARN_DESCRIPTOR_TYPE_IMAGE], 40u);
  EXPECT_EQ(screen->max_descriptor_size, 40u);
  screen->destroy(screen);

  // Once chosen, a mode stays for the process; one asked for is kept.
  zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_LAZY;
  const auto [lazy, lazy_messages] = create();
  ASSERT_NE(lazy, nullptr) << lazy_messages;
  EXPECT_EQ(zarn_descriptor_mode, ZARN_DESCRIPTOR_MODE_LAZY);
  lazy->destroy(lazy);
}

// With few descriptor sets, storage buffers share the set of uniform buffers and images share that
// of sampler views. A folded class needs room for both: 16 + 24 = 40 and 32 + 40 = 72 bytes. The
// storage buffer class is left with 0, while the uniforms class keeps the plain 16.
TEST_F(zarn_fake_device, compact_descriptor_buffers_fold_the_classes) {
  fake_vulkan().devices = {descriptor_buffer_device()};
  fake_vulkan().devices[0].max_bound_descriptor_sets = 4;
  const auto [screen, messages] = create();
  ASSERT_NE(screen, nullptr) << messages;
  EXPECT_EQ(screen->descriptor_sizes[ZARN_DESCRIPTOR_TYPE_UBO], 16u + 24u);
  EXPECT_EQ(screen->descriptor_sizes[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW], 32u + 40u);
  EXPECT_EQ(screen->descriptor_sizes[ZARN_DESCRIPTOR_TYPE_SSBO], 0u);
  EXPECT_EQ(screen->descriptor_sizes[ZARN_DESCRIPTOR_TYPE_UNIFORMS], 16u);
  screen->destroy(screen);
}

TEST_F(zarn_fake_device, cpu_device_only_when_software_is_asked_for) {
  // The CPU device is second in the list, so taking simply the first one would fail here.
  fake_vulkan().devices = {fake_capable_device(), fake_capable_device()};
  fake_vulkan().devices[1].type = VK_PHYSICAL_DEVICE_TYPE_CPU;
  fake_vulkan().devices[1].name = "cpu";
  for (const char* variable : {"LIBGL_ALWAYS_SOFTWARE", "D3D_ALWAYS_SOFTWARE"}) {
    setenv(variable, "1", 1);
    const auto [screen, messages] = create();
    // Unset before the assertion, which leaves the test when it fails and would otherwise leave
    // the variable behind.
    unsetenv(variable);
    ASSERT_NE(screen, nullptr) << messages;
    EXPECT_TRUE(screen->is_cpu);
    EXPECT_STREQ(screen->info.props.deviceName, "cpu");
    EXPECT_TRUE(screen->driconf.inline_uniforms);
    screen->destroy(screen);
  }
  // The same two devices with no variable set: now the other one is chosen, and inline uniforms
  // are off again.
  const auto [screen, messages] = create();
  ASSERT_NE(screen, nullptr) << messages;
  EXPECT_FALSE(screen->is_cpu);
  EXPECT_FALSE(screen->driconf.inline_uniforms);
  screen->destroy(screen);
}

TEST_F(zarn_fake_device, screens_share_the_instance_and_the_device) {
  const auto [first, first_messages] = create();
  const auto [second, second_messages] = create();
  ASSERT_NE(first, nullptr) << first_messages;
  ASSERT_NE(second, nullptr) << second_messages;
  EXPECT_EQ(first->instance, second->instance);
  EXPECT_EQ(first->dev, second->dev);
  EXPECT_EQ(fake_vulkan().created_devices, 1);
  // Ids stay distinct although the device is shared: each new screen takes the next number.
  EXPECT_EQ(second->screen_id, first->screen_id + 1);
  // The first screen made the instance and the device, yet both must survive it because the second
  // still uses them. TearDown then checks that they go with the last screen.
  first->destroy(first);
  EXPECT_EQ(fake_vulkan().instances, 1);
  EXPECT_EQ(fake_vulkan().logical_devices, 1);
  second->destroy(second);
}

// A device kept after its screen outlives it, with the instance, for the next screen to take over; once no screen uses
// it, the release of the hold destroys both.
TEST_F(zarn_fake_device, a_kept_device_is_taken_over_by_the_next_screen) {
  const auto [first, first_messages] = create();
  ASSERT_NE(first, nullptr) << first_messages;
  // Taken while the screen is alive, as the hold is made from it.
  zarn_device_keeper kept = zarn_keep_device(first);
  ASSERT_TRUE(kept);
  // Copied now because the screen is gone when the handles are compared.
  const VkDevice device = first->dev;
  first->destroy(first);
  EXPECT_EQ(fake_vulkan().instances, 1);
  EXPECT_EQ(fake_vulkan().logical_devices, 1);

  const auto [second, second_messages] = create();
  ASSERT_NE(second, nullptr) << second_messages;
  EXPECT_EQ(second->dev, device);
  // Still one creation: this rules out a new device that merely received the same handle value.
  EXPECT_EQ(fake_vulkan().created_devices, 1);
  second->destroy(second);
  EXPECT_EQ(fake_vulkan().logical_devices, 1);
  kept.reset();
  EXPECT_EQ(fake_vulkan().logical_devices, 0);
  EXPECT_EQ(fake_vulkan().instances, 0);
}

// Each heap lists the memory types with its flags; one without borrows the device-local list (the cached host heap
// the coherent one's), and device-local host-visible memory counts as large only when it is the device's own.
TEST_F(zarn_fake_device, heaps_list_their_memory_types_and_borrow_what_they_lack) {
  constexpr VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  constexpr VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Includes the coherent flags, so a cached type also appears in the coherent heap's list, while
  // a type that is only coherent does not appear in the cached one.
  constexpr VkMemoryPropertyFlags cached = coherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  struct heap_case {
    std::vector<VkMemoryPropertyFlags> types;
    // Holds indices into types, in the order in which they are listed.
    std::vector<uint8_t> lists[ZARN_HEAP_COUNT];  // by zarn_heap
    bool large_visible_vram;
  };
  // In the first row, type 0 fills the first four lists, partly by borrowing; the coherent list
  // takes types 1 and 2 and the cached one only 2. In the third row, the lazily allocated type 1
  // also counts as device-local, so it joins type 0 in three lists and stands alone in the one
  // that asks for it. Its cached list borrows type 2 from the coherent heap.
  const heap_case cases[] = {
      {{local, coherent, cached}, {{0}, {0}, {0}, {0}, {1, 2}, {2}}, false},
      {{local | coherent}, {{0}, {0}, {0}, {0}, {0}, {0}}, true},
      {{local, local | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT, coherent},
       {{0, 1}, {0, 1}, {1}, {0, 1}, {2}, {2}},
       false},
  };
  for (const heap_case& c : cases) {
    SetUp();
    fake_vulkan().devices[0].memory_types = c.types;
    const auto [screen, messages] = create();
    ASSERT_NE(screen, nullptr) << messages;
    for (unsigned heap = 0; heap < ZARN_HEAP_COUNT; heap++) {
      const std::vector<uint8_t> listed(screen->heap_map[heap], screen->heap_map[heap] + screen->heap_count[heap]);
      EXPECT_EQ(listed, c.lists[heap]) << "heap " << heap << " of " << c.types.size() << " types";
      // Each list is closed by a marker right after its last entry, so it can be walked without
      // the count. The map therefore needs a place more than the longest list.
      EXPECT_EQ(screen->heap_map[heap][screen->heap_count[heap]], zarn_no_memory_type);
    }
    EXPECT_EQ(screen->large_visible_vram, c.large_visible_vram) << c.types.size() << " types";
    screen->destroy(screen);
  }
}

TEST_F(zarn_fake_device, few_descriptor_sets_number_them_compactly) {
  for (const uint32_t sets : {5u, 8u}) {
    fake_vulkan().devices[0].max_bound_descriptor_sets = sets;
    const auto [screen, messages] = create();
    ASSERT_NE(screen, nullptr) << messages;
    EXPECT_EQ(screen->compact_descriptors, sets == 5);
    // The usual numbering puts bindless descriptors in set 5 and so needs six sets, 0 to 5, which
    // a device with five cannot bind. The compact one moves them to set 3 and storage buffers from
    // set 3 to set 1.
    EXPECT_EQ(screen->desc_set_id[ZARN_DESCRIPTOR_TYPE_SSBO], sets == 5 ? 1 : 3);
    EXPECT_EQ(screen->desc_set_id[ZARN_DESCRIPTOR_BINDLESS], sets == 5 ? 3 : 5);
    screen->destroy(screen);
  }
}

TEST_F(zarn_fake_device, renderer_names_an_unknown_driver) {
  // An id that the driver has no name for: the screen must still be created, with "Unknown" in the
  // renderer string.
  fake_vulkan().devices[0].driver_id = 0x7000;
  const auto [screen, messages] = create();
  ASSERT_NE(screen, nullptr) << messages;
  EXPECT_EQ(screen->renderer, "zarn Vulkan 1.3(fake device (Driver Unknown))");
  EXPECT_EQ(screen->vendor, "Unknown (vendor-id: 0x1234)");
  screen->destroy(screen);
}

TEST_F(zarn_fake_device, missing_base_features_warn_but_go_on) {
  // Clears the quiet flag from SetUp, since this test wants to see the warning.
  zarn_debug = 0;
  fake_vulkan().devices[0].features.logicOp = VK_FALSE;
  const auto [screen, messages] = create();
  ASSERT_NE(screen, nullptr) << messages;
  EXPECT_NE(messages.find("doesn't support base Zarn requirements: feats.features.logicOp "), std::string::npos)
      << messages;
  screen->destroy(screen);
}

TEST_F(zarn_fake_device, timeline_waits_follow_wrap_order_and_device_loss) {
  const auto [screen, messages] = create();
  ASSERT_NE(screen, nullptr) << messages;
  screen->last_finished = 10;
  // A plain comparison of 10 with 0x80000005 would call this batch unfinished. As last_finished is
  // small again after the 32-bit counter wrapped, an id from the upper half counts as older.
  EXPECT_TRUE(zarn_screen_timeline_wait(screen, 0x80000005, 0));  // from before the wrap: no wait
  screen->batch_counter = 12;
  // A timeout of 0 only polls, so the test cannot hang on a batch that is never signalled.
  EXPECT_FALSE(zarn_screen_timeline_wait(screen, 12, 0));  // not signalled yet
  fake_vulkan().signal_timelines(12);
  EXPECT_TRUE(zarn_screen_timeline_wait(screen, 12, 0));
  // A successful wait moves last_finished forward, which later waits are compared with.
  EXPECT_EQ(screen->last_finished, 12u);
  fake_vulkan().failing.insert("vkWaitSemaphores");
  testing::internal::CaptureStderr();
  // Batch 20 lies beyond last_finished, so the wait has to ask Vulkan, and the failing call marks
  // the device as lost.
  EXPECT_FALSE(zarn_screen_timeline_wait(screen, 20, 0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("zarn: DEVICE LOST!"), std::string::npos);
  // True here does not mean that batch 30 has finished. On a lost device no batch will be
  // signalled again, and false would keep callers waiting.
  EXPECT_TRUE(zarn_screen_timeline_wait(screen, 30, 0));  // lost: nothing waits any more
  screen->destroy(screen);
}

TEST_F(zarn_fake_device, semaphores_are_reused) {
  const auto [screen, messages] = create();
  ASSERT_NE(screen, nullptr) << messages;
  const VkSemaphore first = zarn_create_semaphore(screen);
  ASSERT_NE(first, VK_NULL_HANDLE);
  screen->semaphores.push_back(first);
  // Creation takes a semaphore from the screen's list before it makes a new one, and removes it
  // there. It is therefore put back once below, so that the screen destroys it exactly once.
  EXPECT_EQ(zarn_create_semaphore(screen), first);
  screen->semaphores.push_back(first);  // destroyed with the screen
  screen->destroy(screen);
}

}  // namespace
}  // namespace brelind
