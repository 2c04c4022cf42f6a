// Whether, where, how large and in which layout the disk cache is kept, as the environment says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/cache/entry_codec.h"
#include "util/os/os_file.h"

namespace brelind {

enum class cache_layout { multi_file, single_file, database };

cache_layout chosen_cache_layout();

// In bytes.
uint64_t cache_size_limit();

// Creates the layout's directory and marks it as in use. None when the cache is disabled or that fails.
std::optional<std::string> open_cache_directory(cache_layout layout, const cache_identity& identity);

// Deletes the multi-file cache in the default place once nothing has used it for a week.
void delete_stale_multi_file_cache();

// Opens a file of a cache directory as `os_open_regular` does. When `flags` create it, a pipe, socket or device found
// in its place, which no layout makes and which would otherwise stay there for ever, is replaced by a new file.
unique_fd open_cache_file(const std::string& path, int flags);

// Creates a directory and its missing parents, readable only by the user. Reports a failure on standard error.
bool make_cache_directories(const std::string& path);

}  // namespace brelind
