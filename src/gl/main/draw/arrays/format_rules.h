// Which sizes and types each kind of vertex array may have. The gl*Pointer commands
// and the glVertexAttrib*Format commands share these checks.
#pragma once

#include "compiler/types/shader_slots.h"
#include "gl/records/draw/vertex_format.h"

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

// The arrays of the fixed-function attributes.
inline constexpr format_rule POSITION_FORMAT_RULE{TYPES_POSITION, 2, 4};
inline constexpr format_rule NORMAL_FORMAT_RULE{TYPES_POSITION | TYPE_BYTE, 3, 3, attrib_kind::normalized};
inline constexpr format_rule COLOR_FORMAT_RULE{TYPES_COLOR, 3, 4, attrib_kind::normalized, true};
inline constexpr format_rule FOG_FORMAT_RULE{TYPES_FLOATING, 1, 1};
inline constexpr format_rule INDEX_FORMAT_RULE{TYPE_UNSIGNED_BYTE | TYPE_SHORT | TYPE_INT | TYPE_FLOAT | TYPE_DOUBLE, 1,
                                               1};
inline constexpr format_rule TEXCOORD_FORMAT_RULE{TYPES_POSITION, 1, 4};
inline constexpr format_rule EDGE_FLAG_FORMAT_RULE{TYPE_UNSIGNED_BYTE, 1, 1};

// The rule of the gl*Pointer command of a fixed-function attribute; null for the others.
constexpr const format_rule* fixed_function_format_rule(unsigned attrib) {
  switch (attrib) {
    case VERT_ATTRIB_POS: return &POSITION_FORMAT_RULE;
    case VERT_ATTRIB_NORMAL: return &NORMAL_FORMAT_RULE;
    case VERT_ATTRIB_COLOR0:
    case VERT_ATTRIB_COLOR1: return &COLOR_FORMAT_RULE;
    case VERT_ATTRIB_FOG: return &FOG_FORMAT_RULE;
    case VERT_ATTRIB_COLOR_INDEX: return &INDEX_FORMAT_RULE;
    case VERT_ATTRIB_EDGEFLAG: return &EDGE_FLAG_FORMAT_RULE;
    default: return attrib - VERT_ATTRIB_TEX0 < VERT_ATTRIB_TEX_MAX ? &TEXCOORD_FORMAT_RULE : nullptr;
  }
}

// What is wrong with a format, if anything; each has its own error.
enum class format_problem : uint8_t {
  none,
  type,               // GL_INVALID_ENUM
  bgra_type,          // GL_INVALID_OPERATION
  bgra_unnormalized,  // GL_INVALID_OPERATION
  size,               // GL_INVALID_VALUE
  packed_size,        // GL_INVALID_OPERATION
  relative_offset,    // GL_INVALID_VALUE
};
// Reads only what the context was created with, so any thread that holds the context may ask.
format_problem array_format_problem(const gl_context& ctx, const format_rule& rule, GLint size, GLenum type,
                                    GLuint relative_offset);

// False after recording an error.
bool validate_array_format(gl_context& ctx, const format_rule& rule, GLint size, GLenum type, GLuint relative_offset,
                           const char* caller);

bool exceeds_max_vertex_attrib_stride(const gl_context& ctx, GLsizei stride);

}  // namespace brelind
