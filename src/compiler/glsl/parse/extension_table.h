// The extensions of the shading language: which of them a shader may use, and which it has asked for.
#pragma once

#include <span>
#include <string_view>

#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

// `<name>_enable` is set by the behaviours enable, require and warn; `<name>_warn` by warn alone.
struct glsl_extension_flags {
#define GLSL_EXTENSION(name, ...) bool name##_enable = false, name##_warn = false;
#define GLSL_ANY_DESKTOP_VERSION_EXTENSION GLSL_EXTENSION
#define GLSL_SUBGROUP_EXTENSION GLSL_EXTENSION
#include "compiler/glsl/parse/extension_list.inc"
#undef GLSL_SUBGROUP_EXTENSION
#undef GLSL_ANY_DESKTOP_VERSION_EXTENSION
#undef GLSL_EXTENSION
};

using glsl_extension_flag = bool glsl_extension_flags::*;

struct glsl_parse_state;

struct glsl_extension_entry {
  std::string_view name;  // with "GL_"
  glsl_extension_flag enable_flag, warn_flag;
  gl_extension provider;
  bool in_es31_pack = false;
  GLbitfield subgroup_feature = 0;
  bool any_desktop_version = false;  // in place of the GL extension's desktop minimums

  // `api_version` is the one that belongs to the shader's language version, not the context's own.
  bool available(const glsl_parse_state& state, gl_api api, unsigned api_version) const;
};

std::span<const glsl_extension_entry> glsl_extension_table();

}  // namespace brelind
