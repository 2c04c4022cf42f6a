/*
 * Turns driver interface enum values into text. An overload of pipe_enum_name exists for each enum
 * and is picked by the static type of the argument, so a raw integer has to be cast to its enum
 * first. Each overload owns a constant table and passes it to one shared linear search, which
 * returns either the enumerator's own spelling or a short lower-case form, and a fallback text if
 * no row matches. Nothing is allocated or changed on that path. query_type_text builds on the
 * query overload and composes a string for the open-ended range of driver-specific queries.
 */
#include "pipe/interface/enum_names.h"

#include <span>

namespace brelind {
namespace {

// One row of a table. The value is held as unsigned so that one search serves tables of different
// enums; this relies on the enums converting implicitly to integers, which an enum class would not
// do.
struct enumerator {
  unsigned value;
  const char* full;
  // Null in tables that give only the enumerator, so those must be searched with name_form::full.
  const char* brief;
};

// The # operator takes the argument as it is spelled, so the full text cannot drift from the
// enumerator's name. NAME(PIPE_BUFFER, "buffer") becomes {PIPE_BUFFER, "PIPE_BUFFER", "buffer"}.
// NAME(PIPE_FD_TYPE_SYNCOBJ) becomes {PIPE_FD_TYPE_SYNCOBJ, "PIPE_FD_TYPE_SYNCOBJ", }, where the
// trailing comma is legal and `brief` is left null.
#define NAME(value, ...) {value, #value, __VA_ARGS__}

// `unknown` comes after `form` in the parameter list, so a caller with its own fallback has to
// spell out the form too. The span takes its length from the array, so a table can grow without a
// count to update.
const char* look_up(std::span<const enumerator> names, unsigned value, name_form form = name_form::full,
                    const char* unknown = pipe_unnamed_enum) {
  // Values are compared for equality and not used as an index, so rows may stand in any order and
  // the enum may have gaps. If two rows had the same value, the first would win.
  for (const enumerator& name : names)
    if (name.value == value) return form == name_form::brief ? name.brief : name.full;
  // The fallback ignores `form`: a caller that asked for the brief text gets the same string as
  // one that asked for the full text.
  return unknown;
}

}  // namespace

// PIPE_TEXTURE_CUBE gives "PIPE_TEXTURE_CUBE" in the full form and "cube" in the brief one. Both
// are string literals, so the pointer stays valid for the whole run and must not be freed.
const char* pipe_enum_name(pipe_texture_target value, name_form form) {
  // Static and constexpr, so the rows are constant data and are not built again on each call.
  static constexpr enumerator names[] = {
      NAME(PIPE_BUFFER, "buffer"),
      NAME(PIPE_TEXTURE_1D, "1d"),
      NAME(PIPE_TEXTURE_2D, "2d"),
      NAME(PIPE_TEXTURE_3D, "3d"),
      NAME(PIPE_TEXTURE_CUBE, "cube"),
      NAME(PIPE_TEXTURE_RECT, "rect"),
      NAME(PIPE_TEXTURE_1D_ARRAY, "1d_array"),
      NAME(PIPE_TEXTURE_2D_ARRAY, "2d_array"),
      NAME(PIPE_TEXTURE_CUBE_ARRAY, "cube_array"),
  };
  return look_up(names, value, form);
}

// The brief names are the enumerators without PIPE_BLENDFACTOR_, in lower case. The src1 factors
// keep their digit, which alone tells them from the src ones.
const char* pipe_enum_name(pipe_blendfactor value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(PIPE_BLENDFACTOR_ONE, "one"),
      NAME(PIPE_BLENDFACTOR_SRC_COLOR, "src_color"),
      NAME(PIPE_BLENDFACTOR_SRC_ALPHA, "src_alpha"),
      NAME(PIPE_BLENDFACTOR_DST_ALPHA, "dst_alpha"),
      NAME(PIPE_BLENDFACTOR_DST_COLOR, "dst_color"),
      NAME(PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE, "src_alpha_saturate"),
      NAME(PIPE_BLENDFACTOR_CONST_COLOR, "const_color"),
      NAME(PIPE_BLENDFACTOR_CONST_ALPHA, "const_alpha"),
      NAME(PIPE_BLENDFACTOR_SRC1_COLOR, "src1_color"),
      NAME(PIPE_BLENDFACTOR_SRC1_ALPHA, "src1_alpha"),
      NAME(PIPE_BLENDFACTOR_ZERO, "zero"),
      NAME(PIPE_BLENDFACTOR_INV_SRC_COLOR, "inv_src_color"),
      NAME(PIPE_BLENDFACTOR_INV_SRC_ALPHA, "inv_src_alpha"),
      NAME(PIPE_BLENDFACTOR_INV_DST_ALPHA, "inv_dst_alpha"),
      NAME(PIPE_BLENDFACTOR_INV_DST_COLOR, "inv_dst_color"),
      NAME(PIPE_BLENDFACTOR_INV_CONST_COLOR, "inv_const_color"),
      NAME(PIPE_BLENDFACTOR_INV_CONST_ALPHA, "inv_const_alpha"),
      NAME(PIPE_BLENDFACTOR_INV_SRC1_COLOR, "inv_src1_color"),
      NAME(PIPE_BLENDFACTOR_INV_SRC1_ALPHA, "inv_src1_alpha"),
  };
  return look_up(names, value, form);
}

