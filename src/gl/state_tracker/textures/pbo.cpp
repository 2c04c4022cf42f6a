/*
 * Moves pixels between buffers and textures by drawing a rectangle whose fragment shader turns
 * each pixel into the index of a buffer element. An upload fetches from a view of the buffer and
 * writes a colour; a download fetches from a texture and stores into the buffer as an image. The
 * addresses must be filled first, which can refuse a layout, and are then handed to one of the two
 * draws. Shaders are built on first use and kept in a state object that the st_context owns. Both
 * draws save the bound state, bind their own and mark what they replaced as dirty.
 */
#include "gl/state_tracker/textures/pbo.h"

#include <limits>
#include <string_view>

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/finalize.h"
#include "gl/state_tracker/textures/compute_download.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

constexpr uint32_t max_signed_int = std::numeric_limits<int32_t>::max();

// The type follows the source side of the conversion, so uint_to_sint still samples unsigned
// values. The type that a download stores follows the destination instead.
glsl_base_type sampled_type(pbo_conversion kind) {
  switch (kind) {
    case pbo_conversion::uint:
    case pbo_conversion::uint_to_sint: return GLSL_TYPE_UINT;
    case pbo_conversion::sint:
    case pbo_conversion::sint_to_uint: return GLSL_TYPE_INT;
    default: return GLSL_TYPE_FLOAT;
  }
}

nir_alu_type nir_type_of(glsl_base_type type) {
  return type == GLSL_TYPE_UINT ? nir_type_uint32 : type == GLSL_TYPE_INT ? nir_type_int32 : nir_type_float32;
}

// The layer of each instance is written here, or carried as the depth to the geometry shader, which writes it.
shader_handle make_vertex_shader(st_pbo_state& pbo) {
  nir_builder b = st_begin_builtin_shader(pbo.st, VORL_SHADER_VERTEX, "st/pbo VS");
  nir_def* position = b.load_input(0, {.components = 4, .io_semantics = {.location = VERT_ATTRIB_POS}});
  // The instance number travels as a float in the depth, and the geometry shader turns it back
  // into an integer.
  if (pbo.layer_via_gs)
    position = b.vec(
        {b.channel(position, 0), b.channel(position, 1), b.i2f(b.load_instance_id(), 32), b.channel(position, 3)});
  b.store_output(position, 0, {.io_semantics = {.location = VARYING_SLOT_POS}});
  if (pbo.layered && !pbo.layer_via_gs)
    b.store_output(b.load_instance_id(), 0,
                   {.io_semantics = {.location = VARYING_SLOT_LAYER}, .src_type = nir_type_int32});
  return st_nir_finish_builtin_shader(pbo.st, b.shader);
}

// Passes each triangle on, with the layer that the vertex shader put into the depth.
shader_handle make_layer_geometry_shader(st_pbo_state& pbo) {
  nir_builder b = st_begin_triangle_geometry_shader(pbo.st, "st/pbo GS");
  // Outputs are undefined after a vertex is emitted, so position and layer are written anew for
  // each of the three.
  for (unsigned i = 0; i < st_triangle_vertices; ++i) {
    nir_def* position = b.load_per_vertex_input(b.imm_int(i), b.imm_int(0),
                                                {.components = 4, .io_semantics = {.location = VARYING_SLOT_POS}});
    // The depth goes back to 0 here. Left in place, a layer number such as 5 would put the
    // triangle outside the clip volume.
    b.store_output(b.vec({b.channel(position, 0), b.channel(position, 1), b.imm_float(0), b.channel(position, 3)}), 0,
                   {.io_semantics = {.location = VARYING_SLOT_POS}});
    b.store_output(b.f2i(b.channel(position, 2), 32), 0,
                   {.io_semantics = {.location = VARYING_SLOT_LAYER}, .src_type = nir_type_int32});
    b.emit_vertex({.stream_id = 0});
  }
  return st_nir_finish_builtin_shader(pbo.st, b.shader);
}

