// Configuration XML from the user's or the system's folders. Each file ends in options applied or a warning, never
// a fault; what precedes an error may stay applied.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "util/config/common_options.h"
#include "util/config/config_file.h"

using namespace brelind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("brelind-fuzz-" + std::to_string(getpid()) + ".conf")).string();
  static const driconf_option_cache defaults = driconf_parse_option_info(driconf_common_options());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));

  driconf_option_cache cache = defaults;
  const driconf_target target = {.driver_name = "lanepipe", .application_name = "fuzz", .engine_name = "fuzz"};
  driconf_apply_file(cache, target, path.c_str());
  for (const auto& [name, info] : cache.options)
    if (info.type == driconf_option_type::string) (void)driconf_query_string(cache, name);
  return 0;
}
