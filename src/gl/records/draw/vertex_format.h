// The format of one vertex attribute, as the application gave it
// and as the driver fetches it.
#pragma once

#include "khronos/gl.h"
#include "util/format/pipe_format.h"

namespace brelind {

// What the shader receives.
enum class attrib_kind : uint8_t {
  scaled,      // floats, with integers converted as they are
  normalized,  // floats, with integers mapped to [0, 1] or [-1, 1]
  integer,
  doubles,  // 64-bit values
};

struct vertex_format {
  bool normalized() const { return kind == attrib_kind::normalized; }
  bool integer() const { return kind == attrib_kind::integer; }
  bool doubles() const { return kind == attrib_kind::doubles; }
  bool operator==(const vertex_format&) const = default;

  GLenum16 type = GL_FLOAT;
  pipe_format driver_format = PIPE_FORMAT_R32G32B32A32_FLOAT;
  uint8_t size = 4;  // components
  uint8_t element_size = 4 * sizeof(float);
  attrib_kind kind = attrib_kind::scaled;
  bool bgra = false;
};

// `size` is 1 to 4, or GL_BGRA. A combination that cannot be fetched gets PIPE_FORMAT_NONE.
vertex_format make_vertex_format(GLint size, GLenum type, attrib_kind kind = attrib_kind::scaled);

}  // namespace brelind
