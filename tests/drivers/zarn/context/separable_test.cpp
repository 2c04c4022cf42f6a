// Programs of separately compiled shaders on the fake device in descriptor-buffer mode: the precompile of separate
// shaders, the separable program drawn at once through its stages' libraries or as shader objects, its full program
// built in the background and put in its place, and the descriptors such programs and bindless handles write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/shader/passes.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/spirv/builder.h"
#include "support/zarn/test_context.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

namespace {

constexpr uint32_t descriptor = fake_descriptor_bytes;
constexpr uint32_t half_descriptor = fake_descriptor_bytes / 2;

// The screen as a device with descriptor buffers and pipeline libraries (or shader objects) in optimal-keys mode
// would set itself up, and a context whose descriptor record and batch are made in descriptor-buffer mode.
class zarn_separable_programs : public zarn_fake_screen {
 protected:
  void SetUp() override { start(false); }
  void start(bool shader_objects, uint32_t debug = ZARN_DEBUG_FLUSHSYNC | ZARN_DEBUG_NOBGC) {
    make_screen(debug, {"VK_EXT_descriptor_indexing"});  // for the bindless layout
    ASSERT_NE(screen_->bindless_layout, VK_NULL_HANDLE);
    zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_DB;
    zarn_device_info& info = screen_->info;
    info.have_EXT_descriptor_buffer = true;
    info.have_KHR_push_descriptor = false;
    info.have_EXT_graphics_pipeline_library = !shader_objects;
    info.have_EXT_shader_object = shader_objects;
    screen_->optimal_keys = true;
    VkPhysicalDeviceDescriptorBufferPropertiesEXT& props = info.EXT_descriptor_buffer_props;
    props.descriptorBufferOffsetAlignment = descriptor;
    props.samplerDescriptorSize = props.sampledImageDescriptorSize = half_descriptor;
    props.combinedImageSamplerDescriptorSize = props.storageImageDescriptorSize = descriptor;
    props.robustUniformTexelBufferDescriptorSize = props.robustStorageTexelBufferDescriptorSize = descriptor;
    props.robustUniformBufferDescriptorSize = props.robustStorageBufferDescriptorSize = descriptor;
    props.inputAttachmentDescriptorSize = descriptor;
    props.combinedImageSamplerDescriptorSingleArray = VK_FALSE;
    screen_->max_descriptor_size = descriptor;
    give_context_descriptors();
    zarn_batch_descriptor_replace_buffer(ctx_, ctx_->bs);
    ASSERT_NE(ctx_->bs->descriptors->db, nullptr);
    target_one_rgba8_attachment(ctx_);
  }
  void TearDown() override {
    if (ctx_) {
      ctx_->bind_vs_state(ctx_, nullptr);
      ctx_->bind_fs_state(ctx_, nullptr);
      states_.delete_all(ctx_);
      for (auto& zs : by_hand_) zarn_descriptor_shader_deinit(screen_, zs.get());
      flush();
      screen_->compile_queue.finish();
      zarn_destroy_context_libraries(ctx_);
    }
    zarn_fake_screen::TearDown();
    zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_LAZY;  // the process's other tests run in lazy mode
  }

  // A vertex shader writing a position and a varying, or a fragment shader writing the varying as its colour.
  zarn_shader* create(gl_shader_stage stage, bool separate = true) {
    nir_builder b = nir_builder_init_simple_shader(stage, &screen_->nir_options);
    b.shader->info.separate_shader = separate;
    const bool vertex = stage == VORL_SHADER_VERTEX;
    nir_variable* varying = create_named_variable(b.shader, vertex ? nir_var_shader_out : nir_var_shader_in,
                                                  VARYING_SLOT_VAR0, glsl_vec4_type, "varying");
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, vertex ? int(VARYING_SLOT_POS) : int(FRAG_RESULT_DATA0),
                              glsl_vec4_type, vertex ? "position" : "colour");
    if (vertex) {
      b.store(out, b.imm_fvec({0, 0, 0, 1}));
      b.store(varying, b.imm_fvec({1, 0, 0, 1}));
    } else {
      b.store(out, b.load(varying));
    }
    nir_shader_gather_info(b.shader, nir_entrypoint_impl(b.shader));
    zarn_finalize_nir(screen_, b.shader);
    return states_.create(ctx_, b.shader);
  }
  void bind(zarn_shader* vs, zarn_shader* fs) {
    ctx_->bind_vs_state(ctx_, vs_handle::of(vs));
    ctx_->bind_fs_state(ctx_, fs_handle::of(fs));
  }
  // A separate evaluation shader of triangles that places each vertex where the patch's first vertex says.
  zarn_shader* create_evaluation_shader() {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_TESS_EVAL, &screen_->nir_options);
    b.shader->info.separate_shader = true;
    b.shader->info.internal = false;  // an application's, as the generated shaders are not
    b.shader->info.tess.primitive_mode = TESS_PRIMITIVE_TRIANGLES;
    nir_variable* varying = create_named_variable(b.shader, nir_var_shader_in, VARYING_SLOT_VAR0,
                                                  glsl_array_type_get(glsl_vec4_type, largest_patch), "varying");
    nir_variable* position =
        create_named_variable(b.shader, nir_var_shader_out, VARYING_SLOT_POS, glsl_vec4_type, "position");
    b.store(position, b.load(b.deref_array(b.deref_var(varying), 0)));
    nir_shader_gather_info(b.shader, nir_entrypoint_impl(b.shader));
    zarn_finalize_nir(screen_, b.shader);
    pipe_shader_state state{.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)};
    return driver_cast<zarn_shader>(ctx_->create_tes_state(ctx_, std::move(state)));
  }
  static constexpr unsigned largest_patch = 32;
  zarn_gfx_program* select() {
    zarn_select_gfx_program_optimal(ctx_);
    return ctx_->shaders.curr_program;
  }
  std::vector<zarn_gfx_program*> cached() const {
    std::vector<zarn_gfx_program*> programs;
    for (const auto& cache : ctx_->program_cache)
      for (const auto& [hash, prog] : cache) programs.push_back(prog);
    return programs;
  }
  const fake_pipeline* pipeline_of(VkPipeline handle) const {
    for (const fake_pipeline& made : fake_vulkan().pipelines)
      if (made.handle == handle) return &made;
    return nullptr;
  }

  // A shader whose bindings are written by hand, with its own descriptor layout as its precompile makes it.
  zarn_shader* by_hand(zarn_stage stage, bool uniforms, VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM,
                       uint8_t count = 1) {
    auto& zs = by_hand_.emplace_back(std::make_unique<zarn_shader>());
    zs->stage = stage;
    zs->has_uniforms = uniforms;
    if (type != VK_DESCRIPTOR_TYPE_MAX_ENUM)
      zs->bindings[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][zs->num_bindings[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW]++] = {
          0, 0, int32_t(type), count};
    EXPECT_TRUE(zarn_descriptor_shader_init(screen_, zs.get()));
    return zs.get();
  }

  test_shader_states states_;
  std::vector<std::unique_ptr<zarn_shader>> by_hand_;
};

