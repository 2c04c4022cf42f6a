// What zarn records on the mock device that the feature shim shows as a desktop GPU, with the validation layer (and
// synchronisation validation) between them staying silent: the paths that the CPU device cannot take, transform
// feedback, conditional rendering and dynamic alpha to coverage among them, at the levels of dynamic state that such
// devices have. A program of its own: zarn takes its debug flags and descriptor mode once a process, and the desktop
// device's would stay with the tests on the CPU device.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/draw.h"
#include "drivers/zarn/draw/push_constants.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "pipe/interface/draw.h"
#include "pipe/interface/flags.h"
#include "support/main/scoped_environment.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/command_recorder.h"
#include "support/zarn/cpu_screen_test.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

namespace {

constexpr char validation_log[] = "zarn_desktop_commands_validation.log";

// Whether the pipelines made had alpha to coverage, in order, seen in front of the recorder's stand-in.
std::vector<VkBool32> pipeline_alpha_to_coverage;
PFN_vkCreateGraphicsPipelines recorded_create = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL create_graphics_pipelines(VkDevice device, VkPipelineCache cache, uint32_t count,
                                                         const VkGraphicsPipelineCreateInfo* infos,
                                                         const VkAllocationCallbacks* allocator,
                                                         VkPipeline* pipelines) {
  for (uint32_t i = 0; i < count; ++i)
    if (infos[i].pMultisampleState)
      pipeline_alpha_to_coverage.push_back(infos[i].pMultisampleState->alphaToCoverageEnable);
  return recorded_create(device, cache, count, infos, allocator, pipelines);
}

// The descriptor-set layouts that each shader object was made with, seen in front of the recorder's stand-in; made
// on the compile queue as well.
std::mutex shader_layouts_lock;
std::map<VkShaderEXT, std::vector<VkDescriptorSetLayout>> made_shader_layouts;
PFN_vkCreateShadersEXT recorded_create_shaders = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL create_shaders(VkDevice device, uint32_t count, const VkShaderCreateInfoEXT* infos,
                                              const VkAllocationCallbacks* allocator, VkShaderEXT* shaders) {
  const VkResult result = recorded_create_shaders(device, count, infos, allocator, shaders);
  if (result != VK_SUCCESS) return result;
  std::lock_guard guard(shader_layouts_lock);
  for (uint32_t i = 0; i < count; ++i)
    made_shader_layouts[shaders[i]].assign(infos[i].pSetLayouts, infos[i].pSetLayouts + infos[i].setLayoutCount);
  return result;
}

// The desktop device, less the extensions that a case hides.
struct shown_level {
  const char* name;
  std::vector<std::string> hidden;
  zarn_dynamic_state_level level;
  bool full_ds3;
  bool takes_sample_locations = false;  // at every count: else, as the mock device lists them, at none
  bool binds_desktop_sets = false;      // else the mock device's four, with which zarn has no shader objects
};

const shown_level shown_levels[] = {
    {"full_ds3_with_vertex_input", {}, ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT, true},
    {"full_ds3", {"VK_EXT_vertex_input_dynamic_state", "VK_EXT_shader_object"}, ZARN_DYNAMIC_STATE_EXTENDED3, true},
    {"without_ds3",
     {"VK_EXT_extended_dynamic_state3", "VK_EXT_shader_object"},
     ZARN_DYNAMIC_STATE_EXTENDED2_VERTEX_INPUT,
     false},
    // Primitives are then counted from pipeline statistics, which need rasterisation.
    {"without_primitives_generated_query",
     {"VK_EXT_primitives_generated_query"},
     ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT,
     true},
    {"with_sample_locations", {}, ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT, true, true},
    // As a Vulkan 1.2 device: images of different types are copied through a buffer.
    {"without_maintenance5", {"VK_KHR_maintenance5"}, ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT, true},
    // With as many descriptor sets as a desktop GPU binds, zarn numbers its sets in full and draws with shader
    // objects until the pipelines made in the background are there.
    {"with_shader_objects", {}, ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT, true, true, true},
    // As a Vulkan 1.2 device: rendering into framebuffer objects.
    {"with_render_passes", {"VK_KHR_dynamic_rendering"}, ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT, true},
};

// Rendering begins and ends by dynamic rendering, or by render passes where the device lacks it.
bool begins_rendering(const std::string& command) {
  return command == "vkCmdBeginRendering" || command == "vkCmdBeginRenderPass" || command == "vkCmdBeginRenderPass2";
}
bool ends_rendering(const std::string& command) {
  return command == "vkCmdEndRendering" || command == "vkCmdEndRenderPass" || command == "vkCmdEndRenderPass2";
}

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
  return list;
}

class zarn_desktop_commands : public zarn_cpu_screen_test, public testing::WithParamInterface<shown_level> {
 protected:
  zarn_desktop_commands() : zarn_cpu_screen_test(validation_log) { device_ = test_vulkan_device::mock; }

  void SetUp() override {
    for (const auto& [name, value] : desktop_device_environment("desktop")) environment_.set(name, value);
    environment_.set("BRELIND_VK_SHIM_HIDE", joined(GetParam().hidden));
    environment_.set("BRELIND_VK_SHIM_SAMPLE_LOCATIONS", GetParam().takes_sample_locations ? "1" : "0");
    environment_.set("BRELIND_VK_SHIM_DESCRIPTOR_SETS", GetParam().binds_desktop_sets ? "1" : "0");
    // As the desktop runs have them unasked.
    environment_.set("ZARN_DEBUG", "optimal_keys");
    zarn_cpu_screen_test::SetUp();
    if (!screen_ready()) return;
    ASSERT_EQ(zarn_screen_dynamic_state_level(screen_), GetParam().level);
    ASSERT_EQ(screen_->have_full_ds3, GetParam().full_ds3);
    ASSERT_EQ(screen_->info.have_EXT_shader_object, GetParam().binds_desktop_sets);
    recorder_ = std::make_unique<zarn_command_recorder>(screen_);
    recorded_create = reinterpret_cast<PFN_vkCreateGraphicsPipelines>(screen_->vk.vkCreateGraphicsPipelines);
    screen_->vk.vkCreateGraphicsPipelines = reinterpret_cast<PFN_vkVoidFunction>(&create_graphics_pipelines);
    recorded_create_shaders = reinterpret_cast<PFN_vkCreateShadersEXT>(screen_->vk.vkCreateShadersEXT);
    if (recorded_create_shaders) screen_->vk.vkCreateShadersEXT = reinterpret_cast<PFN_vkVoidFunction>(&create_shaders);
    ctx_ = create_test_context(screen_);
    ASSERT_NE(ctx_, nullptr);
  }

  void TearDown() override {
    if (ctx_) {
      unbind_draw_state(ctx_);
      if (blend_) ctx_->delete_blend_state(ctx_, *blend_);
      if (rasterizer_) ctx_->delete_rasterizer_state(ctx_, *rasterizer_);
      for (zarn_shader* zs : shaders_) zarn_shader_release(screen_, zs);
      if (separate_vertex_) ctx_->delete_vs_state(ctx_, separate_vertex_);
      if (separate_fragment_) ctx_->delete_fs_state(ctx_, separate_fragment_);
      if (other_fragment_) ctx_->delete_fs_state(ctx_, other_fragment_);
      ctx_->set_stream_output_targets(ctx_, {}, {}, VORL_PRIM_POINTS);
      ctx_->set_framebuffer_state(ctx_, {});
      surface_ = nullptr;
      zarn_flush_and_wait_idle(ctx_);
      target_ = captured_ = nullptr;
      destroy_test_context(ctx_);
    }
    // Nothing reaches a command buffer once it has ended, until it begins again.
    if (recorder_)
      for (const recorded_command_buffer& recording : recorder_->command_buffers()) {
        const auto end =
            std::ranges::find(recording.commands, std::string("vkEndCommandBuffer"), &recorded_command::name);
        if (end != recording.commands.end())
          EXPECT_EQ(end + 1, recording.commands.end()) << (end + 1)->name << " after the command buffer ended";
      }
    recorder_.reset();
    pipeline_alpha_to_coverage.clear();
    made_shader_layouts.clear();
    zarn_cpu_screen_test::TearDown();
  }

  static std::map<VkShaderEXT, std::vector<VkDescriptorSetLayout>> shader_layouts() {
    std::lock_guard guard(shader_layouts_lock);
    return made_shader_layouts;
  }

  // The value of the last recorded command of that name: its first scalar after the command buffer, or `at`.
  std::optional<uint64_t> last_value(std::string_view name, size_t at = 0) const {
    const std::vector<recorded_command> found = recorder_->named(name);
    if (found.empty()) return std::nullopt;
    return found.back().integers.at(at);
  }

