// spanpipe's screen: what the driver can do.

#include <algorithm>
#include <memory>

#include "compiler/tgsi/from_nir/nir_to_tgsi.h"
#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/debug.h"
#include "drivers/spanpipe/resource.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/default_operations.h"
#include "pipe/auxiliary/software_caps.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Vertex and geometry shaders run in the draw module, interpreted or compiled as the screen chooses; fragment and
// compute shaders always run on the interpreter. Every shader reaches the driver as TGSI, which carries no 16-bit
// values, so the compiled path's 16-bit capabilities are not offered.
int get_shader_param(pipe_screen* screen, gl_shader_stage stage, pipe_shader_cap cap) {
  // Asked before the stage is looked at, so every stage gives the same answer. NIR is accepted
  // because it is translated to TGSI when a shader is created.
  if (cap == PIPE_SHADER_CAP_SUPPORTED_IRS) return 1 << PIPE_SHADER_IR_TGSI | 1 << PIPE_SHADER_IR_NIR;
  switch (stage) {
    case VORL_SHADER_VERTEX:
    case VORL_SHADER_GEOMETRY:
      if (!static_cast<spanpipe_screen*>(screen)->use_llvm) return draw_get_shader_param_no_llvm(stage, cap);
      switch (cap) {
        case PIPE_SHADER_CAP_FP16:
        case PIPE_SHADER_CAP_FP16_DERIVATIVES:
        case PIPE_SHADER_CAP_INT16:
        case PIPE_SHADER_CAP_GLSL_16BIT_CONSTS: return 0;
        default: return draw_get_shader_param(stage, cap);
      }
    case VORL_SHADER_FRAGMENT:
    // These stages are answered for as if they were vertex shaders on the interpreter, whatever
    // use_llvm says.
    case VORL_SHADER_COMPUTE: return draw_get_shader_param_no_llvm(VORL_SHADER_VERTEX, cap);
    default: return 0;
  }
}

// Returns the size of the answer in bytes, and writes it only if data is not null, so a caller can
// ask for the size first. The grid size has three 64-bit values, hence 24; an unknown capability
// gives 0 and writes nothing.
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

bool is_format_supported(pipe_screen* screen, pipe_format format, pipe_texture_target target, unsigned samples,
                         unsigned storage_samples, uint32_t bind) {
  const format_description& description = pixel_format_description(format);
  const bool is_depth_stencil = format_is_depth_or_stencil(format);
  // Counts of 0 and 1 both mean a single sample, so 0 with 1 passes. 1 with 4 fails as a mismatch,
  // and 4 with 4 because multisampling is not offered.
  if (std::max(samples, 1u) != std::max(storage_samples, 1u) || samples > 1) return false;
  constexpr uint32_t window_system_bindings = PIPE_BIND_DISPLAY_TARGET | PIPE_BIND_SCANOUT | PIPE_BIND_SHARED;
  if ((bind & window_system_bindings) &&
      !static_cast<spanpipe_screen*>(screen)->winsys->is_displaytarget_format_supported(bind, format))
    return false;
  // Rendering goes pixel by pixel, so formats that store several pixels across a block cannot be
  // targets; depth and stencil have a binding of their own.
  if ((bind & PIPE_BIND_RENDER_TARGET) && (is_depth_stencil || description.block_width != 1)) return false;
  if ((bind & PIPE_BIND_DEPTH_STENCIL) && !is_depth_stencil) return false;
  if (description.layout == FORMAT_LAYOUT_ASTC || description.layout == FORMAT_LAYOUT_ATC ||
      format_plane_count(format) > 1)
    return false;
  // Of the ETC family only ETC1 is accepted; this return also skips the channel test below.
  if (description.layout == FORMAT_LAYOUT_ETC) return format == PIPE_FORMAT_ETC1_RGB8;

  // Textures of three equal channels would have no format of the same size to be copied as.
  const bool is_texture = target != PIPE_BUFFER && (bind & (PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW));
  // Three 8-bit channels are thus refused for a sampled texture, but pass for a vertex buffer, or
  // when the binding includes a display target that the window system accepts.
  return !(is_texture && !(bind & PIPE_BIND_DISPLAY_TARGET) && description.is_array && description.channel_count == 3);
}

void set_features(screen_caps& caps) {
  for (bool* feature : {&caps.single_sample_msaa, &caps.depth_bounds_test, &caps.shader_image_load_store,
                        &caps.fragment_color_clamped, &caps.fs_coord_origin_lower_left})
    *feature = true;
  caps.hardware_gl_select = false;
}

void set_limits(screen_caps& caps) {
  caps.glsl_feature_level = caps.glsl_feature_level_compatibility = 330;
  caps.essl_feature_level = 310;

  caps.max_varyings = 32;
  caps.max_constant_buffer_size = 65536;
  caps.constant_buffer_offset_alignment = caps.texture_buffer_offset_alignment = 16;
  caps.shader_buffer_offset_alignment = 4;

  // A full chain of 15 levels starts at 1 << 14 = 16384 texels, so the largest texture just fills
  // a resource's level table.
  caps.max_texture_2d_size = 1 << (SPANPIPE_MAX_LEVELS - 1);
  // 13 levels correspond to faces of 4096 texels.
  caps.max_texture_cube_levels = 13;
  caps.max_texture_array_layers = 256;
  caps.min_texture_gather_offset = -32;
  caps.max_texture_gather_offset = 31;

  caps.max_render_targets = PIPE_MAX_COLOR_BUFS;
  caps.max_line_width = caps.max_line_width_smooth = caps.max_point_size = caps.max_point_size_smooth = 255;
}

}  // namespace

pipe_screen* spanpipe_create_screen(soft_winsys& winsys) {
  auto* screen = new (std::nothrow) spanpipe_screen;
  if (!screen) return nullptr;
  screen->use_llvm = spanpipe_debug(SPANPIPE_DEBUG_USE_LLVM);
  screen->winsys = &winsys;
  screen->destroy = [](pipe_screen* screen) {
    // The deletion works on the derived type; the window system back end is only pointed to and is
    // left alone.
    std::unique_ptr<spanpipe_screen>(static_cast<spanpipe_screen*>(screen)).reset();
  };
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
  // Fences are copied as plain pointers without a count, and none is waited for: rendering runs on
  // the calling thread, so every fence is reported finished at once.
  screen->fence_reference = [](pipe_screen*, fence_handle** slot, fence_handle* fence) { *slot = fence; };
  screen->fence_finish = [](pipe_screen*, pipe_context*, fence_handle*, uint64_t) { return true; };
  spanpipe_install_resource_operations(*screen);

  screen_caps_init(screen, false);
  software_screen_caps_init(screen->caps);
  // These two run after the shared defaults and replace some of them; called earlier, their values
  // could be overwritten.
  set_features(screen->caps);
  set_limits(screen->caps);
  return screen;
}

}  // namespace brelind
