/*
 * Keeps compiled pipelines between runs by moving each program's VkPipelineCache to and from the
 * screen's disk cache. The disk cache is opened under a digest of the build, device and options,
 * and a program's data is found in it by the program's own hash. Loading creates the Vulkan cache,
 * seeded with the stored bytes or empty, and notes their size; saving writes only when the size
 * differs from that note. Both run as queue jobs tied to the program's cache fence, or directly on
 * the calling thread.
 */
#include "drivers/zarn/pipeline/pipeline_cache.h"

#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "util/cache/disk_cache.h"
#include "util/debug/log.h"
#include "util/hash/digest.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

constexpr unsigned cache_put_queue_jobs = 8;
constexpr size_t identity_bytes = 20;  // of the digest, written as 40 hexadecimal digits

// Everything that a stored pipeline depends on besides the program: the driver build, the device's cache identity,
// the debug flags that change shaders, the workarounds that the compiler applies and the driconf options.
std::string cache_identity(const zarn_screen& screen) {
  // The inputs are joined into one byte string and hashed together, so a change in a single one
  // gives another name, under which the earlier data is not found. Each flag adds one byte in a
  // fixed order.
  std::vector<uint8_t> bytes;
  const auto add = [&bytes](const void* data, size_t size) {
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + size);
  };
  const std::span<const uint8_t> build = build_id_for_address(reinterpret_cast<const void*>(&zarn_init_disk_cache));
  add(build.data(), build.size());
  add(screen.info.props.pipelineCacheUUID, VK_UUID_SIZE);
  // Flags outside the mask are left out, so switching one of them keeps the cached pipelines
  // usable.
  const uint32_t debug = uint32_t(zarn_debug.load() & ZARN_DEBUG_COMPACT);
  add(&debug, sizeof debug);
  const zarn_workarounds& wa = screen.driver_workarounds;
  for (bool flag : {wa.lower_robust_image_access2, wa.zs_shader_swizzle, wa.clamp_layer, wa.io_opt, wa.compiler_quirk,
                    wa.near_zero_w_quirk})
    bytes.push_back(flag);
  const zarn_driconf& conf = screen.driconf;
  for (bool flag :
       {conf.dual_color_blend_by_location, conf.inline_uniforms, conf.emulate_point_smooth, conf.shader_object_enable})
    bytes.push_back(flag);
  bytes.push_back(screen.info.have_EXT_shader_object);
  const blake3_digest digest = blake3_compute(bytes.data(), bytes.size());
  // Two digits per byte: the first 40 of the 64 that a 32-byte BLAKE3 digest gives.
  return blake3_format_hex(digest).substr(0, identity_bytes * 2);
}

disk_cache_key program_key(const zarn_screen& screen, const zarn_program& pg) {
  return disk_cache_compute_key(*screen.disk_cache, byte_span(pg.blake3, sizeof pg.blake3));
}

}  // namespace

bool zarn_init_disk_cache(zarn_screen* screen) {
  if (zarn_debug_has(ZARN_DEBUG_SHADERDB)) return true;
  screen->disk_cache = disk_cache_create("zarn", cache_identity(*screen), 0).release();
  if (!screen->disk_cache) return true;
  if (!screen->cache_put_queue.init("zcq", cache_put_queue_jobs, 1, QUEUE_GROW_WHEN_FULL, screen)) {
    log_level(log_severity::error, "VORL", "zarn: Failed to create disk cache queue\n");
    zarn_deinit_disk_cache(screen);
    return false;
  }
  return true;
}

// Queued saves still write to the disk cache, so their queue is drained first, then the disk
// cache's own pending writes, and then it is destroyed. Also cleans up after zarn_init_disk_cache
// when the queue could not be initialised.
void zarn_deinit_disk_cache(zarn_screen* screen) {
  if (screen->cache_put_queue.is_initialized()) {
    screen->cache_put_queue.finish();
    screen->cache_put_queue.destroy();
  }
  if (!screen->disk_cache) return;
  disk_cache_wait_for_idle(*screen->disk_cache);
  disk_cache_destroy(screen->disk_cache);
  screen->disk_cache = nullptr;
}

