// Types in byte streams. Decoding goes through the type constructors, so it gives the very record that was encoded.
// The format is part of the shader cache and of program binaries.
#pragma once

#include "compiler/types/glsl_type.h"

namespace brelind {

class byte_reader;
class byte_writer;

// Null and the error type are written alike, and both decode as null.
void glsl_type_encode(byte_writer& writer, const glsl_type* type);
// The stream need not be trusted: damage gives null and sets the reader's overrun flag.
const glsl_type* glsl_type_decode(byte_reader& reader);

}  // namespace brelind
