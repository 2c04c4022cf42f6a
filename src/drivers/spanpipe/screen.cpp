// spanpipe's screen: what the driver can do.

#include <algorithm>

#include "compiler/tgsi/from_nir/nir_to_tgsi.h"
#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/resource.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/default_operations.h"
#include "util/format/queries.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

// Every stage runs on the same interpreter as the draw module's vertex shaders.
int get_shader_param(pipe_screen*, gl_shader_stage stage, pipe_shader_cap cap) {
  if (cap == PIPE_SHADER_CAP_SUPPORTED_IRS) return 1 << PIPE_SHADER_IR_TGSI | 1 << PIPE_SHADER_IR_NIR;
  if (stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL || stage > VORL_SHADER_COMPUTE) return 0;
  return draw_get_shader_param_no_llvm(VORL_SHADER_VERTEX, cap);
}

int get_compute_param(pipe_screen*, pipe_shader_ir, pipe_compute_cap cap, void* data) {
  const auto answer = [&](std::initializer_list<uint64_t> values) {
    if (data) std::ranges::copy(values, static_cast<uint64_t*>(data));
    return int(values.size() * sizeof(uint64_t));
  };
  switch (cap) {
    case PIPE_COMPUTE_CAP_MAX_GRID_SIZE: return answer({65535, 65535, 65535});
    case PIPE_COMPUTE_CAP_MAX_BLOCK_SIZE: return answer({1024, 1024, 1024});
    case PIPE_COMPUTE_CAP_MAX_THREADS_PER_BLOCK: return answer({1024});
    case PIPE_COMPUTE_CAP_MAX_LOCAL_SIZE: return answer({32768});
    default: return 0;
  }
}

bool is_format_supported(pipe_screen*, pipe_format format, pipe_texture_target target, unsigned samples,
                         unsigned storage_samples, uint32_t bind) {
  const format_description& description = pixel_format_description(format);
  const bool is_depth_stencil = format_is_depth_or_stencil(format);
  if (samples > 1 || storage_samples > 1) return false;
  if ((bind & PIPE_BIND_RENDER_TARGET) && (is_depth_stencil || description.block_width != 1)) return false;
  if ((bind & PIPE_BIND_DEPTH_STENCIL) && !is_depth_stencil) return false;
  if (description.layout == FORMAT_LAYOUT_ASTC || description.layout == FORMAT_LAYOUT_ATC ||
      format_plane_count(format) > 1)
    return false;
  if (description.layout == FORMAT_LAYOUT_ETC) return format == PIPE_FORMAT_ETC1_RGB8;

  // Textures of three equal channels would have no format of the same size to be copied as.
  const bool is_texture = target != PIPE_BUFFER && (bind & (PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW));
  return !(is_texture && !(bind & PIPE_BIND_DISPLAY_TARGET) && description.is_array && description.channel_count == 3);
}

void set_features(screen_caps& caps) {
  for (bool* feature : {&caps.texture_non_power_of_two,
                        &caps.texture_filter_anisotropic,
                        &caps.occlusion_query,
                        &caps.occlusion_query2,
                        &caps.texture_swizzle,
                        &caps.texture_mirror_clamp,
                        &caps.texture_mirror_clamp_to_edge,
                        &caps.blend_equation_separate,
                        &caps.primitive_restart,
                        &caps.primitive_restart_fixed_index,
                        &caps.draw_buffers2,
                        &caps.draw_buffers_blend,
                        &caps.depth_clamp,
                        &caps.shader_stencil_export,
                        &caps.draw_instanced,
                        &caps.instanced_arrays,
                        &caps.seamless_cube_map,
                        &caps.seamless_cubemap_per_texture,
                        &caps.conditional_render,
                        &caps.conditional_render_inverted,
                        &caps.texture_barrier,
                        &caps.transform_feedback2,
                        &caps.transform_feedback3,
                        &caps.transform_feedback_overflow_query,
                        &caps.color_buffer_float,
                        &caps.base_instance,
                        &caps.timer_query,
                        &caps.query_time_elapsed,
                        &caps.texture_multisample,
                        &caps.single_sample_msaa,
                        &caps.texture_cube_map_array,
                        &caps.texture_buffer_object,
                        &caps.pipeline_statistics_query,
                        &caps.texture_query_lod,
                        &caps.multi_draw_indirect,
                        &caps.texture_view,
                        &caps.sampler_view_target,
                        &caps.clip_control,
                        &caps.polygon_offset_clamp,
                        &caps.texture_float_linear,
                        &caps.texture_half_float_linear,
                        &caps.depth_bounds_test,
                        &caps.copy_image,
                        &caps.cull_distance,
                        &caps.shader_texture_lod,
                        &caps.standard_derivatives,
                        &caps.shader_image_load_store,
                        &caps.image_store_formatted,
                        &caps.framebuffer_object,
                        &caps.framebuffer_no_attachments,
                        &caps.compute,
                        &caps.fragment_color_clamped,
                        &caps.user_vertex_buffers,
                        &caps.vs_layer_viewport,
                        &caps.vs_window_space_position,
                        &caps.fs_coord_origin_upper_left,
                        &caps.fs_coord_origin_lower_left,
                        &caps.fs_coord_pixel_center_half_integer,
                        &caps.fs_coord_pixel_center_integer,
                        &caps.mixed_colorbuffer_formats,
                        &caps.mixed_color_depth_bits,
                        &caps.unified_memory})
    *feature = true;
  // A shader holds objects of its context's draw module.
  caps.shareable_shaders = false;
  caps.images_as_derefs = false;
  caps.hardware_gl_select = false;
  caps.texture_transfer_modes = 0;
}

