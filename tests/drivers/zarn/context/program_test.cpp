#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/types/glsl_type.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/shader/shader.h"
#include "pipe/interface/draw.h"
#include "support/zarn/test_context.h"
#include "util/debug/debug_callback.h"
#include "util/memory/tree_alloc.h"
#include "util/text/string_format.h"

namespace brelind {

namespace {

// Compute programs made from hand-built NIR on the fake device, compiled on the context's thread.
class zarn_compute_programs : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen(ZARN_DEBUG_FLUSHSYNC | ZARN_DEBUG_NOBGC);
    give_context_descriptors();
  }
  compute_handle create(uint16_t x, uint16_t y, uint16_t z) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_COMPUTE, &screen_->nir_options);
    b.shader->info.workgroup_size = {x, y, z};
    b.shader->info.workgroup_size_variable = !x && !y && !z;
    return ctx_->create_compute_state(ctx_, {.ir_type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)});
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

// A shader whose fixed workgroup or shared variables the device cannot hold is refused with the reason, before
// anything reaches the device; one at the limits is made.
TEST_F(zarn_compute_programs, a_shader_past_the_device_limits_is_refused_with_a_reason) {
  VkPhysicalDeviceLimits& limits = screen_->info.props.limits;
  limits.maxComputeWorkGroupSize[0] = 256;
  limits.maxComputeWorkGroupSize[1] = 128;
  limits.maxComputeWorkGroupSize[2] = 64;
  limits.maxComputeWorkGroupInvocations = 256;
  limits.maxComputeSharedMemorySize = 16384;
  struct row {
    const char* name;
    uint16_t x, y, z;
    unsigned shared;
    const char* reason;  // null where the shader fits
  };
  const row rows[] = {
      {"at every limit", 256, 1, 1, 16384, nullptr},
      {"sized by the dispatch", 0, 0, 0, 16384, nullptr},
      {"too wide", 257, 1, 1, 0, "257 invocations along axis 0, more than the 256"},
      {"too deep", 1, 1, 65, 0, "65 invocations along axis 2, more than the 64"},
      {"too many invocations", 16, 16, 2, 0, "512 invocations, more than the 256"},
      {"too much shared memory", 8, 1, 1, 16388, "16388 bytes, more than the 16384"},
      {"too much shared memory, sized by the dispatch", 0, 0, 0, 16388, "16388 bytes, more than the 16384"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t pipelines = fake_vulkan().pipelines.size();
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_COMPUTE, &screen_->nir_options);
    b.shader->info.workgroup_size = {r.x, r.y, r.z};
    b.shader->info.workgroup_size_variable = !r.x && !r.y && !r.z;
    b.shader->info.shared_size = r.shared;
    std::string error;
    const compute_handle handle = ctx_->create_compute_state(
        ctx_, {.ir_type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader), .compile_error = &error});
    if (!r.reason) {
      EXPECT_NE(handle, nullptr);
      EXPECT_EQ(error, "");
      if (handle) ctx_->delete_compute_state(ctx_, handle);
      continue;
    }
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_EQ(error.find("the compute shader's"), 0u) << error;
    EXPECT_EQ(fake_vulkan().pipelines.size(), pipelines);
  }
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
  // The three sizes, and the shared memory that the launch adds.
  EXPECT_EQ(fake_vulkan().pipelines.back().specialization_ids, (std::vector<uint32_t>{1, 2, 3, 4}));
  ctx_->bind_compute_state(ctx_, nullptr);
  ctx_->delete_compute_state(ctx_, handle);
  flush();
}

// What the device captured for the pipeline: one executable, a statistic of each format.
VkResult VKAPI_CALL captured_executables(VkDevice, const VkPipelineInfoKHR*, uint32_t* count,
                                         VkPipelineExecutablePropertiesKHR* out) {
  if (out && *count) std::snprintf(out[0].name, sizeof out[0].name, "Compute");
  *count = 1;
  return VK_SUCCESS;
}
VkResult VKAPI_CALL captured_statistics(VkDevice, const VkPipelineExecutableInfoKHR*, uint32_t* count,
                                        VkPipelineExecutableStatisticKHR* out) {
  struct {
    const char* name;
    VkPipelineExecutableStatisticFormatKHR format;
    VkPipelineExecutableStatisticValueKHR value;
  } const stats[] = {{"Instructions", VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR, {.u64 = 42}},
                     {"Spills", VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR, {.b32 = VK_FALSE}},
                     {"Slack", VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR, {.i64 = -3}},
                     {"Occupancy", VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR, {.f64 = 0.5}}};
  if (out)
    for (uint32_t i = 0; i < std::min<uint32_t>(*count, std::size(stats)); ++i) {
      std::snprintf(out[i].name, sizeof out[i].name, "%s", stats[i].name);
      out[i].format = stats[i].format;
      out[i].value = stats[i].value;
    }
  *count = std::size(stats);
  return VK_SUCCESS;
}

