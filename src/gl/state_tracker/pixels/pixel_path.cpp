/*
 * Draws textured rectangles in window coordinates for the pixel operations, and supplies the
 * shaders, views and constants they need. The shaders and the pixel-map texture are made on first
 * use and kept in one st_pixel_path per context, whose destructor deletes the shaders. A caller
 * gets a built-in shader or a variant of the application's fragment program, makes views of its
 * image and hands both to draw_textured_quad. That saves the bound state, replaces it, draws, and
 * marks as dirty what went round the state tracker. A variant's constants are uploaded when it is
 * fetched, so the draw has to follow before other constants replace them.
 */
#include "gl/state_tracker/pixels/pixel_path.h"

#include <algorithm>

#include "compiler/program/gl_program.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/quad.h"
#include "gl/state_tracker/shaders/finalize.h"
#include "gl/state_tracker/shaders/variant.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/screen.h"
#include "util/format/access.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned all_stencil_bits = 0xff;
// Both sides of the pixel-map texture have this length, however short the application's maps are;
// st_pixel_map_view stretches them to fit.
constexpr unsigned pixel_map_size = MAX_PIXEL_MAP_TABLE;

// The shader's sampler type, the sampler state and the quad's texture coordinates must agree on
// this, so all three ask here. A rectangle texture counts in texels, unless lower_rect_tex has it
// sampled as a 2D one.
bool uses_normalized_coords(const st_context& st, pipe_texture_target target) {
  return target != PIPE_TEXTURE_RECT || st.lower_rect_tex;
}

glsl_sampler_dim sampler_dim(const st_pixel_path& path) {
  return uses_normalized_coords(path.st, path.texture_target) ? GLSL_SAMPLER_DIM_2D : GLSL_SAMPLER_DIM_RECT;
}

// The slot is fixed as an explicit binding, and it has to be the index at which bind_quad_textures
// puts the matching view. An unsigned type is for stencil, whose values must arrive as integers
// and not as floats.
nir_def* sample(nir_builder& b, const st_pixel_path& path, const char* name, unsigned slot, glsl_base_type type,
                nir_def* coord) {
  const glsl_sampler_dim dim = sampler_dim(path);
  nir_variable* sampler =
      nir_variable_create(b.shader, nir_var_uniform, glsl_sampler_type_get(dim, false, false, type), name);
  sampler->data.binding = slot;
  sampler->data.explicit_binding = true;
  nir_def* deref = &b.deref_var(sampler)->def;
  return b.tex({.sampler_dim = dim,
                .dest_type = type == GLSL_TYPE_UINT ? nir_type_uint32 : nir_type_float32,
                .coord_components = 2,
                .texture_index = slot,
                .sampler_index = slot},
               {{nir_tex_src_texture_deref, deref}, {nir_tex_src_sampler_deref, deref}, {nir_tex_src_coord, coord}});
}

nir_def* interpolated(nir_builder& b, gl_varying_slot slot, unsigned components) {
  return b.load_interpolated_input(b.load_barycentric_pixel({.interp_mode = INTERP_MODE_SMOOTH}), 0,
                                   {.components = components, .io_semantics = {.location = slot}});
}

// Depth is read from slot 0 and stencil from slot 1, whichever of them is present, so the callers'
// view order never changes. The quad's colour is passed through as well, so that an image of depth
// alone still produces fragments with the raster colour.
shader_handle make_depth_stencil_writer(st_pixel_path& path, bool depth, bool stencil) {
  nir_builder b =
      st_begin_builtin_shader(path.st, VORL_SHADER_FRAGMENT, "drawpixels %s%s", depth ? "Z" : "", stencil ? "S" : "");
  nir_def* coord = interpolated(b, VARYING_SLOT_TEX0, 2);
  if (depth)
    b.store_output(b.channel(sample(b, path, "depth", 0, GLSL_TYPE_FLOAT, coord), 0), 0,
                   {.io_semantics = {.location = FRAG_RESULT_DEPTH}});
  b.store_output(interpolated(b, VARYING_SLOT_COL0, 4), 0, {.io_semantics = {.location = FRAG_RESULT_COLOR}});
  if (stencil)
    b.store_output(b.channel(sample(b, path, "stencil", 1, GLSL_TYPE_UINT, coord), 0), 0,
                   {.io_semantics = {.location = FRAG_RESULT_STENCIL}, .src_type = nir_type_uint32});
  return st_nir_finish_builtin_shader(path.st, b.shader);
}

