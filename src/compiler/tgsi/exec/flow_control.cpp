// Four lanes share one program counter, so flow control narrows and widens lane masks, and jumps only over code that no
// lane would run.

#include <algorithm>
#include <span>
#include <utility>

#include "compiler/tgsi/exec/registers.h"

namespace brelind {
namespace {

using machine_state = tgsi_interpreter_state;

// Whatever changes a mask in flow has to call this afterwards, or execution_mask and lane_select
// go stale.
void update_execution_mask(machine_state& machine) {
  const machine_state::flow_state& flow = machine.flow;
  machine.execution_mask =
      flow.condition_mask & flow.loop_mask & flow.continue_mask & flow.switch_mask & flow.function_mask;
  // Negating a lane's bit as an unsigned turns 1 into all ones: 0b0101 selects lanes 0 and 2.
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++)
    machine.lane_select.u[lane] = -(machine.execution_mask >> lane & 1);
}

// Frame numbers are relative to the running subroutine, so one instruction uses different frames
// at different call depths.
exec_frame& frame_of(machine_state& machine, const exec_instruction& instruction) {
  return machine.program->frames[machine.flow.frame_base + instruction.frame];
}

// The jump lands on the ELSE or ENDIF and not past it, since that instruction still has to run to
// bring lanes back.
void update_or_skip(machine_state& machine, const exec_instruction& instruction) {
  update_execution_mask(machine);
  if (!machine.execution_mask) machine.pc = instruction.target;
}

// The masks are saved even if no lane runs, because the ELSE or ENDIF reads the frame regardless.
// T decides what zero is: as a float, negative zero fails the condition and NaN passes it.
template <class T>
void begin_if(machine_state& machine, const exec_instruction& instruction) {
  frame_of(machine, instruction).outer = machine.flow;
  const quad_channel condition = fetch_operand<T>(machine, instruction, 0, TGSI_SWIZZLE_X);
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++)
    if (std::bit_cast<T>(condition.u[lane]) == 0) machine.flow.condition_mask &= ~bit(lane);
  update_or_skip(machine, instruction);
}

// Nested constructs have put condition_mask back by now, so it still holds the lanes that passed
// the IF. With 0b0111 outside and 0b0011 passed, this side gets 0b0100; lane 3 stays off.
void begin_else(machine_state& machine, const exec_instruction& instruction) {
  machine.flow.condition_mask = frame_of(machine, instruction).outer.condition_mask & ~machine.flow.condition_mask;
  update_or_skip(machine, instruction);
}

// Puts back one mask and leaves the rest, so that a BRK, CONT or RET inside a conditional still
// holds after its ENDIF.
template <unsigned machine_state::flow_state::* Mask>
void restore(machine_state& machine, const exec_instruction& instruction) {
  machine.flow.*Mask = frame_of(machine, instruction).outer.*Mask;
  update_execution_mask(machine);
}

// The frame is saved before the jump, since the ENDLOOP restores from it even when no lane enters.
void begin_loop(machine_state& machine, const exec_instruction& instruction) {
  frame_of(machine, instruction).outer = machine.flow;
  if (!machine.execution_mask) machine.pc = instruction.target;
}

// Killed and helper lanes run on for the sake of derivatives, but do not keep a loop going: a kill may be its only way
// out, and a loop that waits on memory would never end for lanes whose accesses have no effect.
void end_loop(machine_state& machine, const exec_instruction& instruction) {
  // Lanes that took CONT rejoin before the test, so that they count towards another round.
  restore<&machine_state::flow_state::continue_mask>(machine, instruction);
  // The jump goes past the BGNLOOP: running it again would save the narrowed loop_mask, and lanes
  // that broke out would stay off after the loop.
  if (machine.execution_mask & machine.live_lane_mask & ~machine.kill_mask)
    machine.pc = instruction.target + 1;
  else
    restore<&machine_state::flow_state::loop_mask>(machine, instruction);
}

// There is no jump here: tgsi_exec_run passes over instructions until flow control wakes a lane.
// The mask has to be one of machine.flow for the update to see it.
void suspend_executing_lanes(machine_state& machine, unsigned& mask) {
  mask &= ~machine.execution_mask;
  update_execution_mask(machine);
}

void break_out(machine_state& machine, const exec_instruction& instruction) {
  suspend_executing_lanes(machine, instruction.breaks_switch ? machine.flow.switch_mask : machine.flow.loop_mask);
}

void continue_loop(machine_state& machine, const exec_instruction&) {
  suspend_executing_lanes(machine, machine.flow.continue_mask);
}

// The selector is read once, so later writes to its register do not change which labels match. No
// lane runs until a label adds it to switch_mask.
void begin_switch(machine_state& machine, const exec_instruction& instruction) {
  frame_of(machine, instruction) = {machine.flow, fetch_operand<uint32_t>(machine, instruction, 0, TGSI_SWIZZLE_X)};
  machine.flow.switch_mask = 0;
  update_execution_mask(machine);
}