// The brief names are not always the lower-cased enumerator: PIPE_BLEND_REVERSE_SUBTRACT is
// "rev_sub". They therefore have to be written out in the table and cannot be derived from the
// full name.
const char* pipe_enum_name(pipe_blend_func value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(PIPE_BLEND_ADD, "add"), NAME(PIPE_BLEND_SUBTRACT, "sub"), NAME(PIPE_BLEND_REVERSE_SUBTRACT, "rev_sub"),
      NAME(PIPE_BLEND_MIN, "min"), NAME(PIPE_BLEND_MAX, "max"),
  };
  return look_up(names, value, form);
}

// The sixteen rows are the sixteen Boolean functions of a source and a destination bit, so no
// logic operation is left without a name.
const char* pipe_enum_name(pipe_logicop value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(PIPE_LOGICOP_CLEAR, "clear"),
      NAME(PIPE_LOGICOP_NOR, "nor"),
      NAME(PIPE_LOGICOP_AND_INVERTED, "and_inverted"),
      NAME(PIPE_LOGICOP_COPY_INVERTED, "copy_inverted"),
      NAME(PIPE_LOGICOP_AND_REVERSE, "and_reverse"),
      NAME(PIPE_LOGICOP_INVERT, "invert"),
      NAME(PIPE_LOGICOP_XOR, "xor"),
      NAME(PIPE_LOGICOP_NAND, "nand"),
      NAME(PIPE_LOGICOP_AND, "and"),
      NAME(PIPE_LOGICOP_EQUIV, "equiv"),
      NAME(PIPE_LOGICOP_NOOP, "noop"),
      NAME(PIPE_LOGICOP_OR_INVERTED, "or_inverted"),
      NAME(PIPE_LOGICOP_COPY, "copy"),
      NAME(PIPE_LOGICOP_OR_REVERSE, "or_reverse"),
      NAME(PIPE_LOGICOP_OR, "or"),
      NAME(PIPE_LOGICOP_SET, "set"),
  };
  return look_up(names, value, form);
}

// The brief names spell out what the enumerators shorten: PIPE_FUNC_LEQUAL is "less_equal" and
// PIPE_FUNC_NOTEQUAL is "not_equal".
const char* pipe_enum_name(pipe_compare_func value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(PIPE_FUNC_NEVER, "never"),          NAME(PIPE_FUNC_LESS, "less"),
      NAME(PIPE_FUNC_EQUAL, "equal"),          NAME(PIPE_FUNC_LEQUAL, "less_equal"),
      NAME(PIPE_FUNC_GREATER, "greater"),      NAME(PIPE_FUNC_NOTEQUAL, "not_equal"),
      NAME(PIPE_FUNC_GEQUAL, "greater_equal"), NAME(PIPE_FUNC_ALWAYS, "always"),
  };
  return look_up(names, value, form);
}

// The _wrap suffix has to stay in the brief names, as "incr" and "incr_wrap" are different
// operations.
const char* pipe_enum_name(pipe_stencil_op value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(PIPE_STENCIL_OP_KEEP, "keep"),           NAME(PIPE_STENCIL_OP_ZERO, "zero"),
      NAME(PIPE_STENCIL_OP_REPLACE, "replace"),     NAME(PIPE_STENCIL_OP_INCR, "incr"),
      NAME(PIPE_STENCIL_OP_DECR, "decr"),           NAME(PIPE_STENCIL_OP_INCR_WRAP, "incr_wrap"),
      NAME(PIPE_STENCIL_OP_DECR_WRAP, "decr_wrap"), NAME(PIPE_STENCIL_OP_INVERT, "invert"),
  };
  return look_up(names, value, form);
}

