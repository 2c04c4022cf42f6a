/*
 * Brings up a driver on a winsys without windows and lets a test draw with few calls. The
 * constructor makes the screen, context, targets and default shaders; a test then edits the public
 * blend, tests and rasterizer fields and calls a draw method. Each draw goes through bind(), which
 * converts pixel positions to clip space, uploads the vertices and binds those three fields as
 * they are at that moment. Results come back by mapping a texture or buffer.
 */
#include "support/pipe/driver_rig.h"

#include <gtest/gtest.h>

#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/tile.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/auxiliary/vertex_buffers/vertex_buffer_translator.h"
#include "support/pipe/no_window_system.h"
#include "support/tgsi/assembled.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr uint32_t constant_alignment = 256;  // enough for every device

// For a driver that takes the point size only from the shader: the passthrough, with the size from constant 0.
constexpr char vertex_shader_with_point_size[] = R"(VERT
DCL IN[0]
DCL IN[1]
DCL OUT[0], POSITION
DCL OUT[1], GENERIC[0]
DCL OUT[2], PSIZE
DCL CONST[0][0]
MOV OUT[0], IN[0]
MOV OUT[1], IN[1]
MOV OUT[2], CONST[0][0].xxxx
END
)";

}  // namespace

driver_rig::driver_rig(screen_creator create_screen, unsigned width, unsigned height)
    : winsys_(create_no_window_system()) {
  screen = create_screen(*winsys_);
  pipe = screen->context_create(screen, nullptr, 0);
  cso.emplace(*pipe);
  color = texture(PIPE_FORMAT_R32G32B32A32_FLOAT, width, height);
  depth_stencil = texture(PIPE_FORMAT_Z24_UNORM_S8_UINT, width, height);
  const auto surface = [&](pipe_resource& texture) {
    return ref<pipe_surface>::adopt(pipe->create_surface(pipe, &texture, util_surface_template(texture.format)));
  };
  cso->bind_framebuffer({uint16_t(width),
                         uint16_t(height),
                         1,
                         0,
                         1,
                         0,
                         {ref(surface(*color).get())},
                         ref(surface(*depth_stencil).get())});
  cso->bind_viewport_dims(width, height, false);
  pipe->set_sample_mask(pipe, ~0u);
  // Clears what is bound, so it has to follow bind_framebuffer: colour 0, depth 1 and stencil 0.
  pipe->clear(pipe, PIPE_CLEAR_COLOR0 | PIPE_CLEAR_DEPTHSTENCIL, nullptr, {}, 1, 0);

  constexpr simple_varying outputs[] = {{TGSI_SEMANTIC_POSITION}, {TGSI_SEMANTIC_GENERIC}};
  writes_point_size_ = screen->caps.point_size == PIPE_POINT_SIZE_SHADER_ALWAYS;
  vertex_shader_ = writes_point_size_ ? create_shader_from_tokens(*pipe, pipe->create_vs_state,
                                                                  tgsi_assembled(vertex_shader_with_point_size))
                                      : simple_vs_passthrough(*pipe, outputs);
  cso->bind_shader(VORL_SHADER_VERTEX, vertex_shader_);
  cso->bind_shader(VORL_SHADER_FRAGMENT, fragment_shader_ = simple_fs_passthrough(*pipe, TGSI_SEMANTIC_GENERIC,
                                                                                  TGSI_INTERPOLATE_PERSPECTIVE, false));
  // Bound once here; bind() replaces only the buffer, so its records must keep this layout.
  cso->bind_vertex_elements(rig_vertex_elements);
}

// The shaders are deleted through cso, and cso works on the context, so both go before pipe. The
// textures are released by hand because members are destroyed after this body, when the screen is
// gone. winsys_ is a member and so outlasts the screen. References that a test holds to the rig's
// resources must be dropped before this runs.
driver_rig::~driver_rig() {
  cso->delete_shader(VORL_SHADER_VERTEX, vertex_shader_);
  cso->delete_shader(VORL_SHADER_FRAGMENT, fragment_shader_);
  cso.reset();
  pipe->destroy(pipe);
  color = depth_stencil = nullptr;
  screen->destroy(screen);
}

