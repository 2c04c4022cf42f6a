// The opcodes that belong to a stage: kills, derivatives and interpolation of fragments, and emission of geometry.

#include "compiler/tgsi/exec/registers.h"

namespace brelind {
namespace {

using machine_state = tgsi_interpreter_state;

// The execution mask is left alone, so a killed lane goes on executing; access_mask is what then
// keeps it from changing memory.
void kill(machine_state& machine, const exec_instruction&) { machine.kill_mask |= machine.execution_mask; }

// One negative channel among the four is enough to kill a lane. Negative zero and NaN do not
// compare below 0, so they kill nothing.
void kill_if_negative(machine_state& machine, const exec_instruction& instruction) {
  for (const quad_channel& value : fetch_vector(machine, instruction, 0))
    for (unsigned lane : set_bits(machine.execution_mask)) machine.kill_mask |= (value.f[lane] < 0) << lane;
}

// Lanes that are `Step` apart are neighbours. A coarse derivative is that of the bottom left pixel.
template <unsigned Step, bool Fine>
void derivative(machine_state& machine, const exec_instruction& instruction) {
  // Bit 0 of a lane number is its column and bit 1 its row, so setting and clearing the Step bit
  // finds both neighbours. Coarse DDX is lane 3 minus lane 2 everywhere, and coarse DDY lane 2
  // minus lane 0; fine DDY in lane 1 is lane 3 minus lane 1.
  constexpr unsigned bottom_left = 2;
  // Left uninitialised, since store_result reads only the channels of the write mask, which are
  // those filled below.
  quad_vector result;
  for (unsigned channel : set_bits(instruction.dst[0].reg.write_mask)) {
    const quad_channel value = fetch_operand(machine, instruction, 0, channel);
    for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++) {
      const unsigned pixel = Fine ? lane : bottom_left;
      result[channel].f[lane] = value.f[pixel | Step] - value.f[pixel & ~Step];
    }
  }
  store_result(machine, instruction, result);
}

// The mode of a colour depends on flat_color, which is machine state, so it is settled at each
// call and not in the program. The input must be below PIPE_MAX_SHADER_INPUTS; nothing here checks
// it.
tgsi_interpolation interpolation_of(const machine_state& machine, unsigned input) {
  const tgsi_interpolation mode = machine.program->input_interpolation[input];
  if (mode != TGSI_INTERPOLATE_COLOR) return mode;
  return machine.flat_color ? TGSI_INTERPOLATE_CONSTANT : TGSI_INTERPOLATE_PERSPECTIVE;
}

quad_channel interpolate(const machine_state& machine, unsigned input, unsigned channel) {
  const tgsi_interp_coefficients& plane = machine.interp_coefficients[input];
  const tgsi_interpolation mode = interpolation_of(machine, input);
  if (mode == TGSI_INTERPOLATE_CONSTANT) return quad_channel::broadcast(plane.a0[channel]);

  const quad_vector& position = machine.quad_position;
  const float dx = plane.dadx[channel], dy = plane.dady[channel];
  // The plane is evaluated at lane 0 and stepped by one pixel for the others. With a0 1, slopes 2
  // and 10, and position (3, 0), the corner is 7 and the lanes hold 7, 9, 17 and 19.
  const float corner = plane.a0[channel] + dx * position[TGSI_SWIZZLE_X].f[0] + dy * position[TGSI_SWIZZLE_Y].f[0];
  quad_channel value{.f = {corner, corner + dx, corner + dy, corner + dx + dy}};
  // A perspective plane yields the value multiplied by the W of quad_position, so each lane
  // divides by its own W.
  if (mode == TGSI_INTERPOLATE_PERSPECTIVE)
    for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++) value.f[lane] /= position[TGSI_SWIZZLE_W].f[lane];
  return value;
}

// With one sample for each pixel, the centroid and every sample lie at the centre.
void interpolate_at_centre(machine_state& machine, const exec_instruction& instruction) {
  store_result(machine, instruction, fetch_vector(machine, instruction, 0));
}

// Starts from the value already in the input register and adds the slopes times the offset. Slopes
// 2 and 10 with offset (0.25, -0.5) add 0.5 - 5 = -4.5, or -9 where the perspective divisor is
// 0.5.
void interpolate_at_offset(machine_state& machine, const exec_instruction& instruction) {
  const tgsi_src_operand& source = instruction.src[0];
  const quad_channel inputs = lane_indices(machine, source.reg.index, source.reg.indirect, source.indirect);
  const quad_vector offset = fetch_vector(machine, instruction, 1, 2);
  quad_vector result = fetch_vector(machine, instruction, 0);
  for (unsigned lane : set_bits(machine.execution_mask)) {
    const unsigned input = inputs.u[lane];
    // The range test has to come first, because interpolation_of indexes an array with the input.
    // Constant inputs do not vary across the pixel, so they keep the fetched value.
    if (input >= PIPE_MAX_SHADER_INPUTS || interpolation_of(machine, input) == TGSI_INTERPOLATE_CONSTANT) continue;
    const tgsi_interp_coefficients& plane = machine.interp_coefficients[input];
    const float divisor = interpolation_of(machine, input) == TGSI_INTERPOLATE_PERSPECTIVE
                              ? machine.quad_position[TGSI_SWIZZLE_W].f[lane]
                              : 1;
    for (unsigned channel : set_bits(instruction.dst[0].reg.write_mask)) {
      // The fetched result is already swizzled but the slopes are not, so the slope must be taken
      // from the channel that the source really read.
      const unsigned read = tgsi_src_swizzle(source.reg, channel);
      result[channel].f[lane] +=
          (offset[0].f[lane] * plane.dadx[read] + offset[1].f[lane] * plane.dady[read]) / divisor;
    }
  }
  store_result(machine, instruction, result);
}