  // A 16x16 image of `samples` samples that the framebuffers here attach.
  ref<pipe_resource> attachment(pipe_format format, unsigned samples, uint32_t bind) {
    pipe_resource templ = image_template(format, 16, 16, bind);
    templ.nr_samples = uint8_t(samples);
    return ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  }
  // A colour target of `samples` samples, bound with one viewport over it, and a plain rasterizer.
  void target(unsigned samples) {
    target_ = attachment(PIPE_FORMAT_R8G8B8A8_UNORM, samples, PIPE_BIND_RENDER_TARGET);
    ASSERT_NE(target_, nullptr);
    pipe_surface surface_templ = surface_template(target_->format);
    surface_ = ref<pipe_surface>::adopt(ctx_->create_surface(ctx_, target_.get(), surface_templ));
    pipe_framebuffer_state fb{};
    fb.width = fb.height = 16;
    fb.layers = 1;
    fb.samples = uint8_t(samples);
    fb.nr_cbufs = 1;
    fb.cbufs[0] = surface_;
    ctx_->set_framebuffer_state(ctx_, fb);
    pipe_viewport_state viewport{};
    viewport.scale[0] = viewport.scale[1] = viewport.translate[0] = viewport.translate[1] = 8;
    viewport.scale[2] = viewport.translate[2] = 0.5f;
    ctx_->set_viewport_states(ctx_, 0, std::span(&viewport, 1));
    ctx_->set_sample_mask(ctx_, ~0u);
    pipe_rasterizer_state rast{};
    rast.line_width = 1;
    rast.depth_clip_near = rast.depth_clip_far = true;
    rast.half_pixel_center = true;
    if (rasterizer_) {
      ctx_->bind_rasterizer_state(ctx_, nullptr);
      ctx_->delete_rasterizer_state(ctx_, *rasterizer_);
    }
    rasterizer_ = ctx_->create_rasterizer_state(ctx_, rast);
    ctx_->bind_rasterizer_state(ctx_, *rasterizer_);
    blend(false);
  }
  // A depth buffer for the target of `samples` samples, which a surface of `ctx` attaches with it.
  ref<pipe_resource> depth_buffer(unsigned samples) {
    return attachment(PIPE_FORMAT_Z32_FLOAT, samples, PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW);
  }
  void attach_depth(zarn_context* ctx, pipe_resource* depth, pipe_surface* colour) {
    pipe_surface templ = surface_template(depth->format);
    pipe_framebuffer_state fb{};
    fb.width = fb.height = 16;
    fb.layers = 1;
    fb.samples = depth->nr_samples;
    fb.nr_cbufs = colour ? 1 : 0;
    fb.cbufs[0] = ref<pipe_surface>(colour);
    fb.zsbuf = ref<pipe_surface>::adopt(ctx->create_surface(ctx, depth, templ));
    ctx->set_framebuffer_state(ctx, fb);
  }
  void blend(bool alpha_to_coverage) {
    if (blend_) {
      ctx_->bind_blend_state(ctx_, nullptr);
      ctx_->delete_blend_state(ctx_, *blend_);
    }
    pipe_blend_state state{};
    state.alpha_to_coverage = alpha_to_coverage;
    state.rt[0].colormask = PIPE_MASK_RGBA;
    blend_ = ctx_->create_blend_state(ctx_, state);
    ctx_->bind_blend_state(ctx_, *blend_);
  }

  zarn_shader* keep(zarn_shader* zs) {
    shaders_.push_back(zs);
    return zs;
  }
  // A vertex shader whose position, four floats a vertex, stream output captures into buffer 0.
  zarn_shader* captured_vertex_shader() {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &screen_->nir_options);
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, int(VARYING_SLOT_POS), glsl_vec4_type, "position");
    b.store(out, b.imm_fvec({0.5f, 0, 0, 1}));
    nir_shader_gather_info(b.shader, nir_entrypoint_impl(b.shader));
    constexpr uint16_t stride = 4 * sizeof(float);
    nir_xfb_description xfb;
    xfb.buffers_written = 1;
    xfb.buffers[0] = {.stride = stride, .varying_count = 1};
    xfb.outputs.push_back({.offset = 0, .buffer = 0, .location = VARYING_SLOT_POS, .component_mask = 0xf});
    b.shader->xfb_info = tree_new<nir_xfb_description>(b.shader, std::move(xfb));
    b.shader->info.xfb_stride[0] = stride / sizeof(float);
    b.shader->info.has_transform_feedback_varyings = true;
    zarn_finalize_nir(screen_, b.shader);
    zarn_shader* zs = zarn_shader_init(screen_, b.shader);
    zarn_shader_create(screen_, zs);
    return keep(zs);
  }
  // A fragment shader that writes a constant colour to `location`.
  nir_shader* build_fragment_shader(gl_frag_result location, float red = 0.5f) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &screen_->nir_options);
    nir_variable* out = create_named_variable(b.shader, nir_var_shader_out, int(location), glsl_vec4_type, "color");
    b.store(out, b.imm_fvec({red, 0, 0, 0.5f}));
    return b.shader;
  }
  zarn_shader* fragment_shader(gl_frag_result location) {
    return keep(create_test_shader(screen_, build_fragment_shader(location)));
  }
  void bind_constant_shaders() {
    ctx_->bind_vs_state(ctx_, vs_handle::of(keep(create_test_constant_shader(screen_, VORL_SHADER_VERTEX))));
    ctx_->bind_fs_state(ctx_, fs_handle::of(fragment_shader(FRAG_RESULT_DATA0)));
  }
  // A shader compiled apart, as the stages of a program pipeline are: the context that makes it precompiles it on
  // its own.
  pipe_shader_state separate_shader(nir_shader* nir) {
    nir->info.separate_shader = true;
    nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
    zarn_finalize_nir(screen_, nir);
    return pipe_shader_state{.type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(nir)};
  }
  void bind_separate_constant_shaders() {
    separate_vertex_ =
        ctx_->create_vs_state(ctx_, separate_shader(build_test_constant_shader(screen_, VORL_SHADER_VERTEX)));
    separate_fragment_ =
        ctx_->create_fs_state(ctx_, separate_shader(build_test_constant_shader(screen_, VORL_SHADER_FRAGMENT)));
    ctx_->bind_vs_state(ctx_, separate_vertex_);
    ctx_->bind_fs_state(ctx_, separate_fragment_);
  }
  // A view of the whole of `texture`, bound as the fragment stage's first sampler view; null if the view cannot be
  // made.
  ref<pipe_sampler_view> sample_in_fragment_stage(pipe_resource* texture) {
    pipe_sampler_view view_templ{};
    view_templ.format = texture->format;
    view_templ.target = texture->target;
    ref<pipe_sampler_view> sampled =
        ref<pipe_sampler_view>::adopt(ctx_->create_sampler_view(ctx_, texture, view_templ));
    pipe_sampler_view* view = sampled.get();
    if (view) ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {&view, 1}, 0);
    return sampled;
  }
  void draw(vorl_prim mode = VORL_PRIM_TRIANGLES) {
    pipe_draw_info info{};
    info.mode = mode;
    info.instance_count = 1;
    const pipe_draw_start_count_bias range{0, 3, 0};
    ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, std::span(&range, 1));
  }
  // Binds a target over a fresh buffer that captures from its start.
  stream_output_target* capture_into_new_buffer() {
    constexpr uint32_t size = 4096;
    captured_ = buffer(size, PIPE_BIND_STREAM_OUTPUT);
    stream_output_target* so = ctx_->create_stream_output_target(ctx_, captured_.get(), 0, size);
    const uint32_t offset = 0;
    ctx_->set_stream_output_targets(ctx_, std::span(&so, 1), std::span(&offset, 1), VORL_PRIM_TRIANGLES);
    return so;
  }

  scoped_environment environment_;
  std::unique_ptr<zarn_command_recorder> recorder_;
  zarn_context* ctx_ = nullptr;
  ref<pipe_resource> target_, captured_;
  ref<pipe_surface> surface_;
  std::optional<rasterizer_handle> rasterizer_;
  std::optional<blend_handle> blend_;
  std::vector<zarn_shader*> shaders_;
  vs_handle separate_vertex_;
  fs_handle separate_fragment_;
  fs_handle other_fragment_;  // a second program's
};

// Every command buffer that begins capture has the targets bound: also the one that a flush in the middle of
// capture starts, which resumes from the counters.
TEST_P(zarn_desktop_commands, capture_resumed_after_a_flush_binds_its_buffers_again) {
  target(1);
  ctx_->bind_vs_state(ctx_, vs_handle::of(captured_vertex_shader()));
  ctx_->bind_fs_state(ctx_, fs_handle::of(fragment_shader(FRAG_RESULT_DATA0)));
  stream_output_target* so = capture_into_new_buffer();
  recorder_->clear();
  draw();
  ctx_->flush(ctx_, nullptr, 0);
  draw();
  std::set<VkCommandBuffer> bound;
  unsigned begun = 0;
  for (const recorded_command& c : recorder_->commands()) {
    if (c.name == "vkCmdBindTransformFeedbackBuffersEXT") bound.insert(c.command_buffer);
    if (c.name != "vkCmdBeginTransformFeedbackEXT") continue;
    ++begun;
    EXPECT_TRUE(bound.contains(c.command_buffer)) << "capture " << begun << " begun without its buffers";
  }
  EXPECT_EQ(begun, 2u);
  EXPECT_EQ(bound.size(), 2u) << "both draws' command buffers";
  ctx_->set_stream_output_targets(ctx_, {}, {}, VORL_PRIM_POINTS);
  ctx_->stream_output_target_destroy(ctx_, so);
}

// Capture resumed in the same pass, after the pass ended for a barrier and in a new batch: each resume reads the
// counter that the capture before it wrote, after that write.
TEST_P(zarn_desktop_commands, resumed_capture_reads_its_counters_after_they_are_written) {
  target(1);
  ctx_->bind_vs_state(ctx_, vs_handle::of(captured_vertex_shader()));
  ctx_->bind_fs_state(ctx_, fs_handle::of(fragment_shader(FRAG_RESULT_DATA0)));
  stream_output_target* so = capture_into_new_buffer();
  draw();
  draw();
  ctx_->pipe_context::memory_barrier(ctx_, PIPE_BARRIER_SHADER_BUFFER);
  draw();
  ctx_->flush(ctx_, nullptr, 0);
  draw();
  EXPECT_EQ(recorder_->count("vkCmdBeginTransformFeedbackEXT"), 4u);
  ctx_->set_stream_output_targets(ctx_, {}, {}, VORL_PRIM_POINTS);
  ctx_->stream_output_target_destroy(ctx_, so);
}

