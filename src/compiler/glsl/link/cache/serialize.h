// A linked program as a byte stream, for the program cache and program binaries. The stream holds no NIR: the code of
// each stage travels in its `cache_blob`. It has no version, as only the build that wrote it reads it.
#pragma once

#include "compiler/program/shader_program.h"
#include "util/byte_stream.h"

namespace brelind {

void serialize_linked_program(byte_writer& writer, const shader_program& program);

// The stream need not be trusted, and must end where the reader does. On success the program has new data, with the
// status `restored`; on failure it is unchanged. A program named 0 is never restored.
bool deserialize_linked_program(byte_reader& reader, shader_program& program);

}  // namespace brelind