// Depth as 24 bits and stencil as 8, spread over the colour channels.
shader_handle make_zs_to_color(st_pixel_path& path, bool rgba) {
  nir_builder b = st_begin_builtin_shader(path.st, VORL_SHADER_FRAGMENT, "copypixels ZStoC");
  nir_def* coord = interpolated(b, VARYING_SLOT_TEX0, 2);
  nir_def* depth = b.channel(sample(b, path, "depth", 0, GLSL_TYPE_FLOAT, coord), 0);
  nir_def* stencil = b.channel(sample(b, path, "stencil", 1, GLSL_TYPE_UINT, coord), 0);
  // The product is formed in 64 bits, where a 24-bit mantissa times a 24-bit constant is exact. In
  // 32 bits it could round up to the next integer before the truncation. A depth of 1 gives
  // 0xffffff, and 0.5 gives 8388607.5, cut to 0x7fffff.
  constexpr double depth_scale = 0xffffff;
  nir_def* bits = b.f2u(b.fmul(b.f2f(depth, 64), depth_scale), 32);
  const auto byte = [&](nir_def* value, unsigned shift) { return b.iand_imm(b.ushr_imm(value, shift), 0xff); };
  nir_def *high = byte(bits, 16), *middle = byte(bits, 8), *low = byte(bits, 0);
  // With depth bits 0x123456 and stencil 0x78, the first order gives red 0x12, green 0x34, blue
  // 0x56 and alpha 0x78. The second swaps red and blue.
  nir_def* bytes = rgba ? b.vec({high, middle, low, byte(stencil, 0)}) : b.vec({low, middle, high, byte(stencil, 0)});
  // Dividing by 255 makes an 8-bit normalised target store the same byte again.
  b.store_output(b.fmul(b.u2f(bytes, 32), 1.0 / 255.0), 0, {.io_semantics = {.location = FRAG_RESULT_COLOR}});
  return st_nir_finish_builtin_shader(path.st, b.shader);
}

// Nearest filtering takes each value from a single texel, so colours are not blended under zoom,
// and depth and stencil values are never averaged.
pipe_sampler_state pixel_sampler(const st_pixel_path& path) {
  return {.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
          .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
          .wrap_r = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
          .min_img_filter = PIPE_TEX_FILTER_NEAREST,
          .min_mip_filter = PIPE_TEX_MIPFILTER_NONE,
          .mag_img_filter = PIPE_TEX_FILTER_NEAREST,
          .unnormalized_coords = !uses_normalized_coords(path.st, path.texture_target)};
}

// Of the application's state only the depth clamping is taken over. Scissor and colour clamping
// come from the quad, so the caller decides on them.
pipe_rasterizer_state quad_rasterizer(const st_context& st, const textured_quad& quad) {
  const transform_state& transform = st.ctx->transform;
  return {.clamp_fragment_color = quad.clamp_color,
          .scissor = quad.scissor,
          .half_pixel_center = true,
          .bottom_edge_rule = true,
          .depth_clip_near = !transform.depth_clamp_near,
          .depth_clip_far = !transform.depth_clamp_far,
          .depth_clamp = transform.depth_clamp_far};
}

// The stencil test passes for every fragment and replaces the old value with the one the shader
// exports, within the application's front write mask.
pipe_depth_stencil_alpha_state stencil_writing_state(const gl_context& ctx, bool write_depth) {
  pipe_depth_stencil_alpha_state state{};
  state.stencil[0] = {.enabled = true,
                      .func = PIPE_FUNC_ALWAYS,
                      .fail_op = PIPE_STENCIL_OP_KEEP,
                      .zpass_op = PIPE_STENCIL_OP_REPLACE,
                      .zfail_op = PIPE_STENCIL_OP_KEEP,
                      .valuemask = 0,
                      .writemask = uint8_t(ctx.stencil.faces[STENCIL_FRONT].write_mask & all_stencil_bits)};
  // Depth writes need the depth test enabled, so it is switched on with a function that passes
  // everywhere, and the application's depth mask still holds. For stencil alone the test stays
  // off: depth is left as it was and no fragment can fail on it.
  if (write_depth) {
    state.depth_enabled = true;
    state.depth_writemask = ctx.depth.write_mask;
    state.depth_func = PIPE_FUNC_ALWAYS;
  }
  return state;
}

