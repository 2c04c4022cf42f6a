/*
 * Decides whether the result of one instruction may differ between invocations, given a test for
 * its sources. nir_instr_is_divergent binds the shader's stage and options into a `rules` object
 * and sends intrinsics, texture operations and some derefs to their own methods; other
 * instructions are divergent if a source is. The intrinsic method handles what depends on
 * operands, stage or options and passes the rest to system_value, whose default is divergent, so
 * an unlisted opcode gets the conservative answer. No marks are stored here, and phis are left to
 * the caller, which knows the control flow around them.
 */
#include "compiler/nir/analysis/divergence_rules.h"

namespace brelind {
namespace {

// Storage that the invocations have in common. A variable of these modes is convergent in itself;
// what a load from it gives still depends on its indices and on may_tear.
constexpr nir_variable_mode shared_by_all_invocations = nir_var_uniform | nir_var_image | nir_var_mem_ubo |
                                                        nir_var_mem_ssbo | nir_var_mem_task_payload |
                                                        nir_var_mem_shared | nir_var_mem_global;

struct rules {
  const nir_function_impl& impl;
  const gl_shader_stage stage;
  const uint32_t options;
  nir_divergence_test is_divergent;

  // An unset option means the worst case: without that promise from the back end, a subgroup may
  // hold several primitives.
  bool mixes_primitives() const { return !(options & nir_divergence_one_primitive_per_subgroup); }
  bool mixes_patches() const {
    // Tessellation control has its own promise; any other stage that asks is judged by the one for
    // evaluation.
    return !(options & (stage == VORL_SHADER_TESS_CTRL ? nir_divergence_one_tcs_patch_per_subgroup
                                                       : nir_divergence_one_tes_patch_per_subgroup));
  }
  bool may_tear(const nir_intrinsic_instr& load) const {
    // With the option, two invocations that load from one address may see it before and after a
    // write, so equal addresses do not prove equal results. An access flag that rules out writes
    // lifts this; a load that has no access flags gets no such relief.
    return (options & nir_divergence_uniform_loads_may_tear) &&
           !(load.has_access() && (load.access() & ACCESS_NON_WRITEABLE));
  }
  bool any(std::span<const nir_src> srcs) const { return std::ranges::any_of(srcs, is_divergent); }

  // A resource index has to be uniform unless the access says that it is not.
  bool resource_access(const nir_intrinsic_instr& instr) const {
    // Here src[0] is the resource. With a divergent block index and a convergent offset this is
    // false unless the access has the non-uniform bit; a divergent offset counts either way.
    return ((instr.access() & ACCESS_NON_UNIFORM) && is_divergent(instr.src[0])) || any(instr.src.subspan(1));
  }