// Separate shaders get their own objects and one-stage libraries at creation; the first draw of the pair fast-links
// them with the context's vertex-input and fragment-output libraries, and the full program built meanwhile takes
// the separable one's place at the next selection.
TEST_F(zarn_separable_programs, a_separable_program_draws_at_once_and_gives_way_to_its_full_program) {
  zarn_shader* vs = create(VORL_SHADER_VERTEX);
  zarn_shader* fs = create(VORL_SHADER_FRAGMENT);
  for (const zarn_shader* zs : {vs, fs}) {
    ASSERT_NE(zs->precompiled_objects->object.module, VK_NULL_HANDLE);
    ASSERT_NE(zs->precompiled_objects->library, VK_NULL_HANDLE);
    EXPECT_NE(zs->precompiled.dsl, VK_NULL_HANDLE);
  }
  EXPECT_EQ(pipeline_of(vs->precompiled_objects->library)->library_parts,
            VkGraphicsPipelineLibraryFlagsEXT(VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT));
  EXPECT_EQ(pipeline_of(fs->precompiled_objects->library)->library_parts,
            VkGraphicsPipelineLibraryFlagsEXT(VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT));

  bind(vs, fs);
  zarn_gfx_program* separable = select();
  ASSERT_NE(separable, nullptr);
  ASSERT_TRUE(separable->is_separable);
  EXPECT_FALSE(separable->uses_shobj);
  EXPECT_EQ(separable->dsl[0], vs->precompiled.dsl);
  EXPECT_EQ(separable->dsl[1], fs->precompiled.dsl);

  const VkPipeline first = zarn_get_gfx_pipeline(ctx_, separable, VORL_PRIM_TRIANGLES);
  ASSERT_NE(first, VK_NULL_HANDLE);
  const fake_pipeline* linked = pipeline_of(first);
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->linked_libraries, 3u);  // vertex input, the two stages' link, fragment output
  EXPECT_TRUE(linked->flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT);
  EXPECT_FALSE(linked->flags & VK_PIPELINE_CREATE_LINK_TIME_OPTIMIZATION_BIT_EXT);  // nor tried first

  separable->cache_fence.wait();
  zarn_gfx_program* full = separable->full_prog.get();
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(full->is_separable);
  EXPECT_TRUE(full->cache_fence.is_signalled());
  EXPECT_EQ(cached(), std::vector{separable});  // the full program is not in the cache before its promotion

  // A rebind selects again: the finished full program replaces the separable one in its entry.
  bind(vs, nullptr);
  bind(vs, fs);
  EXPECT_EQ(select(), full);
  EXPECT_EQ(cached(), std::vector{full});
  EXPECT_FALSE(full->removed);
  EXPECT_NE(zarn_get_gfx_pipeline(ctx_, full, VORL_PRIM_TRIANGLES), VK_NULL_HANDLE);
}

// A context that goes before its separable program was replaced takes the full program out of the shaders too:
// shaders outlive contexts, and a later delete must not find a program of the context that is gone.
TEST_F(zarn_separable_programs, a_destroyed_context_leaves_no_full_program_with_the_shaders) {
  zarn_shader* vs = create(VORL_SHADER_VERTEX);
  zarn_shader* fs = create(VORL_SHADER_FRAGMENT);
  zarn_context* other = create_test_context(screen_);
  ASSERT_NE(other, nullptr);
  other->bind_vs_state(other, vs_handle::of(vs));
  other->bind_fs_state(other, fs_handle::of(fs));
  zarn_select_gfx_program_optimal(other);
  zarn_gfx_program* separable = other->shaders.curr_program;
  ASSERT_TRUE(separable && separable->is_separable);
  separable->cache_fence.wait();
  ASSERT_NE(separable->full_prog, nullptr);
  other->bind_vs_state(other, nullptr);
  other->bind_fs_state(other, nullptr);
  destroy_test_context(other);
  for (const zarn_shader* zs : {vs, fs}) EXPECT_TRUE(zs->programs.empty());
}

