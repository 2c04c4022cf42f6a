// The small enumerations and flag sets that NIR's records carry.
#pragma once

#include <cstdint>

#include "compiler/types/shader_enums.h"
#include "util/enum_flags.h"

namespace brelind {

// Equals the number of bits in `nir_component_mask`, so raising it needs a wider mask type.
constexpr unsigned NIR_MAX_COMPONENTS = 16;

// Bit n stands for component n of a value.
using nir_component_mask = uint16_t;

// A count of 3 gives 0b111, and 0 gives an empty mask. For 16 the shift happens in 32 bits, so
// 0x10000 - 1 = 0xFFFF still fits the result.
constexpr nir_component_mask nir_all_components(unsigned count) {
  return static_cast<nir_component_mask>((1u << count) - 1);
}

// Rejects 0, 6, 7 and 9 to 15, so a pass that adds or drops components may have to round up to the
// next valid width.
constexpr bool nir_num_components_valid(unsigned count) {
  return (count >= 1 && count <= 5) || count == 8 || count == 16;
}

// Where a variable lives. A variable has exactly one mode; a deref or a query may have several.
enum nir_variable_mode : uint32_t {
  nir_var_none = 0,
  nir_var_system_value = 1u << 0,
  nir_var_uniform = 1u << 1,
  nir_var_shader_in = 1u << 2,
  nir_var_shader_out = 1u << 3,
  nir_var_image = 1u << 4,
  nir_var_shader_call_data = 1u << 5,
  nir_var_ray_hit_attrib = 1u << 6,
  nir_var_mem_ubo = 1u << 7,
  nir_var_mem_push_const = 1u << 8,
  nir_var_mem_ssbo = 1u << 9,
  nir_var_mem_constant = 1u << 10,
  nir_var_mem_task_payload = 1u << 11,
  nir_var_mem_node_payload = 1u << 12,
  nir_var_mem_node_payload_in = 1u << 13,
  nir_var_shader_temp = 1u << 17,
  nir_var_function_temp = 1u << 18,
  nir_var_mem_shared = 1u << 19,
  nir_var_mem_global = 1u << 20,
  // Covers bits 0 to 20, including 14 to 16, which name no mode. A new mode above
  // `nir_var_mem_global` needs a larger shift here.
  nir_var_all = (1u << 21) - 1,

