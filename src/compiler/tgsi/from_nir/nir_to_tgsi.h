// Translates NIR to TGSI, for the drivers that interpret tokens.
// The shader is lowered until every construct has a TGSI form, translated, and given registers by live range.
#pragma once

#include "compiler/tgsi/tokens.h"

namespace brelind {

struct nir_shader;
struct nir_shader_compiler_options;
struct pipe_screen;

// Consumes the shader. Empty, after a message, if it holds something that TGSI cannot express.
tgsi_tokens nir_to_tgsi(nir_shader* shader, pipe_screen* screen);

// The options with which to compile shaders that will be translated.
const nir_shader_compiler_options* nir_to_tgsi_compiler_options();

}  // namespace brelind
