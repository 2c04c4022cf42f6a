#include "brelind/dispatch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "gl/glapi/dispatch_table.h"
#include "gl/glapi/reporting_entries.h"
#include "util/debug/log.h"

// The entry stubs. Each loads the thread's table and jumps through its own slot, touching no argument register.
asm(R"(
  .pushsection .text.gl_entry_stubs, "ax", @progbits
  .balign 32
  .globl gl_entry_stubs
  .hidden gl_entry_stubs
  .type gl_entry_stubs, @function
gl_entry_stubs:
  .set .Lslot, 0
  .rept 1678
  endbr64
  movq _vorl_glapi_tls_Dispatch@gottpoff(%rip), %rax
  movq %fs:(%rax), %r11
  jmpq *8 * .Lslot(%r11)
  .balign 32, 0xcc
  .set .Lslot, .Lslot + 1
  .endr
  .size gl_entry_stubs, . - gl_entry_stubs
  .popsection
)");

namespace brelind {

constexpr unsigned stub_size = 32;
static_assert(gl_named_slot_count == 1678, "the stubs above must cover every named slot");
extern "C" [[gnu::visibility("hidden")]] char gl_entry_stubs[gl_named_slot_count][stub_size];

namespace {

constexpr gl_command commands[] = {
#include "gl/glapi/command_rows.inc"
};

struct named_slot {
  const char* name;
  int slot;
};

// Commands and their aliases, sorted by name.
constexpr named_slot names[] = {
#include "gl/glapi/lookup_rows.inc"
};

bool no_op_warnings_wanted() {
  const char* setting = std::getenv("VORL_DEBUG");
  if (!setting) setting = std::getenv("LIBGL_DEBUG");
  return setting && std::string_view(setting) != "silent";
}

// One line for every command: it says that a call went nowhere, not which command it was.
void warn_of_no_op(unsigned) {
  static const bool warn = no_op_warnings_wanted();
  if (warn) print_message(message_stream::standard_error, "%s is no-op\n", "function");
}

// What a thread without a current context calls.
constexpr gl_dispatch_table no_op_table = reporting_entries<warn_of_no_op>::table();

}  // namespace

std::span<const gl_command, gl_named_slot_count> gl_commands() { return commands; }

}  // namespace brelind

using namespace brelind;

__thread void* _vorl_glapi_tls_Context = nullptr;
__thread const void* _vorl_glapi_tls_Dispatch = &no_op_table;

void _vorl_glapi_set_context(void* context) { _vorl_glapi_tls_Context = context; }

void* _vorl_glapi_get_context() { return _vorl_glapi_tls_Context; }

void _vorl_glapi_set_dispatch(const void* table) { _vorl_glapi_tls_Dispatch = table ? table : &no_op_table; }

const void* _vorl_glapi_get_dispatch() { return _vorl_glapi_tls_Dispatch; }

unsigned _vorl_glapi_get_dispatch_table_size() { return gl_slot_count; }

int _vorl_glapi_get_proc_offset(const char* name) {
  if (!name) return -1;
  const named_slot* row = std::partition_point(
      std::begin(names), std::end(names), [name](const named_slot& row) { return std::strcmp(row.name, name) < 0; });
  return row != std::end(names) && std::strcmp(row->name, name) == 0 ? row->slot : -1;
}

vorl_glapi_proc _vorl_glapi_get_proc_address(const char* name) {
  const int slot = _vorl_glapi_get_proc_offset(name);
  return slot < 0 ? nullptr : reinterpret_cast<vorl_glapi_proc>(gl_entry_stubs[slot]);
}
