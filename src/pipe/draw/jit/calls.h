// The records through which the host calls the generated function of each stage: `void(call&, const resources&)`.
// Whatever can be passed here is kept out of the variant keys, so that fewer variants are compiled.
#pragma once

#include "pipe/draw/shaders/shader.h"
#include "pipe/draw/shaders/tessellator.h"
#include "pipe/interface/state.h"

namespace brelind {

// Where one input of the vertex shader lies. Something is readable at `base` even when `limit` is 0.
struct draw_fetch_stream {
  const std::byte* base;
  uint32_t stride;
  uint32_t limit;  // an element lies inside its buffer if its offset is below this
};

struct draw_vs_call {
  const uint32_t* elts;  // as in draw_fetch_info
  uint32_t start, count;
  draw_vertex_header* output;
  uint32_t vertex_size;
  uint32_t instance_id, start_instance, first_vertex, base_vertex, draw_id, view_index;
  const draw_vec4* planes;
  const pipe_viewport_state* viewport;
  uint32_t needs_pipeline;  // the result: not 0 if a vertex lies outside a plane or starts a hidden edge
  draw_fetch_stream streams[PIPE_MAX_ATTRIBS];
  uint8_t* scratch;  // the variant's scratch area, if it has one
};

inline constexpr unsigned DRAW_GS_LANES = 4, DRAW_GS_MAX_INPUT_VERTICES = 6;

// One primitive a lane. With n the shader's most vertices, lane i emits to vertices i * n and on of each output, and an
// idle lane to the one behind all those. Its lengths start at (stream * DRAW_GS_LANES + i) * n.
struct draw_gs_call {
  float inputs[DRAW_GS_MAX_INPUT_VERTICES][PIPE_MAX_SHADER_INPUTS][4][DRAW_GS_LANES];
  uint32_t primitive_ids[DRAW_GS_LANES];
  uint32_t primitive_count;
  uint32_t instance_id, invocation_id, view_index;
  draw_vertex_header* outputs[PIPE_MAX_VERTEX_STREAMS];
  uint32_t vertex_size;
  uint32_t* lengths;
  uint32_t emitted_vertices[PIPE_MAX_VERTEX_STREAMS][DRAW_GS_LANES];
  uint32_t emitted_primitives[PIPE_MAX_VERTEX_STREAMS][DRAW_GS_LANES];
  uint8_t* scratch;  // the variant's scratch area, if it has one
};

// What belongs to the patch as a whole lies in the slots of vertex 0.
using draw_patch = draw_vec4[DRAW_MAX_PATCH_VERTICES][PIPE_MAX_SHADER_OUTPUTS];

struct draw_tcs_call {
  draw_patch inputs, outputs;
  uint32_t primitive_id, vertices_in, view_index;
};

struct draw_tes_call {
  draw_patch inputs;
  uint32_t primitive_id, vertices_in, view_index;
  tess_levels levels;
  const float *u, *v;
  uint32_t count;
  draw_vertex_header* output;
  uint32_t vertex_size;
};

}  // namespace brelind
