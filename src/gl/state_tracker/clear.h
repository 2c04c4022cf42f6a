// Clears buffers of the draw framebuffer,
// with the context's clear values, write masks and scissor.
#pragma once

#include <cstdint>

namespace brelind {

struct gl_context;

// Bit n of `buffers` is buffer_index n.
void st_clear(gl_context& ctx, uint32_t buffers);

}  // namespace brelind
