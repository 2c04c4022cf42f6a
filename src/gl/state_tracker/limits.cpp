// The limits of a context, and what its compilers are to do for the driver.
#include <algorithm>
#include <numeric>

#include "compiler/nir/core/compiler_options.h"
#include "compiler/types/shader_slots.h"
#include "gl/state_tracker/extensions.h"
#include "pipe/interface/screen.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using enum gl_extension;

constexpr unsigned vec4_components = 4;

void set_texture_limits(const screen_caps& caps, context_constants& c) {
  // The driver's figure is capped by our own maximum. Viewport and framebuffer sizes are copied
  // from the result below, so they can never exceed the largest 2D texture.
  c.max_texture_size = c.max_rectangle_texture_size = c.max_renderbuffer_size =
      std::min(caps.max_texture_2d_size, MAX_TEXTURE_SIZE);
  c.max_viewport_width = c.max_viewport_height = c.max_framebuffer_width = c.max_framebuffer_height =
      c.max_texture_size;
  c.max_3d_texture_levels = std::min(caps.max_texture_3d_levels, MAX_TEXTURE_LEVELS);
  c.max_cube_texture_levels = std::min(caps.max_texture_cube_levels, MAX_TEXTURE_LEVELS);
  c.max_array_texture_layers = c.max_framebuffer_layers = caps.max_texture_array_layers;
  c.max_texture_megabytes = caps.max_texture_megabytes;
  // A driver that reports 1 still yields 2, the least value that the anisotropy extension allows
  // an implementation to state.
  c.max_texture_max_anisotropy = std::max(2.0f, caps.max_texture_anisotropy);
  c.max_texture_lod_bias = std::min(31.0f, caps.max_texture_lod_bias);
  c.min_program_texel_offset = caps.min_texel_offset;
  c.max_program_texel_offset = caps.max_texel_offset;
  c.min_program_texture_gather_offset = caps.min_texture_gather_offset;
  c.max_program_texture_gather_offset = caps.max_texture_gather_offset;
  c.max_program_texture_gather_components = caps.max_texture_gather_components;
  c.max_sparse_texture_size = caps.max_sparse_texture_size;
  c.max_sparse_3d_texture_size = caps.max_sparse_3d_texture_size;
  c.max_sparse_array_texture_layers = caps.max_sparse_array_texture_layers;
  c.sparse_texture_full_array_cube_mipmaps = caps.sparse_texture_full_array_cube_mipmaps;
  // Float textures that cannot be filtered linearly are to be sampled with nearest filtering
  // instead.
  c.force_float32_tex_nearest = !caps.texture_float_linear;
}

void set_rasterisation_limits(const screen_caps& caps, context_constants& c) {
  constexpr float least_point_size = 0.01f;
  // At least one draw buffer is stated even if the driver reports none. The dual-source count
  // below has no such floor and may be 0.
  c.max_draw_buffers = c.max_color_attachments = std::clamp(caps.max_render_targets, 1u, MAX_DRAW_BUFFERS);
  c.max_dual_source_draw_buffers = std::min(caps.max_dual_source_render_targets, MAX_DRAW_BUFFERS);
  c.subpixel_bits = caps.rasterizer_subpixel_bits;
  c.viewport_subpixel_bits = caps.viewport_subpixel_bits;
  c.max_line_width = std::max(1.0f, caps.max_line_width);
  // The minimum is bounded by the maximum, which must therefore be set first. If a driver reports
  // a maximum of 0.5 and a minimum of 2, both become 1, and the range is never inverted.
  c.min_line_width = std::min(caps.min_line_width, c.max_line_width);
  c.max_line_width_smooth = std::max(1.0f, caps.max_line_width_smooth);
  c.min_line_width_smooth = std::min(caps.min_line_width_smooth, c.max_line_width_smooth);
  c.line_width_granularity = caps.line_width_granularity;
  // Keeps the smallest size above zero: a reported 0 becomes 0.01.
  c.min_point_size = std::max(least_point_size, caps.min_point_size);
  c.max_point_size = std::max(1.0f, caps.max_point_size);
  c.min_point_size_smooth = std::max(least_point_size, caps.min_point_size_smooth);
  c.max_point_size_smooth = std::max(1.0f, caps.max_point_size_smooth);
  c.point_size_granularity = caps.point_size_granularity;
  c.max_window_rectangles = std::min(caps.max_window_rectangles, MAX_WINDOW_RECTANGLES);
  c.max_subpixel_precision_bias_bits = caps.max_conservative_raster_subpixel_precision_bias;
  c.conservative_raster_dilate_range = {caps.min_conservative_raster_dilate, caps.max_conservative_raster_dilate};
  c.conservative_raster_dilate_granularity = caps.conservative_raster_dilate_granularity;
}

