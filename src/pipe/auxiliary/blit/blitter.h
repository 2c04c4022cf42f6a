// Lets a driver blit with its own pipeline: one quad for each layer, drawn with a shader that reads the source.
// The driver says what it has bound, and the blitter binds that again when it is done.
#pragma once

#include <map>

#include "pipe/auxiliary/blit/blit_shader.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/state_records.h"

namespace brelind {

// Everything that a blit disturbs.
struct blitter_saved_state {
  static constexpr unsigned texture_slots = 2;  // The first fragment samplers and views.

  void *blend, *depth_stencil_alpha, *rasterizer, *vertex_elements;
  void *vs, *tcs, *tes, *gs, *fs;
  held_framebuffer framebuffer;
  held_vertex_buffers vertex_buffers;
  held_stream_outputs stream_outputs;
  pipe_viewport_state viewport;
  pipe_scissor_state scissor;
  uint32_t sample_mask = ~0u;
  unsigned min_samples = 1;
  void* samplers[texture_slots];
  ref<pipe_sampler_view> views[texture_slots];

  // Off during the blit: a driver tests it beforehand, if the blit asks for that.
  query_object* condition_query = nullptr;
  bool condition = false;
  pipe_render_cond_mode condition_mode{};
};

// Its shaders and state objects are made when a blit first needs them.
class blitter_context {
 public:
  // The context's operations must be in place, and not yet intercepted by the stages of a draw module.
  explicit blitter_context(pipe_context& pipe);
  blitter_context(const blitter_context&) = delete;
  ~blitter_context();

  bool can_blit(const pipe_blit_info& info) const;
  void blit(const pipe_blit_info& info, const blitter_saved_state& saved);

 private:
  class job;

  template <class Key>
  using objects_by = std::map<Key, void*>;

  void restore(const blitter_saved_state& saved);
  void bind_optional_stages(void* tcs, void* tes, void* gs);

  pipe_context& pipe_;
  const create_shader_operation create_fs_;
  void (*const bind_fs_)(pipe_context*, void*);
  void (*const delete_fs_)(pipe_context*, void*);

  void *vertex_shader_ = nullptr, *vertex_elements_ = nullptr;
  objects_by<blit_shader_key> fragment_shaders_;
  objects_by<std::pair<uint8_t, bool>> blends_;            // By colour mask and alpha blending.
  objects_by<uint32_t> depth_stencil_alphas_;              // By the aspects written.
  objects_by<std::pair<bool, bool>> rasterizers_;          // By scissor and multisampling.
  objects_by<std::pair<pipe_tex_filter, bool>> samplers_;  // By filter and unnormalised coordinates.
};

}  // namespace brelind