// Alpha to coverage applies to the first colour, which a shader writes as gl_FragColor (so does fixed function) or
// at location 0; a shader that writes only later colours leaves it off, which Vulkan requires of a pipeline. Dynamic
// where the device sets it so, in the pipeline elsewhere, and the same at every level.
TEST_P(zarn_desktop_commands, alpha_to_coverage_follows_the_first_colour_output) {
  target(4);
  ctx_->bind_vs_state(ctx_, vs_handle::of(keep(create_test_constant_shader(screen_, VORL_SHADER_VERTEX))));
  blend(true);
  struct output_case {
    gl_frag_result location;
    bool covered;
  };
  // In this order, so that each change of whether the first colour is written must reach the next draw.
  const output_case cases[] = {
      {FRAG_RESULT_DATA1, false}, {FRAG_RESULT_COLOR, true}, {FRAG_RESULT_DATA1, false}, {FRAG_RESULT_DATA0, true}};
  for (const output_case& c : cases) {
    ctx_->bind_fs_state(ctx_, fs_handle::of(fragment_shader(c.location)));
    recorder_->clear();
    pipeline_alpha_to_coverage.clear();
    draw();
    if (GetParam().full_ds3) {
      EXPECT_EQ(last_value("vkCmdSetAlphaToCoverageEnableEXT"), uint64_t(c.covered)) << "output " << c.location;
    } else {
      ASSERT_FALSE(pipeline_alpha_to_coverage.empty()) << "output " << c.location;
      EXPECT_EQ(pipeline_alpha_to_coverage.back(), VkBool32(c.covered)) << "output " << c.location;
    }
  }
}

// With every dynamic state, alpha to coverage is set at each draw from the blend state, with no pipeline made for
// it; the command buffer that holds the draws is submitted once, at the flush.
TEST_P(zarn_desktop_commands, alpha_to_coverage_follows_the_blend_state) {
  if (!GetParam().full_ds3) GTEST_SKIP() << "alpha to coverage is in the pipeline below full dynamic state 3";
  target(4);
  bind_constant_shaders();
  const auto enables = [&] {
    std::vector<uint64_t> values;
    for (const recorded_command& command : recorder_->named("vkCmdSetAlphaToCoverageEnableEXT"))
      values.push_back(command.integers.at(0));
    return values;
  };
  draw();
  EXPECT_EQ(enables(), std::vector<uint64_t>{0});
  const size_t pipelines = recorder_->count("vkCreateGraphicsPipelines");
  blend(true);
  draw();
  blend(false);
  draw();
  EXPECT_EQ(enables(), (std::vector<uint64_t>{0, 1, 0}));
  EXPECT_EQ(recorder_->count("vkCreateGraphicsPipelines"), pipelines) << "alpha to coverage is dynamic";

  const recorded_command set = recorder_->named("vkCmdSetAlphaToCoverageEnableEXT").at(1);
  zarn_flush_and_wait_idle(ctx_);
  const std::vector<recorded_command_buffer> recordings = recorder_->command_buffers();
  const auto holds_the_draws = [&](const recorded_command_buffer& recording) {
    return recording.handle == set.command_buffer &&
           std::ranges::count(recording.commands, std::string("vkCmdSetAlphaToCoverageEnableEXT"),
                              &recorded_command::name) == 3;
  };
  const auto recording = std::ranges::find_if(recordings, holds_the_draws);
  ASSERT_NE(recording, recordings.end());
  EXPECT_TRUE(recording->submitted);
  const size_t index = size_t(recording - recordings.begin());
  EXPECT_EQ(std::ranges::count_if(recorder_->submits(),
                                  [&](const recorded_submit& submit) {
                                    return std::ranges::find(submit.command_buffers, index) !=
                                           submit.command_buffers.end();
                                  }),
            1);
}

// Where the draws set the line mode, a draw that switches to rectangular lines on a device that lacks them says so,
// once a process for each form of draw: here the ordinary draws of a batch, switched to lines twice.
TEST_P(zarn_desktop_commands, a_switch_to_rectangular_lines_that_the_device_lacks_is_warned_of_once) {
  if (GetParam().level < ZARN_DYNAMIC_STATE_EXTENDED3) GTEST_SKIP() << "pipelines fix the line mode";
  screen_->info.line_rast_feats.rectangularLines = false;
  target(1);
  pipe_rasterizer_state rast{};
  rast.line_width = 1;
  rast.line_rectangular = true;
  rast.depth_clip_near = rast.depth_clip_far = true;
  rast.half_pixel_center = true;
  ctx_->bind_rasterizer_state(ctx_, nullptr);
  ctx_->delete_rasterizer_state(ctx_, *rasterizer_);
  rasterizer_ = ctx_->create_rasterizer_state(ctx_, rast);
  ctx_->bind_rasterizer_state(ctx_, *rasterizer_);
  bind_constant_shaders();
  testing::internal::CaptureStderr();
  for (vorl_prim mode : {VORL_PRIM_TRIANGLES, VORL_PRIM_LINES, VORL_PRIM_TRIANGLES, VORL_PRIM_LINE_STRIP}) draw(mode);
  const std::string log = testing::internal::GetCapturedStderr();
  constexpr std::string_view warning = "doesn't support the 'rectangularLines' feature";
  size_t count = 0;
  for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++count;
  static std::set<zarn_dynamic_state_level> warned_levels;
  EXPECT_EQ(count, warned_levels.insert(GetParam().level).second ? 1u : 0u) << log;
}

// Where the device sets the rasteriser's states of extended dynamic state 3 in the command buffer, a draw sets those
// that changed since the draw before and no others; a stipple enabled again after a rasteriser without one is set
// again, also when it equals what the one without it held.
TEST_P(zarn_desktop_commands, a_rasterizer_change_sets_only_the_states_that_changed) {
  if (GetParam().level < ZARN_DYNAMIC_STATE_EXTENDED3) GTEST_SKIP() << "pipelines hold these states";
  target(1);
  bind_constant_shaders();
  draw();
  std::vector<rasterizer_handle> made;
  const auto bind = [&](auto&& change) {
    pipe_rasterizer_state rast{};
    rast.line_width = 1;
    rast.depth_clip_near = rast.depth_clip_far = true;
    rast.half_pixel_center = true;
    change(rast);
    made.push_back(ctx_->create_rasterizer_state(ctx_, rast));
    ctx_->bind_rasterizer_state(ctx_, made.back());
  };
  constexpr const char* rasterizer_states[] = {
      "vkCmdSetLineStippleEXT",           "vkCmdSetDepthClipEnableEXT",           "vkCmdSetDepthClampEnableEXT",
      "vkCmdSetPolygonModeEXT",           "vkCmdSetDepthClipNegativeOneToOneEXT", "vkCmdSetProvokingVertexModeEXT",
      "vkCmdSetLineRasterizationModeEXT", "vkCmdSetLineStippleEnableEXT"};
  const auto recorded = [&] {
    std::vector<std::string> names;
    for (const char* name : rasterizer_states)
      if (recorder_->count(name)) names.push_back(name);
    return names;
  };
  constexpr uint16_t pattern = 0x0f0f, solid = 0xffff;
  const struct {
    const char* name;
    void (*change)(pipe_rasterizer_state&);
    std::vector<std::string> expected;
  } steps[] = {
      {"line mode", [](pipe_rasterizer_state& r) { r.line_rectangular = true; }, {"vkCmdSetLineRasterizationModeEXT"}},
      {"stipple",
       [](pipe_rasterizer_state& r) {
         r.line_rectangular = true;
         r.line_stipple_enable = true;
         r.line_stipple_pattern = pattern;
       },
       {"vkCmdSetLineStippleEXT", "vkCmdSetLineStippleEnableEXT"}},
      {"no stipple", [](pipe_rasterizer_state& r) { r.line_rectangular = true; }, {"vkCmdSetLineStippleEnableEXT"}},
      {"solid stipple",
       [](pipe_rasterizer_state& r) {
         r.line_rectangular = true;
         r.line_stipple_enable = true;
         r.line_stipple_pattern = solid;
       },
       {"vkCmdSetLineStippleEXT", "vkCmdSetLineStippleEnableEXT"}},
  };
  for (const auto& step : steps) {
    bind(step.change);
    recorder_->clear();
    draw();
    EXPECT_EQ(recorded(), step.expected) << step.name;
  }
  EXPECT_EQ(last_value("vkCmdSetLineStippleEXT", 1), solid);
  ctx_->bind_rasterizer_state(ctx_, *rasterizer_);
  for (rasterizer_handle handle : made) ctx_->delete_rasterizer_state(ctx_, handle);
}

// The colour outputs past the bound colour buffers reach nothing, with optimal keys too: gl_FragColor is written to
// the buffers there are, and gl_FragData[n] past them is left out.
TEST_P(zarn_desktop_commands, colour_outputs_reach_only_the_buffers_there_are) {
  ctx_->bind_vs_state(ctx_, vs_handle::of(keep(create_test_constant_shader(screen_, VORL_SHADER_VERTEX))));
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &screen_->nir_options);
  for (unsigned buffer = 0; buffer < PIPE_MAX_COLOR_BUFS; ++buffer) {
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, int(FRAG_RESULT_DATA0 + buffer), glsl_vec4_type, "data");
    b.store(out, b.imm_fvec({float(buffer) / 8, 0, 0, 1}));
  }
  zarn_shader* every_buffer = keep(create_test_shader(screen_, b.shader));
  zarn_shader* broadcast = fragment_shader(FRAG_RESULT_COLOR);
  target(1);
  std::vector<ref<pipe_resource>> images;
  for (const unsigned count : {1u, 3u, 7u, 1u}) {
    pipe_framebuffer_state fb{.width = 16, .height = 16, .layers = 1, .nr_cbufs = uint8_t(count)};
    for (unsigned i = 0; i < count; ++i) {
      images.push_back(attachment(PIPE_FORMAT_R8G8B8A8_UNORM, 1, PIPE_BIND_RENDER_TARGET));
      pipe_surface templ = surface_template(PIPE_FORMAT_R8G8B8A8_UNORM);
      fb.cbufs[i] = ref<pipe_surface>::adopt(ctx_->create_surface(ctx_, images.back().get(), templ));
    }
    ctx_->set_framebuffer_state(ctx_, fb);
    for (zarn_shader* fs : {broadcast, every_buffer}) {
      ctx_->bind_fs_state(ctx_, fs_handle::of(fs));
      EXPECT_TRUE(zarn_fragment_key(ctx_).outputs_to_bound_buffers) << count;
      draw();
    }
  }
  ctx_->set_framebuffer_state(ctx_, {});
  zarn_flush_and_wait_idle(ctx_);
  EXPECT_EQ(validation_log_text(validation_log).find("ShaderOutputNotConsumed"), std::string::npos);
}

