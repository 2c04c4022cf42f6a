/*
 * Drives the translation of one shader and emits its control flow. nir_to_tgsi has the shader
 * lowered and the declarations made, then walks the body while instructions gather in the
 * context's pending list. Registers are assigned once that list is complete, since live ranges
 * come from all of it, and the instructions reach the ureg builder after that. A construct that
 * cannot be translated sets the context's failed flag, which is read before the walk and again
 * before anything is built, and the result is then empty.
 */
#include "compiler/tgsi/from_nir/nir_to_tgsi.h"

#include <vector>

#include "compiler/tgsi/from_nir/context.h"

namespace brelind {
namespace {

void emit_jump(n2t_context& c, const nir_jump_instr& jump) {
  if (jump.type == nir_jump_break)
    c.emit(TGSI_OPCODE_BRK);
  else if (jump.type == nir_jump_continue)
    c.emit(TGSI_OPCODE_CONT);
  else
    c.fail("Unknown jump instruction: ", &jump);
}

void emit_instruction(n2t_context& c, nir_instr& instr) {
  switch (instr.kind) {
    case nir_instr_type_alu: n2t_emit_alu(c, instr.to<nir_alu_instr>()); break;
    case nir_instr_type_intrinsic: n2t_emit_intrinsic(c, instr.to<nir_intrinsic_instr>()); break;
    case nir_instr_type_tex: n2t_emit_texture(c, instr.to<nir_tex_instr>()); break;
    case nir_instr_type_jump: emit_jump(c, instr.to<nir_jump_instr>()); break;
    // An undefined value is recorded as an immediate zero under its index, not computed into a
    // temporary.
    case nir_instr_type_undef: c.ssa_values[instr.to<nir_undef_instr>().def.index] = c.immediate({0u}); break;
    case nir_instr_type_load_const:  // becomes an immediate where it is used
    case nir_instr_type_deref:
    case nir_instr_type_debug_info: break;
    default: c.fail("Unknown NIR instr type: ", &instr);
  }
  // Runs after each NIR instruction, so nothing that one has put off is still waiting when the
  // next is translated.
  c.flush_indirect_store();
}

// The two ends of a loop carry a label word, which nothing patches and consumers find the loop without.
void emit_loop_end(n2t_context& c, tgsi_opcode opcode) { c.emit(opcode).head.has_label = true; }

// An else side without code is one block with no instructions; ELSE is then left out.
bool has_else(const nir_if& node) { return !node.else_list.is_singular() || !node.first_else_block()->instrs.empty(); }

// A list of control-flow nodes being emitted, and what ends it once its last node is out. The nest is followed on
// this stack of our own, not the machine's, because a shader's author chooses how deep it goes.
struct open_list {
  enum class ending { program, then_list, else_list, loop_body };

  nir_cf_node_list::iterator next, end;
  ending closes = ending::program;
  const nir_if* branch = nullptr;  // for the then list: where its else list is
};

void push_list(std::vector<open_list>& stack, const nir_cf_node_list& list, open_list::ending closes,
               const nir_if* branch = nullptr) {
  stack.push_back({list.begin(), list.end(), closes, branch});
}

void close_list(n2t_context& c, std::vector<open_list>& stack, const open_list& done) {
  switch (done.closes) {
    case open_list::ending::program: break;
    case open_list::ending::then_list:
      if (has_else(*done.branch)) {
        c.emit(TGSI_OPCODE_ELSE);
        push_list(stack, done.branch->else_list, open_list::ending::else_list);
      } else {
        c.emit(TGSI_OPCODE_ENDIF);
      }
      break;
    case open_list::ending::else_list: c.emit(TGSI_OPCODE_ENDIF); break;
    case open_list::ending::loop_body: emit_loop_end(c, TGSI_OPCODE_ENDLOOP); break;
  }
}

void emit_node(n2t_context& c, std::vector<open_list>& stack, const nir_cf_node& node) {
  if (const nir_if* branch = node.as<nir_if>()) {
    // UIF tests the condition as an integer and IF as a float, matching the Booleans that
    // lower_operations leaves with and without integer support.
    c.emit(c.native_integers ? TGSI_OPCODE_UIF : TGSI_OPCODE_IF, {},
           {c.source(branch->condition).scalar(TGSI_SWIZZLE_X)});
    push_list(stack, branch->then_list, open_list::ending::then_list, branch);
  } else if (const nir_loop* loop = node.as<nir_loop>()) {
    if (loop->has_continue_construct()) c.fail("NIR-to-TGSI: error: loop with a continue construct");
    emit_loop_end(c, TGSI_OPCODE_BGNLOOP);
    push_list(stack, loop->body, open_list::ending::loop_body);
  } else {
    for (nir_instr& instr : node.each()) emit_instruction(c, instr);
  }
}

void emit_body(n2t_context& c, const nir_cf_node_list& body) {
  std::vector<open_list> stack;
  push_list(stack, body, open_list::ending::program);
  while (!stack.empty()) {
    open_list& top = stack.back();
    if (top.next == top.end) {
      // Copied and popped first: close_list may push the else list, and a push can move the
      // stack's storage and leave `top` dangling.
      const open_list done = top;
      stack.pop_back();
      close_list(c, stack, done);
    } else {
      // The iterator advances before emit_node runs, because the node may push a list of its own
      // and invalidate `top`.
      emit_node(c, stack, *top.next++);
    }
  }
}

}  // namespace

tgsi_tokens nir_to_tgsi(nir_shader* shader, pipe_screen* screen) {
  // Owns the shader from here on, so the early returns free it too.
  const tree_ptr<nir_shader> owner(shader);
  if (!nir_entrypoint_impl(shader)) return {};
  n2t_prepare(shader, *screen);

  n2t_context c(*shader, *screen);
  n2t_declare(c);
  if (!c.failed) emit_body(c, c.impl.body);
  if (c.failed) return {};
  c.emit(TGSI_OPCODE_END);
  n2t_allocate_registers(c);
  for (const tgsi_inst_record& instruction : c.pending) ureg_emit(c.builder, instruction);
  return ureg_builder_finalize(c.builder);
}

}  // namespace brelind
