// zarn's compile back end on the fake device: modules from finished NIR, a lost device, the patch size of a
// generated tessellation-control shader and the SPIR-V dumps.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/clone.h"
#include "compiler/tgsi/text.h"
#include "drivers/zarn/shader/shader.h"
#include "fake_screen.h"
#include "support/tgsi/assembled.h"
#include "support/zarn/test_context.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

class shader_module : public zarn_fake_screen {
 protected:
  // A vertex shader that writes a constant position.
  nir_shader* vertex_shader() {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &screen_->nir_options);
    nir_variable* position = nir_variable_create(b.shader, nir_var_shader_out, glsl_vec4_type, "p");
    position->data.location = VARYING_SLOT_POS;
    b.store(position, b.imm_fvec({0, 0, 0, 1}));
    return b.shader;
  }

  // The back end reads the NIR that it is given; the caller keeps it and frees it.
  zarn_shader_object compile(zarn_shader* zs, tree_ptr<nir_shader> nir, bool separate = false) {
    return zarn_compile_nir_to_vk(screen_, zs, nir.get(), separate, nullptr);
  }
  zarn_shader_object compile_cached(zarn_shader* zs, bool separate = false) {
    return compile(zs, tree_ptr<nir_shader>(zarn_shader_deserialize_cached(screen_, zs)), separate);
  }

  void destroy_module(VkShaderModule module) {
    if (module) VK_CALL(screen_->vk, vkDestroyShaderModule)(screen_->dev, module, nullptr);
  }
};

TEST_F(shader_module, finished_shaders_become_modules_and_a_lost_device_is_noted) {
  make_screen(ZARN_DEBUG_NOSHOBJ, {}, false);
  zarn_shader* zs = zarn_shader_init(screen_, vertex_shader());
  zarn_shader_create(screen_, zs);
  for (bool separate : {false, true}) {
    zarn_shader_object obj = compile_cached(zs, separate);
    EXPECT_NE(obj.module, VK_NULL_HANDLE);
    EXPECT_FALSE(obj.spirv.empty());
    destroy_module(obj.module);
  }
  EXPECT_FALSE(screen_->device_lost);
  fake_vulkan().results["vkCreateShaderModule"] = {VK_ERROR_DEVICE_LOST, 1};
  zarn_shader_object lost = compile_cached(zs);
  EXPECT_EQ(lost.module, VK_NULL_HANDLE);
  EXPECT_TRUE(screen_->device_lost);
  zarn_shader_release(screen_, zs);
}

TEST_F(shader_module, a_separate_shader_gets_a_layout_of_its_own) {
  make_screen(ZARN_DEBUG_NOSHOBJ, {}, false);
  zarn_shader* zs = zarn_shader_init(screen_, vertex_shader());
  zarn_shader_create(screen_, zs);
  // The default uniform block at 0, a storage buffer after the two uniform bindings.
  zs->has_uniforms = true;
  zs->bindings[ZARN_DESCRIPTOR_TYPE_SSBO][0] = {
      .vk_binding = 0, .descriptor_type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, .array_size = 3};
  zs->num_bindings[ZARN_DESCRIPTOR_TYPE_SSBO] = 1;
  zarn_shader_object obj = zarn_shader_compile_separate(screen_, zs);
  EXPECT_NE(obj.module, VK_NULL_HANDLE);
  const zarn_shader_precompile& pre = zs->precompiled;
  EXPECT_NE(pre.dsl, VK_NULL_HANDLE);
  EXPECT_NE(pre.layout, VK_NULL_HANDLE);
  ASSERT_EQ(pre.bindings.size(), 2u);
  EXPECT_EQ(pre.bindings[0].binding, 0u);
  EXPECT_EQ(pre.bindings[0].descriptorType, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
  EXPECT_EQ(pre.bindings[1].binding, 2u);
  EXPECT_EQ(pre.bindings[1].descriptorCount, 3u);
  EXPECT_EQ(pre.bindings[1].stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_VERTEX_BIT));
  destroy_module(obj.module);
  zarn_shader_release(screen_, zs);

  // Without its layout the shader is not compiled.
  zarn_shader* refused = zarn_shader_init(screen_, vertex_shader());
  zarn_shader_create(screen_, refused);
  fake_vulkan().failing.insert("vkCreateDescriptorSetLayout");
  EXPECT_EQ(zarn_shader_compile_separate(screen_, refused).module, VK_NULL_HANDLE);
  fake_vulkan().failing.erase("vkCreateDescriptorSetLayout");
  zarn_shader_release(screen_, refused);
}