// "clamp" and "mirror_clamp" are modes of their own, the two that screen_caps::gl_clamp is about,
// and not short for the _to_edge or _to_border variants.
const char* pipe_enum_name(pipe_tex_wrap value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(PIPE_TEX_WRAP_REPEAT, "repeat"),
      NAME(PIPE_TEX_WRAP_CLAMP, "clamp"),
      NAME(PIPE_TEX_WRAP_CLAMP_TO_EDGE, "clamp_to_edge"),
      NAME(PIPE_TEX_WRAP_CLAMP_TO_BORDER, "clamp_to_border"),
      NAME(PIPE_TEX_WRAP_MIRROR_REPEAT, "mirror_repeat"),
      NAME(PIPE_TEX_WRAP_MIRROR_CLAMP, "mirror_clamp"),
      NAME(PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE, "mirror_clamp_to_edge"),
      NAME(PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER, "mirror_clamp_to_border"),
  };
  return look_up(names, value, form);
}

// "none" is the name of a real value, PIPE_TEX_MIPFILTER_NONE, and does not mean that the search
// failed.
const char* pipe_enum_name(pipe_tex_mipfilter value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(PIPE_TEX_MIPFILTER_NEAREST, "nearest"),
      NAME(PIPE_TEX_MIPFILTER_LINEAR, "linear"),
      NAME(PIPE_TEX_MIPFILTER_NONE, "none"),
  };
  return look_up(names, value, form);
}

// "nearest" and "linear" are also brief names of mip filters. Brief text is unique only within its
// enum, so output that mixes enums needs a label or the full form.
const char* pipe_enum_name(pipe_tex_filter value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(PIPE_TEX_FILTER_NEAREST, "nearest"),
      NAME(PIPE_TEX_FILTER_LINEAR, "linear"),
  };
  return look_up(names, value, form);
}

// There is no `form` parameter because the rows have no brief text.
const char* pipe_enum_name(pipe_shader_ir value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_SHADER_IR_TGSI),
      NAME(PIPE_SHADER_IR_NATIVE),
      NAME(PIPE_SHADER_IR_NIR),
  };
  // The fallback names the enum, which tells a reader more than the general pipe_unnamed_enum, but
  // the number itself is lost.
  return look_up(names, value, name_form::full, "PIPE_SHADER_IR_UNKNOWN");
}

// A new capability needs a row here. Without one the code still compiles, and the value is
// reported as PIPE_SHADER_CAP_UNKNOWN.
const char* pipe_enum_name(pipe_shader_cap value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_SHADER_CAP_MAX_INSTRUCTIONS),
      NAME(PIPE_SHADER_CAP_MAX_ALU_INSTRUCTIONS),
      NAME(PIPE_SHADER_CAP_MAX_TEX_INSTRUCTIONS),
      NAME(PIPE_SHADER_CAP_MAX_TEX_INDIRECTIONS),
      NAME(PIPE_SHADER_CAP_MAX_CONTROL_FLOW_DEPTH),
      NAME(PIPE_SHADER_CAP_MAX_INPUTS),
      NAME(PIPE_SHADER_CAP_MAX_OUTPUTS),
      NAME(PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE),
      NAME(PIPE_SHADER_CAP_MAX_CONST_BUFFERS),
      NAME(PIPE_SHADER_CAP_MAX_TEMPS),
      NAME(PIPE_SHADER_CAP_CONT_SUPPORTED),
      NAME(PIPE_SHADER_CAP_INDIRECT_TEMP_ADDR),
      NAME(PIPE_SHADER_CAP_INDIRECT_CONST_ADDR),
      NAME(PIPE_SHADER_CAP_SUBROUTINES),
      NAME(PIPE_SHADER_CAP_INTEGERS),
      NAME(PIPE_SHADER_CAP_INT64_ATOMICS),
      NAME(PIPE_SHADER_CAP_FP16),
      NAME(PIPE_SHADER_CAP_FP16_DERIVATIVES),
      NAME(PIPE_SHADER_CAP_FP16_CONST_BUFFERS),
      NAME(PIPE_SHADER_CAP_INT16),
      NAME(PIPE_SHADER_CAP_GLSL_16BIT_CONSTS),
      NAME(PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS),
      NAME(PIPE_SHADER_CAP_TGSI_SQRT_SUPPORTED),
      NAME(PIPE_SHADER_CAP_MAX_SAMPLER_VIEWS),
      NAME(PIPE_SHADER_CAP_TGSI_ANY_INOUT_DECL_RANGE),
      NAME(PIPE_SHADER_CAP_MAX_SHADER_BUFFERS),
      NAME(PIPE_SHADER_CAP_SUPPORTED_IRS),
      NAME(PIPE_SHADER_CAP_MAX_SHADER_IMAGES),
      NAME(PIPE_SHADER_CAP_MAX_HW_ATOMIC_COUNTERS),
      NAME(PIPE_SHADER_CAP_MAX_HW_ATOMIC_COUNTER_BUFFERS),
  };
  return look_up(names, value, name_form::full, "PIPE_SHADER_CAP_UNKNOWN");
}

