#include "compiler/tgsi/from_nir/nir_to_tgsi.h"

#include "compiler/tgsi/from_nir/context.h"

namespace brelind {
namespace {

void emit_cf_list(n2t_context& c, const nir_cf_node_list& list);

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
    case nir_instr_type_undef: c.ssa_values[instr.to<nir_undef_instr>().def.index] = c.immediate({0u}); break;
    case nir_instr_type_load_const:  // becomes an immediate where it is used
    case nir_instr_type_deref:
    case nir_instr_type_debug_info: break;
    default: c.fail("Unknown NIR instr type: ", &instr);
  }
  c.flush_indirect_store();
}

void emit_if(n2t_context& c, const nir_if& node) {
  c.emit(c.native_integers ? TGSI_OPCODE_UIF : TGSI_OPCODE_IF, {}, {c.source(node.condition).scalar(TGSI_SWIZZLE_X)});
  emit_cf_list(c, node.then_list);
  if (!node.else_list.is_singular() || !node.first_else_block()->instrs.empty()) {
    c.emit(TGSI_OPCODE_ELSE);
    emit_cf_list(c, node.else_list);
  }
  c.emit(TGSI_OPCODE_ENDIF);
}

void emit_loop(n2t_context& c, const nir_loop& loop) {
  if (loop.has_continue_construct()) c.fail("NIR-to-TGSI: error: loop with a continue construct");
  c.emit(TGSI_OPCODE_BGNLOOP);
  emit_cf_list(c, loop.body);
  c.emit(TGSI_OPCODE_ENDLOOP);
}

void emit_cf_list(n2t_context& c, const nir_cf_node_list& list) {
  for (const nir_cf_node& node : list) {
    if (const nir_if* branch = node.as<nir_if>())
      emit_if(c, *branch);
    else if (const nir_loop* loop = node.as<nir_loop>())
      emit_loop(c, *loop);
    else
      for (nir_instr& instr : node.each()) emit_instruction(c, instr);
  }
}

}  // namespace

tgsi_tokens nir_to_tgsi(nir_shader* shader, pipe_screen* screen) {
  const tree_ptr<nir_shader> owner(shader);
  if (!nir_entrypoint_impl(shader)) return {};
  n2t_prepare(shader, *screen);

  n2t_context c(*shader, *screen);
  n2t_declare(c);
  if (!c.failed) emit_cf_list(c, c.impl.body);
  if (c.failed) return {};
  c.emit(TGSI_OPCODE_END);
  n2t_allocate_registers(c);
  for (const tgsi_inst_record& instruction : c.pending) ureg_emit(c.builder, instruction);
  return ureg_builder_finalize(c.builder);
}

}  // namespace brelind
