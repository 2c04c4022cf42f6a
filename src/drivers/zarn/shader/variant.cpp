// One variant of a zarn shader: the NIR copy made for this compile gets the lowerings that its key asks for, the
// optimisation loop and the back end. The copy is consumed.
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/discard_if.h"
#include "compiler/nir/lower/fixed_function/clip_halfz.h"
#include "compiler/nir/lower/fixed_function/fragcolor.h"
#include "compiler/nir/lower/fixed_function/points.h"
#include "compiler/nir/lower/io/io_bases.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/opt/memory/inline_uniforms.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/types/glsl_type_layout.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/passes.h"
#include "drivers/zarn/shader/shader_key.h"
#include "util/memory/tree_alloc.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned fragment_draw_buffers = 8;
// Past this many SSA values after inlining, a shader stops being specialised on its uniforms.
constexpr unsigned max_inlined_ssa_values = 1500;
constexpr unsigned inline_count_mask = 0xf;

// Outputs at `location` become temporaries that nothing reads.
void drop_outputs_at(nir_shader* nir, int location) {
  bool any = false;
  for (nir_variable& var : nir->variables_of(nir_var_shader_out))
    if (var.data.location == location) {
      var.data.mode = nir_var_shader_temp;
      any = true;
    }
  if (!any) return;
  nir_fixup_deref_modes(nir);
  nir_pass(nir, nir_remove_dead_variables, nir_var_shader_temp, nullptr);
}

// The colour outputs of slots that the key says hold no buffer reach no attachment; the second colour of dual-source
// blending is the first buffer's.
void drop_outputs_of_missing_buffers(nir_shader* nir, const zarn_fs_key& key) {
  for (unsigned buffer = 0; buffer < fragment_draw_buffers; ++buffer) {
    const int location = int(FRAG_RESULT_DATA0 + buffer);
    if ((key.bound_buffers & (1u << buffer)) || (location == FRAG_RESULT_DATA1 && key.dual_source_blend)) continue;
    if (!(nir->info.outputs_written & bit64(location))) continue;
    drop_outputs_at(nir, location);
    nir->info.outputs_written &= ~bit64(location);
  }
}

// The second colour of dual-source blending is output 0 with index 1 in Vulkan.
void move_dual_source_output(nir_shader* nir) {
  for (nir_variable& var : nir->variables_of(nir_var_shader_out))
    if (var.data.location == FRAG_RESULT_DATA1) {
      var.data.location = FRAG_RESULT_DATA0;
      var.data.index = 1;
    }
}

// Whether a geometry shader's outputs leave room for one more component within the device's limits, which count the
// built-ins as well, once for each vertex that it may emit in the total.
bool geometry_output_fits(const zarn_screen& screen, const nir_shader* nir) {
  unsigned components = 1;
  for (const nir_variable& var : nir->variables_of(nir_var_shader_out))
    components += glsl_type_component_slots(var.type);
  const VkPhysicalDeviceLimits& limits = screen.info.props.limits;
  return components <= limits.maxGeometryOutputComponents &&
         components * nir->info.gs.vertices_out <= limits.maxGeometryTotalOutputComponents;
}

// A tessellation or geometry shader that feeds the rasteriser points gives their size, where the device takes sizes
// from those stages and, without VK_KHR_maintenance5, has no default for them; GL's size is then 1. An evaluation
// shader's output limit counts the components at locations, which a built-in does not take, so it always has room
// for the size. A geometry shader whose outputs already fill the device's limits, which count the built-ins there,
// is left without one, which no limit allows.
void write_unit_point_size(const zarn_screen& screen, nir_shader* nir) {
  const shader_info& info = nir->info;
  const bool geometry = info.stage == VORL_SHADER_GEOMETRY;
  const bool points = geometry ? info.gs.output_primitive == VORL_PRIM_POINTS : info.tess.point_mode;
  if (!points || (info.outputs_written & bit64(VARYING_SLOT_PSIZ)) ||
      !screen.info.feats.features.shaderTessellationAndGeometryPointSize || screen.info.have_KHR_maintenance5)
    return;
  for (const nir_variable& var : nir->variables_of(nir_var_shader_out))
    if (var.data.location == VARYING_SLOT_PSIZ) return;
  if (geometry && !geometry_output_fits(screen, nir)) return;
  nir_variable* size = nir_variable_create_at_location(nir, nir_var_shader_out, VARYING_SLOT_PSIZ, glsl_float_type);
  size->name = tree_strdup(size, "gl_PointSize");
  nir_function_impl* impl = nir_entrypoint_impl(nir);
  if (geometry) {
    for (nir_intrinsic_instr& intr : impl->each<nir_intrinsic_instr>())
      if (intr.intrinsic == nir_intrinsic_emit_vertex || intr.intrinsic == nir_intrinsic_emit_vertex_with_counter) {
        nir_builder b(nir_before_instr(&intr));
        b.store(size, b.imm_float(1));
      }
  } else {
    nir_builder b(impl);
    b.store(size, b.imm_float(1));
  }
  nir_metadata_preserve(impl, nir_metadata_control_flow);
  nir->info.outputs_written |= bit64(VARYING_SLOT_PSIZ);
}

