/*
 * Turns the sampled graphs of the HUD into vertices and draws them over a finished frame. On the
 * recording context, hud_collect_frame splits one upload into three vertex streams (backgrounds,
 * lines, text), samples the graphs and fills the streams through hud_append_text and the pane
 * helpers. On the drawing context, hud_draw binds its own state through the CSO context and draws
 * those streams, then the graph curves, which are uploaded one by one. The two contexts may
 * differ; hud_draw_frame and hud_collect_only decide which steps a call performs, and the state's
 * mutex keeps them apart. hud_setup_drawing_state and a successful hud_bind_draw_context must come
 * before drawing.
 */
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <numbers>

#include "compiler/tgsi/builder/builder.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/draw_forms.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/hud/hud_private.h"
#include "util/debug/log.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Capacities count vertices, not bytes or shapes: 4096 background vertices hold 1024 rectangles,
// 1024 line vertices hold 512 segments and 16384 text vertices hold 4096 glyphs.
constexpr unsigned background_capacity = 4096, line_capacity = 1024, text_capacity = 16384;
constexpr unsigned position_floats = 2, text_floats = 4;
constexpr unsigned upload_alignment = 16;
// Half a glyph, subtracted from a scale label's y so that the text is centred on its height in the
// graph.
constexpr unsigned label_y_offset = hud_glyph_height / 2;
constexpr unsigned text_buffer_size = 256;

// Where the vertex shaders find the fields of hud_vs_constants.
enum hud_constant_register : unsigned { color_register, translate_register, scale_register, rotation_register };

// The pixel position in IN[0] scaled, translated and rotated into clip space, in OUT[0].
void transform_position(ureg_builder& b, ureg_src constants, ureg_dst position) {
  const ureg_src pixel = ureg_declare_vs_input(b, 0);
  const ureg_dst scaled = ureg_declare_temporary(b), normalized = ureg_declare_temporary(b);
  const ureg_dst rotated = ureg_declare_temporary(b);
  const ureg_src corner = ureg_declare_immediate_float(b, {-1, 0, 0, 1});
  const ureg_src translate = constants.offset_by(translate_register), scale = constants.offset_by(scale_register);
  constexpr unsigned xy = TGSI_WRITEMASK_X | TGSI_WRITEMASK_Y, zw = TGSI_WRITEMASK_Z | TGSI_WRITEMASK_W;
  // Works in framebuffer pixels: x * scale.x + translate.z, and the same for y with scale.y and
  // translate.w. The x and y of the translate register hold the framebuffer factors instead, so
  // the layout of hud_vs_constants and these swizzles must change together.
  ureg_instruction(b, TGSI_OPCODE_MAD, scaled.masked(xy),
                   {pixel, scale.swizzled(TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_Y),
                    translate.swizzled(TGSI_SWIZZLE_Z, TGSI_SWIZZLE_W, TGSI_SWIZZLE_W, TGSI_SWIZZLE_W)});
  // Multiplies by 2 / size and subtracts 1, which maps 0..size to -1..1. At a width of 1920, pixel
  // 960 gives 960 * 2 / 1920 - 1 = 0, the centre.
  ureg_instruction(b, TGSI_OPCODE_MAD, normalized.masked(xy),
                   {scaled, translate.swizzled(TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_Y),
                    corner.scalar(TGSI_SWIZZLE_X)});
  // One multiplication yields all four products of the 2x2 matrix, (x*r0, y*r1, x*r2, y*r3); the
  // addition below sums the first pair into x and the second into y.
  ureg_instruction(b, TGSI_OPCODE_MUL, rotated,
                   {ureg_src(normalized).swizzled(TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y),
                    constants.offset_by(rotation_register)});
  ureg_instruction(b, TGSI_OPCODE_ADD, position.masked(xy),
                   {ureg_src(rotated).swizzled(TGSI_SWIZZLE_X, TGSI_SWIZZLE_Z, TGSI_SWIZZLE_Z, TGSI_SWIZZLE_Z),
                    ureg_src(rotated).swizzled(TGSI_SWIZZLE_Y, TGSI_SWIZZLE_W, TGSI_SWIZZLE_W, TGSI_SWIZZLE_W)});
  // The immediate's last two components are 0 and 1, so depth is constant and the perspective
  // division changes nothing.
  ureg_instruction(b, TGSI_OPCODE_MOV, position.masked(zw), {corner});
}

}  // namespace