// Compares raw words: selectors 1, 2, 1, 3 against a label of 1 give 0b0101. Lanes that are not
// running are compared too, so callers mask the result.
unsigned lanes_of_case(machine_state& machine, const exec_instruction& label, const exec_frame& frame) {
  const quad_channel value = fetch_operand<uint32_t>(machine, label, 0, TGSI_SWIZZLE_X);
  unsigned lanes = 0;
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++) lanes |= (value.u[lane] == frame.selector.u[lane]) << lane;
  return lanes;
}

// The lanes that already run fall through.
void begin_case(machine_state& machine, const exec_instruction& instruction) {
  exec_frame& frame = frame_of(machine, instruction);
  const unsigned lanes = lanes_of_case(machine, instruction, frame);
  machine.flow.switch_mask |= lanes & frame.outer.switch_mask;
  frame.matched_lanes |= lanes;
  update_execution_mask(machine);
}

// The lanes that no case of the whole switch selects, so that a default between cases is taken as in GLSL: the cases
// after it count too.
void begin_default(machine_state& machine, const exec_instruction& instruction) {
  const exec_frame& frame = frame_of(machine, instruction);
  unsigned matched = frame.matched_lanes;
  const std::span<const exec_instruction> instructions = machine.program->instructions;
  // Each label's target is the next label, and the last one's is the ENDSWITCH. With selectors 1,
  // 2, 7, 1 and the labels case 1, default, case 2, lanes 0 and 3 matched earlier and lane 1
  // matches later, so only lane 2 is added.
  for (const exec_instruction* label = &instructions[instruction.target]; label->head.opcode != TGSI_OPCODE_ENDSWITCH;
       label = &instructions[label->target])
    if (label->head.opcode == TGSI_OPCODE_CASE) matched |= lanes_of_case(machine, *label, frame);
  machine.flow.switch_mask |= ~matched & frame.outer.switch_mask;
  update_execution_mask(machine);
}

// The call's frame lies just above those of the constructs open around it, and the subroutine's
// frames follow. Inside two constructs of the main program it is frame 2, and frame_base goes from
// 0 to 3.
void call(machine_state& machine, const exec_instruction& instruction) {
  if (!machine.execution_mask) return;
  // pc has already moved past the CAL. flow is saved before frame_base is raised, so restoring it
  // lowers the base again.
  frame_of(machine, instruction) = {.outer = machine.flow, .return_pc = machine.pc};
  machine.flow.frame_base += instruction.frame + 1;
  machine.pc = instruction.label.label;
}

void end_program(machine_state& machine, const exec_instruction&) { machine.pc = TGSI_EXEC_FINISHED; }

// A frame_base of 0 means the main program, as each call raises it by at least 1. Restoring the
// caller's whole state wakes the lanes that returned early and drops constructs left open by a
// RET.
void end_subroutine(machine_state& machine, const exec_instruction& instruction) {
  if (machine.flow.frame_base == 0) return end_program(machine, instruction);
  const exec_frame& caller = machine.program->frames[machine.flow.frame_base - 1];
  machine.flow = caller.outer;
  machine.pc = caller.return_pc;
  update_execution_mask(machine);
}

// Lanes waiting for an ELSE, or already off at the call, keep their bit in function_mask; the
// subroutine then runs on to a later RET or its end.
void return_lanes(machine_state& machine, const exec_instruction& instruction) {
  suspend_executing_lanes(machine, machine.flow.function_mask);
  if (!machine.flow.function_mask) end_subroutine(machine, instruction);
}

// Makes one pass with a stack of open constructs, which numbers the frames, sets the jump targets
// and refuses bad nesting. The call depth is worked out afterwards, when all calls are known.
class flow_linker {
 public:
  explicit flow_linker(std::span<exec_instruction> instructions) : instructions_(instructions) {}

  // The frames that the program needs; 0 if it is refused.
  unsigned link() {
    for (number_ = 0; number_ < instructions_.size(); number_++)
      if (!link_instruction(instructions_[number_])) return 0;
    const unsigned call_depth = deepest_call();
    // Each call level takes at most deepest_ frames for constructs and one for its CAL: two nested
    // constructs and one level of calls give 3 * 2 = 6.
    return open_.empty() && call_depth <= TGSI_EXEC_MAX_NESTING ? (deepest_ + 1) * (call_depth + 1) : 0;
  }

 private:
  struct construct {
    tgsi_opcode closer;
    int latest;  // the instruction that opened it, or its ELSE
  };
  struct call_edge {
    int caller, callee;
  };

