// Keeps linked GLSL programs in the disk cache, under a key made of everything that a link depends on.
#pragma once

#include "compiler/glsl/parse/context.h"
#include "compiler/program/shader_program.h"

namespace brelind {

// True when the program was restored. Otherwise the shaders whose compilation was deferred are compiled now, and if
// one of them fails, so does the link.
bool program_cache_read(const glsl_context& ctx, shader_program& program);

// Stores a program that has just been linked, once the `cache_blob` of each stage is filled in.
void program_cache_write(const glsl_context& ctx, const shader_program& program);

}  // namespace brelind