// The colour comes from the constant buffer and not from the vertices, so one draw has one colour,
// and changing it takes another set_constants call before the next draw.
tgsi_tokens hud_color_vs_tokens() {
  ureg_builder b(VORL_SHADER_VERTEX);
  const ureg_dst position = ureg_declare_output_simple(b, TGSI_SEMANTIC_POSITION, 0);
  const ureg_dst color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0);
  const ureg_dst generic = ureg_declare_output_simple(b, TGSI_SEMANTIC_GENERIC, 0);
  const ureg_src constants = ureg_declare_constant_range(b, color_register, rotation_register, 0);
  transform_position(b, constants, position);
  ureg_instruction(b, TGSI_OPCODE_MOV, color, {constants.offset_by(color_register)});
  ureg_instruction(b, TGSI_OPCODE_MOV, generic, {ureg_declare_vs_input(b, 1)});
  return finish_simple_shader(b);
}

tgsi_tokens hud_text_vs_tokens() {
  ureg_builder b(VORL_SHADER_VERTEX);
  const ureg_dst position = ureg_declare_output_simple(b, TGSI_SEMANTIC_POSITION, 0);
  const ureg_dst coordinate = ureg_declare_output_simple(b, TGSI_SEMANTIC_GENERIC, 0);
  const ureg_src constants = ureg_declare_constant_range(b, color_register, rotation_register, 0);
  transform_position(b, constants, position);
  // The font's texels, as fractions of its size.
  const ureg_src texel_size =
      ureg_declare_immediate_float(b, {1.0f / float(hud_font_width), 1.0f / float(hud_font_height), 1, 1});
  // The streams store glyph corners in whole texels, while a 2D texture is sampled with
  // coordinates from 0 to 1, hence the multiplication by the reciprocal of the font's size.
  ureg_instruction(b, TGSI_OPCODE_MUL, coordinate, {ureg_declare_vs_input(b, 1), texel_size});
  return finish_simple_shader(b);
}

// Glyph texels give opaque white, the rest full transparency.
tgsi_tokens hud_text_fs_tokens() {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const ureg_src coordinate = ureg_declare_fs_input(b, TGSI_SEMANTIC_GENERIC, 0, TGSI_INTERPOLATE_LINEAR);
  const ureg_src sampler = ureg_declare_sampler(b, 0);
  ureg_declare_sampler_view(b, 0, TGSI_TEXTURE_2D, TGSI_RETURN_TYPE_FLOAT);
  const ureg_dst color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0);
  const ureg_dst texel = ureg_declare_temporary(b);
  ureg_texture_instruction(b, TGSI_OPCODE_TEX, texel, TGSI_TEXTURE_2D, {coordinate, sampler});
  // Copies the one sampled channel to all four outputs, so that coverage also becomes alpha and
  // the blend state can leave the background visible between strokes.
  ureg_instruction(b, TGSI_OPCODE_MOV, color, {ureg_src(texel).scalar(TGSI_SWIZZLE_X)});
  return finish_simple_shader(b);
}

