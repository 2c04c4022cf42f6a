// What a back end can and cannot translate. A driver fills one record, and every shader points to it;
// the passes read it to decide which operations to expand and which to form.
#pragma once

#include <cstdint>

#include "compiler/nir/core/enums.h"

namespace brelind {

// Describes a target as plain data: enums whose members are single bits, and one record of
// switches, limits and callbacks whose uint32_t masks hold such bits joined by `|`. Every member
// of the record starts at false, zero, null or nir_var_none, so a driver states only where its
// target differs from that. The enums reuse the same bit values, so a bit belongs only in the mask
// that names its enum: 1 means lower_int64_imul in int64_expand_mask but lower_doubles_rcp in
// fp64_expand_mask.
struct nir_instr;
struct nir_shader;

// Families of 64-bit integer operations to rewrite on 32-bit halves.
enum nir_int64_lowering : uint32_t {
  // Bits combine freely: lower_int64_imul | lower_int64_iadd is 0x1 | 0x40, or 0x41.
  lower_int64_imul = 1u << 0,
  lower_int64_isign = 1u << 1,
  lower_int64_divmod = 1u << 2,
  lower_int64_imul_high = 1u << 3,
  lower_int64_bcsel = 1u << 4,
  lower_int64_icmp = 1u << 5,
  lower_int64_iadd = 1u << 6,
  lower_int64_iabs = 1u << 7,
  lower_int64_ineg = 1u << 8,
  lower_int64_logic = 1u << 9,
  lower_int64_minmax = 1u << 10,
  lower_int64_shift = 1u << 11,
  // The operands have 32 bits; only the product has 64.
  lower_int64_imul_2x32_64 = 1u << 12,
  lower_int64_extract = 1u << 13,
  lower_int64_ufind_msb = 1u << 14,
  lower_int64_bit_count = 1u << 15,
  lower_int64_subgroup_shuffle = 1u << 16,
  lower_int64_scan_bitwise = 1u << 17,
  lower_int64_scan_iadd = 1u << 18,
  lower_int64_vote_ieq = 1u << 19,
  // Saturating operations clamp instead of wrapping: as unsigned numbers, 3 - 5 gives 0.
  lower_int64_usub_sat = 1u << 20,
  lower_int64_iadd_sat = 1u << 21,
  lower_int64_find_lsb = 1u << 22,
  lower_int64_conversions = 1u << 23,
  lower_int64_uadd_sat = 1u << 24,
  // Bits 0 to 25 are taken, which leaves six in the mask for more families.
  lower_int64_iadd3 = 1u << 25,
};

// Families of double-precision operations to expand; `full_software` turns them all into library calls.
enum nir_doubles_lowering : uint32_t {
  lower_doubles_rcp = 1u << 0,
  lower_doubles_sqrt = 1u << 1,
  lower_doubles_rsq = 1u << 2,
  lower_doubles_trunc = 1u << 3,
  lower_doubles_floor = 1u << 4,
  lower_doubles_ceil = 1u << 5,
  lower_doubles_fract = 1u << 6,
  lower_doubles_round_even = 1u << 7,
  lower_doubles_mod = 1u << 8,
  lower_doubles_sub = 1u << 9,
  lower_doubles_div = 1u << 10,
  lower_doubles_sign = 1u << 11,
  lower_doubles_minmax = 1u << 12,
  lower_doubles_sat = 1u << 13,
  // A bit of its own, 0x4000, and not the union of those above, 0x3fff: a test for a single family
  // does not see it.
  lower_doubles_full_software = 1u << 14,
};

// Vector packing opcodes that nir_lower_pack leaves alone.
enum nir_kept_packing : uint32_t {
  // The sense is the reverse of the two expansion masks: a set bit keeps an opcode, and zero
  // exempts none of them. Packing and unpacking have separate bits, so a target may keep one
  // direction only.
  keep_pack_64_2x32 = 1u << 0,
  keep_unpack_64_2x32 = 1u << 1,
  keep_pack_64_4x16 = 1u << 2,
  keep_unpack_64_4x16 = 1u << 3,
  keep_pack_32_2x16 = 1u << 4,
  keep_unpack_32_2x16 = 1u << 5,
  keep_pack_32_4x8 = 1u << 6,
  keep_unpack_32_4x8 = 1u << 7,
};

// Bits of io_options. Bits 10 to 15 are unassigned, so an addition there disturbs no existing
// value.
enum nir_io_options : uint32_t {
  io_flexible_interpolation = 1u << 0,
  io_no_position_for_varyings = 1u << 1,
  io_16bit_support = 1u << 2,
  io_mediump_is_32bit = 1u << 3,
  io_prefer_scalar_fs_inputs = 1u << 4,
  io_mix_convergent_with_interpolated = 1u << 5,
  io_vectorizer_ignores_types = 1u << 6,
  io_always_interpolate_convergent = 1u << 7,
  io_rotate_color_channels = 1u << 8,
  io_dont_optimize = 1u << 16,   // the linker does not optimise varyings across stages
  io_has_intrinsics = 1u << 17,  // the driver takes lowered IO, so variables are not restored
  keep_clip_cull_arrays_separate = 1u << 18,
};

// What the target guarantees about the invocations that share a subgroup.
enum nir_divergence_options : uint32_t {
  nir_divergence_one_primitive_per_subgroup = 1u << 0,
  nir_divergence_one_tcs_patch_per_subgroup = 1u << 1,
  nir_divergence_one_tes_patch_per_subgroup = 1u << 2,
  nir_divergence_view_index_is_uniform = 1u << 3,
  nir_divergence_one_shading_rate_per_subgroup = 1u << 4,
  nir_divergence_workgroups_share_subgroups = 1u << 5,
  nir_divergence_shader_record_ptr_is_uniform = 1u << 6,
  nir_divergence_uniform_loads_may_tear = 1u << 7,
  nir_divergence_ignore_undef_phi_sources = 1u << 8,
};

// Operations are described from two sides: an `expand_` switch removes one that the target lacks,
// a `native_` switch allows one to be formed. With both off, an operation is neither broken up nor
// sought. nir_shader_clone hands `options` on to the copy, so the record must outlive the shaders
// that use it, copies included.
struct nir_shader_compiler_options {
  // Operations that the target lacks.
  bool expand_fdiv = false;
  // A fused multiply-add rounds once; a separate multiply and add round twice, so expanding one
  // can change the last bit of the result. Each bit size has its own switch, as a target may fuse
  // only some sizes.
  bool expand_ffma16 = false;
  bool expand_ffma32 = false;
  bool expand_ffma64 = false;
  bool expand_flrp16 = false;
  bool expand_flrp32 = false;
  bool expand_flrp64 = false;
  bool expand_fpow = false;
  bool expand_fsat = false;
  bool expand_fsqrt = false;
  bool expand_sincos = false;
  // The result takes the sign of the divisor, as x - y * floor(x / y): for -1 and 3 that is -1 - 3
  // * -1 = 2, not -1.
  bool expand_fmod = false;
  bool expand_bitfield_extract = false;
  bool expand_bitfield_insert = false;
  bool expand_bitfield_reverse = false;
  bool expand_ifind_msb = false;
  bool expand_ufind_msb = false;
  bool expand_find_lsb = false;
  // The carry is a value of its own, 1 when the unsigned sum wraps: at 32 bits, 0xffffffff + 1
  // gives 1.
  bool expand_uadd_carry = false;
  bool expand_usub_borrow = false;
  bool expand_fneg = false;
  bool expand_ineg = false;
  bool expand_fisnormal = false;
  bool expand_scmp = false;
  bool expand_vector_cmp = false;
  bool expand_bitops = false;
  bool expand_isign = false;
  bool expand_fsign = false;
  bool expand_iabs = false;
  bool expand_umax = false;
  bool expand_umin = false;
  bool expand_fdph = false;
  bool expand_fdot = false;
  bool expand_ffloor = false;
  bool expand_ffract = false;
  bool expand_fceil = false;
  bool expand_ftrunc = false;
  bool expand_fround_even = false;
  bool expand_ldexp = false;
  bool expand_pack_unorm_2x16 = false;
  bool expand_pack_snorm_2x16 = false;
  bool expand_pack_unorm_4x8 = false;
  bool expand_pack_snorm_4x8 = false;
  bool expand_pack_32_2x16 = false;
  bool expand_pack_64_2x32 = false;
  bool expand_pack_half_2x16 = false;
  bool expand_unpack_half_2x16 = false;
  bool expand_pack_64_4x16 = false;
  // The split forms take or give the halves as separate scalars instead of one vector.
  bool expand_pack_64_2x32_split = false;
  bool expand_pack_32_2x16_split = false;
  bool expand_unpack_unorm_2x16 = false;
  bool expand_unpack_snorm_2x16 = false;
  bool expand_unpack_unorm_4x8 = false;
  bool expand_unpack_snorm_4x8 = false;
  bool expand_unpack_64_2x32_split = false;
  bool expand_unpack_32_2x16_split = false;
  bool expand_half_2x16_split = false;
  bool expand_extract_byte = false;
  bool expand_extract_word = false;
  bool expand_insert_byte = false;
  bool expand_insert_word = false;
  // A halving add must not lose the carry: at 8 bits, 255 and 253 average to 254, while a sum that
  // wraps to 252 would halve to 126.
  bool expand_hadd = false;
  bool expand_hadd64 = false;
  bool expand_uadd_sat = false;
  bool expand_usub_sat = false;
  bool expand_iadd_sat = false;
  bool expand_mul_32x16 = false;
  bool expand_mul_2x32_64 = false;
  bool expand_fquantize2f16 = false;
  bool expand_bit_count = false;
  bool expand_mul_high = false;
  // -0 and +0 compare equal, so a minimum or maximum built on a plain comparison can return either
  // of them.
  bool expand_fminmax_signed_zero = false;
  uint32_t int64_expand_mask = 0;  // nir_int64_lowering
  uint32_t fp64_expand_mask = 0;   // nir_doubles_lowering

