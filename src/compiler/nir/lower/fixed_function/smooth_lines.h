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

enum class nir_scaled_colors { every_color, color_0 };

// Multiplies the alpha of the float colour stores of the variable outputs by `coverage`, which must dominate them:
// of every colour, or only of colour 0 (the first source of dual-source blending).
void nir_scale_fragment_alpha(nir_shader* shader, nir_def* coverage,
                              nir_scaled_colors scaled = nir_scaled_colors::every_color);

}  // namespace brelind
