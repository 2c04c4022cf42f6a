#include "support/vulkan/vulkan_device.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

namespace brelind {
namespace {

constexpr char shim_layer[] = "VK_LAYER_BRELIND_feature_shim";
// The layer before the shim, so that it checks what zarn does against the device that the shim shows.
constexpr char shim_under_validation[] = "VK_LAYER_KHRONOS_validation:VK_LAYER_BRELIND_feature_shim";

// A desktop device that the feature shim shows over the mock device: the extensions that it lacks, and the core
// features. Each holds back what the GL level above its own needs, and the newer Vulkan paths.
struct desktop_device {
  std::string_view name;
  std::vector<std::string> hidden;
  std::vector<std::string> withheld;
  unsigned gl_version;  // major * 10 + minor
  std::string_view vulkan_version = "1.3";
};

const std::vector<desktop_device>& desktop_devices() {
  static const std::vector<std::string> newer = {"VK_EXT_shader_object", "VK_EXT_descriptor_buffer",
                                                 "VK_EXT_extended_dynamic_state3", "VK_EXT_host_image_copy"};
  static const std::vector<std::string> older = [] {
    std::vector<std::string> out = newer;
    out.insert(out.end(), {"VK_EXT_graphics_pipeline_library", "VK_EXT_vertex_input_dynamic_state",
                           "VK_EXT_extended_dynamic_state2", "VK_EXT_multi_draw", "VK_EXT_color_write_enable"});
    return out;
  }();
  static const std::vector<std::string> oldest = [] {
    std::vector<std::string> out = older;
    out.push_back("VK_EXT_extended_dynamic_state");
    return out;
  }();
  // A GPU of every GL feature whose driver is of Vulkan 1.2, without the extensions that came with 1.3.
  static const std::vector<std::string> vulkan_12 = {"VK_KHR_dynamic_rendering", "VK_KHR_synchronization2",
                                                     "VK_KHR_maintenance4", "VK_EXT_host_image_copy"};
  static const std::vector<desktop_device> devices = {
      {"desktop", {}, {}, 46},
      {"vk12", vulkan_12, {}, 46, "1.2"},
      {"gl45", newer, {"pipelineStatisticsQuery"}, 45},
      {"gl41", older, {"pipelineStatisticsQuery", "fragmentStoresAndAtomics", "vertexPipelineStoresAndAtomics"}, 41},
      {"gl33",
       oldest,
       {"pipelineStatisticsQuery", "fragmentStoresAndAtomics", "vertexPipelineStoresAndAtomics", "tessellationShader",
        "shaderFloat64", "imageCubeArray", "sampleRateShading", "multiViewport"},
       33},
  };
  return devices;
}

// The desktop device that the run's environment names, if any.
const desktop_device* chosen_desktop_device() {
  static const desktop_device* const chosen = []() -> const desktop_device* {
    const char* name = getenv("BRELIND_VULKAN_TEST_DEVICE");
    if (!name || !*name) return nullptr;
    for (const desktop_device& device : desktop_devices())
      if (device.name == name) return &device;
    std::fprintf(stderr, "BRELIND_VULKAN_TEST_DEVICE names no desktop device: %s\n", name);
    std::abort();
  }();
  return chosen;
}

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
  return list;
}

std::string icd_file(test_vulkan_device device) {
  return unpacked_vulkan_folder() + (device == test_vulkan_device::cpu ? "/vk_swiftshader_icd.json" : "/mock_icd.json");
}

// The feature shim's settings that show the desktop device over the mock device, the validation layer in front.
std::vector<std::pair<const char*, std::string>> shown_desktop_device(const desktop_device& desktop) {
  return {{"VK_INSTANCE_LAYERS", shim_under_validation},
          {"BRELIND_VK_SHIM_DESKTOP", "1"},
          {"BRELIND_VK_SHIM_HIDE", joined(desktop.hidden)},
          {"BRELIND_VK_SHIM_WITHHOLD", joined(desktop.withheld)},
          {"BRELIND_VK_SHIM_API", std::string(desktop.vulkan_version)}};
}

}  // namespace

std::vector<std::pair<const char*, std::string>> desktop_device_environment(std::string_view name) {
  const auto desktop = std::ranges::find(desktop_devices(), name, &desktop_device::name);
  if (desktop == desktop_devices().end()) {
    std::fprintf(stderr, "no desktop device is named %.*s\n", int(name.size()), name.data());
    std::abort();
  }
  std::vector<std::pair<const char*, std::string>> environment = shown_desktop_device(*desktop);
  const std::string icd = icd_file(test_vulkan_device::mock);
  environment.insert(environment.end(), {{"VK_ICD_FILENAMES", icd}, {"VK_DRIVER_FILES", icd}});
  return environment;
}

std::vector<std::string> desktop_device_names() {
  std::vector<std::string> names;
  for (const desktop_device& device : desktop_devices()) names.emplace_back(device.name);
  return names;
}

bool vulkan_device_returns_no_data() { return chosen_desktop_device() != nullptr; }

unsigned desktop_device_gl_version() {
  const desktop_device* desktop = chosen_desktop_device();
  return desktop ? desktop->gl_version : 0;
}