// A program's stages are read back from their serialised NIR at each variant, where no compile holds the types. Each
// copy holds the structures that it is read with, so that they go with it and not with the process.
TEST_F(zarn_compute_programs, a_shader_read_back_holds_its_structures_until_it_is_freed) {
  const size_t before = glsl_type_cache_size();
  byte_writer bytes;
  {
    const ref<glsl_type_scope> made = glsl_type_scope_create();
    const glsl_type_scope_guard current(made.get());
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_COMPUTE, &screen_->nir_options);
    const glsl_field_record field{.type = glsl_array_type_get(glsl_vec4_type, 9013), .name = "v"};
    nir_variable_create(b.shader, nir_var_shader_temp, glsl_struct_type_get({&field, 1}, "read_back_record"), "r");
    zarn_shader_serialize(b.shader, bytes);
    tree_free(b.shader);
  }
  ASSERT_EQ(glsl_type_cache_size(), before);

  nir_shader* read = zarn_shader_deserialize(screen_, bytes.bytes());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(glsl_type_cache_size(), before + 2) << "the structure and its member's array";
  tree_free(read);
  EXPECT_EQ(glsl_type_cache_size(), before);
}

std::vector<std::string> shader_messages;
void record_message(void*, uint32_t*, debug_message_type type, const char* format, va_list args) {
  if (type == debug_message_type::shader_info) shader_messages.push_back(string_vprintf(format, args));
}

// With the shader statistics debug option, making a compute program reports its base pipeline's statistics to the
// application's debug output, one message per executable.
TEST_F(zarn_compute_programs, shader_statistics_reach_the_debug_output) {
  screen_->vk.vkGetPipelineExecutablePropertiesKHR = reinterpret_cast<PFN_vkVoidFunction>(&captured_executables);
  screen_->vk.vkGetPipelineExecutableStatisticsKHR = reinterpret_cast<PFN_vkVoidFunction>(&captured_statistics);
  ctx_->dbg.debug_message = record_message;
  shader_messages.clear();
  const uint64_t debug = zarn_debug.fetch_or(ZARN_DEBUG_SHADERDB);
  const compute_handle handle = create(8, 1, 1);
  zarn_debug = debug;
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(shader_messages,
            std::vector<std::string>{"Compute shader: 42 Instructions, 0 Spills, -3 Slack, 0.5 Occupancy"});
  ctx_->delete_compute_state(ctx_, handle);
  flush();
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

// Graphics programs of hand-built shaders, chosen before draws and drawn with pipelines of the fake device.
class zarn_gfx_programs : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen(ZARN_DEBUG_FLUSHSYNC | ZARN_DEBUG_NOBGC);
    give_drawing_state();
  }
  void TearDown() override {
    if (ctx_) {
      ctx_->bind_vs_state(ctx_, nullptr);
      ctx_->bind_fs_state(ctx_, nullptr);
      for (zarn_shader* zs : shaders_) zarn_shader_release(screen_, zs);
      flush();  // the batch's references go, and with them the programs
    }
    zarn_fake_screen::TearDown();
  }
  // A vertex shader writing a constant position, or a fragment shader writing `value` as its colour (the first, or
  // the one at `colour`).
  zarn_shader* make(gl_shader_stage stage, float value, int colour = FRAG_RESULT_DATA0) {
    nir_builder b = nir_builder_init_simple_shader(stage, &screen_->nir_options);
    const bool vertex = stage == VORL_SHADER_VERTEX;
    nir_variable* out = create_named_variable(b.shader, nir_var_shader_out, vertex ? int(VARYING_SLOT_POS) : colour,
                                              glsl_vec4_type, vertex ? "position" : "color");
    b.store(out, b.imm_fvec({value, 0, 0, 1}));
    zarn_shader* zs = create_test_shader(screen_, b.shader);
    shaders_.push_back(zs);
    return zs;
  }
  void bind(zarn_shader* vs, zarn_shader* fs) {
    ctx_->bind_vs_state(ctx_, vs_handle::of(vs));
    ctx_->bind_fs_state(ctx_, fs_handle::of(fs));
  }
  VkPipeline draw() {
    if (screen_->optimal_keys)
      zarn_select_gfx_program_optimal(ctx_);
    else
      zarn_select_gfx_program(ctx_);
    if (!ctx_->shaders.curr_program || !zarn_gfx_program_is_complete(ctx_->shaders.curr_program)) return VK_NULL_HANDLE;
    return zarn_get_gfx_pipeline(ctx_, ctx_->shaders.curr_program, VORL_PRIM_TRIANGLES);
  }

  std::vector<zarn_shader*> shaders_;
};