  // Operations that the target has, worth forming from idioms.
  bool native_rotate8 = false;
  bool native_rotate16 = false;
  bool native_rotate32 = false;
  bool native_shfr32 = false;
  bool native_iadd3 = false;
  bool native_amul = false;
  bool native_imul24 = false;
  bool native_umul24 = false;
  bool native_imad32 = false;
  bool native_umad24 = false;
  bool native_csel_compare_zero = false;
  bool native_icsel_eqz64 = false;
  bool native_icsel_eqz32 = false;
  bool native_icsel_eqz16 = false;
  bool native_unordered_compares = false;
  bool native_order_tests = false;
  bool native_fsub = false;
  bool native_isub = false;
  bool native_pack_32_4x8 = false;
  bool native_sdot_4x8 = false;
  bool native_udot_4x8 = false;
  bool native_sudot_4x8 = false;
  bool native_sdot_4x8_sat = false;
  bool native_udot_4x8_sat = false;
  bool native_sudot_4x8_sat = false;
  bool native_dot_2x16 = false;
  // Zero times anything is zero here, infinity and NaN included, where an ordinary multiply gives
  // NaN.
  bool native_fmulz = false;
  bool native_fmulz_without_preserve = false;
  // Counts from the top bit down: for the 32-bit value 1 it gives 31, where the ordinary count
  // from the bottom gives 0.
  bool native_find_msb_rev = false;
  bool native_pack_half_2x16_rtz = false;
  bool native_bit_test = false;
  bool native_bfe = false;
  bool native_bfm = false;
  bool native_bfi = false;
  bool native_bitfield_select = false;
  bool native_uclz = false;
  bool native_msad = false;
  bool has_fcsel_gt = false;
  bool pack_32_4x8_split_native = false;
  bool has_texture_scale_intrinsic = false;
  bool has_global_invocation_id_intrinsic = false;
  uint32_t packing_ops_kept_mask = 0;  // nir_kept_packing

