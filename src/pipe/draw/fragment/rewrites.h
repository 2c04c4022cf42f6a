// Rewrites of fragment shaders that stand in for smooth lines, smooth points and polygon stipple.
// The first two add a GENERIC input and give its index; the third adds a sampler and gives its unit, and fails, leaving
// the shader as it was, when the shader uses every unit.
//
// A line's input is (x, half width, y, half length), with x across and y along it. A point's is (x, y, k, 1), with the
// rim at x * x + y * y = 1 and full coverage up to k. The stipple texture has an alpha of 0 where fragments stay, and
// its rows are those of the target from the top. When the window position that the driver gives a shader counts rows
// upwards from the bottom of the target (`rows_upward`), the shader reads texture row -(r + 1) in the row r from the
// bottom, which is row height - 1 - r from the top: the texture it is given starts with the pattern's row height mod
// 32.
#pragma once

#include <optional>

#include "compiler/tgsi/tokens.h"

namespace brelind {

struct nir_shader;
struct nir_variable;

inline constexpr unsigned DRAW_STIPPLE_SIZE = 32;

// The shader has variables for its inputs and outputs. With both stipple variables, the distance along the line and
// factor << 16 | pattern, the line is also stippled.
unsigned lower_aaline_fs(nir_shader* shader, nir_variable* stipple_counter = nullptr,
                         nir_variable* stipple_pattern = nullptr);
unsigned lower_aapoint_fs(nir_shader* shader);
std::optional<unsigned> lower_pstipple_fs(nir_shader* shader, bool position_is_system_value, bool rows_upward);

struct draw_rewritten_tokens {
  tgsi_tokens tokens;  // empty on failure
  unsigned index = 0;
};

draw_rewritten_tokens aaline_create_fragment_shader(const tgsi_token* tokens);
draw_rewritten_tokens aapoint_create_fragment_shader(const tgsi_token* tokens);
draw_rewritten_tokens pstipple_create_fragment_shader(const tgsi_token* tokens, bool position_is_system_value,
                                                      bool rows_upward);

}  // namespace brelind