// Binds the samplers and views of the quad, and returns how many views the fragment stage has then.
unsigned bind_quad_textures(st_context& st, const st_pixel_path& path, const textured_quad& quad) {
  const pipe_sampler_state sampler = pixel_sampler(path);
  pipe_context& pipe = *st.pipe;
  // The built-in shaders number their samplers from 0 in the order of the views, and the same
  // sampler state serves each slot.
  if (!quad.program) {
    std::array<const pipe_sampler_state*, textured_quad::max_views> states;
    std::array<pipe_sampler_view*, textured_quad::max_views> views{};
    states.fill(&sampler);
    std::ranges::transform(quad.views, views.begin(), &ref<pipe_sampler_view>::get);
    st.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, {states.data(), std::max<size_t>(quad.views.size(), 1)});
    pipe.set_sampler_views(&pipe, VORL_SHADER_FRAGMENT, 0, std::span(views).first(quad.views.size()), 0);
    return unsigned(quad.views.size());
  }

  // A variant still samples the textures of the application's program, so their samplers and views
  // are gathered first and the quad's are put in among them.
  program_samplers samplers(st, *quad.program);
  // These references keep the program's views alive until they are bound through the bare pointers
  // below.
  std::array<ref<pipe_sampler_view>, PIPE_MAX_SAMPLERS> program_views;
  unsigned num_views = st_get_sampler_views(st, *quad.program, program_views);
  std::array<pipe_sampler_view*, PIPE_MAX_SAMPLERS> views;
  std::ranges::transform(program_views, views.begin(), &ref<pipe_sampler_view>::get);
  unsigned num_samplers = samplers.count;
  for (unsigned i = 0; i < quad.views.size(); ++i) {
    const unsigned slot = quad.slots[i];
    samplers.states[slot] = &sampler;
    // The counts grow to reach the highest slot. If the program has 2 samplers and the quad uses
    // slots 2 and 3, the count goes from 2 to 3 and then to 4. A slot below the program's count
    // leaves it unchanged.
    num_samplers = std::max(num_samplers, slot + 1);
    // The quad's view takes the place of the program's.
    views[slot] = quad.views[i].get();
    num_views = std::max(num_views, slot + 1);
  }
  st.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, {samplers.states.data(), num_samplers});
  pipe.set_sampler_views(&pipe, VORL_SHADER_FRAGMENT, 0, {views.data(), num_views}, 0);
  return num_views;
}

}  // namespace

// Images come in sizes that are seldom powers of two. Where the device cannot take those as 2D
// textures, rectangle textures are used, which have no such limit.
st_pixel_path::st_pixel_path(st_context& st)
    : st(st), texture_target(st.screen->caps.texture_non_power_of_two ? PIPE_TEXTURE_2D : PIPE_TEXTURE_RECT) {}

// Needs the context's pipe and cso still alive. A bitmap transfer that is still mapped is ended
// first, and shaders that were never made are skipped.
st_pixel_path::~st_pixel_path() {
  if (bitmaps.transfer) st.pipe->texture_unmap(st.pipe, bitmaps.transfer);
  cso_binding_context& cso = *st.cso;
  if (vertex_shader) cso.delete_shader(VORL_SHADER_VERTEX, vertex_shader);
  for (shader_handle shader : fragment_shaders)
    if (shader) cso.delete_shader(VORL_SHADER_FRAGMENT, shader);
}

// The path is made at the first pixel operation, so a context that uses none does not pay for it.
st_pixel_path& st_get_pixel_path(st_context& st) {
  if (!st.pixel_path) st.pixel_path = std::make_unique<st_pixel_path>(st);
  return *st.pixel_path;
}

// A shader is built once and then returned from its slot. If the build fails the slot stays null,
// and the next call tries again.
shader_handle st_get_pixel_shader(st_pixel_path& path, pixel_shader shader) {
  shader_handle& slot = path.fragment_shaders[size_t(shader)];
  if (slot) return slot;
  switch (shader) {
    case pixel_shader::write_stencil:
    case pixel_shader::write_depth:
    case pixel_shader::write_depth_stencil:
      // The enumerators are used as bits here as well as array indices, so write_depth_stencil has
      // to contain the bits of both others.
      return slot = make_depth_stencil_writer(path, unsigned(shader) & unsigned(pixel_shader::write_depth),
                                              unsigned(shader) & unsigned(pixel_shader::write_stencil));
    case pixel_shader::zs_to_rgba: return slot = make_zs_to_color(path, true);
    case pixel_shader::zs_to_bgra: return slot = make_zs_to_color(path, false);
    case pixel_shader::count: break;
  }
  return nullptr;
}