// A draw into a depth buffer alone: a screen of whole pipelines leaves the colour outputs out, as it does those past
// the buffers there are, also where the buffer has samples, unless alpha to coverage reads the first colour. Where
// pipelines are linked from libraries or drawn with shader objects, whose key cannot name such a framebuffer, the
// program keeps them, and its libraries: the layer's warning of the unused write is all that the draw gives there.
TEST_P(zarn_desktop_commands, colour_outputs_of_a_draw_into_a_depth_buffer_alone) {
  struct depth_only_case {
    unsigned samples;
    bool alpha_to_coverage;
  };
  const bool whole_pipelines =
      !screen_->info.have_EXT_graphics_pipeline_library && !screen_->info.have_EXT_shader_object;
  for (const depth_only_case c : {depth_only_case{1, false}, {4, false}, {4, true}}) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, alpha to coverage " << c.alpha_to_coverage);
    target(c.samples);
    blend(c.alpha_to_coverage);
    bind_constant_shaders();
    const ref<pipe_resource> depth = depth_buffer(c.samples);
    attach_depth(ctx_, depth.get(), nullptr);
    draw();
    EXPECT_EQ(zarn_fragment_key(ctx_).outputs_to_bound_buffers, whole_pipelines && !c.alpha_to_coverage);
    ctx_->set_framebuffer_state(ctx_, {});
    zarn_flush_and_wait_idle(ctx_);
    if (whole_pipelines) {
      EXPECT_EQ(validation_log_text(validation_log), "");
      continue;
    }
    const std::string log = validation_log_text(validation_log);
    constexpr std::string_view unused_write = "Undefined-Value-ShaderOutputNotConsumed-DynamicRendering";
    for (size_t at = 0; at < log.size();) {
      const size_t end = std::min(log.find("\n\n", at), log.size());
      EXPECT_NE(log.substr(at, end - at).find(unused_write), std::string::npos) << log.substr(at, end - at);
      at = end + 2;
    }
    log_validation_to(validation_log);
  }
}

// A layer written into a framebuffer of one layer selects none, and Vulkan leaves such a write undefined: the variant
// leaves the layer out there, and writes it into a layered framebuffer.
TEST_P(zarn_desktop_commands, a_layer_is_written_only_into_a_layered_framebuffer) {
  target(1);
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &screen_->nir_options);
  nir_variable* position =
      create_named_variable(b.shader, nir_var_shader_out, int(VARYING_SLOT_POS), glsl_vec4_type, "position");
  nir_variable* layer =
      create_named_variable(b.shader, nir_var_shader_out, int(VARYING_SLOT_LAYER), glsl_int_type, "layer");
  b.store(position, b.imm_fvec({0.5f, 0, 0, 1}));
  b.store(layer, b.imm_int(1));
  nir_shader_gather_info(b.shader, nir_entrypoint_impl(b.shader));
  ctx_->bind_vs_state(ctx_, vs_handle::of(keep(create_test_shader(screen_, b.shader))));
  ctx_->bind_fs_state(ctx_, fs_handle::of(fragment_shader(FRAG_RESULT_DATA0)));
  const auto vertex_flags = [&] { return ctx_->gfx_pipeline_state.shader_keys_optimal.vs_bits; };
  draw();
  EXPECT_TRUE(vertex_flags().unlayered_framebuffer);

  ASSERT_TRUE(bind_layered_framebuffer(ctx_, 16, 2));
  draw();
  EXPECT_FALSE(vertex_flags().unlayered_framebuffer);
  ctx_->set_framebuffer_state(ctx_, {});
  zarn_flush_and_wait_idle(ctx_);
  EXPECT_EQ(validation_log_text(validation_log).find("Layer-Written"), std::string::npos);
}

// Without VK_EXT_provoking_vertex GL's last provoking vertex is emulated in a geometry shader that reorders each
// primitive for the device's own first-vertex order, so the draws never ask the device for the last vertex.
TEST_P(zarn_desktop_commands, an_emulated_last_provoking_vertex_leaves_the_device_at_the_first) {
  if (GetParam().level < ZARN_DYNAMIC_STATE_EXTENDED3) GTEST_SKIP() << "pipelines hold the provoking vertex";
  screen_->info.have_EXT_provoking_vertex = false;
  target(1);  // GL's default order: the last vertex provokes
  bind_constant_shaders();
  draw(VORL_PRIM_TRIANGLE_STRIP);
  EXPECT_EQ(last_value("vkCmdSetProvokingVertexModeEXT"), uint64_t(VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT));
}

// Where blend state is not dynamic, the fragment-output part of a pipeline linked from parts fixes alpha to
// coverage, which it may have only for a shader that writes the first colour, as a whole pipeline.
TEST_P(zarn_desktop_commands, a_fragment_output_part_has_alpha_to_coverage_only_for_the_first_colour) {
  if (!screen_->info.have_EXT_graphics_pipeline_library || screen_->info.have_EXT_shader_object)
    GTEST_SKIP() << "pipelines are not linked from parts";
  destroy_test_context(ctx_);
  screen_->have_full_ds3 = false;
  ctx_ = create_test_context(screen_);
  ASSERT_NE(ctx_, nullptr);
  target(4);
  ctx_->bind_vs_state(ctx_, vs_handle::of(keep(create_test_constant_shader(screen_, VORL_SHADER_VERTEX))));
  blend(true);
  for (const auto& [location, covered] : {std::pair{FRAG_RESULT_DATA1, false}, std::pair{FRAG_RESULT_COLOR, true}}) {
    ctx_->bind_fs_state(ctx_, fs_handle::of(fragment_shader(location)));
    pipeline_alpha_to_coverage.clear();
    draw();
    ASSERT_FALSE(pipeline_alpha_to_coverage.empty()) << "output " << location;
    EXPECT_EQ(std::ranges::count(pipeline_alpha_to_coverage, VK_TRUE) > 0, covered) << "output " << location;
  }
}

// Conditional rendering on whether capture overflowed: the answer is waited for on the CPU, which ends the batch
// that the capture is in, and the predicate is written into the batch that follows.
TEST_P(zarn_desktop_commands, a_predicate_waited_for_is_written_into_the_batch_after_the_wait) {
  target(1);
  ctx_->bind_vs_state(ctx_, vs_handle::of(captured_vertex_shader()));
  ctx_->bind_fs_state(ctx_, fs_handle::of(fragment_shader(FRAG_RESULT_DATA0)));
  stream_output_target* so = capture_into_new_buffer();
  query_object* overflow = ctx_->create_query(ctx_, PIPE_QUERY_SO_OVERFLOW_PREDICATE, 0);
  ASSERT_NE(overflow, nullptr);
  ctx_->begin_query(ctx_, overflow);
  draw();
  ctx_->end_query(ctx_, overflow);
  recorder_->clear();
  ctx_->render_condition(ctx_, overflow, false, PIPE_RENDER_COND_WAIT);
  draw();
  EXPECT_EQ(recorder_->count("vkCmdUpdateBuffer"), 1u);
  ctx_->render_condition(ctx_, nullptr, false, PIPE_RENDER_COND_WAIT);
  ctx_->destroy_query(ctx_, overflow);
  ctx_->set_stream_output_targets(ctx_, {}, {}, VORL_PRIM_POINTS);
  ctx_->stream_output_target_destroy(ctx_, so);
}

// A query whose predicate the current batch writes, or writes and reads, may be destroyed at once: its buffer lives
// until the batch has finished.
TEST_P(zarn_desktop_commands, a_predicate_outlives_the_batch_that_uses_it) {
  target(1);
  bind_constant_shaders();
  for (const bool drawn : {false, true}) {
    query_object* occlusion = ctx_->create_query(ctx_, PIPE_QUERY_OCCLUSION_PREDICATE, 0);
    ASSERT_NE(occlusion, nullptr);
    ctx_->render_condition(ctx_, occlusion, false, PIPE_RENDER_COND_NO_WAIT);
    if (drawn) draw();
    ctx_->render_condition(ctx_, nullptr, false, PIPE_RENDER_COND_NO_WAIT);
    ctx_->destroy_query(ctx_, occlusion);
    draw();
    ctx_->flush(ctx_, nullptr, 0);
  }
}

// A predicate written again in the batch whose draws read it waits for those reads.
TEST_P(zarn_desktop_commands, a_predicate_rewritten_in_one_batch_waits_for_its_reads) {
  target(1);
  bind_constant_shaders();
  query_object* occlusion = ctx_->create_query(ctx_, PIPE_QUERY_OCCLUSION_PREDICATE, 0);
  ASSERT_NE(occlusion, nullptr);
  for (int round = 0; round < 2; ++round) {
    ctx_->begin_query(ctx_, occlusion);
    draw();
    ctx_->end_query(ctx_, occlusion);
    ctx_->render_condition(ctx_, occlusion, false, PIPE_RENDER_COND_NO_WAIT);
    draw();
    ctx_->render_condition(ctx_, nullptr, false, PIPE_RENDER_COND_NO_WAIT);
  }
  ctx_->flush(ctx_, nullptr, 0);
  ctx_->destroy_query(ctx_, occlusion);
}

