// Moving attributes between vertices and the lanes of the interpreter's registers.
#pragma once

#include "compiler/tgsi/exec/machine.h"
#include "pipe/draw/shaders/shader.h"

namespace brelind {

// The other lanes keep what they held.
inline void write_lane(quad_vector& target, unsigned lane, const draw_vec4& value) {
  for (unsigned channel = 0; channel < value.size(); ++channel) target[channel].f[lane] = value[channel];
}

// A machine without a register for this semantic gives null, and the value is dropped, so callers
// need not check what the shader reads.
inline void set_system_value(tgsi_interpreter_state& machine, tgsi_semantic semantic, const quad_channel& value) {
  if (quad_vector* target = machine.system_value(semantic)) target->fill(value);
}

inline void set_system_value(tgsi_interpreter_state& machine, tgsi_semantic semantic, uint32_t value) {
  set_system_value(machine, semantic, quad_channel::broadcast(value));
}

// Colours are clamped to [0, 1] if asked.
inline draw_vec4 read_output(const draw_shader& shader, const quad_vector* registers, unsigned slot, unsigned lane,
                             bool clamp_colors) {
  // Outputs that are not colours pass bit for bit, which matters for integers carried in floats.
  const bool clamp = clamp_colors && shader.output_is_color(slot);
  draw_vec4 output;
  for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; ++channel) {
    const float value = registers[slot][channel].f[lane];
    // The comparison is false for NaN, so NaN becomes 0, like negative values: 1.5 gives 1, -0.2
    // gives 0.
    output[channel] = !clamp ? value : value > 0 ? std::min(value, 1.0f) : 0;
  }
  return output;
}

// Stores the outputs in the shader's own slot order, so slots from find_output index the vertex
// directly.
inline void store_outputs(const draw_shader& shader, const quad_vector* registers, unsigned lane, bool clamp_colors,
                          draw_vertex_header& vertex) {
  for (unsigned slot = 0; slot < shader.info.output_count; ++slot)
    vertex[slot] = read_output(shader, registers, slot, lane, clamp_colors);
}

}  // namespace brelind