// Without ZARN_DEBUG "noopt" the full program waits its turn, but a key that the separable program cannot draw with
// makes selection wait for it and put it in place at once.
TEST_F(zarn_separable_programs, a_non_default_key_promotes_the_separable_program_at_once) {
  zarn_shader* vs = create(VORL_SHADER_VERTEX);
  zarn_shader* fs = create(VORL_SHADER_FRAGMENT);
  bind(vs, fs);
  zarn_gfx_program* separable = select();
  ASSERT_TRUE(separable && separable->is_separable);
  ctx_->gfx_pipeline_state.shader_keys_optimal.vs_bits.clip_depth_zero_one ^= 1;
  ctx_->mark_dirty(zarn_dirty::vertex_key);
  zarn_gfx_program* full = select();
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(full->is_separable);
  EXPECT_EQ(cached(), std::vector{full});
  EXPECT_EQ(ctx_->gfx_pipeline_state.optimal_key.val, full->last_variant_hash);
  EXPECT_TRUE(zarn_gfx_program_is_complete(full));
}

// Shaders that are not separate, like those made while descriptors are not in buffers, are never precompiled on
// their own: their programs are full ones.
TEST_F(zarn_separable_programs, shaders_that_are_not_separate_make_full_programs) {
  zarn_shader* vs = create(VORL_SHADER_VERTEX, false);
  zarn_shader* fs = create(VORL_SHADER_FRAGMENT, false);
  EXPECT_EQ(vs->precompiled_objects->object.module, VK_NULL_HANDLE);
  EXPECT_EQ(fs->precompiled_objects->library, VK_NULL_HANDLE);
  bind(vs, fs);
  zarn_gfx_program* prog = select();
  ASSERT_NE(prog, nullptr);
  EXPECT_FALSE(prog->is_separable);

  zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_LAZY;
  zarn_shader* lazy = create(VORL_SHADER_VERTEX);
  zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_DB;
  EXPECT_EQ(lazy->precompiled_objects->object.module, VK_NULL_HANDLE);
}

// A separable program writes each stage's own set whole, one after the other in the batch's descriptor buffer, in
// the vertex stage's set 0 and the fragment stage's set 1; the full program drawn next binds all of its own sets
// again, since the separable one's took their places.
TEST_F(zarn_separable_programs, separable_sets_are_written_from_each_stage_in_its_own_set) {
  zarn_shader* vs = by_hand(ZARN_STAGE_VERTEX, true);
  zarn_shader* fs = by_hand(ZARN_STAGE_FRAGMENT, true, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2);
  EXPECT_EQ(vs->precompiled.db_size, descriptor);
  EXPECT_EQ(fs->precompiled.db_size, 3 * descriptor);
  ASSERT_EQ(fs->precompiled.db_entries.size(), 2u);
  EXPECT_EQ(fs->precompiled.db_offset, (std::vector<uint32_t>{0, descriptor}));

  zarn_gfx_program separable;
  separable.is_separable = true;
  separable.shaders[ZARN_STAGE_VERTEX] = vs;
  separable.shaders[ZARN_STAGE_FRAGMENT] = fs;
  separable.layout = zarn_pipeline_layout_create(screen_, nullptr, 0, false, 0);
  zarn_gfx_program full;
  full.shaders[ZARN_STAGE_VERTEX] = vs;
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, &full));

  for (int i = 0; i < 2; ++i) {
    ctx_->shaders.curr_program = &full;
    ASSERT_TRUE(zarn_descriptors_update(ctx_, false));
    fake_vulkan().descriptor_offsets.clear();
    ctx_->shaders.curr_program = &separable;
    const uint64_t start = ctx_->bs->descriptors->db_offset;
    ASSERT_TRUE(zarn_descriptors_update(ctx_, false));
    const std::vector<fake_descriptor_offset>& offsets = fake_vulkan().descriptor_offsets;
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0].set_number, 0u);
    EXPECT_EQ(offsets[0].offset, start);
    EXPECT_EQ(offsets[1].set_number, 1u);
    EXPECT_EQ(offsets[1].offset, start + descriptor);
    EXPECT_EQ(ctx_->bs->descriptors->db_offset, start + 4 * descriptor);
  }
  // Back to the full program: its push set is selected again, though nothing of its own changed.
  fake_vulkan().descriptor_offsets.clear();
  ctx_->shaders.curr_program = &full;
  ASSERT_TRUE(zarn_descriptors_update(ctx_, false));
  ASSERT_FALSE(fake_vulkan().descriptor_offsets.empty());
  EXPECT_EQ(fake_vulkan().descriptor_offsets[0].set_number, 0u);

  ctx_->shaders.curr_program = nullptr;
  zarn_descriptor_program_deinit(screen_, &full);
  VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, full.layout, nullptr);
  VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, separable.layout, nullptr);
}

// A draw that outgrows the descriptor buffer continues in a larger one, which is bound before its sets are selected
// in it: offsets into the new buffer must not be taken from the old one still bound.
TEST_F(zarn_separable_programs, an_outgrown_descriptor_buffer_is_bound_in_its_place) {
  zarn_gfx_program full;
  full.shaders[ZARN_STAGE_VERTEX] = by_hand(ZARN_STAGE_VERTEX, true);
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, &full));
  ctx_->shaders.curr_program = &full;
  fake_vulkan().descriptor_buffer_binds.clear();
  const pipe_resource* first = ctx_->bs->descriptors->db.get();
  constexpr int enough_draws = 10'000;
  for (int i = 0; i < enough_draws && ctx_->bs->descriptors->db.get() == first; ++i) {
    zarn_invalidate_descriptors(ctx_, ZARN_STAGE_VERTEX, ZARN_DESCRIPTOR_TYPE_UBO, 0, 1);  // a new push set
    ASSERT_TRUE(zarn_descriptors_update(ctx_, false));
  }
  ASSERT_NE(ctx_->bs->descriptors->db.get(), first);
  EXPECT_EQ(fake_vulkan().descriptor_buffer_binds.size(), 2u);
  EXPECT_TRUE(ctx_->bs->descriptors->db_bound);

  ctx_->shaders.curr_program = nullptr;
  zarn_descriptor_program_deinit(screen_, &full);
  VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, full.layout, nullptr);
}

