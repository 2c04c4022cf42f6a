// Evaluates and checks the layouts that a shader declared for its whole stage, for the linker.
#pragma once

#include "compiler/program/shader_object.h"

namespace brelind {

struct glsl_parse_state;

// Called after translation, since the values may name constants. A value above its limit is reported, and kept.
shader_layout glsl_collect_shader_layout(glsl_parse_state& state);

}  // namespace brelind