// Where a fragment of the rectangle reads or writes: its pixel, its layer and its element of the buffer.
struct fragment_place {
  fragment_place(nir_builder& b, const st_pbo_state& pbo, bool layered) {
    // Uniform 0 holds the x offset, the y offset, the row stride and the image size, in the order
    // of addresses.params. Uniform 1 is read by downloads from 3D textures.
    b.shader->num_uniforms = 2;
    // Rows are counted as the driver stores them.
    b.shader->info.fs.origin_upper_left = true;
    param = b.load_uniform(0, {.components = 4, .dest_type = nir_type_int32, .range = 2});
    nir_def* coord = pbo.st.ctx->consts.frag_coord_is_sysval
                         ? b.load_frag_coord()
                         : b.load_interpolated_input(b.load_barycentric_pixel({.interp_mode = INTERP_MODE_SMOOTH}), 0,
                                                     {.components = 4, .io_semantics = {.location = VARYING_SLOT_POS}});
    // Fragment coordinates lie at pixel centres, so the conversion cuts 3.5 down to pixel 3. This
    // relies on the half_pixel_center that st_pbo_draw_rect sets.
    pixel = b.f2i(b.channels(coord, 0x3), 32);
    nir_def* pos = b.iadd(b.channels(param, 0x3), pixel);
    // The offsets move the rectangle's corner to the first pixel in the buffer view. With offsets
    // 1 and -1 and a stride of 10, pixel (2, 1) becomes (3, 0) and element 3, while pixel (4, 2)
    // becomes (5, 1) and element 15.
    element = b.iadd(b.channel(pos, 0), b.imul(b.channel(pos, 1), b.channel(param, 2)));
    layer = layered ? b.load_input(0, {.dest_type = nir_type_int32, .io_semantics = {.location = VARYING_SLOT_LAYER}})
                    : b.imm_int(0);
    if (layered) element = b.iadd(element, b.imul(layer, b.channel(param, 3)));
  }

  nir_def *param, *pixel, *element, *layer;
};

struct view_dimensions {
  glsl_sampler_dim dim;
  bool arrayed = false;
  unsigned coords = 1;  // without the layer of an array
};

// A cube's faces count as its layers.
bool has_layers(pipe_texture_target target) {
  return target == PIPE_TEXTURE_3D || target == PIPE_TEXTURE_CUBE || target == PIPE_TEXTURE_1D_ARRAY ||
         target == PIPE_TEXTURE_2D_ARRAY || target == PIPE_TEXTURE_CUBE_ARRAY;
}

// A cube has three coordinates because its face is addressed by the third, which is where
// make_download_shader puts the layer. Targets not listed are treated as plain 2D.
view_dimensions dimensions_of(pipe_texture_target target) {
  switch (target) {
    case PIPE_BUFFER: return {GLSL_SAMPLER_DIM_BUF};
    case PIPE_TEXTURE_1D: return {GLSL_SAMPLER_DIM_1D};
    case PIPE_TEXTURE_1D_ARRAY: return {GLSL_SAMPLER_DIM_1D, true};
    case PIPE_TEXTURE_RECT: return {GLSL_SAMPLER_DIM_RECT, false, 2};
    case PIPE_TEXTURE_3D: return {GLSL_SAMPLER_DIM_3D, false, 3};
    case PIPE_TEXTURE_CUBE: return {GLSL_SAMPLER_DIM_CUBE, false, 3};
    case PIPE_TEXTURE_2D_ARRAY: return {GLSL_SAMPLER_DIM_2D, true, 2};
    case PIPE_TEXTURE_CUBE_ARRAY: return {GLSL_SAMPLER_DIM_CUBE, true, 3};
    default: return {GLSL_SAMPLER_DIM_2D, false, 2};
  }
}

// The texel at `coord` of the view bound as sampler 0, clamped as the conversion needs.
nir_def* fetch(nir_builder& b, pipe_texture_target target, pbo_conversion kind, nir_def* coord) {
  const view_dimensions view = dimensions_of(target);
  const glsl_base_type base = sampled_type(kind);
  nir_variable* sampler = nir_variable_create(b.shader, nir_var_uniform, st_pbo_sampler_type(target, kind), "tex");
  // Binding 0 is the slot where both draws set their sampler view, so the two must change
  // together.
  sampler->data.binding = 0;
  sampler->data.explicit_binding = true;
  nir_def* deref = &b.deref_var(sampler)->def;
  nir_def* texel =
      b.tex({.op = nir_texop_txf,
             .sampler_dim = view.dim,
             .dest_type = nir_type_of(base),
             .coord_components = uint8_t(coord->num_components),
             .is_array = view.arrayed},
            {{nir_tex_src_texture_deref, deref}, {nir_tex_src_sampler_deref, deref}, {nir_tex_src_coord, coord}});
  // The comparison is signed, as the texel still is: -5 becomes 0 instead of a huge unsigned
  // number.
  if (kind == pbo_conversion::sint_to_uint) texel = b.imax(texel, 0);
  // The comparison is unsigned, so 4294967295 becomes 2147483647 instead of turning into -1.
  if (kind == pbo_conversion::uint_to_sint) texel = b.umin(texel, max_signed_int);
  return texel;
}

