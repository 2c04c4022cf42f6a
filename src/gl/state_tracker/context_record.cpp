// The state tracker's record of a context: its zombies, and what it asks of the environment.
#include <mutex>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/clear_state.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/draw_module.h"
#include "gl/state_tracker/hw_select.h"
#include "gl/state_tracker/pixels/pixel_path.h"
#include "gl/state_tracker/shaders/variant.h"
#include "gl/state_tracker/textures/astc_transcode.h"
#include "gl/state_tracker/textures/pbo.h"
#include "gl/state_tracker/window_framebuffer.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/upload_throttle.h"
#include "util/memory/tree_alloc.h"
#include "util/os/env_options.h"

namespace brelind {

// Without a reference, the built-in functions would be built again for every shader.
st_context::st_context() { builtin_functions_init_or_ref(); }
// Gives back the reference that the constructor took, so that each context holds exactly one on
// the built-in functions.
st_context::~st_context() {
  if (float64_library) tree_free(float64_library);
  builtin_functions_release();
}

bool st_debug(st_debug_flag flag) {
  static constexpr debug_flag_entry names[] = {
      {"vorl", ST_DEBUG_ASSEMBLY},
      {"tgsi", ST_DEBUG_PRINT_IR},
      {"nir", ST_DEBUG_PRINT_IR},
      {"fallback", ST_DEBUG_FALLBACK},
      {"buffer", ST_DEBUG_BUFFER},
      {"wf", ST_DEBUG_WIREFRAME},
      {"gremedy", ST_DEBUG_GREMEDY, "Enable GREMEDY debug extensions"},
      {"noreadpixcache", ST_DEBUG_NO_READPIX_CACHE},
      {"xfb", ST_DEBUG_PRINT_XFB},
  };
  // Being static, the flags are read from the environment once, at the first call; a later change
  // of ST_DEBUG has no effect.
  static const uint64_t flags = debug_get_flags_option("ST_DEBUG", names, 0);
  return flags & flag;
}

const nir_shader_compiler_options* st_get_nir_options(const st_context& st, gl_shader_stage stage) {
  return st.ctx->consts.compiler_options[stage].nir_options;
}

// Takes over the caller's reference, so the view lives until the owner next frees its zombies.
void st_save_zombie_sampler_view(st_context& owner, ref<pipe_sampler_view> view) {
  const std::lock_guard lock(owner.zombies.mutex);
  owner.zombies.views.push_back(std::move(view));
  owner.zombies.any = true;
}

void st_save_zombie_shader(st_context& owner, gl_shader_stage stage, shader_handle shader) {
  const std::lock_guard lock(owner.zombies.mutex);
  owner.zombies.shaders.push_back({stage, shader});
  owner.zombies.any = true;
}

void st_free_zombie_objects(st_context& st) {
  st_zombies& zombies = st.zombies;
  // Read without the lock to keep the usual, empty case cheap. A zombie that is being saved at
  // this moment may be missed, and then waits for the next call.
  if (!zombies.any.load(std::memory_order_relaxed)) return;
  const std::lock_guard lock(zombies.mutex);
  // Cleared under the lock that savers also hold; otherwise a flag just set could be wiped while
  // its object stayed in the list.
  zombies.any = false;
  zombies.views.clear();
  // The exchange empties the list before the first deletion. The lock is held until the loop has
  // ended, so other threads that save zombies here wait for it.
  for (const auto [stage, handle] : std::exchange(zombies.shaders, {})) {
    st_delete_shader(st, stage, handle);
  }
}

}  // namespace brelind
