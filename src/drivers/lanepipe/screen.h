// What the contexts of one lanepipe screen share: the worker threads, the shader cache on disk, and shareable memory.
#pragma once

#include <optional>
#include <string>

#include "compiler/types/glsl_type.h"
#include "drivers/lanepipe/codegen/build_threads.h"
#include "drivers/lanepipe/resource/memory.h"
#include "drivers/lanepipe/worker_pool.h"
#include "pipe/draw/state.h"
#include "pipe/interface/screen.h"
#include "util/cache/disk_cache.h"

namespace brelind {

class soft_winsys;

struct lanepipe_screen_state : pipe_screen {
  explicit lanepipe_screen_state(soft_winsys& winsys) : winsys(winsys) {}

  // Starts the workers and the builders and opens the cache, which a screen that is only asked questions can do
  // without.
  void late_init();
  // Waits for all that any context has flushed.
  void wait_until_idle();
  // The code cache as the variant builders take it.
  draw_disk_cache code_cache() const;

  soft_winsys& winsys;
  const glsl_type_cache_reference glsl_types;
  std::string renderer_string;
  lanepipe_memory_source memory;
  unique_fd signalled_sync_file;  // stands in for every fence that is exported; empty if the kernel makes none

  // Moves whenever the memory of a resource does, so that contexts renew the addresses that they have derived.
  std::atomic<uint32_t> storage_epoch = 0;

  std::mutex late_init_mutex;  // guards the making of the next two
  disk_cache_ptr shader_cache;
  std::optional<lp_worker_pool> workers;
  std::optional<lp_build_threads> builders;  // as many as the workers; empty without workers
};

inline lanepipe_screen_state& lanepipe_screen_of(pipe_screen* screen) {
  return *static_cast<lanepipe_screen_state*>(screen);
}

// Comes after the other operations, and sets the capability record too.
void lanepipe_install_capabilities(lanepipe_screen_state& screen);

// Whether shaders can load from, and store to, an image of the format.
bool lanepipe_can_load_image(pipe_format format);
bool lanepipe_can_store_image(pipe_format format);

}  // namespace brelind