// Each fragment fetches the element that its pixel stands for, and writes it as its colour.
shader_handle make_upload_shader(st_pbo_state& pbo, pbo_conversion kind, bool layered) {
  nir_builder b = st_begin_builtin_shader(pbo.st, VORL_SHADER_FRAGMENT, "st/pbo upload FS");
  const fragment_place place(b, pbo, layered);
  nir_def* texel = fetch(b, PIPE_BUFFER, kind, place.element);
  b.store_output(texel, 0, {.io_semantics = {.location = FRAG_RESULT_COLOR}, .src_type = nir_type_float32});
  return st_nir_finish_builtin_shader(pbo.st, b.shader);
}

// Each fragment fetches its texel, and stores it at the element of the buffer that its pixel stands for. `layered`
// holds only for a target with layers; the image declares `format` unless that is NONE.
shader_handle make_download_shader(st_pbo_state& pbo, pipe_texture_target target, pbo_conversion kind,
                                   pipe_format format, bool layered) {
  nir_builder b = st_begin_builtin_shader(pbo.st, VORL_SHADER_FRAGMENT, "st/pbo download FS");
  const view_dimensions view = dimensions_of(target);
  const fragment_place place(b, pbo, layered);
  // A 3D texture adds a first layer from the second uniform. The other targets use the layer of
  // the instance as it is.
  nir_def* layer = target == PIPE_TEXTURE_3D
                       ? b.iadd(place.layer, b.load_uniform(1, {.dest_type = nir_type_int32, .range = 1}))
                       : place.layer;
  nir_def* x = b.channel(place.pixel, 0);
  // The coordinate must have as many components as the sampler expects: x for 1D, x and layer for
  // a 1D array, the pixel for 2D and rectangles, and x, y and layer for 3D, cubes and the other
  // arrays.
  nir_def* coord = view.coords == 1                    ? (view.arrayed ? b.vec({x, layer}) : x)
                   : view.coords == 2 && !view.arrayed ? place.pixel
                                                       : b.vec({x, b.channel(place.pixel, 1), layer});
  nir_def* texel = fetch(b, target, kind, coord);

  // This follows the destination side, and fetch has already clamped the value to fit it, so a
  // sint_to_uint texel is stored as unsigned.
  const glsl_base_type stored = kind == pbo_conversion::uint || kind == pbo_conversion::sint_to_uint ? GLSL_TYPE_UINT
                                : kind == pbo_conversion::sint || kind == pbo_conversion::uint_to_sint
                                    ? GLSL_TYPE_INT
                                    : GLSL_TYPE_FLOAT;
  nir_variable* image =
      nir_variable_create(b.shader, nir_var_image, glsl_image_type_get(GLSL_SAMPLER_DIM_BUF, false, stored), "img");
  // Matches slot 0, where st_pbo_download_by_draw sets the buffer image.
  image->data.binding = 0;
  image->data.explicit_binding = true;
  image->data.access = ACCESS_NON_READABLE;
  image->data.image_format = format;
  // A store takes four address components whatever the image; for a buffer the first one, the
  // element, is what counts.
  nir_def* address = b.vec({place.element, b.imm_int(0), b.imm_int(0), b.imm_int(0)});
  b.image_deref_store(b.deref_var(image), address, b.imm_int(0), texel, 0,
                      {.components = 4,
                       .access = ACCESS_NON_READABLE,
                       .format = format,
                       .image_array = false,
                       .image_dim = GLSL_SAMPLER_DIM_BUF,
                       .src_type = nir_type_of(stored)});
  return st_nir_finish_builtin_shader(pbo.st, b.shader);
}

}  // namespace

const glsl_type* st_pbo_sampler_type(pipe_texture_target target, pbo_conversion kind) {
  const view_dimensions view = dimensions_of(target);
  return glsl_sampler_type_get(view.dim, false, view.arrayed, sampled_type(kind));
}

