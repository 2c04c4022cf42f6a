#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/shader/shader.h"
#include "pipe/interface/flags.h"

namespace brelind {

namespace {

// A context with its descriptor record and push layouts, and programs made from shaders whose binding tables are
// written by hand, on the fake device (lazy descriptors, no push descriptors).
class zarn_descriptor_sets : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen();
    ASSERT_NE(zarn_descriptor_mode.load(), uint32_t(ZARN_DESCRIPTOR_MODE_DB));
    ctx_->di = std::make_unique<zarn_context_descriptors>();
    ctx_->invalidate_descriptor_state = zarn_invalidate_descriptors;
    ASSERT_TRUE(zarn_descriptors_init(ctx_));
  }
  void TearDown() override {
    for (auto& program : programs_) {
      zarn_descriptor_program_deinit(screen_, program.get());
      if (program->layout) VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, program->layout, nullptr);
    }
    ctx_->shaders.curr_program = nullptr;  // the fixture's, not the context's
    programs_.clear();
    zarn_descriptors_deinit(ctx_);
    destroy_screen();
  }

  // A fragment shader with one binding of each class asked for.
  zarn_shader* shader(gl_shader_stage stage, std::initializer_list<zarn_descriptor_class> classes, bool uniforms) {
    auto& shader = shaders_.emplace_back(std::make_unique<zarn_shader>());
    shader->stage = zarn_stage(stage);
    shader->has_uniforms = uniforms;
    for (zarn_descriptor_class type : classes) {
      static constexpr VkDescriptorType types[] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                                                   VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                                   VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
      const int32_t binding = int32_t(2 * stage + 1 + 32 * type);
      shader->bindings[type][shader->num_bindings[type]++] = {1, binding, int32_t(types[type]), 1};
    }
    return shader.get();
  }
  zarn_gfx_program* program(std::initializer_list<zarn_shader*> stages) {
    auto& program = programs_.emplace_back(std::make_unique<zarn_gfx_program>());
    for (zarn_shader* stage : stages) program->shaders[stage->stage] = stage;
    return program.get();
  }
  zarn_set_pool* pool(zarn_program* pg, unsigned slot) { return zarn_get_set_pool_group(ctx_, pg, slot, ctx_->bs); }
  void take_sets(zarn_program* pg, unsigned slot, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      zarn_set_pool* p = pool(pg, slot);
      ASSERT_NE(p, nullptr);
      p->set_idx++;
    }
  }

  std::vector<std::unique_ptr<zarn_shader>> shaders_;
  std::vector<std::unique_ptr<zarn_gfx_program>> programs_;
};