  bool link_instruction(exec_instruction& instruction) {
    // An opening instruction gets the slot it is about to push, and a CAL the slot above all open
    // constructs; join() lowers the number for the parts of a construct.
    instruction.frame = open_.size();
    switch (const tgsi_opcode opcode = instruction.head.opcode) {
      case TGSI_OPCODE_IF:
      case TGSI_OPCODE_UIF: return open(TGSI_OPCODE_ENDIF);
      case TGSI_OPCODE_BGNLOOP: return open(TGSI_OPCODE_ENDLOOP);
      case TGSI_OPCODE_SWITCH: return open(TGSI_OPCODE_ENDSWITCH);
      case TGSI_OPCODE_ELSE: return join(instruction, TGSI_OPCODE_ENDIF);
      case TGSI_OPCODE_CASE:
      case TGSI_OPCODE_DEFAULT: return join(instruction, TGSI_OPCODE_ENDSWITCH);
      case TGSI_OPCODE_ENDIF:
      case TGSI_OPCODE_ENDLOOP:
      case TGSI_OPCODE_ENDSWITCH:
        if (!join(instruction, opcode)) return false;
        open_.pop_back();
        return true;
      case TGSI_OPCODE_CONT: return open_count(TGSI_OPCODE_ENDLOOP) > 0;
      case TGSI_OPCODE_BRK: {
        const auto left =
            std::find_if(open_.rbegin(), open_.rend(), [](construct c) { return c.closer != TGSI_OPCODE_ENDIF; });
        instruction.breaks_switch = left != open_.rend() && left->closer == TGSI_OPCODE_ENDSWITCH;
        return left != open_.rend();
      }
      case TGSI_OPCODE_BGNSUB: return open_.empty() && std::exchange(subroutine_, number_) == main_program();
      case TGSI_OPCODE_ENDSUB: return open_.empty() && std::exchange(subroutine_, main_program()) != main_program();
      case TGSI_OPCODE_CAL: {
        const int callee = instruction.label.label;
        calls_.push_back({subroutine_, callee});
        // A negative callee turns into a huge unsigned value in the comparison with size(), so it
        // is refused too.
        return callee < instructions_.size() && instructions_[callee].head.opcode == TGSI_OPCODE_BGNSUB;
      }
      default: return true;
    }
  }

  unsigned open_count(tgsi_opcode closer) const { return std::ranges::count(open_, closer, &construct::closer); }

  bool open(tgsi_opcode closer) {
    open_.push_back({closer, number_});
    deepest_ = std::max<unsigned>(deepest_, open_.size());
    return open_count(closer) <= TGSI_EXEC_MAX_NESTING;
  }

  // Makes the instruction a part of the innermost construct.
  bool join(exec_instruction& instruction, tgsi_opcode closer) {
    if (open_.empty() || open_.back().closer != closer) return false;
    instruction.frame = open_.size() - 1;
    // Links both ways, and the next part overwrites the backward link. SWITCH 10, CASE 12 and
    // ENDSWITCH 20 end with targets 12, 20 and 12. An ENDLOOP keeps its link back to the BGNLOOP.
    instruction.target = std::exchange(open_.back().latest, number_);
    instructions_[instruction.target].target = number_;
    return true;
  }

  // Above the limit if there is recursion.
  unsigned deepest_call() const {
    if (calls_.empty()) return 0;
    std::vector<unsigned> depth(main_program() + 1);
    // Each round carries depths at least one call further. In a cycle they keep growing: a
    // subroutine that calls itself reaches 33 after the 33 rounds, above the limit of 32.
    for (unsigned round = 0; round <= TGSI_EXEC_MAX_NESTING; round++)
      for (const call_edge& edge : calls_) depth[edge.callee] = std::max(depth[edge.callee], depth[edge.caller] + 1);
    return std::ranges::max(depth);
  }

  int main_program() const { return instructions_.size(); }

  // Has to be declared before subroutine_, whose initializer reads its size.
  std::span<exec_instruction> instructions_;
  int number_ = 0;
  int subroutine_ = main_program();  // named by its BGNSUB
  unsigned deepest_ = 0;
  std::vector<construct> open_;
  std::vector<call_edge> calls_;
};

}  // namespace

// A non-null result also makes the decoder mark the instruction as flow control, so that it runs
// even when no lane does.
exec_handler flow_control_handler(tgsi_opcode opcode) {
  switch (opcode) {
    case TGSI_OPCODE_IF: return begin_if<float>;
    case TGSI_OPCODE_UIF: return begin_if<uint32_t>;
    case TGSI_OPCODE_ELSE: return begin_else;
    case TGSI_OPCODE_ENDIF: return restore<&machine_state::flow_state::condition_mask>;
    case TGSI_OPCODE_BGNLOOP: return begin_loop;
    case TGSI_OPCODE_ENDLOOP: return end_loop;
    case TGSI_OPCODE_BRK: return break_out;
    case TGSI_OPCODE_CONT: return continue_loop;
    case TGSI_OPCODE_SWITCH: return begin_switch;
    case TGSI_OPCODE_CASE: return begin_case;
    case TGSI_OPCODE_DEFAULT: return begin_default;
    case TGSI_OPCODE_ENDSWITCH: return restore<&machine_state::flow_state::switch_mask>;
    case TGSI_OPCODE_CAL: return call;
    case TGSI_OPCODE_RET: return return_lanes;
    case TGSI_OPCODE_ENDSUB: return end_subroutine;
    case TGSI_OPCODE_END: return end_program;
    default: return nullptr;
  }
}

bool link_flow_control(tgsi_exec_program& program) {
  program.frames.resize(flow_linker(program.instructions).link());
  return !program.frames.empty();
}

void reset_flow_control(tgsi_interpreter_state& machine, unsigned lanes) {
  machine.flow = {lanes, lanes, lanes, lanes, lanes, 0};
  update_execution_mask(machine);
}

}  // namespace brelind