// Shader writes that a later draw reads wait for a barrier outside rendering, which the draw opens again.
TEST_P(zarn_desktop_commands, memory_barriers_are_recorded_outside_rendering) {
  target(1);
  bind_constant_shaders();
  draw();
  recorder_->clear();
  ctx_->pipe_context::memory_barrier(
      ctx_, PIPE_BARRIER_SHADER_BUFFER | PIPE_BARRIER_VERTEX_BUFFER | PIPE_BARRIER_FRAMEBUFFER);
  draw();
  // The first draw left rendering open: the pass ends once, before the barriers, and opens again for the draw.
  bool rendering = true;
  unsigned ended = 0;
  std::set<uint64_t> made_visible;
  for (const recorded_command& c : recorder_->commands()) {
    if (ends_rendering(c.name)) rendering = false, ++ended;
    if (begins_rendering(c.name)) rendering = true;
    if (c.name != "vkCmdPipelineBarrier" && c.name != "vkCmdPipelineBarrier2") continue;
    EXPECT_FALSE(rendering) << "a barrier inside rendering";
    for (const recorded_barrier& barrier : c.memory_barriers) made_visible.insert(barrier.dst_access);
  }
  EXPECT_EQ(ended, 1u);
  EXPECT_TRUE(rendering) << "the draw is recorded inside rendering";
  EXPECT_EQ(recorder_->count("vkCmdDraw"), 1u);
  for (const VkAccessFlags access :
       {VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_ACCESS_INPUT_ATTACHMENT_READ_BIT})
    EXPECT_TRUE(made_visible.contains(access)) << access;
}

// Under rasterizer discard a primitives-generated query keeps rasterisation running: with the colour writes, the
// depth and stencil writes stop, and they come back with the query's end.
TEST_P(zarn_desktop_commands, rasterizing_for_a_primitives_query_writes_no_depth_or_stencil) {
  if (screen_->info.have_EXT_primitives_generated_query &&
      screen_->info.EXT_primitives_generated_query_feats.primitivesGeneratedQueryWithRasterizerDiscard)
    GTEST_SKIP() << "the device counts primitives under rasterizer discard";
  target(1);
  bind_constant_shaders();
  pipe_rasterizer_state rast{};
  rast.line_width = 1;
  rast.depth_clip_near = rast.depth_clip_far = true;
  rast.rasterizer_discard = true;
  const rasterizer_handle discarding = ctx_->create_rasterizer_state(ctx_, rast);
  ctx_->bind_rasterizer_state(ctx_, discarding);
  pipe_depth_stencil_alpha_state state{};
  state.depth_enabled = state.depth_writemask = true;
  state.depth_func = PIPE_FUNC_LESS;
  for (pipe_stencil_state& face : state.stencil) {
    face.enabled = true;
    face.func = PIPE_FUNC_ALWAYS;
    face.zpass_op = PIPE_STENCIL_OP_INCR;
    face.valuemask = face.writemask = 0xff;
  }
  const depth_stencil_alpha_handle dsa = ctx_->create_depth_stencil_alpha_state(ctx_, state);
  ctx_->bind_depth_stencil_alpha_state(ctx_, dsa);
  query_object* generated = ctx_->create_query(ctx_, PIPE_QUERY_PRIMITIVES_GENERATED, 0);
  ASSERT_NE(generated, nullptr);

  struct phase {
    bool counting;
    uint64_t depth_write, stencil_write_mask;
  };
  for (const phase& p : {phase{true, 0, 0}, phase{false, 1, 0xff}}) {
    if (p.counting) ctx_->begin_query(ctx_, generated);
    recorder_->clear();
    draw();
    EXPECT_EQ(last_value("vkCmdSetDepthWriteEnable"), p.depth_write) << "counting " << p.counting;
    EXPECT_EQ(last_value("vkCmdSetStencilWriteMask", 1), p.stencil_write_mask) << "counting " << p.counting;
    if (p.counting) ctx_->end_query(ctx_, generated);
  }
  ctx_->destroy_query(ctx_, generated);
  ctx_->bind_depth_stencil_alpha_state(ctx_, {});
  ctx_->delete_depth_stencil_alpha_state(ctx_, dsa);
  ctx_->bind_rasterizer_state(ctx_, *rasterizer_);
  ctx_->delete_rasterizer_state(ctx_, discarding);
}

// A texture barrier makes what was drawn visible to the fragment shaders that sample it, a framebuffer barrier to
// those that read it as an input attachment: outside rendering, which the next draw opens again. Without attachments
// there is nothing to order.
TEST_P(zarn_desktop_commands, texture_barriers_order_attachment_writes_before_fragment_reads) {
  bind_constant_shaders();
  recorder_->clear();
  ctx_->texture_barrier(ctx_, PIPE_TEXTURE_BARRIER_SAMPLER);
  EXPECT_EQ(recorder_->count("vkCmdPipelineBarrier") + recorder_->count("vkCmdPipelineBarrier2"), 0u);
  target(1);
  struct barrier_case {
    unsigned flags;
    VkAccessFlags read;
  };
  for (const barrier_case c : {barrier_case{PIPE_TEXTURE_BARRIER_SAMPLER, VK_ACCESS_SHADER_READ_BIT},
                               barrier_case{PIPE_TEXTURE_BARRIER_FRAMEBUFFER, VK_ACCESS_INPUT_ATTACHMENT_READ_BIT}}) {
    draw();
    recorder_->clear();
    ctx_->texture_barrier(ctx_, c.flags);
    draw();
    bool rendering = true;
    std::vector<recorded_barrier> recorded;
    for (const recorded_command& command : recorder_->commands()) {
      if (ends_rendering(command.name)) rendering = false;
      if (begins_rendering(command.name)) rendering = true;
      if (command.name != "vkCmdPipelineBarrier" && command.name != "vkCmdPipelineBarrier2") continue;
      EXPECT_FALSE(rendering) << "flags " << c.flags;
      recorded.insert(recorded.end(), command.memory_barriers.begin(), command.memory_barriers.end());
    }
    ASSERT_EQ(recorded.size(), 1u) << "flags " << c.flags;
    EXPECT_EQ(recorded[0].src_stages, VkPipelineStageFlags2(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT));
    EXPECT_EQ(recorded[0].src_access, VkAccessFlags2(VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT));
    EXPECT_EQ(recorded[0].dst_stages, VkPipelineStageFlags2(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT));
    EXPECT_EQ(recorded[0].dst_access, VkAccessFlags2(c.read)) << "flags " << c.flags;
    EXPECT_TRUE(rendering) << "the draw after the barrier renders again";
  }
}

// GL's locations for every pixel of the grid that `samples` repeat over, as set_sample_locations takes them: 4-bit x
// in the low half, 4-bit y (from the top) in the high half, each different, and what the device is given for them.
struct programmed_locations {
  std::vector<uint8_t> packed;
  std::vector<VkSampleLocationEXT> expected;
};
programmed_locations locations_for(pipe_screen* screen, unsigned samples) {
  constexpr unsigned steps = 16;
  unsigned width = 1, height = 1;
  screen->get_sample_pixel_grid(screen, samples, &width, &height);
  programmed_locations out;
  for (unsigned i = 0; i < width * height * samples; ++i) {
    const unsigned x = (3 * i + 1) % steps, y = 1 + i % (steps - 1);
    out.packed.push_back(uint8_t(y << 4 | x));
    out.expected.push_back({float(x) / steps, float(steps - y) / steps});
  }
  return out;
}

void expect_locations(const recorded_sample_locations& got, unsigned samples, const programmed_locations& given) {
  EXPECT_EQ(unsigned(got.per_pixel), samples);
  ASSERT_EQ(got.locations.size(), given.expected.size()) << samples << " samples";
  for (size_t i = 0; i < got.locations.size(); ++i) {
    EXPECT_EQ(got.locations[i].x, given.expected[i].x) << "location " << i;
    EXPECT_EQ(got.locations[i].y, given.expected[i].y) << "location " << i;
  }
}

// GL offers programmed locations only where the device takes them at every count that it renders with, and a draw
// gives the device those of a multisampled framebuffer at such a count; single-sampled ones rasterise at the pixel
// centre. The mock device lists the extension with no count: nothing is recorded there, whatever the context is
// given.
TEST_P(zarn_desktop_commands, programmed_sample_locations_reach_only_counts_that_the_device_takes) {
  const bool takes = GetParam().takes_sample_locations;
  EXPECT_EQ(screen_->caps.sample_locations, takes);
  bind_constant_shaders();
  for (const unsigned samples : {1u, 4u, 8u}) {
    SCOPED_TRACE(testing::Message() << samples << " samples");
    target(samples);
    const programmed_locations given = locations_for(screen_, samples);
    ctx_->set_sample_locations(ctx_, given.packed);
    recorder_->clear();
    draw();
    ASSERT_EQ(recorder_->count("vkCmdDraw"), 1u);
    const std::vector<recorded_command> set = recorder_->named("vkCmdSetSampleLocationsEXT");
    if (!takes || samples == 1) {
      EXPECT_TRUE(set.empty());
      continue;
    }
    ASSERT_EQ(set.size(), 1u);
    ASSERT_TRUE(set[0].sample_locations);
    expect_locations(*set[0].sample_locations, samples, given);
    ctx_->set_sample_locations(ctx_, {});
  }
}