TEST_F(zarn_descriptor_sets, programs_get_empty_layouts_below_their_highest_set) {
  zarn_gfx_program* none = program({shader(VORL_SHADER_FRAGMENT, {}, false)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, none));
  EXPECT_EQ(none->num_dsl, 0);

  zarn_gfx_program* images = program({shader(VORL_SHADER_FRAGMENT, {ZARN_DESCRIPTOR_TYPE_IMAGE}, false)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, images));
  EXPECT_EQ(images->num_dsl, 5);
  EXPECT_EQ(images->dd->binding_usage, 0b1111);
  const VkDescriptorSetLayout empty = ctx_->di->empty_dsl->layout;
  for (unsigned set = 0; set < 4; ++set) EXPECT_EQ(images->dsl[set], empty) << set;
  EXPECT_NE(images->dsl[4], empty);
  EXPECT_EQ(images->dd->pool_key[3]->sizes[0].type, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
  EXPECT_EQ(images->dd->pool_key[3]->sizes[0].descriptorCount, zarn_sets_per_pool);

  // The same bindings share one layout and one pool key.
  zarn_gfx_program* again = program({shader(VORL_SHADER_FRAGMENT, {ZARN_DESCRIPTOR_TYPE_IMAGE}, true)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, again));
  EXPECT_EQ(again->dsl[4], images->dsl[4]);
  EXPECT_EQ(again->dd->pool_key[3], images->dd->pool_key[3]);
  EXPECT_EQ(again->dd->pool_key[3]->reference.count(), 2);
  EXPECT_EQ(again->dsl[0], ctx_->di->push_layout[ZARN_SIDE_GRAPHICS]);
}

// A program declares the descriptors of all its shaders: one for each buffer binding, and as many as an array of
// samplers or images holds.
TEST_F(zarn_descriptor_sets, a_program_counts_the_descriptors_of_all_its_shaders) {
  zarn_shader* vertex = shader(VORL_SHADER_VERTEX, {ZARN_DESCRIPTOR_TYPE_UBO, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW}, true);
  zarn_shader* fragment =
      shader(VORL_SHADER_FRAGMENT, {ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, ZARN_DESCRIPTOR_TYPE_SSBO}, false);
  fragment->bindings[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][0].array_size = 3;
  const zarn_gfx_program* both = program({vertex, fragment});
  EXPECT_EQ(zarn_program_num_bindings(both, ZARN_DESCRIPTOR_TYPE_UBO), 1u);
  EXPECT_EQ(zarn_program_num_bindings(both, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW), 4u);
  EXPECT_EQ(zarn_program_num_bindings(both, ZARN_DESCRIPTOR_TYPE_SSBO), 1u);
  EXPECT_EQ(zarn_program_num_bindings(both, ZARN_DESCRIPTOR_TYPE_IMAGE), 0u);
}

// A background compile may take the graphics push layout while framebuffer fetch replaces it: each program gets the
// layout from before or the one from after, and the one from before lives as long as the context.
TEST_F(zarn_descriptor_sets, framebuffer_fetch_keeps_the_push_layout_that_a_compile_may_hold) {
  const VkDescriptorSetLayout before = ctx_->di->push_layout[ZARN_SIDE_GRAPHICS];
  const int layouts = fake_vulkan().descriptor_set_layouts;
  std::vector<zarn_gfx_program*> made;
  for (int i = 0; i < 16; ++i) made.push_back(program({shader(VORL_SHADER_FRAGMENT, {}, true)}));
  std::thread compile([&] {
    for (zarn_gfx_program* pg : made) EXPECT_TRUE(zarn_descriptor_program_init(ctx_, pg));
  });
  zarn_enable_fbfetch_layout(ctx_);
  compile.join();
  const VkDescriptorSetLayout after = ctx_->di->push_layout[ZARN_SIDE_GRAPHICS];
  EXPECT_NE(after, before);
  EXPECT_EQ(fake_vulkan().descriptor_set_layouts, layouts + 1);
  for (const zarn_gfx_program* pg : made) EXPECT_TRUE(pg->dsl[0] == before || pg->dsl[0] == after);
  zarn_enable_fbfetch_layout(ctx_);
  EXPECT_EQ(ctx_->di->push_layout[ZARN_SIDE_GRAPHICS], after);
  EXPECT_EQ(fake_vulkan().descriptor_set_layouts, layouts + 1);
}

TEST_F(zarn_descriptor_sets, a_failed_layout_fails_the_program) {
  zarn_gfx_program* pg = program({shader(VORL_SHADER_VERTEX, {ZARN_DESCRIPTOR_TYPE_SSBO}, false)});
  fake_vulkan().failing.insert("vkCreateDescriptorSetLayout");
  EXPECT_FALSE(zarn_descriptor_program_init(ctx_, pg));
  fake_vulkan().failing.clear();
  EXPECT_TRUE(
      zarn_descriptor_program_init(ctx_, program({shader(VORL_SHADER_VERTEX, {ZARN_DESCRIPTOR_TYPE_SSBO}, false)})));
}

// Sets come 10, 90, then 100 at a time up to 500; the 501st parks the full pool, which a reset makes a spare.
TEST_F(zarn_descriptor_sets, pools_grow_in_steps_and_park_when_full) {
  zarn_gfx_program* pg = program({shader(VORL_SHADER_FRAGMENT, {ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW}, false)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, pg));
  const unsigned slot = screen_->desc_set_id[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW] - 1;
  fake_vulkan().set_allocations.clear();
  const size_t pools_before = fake_vulkan().descriptor_pools.size();
  take_sets(pg, slot, zarn_sets_per_pool);
  EXPECT_EQ(fake_vulkan().set_allocations, (std::vector<uint32_t>{10, 90, 100, 100, 100, 100}));
  EXPECT_EQ(fake_vulkan().descriptor_pools.size(), pools_before + 1);
  take_sets(pg, slot, 1);
  EXPECT_EQ(fake_vulkan().descriptor_pools.size(), pools_before + 2);
  EXPECT_EQ(fake_vulkan().set_allocations.back(), 10u);

  zarn_batch_descriptor_reset(screen_, ctx_->bs);
  fake_vulkan().set_allocations.clear();
  take_sets(pg, slot, zarn_sets_per_pool + 1);  // the spare serves; nothing new is made
  EXPECT_EQ(fake_vulkan().descriptor_pools.size(), pools_before + 2);
}

// Framebuffer fetch gives the graphics push set an input attachment: a spare push pool, whose sets were made with the
// layout before, must not serve after it, in this batch state's use or a later one.
TEST_F(zarn_descriptor_sets, push_pools_made_before_framebuffer_fetch_serve_no_more) {
  zarn_batch_state* bs = ctx_->bs;
  for (unsigned i = 0; i <= zarn_sets_per_pool; ++i) {
    zarn_set_pool* p = zarn_get_push_pool(ctx_, bs, false, ctx_->di->push_layout[ZARN_SIDE_GRAPHICS]);
    ASSERT_NE(p, nullptr);
    p->set_idx++;
  }
  zarn_batch_descriptor_reset(screen_, bs);  // the full pool becomes a spare
  const auto has_input_attachment = [](const zarn_set_pool* p) {
    const auto& sizes = reinterpret_cast<const fake_descriptor_pool*>(p->pool)->sizes;
    return std::any_of(sizes.begin(), sizes.end(), [](const VkDescriptorPoolSize& size) {
      return size.type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT && size.descriptorCount;
    });
  };
  zarn_enable_fbfetch_layout(ctx_);
  for (unsigned use = 0; use < 2; ++use) {
    SCOPED_TRACE(use);
    for (unsigned i = 0; i <= zarn_sets_per_pool; ++i) {
      zarn_set_pool* p = zarn_get_push_pool(ctx_, bs, false, ctx_->di->push_layout[ZARN_SIDE_GRAPHICS]);
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(has_input_attachment(p)) << i;
      p->set_idx++;
    }
    zarn_batch_descriptor_reset(screen_, bs);
  }
}

// Without device memory for a pool, parked pools of other programs are given up for it.
TEST_F(zarn_descriptor_sets, a_pool_that_cannot_be_made_takes_the_place_of_parked_ones) {
  zarn_gfx_program* a = program({shader(VORL_SHADER_FRAGMENT, {ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW}, false)});
  zarn_gfx_program* b = program({shader(VORL_SHADER_VERTEX, {ZARN_DESCRIPTOR_TYPE_SSBO}, false)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, a) && zarn_descriptor_program_init(ctx_, b));
  const unsigned a_slot = screen_->desc_set_id[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW] - 1;
  const unsigned b_slot = screen_->desc_set_id[ZARN_DESCRIPTOR_TYPE_SSBO] - 1;
  take_sets(a, a_slot, 2 * zarn_sets_per_pool + 1);  // two parked, one current
  zarn_batch_descriptor_reset(screen_, ctx_->bs);    // the two become spares
  take_sets(a, a_slot, 1);
  const int alive = fake_vulkan().descriptor_pools_alive;
  fake_vulkan().results["vkCreateDescriptorPool"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  EXPECT_NE(pool(b, b_slot), nullptr);
  EXPECT_LT(fake_vulkan().descriptor_pools_alive, alive + 1);

  fake_vulkan().results["vkCreateDescriptorPool"] = {VK_ERROR_OUT_OF_HOST_MEMORY, -1};
  zarn_gfx_program* c = program({shader(VORL_SHADER_VERTEX, {ZARN_DESCRIPTOR_TYPE_IMAGE}, false)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, c));
  EXPECT_EQ(pool(c, screen_->desc_set_id[ZARN_DESCRIPTOR_TYPE_IMAGE] - 1), nullptr);
  fake_vulkan().results.clear();
}

TEST_F(zarn_descriptor_sets, descriptor_buffers_grow_by_16_8_then_4) {
  ctx_->di->db_size_limit = 250;
  ctx_->di->db_growth = 16;
  std::vector<uint32_t> limits;
  for (int i = 0; i < 5; ++i) limits.push_back(zarn_descriptor_buffer_grow(ctx_));
  EXPECT_EQ(limits, (std::vector<uint32_t>{4'000, 32'000, 128'000, 512'000, 2'048'000}));
}

// Only what changed is written; an unchanged program and bindings bind nothing.
TEST_F(zarn_descriptor_sets, draws_write_only_the_sets_that_changed) {
  zarn_gfx_program* pg = program({shader(VORL_SHADER_VERTEX, {ZARN_DESCRIPTOR_TYPE_UBO}, true),
                                  shader(VORL_SHADER_FRAGMENT, {ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW}, true)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, pg));
  ctx_->shaders.curr_program = pg;
  fake_vulkan().set_binds.clear();
  zarn_descriptors_update(ctx_, false);
  std::vector<uint32_t> bound;
  for (const fake_set_use& use : fake_vulkan().set_binds) bound.push_back(use.set_number);
  EXPECT_EQ(bound, (std::vector<uint32_t>{0, 1, 2}));

  fake_vulkan().set_binds.clear();
  fake_vulkan().set_updates.clear();
  zarn_descriptors_update(ctx_, false);
  EXPECT_TRUE(fake_vulkan().set_binds.empty());
  EXPECT_TRUE(fake_vulkan().set_updates.empty());

  // A uniform buffer past slot 0 rewrites the ubo set; slot 0 only the push set.
  zarn_invalidate_descriptors(ctx_, ZARN_STAGE_VERTEX, ZARN_DESCRIPTOR_TYPE_UBO, 1, 1);
  zarn_descriptors_update(ctx_, false);
  ASSERT_EQ(fake_vulkan().set_updates.size(), 1u);
  EXPECT_EQ(fake_vulkan().set_updates[0].update_template, pg->dd->templates[1]);

  fake_vulkan().set_updates.clear();
  zarn_invalidate_descriptors(ctx_, ZARN_STAGE_FRAGMENT, ZARN_DESCRIPTOR_TYPE_UBO, 0, 1);
  zarn_descriptors_update(ctx_, false);
  ASSERT_EQ(fake_vulkan().set_updates.size(), 1u);
  EXPECT_EQ(fake_vulkan().set_updates[0].update_template, pg->dd->templates[0]);
  for (const fake_set_use& use : fake_vulkan().set_binds) EXPECT_NE(use.set, VK_NULL_HANDLE);
}

// A program made before framebuffer fetch keeps the push layout of its time; after a program of the new layout, with
// the same stages reading uniforms, its set 0 is written again.
TEST_F(zarn_descriptor_sets, a_program_of_the_earlier_push_layout_gets_its_own_push_set) {
  zarn_gfx_program* before = program({shader(VORL_SHADER_VERTEX, {ZARN_DESCRIPTOR_TYPE_UBO}, true)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, before));
  zarn_enable_fbfetch_layout(ctx_);
  zarn_gfx_program* after = program({shader(VORL_SHADER_VERTEX, {ZARN_DESCRIPTOR_TYPE_UBO}, true)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, after));
  ASSERT_NE(before->dsl[0], after->dsl[0]);
  for (zarn_gfx_program* pg : {before, after, before}) {
    ctx_->shaders.curr_program = pg;
    fake_vulkan().set_updates.clear();
    zarn_descriptors_update(ctx_, false);
    const auto& updates = fake_vulkan().set_updates;
    EXPECT_TRUE(std::any_of(updates.begin(), updates.end(), [&](const fake_set_use& use) {
      return use.update_template == pg->dd->templates[0];
    })) << (pg == before ? "before" : "after");
  }
  // Its sets come from pools of its own layout, without the input attachment.
  zarn_set_pool* earlier = zarn_get_push_pool(ctx_, ctx_->bs, false, before->dsl[0]);
  zarn_set_pool* current = zarn_get_push_pool(ctx_, ctx_->bs, false, after->dsl[0]);
  ASSERT_TRUE(earlier && current);
  EXPECT_NE(earlier, current);
  const auto input_attachments = [](const zarn_set_pool* p) {
    const auto& sizes = reinterpret_cast<const fake_descriptor_pool*>(p->pool)->sizes;
    return std::count_if(sizes.begin(), sizes.end(), [](const VkDescriptorPoolSize& size) {
      return size.type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
    });
  };
  EXPECT_EQ(input_attachments(earlier), 0);
  EXPECT_EQ(input_attachments(current), 1);
}

// The bindless set is bound in every batch that draws with a bindless program, and again after a program whose
// layout is not compatible has bound the sets below it: a new command buffer has no sets bound, and binding a lower set
// through an incompatible layout unbinds the higher ones.
TEST_F(zarn_descriptor_sets, the_bindless_set_is_bound_in_each_batch_that_uses_it) {
  zarn_shader* bindless = shader(VORL_SHADER_FRAGMENT, {ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW}, true);
  bindless->uses_bindless = true;
  zarn_gfx_program* pg = program({bindless});
  zarn_gfx_program* other = program({shader(VORL_SHADER_FRAGMENT, {ZARN_DESCRIPTOR_TYPE_SSBO}, true)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, pg));
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, other));
  const uint32_t bindless_set = screen_->desc_set_id[ZARN_DESCRIPTOR_BINDLESS];
  const auto binds_bindless_set = [&] {
    fake_vulkan().set_binds.clear();
    EXPECT_TRUE(zarn_descriptors_update(ctx_, false));
    return std::ranges::count(fake_vulkan().set_binds, bindless_set, &fake_set_use::set_number) > 0;
  };
  ctx_->shaders.curr_program = pg;
  EXPECT_TRUE(binds_bindless_set());
  EXPECT_FALSE(binds_bindless_set()) << "still bound";
  flush();
  EXPECT_TRUE(binds_bindless_set()) << "a new batch";
  ctx_->shaders.curr_program = other;
  EXPECT_FALSE(binds_bindless_set());
  ctx_->shaders.curr_program = pg;
  EXPECT_TRUE(binds_bindless_set()) << "after another layout";
}

// A set that cannot be had binds nothing: never a null set.
TEST_F(zarn_descriptor_sets, a_draw_without_a_set_binds_nothing) {
  zarn_gfx_program* pg = program({shader(VORL_SHADER_FRAGMENT, {ZARN_DESCRIPTOR_TYPE_SSBO}, false)});
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, pg));
  ctx_->shaders.curr_program = pg;
  fake_vulkan().results["vkCreateDescriptorPool"] = {VK_ERROR_OUT_OF_HOST_MEMORY, -1};
  fake_vulkan().set_binds.clear();
  EXPECT_FALSE(zarn_descriptors_update(ctx_, false));
  EXPECT_TRUE(fake_vulkan().set_binds.empty());
  fake_vulkan().results.clear();
  EXPECT_TRUE(zarn_descriptors_update(ctx_, false));
  ASSERT_FALSE(fake_vulkan().set_binds.empty());
  for (const fake_set_use& use : fake_vulkan().set_binds) EXPECT_NE(use.set, VK_NULL_HANDLE);
}

}  // namespace

}  // namespace brelind
