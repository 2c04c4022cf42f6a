// Which attributes the vertices of a store have, and where in each vertex they lie.
// They lie in the order of their numbers, except that the position comes last.
#pragma once

#include "gl/records/vbo/attrib.h"
#include "khronos/gl.h"
#include "util/numeric/bits.h"

namespace brelind {

struct gl_buffer_object;
struct gl_context;
struct program_state;
struct gl_vertex_array_object;

// Only the position and the generic attributes can have 64-bit components.
inline constexpr unsigned MAX_VERTEX_WORDS = 4 * (VBO_ATTRIB_MAX + VERT_ATTRIB_GENERIC_MAX + 1);

inline constexpr uint64_t VBO_BIT_POS = bit64(VERT_ATTRIB_POS);
inline constexpr uint64_t VBO_BIT_MATERIALS = bit_range64(VBO_ATTRIB_MATERIAL0, MAT_ATTRIB_MAX);

struct vertex_layout {
  bool operator==(const vertex_layout&) const = default;

  bool has(unsigned attrib) const { return attribs & bit64(attrib); }
  bool has_room_for(unsigned attrib, attrib_format format) const {
    return formats[attrib].type == format.type && formats[attrib].words >= format.words;
  }
  attrib_value read(const attrib_word* vertex, unsigned attrib) const {
    return {formats[attrib], vertex + offsets[attrib]};
  }

  // Adds the attribute or changes its format.
  void set_format(unsigned attrib, attrib_format format);

  uint64_t attribs = 0;
  unsigned words = 0, nonpos_words = 0;
  std::array<attrib_format, VBO_ATTRIB_MAX> formats{};
  std::array<uint8_t, VBO_ATTRIB_MAX> offsets{};  // in words
};

// Rewrites `count` vertices in place. The layouts differ in one attribute, which gets `fill` if `from` lacks it.
void convert_vertices(attrib_word* vertices, size_t count, const vertex_layout& from, const vertex_layout& to,
                      const attrib_value& fill);

// What reads the vertices decides which attributes become which arrays.
enum class vertex_consumer : uint8_t { fixed_function, shader, selection };

vertex_consumer current_vertex_consumer(const program_state& program);  // never `selection`

// The arrays that it can be given.
uint32_t consumer_input_filter(vertex_consumer consumer);

// The attribute behind an array.
constexpr unsigned attrib_for_input(vertex_consumer consumer, unsigned input) {
  if (consumer == vertex_consumer::shader || input < VERT_ATTRIB_SELECT_OFFSET || input == VERT_ATTRIB_EDGEFLAG)
    return input;
  return input == VERT_ATTRIB_SELECT_OFFSET ? VBO_ATTRIB_SELECT_OFFSET
                                            : VBO_ATTRIB_MATERIAL0 + input - VERT_ATTRIB_MATERIAL0;
}

// Makes the object read vertices of this layout. Without a buffer, `offset` is their address.
void bind_vertex_layout(gl_context& ctx, gl_vertex_array_object& vao, const vertex_layout& layout,
                        vertex_consumer consumer, gl_buffer_object* buffer, GLintptr offset);

}  // namespace brelind