// The context keeps 1024 locations, as many as the largest grid that it offers GL holds: a grid of more locations
// than that is offered smaller, halved (so that it still divides the device's) until it fits.
TEST(zarn_sample_location_grids, grids_are_offered_only_as_large_as_the_locations_kept) {
  const struct {
    VkExtent2D device;
    unsigned samples;
    VkExtent2D offered;
  } cases[] = {
      {{4, 4}, 16, {4, 4}}, {{4, 4}, 64, {4, 4}},  {{8, 8}, 16, {8, 8}},
      {{8, 8}, 64, {4, 4}}, {{16, 8}, 16, {8, 8}}, {{5, 5}, 64, {1, 5}},
  };
  for (const auto& c : cases) {
    const VkExtent2D offered = zarn_fit_sample_location_grid(c.device, c.samples);
    EXPECT_EQ(offered.width, c.offered.width) << c.device.width << "x" << c.device.height << " at " << c.samples;
    EXPECT_EQ(offered.height, c.offered.height) << c.device.width << "x" << c.device.height << " at " << c.samples;
  }
}

// Locations of a grid beyond 64 of them reach the device whole, their count that of the grid's samples.
TEST_P(zarn_desktop_commands, programmed_locations_of_a_large_grid_are_given_whole) {
  if (!GetParam().takes_sample_locations) GTEST_SKIP() << "the device takes no programmed locations";
  constexpr unsigned samples = 4;
  constexpr VkExtent2D grid{8, 4};  // 128 locations
  const unsigned exponent = std::bit_width(samples) - 1;
  const VkExtent2D device_grid = std::exchange(screen_->sample_location_grid_sizes[exponent], grid);
  target(samples);
  const programmed_locations given = locations_for(screen_, samples);
  ASSERT_EQ(given.packed.size(), grid.width * grid.height * samples);
  ctx_->set_sample_locations(ctx_, given.packed);
  ASSERT_TRUE(ctx_->gfx_pipeline_state.sample_locations_enabled);
  zarn_update_sample_locations(ctx_);
  VkSampleLocationsInfoEXT info{};
  zarn_set_sample_locations_info(ctx_, &info);
  screen_->sample_location_grid_sizes[exponent] = device_grid;
  EXPECT_EQ(info.sampleLocationsCount,
            info.sampleLocationGridSize.width * info.sampleLocationGridSize.height * samples);
  ASSERT_EQ(info.sampleLocationsCount, given.expected.size());
  for (size_t i = 0; i < given.expected.size(); ++i) {
    EXPECT_EQ(info.pSampleLocations[i].x, given.expected[i].x) << "location " << i;
    EXPECT_EQ(info.pSampleLocations[i].y, given.expected[i].y) << "location " << i;
  }
  ctx_->set_sample_locations(ctx_, {});
}

// A row of a 1-D texture copied into a 2-D one: one vkCmdCopyImage where Vulkan joins the two types, else out to a
// buffer and back in.
TEST_P(zarn_desktop_commands, copies_between_1d_and_2d_images_take_a_path_that_vulkan_allows) {
  pipe_resource templ = image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 16, 16, PIPE_BIND_SAMPLER_VIEW);
  const auto square = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  templ.target = PIPE_TEXTURE_1D;
  templ.height0 = 1;
  const auto row = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_TRUE(row && square);
  recorder_->clear();
  ctx_->resource_copy_region(ctx_, square.get(), 0, 0, 5, 0, row.get(), 0, box_3d(0, 0, 0, 16, 1, 1));
  ctx_->resource_copy_region(ctx_, row.get(), 0, 0, 0, 0, square.get(), 0, box_3d(0, 7, 0, 16, 1, 1));
  const bool direct = screen_->info.have_KHR_maintenance5;
  EXPECT_EQ(recorder_->count("vkCmdCopyImage"), direct ? 2u : 0u);
  EXPECT_EQ(recorder_->count("vkCmdCopyImageToBuffer"), direct ? 0u : 2u);
  EXPECT_EQ(recorder_->count("vkCmdCopyBufferToImage"), direct ? 0u : 2u);
  zarn_flush_and_wait_idle(ctx_);
}

// A batch that draws with a program holds it and becomes its usage, and has work then; the batch's reset lets the
// program go, and the next batch that takes it becomes its usage in turn.
TEST_P(zarn_desktop_commands, a_program_names_the_batch_that_draws_with_it_until_the_batch_is_reset) {
  bind_constant_shaders();
  target(1);
  draw();
  zarn_gfx_program* program = ctx_->shaders.curr_program;
  ASSERT_NE(program, nullptr);
  zarn_batch_state* drawn = ctx_->bs;
  EXPECT_EQ(program->batch_uses, &drawn->usage);
  EXPECT_TRUE(drawn->programs.contains(program));

  zarn_flush_and_wait_idle(ctx_);
  zarn_batch_reset_all(ctx_);  // the finished states, ready to live again
  EXPECT_EQ(program->batch_uses, nullptr);
  EXPECT_FALSE(drawn->programs.contains(program));
  zarn_batch_state* next = ctx_->bs;
  ASSERT_FALSE(next->has_work);
  zarn_batch_reference_program(ctx_, program);
  EXPECT_EQ(program->batch_uses, &next->usage);
  EXPECT_TRUE(next->has_work);
}

// Separately compiled shaders are drawn with shader objects where the device has them, and those take the enable
// of programmed locations as dynamic state: on a multisampled framebuffer, each draw after a switch on or off sets
// it again while the same shaders stay bound, and a draw after no switch leaves it.
TEST_P(zarn_desktop_commands, a_switch_of_programmed_locations_reaches_bound_shader_objects) {
  if (!screen_->info.have_EXT_shader_object) GTEST_SKIP() << "the device has no shader objects";
  if (!GetParam().takes_sample_locations) GTEST_SKIP() << "the device takes no programmed locations";
  constexpr unsigned samples = 4;
  target(samples);
  bind_separate_constant_shaders();
  draw();
  const zarn_gfx_program* drawn = ctx_->shaders.curr_program;
  ASSERT_TRUE(drawn && drawn->is_separable && drawn->uses_shobj);
  ASSERT_EQ(recorder_->count("vkCmdBindShadersEXT"), 1u);
  EXPECT_EQ(last_value("vkCmdSetSampleLocationsEnableEXT"), 0u) << "set with the shaders";

  const programmed_locations given = locations_for(screen_, samples);
  const struct {
    const char* name;
    std::span<const uint8_t> locations;
    std::vector<uint64_t> set;  // the enables that the draw records
  } steps[] = {
      {"on", given.packed, {1}}, {"on again", given.packed, {}}, {"off", {}, {0}}, {"on after off", given.packed, {1}}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ctx_->set_sample_locations(ctx_, step.locations);
    recorder_->clear();
    draw();
    ASSERT_EQ(recorder_->count("vkCmdDraw"), 1u);
    std::vector<uint64_t> set;
    for (const recorded_command& command : recorder_->named("vkCmdSetSampleLocationsEnableEXT"))
      set.push_back(command.integers.at(0));
    EXPECT_EQ(set, step.set);
    EXPECT_EQ(recorder_->count("vkCmdBindShadersEXT") + recorder_->count("vkCmdBindPipeline"), 0u)
        << "the shaders stay bound";
    EXPECT_EQ(ctx_->shaders.curr_program, drawn);
  }
  ctx_->set_sample_locations(ctx_, {});
}

// GL lets separately compiled shaders be deleted once drawn, while the batch that drew them is still being recorded:
// what the draw bound of their own (shader objects, or the one-stage libraries that its pipeline was linked from)
// is destroyed only after that batch has been submitted and waited for.
TEST_P(zarn_desktop_commands, separate_shaders_deleted_after_a_draw_outlive_its_batch) {
  target(1);
  bind_separate_constant_shaders();
  draw();
  const zarn_gfx_program* drawn = ctx_->shaders.curr_program;
  if (!drawn || !drawn->is_separable) GTEST_SKIP() << "the device draws no separately compiled shaders";
  const bool shader_objects = screen_->info.have_EXT_shader_object;
  const char* destroy = shader_objects ? "vkDestroyShaderEXT" : "vkDestroyPipeline";
  std::set<uint64_t> own;
  for (const unsigned stage : {ZARN_STAGE_VERTEX, ZARN_STAGE_FRAGMENT})
    own.insert(shader_objects
                   ? uint64_t(reinterpret_cast<uintptr_t>(drawn->objs[stage].shader_object))
                   : uint64_t(reinterpret_cast<uintptr_t>(drawn->shaders[stage]->precompiled_objects->library)));
  ASSERT_EQ(own.size(), 2u);
  ASSERT_FALSE(own.contains(0));
  const auto destroyed = [&] {
    std::vector<size_t> at;
    const std::vector<recorded_command> commands = recorder_->commands();
    for (size_t i = 0; i < commands.size(); ++i)
      if (commands[i].name == destroy && own.contains(commands[i].integers.at(0))) at.push_back(i);
    return at;
  };

  ctx_->bind_vs_state(ctx_, nullptr);
  ctx_->bind_fs_state(ctx_, nullptr);
  ctx_->delete_vs_state(ctx_, std::exchange(separate_vertex_, {}));
  ctx_->delete_fs_state(ctx_, std::exchange(separate_fragment_, {}));
  EXPECT_TRUE(destroyed().empty()) << "destroyed while the batch that drew with them is recorded";

  zarn_flush_and_wait_idle(ctx_);
  const std::vector<size_t> at = destroyed();
  ASSERT_EQ(at.size(), 2u) << "each destroyed once the batch has completed";
  // The draw's command buffer, its submission and the wait for it all come before.
  const std::vector<recorded_command> commands = recorder_->commands();
  const auto draw_at = std::ranges::find(commands, std::string("vkCmdDraw"), &recorded_command::name);
  ASSERT_NE(draw_at, commands.end());
  const std::vector<recorded_command_buffer> recordings = recorder_->command_buffers();
  const auto runs_the_draw = [&](const recorded_command& command) {
    for (const recorded_submit& submit : command.submits)
      for (size_t index : submit.command_buffers)
        if (recordings.at(index).handle == draw_at->command_buffer) return true;
    return false;
  };
  const auto submitted = std::find_if(draw_at, commands.end(), runs_the_draw);
  ASSERT_NE(submitted, commands.end()) << "the draw was never submitted";
  const auto waited = std::find_if(submitted, commands.end(), [](const recorded_command& command) {
    return command.name == "vkWaitSemaphores" || command.name == "vkQueueWaitIdle";
  });
  ASSERT_NE(waited, commands.end()) << "the draw was never waited for";
  EXPECT_LT(size_t(waited - commands.begin()), at.front());
}

