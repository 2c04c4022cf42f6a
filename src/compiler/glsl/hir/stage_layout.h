// The layouts of a whole stage, and the sizes that they give to arrays with an element for each vertex.
#pragma once

#include "compiler/glsl/hir/site.h"

namespace brelind {

// Whether an input or output of this stage has to be an array with an element for each vertex.
bool is_per_vertex_array(ir_variable_mode mode, bool is_patch, gl_shader_stage stage);
void report_missing_per_vertex_array(const hir_site& at, ir_variable_mode mode);

// Sizes such an array, or checks its size, as far as the layouts so far allow. Leaves other variables alone.
void size_per_vertex_array(const hir_site& at, ir_variable& variable);

}  // namespace brelind
