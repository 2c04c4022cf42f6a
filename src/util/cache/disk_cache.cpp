#include "util/cache/disk_cache.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "util/cache/cache_directory.h"
#include "util/cache/cache_index.h"
#include "util/cache/database_store.h"
#include "util/cache/entry_codec.h"
#include "util/cache/kdx_store.h"
#include "util/cache/multi_file_store.h"
#include "util/containers/intrusive_list.h"
#include "util/os/env_options.h"
#include "util/threads/simple_mutex.h"
#include "util/threads/work_queue.h"

namespace brelind {
namespace {

// Every cache that may still have writes to finish when the process exits.
constinit simple_mutex live_caches_mutex;
constinit intrusive_list<disk_cache> live_caches;

}  // namespace

struct disk_cache : list_node<> {
  explicit disk_cache(entry_codec codec) : codec(std::move(codec)) {
    std::lock_guard guard(live_caches_mutex);
    live_caches.push_back(*this);
  }
  ~disk_cache() {
    std::lock_guard guard(live_caches_mutex);
    list_remove(*this);
  }

  const entry_codec codec;

  // Both are absent when the directory could not be used.
  std::optional<cache_index> index;
  std::unique_ptr<cache_store> store;
  // Read-only databases prepared elsewhere, which are asked first.
  disk_cache_ptr secondary;

  std::atomic<disk_cache_put_callback> put_callback = nullptr;
  std::atomic<disk_cache_get_callback> get_callback = nullptr;

  bool show_statistics = false;
  std::atomic<uint32_t> hits = 0;
  std::atomic<uint32_t> misses = 0;

  // Started once there is somewhere to write, which may be long after other threads have begun to use the cache.
  work_queue write_queue;
  std::once_flag queue_start;
  std::atomic<bool> accepts_writes = false;

  // Writes queued and not yet done, which a process that exits without destroying the cache still waits for.
  std::mutex pending_mutex;
  std::condition_variable pending_done;
  size_t pending_writes = 0;
};

namespace {

constexpr unsigned queue_slots = 32;
constexpr unsigned queue_threads = 4;

// How long an exiting process waits for the writes that are still queued, all caches together.
constexpr std::chrono::seconds exit_write_time_limit{2};

constexpr long max_blob_size = 64 * 1024;
// The value of a key without data is its own first bytes.
constexpr long key_only_blob_size = 4;

// Running out of memory is one more reason for a miss or a dropped write.
auto best_effort(auto operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return decltype(operation())();
  }
}

struct disk_cache_write_job {
  disk_cache_key key;
  byte_vector data;
  std::vector<disk_cache_key> related_keys;

  void run(disk_cache& cache) const {
    if (const disk_cache_put_callback put = cache.put_callback) {
      if (const std::optional blob = encode_blob(data)) put(key.data(), key.size(), blob->data(), long(blob->size()));
    } else if (cache.store && cache.index->is_writable()) {
      if (const std::optional entry = cache.codec.encode(data, related_keys))
        cache.store->write(key, *entry, data.size());
    }
  }
};

void count_write_done(disk_cache& cache) {
  std::lock_guard guard(cache.pending_mutex);
  if (--cache.pending_writes == 0) cache.pending_done.notify_all();
}

void execute_write(void* job, void* cache_data, int) {
  const std::unique_ptr<disk_cache_write_job> write(static_cast<disk_cache_write_job*>(job));
  disk_cache& cache = *static_cast<disk_cache*>(cache_data);
  best_effort([&] { write->run(cache); });
  count_write_done(cache);
}

// Many programs exit without tearing down their contexts, and the queues stop at exit with what they still hold: what
// a program has linked is written first, as long as that takes little time.
void finish_writes_at_exit() {
  const auto deadline = std::chrono::steady_clock::now() + exit_write_time_limit;
  std::lock_guard guard(live_caches_mutex);
  for (disk_cache& cache : live_caches) {
    std::unique_lock lock(cache.pending_mutex);
    cache.pending_done.wait_until(lock, deadline, [&] { return cache.pending_writes == 0; });
  }
}

bool start_write_queue(disk_cache& cache) {
  std::call_once(cache.queue_start, [&] {
    cache.accepts_writes = cache.write_queue.init("disk$", queue_slots, queue_threads,
                                                  QUEUE_LOW_PRIORITY | QUEUE_GROW_WHEN_FULL | QUEUE_ANY_CPU, &cache);
    // Exit handlers run in the reverse order of their registration, so this one runs before the queues stop.
    [[maybe_unused]] static const int registered = std::atexit(finish_writes_at_exit);
  });
  return cache.accepts_writes;
}

struct cache_settings {
  cache_identity identity;
  cache_layout layout;
  uint64_t max_size;
  // Reads only the single-file databases that are listed as read-only.
  bool is_secondary = false;
};

std::unique_ptr<cache_store> open_store(const cache_settings& settings, const std::string& path, disk_cache& cache) {
  const bool writable = cache.index->is_writable();
  switch (settings.layout) {
    case cache_layout::multi_file:
      return std::make_unique<multi_file_store>(path, *cache.index, cache.codec, settings.max_size);
    case cache_layout::single_file:
      return disk_cache_kdx_open(path, settings.is_secondary ? kdx_own_database::unused
                                       : writable            ? kdx_own_database::written
                                                             : kdx_own_database::read);
    case cache_layout::database: return std::make_unique<database_store>(path, settings.max_size, writable);
  }
  return nullptr;
}

disk_cache_ptr open_cache(const cache_settings& settings) {
  disk_cache_ptr cache(new disk_cache(entry_codec(settings.identity)));
  const std::optional path = open_cache_directory(settings.layout, settings.identity);
  if (!path) return cache;

  cache->show_statistics = debug_get_bool_option("VORL_SHADER_CACHE_SHOW_STATS", false);
  cache->index = cache_index::open(*path);
  if (cache->index) cache->store = open_store(settings, *path, *cache);
  if (!cache->store) cache->index.reset();
  return cache;
}

disk_cache_ptr create_cache(const cache_identity& identity) {
  const cache_layout layout = chosen_cache_layout();
  if (layout == cache_layout::database) delete_stale_multi_file_cache();
  const uint64_t max_size = cache_size_limit();

  disk_cache_ptr cache = open_cache({identity, layout, max_size});
  if (!cache->store) return cache;
  // A cache that can only be read takes no writes, unless callbacks come to take its place.
  if (cache->index->is_writable() && !start_write_queue(*cache)) return nullptr;
  if (layout != cache_layout::single_file && debug_get_bool_option("VORL_DISK_CACHE_COMBINE_RW_WITH_RO_KDX", false))
    cache->secondary = open_cache({identity, cache_layout::single_file, max_size, true});
  return cache;
}

std::optional<byte_vector> read_from_store(const disk_cache& cache, const disk_cache_key& key) {
  const std::optional entry = cache.store ? cache.store->read(key) : std::nullopt;
  return entry ? cache.codec.decode(*entry) : std::nullopt;
}

std::optional<byte_vector> read_from_callback(disk_cache_get_callback get, const disk_cache_key& key) {
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(max_blob_size);
  // A value too large for the buffer is reported by its size, and not copied.
  const long size = get(key.data(), key.size(), buffer.get(), max_blob_size);
  if (size <= 0 || size > max_blob_size) return std::nullopt;
  return decode_blob({buffer.get(), size_t(size)});
}

std::optional<byte_vector> look_up(const disk_cache& cache, const disk_cache_key& key) {
  if (std::optional data = cache.secondary ? read_from_store(*cache.secondary, key) : std::nullopt) return data;
  if (const disk_cache_get_callback get = cache.get_callback) return read_from_callback(get, key);
  return read_from_store(cache, key);
}

}  // namespace

