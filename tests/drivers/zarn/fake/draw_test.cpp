#include <gtest/gtest.h>

#include "compiler/nir/core/builder.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/shader/shader.h"
#include "fake_screen.h"
#include "pipe/interface/draw.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "support/zarn/test_context.h"

namespace brelind {
namespace {

// Draws recorded on the fake device, which draws nothing: with a geometry stage, which the CPU device lacks.
class zarn_fake_draws : public zarn_fake_screen {
 protected:
  void SetUp() override {
    prepare_device_ = [this](fake_device& device) {
      device.features.geometryShader = VK_TRUE;
      device.features.sampleRateShading = sample_shading_;  // which the line emulations need
    };
    // With the extension, GL's last-vertex convention needs no generated geometry stage.
    std::vector<std::string> extensions{"VK_KHR_dynamic_rendering"};
    if (provoking_extension_) extensions.push_back("VK_EXT_provoking_vertex");
    make_screen(ZARN_DEBUG_FLUSHSYNC | ZARN_DEBUG_NOBGC, extensions, false, [](VkBaseOutStructure& next) {
      if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT)
        reinterpret_cast<VkPhysicalDeviceProvokingVertexFeaturesEXT&>(next).provokingVertexLast = VK_TRUE;
    });
    ctx_ = create_test_context(screen_);
    ASSERT_NE(ctx_, nullptr);
    ctx_->bind_vs_state(ctx_, vs_handle::of(make(VORL_SHADER_VERTEX)));
    ctx_->bind_fs_state(ctx_, fs_handle::of(make(VORL_SHADER_FRAGMENT)));
  }
  void TearDown() override {
    if (ctx_) {
      ctx_->bind_vs_state(ctx_, nullptr);
      ctx_->bind_gs_state(ctx_, nullptr);
      ctx_->bind_fs_state(ctx_, nullptr);
      ctx_->bind_rasterizer_state(ctx_, nullptr);
      for (rasterizer_handle r : rasterizers_) ctx_->delete_rasterizer_state(ctx_, r);
      zarn_flush_and_wait_idle(ctx_);
      for (zarn_shader* zs : shaders_) zarn_shader_release(screen_, zs);
    }
    zarn_fake_screen::TearDown();
  }
  zarn_shader* keep(zarn_shader* zs) {
    shaders_.push_back(zs);
    return zs;
  }
  zarn_shader* make(gl_shader_stage stage) { return keep(create_test_constant_shader(screen_, stage)); }
  // Passes each triangle on as three vertices of `output`.
  zarn_shader* make_geometry(vorl_prim output) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_GEOMETRY, &screen_->nir_options);
    shader_info& info = b.shader->info;
    info.gs.input_primitive = VORL_PRIM_TRIANGLES;
    info.gs.output_primitive = output;
    info.gs.vertices_out = 3;
    info.gs.invocations = 1;
    info.gs.active_stream_mask = 1;
    nir_variable* in = create_named_variable(b.shader, nir_var_shader_in, int(VARYING_SLOT_POS),
                                             glsl_array_type_get(glsl_vec4_type, 3), "corners");
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, int(VARYING_SLOT_POS), glsl_vec4_type, "position");
    for (unsigned i = 0; i < 3; ++i) {
      b.store(b.deref_var(out), b.load(b.deref_array(b.deref_var(in), i)));
      b.emit_vertex();
    }
    return keep(create_test_shader(screen_, b.shader));
  }
  void draw(vorl_prim mode) {
    pipe_draw_info info{};
    info.mode = mode;
    info.instance_count = 1;
    const pipe_draw_start_count_bias range{0, 3, 0};
    ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, std::span(&range, 1));
  }
  rasterizer_handle outlined_with_offset() {
    pipe_rasterizer_state rast{};
    rast.fill_front = rast.fill_back = PIPE_POLYGON_MODE_LINE;
    rast.offset_line = true;
    rast.offset_units = 2;
    rast.offset_scale = 3;
    rast.line_width = 1;
    rast.depth_clip_near = rast.depth_clip_far = true;
    rast.half_pixel_center = true;
    rasterizers_.push_back(ctx_->create_rasterizer_state(ctx_, rast));
    return rasterizers_.back();
  }

  std::vector<zarn_shader*> shaders_;
  std::vector<rasterizer_handle> rasterizers_;
  bool provoking_extension_ = true;
  VkBool32 sample_shading_ = VK_FALSE;
};

