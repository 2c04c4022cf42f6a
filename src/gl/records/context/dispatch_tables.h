// A context's dispatch tables, and which of them its calls go through.
// Whoever switches `current` does so with set_current_dispatch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace brelind {

struct gl_context;
struct gl_dispatch_table;
enum class gl_availability : std::uint8_t;

struct context_dispatch {
  std::unique_ptr<gl_dispatch_table> exec;
  std::unique_ptr<gl_dispatch_table> begin_end;            // between glBegin and glEnd; compatibility profile only
  std::unique_ptr<gl_dispatch_table> save;                 // compiles display lists; likewise
  std::unique_ptr<gl_dispatch_table> hw_select_begin_end;  // this and the next two are made when first needed
  std::unique_ptr<gl_dispatch_table> context_lost;
  std::unique_ptr<gl_dispatch_table> marshal_exec;

  gl_dispatch_table* current_exec = nullptr;  // exec, or one of the glBegin tables
  gl_dispatch_table* current = nullptr;       // current_exec, save or context_lost
  gl_dispatch_table* call_table = nullptr;    // the application's: current, or marshal_exec while the GL thread runs
  // Set, once and for good, when `current` becomes context_lost. The GL thread's worker may switch `current` while
  // the application's thread records, so that thread asks this instead.
  std::atomic<bool> lost = false;
};

// Why a table's entries refuse their command. Each records GL_INVALID_OPERATION; the GL thread's by way of the worker.
enum class dispatch_refusal : std::uint8_t {
  unsupported,       // the context lacks the command
  inside_begin_end,  // the command is not allowed between glBegin and glEnd
  gl_thread,
};

// A table whose every entry refuses its command. Each named slot gets an entry of the slot's own signature, which
// returns a zero result of the command's type.
std::unique_ptr<gl_dispatch_table> alloc_dispatch_table(dispatch_refusal refusal = dispatch_refusal::unsupported);

// The entries of such a table, built once: a slot that holds its entry here has no implementation behind it.
const gl_dispatch_table& refusing_dispatch(dispatch_refusal refusal = dispatch_refusal::unsupported);

// Switches the table through which the context, which is current on this thread, executes commands.
void set_current_dispatch(gl_context& ctx, gl_dispatch_table& table);

// The other installers, which run after the executing table has been filled, in this order.
void vbo_install_exec_dispatch(gl_context& ctx);  // immediate mode, into exec and begin_end
void install_save_functions(gl_context& ctx);     // display lists, into save

// Fills hw_select_begin_end.
void vbo_install_hw_select_dispatch(gl_context& ctx);

}  // namespace brelind
