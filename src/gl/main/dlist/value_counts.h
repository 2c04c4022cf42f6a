// How many values the vector forms of the parameter commands read, by parameter name.
#pragma once

#include <algorithm>
#include <cstdint>

#include "compiler/program/gl_maxima.h"
#include "gl/records/pixels/pixel_transfer.h"
#include "khronos/gl.h"

namespace brelind {

enum class value_family : uint8_t {
  light,
  light_model,
  fog,
  tex_parameter,  // and the sampler parameters
  tex_env,
  tex_gen,
  point_parameter,
  patch_parameter,
  clear_buffer,  // by the buffer of glClearBuffer*v
};

// An unknown name counts one value, which every command reads before it refuses the name.
constexpr int64_t list_value_count(value_family family, GLenum pname) {
  switch (family) {
    case value_family::light:
      if (pname == GL_SPOT_DIRECTION) return 3;
      return pname == GL_AMBIENT || pname == GL_DIFFUSE || pname == GL_SPECULAR || pname == GL_POSITION ? 4 : 1;
    case value_family::light_model: return pname == GL_LIGHT_MODEL_AMBIENT ? 4 : 1;
    case value_family::fog: return pname == GL_FOG_COLOR ? 4 : 1;
    case value_family::tex_parameter:
      return pname == GL_TEXTURE_BORDER_COLOR || pname == GL_TEXTURE_SWIZZLE_RGBA ? 4 : 1;
    case value_family::tex_env: return pname == GL_TEXTURE_ENV_COLOR ? 4 : 1;
    case value_family::tex_gen: return pname == GL_OBJECT_PLANE || pname == GL_EYE_PLANE ? 4 : 1;
    case value_family::point_parameter: return pname == GL_POINT_DISTANCE_ATTENUATION ? 3 : 1;
    case value_family::patch_parameter:
      return pname == GL_PATCH_DEFAULT_OUTER_LEVEL ? 4 : pname == GL_PATCH_DEFAULT_INNER_LEVEL ? 2 : 1;
    case value_family::clear_buffer: return pname == GL_COLOR ? 4 : 1;
  }
  return 1;
}

// The values kept of a command that refuses a count above `limit` without reading any, such as glPixelMap* above
// MAX_PIXEL_MAP_TABLE, glDrawBuffers above MAX_DRAW_BUFFERS and glViewportArrayv above MAX_VIEWPORTS: no more than
// the limit, for the replayed command to refuse the count that it was given.
constexpr int64_t values_up_to(int64_t count, int64_t limit) { return std::min(count, limit); }

// The bytes of `image_size` that glCompressedTex*Image* and glCompressedTex*SubImage* read: none when the dimensions or
// the format give no image, as the call then fails before reading (paletted formats are OpenGL ES 1's, which has no
// lists), and never more than such an image holds, for the replayed command to refuse a size that does not match it.
int64_t compressed_image_bytes(int64_t format, int64_t width, int64_t height, int64_t depth, int64_t image_size);

// The values that glMap1 and glMap2 read from their points; one when the call is to fail before reading any.
int64_t map1_point_values(int64_t target, int64_t stride, int64_t order);
int64_t map2_point_values(int64_t target, int64_t u_stride, int64_t u_order, int64_t v_stride, int64_t v_order);

}  // namespace brelind