void set_vertex_limits(const screen_caps& caps, context_constants& c) {
  // Patches are added whether or not the driver lists them. The shift binds tighter than the `|`,
  // so only that one bit is set.
  c.driver_supported_prim_mask = caps.supported_prim_modes | 1u << VORL_PRIM_PATCHES;
  c.quads_follow_provoking_vertex_convention = caps.quads_follow_provoking_vertex;
  c.primitive_restart_for_patches = caps.primitive_restart_for_patches;
  c.primitive_restart_fixed_index = caps.primitive_restart_fixed_index;
  c.max_vertex_attrib_stride = caps.max_vertex_attrib_stride;
  // Whatever the driver allows, the limit stays within 16 bits: 100000 becomes 65535.
  c.max_vertex_attrib_relative_offset = std::min<unsigned>(caps.max_vertex_element_src_offset, UINT16_MAX);
  c.vertex_buffer_offset_is_int32 = caps.vertex_buffer_negative_offsets;
  c.specialised_vertex_arrays = caps.specialised_vertex_arrays;
  c.immediate_buffer_size = caps.immediate_buffer_size;
  c.max_varying_vectors = std::min(caps.max_varyings, MAX_VARYING);
  // The driver counts vec4 slots and GL counts components, so 30 patch varyings give 120.
  c.max_tess_patch_components = std::min(caps.max_shader_patch_varyings, MAX_VARYING) * vec4_components;
  c.max_geometry_output_vertices = caps.max_geometry_output_vertices;
  c.max_geometry_total_output_components = caps.max_geometry_total_output_components;
  c.max_geometry_shader_invocations = caps.max_geometry_shader_invocations;
  c.max_vertex_streams = std::clamp(caps.max_vertex_streams, 1u, MAX_VERTEX_STREAMS);
  c.max_transform_feedback_buffers = std::min(caps.max_stream_output_buffers, MAX_FEEDBACK_BUFFERS);
  c.max_transform_feedback_separate_components = caps.max_stream_output_separate_components;
  c.max_transform_feedback_interleaved_components = caps.max_stream_output_interleaved_components;
  // Both are needed. A driver with the capability but without acceleration does not get the
  // selection shaders.
  c.hw_accel_select = caps.hardware_gl_select && caps.accelerated;
}

void set_buffer_limits(const screen_caps& caps, context_constants& c) {
  // Rounded down to whole floats, so 65535 becomes 65532. The per-stage limits divide this by the
  // size of a float, which is then exact.
  c.max_uniform_block_size = align_down(caps.max_constant_buffer_size, uint32_t{sizeof(float)});
  c.uniform_buffer_offset_alignment = caps.constant_buffer_offset_alignment;
  c.min_map_buffer_alignment = caps.min_map_buffer_alignment;
  c.sparse_buffer_page_size = caps.sparse_buffer_page_size;
  c.map_unsynchronized_thread_safe = caps.map_unsynchronized_thread_safe;
  c.buffer_sub_data_through_upload = caps.buffer_sub_data_through_upload;
  c.draw_with_mapped_buffers = caps.draw_with_mapped_buffers;
}