// Texture-coordinate inputs that no earlier stage writes read zero.
void zero_unwritten_texcoords(nir_shader* nir) {
  for (nir_variable& var : removable(nir->variables)) {
    if (var.data.mode != nir_var_shader_in) continue;
    if (var.data.location < VARYING_SLOT_TEX0 || var.data.location > VARYING_SLOT_TEX7) continue;
    if (var.data.driver_location != ~0u) continue;
    zarn_zero_input_reads(nir, var);
    var.data.mode = nir_var_shader_temp;
    nir_fixup_deref_modes(nir);
    nir_pass(nir, nir_remove_dead_variables, nir_var_shader_temp, nullptr);
  }
}

// Untyped colour outputs carry their buffer's bits in float variables; Vulkan takes an attachment's value from an
// output of its own numeric type, so each output to an integer buffer is declared with that type.
void type_integer_outputs(nir_shader* nir, const zarn_fs_key& fs) {
  bool any = false;
  for (nir_variable& var : nir->variables_of(nir_var_shader_out)) {
    if (var.data.location < FRAG_RESULT_DATA0 || !glsl_type_is_vector_or_scalar(var.type) ||
        var.type->base_type != GLSL_TYPE_FLOAT)
      continue;
    const unsigned buffer = unsigned(var.data.location - FRAG_RESULT_DATA0);
    if (buffer >= fragment_draw_buffers) continue;
    const glsl_base_type base = fs.sint_outputs & (1u << buffer)   ? GLSL_TYPE_INT
                                : fs.uint_outputs & (1u << buffer) ? GLSL_TYPE_UINT
                                                                   : GLSL_TYPE_FLOAT;
    if (base == GLSL_TYPE_FLOAT) continue;
    var.type = glsl_vector_type(base, var.type->vector_elements);
    any = true;
  }
  if (any) nir_fixup_deref_types(nir);
}

// Samplers of a stage start at binding 32 times its number; compute has the first ones.
uint32_t sampler_base_binding(gl_shader_stage stage) {
  return stage == VORL_SHADER_COMPUTE || stage == VORL_SHADER_KERNEL ? 0 : uint32_t(stage) * 32;
}