// `levels` counts from 1: 3 gives a last_level of 2, while 0 would wrap to 255. The bind flags
// allow both sampling and rendering, so a test can draw to a texture and then sample it.
ref<pipe_resource> driver_rig::texture(pipe_format format, unsigned width, unsigned height, unsigned layers,
                                       unsigned levels) const {
  const uint32_t as_target = format_is_depth_or_stencil(format) ? PIPE_BIND_DEPTH_STENCIL : PIPE_BIND_RENDER_TARGET;
  return ref<pipe_resource>::adopt(
      screen->resource_create(screen, {.target = layers > 1 ? PIPE_TEXTURE_2D_ARRAY : PIPE_TEXTURE_2D,
                                       .format = format,
                                       .width0 = width,
                                       .height0 = uint16_t(height),
                                       .depth0 = 1,
                                       .array_size = uint16_t(layers),
                                       .last_level = uint8_t(levels - 1),
                                       .bind = PIPE_BIND_SAMPLER_VIEW | as_target}));
}

ref<pipe_resource> driver_rig::buffer(uint32_t size) const {
  return ref<pipe_resource>::adopt(screen->resource_create(screen, {.target = PIPE_BUFFER,
                                                                    .format = PIPE_FORMAT_R8_UNORM,
                                                                    .width0 = size,
                                                                    .height0 = 1,
                                                                    .depth0 = 1,
                                                                    .array_size = 1}));
}

// Rows are taken as tightly packed. Level 1 of a 16 by 16 RGBA32F texture is 8 by 8, so the stride
// is 8 * 16 = 128 bytes and a layer 1024.
void driver_rig::write(pipe_resource& texture, const void* texels, unsigned level) const {
  const pipe_box box = util_level_box(texture, level);
  const size_t stride = format_stride(texture.format, box.width);
  pipe->texture_subdata(pipe, &texture, level, 0, box, texels, stride, stride * box.height);
}

std::vector<vec4> driver_rig::read(pipe_resource& texture, unsigned layer) const {
  std::vector<vec4> texels(texture.width0 * texture.height0);
  // Level 0 only. The mapping has to last until the texels are converted. They come out row by
  // row, so (x, y) is at y * width0 + x, as pixel() expects.
  const scoped_mapping mapping(*pipe, texture, 0, PIPE_MAP_READ, box_2d(0, 0, texture.width0, texture.height0, layer));
  tile_read_rgba(mapping.transfer(), mapping.data(), {0, 0, texture.width0, texture.height0}, texture.format,
                 texels.data());
  return texels;
}

uint32_t driver_rig::word(pipe_resource& buffer, unsigned index) const {
  constexpr unsigned size = sizeof(uint32_t);
  // Index 3 maps bytes 12 to 15. The temporary mapping lives to the end of the full expression, so
  // the load happens while the buffer is mapped.
  return load_unaligned<uint32_t>(scoped_mapping(*pipe, buffer, 0, PIPE_MAP_READ, box_1d(size * index, size)).data());
}

void driver_rig::render_to(ref<pipe_resource> texture) {
  const auto surface =
      ref<pipe_surface>::adopt(pipe->create_surface(pipe, texture.get(), util_surface_template(texture->format)));
  cso->bind_framebuffer({surface->width, surface->height, 1, 0, 1, 0, {surface}});
  // bind(), fill() and pixel() work from color, so it changes with the framebuffer. The move comes
  // last because the surface is made from `texture`.
  color = std::move(texture);
}

std::string rig_sampling_shader(std::string_view interpolation, std::string_view lookup) {
  std::string text = "FRAG\nDCL IN[0], GENERIC[0], ";
  text += interpolation;
  text += "\nDCL OUT[0], COLOR[0]\nDCL SAMP[0]\nDCL SVIEW[0], 2D, FLOAT\n";
  text += lookup;
  text += " OUT[0], IN[0], SAMP[0], 2D\nEND\n";
  return text;
}

void driver_rig::use_fragment_shader(std::string_view text) {
  // Must come before the handle is overwritten, or the old shader could no longer be deleted.
  cso->delete_shader(VORL_SHADER_FRAGMENT, fragment_shader_);
  cso->bind_shader(VORL_SHADER_FRAGMENT,
                   fragment_shader_ = create_shader_from_tokens(*pipe, pipe->create_fs_state, tgsi_assembled(text)));
}

compute_handle driver_rig::create_compute_shader(std::string_view text, unsigned static_shared_mem) const {
  // The tokens end with this function, so the driver must not keep the pointer.
  const tgsi_tokens tokens = tgsi_assembled(text);
  return pipe->create_compute_state(
      pipe, {.ir_type = PIPE_SHADER_IR_TGSI, .tokens = tokens.data(), .static_shared_mem = static_shared_mem});
}

