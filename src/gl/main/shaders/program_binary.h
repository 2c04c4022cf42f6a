// Program binaries: a linked program in a blob that the same driver build can restore without compiling.
#pragma once

#include <cstddef>

namespace brelind {

struct gl_context;
struct shader_program;

// As GL_PROGRAM_BINARY_LENGTH reports it, for a linked program.
size_t program_binary_size(gl_context& ctx, shader_program& program);

}  // namespace brelind