st_pbo_state::st_pbo_state(st_context& st) : st(st) {
  const screen_caps& caps = st.screen->caps;
  // Setting the option to anything forces compute, and a value that begins with "spec" asks for
  // specialized shaders as well.
  if (const char* compute = debug_get_option("VORL_COMPUTE_PBO", nullptr)) {
    compute_forced = true;
    compute_specialized = std::string_view(compute).starts_with("spec");
  }
  // Uploads read the buffer through a texture view and compute its index in integers, so the
  // driver must offer both. An alignment of 0 counts as no support.
  upload_ok = caps.texture_buffer_object && caps.texture_buffer_offset_alignment &&
              st.screen->get_shader_param(st.screen, VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_INTEGERS);
  // Leaving here skips the download and layer tests too, so downloads depend on all that uploads
  // need.
  if (!upload_ok) return;
  // A download draws without any attachment and writes through an image, so it needs both from the
  // fragment stage.
  download_ok = caps.sampler_view_target && caps.framebuffer_no_attachments &&
                st.screen->get_shader_param(st.screen, VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_SHADER_IMAGES) > 0;
  rgba_only_views = caps.buffer_sampler_view_rgba_only;
  // A triangle strip of two triangles takes three vertices out of a geometry shader.
  constexpr unsigned strip_vertices = 3;
  // Layers are drawn as instances, one for each, so instancing is needed along with a stage that
  // can write the layer. The vertex shader is preferred, and the geometry shader steps in where it
  // cannot.
  layered = caps.draw_instanced && (caps.vs_layer_viewport || caps.max_geometry_output_vertices >= strip_vertices);
  layer_via_gs = layered && !caps.vs_layer_viewport;
}

// The binding context must still be alive here. The tests for null matter because a failed build
// leaves an empty handle behind in the caches.
st_pbo_state::~st_pbo_state() {
  cso_binding_context& cso = *st.cso;
  for (const auto& shaders : upload_shaders)
    for (shader_handle shader : shaders)
      if (shader) cso.delete_shader(VORL_SHADER_FRAGMENT, shader);
  for (const auto& [key, shader] : download_shaders)
    if (shader) cso.delete_shader(VORL_SHADER_FRAGMENT, shader);
  if (geometry_shader) cso.delete_shader(VORL_SHADER_GEOMETRY, geometry_shader);
  if (vertex_shader) cso.delete_shader(VORL_SHADER_VERTEX, vertex_shader);
}

// Created on first use. The reference stays good until the st_context drops its pointer.
st_pbo_state& st_get_pbo_state(st_context& st) {
  if (!st.pbo) st.pbo = std::make_unique<st_pbo_state>(st);
  return *st.pbo;
}

// The result is `none` unless both formats are pure integers, so normalized and float formats all
// share the shaders of that kind.
pbo_conversion st_pbo_conversion_kind(pipe_format source, pipe_format destination) {
  const bool from_uint = format_is_pure_uint(source), from_sint = format_is_pure_sint(source);
  const bool to_uint = format_is_pure_uint(destination), to_sint = format_is_pure_sint(destination);
  if (from_uint && to_uint) return pbo_conversion::uint;
  if (from_sint && to_sint) return pbo_conversion::sint;
  if (from_uint && to_sint) return pbo_conversion::uint_to_sint;
  if (from_sint && to_uint) return pbo_conversion::sint_to_uint;
  return pbo_conversion::none;
}