// A separate shader's varyings are placed by slot alone. With 128 output components a device has 32 locations, and
// GL's 16 generic varyings: the colours, fog and texture coordinates must come after those 16, not after all 32
// generic slots, or they lie past the device's last location.
TEST_F(shader_module, separate_varyings_fit_in_the_locations_of_the_device) {
  make_screen(ZARN_DEBUG_NOSHOBJ, {}, false);
  constexpr unsigned output_components = 128, device_locations = output_components / 4;
  screen_->info.props.limits.maxVertexOutputComponents = output_components;
  screen_->caps.max_varyings = 16;  // what the screen gives GL for those components
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &screen_->nir_options);
  b.shader->info.separate_shader = true;
  std::vector<int> slots = {VARYING_SLOT_POS,
                            VARYING_SLOT_COL0,
                            VARYING_SLOT_COL1,
                            VARYING_SLOT_BFC0,
                            VARYING_SLOT_BFC1,
                            VARYING_SLOT_FOGC,
                            int(VARYING_SLOT_VAR0 + screen_->caps.max_varyings - 1)};
  for (int texture = VARYING_SLOT_TEX0; texture <= VARYING_SLOT_TEX7; ++texture) slots.push_back(texture);
  for (int slot : slots) {
    nir_variable* out = create_named_variable(b.shader, nir_var_shader_out, slot, glsl_vec4_type, "out");
    b.store(out, b.imm_fvec({0, 0, 0, 1}));
  }
  zarn_shader* zs = zarn_shader_init(screen_, b.shader);
  zarn_shader_create(screen_, zs);
  std::set<unsigned> taken;
  for (const nir_variable& var : zs->nir->variables_of(nir_var_shader_out)) {
    if (var.data.location == VARYING_SLOT_POS) continue;
    SCOPED_TRACE(var.data.location);
    EXPECT_LT(var.data.driver_location, device_locations);
    EXPECT_TRUE(taken.insert(var.data.driver_location).second);
  }
  EXPECT_EQ(taken.size(), slots.size() - 1);
  zarn_shader_release(screen_, zs);
}

TEST_F(shader_module, a_new_patch_size_rewrites_one_word) {
  make_screen(ZARN_DEBUG_NOSHOBJ, {}, false);
  zarn_shader* tcs = zarn_shader_alloc_empty_tcs(screen_, 3);
  zarn_shader_object first = compile(tcs, tree_ptr<nir_shader>(nir_shader_clone(nullptr, tcs->nir)));
  ASSERT_TRUE(tcs->tcs_patch_spirv);
  EXPECT_TRUE(first.spirv.empty());  // the shader keeps it
  const std::vector<uint32_t> three = tcs->tcs_patch_spirv->words;
  EXPECT_EQ(three[tcs->tcs_patch_spirv->patch_word], 3u);
  zarn_shader_object second = zarn_recreate_tcs_module_with_patch_size(screen_, tcs, 4, false, nullptr);
  EXPECT_NE(second.module, VK_NULL_HANDLE);
  const std::vector<uint32_t>& four = tcs->tcs_patch_spirv->words;
  ASSERT_EQ(four.size(), three.size());
  for (size_t i = 0; i < four.size(); i++)
    EXPECT_EQ(four[i], i == tcs->tcs_patch_spirv->patch_word ? 4u : three[i]) << "word " << i;
  destroy_module(first.module);
  destroy_module(second.module);
  zarn_shader_release(screen_, tcs);
}

