// Rewrites a TGSI stream token by token. A rewrite derives from tgsi_transform_state and overrides the hooks it needs;
// a hook may emit any number of tokens in place of the one it is given.
#pragma once

#include "compiler/tgsi/stream.h"

namespace brelind {

struct tgsi_transform_state {
  virtual ~tgsi_transform_state() = default;

  virtual void on_declaration(tgsi_decl_record& declaration) { emit(declaration); }
  virtual void on_immediate(tgsi_imm_record& immediate) { emit(immediate); }
  virtual void on_property(tgsi_prop_record& property) { emit(property); }
  // Does not see the END or RET before which the epilog goes.
  virtual void on_instruction(tgsi_inst_record& instruction) { emit(instruction); }
  virtual void prolog() {}  // just before the first instruction
  virtual void epilog() {}  // just before the instruction that ends the main program

  void emit(const tgsi_decl_record& declaration) { tgsi_emit_declaration(output, declaration); }
  void emit(const tgsi_imm_record& immediate) { tgsi_emit_immediate(output, immediate); }
  void emit(const tgsi_inst_record& instruction) { tgsi_emit_instruction(output, instruction); }
  void emit(const tgsi_prop_record& property) { tgsi_emit_property(output, property); }

  gl_shader_stage processor = VORL_SHADER_NONE;
  tgsi_tokens output;
};

// Empty if `tokens` is malformed.
tgsi_tokens tgsi_transform_tokens(const tgsi_token* tokens, tgsi_transform_state& state);

}  // namespace brelind
