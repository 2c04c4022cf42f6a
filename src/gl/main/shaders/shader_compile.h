// Compiling shaders, and the debugging files written around it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compiler/types/shader_enums.h"
#include "util/hash/digest.h"

namespace brelind {

struct gl_context;
struct shader_object;
struct shader_program;

// Stores a new source; a source that a skipped compile stood for is kept as the fallback.
void set_shader_source(shader_object& shader, std::string text, const blake3_digest& digest);
// A null shader is ignored.
void compile_shader(gl_context& ctx, shader_object* shader);

// "VS", "TC", "TE", "GS", "FS" and "CS", as the names of dumped and replacement sources have them.
const char* shader_stage_abbrev_short(gl_shader_stage stage);
// Into VORL_SHADER_DUMP_PATH, and from VORL_SHADER_READ_PATH, under the stage and the digest of the source.
void dump_shader_source(gl_shader_stage stage, std::string_view source, const blake3_digest& digest);
std::optional<std::string> read_shader_replacement(gl_shader_stage stage, std::string_view source,
                                                   const blake3_digest& digest);

// Writes the program as a shader test into VORL_SHADER_CAPTURE_PATH, before it is linked.
void capture_shader_program(gl_context& ctx, const shader_program& program);

}  // namespace brelind
