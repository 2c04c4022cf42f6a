#include "drivers/lanepipe/context.h"

#include <algorithm>
#include <memory>

#include "drivers/lanepipe/fence.h"
#include "pipe/draw/stage.h"

namespace brelind {
namespace {

void install_operations(pipe_context& pipe) {
  lanepipe_install_state_operations(pipe);
  lanepipe_install_binding_operations(pipe);
  lanepipe_install_shader_operations(pipe);
  lanepipe_install_compute_operations(pipe);
  lanepipe_install_mesh_operations(pipe);
  lanepipe_install_query_operations(pipe);
  lanepipe_install_transfer_operations(pipe);
  lanepipe_install_blit_operations(pipe);
  lanepipe_install_fence_operations(pipe);
  lp_install_handle_operations(pipe);
  pipe.destroy = [](pipe_context* pipe) {
    std::unique_ptr<lanepipe_context_state>(&lanepipe_context_of(pipe)).reset();
  };
  pipe.draw_vbo = lanepipe_draw_vbo;
  // Those that fragment code uses; other counts are not offered, and their positions are left as they are.
  pipe.get_sample_position = [](pipe_context*, unsigned count, unsigned index, float* position) {
    if (count == LP_MAX_SAMPLES) std::ranges::copy(lp_sample_positions[index % LP_MAX_SAMPLES], position);
  };
  pipe.get_device_reset_status = [](pipe_context*) { return PIPE_NO_RESET; };
  pipe.take_out_of_memory = [](pipe_context* pipe) {
    return lanepipe_context_of(pipe).ran_out_of_memory.exchange(false, std::memory_order_relaxed);
  };
  pipe.set_debug_callback = util_default_set_debug_callback;
}

bool set_up_draw_module(lanepipe_context_state& context) {
  context.draw_module = draw_context_create(context);
  if (!context.draw_module) return false;
  draw_module_state& draw = *context.draw_module;
  draw_set_disk_cache_callbacks(draw, lanepipe_screen_of(context.screen).code_cache());
  draw_set_constant_buffer_stride(draw, sizeof(uint32_t));
  draw_set_final_stage(draw, draw_vbuf_stage_create(draw, context.sink));
  draw_set_render_backend(draw, &context.sink);

  // Setup draws points and lines of every size itself.
  constexpr float never = 10000;
  draw_set_wide_point_sprites(draw, false);
  draw_set_point_sprites(draw, false);
  draw_set_wide_point_threshold(draw, never);
  draw_set_wide_line_threshold(draw, never);
  draw_set_driver_clipping(draw, {.bypass_clip_points_lines = true});

  // The blitter takes the shader operations before these stages put their own in front.
  context.blitter.emplace(context);
  context.blitter->precompile_shaders();
  draw_install_aaline_stage(draw);
  draw_install_aapoint_stage(draw);
  return draw_pstip_stage_install(draw);
}

}  // namespace

lanepipe_context_state::lanepipe_context_state(lanepipe_screen_state& screen, void* priv)
    : pipe_context{.screen = &screen, .priv = priv},
      workers(*screen.workers),
      sample_matrix(screen, screen.code_cache()),
      fs_variants(screen.code_cache(), screen.builders ? &*screen.builders : nullptr),
      setup_variants(screen.code_cache()),
      cs_variants(screen.code_cache()) {
  install_operations(*this);
  stream_uploader = const_uploader = &uploader.emplace(*this);
  screen.num_contexts.fetch_add(1, std::memory_order_relaxed);
}

lanepipe_context_state::~lanepipe_context_state() {
  screen->num_contexts.fetch_sub(1, std::memory_order_relaxed);
  blitter.reset();
  // Its stages delete their shaders through the context, which must still find it.
  if (draw_module) draw_context_destroy(draw_module.get());
  (void)draw_module.release();
}

void lanepipe_context_state::notice_moved_storage() {
  const uint32_t epoch = lanepipe_screen_of(screen).storage_epoch.load(std::memory_order_acquire);
  if (std::exchange(storage_epoch, epoch) == epoch) return;
  scenes.flush();
  for (lp_stage& stage : stages) stage.changed = lp_table::all;
}

pipe_context* lanepipe_context_create(pipe_screen* base, void* priv, uint32_t) try {
  lanepipe_screen_state& screen = lanepipe_screen_of(base);
  screen.late_init();
  auto context = std::make_unique<lanepipe_context_state>(screen, priv);
  return set_up_draw_module(*context) ? context.release() : nullptr;
} catch (const std::bad_alloc&) {
  return nullptr;
}

}  // namespace brelind