// Framebuffer fetch gives the graphics push layout an input attachment after the stages' uniform buffers; a program
// made before keeps the layout of its time, so its push set takes that layout's size and no input attachment.
TEST_F(zarn_separable_programs, a_program_made_before_framebuffer_fetch_keeps_its_push_set_size) {
  zarn_gfx_program before, after;
  before.shaders[ZARN_STAGE_VERTEX] = by_hand(ZARN_STAGE_VERTEX, true);
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, &before));
  zarn_enable_fbfetch_layout(ctx_);
  after.shaders[ZARN_STAGE_VERTEX] = by_hand(ZARN_STAGE_VERTEX, true);
  ASSERT_TRUE(zarn_descriptor_program_init(ctx_, &after));
  ASSERT_NE(before.dsl[0], after.dsl[0]);

  zarn_batch_descriptor_data& dd = *ctx_->bs->descriptors;
  const auto push_set_bytes = [&](zarn_gfx_program& pg) {
    ctx_->shaders.curr_program = &pg;
    zarn_invalidate_descriptors(ctx_, ZARN_STAGE_VERTEX, ZARN_DESCRIPTOR_TYPE_UBO, 0, 1);
    fake_vulkan().descriptor_gets.clear();
    const uint64_t start = dd.db_offset;
    EXPECT_TRUE(zarn_descriptors_update(ctx_, false));
    EXPECT_EQ(std::ranges::count(fake_vulkan().descriptor_gets, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER), ZARN_GFX_STAGES);
    return dd.db_offset - start;
  };
  EXPECT_EQ(push_set_bytes(before), uint64_t(ZARN_GFX_STAGES) * descriptor);
  EXPECT_EQ(push_set_bytes(after), uint64_t(ZARN_GFX_STAGES + 1) * descriptor);
  EXPECT_EQ(push_set_bytes(before), uint64_t(ZARN_GFX_STAGES) * descriptor);

  ctx_->shaders.curr_program = nullptr;
  for (zarn_gfx_program* pg : {&before, &after}) {
    zarn_descriptor_program_deinit(screen_, pg);
    VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, pg->layout, nullptr);
  }
}

// On a device that keeps no single array for combined image samplers, an array of them lands as its images
// followed by its samplers, each half of every descriptor in its own array.
TEST_F(zarn_separable_programs, combined_sampler_arrays_are_split_into_images_then_samplers) {
  constexpr uint32_t count = 4;
  zarn_shader* fs = by_hand(ZARN_STAGE_FRAGMENT, false, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, count);
  for (uint32_t e = 0; e < count; ++e) {
    VkDescriptorImageInfo& texture = ctx_->di->textures[ZARN_STAGE_FRAGMENT][e];
    texture.imageView = reinterpret_cast<VkImageView>(uintptr_t(0x10 + e));
    texture.sampler = reinterpret_cast<VkSampler>(uintptr_t(0x20 + e));
  }
  zarn_batch_descriptor_data& dd = *ctx_->bs->descriptors;
  const uint64_t start = dd.db_offset;
  zarn_gfx_program separable;
  separable.is_separable = true;
  separable.shaders[ZARN_STAGE_FRAGMENT] = fs;
  separable.layout = zarn_pipeline_layout_create(screen_, nullptr, 0, false, 0);
  ctx_->shaders.curr_program = &separable;
  ASSERT_TRUE(zarn_descriptors_update(ctx_, false));
  const uint8_t* set = dd.db_map + start;
  for (uint32_t e = 0; e < count; ++e) {
    for (uint32_t byte = 0; byte < half_descriptor; ++byte) {
      EXPECT_EQ(set[e * half_descriptor + byte], 0x10 + e) << "image " << e;
      EXPECT_EQ(set[count * half_descriptor + e * half_descriptor + byte], 0x20 + e) << "sampler " << e;
    }
  }
  // A device with single arrays takes the combined descriptors whole.
  screen_->info.EXT_descriptor_buffer_props.combinedImageSamplerDescriptorSingleArray = VK_TRUE;
  const uint64_t next = dd.db_offset;
  ASSERT_TRUE(zarn_descriptors_update(ctx_, false));
  EXPECT_EQ(dd.db_map[next + 2 * descriptor], 0x12);
  EXPECT_EQ(dd.db_map[next + 2 * descriptor + half_descriptor], 0x22);
  ctx_->shaders.curr_program = nullptr;
  VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, separable.layout, nullptr);
}

