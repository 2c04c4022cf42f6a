// The summary of a shader that drivers and the vertex pipeline read before they run it: its inputs and outputs with
// their semantics, its resources and its properties. It is made from tokens or, in less detail, from NIR.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/tgsi/tokens.h"
#include "compiler/types/shader_enums.h"
#include "pipe/interface/limits.h"

namespace brelind {

struct nir_shader;

struct tgsi_scan_result {
  template <class T>
  using per_input = std::array<T, PIPE_MAX_SHADER_INPUTS>;
  template <class T>
  using per_output = std::array<T, PIPE_MAX_SHADER_OUTPUTS>;
  template <class T>
  using per_file = std::array<T, TGSI_FILE_COUNT>;

  gl_shader_stage processor;

  uint8_t input_count;  // one more than the highest register; likewise for outputs and system values
  per_input<tgsi_semantic> input_semantic;
  per_input<uint8_t> input_semantic_index;
  per_input<tgsi_interpolation> input_interpolation;
  per_input<tgsi_interpolation_location> input_location;
  per_input<uint8_t> input_usage;        // the channels that instructions read
  per_input<uint8_t> input_array_first;  // by array id

  uint8_t output_count;
  per_output<tgsi_semantic> output_semantic;
  per_output<uint8_t> output_semantic_index;
  per_output<uint8_t> output_usage;        // the channels declared
  per_output<uint8_t> output_streams;      // two bits for each channel
  per_output<uint8_t> output_array_first;  // by array id
  std::array<uint16_t, PIPE_MAX_VERTEX_STREAMS> stream_components;

  uint8_t system_value_count;
  per_input<tgsi_semantic> system_value_semantic;

  per_file<uint32_t> file_mask;  // the registers declared, modulo 32
  per_file<uint32_t> file_count;
  per_file<int32_t> file_max;  // -1 if none is declared; likewise const_max
  std::array<int32_t, PIPE_MAX_CONSTANT_BUFFERS> const_max;
  uint32_t indirect_files;      // bit n: file n is indexed indirectly
  uint32_t dim_indirect_files;  // likewise its outer index

  // Masks of units.
  uint32_t const_buffers;
  uint32_t samplers;
  uint32_t images, msaa_images, buffer_images;
  uint32_t shader_buffers, shader_buffers_load, shader_buffers_store, shader_buffers_atomic;
  uint32_t hw_atomics;
  std::array<tgsi_texture_target, PIPE_MAX_SHADER_SAMPLER_VIEWS> sampler_target;
  std::array<tgsi_return_type, PIPE_MAX_SHADER_SAMPLER_VIEWS> sampler_return_type;

  uint32_t immediate_count;
  uint32_t instruction_count;
  std::array<uint32_t, TGSI_OPCODE_COUNT> opcode_count;

  bool reads_vertex_outputs, reads_patch_outputs, reads_tess_factors;                            // tessellation control
  bool reads_depth, writes_depth, writes_stencil, writes_sample_mask, uses_kill, uses_fb_fetch;  // fragment
  bool writes_position, writes_point_size, writes_clip_vertex, writes_edge_flag, writes_viewport_index, writes_layer;
  bool uses_instance_id, uses_vertex_id, uses_vertex_id_nobase, uses_base_vertex;
  bool uses_primitive_id, uses_front_face, uses_invocation_id, uses_grid_size;
  bool writes_memory;
  uint32_t cull_distance_count, clip_distance_count;

  std::array<uint32_t, TGSI_PROPERTY_COUNT> properties;

  // For the two scanners.
  void note_output_semantic(tgsi_semantic semantic);  // sets the writes_ flag that goes with it
  void note_output_read(tgsi_semantic semantic);      // sets the reads_ flag
  void note_output_channel(unsigned output, unsigned channel, unsigned stream);
};

// Overwrites `result`. False, with `result` incomplete, if the stream is malformed or names a register beyond the
// limits of the driver interface.
bool tgsi_scan_tokens(const tgsi_token* tokens, tgsi_scan_result* result);

// Overwrites `result`, and leaves zero what only tokens can tell: system values, register counts, sampler targets and
// buffer masks. `instruction_count` is 1 for an empty shader and 2 for any other; of the opcodes only TEX is counted.
void nir_scan_shader_info(const nir_shader* shader, tgsi_scan_result* result, bool texcoord_semantics);

}  // namespace brelind
