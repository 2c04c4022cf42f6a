// How a rasteriser receives window-space vertices from the draw module, in a layout of its own choice.
// The calls come as: set_primitive, set_view_index, get_vertex_layout; then any number of times allocate_vertices,
// map_vertices, unmap_vertices, draws, release_vertices.
#pragma once

#include <optional>
#include <span>

#include "pipe/draw/context.h"
#include "pipe/interface/query.h"

namespace brelind {

enum draw_emit_kind : uint8_t {
  DRAW_EMIT_OMIT,
  DRAW_EMIT_1F,
  DRAW_EMIT_1F_PSIZE,  // the rasterizer state's point size
  DRAW_EMIT_2F,
  DRAW_EMIT_3F,
  DRAW_EMIT_4F,
  DRAW_EMIT_4UB,
  DRAW_EMIT_4UB_BGRA,
};

// In bytes.
constexpr unsigned draw_emit_size(draw_emit_kind kind) {
  constexpr uint8_t sizes[] = {0, 4, 4, 8, 12, 16, 4, 4};
  return sizes[kind];
}

struct draw_vertex_layout {
  static constexpr uint8_t no_source = 255;  // the attribute is zero
  // Besides the fragment shader's inputs: position, two back colours, point size, viewport index, layer and facing.
  static constexpr unsigned max_attributes = PIPE_MAX_SHADER_INPUTS + 8;

  struct attribute {
    draw_emit_kind emit;
    uint8_t source;  // an output slot
  };

  // Appends an attribute and gives its number. `source` is an answer of draw_find_shader_output, so it may be -1.
  unsigned add(draw_emit_kind emit, int source) {
    attributes[count] = {emit, source < 0 ? no_source : uint8_t(source)};
    size += draw_emit_size(emit) / sizeof(uint32_t);
    return count++;
  }

  unsigned count = 0;
  unsigned size = 0;  // of a vertex, in 32-bit words
  attribute attributes[max_attributes];
};

struct draw_render_backend {
  // The size of the batches that the vertex-buffer stage gathers. Primitives that need no stage come in larger ones:
  // up to 65535 vertices, with any number of indices.
  unsigned max_indices = 1024;
  unsigned max_vertex_buffer_bytes = 4096;

  // Whether the primitives must pass through the stages; without an answer the draw module decides.
  virtual std::optional<bool> need_pipeline(const pipe_rasterizer_state&, vorl_prim) { return std::nullopt; }

  // Any type from points to polygon.
  virtual void set_primitive(vorl_prim prim) = 0;
  virtual void set_view_index(unsigned) {}
  // Stages bind shaders and rasterizer states in the middle of a draw, so the driver validates its state here or in
  // set_primitive. The result stays valid until the next call of either.
  virtual const draw_vertex_layout& get_vertex_layout() = 0;

  // In place of allocate_vertices and map_vertices, where the layout takes the first outputs in order as they are: the
  // back end reads attribute j of vertex i as vertices[i][j] until release_vertices. False if it cannot.
  virtual bool use_vertices(const draw_vertex_info& /*vertices*/) { return false; }
  virtual bool allocate_vertices(unsigned vertex_size, unsigned count) = 0;
  virtual void* map_vertices() = 0;
  virtual void unmap_vertices(unsigned /*min_index*/, unsigned /*max_index*/) {}
  virtual void draw_elements(std::span<const uint16_t> indices) = 0;
  virtual void draw_arrays(unsigned start, unsigned count) = 0;
  virtual void release_vertices() {}

  // Both report what is to be added to the driver's counters.
  virtual void set_stream_output_info(unsigned stream, unsigned written, unsigned generated) = 0;
  virtual void pipeline_statistics(const pipe_query_data_pipeline_statistics& statistics) = 0;

 protected:
  ~draw_render_backend() = default;
};

// The back end is borrowed. Without one, every primitive passes through the stages. A driver also installs it behind
// them: draw_set_final_stage(draw, draw_vbuf_stage_create(draw, backend)).
void draw_set_render_backend(draw_module_state& draw, draw_render_backend* backend);

}  // namespace brelind
