// Texture downloads by a compute shader that fetches each texel, converts it to the application's pixel format as a
// parameter block describes it, and writes the bytes into a storage buffer laid out as the pack state asks. One
// generic shader serves each source target and component count; with specialisation the conversion part of the
// block is folded into a shader of its own.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

#include "khronos/gl.h"
#include "pipe/interface/resource.h"
#include "pipe/interface/state_handle.h"

namespace brelind {

struct gl_context;
struct pixelstore_attrib;
struct gl_texture_image;
struct st_context;

// Constant buffer 0 of the shader, read as the uvec4 "offset". Words 2 and 3 also key the specialised shaders.
using compute_download_params = std::array<uint32_t, 4>;

// The shaders, by source target and component count. Owned by the PBO state, which deletes them.
struct compute_download_shaders {
  explicit compute_download_shaders(st_context& st) : st(st) {}
  compute_download_shaders(const compute_download_shaders&) = delete;
  ~compute_download_shaders();

  struct variant {
    shader_handle shader;  // specialised on words 2 and 3 of the block
    unsigned uses = 0;     // of the generic shader for this conversion, before the variant is made
  };
  struct shader_set {
    shader_handle generic;
    std::unordered_map<uint64_t, variant> variants;  // by words 2 and 3
    bool failed = false;                             // the driver could not compile it
  };

  st_context& st;
  std::unordered_map<uint32_t, shader_set> by_key;
};

// The pixels of `region` of the image in the application's format and the layout of `pack`, in client memory or the
// pack buffer that `pack` holds. False when this way does not apply; nothing has changed then.
bool st_compute_download_texture(gl_context& ctx, const pipe_box& region, GLenum format, GLenum type,
                                 const pixelstore_attrib& pack, void* pixels, gl_texture_image& image);

// The format in which to write pixels of `format` and `type` when no driver format has their layout. `bgra` is set
// when the pixels are those of GL_RGB(A) in place of GL_BGR(A).
pipe_format st_compute_download_fallback_format(const st_context& st, pipe_format source, GLenum format, GLenum type,
                                                bool& bgra);

}  // namespace brelind