void set_compiler_traits(const screen_caps& caps, context_constants& c) {
  c.packed_driver_uniform_storage = caps.packed_uniforms;
  c.has_half_float_packing = caps.pack_half_float;
  c.frag_coord_is_sysval = caps.position_is_system_value;
  c.point_coord_is_sysval = caps.point_coord_is_system_value;
  c.front_facing_is_sysval = caps.face_is_system_value;
  c.tess_levels_as_inputs = caps.tess_levels_as_inputs;
  c.lower_const_arrays_to_uniforms = caps.prefer_immediate_arrays_as_uniforms;
  c.use_std430_as_default_packing = caps.load_constbuf;
  // A point size may be added to shaders only if the driver needs them to write one at all times.
  c.never_add_point_size = caps.point_size != PIPE_POINT_SIZE_SHADER_ALWAYS;
  // Emulation reads the framebuffer from the shader, so it needs framebuffer fetch. It stays off
  // if the hardware has the blend equations itself.
  c.emulate_advanced_blending = caps.max_framebuffer_fetch_targets && !caps.blend_equation_advanced;

  // Indexed by shader stage number, so the entries must stay in the order of the stage enum.
  constexpr GLbitfield stage_bits[] = {GL_VERTEX_SHADER_BIT,          GL_TESS_CONTROL_SHADER_BIT,
                                       GL_TESS_EVALUATION_SHADER_BIT, GL_GEOMETRY_SHADER_BIT,
                                       GL_FRAGMENT_SHADER_BIT,        GL_COMPUTE_SHADER_BIT};
  // The mask drops bits beyond the known stages, which would index past the end of the table.
  for (unsigned stage : set_bits(caps.shader_subgroup_supported_stages & bit_mask(VORL_SHADER_STAGES)))
    c.subgroup_supported_stages |= stage_bits[stage];
  c.subgroup_size = caps.shader_subgroup_size;
  c.subgroup_supported_features = caps.shader_subgroup_supported_features;
  c.subgroup_quad_all_stages = caps.shader_subgroup_quad_all_stages;
}

class stage_query {
 public:
  stage_query(pipe_screen& screen, gl_shader_stage stage) : screen(screen), stage(stage) {}

  unsigned operator()(pipe_shader_cap cap) const {
    // Without compute support, each capability of the compute stage reads as 0 and the driver is
    // not asked. The stage's limits then come out as zero, and the later sums and checks need no
    // special case.
    if (stage == VORL_SHADER_COMPUTE && !screen.caps.compute) return 0;
    return unsigned(screen.get_shader_param(&screen, stage, cap));
  }

  pipe_screen& screen;
  const gl_shader_stage stage;
};

// What variants may add to the stage's uniforms.
unsigned reserved_uniform_components(const screen_caps& caps, gl_shader_stage stage) {
  // Where the driver has no alpha test, the fragment shader does it and needs one vec4 for the
  // reference value.
  if (stage == VORL_SHADER_FRAGMENT) return caps.alpha_test ? 0 : vec4_components;
  if (stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_COMPUTE) return 0;
  // A vec4 for each user clip plane if the driver cannot take clip distances, and one more for the
  // point size unless the rasteriser supplies it. With 8 planes and neither feature that is 32 + 4
  // = 36 components.
  return (caps.max_clip_distances ? 0 : MAX_CLIP_PLANES * vec4_components) +
         (caps.point_size == PIPE_POINT_SIZE_RASTERIZER ? 0 : vec4_components);
}

void set_stage_resource_limits(const stage_query& query, unsigned block_size, stage_limits& limits) {
  constexpr unsigned most_assembly_parameters = 2048;
  // The capability is in bytes: 65536 gives room for 16384 floats.
  const unsigned room = query(PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE) / sizeof(float);
  const unsigned reserved = reserved_uniform_components(query.screen.caps, query.stage);
  // No more than the room itself is subtracted, so a stage without constants gives 0 and does not
  // wrap round to a huge unsigned value.
  limits.max_uniform_components = std::min(room - std::min(room, reserved), MAX_UNIFORM_COMPONENTS);
  limits.max_parameters = std::min(limits.max_uniform_components / vec4_components, most_assembly_parameters);
  limits.max_local_params = std::min(limits.max_parameters, MAX_PROGRAM_LOCAL_PARAMS);
  limits.max_env_params = std::min(limits.max_parameters, MAX_PROGRAM_ENV_PARAMS);
  // Constant buffer 0 holds the default uniforms, so one is taken off: 16 buffers leave 15 blocks.
  // The lower bound of 1 makes a report of 0 come out as 0 blocks instead of wrapping.
  limits.max_uniform_blocks = std::clamp(query(PIPE_SHADER_CAP_MAX_CONST_BUFFERS), 1u, MAX_UNIFORM_BUFFERS + 1) - 1;
  // Widened to 64 bits before the multiplication, as blocks may be very large. With 15 blocks of
  // 65536 bytes and 16384 default components, the sum is 15 * 16384 + 16384 = 262144.
  limits.max_combined_uniform_components =
      uint64_t{limits.max_uniform_blocks} * (block_size / sizeof(float)) + limits.max_uniform_components;
  limits.max_texture_image_units = std::min(query(PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS), MAX_SAMPLERS);
  limits.max_image_uniforms = std::min(query(PIPE_SHADER_CAP_MAX_SHADER_IMAGES), MAX_IMAGE_UNIFORMS);

  limits.max_shader_storage_blocks = query(PIPE_SHADER_CAP_MAX_SHADER_BUFFERS);
  limits.max_atomic_counters = query(PIPE_SHADER_CAP_MAX_HW_ATOMIC_COUNTERS);
  limits.max_atomic_buffers = query(PIPE_SHADER_CAP_MAX_HW_ATOMIC_COUNTER_BUFFERS);
  // Hardware counters are used as reported. With neither counters nor storage buffers, both atomic
  // limits are left as the driver gave them.
  if (limits.max_atomic_counters || !limits.max_shader_storage_blocks) return;
  // Counters are then kept in storage buffers, and take half of them.
  limits.max_atomic_counters = MAX_ATOMIC_COUNTERS;
  // Halved before the subtraction below, so an odd one goes to the storage blocks: 15 buffers
  // become 7 for counters and 8 for blocks.
  limits.max_atomic_buffers = limits.max_shader_storage_blocks / 2;
  limits.max_shader_storage_blocks -= limits.max_atomic_buffers;
}