TEST_F(shader_module, spirv_dumps_are_numbered_in_compile_order) {
  make_screen(ZARN_DEBUG_NOSHOBJ | ZARN_DEBUG_SPIRV, {}, false);
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zarn_dumps_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  zarn_shader* zs = zarn_shader_init(screen_, vertex_shader());
  zarn_shader_create(screen_, zs);
  std::vector<size_t> sizes;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; i++) {
    zarn_shader_object obj = compile_cached(zs);
    sizes.push_back(obj.spirv.size() * sizeof(uint32_t));
    destroy_module(obj.module);
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  std::vector<std::filesystem::path> dumps;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) dumps.push_back(entry.path());
  std::sort(dumps.begin(), dumps.end());
  std::filesystem::current_path(before);
  ASSERT_EQ(dumps.size(), 2u);
  const int first = std::stoi(dumps[0].filename().string().substr(4));
  EXPECT_EQ(dumps[1].filename().string(),
            "dump" + std::string(first + 1 < 10 ? "0" : "") + std::to_string(first + 1) + ".spv");
  std::string lines;
  for (size_t i = 0; i < dumps.size(); i++) {
    EXPECT_EQ(std::filesystem::file_size(dumps[i]), sizes[i]);
    lines += "wrote vertex shader '" + dumps[i].filename().string() + "'...\n";
  }
  // Each dump is named on standard error in a line of its own, whatever the log is set to.
  EXPECT_EQ(printed, lines);
  std::filesystem::remove_all(folder);
  zarn_shader_release(screen_, zs);
}

// The TGSI listing stands on standard error as the NIR listing does, also where the log writes to a file (its
// ctest entry sets VORL_LOG_FILE).
TEST_F(shader_module, tgsi_listing_goes_to_standard_error) {
  make_screen(ZARN_DEBUG_NOSHOBJ | ZARN_DEBUG_TGSI, {}, false);
  const tgsi_tokens tokens = tgsi_assembled(R"(VERT
DCL IN[0]
DCL OUT[0], POSITION
  0: MOV OUT[0], IN[0]
  1: END
)");
  ASSERT_FALSE(tokens.empty());
  testing::internal::CaptureStderr();
  nir_shader* nir = zarn_tgsi_to_nir(screen_, tokens.data());
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_NE(nir, nullptr);
  tree_free(nir);
  EXPECT_EQ(printed, "TGSI shader:\n---8<---\n" + tgsi_dump_to_string(tokens.data()) + "---8<---\n\n");
}

// A float image's add on a device without float atomics is warned of for each such instruction, in each shader made,
// and the shader is still made; an integer image's add says nothing.
TEST_F(shader_module, each_float_image_add_without_float_atomics_is_warned_of) {
  make_screen(ZARN_DEBUG_NOSHOBJ, {}, false);
  screen_->info.have_EXT_shader_atomic_float = false;
  ASSERT_FALSE(screen_->is_cpu);
  const auto adds = [&](pipe_format format, int count) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &screen_->nir_options);
    nir_variable* image = nir_variable_create(b.shader, nir_var_image,
                                              glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT), "sum");
    image->data.image_format = format;
    nir_deref_instr* deref = b.deref_var(image);
    for (int i = 0; i < count; i++)
      b.image_deref_atomic(&deref->def, b.imm_ivec({0, 0, 0, 0}), b.undef(1, 32), b.imm_float(1.0f),
                           {.atomic_op = nir_atomic_op_iadd, .image_dim = GLSL_SAMPLER_DIM_2D});
    return b.shader;
  };
  const std::string warning =
      "zarn: Vulkan driver missing VK_EXT_shader_atomic_float but attempting to do atomic ops!\n";
  struct warned_case {
    pipe_format format;
    int adds;
    std::string printed;
  };
  for (const warned_case& c :
       {warned_case{PIPE_FORMAT_R32_FLOAT, 2, warning + warning}, warned_case{PIPE_FORMAT_R32_FLOAT, 1, warning},
        warned_case{PIPE_FORMAT_R32_UINT, 2, ""}}) {
    zarn_shader* zs = zarn_shader_init(screen_, adds(c.format, c.adds));
    testing::internal::CaptureStderr();
    zarn_shader_create(screen_, zs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.adds << " adds";
    EXPECT_NE(zs->serialized.size(), 0u);  // made all the same
    zarn_shader_release(screen_, zs);
  }
}

}  // namespace
}  // namespace brelind
