// The translation of lowered GLSL IR to NIR.
#pragma once

#include "compiler/glsl/ir/instruction.h"
#include "util/hash/digest.h"

namespace brelind {

struct nir_shader;
struct nir_shader_compiler_options;

// What becomes of the statements of function bodies. Freeing each once it is translated keeps the IR and the NIR
// of a long function from being whole at once; it needs every node to be a tree block of its own in one context, as
// `ir_reparent_list` leaves them, and leaves only the declarations.
enum class glsl_translated_statements { kept, freed };

// The result is the root of a tree of its own, and keeps no pointer into the IR.
// The digest of the source, which may be null, names the function that holds the code at global scope.
nir_shader* glsl_ir_to_nir(ir_list& instructions, gl_shader_stage stage, const nir_shader_compiler_options* options,
                           const blake3_digest* source_digest,
                           glsl_translated_statements statements = glsl_translated_statements::kept);

}  // namespace brelind