std::string unpacked_vulkan_folder() { return BRELIND_VULKAN_FOLDER; }

std::string use_unpacked_vulkan(test_vulkan_device device) {
  const std::string folder = unpacked_vulkan_folder();
  const std::string loader = folder + "/libvulkan.so.1";
  const desktop_device* desktop = chosen_desktop_device();
  if (desktop) {
    // zarn's log of an earlier run, which this one would only overwrite once it logs something.
    static const bool log_removed = [] {
      const char* log = getenv("VORL_LOG_FILE");
      return log && *log && std::remove(log) == 0;
    }();
    (void)log_removed;
    device = test_vulkan_device::mock;
    for (const auto& [name, value] : shown_desktop_device(*desktop)) setenv(name, value.c_str(), 1);
  }
  const std::string icd = icd_file(device);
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
                                                                 {"BRELIND_DDEBUG", "ddebug"},
                                                                 {"BRELIND_VULKAN_TEST_DEVICE", ""}};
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

std::vector<std::pair<const char*, std::string>> validation_environment() {
  const std::string& chosen = switches().debug;
  return {{"ZARN_DEBUG", chosen.empty() ? "validation" : chosen + ",validation"},
          {"VK_KHRONOS_VALIDATION_VALIDATE_SYNC", "true"},
          {"VK_KHRONOS_VALIDATION_DEBUG_ACTION", "VK_DBG_LAYER_ACTION_LOG_MSG"},
          {"VK_KHRONOS_VALIDATION_REPORT_FLAGS", "error,warn,perf"},
          // Every report of each message, so that a case sees the same ones alone as after others.
          {"VK_KHRONOS_VALIDATION_ENABLE_MESSAGE_LIMIT", "false"}};
}

void log_validation_to(const std::string& name) {
  const std::string path = log_path(name);
  for (const auto& [variable, value] : validation_environment()) setenv(variable, value.c_str(), 1);
  setenv("VK_KHRONOS_VALIDATION_LOG_FILENAME", path.c_str(), 1);
  // Emptied rather than removed: a layer instance that outlives the last case keeps writing to the file that it
  // opened, from where it was, and the bytes before are read as nothing (see validation_log_text). An instance made
  // later opens the file afresh.
  std::ofstream(path, std::ios::trunc);
}

std::vector<std::pair<const char*, std::string>> vulkan_feature_shim_environment(const std::vector<std::string>& hidden,
                                                                                 bool multi_draw) {
  // On a desktop device the test hides more of it.
  const desktop_device* desktop = chosen_desktop_device();
  std::vector<std::string> all = desktop ? desktop->hidden : std::vector<std::string>();
  all.insert(all.end(), hidden.begin(), hidden.end());
  return {{"VK_INSTANCE_LAYERS", desktop ? shim_under_validation : shim_layer},
          {"BRELIND_VK_SHIM_HIDE", joined(all)},
          {"BRELIND_VK_SHIM_MULTI_DRAW", multi_draw ? "1" : "0"}};
}

std::string dropped_work_since_last_call() {
  static size_t seen = 0;
  const char* path = getenv("VORL_LOG_FILE");
  if (!path || !*path) return {};
  std::ifstream file(path);
  file.seekg(std::streamoff(seen));
  std::string found;
  for (std::string line; std::getline(file, line);) {
    seen += line.size() + 1;
    constexpr std::string_view dropped[] = {"a draw was dropped", "failed to compile"};
    for (std::string_view what : dropped)
      if (line.find(what) != std::string::npos) found += line + "\n";
  }
  return found;
}

std::string validation_log_text(const std::string& name) {
  std::ifstream file(log_path(name));
  std::stringstream read;
  read << file.rdbuf();
  // A layer that wrote on past the end of the emptied file left a gap of zero bytes before what it wrote.
  std::string text = read.str();
  std::erase(text, '\0');
  return text;
}

bool optimal_keys_forced() {
  const char* debug = std::getenv("ZARN_DEBUG");
  return debug && std::string_view(debug).find("optimal_keys") != std::string_view::npos;
}

namespace {

// The messages of a log, each with the blank line that ends it, that `drop` does not take.
template <class Drop>
std::string messages_kept(const std::string& log, Drop drop) {
  std::string kept;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find("\n\n", at);
    end = end == std::string::npos ? log.size() : end + 2;
    const std::string_view message(log.data() + at, end - at);
    if (!drop(message)) kept += message;
    at = end;
  }
  return kept;
}

}  // namespace

std::string unexpected_validation_messages(const std::string& log) {
  // Without maintenance4 the layer also warns of vertex outputs that the fragment shader does not read, although
  // transform feedback captures them.
  constexpr std::string_view captured_output = "WARNING-Shader-OutputNotConsumed";
  const desktop_device* desktop = chosen_desktop_device();
  const bool without_maintenance4 =
      desktop && std::ranges::find(desktop->hidden, "VK_KHR_maintenance4") != desktop->hidden.end();
  if (!without_maintenance4) return log;
  return messages_kept(
      log, [&](std::string_view message) { return message.find(captured_output) != std::string_view::npos; });
}

}  // namespace brelind