  bool system_value(nir_intrinsic_op op) const {
    // clang-format off
    switch (op) {
      // The opcodes in this long list are convergent whatever the stage and options. One that
      // varies in some stage, or under some option, needs a case of its own further down.
      case nir_intrinsic_load_base_global_invocation_id: case nir_intrinsic_load_base_instance:
      case nir_intrinsic_load_base_vertex: case nir_intrinsic_load_base_workgroup_id:
      case nir_intrinsic_load_constant_base_ptr: case nir_intrinsic_load_draw_id: case nir_intrinsic_load_first_vertex:
      // The vertices of a primitive belong to one instance, so the instance id is convergent. The
      // vertex id is not listed and takes the default.
      case nir_intrinsic_load_instance_id: case nir_intrinsic_load_is_indexed_draw:
      case nir_intrinsic_load_num_subgroups: case nir_intrinsic_load_num_workgroups:
      case nir_intrinsic_load_patch_vertices_in: case nir_intrinsic_load_push_constant:
      case nir_intrinsic_load_push_constant_zarn: case nir_intrinsic_load_subgroup_size:
      case nir_intrinsic_load_tess_level_inner_default: case nir_intrinsic_load_tess_level_outer_default:
      case nir_intrinsic_load_user_clip_plane: case nir_intrinsic_load_user_data_amd:
      case nir_intrinsic_load_work_dim: case nir_intrinsic_load_workgroup_size:
      case nir_intrinsic_load_viewport_scale: case nir_intrinsic_load_viewport_offset:
      case nir_intrinsic_load_viewport_x_scale: case nir_intrinsic_load_viewport_y_scale:
      case nir_intrinsic_load_viewport_z_scale: case nir_intrinsic_load_viewport_x_offset:
      case nir_intrinsic_load_viewport_y_offset: case nir_intrinsic_load_viewport_z_offset:
      case nir_intrinsic_load_blend_const_color_r_float: case nir_intrinsic_load_blend_const_color_g_float:
      case nir_intrinsic_load_blend_const_color_b_float: case nir_intrinsic_load_blend_const_color_a_float:
      case nir_intrinsic_load_blend_const_color_rgba: case nir_intrinsic_load_blend_const_color_rgba8888_unorm:
      case nir_intrinsic_load_blend_const_color_aaaa8888_unorm: case nir_intrinsic_load_line_width:
      case nir_intrinsic_load_aa_line_width: case nir_intrinsic_load_poly_line_smooth_enabled:
      case nir_intrinsic_load_num_vertices: case nir_intrinsic_load_xfb_address: case nir_intrinsic_load_preamble:
      case nir_intrinsic_load_printf_buffer_address: case nir_intrinsic_load_printf_buffer_size:
      case nir_intrinsic_load_printf_base_identifier: case nir_intrinsic_load_ray_launch_size:
      case nir_intrinsic_cmat_length:
      // The back ends' driver arguments, rings and descriptors, and their loads of uniform blocks.
      case nir_intrinsic_load_alpha_reference_amd: case nir_intrinsic_load_barycentric_optimize_amd:
      case nir_intrinsic_load_btd_global_arg_addr_intel: case nir_intrinsic_load_btd_local_arg_addr_intel:
      case nir_intrinsic_load_btd_shader_type_intel: case nir_intrinsic_load_clamp_vertex_color_amd:
      case nir_intrinsic_load_clip_half_line_width_amd: case nir_intrinsic_load_cull_any_enabled_amd:
      case nir_intrinsic_load_cull_back_face_enabled_amd: case nir_intrinsic_load_cull_ccw_amd:
      case nir_intrinsic_load_cull_front_face_enabled_amd:
      case nir_intrinsic_load_cull_line_viewport_xy_scale_and_offset_amd:
      case nir_intrinsic_load_cull_small_line_precision_amd: case nir_intrinsic_load_cull_small_lines_enabled_amd:
      case nir_intrinsic_load_cull_small_triangle_precision_amd:
      case nir_intrinsic_load_cull_small_triangles_enabled_amd:
      case nir_intrinsic_load_cull_triangle_viewport_xy_scale_and_offset_amd:
      case nir_intrinsic_load_debug_log_desc_amd: case nir_intrinsic_load_esgs_vertex_stride_amd:
      case nir_intrinsic_load_fbfetch_image_desc_amd: case nir_intrinsic_load_fbfetch_image_fmask_desc_amd:
      case nir_intrinsic_load_force_vrs_rates_amd: case nir_intrinsic_load_global_constant_uniform_block_intel:
      case nir_intrinsic_load_gs_wave_id_amd: case nir_intrinsic_load_hs_out_patch_data_offset_amd:
      case nir_intrinsic_load_inline_data_intel: case nir_intrinsic_load_lds_ngg_gs_out_vertex_base_amd:
      case nir_intrinsic_load_lds_ngg_scratch_base_amd: case nir_intrinsic_load_lshs_vertex_stride_amd:
      case nir_intrinsic_load_merged_wave_info_amd: case nir_intrinsic_load_num_vertices_per_primitive_amd:
      case nir_intrinsic_load_ordered_id_amd: case nir_intrinsic_load_pipeline_stat_query_enabled_amd:
      case nir_intrinsic_load_polygon_stipple_buffer_amd: case nir_intrinsic_load_prim_gen_query_enabled_amd:
      case nir_intrinsic_load_prim_xfb_query_enabled_amd: case nir_intrinsic_load_provoking_vtx_amd:
      case nir_intrinsic_load_provoking_vtx_in_prim_amd: case nir_intrinsic_load_rasterization_primitive_amd:
      case nir_intrinsic_load_rasterization_samples_amd: case nir_intrinsic_load_ray_num_dss_rt_stacks_intel:
      case nir_intrinsic_load_reloc_const_intel: case nir_intrinsic_load_resume_shader_address_amd:
      case nir_intrinsic_load_ring_attr_amd: case nir_intrinsic_load_ring_attr_offset_amd:
      case nir_intrinsic_load_ring_es2gs_offset_amd: case nir_intrinsic_load_ring_esgs_amd:
      case nir_intrinsic_load_ring_gs2vs_offset_amd: case nir_intrinsic_load_ring_gsvs_amd:
      case nir_intrinsic_load_ring_mesh_scratch_amd: case nir_intrinsic_load_ring_mesh_scratch_offset_amd:
      case nir_intrinsic_load_ring_task_draw_amd: case nir_intrinsic_load_ring_task_payload_amd:
      case nir_intrinsic_load_ring_tess_factors_amd: case nir_intrinsic_load_ring_tess_factors_offset_amd:
      case nir_intrinsic_load_ring_tess_offchip_amd: case nir_intrinsic_load_ring_tess_offchip_offset_amd:
      case nir_intrinsic_load_sample_positions_amd: case nir_intrinsic_load_sbt_base_amd:
      case nir_intrinsic_load_scalar_arg_amd: case nir_intrinsic_load_shared_uniform_block_intel:
      case nir_intrinsic_load_smem_amd: case nir_intrinsic_load_ssbo_uniform_block_intel:
      case nir_intrinsic_load_streamout_buffer_amd: case nir_intrinsic_load_streamout_config_amd:
      case nir_intrinsic_load_streamout_offset_amd: case nir_intrinsic_load_streamout_write_index_amd:
      case nir_intrinsic_load_task_ring_entry_amd: case nir_intrinsic_load_tcs_num_patches_amd:
      case nir_intrinsic_load_tcs_primitive_mode_amd: case nir_intrinsic_load_tcs_tess_levels_to_tes_amd:
      case nir_intrinsic_load_ubo_uniform_block_intel: case nir_intrinsic_load_workgroup_num_input_primitives_amd:
      case nir_intrinsic_load_workgroup_num_input_vertices_amd: case nir_intrinsic_load_xfb_state_address_gfx12_amd:
      // This barrier is convergent whatever its source, while its vgpr counterpart in intrinsic()
      // follows its source.
      case nir_intrinsic_optimization_barrier_sgpr_amd: case nir_intrinsic_unit_test_uniform_amd:
        return false;
      case nir_intrinsic_load_shader_record_ptr: return !(options & nir_divergence_shader_record_ptr_is_uniform);
      case nir_intrinsic_load_front_face: case nir_intrinsic_load_front_face_fsign: case nir_intrinsic_load_layer_id:
        return mixes_primitives();
      case nir_intrinsic_load_view_index:
        // Convergent if the option says so, or for fragments when a subgroup holds one primitive.
        return !(options & nir_divergence_view_index_is_uniform) &&
               (stage != VORL_SHADER_FRAGMENT || mixes_primitives());
      case nir_intrinsic_load_primitive_id:
        // Relies on the order of the stage enum: outside fragment shaders, the stages up to
        // geometry come out convergent and the later ones divergent.
        return stage == VORL_SHADER_FRAGMENT ? mixes_primitives() : stage > VORL_SHADER_GEOMETRY;
      case nir_intrinsic_load_tess_level_inner: case nir_intrinsic_load_tess_level_outer: return mixes_patches();
      case nir_intrinsic_load_workgroup_id: case nir_intrinsic_load_workgroup_index:
        // The option matters for compute alone; in other stages the workgroup id comes out
        // convergent even if it is set.
        return stage == VORL_SHADER_COMPUTE && (options & nir_divergence_workgroups_share_subgroups);
      case nir_intrinsic_load_frag_shading_rate: return !(options & nir_divergence_one_shading_rate_per_subgroup);
      // Also reached by intrinsics that intrinsic() does not list, such as a reduce, which is
      // therefore divergent even with a convergent source.
      default: return true;
    }
    // clang-format on
  }

