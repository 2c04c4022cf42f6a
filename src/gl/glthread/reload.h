// Taking the tracked copies from the executing side, which must be idle: the worker has executed everything.
#pragma once

namespace brelind {

struct gl_context;
struct gl_vertex_array_object;

// Where there is no memory for a copy, these switch the GL thread off and return false.
//
// The copy of one vertex array object, made when it has none.
bool glthread_reload_vao(gl_context& ctx, const gl_vertex_array_object& vao);
// The bound object's copy and every tracked binding, enable and parameter outside the objects.
bool glthread_reload_current_state(gl_context& ctx);
// After a command that changes followed state was executed directly. A command that made debug output synchronous
// switches the GL thread off, since its messages must reach the application on its own thread.
void glthread_reload_after_direct_call(gl_context& ctx);

}  // namespace brelind
