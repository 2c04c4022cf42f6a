// Transfers between a pixel buffer and a texture by rendering one rectangle, so that the driver converts the format on
// its own pipeline. An upload samples the buffer as a texel buffer and every fragment writes its own element into the
// destination; a download samples the texture and every fragment stores its texel at its own element of the buffer,
// bound as an image. Whatever here fails leaves no trace, and the caller takes another way.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "gl/records/pixels/pixel_store.h"
#include "pipe/interface/resource.h"
#include "pipe/interface/state_handle.h"

namespace brelind {

struct compute_download_shaders;
struct glsl_type;
struct st_context;

// How the texels change between the buffer's format and the destination's.
enum class pbo_conversion : uint8_t { none, uint, sint, uint_to_sint, sint_to_uint, count };
pbo_conversion st_pbo_conversion_kind(pipe_format source, pipe_format destination);
// Of the view that a transfer samples: arrayed for the array targets, never a shadow sampler.
const glsl_type* st_pbo_sampler_type(pipe_texture_target target, pbo_conversion kind);

// Fragment constant buffer 0, read by generated code. The element of the fragment at (x, y) in layer L is
// xoffset + x + (yoffset + y) * stride + L * image_size, counted from the first element of the view.
struct pbo_fs_params {
  int32_t xoffset, yoffset, stride, image_size, layer_offset;
};
static_assert(sizeof(pbo_fs_params) == 20);

// Where a transfer lies in the buffer. The caller fills the first block.
struct pbo_addresses {
  int x, y;
  unsigned width, height, depth;
  unsigned bytes_per_pixel;
  unsigned pixels_per_row = 0, image_height = 0;  // filled from the pixel-store state by the second function below

  pipe_resource* buffer = nullptr;
  unsigned first_element = 0, last_element = 0;
  pbo_fs_params params{};
};

// What the driver allows, decided on first use.
struct st_pbo_state {
  explicit st_pbo_state(st_context& st);
  st_pbo_state(const st_pbo_state&) = delete;
  ~st_pbo_state();

  st_context& st;
  bool upload_ok = false, download_ok = false;
  bool rgba_only_views = false;  // buffer views take only formats in RGBA order
  bool layered = false;          // each instance draws into a layer of its own
  bool layer_via_gs = false;     // the vertex shader cannot write the layer, so a geometry shader does
  shader_handle vertex_shader;
  shader_handle geometry_shader;  // made on the first draw into several layers that needs it
  std::array<std::array<shader_handle, 2>, size_t(pbo_conversion::count)> upload_shaders{};  // by kind, then layered
  // Download shaders differ by kind, source target, layers and the format that the image declares.
  struct download_key {
    pbo_conversion kind;
    pipe_texture_target target;
    bool layered;
    pipe_format declared;  // by the image, or NONE
    auto operator<=>(const download_key&) const = default;
  };
  std::map<download_key, shader_handle> download_shaders;

  // Downloads by compute shader: VORL_COMPUTE_PBO forces them, and when it begins with "spec" they are specialised.
  bool compute_forced = false, compute_specialized = false;
  std::unique_ptr<compute_download_shaders> compute_shaders;  // made on first use
};

st_pbo_state& st_get_pbo_state(st_context& st);

// `start` is the element of the first pixel. False when the window cannot be a texel-buffer view.
bool st_pbo_fill_addresses(const st_context& st, pipe_resource& buffer, int64_t start, pbo_addresses& addresses);
// From the pixel-store state of a transfer whose buffer is bound; `offset` is the application's pointer.
bool st_pbo_fill_addresses_from_packing(const st_context& st, GLenum target, bool skip_images,
                                        const pixelstore_attrib& store, const void* offset, pbo_addresses& addresses);

shader_handle st_pbo_upload_fs_get(st_pbo_state& pbo, pipe_format source, pipe_format destination, bool layered);
// `target` is that of the view of the source.
shader_handle st_pbo_download_fs_get(st_pbo_state& pbo, pipe_texture_target target, pipe_format source,
                                     pipe_format destination, bool layered);

// Draws the rectangle of the transfer with the bound fragment shader, views, framebuffer, viewport, blend and
// depth-stencil state. False when out of memory.
bool st_pbo_draw_rect(st_pbo_state& pbo, const pbo_addresses& addresses, unsigned surface_width,
                      unsigned surface_height);

// Writes the region of `surface` from the buffer, viewed in format `source`.
bool st_pbo_upload_by_draw(st_context& st, pipe_surface& surface, const pbo_addresses& addresses, pipe_format source);

// Stores the texels of `source`, a view of the one level and the layers to be read, into the buffer in format
// `destination`.
bool st_pbo_download_by_draw(st_context& st, ref<pipe_sampler_view> source, const pbo_addresses& addresses,
                             pipe_format destination);

}  // namespace brelind