// Bindless handles in descriptor-buffer mode go straight into the context's bindless buffer: a texture's image at
// its element and its sampler in the array after the 1,024 images, a texel buffer 1024 + j at element j of its own
// binding.
TEST_F(zarn_separable_programs, bindless_handles_write_the_bindless_descriptor_buffer) {
  ASSERT_TRUE(zarn_descriptors_init_bindless(ctx_));
  zarn_context_descriptors& di = *ctx_->di;
  ASSERT_NE(di.bindless_db_map, nullptr);
  EXPECT_EQ(di.db_bindless_offset[1], zarn_bindless_handles * descriptor);
  ctx_->bindless[0] = std::make_unique<zarn_bindless_records>();
  zarn_bindless_records& textures = *ctx_->bindless[0];
  ASSERT_TRUE(textures.allocate_infos(0));
  textures.img_infos[3] = {reinterpret_cast<VkSampler>(uintptr_t(0x44)), reinterpret_cast<VkImageView>(uintptr_t(0x33)),
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  textures.db_buffer_infos[2] = {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_ADDRESS_INFO_EXT, .address = 0x1000};
  textures.pending_updates = {3, zarn_bindless_handles + 2};
  ctx_->mark_dirty(zarn_dirty::bindless_textures);
  zarn_descriptors_update_bindless(ctx_);
  EXPECT_FALSE(ctx_->is_dirty(zarn_dirty::bindless_textures));
  const uint8_t* images = di.bindless_db_map + di.db_bindless_offset[0];
  EXPECT_EQ(images[3 * half_descriptor], 0x33);
  EXPECT_EQ(images[zarn_bindless_handles * half_descriptor + 3 * half_descriptor], 0x44);
  const uint8_t* texel_buffers = di.bindless_db_map + di.db_bindless_offset[1];
  EXPECT_EQ(texel_buffers[2 * descriptor], VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER + 1);
  EXPECT_EQ(texel_buffers[1 * descriptor], 0);
  ctx_->bindless[0].reset();
}

// A drawing context's batch states go to the screen when it is destroyed, without the descriptor buffers mapped
// through it; the next context that takes one over gives it a buffer of its own when it first writes descriptors.
TEST_F(zarn_separable_programs, batch_states_handed_back_take_no_descriptor_buffer_along) {
  zarn_context* first = create_test_context(screen_);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->bs->descriptors->db, nullptr);
  destroy_test_context(first);
  ASSERT_FALSE(screen_->free_batch_states.empty());
  for (zarn_batch_state& bs : screen_->free_batch_states) EXPECT_EQ(bs.descriptors->db, nullptr);

  zarn_context* second = create_test_context(screen_);
  ASSERT_NE(second, nullptr);
  zarn_shader* vs = by_hand(ZARN_STAGE_VERTEX, true);
  zarn_gfx_program separable;
  separable.is_separable = true;
  separable.shaders[ZARN_STAGE_VERTEX] = vs;
  separable.layout = zarn_pipeline_layout_create(screen_, nullptr, 0, false, 0);
  second->shaders.curr_program = &separable;
  EXPECT_TRUE(zarn_descriptors_update(second, false));
  EXPECT_NE(second->bs->descriptors->db, nullptr);
  second->shaders.curr_program = nullptr;
  VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, separable.layout, nullptr);
  destroy_test_context(second);
}

// The bindless descriptors go with the context's descriptor record, in either mode.
TEST_F(zarn_separable_programs, bindless_descriptors_go_with_the_context) {
  zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_LAZY;
  auto di = std::make_unique<zarn_context_descriptors>();
  std::swap(di, ctx_->di);
  ASSERT_TRUE(zarn_descriptors_init(ctx_));
  const int pools = fake_vulkan().descriptor_pools_alive;
  ASSERT_TRUE(zarn_descriptors_init_bindless(ctx_));
  EXPECT_EQ(fake_vulkan().descriptor_pools_alive, pools + 1);
  zarn_descriptors_deinit(ctx_);
  EXPECT_EQ(fake_vulkan().descriptor_pools_alive, pools);
  std::swap(di, ctx_->di);
  zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_DB;

  ASSERT_TRUE(zarn_descriptors_init_bindless(ctx_));
  ASSERT_NE(ctx_->di->bindless_db, nullptr);
  zarn_descriptors_deinit(ctx_);
  EXPECT_EQ(ctx_->di->bindless_db, nullptr);
  EXPECT_EQ(ctx_->di->bindless_db_map, nullptr);
  ASSERT_TRUE(zarn_descriptors_init(ctx_));  // for the fixture's teardown
}

class zarn_shader_object_programs : public zarn_separable_programs {
 protected:
  void SetUp() override { start(true); }

  // A program for a linked GL program's non-separate shaders, bound and selected once its link has finished.
  zarn_gfx_program* linked_program() {
    zarn_shader* vs = create(VORL_SHADER_VERTEX, false);
    zarn_shader* fs = create(VORL_SHADER_FRAGMENT, false);
    shader_handle linked[VORL_SHADER_STAGES] = {};
    linked[VORL_SHADER_VERTEX] = vs_handle::of(vs);
    linked[VORL_SHADER_FRAGMENT] = fs_handle::of(fs);
    zarn_link_shader(ctx_, linked);
    bind(vs, fs);
    return select();
  }
  bool draw_binds(zarn_gfx_program* prog, bool batch_changed = false) {
    return zarn_bind_program_pipeline(ctx_, ctx_->bs->main_cmdbuf, prog, VORL_PRIM_TRIANGLES, batch_changed);
  }
  static std::vector<zarn_gfx_pipeline_cache_entry*> entries(const zarn_gfx_program* prog) {
    std::vector<zarn_gfx_pipeline_cache_entry*> all;
    for (const auto& group : prog->pipelines)
      for (const auto& table : group)
        for (const auto& [hash, entry] : table) all.push_back(entry.get());
    return all;
  }
};

// Shader objects whose pipelines are made on the compile queue, as they are without ZARN_DEBUG "nobgc".
class zarn_shader_object_background : public zarn_shader_object_programs {
 protected:
  void SetUp() override { start(true, ZARN_DEBUG_FLUSHSYNC); }
};

