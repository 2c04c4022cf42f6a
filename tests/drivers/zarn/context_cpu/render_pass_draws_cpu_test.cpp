// Draws of a real zarn context on the CPU device, under dynamic rendering and with that extension hidden, so that
// pipelines are made against render-pass objects; the pixels are read back and compared with a plain CPU model, and
// the validation layer must print nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <vector>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/types/primitive.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/render/render_pass.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/zarn.h"
#include "pipe/interface/draw.h"
#include "pipe/interface/flags.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"

namespace brelind {
namespace {

constexpr char validation_log[] = "zarn_render_pass_draws_validation.log";
constexpr int side = 16;

using rgba8 = std::array<uint8_t, 4>;

// Each test runs twice, with the parameter true for dynamic rendering and false for render-pass
// objects. A test picks an image with target(), places a rectangle with viewport(), calls clear()
// and draw(), and gets the pixels from read(). The vertex shader and the fixed state stay bound
// throughout; only the fragment shader changes from draw to draw.
class zarn_render_pass_draws : public testing::TestWithParam<bool> {
 protected:
  bool dynamic_rendering() const { return GetParam(); }

  void SetUp() override {
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    // Set before the screen is created, as is the validation log, so that both are in place when
    // the driver starts up.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    log_validation_to(validation_log);
    screen_ = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen_, nullptr);
    // Hidden before the context is made, so that the context never sees the extension. The screen
    // belongs to this one test, so the change does not reach the next.
    if (!dynamic_rendering()) screen_->info.have_KHR_dynamic_rendering = false;
    ctx_ = create_test_context(screen_);
    ASSERT_NE(ctx_, nullptr);

    pipe_rasterizer_state rast{};
    rast.line_width = 1;
    rast.depth_clip_near = rast.depth_clip_far = true;
    rast.half_pixel_center = true;
    rast.cull_face = PIPE_FACE_NONE;
    rasterizer_ = ctx_->create_rasterizer_state(ctx_, rast);
    ctx_->bind_rasterizer_state(ctx_, rasterizer_);
    pipe_depth_stencil_alpha_state dsa{};
    dsa_ = ctx_->create_depth_stencil_alpha_state(ctx_, dsa);
    ctx_->bind_depth_stencil_alpha_state(ctx_, dsa_);
    pipe_blend_state blend{};
    // A zeroed blend state masks out every channel, and the draws would write nothing. Blending
    // itself stays off, so a colour with alpha 128 replaces what lies under it.
    blend.rt[0].colormask = PIPE_MASK_RGBA;
    blend_ = ctx_->create_blend_state(ctx_, blend);
    ctx_->bind_blend_state(ctx_, blend_);
    ctx_->bind_vs_state(ctx_, vs_handle::of(covering_triangle()));
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped or failed half-way, hence the checks for null here and
    // below.
    if (ctx_) {
      unbind_draw_state(ctx_);
      ctx_->delete_rasterizer_state(ctx_, rasterizer_);
      ctx_->delete_depth_stencil_alpha_state(ctx_, dsa_);
      ctx_->delete_blend_state(ctx_, blend_);
      // The framebuffer lets go of its surfaces before the list does, so that the last references
      // are dropped while the context that made them is alive.
      ctx_->set_framebuffer_state(ctx_, {});
      surfaces_.clear();
      zarn_flush_and_wait_idle(ctx_);
      // Only after the wait, since submitted batches may still be running these shaders.
      for (zarn_shader* zs : shaders_) zarn_shader_release(screen_, zs);
      resources_.clear();
      destroy_test_context(ctx_);
    }
    if (screen_) screen_->destroy(screen_);
    // Read once the screen is gone, so that complaints about its destruction count as well.
    if (!IsSkipped()) EXPECT_EQ(validation_log_text(validation_log), "");
  }