  bool intrinsic(const nir_intrinsic_instr& instr) const {
    // clang-format off
    switch (instr.intrinsic) {
      // For this group convergent operands give a convergent result, as nothing else that feeds it
      // differs between invocations. The quad and relative shuffle operations fit as well: moving
      // a value between invocations that hold the same one changes nothing.
      case nir_intrinsic_atomic_counter_read: case nir_intrinsic_atomic_counter_read_deref:
      case nir_intrinsic_ballot_bit_count_reduce: case nir_intrinsic_ballot_bitfield_extract:
      case nir_intrinsic_ballot_find_lsb: case nir_intrinsic_ballot_find_msb: case nir_intrinsic_convert_alu_types:
      case nir_intrinsic_image_levels: case nir_intrinsic_image_deref_levels: case nir_intrinsic_bindless_image_levels:
      case nir_intrinsic_image_samples: case nir_intrinsic_image_deref_samples:
      case nir_intrinsic_bindless_image_samples:
      case nir_intrinsic_image_size: case nir_intrinsic_image_deref_size: case nir_intrinsic_bindless_image_size:
      case nir_intrinsic_ddx: case nir_intrinsic_ddx_coarse: case nir_intrinsic_ddx_fine:
      case nir_intrinsic_ddy: case nir_intrinsic_ddy_coarse: case nir_intrinsic_ddy_fine:
      case nir_intrinsic_is_sparse_resident_zarn: case nir_intrinsic_is_sparse_texels_resident:
      case nir_intrinsic_sparse_residency_code_and: case nir_intrinsic_get_ubo_size: case nir_intrinsic_load_constant:
      case nir_intrinsic_load_global_constant: case nir_intrinsic_load_global_constant_bounded:
      case nir_intrinsic_load_global_constant_offset: case nir_intrinsic_load_kernel_input:
      // A register load has the decl_reg as a source, so the divergent flag of the declaration
      // reaches it that way.
      case nir_intrinsic_load_reg: case nir_intrinsic_load_reg_indirect: case nir_intrinsic_load_task_payload:
      case nir_intrinsic_load_uniform: case nir_intrinsic_load_per_primitive_output:
      case nir_intrinsic_quad_broadcast: case nir_intrinsic_quad_swap_diagonal: case nir_intrinsic_quad_swap_horizontal:
      case nir_intrinsic_quad_swap_vertical: case nir_intrinsic_quad_vote_all: case nir_intrinsic_quad_vote_any:
      case nir_intrinsic_quad_swizzle_amd: case nir_intrinsic_masked_swizzle_amd:
      case nir_intrinsic_rotate: case nir_intrinsic_shuffle_down: case nir_intrinsic_shuffle_up:
      case nir_intrinsic_shuffle_xor: case nir_intrinsic_load_vulkan_descriptor:
      case nir_intrinsic_vulkan_resource_index: case nir_intrinsic_vulkan_resource_reindex:
      case nir_intrinsic_load_sample_pos_from_id: case nir_intrinsic_load_ssbo_address:
      case nir_intrinsic_bindless_image_descriptor_amd: case nir_intrinsic_bvh64_intersect_ray_amd:
      case nir_intrinsic_image_deref_descriptor_amd: case nir_intrinsic_image_deref_load_param_intel:
      case nir_intrinsic_image_descriptor_amd: case nir_intrinsic_image_load_raw_intel:
      case nir_intrinsic_load_buffer_amd: case nir_intrinsic_load_global_amd: case nir_intrinsic_load_shared2_amd:
      case nir_intrinsic_load_typed_buffer_amd: case nir_intrinsic_strict_wqm_coord_amd:
        return any(instr.src);

      // The arguments at the call sites are not looked at; the declaration of the parameter
      // decides.
      case nir_intrinsic_load_param: return !impl.function->params[instr.param_idx()].param_convergent;
      case nir_intrinsic_decl_reg: return instr.divergent();
      // One convergent operand is enough: with the same index everywhere the invocations read from
      // one place, and with the same value everywhere the index is irrelevant. shuffle_xor cannot
      // share this rule, since its operand is combined with the reader's own index and so names
      // different invocations even when it is convergent.
      case nir_intrinsic_shuffle: return is_divergent(instr.src[0]) && is_divergent(instr.src[1]);
      case nir_intrinsic_resource_intel:
        // Without the non-uniform flag, divergent sources are ignored altogether.
        return (instr.resource_access_intel() & NIR_RESOURCE_INTEL_NON_UNIFORM) && any(instr.src);
      case nir_intrinsic_optimization_barrier_vgpr_amd: return is_divergent(instr.src[0]);

      // Sizes, texel addresses and uniform blocks are not changed by the shader's writes, so
      // may_tear is not asked.
      case nir_intrinsic_deref_buffer_array_length: case nir_intrinsic_get_ssbo_size:
      case nir_intrinsic_load_ubo: case nir_intrinsic_load_ubo_vec4: case nir_intrinsic_ldc_nv: case nir_intrinsic_ldcx_nv:
      case nir_intrinsic_image_texel_address:
      case nir_intrinsic_image_deref_texel_address: case nir_intrinsic_bindless_image_texel_address:
        return resource_access(instr);
      // These read contents that a shader may be writing, so tearing counts on top of the resource
      // and the offset.
      case nir_intrinsic_load_ssbo: case nir_intrinsic_image_samples_identical:
      case nir_intrinsic_image_deref_samples_identical: case nir_intrinsic_bindless_image_samples_identical:
      case nir_intrinsic_image_load: case nir_intrinsic_image_deref_load: case nir_intrinsic_bindless_image_load:
      case nir_intrinsic_image_sparse_load: case nir_intrinsic_image_deref_sparse_load:
      case nir_intrinsic_bindless_image_sparse_load: case nir_intrinsic_image_fragment_mask_load_amd:
      case nir_intrinsic_image_deref_fragment_mask_load_amd: case nir_intrinsic_bindless_image_fragment_mask_load_amd:
        return resource_access(instr) || may_tear(instr);
      // The address is an ordinary source here, with no exemption for an index that has to be
      // uniform. For load_deref that source is the deref, which carries the verdict of variable().
      case nir_intrinsic_load_deref: case nir_intrinsic_load_global: case nir_intrinsic_load_global_2x32:
      case nir_intrinsic_load_shared:
        return any(instr.src) || may_tear(instr);

      case nir_intrinsic_load_input: case nir_intrinsic_load_per_primitive_input:
        // In tessellation evaluation this reads patch inputs, which the vertices of a primitive
        // share, so the sources alone decide. For fragments the value is fixed over a primitive,
        // and in the remaining stages it counts as divergent.
        return any(instr.src) || (stage == VORL_SHADER_FRAGMENT ? mixes_primitives() : stage != VORL_SHADER_TESS_EVAL);
      case nir_intrinsic_load_per_vertex_input:
        // In tessellation evaluation the sources name the vertex, so a constant index gives one
        // value throughout a subgroup that holds a single patch.
        return stage != VORL_SHADER_TESS_EVAL || any(instr.src) || mixes_patches();
      case nir_intrinsic_load_input_vertex: case nir_intrinsic_load_fs_input_interp_deltas:
        return is_divergent(instr.src.back()) || mixes_primitives();
      case nir_intrinsic_load_output:
        // Outside these three stages, reading back an output is divergent. In tessellation control
        // the invocations of a patch see the same outputs, so convergent sources are enough as
        // long as patches are not mixed.
        if (stage != VORL_SHADER_TESS_CTRL && stage != VORL_SHADER_TASK && stage != VORL_SHADER_MESH) return true;
        [[fallthrough]];
      case nir_intrinsic_load_per_vertex_output:
        return any(instr.src) || (stage == VORL_SHADER_TESS_CTRL && mixes_patches());
      case nir_intrinsic_load_per_view_output:
        // The view and the offset are read by their own marks, never by where this load stands.
        return std::ranges::any_of(instr.src, [](const nir_src& src) { return src.ssa->divergent; }) ||
               (stage == VORL_SHADER_TESS_CTRL && mixes_patches());
      default: return system_value(instr.intrinsic);
    }
    // clang-format on
  }