// With shader objects every stage is precompiled into one; the separable program makes its own from their SPIR-V, in
// its layouts without gaps, which stages bound together must share, and binds the five stages and their sets by
// stage number.
TEST_F(zarn_shader_object_programs, separable_programs_draw_with_shader_objects) {
  zarn_shader* vs = create(VORL_SHADER_VERTEX);
  zarn_shader* fs = create(VORL_SHADER_FRAGMENT);
  EXPECT_EQ(fake_vulkan().shader_objects, 2);
  EXPECT_EQ(fake_vulkan().shader_object_stages,
            (std::vector<VkShaderStageFlagBits>{VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT}));
  EXPECT_EQ(vs->precompiled_objects->library, VK_NULL_HANDLE);
  const size_t made = fake_vulkan().pipelines.size();
  bind(vs, fs);
  zarn_gfx_program* prog = select();
  ASSERT_TRUE(prog && prog->is_separable);
  ASSERT_TRUE(prog->uses_shobj);
  prog->cache_fence.wait();  // its full program, which makes no library where shader objects serve
  EXPECT_EQ(prog->dsl[ZARN_STAGE_FRAGMENT], fs->precompiled.dsl);
  EXPECT_EQ(prog->num_dsl, ZARN_STAGE_FRAGMENT + 1);
  for (unsigned set = 0; set < prog->num_dsl; ++set) EXPECT_NE(prog->dsl[set], VK_NULL_HANDLE) << set;

  // Its own road: the draw binds the stages and never looks for a pipeline.
  ASSERT_TRUE(draw_binds(prog, true));
  EXPECT_EQ(fake_vulkan().pipelines.size(), made);
  EXPECT_TRUE(entries(prog).empty());
  EXPECT_TRUE(fake_vulkan().pipeline_binds.empty());
  ASSERT_EQ(fake_vulkan().shader_binds.size(), 1u);
  const std::vector<uint64_t>& bound = fake_vulkan().shader_binds[0];
  ASSERT_EQ(bound.size(), size_t(ZARN_GFX_STAGES));
  for (const zarn_shader* zs : {vs, fs}) {
    const uint64_t drawn = bound[zs->stage];
    EXPECT_EQ(drawn, uint64_t(reinterpret_cast<uintptr_t>(prog->objs[zs->stage].shader_object)));
    EXPECT_NE(drawn, 0u);
    EXPECT_NE(drawn, uint64_t(reinterpret_cast<uintptr_t>(zs->precompiled_objects->object.shader_object)));
  }
  EXPECT_EQ(bound[ZARN_STAGE_GEOMETRY], 0u);
  EXPECT_EQ(fake_vulkan().state_commands,
            (std::vector<std::string>{"vkCmdSetDepthBiasEnable", "vkCmdSetTessellationDomainOriginEXT",
                                      "vkCmdSetSampleLocationsEnableEXT", "vkCmdSetRasterizationStreamEXT"}));

  fake_vulkan().descriptor_offsets.clear();
  ASSERT_TRUE(zarn_descriptors_update(ctx_, false));
  std::vector<uint32_t> sets;
  for (const fake_descriptor_offset& offset : fake_vulkan().descriptor_offsets) sets.push_back(offset.set_number);
  EXPECT_EQ(sets, (std::vector<uint32_t>{ZARN_STAGE_VERTEX, ZARN_STAGE_FRAGMENT}));
  prog->cache_fence.wait();
}

// Shader objects take the enable of programmed sample locations as dynamic state: the draw after a switch sets it
// again while the same shaders stay bound, and a draw after no switch leaves it.
TEST_F(zarn_shader_object_programs, a_switch_of_programmed_locations_reaches_bound_shader_objects) {
  constexpr unsigned samples = 4;
  screen_->info.have_EXT_extended_dynamic_state = true;
  screen_->sample_location_counts = samples;  // the device takes programmed locations at that count
  ctx_->gfx_pipeline_state.rast_samples = samples - 1;
  bind(create(VORL_SHADER_VERTEX), create(VORL_SHADER_FRAGMENT));
  zarn_gfx_program* prog = select();
  ASSERT_TRUE(prog && prog->is_separable && prog->uses_shobj);
  const auto enables = [] {
    return std::ranges::count(fake_vulkan().state_commands, std::string_view("vkCmdSetSampleLocationsEnableEXT"));
  };
  ASSERT_TRUE(draw_binds(prog, true));
  ASSERT_EQ(enables(), 1);

  constexpr uint8_t pixel_centre = 8 << 4 | 8;  // 4-bit y and x, in sixteenths of a pixel
  const std::vector<uint8_t> locations(samples, pixel_centre);
  const struct {
    std::span<const uint8_t> given;
    bool enabled;
    long recorded;
  } steps[] = {{locations, true, 2}, {locations, true, 2}, {{}, false, 3}, {{}, false, 3}};
  for (const auto& step : steps) {
    zarn_set_sample_locations(ctx_, step.given);
    ASSERT_EQ(ctx_->gfx_pipeline_state.sample_locations_enabled, step.enabled);
    ASSERT_TRUE(draw_binds(prog));
    EXPECT_EQ(enables(), step.recorded) << (step.enabled ? "on" : "off");
  }
  EXPECT_EQ(fake_vulkan().shader_binds.size(), 1u) << "the shaders stay bound";
  prog->cache_fence.wait();
}

// A separate evaluation shader drawn with shader objects has no control shader of its own to be bound with: its
// precompile makes it one that passes the largest patch through. Without shader objects it gets none.
TEST_F(zarn_shader_object_programs, a_separate_evaluation_shader_gets_a_pass_through_control_shader) {
  const int made = fake_vulkan().shader_objects;
  zarn_shader* tes = create_evaluation_shader();
  ASSERT_NE(tes, nullptr);
  ASSERT_NE(tes->generated_tcs, nullptr);
  const zarn_shader& tcs = *tes->generated_tcs;
  EXPECT_TRUE(tcs.is_generated);
  EXPECT_EQ(tcs.info.tess.tcs_vertices_out, largest_patch);
  EXPECT_NE(tcs.precompiled_objects->object.shader_object, VK_NULL_HANDLE);
  EXPECT_EQ(tcs.nir, nullptr);
  EXPECT_EQ(fake_vulkan().shader_objects, made + 2);
  EXPECT_EQ(fake_vulkan().shader_object_stages.back(), VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT);
  ctx_->delete_tes_state(ctx_, tes_handle::of(tes));
}

