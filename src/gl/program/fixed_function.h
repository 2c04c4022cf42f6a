// The shaders that stand for fixed-function state.
// They come from the context's caches, which keep the reference; null when one could not be made.
#pragma once

namespace brelind {

struct gl_context;
struct gl_program;

gl_program* generate_ff_vertex_shader(gl_context& ctx);
gl_program* generate_ff_fragment_shader(gl_context& ctx);

}  // namespace brelind
