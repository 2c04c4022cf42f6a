// The post-processing queue and its program: the state that every pass binds, the intermediate targets, and the
// shaders of each enabled filter.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "compiler/tgsi/builder/operand.h"
#include "compiler/tgsi/tokens.h"
#include "pipe/auxiliary/postprocess/postprocess.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

struct pp_program {
  pipe_screen* screen = nullptr;
  pipe_context* pipe = nullptr;
  cso_binding_context* cso = nullptr;
  void* st = nullptr;
  pp_invalidate_callback invalidate = nullptr;

  pipe_blend_state blend{};
  pipe_depth_stencil_alpha_state depth_stencil{};
  pipe_rasterizer_state rasterizer{};
  pipe_sampler_state sampler_linear{}, sampler_nearest{};
  pipe_viewport_state viewport{};
  pipe_framebuffer_state framebuffer{};
  std::array<pipe_vertex_element, 2> vertex_elements{};
  color_union clear_color{};

  vs_handle pass_vs;
  ref<pipe_resource> quad_buffer;
  pipe_format surface_format = PIPE_FORMAT_B8G8R8A8_UNORM;
  ref<pipe_sampler_view> view;     // the input of the current pass
  ref<pipe_surface> color_buffer;  // framebuffer colour buffer 0 of the current pass
};

// One enabled filter's shaders. The pass-through shader is the program's, and is not the filter's to delete.
struct pp_filter_shaders {
  std::array<vs_handle, 2> vertex{};
  std::array<fs_handle, 3> fragment{};
};

struct pp_queue;
using pp_run_function = void (*)(pp_queue& queue, pipe_resource& input, pipe_resource& output, unsigned slot);

struct pp_queue {
  std::vector<pp_run_function> run_fns;
  unsigned n_filters = 0;
  std::array<ref<pipe_resource>, 2> tmp;
  std::array<ref<pipe_resource>, 3> inner_tmp;
  unsigned n_tmp = 0, n_inner_tmp = 0;
  ref<pipe_resource> depth;  // only during a run
  ref<pipe_resource> stencil;
  ref<pipe_resource> areamap;
  std::array<ref<pipe_surface>, 2> tmp_surfaces;
  std::array<ref<pipe_surface>, 3> inner_surfaces;
  ref<pipe_surface> stencil_surface;
  std::vector<pp_filter_shaders> shaders;  // by slot
  std::vector<unsigned> filters;           // by slot: the filter's index
  std::unique_ptr<pp_program> prog;
  bool targets_ready = false;

  // The anti-aliasing filters' pixel size, and the size it was computed for.
  std::array<float, 4> mlaa_constants = {1, 1, 0, 0};
  unsigned mlaa_width = 0, mlaa_height = 0;
};

// What the passes of every filter share.
void pp_bind_input(pp_queue& queue, pipe_resource& resource);
void pp_bind_output(pp_queue& queue, pipe_resource& resource);
void pp_bind_framebuffer(pp_queue& queue);
void pp_bind_framebuffer_clear(pp_queue& queue);
void pp_bind_common_state(pp_queue& queue);
void pp_draw_quad(pp_queue& queue);
void pp_end_pass(pp_queue& queue);
void pp_copy(pipe_context& pipe, pipe_resource& source, unsigned x0, unsigned y0, unsigned x1, unsigned y1, unsigned z,
             pipe_surface& destination, unsigned dx0, unsigned dy0, unsigned dx1, unsigned dy1);
// Null, with a warning that names the filter, if the driver refuses the program.
fs_handle pp_create_fragment_shader(pipe_context& pipe, const tgsi_tokens& tokens, const char* name);
vs_handle pp_create_vertex_shader(pipe_context& pipe, const tgsi_tokens& tokens, const char* name);
void pp_debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The filters.
// The weights of red, green and blue in a colour's luma.
inline constexpr float pp_luma_weights[] = {0.2126f, 0.7152f, 0.0722f};

// The filters' programs read texture coordinates from a pair of channels.
inline ureg_src pp_xy(ureg_src source) {
  return source.swizzled(TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_Y);
}
inline ureg_src pp_zw(ureg_src source) {
  return source.swizzled(TGSI_SWIZZLE_Z, TGSI_SWIZZLE_W, TGSI_SWIZZLE_W, TGSI_SWIZZLE_W);
}

// The filters' programs. A colour mask zeroes the channel TGSI_SWIZZLE_X, _Y or _Z.
tgsi_tokens pp_channel_mask_fs_tokens(unsigned channel);
tgsi_tokens pp_celshade_fs_tokens();
tgsi_tokens pp_mlaa_offset_vs_tokens();
tgsi_tokens pp_mlaa_edges_fs_tokens(bool color);
tgsi_tokens pp_mlaa_weights_fs_tokens(unsigned max_steps);
tgsi_tokens pp_mlaa_blending_fs_tokens();

bool pp_nored_init(pp_queue& queue, unsigned slot, unsigned value);
bool pp_nogreen_init(pp_queue& queue, unsigned slot, unsigned value);
bool pp_noblue_init(pp_queue& queue, unsigned slot, unsigned value);
bool pp_celshade_init(pp_queue& queue, unsigned slot, unsigned value);
void pp_single_pass_run(pp_queue& queue, pipe_resource& input, pipe_resource& output, unsigned slot);
bool pp_mlaa_init_depth(pp_queue& queue, unsigned slot, unsigned max_steps);
bool pp_mlaa_init_color(pp_queue& queue, unsigned slot, unsigned max_steps);
void pp_mlaa_run_depth(pp_queue& queue, pipe_resource& input, pipe_resource& output, unsigned slot);
void pp_mlaa_run_color(pp_queue& queue, pipe_resource& input, pipe_resource& output, unsigned slot);
void pp_mlaa_free(pp_queue& queue, unsigned slot);

// The anti-aliasing area texture: 165 x 165 texels of two 8-bit areas each.
inline constexpr unsigned pp_area_distances = 33, pp_area_patterns = 5;
inline constexpr unsigned pp_area_size = pp_area_distances * pp_area_patterns;
const std::array<uint8_t, pp_area_size * pp_area_size * 2>& pp_mlaa_area_table();

}  // namespace brelind
