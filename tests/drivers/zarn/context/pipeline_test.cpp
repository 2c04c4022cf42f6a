/*
 * Calls the graphics and compute pipeline creators directly and checks the create calls that the
 * fake device recorded. The graphics fixture holds a program, its shader objects and a pipeline
 * state; a test edits the state or the screen's device info, creates a pipeline and looks at the
 * newest record through last(). The compute fixture goes through zarn_get_compute_pipeline
 * instead, so its tests also cover the lookup that decides between an existing pipeline and a new
 * one. Creation failures are scripted in fake_vulkan().results, whose count goes down with each
 * call it answers. Both fixtures destroy their Vulkan objects before the base fixture's teardown.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"

namespace brelind {

namespace {

bool has(const std::vector<VkDynamicState>& states, VkDynamicState state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

// The driver fills a structure with an array and a count. Copying the used part into a vector lets
// a test compare the whole list, order included, or search it with has().
std::vector<VkDynamicState> dynamic_states(const zarn_screen* screen, const zarn_gfx_pipeline_state& state,
                                           zarn_pipeline_part part) {
  zarn_dynamic_states out;
  zarn_pipeline_dynamic_states(screen, state, part, out);
  return {out.states, out.states + out.count};
}

// A program with a layout and two stages whose modules are only names: the fake device never reads them.
class zarn_pipelines : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen();
    prog_.stages_present = (1u << ZARN_STAGE_VERTEX) | (1u << ZARN_STAGE_FRAGMENT);
    prog_.layout = zarn_pipeline_layout_create(screen_, nullptr, 0, false, 0);
    ASSERT_NE(prog_.layout, VK_NULL_HANDLE);
    objs_[ZARN_STAGE_VERTEX].module = reinterpret_cast<VkShaderModule>(uintptr_t(0x10));
    // This object has SPIR-V words and no module handle, unlike the vertex stage, so the two ways
    // of handing over a shader are both covered by every full pipeline built here.
    objs_[ZARN_STAGE_FRAGMENT].spirv = {0x07230203, 0x00010000};  // passed inline
    // Sample counts are stored less one: 0 means a single sample.
    state_.rast_samples = 0;
    state_.sample_mask = ~0u;
    state_.dyn_state1.num_viewports = 1;
    state_.rendering_info = {.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  }
  // Destroying needs the screen's dispatch table and device, so the pipelines and the layout go
  // before the base class tears down.
  void TearDown() override {
    for (const fake_pipeline& p : fake_vulkan().pipelines)
      VK_CALL(screen_->vk, vkDestroyPipeline)(screen_->dev, p.handle, nullptr);
    VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, prog_.layout, nullptr);
    zarn_fake_screen::TearDown();
  }
  // Passes no vertex binding map, so a test with vertex elements calls zarn_create_gfx_pipeline
  // itself.
  VkPipeline create(VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, bool optimize = true) {
    return zarn_create_gfx_pipeline(screen_, &prog_, objs_, state_, nullptr, topology, optimize);
  }
  // The newest record, valid after at least one creation succeeded, which is why tests assert the
  // handle first. A test that needs a record after creating more takes a copy of it.
  const fake_pipeline& last() { return fake_vulkan().pipelines.back(); }

  zarn_gfx_program prog_;
  zarn_shader_object objs_[ZARN_GFX_STAGES];
  // Edited by the tests in place. A test that points it at a local object must reset the pointer
  // before that object goes away if the state is used again.
  zarn_gfx_pipeline_state state_{};
};

TEST_F(zarn_pipelines, dynamic_states_follow_the_device_level) {
  std::vector<VkDynamicState> plain = dynamic_states(screen_, state_, zarn_pipeline_part::full);
  // Compares the complete list, so an additional state on a plain device fails here as much as a
  // missing one.
  EXPECT_EQ(plain, (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_LINE_WIDTH, VK_DYNAMIC_STATE_DEPTH_BIAS,
                                                VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                                                VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR}));
  // A device that stipples lines without extended dynamic state 3 leaves the stipple to every draw, which sets it,
  // whether or not the pipeline's lines are stippled.
  screen_->info.have_EXT_line_rasterization = true;
  EXPECT_FALSE(zarn_line_stipple_is_dynamic(screen_));  // it stipples no kind of line
  screen_->info.line_rast_feats.stippledBresenhamLines = VK_TRUE;
  EXPECT_TRUE(has(dynamic_states(screen_, state_, zarn_pipeline_part::full), VK_DYNAMIC_STATE_LINE_STIPPLE_EXT));
  EXPECT_TRUE(zarn_line_stipple_is_dynamic(screen_));
  // Back to the plain device, so that the stipple state found in the next block comes from the
  // extended levels.
  screen_->info.line_rast_feats.stippledBresenhamLines = VK_FALSE;
  screen_->info.have_EXT_line_rasterization = false;

  screen_->info.have_EXT_extended_dynamic_state = true;
  screen_->info.have_EXT_extended_dynamic_state2 = true;
  screen_->info.have_EXT_extended_dynamic_state3 = true;
  std::vector<VkDynamicState> eds = dynamic_states(screen_, state_, zarn_pipeline_part::full);
  // Vulkan forbids listing the viewport state together with its with-count form, so the second
  // must replace the first.
  EXPECT_FALSE(has(eds, VK_DYNAMIC_STATE_VIEWPORT));
  EXPECT_TRUE(has(eds, VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT));
  EXPECT_TRUE(has(eds, VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY));
  EXPECT_TRUE(has(eds, VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE));
  EXPECT_TRUE(has(eds, VK_DYNAMIC_STATE_LINE_STIPPLE_EXT));
  EXPECT_FALSE(has(eds, VK_DYNAMIC_STATE_SAMPLE_MASK_EXT));  // only with every state of the extension

  // Stippling that shaders emulate is no dynamic state.
  screen_->driver_workarounds.no_linestipple = true;
  eds = dynamic_states(screen_, state_, zarn_pipeline_part::full);
  EXPECT_FALSE(has(eds, VK_DYNAMIC_STATE_LINE_STIPPLE_EXT));
  EXPECT_FALSE(has(eds, VK_DYNAMIC_STATE_LINE_STIPPLE_ENABLE_EXT));

  // The separate-stage library leaves open whatever a later link may set, whatever the level.
  screen_->info.have_EXT_extended_dynamic_state2 = false;
  // Rasterizer discard belongs to extended dynamic state 2, which was just switched off, and is
  // listed all the same. Blend constants are absent because they belong to the fragment output
  // part.
  const std::vector<VkDynamicState> shaders = dynamic_states(screen_, state_, zarn_pipeline_part::shaders);
  EXPECT_TRUE(has(shaders, VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE));
  EXPECT_FALSE(has(shaders, VK_DYNAMIC_STATE_BLEND_CONSTANTS));
  const std::vector<VkDynamicState> output = dynamic_states(screen_, state_, zarn_pipeline_part::fragment_output);
  EXPECT_EQ(output.front(), VK_DYNAMIC_STATE_BLEND_CONSTANTS);
  // Primitive restart is listed here without extended dynamic state 2 as well, so a vertex input
  // library leaves it to the command buffer.
  const std::vector<VkDynamicState> input = dynamic_states(screen_, state_, zarn_pipeline_part::vertex_input);
  EXPECT_EQ(input, (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
                                                VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE}));
}

TEST_F(zarn_pipelines, a_full_pipeline_takes_its_state) {
  struct row {
    const char* what;
    VkPrimitiveTopology topology;
    bool restart;
    // Both fields hold counts less one, as the pipeline state does: 7 and 1 in the last row mean 8
    // samples and a minimum of 2.
    uint32_t samples_field, min_samples_field;
    bool expect_restart, expect_shading;
    // The fraction given to Vulkan. For 2 of 8 samples the expected value is 1, not 2 / 8 = 0.25,
    // so every sample is shaded.
    float expect_min_shading;
  };
  const row rows[] = {
      {"restart on a strip", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true, 0, 0, true, false, 0},
      {"no restart on a list without the list extension", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true, 0, 0, false, false,
       0},
      {"no restart on patches", VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, true, 0, 0, false, false, 0},
      {"minimum 2 of 8 samples shades every sample", VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, 7, 1, false, true, 1},
  };
  // The rows share state_, so each one writes all three fields it depends on and nothing leaks
  // from the row before.
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    state_.dyn_state2.primitive_restart = r.restart;
    state_.rast_samples = r.samples_field;
    state_.min_samples = r.min_samples_field;
    ASSERT_NE(create(r.topology), VK_NULL_HANDLE);
    EXPECT_EQ(last().topology, r.topology);
    // Restart was requested in the state for the first three rows and survives just for the strip:
    // Vulkan allows it on lists and patches only with additional features.
    EXPECT_EQ(last().primitive_restart, r.expect_restart);
    EXPECT_EQ(last().sample_shading, r.expect_shading);
    EXPECT_EQ(last().min_sample_shading, r.expect_min_shading);
    EXPECT_EQ(last().stages.size(), 2u);
    // One of the two stages, the fragment shader, was given as SPIR-V in the create call.
    EXPECT_EQ(last().inline_modules, 1u);
    EXPECT_EQ(last().flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT, 0u);
  }
  // Without optimisation the pipeline is quicker to make and carries the flag that says so; the
  // loop above checked that the default leaves it out.
  ASSERT_NE(create(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false), VK_NULL_HANDLE);
  EXPECT_NE(last().flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT, 0u);
}

TEST_F(zarn_pipelines, logic_operations_need_the_device_feature) {
  zarn_blend_state_vk blend;
  blend.logicop_enable = VK_TRUE;
  blend.logicop_func = VK_LOGIC_OP_XOR;
  state_.blend_state = &blend;
  // The blend state asks for the operation both times, so the difference in the result comes from
  // the device feature alone.
  for (const bool feature : {true, false}) {
    screen_->info.feats.features.logicOp = feature;
    ASSERT_NE(create(), VK_NULL_HANDLE);
    EXPECT_EQ(last().logic_op_enable, feature);
  }
  // The blend state is a local, so the pointer is dropped before it goes out of scope.
  state_.blend_state = nullptr;
}

// The strides are those of the elements state, which the vertex buffers of this interface do not carry: the
// pipeline state's per-buffer strides, which nothing sets, are not read.
TEST_F(zarn_pipelines, vertex_strides_come_from_the_elements) {
  // The elements read buffers 3 and 1, with strides 16 and 4. The pipeline numbers its bindings in
  // the order the elements use them, so the strides come out as 16, 4.
  const pipe_vertex_element elements[] = {{0, 3, false, PIPE_FORMAT_R32G32B32A32_FLOAT, 16, 0},
                                          {0, 1, false, PIPE_FORMAT_R8G8B8A8_UNORM, 4, 2}};
  const std::unique_ptr<zarn_vertex_elements_state> ve = zarn_create_vertex_elements(screen_, elements);
  ASSERT_NE(ve, nullptr);
  state_.element_state = ve->vk.get();
  // Decoy values: 48 and 12 differ from the elements' strides, so reading this array would show up
  // in the result.
  state_.vertex_strides[3] = 48;
  state_.vertex_strides[1] = 12;
  ASSERT_NE(zarn_create_gfx_pipeline(screen_, &prog_, objs_, state_, ve->vk->binding_map,
                                     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true),
            VK_NULL_HANDLE);
  EXPECT_EQ(last().binding_strides, (std::vector<uint32_t>{16, 4}));
}

TEST_F(zarn_pipelines, out_of_device_memory_is_tried_five_times) {
  // Two calls fail and the third is answered normally, which is within the limit of five.
  fake_vulkan().results["vkCreateGraphicsPipelines"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 2};
  EXPECT_NE(create(), VK_NULL_HANDLE);  // the third try succeeds

  // Six failures are more than the five tries, so creation gives up and one scripted failure is
  // left over, which proves the number of tries exactly.
  fake_vulkan().results["vkCreateGraphicsPipelines"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 6};
  EXPECT_EQ(create(), VK_NULL_HANDLE);
  EXPECT_EQ(fake_vulkan().results["vkCreateGraphicsPipelines"].times, 1);

  // Overwrites that leftover. One try uses up one of the two failures, so 1 remains; a retry would
  // have left 0.
  fake_vulkan().results["vkCreateGraphicsPipelines"] = {VK_ERROR_INITIALIZATION_FAILED, 2};
  EXPECT_EQ(create(), VK_NULL_HANDLE);  // other errors end the tries at once
  EXPECT_EQ(fake_vulkan().results["vkCreateGraphicsPipelines"].times, 1);
}

TEST_F(zarn_pipelines, library_parts_and_their_links) {
  ASSERT_NE(zarn_create_gfx_pipeline_input(screen_, state_, nullptr, VK_PRIMITIVE_TOPOLOGY_LINE_LIST), VK_NULL_HANDLE);
  // A copy, because the parts made next move last() on while the link below still needs this
  // handle.
  const fake_pipeline input = last();
  EXPECT_EQ(input.library_parts,
            VkGraphicsPipelineLibraryFlagsEXT(VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT));
  EXPECT_TRUE(input.flags & VK_PIPELINE_CREATE_LIBRARY_BIT_KHR);
  EXPECT_EQ(input.topology, VK_PRIMITIVE_TOPOLOGY_LINE_LIST);

  ASSERT_NE(zarn_create_gfx_pipeline_output(screen_, state_, true), VK_NULL_HANDLE);
  EXPECT_EQ(last().library_parts,
            VkGraphicsPipelineLibraryFlagsEXT(VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT));
  const VkPipeline output = last().handle;

  // Both shader stages go into one library, so its record carries the pre-rasterisation and the
  // fragment shader parts together.
  ASSERT_NE(zarn_create_gfx_pipeline_separate(screen_, objs_, prog_.stages_present, prog_.layout, VK_NULL_HANDLE),
            VK_NULL_HANDLE);
  const fake_pipeline shaders = last();
  EXPECT_EQ(shaders.library_parts,
            VkGraphicsPipelineLibraryFlagsEXT(VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT |
                                              VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT));
  // A later link with link time optimisation needs this information kept in its libraries.
  EXPECT_TRUE(shaders.flags & VK_PIPELINE_CREATE_RETAIN_LINK_TIME_OPTIMIZATION_INFO_BIT_EXT);

  // The array holds shader libraries alone; the input and output libraries are separate arguments,
  // which makes three linked libraries in all.
  const VkPipeline libraries[] = {shaders.handle};
  // The last two arguments ask for an optimised link and for refusal when it would have to
  // compile. With both false this is the fast link, which is a complete pipeline and no library.
  ASSERT_NE(zarn_create_gfx_pipeline_combined(screen_, &prog_, input.handle, libraries, output, false, false),
            VK_NULL_HANDLE);
  EXPECT_EQ(last().linked_libraries, 3u);
  EXPECT_FALSE(last().flags & VK_PIPELINE_CREATE_LIBRARY_BIT_KHR);
  EXPECT_TRUE(last().flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT);

  // An optimised link that may not compile answers without a pipeline when it would have to.
  fake_vulkan().results["vkCreateGraphicsPipelines"] = {VK_PIPELINE_COMPILE_REQUIRED, 1};
  // Uses up the single scripted refusal, so the identical call after it gets its pipeline.
  EXPECT_EQ(zarn_create_gfx_pipeline_combined(screen_, &prog_, input.handle, libraries, output, true, true),
            VK_NULL_HANDLE);
  ASSERT_NE(zarn_create_gfx_pipeline_combined(screen_, &prog_, input.handle, libraries, output, true, true),
            VK_NULL_HANDLE);
  EXPECT_TRUE(last().flags & VK_PIPELINE_CREATE_LINK_TIME_OPTIMIZATION_BIT_EXT);
  EXPECT_TRUE(last().flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT);

  // Shaders alone link into a library again.
  ASSERT_NE(zarn_create_gfx_pipeline_combined(screen_, &prog_, VK_NULL_HANDLE, libraries, VK_NULL_HANDLE, false, false),
            VK_NULL_HANDLE);
  // With neither an input nor an output part the result is incomplete and cannot be drawn with, so
  // it has to be a library.
  EXPECT_TRUE(last().flags & VK_PIPELINE_CREATE_LIBRARY_BIT_KHR);
}

// A compute program with one shader module whose handle is just a name. Its pipelines come from
// zarn_get_compute_pipeline, so the program's table and base pipeline are the state under test.
class zarn_compute_pipelines : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen();
    comp_.is_compute = true;
    comp_.layout = zarn_pipeline_layout_create(screen_, nullptr, 0, true, 0);
    module_.obj.module = reinterpret_cast<VkShaderModule>(uintptr_t(0x20));
    comp_.curr = &module_;
    // The state names the same module as the program's current one, as it would after binding the
    // program.
    state_.module = module_.obj.module;
    // Marks the state as not looked up yet. The tests write the fields directly, past any setter,
    // so they also have to set this flag after a change.
    state_.dirty = true;
  }
  void TearDown() override {
    for (auto& [hash, entry] : comp_.pipelines)
      VK_CALL(screen_->vk, vkDestroyPipeline)(screen_->dev, entry->pipeline, nullptr);
    // The base pipeline is kept apart from the table and so is destroyed apart. It may be null,
    // which vkDestroyPipeline accepts.
    VK_CALL(screen_->vk, vkDestroyPipeline)(screen_->dev, comp_.base_pipeline, nullptr);
    VK_CALL(screen_->vk, vkDestroyPipelineLayout)(screen_->dev, comp_.layout, nullptr);
    zarn_fake_screen::TearDown();
  }
  zarn_compute_program comp_;
  zarn_shader_module module_;
  zarn_compute_pipeline_state state_{};
};

TEST_F(zarn_compute_pipelines, dispatch_sizes_are_specialisation_constants) {
  // With both flags set, the workgroup size and the shared memory size are left to the dispatch
  // and reach the pipeline as specialisation constants.
  comp_.use_local_size = true;
  comp_.has_variable_shared_mem = true;
  state_.local_size[0] = 8;
  state_.local_size[1] = 4;
  state_.local_size[2] = 1;
  state_.variable_shared_mem = 256;
  const VkPipeline first = zarn_get_compute_pipeline(screen_, &comp_, &state_);
  ASSERT_NE(first, VK_NULL_HANDLE);
  const fake_pipeline& record = fake_vulkan().pipelines.back();
  // Constants 1 to 3 are the local size and 4 is the shared memory size, so in the data below
  // words[0] is 8 and words[3] is 256.
  EXPECT_EQ(record.specialization_ids, (std::vector<uint32_t>{1, 2, 3, 4}));
  uint32_t words[4];
  ASSERT_EQ(record.specialization_data.size(), sizeof words);
  // The record keeps raw bytes, and copying them into words avoids reading them through a pointer
  // of another type.
  std::memcpy(words, record.specialization_data.data(), sizeof words);
  EXPECT_EQ(words[0], 8u);
  EXPECT_EQ(words[3], 256u);

  EXPECT_EQ(zarn_get_compute_pipeline(screen_, &comp_, &state_), first);  // nothing changed
  state_.local_size[0] = 16;
  state_.dirty = true;
  const VkPipeline second = zarn_get_compute_pipeline(screen_, &comp_, &state_);
  EXPECT_NE(second, first);
  state_.local_size[0] = 8;
  state_.dirty = true;
  // Back at 8 the lookup has to find the first entry again; the counts of 2 show that nothing was
  // built for it.
  EXPECT_EQ(zarn_get_compute_pipeline(screen_, &comp_, &state_), first);
  EXPECT_EQ(fake_vulkan().pipelines.size(), 2u);
  EXPECT_EQ(comp_.pipelines.size(), 2u);
  EXPECT_EQ(comp_.base_pipeline, VK_NULL_HANDLE);  // sizes from the dispatch never make a base pipeline

  // The same workgroup size with more shared memory is a pipeline of its own, under the same hash.
  state_.variable_shared_mem = 512;
  state_.dirty = true;
  const VkPipeline larger = zarn_get_compute_pipeline(screen_, &comp_, &state_);
  ASSERT_NE(larger, first);
  std::memcpy(words, fake_vulkan().pipelines.back().specialization_data.data(), sizeof words);
  EXPECT_EQ(words[3], 512u);
  state_.variable_shared_mem = 256;
  state_.dirty = true;
  // The two shared memory sizes have the same hash, so finding the first again depends on
  // comparing the full state. A match by hash alone could return the pipeline made for 512.
  EXPECT_EQ(zarn_get_compute_pipeline(screen_, &comp_, &state_), first);
  EXPECT_EQ(fake_vulkan().pipelines.size(), 3u);
}

TEST_F(zarn_compute_pipelines, a_fixed_size_plain_variant_uses_the_base_pipeline) {
  const VkPipeline base = zarn_get_compute_pipeline(screen_, &comp_, &state_);
  ASSERT_NE(base, VK_NULL_HANDLE);
  EXPECT_EQ(comp_.base_pipeline, base);
  // The workgroup size is fixed in the shader, so there is nothing to specialise and one pipeline
  // can serve every dispatch of this plain variant.
  EXPECT_TRUE(fake_vulkan().pipelines.back().specialization_ids.empty());
  state_.dirty = true;
  // Even a dirty state leads back to the base pipeline, and the device sees no second creation.
  EXPECT_EQ(zarn_get_compute_pipeline(screen_, &comp_, &state_), base);
  EXPECT_EQ(fake_vulkan().pipelines.size(), 1u);

  fake_vulkan().results["vkCreateComputePipelines"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  module_.num_uniforms = 1;  // an inlining variant needs its own
  state_.module_changed = true;
  // The failure must be reported as null. Falling back to the base pipeline would run a shader
  // without the inlined values.
  EXPECT_EQ(zarn_get_compute_pipeline(screen_, &comp_, &state_), VK_NULL_HANDLE);
  // No flag is set again before this call, so the failed attempt must not have settled the lookup
  // on the base pipeline.
  EXPECT_NE(zarn_get_compute_pipeline(screen_, &comp_, &state_), base);
}

}  // namespace

}  // namespace brelind
