// Printable names of the driver interface's enumerations, for traces and state dumps.
// A value without a name gives pipe_unnamed_enum, or the prefix of its enumeration followed by "_UNKNOWN".
#pragma once

#include <string>

#include "pipe/interface/enums.h"
#include "pipe/interface/flags.h"
#include "pipe/interface/video.h"

namespace brelind {

// The one text of every value without a name, so that a caller with a name of its own for them can tell.
inline constexpr char pipe_unnamed_enum[] = "<invalid>";

enum class name_form {
  full,   // "PIPE_FUNC_LEQUAL"
  brief,  // "less_equal"
};

const char* pipe_enum_name(pipe_texture_target value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_blendfactor value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_blend_func value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_logicop value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_compare_func value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_stencil_op value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_tex_wrap value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_tex_mipfilter value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_tex_filter value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_shader_ir value);
const char* pipe_enum_name(pipe_shader_cap value);
const char* pipe_enum_name(pipe_compute_cap value);
const char* pipe_enum_name(pipe_query_type value, name_form form = name_form::full);
const char* pipe_enum_name(pipe_query_value_type value);
const char* pipe_enum_name(pipe_resource_param value);
const char* pipe_enum_name(pipe_fd_type value);
const char* pipe_enum_name(pipe_video_profile value);
const char* pipe_enum_name(pipe_video_entrypoint value);
const char* pipe_enum_name(pipe_video_vpp_orientation value);
const char* pipe_enum_name(pipe_video_vpp_blend_mode value);
const char* pipe_enum_name(pipe_map_flags value);
const char* pipe_enum_name(vorl_prim value, name_form form = name_form::full);

// Like pipe_enum_name, and names the drivers' own queries too.
std::string query_type_text(pipe_query_type type, name_form form = name_form::full);

}  // namespace brelind
