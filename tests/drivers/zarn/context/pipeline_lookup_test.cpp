#include <gtest/gtest.h>

#include "compiler/types/primitive.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "support/zarn/test_context.h"

namespace brelind {

namespace {

constexpr uint8_t gl_triangles = VORL_PRIM_TRIANGLES;
constexpr uint8_t gl_lines = VORL_PRIM_LINES;

// A program of two stages whose modules are only names, drawn through the context's pipeline state.
class zarn_pipeline_lookup : public zarn_fake_screen {
 protected:
  void SetUp() override { start(ZARN_DEBUG_FLUSHSYNC); }
  void start(uint32_t debug) {
    make_screen(debug);
    zarn_init_state_functions(ctx_);
    prog_.stages_present = (1u << ZARN_STAGE_VERTEX) | (1u << ZARN_STAGE_FRAGMENT);
    prog_.layout = zarn_pipeline_layout_create(screen_, nullptr, 0, false, 0);
    prog_.objs[ZARN_STAGE_VERTEX].module = reinterpret_cast<VkShaderModule>(uintptr_t(0x10));
    prog_.objs[ZARN_STAGE_FRAGMENT].module = reinterpret_cast<VkShaderModule>(uintptr_t(0x20));
    target_one_rgba8_attachment(ctx_);
  }
  void TearDown() override {
    finish();
    zarn_fake_screen::TearDown();
  }
  void finish() {
    if (!screen_) return;
    screen_->compile_queue.finish();
    zarn_destroy_gfx_pipelines(screen_, &prog_);
    zarn_destroy_context_libraries(ctx_);
    prog_.libs.reset();
    VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, prog_.layout, nullptr);
    prog_.layout = VK_NULL_HANDLE;
  }
  VkPipeline draw(uint8_t mode = gl_triangles) { return zarn_get_gfx_pipeline(ctx_, &prog_, mode); }
  size_t created() const { return fake_vulkan().pipelines.size(); }
  zarn_blend_state* blend(bool enable) {
    pipe_blend_state templ{};
    templ.rt[0].blend_enable = enable;
    templ.rt[0].colormask = 0xf;
    return driver_cast<zarn_blend_state>(ctx_->create_blend_state(ctx_, templ));
  }
  zarn_gfx_pipeline_cache_entry* only_entry() {
    for (auto& group : prog_.pipelines)
      for (auto& table : group)
        if (!table.empty()) return table.begin()->second.get();
    return nullptr;
  }