  zarn_shader* finish(nir_builder& b) {
    zarn_shader* zs = create_test_shader(screen_, b.shader);
    shaders_.push_back(zs);
    return zs;
  }
  // A triangle that covers the whole viewport: vertices 0, 1, 2 at (-1, -1), (3, -1) and (-1, 3).
  zarn_shader* covering_triangle() {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &screen_->nir_options);
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, int(VARYING_SLOT_POS), glsl_vec4_type, "position");
    nir_def* id = b.load_vertex_id();
    // Maps a bit to 4 * bit - 1, that is 0 to -1 and 1 to 3. Vertex 1 has the low bit set and
    // gives (3, -1); vertex 2 has the next one and gives (-1, 3). The position comes from the
    // vertex index alone, so no vertex buffer is needed.
    const auto corner = [&](nir_def* bit) { return b.fadd(b.fmul(b.u2f(bit, 32), b.imm_float(4)), b.imm_float(-1)); };
    b.store(out, b.vec({corner(b.iand_imm(id, 1)), corner(b.ushr_imm(id, 1)), b.imm_float(0), b.imm_float(1)}));
    return finish(b);
  }
  zarn_shader* constant_colour(rgba8 colour) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &screen_->nir_options);
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, int(FRAG_RESULT_DATA0), glsl_vec4_type, "colour");
    // Dividing by 255 gives the value that an 8-bit UNORM channel stores as the same byte, which
    // lets the tests compare texels exactly.
    b.store(out, b.imm_fvec({colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0, colour[3] / 255.0}));
    return finish(b);
  }

  pipe_resource* image() {
    pipe_resource templ =
        image_template(PIPE_FORMAT_R8G8B8A8_UNORM, side, side, PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW);
    pipe_resource* created = screen_->resource_create(screen_, templ);
    EXPECT_NE(created, nullptr);
    // The list owns the image; callers get a plain pointer that is good until TearDown.
    resources_.push_back(ref<pipe_resource>::adopt(created));
    return created;
  }
  void target(pipe_resource* resource) {
    pipe_surface templ = surface_template(resource->format);
    pipe_surface* surface = ctx_->create_surface(ctx_, resource, templ);
    // A failed assertion leaves only this function, not the test that called it.
    ASSERT_NE(surface, nullptr);
    surfaces_.push_back(ref<pipe_surface>::adopt(surface));
    pipe_framebuffer_state fb{};
    fb.width = fb.height = side;
    fb.layers = 1;
    fb.nr_cbufs = 1;
    fb.cbufs[0].reset(surface);
    ctx_->set_framebuffer_state(ctx_, fb);
  }
  // The viewport and scissor of a rectangle of the target, in pixels.
  void viewport(int x0, int y0, int x1, int y1) {
    pipe_viewport_state vp{};
    // Clip coordinates -1 to 1 land on the rectangle's edges: for (0, 8, 16, 16) the y scale is 4
    // and the offset 12, giving 8 and 16. The triangle reaches beyond that, and clipping to the
    // view volume keeps it inside the rectangle.
    vp.scale[0] = float(x1 - x0) / 2;
    vp.scale[1] = float(y1 - y0) / 2;
    vp.translate[0] = float(x0 + x1) / 2;
    vp.translate[1] = float(y0 + y1) / 2;
    vp.scale[2] = vp.translate[2] = 0.5f;
    ctx_->set_viewport_states(ctx_, 0, std::span(&vp, 1));
  }
  void draw(zarn_shader* fs) {
    // The shader stays bound afterwards, so the context's current program is that of the latest
    // draw, which pipelines() relies on.
    ctx_->bind_fs_state(ctx_, fs_handle::of(fs));
    pipe_draw_info info{};
    info.mode = VORL_PRIM_TRIANGLES;
    info.instance_count = 1;
    const pipe_draw_start_count_bias range{0, 3, 0};
    ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, std::span(&range, 1));
  }
  void clear(rgba8 colour) {
    const color_union value{.f = {colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f}};
    ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, value, 0.0, 0);
  }
  std::vector<rgba8> read(pipe_resource* resource) {
    ctx_->flush(ctx_, nullptr, 0);
    std::vector<rgba8> texels(side * side);
    pipe_transfer* transfer = nullptr;
    const auto* bytes = static_cast<const uint8_t*>(
        ctx_->texture_map(ctx_, resource, 0, PIPE_MAP_READ, box_3d(0, 0, 0, side, side, 1), &transfer));
    EXPECT_NE(bytes, nullptr);
    // The texels are still zero here, so the comparison that follows fails instead of reading
    // through null.
    if (!bytes) return texels;
    // Copied row by row, because the mapping's stride may be larger than the 64 bytes of a row.
    for (int y = 0; y < side; y++) std::memcpy(&texels[size_t(y * side)], bytes + y * transfer->stride, side * 4);
    ctx_->texture_unmap(ctx_, transfer);
    return texels;
  }
  // How many pipelines the current program holds for render-pass objects and for dynamic rendering.
  size_t pipelines(bool render_pass) const {
    // Counts for the current program only, which must not be null; pipelines of programs used by
    // earlier draws are not included.
    size_t count = 0;
    for (const auto& table : ctx_->shaders.curr_program->pipelines[render_pass]) count += table.size();
    return count;
  }

  zarn_screen* screen_ = nullptr;
  zarn_context* ctx_ = nullptr;
  rasterizer_handle rasterizer_;
  depth_stencil_alpha_handle dsa_;
  blend_handle blend_;
  std::vector<zarn_shader*> shaders_;
  std::vector<ref<pipe_resource>> resources_;  // what the test made, released before its context goes
  std::vector<ref<pipe_surface>> surfaces_;
};

