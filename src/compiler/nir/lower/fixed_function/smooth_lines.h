// Fixed-function smooth lines in the fragment shader: the alpha of the colour outputs scaled by the fragment's
// coverage of the line, which the stages before give as a line coordinate.
#pragma once

namespace brelind {

struct nir_def;
struct nir_shader;
struct nir_variable;

// `line_coord` is a vec4 input (x, half width, y, half length), with x across and y along the line. With both
// stipple variables, the distance along the line and factor << 16 | pattern, the stipple pattern is folded into the
// coverage.
void nir_lower_aaline_fs(nir_shader* shader, nir_variable* line_coord, nir_variable* stipple_counter,
                         nir_variable* stipple_pattern);

// Multiplies the alpha of every float colour store of the variable outputs by `coverage`, which must dominate them.
void nir_scale_fragment_alpha(nir_shader* shader, nir_def* coverage);

}  // namespace brelind
