// What glBitmap, glDrawPixels and glCopyPixels share: a screen-aligned quad textured with the pixels, drawn with a
// fragment variant of the current program or with a shader that writes depth and stencil. One record per context,
// made on first use.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "compiler/types/shader_slots.h"
#include "gl/records/pixels/pixel_store.h"
#include "gl/records/pixels/pixel_transfer.h"
#include "gl/records/state/matrix.h"
#include "pipe/interface/resource.h"
#include "pipe/interface/state.h"
#include "pipe/interface/state_handle.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;
struct gl_program;
struct st_context;
struct st_fp_variant;

// The state tracker's fragment shaders of the pixel paths.
enum class pixel_shader : uint8_t {
  write_stencil = 1,
  write_depth = 2,
  write_depth_stencil = 3,
  zs_to_rgba = 4,
  zs_to_bgra = 5,
  count
};

inline pixel_shader depth_stencil_writer(bool depth, bool stencil) {
  return pixel_shader((depth ? unsigned(pixel_shader::write_depth) : 0) |
                      (stencil ? unsigned(pixel_shader::write_stencil) : 0));
}

// A texture made from an application's image, kept for the next call with the same pixels.
// The pixel-transfer state that storing a DrawPixels image applies; the colour operations belong to the fragment
// variant instead.
struct drawpix_store_state {
  bool operator==(const drawpix_store_state&) const = default;

  float depth_scale = 1, depth_bias = 0;
  GLint index_shift = 0, index_offset = 0;
  bool map_stencil = false;
};

struct drawpix_cache_entry {
  GLsizei width = 0, height = 0;
  GLenum format = GL_NONE, type = GL_NONE;
  GLint skip_rows = 0, alignment = 0, row_length = 0;
  bool lsb_first = false;  // of GL_BITMAP images
  const void* pointer = nullptr;
  pixel_map_state maps;
  drawpix_store_state transfer;
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  ref<pipe_resource> texture;
  uint64_t age = 0;
};
inline constexpr unsigned DRAWPIX_CACHE_ENTRIES = 4;

// The texture coordinates of the raster position, by unit.
using raster_texcoords = std::array<vec4f, VERT_ATTRIB_TEX_MAX>;

// The glyphs of glBitmap calls with equal raster state, collected in one texture until something draws them.
inline constexpr unsigned BITMAP_CACHE_WIDTH = 512, BITMAP_CACHE_HEIGHT = 32;
struct bitmap_cache {
  bool empty = true;
  int xpos = 0, ypos = 0;  // of the lower left texel, in window coordinates
  float zpos = 0;
  vec4f color{};
  raster_texcoords texcoords{};
  vec4f secondary_color{};
  float distance = 0;  // of the raster position, the fog coordinate
  ref<gl_program> fragment_program;
  bool scissor = false, clamp = false;
  ref<pipe_resource> texture;
  pipe_transfer* transfer = nullptr;  // while glyphs are written into the texture
  uint8_t* buffer = nullptr;
};

struct st_pixel_path {
  explicit st_pixel_path(st_context& st);
  st_pixel_path(const st_pixel_path&) = delete;
  ~st_pixel_path();

  st_context& st;
  pipe_texture_target texture_target;  // of the textures that hold pixels
  shader_handle vertex_shader;         // "drawpixels VS": position, colour and texture coordinate
  std::array<shader_handle, size_t(pixel_shader::count)> fragment_shaders{};

  std::array<drawpix_cache_entry, DRAWPIX_CACHE_ENTRIES> drawpix_cache;
  uint64_t drawpix_age = 0;

  // GL_MAP_COLOR: red and blue by s, green and alpha by t.
  ref<pipe_resource> pixel_map_texture;
  ref<pipe_sampler_view> pixel_map_view;

  pipe_format bitmap_format = PIPE_FORMAT_NONE;
  bitmap_cache bitmaps;
};

st_pixel_path& st_get_pixel_path(st_context& st);

shader_handle st_get_pixel_shader(st_pixel_path& path, pixel_shader shader);

// What the fragments of a pixel rectangle take from the raster position; its program reads them as current values.
struct raster_inputs {
  const raster_texcoords& texcoords;
  const vec4f& secondary_color;
  float distance;                // the fog coordinate
  const vec4f* color = nullptr;  // a bitmap's; an image's fragments have the colours of its pixels
};

// Uploads the constants of a program that draws a pixel rectangle.
void st_upload_pixel_constants(st_context& st, gl_program& program, const raster_inputs& raster);

// The DrawPixels variant of the current fragment program; null without one. Uploads its constants.
st_fp_variant* get_drawpix_fp_variant(st_context& st, bool color_index);
// The fragment-colour clamping that pixel rectangles are drawn with.
bool pixel_clamp_color(const st_context& st);
// A view of `texture` in `format`; null when it cannot be made.
ref<pipe_sampler_view> st_pixel_texture_view(st_context& st, pipe_resource& texture, pipe_format format);

// The pixel-map view, filled if the maps have changed since; null when it cannot be made.
pipe_sampler_view* st_pixel_map_view(st_pixel_path& path);

// Stores a row of stencil values into a mapped row of the stencil or depth-stencil `format`, keeping the depth and
// the stencil bits outside `write_mask`. A mask other than all bits reads the row first, into `scratch`, which then
// holds `values.size()` bytes; `values` takes the merged bytes.
void st_store_stencil_row(pipe_format format, void* row, std::span<uint8_t> values, uint8_t write_mask,
                          uint8_t* scratch);

// The format in which a texture of `format` is sampled for its stencil; PIPE_FORMAT_NONE without stencil.
pipe_format stencil_view_format(pipe_format format);

// A quad with its lower left corner at window position (x, y), width * zoom x by height * zoom y pixels, that samples
// the first width by height texels of `views`. With a program, the views go to `slots` among the program's own views
// and samplers; without, to slots 0 and 1 for the state tracker's own `fragment_shader`. `invert` turns the texels
// upside down. The driver takes references of its own to the views it binds.
struct textured_quad {
  static constexpr size_t max_views = 2;

  float x, y, z;
  GLsizei width, height;
  float zoom_x = 1, zoom_y = 1;
  std::span<const ref<pipe_sampler_view>> views;  // at most max_views
  shader_handle fragment_shader;
  const gl_program* program = nullptr;
  std::array<unsigned, max_views> slots{0, 1};
  vec4f color{};
  bool scissor = false, clamp_color = false;
  bool invert = false, write_depth = false, write_stencil = false;
  const char* caller = "glDrawPixels";
};
void draw_textured_quad(st_context& st, const textured_quad& quad);

}  // namespace brelind
