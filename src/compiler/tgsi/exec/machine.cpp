/*
 * Turns a token stream into a program that a machine can run, and runs it. Binding walks the
 * tokens through the decoder, which checks each record and picks a handler for each instruction;
 * registers are resolved and flow control is linked once all records are in. A run then calls one
 * handler after another, and the handlers share the machine's registers, masks and pc. A run from
 * 0 resets the masks, while a resumed one keeps them as the barrier left them.
 */
#include "compiler/tgsi/exec/machine.h"

#include <algorithm>

#include "compiler/tgsi/exec/registers.h"
#include "compiler/tgsi/stream.h"

namespace brelind {
namespace {

// Fills the machine's program from tokens.
struct decoder {
  tgsi_interpreter_state& machine;
  // The program has to exist before the decoder is made; load_program sees to that.
  tgsi_exec_program& program = *machine.program;

  void operator()(const tgsi_imm_record& immediate) { program.immediates.push_back(broadcast_vector(immediate.data)); }

  void operator()(const tgsi_prop_record& property) {
    if (property.head.property_name == TGSI_PROPERTY_GS_MAX_OUTPUT_VERTICES)
      machine.max_output_vertices = property.data[0];
  }

  bool operator()(const tgsi_decl_record& declaration) {
    // The test below refuses a range that runs backwards, and one whose last + 1 wraps to 0.
    const unsigned first = declaration.range.first, end = declaration.range.last + 1;
    if (first >= end) return false;
    switch (declaration.head.file) {
      case TGSI_FILE_TEMP:
        if (end > TGSI_EXEC_MAX_TEMPORARIES) return false;
        // Only grows, so declarations may come in any order. Growing can move the registers, which
        // is why pointers to them are taken after the last token.
        program.temporaries.resize(std::max<size_t>(program.temporaries.size(), end));
        return true;
      case TGSI_FILE_IN:
        if (end > PIPE_MAX_SHADER_INPUTS || declaration.interpolation.interpolation > TGSI_INTERPOLATE_COLOR)
          return false;
        if (machine.shader_stage != VORL_SHADER_FRAGMENT) return true;
        program.fragment_inputs.push_back(declaration);
        for (unsigned input = first; input < end; input++)
          program.input_interpolation[input] = declaration.interpolation.interpolation;
        return true;
      case TGSI_FILE_OUT:
        // Raised before the limit is checked; if the load fails, tgsi_exec_bind resets it by
        // loading the empty program.
        machine.output_count = std::max(machine.output_count, end);
        return end <= PIPE_MAX_SHADER_OUTPUTS;
      case TGSI_FILE_SV:
        if (end > TGSI_EXEC_MAX_SYSTEM_VALUES || declaration.semantic.semantic_name >= TGSI_SEMANTIC_COUNT)
          return false;
        // Only the first register of the range is recorded, and a later declaration of the same
        // semantic replaces it.
        machine.system_value_slot[declaration.semantic.semantic_name] = first;
        return true;
      case TGSI_FILE_SVIEW:
        if (end > program.view_targets.size()) return false;
        for (unsigned view = first; view < end; view++) program.view_targets[view] = declaration.sampler_view.target;
        return true;
      default: return true;
    }
  }

  bool operator()(const tgsi_inst_record& record) {
    const tgsi_opcode opcode = record.head.opcode;
    const tgsi_opcode_info& info = *tgsi_opcode_info_get(opcode);
    if (record.head.dst_count != info.dst_count || record.head.src_count != info.src_count) return false;
    const tgsi_file written = record.dst[0].reg.file;
    if (written == TGSI_FILE_IN || written == TGSI_FILE_IMM || written == TGSI_FILE_SV) return false;
    if (info.is_texture && record.sources().back().reg.file != TGSI_FILE_SAMP &&
        record.sources().back().reg.file != TGSI_FILE_SVIEW)
      return false;

    exec_instruction& instruction =
        program.instructions.emplace_back(exec_instruction{record, flow_control_handler(opcode)});
    // Has to be set before the loop below, which may put another handler in place. The last
    // handler found wins, and an opcode without one is refused, so the run loop calls handlers
    // without a null test.
    instruction.is_flow_control = instruction.handler;
    for (exec_handler handler : {arithmetic_handler(opcode), stage_handler(opcode, machine.shader_stage),
                                 texture_handler(opcode), memory_handler(record)})
      if (handler) instruction.handler = handler;
    return instruction.handler;
  }

  // The registers after the last vertex take the writes of a shader that tries to emit more.
  bool make_geometry_outputs() {
    const size_t vertices = machine.max_output_vertices;
    // Counting at least one output keeps the vertex count limited even for a shader that declares
    // none, since the streams reserve room by it.
    if (vertices * std::max(machine.output_count, 1u) > TGSI_EXEC_MAX_GEOMETRY_OUTPUTS) return false;
    machine.outputs.resize(vertices * machine.output_count + PIPE_MAX_SHADER_OUTPUTS);
    for (tgsi_geometry_stream& stream : machine.streams) {
      stream.vertex_offsets.reserve(vertices);
      stream.primitive_vertex_counts.reserve(vertices);
    }
    return true;
  }

  // Gives null where the register is not fixed at load time: indirect and two-dimensional
  // operands, and geometry outputs, which move with each vertex. An index out of range gives null
  // as well; the cast makes a negative one huge.
  quad_vector* direct_register(const auto& operand) {
    const bool moves = operand.reg.file == TGSI_FILE_OUT && machine.shader_stage == VORL_SHADER_GEOMETRY;
    if (operand.reg.indirect || operand.reg.has_dimension || moves) return nullptr;
    const std::span<quad_vector> registers = register_file(machine, operand.reg.file);
    return unsigned(operand.reg.index) < registers.size() ? &registers[operand.reg.index] : nullptr;
  }