// Clamping is asked for only when it is done in the shader and the context's effective setting
// wants it. The variant key and the rasterizer state must get the same answer, so both take it
// from here.
bool pixel_clamp_color(const st_context& st) {
  return st.clamp_frag_color_in_shader && st.ctx->color.effective_clamp_fragment_color;
}

// The constants of a program may refer to current vertex attributes, but these fragments must see
// the values of the raster position. The attributes are therefore replaced for the length of the
// upload and put back straight after, so the application's current values are unchanged.
void st_upload_pixel_constants(st_context& st, gl_program& program, const raster_inputs& raster) {
  auto& attribs = st.ctx->current.attrib;
  const auto saved = attribs;
  for (unsigned unit = 0; unit < VERT_ATTRIB_TEX_MAX; ++unit)
    attribs[VERT_ATTRIB_TEX0 + unit].value = raster.texcoords[unit];
  attribs[VERT_ATTRIB_COLOR1].value = raster.secondary_color;
  // The raster distance stands in for the fog coordinate, as the first component.
  attribs[VERT_ATTRIB_FOG].value = {raster.distance, 0, 0, 1};
  // Without a colour in the inputs, the current primary colour stays in place for the upload.
  if (raster.color) attribs[VERT_ATTRIB_COLOR0].value = *raster.color;
  st_upload_constants(st, VORL_SHADER_FRAGMENT, &program);
  attribs = saved;
}

// Returns null when no fragment program is current or no variant can be had. On success the
// constants of the raster position have already been uploaded, so the caller should draw with the
// variant next.
st_fp_variant* get_drawpix_fp_variant(st_context& st, bool color_index) {
  gl_context& ctx = *st.ctx;
  gl_program* program = ctx.program.drawing_program[VORL_SHADER_FRAGMENT].get();
  if (!program) return nullptr;
  const pixel_state& pixel = ctx.pixel;
  // Scale and bias go into the key only when they change something: a scale of 1 with a bias of 0
  // keeps the plain variant, while a red bias of 0.1 asks for the other. Colour indices get
  // neither these nor the pixel maps from the variant.
  const bool scale_bias = pixel.scale != vec4f{1, 1, 1, 1} || pixel.bias != vec4f{};
  st_fp_variant* variant = st_get_fp_variant(st, *program,
                                             {.drawpixels = true,
                                              .scale_bias = !color_index && scale_bias,
                                              .pixel_maps = !color_index && pixel.map_color,
                                              .clamp_color = pixel_clamp_color(st),
                                              .alpha_compare = COMPARE_FUNC_ALWAYS});
  if (variant)
    st_upload_pixel_constants(
        st, *program, {ctx.current.raster.texcoords, ctx.current.raster.secondary_color, ctx.current.raster.distance});
  return variant;
}

// The view is created with a reference that the result takes over, so adopt must not add another.
ref<pipe_sampler_view> st_pixel_texture_view(st_context& st, pipe_resource& texture, pipe_format format) {
  return ref<pipe_sampler_view>::adopt(
      st.pipe->create_sampler_view(st.pipe, &texture, util_sampler_view_template(texture, format)));
}