// `start` counts pixels, not bytes. Width, height and depth must be at least 1, since 1 is taken
// from each, and the row and image sizes must be set already. On false the addresses are left
// unchanged, as the first assignment comes after the last test.
bool st_pbo_fill_addresses(const st_context& st, pipe_resource& buffer, int64_t start, pbo_addresses& addresses) {
  const context_constants& consts = st.ctx->consts;
  const int64_t bytes = addresses.bytes_per_pixel;
  // The lower bound of 1 keeps the remainder below from dividing by zero.
  const int64_t alignment = std::max(consts.texture_buffer_offset_alignment, 1u);
  // The view starts at an aligned byte, which may lie a few pixels before the first one.
  int64_t skip = start * bytes % alignment;
  // The remainder of a negative start is negative in C++. Such a start is then turned down by the
  // test that the view begins at 0 or later.
  if (skip < 0) skip += alignment;
  // The gap must be whole pixels. With 12 bytes a pixel and an alignment of 16, pixel 1 begins at
  // byte 12 and skips one pixel, but pixel 2 at byte 24 would skip 8 bytes and is refused.
  if (skip % bytes) return false;
  skip /= bytes;
  if (start - skip < 0) return false;
  // The distance from the view's first element to the last pixel, in 64 bits so that large sizes
  // cannot wrap. With 4 bytes a pixel, an alignment of 16 and a start of 5, the skip is 1 and the
  // view starts at element 4. A region of 4 by 2 pixels in rows of 10 then gives 1 + 3 + 10 = 14,
  // so the last element is 18.
  const uint64_t span = uint64_t(skip) + (addresses.width - 1) +
                        uint64_t(addresses.pixels_per_row) *
                            ((addresses.height - 1) + uint64_t(addresses.image_height) * (addresses.depth - 1));
  if (span > uint64_t(consts.max_texture_buffer_size) - 1) return false;
  // Views and images of buffers give their byte ranges in 32 bits.
  constexpr uint64_t max_view_end = std::numeric_limits<uint32_t>::max();
  if ((uint64_t(start - skip) + span + 1) * uint64_t(bytes) > max_view_end) return false;
  // The limit on the end in bytes also keeps these values, and the byte offsets and sizes that the
  // draws compute from them, within 32 bits.
  addresses.first_element = unsigned(start - skip);
  addresses.last_element = unsigned(addresses.first_element + span);
  addresses.buffer = &buffer;
  // The whole of params is replaced, so anything that a caller adds to it must be set afterwards.
  // Subtracting x and y cancels the rectangle's place on the surface, so its first fragment lands
  // on element `skip`.
  addresses.params = {.xoffset = int32_t(skip) - addresses.x,
                      .yoffset = -addresses.y,
                      .stride = int32_t(addresses.pixels_per_row),
                      .image_size = int32_t(addresses.pixels_per_row * addresses.image_height)};
  return true;
}

bool st_pbo_fill_addresses_from_packing(const st_context& st, GLenum target, bool skip_images,
                                        const pixelstore_attrib& store, const void* offset, pbo_addresses& addresses) {
  // With a pack or unpack buffer bound, the client's pointer is a byte offset into that buffer. It
  // has to fall on a whole pixel, since the shaders count in elements.
  const uintptr_t byte_offset = reinterpret_cast<uintptr_t>(offset);
  const unsigned bytes = addresses.bytes_per_pixel;
  if (!store.buffer || !store.buffer->resource || byte_offset % bytes) return false;
  // Rows shorter than the region would overlap, so such a layout is refused.
  if (store.row_length && unsigned(store.row_length) < addresses.width) return false;
  const unsigned row_length = store.row_length ? unsigned(store.row_length) : addresses.width;
  // Each layer of a 1D array is one row of the client's data, so consecutive layers lie one row
  // apart. This must be set before st_pbo_fill_addresses, which reads it.
  addresses.image_height = target == GL_TEXTURE_1D_ARRAY ? 1
                           : store.image_height > 0      ? unsigned(store.image_height)
                                                         : addresses.height;
  const unsigned alignment = std::max(store.alignment, 1);
  // Rounds the row up to the alignment. Five pixels of 2 bytes with an alignment of 4 take 12
  // bytes, or 6 pixels. Five pixels of 3 bytes take 16, which is no whole number of pixels and is
  // refused below.
  const unsigned pitch = (row_length * bytes + alignment - 1) / alignment * alignment;
  if (pitch % bytes) return false;
  addresses.pixels_per_row = pitch / bytes;

  // Skipped images are turned into rows, so one product with the row length covers both kinds of
  // skipping.
  const int64_t skipped_rows =
      int64_t(store.skip_rows) + (skip_images ? int64_t(addresses.image_height) * store.skip_images : 0);
  const int64_t start =
      int64_t(byte_offset / bytes) + int64_t(addresses.pixels_per_row) * skipped_rows + store.skip_pixels;
  if (!st_pbo_fill_addresses(st, *store.buffer->resource, start, addresses)) return false;
  // Rows run backwards within the same range of elements, so the view needs no change. With 3 rows
  // and a stride of 10, the first row starts 20 further on and the third at 0. The image size
  // stays positive, as layers keep their order.
  if (store.invert) {
    addresses.params.xoffset += int32_t(addresses.height - 1) * addresses.params.stride;
    addresses.params.stride = -addresses.params.stride;
  }
  return true;
}

