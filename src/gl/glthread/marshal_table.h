// The marshal dispatch table: what the application's calls reach while the GL thread records.
#pragma once

namespace brelind {

struct gl_context;
struct gl_dispatch_table;

// Every slot starts as a call that waits for the worker and then executes directly, so that a command without a
// marshal function of its own behaves as it does without the GL thread; the marshal functions then take their slots.
void install_marshal_functions(gl_context& ctx, gl_dispatch_table& table);

// Whether the slot still holds its waiting stub: no marshal function took it.
bool glthread_is_synchronous_stub(const gl_dispatch_table& table, unsigned slot);

// The installers of the hand-written marshal functions, in the order that install_marshal_functions runs them.
void install_tracking_marshal(gl_context& ctx, gl_dispatch_table& table);
void install_buffer_marshal(gl_context& ctx, gl_dispatch_table& table);
void install_draw_marshal(gl_context& ctx, gl_dispatch_table& table);
void install_multi_draw_marshal(gl_context& ctx, gl_dispatch_table& table);
void install_query_marshal(gl_context& ctx, gl_dispatch_table& table);
void install_matrix_marshal(gl_context& ctx, gl_dispatch_table& table);
void install_pixel_rectangle_marshal(gl_context& ctx, gl_dispatch_table& table);
void install_call_list_marshal(gl_context& ctx, gl_dispatch_table& table);

}  // namespace brelind