// A program pipeline may take its stages from different programs. Shader objects bound together must have been made
// with the same descriptor-set layouts: each pairing of separately compiled shaders draws with objects that were.
TEST_P(zarn_desktop_commands, stages_of_different_programs_draw_with_shader_objects_of_the_same_layouts) {
  if (!screen_->info.have_EXT_shader_object) GTEST_SKIP() << "the device has no shader objects";
  target(1);
  bind_separate_constant_shaders();
  draw();
  other_fragment_ = ctx_->create_fs_state(ctx_, separate_shader(build_fragment_shader(FRAG_RESULT_DATA0, 1)));
  ctx_->bind_fs_state(ctx_, other_fragment_);
  draw();
  const zarn_gfx_program* drawn = ctx_->shaders.curr_program;
  ASSERT_TRUE(drawn && drawn->is_separable && drawn->uses_shobj);
  ASSERT_EQ(drawn->shaders[ZARN_STAGE_FRAGMENT], driver_cast<zarn_shader>(other_fragment_));

  const std::vector<recorded_command> binds = recorder_->named("vkCmdBindShadersEXT");
  ASSERT_EQ(binds.size(), 2u) << "each pairing binds its own";
  const std::map<VkShaderEXT, std::vector<VkDescriptorSetLayout>> made = shader_layouts();
  for (const recorded_command& bind : binds) {
    std::vector<std::vector<VkDescriptorSetLayout>> layouts;
    for (VkShaderEXT shader : bind.shaders) {
      if (!shader) continue;
      const auto found = made.find(shader);
      ASSERT_NE(found, made.end()) << "bound a shader object that was not made";
      layouts.push_back(found->second);
    }
    ASSERT_EQ(layouts.size(), 2u) << "a vertex and a fragment stage";
    EXPECT_EQ(layouts[0].size(), layouts[1].size());
    EXPECT_EQ(layouts[0], layouts[1]);
    EXPECT_EQ(std::ranges::find(layouts[0], VkDescriptorSetLayout(VK_NULL_HANDLE)), layouts[0].end());
  }
}

// Depth evaluated at programmed locations is evaluated there by the image's next barrier, also when the context has
// been given other locations by then.
TEST_P(zarn_desktop_commands, evaluated_depth_keeps_the_locations_that_it_was_rendered_at) {
  if (!GetParam().takes_sample_locations) GTEST_SKIP() << "the device takes no programmed locations";
  constexpr unsigned samples = 4;
  const ref<pipe_resource> depth = depth_buffer(samples);
  ASSERT_NE(depth, nullptr);
  target(samples);
  bind_constant_shaders();
  attach_depth(ctx_, depth.get(), surface_.get());
  const programmed_locations rendered_at = locations_for(screen_, samples);
  ctx_->set_sample_locations(ctx_, rendered_at.packed);
  draw();
  ctx_->evaluate_depth_buffer(ctx_);
  programmed_locations next = rendered_at;
  std::ranges::reverse(next.packed);
  ctx_->set_sample_locations(ctx_, next.packed);
  recorder_->clear();
  draw();
  std::vector<recorded_sample_locations> evaluated;
  for (const recorded_command& command : recorder_->commands())
    for (const recorded_image_barrier& barrier : command.image_barriers)
      if (barrier.image == zarn_resource_of(depth.get())->obj->image && barrier.sample_locations)
        evaluated.push_back(*barrier.sample_locations);
  ASSERT_EQ(evaluated.size(), 1u);
  expect_locations(evaluated[0], samples, rendered_at);
  ctx_->set_sample_locations(ctx_, {});
}

// The draws of a batch take their bound resources into the batch at its first draw and at each binding, not at every
// draw: a vertex buffer bound before the batch, written by a copy, drawn, written again, rebound after another, and
// written once more still has each copy after a draw wait for the draws before it, in their command buffer, behind
// a barrier from the vertex input. Only the copy before the batch's first draw may run ahead of it.
TEST_P(zarn_desktop_commands, copies_into_a_bound_vertex_buffer_wait_for_the_draws_before_them) {
  constexpr uint32_t size = 4096;
  target(1);
  bind_constant_shaders();
  const ref<pipe_resource> drawn = buffer(size, PIPE_BIND_VERTEX_BUFFER), other = buffer(size, PIPE_BIND_VERTEX_BUFFER),
                           source = buffer(size, 0);
  ASSERT_TRUE(drawn && other && source);
  const auto bind = [&](const ref<pipe_resource>& vertices) {
    const pipe_vertex_buffer vb{.buffer = {.resource = vertices}};
    ctx_->set_vertex_buffers(ctx_, std::span(&vb, 1));
  };
  const auto copy = [&] {
    ctx_->resource_copy_region(ctx_, drawn.get(), 0, 0, 0, 0, source.get(), 0, box_1d(0, size));
  };
  bind(drawn);
  draw();
  ctx_->flush(ctx_, nullptr, 0);
  recorder_->clear();
  copy();
  draw();
  copy();
  draw();
  bind(other);
  draw();
  bind(drawn);
  copy();
  draw();
  ctx_->set_vertex_buffers(ctx_, {});

  const std::vector<recorded_command> commands = recorder_->commands();
  const VkBuffer written = zarn_resource_of(drawn.get())->obj->buffer;
  unsigned copies = 0;
  for (size_t at = 0; at < commands.size(); ++at) {
    if (commands[at].name != "vkCmdCopyBuffer" || commands[at].integers.at(1) != uint64_t(written)) continue;
    if (copies++ == 0) continue;  // before any draw of the batch
    SCOPED_TRACE(testing::Message() << "copy " << copies);
    size_t draw_at = at;
    while (draw_at > 0 && commands[draw_at].name != "vkCmdDraw") --draw_at;
    ASSERT_EQ(commands[draw_at].name, "vkCmdDraw");
    EXPECT_EQ(commands[at].command_buffer, commands[draw_at].command_buffer) << "the copy was moved ahead of a draw";
    bool waits = false;
    for (size_t between = draw_at + 1; between < at; ++between) {
      const recorded_command& c = commands[between];
      if (c.command_buffer != commands[at].command_buffer) continue;
      for (const recorded_barrier& barrier : c.memory_barriers)
        waits |= (barrier.src_stages & VK_PIPELINE_STAGE_VERTEX_INPUT_BIT) &&
                 (barrier.dst_access & VK_ACCESS_TRANSFER_WRITE_BIT);
      for (const recorded_buffer_barrier& barrier : c.buffer_barriers)
        waits |= barrier.buffer == written && (barrier.src_stages & VK_PIPELINE_STAGE_VERTEX_INPUT_BIT) &&
                 (barrier.dst_access & VK_ACCESS_TRANSFER_WRITE_BIT);
    }
    EXPECT_TRUE(waits) << "no barrier from the vertex input before the copy";
  }
  EXPECT_EQ(copies, 3u);
}

// A texture that this context samples while another context clears it as its attachment; the other context is
// destroyed before this one draws again. The layouts that the submitted barriers move the texture through follow on
// from each other, and end in the one that this context's descriptor names for it.
TEST_P(zarn_desktop_commands, a_context_destroyed_after_rendering_leaves_a_sampled_texture_in_its_layout) {
  target(1);
  bind_constant_shaders();
  const ref<pipe_resource> texture =
      attachment(PIPE_FORMAT_R8G8B8A8_UNORM, 1, PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW);
  ASSERT_NE(texture, nullptr);
  const ref<pipe_sampler_view> sampled = sample_in_fragment_stage(texture.get());
  ASSERT_NE(sampled, nullptr);
  draw();
  ctx_->flush(ctx_, nullptr, 0);

  zarn_context* renderer = create_test_context(screen_);
  ASSERT_NE(renderer, nullptr);
  {
    pipe_surface templ = surface_template(texture->format);
    pipe_framebuffer_state fb{};
    fb.width = fb.height = 16;
    fb.layers = 1;
    fb.nr_cbufs = 1;
    fb.cbufs[0] = ref<pipe_surface>::adopt(renderer->create_surface(renderer, texture.get(), templ));
    renderer->set_framebuffer_state(renderer, fb);
    const color_union green{.f = {0, 1, 0, 1}};
    renderer->clear(renderer, PIPE_CLEAR_COLOR0, nullptr, green, 0.0, 0);
    renderer->flush(renderer, nullptr, 0);
  }
  destroy_test_context(renderer);
  draw();
  zarn_flush_and_wait_idle(ctx_);

  const VkImage image = zarn_resource_of(texture.get())->obj->image;
  const std::vector<recorded_command_buffer> recorded = recorder_->command_buffers();
  std::optional<VkImageLayout> layout;
  for (const recorded_submit& submit : recorder_->submits())
    for (const size_t index : submit.command_buffers)
      for (const recorded_command& command : recorded.at(index).commands)
        for (const recorded_image_barrier& barrier : command.image_barriers) {
          if (barrier.image != image) continue;
          if (layout) EXPECT_EQ(barrier.old_layout, *layout) << "a barrier from a layout that the texture is not in";
          layout = barrier.new_layout;
        }
  ASSERT_TRUE(layout);
  EXPECT_EQ(ctx_->di->textures[ZARN_STAGE_FRAGMENT][0].imageLayout, *layout) << "the layout that the descriptor names";
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
}