namespace {

// Everything that drawing the HUD changes, and the bindings that the state tracker sets again afterwards.
constexpr uint32_t saved_state =
    CSO_BIT_BLEND | CSO_BIT_DEPTH_STENCIL_ALPHA | CSO_BIT_FRAGMENT_SAMPLERS | CSO_BIT_FRAGMENT_SHADER |
    CSO_BIT_FRAMEBUFFER | CSO_BIT_GEOMETRY_SHADER | CSO_BIT_MIN_SAMPLES | CSO_BIT_RASTERIZER |
    CSO_BIT_RENDER_CONDITION | CSO_BIT_SAMPLE_MASK | CSO_BIT_STREAM_OUTPUTS | CSO_BIT_TESS_CTRL_SHADER |
    CSO_BIT_TESS_EVAL_SHADER | CSO_BIT_VERTEX_ELEMENTS | CSO_BIT_VERTEX_SHADER | CSO_BIT_VIEWPORT |
    CSO_BIT_PAUSE_QUERIES | CSO_UNBIND_FS_SAMPLER_VIEW0 | CSO_UNBIND_VS_CONSTANTS;
constexpr uint32_t disturbed_bindings =
    CSO_DISTURBED_FS_SAMPLER_VIEWS | CSO_DISTURBED_VS_CONSTANTS | CSO_DISTURBED_VERTEX_BUFFERS;

// Sets colour, offset and scale for the next draw. The global scale multiplies offsets as well as
// vertices: with scale 2, an x offset of 10 and a vertex at 50, the result is 50 * 2 + 10 * 2 =
// 120. The framebuffer factors and the rotation are left as they are, so hud_draw must have filled
// them first.
void set_constants(hud_state& hud, std::array<float, 4> color, float x_offset, float y_offset, float y_scale) {
  const float scale = float(hud_global_settings().scale);
  hud_vs_constants& c = hud.constants;
  std::memcpy(c.color, color.data(), sizeof c.color);
  c.translate[0] = x_offset * scale, c.translate[1] = y_offset * scale;
  c.scale[0] = scale, c.scale[1] = y_scale * scale;
  // The constant buffer is a user pointer to hud.constants, so writing the struct is not enough;
  // it has to be bound again after each change for the driver to take the new values.
  hud.draw_pipe->set_constant_buffer(hud.draw_pipe, VORL_SHADER_VERTEX, 0, hud.constant_buffer);
}

// Hands the stream's vertices to the draw context, which then holds the buffer.
void draw_stream(hud_state& hud, hud_vertex_stream& stream, vorl_prim primitive) {
  // An empty stream still refers to its part of the shared upload, so the reference is dropped
  // here instead of being handed to a draw.
  if (!stream.count) return stream.drop_buffer();
  const pipe_vertex_buffer binding = std::exchange(stream.binding, {});
  util_draw_from_vertex_buffer(*hud.draw_pipe, hud.draw_cso, binding.buffer.resource, binding.buffer_offset, primitive,
                               stream.count);
}

// Uploads a small vertex array and draws it at once in an opaque colour. The caller must have
// bound the colour vertex shader and the position-only layout, because only the fragment shader is
// bound here. When the upload fails, the shape is left out and drawing goes on.
void draw_colored(hud_state& hud, vorl_prim primitive, std::span<const std::array<float, 2>> vertices,
                  const std::array<float, 3>& color, float x_offset, float y_offset, float y_scale) {
  pipe_context& pipe = *hud.draw_pipe;
  set_constants(hud, {color[0], color[1], color[2], 1}, x_offset, y_offset, y_scale);
  upload_piece piece = pipe.stream_uploader->upload(vertices.data(), uint32_t(vertices.size_bytes()), upload_alignment);
  pipe.stream_uploader->unmap();
  if (!piece) return;
  hud.draw_cso->bind_shader(VORL_SHADER_FRAGMENT, hud.fs_color);
  util_draw_from_vertex_buffer(pipe, hud.draw_cso, std::move(piece.buffer), piece.offset, primitive,
                               unsigned(vertices.size()));
}

// Corners go around the rectangle (top left, bottom left, bottom right, top right), as the quad
// primitive requires; glyph quads use the same order.
void add_quad(hud_vertex_stream& stream, float x1, float y1, float x2, float y2) {
  stream.add({x1, y1, x1, y2, x2, y2, x2, y1});
}

void add_simple_pane(hud_state& hud, hud_pane_rec& pane) {
  unsigned i = 0;
  for (const auto& graph : pane.graphs)
    hud_append_text(hud, pane.x1, pane.simple_y + i++ * hud_glyph_height, "%s: %s", graph->name.c_str(),
                    hud_format_value(pane.display_kind, graph->current_value).c_str());
}

// Adds the pane's background, scale labels, legend, frame and grid to the streams. The curves and
// colour boxes are not added here, since each needs its own colour constant; draw_pane_graphs
// draws them later.
void add_full_pane(hud_state& hud, hud_pane_rec& pane) {
  const float x1 = float(pane.x1), y1 = float(pane.y1), x2 = float(pane.x2), y2 = float(pane.y2);
  add_quad(hud.backgrounds, x1, y1, x2, y2);

  const unsigned lines = pane.line_count;
  // Runs from 0 to line_count inclusive, giving one more label than there are intervals; a count
  // of zero skips the loop and with it the division. Integer division truncates: a maximum of 10
  // over 4 intervals gives 0, 2, 5, 7 and 10.
  for (unsigned i = 0; lines && i <= lines; ++i) {
    const uint64_t value = i * pane.scale_max / lines;
    // Labels sit right of the pane at even spacing, with 0 at the bottom: as i grows, (lines - i)
    // shrinks and y moves up towards inner_y1.
    hud_append_text(hud, pane.x2 + 2, pane.inner_y1 + (lines - i) * pane.inner_height / lines - label_y_offset, "%s",
                    hud_format_value(pane.display_kind, double(value)).c_str());
  }
  // The legend goes below the pane, one row per graph. The two leading spaces leave room for the
  // colour box, which draw_pane_graphs places by the same graph order and row height, so the two
  // must stay in step.
  unsigned i = 0;
  for (const auto& graph : pane.graphs)
    hud_append_text(hud, pane.x1 + 2, pane.y2 + 2 + i++ * hud_glyph_height, "  %s: %s", graph->name.c_str(),
                    hud_format_value(pane.display_kind, graph->current_value).c_str());

  hud_vertex_stream& out = hud.lines;
  out.add({x1, y1, x2, y1});
  out.add({x2, y1, x2, y2});
  out.add({x1, y2, x2, y2});
  out.add({x1, y1, x1, y2});
  for (unsigned i = 0; lines && i <= lines; ++i) {
    // Uses the same truncated value as the label, converted with the vertical scale that the
    // curves use, and rounds it so that the line falls on a whole pixel position.
    const float y = float(std::round(pane.inner_y2 + double(i * pane.scale_max / lines) * pane.vertical_scale));
    out.add({x1, y, x2, y});
  }
}

void draw_pane_graphs(hud_state& hud, const hud_pane_rec& pane) {
  unsigned i = 0;
  for (const auto& graph : pane.graphs) {
    const float y = float(pane.y2 + i++ * hud_glyph_height);
    const float x = float(pane.x1);
    const std::array<float, 2> box[] = {{x + 3, y + 3}, {x + 3, y + 15}, {x + 14, y + 15}, {x + 14, y + 3}};
    draw_colored(hud, VORL_PRIM_QUADS, box, graph->color, 0, 0, 1);
  }
  for (const auto& graph : pane.graphs) {
    // A line strip needs two points, so a graph with a single sample shows only its legend.
    if (graph->vertex_count <= 1) continue;
    const std::span<const std::array<float, 2>> history = graph->history;
    const float y_offset = float(pane.inner_y2), left = float(pane.inner_x1) - 1;
    // The history is a ring, and `index` splits it into two strips. The slots before `index` are
    // drawn further right, those from `index` on at the left. With a history length of 100 and an
    // index of 30 the offsets are left + 138 and left - 60, a difference of 2 * 99, so the two
    // runs join at two pixels per sample. The values are stored unscaled, so a new vertical scale
    // needs no change to the history.
    draw_colored(hud, VORL_PRIM_LINE_STRIP, history.first(graph->index), graph->color,
                 left + 2 * (float(pane.history_length) - float(graph->index) - 1), y_offset, pane.vertical_scale);
    if (graph->index < graph->vertex_count)
      draw_colored(hud, VORL_PRIM_LINE_STRIP, history.subspan(graph->index, graph->vertex_count - graph->index),
                   graph->color, left - 2 * float(graph->index), y_offset, pane.vertical_scale);
  }
}

}  // namespace

