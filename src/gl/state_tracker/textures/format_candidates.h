// The pixel formats that can stand for each internal format,
// in order of preference.
#pragma once

#include <optional>

#include "khronos/gl.h"
#include "util/format/pipe_format.h"
#include "util/function_ref.h"

namespace brelind {

// The first that is acceptable, or PIPE_FORMAT_NONE. Nothing for a value that is no internal format.
std::optional<pipe_format> find_format_candidate(GLenum internal_format, function_ref<bool(pipe_format)> acceptable);

}  // namespace brelind