  zarn_gfx_program prog_;
};

TEST_F(zarn_pipeline_lookup, an_unchanged_draw_makes_no_pipeline) {
  const VkPipeline first = draw();
  ASSERT_NE(first, VK_NULL_HANDLE);
  EXPECT_EQ(draw(), first);
  EXPECT_EQ(created(), 1u);

  // Baked state: a new cull mode is a new pipeline, and going back finds the first again.
  ctx_->gfx_pipeline_state.dyn_state1.cull_mode = VK_CULL_MODE_BACK_BIT;
  ctx_->gfx_pipeline_state.dirty = true;
  const VkPipeline culled = draw();
  EXPECT_NE(culled, first);
  ctx_->gfx_pipeline_state.dyn_state1.cull_mode = VK_CULL_MODE_NONE;
  ctx_->gfx_pipeline_state.dirty = true;
  EXPECT_EQ(draw(), first);
  EXPECT_EQ(draw(gl_lines), draw(gl_lines));
  EXPECT_EQ(created(), 3u);  // lines are another topology
}

TEST_F(zarn_pipeline_lookup, dynamic_state_makes_no_pipeline) {
  screen_->info.have_EXT_extended_dynamic_state = true;
  const VkPipeline first = draw();
  ctx_->gfx_pipeline_state.dyn_state1.cull_mode = VK_CULL_MODE_BACK_BIT;
  ctx_->gfx_pipeline_state.dyn_state1.front_face = VK_FRONT_FACE_CLOCKWISE;
  ctx_->gfx_pipeline_state.dirty = true;
  EXPECT_EQ(draw(), first);
  EXPECT_EQ(draw(VORL_PRIM_TRIANGLE_STRIP), first);  // a strip is in the triangles' class
  EXPECT_EQ(created(), 1u);
}

// A blend state made after another was deleted never finds the deleted one's pipeline, wherever it is allocated,
// and the entry keeps what its key points at.
TEST_F(zarn_pipeline_lookup, pipelines_are_keyed_by_blend_contents_not_address) {
  zarn_blend_state* blending = blend(true);
  ctx_->bind_blend_state(ctx_, blend_handle::of(blending));
  const VkPipeline first = draw();
  const zarn_blend_state_vk* kept = blending->vk.get();
  ctx_->bind_blend_state(ctx_, nullptr);
  ctx_->delete_blend_state(ctx_, blend_handle::of(blending));
  ASSERT_NE(only_entry(), nullptr);
  EXPECT_EQ(only_entry()->blend_state.get(), kept);
  EXPECT_TRUE(kept->attachments[0].blendEnable);

  zarn_blend_state* opaque = blend(false);
  ctx_->bind_blend_state(ctx_, blend_handle::of(opaque));
  const VkPipeline second = draw();
  EXPECT_NE(second, first);
  EXPECT_EQ(created(), 2u);
  ctx_->bind_blend_state(ctx_, nullptr);
  ctx_->delete_blend_state(ctx_, blend_handle::of(opaque));
}

TEST_F(zarn_pipeline_lookup, equal_depth_stencil_states_share_a_pipeline) {
  pipe_depth_stencil_alpha_state templ{};
  templ.depth_enabled = true;
  templ.depth_func = PIPE_FUNC_LESS;
  const depth_stencil_alpha_handle a = ctx_->create_depth_stencil_alpha_state(ctx_, templ);
  const depth_stencil_alpha_handle b = ctx_->create_depth_stencil_alpha_state(ctx_, templ);
  ctx_->bind_depth_stencil_alpha_state(ctx_, a);
  const VkPipeline first = draw();
  ctx_->bind_depth_stencil_alpha_state(ctx_, b);
  ctx_->delete_depth_stencil_alpha_state(ctx_, a);  // the entry holds its tests
  EXPECT_EQ(draw(), first);
  EXPECT_EQ(created(), 1u);
  ctx_->bind_depth_stencil_alpha_state(ctx_, nullptr);
  ctx_->delete_depth_stencil_alpha_state(ctx_, b);
}

// With the rest of the rasterizer state dynamic, a device that cannot set the stipple enable in the command buffer
// bakes it: enabling stipple then needs another pipeline, and with the dynamic enable it does not.
TEST_F(zarn_pipeline_lookup, a_baked_stipple_enable_is_part_of_the_key) {
  for (const bool dynamic_enable : {false, true}) {
    SCOPED_TRACE(dynamic_enable ? "dynamic stipple enable" : "baked stipple enable");
    finish();
    destroy_screen();
    start(ZARN_DEBUG_FLUSHSYNC);
    zarn_device_info& info = screen_->info;
    info.have_EXT_extended_dynamic_state = info.have_EXT_extended_dynamic_state2 = true;
    info.have_EXT_extended_dynamic_state3 = info.have_EXT_line_rasterization = true;
    info.EXT_extended_dynamic_state3_feats.extendedDynamicState3LineStippleEnable = dynamic_enable;
    info.line_rast_feats.rectangularLines = info.line_rast_feats.stippledRectangularLines = true;
    screen_->driver_workarounds.no_linestipple = false;
    pipe_rasterizer_state templ{};
    templ.line_rectangular = true;
    const rasterizer_handle plain = ctx_->create_rasterizer_state(ctx_, templ);
    templ.line_stipple_enable = true;
    const rasterizer_handle stippled = ctx_->create_rasterizer_state(ctx_, templ);
    ctx_->bind_rasterizer_state(ctx_, plain);
    ctx_->gfx_pipeline_state.rast_prim = ZARN_PRIM_LINES;
    const VkPipeline first = draw(gl_lines);
    ASSERT_NE(first, VK_NULL_HANDLE);
    ctx_->bind_rasterizer_state(ctx_, stippled);
    ASSERT_TRUE(ctx_->gfx_pipeline_state.dyn_state3.line_stipple_enable);
    const VkPipeline with_stipple = draw(gl_lines);
    EXPECT_EQ(with_stipple == first, dynamic_enable);
    EXPECT_EQ(created(), dynamic_enable ? 1u : 2u);
    ctx_->bind_rasterizer_state(ctx_, plain);
    EXPECT_EQ(draw(gl_lines), first);
    ctx_->bind_rasterizer_state(ctx_, nullptr);
    ctx_->delete_rasterizer_state(ctx_, plain);
    ctx_->delete_rasterizer_state(ctx_, stippled);
  }
}

TEST_F(zarn_pipeline_lookup, a_failed_creation_keeps_no_entry) {
  fake_vulkan().results["vkCreateGraphicsPipelines"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  EXPECT_EQ(draw(), VK_NULL_HANDLE);
  EXPECT_EQ(only_entry(), nullptr);
  EXPECT_NE(draw(), VK_NULL_HANDLE);  // the next draw tries again
  EXPECT_EQ(created(), 1u);
}

// With pipeline libraries a new state costs a fast link, which a background job replaces by an optimised one.
class zarn_pipeline_libraries : public zarn_pipeline_lookup {
 protected:
  void use_libraries() {
    screen_->info.have_EXT_graphics_pipeline_library = true;
    screen_->optimal_keys = true;
    ctx_->gfx_pipeline_state.optimal_key.val = 0;
    ctx_->gfx_pipeline_state.optimal_key.vs_bits.is_last_vertex_stage = 1;
    prog_.libs = zarn_gfx_lib_cache_create(screen_, &prog_, false);
  }
  size_t with_flags(VkPipelineCreateFlags flags) const {
    size_t n = 0;
    for (const fake_pipeline& p : fake_vulkan().pipelines) n += (p.flags & flags) == flags;
    return n;
  }
};

TEST_F(zarn_pipeline_libraries, a_link_that_needs_no_compile_is_optimised_at_once) {
  use_libraries();
  ASSERT_NE(draw(), VK_NULL_HANDLE);
  // Vertex input, fragment output, the program's shaders, and one optimised link of the three.
  ASSERT_EQ(created(), 4u);
  const fake_pipeline& link = fake_vulkan().pipelines.back();
  EXPECT_EQ(link.linked_libraries, 3u);
  EXPECT_TRUE(link.flags & VK_PIPELINE_CREATE_LINK_TIME_OPTIMIZATION_BIT_EXT);
  EXPECT_EQ(only_entry()->unoptimized_pipeline, VK_NULL_HANDLE);

  // Another state reuses the program's shader library and the vertex input.
  ctx_->gfx_pipeline_state.sample_mask = 1;
  ctx_->gfx_pipeline_state.dirty = true;
  ASSERT_NE(draw(), VK_NULL_HANDLE);
  EXPECT_EQ(created(), 6u);  // a new output library and its link
}

TEST_F(zarn_pipeline_libraries, a_fast_link_is_replaced_in_the_background) {
  use_libraries();
  // The optimised link would have to compile: the draw gets the fast link, and a job optimises it. The libraries
  // are made first, for the state the draw will see, so that the refusal meets the link.
  zarn_gfx_pipeline_state& state = ctx_->gfx_pipeline_state;
  state.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  state.hash = state.final_hash = zarn_gfx_pipeline_state_hash(screen_, state);
  state.dirty = false;
  ASSERT_NE(zarn_find_or_create_input(ctx_, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST), nullptr);
  ASSERT_NE(zarn_find_or_create_output(ctx_), nullptr);
  ASSERT_NE(zarn_find_or_create_program_library(screen_, &prog_, ctx_->gfx_pipeline_state), nullptr);
  fake_vulkan().results["vkCreateGraphicsPipelines"] = {VK_PIPELINE_COMPILE_REQUIRED, 1};
  const VkPipeline fast = draw();
  ASSERT_NE(fast, VK_NULL_HANDLE);
  zarn_gfx_pipeline_cache_entry* entry = only_entry();
  entry->fence.wait();
  EXPECT_EQ(entry->unoptimized_pipeline, fast);
  EXPECT_NE(entry->pipeline, fast);
  EXPECT_EQ(with_flags(VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT), 1u);
  EXPECT_EQ(with_flags(VK_PIPELINE_CREATE_LINK_TIME_OPTIMIZATION_BIT_EXT), 1u);

  // A later draw of the same state takes the optimised one.
  ctx_->gfx_pipeline_state.modules_changed = true;
  EXPECT_EQ(draw(), entry->pipeline);
}

// Per-sample shading is one of the states that libraries cannot serve: the full pipeline is built unoptimised and
// optimised in the background.
TEST_F(zarn_pipeline_libraries, states_libraries_cannot_serve_build_full_pipelines) {
  use_libraries();
  ctx_->gfx_pipeline_state.force_persample_interp = true;
  const VkPipeline fast = draw();
  ASSERT_NE(fast, VK_NULL_HANDLE);
  only_entry()->fence.wait();
  ASSERT_EQ(created(), 2u);
  EXPECT_EQ(fake_vulkan().pipelines[0].library_parts, 0u);
  EXPECT_TRUE(fake_vulkan().pipelines[0].flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT);
  EXPECT_FALSE(fake_vulkan().pipelines[1].flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT);
  EXPECT_EQ(only_entry()->unoptimized_pipeline, fast);
}

}  // namespace

}  // namespace brelind
