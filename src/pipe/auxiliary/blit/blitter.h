// Lets a driver blit with its own pipeline: one quad for each layer, drawn with a shader that reads the source.
// The driver says what it has bound, and the blitter binds that again when it is done.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "pipe/auxiliary/blit/blit_shader.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/state_records.h"

namespace brelind {

// Everything that a blit disturbs.
struct blitter_saved_state {
  static constexpr unsigned texture_slots = 2;  // The first fragment samplers and views.

  blend_handle blend;
  depth_stencil_alpha_handle depth_stencil_alpha;
  rasterizer_handle rasterizer;
  vertex_elements_handle vertex_elements;
  vs_handle vs;
  tcs_handle tcs;
  tes_handle tes;
  gs_handle gs;
  fs_handle fs;
  held_framebuffer framebuffer;
  held_vertex_buffers vertex_buffers;
  held_stream_outputs stream_outputs;
  pipe_viewport_state viewport;
  pipe_scissor_state scissor;
  uint32_t sample_mask = ~0u;
  unsigned min_samples = 1;
  // Depth/stencil clears and the stencil fallback set it; bound again when the driver gives it.
  std::optional<pipe_stencil_ref> stencil_ref;
  sampler_handle samplers[texture_slots];
  ref<pipe_sampler_view> views[texture_slots];
  pipe_constant_buffer fs_constants{};  // fragment constant buffer 0, which the stencil fallback sets

  // Off during the blit: a driver tests it beforehand, if the blit asks for that.
  query_object* condition_query = nullptr;
  bool condition = false;
  pipe_render_cond_mode condition_mode{};

  // The window rectangles in force, if any: turned off while the blitter draws, and on again after.
  bool window_rectangles_include = false;
  std::vector<pipe_scissor_state> window_rectangles;
};

// Its shaders and state objects are made when a blit first needs them.
class blitter_context {
 public:
  // The context's operations must be in place, and not yet intercepted by the stages of a draw module.
  explicit blitter_context(pipe_context& pipe);
  blitter_context(const blitter_context&) = delete;
  ~blitter_context();

  // Builds in advance the fragment shaders that blits can need, so that none is compiled in the middle of a frame.
  void precompile_shaders();

  bool can_blit(const pipe_blit_info& info) const;
  void blit(const pipe_blit_info& info, const blitter_saved_state& saved);

  // Clears a rectangle of a depth/stencil surface by drawing a quad at the depth; `clear_flags` are
  // PIPE_CLEAR_DEPTH and PIPE_CLEAR_STENCIL. A surface of several layers is cleared whole only where draws can be
  // instanced and vertex shaders can select the layer; else its first layer is.
  void clear_depth_stencil(pipe_surface& dst, uint32_t clear_flags, double depth, unsigned stencil, unsigned x,
                           unsigned y, unsigned width, unsigned height, const blitter_saved_state& saved);
  // Copies stencil on a driver that can sample it but not write it from a shader: one pass for each bit and sample
  // sets that bit where the source has it. Only bits are set: the caller clears the destination box's stencil first.
  void stencil_fallback(pipe_resource& dst, unsigned dst_level, const pipe_box& dst_box, pipe_resource& src,
                        unsigned src_level, const pipe_box& src_box, const pipe_scissor_state* scissor,
                        const blitter_saved_state& saved);

  // A driver's change to each rectangle before it is drawn: the box in pixels and the generic value at each corner,
  // in the order left bottom, right bottom, right top, left top. Blits from a cube, which read it by direction, are
  // drawn unchanged.
  using corner_values = std::array<std::array<float, 4>, 4>;
  using rectangle_adjustment = void (*)(pipe_context& pipe, pipe_box& box, corner_values& values);
  rectangle_adjustment adjust_rectangle = nullptr;
  // Each quad as six indices into its four corners, 0 1 2 0 3 2, in place of a fan.
  bool use_index_buffer = false;
  // The viewport of the last quad stays when an operation ends, in place of the saved one.
  bool keep_viewport = false;

 private:
  class job;
  class running_operation;

  template <class Key, class Handle>
  using objects_by = std::map<Key, Handle>;

  static constexpr unsigned max_resolved_samples = 32;

  // The cached shader of the key, built on first use; null when it cannot be built, which the next use tries again.
  fs_handle fragment_shader(const blit_shader_key& key, tgsi_return_type color_type);
  void turn_off_window_rectangles(const blitter_saved_state& saved);
  void restore(const blitter_saved_state& saved);
  void bind_optional_stages(tcs_handle tcs, tes_handle tes, gs_handle gs);
  // Binds what every rectangle of this blitter draws with: the vertex shader, its elements and no other stages.
  bool bind_vertex_stage(bool layered);
  blend_handle blend(uint8_t color_mask, bool alpha_blend);
  depth_stencil_alpha_handle depth_stencil(uint32_t written);
  rasterizer_handle rasterizer(bool scissor, bool multisample);
  sampler_handle sampler(pipe_tex_filter filter, bool unnormalized);

  pipe_context& pipe_;
  bool running_ = false;  // an operation is under way
  const create_shader_operation<fs_handle> create_fs_;
  const decltype(pipe_context::bind_fs_state) bind_fs_;
  const decltype(pipe_context::delete_fs_state) delete_fs_;

  vs_handle vertex_shader_, layered_vertex_shader_;
  vertex_elements_handle vertex_elements_;
  fs_handle empty_fragment_shader_;
  fs_handle stencil_bit_shaders_[2];  // by a multisampled source
  static constexpr unsigned stencil_bits = 8;
  depth_stencil_alpha_handle stencil_bit_states_[stencil_bits] = {};  // by the bit written
  objects_by<blit_shader_key, fs_handle> fragment_shaders_;
  objects_by<std::pair<uint8_t, bool>, blend_handle> blends_;              // By colour mask and alpha blending.
  objects_by<uint32_t, depth_stencil_alpha_handle> depth_stencil_alphas_;  // By the aspects written.
  objects_by<std::pair<bool, bool>, rasterizer_handle> rasterizers_;       // By scissor and multisampling.
  objects_by<std::pair<pipe_tex_filter, bool>, sampler_handle> samplers_;  // By filter and unnormalised coordinates.
};

}  // namespace brelind
