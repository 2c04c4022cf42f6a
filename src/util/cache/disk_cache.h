// Keeps compiled shaders and linked programs between runs, shared by any number of processes. It is best effort: a put
// may be dropped, and a damaged or foreign entry is a miss. Writes are compressed and stored in the background.
// Every function may be called from any thread, and none throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/byte_stream.h"
#include "util/hash/digest.h"

namespace brelind {

struct disk_cache;

using disk_cache_key = sha1_digest;

// Finishes the queued writes first. Null is ignored.
void disk_cache_destroy(disk_cache* cache);

struct disk_cache_deleter {
  void operator()(disk_cache* cache) const { disk_cache_destroy(cache); }
};
using disk_cache_ptr = std::unique_ptr<disk_cache, disk_cache_deleter>;

// `driver_id` identifies the driver's build. Null only when memory or threads run out: a cache that is disabled, or
// whose directory is unusable, stores and finds nothing until it is given callbacks, and one whose directory cannot be
// written only finds.
disk_cache_ptr disk_cache_create(std::string_view gpu_name, std::string_view driver_id, uint64_t driver_flags);

// The key of `data` for this driver build and device.
disk_cache_key disk_cache_compute_key(const disk_cache& cache, byte_span data);

// `related_keys`, the shaders that a program was linked from, are stored with the entry for outside tools.
void disk_cache_put(disk_cache& cache, const disk_cache_key& key, byte_span data,
                    std::span<const disk_cache_key> related_keys = {});
void disk_cache_put_nocopy(disk_cache& cache, const disk_cache_key& key, std::vector<uint8_t> data,
                           std::span<const disk_cache_key> related_keys = {});

// Whether a put would be kept anywhere: false for a cache that is disabled, or can only be read, and has no callbacks.
// What is costly to make need not be made for such a cache.
bool disk_cache_takes_writes(const disk_cache& cache);

std::optional<std::vector<uint8_t>> disk_cache_get(disk_cache& cache, const disk_cache_key& key);
void disk_cache_remove(disk_cache& cache, const disk_cache_key& key);
void disk_cache_wait_for_idle(disk_cache& cache);

// A record of keys without data, such as those of shaders known to compile. A later key may displace an earlier one.
void disk_cache_put_key(disk_cache& cache, const disk_cache_key& key);
bool disk_cache_has_key(const disk_cache& cache, const disk_cache_key& key);

// An application's own blob cache (EGL_ANDROID_blob_cache). `get` returns the size of the value, or 0 for none.
using disk_cache_put_callback = void (*)(const void* key, long key_size, const void* value, long value_size);
using disk_cache_get_callback = long (*)(const void* key, long key_size, void* value, long value_size);

// From here on the callbacks take the place of the files.
void disk_cache_set_callbacks(disk_cache& cache, disk_cache_put_callback put, disk_cache_get_callback get);

}  // namespace brelind