disk_cache_ptr disk_cache_create(std::string_view gpu_name, std::string_view driver_id, uint64_t driver_flags) {
  return best_effort([&] { return create_cache({gpu_name, driver_id, driver_flags}); });
}

void disk_cache_destroy(disk_cache* cache) {
  const std::unique_ptr<disk_cache> owned(cache);
  if (!owned) return;
  if (owned->show_statistics) {
    std::printf("disk shader cache:  hits = %u, misses = %u\n", owned->hits.load(), owned->misses.load());
    std::fflush(stdout);
  }
  disk_cache_wait_for_idle(*owned);
}

disk_cache_key disk_cache_compute_key(const disk_cache& cache, byte_span data) { return cache.codec.compute_key(data); }

void disk_cache_put(disk_cache& cache, const disk_cache_key& key, byte_span data,
                    std::span<const disk_cache_key> related_keys) {
  if (!cache.accepts_writes) return;
  best_effort([&] { disk_cache_put_nocopy(cache, key, {data.begin(), data.end()}, related_keys); });
}

void disk_cache_put_nocopy(disk_cache& cache, const disk_cache_key& key, byte_vector data,
                           std::span<const disk_cache_key> related_keys) {
  if (!cache.accepts_writes) return;
  best_effort([&] {
    std::unique_ptr<disk_cache_write_job> job(
        new disk_cache_write_job{key, std::move(data), {related_keys.begin(), related_keys.end()}});
    {
      std::lock_guard guard(cache.pending_mutex);
      ++cache.pending_writes;
    }
    // The queue owns a job that it takes, and execute_write releases it.
    if (cache.write_queue.add_job(job.get(), nullptr, execute_write, nullptr, job->data.size()))
      (void)job.release();
    else
      count_write_done(cache);
  });
}

bool disk_cache_takes_writes(const disk_cache& cache) {
  return cache.accepts_writes && (cache.put_callback || (cache.store && cache.index->is_writable()));
}

std::optional<byte_vector> disk_cache_get(disk_cache& cache, const disk_cache_key& key) {
  std::optional data = best_effort([&] { return look_up(cache, key); });
  if (cache.show_statistics) ++(data ? cache.hits : cache.misses);
  return data;
}

void disk_cache_remove(disk_cache& cache, const disk_cache_key& key) {
  if (cache.store && cache.index->is_writable()) best_effort([&] { cache.store->remove(key); });
}

void disk_cache_wait_for_idle(disk_cache& cache) {
  if (cache.accepts_writes) cache.write_queue.finish();
}

void disk_cache_put_key(disk_cache& cache, const disk_cache_key& key) {
  if (const disk_cache_put_callback put = cache.put_callback)
    put(key.data(), key.size(), key.data(), key_only_blob_size);
  else if (cache.index)
    cache.index->put_key(key);
}

bool disk_cache_has_key(const disk_cache& cache, const disk_cache_key& key) {
  if (const disk_cache_get_callback get = cache.get_callback) {
    uint8_t value[key_only_blob_size];
    return get(key.data(), key.size(), value, sizeof value) != 0;
  }
  return cache.index && cache.index->has_key(key);
}

void disk_cache_set_callbacks(disk_cache& cache, disk_cache_put_callback put, disk_cache_get_callback get) {
  cache.put_callback = put;
  cache.get_callback = get;
  start_write_queue(cache);
}

}  // namespace brelind