// Packs the four colour maps into one square texture. Red and blue vary along a row, green and
// alpha from row to row, so a lookup at (r, g) gives the mapped red and green, and one at (b, a)
// the mapped blue and alpha. The path owns the view; null means that a step failed.
pipe_sampler_view* st_pixel_map_view(st_pixel_path& path) {
  st_context& st = path.st;
  if (!path.pixel_map_texture) {
    const pipe_format format = st_choose_pipe_format(st, GL_RGBA, {PIPE_BIND_SAMPLER_VIEW, PIPE_TEXTURE_2D});
    if (!format) return nullptr;
    path.pixel_map_texture = st_texture_create(
        st, st_texture_template(PIPE_TEXTURE_2D, format, {pixel_map_size, pixel_map_size, 1}, PIPE_BIND_SAMPLER_VIEW));
    if (!path.pixel_map_texture) return nullptr;
    path.pixel_map_view = st_pixel_texture_view(st, *path.pixel_map_texture, format);
    // A new texture has no contents yet, so it is marked stale to be filled below even if the maps
    // have not changed.
    st.pixel_maps_stale = true;
  }
  if (!path.pixel_map_view) return nullptr;
  // The flag is cleared as it is read, so unchanged maps cost no upload.
  if (!std::exchange(st.pixel_maps_stale, false)) return path.pixel_map_view.get();

  pipe_resource& texture = *path.pixel_map_texture;
  pipe_transfer* transfer = nullptr;
  void* data = st.pipe->texture_map(st.pipe, &texture, 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_WHOLE_RESOURCE,
                                    box_2d(0, 0, pixel_map_size, pixel_map_size), &transfer);
  // The flag is set again, or later calls would return a view of a texture that was never filled.
  if (!data) return st.pixel_maps_stale = true, nullptr;
  const auto& maps = st.ctx->pixel_maps.color_to_color;
  const auto entry = [&](unsigned channel, unsigned i) {
    // Spreads a short map over the full side: with 2 entries, the lower half of the indices reads
    // entry 0 and the upper half entry 1. Since i is below pixel_map_size, the result stays below
    // the map's size. Values are clamped to the range 0 to 1.
    return clamp_unit(maps[channel].entries[i * unsigned(maps[channel].size) / pixel_map_size]);
  };
  std::vector<vec4f> row(pixel_map_size);
  for (unsigned i = 0; i < pixel_map_size; ++i) {
    for (unsigned j = 0; j < pixel_map_size; ++j) row[j] = {entry(0, j), entry(1, i), entry(2, j), entry(3, i)};
    pixel_format_pack_description(texture.format)
        .pack_rgba_float(static_cast<uint8_t*>(data) + i * transfer->stride, 0, row.data(), 0, pixel_map_size, 1);
  }
  st.pipe->texture_unmap(st.pipe, transfer);
  return path.pixel_map_view.get();
}

// Writes one row of stencil through the mask. The row must be mapped for reading too when the mask
// is partial. The merge overwrites values, and scratch must have room for as many bytes as values;
// with a full mask it is not touched.
void st_store_stencil_row(pipe_format format, void* row, std::span<uint8_t> values, uint8_t write_mask,
                          uint8_t* scratch) {
  const auto width = unsigned(values.size());
  if (write_mask != UINT8_MAX) {
    pixel_format_unpack_description(format).unpack_s_8uint(scratch, 0, row, 0, width, 1);
    // With a mask of 0x0f, an old value of 0xa5 and a new one of 0x3c, the high half of the old
    // and the low half of the new give 0xac.
    for (unsigned i = 0; i < width; ++i) values[i] = uint8_t((scratch[i] & ~write_mask) | (values[i] & write_mask));
  }
  pixel_format_pack_description(format).pack_s_8uint(row, 0, values.data(), 0, width, 1);
}

// Gives the format under which a shader reads the stencil of a texture as integers. Formats that
// show only stencil stay as they are, combined ones get the variant that hides the depth, and the
// rest have no stencil view.
pipe_format stencil_view_format(pipe_format format) {
  switch (format) {
    case PIPE_FORMAT_S8_UINT:
    case PIPE_FORMAT_X24S8_UINT:
    case PIPE_FORMAT_S8X24_UINT:
    case PIPE_FORMAT_X32_S8X24_UINT: return format;
    case PIPE_FORMAT_Z24_UNORM_S8_UINT: return PIPE_FORMAT_X24S8_UINT;
    case PIPE_FORMAT_S8_UINT_Z24_UNORM: return PIPE_FORMAT_S8X24_UINT;
    case PIPE_FORMAT_Z32_FLOAT_S8X24_UINT: return PIPE_FORMAT_X32_S8X24_UINT;
    default: return PIPE_FORMAT_NONE;
  }
}

