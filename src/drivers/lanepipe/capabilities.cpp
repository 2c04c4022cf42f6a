// What lanepipe can do: enough for OpenGL 4.5 and OpenGL ES 3.2.

#include <algorithm>
#include <cstring>

#include "drivers/lanepipe/codegen/jit_records.h"
#include "drivers/lanepipe/resource/resource.h"
#include "drivers/lanepipe/screen.h"
#include "drivers/lanepipe/setup/setup.h"
#include "pipe/auxiliary/software_caps.h"
#include "pipe/brelvm/core/options.h"
#include "pipe/brelvm/shader/prepare.h"
#include "util/format/queries.h"
#include "util/os/cpu_caps.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// The stages that run in the draw module. Textures, images and storage buffers reach them only in the layout of
// compiled code, so an interpreted stage is offered none.
int get_draw_stage_param(gl_shader_stage stage, pipe_shader_cap cap) {
  switch (cap) {
    // The draw module may take more constant buffers than a stage's table here holds.
    case PIPE_SHADER_CAP_MAX_CONST_BUFFERS:
      // The smaller of the two limits holds, so that a stage is never offered a buffer for which
      // there is no table entry.
      return std::min(draw_get_shader_param(stage, cap), int(BRELVM_MAX_CONST_BUFFERS));
    case PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS:
    case PIPE_SHADER_CAP_MAX_SAMPLER_VIEWS:
    case PIPE_SHADER_CAP_MAX_SHADER_BUFFERS:
    case PIPE_SHADER_CAP_MAX_SHADER_IMAGES:
      // The option is on unless the environment turns it off. When on, control falls through to
      // the draw module's own limit; when off, the answer is zero for these four resources alone.
      if (!debug_get_bool_option("DRAW_USE_LLVM", true)) return 0;
      [[fallthrough]];
    default: return draw_get_shader_param(stage, cap);
  }
}

// Stages outside the supported range get zero for every capability. Those before the fragment
// stage are answered by the draw module, and the switch below serves the rest. The range test
// comes first so that a negative stage isn't taken for a draw stage.
int get_shader_param(pipe_screen*, gl_shader_stage stage, pipe_shader_cap cap) {
  if (stage < 0 || stage >= int(VORL_SHADER_MESH_STAGES)) return 0;
  if (stage < VORL_SHADER_FRAGMENT) return get_draw_stage_param(stage, cap);
  switch (cap) {
    case PIPE_SHADER_CAP_MAX_INSTRUCTIONS:
    case PIPE_SHADER_CAP_MAX_ALU_INSTRUCTIONS:
    case PIPE_SHADER_CAP_MAX_TEX_INSTRUCTIONS:
    case PIPE_SHADER_CAP_MAX_TEX_INDIRECTIONS: return 1 << 20;
    case PIPE_SHADER_CAP_MAX_CONTROL_FLOW_DEPTH: return brelvm_max_control_flow_depth;
    case PIPE_SHADER_CAP_MAX_INPUTS:
    case PIPE_SHADER_CAP_MAX_OUTPUTS: return 32;
    case PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE: return 65536;
    case PIPE_SHADER_CAP_MAX_CONST_BUFFERS: return BRELVM_MAX_CONST_BUFFERS;
    case PIPE_SHADER_CAP_MAX_TEMPS: return 4096;
    case PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS: return PIPE_MAX_SAMPLERS;
    case PIPE_SHADER_CAP_MAX_SAMPLER_VIEWS: return PIPE_MAX_SHADER_SAMPLER_VIEWS;
    case PIPE_SHADER_CAP_MAX_SHADER_BUFFERS: return PIPE_MAX_SHADER_BUFFERS;
    case PIPE_SHADER_CAP_MAX_SHADER_IMAGES: return PIPE_MAX_SHADER_IMAGES;
    // A mask with one bit for each representation, not a count.
    case PIPE_SHADER_CAP_SUPPORTED_IRS: return 1 << PIPE_SHADER_IR_TGSI | 1 << PIPE_SHADER_IR_NIR;
    case PIPE_SHADER_CAP_FP16:
    // Half floats are offered only where the processor has the F16C conversion instructions, so
    // this answer varies from machine to machine.
    case PIPE_SHADER_CAP_FP16_DERIVATIVES: return cpu_caps_get().has_f16c;
    case PIPE_SHADER_CAP_CONT_SUPPORTED:
    case PIPE_SHADER_CAP_INDIRECT_TEMP_ADDR:
    case PIPE_SHADER_CAP_INDIRECT_CONST_ADDR:
    case PIPE_SHADER_CAP_SUBROUTINES:
    case PIPE_SHADER_CAP_INTEGERS:
    case PIPE_SHADER_CAP_INT16:
    case PIPE_SHADER_CAP_GLSL_16BIT_CONSTS:
    case PIPE_SHADER_CAP_TGSI_SQRT_SUPPORTED:
    case PIPE_SHADER_CAP_TGSI_ANY_INOUT_DECL_RANGE: return 1;
    default: return 0;
  }
}

