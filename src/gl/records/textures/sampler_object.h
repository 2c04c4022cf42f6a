// Sampling parameters, which every texture has, and the sampler objects that replace them on a unit.
// They are kept in the driver's form too, so that drawing translates nothing.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "gl/records/textures/texture_state.h"
#include "khronos/gl.h"
#include "pipe/interface/state.h"

namespace brelind {

struct texture_handle_object;

struct sampler_attrib {
  sampler_attrib() { translate(false); }

  bool uses_mipmaps() const { return min_filter != GL_NEAREST && min_filter != GL_LINEAR; }
  bool is_nearest() const {
    return mag_filter == GL_NEAREST && (min_filter == GL_NEAREST || min_filter == GL_NEAREST_MIPMAP_NEAREST);
  }

  // Recomputes the derived members. With `emulate_clamp`, GL_CLAMP becomes the edge or the border mode.
  void translate(bool emulate_clamp);

  std::array<GLenum16, 3> wrap{GL_REPEAT, GL_REPEAT, GL_REPEAT};  // S, T, R
  GLenum16 min_filter = GL_NEAREST_MIPMAP_LINEAR, mag_filter = GL_LINEAR;
  GLenum16 srgb_decode = GL_DECODE_EXT;
  GLenum16 compare_mode = GL_NONE, compare_func = GL_LEQUAL;
  GLenum16 reduction_mode = GL_WEIGHTED_AVERAGE_ARB;
  bool cube_map_seamless = false;
  float min_lod = -1000, max_lod = 1000, lod_bias = 0;
  float max_anisotropy = 1;

  // Derived, but for the border colour, which is kept only here. Its compare_mode is always off.
  pipe_sampler_state driver_template{};
  bool border_color_nonzero = false;
  uint8_t clamp_mask = 0;  // bit n: wrap[n] is GL_CLAMP or GL_MIRROR_CLAMP_EXT
};

struct gl_sampler_object {
  reference_count reference;
  GLuint name = 0;
  std::string label;
  sampler_attrib attrib;
  bool delete_pending = false;
  bool handle_allocated = false;  // the parameters can no longer change
  std::vector<texture_handle_object*> handles;
};

}  // namespace brelind
