/*
 * Computes where each attribute lies in an interleaved vertex, rewrites vertices from one layout
 * to another, and describes a layout to a vertex array object. Offsets and sizes are in words
 * until bind_vertex_layout turns them into bytes. The consumer decides which arrays are enabled:
 * inputs_of picks them, and attrib_for_input leads from each array back to the attribute that
 * feeds it.
 */
#include "gl/vbo/vertex_layout.h"

#include <algorithm>

#include "gl/records/draw/vertex_array_object.h"
#include "gl/records/shaders/program_state.h"
#include "gl/vbo/current_values.h"

namespace brelind {
namespace {

uint32_t inputs_of(const vertex_layout& layout, vertex_consumer consumer) {
  // Generic attribute 0 was set outside glBegin and glEnd, and would hide the position.
  const uint32_t arrays = uint32_t(layout.attribs) & ~vert_bit(VERT_ATTRIB_GENERIC0);
  switch (consumer) {
    case vertex_consumer::shader: return arrays;
    case vertex_consumer::selection: return consumer_input_filter(consumer);
    case vertex_consumer::fixed_function: break;
  }
  // Materials have higher numbers as attributes than as arrays, so their bits move down by the
  // difference. attrib_for_input adds it again.
  const uint32_t materials = (layout.attribs & VBO_BIT_MATERIALS) >> (VBO_ATTRIB_MATERIAL0 - VERT_ATTRIB_MATERIAL0);
  return (arrays & VERT_BIT_FIXED_FUNCTION_ALL) | materials;
}

}  // namespace

void vertex_layout::set_format(unsigned attrib, attrib_format format) {
  attribs |= bit64(attrib);
  formats[attrib] = format;
  // Every offset is computed anew, because a change of size moves all attributes behind it. With
  // attributes of 4 and 2 words before a position of 3, the offsets are 0, 4 and 6, and a vertex
  // has 9 words.
  nonpos_words = 0;
  for (unsigned other : set_bits(attribs & ~VBO_BIT_POS)) {
    offsets[other] = nonpos_words;
    nonpos_words += formats[other].words;
  }
  offsets[VERT_ATTRIB_POS] = nonpos_words;
  words = nonpos_words + formats[VERT_ATTRIB_POS].words;
}

void convert_vertices(attrib_word* vertices, size_t count, const vertex_layout& from, const vertex_layout& to,
                      const attrib_value& fill) {
  const auto convert = [&](size_t index) {
    // The vertex is copied out first, because its new place can overlap its old one.
    attrib_word old[MAX_VERTEX_WORDS];
    std::copy_n(vertices + index * from.words, from.words, old);
    for (unsigned attrib : set_bits(to.attribs)) {
      const attrib_value value = from.has(attrib) ? from.read(old, attrib) : fill;
      std::copy_n(value.words.data(), to.formats[attrib].words, vertices + index * to.words + to.offsets[attrib]);
    }
  };
  // In the order in which no vertex is overwritten before it has been read.
  for (size_t i = 0; i < count; ++i) convert(to.words > from.words ? count - 1 - i : i);
}

vertex_consumer current_vertex_consumer(const program_state& program) {
  return program.vertex_processing_mode == vertex_processing::shader ? vertex_consumer::shader
                                                                     : vertex_consumer::fixed_function;
}

uint32_t consumer_input_filter(vertex_consumer consumer) {
  switch (consumer) {
    case vertex_consumer::shader: return VERT_BIT_ALL;
    case vertex_consumer::selection: return vert_bit(VERT_ATTRIB_POS) | vert_bit(VERT_ATTRIB_SELECT_OFFSET);
    case vertex_consumer::fixed_function: break;
  }
  return VERT_BIT_FIXED_FUNCTION_ALL | bit_range<uint32_t>(VERT_ATTRIB_MATERIAL0, MAT_ATTRIB_MAX);
}

void bind_vertex_layout(gl_context& ctx, gl_vertex_array_object& vao, const vertex_layout& layout,
                        vertex_consumer consumer, gl_buffer_object* buffer, GLintptr offset) {
  const uint32_t inputs = inputs_of(layout, consumer);
  vao_disable_arrays(ctx, vao, ~inputs);
  vao_bind_vertex_buffer(ctx, vao, 0, buffer, offset, layout.words * sizeof(attrib_word));
  for (unsigned input : set_bits(inputs)) {
    const unsigned attrib = attrib_for_input(consumer, input);
    const unsigned relative_offset = layout.offsets[attrib] * sizeof(attrib_word);
    vao_set_attrib_binding(ctx, vao, input, 0);
    vao_set_attrib_format(ctx, vao, input, array_format_of(layout.formats[attrib]), relative_offset);
    vao.attribs[input].pointer = reinterpret_cast<const uint8_t*>(offset + relative_offset);
  }
  vao_enable_arrays(ctx, vao, inputs);
}

}  // namespace brelind
