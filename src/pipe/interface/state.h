// The templates of constant state objects, and the records that the context's setters take.
// Templates are hashed and compared byte by byte, so they have no padding; start each from `{}`.
#pragma once

#include <cstdint>

#include "pipe/interface/enums.h"
#include "pipe/interface/flags.h"
#include "pipe/interface/limits.h"
#include "pipe/interface/resource.h"

namespace brelind {

struct pipe_resource;
struct pipe_surface;

// A colour, read as the format's channel type says.
union color_union {
  float f[4];
  int32_t i[4];
  uint32_t ui[4];
};

#pragma clang diagnostic push
#pragma clang diagnostic error "-Wpadded"

struct pipe_rt_blend_state {
  bool blend_enable;
  pipe_blend_func rgb_func;
  pipe_blendfactor rgb_src_factor, rgb_dst_factor;
  pipe_blend_func alpha_func;
  pipe_blendfactor alpha_src_factor, alpha_dst_factor;
  uint8_t colormask;  // PIPE_MASK_R to PIPE_MASK_A

  bool operator==(const pipe_rt_blend_state&) const = default;
};

struct pipe_blend_state {
  bool independent_blend_enable;  // else rt[0] holds for every target
  bool logicop_enable;            // replaces blending
  pipe_logicop logicop_func;
  bool dither;
  bool alpha_to_coverage;
  bool alpha_to_coverage_dither;
  bool alpha_to_one;
  uint8_t max_rt;  // the last entry of `rt` that is filled in
  gl_advanced_blend_mode advanced_blend_func;
  pipe_rt_blend_state rt[PIPE_MAX_COLOR_BUFS];
};

struct pipe_stencil_state {
  bool enabled;
  pipe_compare_func func;
  pipe_stencil_op fail_op, zpass_op, zfail_op;
  uint8_t valuemask, writemask;

  bool operator==(const pipe_stencil_state&) const = default;
};

struct pipe_depth_stencil_alpha_state {
  pipe_stencil_state stencil[2];  // front and back; a disabled back entry means that the front one serves both
  bool alpha_enabled;
  pipe_compare_func alpha_func;
  bool depth_enabled;
  bool depth_writemask;
  pipe_compare_func depth_func;
  bool depth_bounds_test;
  float alpha_ref_value;
  double depth_bounds_min, depth_bounds_max;
};

struct pipe_rasterizer_state {
  // Colours.
  bool flatshade;
  bool flatshade_first;  // the first vertex provokes, not the last
  bool light_twoside;
  bool clamp_vertex_color, clamp_fragment_color;

  // Polygons.
  bool front_ccw;
  pipe_face cull_face;
  pipe_polygon_mode fill_front, fill_back;
  bool offset_point, offset_line, offset_tri;  // the polygon modes in which depth is offset
  bool poly_smooth;
  bool poly_stipple_enable;

  // Points.
  bool point_smooth;
  pipe_sprite_coord_mode sprite_coord_mode;
  bool point_quad_rasterization;  // points are sprites
  bool point_line_tri_clip;       // wide points and lines are clipped as their quads, not by their vertices
  bool point_size_per_vertex;

  // Lines.
  bool line_smooth;
  bool line_stipple_enable;
  bool line_last_pixel;
  bool line_rectangular;        // else parallelograms
  uint8_t line_stipple_factor;  // the repeat count minus one

  // Coverage.
  bool scissor;
  bool multisample;
  bool no_ms_sample_mask_out;  // without multisampling the shader's sample mask is ignored
  bool force_persample_interp;
  bool half_pixel_center;  // pixels are sampled at (0.5, 0.5)
  bool bottom_edge_rule;   // a sample on a bottom edge is inside, and one on a top edge is not
  bool rasterizer_discard;
  pipe_conservative_raster_mode conservative_raster_mode;
  uint8_t subpixel_precision_x, subpixel_precision_y;  // further bits for conservative rasterisation
  bool tile_raster_order_fixed, tile_raster_order_increasing_x, tile_raster_order_increasing_y;

  // Clipping.
  bool depth_clip_near, depth_clip_far;
  bool depth_clamp;
  bool clip_halfz;            // clip space has 0 <= z <= w
  uint8_t clip_plane_enable;  // one bit for each plane or clip distance

  uint16_t line_stipple_pattern;
  uint32_t sprite_coord_enable;  // the texture coordinates that the point coordinate replaces
  float line_width;
  float point_size;  // without point_size_per_vertex
  float offset_units, offset_scale, offset_clamp;
  float conservative_raster_dilate;
};

struct pipe_sampler_state {
  pipe_tex_wrap wrap_s, wrap_t, wrap_r;
  pipe_tex_filter min_img_filter;
  pipe_tex_mipfilter min_mip_filter;
  pipe_tex_filter mag_img_filter;
  bool compare_mode;  // compare texels with the reference value
  pipe_compare_func compare_func;
  bool unnormalized_coords;
  uint8_t max_anisotropy;  // 0 and 1: off
  bool seamless_cube_map;
  bool border_color_is_integer;
  pipe_tex_reduction_mode reduction_mode;
  // The context's API magnifies up to half a level where a linear magnification filter meets a nearest, mipmapped
  // minification filter (OpenGL ES 1 and 2); pipe_lod_switch_over() reads it.
  bool api_half_level_switch_over;
  pipe_format border_color_format;  // only set for drivers with PIPE_BORDER_COLOR_NEEDS_FORMAT
  float lod_bias, min_lod, max_lod;
  color_union border_color;
};

struct pipe_blend_color {
  float color[4];
};

struct pipe_stencil_ref {
  uint8_t ref_value[2];  // front, back
};

struct pipe_clip_state {
  float ucp[PIPE_MAX_CLIP_PLANES][4];
};

struct pipe_poly_stipple {
  uint32_t stipple[32];  // one word for each row, the leftmost pixel in the top bit
};

// The maxima are exclusive.
struct pipe_scissor_state {
  uint16_t minx, miny, maxx, maxy;

  bool operator==(const pipe_scissor_state&) const = default;
};

// Window coordinates are normalised device coordinates * scale + translate.
struct pipe_viewport_state {
  float scale[3]{};
  float translate[3]{};
  pipe_viewport_swizzle swizzle_x = PIPE_VIEWPORT_SWIZZLE_POSITIVE_X, swizzle_y = PIPE_VIEWPORT_SWIZZLE_POSITIVE_Y,
                        swizzle_z = PIPE_VIEWPORT_SWIZZLE_POSITIVE_Z, swizzle_w = PIPE_VIEWPORT_SWIZZLE_POSITIVE_W;

  bool operator==(const pipe_viewport_state&) const = default;
};

#pragma clang diagnostic pop

// A copy references its surfaces and `resolve`.
struct pipe_framebuffer_state {
  uint16_t width, height;
  uint16_t layers;
  uint8_t samples;  // like `layers`, decisive only without attachments
  uint8_t nr_cbufs;
  uint8_t view_mask;                             // the layers that multiview rendering draws to
  ref<pipe_surface> cbufs[PIPE_MAX_COLOR_BUFS];  // any may be null
  ref<pipe_surface> zsbuf;
  ref<pipe_resource> resolve;  // where cbufs[0] will be resolved to, as a hint

  bool operator==(const pipe_framebuffer_state&) const = default;
};

}  // namespace brelind