// The layouts that the submitted barriers move an image through, in the order of submission: each barrier must start
// from the layout that the one before it left, unless it discards the contents. Empty when they do.
std::string layout_breaks(const zarn_command_recorder& recorder, VkImage image, std::optional<VkImageLayout>& layout) {
  std::string breaks;
  const std::vector<recorded_command_buffer> recorded = recorder.command_buffers();
  for (const recorded_submit& submit : recorder.submits())
    for (const size_t index : submit.command_buffers)
      for (const recorded_command& command : recorded.at(index).commands)
        for (const recorded_image_barrier& barrier : command.image_barriers) {
          if (barrier.image != image) continue;
          if (layout && barrier.old_layout != *layout && barrier.old_layout != VK_IMAGE_LAYOUT_UNDEFINED)
            breaks += " " + std::to_string(barrier.old_layout) + " after " + std::to_string(*layout);
          layout = barrier.new_layout;
        }
  return breaks;
}

// Two contexts move one texture between layouts in batches that reach the queue in the other order than they were
// recorded in: the one that samples it records first and is submitted last, the one that renders into it in
// between. Each batch still finds the texture in the layout that the queue's earlier work leaves it in.
TEST_P(zarn_desktop_commands, batches_of_two_contexts_submitted_out_of_order_hand_an_image_over) {
  target(1);
  bind_constant_shaders();
  const ref<pipe_resource> texture =
      attachment(PIPE_FORMAT_R8G8B8A8_UNORM, 1, PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW);
  ASSERT_NE(texture, nullptr);
  zarn_context* renderer = create_test_context(screen_);
  ASSERT_NE(renderer, nullptr);
  pipe_framebuffer_state fb{};
  fb.width = fb.height = 16;
  fb.layers = 1;
  fb.nr_cbufs = 1;
  const pipe_surface templ = surface_template(texture->format);
  fb.cbufs[0] = ref<pipe_surface>::adopt(renderer->create_surface(renderer, texture.get(), templ));
  const auto render = [&](float green) {
    renderer->set_framebuffer_state(renderer, fb);
    const color_union colour{.f = {0, green, 0, 1}};
    renderer->clear(renderer, PIPE_CLEAR_COLOR0, nullptr, colour, 0.0, 0);
    renderer->set_framebuffer_state(renderer, {});
  };
  render(1);
  renderer->flush(renderer, nullptr, 0);
  zarn_flush_and_wait_idle(renderer);

  const ref<pipe_sampler_view> sampled = sample_in_fragment_stage(texture.get());
  ASSERT_NE(sampled, nullptr);
  draw();
  render(0.5f);
  renderer->flush(renderer, nullptr, 0);
  ctx_->flush(ctx_, nullptr, 0);
  zarn_flush_and_wait_idle(ctx_);
  zarn_flush_and_wait_idle(renderer);

  std::optional<VkImageLayout> layout;
  EXPECT_EQ(layout_breaks(*recorder_, zarn_resource_of(texture.get())->obj->image, layout), "");
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
  fb.cbufs[0] = nullptr;
  destroy_test_context(renderer);
}

// A sampler of a linear magnification filter and a nearest, mipmapped minification filter, which an OpenGL ES 2 context
// magnifies up to a level of detail of 0.5, or one of linear filters, which it does not.
sampler_handle half_lod_sampler(zarn_context* ctx, bool switches_at_half) {
  pipe_sampler_state state{};
  state.mag_img_filter = PIPE_TEX_FILTER_LINEAR;
  state.min_img_filter = switches_at_half ? PIPE_TEX_FILTER_NEAREST : PIPE_TEX_FILTER_LINEAR;
  state.min_mip_filter = PIPE_TEX_MIPFILTER_NEAREST;
  state.api_half_level_switch_over = true;
  state.max_lod = 4;
  return ctx->create_sampler_state(ctx, state);
}

// With optimal keys, which cannot name them, the graphics stages' samplers that switch over at half a level reach the
// shaders as push constants, here a fragment shader's whose lookup reads them: pushed when a bind changes them and in
// each new command buffer. The compute stage keeps them in its key, which has the room: a change makes its variant
// again.
TEST_P(zarn_desktop_commands, samplers_that_switch_over_at_half_a_level_reach_the_shaders) {
  ASSERT_TRUE(screen_->optimal_keys);
  target(1);
  ctx_->bind_vs_state(ctx_, vs_handle::of(keep(create_test_constant_shader(screen_, VORL_SHADER_VERTEX))));
  constexpr unsigned slot = 2;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &screen_->nir_options);
  nir_variable* image = nir_variable_create(
      b.shader, nir_var_uniform, glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT), "image");
  image->data.binding = image->data.driver_location = slot;
  nir_deref_instr* deref = b.deref_var(image);
  nir_def* colour = b.tex({.op = nir_texop_tex, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32},
                          {{nir_tex_src_coord, b.imm_fvec({0.25, 0.75})},
                           {nir_tex_src_texture_deref, &deref->def},
                           {nir_tex_src_sampler_deref, &deref->def}});
  nir_variable* out =
      create_named_variable(b.shader, nir_var_shader_out, int(FRAG_RESULT_DATA0), glsl_vec4_type, "color");
  b.store(out, colour);
  ctx_->bind_fs_state(ctx_, fs_handle::of(keep(create_test_shader(screen_, b.shader))));

  const sampler_handle switching = half_lod_sampler(ctx_, true), plain = half_lod_sampler(ctx_, false);
  ASSERT_TRUE(switching && plain);
  const auto bind = [&](unsigned stage, unsigned at, sampler_handle state) {
    ctx_->bind_sampler_states(ctx_, gl_shader_stage(stage), at, std::span(&state, 1));
  };
  using stage_masks = std::array<uint32_t, ZARN_GFX_STAGES>;
  // The masks pushed since the last look, each with its command buffer.
  const auto pushed = [&] {
    std::vector<std::pair<VkCommandBuffer, stage_masks>> masks;
    for (const recorded_command& command : recorder_->named("vkCmdPushConstants")) {
      if (command.integers.at(2) != offsetof(zarn_gfx_push_constant, half_lod_magnification_masks)) continue;
      stage_masks stages{};
      EXPECT_EQ(command.bytes.size(), sizeof stages);
      std::memcpy(stages.data(), command.bytes.data(), std::min(command.bytes.size(), sizeof stages));
      masks.emplace_back(command.command_buffer, stages);
    }
    recorder_->clear();
    return masks;
  };
  // The one push since the last look holds `mask` for `stage` alone; its command buffer.
  const auto expect_pushed = [&](unsigned stage, uint32_t mask) {
    const auto masks = pushed();
    EXPECT_EQ(masks.size(), 1u);
    stage_masks expected{};
    expected[stage] = mask;
    if (!masks.empty()) EXPECT_EQ(masks.back().second, expected);
    return masks.empty() ? VK_NULL_HANDLE : masks.back().first;
  };

  draw();
  recorder_->clear();
  bind(ZARN_STAGE_FRAGMENT, slot, switching);
  draw();
  expect_pushed(ZARN_STAGE_FRAGMENT, 1u << slot);
  draw();
  EXPECT_TRUE(pushed().empty()) << "pushed again with nothing changed";
  bind(ZARN_STAGE_VERTEX, 0, switching);
  bind(ZARN_STAGE_FRAGMENT, slot, plain);
  draw();
  const VkCommandBuffer before_flush = expect_pushed(ZARN_STAGE_VERTEX, 1);
  ctx_->flush(ctx_, nullptr, 0);
  draw();
  EXPECT_NE(expect_pushed(ZARN_STAGE_VERTEX, 1), before_flush) << "the new command buffer has them again";

  nir_builder cs = nir_builder_init_simple_shader(VORL_SHADER_COMPUTE, &screen_->nir_options);
  cs.shader->info.workgroup_size = {8, 1, 1};
  const compute_handle program =
      ctx_->create_compute_state(ctx_, {.ir_type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(cs.shader)});
  EXPECT_NE(program, nullptr);
  ctx_->bind_compute_state(ctx_, program);
  pipe_grid_info grid{};
  grid.block[0] = 8;
  grid.block[1] = grid.block[2] = grid.grid[0] = grid.grid[1] = grid.grid[2] = 1;
  ctx_->pipe_context::launch_grid(ctx_, grid);
  const size_t pipelines = recorder_->count("vkCreateComputePipelines");
  bind(ZARN_STAGE_COMPUTE, 0, switching);
  ctx_->pipe_context::launch_grid(ctx_, grid);
  EXPECT_EQ(recorder_->count("vkCreateComputePipelines"), pipelines + 1) << "the compute key names the sampler";

  ctx_->bind_compute_state(ctx_, nullptr);
  ctx_->delete_compute_state(ctx_, program);
  const sampler_handle none = nullptr;
  for (unsigned stage : {ZARN_STAGE_VERTEX, ZARN_STAGE_FRAGMENT, ZARN_STAGE_COMPUTE})
    for (unsigned at : {0u, slot}) bind(stage, at, none);
  ctx_->delete_sampler_state(ctx_, switching);
  ctx_->delete_sampler_state(ctx_, plain);
}

INSTANTIATE_TEST_SUITE_P(levels, zarn_desktop_commands, testing::ValuesIn(shown_levels),
                         [](const testing::TestParamInfo<shown_level>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace brelind