void driver_rig::bind(std::span<const rig_vertex> vertices) {
  std::vector<rig_vertex> clip(vertices.begin(), vertices.end());
  for (rig_vertex& vertex : clip) {
    const auto [x, y, z, w] = vertex.position;
    // The viewport and the division by w undo this. On a target 16 wide, x = 4 gives 2 * 4 / 16 -
    // 1 = -0.5; with a w of 2 that is stored as -1, and the division returns -0.5. Depth 0.5
    // becomes 0.
    vertex.position = {(2 * x / color->width0 - 1) * w, (2 * y / color->height0 - 1) * w, (2 * z - 1) * w, w};
  }
  upload_piece piece = pipe->stream_uploader->upload(clip.data(), std::span(clip).size_bytes(), alignof(rig_vertex));
  pipe->stream_uploader->unmap();
  cso->bind_vertex_buffers(std::array{pipe_vertex_buffer{false, piece.offset, {std::move(piece.buffer)}}});
  // Bound anew each time, so a changed field takes effect at the next bind() or draw.
  cso->bind_blend(blend);
  cso->bind_depth_stencil_alpha(tests);
  cso->bind_rasterizer(rasterizer);
  // The shader takes its size from x of constant 0, so rasterizer.point_size is copied there. This
  // replaces whatever a test has bound to vertex constant buffer 0.
  if (writes_point_size_) {
    const vec4 size = {rasterizer.point_size, 0, 0, 0};
    upload_piece constants = pipe->const_uploader->upload(size.data(), sizeof size, constant_alignment);
    pipe->const_uploader->unmap();
    pipe->set_constant_buffer(
        pipe, VORL_SHADER_VERTEX, 0,
        {.buffer = std::move(constants.buffer), .buffer_offset = constants.offset, .buffer_size = sizeof size});
  }
}

void driver_rig::draw(vorl_prim mode, std::span<const rig_vertex> vertices) {
  bind(vertices);
  cso->draw_vertices(mode, 0, vertices.size());
}

void driver_rig::draw(vorl_prim mode, std::span<const rig_vertex> vertices,
                      std::span<const pipe_draw_start_count_bias> ranges) {
  // The vertices are uploaded once, and a range's start counts from the first of them.
  bind(vertices);
  submit({.mode = mode, .instance_count = 1}, ranges);
}

void driver_rig::draw_indexed(vorl_prim mode, std::span<const rig_vertex> vertices, std::span<const uint16_t> indices) {
  bind(vertices);
  const pipe_draw_start_count_bias range = {0, uint32_t(indices.size())};
  // The indices are not uploaded here; the draw gets a pointer to the caller's array, which must
  // stay in place for the call.
  submit({.mode = mode,
          .index_size = sizeof(uint16_t),
          .has_user_indices = true,
          .instance_count = 1,
          .index = {.user = indices.data()}},
         std::span(&range, 1));
}

// Through the vertex-buffer translation that holds the bound buffers, where the context has one.
void driver_rig::submit(const pipe_draw_info& info, std::span<const pipe_draw_start_count_bias> ranges) {
  if (pipe->vbuf)
    pipe->vbuf->draw(info, 0, nullptr, ranges);
  else
    pipe->draw_vbo(pipe, info, 0, nullptr, ranges);
}

// Two triangles that cover the target, drawn with the current fields and fragment shader, so
// blending and depth tests apply, unlike with a clear.
void driver_rig::fill(vec4 value, float depth) {
  const float width = color->width0, height = color->height0;
  const rig_vertex corners[] = {{{0, 0, depth, 1}, value},
                                {{width, 0, depth, 1}, value},
                                {{0, height, depth, 1}, value},
                                {{width, height, depth, 1}, value}};
  draw(VORL_PRIM_TRIANGLE_STRIP, corners);
}

void expect_window_system_bindings(pipe_screen& screen, uint32_t& asked_bindings,
                                   std::span<const window_binding_case> cases) {
  for (const window_binding_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", bind 0x" << std::hex << c.bind);
    // If this is still 0 after the query, the window system was not asked; a case that asks must
    // pass on exactly its own bind.
    asked_bindings = 0;
    EXPECT_EQ(screen.is_format_supported(&screen, c.format, PIPE_TEXTURE_2D, 1, 1, c.bind), c.supported);
    EXPECT_EQ(asked_bindings, c.asks ? c.bind : 0u);
  }
}

}  // namespace brelind