shader_handle st_pbo_download_fs_get(st_pbo_state& pbo, pipe_texture_target target, pipe_format source,
                                     pipe_format destination, bool layered) {
  const pbo_conversion kind = st_pbo_conversion_kind(source, destination);
  // Drops the flag for targets without layers, which keeps the promise that make_download_shader
  // relies on and avoids a second cache entry for the same shader.
  layered &= has_layers(target);
  // Only a driver that cannot store to an image of undeclared format needs a shader for each format.
  const pipe_format declared = pbo.st.screen->caps.image_store_formatted ? PIPE_FORMAT_NONE : destination;
  // The lookup inserts an empty handle for a new key, so a build that fails is tried again on the
  // next call.
  shader_handle& shader = pbo.download_shaders[{kind, target, layered, declared}];
  if (!shader) shader = make_download_shader(pbo, target, kind, declared, layered);
  return shader;
}

// No format is part of the key, because the result leaves as a colour and the bound surface
// decides how it is stored.
shader_handle st_pbo_upload_fs_get(st_pbo_state& pbo, pipe_format source, pipe_format destination, bool layered) {
  const pbo_conversion kind = st_pbo_conversion_kind(source, destination);
  shader_handle& shader = pbo.upload_shaders[size_t(kind)][layered];
  if (!shader) shader = make_upload_shader(pbo, kind, layered);
  return shader;
}

// The caller must have saved the state and bound the fragment shader, its resources and the
// framebuffer. A depth above 1 relies on `layered`, for otherwise no shader writes the layer.
bool st_pbo_draw_rect(st_pbo_state& pbo, const pbo_addresses& addresses, unsigned surface_width,
                      unsigned surface_height) {
  st_context& st = pbo.st;
  if (!pbo.vertex_shader) pbo.vertex_shader = make_vertex_shader(pbo);
  // A single layer needs no geometry shader, since instance 0 leaves the depth at 0.
  const bool layers_in_gs = addresses.depth != 1 && pbo.layer_via_gs;
  if (layers_in_gs && !pbo.geometry_shader) pbo.geometry_shader = make_layer_geometry_shader(pbo);
  if (!pbo.vertex_shader || (layers_in_gs && !pbo.geometry_shader)) return false;
  cso_binding_context& cso = *st.cso;
  cso.bind_shader(VORL_SHADER_VERTEX, pbo.vertex_shader);
  // The application's tessellation shaders would otherwise stay bound and take part in this draw.
  cso.bind_shader(VORL_SHADER_TESS_CTRL, nullptr);
  cso.bind_shader(VORL_SHADER_TESS_EVAL, nullptr);
  cso.bind_shader(VORL_SHADER_GEOMETRY, layers_in_gs ? pbo.geometry_shader : nullptr);

  // Maps pixels to clip space, where the surface runs from -1 to 1. On a surface 64 wide, an x of
  // 16 and a width of 32 give -0.5 and 0.5.
  const float x0 = 2.0f * float(addresses.x) / float(surface_width) - 1;
  const float x1 = 2.0f * float(unsigned(addresses.x) + addresses.width) / float(surface_width) - 1;
  const float y0 = 2.0f * float(addresses.y) / float(surface_height) - 1;
  const float y1 = 2.0f * float(unsigned(addresses.y) + addresses.height) / float(surface_height) - 1;
  const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
  upload_mgr& uploader = *st.pipe->stream_uploader;
  upload_piece piece = uploader.upload(corners, sizeof corners, alignof(float));
  if (!piece) return false;
  uploader.unmap();

  // Two floats for each corner are enough, as vertex fetch fills in 0 for the depth and 1 for w.
  constexpr pipe_vertex_element position[] = {
      {.src_offset = 0, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = sizeof corners[0]}};
  cso.bind_vertex_elements(position);
  const pipe_vertex_buffer buffer{.buffer_offset = piece.offset, .buffer = {.resource = std::move(piece.buffer)}};
  cso.bind_vertex_buffers({&buffer, 1});

  const pipe_constant_buffer params{.buffer_size = sizeof addresses.params, .user_buffer = &addresses.params};
  st.pipe->set_constant_buffer(st.pipe, VORL_SHADER_FRAGMENT, 0, params);
  cso.bind_rasterizer({.half_pixel_center = true});
  // Keeps these vertices out of the application's transform feedback.
  cso.bind_stream_outputs({}, {}, {});
  // The four corners form two triangles, drawn once for each layer. A depth of 0 still draws one
  // instance.
  cso.draw_vertices(VORL_PRIM_TRIANGLE_STRIP, 0, 4, 0, std::max(addresses.depth, 1u));
  return true;
}