void set_stage_code_limits(const stage_query& query, stage_limits& limits) {
  limits.max_instructions = query(PIPE_SHADER_CAP_MAX_INSTRUCTIONS);
  limits.max_alu_instructions = query(PIPE_SHADER_CAP_MAX_ALU_INSTRUCTIONS);
  limits.max_tex_instructions = query(PIPE_SHADER_CAP_MAX_TEX_INSTRUCTIONS);
  limits.max_tex_indirections = query(PIPE_SHADER_CAP_MAX_TEX_INDIRECTIONS);
  limits.max_temps = query(PIPE_SHADER_CAP_MAX_TEMPS);
  limits.max_attribs = query(PIPE_SHADER_CAP_MAX_INPUTS);
  // Taken from `max_attribs` before the vertex stage's cap below, which bounds only the
  // attributes. With 32 inputs this is 128 components, if MAX_VARYING allows as many.
  limits.max_input_components = std::min(limits.max_attribs, MAX_VARYING) * vec4_components;
  limits.max_output_components = std::min(query(PIPE_SHADER_CAP_MAX_OUTPUTS), MAX_VARYING) * vec4_components;
  if (query.stage == VORL_SHADER_VERTEX) limits.max_attribs = std::min(limits.max_attribs, MAX_VERTEX_GENERIC_ATTRIBS);

  // The order matters, as later lines overwrite earlier ones: 32-bit integers set all three
  // precisions, then 16-bit ones narrow low and medium and leave high alone. A triple holds the
  // log2 of the range's two ends and the bits of precision.
  if (query(PIPE_SHADER_CAP_INTEGERS)) limits.low_int = limits.medium_int = limits.high_int = {31, 30, 0};
  if (query(PIPE_SHADER_CAP_INT16)) limits.low_int = limits.medium_int = {15, 14, 0};
  if (query(PIPE_SHADER_CAP_FP16)) limits.low_float = limits.medium_float = {15, 15, 10};
}

