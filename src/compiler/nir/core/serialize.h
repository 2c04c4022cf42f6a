// Shaders as byte streams, for the shader cache, program binaries and cache keys. Equal shaders give equal streams;
// the format holds only within one build.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

class byte_reader;
class byte_writer;

// `strip` leaves out names and the locations of all but inputs, outputs and system values, which must not
// influence a key. False when the writer ran out of room; the stream is then of no use.
bool nir_serialize(byte_writer& writer, const nir_shader* shader, bool strip = false);

// The stream need not be trusted: damage gives null and sets the reader's overrun flag.
nir_shader* nir_deserialize(const void* mem_ctx, const nir_shader_compiler_options* options, byte_reader& reader);

}  // namespace brelind
