// Translates TGSI to NIR, for drivers that compile NIR and are handed one of the library's token shaders.
// It knows the opcodes that those shaders use; subroutines, switches, atomics and most 64-bit arithmetic are refused.
#pragma once

namespace brelind {

struct nir_shader;
struct pipe_screen;
struct tgsi_token;

// A shader that the caller owns, finalised for the screen. Null, after a message, if the tokens cannot be translated.
nir_shader* tgsi_to_nir(const tgsi_token* tokens, pipe_screen* screen, bool allow_disk_cache);

}  // namespace brelind