void set_compiler_options(const stage_query& query, stage_compiler_options& options) {
  // Static because the options keep a pointer to it after this function returns.
  static constexpr nir_shader_compiler_options default_nir_options;
  pipe_screen& screen = query.screen;
  if (screen.get_compiler_options)
    options.nir_options = screen.get_compiler_options(&screen, PIPE_SHADER_IR_NIR, query.stage);
  // The hook is optional and may also return null. After this line the pointer is always set.
  if (!options.nir_options) options.nir_options = &default_nir_options;

  options.max_if_depth = query(PIPE_SHADER_CAP_MAX_CONTROL_FLOW_DEPTH);
  // These four are negated capabilities: a driver that answers 0 gets the construct lowered by the
  // compiler.
  options.lower_continue_statements = !query(PIPE_SHADER_CAP_CONT_SUPPORTED);
  options.lower_indirect_temporaries = !query(PIPE_SHADER_CAP_INDIRECT_TEMP_ADDR);
  options.lower_indirect_uniforms = !query(PIPE_SHADER_CAP_INDIRECT_CONST_ADDR);
  options.lower_subroutines = !query(PIPE_SHADER_CAP_SUBROUTINES);
  options.lower_precision_float16 = query(PIPE_SHADER_CAP_FP16);
  options.lower_precision_derivatives = query(PIPE_SHADER_CAP_FP16_DERIVATIVES);
  options.lower_precision_int16 = query(PIPE_SHADER_CAP_INT16);
  options.lower_precision_constants = query(PIPE_SHADER_CAP_GLSL_16BIT_CONSTS);
  options.lower_precision_float16_uniforms = query(PIPE_SHADER_CAP_FP16_CONST_BUFFERS);
  // If the shader itself transforms the position or clamps the point size, transform feedback must
  // still capture the value from before that, so these outputs are copied for it.
  if (query.stage == VORL_SHADER_VERTEX || query.stage == VORL_SHADER_GEOMETRY)
    options.xfb_copied_builtin_outputs = (screen.caps.viewport_transform_in_shader ? slot_bit(VARYING_SLOT_POS) : 0) |
                                         (screen.caps.point_size_clamped_in_shader ? slot_bit(VARYING_SLOT_PSIZ) : 0);
}

// Adds up the stages before compute, so it relies on compute coming after the graphics stages in
// the enum.
unsigned sum_of_graphics_stages(const context_constants& c, unsigned stage_limits::* limit) {
  return std::accumulate(c.stage.begin(), c.stage.begin() + VORL_SHADER_COMPUTE, 0u,
                         [&](unsigned sum, const stage_limits& stage) { return sum + stage.*limit; });
}

void set_combined_limits(const screen_caps& caps, context_constants& c) {
  const stage_limits &fragment = c.stage[VORL_SHADER_FRAGMENT], &compute = c.stage[VORL_SHADER_COMPUTE];
  // Counts compute on top of the graphics stages, for binding points that both kinds of program
  // share in one context.
  const auto sum = [&](unsigned stage_limits::* limit) { return sum_of_graphics_stages(c, limit) + compute.*limit; };
  const auto in_one_program = [&](unsigned given, unsigned stage_limits::* limit, unsigned most) {
    // A program has either graphics stages or compute, never both, so the larger of the two
    // counts. Five graphics stages with 8 each against 8 for compute give 40, not 48. A nonzero
    // figure from the driver replaces this, and the cap applies either way.
    return std::min(given ? given : std::max(sum_of_graphics_stages(c, limit), compute.*limit), most);
  };

  c.max_combined_texture_image_units =
      std::min(sum(&stage_limits::max_texture_image_units), MAX_COMBINED_TEXTURE_IMAGE_UNITS);
  c.max_texture_coord_units = c.max_texture_units = std::min(fragment.max_texture_image_units, MAX_TEXTURE_COORD_UNITS);
  c.max_uniform_locations = sum_of_graphics_stages(c, &stage_limits::max_uniform_components);
  c.max_combined_uniform_blocks = c.max_uniform_buffer_bindings = sum(&stage_limits::max_uniform_blocks);

  c.max_atomic_buffer_bindings = std::max(fragment.max_atomic_buffers, compute.max_atomic_buffers);
  // A size in bytes, derived from the number of counters that the larger of the two stages can
  // use.
  c.max_atomic_buffer_size = std::max(fragment.max_atomic_counters, compute.max_atomic_counters) * ATOMIC_COUNTER_SIZE;
  c.max_combined_atomic_buffers = in_one_program(caps.max_combined_hw_atomic_counter_buffers,
                                                 &stage_limits::max_atomic_buffers, MAX_COMBINED_ATOMIC_BUFFERS);
  c.max_combined_atomic_counters =
      caps.max_combined_hw_atomic_counters ? caps.max_combined_hw_atomic_counters : MAX_ATOMIC_COUNTERS;

  // An alignment of 0 stands for no storage buffers. These limits then keep their earlier values,
  // and the extension stays off by the same test in `st_init_limits`.
  if (caps.shader_buffer_offset_alignment) {
    c.shader_storage_buffer_offset_alignment = caps.shader_buffer_offset_alignment;
    c.max_combined_shader_storage_blocks = c.max_shader_storage_buffer_bindings =
        in_one_program(caps.max_combined_shader_buffers, &stage_limits::max_shader_storage_blocks,
                       MAX_COMBINED_SHADER_STORAGE_BUFFERS);
    c.max_shader_storage_block_size = caps.max_shader_buffer_size;
  }

  c.max_image_units = MAX_IMAGE_UNITS;
  c.max_combined_image_uniforms = sum(&stage_limits::max_image_uniforms);
  c.max_combined_shader_output_resources =
      c.max_draw_buffers + c.max_combined_shader_storage_blocks + c.max_combined_image_uniforms;
  // The driver's total can only lower the sum, and 0 means that it states none.
  if (const unsigned given = caps.max_combined_shader_output_resources)
    c.max_combined_shader_output_resources = std::min(c.max_combined_shader_output_resources, given);
}