void fragment_lowerings(nir_shader* nir, const zarn_shader& zs, const zarn_shader_key& key,
                        const zarn_zs_swizzle_key* swizzles) {
  const zarn_fs_key& fs = key.key.fs;
  // Smooth lines take their coverage, stipple included, from the smooth-line geometry shader's line coordinate;
  // other stippled lines get their sample mask.
  if (fs.smooth_lines)
    nir_pass(nir, zarn_lower_smooth_lines_fs, bool(fs.stipple_lines));
  else if (fs.stipple_lines)
    nir_pass(nir, zarn_lower_line_stipple_fs);
  if (fs.smooth_points) {
    nir_pass(nir, nir_lower_point_smooth, false);
    // SPIR-V has only the unconditional discards.
    nir_pass(nir, nir_lower_discard_if, nir_lower_demote_if_to_branch | nir_lower_terminate_if_to_branch);
    nir->info.fs.uses_discard = true;
  }
  if (fs.guard_texel_fetch) nir_pass(nir, zarn_guard_texel_fetch);
  const bool writes_sample_mask = zs.info.outputs_written & bit64(FRAG_RESULT_SAMPLE_MASK);
  if (!fs.multisampled && (zs.info.fs.uses_sample_qualifier || writes_sample_mask)) {
    drop_outputs_at(nir, FRAG_RESULT_SAMPLE_MASK);
    nir_pass(nir, zarn_sample_interp_to_load);
  }
  if (fs.dual_source_blend && (nir->info.outputs_written & bit64(FRAG_RESULT_DATA1))) move_dual_source_output(nir);
  if (fs.point_sprite_coord_mask)
    nir_pass(nir, nir_lower_texcoord_replace, uint32_t(fs.point_sprite_coord_mask), true, false);
  if (fs.flip_point_coord_y && nir->info.system_values_read.test(SYSTEM_VALUE_POINT_COORD))
    nir_pass(nir, zarn_flip_point_coord);
  if (fs.untyped_integer_outputs && zs.info.fs.untyped_color_outputs) type_integer_outputs(nir, fs);
  if (fs.per_sample_inputs || fs.fbfetch_multisampled) {
    for (nir_variable& var : nir->variables_of(nir_var_shader_in)) var.data.sample = true;
    nir->info.fs.uses_sample_qualifier = true;
    nir->info.fs.uses_sample_shading = true;
  }
  if (zs.spirv_info.legacy_shadow_mask && !key.zs_swizzle_in_shader)
    nir_pass(nir, zarn_lower_zs_swizzle,
             zarn_zs_swizzle_lowering{.shadow_only = true,
                                      .base_binding = sampler_base_binding(VORL_SHADER_FRAGMENT),
                                      .table = fs.shadow_swizzle_data ? swizzles : nullptr});
  if (nir->info.fs.uses_fbfetch_output) {
    nir_pass(nir, zarn_lower_fbfetch, bool(fs.fbfetch_multisampled));
    // The fetches read the input attachment now. A fetched output that the shader also writes stays an ordinary
    // output; one that was only fetched has nothing left that names it.
    for (nir_variable& var : nir->variables_of(nir_var_shader_out)) var.data.fb_fetch_output = false;
    nir_pass(nir, nir_remove_dead_variables, nir_var_shader_out, nullptr);
  }
  zero_unwritten_texcoords(nir);
}

// The emulations of what a screen without optimal keys may lack.
void vertex_stage_emulations(nir_shader* nir, const zarn_shader_key& key) {
  if (nir->info.stage == VORL_SHADER_VERTEX) {
    const zarn_vs_key& vs = key.key.vs;
    uint32_t split = 0, first_full = 0;
    switch (vs.split_mask_width) {
      case 1: split = vs.u8.split_attribs, first_full = vs.u8.split_attribs_first_full; break;
      case 2: split = vs.u16.split_attribs, first_full = vs.u16.split_attribs_first_full; break;
      case 4: split = vs.u32.split_attribs, first_full = vs.u32.split_attribs_first_full; break;
      default: break;
    }
    if (split | first_full) nir_pass(nir, zarn_split_vertex_attributes, split, first_full);
  }
  if (nir->info.stage != VORL_SHADER_GEOMETRY) return;
  const zarn_gs_key& gs = key.key.gs;
  if (gs.stipple_lines) {
    nir_pass(nir, zarn_lower_line_stipple_gs, bool(gs.rectangular_lines));
    nir_pass(nir, nir_lower_var_copies);
  }
  if (gs.smooth_lines) {
    nir_pass(nir, zarn_lower_smooth_lines_gs);
    nir_pass(nir, nir_lower_var_copies);
  }
  if (gs.points_to_quads) nir_pass(nir, zarn_lower_points_to_quads_gs);
  if (gs.provoking_vertex_mode) nir_pass(nir, zarn_lower_provoking_vertex_gs, unsigned(gs.provoking_vertex_mode));
}

unsigned ssa_values(nir_shader* nir) {
  unsigned count = 0;
  for (nir_instr& instr : nir_entrypoint_impl(nir)->each<nir_instr>())
    nir_foreach_def(&instr, [&](nir_def&) { count++; });
  return count;
}

}  // namespace

