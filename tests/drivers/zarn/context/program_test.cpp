#include <gtest/gtest.h>

#include "compiler/nir/core/builder.h"
#include "drivers/zarn/context.h"
#include "drivers/zarn/descriptors.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/pipeline.h"
#include "drivers/zarn/program.h"
#include "pipe/interface/draw.h"

namespace brelind {

namespace {

// Compute programs made from hand-built NIR on the fake device, compiled on the context's thread.
class zarn_compute_programs : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen(ZARN_DEBUG_FLUSHSYNC | ZARN_DEBUG_NOBGC);
    zarn_program_init(ctx_);
    if (!ctx_->di) ctx_->di = std::make_unique<zarn_context_descriptors>();
    ASSERT_TRUE(zarn_descriptors_init(ctx_));
  }
  void TearDown() override {
    if (ctx_) zarn_descriptors_deinit(ctx_);
    zarn_fake_screen::TearDown();
  }
  compute_handle create(uint16_t x, uint16_t y, uint16_t z) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_COMPUTE, &screen_->nir_options);
    b.shader->info.workgroup_size = {x, y, z};
    const pipe_compute_state state{.ir_type = PIPE_SHADER_IR_NIR, .ir = b.shader};
    return ctx_->create_compute_state(ctx_, state);
  }
  VkPipeline dispatch(zarn_compute_program* comp, uint32_t x) {
    pipe_grid_info grid{};
    grid.block[0] = x;
    grid.block[1] = grid.block[2] = 1;
    update_compute_pipeline_state(ctx_, comp, grid);
    update_cs_shader_module(ctx_, comp);
    return zarn_get_compute_pipeline(screen_, comp, &ctx_->compute_pipeline_state);
  }
};

TEST_F(zarn_compute_programs, a_fixed_size_shader_is_precompiled_into_its_base_pipeline) {
  const compute_handle handle = create(8, 1, 1);
  auto* comp = driver_cast<zarn_compute_program>(handle);
  ASSERT_NE(comp, nullptr);
  ASSERT_NE(comp->module, nullptr);
  EXPECT_FALSE(comp->use_local_size);
  EXPECT_NE(comp->base_pipeline, VK_NULL_HANDLE);
  EXPECT_EQ(fake_vulkan().pipelines.size(), 1u);

  ctx_->bind_compute_state(ctx_, handle);
  EXPECT_EQ(dispatch(comp, 8), comp->base_pipeline);
  EXPECT_EQ(dispatch(comp, 8), comp->base_pipeline);
  EXPECT_EQ(fake_vulkan().pipelines.size(), 1u);

  pipe_compute_state_object_info info{};
  ctx_->get_compute_state_info(ctx_, handle, &info);
  EXPECT_EQ(info.preferred_simd_size, screen_->info.subgroup.subgroupSize ? screen_->info.subgroup.subgroupSize : 64u);

  ctx_->bind_compute_state(ctx_, nullptr);  // the batch holds the program now
  ctx_->delete_compute_state(ctx_, handle);
  flush();
}

TEST_F(zarn_compute_programs, a_dispatch_sized_shader_makes_a_pipeline_per_size) {
  const compute_handle handle = create(0, 0, 0);
  auto* comp = driver_cast<zarn_compute_program>(handle);
  ASSERT_NE(comp, nullptr);
  EXPECT_TRUE(comp->use_local_size);
  EXPECT_EQ(comp->base_pipeline, VK_NULL_HANDLE);
  ctx_->bind_compute_state(ctx_, handle);
  const VkPipeline eight = dispatch(comp, 8);
  const VkPipeline sixteen = dispatch(comp, 16);
  EXPECT_NE(eight, VK_NULL_HANDLE);
  EXPECT_NE(sixteen, eight);
  EXPECT_EQ(dispatch(comp, 8), eight);
  EXPECT_EQ(fake_vulkan().pipelines.size(), 2u);
  EXPECT_EQ(fake_vulkan().pipelines.back().specialization_ids, (std::vector<uint32_t>{1, 2, 3}));
  ctx_->bind_compute_state(ctx_, nullptr);
  ctx_->delete_compute_state(ctx_, handle);
  flush();
}

}  // namespace

}  // namespace brelind