bool has_uniform_buffers(const context_constants& c) {
  constexpr unsigned least_block_size = 16384, least_blocks = 12;
  // Blocks must be large enough, and each stage that can run code must index uniforms without
  // lowering and have enough blocks. As one buffer was taken off for the default uniforms, 12
  // blocks need 13 constant buffers.
  return c.max_uniform_block_size >= least_block_size &&
         std::ranges::all_of(gl_shader_stages, [&](gl_shader_stage stage) {
           // A stage with no instructions is absent, such as compute on a driver without it, and
           // does not hold the extension back.
           return !c.stage[stage].max_instructions || (!c.compiler_options[stage].lower_indirect_uniforms &&
                                                       c.stage[stage].max_uniform_blocks >= least_blocks);
         });
}

}  // namespace

// The order is fixed by what reads what: the stage loop uses the uniform block size from the
// buffer limits, the combined limits add up the stages and use the draw buffers, and the
// extensions at the end are decided from the finished limits.
void st_init_limits(pipe_screen& screen, context_constants& constants, context_extensions& extensions, gl_api api) {
  const screen_caps& caps = screen.caps;
  set_texture_limits(caps, constants);
  set_rasterisation_limits(caps, constants);
  set_vertex_limits(caps, constants);
  set_buffer_limits(caps, constants);
  set_compiler_traits(caps, constants);
  for (gl_shader_stage stage : gl_shader_stages) {
    const stage_query query(screen, stage);
    set_stage_code_limits(query, constants.stage[stage]);
    set_stage_resource_limits(query, constants.max_uniform_block_size, constants.stage[stage]);
    set_compiler_options(query, constants.compiler_options[stage]);
  }
  set_combined_limits(caps, constants);

  // Bitmaps go into a red texture only if the driver can sample that format.
  constants.bitmap_uses_red =
      screen.is_format_supported(&screen, PIPE_FORMAT_R8_UNORM, PIPE_TEXTURE_2D, 0, 0, PIPE_BIND_SAMPLER_VIEW);
  // A program binary format is offered only if the driver has the hook and it returns a cache.
  if (screen.get_disk_shader_cache && screen.get_disk_shader_cache(&screen)) constants.num_program_binary_formats = 1;
  if (caps.gl_spirv && is_desktop(api)) constants.num_shader_binary_formats = 1;

  const stage_limits& fragment = constants.stage[VORL_SHADER_FRAGMENT];
  // Adds to what was set before, while the extensions below are overwritten.
  extensions[OES_texture_3D] |= constants.max_3d_texture_levels != 0;
  extensions[ARB_uniform_buffer_object] = has_uniform_buffers(constants);
  // The count turns into a flag: any atomic buffer in the fragment stage, from hardware or split
  // off from storage buffers, switches both on.
  extensions[ARB_shader_atomic_counters] = extensions[ARB_shader_atomic_counter_ops] = fragment.max_atomic_buffers;
  // Tests the blocks left after atomic counters took their half, not the number that the driver
  // reported.
  extensions[ARB_shader_storage_buffer_object] =
      caps.shader_buffer_offset_alignment && fragment.max_shader_storage_blocks;
  extensions[ARB_shader_image_load_store] = extensions[ARB_shader_image_size] =
      caps.image_store_formatted && fragment.max_image_uniforms;
}

}  // namespace brelind