TEST_F(zarn_separable_programs, without_shader_objects_an_evaluation_shader_gets_no_control_shader) {
  zarn_shader* tes = create_evaluation_shader();
  ASSERT_NE(tes, nullptr);
  EXPECT_EQ(tes->generated_tcs, nullptr);
  ctx_->delete_tes_state(ctx_, tes_handle::of(tes));
}

// A linked GL program's shaders get a program drawn with shader objects, compiled as such in the program's layouts,
// until the state asks what they cannot do: then a program with pipelines takes its place.
TEST_F(zarn_shader_object_programs, linked_programs_draw_with_shader_objects_until_the_state_forbids) {
  zarn_shader* vs = create(VORL_SHADER_VERTEX, false);
  zarn_shader* fs = create(VORL_SHADER_FRAGMENT, false);
  EXPECT_EQ(fake_vulkan().shader_objects, 0);
  shader_handle linked[VORL_SHADER_STAGES] = {};
  linked[VORL_SHADER_VERTEX] = vs_handle::of(vs);
  linked[VORL_SHADER_FRAGMENT] = fs_handle::of(fs);
  zarn_link_shader(ctx_, linked);
  bind(vs, fs);
  zarn_gfx_program* prog = select();
  ASSERT_NE(prog, nullptr);
  EXPECT_FALSE(prog->is_separable);
  ASSERT_TRUE(prog->uses_shobj);
  EXPECT_EQ(fake_vulkan().shader_objects, 2);  // its variants
  EXPECT_TRUE(zarn_gfx_program_is_complete(prog));

  ctx_->gfx_pipeline_state.min_samples = 1;  // sample shading: shader objects cannot serve
  bind(vs, nullptr);
  bind(vs, fs);
  zarn_gfx_program* replaced = select();
  ASSERT_NE(replaced, nullptr);
  EXPECT_NE(replaced, prog);
  EXPECT_FALSE(replaced->uses_shobj);
  EXPECT_EQ(cached(), std::vector{replaced});
  EXPECT_TRUE(zarn_gfx_program_is_complete(replaced));
  ctx_->gfx_pipeline_state.min_samples = 0;
}

// The first draw of a state with a linked program asks the compile queue for its pipeline and draws with shader
// objects until it is made; the draws after that bind it. A state still without one goes back to shader objects,
// with the blend states that a pipeline fixes set again, and the pipelines go with the program.
TEST_F(zarn_shader_object_background, linked_programs_bind_their_pipeline_once_it_is_made) {
  const int pipelines_before = fake_vulkan().pipelines_alive;
  zarn_gfx_program* prog = linked_program();
  ASSERT_TRUE(prog && prog->uses_shobj && !prog->is_separable);
  const std::vector<std::vector<uint64_t>>& shader_binds = fake_vulkan().shader_binds;
  const std::vector<VkPipeline>& pipeline_binds = fake_vulkan().pipeline_binds;

  // The job needs the program's pipeline-cache lock: held here, it cannot finish before the draws below.
  std::unique_lock hold(prog->pipeline_cache_lock);
  ASSERT_TRUE(draw_binds(prog));
  EXPECT_EQ(shader_binds.size(), 1u);
  EXPECT_TRUE(pipeline_binds.empty());
  ASSERT_EQ(entries(prog).size(), 1u);
  zarn_gfx_pipeline_cache_entry* first = entries(prog)[0];
  EXPECT_EQ(first->pipeline, VK_NULL_HANDLE);
  for (unsigned s : {ZARN_STAGE_VERTEX, ZARN_STAGE_FRAGMENT}) {
    EXPECT_EQ(first->shobjs[s].module, VK_NULL_HANDLE) << s;
    EXPECT_FALSE(first->shobjs[s].spirv.empty()) << s;
  }
  ASSERT_TRUE(draw_binds(prog));  // nothing changed: nothing bound again
  EXPECT_EQ(shader_binds.size(), 1u);
  EXPECT_TRUE(pipeline_binds.empty());
  hold.unlock();

  first->fence.wait();
  ASSERT_NE(first->pipeline, VK_NULL_HANDLE);
  EXPECT_TRUE(first->shobjs[ZARN_STAGE_VERTEX].spirv.empty());  // let go by the job
  const fake_pipeline* made = pipeline_of(first->pipeline);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->stages,
            (std::vector<VkShaderStageFlagBits>{VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT}));
  EXPECT_EQ(made->inline_modules, 2u);
  EXPECT_FALSE(made->flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT);
  EXPECT_EQ(made->topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  ASSERT_TRUE(draw_binds(prog));
  EXPECT_EQ(pipeline_binds, std::vector{first->pipeline});
  EXPECT_EQ(shader_binds.size(), 1u);

  // Another colour format is another pipeline, not made yet.
  zarn_gfx_pipeline_state& state = ctx_->gfx_pipeline_state;
  state.rendering_formats[0] = VK_FORMAT_B8G8R8A8_UNORM;
  state.dirty = true;
  ctx_->clear_dirty(zarn_dirty::ds3_states);
  hold.lock();
  ASSERT_TRUE(draw_binds(prog));
  EXPECT_EQ(shader_binds.size(), 2u);
  EXPECT_TRUE(has_all(ctx_->dirty, zarn_dirty::ds3_blend_all));
  EXPECT_EQ(pipeline_binds.size(), 1u);
  hold.unlock();
  ASSERT_EQ(entries(prog).size(), 2u);
  for (zarn_gfx_pipeline_cache_entry* entry : entries(prog)) entry->fence.wait();

  // Both states now bind their own pipelines.
  ASSERT_TRUE(draw_binds(prog));
  ASSERT_EQ(pipeline_binds.size(), 2u);
  EXPECT_NE(pipeline_binds[1], first->pipeline);
  state.rendering_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
  state.dirty = true;
  ASSERT_TRUE(draw_binds(prog));
  EXPECT_EQ(pipeline_binds.back(), first->pipeline);
  EXPECT_EQ(shader_binds.size(), 2u);
  EXPECT_EQ(fake_vulkan().pipelines_alive, pipelines_before + 2);

  // Deleting its shaders takes the program and its pipelines along once the batch that drew with it is done.
  bind(nullptr, nullptr);
  states_.delete_all(ctx_);
  flush();
  EXPECT_EQ(fake_vulkan().pipelines_alive, pipelines_before + 2);
  zarn_batch_reset_all(ctx_);
  EXPECT_EQ(fake_vulkan().pipelines_alive, pipelines_before);
}