  void resolve_registers(exec_instruction& instruction) {
    instruction.direct_destination = direct_register(instruction.dst[0]);
    // The swizzle is applied here, once: for a source read as .yyxw, channel 0 points straight at
    // the register's y.
    for (unsigned source = 0; source < instruction.head.src_count; source++) {
      const quad_vector* direct = direct_register(instruction.src[source]);
      for (unsigned channel = 0; direct && channel < TGSI_NUM_CHANNELS; channel++)
        instruction.direct_sources[source][channel] =
            &(*direct)[tgsi_src_swizzle(instruction.src[source].reg, channel)];
    }
  }

  // An END is appended even if the tokens have one, so that execution cannot run off the array and
  // null tokens still make a program. Registers are resolved only after the arrays have their
  // final size.
  bool decode(const tgsi_token* tokens) {
    if (tokens && !tgsi_walk_tokens(tokens, *this)) return false;
    (*this)(tgsi_inst_record{.head = {.opcode = TGSI_OPCODE_END, .dst_count = 0, .src_count = 0}});
    if (machine.shader_stage == VORL_SHADER_GEOMETRY && !make_geometry_outputs()) return false;
    for (exec_instruction& instruction : program.instructions) resolve_registers(instruction);
    return link_flow_control(program);
  }
};

bool load_program(tgsi_interpreter_state& machine, const tgsi_token* tokens) {
  machine.program = std::make_unique<tgsi_exec_program>();
  machine.system_value_slot.fill(-1);
  machine.output_count = machine.max_output_vertices = machine.output_vertex_offset = 0;
  // Resuming at this pc does nothing, so a run stopped at a barrier cannot go on in a newly loaded
  // program.
  machine.pc = TGSI_EXEC_FINISHED;
  return decoder{machine}.decode(tokens);
}

void start_run(tgsi_interpreter_state& machine) {
  const unsigned all_lanes = machine.shader_stage == VORL_SHADER_GEOMETRY ? 1 : TGSI_ALL_LANES;
  // The default is written back, as end_loop tests this mask too: left at 0, it would end each
  // loop after one round.
  if (!machine.live_lane_mask) machine.live_lane_mask = all_lanes;
  machine.kill_mask = 0;
  // Only derivatives need the lanes that are not live. Elsewhere their stale inputs could keep a loop going for ever.
  reset_flow_control(machine,
                     machine.shader_stage == VORL_SHADER_FRAGMENT ? all_lanes : machine.live_lane_mask & all_lanes);
  if (machine.shader_stage == VORL_SHADER_FRAGMENT) interpolate_fragment_inputs(machine);
  if (machine.shader_stage != VORL_SHADER_GEOMETRY) return;
  machine.output_vertex_offset = machine.emitted_vertex_count = 0;
  // Clearing keeps the capacity reserved at load. open_vertices needs no reset, because the end of
  // the previous run closed its primitives.
  for (tgsi_geometry_stream& stream : machine.streams) {
    stream.vertex_offsets.clear();
    stream.primitive_vertex_counts.clear();
  }
}

}  // namespace

tgsi_interpreter_state::tgsi_interpreter_state(gl_shader_stage stage) : shader_stage(stage) {
  if (stage != VORL_SHADER_COMPUTE) {
    inputs.resize(PIPE_MAX_SHADER_INPUTS * (stage == VORL_SHADER_GEOMETRY ? TGSI_EXEC_MAX_PRIMITIVE_VERTICES : 1));
    outputs.resize(PIPE_MAX_SHADER_OUTPUTS);
  }
  // Loads the empty program, so that a machine can be run before anything is bound.
  load_program(*this, nullptr);
}

// Defined here because the header only declares tgsi_exec_program, and unique_ptr needs the
// complete type to delete it.
tgsi_interpreter_state::~tgsi_interpreter_state() = default;

bool tgsi_exec_bind(tgsi_interpreter_state* machine, const tgsi_token* tokens, tgsi_sampler_interface* sampler,
                    tgsi_image_interface* image, tgsi_buffer_interface* buffer) {
  machine->sampler = sampler;
  machine->image = image;
  machine->buffer = buffer;
  // Until the program has loaded the machine is bound to nothing, so that a load cut short by a failed allocation is
  // made again rather than run.
  machine->tokens = nullptr;
  const bool loaded = load_program(*machine, tokens);
  // A refused load leaves a partly decoded program behind, which this replaces. The tokens are
  // still recorded below.
  if (!loaded) load_program(*machine, nullptr);
  machine->tokens = tokens;
  return loaded;
}

unsigned tgsi_exec_run(tgsi_interpreter_state* machine, int start_pc) {
  machine->pc = start_pc;
  if (start_pc == 0) start_run(*machine);

  const exec_instruction* instructions = machine->program->instructions.data();
  while (machine->pc != TGSI_EXEC_FINISHED) {
    // pc moves on before the handler runs, so a handler jumps by overwriting it, and a CAL or a
    // barrier finds the next instruction there.
    const exec_instruction& instruction = instructions[machine->pc++];
    // Flow control runs even with no lane, since an ELSE, ENDIF or ENDLOOP is what brings lanes
    // back.
    if (!machine->execution_mask && !instruction.is_flow_control) continue;
    instruction.handler(*machine, instruction);
    if (instruction.head.opcode == TGSI_OPCODE_BARRIER && machine->shader_stage == VORL_SHADER_COMPUTE) return 0;
  }
  // Closes the primitive that the shader left open on each stream.
  if (machine->shader_stage == VORL_SHADER_GEOMETRY) std::ranges::for_each(machine->streams, end_primitive);
  return ~machine->kill_mask;
}

}  // namespace brelind