TEST_F(zarn_gfx_programs, bound_shaders_are_drawn_with_their_cached_program) {
  zarn_shader* vs = make(VORL_SHADER_VERTEX, 0);
  zarn_shader* red = make(VORL_SHADER_FRAGMENT, 1);
  zarn_shader* green = make(VORL_SHADER_FRAGMENT, 0.5f);
  bind(vs, red);
  const VkPipeline first = draw();
  ASSERT_NE(first, VK_NULL_HANDLE);
  zarn_gfx_program* red_program = ctx_->shaders.curr_program;
  const uint32_t final_hash = ctx_->gfx_pipeline_state.final_hash;
  EXPECT_EQ(fake_vulkan().pipelines.back().stages.size(), 2u);
  EXPECT_EQ(draw(), first);

  bind(vs, green);
  const VkPipeline second = draw();
  EXPECT_NE(second, first);
  EXPECT_NE(ctx_->shaders.curr_program, red_program);

  // Going back finds the first program and its pipeline; nothing is compiled or created again.
  const size_t pipelines = fake_vulkan().pipelines.size();
  const int modules = fake_vulkan().shader_modules;
  bind(vs, red);
  EXPECT_EQ(draw(), first);
  EXPECT_EQ(ctx_->shaders.curr_program, red_program);
  EXPECT_EQ(ctx_->gfx_pipeline_state.final_hash, final_hash);
  EXPECT_EQ(fake_vulkan().pipelines.size(), pipelines);
  EXPECT_EQ(fake_vulkan().shader_modules, modules);
}

// A key change compiles a second variant; going back finds the first at once, and the pipeline made with it.
TEST_F(zarn_gfx_programs, variants_are_found_again_by_their_key) {
  if (screen_->optimal_keys) GTEST_SKIP() << "the fake device runs in full-key mode";
  zarn_shader_key& fs = ctx_->shaders.shader_keys[ZARN_STAGE_FRAGMENT];
  fs.size = 1;  // the fragment flags byte takes part
  bind(make(VORL_SHADER_VERTEX, 0), make(VORL_SHADER_FRAGMENT, 1));
  const VkPipeline plain = draw();
  ASSERT_NE(plain, VK_NULL_HANDLE);
  const int modules = fake_vulkan().shader_modules;

  fs.key.fs.flip_point_coord_y = 1;
  ctx_->mark_dirty(zarn_dirty::fragment_key);
  const VkPipeline flipped = draw();
  EXPECT_NE(flipped, plain);
  EXPECT_EQ(fake_vulkan().shader_modules, modules + 1);
  EXPECT_EQ(ctx_->shaders.curr_program->shader_cache[ZARN_STAGE_FRAGMENT][0][0].size(), 2u);

  fs.key.fs.flip_point_coord_y = 0;
  ctx_->mark_dirty(zarn_dirty::fragment_key);
  EXPECT_EQ(draw(), plain);
  fs.key.fs.flip_point_coord_y = 1;
  ctx_->mark_dirty(zarn_dirty::fragment_key);
  EXPECT_EQ(draw(), flipped);
  EXPECT_EQ(fake_vulkan().shader_modules, modules + 1);
  // A variant found again moves to the front of its list.
  EXPECT_EQ(ctx_->shaders.curr_program->shader_cache[ZARN_STAGE_FRAGMENT][0][0][0]->obj.module,
            ctx_->shaders.curr_program->objs[ZARN_STAGE_FRAGMENT].module);
}