  // These two are masks to test a mode against and not modes of a variable, which has a single
  // bit.
  nir_var_mem_generic = nir_var_shader_temp | nir_var_function_temp | nir_var_mem_shared | nir_var_mem_global,
  nir_var_read_only_modes =
      nir_var_system_value | nir_var_uniform | nir_var_shader_in | nir_var_mem_ubo | nir_var_mem_constant,
};
BRELIND_ENUM_FLAGS(nir_variable_mode);

// The analyses that a function body can have up to date.
enum nir_metadata : uint32_t {
  nir_metadata_none = 0,
  nir_metadata_block_index = 1u << 0,
  // Stands for the tree and its numbering. `dom_frontier` is not included and has to be requested
  // through `nir_dominance_frontiers_build`.
  nir_metadata_dominance = 1u << 1,
  // Dropped whenever a value gets a new index, since sets computed earlier do not know it.
  nir_metadata_live_defs = 1u << 2,
  nir_metadata_loop_analysis = 1u << 4,
  // Dropped when an instruction is inserted or moved. Removing one leaves the rest in order, so
  // that alone does not clear it.
  nir_metadata_instr_index = 1u << 5,
  nir_metadata_control_flow = nir_metadata_block_index | nir_metadata_dominance,
  nir_metadata_all =
      nir_metadata_control_flow | nir_metadata_live_defs | nir_metadata_loop_analysis | nir_metadata_instr_index,
};
BRELIND_ENUM_FLAGS(nir_metadata);

// A base kind or-ed with a bit size; size 0 leaves the size to the instruction.
enum nir_alu_type : uint8_t {
  nir_type_invalid = 0,
  // The kinds use bits 1, 2 and 7, which the sizes 1, 8, 16, 32 and 64 leave free, so a kind and a
  // size can share one byte. Bool is the int and uint bits together: compare the whole base,
  // because testing for the int bit alone also matches bool.
  nir_type_int = 2,
  nir_type_uint = 4,
  nir_type_bool = 6,
  nir_type_float = 128,
  nir_type_bool1 = nir_type_bool | 1,
  nir_type_bool8 = nir_type_bool | 8,
  nir_type_bool16 = nir_type_bool | 16,
  nir_type_bool32 = nir_type_bool | 32,
  nir_type_int1 = nir_type_int | 1,
  nir_type_int8 = nir_type_int | 8,
  nir_type_int16 = nir_type_int | 16,
  nir_type_int32 = nir_type_int | 32,
  nir_type_int64 = nir_type_int | 64,
  nir_type_uint1 = nir_type_uint | 1,
  nir_type_uint8 = nir_type_uint | 8,
  nir_type_uint16 = nir_type_uint | 16,
  nir_type_uint32 = nir_type_uint | 32,
  nir_type_uint64 = nir_type_uint | 64,
  nir_type_float16 = nir_type_float | 16,
  nir_type_float32 = nir_type_float | 32,
  nir_type_float64 = nir_type_float | 64,
};

// The mask is 6 | 128 = 134, the bits of all kinds. `nir_type_float32` is 160, and 160 & 134 gives
// 128, `nir_type_float`.
constexpr nir_alu_type nir_alu_type_base(nir_alu_type type) {
  return nir_alu_type(type & (nir_type_bool | nir_type_float));
}
// The remaining bits: 160 gives 32, and a bare kind gives 0.
constexpr unsigned nir_alu_type_size(nir_alu_type type) { return type & ~(nir_type_bool | nir_type_float); }
// Any size already in `type` is replaced: int32 with 16 becomes 2 | 16, int16. A size of 2 or 4
// would land on the kind bits and change the kind.
constexpr nir_alu_type nir_alu_type_with_size(nir_alu_type type, unsigned bit_size) {
  return nir_alu_type(nir_alu_type_base(type) | bit_size);
}

enum nir_rounding_mode : uint8_t {
  nir_rounding_mode_undef,
  nir_rounding_mode_rtne,
  nir_rounding_mode_ru,
  nir_rounding_mode_rd,
  nir_rounding_mode_rtz,
};

enum nir_memory_semantics : uint32_t {
  NIR_MEMORY_NONE = 0,
  NIR_MEMORY_ACQUIRE = 1u << 0,
  NIR_MEMORY_RELEASE = 1u << 1,
  NIR_MEMORY_ACQ_REL = NIR_MEMORY_ACQUIRE | NIR_MEMORY_RELEASE,
  NIR_MEMORY_MAKE_AVAILABLE = 1u << 2,
  NIR_MEMORY_MAKE_VISIBLE = 1u << 3,
};
BRELIND_ENUM_FLAGS(nir_memory_semantics);

enum nir_atomic_op : uint8_t {
  nir_atomic_op_iadd,
  nir_atomic_op_imin,
  nir_atomic_op_umin,
  nir_atomic_op_imax,
  nir_atomic_op_umax,
  nir_atomic_op_iand,
  nir_atomic_op_ior,
  nir_atomic_op_ixor,
  nir_atomic_op_xchg,
  nir_atomic_op_fadd,
  nir_atomic_op_fmin,
  nir_atomic_op_fmax,
  nir_atomic_op_cmpxchg,
  nir_atomic_op_fcmpxchg,
  nir_atomic_op_inc_wrap,
  nir_atomic_op_dec_wrap,
};

// The deserializer accepts numbers up to `nir_deref_type_cast`, so a kind added behind it would be
// refused there.
enum nir_deref_type : uint8_t {
  nir_deref_type_var,
  nir_deref_type_array,
  nir_deref_type_array_wildcard,
  nir_deref_type_ptr_as_array,
  nir_deref_type_struct,
  nir_deref_type_cast,
};

// The order carries meaning: first the jumps that are valid anywhere, then those that need a loop,
// then the gotos of unstructured control flow. The deserializer takes its limits from these
// boundaries.
enum nir_jump_type : uint8_t {
  nir_jump_return,
  nir_jump_halt,
  nir_jump_break,
  nir_jump_continue,
  nir_jump_goto,
  nir_jump_goto_if,
};

enum nir_texop : uint8_t {
  nir_texop_tex,
  nir_texop_txb,
  nir_texop_txl,
  nir_texop_txd,
  nir_texop_txf,
  nir_texop_txf_ms,
  nir_texop_txf_ms_fb,
  nir_texop_txs,
  nir_texop_lod,
  nir_texop_tg4,
  nir_texop_query_levels,
  nir_texop_texture_samples,
  nir_texop_samples_identical,
  // Of multisample textures whose samples share fragments: a fragment's value, and the mask that gives each sample's
  // fragment in four bits.
  nir_texop_fragment_fetch_amd,
  nir_texop_fragment_mask_fetch_amd,
  nir_num_texops,
};

enum nir_tex_src_type : uint8_t {
  nir_tex_src_coord,
  nir_tex_src_projector,
  nir_tex_src_comparator,
  nir_tex_src_offset,
  nir_tex_src_bias,
  nir_tex_src_lod,
  nir_tex_src_min_lod,
  nir_tex_src_ms_index,
  nir_tex_src_ddx,
  nir_tex_src_ddy,
  nir_tex_src_texture_deref,
  nir_tex_src_sampler_deref,
  nir_tex_src_texture_offset,
  nir_tex_src_sampler_offset,
  nir_tex_src_texture_handle,
  nir_tex_src_sampler_handle,
  nir_tex_src_sampler_deref_intrinsic,
  nir_tex_src_texture_deref_intrinsic,
  nir_tex_src_plane,
  // Must stay last to be the count. It also caps the number of sources that the deserializer
  // accepts for one texture instruction.
  nir_num_tex_src_types,
};

enum nir_selection_control : uint8_t {
  nir_selection_control_none,
  nir_selection_control_flatten,
  nir_selection_control_dont_flatten,
  nir_selection_control_divergent_always_taken,
};

enum nir_loop_control : uint8_t { nir_loop_control_none, nir_loop_control_unroll, nir_loop_control_dont_unroll };

}  // namespace brelind
