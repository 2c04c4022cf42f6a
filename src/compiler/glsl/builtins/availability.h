// The conditions under which a shader sees built-in functions: versions, extensions, stages and driver capabilities.
// Each is stated once; the function tables join them with `&`.
#pragma once

#include "compiler/glsl/ir/function.h"
#include "compiler/glsl/parse/parse_state.h"

namespace brelind {

// clang-format off
#define AVAILABILITY(name, ...) \
  inline constexpr builtin_availability avail_##name{[](const glsl_parse_state* s) -> bool { return __VA_ARGS__; }}

// In is_version the desktop GLSL version comes first and the GLSL ES version second; 0 means that
// no version of that language qualifies. Each condition is a constant that can be called with a
// parse state, so one that is built from others has to stand below them.
AVAILABILITY(always, true);
AVAILABILITY(desktop, !s->is_es);
AVAILABILITY(glsl120_or_es300, s->is_version(120, 300));
AVAILABILITY(glsl130_or_es300, s->is_version(130, 300));
AVAILABILITY(glsl140_or_es300, s->is_version(140, 300));
AVAILABILITY(glsl130, s->is_version(130, 0));
AVAILABILITY(glsl400, s->is_version(400, 0));
AVAILABILITY(glsl460, s->is_version(460, 0));

// Stages.
AVAILABILITY(geometry_stage, s->stage == VORL_SHADER_GEOMETRY);
AVAILABILITY(compute_stage, s->stage == VORL_SHADER_COMPUTE);
AVAILABILITY(tess_ctrl_or_compute_stage, s->stage == VORL_SHADER_TESS_CTRL || s->stage == VORL_SHADER_COMPUTE);
// Both ways to the compatibility features count for desktop shaders only; an ES shader fails here
// whatever its profile flags say.
AVAILABILITY(compat_vertex,
             s->stage == VORL_SHADER_VERTEX && !s->is_es && (s->compat_profile || s->ARB_compatibility_enable));
// Implicit derivatives need neighbouring invocations to compare. Fragment shaders have them by
// nature, compute shaders only once the extension arranges their invocations. The conditions for
// derivatives and for biased lookups build on this one.
AVAILABILITY(deriv_stage, s->stage == VORL_SHADER_FRAGMENT ||
                          (s->stage == VORL_SHADER_COMPUTE && s->NV_compute_shader_derivatives_enable));

// Types.
AVAILABILITY(glsl130_es300_or_gpu_shader4, s->is_version(130, 300) || s->EXT_gpu_shader4_enable);
AVAILABILITY(half_float, s->AMD_gpu_shader_half_float_enable);
AVAILABILITY(fp64, s->has_double());
AVAILABILITY(int64, s->has_int64());

// Mathematics.
AVAILABILITY(gpu_shader4, s->EXT_gpu_shader4_enable);
// No ES version passes by itself: an ES 3.10 shader meets the next condition but not this one.
AVAILABILITY(glsl400_or_gpu_shader5, s->is_version(400, 0) || s->ARB_gpu_shader5_enable);
AVAILABILITY(glsl400_es310_or_gpu_shader5, s->is_version(400, 310) || s->ARB_gpu_shader5_enable);
AVAILABILITY(gpu_shader5_any, s->is_version(400, 320) || s->ARB_gpu_shader5_enable || s->OES_gpu_shader5_enable ||
                              s->EXT_gpu_shader5_enable);
// EXT_shader_integer_mix counts only from GLSL 1.30 or ES 3.00 on: a 1.20 shader that enables it
// still fails, while a 4.50 shader passes without it.
AVAILABILITY(integer_mix, s->is_version(450, 310) || s->ARB_ES3_1_compatibility_enable ||
                          (s->is_version(130, 300) && s->EXT_shader_integer_mix_enable));
AVAILABILITY(integer_functions, avail_glsl400_es310_or_gpu_shader5(s) || s->VORL_shader_integer_functions_enable);
AVAILABILITY(integer_functions2, s->INTEL_shader_integer_functions2_enable);
AVAILABILITY(trinary_minmax, s->AMD_shader_trinary_minmax_enable);
AVAILABILITY(shader_bit_encoding,
             s->is_version(330, 300) || s->ARB_gpu_shader5_enable || s->ARB_shader_bit_encoding_enable);
// This and the next two conditions differ in their versions alone, as the packing functions
// entered the languages at different times. A desktop 4.00 shader without extensions gets
// packUnorm2x16 and packUnorm4x8 but not packHalf2x16; an ES 3.00 shader gets the two 2x16
// functions but not packUnorm4x8.
AVAILABILITY(glsl420_es300_or_packing, s->is_version(420, 300) || s->ARB_shading_language_packing_enable);
AVAILABILITY(glsl400_es300_or_gs5_or_packing,
             s->is_version(400, 300) || s->ARB_gpu_shader5_enable || s->ARB_shading_language_packing_enable);
AVAILABILITY(glsl400_es310_or_gs5_or_packing,
             avail_glsl400_es310_or_gpu_shader5(s) || s->ARB_shading_language_packing_enable);

// Fragments.
AVAILABILITY(derivatives, avail_deriv_stage(s) && (s->is_version(110, 300) || s->OES_standard_derivatives_enable ||
                                                   s->constants.allow_glsl_relaxed_es));
// Unlike plain derivatives, these have no ES version and no relaxed-ES exception.
AVAILABILITY(derivative_control, avail_deriv_stage(s) && (s->is_version(450, 0) || s->ARB_derivative_control_enable));
AVAILABILITY(fs_interpolate_at, s->stage == VORL_SHADER_FRAGMENT &&
             (s->is_version(400, 320) || s->ARB_gpu_shader5_enable || s->OES_shader_multisample_interpolation_enable));
AVAILABILITY(arb_interlock, s->ARB_fragment_shader_interlock_enable);
AVAILABILITY(nv_interlock, s->NV_fragment_shader_interlock_enable);
AVAILABILITY(demote, s->EXT_demote_to_helper_invocation_enable);

// Kinds of texture.
AVAILABILITY(texture_rectangle, s->ARB_texture_rectangle_enable);
AVAILABILITY(egl_image_external, s->OES_EGL_image_external_enable);
// Both parts are needed: enabling the extension in an ES 1.00 shader is not enough.
AVAILABILITY(egl_image_external_essl3, s->OES_EGL_image_external_essl3_enable && s->is_version(0, 300));
AVAILABILITY(es_shadow_samplers, s->is_es && s->EXT_shadow_samplers_enable);
AVAILABILITY(texture_buffer, s->is_version(140, 320) || s->OES_texture_buffer_enable || s->EXT_texture_buffer_enable);
AVAILABILITY(texture_multisample, s->is_version(150, 310) || s->ARB_texture_multisample_enable);
// Arrays reach ES one version later than plain multisample textures: ES 3.10 meets the condition
// above, but needs the OES extension to meet this one.
AVAILABILITY(texture_multisample_array, s->is_version(150, 320) || s->ARB_texture_multisample_enable ||
                                        s->OES_texture_storage_multisample_2d_array_enable);
// Leaves out ARB_texture_cube_map_array, which is added just below, so that the gather conditions
// can use this part without that extension letting a shader in.
AVAILABILITY(core_or_es_cube_array,
             s->is_version(400, 320) || s->OES_texture_cube_map_array_enable || s->EXT_texture_cube_map_array_enable);
AVAILABILITY(texture_cube_map_array, avail_core_or_es_cube_array(s) || s->ARB_texture_cube_map_array_enable);

// Lookups and queries.
AVAILABILITY(glsl400_es320_or_gs5_or_cube_array, avail_core_or_es_cube_array(s) || s->ARB_gpu_shader5_enable);
AVAILABILITY(texture_gather, avail_glsl400_es310_or_gpu_shader5(s) || s->ARB_texture_gather_enable);
// Stricter for ES than texture_gather: ES 3.10 alone passes there, but here it needs 3.20 or an
// extension.
AVAILABILITY(texture_gather_cube_array, avail_glsl400_es320_or_gs5_or_cube_array(s) || s->ARB_texture_gather_enable);
// Holds for shaders that have gather without the gpu_shader5 additions, and so never together with
// gpu_shader5_any. Plain ES 3.10 passes; enabling EXT_gpu_shader5 makes it fail, as does desktop
// 4.00 even with ARB_texture_gather enabled.
AVAILABILITY(texture_gather_only, !avail_gpu_shader5_any(s) && (s->ARB_texture_gather_enable || s->is_version(0, 310)));
// Narrower than texture_gather_only: a desktop shader with ARB_texture_gather does not count.
AVAILABILITY(es310_without_gpu_shader5, !avail_gpu_shader5_any(s) && s->is_version(0, 310));
AVAILABILITY(texture_shadow_lod, avail_glsl130_es300_or_gpu_shader4(s) && s->EXT_texture_shadow_lod_enable);
AVAILABILITY(texture_query_levels, s->is_version(430, 0) || s->ARB_texture_query_levels_enable);
AVAILABILITY(texture_query_lod, s->ARB_texture_query_lod_enable || s->EXT_texture_query_lod_enable);
AVAILABILITY(texture_image_samples, s->is_version(450, 0) || s->ARB_shader_texture_image_samples_enable);
AVAILABILITY(samples_identical, s->EXT_shader_samples_identical_enable);
AVAILABILITY(sparse_texture2, s->ARB_sparse_texture2_enable);
AVAILABILITY(sparse_texture_clamp, s->ARB_sparse_texture_clamp_enable);

// The lookups that are named after their sampler.
AVAILABILITY(legacy_texture, s->compat_profile || !s->is_version(420, 0));
// The driver's constant overrides the stage and the version alike. Without it, a vertex shader
// fails, and so does a 4.20 core fragment shader.
AVAILABILITY(legacy_texture_bias,
             s->constants.allow_vertex_texture_bias || (avail_deriv_stage(s) && avail_legacy_texture(s)));
// The conditional covers the whole expression: ES needs the extension or version 3.00, while
// desktop follows legacy_texture and loses the lookup in core 4.20.
AVAILABILITY(legacy_texture_3d, s->is_es ? s->OES_texture_3D_enable || s->is_version(0, 300) : avail_legacy_texture(s));
// For ES the extension is required here; version 3.00 does not replace it as it does above.
AVAILABILITY(legacy_texture_3d_deriv,
             avail_deriv_stage(s) && (s->is_es ? s->OES_texture_3D_enable : avail_legacy_texture(s)));
AVAILABILITY(shader_texture_lod, s->ARB_shader_texture_lod_enable);
// Vertex shaders have no implicit level of detail and so pass in every version; other stages need
// a newer language or an extension.
AVAILABILITY(explicit_lod,
             s->stage == VORL_SHADER_VERTEX || avail_glsl130_es300_or_gpu_shader4(s) || avail_shader_texture_lod(s));
AVAILABILITY(texture_texture4, s->AMD_texture_texture4_enable);
// `ext_flags` holds what the driver supports, whereas the `_enable` members hold what the shader
// has turned on. The gpu_shader4 conditions below test both, since that extension brings lookups
// only for the kinds of texture that the driver has.
AVAILABILITY(driver_texture_integer, s->ext_flags[gl_extension::EXT_texture_integer]);
AVAILABILITY(gpu_shader4_array, avail_gpu_shader4(s) && s->ext_flags[gl_extension::EXT_texture_array]);
AVAILABILITY(gpu_shader4_rect, avail_gpu_shader4(s) && s->ext_flags[gl_extension::ARB_texture_rectangle]);
AVAILABILITY(gpu_shader4_tbo, avail_gpu_shader4(s) && s->ext_flags[gl_extension::EXT_texture_buffer_object]);
// Either the shader enables EXT_texture_array itself, or it gets arrays through EXT_gpu_shader4 on
// a driver that has them.
AVAILABILITY(texture_array, s->EXT_texture_array_enable || avail_gpu_shader4_array(s));

// Memory.
AVAILABILITY(atomic_counters, s->has_atomic_counters());
AVAILABILITY(atomic_counter_ops, s->ARB_shader_atomic_counter_ops_enable);
AVAILABILITY(compute_shader, s->has_compute_shader());
// Compute shaders pass even without storage buffers, because atomics also work on their shared
// variables.
AVAILABILITY(buffer_atomics, s->stage == VORL_SHADER_COMPUTE || s->has_shader_storage_buffers());
AVAILABILITY(nv_atomic_int64, s->NV_shader_atomic_int64_enable && avail_buffer_atomics(s));
AVAILABILITY(nv_atomic_float, s->NV_shader_atomic_float_enable);
AVAILABILITY(intel_atomic_float_minmax, s->INTEL_shader_atomic_float_minmax_enable);
AVAILABILITY(nv_atomic_float_or_intel_minmax, avail_nv_atomic_float(s) || avail_intel_atomic_float_minmax(s));
AVAILABILITY(image_load_store, s->has_image_load_store());
AVAILABILITY(image_atomic, s->is_version(420, 320) || s->ARB_shader_image_load_store_enable ||
                           s->OES_shader_image_atomic_enable || s->EXT_shader_image_load_store_enable);
// Comes later than image_atomic on desktop: 4.20 is enough there, but here a 4.20 shader needs one
// of the extensions.
AVAILABILITY(image_atomic_exchange_float, s->is_version(450, 320) || s->ARB_ES3_1_compatibility_enable ||
                                          s->OES_shader_image_atomic_enable || s->NV_shader_atomic_float_enable);
AVAILABILITY(image_size, s->is_version(430, 310) || s->ARB_shader_image_size_enable);

// Groups of invocations.
AVAILABILITY(shader_ballot, s->ARB_shader_ballot_enable);
AVAILABILITY(shader_clock, s->ARB_shader_clock_enable);
AVAILABILITY(arb_group_vote, s->ARB_shader_group_vote_enable);
AVAILABILITY(ext_group_vote, s->EXT_shader_group_vote_enable);
// Each subgroup condition reads its own flag alone; none of them implies subgroup_basic.
AVAILABILITY(subgroup_basic, s->KHR_shader_subgroup_basic_enable);
AVAILABILITY(subgroup_vote, s->KHR_shader_subgroup_vote_enable);
AVAILABILITY(subgroup_ballot, s->KHR_shader_subgroup_ballot_enable);
AVAILABILITY(subgroup_shuffle, s->KHR_shader_subgroup_shuffle_enable);
AVAILABILITY(subgroup_shuffle_relative, s->KHR_shader_subgroup_shuffle_relative_enable);
AVAILABILITY(subgroup_arithmetic, s->KHR_shader_subgroup_arithmetic_enable);
AVAILABILITY(subgroup_clustered, s->KHR_shader_subgroup_clustered_enable);
AVAILABILITY(subgroup_quad, s->KHR_shader_subgroup_quad_enable);

#undef AVAILABILITY
// clang-format on

}  // namespace brelind