  // Preferences between equivalent forms.
  bool prefer_fused_ffma16 = false;
  bool prefer_fused_ffma32 = false;
  bool prefer_fused_ffma64 = false;
  bool replicated_fdot = false;
  bool packed_vec2_16bit = false;
  bool keep_ffma_chain_order = false;
  bool avoid_const_bitfield_ops = false;
  bool narrow_int_compares_8bit = false;
  bool narrow_compares_16bit = false;
  bool no_select_compare_forms = false;
  bool keep_mediump_conversions = false;
  bool f2f16_rounds_to_zero = false;
  bool avoid_mul_to_shift = false;
  bool avoid_extract_u8 = false;
  bool avoid_ternary_with_two_constants = false;
  bool float_sign_transfer = false;
  bool scalarize_derivatives = false;
  bool discard_as_demote = false;
  bool sample_mask_in_to_helper = false;
  bool front_face_select_to_fsign = false;
  bool quad_reduce_to_vote = false;
  bool limit_kernel_inlining = false;
  bool lower_to_scalar = false;
  bool (*lower_to_scalar_filter)(const nir_instr& instr) = nullptr;  // null: every ALU instruction

  // System values that the target derives from others.
  bool lower_vertex_id = false;
  bool lower_base_vertex = false;
  bool lower_helper_invocation = false;
  bool lower_device_index_to_zero = false;
  bool layer_input_as_sysval = false;
  bool lower_local_invocation_index_from_id = false;
  bool lower_local_invocation_id_from_index = false;
  bool flip_point_coord_y = false;

  // Inputs, outputs and resources.
  bool compact_clip_distances = false;  // clip, cull and tessellation-level arrays take one component an element
  bool lower_all_io_to_temporaries = false;
  bool lower_interp_deref = false;
  bool keep_per_view_index = false;
  bool lower_uniforms_to_ubo = false;
  bool image_binding_in_range_base = false;
  bool atomic_offset_in_range_base = false;
  uint32_t io_options = 0;              // nir_io_options
  uint32_t indirect_inputs_stages = 0;  // one bit a stage
  uint32_t indirect_outputs_stages = 0;
  void (*lower_mediump_io_cb)(nir_shader* shader) = nullptr;

  // The dearest expression that may move from a producer into its consumer; the callback wins when set.
  unsigned varying_max_cost = 0;
  // Sees both stages, so the limit can depend on the pair; varying_max_cost is one number for all.
  unsigned (*varying_max_cost_callback)(nir_shader* producer, nir_shader* consumer) = nullptr;
  unsigned (*varying_instr_cost_callback)(nir_instr* instr) = nullptr;

  // Loop unrolling. A zero limit switches its case off.
  unsigned unroll_max_iterations = 0;
  unsigned unroll_max_iterations_loads = 0;
  unsigned unroll_max_iterations_fp64 = 0;
  // The default names no mode, so no loop is unrolled on this ground.
  nir_variable_mode unroll_indirect_modes = nir_var_none;  // unroll to remove indirect access to these
  bool unroll_indirect_sampler = false;

  uint32_t divergence_options = 0;  // nir_divergence_options
};

}  // namespace brelind
