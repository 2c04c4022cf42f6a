// A vertex shader specialised for the fetch-shade-emit road: it fetches the inputs, shades them, projects the position
// and writes each vertex in the back end's own layout, in one pass over a run and with no vertex records between.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "compiler/tgsi/exec/quad.h"
#include "pipe/auxiliary/translate/vertex_translator.h"
#include "pipe/draw/render_backend.h"

namespace brelind {

struct draw_vs_object;

// Only the first five vertex buffers have a bit for a stride of 0.
inline constexpr unsigned DRAW_FSE_CONST_VBUFFERS = 5;

struct draw_fse_element {
  struct input {
    pipe_format format;  // none: there is no element, and the input is zero
    uint32_t buffer;
    uint32_t offset;
    uint32_t unused;

    bool operator==(const input&) const = default;
  };
  struct output {
    draw_emit_kind format;
    uint32_t source : 8;          // an output slot, or draw_vertex_layout::no_source
    uint32_t vertex_offset : 24;  // in bytes

    bool operator==(const output&) const = default;
  };

  input in;
  output out;

  bool operator==(const draw_fse_element&) const = default;
};
static_assert(sizeof(draw_fse_element) == 6 * sizeof(uint32_t));

// What a variant is made for. Elements from nr_inputs on have no input, from nr_outputs on no output; those from
// nr_elements on are not used, and are zero.
struct draw_fse_key {
  uint32_t output_stride;                            // bytes of an output vertex
  uint8_t nr_elements;                               // the larger of the two below
  uint8_t nr_inputs;                                 // of the vertex shader
  uint8_t nr_outputs;                                // attributes of the back end's layout
  uint8_t viewport : 1;                              // the position is projected to the window
  uint8_t clip : 1;                                  // clipping is asked for, though this road does not clip
  uint8_t const_vbuffers : DRAW_FSE_CONST_VBUFFERS;  // of the buffers read with a stride of 0
  draw_fse_element element[PIPE_MAX_ATTRIBS];

  bool operator==(const draw_fse_key& other) const;
  std::span<const draw_fse_element> elements() const { return {element, nr_elements}; }
};

class draw_vs_variant {
 public:
  // Null when an input cannot be fetched.
  static std::unique_ptr<draw_vs_variant> create(const draw_vs_object& shader, const draw_fse_key& key);

  // Binds one vertex buffer from its first vertex on. Elements of a buffer in const_vbuffers are fetched once a run.
  void set_buffer(unsigned buffer, std::span<const std::byte> bytes, uint32_t stride);

  // Each writes `count` vertices of key.output_stride bytes to `output`, the i-th from the i-th vertex fetched.
  void run_linear(uint32_t start, uint32_t count, std::byte* output);
  void run_elts(std::span<const uint32_t> indices, std::byte* output);

  const draw_fse_key key;

 private:
  draw_vs_variant(const draw_vs_object& shader, const draw_fse_key& key) : key(key), shader_(shader) {}

  template <class Fetch>
  void run(uint32_t count, Fetch fetch_lanes, auto vertex_at, std::byte* output);
  void emit(const quad_vector* registers, unsigned lane, bool clamp_colors, std::byte* vertex) const;

  const draw_vs_object& shader_;
  // Fetch the inputs of a vertex, each into a draw_vec4 in the slot of its number: those read for every vertex, and
  // those read once a run.
  std::unique_ptr<vertex_translator> per_vertex_, constant_;
};

}  // namespace brelind
