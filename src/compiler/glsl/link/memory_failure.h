// Running out of memory in a step of the link fails the link with a message in the info log; the exception goes no
// further, since the linker's callers are GL entry points.
#pragma once

#include <new>
#include <type_traits>

#include "compiler/glsl/link/messages.h"

namespace brelind {

// Runs `step()`; on exhaustion a step that returns bool returns false, and one that returns nothing returns.
template <typename Step>
auto link_step_or_out_of_memory(shader_program& program, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    const bool failed = linker_error_message(program, "Out of memory during linking.\n");
    if constexpr (std::is_same_v<decltype(step()), bool>) return failed;
  }
}

}  // namespace brelind
