#include "support/vulkan/vulkan_device.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

namespace brelind {

std::string unpacked_vulkan_folder() { return BRELIND_VULKAN_FOLDER; }

std::string use_unpacked_vulkan(test_vulkan_device device) {
  const std::string folder = unpacked_vulkan_folder();
  const std::string loader = folder + "/libvulkan.so.1";
  const std::string icd = folder + (device == test_vulkan_device::cpu ? "/vk_swiftshader_icd.json" : "/mock_icd.json");
  if (access(loader.c_str(), R_OK) != 0 || access(icd.c_str(), R_OK) != 0)
    return "the Vulkan test devices are not unpacked in " + folder + " (tools/setup unpacks them)";
  setenv("VK_ICD_FILENAMES", icd.c_str(), 1);
  setenv("VK_DRIVER_FILES", icd.c_str(), 1);
  // The test layer is found there too, and is in use only where a test names it.
  setenv("VK_LAYER_PATH", (folder + ":" + BRELIND_VULKAN_SHIM_FOLDER).c_str(), 1);
  // Loaded once and kept: a later dlopen("libvulkan.so.1") finds this copy by its soname.
  static void* const library = dlopen(loader.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!library) return "the unpacked Vulkan loader does not load: " + std::string(dlerror());
  return {};
}

namespace {

// The zarn switches, and the driver debugger's options, that the run's environment set before any test changed them:
// they are kept, and they name the logs, so that runs of one program under different switches can go side by side.
struct chosen_switches {
  std::string debug;
  std::string suffix;
};

const chosen_switches& switches() {
  static const chosen_switches chosen = [] {
    chosen_switches result;
    constexpr std::pair<const char*, const char*> variables[] = {{"ZARN_DEBUG", ""},
                                                                 {"ZARN_DESCRIPTORS", ""},
                                                                 {"ZARN_INLINE_UNIFORMS", "inline"},
                                                                 {"VORL_GPU_TRACES", "traces"},
                                                                 {"BRELIND_DDEBUG", "ddebug"}};
    for (const auto& [variable, prefix] : variables) {
      const char* value = getenv(variable);
      if (!value || !*value) continue;
      if (std::string_view(variable) == "ZARN_DEBUG") result.debug = value;
      result.suffix += std::string("-") + prefix + value;
    }
    return result;
  }();
  return chosen;
}

std::string log_path(const std::string& name) {
  std::string file = name;
  const size_t dot = file.rfind('.');
  file.insert(dot == std::string::npos ? file.size() : dot, switches().suffix);
  return unpacked_vulkan_folder() + "/" + file;
}

}  // namespace

void log_validation_to(const std::string& name) {
  const std::string path = log_path(name);
  const std::string& chosen = switches().debug;
  setenv("ZARN_DEBUG", chosen.empty() ? "validation" : (chosen + ",validation").c_str(), 1);
  setenv("VK_KHRONOS_VALIDATION_VALIDATE_SYNC", "true", 1);
  setenv("VK_KHRONOS_VALIDATION_DEBUG_ACTION", "VK_DBG_LAYER_ACTION_LOG_MSG", 1);
  setenv("VK_KHRONOS_VALIDATION_REPORT_FLAGS", "error,warn,perf", 1);
  setenv("VK_KHRONOS_VALIDATION_LOG_FILENAME", path.c_str(), 1);
  std::remove(path.c_str());
}

std::vector<std::pair<const char*, std::string>> vulkan_feature_shim_environment(const std::vector<std::string>& hidden,
                                                                                 bool multi_draw) {
  std::string list;
  for (const std::string& name : hidden) list += (list.empty() ? "" : ",") + name;
  return {{"VK_INSTANCE_LAYERS", "VK_LAYER_BRELIND_feature_shim"},
          {"BRELIND_VK_SHIM_HIDE", list},
          {"BRELIND_VK_SHIM_MULTI_DRAW", multi_draw ? "1" : "0"}};
}

std::string validation_log_text(const std::string& name) {
  std::ifstream file(log_path(name));
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace brelind
