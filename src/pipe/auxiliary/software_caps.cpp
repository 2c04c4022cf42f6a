/*
 * Fills in a screen_caps in two steps: a table of pointers to boolean members is walked to switch
 * the shared features on, then conventions and numeric limits are assigned one by one. Fields that
 * neither step names keep the value the caller left in them, so the structure should be
 * initialised beforehand. Whatever a driver stores in the named fields before the call is
 * overwritten.
 */
#include "pipe/auxiliary/software_caps.h"

#include "pipe/interface/limits.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

// Pointers to members let one loop set the features. Each entry must be a bool member, and a
// feature belongs here only if every caller supports it, since being listed turns it on.
constexpr bool screen_caps::* shared_features[] = {
    &screen_caps::texture_non_power_of_two,
    &screen_caps::texture_filter_anisotropic,
    &screen_caps::occlusion_query,
    &screen_caps::occlusion_query2,
    &screen_caps::texture_swizzle,
    &screen_caps::texture_mirror_clamp,
    &screen_caps::texture_mirror_clamp_to_edge,
    &screen_caps::blend_equation_separate,
    &screen_caps::primitive_restart,
    &screen_caps::draw_buffers2,
    &screen_caps::draw_buffers_blend,
    &screen_caps::depth_clamp,
    &screen_caps::shader_stencil_export,
    &screen_caps::draw_instanced,
    &screen_caps::instanced_arrays,
    &screen_caps::seamless_cube_map,
    &screen_caps::seamless_cubemap_per_texture,
    &screen_caps::conditional_render,
    &screen_caps::conditional_render_inverted,
    &screen_caps::texture_barrier,
    &screen_caps::transform_feedback2,
    &screen_caps::transform_feedback3,
    &screen_caps::transform_feedback_overflow_query,
    &screen_caps::color_buffer_float,
    &screen_caps::base_instance,
    &screen_caps::timer_query,
    &screen_caps::query_time_elapsed,
    &screen_caps::texture_multisample,
    &screen_caps::texture_cube_map_array,
    &screen_caps::texture_buffer_object,
    &screen_caps::pipeline_statistics_query,
    &screen_caps::framebuffer_object,
    &screen_caps::framebuffer_no_attachments,
    &screen_caps::texture_query_lod,
    &screen_caps::multi_draw_indirect,
    &screen_caps::texture_view,
    &screen_caps::clip_control,
    &screen_caps::polygon_offset_clamp,
    &screen_caps::texture_float_linear,
    &screen_caps::texture_half_float_linear,
    &screen_caps::copy_image,
    &screen_caps::cull_distance,
    &screen_caps::shader_texture_lod,
    &screen_caps::standard_derivatives,
    &screen_caps::compute,
    &screen_caps::unified_memory,
    &screen_caps::primitive_restart_fixed_index,
    &screen_caps::user_vertex_buffers,
    &screen_caps::vs_layer_viewport,
    &screen_caps::vs_window_space_position,
    &screen_caps::fs_coord_origin_upper_left,
    &screen_caps::fs_coord_pixel_center_half_integer,
    &screen_caps::fs_coord_pixel_center_integer,
    &screen_caps::image_store_formatted,
    &screen_caps::sampler_view_target,
    &screen_caps::mixed_colorbuffer_formats,
    &screen_caps::mixed_color_depth_bits,
};

}  // namespace

void software_screen_caps_init(screen_caps& caps) {
  // This runs before the single assignments, so a field that were both listed and assigned below
  // would end with the value from below.
  for (bool screen_caps::* feature : shared_features) caps.*feature = true;
  // A shader holds objects of its context's draw module.
  caps.shareable_shaders = false;
  caps.images_as_derefs = false;
  caps.texture_transfer_modes = 0;

  // The shift turns bytes into mebibytes: 8 GiB becomes 8192. Video memory is system memory here,
  // and if its size cannot be found the result is 0.
  caps.video_memory = os_total_physical_memory().value_or(0) >> 20;
  caps.timer_resolution = 1;
  caps.max_geometry_output_vertices = caps.max_geometry_total_output_components = 1024;
  caps.max_stream_output_buffers = PIPE_MAX_SO_BUFFERS;
  caps.max_vertex_streams = PIPE_MAX_VERTEX_STREAMS;
  caps.max_stream_output_separate_components = caps.max_stream_output_interleaved_components = 64;
  // Levels, not texels: 12 levels halve from 2048 down to 1, so the largest 3-D texture is 2048
  // along an edge.
  caps.max_texture_3d_levels = 12;
  caps.max_texture_gather_components = 4;
  caps.max_texture_anisotropy = caps.max_texture_lod_bias = 16;
  caps.max_viewports = PIPE_MAX_VIEWPORTS;
  caps.max_dual_source_render_targets = 1;
  caps.min_line_width = caps.min_line_width_smooth = caps.min_point_size = caps.min_point_size_smooth = 1;
  // Widths and sizes step by a tenth of a pixel. Only the minimums and the steps are set here; the
  // maximums are left as they were.
  caps.line_width_granularity = caps.point_size_granularity = 0.1f;
}

}  // namespace brelind