const char* pipe_enum_name(pipe_compute_cap value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_COMPUTE_CAP_ADDRESS_BITS),
      NAME(PIPE_COMPUTE_CAP_IR_TARGET),
      NAME(PIPE_COMPUTE_CAP_GRID_DIMENSION),
      NAME(PIPE_COMPUTE_CAP_MAX_GRID_SIZE),
      NAME(PIPE_COMPUTE_CAP_MAX_BLOCK_SIZE),
      NAME(PIPE_COMPUTE_CAP_MAX_THREADS_PER_BLOCK),
      NAME(PIPE_COMPUTE_CAP_MAX_GLOBAL_SIZE),
      NAME(PIPE_COMPUTE_CAP_MAX_LOCAL_SIZE),
      NAME(PIPE_COMPUTE_CAP_MAX_PRIVATE_SIZE),
      NAME(PIPE_COMPUTE_CAP_MAX_INPUT_SIZE),
      NAME(PIPE_COMPUTE_CAP_MAX_MEM_ALLOC_SIZE),
      NAME(PIPE_COMPUTE_CAP_MAX_CLOCK_FREQUENCY),
      NAME(PIPE_COMPUTE_CAP_MAX_COMPUTE_UNITS),
      NAME(PIPE_COMPUTE_CAP_MAX_SUBGROUPS),
      NAME(PIPE_COMPUTE_CAP_IMAGES_SUPPORTED),
      NAME(PIPE_COMPUTE_CAP_SUBGROUP_SIZES),
      NAME(PIPE_COMPUTE_CAP_MAX_VARIABLE_THREADS_PER_BLOCK),
  };
  return look_up(names, value, name_form::full, "PIPE_COMPUTE_CAP_UNKNOWN");
}

// Covers only the queries of the interface itself. Types from PIPE_QUERY_DRIVER_SPECIFIC upwards
// have no rows; query_type_text handles them.
const char* pipe_enum_name(pipe_query_type value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(PIPE_QUERY_OCCLUSION_COUNTER, "occlusion_counter"),
      NAME(PIPE_QUERY_OCCLUSION_PREDICATE, "occlusion_predicate"),
      NAME(PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE, "occlusion_predicate_conservative"),
      NAME(PIPE_QUERY_TIMESTAMP, "timestamp"),
      NAME(PIPE_QUERY_TIMESTAMP_DISJOINT, "timestamp_disjoint"),
      NAME(PIPE_QUERY_TIME_ELAPSED, "time_elapsed"),
      NAME(PIPE_QUERY_PRIMITIVES_GENERATED, "primitives_generated"),
      NAME(PIPE_QUERY_PRIMITIVES_EMITTED, "primitives_emitted"),
      NAME(PIPE_QUERY_SO_STATISTICS, "so_statistics"),
      NAME(PIPE_QUERY_SO_OVERFLOW_PREDICATE, "so_overflow_predicate"),
      NAME(PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE, "so_overflow_any_predicate"),
      NAME(PIPE_QUERY_GPU_FINISHED, "gpu_finished"),
      NAME(PIPE_QUERY_PIPELINE_STATISTICS, "pipeline_statistics"),
      // PIPE_QUERY_PIPELINE_STATISTICS_SINGLE has no name in the text that the trace and the dumps write.
  };
  return look_up(names, value, form);
}

