// A program as the interpreter runs it: decoded once, with each instruction's handler chosen, its plain registers
// resolved to addresses and its jumps to instruction numbers. Private to the interpreter.
#pragma once

#include <optional>

#include "compiler/tgsi/exec/machine.h"
#include "compiler/tgsi/opcodes.h"

namespace brelind {

struct exec_instruction;
using exec_handler = void (*)(tgsi_interpreter_state& machine, const exec_instruction& instruction);

struct exec_instruction : tgsi_inst_record {
  exec_handler handler = nullptr;
  // Null where the register is only known at run time. The channels of a source are already swizzled.
  std::array<std::array<const quad_channel*, TGSI_NUM_CHANNELS>, TGSI_MAX_SRC_OPERANDS> direct_sources{};
  quad_vector* direct_destination = nullptr;

  // Flow control, which runs even when no lane does.
  bool is_flow_control = false;
  bool breaks_switch = false;  // BRK: it leaves a switch, not a loop
  unsigned frame = 0;          // nesting is static, so each construct has its own frame within its subroutine
  int target = 0;              // the next instruction of the same construct; for ENDLOOP its BGNLOOP
};

// What a conditional, loop, switch or call restores when it ends.
struct exec_frame {
  tgsi_interpreter_state::flow_state outer;
  quad_channel selector;   // switch
  unsigned matched_lanes;  // switch
  int return_pc;           // call
};

struct tgsi_exec_program {
  std::vector<exec_instruction> instructions;  // the last is an END
  std::vector<quad_vector> temporaries;
  std::vector<quad_vector> immediates;
  std::vector<exec_frame> frames;
  std::vector<tgsi_decl_record> fragment_inputs;
  std::array<tgsi_interpolation, PIPE_MAX_SHADER_INPUTS> input_interpolation{};
  std::array<tgsi_texture_target, PIPE_MAX_SHADER_SAMPLER_VIEWS> view_targets{};
};

// Each gives null for the opcodes of the others.
exec_handler arithmetic_handler(tgsi_opcode opcode);

// The types in which the handler of an arithmetic opcode that works lane by lane reads each source and writes its
// result; a Boolean result is an int32 word. Empty for the other opcodes.
struct lane_operand_types {
  tgsi_type result;
  unsigned source_count;
  std::array<tgsi_type, TGSI_MAX_SRC_OPERANDS> sources;
};
std::optional<lane_operand_types> arithmetic_operand_types(tgsi_opcode opcode);
exec_handler flow_control_handler(tgsi_opcode opcode);
exec_handler stage_handler(tgsi_opcode opcode, gl_shader_stage stage);
exec_handler texture_handler(tgsi_opcode opcode);
exec_handler memory_handler(const tgsi_inst_record& instruction);

// Fills in the flow-control fields and makes the frames. False if constructs do not match, or nest too deeply.
bool link_flow_control(tgsi_exec_program& program);
void reset_flow_control(tgsi_interpreter_state& machine, unsigned lanes);

void interpolate_fragment_inputs(tgsi_interpreter_state& machine);
void end_primitive(tgsi_geometry_stream& stream);

}  // namespace brelind