// Binding a fragment shader re-emits alpha to coverage when whether the shader writes its first colour changes,
// turns rasterization-order attachment access on for framebuffer fetch, and sets the fragment key's shadow-swizzle
// bit while its legacy shadow samplers read swizzled depth views, compiling the variant that swizzles.
TEST_F(zarn_gfx_programs, a_fragment_bind_follows_coverage_fetch_order_and_shadow_swizzles) {
  screen_->have_full_ds3 = true;
  screen_->info.have_EXT_rasterization_order_attachment_access = true;
  pipe_blend_state blend{};
  blend.alpha_to_coverage = true;
  const blend_handle coverage = ctx_->create_blend_state(ctx_, blend);
  ctx_->bind_blend_state(ctx_, coverage);
  zarn_shader* vs = make(VORL_SHADER_VERTEX, 0);
  zarn_shader* first = make(VORL_SHADER_FRAGMENT, 1);
  zarn_shader* also_first = make(VORL_SHADER_FRAGMENT, 0.5f);
  zarn_shader* second = make(VORL_SHADER_FRAGMENT, 1, FRAG_RESULT_DATA1);
  bind(vs, first);
  const auto rebound = [&](zarn_shader* fs) {
    ctx_->clear_dirty(zarn_dirty::ds3_states);
    ctx_->clear_dirty(zarn_dirty::blend);
    ctx_->bind_fs_state(ctx_, fs_handle::of(fs));
    return ctx_->is_dirty(zarn_dirty::blend) && ctx_->is_dirty(zarn_dirty::ds3_alpha_to_coverage);
  };
  EXPECT_FALSE(rebound(also_first));
  EXPECT_TRUE(rebound(second));
  EXPECT_FALSE(rebound(second));
  EXPECT_TRUE(rebound(first));

  also_first->reads_framebuffer = true;
  ctx_->gfx_pipeline_state.dirty = false;
  bind(vs, also_first);
  EXPECT_TRUE(ctx_->gfx_pipeline_state.rast_attachment_order);
  EXPECT_TRUE(ctx_->gfx_pipeline_state.dirty);
  bind(vs, first);
  EXPECT_FALSE(ctx_->gfx_pipeline_state.rast_attachment_order);
  also_first->reads_framebuffer = false;

  if (screen_->optimal_keys) GTEST_SKIP() << "the fake device runs in full-key mode";
  ctx_->shaders.shader_keys[ZARN_STAGE_FRAGMENT].size = 1;  // the fragment flags byte takes part
  const VkPipeline plain = draw();
  ASSERT_NE(plain, VK_NULL_HANDLE);
  // Slot 3 holds a depth view whose swizzle the shader applies; only a shader that reads it as a legacy shadow
  // sampler needs the swizzling variant.
  zarn_zs_swizzle_key& swizzled = ctx_->di->shadow[ZARN_STAGE_FRAGMENT];
  swizzled.mask = 1u << 3;
  swizzled.swizzle[3] = {{FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_1}};
  zarn_shader* shadow = make(VORL_SHADER_FRAGMENT, 1);
  shadow->spirv_info.legacy_shadow_mask = 1u << 3;
  bind(vs, second);
  EXPECT_FALSE(zarn_fragment_key(ctx_).shadow_swizzle_data);
  bind(vs, shadow);
  EXPECT_TRUE(zarn_fragment_key(ctx_).shadow_swizzle_data);
  EXPECT_TRUE(ctx_->is_dirty(zarn_dirty::fragment_key));
  const int modules = fake_vulkan().shader_modules;
  EXPECT_NE(draw(), VK_NULL_HANDLE);
  EXPECT_EQ(fake_vulkan().shader_modules, modules + 2);  // both stages: a new program
  bind(vs, first);
  EXPECT_FALSE(zarn_fragment_key(ctx_).shadow_swizzle_data);
  EXPECT_EQ(draw(), plain);
  swizzled.mask = 0;
  ctx_->bind_blend_state(ctx_, nullptr);
  ctx_->delete_blend_state(ctx_, coverage);
}

