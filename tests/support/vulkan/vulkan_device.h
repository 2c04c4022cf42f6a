// Points the Vulkan loader of a test at the devices that tools/setup unpacks: the CPU device, the mock device and the
// validation layer. A test calls it before anything opens "libvulkan.so.1", and skips when the folder is absent.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelind {

enum class test_vulkan_device { cpu, mock };

// Empty when the unpacked loader is in use; else why not, for GTEST_SKIP. With BRELIND_VULKAN_TEST_DEVICE naming one
// of the desktop devices below, the CPU device is replaced by the mock device behind the feature shim, shown as that
// desktop device, with the validation layer between the shim and the driver.
std::string use_unpacked_vulkan(test_vulkan_device device);

// The desktop devices that BRELIND_VULKAN_TEST_DEVICE may name: "desktop" shows every feature that zarn uses, the
// others what real devices of a lower GL level offer.
std::vector<std::string> desktop_device_names();

// Whether the tests run on the mock device, which draws nothing and returns no data: a test checks then only what
// does not depend on what the device wrote.
bool vulkan_device_returns_no_data();

// The environment that shows the desktop device of that name over the mock device, behind the feature shim and the
// validation layer, to the Vulkan instances made while it is set (after `use_unpacked_vulkan`): for a test of what
// zarn records on a desktop device, in any run.
std::vector<std::pair<const char*, std::string>> desktop_device_environment(std::string_view name);

// The GL version (major * 10 + minor) that zarn offers on the desktop device in use; 0 on the CPU device.
unsigned desktop_device_gl_version();

// The lines of zarn's log (the file that VORL_LOG_FILE names, as the runs on desktop devices set it) written since
// the last call that say that it dropped a draw or could not compile a shader variant, which the validation layer
// cannot see. zarn says each kind once in a process.
std::string dropped_work_since_last_call();

// The unpacked folder, where the validation layer's log may go.
std::string unpacked_vulkan_folder();

// Has zarn load the validation layer, with synchronisation validation, writing every report of what it finds (no
// limit to the reports of one message) to a log of that name in the unpacked folder, keeping the ZARN_DEBUG flags
// already set. Called as a case begins, it empties the log, also where a layer instance made earlier still writes to
// it, so that the log then holds that case's messages alone; and what the log holds so far.
void log_validation_to(const std::string& name);
// The variables of `log_validation_to` but the log's name: without it the layer writes to standard output.
std::vector<std::pair<const char*, std::string>> validation_environment();
std::string validation_log_text(const std::string& name);

// Whether zarn is made to use optimal keys on a device that lacks what they need, so that it draws without the
// emulations that the device's missing features would call for.
bool optimal_keys_forced();

// The messages of a validation log that a test must see none of. Without maintenance4 on a desktop device the layer's
// warnings about vertex outputs that transform feedback captures and the fragment shader does not read are left out.
std::string unexpected_validation_messages(const std::string& log);

// The environment that puts the test layer in support/vulkan/feature_shim in front of the device for the Vulkan
// instances made while it is set, after `use_unpacked_vulkan`: the device no longer lists the `hidden` extensions, and
// with `multi_draw` it lists VK_EXT_multi_draw and records each multi-draw as one draw per range.
std::vector<std::pair<const char*, std::string>> vulkan_feature_shim_environment(const std::vector<std::string>& hidden,
                                                                                 bool multi_draw);

}  // namespace brelind

// Skips the test, with the reason, when the unpacked loader cannot be used.
#define REQUIRE_UNPACKED_VULKAN(device)                                                                    \
  do {                                                                                                     \
    if (const std::string why = ::brelind::use_unpacked_vulkan(device); !why.empty()) GTEST_SKIP() << why; \
  } while (false)
