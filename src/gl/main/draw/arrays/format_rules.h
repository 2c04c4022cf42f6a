// Which sizes and types each kind of vertex array may have. The gl*Pointer commands
// and the glVertexAttrib*Format commands share these checks.
#pragma once

#include "gl/main/draw/vertex_format.h"

namespace brelind {

struct gl_context;

enum vertex_type_bits : uint16_t {
  TYPE_BYTE = 1 << 0,
  TYPE_UNSIGNED_BYTE = 1 << 1,
  TYPE_SHORT = 1 << 2,
  TYPE_UNSIGNED_SHORT = 1 << 3,
  TYPE_INT = 1 << 4,
  TYPE_UNSIGNED_INT = 1 << 5,
  TYPE_HALF = 1 << 6,
  TYPE_FLOAT = 1 << 7,
  TYPE_DOUBLE = 1 << 8,
  TYPE_FIXED = 1 << 9,
  TYPE_2_10_10_10 = 1 << 10,  // signed or not
  TYPE_10F_11F_11F = 1 << 11,

  TYPES_INTEGER = TYPE_BYTE | TYPE_UNSIGNED_BYTE | TYPE_SHORT | TYPE_UNSIGNED_SHORT | TYPE_INT | TYPE_UNSIGNED_INT,
  TYPES_FLOATING = TYPE_HALF | TYPE_FLOAT | TYPE_DOUBLE,
  TYPES_POSITION = TYPE_SHORT | TYPE_INT | TYPES_FLOATING | TYPE_2_10_10_10,
  TYPES_COLOR = TYPES_INTEGER | TYPES_FLOATING | TYPE_2_10_10_10,
  TYPES_GENERIC = TYPES_COLOR | TYPE_FIXED | TYPE_10F_11F_11F,
};

struct format_rule {
  uint16_t types;
  uint8_t min_size, max_size;
  attrib_kind kind = attrib_kind::scaled;
  bool allows_bgra = false;
};

constexpr format_rule generic_format_rule(GLboolean normalized) {
  return {TYPES_GENERIC, 1, 4, normalized ? attrib_kind::normalized : attrib_kind::scaled, true};
}
inline constexpr format_rule INTEGER_FORMAT_RULE{TYPES_INTEGER, 1, 4, attrib_kind::integer};
inline constexpr format_rule LONG_FORMAT_RULE{TYPE_DOUBLE, 1, 4, attrib_kind::doubles};

// False after recording an error.
bool validate_array_format(gl_context& ctx, const format_rule& rule, GLint size, GLenum type, GLuint relative_offset,
                           const char* caller);

bool exceeds_max_vertex_attrib_stride(const gl_context& ctx, GLsizei stride);

}  // namespace brelind