// A variant that cannot be compiled leaves no handle to draw with: the draw is dropped, and nothing is created.
TEST_F(zarn_gfx_programs, a_failed_variant_drops_the_draw) {
  zarn_shader* vs = make(VORL_SHADER_VERTEX, 0);
  zarn_shader* fs = make(VORL_SHADER_FRAGMENT, 1);
  fake_vulkan().results["vkCreateShaderModule"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  bind(vs, fs);
  EXPECT_EQ(draw(), VK_NULL_HANDLE);
  EXPECT_TRUE(fake_vulkan().pipelines.empty());
}

// A stage whose stored copy cannot be read back fails its program, and says so: a program that left the stage out
// would draw something else.
TEST_F(zarn_gfx_programs, a_stage_that_cannot_be_read_back_fails_its_program) {
  zarn_shader* vs = make(VORL_SHADER_VERTEX, 0);
  zarn_shader* fs = make(VORL_SHADER_FRAGMENT, 1);
  constexpr size_t checksum_offset = sizeof(uint32_t);  // after the payload's size
  uint32_t checksum;
  std::memcpy(&checksum, vs->serialized.data() + checksum_offset, sizeof(checksum));
  ASSERT_TRUE(vs->serialized.overwrite_uint32(checksum_offset, ~checksum));
  bind(vs, fs);
  testing::internal::CaptureStderr();
  EXPECT_EQ(draw(), VK_NULL_HANDLE);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the vertex shader of a program cannot be read back"), std::string::npos) << log;
  EXPECT_TRUE(fake_vulkan().pipelines.empty());
}

// Where robustImageAccess2 is emulated from robustImageAccess, a robust context's keys ask every stage that can
// fetch texels to guard the fetches past the last level, also after a vertex shader came and went as the last
// vertex stage; an ordinary context's do not.
TEST_F(zarn_gfx_programs, a_robust_context_guards_texel_fetches_where_the_device_does_not) {
  screen_->driver_workarounds.lower_robust_image_access2 = true;
  for (const bool robust : {false, true}) {
    SCOPED_TRACE(robust ? "robust" : "ordinary");
    zarn_context* ctx =
        create_test_context(screen_, ZARN_CONTEXT_COPY_ONLY | (robust ? ZARN_CONTEXT_ROBUST_BUFFER_ACCESS : 0));
    ASSERT_NE(ctx, nullptr);
    ctx->di = std::make_unique<zarn_context_descriptors>();
    ASSERT_TRUE(zarn_descriptors_init(ctx));
    const auto guarded = [&] {
      const auto& keys = ctx->shaders.shader_keys;
      return std::vector<bool>{bool(keys[ZARN_STAGE_VERTEX].key.vs.flags.guard_texel_fetch),
                               bool(keys[ZARN_STAGE_TESS_EVAL].key.vs.flags.guard_texel_fetch),
                               bool(keys[ZARN_STAGE_GEOMETRY].key.gs.flags.guard_texel_fetch),
                               bool(keys[ZARN_STAGE_FRAGMENT].key.fs.guard_texel_fetch),
                               bool(ctx->shaders.compute_key.key.cs.guard_texel_fetch)};
    };
    const std::vector<bool> expected(5, robust);
    EXPECT_EQ(guarded(), expected);
    ctx->bind_vs_state(ctx, vs_handle::of(make(VORL_SHADER_VERTEX, 0)));
    ctx->bind_vs_state(ctx, nullptr);
    EXPECT_EQ(guarded(), expected);
    destroy_test_context(ctx);
  }
}

// A program with an evaluation shader and no control shader of its own draws through one that the driver makes,
// built when the program links: four stages in the pipeline, and the generated one kept in the evaluation shader
// for the next program.
TEST_F(zarn_gfx_programs, an_evaluation_shader_alone_gets_a_pass_through_control_shader) {
  zarn_shader* vs = make(VORL_SHADER_VERTEX, 0);
  zarn_shader* fs = make(VORL_SHADER_FRAGMENT, 1);
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_TESS_EVAL, &screen_->nir_options);
  b.shader->info.tess.primitive_mode = TESS_PRIMITIVE_TRIANGLES;
  b.shader->info.tess.spacing = TESS_SPACING_EQUAL;
  nir_variable* in = create_named_variable(b.shader, nir_var_shader_in, int(VARYING_SLOT_POS),
                                           glsl_array_type_get(glsl_vec4_type, 32), "position");
  nir_variable* out =
      create_named_variable(b.shader, nir_var_shader_out, int(VARYING_SLOT_POS), glsl_vec4_type, "position");
  b.store(out, b.load(b.deref_array(b.deref_var(in), 1)));
  zarn_shader* tes = create_test_shader(screen_, b.shader);
  shaders_.push_back(tes);

  bind(vs, fs);
  ctx_->bind_tes_state(ctx_, tes_handle::of(tes));
  ctx_->set_patch_vertices(ctx_, 3);
  if (screen_->optimal_keys)
    zarn_select_gfx_program_optimal(ctx_);
  else
    zarn_select_gfx_program(ctx_);
  ASSERT_NE(ctx_->shaders.curr_program, nullptr);
  ASSERT_TRUE(zarn_gfx_program_is_complete(ctx_->shaders.curr_program));
  EXPECT_NE(zarn_get_gfx_pipeline(ctx_, ctx_->shaders.curr_program, VORL_PRIM_PATCHES), VK_NULL_HANDLE);
  ASSERT_FALSE(fake_vulkan().pipelines.empty());
  EXPECT_EQ(fake_vulkan().pipelines.back().stages.size(), 4u);
  ASSERT_NE(tes->generated_tcs, nullptr);
  EXPECT_NE(tes->generated_tcs->serialized.size(), 0u);
  ctx_->bind_tes_state(ctx_, nullptr);
}

}  // namespace

}  // namespace brelind
