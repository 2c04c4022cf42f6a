// Vertex array objects: where each vertex attribute is fetched from. Attributes and bindings are both numbered by
// gl_vert_attrib, and masks have bit n for number n. Change an object only through the functions here.
#pragma once

#include <array>
#include <string>

#include "compiler/types/shader_slots.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/draw/vertex_format.h"
#include "util/memory/ref.h"

namespace brelind {

struct context_profile;

struct vao_attrib_record {
  const uint8_t* pointer = nullptr;  // as given to gl*Pointer: an address, or an offset in the buffer
  vertex_format format;
  uint32_t relative_offset = 0;
  GLsizei stride = 0;  // as given to gl*Pointer, and only for queries
  uint8_t binding_index = 0;

  // Set by update_vao_derived_state.
  uint8_t eff_binding_index = 0;
  uint16_t eff_relative_offset = 0;
};

struct vao_binding_record {
  ref<gl_buffer_object> buffer;
  GLintptr offset = 0;  // without a buffer, the address
  GLsizei stride = 0;
  uint32_t instance_divisor = 0;
  uint32_t bound_attribs = 0;

  // Set by update_vao_derived_state, in the bindings that an eff_binding_index names.
  uint32_t eff_bound_attribs = 0;  // with the map mode applied
  GLintptr eff_offset = 0;
};

// In the compatibility profile the position and generic attribute 0 are one. This says whose array feeds both.
enum attrib_map_mode : uint8_t { ATTRIB_MAP_IDENTITY, ATTRIB_MAP_POSITION, ATTRIB_MAP_GENERIC0 };

// The vertex shader inputs that a set of arrays feeds.
constexpr uint32_t apply_attrib_map_mode(attrib_map_mode mode, uint32_t arrays) {
  constexpr uint32_t position = vert_bit(VERT_ATTRIB_POS), generic0 = vert_bit(VERT_ATTRIB_GENERIC0);
  if (mode == ATTRIB_MAP_IDENTITY) return arrays;
  const bool fed = arrays & (mode == ATTRIB_MAP_POSITION ? position : generic0);
  return fed ? arrays | position | generic0 : arrays & ~(position | generic0);
}

// The array that feeds a vertex shader input.
constexpr unsigned array_for_input(attrib_map_mode mode, unsigned input) {
  if (mode == ATTRIB_MAP_POSITION && input == VERT_ATTRIB_GENERIC0) return VERT_ATTRIB_POS;
  if (mode == ATTRIB_MAP_GENERIC0 && input == VERT_ATTRIB_POS) return VERT_ATTRIB_GENERIC0;
  return input;
}

// All that an object says about its arrays. It can be copied, as the client attribute stack does.
struct vertex_array_setup {
  vertex_array_setup();

  uint32_t enabled = 0;
  uint32_t enabled_with_map_mode = 0;
  uint32_t attribs_with_buffer = 0;
  uint32_t nonzero_divisor = 0;
  uint32_t non_identity_binding = 0;  // attributes that do not use the binding of their own number
  uint32_t non_default_state = 0;     // attributes and bindings that have ever been changed
  attrib_map_mode map_mode = ATTRIB_MAP_IDENTITY;
  ref<gl_buffer_object> element_buffer;
  std::array<vao_attrib_record, VERT_ATTRIB_MAX> attribs;
  std::array<vao_binding_record, VERT_ATTRIB_MAX> bindings;
};

// Made with make_ref.
struct gl_vertex_array_object : vertex_array_setup, ref_counted<gl_vertex_array_object> {
  explicit gl_vertex_array_object(GLuint name = 0) : name(name) {}
  gl_vertex_array_object(const gl_vertex_array_object&) = delete;

  GLuint name;
  bool ever_bound = false;
  bool shared_and_immutable = false;  // a display list's, which several contexts may draw
  std::string label;
};

// Each of these does nothing when nothing changes, and otherwise tells the state tracker.
void vao_set_attrib_format(gl_context& ctx, gl_vertex_array_object& vao, unsigned attrib, const vertex_format& format,
                           uint32_t relative_offset);
void vao_set_attrib_binding(gl_context& ctx, gl_vertex_array_object& vao, unsigned attrib, unsigned binding);
void vao_set_binding_divisor(gl_context& ctx, gl_vertex_array_object& vao, unsigned binding, uint32_t divisor);
// `offset_is_int32` says that a negative 32-bit offset is meant.
void vao_bind_vertex_buffer(gl_context& ctx, gl_vertex_array_object& vao, unsigned binding, gl_buffer_object* buffer,
                            GLintptr offset, GLsizei stride, bool offset_is_int32 = false);
void vao_enable_arrays(gl_context& ctx, gl_vertex_array_object& vao, uint32_t attribs);
void vao_disable_arrays(gl_context& ctx, gl_vertex_array_object& vao, uint32_t attribs);
// What gl*Pointer does.
void vao_update_array(gl_context& ctx, gl_vertex_array_object& vao, gl_buffer_object* buffer, unsigned attrib,
                      const vertex_format& format, GLsizei stride, const void* pointer);

// For the GL thread: gives the n-th binding in `mask` of the current object buffers[n]; the caller keeps its
// references.
void bind_vertex_buffers_mask(gl_context& ctx, const ref<gl_buffer_object>* buffers, const int32_t* offsets,
                              uint32_t mask);

// Computes the `eff_` fields, which merge the enabled arrays into as few driver vertex buffers as possible.
void update_vao_derived_state(const context_profile& ctx, gl_vertex_array_object& vao);

}  // namespace brelind