// Overlapping rectangles in two colours over a clear: the last draw wins where they overlap.
TEST_P(zarn_render_pass_draws, rectangles_over_a_clear_agree_with_the_model) {
  constexpr rgba8 blue{0, 0, 255, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 128};
  zarn_shader* reds = constant_colour(red);
  zarn_shader* greens = constant_colour(green);
  pipe_resource* colour = image();
  target(colour);
  clear(blue);
  viewport(0, 0, side / 2, side);
  draw(reds);
  viewport(0, side / 2, side, side);
  draw(greens);
  ASSERT_NE(ctx_->shaders.curr_program, nullptr);
  // The two colours are separate shaders and so separate programs. The current one belongs to the
  // green draw and has made one pipeline, in the table of the mode under test, with the other
  // table empty.
  EXPECT_EQ(pipelines(true), dynamic_rendering() ? 0u : 1u);
  EXPECT_EQ(pipelines(false), dynamic_rendering() ? 1u : 0u);

  const std::vector<rgba8> drawn = read(colour);
  int wrong = 0;
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      // Tested in reverse order of drawing: (3, 12) lies in both rectangles and is green, (3, 2)
      // is red, and (12, 2) keeps the blue of the clear.
      const rgba8 expected = y >= side / 2 ? green : x < side / 2 ? red : blue;
      wrong += drawn[size_t(y * side + x)] != expected;
    }
  EXPECT_EQ(wrong, 0);
}

// Two passes that differ only in how they load an attachment without contents (not at all, or by a clear) are
// compatible: one pipeline serves both.
TEST_P(zarn_render_pass_draws, compatible_render_passes_share_a_pipeline) {
  if (dynamic_rendering()) GTEST_SKIP() << "only render-pass objects have compatible passes";
  constexpr rgba8 white{255, 255, 255, 255}, black{0, 0, 0, 255};
  zarn_shader* whites = constant_colour(white);
  viewport(0, 0, side / 2, side);
  pipe_resource* unloaded = image();
  // This image is new and not cleared, so its pass has no contents to load; the draw covers only
  // the left half, and the right half stays undefined.
  target(unloaded);
  draw(whites);
  const std::vector<rgba8> first = read(unloaded);
  pipe_resource* cleared = image();
  target(cleared);
  clear(black);
  draw(whites);
  const std::vector<rgba8> second = read(cleared);
  // Two passes in the cache show that the load operations did differ; without that, the single
  // pipeline below would prove nothing.
  EXPECT_EQ(ctx_->targets.render_pass_cache->passes.size(), 2u);
  EXPECT_EQ(pipelines(true), 1u);
  EXPECT_EQ(first[0], white);
  EXPECT_EQ(second[0], white);
  // Texel (15, 0) is outside the viewport and shows the clear. The first image has no such check,
  // as nothing wrote that texel there.
  EXPECT_EQ(second[side - 1], black);
}

INSTANTIATE_TEST_SUITE_P(both, zarn_render_pass_draws, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? "dynamic_rendering" : "render_passes";
});

}  // namespace
}  // namespace brelind