void set_limits(screen_caps& caps) {
  caps.glsl_feature_level = caps.glsl_feature_level_compatibility = 330;
  caps.essl_feature_level = 310;
  caps.video_memory = os_total_physical_memory().value_or(0) >> 20;
  caps.timer_resolution = 1;

  caps.max_varyings = 32;
  caps.max_geometry_output_vertices = caps.max_geometry_total_output_components = 1024;
  caps.max_stream_output_buffers = PIPE_MAX_SO_BUFFERS;
  caps.max_vertex_streams = PIPE_MAX_VERTEX_STREAMS;
  caps.max_stream_output_separate_components = caps.max_stream_output_interleaved_components = 64;
  caps.max_constant_buffer_size = 65536;
  caps.constant_buffer_offset_alignment = caps.texture_buffer_offset_alignment = 16;
  caps.shader_buffer_offset_alignment = 4;

  caps.max_texture_2d_size = 1 << (SPANPIPE_MAX_LEVELS - 1);
  caps.max_texture_3d_levels = 12;
  caps.max_texture_cube_levels = 13;
  caps.max_texture_array_layers = 256;
  caps.min_texture_gather_offset = -32;
  caps.max_texture_gather_offset = 31;
  caps.max_texture_gather_components = 4;
  caps.max_texture_anisotropy = caps.max_texture_lod_bias = 16;

  caps.max_viewports = PIPE_MAX_VIEWPORTS;
  caps.max_render_targets = PIPE_MAX_COLOR_BUFS;
  caps.max_dual_source_render_targets = 1;
  caps.min_line_width = caps.min_line_width_smooth = caps.min_point_size = caps.min_point_size_smooth = 1;
  caps.max_line_width = caps.max_line_width_smooth = caps.max_point_size = caps.max_point_size_smooth = 255;
  caps.line_width_granularity = caps.point_size_granularity = 0.1f;
}

}  // namespace

pipe_screen* spanpipe_create_screen(soft_winsys& winsys) {
  auto* screen = new (std::nothrow) spanpipe_screen;
  if (!screen) return nullptr;
  screen->winsys = &winsys;
  screen->destroy = [](pipe_screen* screen) { delete static_cast<spanpipe_screen*>(screen); };
  screen->get_screen_fd = [](pipe_screen* screen) {
    return static_cast<spanpipe_screen*>(screen)->winsys->device_fd();
  };
  screen->get_name = [](pipe_screen*) { return "spanpipe"; };
  screen->get_vendor = screen->get_device_vendor = [](pipe_screen*) { return "Vorl"; };
  screen->get_shader_param = get_shader_param;
  screen->get_compute_param = get_compute_param;
  screen->get_compiler_options = [](pipe_screen*, pipe_shader_ir, gl_shader_stage) {
    return nir_to_tgsi_compiler_options();
  };
  screen->get_timestamp = default_get_timestamp;
  screen->query_memory_info = util_query_system_memory_info;
  screen->is_format_supported = is_format_supported;
  screen->context_create = spanpipe_context_create;
  screen->fence_reference = [](pipe_screen*, fence_handle** slot, fence_handle* fence) { *slot = fence; };
  screen->fence_finish = [](pipe_screen*, pipe_context*, fence_handle*, uint64_t) { return true; };
  spanpipe_install_resource_operations(*screen);

  screen_caps_init(screen, false);
  set_features(screen->caps);
  set_limits(screen->caps);
  return screen;
}

}  // namespace brelind