// Appends whole shapes or nothing: when there is no mapped buffer, or the shape would pass the
// capacity, it returns false and leaves the count alone. Callers here ignore the result, so a full
// stream loses its later shapes. The number of vertices follows from the floats given, so 16
// floats at 4 per vertex make one glyph quad.
bool hud_vertex_stream::add(std::initializer_list<float> values) {
  const unsigned vertices = unsigned(values.size()) / floats_per_vertex;
  if (!this->vertices || count + vertices > capacity) return false;
  std::memcpy(this->vertices + count * floats_per_vertex, values.begin(), values.size() * sizeof(float));
  count += vertices;
  return true;
}

void hud_vertex_stream::drop_buffer() {
  binding.buffer.resource = nullptr;
  vertices = nullptr;
  count = 0;
}

void hud_append_text(hud_state& hud, unsigned x, unsigned y, const char* format, ...) {
  char text[text_buffer_size];
  va_list args;
  va_start(args, format);
  // The return value is the length the full text would have had, which can exceed the buffer. It
  // only serves to detect errors and empty text; the length used below is measured from the
  // possibly truncated string, at most 255 characters.
  const int written = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (written <= 0) return;
  const unsigned length = unsigned(std::strlen(text));

  const float left = float(x), top = float(y), bottom = float(y + hud_glyph_height);
  // The background covers the full width of the text, spaces included, and goes to another stream,
  // which is drawn before the text.
  add_quad(hud.backgrounds, left, top, left + float(length * hud_glyph_width), bottom);
  float cursor = left;
  // Reading the characters as unsigned keeps codes above 127 from becoming negative cell numbers.
  // The font is a grid of 16 cells per row: 'A' is 65, so it lies in column 1, row 4. A space only
  // moves the cursor and uses no vertices.
  for (const unsigned char c : std::string_view(text, length)) {
    if (c != ' ') {
      const float s = float(c % 16 * hud_glyph_width), t = float(c / 16 * hud_glyph_height);
      const float w = hud_glyph_width, h = hud_glyph_height;
      hud.text.add(
          {cursor, top, s, t, cursor, bottom, s, t + h, cursor + w, bottom, s + w, t + h, cursor + w, top, s + w, t});
    }
    cursor += hud_glyph_width;
  }
}

