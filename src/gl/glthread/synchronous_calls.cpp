// The marshal table's entries: the generated marshal functions and, for the slots that none takes, stubs. Each stub
// keeps its arguments where the calling convention put them, waits for the worker, and jumps to the slot's entry in the
// context's direct table, which then runs on the application's thread exactly as without the GL thread.

#include "gl/glapi/dispatch_table.h"
#include "gl/glthread/lifecycle.h"
#include "gl/glthread/marshal_runtime.h"
#include "gl/glthread/marshal_table.h"
#include "gl/main/context/dispatch_table_setup.h"
#include "gl/records/context/context.h"
#include "gl/records/context/dispatch_tables.h"

// The stubs share one body: it saves the argument registers (none is on the stack below the return address), asks
// glthread_synchronous_entry for the entry and restores them before the jump. %eax carries the slot.
asm(R"(
  .pushsection .text.glthread_synchronous_stubs, "ax", @progbits
  .balign 16
  .globl glthread_synchronous_stubs
  .hidden glthread_synchronous_stubs
  .type glthread_synchronous_stubs, @function
glthread_synchronous_stubs:
  .set .Lslot, 0
  .rept 1934
  endbr64
  movl $.Lslot, %eax
  jmp .Lglthread_synchronous_body
  .balign 16, 0xcc
  .set .Lslot, .Lslot + 1
  .endr
.Lglthread_synchronous_body:
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  subq $136, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movl %eax, %edi
  call glthread_synchronous_entry
  movq %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  addq $136, %rsp
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  jmpq *%r11
  .size glthread_synchronous_stubs, . - glthread_synchronous_stubs
  .popsection
)");

namespace brelind {

constexpr unsigned synchronous_stub_size = 16;
static_assert(gl_slot_count == 1934, "the stubs above must cover every slot");
extern "C" [[gnu::visibility("hidden")]] char glthread_synchronous_stubs[gl_slot_count][synchronous_stub_size];

// Waits for the worker and returns what the slot executes.
extern "C" [[gnu::visibility("hidden")]] generic_entry glthread_synchronous_entry(unsigned slot) {
  gl_context& ctx = current_context();
  glthread_finish(ctx);
  return ctx.dispatch.current->slots()[slot];
}

namespace {

generic_entry synchronous_stub(unsigned slot) {
  return reinterpret_cast<generic_entry>(glthread_synchronous_stubs[slot]);
}

}  // namespace

bool glthread_is_synchronous_stub(const gl_dispatch_table& table, unsigned slot) {
  return table.slots()[slot] == synchronous_stub(slot);
}

void install_marshal_functions(gl_context& ctx, gl_dispatch_table& table) {
  const std::span slots = table.slots();
  for (unsigned slot = 0; slot < gl_slot_count; ++slot) slots[slot] = synchronous_stub(slot);
  for (std::span<const glthread_marshal_entry> unit : glthread_marshal_units())
    for (const glthread_marshal_entry& entry : unit)
      if (gl_command_available(ctx, entry.availability)) slots[entry.slot] = entry.function;
  install_tracking_marshal(ctx, table);
  install_buffer_marshal(ctx, table);
  install_draw_marshal(ctx, table);
  install_query_marshal(ctx, table);
  install_matrix_marshal(ctx, table);
  install_pixel_rectangle_marshal(ctx, table);
  install_call_list_marshal(ctx, table);
  // A command that the context lacks is refused at once, as without the GL thread: recorded, it would be refused
  // only on the worker, and the copies would have followed what it never did.
  const std::span executed = ctx.dispatch.exec->slots();
  const std::span refused = refusing_dispatch().slots();
  for (unsigned slot = 0; slot < gl_named_slot_count; ++slot)
    if (executed[slot] == refused[slot]) slots[slot] = synchronous_stub(slot);
}

}  // namespace brelind
