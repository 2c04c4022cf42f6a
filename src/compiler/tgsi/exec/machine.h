// The TGSI interpreter, which runs shaders for spanpipe and for the vertex pipeline without code generation.
// Bind a program once; then, for each run, fill the inputs, call tgsi_exec_run and read the outputs. A machine belongs
// to one thread.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "compiler/tgsi/exec/resources.h"
#include "compiler/tgsi/tokens.h"
#include "compiler/types/shader_enums.h"
#include "pipe/interface/limits.h"

namespace brelind {

inline constexpr unsigned TGSI_EXEC_MAX_TEMPORARIES = 4096;
inline constexpr unsigned TGSI_EXEC_MAX_SYSTEM_VALUES = 32;
inline constexpr unsigned TGSI_EXEC_MAX_ADDRESSES = 3;
inline constexpr unsigned TGSI_EXEC_MAX_NESTING = 32;  // of each of: conditionals, loops, switches, calls
inline constexpr unsigned TGSI_EXEC_MAX_PRIMITIVE_VERTICES = 6;
inline constexpr unsigned TGSI_EXEC_MAX_GEOMETRY_OUTPUTS = 12288;  // registers, over all the vertices of one run
inline constexpr int TGSI_EXEC_FINISHED = -1;

// The plane equation of each channel of a fragment input: its value at the origin and its change for each pixel.
struct tgsi_interp_coefficients {
  float a0[TGSI_NUM_CHANNELS];
  float dadx[TGSI_NUM_CHANNELS];
  float dady[TGSI_NUM_CHANNELS];
};

// What a geometry shader has emitted to one stream. Primitives take their vertices in order; none is empty.
struct tgsi_geometry_stream {
  std::vector<uint32_t> vertex_offsets;  // where in `outputs` each vertex begins
  std::vector<uint32_t> primitive_vertex_counts;
  uint32_t open_vertices = 0;  // of the primitive being built; 0 after a run
};

struct tgsi_exec_program;

struct tgsi_interpreter_state {
  explicit tgsi_interpreter_state(gl_shader_stage stage);
  tgsi_interpreter_state(const tgsi_interpreter_state&) = delete;
  ~tgsi_interpreter_state();

  // Null unless the bound program declares the value.
  quad_vector* system_value(tgsi_semantic semantic) {
    return system_value_slot[semantic] < 0 ? nullptr : &system_values[system_value_slot[semantic]];
  }
  // A geometry shader runs one primitive at a time, in lane 0.
  quad_vector& geometry_input(unsigned vertex, unsigned index) {
    return inputs[vertex * PIPE_MAX_SHADER_INPUTS + index];
  }

  const gl_shader_stage shader_stage;

  // Set by the caller. Registers keep their contents between runs; the caller must not resize their arrays.
  std::vector<quad_vector> inputs;
  std::array<quad_vector, TGSI_EXEC_MAX_SYSTEM_VALUES> system_values{};
  std::array<std::span<const std::byte>, PIPE_MAX_CONSTANT_BUFFERS> constant_buffers;
  unsigned live_lane_mask = 0;  // the real invocations, without helper pixels; 0 means all
  const tgsi_interp_coefficients* interp_coefficients = nullptr;  // fragment: one for each input register
  quad_vector quad_position{};  // fragment: pixel x and y, depth, and the perspective divisor
  float front_face = 1.0f;      // fragment: -1 for a back face
  bool flat_color = false;      // fragment: COLOR inputs are not interpolated
  std::span<std::byte> shared_memory;

  // Set by tgsi_exec_bind.
  const tgsi_token* tokens = nullptr;  // only ever compared
  tgsi_sampler_interface* sampler = nullptr;
  tgsi_image_interface* image = nullptr;
  tgsi_buffer_interface* buffer = nullptr;
  std::array<int, TGSI_SEMANTIC_COUNT> system_value_slot;
  unsigned output_count = 0;  // registers for each vertex
  unsigned max_output_vertices = 0;

  // Results.
  std::vector<quad_vector> outputs;
  std::array<tgsi_geometry_stream, PIPE_MAX_VERTEX_STREAMS> streams;
  int pc = TGSI_EXEC_FINISHED;  // the next instruction

  // The interpreter's own.
  struct flow_state {
    unsigned condition_mask, loop_mask, continue_mask, switch_mask, function_mask;
    unsigned frame_base;  // where the frames of the running subroutine begin
  };
  std::unique_ptr<tgsi_exec_program> program;
  std::array<quad_vector, TGSI_EXEC_MAX_ADDRESSES> address_registers{};
  flow_state flow{};
  unsigned execution_mask = 0;  // the lanes that all masks of `flow` have
  quad_channel lane_select{};   // the same, as a word of ones or zeros for each lane
  unsigned kill_mask = 0;
  unsigned output_vertex_offset = 0;
  unsigned emitted_vertex_count = 0;
};

inline std::unique_ptr<tgsi_interpreter_state> tgsi_exec_create(gl_shader_stage stage) {
  return std::make_unique<tgsi_interpreter_state>(stage);
}

// Decodes a program; null tokens unbind. A null interface behaves as if nothing were bound to its units.
// False, with an empty program bound, if the tokens are malformed, exceed the limits above or use an opcode that the
// interpreter lacks: demotion, subgroup operations, clocks, framebuffer fetch, sample counts and bindless handles.
bool tgsi_exec_bind(tgsi_interpreter_state* machine, const tgsi_token* tokens, tgsi_sampler_interface* sampler,
                    tgsi_image_interface* image, tgsi_buffer_interface* buffer);

// Starts a run at 0, or resumes one at `machine->pc`. Returns the complement of the killed lanes' mask, or 0 when a
// compute shader has stopped at a barrier; its caller resumes it after running the rest of the work group.
unsigned tgsi_exec_run(tgsi_interpreter_state* machine, int start_pc = 0);

}  // namespace brelind
