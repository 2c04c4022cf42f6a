// The templates from which drivers make shaders.
#pragma once

#include <cstdint>
#include <string>

#include "pipe/interface/enums.h"
#include "pipe/interface/limits.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

struct nir_shader;
struct tgsi_token;

// One run of components that transform feedback captures.
struct pipe_stream_output {
  uint32_t register_index : 6;  // among the shader's outputs
  uint32_t start_component : 2;
  uint32_t num_components : 3;
  uint32_t output_buffer : 3;
  uint32_t dst_offset : 16;  // in 32-bit words
  uint32_t stream : 2;
};

struct pipe_stream_output_info {
  uint32_t num_outputs;
  uint16_t stride[PIPE_MAX_SO_BUFFERS];  // 32-bit words for each vertex
  pipe_stream_output output[PIPE_MAX_SO_OUTPUTS];
};

// The create operations take these by value, and with them the IR, even when they fail.
struct pipe_shader_state {
  pipe_shader_ir type{};
  const tgsi_token* tokens = nullptr;  // PIPE_SHADER_IR_TGSI: read during the call only
  tree_ptr<nir_shader> ir;             // PIPE_SHADER_IR_NIR
  pipe_stream_output_info stream_output{};
  std::string* compile_error = nullptr;  // if not null, a driver may say here why the shader cannot be compiled
};

struct pipe_compute_state {
  pipe_shader_ir ir_type{};
  const tgsi_token* tokens = nullptr;    // as in pipe_shader_state
  tree_ptr<nir_shader> ir;               // likewise
  uint32_t static_shared_mem = 0;        // bytes
  uint32_t req_input_mem = 0;            // bytes of pipe_grid_info::input
  std::string* compile_error = nullptr;  // as in pipe_shader_state
};

struct pipe_compute_state_object_info {
  uint32_t max_threads;
  uint32_t preferred_simd_size;
  uint32_t simd_sizes;      // the supported sizes, or-ed together
  uint32_t private_memory;  // bytes
};

}  // namespace brelind
