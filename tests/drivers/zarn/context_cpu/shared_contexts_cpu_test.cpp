#include <gtest/gtest.h>
#include <stdlib.h>

#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/zarn.h"
#include "pipe/interface/flags.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/cpu_screen_test.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

namespace {

constexpr char validation_log[] = "zarn_shared_contexts_validation.log";

// Two contexts of one screen on the CPU device, each driven by its own thread, sharing shaders through the screen's
// live shader cache while shader completions, pipeline-cache jobs and pipeline builds run on the compile queue.
class zarn_cpu_shared_contexts : public zarn_cpu_screen_test {
 protected:
  zarn_cpu_shared_contexts() : zarn_cpu_screen_test(validation_log) {}
  void SetUp() override {
    zarn_cpu_screen_test::SetUp();
    if (!screen_ready()) return;
    for (zarn_context*& ctx : contexts_) {
      ctx = create_test_context(screen_);
      ASSERT_NE(ctx, nullptr);
      target_one_rgba8_attachment(ctx);
    }
  }
  void TearDown() override {
    if (IsSkipped()) return;
    for (zarn_context* ctx : contexts_) {
      if (!ctx) continue;
      zarn_flush_and_wait_idle(ctx);
      destroy_test_context(ctx);
    }
    zarn_cpu_screen_test::TearDown();
  }

  // A vertex shader writing `value` into its position, or a fragment shader writing it as its colour. Equal values
  // give equal shaders, which the contexts share.
  nir_shader* source(gl_shader_stage stage, float value) const {
    nir_builder b = nir_builder_init_simple_shader(stage, &screen_->nir_options);
    const bool vertex = stage == VORL_SHADER_VERTEX;
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, vertex ? int(VARYING_SLOT_POS) : int(FRAG_RESULT_DATA0),
                              glsl_vec4_type, vertex ? "position" : "color");
    b.store(out, b.imm_fvec({value, 0, 0, 1}));
    nir_shader_gather_info(b.shader, nir_entrypoint_impl(b.shader));
    zarn_finalize_nir(screen_, b.shader);
    return b.shader;
  }
  ref<pipe_resource> buffer() const {
    return ref<pipe_resource>::adopt(
        screen_->resource_create(screen_, buffer_template(256, PIPE_USAGE_DEFAULT, PIPE_BIND_CONSTANT_BUFFER)));
  }
  VkPipeline draw(zarn_context* ctx) const {
    if (screen_->optimal_keys)
      zarn_select_gfx_program_optimal(ctx);
    else
      zarn_select_gfx_program(ctx);
    if (!ctx->shaders.curr_program || !zarn_gfx_program_is_complete(ctx->shaders.curr_program)) return VK_NULL_HANDLE;
    return zarn_get_gfx_pipeline(ctx, ctx->shaders.curr_program, VORL_PRIM_TRIANGLES);
  }

  // One context's life: new shader states (some equal to the other thread's), a bound constant buffer whose
  // storage is replaced, pipelines for the bound shaders, and the states deleted again, often while the other
  // context still uses the same shader and its compile jobs run.
  void run(zarn_context* ctx, unsigned seed, unsigned* failures) const {
    for (unsigned i = 0; i < iterations; ++i) {
      const vs_handle vs = ctx->create_vs_state(
          ctx, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(source(VORL_SHADER_VERTEX, float(i % 3)))});
      const fs_handle fs =
          ctx->create_fs_state(ctx, {.type = PIPE_SHADER_IR_NIR,
                                     .ir = tree_ptr<nir_shader>(source(VORL_SHADER_FRAGMENT, float((i + seed) % 4)))});
      ctx->bind_vs_state(ctx, vs);
      ctx->bind_fs_state(ctx, fs);

      ref<pipe_resource> storage = buffer();
      ref<pipe_resource> fresh = buffer();
      const pipe_constant_buffer cb{.buffer = storage, .buffer_offset = 0, .buffer_size = 256};
      ctx->set_constant_buffer(ctx, VORL_SHADER_FRAGMENT, 1, cb);
      if (draw(ctx) == VK_NULL_HANDLE) ++*failures;
      zarn_replace_buffer_storage(ctx, storage.get(), fresh.get(), 0, 0, 0);
      if (draw(ctx) == VK_NULL_HANDLE) ++*failures;
      ctx->set_constant_buffer(ctx, VORL_SHADER_FRAGMENT, 1, {});
      storage = nullptr;
      fresh = nullptr;

      ctx->bind_vs_state(ctx, nullptr);
      ctx->bind_fs_state(ctx, nullptr);
      ctx->delete_vs_state(ctx, vs);
      ctx->delete_fs_state(ctx, fs);
      if (i % 4 == 3) {
        ctx->bs->has_work = true;
        zarn_flush_batch(ctx, false);
      }
    }
  }

  static constexpr unsigned iterations = 24;
  zarn_context* contexts_[2] = {};
};

