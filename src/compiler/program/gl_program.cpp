/*
 * Sets up and tears down a program for one shader stage, and joins the state references that were
 * collected apart into its parameter list. The constructor records the stage, from which the
 * target follows, and the destructor hands the variants back through a callback. The merge appends
 * states in sorted order and then rewrites the instruction operands to the new positions.
 */
#include "compiler/program/gl_program.h"

#include <algorithm>
#include <numeric>

namespace brelind {

GLenum program_target_for_stage(gl_shader_stage stage) {
  switch (stage) {
    case VORL_SHADER_TESS_CTRL: return GL_TESS_CONTROL_PROGRAM_NV;
    case VORL_SHADER_TESS_EVAL: return GL_TESS_EVALUATION_PROGRAM_NV;
    case VORL_SHADER_GEOMETRY: return GL_GEOMETRY_PROGRAM_NV;
    case VORL_SHADER_FRAGMENT: return GL_FRAGMENT_PROGRAM_ARB;
    case VORL_SHADER_COMPUTE: return GL_COMPUTE_PROGRAM_NV;
    default: return GL_VERTEX_PROGRAM_ARB;
  }
}

gl_program::gl_program(gl_shader_stage stage, GLuint name, bool is_assembly)
    : name(name), target(program_target_for_stage(stage)), is_assembly(is_assembly) {
  info.stage = stage;
  // Assembly instructions name texture units directly, while GLSL samplers start at unit 0.
  if (is_assembly) std::iota(sampler_units.begin(), sampler_units.end(), 0);
}

gl_program::~gl_program() {
  // Null until a first variant exists. The call comes before the members are destroyed, so the
  // callback can still read them.
  if (release_variants) release_variants(*this);
}

void merge_state_parameters(gl_program& program, const parameter_list& state_list) {
  // Indices are sorted instead of the entries, because the operands still refer to the old
  // positions.
  std::vector<unsigned> order(state_list.entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(order, {}, [&](unsigned index) { return state_list.entries[index].state; });

  // Maps old positions to new ones. If the program holds three parameters and the list's entry 1
  // sorts before entry 0, entry 1 goes to 3 and entry 0 to 4, giving {4, 3}.
  std::vector<int16_t> new_index(order.size());
  for (unsigned index : order) {
    const program_parameter& entry = state_list.entries[index];
    const auto held = std::ranges::find_if(program.parameters.entries, [&](const program_parameter& placed) {
      return placed.type == register_file::state && placed.state == entry.state;
    });
    if (held != program.parameters.entries.end()) {
      new_index[index] = int16_t(held - program.parameters.entries.begin());
      continue;
    }
    new_index[index] = add_parameter(program.parameters, register_file::state, entry.name, entry.size, GL_NONE, nullptr,
                                     entry.state, entry.padded);
    program.parameters.state_flags |= make_state_flags(entry.state);
  }

  for (program_instruction& instruction : program.arb.instructions)
    for (src_operand& source : instruction.src)
      if (source.file == register_file::state && !source.relative) source.index = new_index[source.index];
}

}  // namespace brelind