  bool variable(const nir_variable_data& var) const {
    if (var.mode & shared_by_all_invocations) return false;
    // Going through the intrinsic gives a system value the same verdict whether it is read as a
    // variable or by its own load.
    if (var.mode == nir_var_system_value) return system_value(nir_intrinsic_for_system_value(var.location));
    if (stage == VORL_SHADER_FRAGMENT)
      return var.mode != nir_var_shader_in || var.interpolation != INTERP_MODE_FLAT || mixes_primitives();
    return !var.patch || mixes_patches();
  }

  bool texture_source(const nir_tex_instr& tex, const nir_tex_src& src) const {
    // clang-format off
    switch (src.src_type) {
      case nir_tex_src_texture_deref: case nir_tex_src_texture_offset: case nir_tex_src_texture_handle:
        // A divergent texture counts only if the instruction is flagged non-uniform for textures,
        // and samplers have a flag of their own. Coordinates and the other sources count
        // regardless, so a divergent coordinate is enough.
        return tex.texture_non_uniform && is_divergent(src);
      case nir_tex_src_sampler_deref: case nir_tex_src_sampler_offset: case nir_tex_src_sampler_handle:
        return tex.sampler_non_uniform && is_divergent(src);
      default: return is_divergent(src);
    }
    // clang-format on
  }
};

}  // namespace

bool nir_instr_is_divergent(const nir_function_impl& impl, nir_instr& instr, nir_divergence_test is_divergent) {
  const nir_shader& shader = *impl.function->shader;
  const rules of = {impl, shader.info.stage, shader.options->divergence_options, is_divergent};
  if (const auto* intrinsic = instr.as<nir_intrinsic_instr>()) return of.intrinsic(*intrinsic);
  if (const auto* tex = instr.as<nir_tex_instr>())
    return std::ranges::any_of(tex->src, [&](const nir_tex_src& src) { return of.texture_source(*tex, src); });
  if (const auto* deref = instr.as<nir_deref_instr>()) {
    // A variable deref has no parent to ask, so the kind of variable decides. Array and struct
    // derefs go on to the general test below, where their parent hands the verdict down.
    if (deref->deref_type == nir_deref_type_var) return of.variable(deref->var->data);
    // Equal pointers can name different storage in different invocations if the mode may be a
    // private one. For a mode that is surely shared, the pointer itself decides in the general
    // test.
    if (deref->deref_type == nir_deref_type_cast && !deref->mode_must_be(shared_by_all_invocations)) return true;
  }
  // The walk over the sources stops at the first divergent one, which makes the result true. An
  // instruction without sources, such as a load_const, is convergent.
  return !nir_foreach_src(&instr, [&](nir_src& src) { return !is_divergent(src); });
}

}  // namespace brelind