// Copies the values to `data` and returns their size in bytes, so a caller may pass null first to
// learn how much room to provide. The type is spelled out at each call because it decides that
// size: three uint64_t values give 24, one uint32_t gives 4. Nothing checks the room, so `data`
// must hold all the values.
template <typename T>
int answer(void* data, std::initializer_list<T> values) {
  if (data) std::memcpy(data, values.begin(), values.size() * sizeof(T));
  return values.size() * sizeof(T);
}

// Each capability has a fixed width, 32 or 64 bits, which the caller must expect. One that isn't
// listed returns 0 and leaves `data` untouched.
int get_compute_param(pipe_screen*, pipe_shader_ir, pipe_compute_cap cap, void* data) {
  constexpr uint32_t invocations = LP_MAX_WORKGROUP_INVOCATIONS;
  switch (cap) {
    case PIPE_COMPUTE_CAP_ADDRESS_BITS: return answer<uint32_t>(data, {64});
    case PIPE_COMPUTE_CAP_GRID_DIMENSION: return answer<uint64_t>(data, {3});
    case PIPE_COMPUTE_CAP_MAX_GRID_SIZE: return answer<uint64_t>(data, {65535, 65535, 65535});
    // Any one dimension may use up the whole allowance, but the product of the three is bounded by
    // the same number through the threads-per-block limit. With a limit of 1024, 1024x1x1 would
    // fit and 1024x2x1 would not.
    case PIPE_COMPUTE_CAP_MAX_BLOCK_SIZE: return answer<uint64_t>(data, {invocations, invocations, invocations});
    case PIPE_COMPUTE_CAP_MAX_THREADS_PER_BLOCK: return answer<uint64_t>(data, {invocations});
    case PIPE_COMPUTE_CAP_MAX_GLOBAL_SIZE:
    case PIPE_COMPUTE_CAP_MAX_PRIVATE_SIZE:
    case PIPE_COMPUTE_CAP_MAX_MEM_ALLOC_SIZE: return answer<uint64_t>(data, {LP_MAX_TEXTURE_BYTES});
    case PIPE_COMPUTE_CAP_MAX_LOCAL_SIZE: return answer<uint64_t>(data, {32768});
    case PIPE_COMPUTE_CAP_MAX_INPUT_SIZE: return answer<uint64_t>(data, {1576});
    case PIPE_COMPUTE_CAP_MAX_CLOCK_FREQUENCY: return answer<uint32_t>(data, {300});
    case PIPE_COMPUTE_CAP_MAX_COMPUTE_UNITS: return answer<uint32_t>(data, {8});
    // A subgroup is one vector of lanes, so the count follows from the vector width: 1024
    // invocations on 8 lanes would make 128 subgroups.
    case PIPE_COMPUTE_CAP_MAX_SUBGROUPS: return answer<uint32_t>(data, {invocations / brelvm_wide_lanes()});
    case PIPE_COMPUTE_CAP_IMAGES_SUPPORTED: return answer<uint32_t>(data, {PIPE_MAX_SHADER_IMAGES});
    case PIPE_COMPUTE_CAP_SUBGROUP_SIZES: return answer<uint32_t>(data, {brelvm_wide_lanes()});
    default: return 0;
  }
}

bool is_one_of(pipe_format format, std::initializer_list<pipe_format> formats) {
  return std::ranges::find(formats, format) != formats.end();
}

// Image support builds on this test as well as render targets. It refuses sRGB formats of one or
// two channels, and otherwise wants a plain layout whose channels form an array or a bitmask.
bool is_renderable(const format_description& format) {
  if (!format.is_color() || (format.colorspace == FORMAT_COLORSPACE_SRGB && format.channel_count < 3)) return false;
  // Accepted by name, ahead of the layout test that decides for the other formats.
  if (format.format == PIPE_FORMAT_R11G11B10_FLOAT) return true;
  return format.layout == FORMAT_LAYOUT_PLAIN && !format.is_mixed && (format.is_array || format.is_bitmask);
}