bool st_pbo_upload_by_draw(st_context& st, pipe_surface& surface, const pbo_addresses& addresses, pipe_format source) {
  gl_context& ctx = *st.ctx;
  st_pbo_state& pbo = st_get_pbo_state(st);
  shader_handle fragment_shader = st_pbo_upload_fs_get(pbo, source, surface.format, addresses.depth != 1);
  if (!fragment_shader) return false;

  cso_binding_context& cso = *st.cso;
  // Lives until the function returns, so the early return below is covered too. Active queries are
  // paused because they would otherwise count this draw.
  const cso_saved_state saved(cso, CSO_BIT_BLEND | CSO_BIT_DEPTH_STENCIL_ALPHA | CSO_BIT_RASTERIZER |
                                       CSO_BIT_VERTEX_ELEMENTS | CSO_BIT_FRAMEBUFFER | CSO_BIT_VIEWPORT |
                                       CSO_BIT_SAMPLE_MASK | CSO_BIT_MIN_SAMPLES | CSO_BIT_RENDER_CONDITION |
                                       CSO_BIT_STREAM_OUTPUTS | CSO_BITS_GRAPHICS_SHADERS |
                                       CSO_UNBIND_FS_SAMPLER_VIEWS | CSO_UNBIND_FS_CONSTANTS |
                                       (ctx.query.active_count ? CSO_BIT_PAUSE_QUERIES : 0u));
  cso.bind_sample_mask(~0u);
  cso.bind_min_samples(1);
  // The application's conditional rendering must not drop the upload.
  cso.bind_render_condition(nullptr, false, {});

  pipe_sampler_view templ{};
  templ.format = source;
  templ.target = PIPE_BUFFER;
  templ.swizzle_r = FORMAT_SWIZZLE_X;
  templ.swizzle_g = FORMAT_SWIZZLE_Y;
  templ.swizzle_b = FORMAT_SWIZZLE_Z;
  templ.swizzle_a = FORMAT_SWIZZLE_W;
  // Elements become bytes here: with 4 bytes a pixel, elements 4 to 18 give an offset of 16 and a
  // size of 60.
  templ.u.buf = {addresses.first_element * addresses.bytes_per_pixel,
                 (addresses.last_element - addresses.first_element + 1) * addresses.bytes_per_pixel};
  const auto view = ref<pipe_sampler_view>::adopt(st.pipe->create_sampler_view(st.pipe, addresses.buffer, templ));
  // Leaves before any sampler view or constant has been replaced, so nothing needs to be marked
  // dirty.
  if (!view) return false;
  st.pipe->set_sampler_views(st.pipe, VORL_SHADER_FRAGMENT, 0, std::array{view.get()}, 0);

  pipe_framebuffer_state framebuffer{.width = surface.width, .height = surface.height, .layers = 1, .nr_cbufs = 1};
  framebuffer.cbufs[0] = ref(&surface);
  cso.bind_framebuffer(framebuffer);
  cso.bind_viewport_dims(surface.width, surface.height, false);
  cso.bind_blend({.rt = {{.colormask = PIPE_MASK_RGBA}}});
  cso.bind_depth_stencil_alpha({});
  cso.bind_shader(VORL_SHADER_FRAGMENT, fragment_shader);
  const bool drawn = st_pbo_draw_rect(pbo, addresses, surface.width, surface.height);

  // The views and constants were set past the state tracker, so its records are cleared and the
  // next draw binds the application's own again. This is done even if the draw failed, since they
  // were replaced by then.
  st.bound.stages[VORL_SHADER_FRAGMENT].num_sampler_views = 0;
  st.bound.stages[VORL_SHADER_FRAGMENT].has_constants = false;
  ctx.new_driver_state |=
      DIRTY_SAMPLER_VIEWS[VORL_SHADER_FRAGMENT] | DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT] | DIRTY_VERTEX_ARRAYS;
  ctx.array.new_vertex_elements = true;
  return drawn;
}

