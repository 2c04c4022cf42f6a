// A driver's screen and context with a render target and default state, for tests that draw through pipe_context.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/interface/screen.h"
#include "pipe/interface/soft_winsys.h"

namespace brelind {

using vec4 = std::array<float, 4>;

struct rig_vertex {
  vec4 position;  // In pixels, with depth from 0 to 1 and a w of 1.
  vec4 value;     // The fragment shader's GENERIC[0].
};

// The rig's vertex elements, which read rig_vertex records.
inline constexpr pipe_vertex_element rig_vertex_elements[] = {{.src_offset = offsetof(rig_vertex, position),
                                                               .src_format = PIPE_FORMAT_R32G32B32A32_FLOAT,
                                                               .src_stride = sizeof(rig_vertex)},
                                                              {.src_offset = offsetof(rig_vertex, value),
                                                               .src_format = PIPE_FORMAT_R32G32B32A32_FLOAT,
                                                               .src_stride = sizeof(rig_vertex)}};

// The TGSI text of a fragment shader that samples view 0 through sampler 0 at GENERIC[0], which is interpolated as
// `interpolation` says (PERSPECTIVE, LINEAR or CONSTANT), with `lookup`: TEX, at the level that the coordinates'
// derivatives choose, or TXL, at the level in their w.
std::string rig_sampling_shader(std::string_view interpolation = "PERSPECTIVE", std::string_view lookup = "TEX");

class driver_rig {
 public:
  using screen_creator = pipe_screen* (*)(soft_winsys&);

  // The target is RGBA32F, with 24 bits of depth and 8 of stencil, cleared to zero and to the far plane.
  explicit driver_rig(screen_creator create_screen, unsigned width = 16, unsigned height = 16);
  ~driver_rig();

  ref<pipe_resource> texture(pipe_format format, unsigned width, unsigned height, unsigned layers = 1,
                             unsigned levels = 1) const;
  ref<pipe_resource> buffer(uint32_t size) const;
  void write(pipe_resource& texture, const void* texels, unsigned level = 0) const;
  // The colours, or depths, of one layer.
  std::vector<vec4> read(pipe_resource& texture, unsigned layer = 0) const;
  vec4 pixel(unsigned x, unsigned y) const { return read(*color)[y * color->width0 + x]; }
  uint32_t word(pipe_resource& buffer, unsigned index = 0) const;

  // Makes the texture the only colour buffer, without depth or stencil.
  void render_to(ref<pipe_resource> texture);
  // TGSI text. The default copies GENERIC[0] to the colour.
  void use_fragment_shader(std::string_view text);
  // A compute shader from TGSI text, with the bytes of shared memory it declares beside its own; null if refused.
  compute_handle create_compute_shader(std::string_view text, unsigned static_shared_mem = 0) const;
  // Binds the three templates below, and draws.
  void draw(vorl_prim mode, std::span<const rig_vertex> vertices);
  // One draw_vbo call over several ranges of the vertices.
  void draw(vorl_prim mode, std::span<const rig_vertex> vertices, std::span<const pipe_draw_start_count_bias> ranges);
  // With 16-bit indices from user memory.
  void draw_indexed(vorl_prim mode, std::span<const rig_vertex> vertices, std::span<const uint16_t> indices);
  void fill(vec4 value, float depth = 0.5f);
  // Uploads the vertices and binds them with the three templates.
  void bind(std::span<const rig_vertex> vertices);

  pipe_screen* screen;
  pipe_context* pipe;
  std::optional<cso_binding_context> cso;
  ref<pipe_resource> color, depth_stencil;

  pipe_blend_state blend = {.rt = {{.colormask = PIPE_MASK_RGBA}}};
  pipe_depth_stencil_alpha_state tests{};
  pipe_rasterizer_state rasterizer = {
      .half_pixel_center = true, .depth_clip_near = true, .depth_clip_far = true, .line_width = 1, .point_size = 1};

 private:
  void submit(const pipe_draw_info& info, std::span<const pipe_draw_start_count_bias> ranges);

  std::unique_ptr<soft_winsys> winsys_;
  vs_handle vertex_shader_;
  bool writes_point_size_ = false;  // from constant 0 of the vertex stage
  fs_handle fragment_shader_;
};

// A format and binding, whether the screen should offer it, and whether it should ask the window system.
struct window_binding_case {
  pipe_format format;
  uint32_t bind;
  bool supported, asks;
};

// Checks each case against the screen; `asked_bindings` is where the window system records the bindings it was asked
// about, reset before each case.
void expect_window_system_bindings(pipe_screen& screen, uint32_t& asked_bindings,
                                   std::span<const window_binding_case> cases);

}  // namespace brelind