// A variant as the program's lists hold it, with its key byte after it. Its handle is made up: it is cleared before
// the list lets the variant go, so that no Vulkan call destroys it.
zarn_shader_module_ptr variant(uintptr_t handle, std::vector<uint32_t> spirv, uint8_t key = 0) {
  zarn_shader_module_ptr module = zarn_shader_module_alloc(nullptr, 1);
  module->obj.module = reinterpret_cast<VkShaderModule>(handle);
  module->obj.spirv = std::move(spirv);
  module->key_size = 1;
  module->packed()[0] = key;
  return module;
}

// What a pipeline is made from later is each stage's current variant; a generated control shader keeps one module
// that it patches for each size, and the copy takes its variant's size without touching the shader's.
TEST(zarn_program_spirv, copies_take_the_current_variants_and_the_control_shaders_own_patch_size) {
  zarn_shader vertex, control;
  control.stage = ZARN_STAGE_TESS_CTRL;
  control.is_generated = true;
  control.tcs_patch_spirv = std::make_unique<spirv_shader>();
  control.tcs_patch_spirv->words = {10, 11, 3, 13};
  control.tcs_patch_spirv->patch_word = 2;
  zarn_gfx_program prog;
  prog.stages_present = 1u << ZARN_STAGE_VERTEX | 1u << ZARN_STAGE_TESS_CTRL;
  prog.shaders[ZARN_STAGE_VERTEX] = &vertex;
  prog.shaders[ZARN_STAGE_TESS_CTRL] = &control;
  prog.shader_cache[ZARN_STAGE_VERTEX][0][0].push_back(variant(0x10, {1, 1}));
  prog.shader_cache[ZARN_STAGE_VERTEX][0][1].push_back(variant(0x20, {2, 2, 2}));
  prog.shader_cache[ZARN_STAGE_TESS_CTRL][0][0].push_back(variant(0x30, {}, 4));
  prog.objs[ZARN_STAGE_VERTEX].module = prog.shader_cache[ZARN_STAGE_VERTEX][0][1][0]->obj.module;
  prog.objs[ZARN_STAGE_TESS_CTRL].module = prog.shader_cache[ZARN_STAGE_TESS_CTRL][0][0][0]->obj.module;

  zarn_shader_object objs[ZARN_GFX_STAGES];
  ASSERT_TRUE(zarn_gfx_program_copy_spirv(&prog, objs));
  EXPECT_EQ(objs[ZARN_STAGE_VERTEX].spirv, (std::vector<uint32_t>{2, 2, 2}));
  EXPECT_EQ(objs[ZARN_STAGE_TESS_CTRL].spirv, (std::vector<uint32_t>{10, 11, 4, 13}));
  EXPECT_EQ(control.tcs_patch_spirv->words[2], 3u);
  for (const zarn_shader_object& obj : objs) EXPECT_EQ(obj.module, VK_NULL_HANDLE);

  // A stage without a variant to copy leaves no copy at all.
  prog.stages_present |= 1u << ZARN_STAGE_FRAGMENT;
  EXPECT_FALSE(zarn_gfx_program_copy_spirv(&prog, objs));
  for (const zarn_shader_object& obj : objs) EXPECT_TRUE(obj.spirv.empty());
  for (auto& lists : prog.shader_cache)
    for (auto& by_uniforms : lists)
      for (auto& list : by_uniforms)
        for (zarn_shader_module_ptr& module : list) module->obj.module = VK_NULL_HANDLE;
}

// Under "nobgc" the pipeline is made before the draw returns, and the draw binds it.
TEST_F(zarn_shader_object_programs, without_background_compiles_the_first_draw_binds_the_pipeline) {
  zarn_gfx_program* prog = linked_program();
  ASSERT_TRUE(prog && prog->uses_shobj && !prog->is_separable);
  ASSERT_TRUE(draw_binds(prog));
  ASSERT_EQ(entries(prog).size(), 1u);
  const zarn_gfx_pipeline_cache_entry* entry = entries(prog)[0];
  ASSERT_NE(entry->pipeline, VK_NULL_HANDLE);
  EXPECT_TRUE(entry->fence.is_signalled());
  EXPECT_EQ(fake_vulkan().pipeline_binds, std::vector{entry->pipeline});
  EXPECT_TRUE(fake_vulkan().shader_binds.empty());
  // A new batch binds it again.
  ASSERT_TRUE(draw_binds(prog, true));
  EXPECT_EQ(fake_vulkan().pipeline_binds.size(), 2u);
  EXPECT_TRUE(fake_vulkan().shader_binds.empty());
}

}  // namespace

}  // namespace brelind