TEST_F(zarn_cpu_shared_contexts, shaders_and_storage_change_under_each_other_during_background_compiles) {
  unsigned failures[2] = {};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 2; ++t) threads.emplace_back([&, t] { run(contexts_[t], t, &failures[t]); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures[0], 0u);
  EXPECT_EQ(failures[1], 0u);
  const uint32_t hits = screen_->shader_cache->hits, misses = screen_->shader_cache->misses;
  EXPECT_EQ(hits + misses, 2 * 2 * iterations);
  EXPECT_GT(hits, 0u);
  // Every state was deleted, so the cache holds none of them: the same shader is made anew.
  zarn_context* ctx = contexts_[0];
  bool hit = true;
  ref<live_shader> again = screen_->shader_cache->get(
      *ctx, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(source(VORL_SHADER_VERTEX, 0))}, &hit);
  EXPECT_FALSE(hit);
  ctx->delete_vs_state(ctx, vs_handle::of(static_ref_cast<zarn_shader>(std::move(again))));
}

// A program made in one context leaves that context's cache when another context deletes one of its shaders, and
// stays listed in its other shader; the context that made it goes, and the other context deletes that shader too.
TEST_F(zarn_cpu_shared_contexts, a_program_out_of_its_cache_outlives_its_context) {
  zarn_context* maker = std::exchange(contexts_[0], nullptr);
  zarn_context* other = contexts_[1];
  const vs_handle vs = maker->create_vs_state(
      maker, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(source(VORL_SHADER_VERTEX, 0))});
  const fs_handle fs = maker->create_fs_state(
      maker, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(source(VORL_SHADER_FRAGMENT, 0))});
  maker->bind_vs_state(maker, vs);
  maker->bind_fs_state(maker, fs);
  EXPECT_NE(draw(maker), VK_NULL_HANDLE);
  maker->bind_vs_state(maker, nullptr);
  maker->bind_fs_state(maker, nullptr);

  other->delete_fs_state(other, fs);
  zarn_flush_and_wait_idle(maker);
  destroy_test_context(maker);
  other->delete_vs_state(other, vs);
}

// A context goes on one thread while another deletes the shaders of the programs that it made: the deletion never
// reaches into the context once its destruction has begun.
TEST_F(zarn_cpu_shared_contexts, a_context_goes_while_another_thread_deletes_its_programs_shaders) {
  zarn_context* other = contexts_[1];
  constexpr unsigned rounds = 12;
  unsigned drawn = 0;
  for (unsigned round = 0; round < rounds; ++round) {
    zarn_context* maker = create_test_context(screen_);
    ASSERT_NE(maker, nullptr);
    target_one_rgba8_attachment(maker);
    const vs_handle vs = other->create_vs_state(
        other, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(source(VORL_SHADER_VERTEX, float(round)))});
    const fs_handle fs = other->create_fs_state(
        other, {.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(source(VORL_SHADER_FRAGMENT, float(round)))});
    maker->bind_vs_state(maker, vs);
    maker->bind_fs_state(maker, fs);
    drawn += draw(maker) != VK_NULL_HANDLE;
    maker->bind_vs_state(maker, nullptr);
    maker->bind_fs_state(maker, nullptr);
    zarn_flush_and_wait_idle(maker);

    std::latch start(2);
    std::thread goes([&] {
      start.arrive_and_wait();
      destroy_test_context(maker);
    });
    start.arrive_and_wait();
    other->delete_vs_state(other, vs);
    other->delete_fs_state(other, fs);
    goes.join();
  }
  EXPECT_EQ(drawn, rounds);
}

// Each context renders into one image at a slot of its own, binding and unbinding it on its own thread: the image's
// count of attachments and its mask of attachment slots, which both contexts change at once, end empty.
TEST_F(zarn_cpu_shared_contexts, one_image_is_an_attachment_of_both_contexts_at_once) {
  const ref<pipe_resource> image =
      ref<pipe_resource>::adopt(screen_->resource_create(screen_, image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 8, 8)));
  ASSERT_NE(image, nullptr);
  constexpr unsigned rounds = 200;
  std::latch start(2);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      zarn_context* ctx = contexts_[t];
      pipe_framebuffer_state fb{};
      fb.width = fb.height = 8;
      fb.layers = 1;
      fb.nr_cbufs = uint8_t(t + 1);
      fb.cbufs[t] =
          ref<pipe_surface>::adopt(ctx->create_surface(ctx, image.get(), surface_template(PIPE_FORMAT_R8G8B8A8_UNORM)));
      EXPECT_NE(fb.cbufs[t], nullptr);
      start.arrive_and_wait();
      for (unsigned round = 0; round < rounds && fb.cbufs[t]; ++round) {
        ctx->set_framebuffer_state(ctx, fb);
        ctx->set_framebuffer_state(ctx, {});
      }
    });
  for (std::thread& thread : threads) thread.join();
  const zarn_resource* res = zarn_resource_of(image.get());
  EXPECT_EQ(res->fb_bind_count, 0u);
  EXPECT_EQ(res->fb_binds, 0u);
}

}  // namespace

}  // namespace brelind
