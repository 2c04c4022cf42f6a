/*
 * Walks a stream once and hands each token to the matching hook of a tgsi_transform_state, whose
 * emissions build up the new stream in state.output. Hooks get copies, so they may edit a record
 * without touching the input. The prolog and epilog are placed by watching instructions and
 * nesting depth.
 */
#include "compiler/tgsi/transform.h"

#include <utility>

namespace brelind {
namespace {

struct transformer {
  tgsi_transform_state& state;
  bool prolog_done = false;
  bool epilog_done = false;
  int subroutine_depth = 0;
  int conditional_depth = 0;

  void operator()(tgsi_decl_record declaration) { state.on_declaration(declaration); }
  void operator()(tgsi_imm_record immediate) { state.on_immediate(immediate); }
  void operator()(tgsi_prop_record property) { state.on_property(property); }

  void operator()(tgsi_inst_record instruction) {
    if (!std::exchange(prolog_done, true)) state.prolog();
    if (!epilog_done && ends_main_program(instruction.head.opcode)) {
      epilog_done = true;
      state.epilog();
      // Emitted directly, after the epilog's tokens, so on_instruction cannot drop or change it.
      state.emit(instruction);
      return;
    }
    track_nesting(instruction.head.opcode);
    state.on_instruction(instruction);
  }

  // A RET inside an IF or a loop may not be reached, and one in a subroutine returns to its
  // caller, so neither counts as the end.
  bool ends_main_program(tgsi_opcode opcode) const {
    return subroutine_depth == 0 &&
           (opcode == TGSI_OPCODE_END || (opcode == TGSI_OPCODE_RET && conditional_depth == 0));
  }

  void track_nesting(tgsi_opcode opcode) {
    switch (opcode) {
      case TGSI_OPCODE_BGNSUB: subroutine_depth++; break;
      case TGSI_OPCODE_ENDSUB: subroutine_depth--; break;
      case TGSI_OPCODE_IF:
      case TGSI_OPCODE_UIF:
      case TGSI_OPCODE_BGNLOOP:
      case TGSI_OPCODE_SWITCH: conditional_depth++; break;
      case TGSI_OPCODE_ENDIF:
      case TGSI_OPCODE_ENDLOOP:
      case TGSI_OPCODE_ENDSWITCH: conditional_depth--; break;
      default: break;
    }
  }
};

}  // namespace

tgsi_tokens tgsi_transform_tokens(const tgsi_token* tokens, tgsi_transform_state& state) {
  state.processor = tgsi_tokens_processor(tokens);
  state.output = tgsi_tokens_begin(state.processor);
  if (!tgsi_walk_tokens(tokens, transformer{state})) return {};
  return std::move(state.output);
}

}  // namespace brelind