// Those of GLSL's layout qualifiers, and two more.
bool is_image_format(const format_description& format) {
  // These are named because the rule below cannot reach them: it rebuilds a format from equal
  // channels in red, green, blue, alpha order, which fits neither swapped or alpha-only channels
  // nor ones of unequal size.
  if (is_one_of(format.format, {PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_FORMAT_A8_UNORM, PIPE_FORMAT_R10G10B10A2_UNORM,
                                PIPE_FORMAT_R10G10B10A2_UINT, PIPE_FORMAT_R11G11B10_FLOAT}))
    return true;
  const format_channel& channel = format.first_real();
  // Normalised channels may have up to 16 bits, others up to 32. Integers that are read as floats
  // without being normalised fail, being neither pure integers nor floats.
  const bool has_qualifier = channel.normalized
                                 ? channel.size <= 16
                                 : channel.size <= 32 && (channel.pure_integer || channel.type == FORMAT_TYPE_FLOAT);
  // Rebuilding the format from its first channel and comparing proves that the other channels
  // match it and stand in the usual order. R16G16_FLOAT comes back as itself and passes; an sRGB
  // format comes back as its linear counterpart and fails.
  return has_qualifier && format.channel_count != 3 &&
         format.format == format_of_array(channel.type, channel.size, format.channel_count, channel.normalized,
                                          channel.pure_integer);
}

// A texture of three narrow channels would have no format of the same size to be copied as.
bool can_be_texture(const format_description& format) {
  // Of the three-channel arrays only those of 32-bit channels pass, with 3 * 32 = 96 bits; 8-bit
  // channels make 24 and 16-bit ones 48.
  if (format.is_array && format.channel_count == 3 && format.block_bits != 96) return false;
  return !(format.first_real().pure_integer && format.first_real().size == 64);
}

// The last test for formats that aren't bound as depth or stencil. Compressed and video layouts
// are settled first, each family with at most one accepted member where it is restricted.
bool can_be_decoded(const format_description& format, pipe_texture_target target) {
  if (format.layout == FORMAT_LAYOUT_ASTC || format.layout == FORMAT_LAYOUT_ATC) return false;
  if (format.layout == FORMAT_LAYOUT_ETC) return format.format == PIPE_FORMAT_ETC1_RGB8;
  // Texels of a buffer are addressed singly, which suits neither texels that share a block nor
  // ones spread over several planes.
  if (target == PIPE_BUFFER && (format.layout == FORMAT_LAYOUT_SUBSAMPLED || format_plane_count(format.format) > 1))
    return false;
  if (format.colorspace == FORMAT_COLORSPACE_YUV) return format.format == PIPE_FORMAT_NV12;
  return !is_one_of(format.format, {PIPE_FORMAT_R8G8_R8B8_UNORM, PIPE_FORMAT_R8B8_R8G8_UNORM,
                                    PIPE_FORMAT_G8R8_B8R8_UNORM, PIPE_FORMAT_B8R8_G8R8_UNORM});
}

// Each bind flag adds its own demands and a format must meet those of all the flags given, so the
// tests reject one after another and only the end accepts. The unnamed parameter has no influence
// on the result.
bool is_format_supported(pipe_screen* screen, pipe_format format, pipe_texture_target target, unsigned samples,
                         unsigned, uint32_t bind) {
  // Counts of 0 and 1 both mean a single sample; above that only the one multisample count passes.
  // This precedes the test for no format, so that a framebuffer without attachments obeys the same
  // limit.
  if (samples > 1 && samples != LP_MAX_SAMPLES) return false;
  // This is how the sample counts of a framebuffer without attachments are asked for.
  if (format == PIPE_FORMAT_NONE) return true;
  const format_description& description = pixel_format_description(format);
  if ((bind & (PIPE_BIND_RENDER_TARGET | PIPE_BIND_SHADER_IMAGE)) && !is_renderable(description)) return false;
  if ((bind & PIPE_BIND_SHADER_IMAGE) && !is_image_format(description)) return false;
  // A display target is excused from the texture rule, so a packed 24-bit format can still serve a
  // window if the window system takes it.
  if ((bind & (PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW)) && !(bind & PIPE_BIND_DISPLAY_TARGET) &&
      !can_be_texture(description))
    return false;
  // Scaled formats hold integers that are fetched as floats, which is offered for vertex data
  // only.
  if (format_is_scaled(format) && !(bind & PIPE_BIND_VERTEX_BUFFER)) return false;
  if ((bind & PIPE_BIND_DISPLAY_TARGET) &&
      !lanepipe_screen_of(screen).winsys.is_displaytarget_format_supported(bind, format))
    return false;
  // Returns at once, so the decoding rules below don't apply to depth and stencil buffers.
  if (bind & PIPE_BIND_DEPTH_STENCIL) return format_is_plain(format) && format_is_depth_or_stencil(format);
  return can_be_decoded(description, target);
}

