/*
 * Turns the arrays behind a set of shader inputs into a list of driver vertex elements, and hands
 * it to the driver together with the vertex and index buffers to make one object. Whatever cannot
 * be expressed that way gives null before the driver is called.
 */
#include "gl/state_tracker/vertex_state.h"

#include <array>

#include "gl/records/draw/vertex_array_object.h"
#include "pipe/interface/screen.h"
#include "util/numeric/bits.h"

namespace brelind {

ref<pipe_vertex_state> st_create_vertex_state(pipe_screen& screen, const gl_vertex_array_object& vao, uint32_t inputs,
                                              gl_buffer_object& indices) {
  const vao_binding_record& binding = vao.bindings[0];
  if (!screen.caps.draw_vertex_state || !screen.create_vertex_state || !inputs || !binding.buffer ||
      !binding.buffer->resource || !indices.resource)
    return nullptr;
  std::array<pipe_vertex_element, PIPE_MAX_ATTRIBS> elements;
  unsigned count = 0;
  // Elements are packed without gaps: inputs 1 and 3 (binary 1010) become elements 0 and 1, and
  // the driver also gets the mask to tell which inputs they serve.
  for (unsigned input : set_bits(inputs)) {
    const vao_attrib_record& array = vao.attribs[array_for_input(vao.map_mode, input)];
    if (array.binding_index != 0 || array.format.doubles()) return nullptr;
    elements[count++] = {.src_offset = array.relative_offset,
                         .vertex_buffer_index = 0,
                         .src_format = array.format.driver_format,
                         .src_stride = uint32_t(binding.stride),
                         .instance_divisor = binding.instance_divisor};
  }
  const pipe_vertex_buffer buffer{.is_user_buffer = false,
                                  .buffer_offset = uint32_t(binding.offset),
                                  .buffer = {ref(binding.buffer->resource.get())}};
  // Only the first `count` elements have been filled, so the span stops there.
  return screen.create_vertex_state(&screen, buffer, {elements.data(), count}, indices.resource.get(), inputs);
}

}  // namespace brelind