// Fills the state that does not depend on a context, so it can run before any context is bound.
// The constant buffer keeps the address of hud.constants, so the hud_state must stay where it is
// afterwards.
void hud_setup_drawing_state(hud_state& hud, pipe_screen& screen) {
  hud.no_blend.rt[0].colormask = PIPE_MASK_RGBA;
  pipe_rt_blend_state& blend = hud.alpha_blend.rt[0];
  // Colours are mixed by source alpha, but the alpha factors are zero for the source and one for
  // the destination, so the alpha already in the framebuffer is kept.
  blend = {.blend_enable = true,
           .rgb_func = PIPE_BLEND_ADD,
           .rgb_src_factor = PIPE_BLENDFACTOR_SRC_ALPHA,
           .rgb_dst_factor = PIPE_BLENDFACTOR_INV_SRC_ALPHA,
           .alpha_func = PIPE_BLEND_ADD,
           .alpha_src_factor = PIPE_BLENDFACTOR_ZERO,
           .alpha_dst_factor = PIPE_BLENDFACTOR_ONE,
           .colormask = PIPE_MASK_RGBA};
  hud.rasterizer = {.line_last_pixel = true,
                    .half_pixel_center = true,
                    .bottom_edge_rule = true,
                    .depth_clip_near = true,
                    .depth_clip_far = true,
                    .line_width = 1};
  hud.rasterizer_aa_lines = hud.rasterizer;
  hud.rasterizer_aa_lines.line_smooth = true;
  for (auto* layout : {&hud.color_layout, &hud.text_layout}) {
    const uint16_t stride = uint16_t((layout == &hud.text_layout ? text_floats : position_floats) * sizeof(float));
    (*layout)[0] = {.src_offset = 0, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = stride};
    (*layout)[1] = {.src_offset = 8, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = stride};
  }
  hud.font_sampler = {.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                      .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                      .wrap_r = PIPE_TEX_WRAP_CLAMP_TO_EDGE,
                      .min_img_filter = PIPE_TEX_FILTER_NEAREST,
                      .min_mip_filter = PIPE_TEX_MIPFILTER_NEAREST,
                      .mag_img_filter = PIPE_TEX_FILTER_NEAREST};
  hud.constant_buffer = {.buffer_size = sizeof(hud_vs_constants), .user_buffer = &hud.constants};
  hud.text.floats_per_vertex = text_floats;
  // Both formats must be renderable, with and without alpha, because one flag decides for whatever
  // texture hud_draw is given.
  hud.srgb_capable =
      screen.is_format_supported(&screen, PIPE_FORMAT_B8G8R8A8_SRGB, PIPE_TEXTURE_2D, 0, 0, PIPE_BIND_RENDER_TARGET) &&
      screen.is_format_supported(&screen, PIPE_FORMAT_B8G8R8X8_SRGB, PIPE_TEXTURE_2D, 0, 0, PIPE_BIND_RENDER_TARGET);
}

