// Cache files that another process damaged, cut short or made up. The first byte picks the layout and the file to
// replace; the rest becomes that file, after one entry has been stored. Reading the entry back must give it or
// nothing, never a fault.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "util/cache/disk_cache.h"

using namespace brelind;

namespace {

namespace fs = std::filesystem;

const char* const layout_variables[] = {nullptr, "VORL_DISK_CACHE_MULTI_FILE", "VORL_DISK_CACHE_SINGLE_FILE"};

const fs::path& cache_folder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / ("brelind-fuzz-cache-" + std::to_string(getpid()));
    fs::create_directories(path);
    setenv("VORL_SHADER_CACHE_DIR", path.c_str(), 1);
    return path;
  }();
  return folder;
}

disk_cache_ptr open_cache() { return disk_cache_create("fuzz", "fuzz-driver", 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fs::path& folder = cache_folder();
  fs::remove_all(folder);
  fs::create_directories(folder);
  const char* layout = layout_variables[data[0] % std::size(layout_variables)];
  for (const char* variable : layout_variables)
    if (variable) unsetenv(variable);
  if (layout) setenv(layout, "1", 1);

  const std::vector<uint8_t> stored(300, 'a');
  disk_cache_key key{};
  if (disk_cache_ptr cache = open_cache()) {
    key = disk_cache_compute_key(*cache, stored);
    disk_cache_put(*cache, key, stored);
    disk_cache_wait_for_idle(*cache);
  }

  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  if (files.empty()) return 0;
  std::ranges::sort(files);
  std::ofstream(files[(data[0] / std::size(layout_variables)) % files.size()], std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));

  if (disk_cache_ptr cache = open_cache()) {
    const std::optional<std::vector<uint8_t>> read = disk_cache_get(*cache, key);
    if (read && *read != stored) __builtin_trap();
    disk_cache_put(*cache, disk_cache_compute_key(*cache, {data, size}), {data, size});
    disk_cache_wait_for_idle(*cache);
  }
  return 0;
}
