// The operations of the accumulation buffer that are not commands of their own.
#pragma once

namespace brelind {

struct gl_context;

// Within the draw framebuffer's bounds. The state tracker's clear reaches it through command_hooks.
void clear_accum_buffer(gl_context& ctx);

}  // namespace brelind