// Creates the objects that belong to one context. The font texture must already exist, and an
// earlier draw context must be unbound first, since its shader handles would be overwritten.
bool hud_bind_draw_context(hud_state& hud, cso_binding_context& cso) {
  pipe_context& pipe = cso.pipe;
  // Set before anything is created, because hud_unbind_draw_context returns early without a pipe
  // and deletes shaders through the CSO context; the failure path below depends on both.
  hud.draw_pipe = &pipe;
  hud.draw_cso = &cso;
  hud.font_view = ref<pipe_sampler_view>::adopt(
      pipe.create_sampler_view(&pipe, hud.font.get(), util_sampler_view_template(*hud.font, hud.font->format)));
  hud.fs_color = simple_fs_passthrough(pipe, TGSI_SEMANTIC_COLOR, TGSI_INTERPOLATE_CONSTANT, true);
  hud.fs_text = create_shader_from_tokens(pipe, pipe.create_fs_state, hud_text_fs_tokens());
  hud.vs_color = create_shader_from_tokens(pipe, pipe.create_vs_state, hud_color_vs_tokens());
  hud.vs_text = create_shader_from_tokens(pipe, pipe.create_vs_state, hud_text_vs_tokens());
  if (hud.font_view && hud.fs_color && hud.fs_text && hud.vs_color && hud.vs_text) return true;
  hud_unbind_draw_context(hud);
  print_message(message_stream::standard_error, "hud: failed to set a draw context");
  return false;
}

// Deletes whatever was created, so it also serves a half-finished bind. The handles are emptied as
// they are deleted and the pointers cleared last, which makes a second call do nothing.
void hud_unbind_draw_context(hud_state& hud) {
  if (!hud.draw_pipe) return;
  hud.font_view = nullptr;
  for (fs_handle* shader : {&hud.fs_color, &hud.fs_text})
    if (*shader) hud.draw_cso->delete_shader(VORL_SHADER_FRAGMENT, std::exchange(*shader, {}));
  for (vs_handle* shader : {&hud.vs_color, &hud.vs_text})
    if (*shader) hud.draw_cso->delete_shader(VORL_SHADER_VERTEX, std::exchange(*shader, {}));
  for (hud_vertex_stream* stream : {&hud.backgrounds, &hud.lines, &hud.text}) stream->drop_buffer();
  hud.draw_pipe = nullptr;
  hud.draw_cso = nullptr;
}