void zarn_shader_lower_variant(zarn_screen* screen, zarn_shader* zs, nir_shader* nir, const zarn_shader_key* key,
                               const void* extra_data) {
  const auto* swizzles = static_cast<const zarn_zs_swizzle_key*>(extra_data);
  const gl_shader_stage stage = nir->info.stage;
  const zarn_fs_key* fs_key = key && stage == VORL_SHADER_FRAGMENT ? &key->key.fs : nullptr;
  const unsigned keyed_buffers = fs_key ? fs_key->fragcolor_buffers : 0;
  if (keyed_buffers == zarn_fragcolor_to_no_buffer)
    drop_outputs_at(nir, FRAG_RESULT_COLOR);
  else
    nir_pass(nir, nir_lower_fragcolor,
             zs->info.fs.color_is_dual_source ? 1u
             : keyed_buffers                  ? keyed_buffers
                                              : fragment_draw_buffers);
  if (keyed_buffers) drop_outputs_of_missing_buffers(nir, *fs_key);

  bool inlined = false;
  if (key) {
    if (key->flags & ZARN_SHADER_KEY_INLINE_UNIFORMS) {
      const unsigned count = nir->info.num_inlinable_uniforms & inline_count_mask;
      nir_pass(nir, nir_inline_uniform_values, std::span<const uint32_t>(key->inline_uniform_values, count),
               std::span<const uint16_t>(nir->info.inlinable_uniform_dw_offsets.data(), count));
      inlined = true;
    }
    if (!screen->optimal_keys) vertex_stage_emulations(nir, *key);
    switch (stage) {
      case VORL_SHADER_VERTEX:
      case VORL_SHADER_TESS_EVAL:
      case VORL_SHADER_GEOMETRY: {
        const zarn_vs_flags flags = stage == VORL_SHADER_GEOMETRY ? key->key.gs.flags : key->key.vs.flags;
        if (flags.is_last_vertex_stage) {
          if (stage != VORL_SHADER_VERTEX) write_unit_point_size(*screen, nir);
          if (screen->driver_workarounds.near_zero_w_quirk) nir_pass(nir, zarn_raise_near_zero_w);
          if (!flags.clip_depth_zero_one && !screen->info.have_EXT_depth_clip_control)
            nir_pass(nir, nir_lower_clip_halfz);
          if (flags.unlayered_framebuffer) {
            drop_outputs_at(nir, VARYING_SLOT_LAYER);
            nir->info.outputs_written &= ~bit64(VARYING_SLOT_LAYER);
          }
        } else {
          // Only the last vertex stage feeds transform feedback.
          nir->xfb_info = nullptr;
        }
        // The draw pushes the index whenever its commands cannot give it, whatever stages follow.
        if (flags.draw_id_push_constant && stage == VORL_SHADER_VERTEX &&
            nir->info.system_values_read.test(SYSTEM_VALUE_DRAW_ID))
          nir_pass(nir, zarn_draw_id_from_push_constant);
        if (flags.guard_texel_fetch) nir_pass(nir, zarn_guard_texel_fetch);
        break;
      }
      case VORL_SHADER_FRAGMENT: fragment_lowerings(nir, *zs, *key, swizzles); break;
      case VORL_SHADER_COMPUTE:
        if (key->key.cs.guard_texel_fetch) nir_pass(nir, zarn_guard_texel_fetch);
        break;
      default: break;
    }
    if (key->zs_swizzle_in_shader)
      nir_pass(nir, zarn_lower_zs_swizzle,
               zarn_zs_swizzle_lowering{.base_binding = sampler_base_binding(stage), .table = swizzles});
    // Before cubes become arrays, which turns the lookups that this adds too.
    if (key->half_lod_magnification_mask)
      nir_pass(nir, zarn_lower_half_lod_magnification, key->half_lod_magnification_mask, stage == VORL_SHADER_FRAGMENT);
    if (key->cube_as_array_mask) nir_pass(nir, zarn_lower_cube_to_array, key->cube_as_array_mask);
    if (const zarn_image_formats_key& images = key->image_formats; images.stores | images.loads)
      nir_pass(nir, zarn_declare_image_formats, images.stores | images.loads,
               std::span<const uint16_t>(images.formats));
  }

  // What creation left for after inlining is done here, for every variant.
  if (zs->needs_inlining) zarn_lower_buffer_access(*screen, *zs, nir);
  zarn_optimize_nir(nir, zs, true);
  if (inlined) {
    nir_pass(nir, nir_io_fold_const_offset_into_base, nir_var_shader_in | nir_var_shader_out);
    if (ssa_values(nir) > max_inlined_ssa_values) zs->can_inline = false;
  }
  if (nir_pass(nir, zarn_lower_sparse)) zarn_optimize_nir(nir, zs, false);
}

zarn_shader_object zarn_shader_compile_variant(zarn_screen* screen, bool can_use_shader_object, zarn_shader* zs,
                                               nir_shader* nir, const zarn_shader_key* key, const void* extra_data,
                                               zarn_gfx_program* program) {
  zarn_shader_lower_variant(screen, zs, nir, key, extra_data);
  zarn_shader_object result = zarn_compile_nir_to_vk(screen, zs, nir, can_use_shader_object, program);
  tree_free(nir);
  return result;
}

}  // namespace brelind