// Walks a list of pointers to the flags and sets each. It clears none, so a flag left out keeps
// what the earlier defaults gave it.
void set_extensions(screen_caps& caps) {
  for (bool* extension : {
           &caps.bindless_texture,
           &caps.sample_shading,
           &caps.derivative_control,
           &caps.pinned_memory,
           &caps.shader_texture_image_samples,
           &caps.shader_draw_parameters,
           &caps.indirect_parameters,
           &caps.query_buffer_object,
           &caps.meminfo,
           &caps.robust_buffer_access_behavior,
           &caps.shader_group_vote,
           &caps.gpu_shader_int64,
           &caps.shader_clock,
           &caps.shader_ballot,
           &caps.post_depth_coverage,
           &caps.memory_object,
           &caps.shader_atomic_float,
           &caps.shader_atomic_float_minmax,
           &caps.shader_image_load_formatted,
           &caps.texture_shadow_lod,
           &caps.alpha_to_coverage_dither_control,
           &caps.texture_filter_minmax,
           &caps.shader_framebuffer_fetch_depth_stencil,
           &caps.enhanced_layouts,
           &caps.doubles,
           &caps.gl_spirv,
       })
    *extension = true;
}

void set_conventions(screen_caps& caps) {
  for (bool* convention : {
           &caps.device_reset_status_query,
           &caps.force_persample_interp,
           &caps.indirect_draw_count,
           &caps.texcoord_semantic,
           &caps.tes_layer_viewport,
           &caps.face_is_system_value,
           &caps.texture_lz_ops,
           &caps.load_constbuf,
           &caps.framebuffer_fetch_coherent,
       })
    *convention = true;
}

void set_limits(screen_caps& caps) {
  caps.glsl_feature_level = caps.glsl_feature_level_compatibility = 460;

  caps.max_varyings = caps.max_shader_patch_varyings = 32;
  caps.constant_buffer_offset_alignment = caps.shader_buffer_offset_alignment = 16;

  // Each level halves the size down to 1, so n levels allow a base of 2^(n-1): 15 levels would
  // give 16384.
  caps.max_texture_2d_size = 1 << (LP_MAX_TEXTURE_LEVELS - 1);
  caps.max_texture_cube_levels = LP_MAX_TEXTURE_LEVELS;
  caps.max_texture_array_layers = 2048;
  caps.max_texel_buffer_elements = 1 << 27;
  caps.texture_buffer_offset_alignment = 16;
  // The range from -32 to 31 is that of a signed 6-bit number, for plain fetches and gathers
  // alike.
  caps.min_texel_offset = caps.min_texture_gather_offset = -32;
  caps.max_texel_offset = caps.max_texture_gather_offset = 31;

  caps.rasterizer_subpixel_bits = LP_SUBPIXEL_BITS;
  caps.max_render_targets = caps.max_framebuffer_fetch_targets = PIPE_MAX_COLOR_BUFS;
  caps.max_line_width = caps.max_line_width_smooth = LP_MAX_LINE_WIDTH;
  caps.max_point_size = caps.max_point_size_smooth = LP_MAX_POINT_SIZE;
  // The draw module runs each view of the framebuffer's view mask, and setup bins it into the layer of its index.
  caps.multiview = 2;
}

}  // namespace

// Loading asks less than storing: R8G8B8_UNORM is renderable and can be loaded, but its three
// channels rule it out as a store target.
bool lanepipe_can_load_image(pipe_format format) { return is_renderable(pixel_format_description(format)); }
bool lanepipe_can_store_image(pipe_format format) {
  const format_description& description = pixel_format_description(format);
  return is_renderable(description) && is_image_format(description);
}

// The window system, the memory and the sync file must be set up before this call, since the last
// capabilities are derived from them.
void lanepipe_install_capabilities(lanepipe_screen_state& screen) {
  screen.get_shader_param = get_shader_param;
  screen.get_compute_param = get_compute_param;
  screen.is_format_supported = is_format_supported;

  screen_caps_init(&screen, false);
  // Shared defaults go in first and the driver's own values after them, so that the driver's value
  // stands wherever both set a field.
  software_screen_caps_init(screen.caps);
  set_extensions(screen.caps);
  set_conventions(screen.caps);
  set_limits(screen.caps);
  // Descriptor 0 is valid, hence the comparison with >= 0. Either source is enough for exporting;
  // importing is offered regardless.
  const bool exports = screen.winsys.device_fd() >= 0 || screen.memory.can_make_dmabufs();
  screen.caps.dmabuf = PIPE_DMABUF_IMPORT | (exports ? PIPE_DMABUF_EXPORT : 0);
  screen.caps.native_fence_fd = bool(screen.signalled_sync_file);
}

}  // namespace brelind