void zarn_pipeline_cache_save_job(void* job, void* data, int) {
  auto* pg = static_cast<zarn_program*>(job);
  auto* screen = static_cast<zarn_screen*>(data);
  const auto get_data = VK_CALL(screen->vk, vkGetPipelineCacheData);
  std::vector<uint8_t> bytes;
  {
    // Held over both calls, so that create_gfx_lib_key, which takes the lock exclusively, cannot
    // grow the cache between asking for the size and reading the bytes.
    std::shared_lock lock(pg->pipeline_cache_lock);
    size_t size = 0;
    VkResult result = get_data(screen->dev, pg->pipeline_cache, &size, nullptr);
    if (result != VK_SUCCESS) {
      zarn_log_vk_failure("vkGetPipelineCacheData", result);
      return;
    }
    // An equal size is taken to mean that nothing was added: with 4096 bytes loaded and 4096 now,
    // nothing is written.
    if (size == pg->pipeline_cache_size) return;
    try {
      bytes.resize(size);
    } catch (const std::bad_alloc&) {
      return;
    }
    result = get_data(screen->dev, pg->pipeline_cache, &size, bytes.data());
    if (result != VK_SUCCESS) {
      zarn_log_vk_failure("vkGetPipelineCacheData", result);
      return;
    }
    // The second call sets the size to the bytes really written, which may be fewer.
    bytes.resize(size);
  }
  pg->pipeline_cache_size = bytes.size();
  disk_cache_put_nocopy(*screen->disk_cache, program_key(*screen, *pg), std::move(bytes));
}

void zarn_pipeline_cache_load_job(void* job, void* data, int) {
  auto* pg = static_cast<zarn_program*>(job);
  auto* screen = static_cast<zarn_screen*>(data);
  std::optional<std::vector<uint8_t>> cached = disk_cache_get(*screen->disk_cache, program_key(*screen, *pg));
  pg->pipeline_cache_size = cached ? cached->size() : 0;
  // With the flag, Vulkan does no locking of its own for this cache, so its users must hold
  // pipeline_cache_lock.
  const VkPipelineCacheCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO,
      .flags = screen->info.have_EXT_pipeline_creation_cache_control
                   ? VkPipelineCacheCreateFlags(VK_PIPELINE_CACHE_CREATE_EXTERNALLY_SYNCHRONIZED_BIT)
                   : 0u,
      .initialDataSize = cached ? cached->size() : 0,
      .pInitialData = cached ? cached->data() : nullptr,
  };
  const VkResult result = VK_CALL(screen->vk, vkCreatePipelineCache)(screen->dev, &info, nullptr, &pg->pipeline_cache);
  if (result != VK_SUCCESS) {
    pg->pipeline_cache = VK_NULL_HANDLE;
    zarn_log_vk_failure("vkCreatePipelineCache", result);
  }
}

void zarn_queue_pipeline_cache_save(zarn_screen* screen, zarn_program* pg, bool in_thread) {
  if (!screen->disk_cache || !pg->pipeline_cache) return;
  if (in_thread) return zarn_pipeline_cache_save_job(pg, screen, 0);
  // The load job uses the same fence, so a save is also dropped while the load is pending.
  if (!pg->cache_fence.is_signalled()) return;
  screen->cache_put_queue.add_job(pg, &pg->cache_fence, zarn_pipeline_cache_save_job);
}

void zarn_queue_pipeline_cache_load(zarn_screen* screen, zarn_program* pg, bool in_thread) {
  if (!screen->disk_cache) return;
  if (in_thread) return zarn_pipeline_cache_load_job(pg, screen, 0);
  screen->compile_queue.add_job(pg, &pg->cache_fence, zarn_pipeline_cache_load_job);
}

}  // namespace brelind