// Depth offset follows the class of the primitives that the last vertex stage puts out: under an outlining
// rasterizer, triangles that a geometry stage turns into line strips take none, those that it keeps triangles take
// the polygon offset, though the rasterizer draws lines in every case and the draw's mode stays the same.
TEST_F(zarn_fake_draws, depth_offset_follows_the_class_that_the_geometry_stage_puts_out) {
  ctx_->bind_rasterizer_state(ctx_, outlined_with_offset());
  zarn_shader* to_lines = make_geometry(VORL_PRIM_LINE_STRIP);
  zarn_shader* to_triangles = make_geometry(VORL_PRIM_TRIANGLE_STRIP);
  const zarn_rasterizer_state& rast = *ctx_->fixed.rasterizer;
  const std::array<float, 3> polygon_offset{rast.offset_units, rast.offset_clamp, rast.offset_scale};
  ASSERT_NE(polygon_offset[0], 0.0f);
  struct {
    zarn_shader* geometry;
    std::array<float, 3> expected;
  } cases[] = {{to_lines, {0, 0, 0}}, {to_triangles, polygon_offset}, {to_lines, {0, 0, 0}}, {nullptr, polygon_offset}};
  for (const auto& c : cases) {
    ctx_->bind_gs_state(ctx_, gs_handle::of(c.geometry));
    fake_vulkan().depth_biases.clear();
    draw(VORL_PRIM_TRIANGLES);
    ASSERT_FALSE(fake_vulkan().depth_biases.empty()) << (&c - cases);
    EXPECT_EQ(fake_vulkan().depth_biases.back(), c.expected) << (&c - cases);
  }
  EXPECT_EQ(fake_vulkan().draws, std::size(cases));
}

// Without the provoking-vertex extension every draw of GL's last-vertex convention goes through a generated
// geometry stage. Polygons drawn as lines or points stay polygons there, so that the device's polygon mode draws
// them with their offset and culling; each draw binds the stage made for its own mode and emulations.
class zarn_fake_draws_without_provoking_vertex : public zarn_fake_draws {
 protected:
  void SetUp() override {
    provoking_extension_ = false;
    sample_shading_ = VK_TRUE;
    zarn_fake_draws::SetUp();
  }
  const zarn_shader* bound_geometry() const { return ctx_->shaders.gfx_stages[ZARN_STAGE_GEOMETRY]; }
};

TEST_F(zarn_fake_draws_without_provoking_vertex, polygons_drawn_as_lines_keep_their_offset) {
  ctx_->bind_rasterizer_state(ctx_, outlined_with_offset());
  const zarn_rasterizer_state& rast = *ctx_->fixed.rasterizer;
  const std::array<float, 3> polygon_offset{rast.offset_units, rast.offset_clamp, rast.offset_scale};
  struct {
    vorl_prim mode;
    vorl_prim put_out;
    std::array<float, 3> expected;
  } cases[] = {
      {VORL_PRIM_TRIANGLES, VORL_PRIM_TRIANGLE_STRIP, polygon_offset},
      {VORL_PRIM_LINE_STRIP, VORL_PRIM_LINE_STRIP, {0, 0, 0}},
      {VORL_PRIM_POINTS, VORL_PRIM_POINTS, {0, 0, 0}},
      {VORL_PRIM_TRIANGLE_STRIP, VORL_PRIM_TRIANGLE_STRIP, polygon_offset},
      {VORL_PRIM_LINES, VORL_PRIM_LINE_STRIP, {0, 0, 0}},
      {VORL_PRIM_TRIANGLES, VORL_PRIM_TRIANGLE_STRIP, polygon_offset},
  };
  for (const auto& c : cases) {
    fake_vulkan().depth_biases.clear();
    draw(c.mode);
    ASSERT_TRUE(ctx_->gfx_pipeline_state.dyn_state3.pv_last);
    const zarn_shader* gs = bound_geometry();
    ASSERT_TRUE(gs && gs->is_generated) << (&c - cases);
    EXPECT_EQ(gs->info.gs.output_primitive, c.put_out) << (&c - cases);
    EXPECT_EQ(ctx_->gfx_pipeline_state.shader_rast_prim, zarn_rasterized_primitive(gs)) << (&c - cases);
    ASSERT_FALSE(fake_vulkan().depth_biases.empty()) << (&c - cases);
    EXPECT_EQ(fake_vulkan().depth_biases.back(), c.expected) << (&c - cases);
  }
  EXPECT_EQ(fake_vulkan().draws, std::size(cases));
}

// The stage made for a line strip without emulations is not the one that draws stippled outlines.
TEST_F(zarn_fake_draws_without_provoking_vertex, stippled_lines_get_a_stage_of_their_own) {
  if (!screen_->driver_workarounds.no_linestipple || screen_->optimal_keys)
    GTEST_SKIP() << "the device stipples lines itself";
  pipe_rasterizer_state rast{};
  rast.line_width = 1;
  rast.depth_clip_near = rast.depth_clip_far = true;
  rast.half_pixel_center = true;
  rasterizers_.push_back(ctx_->create_rasterizer_state(ctx_, rast));
  rast.line_stipple_enable = true;
  rast.line_stipple_pattern = 0x0f0f;
  rasterizers_.push_back(ctx_->create_rasterizer_state(ctx_, rast));
  ctx_->bind_rasterizer_state(ctx_, rasterizers_[0]);
  draw(VORL_PRIM_LINE_STRIP);
  const zarn_shader* plain = bound_geometry();
  ASSERT_NE(plain, nullptr);
  ctx_->bind_rasterizer_state(ctx_, rasterizers_[1]);
  draw(VORL_PRIM_LINE_STRIP);
  const zarn_shader* stippled = bound_geometry();
  ASSERT_NE(stippled, nullptr);
  EXPECT_NE(stippled, plain);
  ctx_->bind_rasterizer_state(ctx_, rasterizers_[0]);
  draw(VORL_PRIM_LINE_STRIP);
  EXPECT_EQ(bound_geometry(), plain);
}

}  // namespace
}  // namespace brelind