// The view is held by value, which keeps it alive through the draw. An empty one makes the
// function return false before any state is touched.
bool st_pbo_download_by_draw(st_context& st, ref<pipe_sampler_view> source, const pbo_addresses& addresses,
                             pipe_format destination) {
  gl_context& ctx = *st.ctx;
  st_pbo_state& pbo = st_get_pbo_state(st);
  shader_handle fragment_shader =
      source ? st_pbo_download_fs_get(pbo, source->target, source->format, destination, addresses.depth != 1) : nullptr;
  if (!fragment_shader) return false;

  cso_binding_context& cso = *st.cso;
  const cso_saved_state saved(cso, CSO_BIT_BLEND | CSO_BIT_DEPTH_STENCIL_ALPHA | CSO_BIT_RASTERIZER |
                                       CSO_BIT_VERTEX_ELEMENTS | CSO_BIT_FRAMEBUFFER | CSO_BIT_VIEWPORT |
                                       CSO_BIT_SAMPLE_MASK | CSO_BIT_MIN_SAMPLES | CSO_BIT_RENDER_CONDITION |
                                       CSO_BIT_STREAM_OUTPUTS | CSO_BITS_GRAPHICS_SHADERS |
                                       CSO_UNBIND_FS_SAMPLER_VIEWS | CSO_UNBIND_FS_IMAGE0 | CSO_UNBIND_FS_CONSTANTS |
                                       (ctx.query.active_count ? CSO_BIT_PAUSE_QUERIES : 0u));
  cso.bind_sample_mask(~0u);
  cso.bind_min_samples(1);
  cso.bind_render_condition(nullptr, false, {});
  st.pipe->set_sampler_views(st.pipe, VORL_SHADER_FRAGMENT, 0, std::array{source.get()}, 0);

  const unsigned bytes = addresses.bytes_per_pixel;
  pipe_image_view image{.resource = ref(addresses.buffer),
                        .format = destination,
                        .access = PIPE_IMAGE_ACCESS_WRITE,
                        .shader_access = PIPE_IMAGE_ACCESS_WRITE};
  // The same byte range as an upload would view, here bound for writing.
  image.u.buf = {addresses.first_element * bytes, (addresses.last_element - addresses.first_element + 1) * bytes};
  st.pipe->set_shader_images(st.pipe, VORL_SHADER_FRAGMENT, 0, {&image, 1}, 0);

  // A framebuffer without attachments, as large as the corner of the region that lies furthest out.
  const unsigned width = unsigned(addresses.x) + addresses.width, height = unsigned(addresses.y) + addresses.height;
  // There is a layer for each instance, so that fragments are produced for every slice of the
  // region.
  cso.bind_framebuffer({.width = uint16_t(width),
                        .height = uint16_t(height),
                        .layers = uint16_t(std::max(addresses.depth, 1u)),
                        .samples = 1});
  cso.bind_viewport_dims(float(width), float(height), false);
  cso.bind_blend({});
  cso.bind_depth_stencil_alpha({});
  cso.bind_shader(VORL_SHADER_FRAGMENT, fragment_shader);
  const bool drawn = st_pbo_draw_rect(pbo, addresses, width, height);
  // Image stores are not ordered against later reads of the buffer by themselves, so the barrier
  // makes the pixels visible to whatever uses them next.
  st.pipe->memory_barrier(st.pipe, PIPE_BARRIER_ALL);

  st.bound.stages[VORL_SHADER_FRAGMENT].num_sampler_views = 0;
  st.bound.stages[VORL_SHADER_FRAGMENT].num_images = 0;
  st.bound.stages[VORL_SHADER_FRAGMENT].has_constants = false;
  // As after an upload, with the images added, because slot 0 held the buffer.
  ctx.new_driver_state |= DIRTY_SAMPLER_VIEWS[VORL_SHADER_FRAGMENT] | DIRTY_IMAGES[VORL_SHADER_FRAGMENT] |
                          DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT] | DIRTY_VERTEX_ARRAYS;
  ctx.array.new_vertex_elements = true;
  return drawn;
}

}  // namespace brelind