// Lane 0 chooses the stream for the whole instruction. An unknown stream gives null, and the
// callers then do nothing.
tgsi_geometry_stream* named_stream(machine_state& machine, const exec_instruction& instruction) {
  const unsigned stream = fetch_operand<uint32_t>(machine, instruction, 0, TGSI_SWIZZLE_X).u[0];
  return stream < machine.streams.size() ? &machine.streams[stream] : nullptr;
}

void emit_vertex(machine_state& machine, const exec_instruction& instruction) {
  tgsi_geometry_stream* stream = named_stream(machine, instruction);
  // The limit covers all streams together. Past it, a vertex is dropped without moving the output
  // offset, so later writes land on the same registers.
  if (!stream || machine.emitted_vertex_count == machine.max_output_vertices) return;
  // The offset is recorded before it moves on. With three outputs, successive vertices are
  // recorded at 0, 3 and 6, and register_file then starts OUT at the next free place, leaving
  // emitted vertices untouched.
  stream->vertex_offsets.push_back(machine.output_vertex_offset);
  stream->open_vertices++;
  machine.emitted_vertex_count++;
  machine.output_vertex_offset += machine.output_count;
}

void end_named_primitive(machine_state& machine, const exec_instruction& instruction) {
  if (tgsi_geometry_stream* stream = named_stream(machine, instruction)) end_primitive(*stream);
}

// An opcode with nothing to do still needs a handler, as null from stage_handler means that it
// does not take the opcode.
void nothing(machine_state&, const exec_instruction&) {}

}  // namespace

// Ending a primitive twice in a row, or before any vertex, adds no count, so an empty primitive is
// never listed.
void end_primitive(tgsi_geometry_stream& stream) {
  if (stream.open_vertices) stream.primitive_vertex_counts.push_back(stream.open_vertices);
  stream.open_vertices = 0;
}

// Must run before the program reads its inputs, and needs quad_position and the coefficients to be
// set. Channels outside a declaration's usage mask keep their earlier contents.
void interpolate_fragment_inputs(tgsi_interpreter_state& machine) {
  for (const tgsi_decl_record& declaration : machine.program->fragment_inputs) {
    if (declaration.semantic.semantic_name == TGSI_SEMANTIC_FACE) {
      // The face fills only X of the first register in the range and takes no part in
      // interpolation.
      machine.inputs[declaration.range.first][TGSI_SWIZZLE_X] = quad_channel::broadcast(machine.front_face);
      continue;
    }
    for (unsigned input = declaration.range.first; input <= declaration.range.last; input++)
      for (unsigned channel : set_bits(declaration.head.usage_mask))
        machine.inputs[input][channel] = interpolate(machine, input, channel);
  }
}

exec_handler stage_handler(tgsi_opcode opcode, gl_shader_stage stage) {
  // In any stage but the wanted one the opcode counts as unhandled. Kills and derivatives are
  // accepted in every stage.
  const auto only_in = [&](gl_shader_stage wanted, exec_handler handler) {
    return stage == wanted ? handler : nullptr;
  };
  switch (opcode) {
    case TGSI_OPCODE_KILL: return kill;
    case TGSI_OPCODE_KILL_IF: return kill_if_negative;
    // The step is 1 between columns and 2 between rows.
    case TGSI_OPCODE_DDX: return derivative<1, false>;
    case TGSI_OPCODE_DDY: return derivative<2, false>;
    case TGSI_OPCODE_DDX_FINE: return derivative<1, true>;
    case TGSI_OPCODE_DDY_FINE: return derivative<2, true>;
    case TGSI_OPCODE_INTERP_CENTROID:
    case TGSI_OPCODE_INTERP_SAMPLE: return only_in(VORL_SHADER_FRAGMENT, interpolate_at_centre);
    case TGSI_OPCODE_INTERP_OFFSET: return only_in(VORL_SHADER_FRAGMENT, interpolate_at_offset);
    case TGSI_OPCODE_EMIT: return only_in(VORL_SHADER_GEOMETRY, emit_vertex);
    case TGSI_OPCODE_ENDPRIM: return only_in(VORL_SHADER_GEOMETRY, end_named_primitive);
    // The run loop itself stops at BARRIER. MEMBAR has nothing to order, since one thread runs the whole work group.
    case TGSI_OPCODE_BARRIER:
    case TGSI_OPCODE_MEMBAR:
    case TGSI_OPCODE_BGNSUB:
    case TGSI_OPCODE_NOP: return nothing;
    default: return nullptr;
  }
}

}  // namespace brelind