// Starts a new set of streams, samples each graph and writes the geometry for one frame. Buffers
// left from a frame that was not drawn are dropped first.
void hud_collect_frame(hud_state& hud, pipe_context& pipe) {
  const std::array<std::pair<hud_vertex_stream*, unsigned>, 3> streams = {
      {{&hud.backgrounds, background_capacity}, {&hud.lines, line_capacity}, {&hud.text, text_capacity}}};
  uint32_t total = 0;
  for (const auto& [stream, capacity] : streams) {
    stream->drop_buffer();
    stream->capacity = capacity;
    total += stream->size();
  }
  // One allocation serves all three streams, each taking a consecutive part and its own reference.
  // If it fails, the streams stay empty, so nothing is drawn from them and no graph is sampled.
  upload_piece piece = pipe.stream_uploader->alloc(total, upload_alignment);
  if (!piece) return;
  uint32_t offset = 0;
  for (const auto& [stream, capacity] : streams) {
    stream->vertices = reinterpret_cast<float*>(piece.pointer + offset);
    stream->binding = {.buffer_offset = piece.offset + offset, .buffer = {.resource = piece.buffer}};
    offset += stream->size();
  }

  hud_batch_update(hud.batch.get(), pipe);
  for (const auto& pane : hud.panes) {
    // Sampling precedes the geometry, so labels and grid show this frame's values and scale.
    // Sorting must also come before it, because a graph's place in the pane decides its legend
    // row.
    for (const auto& graph : pane->graphs) graph->source->sample(*graph, pipe);
    if (pane->sort) hud_pane_sort_pass(*pane);
    if (hud.simple)
      add_simple_pane(hud, *pane);
    else
      add_full_pane(hud, *pane);
  }
  pipe.stream_uploader->unmap();
}

void hud_begin_frame_queries(hud_state& hud, pipe_context& pipe) {
  hud_batch_begin(hud.batch.get(), pipe);
  for (const auto& pane : hud.panes)
    for (const auto& graph : pane->graphs) graph->source->begin(pipe);
}

void hud_draw(hud_state& hud, pipe_resource& texture) {
  cso_binding_context& cso = *hud.draw_cso;
  pipe_context& pipe = *hud.draw_pipe;
  const hud_settings& settings = hud_global_settings();
  const float width = float(texture.width0), height = float(texture.height0);
  hud.fb_width = texture.width0, hud.fb_height = texture.height0;

  // Rotation is given in degrees, and the four numbers are the matrix rows (cos, -sin) and (sin,
  // cos) in the order the vertex shader multiplies them.
  const float angle = float(settings.rotation) * std::numbers::pi_v<float> / 180;
  const float c = std::cos(angle), s = std::sin(angle);
  hud_vs_constants& constants = hud.constants;
  constants.rotation[0] = c, constants.rotation[1] = -s, constants.rotation[2] = s, constants.rotation[3] = c;
  // At 90 or 270 degrees the HUD's x axis runs along the texture's height, so the factors change
  // places: on a 1920x1080 texture, x is then divided by 1080.
  const bool sideways = settings.rotation % 180 == 90;
  constants.two_div_fb_width = 2 / (sideways ? height : width);
  constants.two_div_fb_height = 2 / (sideways ? width : height);

  pipe_format format = texture.format;
  // Rendering through an sRGB view makes the hardware encode the shader's colours on writing and
  // blend them in linear space.
  if (hud.srgb_capable && format_to_srgb(format) != PIPE_FORMAT_NONE) format = format_to_srgb(format);
  const auto surface = ref<pipe_surface>::adopt(pipe.create_surface(&pipe, &texture, util_surface_template(format)));
  if (!surface) return;
  {
    // The inner block ends this object's life before the state tracker's callback runs below.
    const cso_saved_state saved(cso, saved_state);
    pipe_framebuffer_state framebuffer = {
        .width = uint16_t(texture.width0), .height = uint16_t(texture.height0), .layers = 1, .nr_cbufs = 1};
    framebuffer.cbufs[0] = surface;
    cso.bind_framebuffer(framebuffer);
    cso.bind_sample_mask(~0u);
    cso.bind_min_samples(1);
    cso.bind_depth_stencil_alpha(hud.depth_stencil_alpha);
    cso.bind_rasterizer(hud.rasterizer);
    pipe_viewport_state viewport;
    // Clip space -1 to 1 becomes 0 to size. The y scale is positive, so y = 0 in HUD pixels lands
    // on row 0 of the texture.
    viewport.scale[0] = width / 2, viewport.scale[1] = height / 2;
    viewport.translate[0] = width / 2, viewport.translate[1] = height / 2;
    cso.bind_viewport(viewport);
    // The application's stream outputs, tessellation, geometry shader and render condition would
    // otherwise apply to the HUD's draws too, so they are all unbound.
    cso.bind_stream_outputs({}, {}, VORL_PRIM_POINTS);
    cso.bind_shader(VORL_SHADER_TESS_CTRL, {});
    cso.bind_shader(VORL_SHADER_TESS_EVAL, {});
    cso.bind_shader(VORL_SHADER_GEOMETRY, {});
    cso.bind_shader(VORL_SHADER_VERTEX, hud.vs_color);
    cso.bind_vertex_elements(hud.color_layout);
    cso.bind_render_condition(nullptr, false, {});
    pipe_sampler_view* view = hud.font_view.get();
    pipe.set_sampler_views(&pipe, VORL_SHADER_FRAGMENT, 0, {&view, 1}, 0);
    const pipe_sampler_state* sampler = &hud.font_sampler;
    cso.bind_sampler_states(VORL_SHADER_FRAGMENT, {&sampler, 1});
    cso.bind_blend(hud.alpha_blend);
    cso.bind_shader(VORL_SHADER_FRAGMENT, hud.fs_color);

    // Black at the chosen opacity darkens what lies behind panes and text. The text pass keeps
    // these constants, since it needs the same transform and its shaders ignore the colour.
    set_constants(hud, {0, 0, 0, settings.opacity}, 0, 0, 1);
    draw_stream(hud, hud.backgrounds, VORL_PRIM_QUADS);

    if (hud.text.count) {
      cso.bind_shader(VORL_SHADER_VERTEX, hud.vs_text);
      cso.bind_vertex_elements(hud.text_layout);
      cso.bind_shader(VORL_SHADER_FRAGMENT, hud.fs_text);
      draw_stream(hud, hud.text, VORL_PRIM_QUADS);
      cso.bind_shader(VORL_SHADER_VERTEX, hud.vs_color);
      cso.bind_vertex_elements(hud.color_layout);
    } else {
      hud.text.drop_buffer();
    }

    if (!hud.simple) {
      // The frame and grid are plain opaque white, so blending is off for them; it returns for the
      // curves because smoothed lines carry their coverage in alpha.
      cso.bind_blend(hud.no_blend);
      set_constants(hud, {1, 1, 1, 1}, 0, 0, 1);
      // The text pass leaves its own fragment shader bound, so the colour shader has to be set
      // again.
      cso.bind_shader(VORL_SHADER_FRAGMENT, hud.fs_color);
      draw_stream(hud, hud.lines, VORL_PRIM_LINES);
      cso.bind_blend(hud.alpha_blend);
      cso.bind_rasterizer(hud.rasterizer_aa_lines);
      for (const auto& pane : hud.panes) draw_pane_graphs(hud, *pane);
    } else {
      hud.lines.drop_buffer();
    }
  }
  if (hud.invalidate) hud.invalidate(hud.st, disturbed_bindings);
}