void draw_textured_quad(st_context& st, const textured_quad& quad) {
  gl_context& ctx = *st.ctx;
  st_pixel_path& path = st_get_pixel_path(st);
  // Built on first use. It passes position, colour and texture coordinate through unchanged, so
  // the corners below must already be in clip space.
  if (!path.vertex_shader) {
    constexpr passthrough_attribute attributes[] = {{VERT_ATTRIB_POS, VARYING_SLOT_POS},
                                                    {VERT_ATTRIB_COLOR0, VARYING_SLOT_COL0},
                                                    {VERT_ATTRIB_TEX0, VARYING_SLOT_TEX0}};
    path.vertex_shader = st_make_simple_shader(st, "drawpixels VS", attributes);
  }
  const float width = float(st.framebuffer.width), height = float(st.framebuffer.height);
  // An empty framebuffer must stop here, because to_clip divides by its size.
  if (!path.vertex_shader || !quad.fragment_shader || quad.views.empty() || width == 0 || height == 0) return;

  cso_binding_context& cso = *st.cso;
  // The saved state comes back when this object goes out of scope. Blend and depth-stencil state
  // are saved only when stencil is written, since other quads are drawn with the application's
  // own.
  const cso_saved_state saved(cso, CSO_BIT_RASTERIZER | CSO_BIT_VIEWPORT | CSO_BIT_FRAGMENT_SAMPLERS |
                                       CSO_BIT_STREAM_OUTPUTS | CSO_BIT_VERTEX_ELEMENTS | CSO_BITS_GRAPHICS_SHADERS |
                                       CSO_UNBIND_FS_SAMPLER_VIEWS |
                                       (quad.write_stencil ? CSO_BIT_BLEND | CSO_BIT_DEPTH_STENCIL_ALPHA : 0u));
  cso.bind_rasterizer(quad_rasterizer(st, quad));
  if (quad.write_stencil) {
    cso.bind_depth_stencil_alpha(stencil_writing_state(ctx, quad.write_depth));
    // An empty blend state enables no colour channel, so the colour that the shader also outputs
    // leaves the colour buffers unchanged.
    cso.bind_blend({});
  }
  cso.bind_shader(VORL_SHADER_VERTEX, path.vertex_shader);
  // Shaders that the application has bound to these stages would otherwise process the quad's
  // vertices.
  cso.bind_shader(VORL_SHADER_TESS_CTRL, nullptr);
  cso.bind_shader(VORL_SHADER_TESS_EVAL, nullptr);
  cso.bind_shader(VORL_SHADER_GEOMETRY, nullptr);
  cso.bind_shader(VORL_SHADER_FRAGMENT, quad.fragment_shader);

  // The first view is the image, so its size and target set the texture coordinates for the whole
  // quad.
  const pipe_resource& texture = *quad.views.front()->texture;
  const bool normalized = uses_normalized_coords(st, texture.target);
  // An image 100 wide in a texture 128 wide ends at 100 / 128 = 0.78125, or at 100 when
  // coordinates count in texels.
  const float s = normalized ? float(quad.width) / float(texture.width0) : float(quad.width);
  const float t = normalized ? float(quad.height) / float(texture.height0) : float(quad.height);
  bind_quad_textures(st, path, quad);

  // The viewport is that of GL's window coordinates, so row 0 of the texture lies at y0.
  cso.bind_viewport_dims(width, height, st.framebuffer.flipped);
  cso.bind_vertex_elements(st_quad_elements);
  cso.bind_stream_outputs({}, {}, {});

  // Turns a window position into clip space: in a width of 640, position 0 gives -1, 320 gives 0
  // and 640 gives 1.
  const auto to_clip = [](float position, float size) { return position / size * 2 - 1; };
  // A negative zoom puts the far corner on the other side and mirrors the image: x at 10, a width
  // of 100 and a zoom of -1 end at -90.
  const float x1 = quad.x + quad.zoom_x * float(quad.width), y1 = quad.y + quad.zoom_y * float(quad.height);
  const st_quad corners{.x0 = to_clip(quad.x, width),
                        .y0 = to_clip(quad.y, height),
                        .x1 = to_clip(x1, width),
                        .y1 = to_clip(y1, height),
                        .z = quad.z * 2 - 1,
                        .s0 = 0,
                        .t0 = quad.invert ? 0 : t,
                        .s1 = s,
                        .t1 = quad.invert ? t : 0,
                        .color = quad.color};
  if (!st_draw_quad(st, corners)) gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", quad.caller);

  // The views and constants were set on the pipe directly, so the state tracker's record of them
  // no longer holds. Clearing the count and marking these groups dirty makes the next draw bind
  // the application's own again; without it, that draw could sample the image.
  st.bound.stages[VORL_SHADER_FRAGMENT].num_sampler_views = 0;
  ctx.new_driver_state |=
      DIRTY_SAMPLER_VIEWS[VORL_SHADER_FRAGMENT] | DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT] | DIRTY_VERTEX_ARRAYS;
  ctx.array.new_vertex_elements = true;
}

}  // namespace brelind
