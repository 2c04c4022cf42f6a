/*
 * Builds small shaders in NIR, asks a real context for graphics and compute pipelines, and checks
 * the handles that come back; no draw or dispatch is recorded. The fixture's make() turns a stage
 * into a shader, the test binds it with whatever fixed state it wants, and draw() selects the
 * program for what is bound and returns its pipeline. Compute takes another path: make() only
 * leaves the NIR in the fixture, and the test hands it to the context as a compute state. Whatever
 * is bound has to be unbound before it is deleted or released, in the tests and in TearDown alike.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/types/primitive.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/zarn.h"
#include "pipe/interface/draw.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/cpu_screen_test.h"
#include "support/zarn/test_context.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

namespace {

constexpr char validation_log[] = "zarn_pipelines_validation.log";

// Real pipelines from small shaders on the CPU device, with the validation layer logging whatever it finds.
class zarn_cpu_pipelines : public zarn_cpu_screen_test {
 protected:
  zarn_cpu_pipelines() : zarn_cpu_screen_test(validation_log) {}
  void SetUp() override {
    zarn_cpu_screen_test::SetUp();
    if (!screen_ready()) return;
    ctx_ = create_test_context(screen_);  // with its descriptor state, state objects and shader binds
    ASSERT_NE(ctx_, nullptr);
    target_one_rgba8_attachment(ctx_);
  }
  void TearDown() override {
    // gtest runs TearDown after a skipped SetUp too, when there may be no screen or context to
    // take down.
    if (IsSkipped()) return;
    if (ctx_) {
      // The shaders are released next, so nothing may still have them bound.
      unbind_draw_state(ctx_);
      for (zarn_shader* zs : shaders_) zarn_shader_release(screen_, zs);
      // draw() only fetches pipelines and records nothing, so the batch is marked by hand as
      // having work before the flush.
      ctx_->bs->has_work = true;
      zarn_flush_and_wait_idle(ctx_);
      destroy_test_context(ctx_);
    }
    zarn_cpu_screen_test::TearDown();
  }

  // A shader of the stage writing a constant to its one output.
  zarn_shader* make(gl_shader_stage stage) {
    nir_builder b = nir_builder_init_simple_shader(stage, &screen_->nir_options);
    if (stage == VORL_SHADER_COMPUTE) {
      // The same size as the block of the grid in the compute test, which must agree with it.
      b.shader->info.workgroup_size = {8, 1, 1};
    } else {
      const bool vertex = stage == VORL_SHADER_VERTEX;
      nir_variable* out =
          create_named_variable(b.shader, nir_var_shader_out, vertex ? int(VARYING_SLOT_POS) : int(FRAG_RESULT_DATA0),
                                glsl_vec4_type, vertex ? "position" : "color");
      b.store(out, b.imm_fvec({0.5f, 0, 0, 1}));
      if (vertex) {  // points are drawn too
        nir_variable* size =
            create_named_variable(b.shader, nir_var_shader_out, VARYING_SLOT_PSIZ, glsl_float_type, "point_size");
        b.store(size, b.imm_float(1.0f));
      }
    }
    // The shader's info is gathered from its instructions, so this comes after the last store.
    nir_shader_gather_info(b.shader, nir_entrypoint_impl(b.shader));
    zarn_finalize_nir(screen_, b.shader);
    if (stage == VORL_SHADER_COMPUTE) {
      // No zarn_shader is made for compute: creating the compute state takes the NIR itself, so it
      // waits here and the caller gets null.
      compute_nir_ = b.shader;
      return nullptr;
    }
    zarn_shader* zs = zarn_shader_init(screen_, b.shader);
    zarn_shader_create(screen_, zs);
    shaders_.push_back(zs);
    return zs;
  }
  // Stands for a draw as far as its pipeline. Null means that no program was selected or that it
  // lacks a stage, so a test can tell that from a pipeline.
  VkPipeline draw(uint8_t mode = VORL_PRIM_TRIANGLES) {
    if (screen_->optimal_keys)
      zarn_select_gfx_program_optimal(ctx_);
    else
      zarn_select_gfx_program(ctx_);
    if (!ctx_->shaders.curr_program || !zarn_gfx_program_is_complete(ctx_->shaders.curr_program)) return VK_NULL_HANDLE;
    return zarn_get_gfx_pipeline(ctx_, ctx_->shaders.curr_program, mode);
  }

  zarn_context* ctx_ = nullptr;
  std::vector<zarn_shader*> shaders_;
  // Set by make() for compute and emptied by the test that passes it on, so that it has one owner
  // at a time.
  nir_shader* compute_nir_ = nullptr;
};

TEST_F(zarn_cpu_pipelines, graphics_pipelines_of_the_bound_state) {
  ctx_->bind_vs_state(ctx_, vs_handle::of(make(VORL_SHADER_VERTEX)));
  ctx_->bind_fs_state(ctx_, fs_handle::of(make(VORL_SHADER_FRAGMENT)));

  pipe_rasterizer_state rast{};
  rast.line_width = 1;
  rast.depth_clip_near = rast.depth_clip_far = true;
  rast.half_pixel_center = true;
  rast.cull_face = PIPE_FACE_BACK;
  const rasterizer_handle rasterizer = ctx_->create_rasterizer_state(ctx_, rast);
  ctx_->bind_rasterizer_state(ctx_, rasterizer);
  pipe_blend_state blend{};
  blend.rt[0] = {true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA,
                 PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ZERO,      0xf};
  const blend_handle blending = ctx_->create_blend_state(ctx_, blend);
  ctx_->bind_blend_state(ctx_, blending);
  pipe_depth_stencil_alpha_state dsa{};
  dsa.depth_enabled = dsa.depth_writemask = true;
  dsa.depth_func = PIPE_FUNC_LESS;
  const depth_stencil_alpha_handle depth = ctx_->create_depth_stencil_alpha_state(ctx_, dsa);
  ctx_->bind_depth_stencil_alpha_state(ctx_, depth);

  const VkPipeline triangles = draw();
  ASSERT_NE(triangles, VK_NULL_HANDLE);
  // Nothing changed in between, so the same pipeline must come back and not an equal new one.
  EXPECT_EQ(draw(), triangles);
  const VkPipeline lines = draw(VORL_PRIM_LINES);
  ASSERT_NE(lines, VK_NULL_HANDLE);
  const VkPipeline points = draw(VORL_PRIM_POINTS);
  ASSERT_NE(points, VK_NULL_HANDLE);

  // Each state is unbound before it is deleted, as the context would otherwise go on pointing at
  // it.
  ctx_->bind_blend_state(ctx_, nullptr);
  ctx_->delete_blend_state(ctx_, blending);  // pipelines made with it keep what they read
  ctx_->bind_rasterizer_state(ctx_, nullptr);
  ctx_->delete_rasterizer_state(ctx_, rasterizer);
  ctx_->bind_depth_stencil_alpha_state(ctx_, nullptr);
  ctx_->delete_depth_stencil_alpha_state(ctx_, depth);
  // The last request is made with no blend, rasterizer or depth state bound, after those that the
  // earlier pipelines were made from are gone.
  ctx_->gfx_pipeline_state.dirty = true;
  EXPECT_NE(draw(), VK_NULL_HANDLE);
}

TEST_F(zarn_cpu_pipelines, compute_pipelines_of_fixed_and_dispatch_sizes) {
  make(VORL_SHADER_COMPUTE);
  const compute_handle handle = ctx_->create_compute_state(
      ctx_, {.ir_type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(std::exchange(compute_nir_, nullptr))});
  auto* comp = driver_cast<zarn_compute_program>(handle);
  ASSERT_NE(comp, nullptr);
  comp->cache_fence.wait();  // ZARN_DEBUG is read once per process: the precompile may run on the compile queue
  EXPECT_NE(comp->base_pipeline, VK_NULL_HANDLE);
  ctx_->bind_compute_state(ctx_, handle);
  pipe_grid_info grid{};
  grid.block[0] = 8;
  grid.block[1] = grid.block[2] = 1;
  update_compute_pipeline_state(ctx_, comp, grid);
  update_cs_shader_module(ctx_, comp);
  // The shader fixes its size at 8 x 1 x 1 and the grid asks for just that, so the lookup must
  // find the precompiled pipeline and not make another.
  EXPECT_EQ(zarn_get_compute_pipeline(screen_, comp, &ctx_->compute_pipeline_state), comp->base_pipeline);
  ctx_->bind_compute_state(ctx_, nullptr);
  ctx_->delete_compute_state(ctx_, handle);
}

}  // namespace

}  // namespace brelind