// The enumerators start with PIPE_QUERY_TYPE_ although they say how a result is stored, not which
// query it belongs to.
const char* pipe_enum_name(pipe_query_value_type value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_QUERY_TYPE_I32),
      NAME(PIPE_QUERY_TYPE_U32),
      NAME(PIPE_QUERY_TYPE_I64),
      NAME(PIPE_QUERY_TYPE_U64),
  };
  return look_up(names, value);
}

const char* pipe_enum_name(pipe_resource_param value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_RESOURCE_PARAM_NPLANES),
      NAME(PIPE_RESOURCE_PARAM_STRIDE),
      NAME(PIPE_RESOURCE_PARAM_OFFSET),
      NAME(PIPE_RESOURCE_PARAM_MODIFIER),
      NAME(PIPE_RESOURCE_PARAM_HANDLE_TYPE_SHARED),
      NAME(PIPE_RESOURCE_PARAM_HANDLE_TYPE_KMS),
      NAME(PIPE_RESOURCE_PARAM_HANDLE_TYPE_FD),
      NAME(PIPE_RESOURCE_PARAM_LAYER_STRIDE),
  };
  return look_up(names, value, name_form::full, "PIPE_RESOURCE_PARAM_UNKNOWN");
}

const char* pipe_enum_name(pipe_fd_type value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_FD_TYPE_NATIVE_SYNC),
      NAME(PIPE_FD_TYPE_SYNCOBJ),
      NAME(PIPE_FD_TYPE_TIMELINE_SEMAPHORE),
  };
  return look_up(names, value, name_form::full, "PIPE_FD_TYPE_UNKNOWN");
}

// PIPE_VIDEO_PROFILE_MAX has a row as well, so it is printed by name and not as an unnamed value.
const char* pipe_enum_name(pipe_video_profile value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_VIDEO_PROFILE_MPEG1),
      NAME(PIPE_VIDEO_PROFILE_MPEG2_SIMPLE),
      NAME(PIPE_VIDEO_PROFILE_MPEG2_MAIN),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_SIMPLE),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_ADVANCED_SIMPLE),
      NAME(PIPE_VIDEO_PROFILE_VC1_SIMPLE),
      NAME(PIPE_VIDEO_PROFILE_VC1_MAIN),
      NAME(PIPE_VIDEO_PROFILE_VC1_ADVANCED),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_AVC_BASELINE),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_AVC_CONSTRAINED_BASELINE),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_AVC_MAIN),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_AVC_EXTENDED),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_AVC_HIGH),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_AVC_HIGH10),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_AVC_HIGH422),
      NAME(PIPE_VIDEO_PROFILE_MPEG4_AVC_HIGH444),
      NAME(PIPE_VIDEO_PROFILE_HEVC_MAIN),
      NAME(PIPE_VIDEO_PROFILE_HEVC_MAIN_10),
      NAME(PIPE_VIDEO_PROFILE_HEVC_MAIN_STILL),
      NAME(PIPE_VIDEO_PROFILE_HEVC_MAIN_12),
      NAME(PIPE_VIDEO_PROFILE_HEVC_MAIN_444),
      NAME(PIPE_VIDEO_PROFILE_JPEG_BASELINE),
      NAME(PIPE_VIDEO_PROFILE_VP9_PROFILE0),
      NAME(PIPE_VIDEO_PROFILE_VP9_PROFILE2),
      NAME(PIPE_VIDEO_PROFILE_AV1_MAIN),
      NAME(PIPE_VIDEO_PROFILE_AV1_PROFILE2),
      NAME(PIPE_VIDEO_PROFILE_MAX),
  };
  return look_up(names, value);
}

const char* pipe_enum_name(pipe_video_entrypoint value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_VIDEO_ENTRYPOINT_BITSTREAM), NAME(PIPE_VIDEO_ENTRYPOINT_IDCT),       NAME(PIPE_VIDEO_ENTRYPOINT_MC),
      NAME(PIPE_VIDEO_ENTRYPOINT_ENCODE),    NAME(PIPE_VIDEO_ENTRYPOINT_PROCESSING),
  };
  return look_up(names, value);
}

// The enumerators have three different prefixes, so a search of the output for ORIENTATION finds
// only the default one.
const char* pipe_enum_name(pipe_video_vpp_orientation value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_VIDEO_VPP_ORIENTATION_DEFAULT), NAME(PIPE_VIDEO_VPP_ROTATION_90),
      NAME(PIPE_VIDEO_VPP_ROTATION_180),        NAME(PIPE_VIDEO_VPP_ROTATION_270),
      NAME(PIPE_VIDEO_VPP_FLIP_HORIZONTAL),     NAME(PIPE_VIDEO_VPP_FLIP_VERTICAL),
  };
  return look_up(names, value);
}