// Collects when the given context is the recording one and draws when it is the drawing one; with
// no CSO context, it does both for whichever are set. A hidden HUD still collects, so its graphs
// stay current.
void hud_draw_frame(hud_state* hud, cso_binding_context* cso, pipe_resource* texture) {
  if (!hud) return;
  std::lock_guard lock(hud->mutex);
  pipe_context* pipe = cso ? &cso->pipe : nullptr;
  pipe_context* record = hud->record_pipe;
  const bool records = record && (!pipe || pipe == record);
  if (records) hud_collect_frame(*hud, *record);
  if (hud->draw_cso && (!cso || cso == hud->draw_cso) && texture && hud_global_settings().visible) {
    hud_draw(*hud, *texture);
  }
  // Starts the next frame's queries after the HUD has been drawn, so its own draws stay out of the
  // numbers it shows.
  if (records) hud_begin_frame_queries(*hud, *record);
}

void hud_collect_only(hud_state* hud, pipe_context* pipe) {
  if (!hud || !pipe) return;
  std::lock_guard lock(hud->mutex);
  // A context that also draws is served by hud_draw_frame, so it is skipped here; otherwise its
  // frame would be collected twice.
  if (pipe == hud->draw_pipe || pipe != hud->record_pipe) return;
  hud_collect_frame(*hud, *pipe);
  hud_begin_frame_queries(*hud, *pipe);
}

}  // namespace brelind
