/*
 * Creates a lanepipe screen, fills in its table of operations, and starts its costly parts only on
 * demand. A new screen has neither workers nor a shader cache; late_init() makes both once, under
 * late_init_mutex, which wait_until_idle() and the cache query also take. The cache is named by a
 * hash of this library, the CPU, the LLVM version and the code generation settings, so that a
 * change to one of them opens a different cache. code_cache() then hands it to the variant
 * builders with find_code() and insert_code() as callbacks.
 */
#include "drivers/lanepipe/screen.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/debug.h"
#include "drivers/lanepipe/fence.h"
#include "drivers/lanepipe/lanepipe.h"
#include "drivers/lanepipe/query.h"
#include "pipe/auxiliary/default_operations.h"
#include "pipe/brelvm/core/compiler.h"
#include "pipe/brelvm/core/module.h"
#include "pipe/brelvm/core/options.h"
#include "pipe/brelvm/shader/prepare.h"
#include "util/debug/log.h"
#include "util/os/cpu_caps.h"
#include "util/os/env_options.h"
#include "util/os/os_process.h"
#include "util/text/string_format.h"
#include "util/version.h"

namespace brelind {
namespace {

// Without LP_NUM_THREADS, 8 CPUs give 8 threads, and a single CPU gives 0 rather than 1.
// LP_MAX_THREADS caps both the default and the setting.
unsigned wanted_thread_count() {
  const int cpus = cpu_caps_get().nr_cpus;
  return std::min<uint64_t>(debug_get_int_option("LP_NUM_THREADS", cpus > 1 ? cpus : 0), LP_MAX_THREADS);
}

// By its build id, or else by the age of its file.
bool hash_this_library(sha1_context& hash) {
  // The address of any function in this library would do: it serves to find the loaded file that
  // holds the code.
  const void* address = reinterpret_cast<const void*>(&lanepipe_create_screen);
  if (const std::span<const uint8_t> id = build_id_for_address(address); !id.empty())
    return sha1_update(hash, id.data(), id.size()), true;

  Dl_info library;
  struct stat file;
  if (!dladdr(address, &library) || !library.dli_fname || stat(library.dli_fname, &file) != 0) return false;
  // A zero time would be the same for different builds, so code cached by one could be loaded by
  // another.
  if (file.st_mtime == 0) {
    debug_printf("Vorl: The provided filesystem timestamp for the cache is bogus! Disabling On-disk cache.\n");
    return false;
  }
  sha1_update(hash, &file.st_mtime, sizeof file.st_mtime);
  return true;
}

// Its identity covers all that shapes generated code besides a variant's own key.
disk_cache_ptr open_shader_cache() {
  sha1_context hash;
  // A library that cannot be told from another build gets no cache at all.
  if (!hash_this_library(hash)) return nullptr;
  const util_cpu_caps& cpu = cpu_caps_get();
  const uint32_t settings[] = {brelvm_perf_flags(), brelvm_native_vector_width(), brelvm_wide_vector_width(),
                               lp_perf_flags(),     uint32_t(cpu.family),         cpu.x86_cpu_type};
  sha1_update(hash, settings, sizeof settings);
  // Hashes the run of feature flags from has_sse to has_lasx as raw bytes. This relies on their
  // order in util_cpu_caps, and a flag declared outside that run does not count.
  sha1_update(hash, &cpu.has_sse, &cpu.has_lasx + 1 - &cpu.has_sse);
  sha1_update(hash, brelvm_llvm_version(), std::strlen(brelvm_llvm_version()));
  return disk_cache_create("lanepipe", sha1_format_hex(sha1_final(hash)), 0);
}

// On a miss `code.object` stays as it was.
void find_code(void* cookie, brelvm_cached_code& code, const sha1_digest& key) {
  disk_cache& cache = *static_cast<disk_cache*>(cookie);
  if (auto object = disk_cache_get(cache, disk_cache_compute_key(cache, key))) code.object = std::move(*object);
}

void insert_code(void* cookie, const brelvm_cached_code& code, const sha1_digest& key) {
  disk_cache& cache = *static_cast<disk_cache*>(cookie);
  if (!code.object.empty() && !code.do_not_store)
    disk_cache_put(cache, disk_cache_compute_key(cache, key), code.object);
}

// copy() adds no terminator, so the bytes are cleared first and the last one is kept zero. Longer
// text is cut off.
void write_uuid(char* uuid, std::string_view text) {
  std::memset(uuid, 0, PIPE_UUID_SIZE);
  text.copy(uuid, PIPE_UUID_SIZE - 1);
}

void flush_frontbuffer(pipe_screen*, pipe_context* pipe, pipe_resource* base, unsigned, unsigned, void* drawable,
                       std::span<const pipe_box> damage) {
  lanepipe_resource& resource = lanepipe_resource_of(base);
  if (!resource.display) return;
  // Rendering into the resource has to finish before its pixels are shown. Without a context there
  // are no scenes to wait for here.
  if (pipe) lanepipe_context_of(pipe).scenes.synchronise(resource, lp_access::read);
  resource.display->display(drawable, damage);
}

void install_operations(pipe_screen& screen) {
  screen.destroy = [](pipe_screen* screen) {
    // Deletes through the derived type, whose members go in reverse order of declaration: the
    // builders, then the workers, then the cache.
    std::unique_ptr<lanepipe_screen_state>(&lanepipe_screen_of(screen)).reset();
  };
  screen.get_screen_fd = [](pipe_screen* screen) { return lanepipe_screen_of(screen).winsys.device_fd(); };
  screen.get_name = [](pipe_screen* screen) { return lanepipe_screen_of(screen).renderer_string.c_str(); };
  screen.get_vendor = screen.get_device_vendor = [](pipe_screen*) { return "Vorl"; };
  screen.get_driver_uuid = [](pipe_screen*, char* uuid) { write_uuid(uuid, "lanepipeUUID"); };
  screen.get_device_uuid = [](pipe_screen*, char* uuid) { write_uuid(uuid, "vorl" BRELIND_VERSION); };
  screen.get_timestamp = default_get_timestamp;
  screen.get_driver_query_info = lanepipe_get_driver_query_info;
  screen.get_driver_query_group_info = lanepipe_get_driver_query_group_info;
  screen.query_memory_info = util_query_system_memory_info;
  screen.context_create = lanepipe_context_create;
  screen.flush_frontbuffer = flush_frontbuffer;
  screen.get_compiler_options = [](pipe_screen*, pipe_shader_ir, gl_shader_stage) { return &brelvm_nir_options(); };
  screen.finalize_nir = [](pipe_screen*, nir_shader* nir) { return brelvm_nir_optimize(nir), std::string(); };
  screen.get_disk_shader_cache = [](pipe_screen* base) {
    lanepipe_screen_state& screen = lanepipe_screen_of(base);
    // late_init() may be setting the pointer on another thread. The result is null before that, or
    // if no cache could be opened.
    const std::lock_guard lock(screen.late_init_mutex);
    return screen.shader_cache.get();
  };
}

}  // namespace

void lanepipe_screen_state::late_init() {
  const std::lock_guard lock(late_init_mutex);
  // `workers` marks the work as done, so later calls return here. It is set after the cache, and
  // before the builders, which take their number from the threads that the pool really has.
  if (workers) return;
  shader_cache = open_shader_cache();
  workers.emplace(wanted_thread_count());
  builders.emplace(workers->thread_count());
}

void lanepipe_screen_state::wait_until_idle() {
  std::unique_lock lock(late_init_mutex);
  if (!workers) return;
  // The mutex only covers the look at `workers`. Holding it through the wait would block
  // late_init() and cache queries until rendering ends.
  lock.unlock();
  workers->wait(workers->last_submitted());
}

// Reads shader_cache without the mutex, so late_init() must have returned first.
draw_disk_cache lanepipe_screen_state::code_cache() const {
  return shader_cache ? draw_disk_cache{shader_cache.get(), find_code, insert_code} : draw_disk_cache{};
}

// Running out of memory anywhere in the body gives null, and the unique_ptr frees a screen that is
// half set up.
pipe_screen* lanepipe_create_screen(soft_winsys& winsys) try {
  // LLVM registers its passes once a process, which cannot fail tidily, and makes its static state as it first
  // compiles: both are done here, where memory is plentiful and before any thread of ours builds, so that exit waits
  // for every build.
  brelvm_prepare_code_generation();
  lp_read_debug_options();
  auto screen = std::make_unique<lanepipe_screen_state>(winsys);
  screen->renderer_string =
      string_printf("lanepipe (LLVM %s, %u bits)", brelvm_llvm_version(), brelvm_native_vector_width());
  install_operations(*screen);
  lanepipe_install_resource_operations(*screen);
  lanepipe_install_sharing_operations(*screen);
  lanepipe_install_memory_operations(*screen);
  lanepipe_install_fence_operations(*screen);
  lanepipe_install_capabilities(*screen);
  return screen.release();
} catch (const std::bad_alloc&) {
  return nullptr;
}

}  // namespace brelind