const char* pipe_enum_name(pipe_video_vpp_blend_mode value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_VIDEO_VPP_BLEND_MODE_NONE),
      NAME(PIPE_VIDEO_VPP_BLEND_MODE_GLOBAL_ALPHA),
  };
  return look_up(names, value);
}

// Names single values, not sets of flags. PIPE_MAP_READ_WRITE has a row of its own, but a
// combination without one, such as PIPE_MAP_WRITE | PIPE_MAP_UNSYNCHRONIZED, is not split into its
// bits and gives PIPE_MAP_FLAGS_UNKNOWN.
const char* pipe_enum_name(pipe_map_flags value) {
  static constexpr enumerator names[] = {
      NAME(PIPE_MAP_NONE),           NAME(PIPE_MAP_READ),
      NAME(PIPE_MAP_WRITE),          NAME(PIPE_MAP_READ_WRITE),
      NAME(PIPE_MAP_DIRECTLY),       NAME(PIPE_MAP_DISCARD_RANGE),
      NAME(PIPE_MAP_DONTBLOCK),      NAME(PIPE_MAP_UNSYNCHRONIZED),
      NAME(PIPE_MAP_FLUSH_EXPLICIT), NAME(PIPE_MAP_DISCARD_WHOLE_RESOURCE),
      NAME(PIPE_MAP_PERSISTENT),     NAME(PIPE_MAP_COHERENT),
      NAME(PIPE_MAP_THREAD_SAFE),    NAME(PIPE_MAP_DEPTH_ONLY),
      NAME(PIPE_MAP_STENCIL_ONLY),   NAME(PIPE_MAP_ONCE),
      NAME(PIPE_MAP_DRV_PRV),
  };
  return look_up(names, value, name_form::full, "PIPE_MAP_FLAGS_UNKNOWN");
}

// VORL_PRIM_COUNT, from which caps.h builds PIPE_ALL_PRIM_MODES, is no primitive and has no row. A
// primitive added to the enum widens that mask by itself but needs a row here to get a name.
const char* pipe_enum_name(vorl_prim value, name_form form) {
  static constexpr enumerator names[] = {
      NAME(VORL_PRIM_POINTS, "points"),
      NAME(VORL_PRIM_LINES, "lines"),
      NAME(VORL_PRIM_LINE_LOOP, "line_loop"),
      NAME(VORL_PRIM_LINE_STRIP, "line_strip"),
      NAME(VORL_PRIM_TRIANGLES, "triangles"),
      NAME(VORL_PRIM_TRIANGLE_STRIP, "triangle_strip"),
      NAME(VORL_PRIM_TRIANGLE_FAN, "triangle_fan"),
      NAME(VORL_PRIM_QUADS, "quads"),
      NAME(VORL_PRIM_QUAD_STRIP, "quad_strip"),
      NAME(VORL_PRIM_POLYGON, "polygon"),
      NAME(VORL_PRIM_LINES_ADJACENCY, "lines_adjacency"),
      NAME(VORL_PRIM_LINE_STRIP_ADJACENCY, "line_strip_adjacency"),
      NAME(VORL_PRIM_TRIANGLES_ADJACENCY, "triangles_adjacency"),
      NAME(VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, "triangle_strip_adjacency"),
      NAME(VORL_PRIM_PATCHES, "patches"),
  };
  return look_up(names, value, form);
}

// Returns a string by value because the driver-specific text is composed at run time, so unlike
// the names from pipe_enum_name it has no literal to point to.
std::string query_type_text(pipe_query_type type, name_form form) {
  // The range is tested first, since a driver-specific type would find no row and its number would
  // be lost. `form` matters only on this branch.
  if (type < PIPE_QUERY_DRIVER_SPECIFIC) return pipe_enum_name(type, form);
  // The offset is relative to the start of the driver's range: PIPE_QUERY_DRIVER_SPECIFIC itself
  // gives "PIPE_QUERY_DRIVER_SPECIFIC + 0", and the type three above it ends in "+ 3".
  return "PIPE_QUERY_DRIVER_SPECIFIC + " + std::to_string(type - PIPE_QUERY_DRIVER_SPECIFIC);
}

}  // namespace brelind
