// What zarn's draws record, seen through the command recorder, on the CPU device with the validation layer silent:
// the first draw of a batch sets every state, a repeated draw records only the draw, and state that is dynamic at the
// device's level makes no pipeline.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/types/primitive.h"
#include "compiler/types/shader_slots.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/draw/draw.h"
#include "drivers/zarn/draw/push_constants.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/views/views.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "drivers/zarn/zarn.h"
#include "pipe/interface/draw.h"
#include "support/main/scoped_environment.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/command_recorder.h"
#include "support/zarn/cpu_screen_test.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"
#include "util/format/queries.h"

namespace brelind {

namespace {

constexpr char validation_log[] = "zarn_draw_recording_validation.log";

// The commands whose order the tests check: the draws, the pipelines and the state that a draw sets.
constexpr std::string_view checked_commands[] = {"vkCmdDraw",
                                                 "vkCmdDrawIndexed",
                                                 "vkCmdDrawMultiEXT",
                                                 "vkCmdDrawMultiIndexedEXT",
                                                 "vkCmdPushConstants",
                                                 "vkCmdBindPipeline",
                                                 "vkCmdSetViewport",
                                                 "vkCmdSetViewportWithCount",
                                                 "vkCmdSetScissor",
                                                 "vkCmdSetScissorWithCount",
                                                 "vkCmdSetStencilReference",
                                                 "vkCmdSetLineWidth",
                                                 "vkCmdSetDepthBias",
                                                 "vkCmdSetBlendConstants",
                                                 "vkCmdSetCullMode",
                                                 "vkCmdSetFrontFace",
                                                 "vkCmdSetDepthTestEnable",
                                                 "vkCmdSetPrimitiveTopology",
                                                 "vkCmdBindVertexBuffers",
                                                 "vkCmdBindVertexBuffers2",
                                                 "vkCmdSetVertexInputEXT",
                                                 "vkCreateGraphicsPipelines"};

// What each draw command and each push of the draw index gave, in order: the command's vertex or index start,
// vertex offset and first instance, or for a push the index pushed.
struct draw_record {
  std::string what;
  int64_t first = 0, offset = 0, instance = 0;
  bool operator==(const draw_record&) const = default;
};
void PrintTo(const draw_record& r, std::ostream* out) {
  *out << r.what << "(" << r.first << "," << r.offset << "," << r.instance << ")";
}

// The device as the feature shim shows it, and the level and multi-draw support that zarn must find on it.
struct shown_device {
  const char* name;
  std::vector<std::string> hidden;
  bool multi_draw;
  zarn_dynamic_state_level level;
  const char* desktop = nullptr;  // the desktop device that the mock device is shown as; else the CPU device
};

// What the CPU device has: extended dynamic state 1 and 2 and dynamic vertex input, no multi-draw.
const shown_device shown_devices[] = {
    {"as_it_is", {}, false, ZARN_DYNAMIC_STATE_EXTENDED2_VERTEX_INPUT},
    {"with_multi_draw", {}, true, ZARN_DYNAMIC_STATE_EXTENDED2_VERTEX_INPUT},
    {"without_vertex_input", {"VK_EXT_vertex_input_dynamic_state"}, false, ZARN_DYNAMIC_STATE_EXTENDED2},
    {"without_eds2", {"VK_EXT_extended_dynamic_state2"}, false, ZARN_DYNAMIC_STATE_EXTENDED},
    {"without_eds", {"VK_EXT_extended_dynamic_state"}, false, ZARN_DYNAMIC_STATE_NONE},
    {"without_eds_with_multi_draw", {"VK_EXT_extended_dynamic_state"}, true, ZARN_DYNAMIC_STATE_NONE},
};

class zarn_draw_recording : public zarn_cpu_screen_test, public testing::WithParamInterface<shown_device> {
 protected:
  zarn_draw_recording() : zarn_cpu_screen_test(validation_log) {}
  void SetUp() override {
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    const shown_device& shown = GetParam();
    if (shown.desktop) {
      if (vulkan_device_returns_no_data()) GTEST_SKIP() << "the run shows a desktop device of its own";
      device_ = test_vulkan_device::mock;
      for (const auto& [name, value] : desktop_device_environment(shown.desktop)) environment_.set(name, value);
    }
    // The shim is then behind the validation layer already, which the desktop device's layers keep.
    for (const auto& [name, value] : vulkan_feature_shim_environment(shown.hidden, shown.multi_draw))
      if (!shown.desktop || std::string_view(name) != "VK_INSTANCE_LAYERS") environment_.set(name, value);
    zarn_cpu_screen_test::SetUp();
    if (!screen_ready()) return;
    recorder_.emplace(screen_);
    ctx_ = create_test_context(screen_);
    ASSERT_NE(ctx_, nullptr);
    level_ = zarn_screen_dynamic_state_level(screen_);
    multi_draw_ = screen_->info.have_EXT_multi_draw && screen_->info.EXT_multi_draw_feats.multiDraw;
    draw_command_ = multi_draw_ ? "vkCmdDrawMultiEXT" : "vkCmdDraw";

    target_ = ref<pipe_resource>::adopt(
        screen_->resource_create(screen_, image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 16, 16)));
    ASSERT_NE(target_, nullptr);
    pipe_surface surface_templ = surface_template(target_->format);
    surface_ = ref<pipe_surface>::adopt(ctx_->create_surface(ctx_, target_.get(), surface_templ));
    bind_target();
    pipe_viewport_state viewport{};
    viewport.scale[0] = viewport.scale[1] = viewport.translate[0] = viewport.translate[1] = 8;
    viewport.scale[2] = viewport.translate[2] = 0.5f;
    ctx_->set_viewport_states(ctx_, 0, std::span(&viewport, 1));

    ctx_->bind_vs_state(ctx_, vs_handle::of(make(VORL_SHADER_VERTEX)));
    ctx_->bind_fs_state(ctx_, fs_handle::of(make(VORL_SHADER_FRAGMENT)));
    rasterizers_[0] = rasterizer(PIPE_FACE_NONE);
    rasterizers_[1] = rasterizer(PIPE_FACE_BACK);
    ctx_->bind_rasterizer_state(ctx_, rasterizers_[0]);
    for (bool depth : {false, true}) {
      pipe_depth_stencil_alpha_state dsa{};
      dsa.depth_enabled = depth;
      dsa.depth_writemask = depth;
      dsa.depth_func = PIPE_FUNC_LESS;
      dsa_[depth] = ctx_->create_depth_stencil_alpha_state(ctx_, dsa);
    }
    ctx_->bind_depth_stencil_alpha_state(ctx_, dsa_[0]);
    pipe_blend_state blend{};
    blend.rt[0].colormask = PIPE_MASK_RGBA;
    blend_ = ctx_->create_blend_state(ctx_, blend);
    ctx_->bind_blend_state(ctx_, blend_);
  }
  void TearDown() override {
    if (ctx_) {
      unbind_draw_state(ctx_);
      for (rasterizer_handle r : rasterizers_) ctx_->delete_rasterizer_state(ctx_, r);
      for (depth_stencil_alpha_handle d : dsa_) ctx_->delete_depth_stencil_alpha_state(ctx_, d);
      ctx_->delete_blend_state(ctx_, blend_);
      for (zarn_shader* zs : shaders_) zarn_shader_release(screen_, zs);
      ctx_->set_framebuffer_state(ctx_, {});
      surface_ = nullptr;
      zarn_flush_and_wait_idle(ctx_);
      target_ = nullptr;
      destroy_test_context(ctx_);
    }
    recorder_.reset();
    zarn_cpu_screen_test::TearDown();
  }

  // The framebuffer of the 16 x 16 target alone.
  void bind_target() {
    pipe_framebuffer_state fb{.width = 16, .height = 16, .layers = 1, .nr_cbufs = 1};
    fb.cbufs[0] = surface_;
    ctx_->set_framebuffer_state(ctx_, fb);
  }
  zarn_shader* make(gl_shader_stage stage) {
    zarn_shader* zs = create_test_constant_shader(screen_, stage);
    shaders_.push_back(zs);
    return zs;
  }
  // A vertex shader that places its vertices by gl_DrawID.
  zarn_shader* make_draw_id_shader() {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &screen_->nir_options);
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, int(VARYING_SLOT_POS), glsl_vec4_type, "position");
    nir_def* id = b.u2f32(nir_build_load_system_value(b, nir_intrinsic_load_draw_id, 0, 1, 32));
    b.store(out, b.vec({id, b.imm_float(0), b.imm_float(0), b.imm_float(1)}));
    zarn_shader* zs = create_test_shader(screen_, b.shader);
    shaders_.push_back(zs);
    return zs;
  }
  // A vertex shader that takes its position's x and y from its first attribute.
  zarn_shader* make_positioned_shader() {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &screen_->nir_options);
    nir_variable* in =
        create_named_variable(b.shader, nir_var_shader_in, int(VERT_ATTRIB_GENERIC0), glsl_vec2_type, "corner");
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, int(VARYING_SLOT_POS), glsl_vec4_type, "position");
    nir_def* corner = b.load(in);
    b.store(out, b.vec({b.channel(corner, 0), b.channel(corner, 1), b.imm_float(0), b.imm_float(1)}));
    zarn_shader* zs = create_test_shader(screen_, b.shader);
    shaders_.push_back(zs);
    return zs;
  }
  void write_buffer(pipe_resource* res, const void* data, uint32_t size) {
    pipe_transfer* transfer = nullptr;
    void* bytes = ctx_->buffer_map(ctx_, res, 0, PIPE_MAP_WRITE, box_1d(0, int(size)), &transfer);
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, data, size);
    ctx_->buffer_unmap(ctx_, transfer);
  }
  // After a flush, the target holds the fragment shader's colour in its left half and nothing in its right.
  void expect_left_half_drawn() {
    ctx_->flush(ctx_, nullptr, 0);
    pipe_transfer* transfer = nullptr;
    const auto* pixels = static_cast<const uint8_t*>(
        ctx_->texture_map(ctx_, target_.get(), 0, PIPE_MAP_READ, box_3d(0, 0, 0, 16, 16, 1), &transfer));
    ASSERT_NE(pixels, nullptr);
    for (unsigned y : {1u, 8u, 14u})
      for (unsigned x : {1u, 6u, 9u, 14u}) {
        const uint8_t* texel = pixels + y * transfer->stride + x * 4;
        EXPECT_EQ(texel[0], x < 8 ? 128 : 0) << x << "," << y;
        EXPECT_EQ(texel[3], x < 8 ? 255 : 0) << x << "," << y;
      }
    ctx_->texture_unmap(ctx_, transfer);
  }
  rasterizer_handle rasterizer(pipe_face cull) {
    pipe_rasterizer_state rast{};
    rast.line_width = 1;
    rast.depth_clip_near = rast.depth_clip_far = true;
    rast.half_pixel_center = true;
    rast.cull_face = cull;
    return ctx_->create_rasterizer_state(ctx_, rast);
  }
  void draw(vorl_prim mode = VORL_PRIM_TRIANGLES) {
    pipe_draw_info info{};
    info.mode = mode;
    info.instance_count = 1;
    const pipe_draw_start_count_bias range{0, 3, 0};
    ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, std::span(&range, 1));
  }

  // What was recorded since the recorder was last cleared.
  size_t count(std::string_view command) const { return recorder_->count(command); }
  std::vector<std::string> recorded() const {
    std::vector<std::string> names;
    for (std::string& name : recorder_->names())
      if (std::ranges::find(checked_commands, name) != std::end(checked_commands)) names.push_back(std::move(name));
    return names;
  }
  // The labels opened, those that begin with `prefix`: barriers have labels of their own.
  std::vector<std::string> labels(std::string_view prefix = "") const {
    std::vector<std::string> texts;
    for (const recorded_command& command : recorder_->named("vkCmdBeginDebugUtilsLabelEXT"))
      if (command.label.starts_with(prefix)) texts.push_back(command.label);
    return texts;
  }
  std::vector<draw_record> draw_records() const {
    std::vector<draw_record> records;
    for (const recorded_command& command : recorder_->commands()) {
      const std::vector<uint64_t>& n = command.integers;
      if (command.name == "vkCmdPushConstants" && n[2] == offsetof(zarn_gfx_push_constant, draw_id) &&
          command.bytes.size() == sizeof(uint32_t)) {
        uint32_t id = 0;
        std::memcpy(&id, command.bytes.data(), sizeof id);
        records.push_back({"id", id});
      } else if (command.name == "vkCmdDraw") {
        records.push_back({"draw", int64_t(n[2]), 0, int64_t(n[3])});
      } else if (command.name == "vkCmdDrawIndexed") {
        records.push_back({"indexed", int64_t(n[2]), int32_t(n[3]), int64_t(n[4])});
      }
    }
    return records;
  }
  // The vertex count of each vkCmdDraw, in order.
  std::vector<uint32_t> drawn_vertices() const {
    std::vector<uint32_t> counts;
    for (const recorded_command& command : recorder_->named("vkCmdDraw"))
      counts.push_back(uint32_t(command.integers[0]));
    return counts;
  }
  // The bytes of every push, by offset: the last pushed.
  std::map<uint32_t, std::vector<uint8_t>> pushed() const {
    std::map<uint32_t, std::vector<uint8_t>> bytes;
    for (const recorded_command& command : recorder_->named("vkCmdPushConstants"))
      bytes[uint32_t(command.integers[2])] = command.bytes;
    return bytes;
  }
  // The factors of every vkCmdSetDepthBias and the first viewport of every viewport command, in order.
  std::vector<std::array<float, 3>> depth_biases() const {
    std::vector<std::array<float, 3>> factors;
    for (const recorded_command& command : recorder_->named("vkCmdSetDepthBias"))
      factors.push_back({float(command.floats[0]), float(command.floats[1]), float(command.floats[2])});
    return factors;
  }
  std::vector<VkViewport> viewports() const {
    std::vector<VkViewport> first;
    for (const recorded_command& command : recorder_->commands())
      if (command.name == "vkCmdSetViewport" || command.name == "vkCmdSetViewportWithCount")
        first.push_back(command.viewports.at(0));
    return first;
  }

  std::optional<zarn_command_recorder> recorder_;
  zarn_context* ctx_ = nullptr;
  scoped_environment environment_;
  zarn_dynamic_state_level level_ = ZARN_DYNAMIC_STATE_NONE;
  bool multi_draw_ = false;
  std::string draw_command_;
  ref<pipe_resource> target_;
  ref<pipe_surface> surface_;
  std::vector<zarn_shader*> shaders_;
  rasterizer_handle rasterizers_[2];
  depth_stencil_alpha_handle dsa_[2];
  blend_handle blend_;
};

TEST_P(zarn_draw_recording, the_first_draw_of_a_batch_sets_all_state_and_a_repeat_only_draws) {
  draw();
  EXPECT_EQ(count("vkCreateGraphicsPipelines"), 1u);
  for (const char* command : {"vkCmdBindPipeline", "vkCmdSetStencilReference", "vkCmdSetLineWidth", "vkCmdSetDepthBias",
                              "vkCmdSetBlendConstants", draw_command_.c_str()})
    EXPECT_GE(count(command), 1u) << command;
  EXPECT_EQ(count(level_ ? "vkCmdSetViewportWithCount" : "vkCmdSetViewport"), 1u);
  EXPECT_EQ(count(level_ ? "vkCmdSetScissorWithCount" : "vkCmdSetScissor"), 1u);
  if (level_) EXPECT_EQ(count("vkCmdSetPrimitiveTopology"), 1u);

  recorder_->clear();
  draw();
  EXPECT_EQ(recorded(), std::vector<std::string>{draw_command_});

  // A new batch: everything again, the same pipeline bound anew, none made.
  ctx_->flush(ctx_, nullptr, 0);
  recorder_->clear();
  draw();
  EXPECT_EQ(count("vkCreateGraphicsPipelines"), 0u);
  EXPECT_EQ(count("vkCmdBindPipeline"), 1u);
  EXPECT_EQ(count("vkCmdSetBlendConstants"), 1u);
  EXPECT_EQ(count(draw_command_), 1u);
}

TEST_P(zarn_draw_recording, dynamic_depth_cull_and_topology_make_no_pipeline) {
  if (level_ == ZARN_DYNAMIC_STATE_NONE) GTEST_SKIP() << "the device has no extended dynamic state";
  draw();
  recorder_->clear();
  ctx_->bind_rasterizer_state(ctx_, rasterizers_[1]);
  draw();
  EXPECT_EQ(count("vkCmdSetCullMode"), 1u);
  ctx_->bind_depth_stencil_alpha_state(ctx_, dsa_[1]);
  draw();
  EXPECT_EQ(count("vkCmdSetDepthTestEnable"), 1u);
  draw(VORL_PRIM_TRIANGLE_STRIP);
  EXPECT_EQ(count("vkCmdSetPrimitiveTopology"), 1u);
  EXPECT_EQ(count("vkCreateGraphicsPipelines"), 0u);
  EXPECT_EQ(count(draw_command_), 3u) << testing::PrintToString(recorded());

  // Back to state seen before: still no pipeline, and the recorded one is kept.
  ctx_->bind_rasterizer_state(ctx_, rasterizers_[0]);
  ctx_->bind_depth_stencil_alpha_state(ctx_, dsa_[0]);
  draw();
  EXPECT_EQ(count("vkCreateGraphicsPipelines"), 0u);
  EXPECT_EQ(count("vkCmdBindPipeline"), 0u);
}

// A draw into the target and a read of it move the target's image from layout to layout: each barrier on it leaves
// it in the layout that the next one starts from, and the read copies it out in a transfer-source layout.
TEST_P(zarn_draw_recording, the_target_goes_from_layout_to_layout_between_its_barriers) {
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, color_union{}, 0.0, 0);
  draw();
  pipe_transfer* transfer = nullptr;
  ASSERT_NE(ctx_->texture_map(ctx_, target_.get(), 0, PIPE_MAP_READ, box_3d(0, 0, 0, 16, 16, 1), &transfer), nullptr);
  ctx_->texture_unmap(ctx_, transfer);
  const VkImage image = zarn_resource_of(target_.get())->obj->image;
  std::vector<recorded_image_barrier> barriers;
  for (const recorded_command& command : recorder_->commands())
    for (const recorded_image_barrier& barrier : command.image_barriers)
      if (barrier.image == image) barriers.push_back(barrier);
  ASSERT_GE(barriers.size(), 2u);
  EXPECT_EQ(barriers.front().old_layout, VK_IMAGE_LAYOUT_UNDEFINED);
  for (size_t i = 1; i < barriers.size(); ++i)
    EXPECT_EQ(barriers[i].old_layout, barriers[i - 1].new_layout) << "barrier " << i;
  EXPECT_EQ(barriers.back().new_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  for (const recorded_image_barrier& barrier : barriers)
    EXPECT_EQ(barrier.src_queue_family, barrier.dst_queue_family) << "no transfer between queue families";
}

TEST_P(zarn_draw_recording, draws_without_work_record_nothing) {
  draw();
  recorder_->clear();
  pipe_draw_info info{};
  info.mode = VORL_PRIM_TRIANGLES;
  info.instance_count = 0;
  const pipe_draw_start_count_bias range{0, 3, 0};
  ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, std::span(&range, 1));
  info.instance_count = 1;
  const pipe_draw_start_count_bias empty{0, 0, 0};
  ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, std::span(&empty, 1));
  EXPECT_TRUE(recorded().empty());

  // An empty first range of several: the others are still drawn.
  const pipe_draw_start_count_bias ranges[] = {{0, 0, 0}, {0, 3, 0}};
  ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, ranges);
  EXPECT_GE(count("vkCmdDraw") + count("vkCmdDrawMultiEXT"), 1u);
}

// A batch is flushed at the end of the draw that brings it to its limit of draw ranges, not before; while a blit is
// recorded out of order it is not flushed at all.
TEST_P(zarn_draw_recording, the_draw_that_fills_a_batch_flushes_it_after_it_is_recorded) {
  draw();
  const zarn_batch_state* batch = ctx_->bs;
  ctx_->draws_in_batch = zarn_max_draws_per_batch - 2;
  draw();
  EXPECT_EQ(ctx_->bs, batch);
  EXPECT_EQ(ctx_->draws_in_batch, zarn_max_draws_per_batch - 1);

  ctx_->context_flags |= ZARN_CONTEXT_UNORDERED_BLIT;
  ctx_->draws_in_batch = zarn_max_draws_per_batch - 1;
  draw();
  ctx_->context_flags &= ~ZARN_CONTEXT_UNORDERED_BLIT;
  EXPECT_EQ(ctx_->bs, batch);
  EXPECT_EQ(ctx_->draws_in_batch, zarn_max_draws_per_batch);

  ctx_->draws_in_batch = zarn_max_draws_per_batch - 1;
  recorder_->clear();
  draw();
  EXPECT_EQ(count(draw_command_), 1u);
  EXPECT_EQ(ctx_->draws_in_batch, 0u);
  zarn_flush_and_wait_idle(ctx_);
}

// The shim shows the device at each level, with and without multi-draw; several ranges are one command with it and
// one each without.
TEST_P(zarn_draw_recording, finds_the_level_and_multi_draw_that_the_device_shows) {
  EXPECT_EQ(level_, GetParam().level);
  EXPECT_EQ(multi_draw_, GetParam().multi_draw);
  draw();
  recorder_->clear();
  pipe_draw_info info{};
  info.mode = VORL_PRIM_TRIANGLES;
  info.instance_count = 1;
  const pipe_draw_start_count_bias ranges[] = {{0, 3, 0}, {0, 3, 0}, {0, 3, 0}};
  ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, ranges);
  EXPECT_EQ(count("vkCmdDrawMultiEXT"), multi_draw_ ? 1u : 0u);
  EXPECT_EQ(count("vkCmdDraw"), multi_draw_ ? 0u : 3u);
}

// With GPU trace markers asked for, each draw is labelled by its colour-buffer count, depth-stencil buffer and
// viewport size; without, nothing is labelled.
TEST_P(zarn_draw_recording, draws_are_labelled_only_with_trace_markers) {
  draw();
  if (!zarn_debug_labels_enabled()) {
    EXPECT_TRUE(labels().empty()) << testing::PrintToString(labels());
    GTEST_SKIP() << "labels are on with VORL_GPU_TRACES=markers";
  }
  EXPECT_EQ(labels("draw("), std::vector<std::string>{"draw(1 cbufs|, 16x16)"});
  pipe_viewport_state viewport{};
  viewport.scale[0] = 0.25f;  // at least one pixel wide
  viewport.scale[1] = 2.75f;  // 5.5 rounds away from zero
  viewport.translate[0] = viewport.translate[1] = 8;
  ctx_->set_viewport_states(ctx_, 0, std::span(&viewport, 1));
  draw();
  EXPECT_EQ(labels("draw(").back(), "draw(1 cbufs|, 1x6)");
}

// gl_DrawID is the index of each range of a multi-draw, counted from the draw-index offset (which the threaded
// context gives split multi-draws), and that offset for ranges that do not increment it; the ranges keep their own
// starts, vertex offsets and first instance. Where the device would give the index itself (one command of several
// ranges with multi-draw) nothing is pushed: the CPU device has no draw parameters, so that is not drawn here.
TEST_P(zarn_draw_recording, the_draw_index_is_that_of_each_range_from_the_offset) {
  ctx_->bind_vs_state(ctx_, vs_handle::of(make_draw_id_shader()));
  const pipe_draw_start_count_bias ranges[] = {{0, 3, 0}, {3, 3, 7}, {6, 3, -2}};
  using records = std::vector<draw_record>;
  struct {
    const char* name;
    unsigned drawid_offset;
    bool increment, indexed;
    records expected;
  } cases[] = {
      {"several ranges",
       0,
       true,
       false,
       {{"id", 0}, {"draw", 0, 0, 5}, {"id", 1}, {"draw", 3, 0, 5}, {"id", 2}, {"draw", 6, 0, 5}}},
      {"from an offset",
       4,
       true,
       false,
       {{"id", 4}, {"draw", 0, 0, 5}, {"id", 5}, {"draw", 3, 0, 5}, {"id", 6}, {"draw", 6, 0, 5}}},
      {"indexed, each with its bias",
       4,
       true,
       true,
       {{"id", 4}, {"indexed", 0, 0, 5}, {"id", 5}, {"indexed", 3, 7, 5}, {"id", 6}, {"indexed", 6, -2, 5}}},
      {"not incremented", 2, false, false, {{"id", 2}, {"draw", 0, 0, 5}, {"draw", 3, 0, 5}, {"draw", 6, 0, 5}}},
  };
  const ref<pipe_resource> indices = buffer(64, PIPE_BIND_INDEX_BUFFER);
  ASSERT_NE(indices.get(), nullptr);
  for (const auto& c : cases) {
    // One command of several ranges: the device's own index, or the offset pushed once.
    if (multi_draw_ && (c.drawid_offset == 0 || !c.increment)) continue;
    pipe_draw_info info{};
    info.mode = VORL_PRIM_TRIANGLES;
    info.instance_count = 2;
    info.start_instance = 5;
    info.increment_draw_id = c.increment;
    if (c.indexed) {
      info.index_size = 4;
      info.index_bias_varies = true;
      info.index.resource = indices;
    }
    recorder_->clear();
    ctx_->pipe_context::draw_vbo(ctx_, info, c.drawid_offset, nullptr, ranges);
    EXPECT_EQ(draw_records(), c.expected) << c.name;
  }
  zarn_flush_and_wait_idle(ctx_);
}

// A vertex state whose second element holds the corners of the left half of the target: drawn with only that
// element selected, it fills the left half, which it does only if the element reaches the shader's first input.
TEST_P(zarn_draw_recording, a_vertex_state_draws_from_the_element_it_selects) {
  if (!zarn_level_has_vertex_input(level_)) GTEST_SKIP() << "the device takes no dynamic vertex input";
  ctx_->bind_vs_state(ctx_, vs_handle::of(make_positioned_shader()));
  // Per vertex: a float the shader does not read, then the corner.
  const float vertices[] = {9, -1, -1, 9, 0, -1, 9, -1, 1, 9, 0, 1};
  const uint32_t indices[] = {0, 1, 2, 2, 1, 3};
  ref<pipe_resource> vertex_buffer = buffer(sizeof vertices, PIPE_BIND_VERTEX_BUFFER | PIPE_BIND_VERTEX_STATE);
  ref<pipe_resource> index_buffer = buffer(sizeof indices, PIPE_BIND_INDEX_BUFFER | PIPE_BIND_VERTEX_STATE);
  ASSERT_NE(vertex_buffer.get(), nullptr);
  ASSERT_NE(index_buffer.get(), nullptr);
  write_buffer(vertex_buffer.get(), vertices, sizeof vertices);
  write_buffer(index_buffer.get(), indices, sizeof indices);
  const pipe_vertex_element elements[] = {
      {.src_offset = 0, .src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 12},
      {.src_offset = 4, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = 12},
  };
  ref<pipe_vertex_state> state =
      screen_->create_vertex_state(screen_, {.buffer = {vertex_buffer}}, elements, index_buffer.get(), 0b11);
  ASSERT_NE(state, nullptr);
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, color_union{}, 0.0, 0);
  const pipe_draw_start_count_bias range{0, 6, 0};
  ctx_->pipe_context::draw_vertex_state(ctx_, state.get(), 0b10, {VORL_PRIM_TRIANGLES}, std::span(&range, 1));
  state = nullptr;
  vertex_buffer = nullptr;
  index_buffer = nullptr;
  expect_left_half_drawn();
}

// The offsets of the last vertex input's attributes, by location.
std::vector<uint32_t> last_offsets_by_location(const zarn_command_recorder& recorder) {
  std::vector<uint32_t> offsets;
  const std::vector<recorded_command> vertex_inputs = recorder.named("vkCmdSetVertexInputEXT");
  if (vertex_inputs.empty()) return offsets;
  for (const VkVertexInputAttributeDescription2EXT& attrib : vertex_inputs.back().vertex_attributes) {
    if (attrib.location >= offsets.size()) offsets.resize(attrib.location + 1, ~0u);
    offsets[attrib.location] = attrib.offset;
  }
  return offsets;
}

// A vertex state's elements 1, 2 and 3 (full mask 0b1110) lie at offsets 0, 4 and 8: a draw sets the vertex input
// of those its mask selects, at locations 0, 1, ... in element order, from the state's buffer, and the next draw_vbo
// binds the context's own vertex input again.
TEST_P(zarn_draw_recording, vertex_state_draws_set_the_selected_elements_compacted) {
  if (!zarn_level_has_vertex_input(level_)) {
    EXPECT_EQ(screen_->create_vertex_state, nullptr) << "vertex states need dynamic vertex input";
    EXPECT_EQ(ctx_->pipe_context::draw_vertex_state, nullptr);
    GTEST_SKIP() << "the device takes no dynamic vertex input";
  }
  ref<pipe_resource> vertices = buffer(256, PIPE_BIND_VERTEX_BUFFER | PIPE_BIND_VERTEX_STATE);
  ref<pipe_resource> indices = buffer(64, PIPE_BIND_INDEX_BUFFER | PIPE_BIND_VERTEX_STATE);
  ASSERT_NE(vertices.get(), nullptr);
  ASSERT_NE(indices.get(), nullptr);
  pipe_vertex_element elements[3];
  for (unsigned i = 0; i < 3; ++i)
    elements[i] = {.src_offset = uint16_t(4 * i), .src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 12};
  const pipe_vertex_buffer vb = {.buffer_offset = 16, .buffer = {vertices}};
  constexpr uint32_t full_mask = 0b1110;
  ref<pipe_vertex_state> state = screen_->create_vertex_state(screen_, vb, elements, indices.get(), full_mask);
  ASSERT_NE(state.get(), nullptr);
  // The same inputs give the same state, counted twice.
  ref<pipe_vertex_state> again = screen_->create_vertex_state(screen_, vb, elements, indices.get(), full_mask);
  EXPECT_EQ(again, state);
  EXPECT_EQ(state->reference.count(), 2);

  draw();
  const struct {
    uint32_t mask;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {0b1010, {0, 8}},        // elements 1 and 3: the state's attributes 0 and 2
      {full_mask, {0, 4, 8}},  // the stored descriptions as they are
      {0b10011, {0}},          // bits outside the full mask are ignored
  };
  const pipe_draw_start_count_bias range{0, 3, 0};
  for (const auto& c : cases) {
    recorder_->clear();
    ctx_->pipe_context::draw_vertex_state(ctx_, state.get(), c.mask, {VORL_PRIM_TRIANGLES}, std::span(&range, 1));
    EXPECT_EQ(last_offsets_by_location(*recorder_), c.offsets) << c.mask;
    EXPECT_EQ(count("vkCmdBindVertexBuffers"), 1u) << c.mask;
    EXPECT_EQ(count(multi_draw_ ? "vkCmdDrawMultiIndexedEXT" : "vkCmdDrawIndexed"), 1u)
        << testing::PrintToString(recorded());
    EXPECT_EQ(count("vkCreateGraphicsPipelines"), 0u) << "vertex input is dynamic";
  }
  recorder_->clear();
  draw();
  EXPECT_EQ(count("vkCmdSetVertexInputEXT"), 1u) << "the context's own vertex input again";

  // A draw lends the state, and leaves its count alone; the batch keeps the buffers for the draw in flight, so
  // dropping everything before the flush is sound for the validation layer.
  ctx_->pipe_context::draw_vertex_state(ctx_, state.get(), full_mask, {VORL_PRIM_TRIANGLES}, std::span(&range, 1));
  EXPECT_EQ(state->reference.count(), 2);
  again = nullptr;
  EXPECT_EQ(state->reference.count(), 1);
  state = nullptr;
  vertices = nullptr;
  indices = nullptr;
  zarn_flush_and_wait_idle(ctx_);
}

// The CPU device has no transform feedback, so it cannot draw from a capture's counter: the byte count is read
// back and the vertices it holds drawn as one range, whole vertices only, converted where the device lacks the
// type. The buffer's last three vertices would cover the right half; a counter of 6.5 vertices draws the first six,
// the left half.
TEST_P(zarn_draw_recording, a_draw_of_captured_vertices_draws_what_the_counter_holds) {
  ctx_->bind_vs_state(ctx_, vs_handle::of(make_positioned_shader()));
  const float corners[] = {-1, -1, 0, -1, -1, 1, -1, 1, 0, -1, 0, 1, 0, -1, 1, -1, 1, 1};
  constexpr uint32_t stride = 2 * sizeof(float);
  ref<pipe_resource> captured = buffer(sizeof corners, PIPE_BIND_VERTEX_BUFFER | PIPE_BIND_STREAM_OUTPUT);
  ASSERT_NE(captured.get(), nullptr);
  write_buffer(captured.get(), corners, sizeof corners);
  const pipe_vertex_element element{.src_offset = 0, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = stride};
  const vertex_elements_handle elements = ctx_->create_vertex_elements_state(ctx_, std::span(&element, 1));
  ctx_->bind_vertex_elements_state(ctx_, elements);
  pipe_vertex_buffer vb{};
  vb.buffer.resource = captured;
  ctx_->set_vertex_buffers(ctx_, {&vb, 1});
  stream_output_target* target = ctx_->create_stream_output_target(ctx_, captured.get(), 0, sizeof corners);
  ASSERT_NE(target, nullptr);
  zarn_so_target* source = zarn_so_target_of(target);
  const uint32_t written = 6 * stride + stride / 2;
  write_buffer(source->counter_buffer.get(), &written, sizeof written);
  source->base.vertex_stride = stride;

  pipe_draw_info info{};
  info.mode = VORL_PRIM_TRIANGLES;
  info.instance_count = 1;
  info.max_index = ~0u;
  pipe_draw_indirect_info indirect{};
  indirect.count_from_stream_output.reset(target);
  const pipe_draw_start_count_bias range{0, 0, 0};
  // A counter that no capture wrote draws nothing.
  recorder_->clear();
  ctx_->pipe_context::draw_vbo(ctx_, info, 0, &indirect, std::span(&range, 1));
  EXPECT_EQ(count(draw_command_), 0u);

  source->counter_buffer_valid = true;
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, color_union{}, 0.0, 0);
  ctx_->pipe_context::draw_vbo(ctx_, info, 0, &indirect, std::span(&range, 1));
  EXPECT_EQ(count(draw_command_), 1u);
  if (!multi_draw_) EXPECT_EQ(drawn_vertices(), std::vector<uint32_t>{6});
  expect_left_half_drawn();

  // Quads, which the converter draws, from a capture of a quad and a half: the left half.
  const float quads[] = {-1, -1, 0, -1, 0, 1, -1, 1, 0, -1, 1, -1, 1, 1, 0, 1};
  write_buffer(captured.get(), quads, sizeof quads);
  const uint32_t quad_and_a_half = 6 * stride;
  write_buffer(source->counter_buffer.get(), &quad_and_a_half, sizeof quad_and_a_half);
  info.mode = VORL_PRIM_QUADS;
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, color_union{}, 0.0, 0);
  ctx_->pipe_context::draw_vbo(ctx_, info, 0, &indirect, std::span(&range, 1));
  expect_left_half_drawn();

  ctx_->set_vertex_buffers(ctx_, {});
  ctx_->bind_vertex_elements_state(ctx_, {});
  ctx_->delete_vertex_elements_state(ctx_, elements);
  indirect.count_from_stream_output = nullptr;
  ctx_->stream_output_target_destroy(ctx_, target);
  vb = {};
  captured = nullptr;
  zarn_flush_and_wait_idle(ctx_);
}

// What a draw reads of its vertex and index buffers, written or not, is a range that a later write must wait for: a
// write there is never made unsynchronised, while a write where the draw does not read still is.
TEST_P(zarn_draw_recording, a_write_where_a_draw_reads_vertices_or_indices_waits_for_it) {
  ctx_->bind_vs_state(ctx_, vs_handle::of(make_positioned_shader()));
  constexpr uint32_t stride = 2 * sizeof(float), vertex_offset = 16;
  const ref<pipe_resource> vertices = buffer(64, PIPE_BIND_VERTEX_BUFFER);
  const ref<pipe_resource> indices = buffer(64, PIPE_BIND_INDEX_BUFFER);
  ASSERT_NE(vertices.get(), nullptr);
  ASSERT_NE(indices.get(), nullptr);
  const pipe_vertex_element element{.src_offset = 0, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = stride};
  const vertex_elements_handle elements = ctx_->create_vertex_elements_state(ctx_, std::span(&element, 1));
  ctx_->bind_vertex_elements_state(ctx_, elements);
  pipe_vertex_buffer vb{};
  vb.buffer_offset = vertex_offset;
  vb.buffer.resource = vertices;
  ctx_->set_vertex_buffers(ctx_, {&vb, 1});
  pipe_draw_info info{};
  info.mode = VORL_PRIM_TRIANGLES;
  info.instance_count = 1;
  info.index_size = 2;
  info.index.resource = indices;
  info.max_index = 3;
  const pipe_draw_start_count_bias range{2, 3, 0};  // bytes 4 to 10 of the indices
  ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, std::span(&range, 1));

  struct write_case {
    const char* name;
    pipe_resource* buffer;
    int start, width;
    bool waits;
  } cases[] = {
      {"vertices from the offset", vertices.get(), vertex_offset, 16, true},
      {"vertices at the end", vertices.get(), 48, 16, true},
      {"before the vertex offset", vertices.get(), 0, vertex_offset, false},
      {"the indices read", indices.get(), 4, 6, true},
      {"indices after them", indices.get(), 16, 16, false},
  };
  const std::vector<uint8_t> bytes(64, 1);
  for (const write_case& c : cases) {
    pipe_transfer* transfer = nullptr;
    void* mapped = ctx_->buffer_map(ctx_, c.buffer, 0, PIPE_MAP_WRITE, box_1d(c.start, c.width), &transfer);
    ASSERT_NE(mapped, nullptr) << c.name;
    EXPECT_EQ(!(transfer->usage & PIPE_MAP_UNSYNCHRONIZED), c.waits) << c.name;
    std::memcpy(mapped, bytes.data(), size_t(c.width));
    ctx_->buffer_unmap(ctx_, transfer);
  }
  // Fresh storage, still bound, is read by the next draw from the offset on.
  ctx_->invalidate_resource(ctx_, vertices.get());
  ctx_->pipe_context::draw_vbo(ctx_, info, 0, nullptr, std::span(&range, 1));
  pipe_transfer* transfer = nullptr;
  ASSERT_NE(ctx_->buffer_map(ctx_, vertices.get(), 0, PIPE_MAP_WRITE, box_1d(vertex_offset, 16), &transfer), nullptr);
  EXPECT_FALSE(transfer->usage & PIPE_MAP_UNSYNCHRONIZED) << "after new storage";
  ctx_->buffer_unmap(ctx_, transfer);
  ctx_->set_vertex_buffers(ctx_, {});
  ctx_->bind_vertex_elements_state(ctx_, {});
  ctx_->delete_vertex_elements_state(ctx_, elements);
  vb = {};
  zarn_flush_and_wait_idle(ctx_);
}

// Polygon offset follows the primitive, not how it is filled: polygons drawn as lines take the offset of their fill
// mode; lines take none, whatever the rasterizer enables.
TEST_P(zarn_draw_recording, polygons_drawn_as_lines_keep_their_depth_offset) {
  if (!screen_->info.feats.features.fillModeNonSolid) GTEST_SKIP() << "the device fills every polygon";
  struct {
    const char* name;
    pipe_polygon_mode fill;
    vorl_prim mode;
    std::array<float, 3> expected;
  } cases[] = {
      {"filled triangles", PIPE_POLYGON_MODE_FILL, VORL_PRIM_TRIANGLES, {-16, 0, -1}},
      {"triangles as lines", PIPE_POLYGON_MODE_LINE, VORL_PRIM_TRIANGLES, {-16, 0, -1}},
      {"lines", PIPE_POLYGON_MODE_LINE, VORL_PRIM_LINES, {0, 0, 0}},
      {"line strips", PIPE_POLYGON_MODE_FILL, VORL_PRIM_LINE_STRIP, {0, 0, 0}},
      {"triangles as lines again", PIPE_POLYGON_MODE_LINE, VORL_PRIM_TRIANGLES, {-16, 0, -1}},
  };
  std::vector<rasterizer_handle> made;
  for (const auto& c : cases) {
    pipe_rasterizer_state rast{};
    rast.line_width = rast.point_size = 1;
    rast.depth_clip_near = rast.depth_clip_far = true;
    rast.half_pixel_center = true;
    rast.fill_front = rast.fill_back = c.fill;
    rast.offset_tri = rast.offset_line = rast.offset_point = true;
    rast.offset_units = -8;
    rast.offset_scale = -1;
    made.push_back(ctx_->create_rasterizer_state(ctx_, rast));
    ctx_->bind_rasterizer_state(ctx_, made.back());
    recorder_->clear();
    draw(c.mode);
    ASSERT_FALSE(depth_biases().empty()) << c.name;
    EXPECT_EQ(depth_biases().back(), c.expected) << c.name;
  }
  ctx_->bind_rasterizer_state(ctx_, rasterizers_[0]);
  zarn_flush_and_wait_idle(ctx_);
  for (rasterizer_handle r : made) ctx_->delete_rasterizer_state(ctx_, r);
}

// A viewport whose place, width or depth range is not a number reaches the device at 0, one pixel wide, at depth 0;
// depths outside [0, 1] are clamped.
TEST_P(zarn_draw_recording, viewports_that_are_not_numbers_are_clamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  pipe_viewport_state viewport{};
  viewport.scale[0] = nan;
  viewport.scale[1] = 8;
  viewport.translate[0] = viewport.translate[1] = 8;
  viewport.scale[2] = 0.5f;
  viewport.translate[2] = nan;
  ctx_->set_viewport_states(ctx_, 0, std::span(&viewport, 1));
  draw();
  ASSERT_FALSE(viewports().empty());
  EXPECT_EQ(viewports().back().x, 0.0f);
  EXPECT_EQ(viewports().back().width, 1.0f);
  EXPECT_EQ(viewports().back().minDepth, 0.0f);
  EXPECT_EQ(viewports().back().maxDepth, 0.0f);
  viewport.scale[0] = 8;
  viewport.translate[2] = 2;
  ctx_->set_viewport_states(ctx_, 0, std::span(&viewport, 1));
  draw();
  EXPECT_EQ(viewports().back().width, 16.0f);
  EXPECT_EQ(viewports().back().minDepth, 1.0f);
  EXPECT_EQ(viewports().back().maxDepth, 1.0f);
  zarn_flush_and_wait_idle(ctx_);
}

// Viewports that GL may hand on reach the device within its limits: the size within maxViewportDimensions, both
// corners within viewportBoundsRange, wherever GL put them.
TEST_P(zarn_draw_recording, viewports_reach_the_device_within_its_limits) {
  const VkPhysicalDeviceLimits& l = screen_->info.props.limits;
  const float most_width = float(l.maxViewportDimensions[0]), most_height = float(l.maxViewportDimensions[1]);
  const float low = l.viewportBoundsRange[0], high = l.viewportBoundsRange[1];
  const struct {
    const char* what;
    float x, y, width, height;  // as GL gives them, y down as the state tracker flips it
  } cases[] = {
      {"twice the largest size", 0, 0, 2 * most_width, -2 * most_height},
      {"beyond the upper bounds", high + 1, high + 1, 1, -1},
      {"reaching past the upper bounds", high - 8, 0, 16, -16},
      {"far below the lower bounds", -1e6f, -1e6f, 64, -64},
      {"far above, the other way up", 1e6f, 1e6f, 64, 64},
      {"a million pixels wide", -5e5f, -5e5f, 1e6f, 1e6f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pipe_viewport_state viewport{};
    viewport.scale[0] = c.width / 2;
    viewport.scale[1] = c.height / 2;
    viewport.translate[0] = c.x + c.width / 2;
    viewport.translate[1] = c.y + c.height / 2;
    viewport.scale[2] = viewport.translate[2] = 0.5f;
    ctx_->set_viewport_states(ctx_, 0, std::span(&viewport, 1));
    recorder_->clear();
    draw();
    ASSERT_FALSE(viewports().empty());
    const VkViewport set = viewports().back();
    EXPECT_GT(set.width, 0.0f);
    EXPECT_LE(set.width, most_width);
    EXPECT_NE(set.height, 0.0f);
    EXPECT_LE(std::fabs(set.height), most_height);
    for (const float corner : {set.x, set.x + set.width, set.y, set.y + set.height}) {
      EXPECT_GE(corner, low);
      EXPECT_LE(corner, high);
    }
  }
  pipe_viewport_state viewport{};
  viewport.scale[0] = viewport.scale[1] = viewport.translate[0] = viewport.translate[1] = 8;
  viewport.scale[2] = viewport.translate[2] = 0.5f;
  ctx_->set_viewport_states(ctx_, 0, std::span(&viewport, 1));
  zarn_flush_and_wait_idle(ctx_);
}

// GL takes any line width above 0, one that is not a number among them; the device takes only its own range.
TEST_P(zarn_draw_recording, line_widths_reach_the_device_within_its_range) {
  const VkPhysicalDeviceLimits& l = screen_->info.props.limits;
  for (const float width : {std::numeric_limits<float>::quiet_NaN(), 2.0f, 1e38f, 0.25f}) {
    SCOPED_TRACE(width);
    pipe_rasterizer_state rast{};
    rast.line_width = width;
    rast.depth_clip_near = rast.depth_clip_far = true;
    const rasterizer_handle lines = ctx_->create_rasterizer_state(ctx_, rast);
    ctx_->bind_rasterizer_state(ctx_, lines);
    recorder_->clear();
    draw(VORL_PRIM_LINES);
    const std::vector<recorded_command> set = recorder_->named("vkCmdSetLineWidth");
    ASSERT_FALSE(set.empty());
    const double device_width = set.back().floats.at(0);
    EXPECT_GE(device_width, l.lineWidthRange[0]);
    EXPECT_LE(device_width, l.lineWidthRange[1]);
    ctx_->bind_rasterizer_state(ctx_, rasterizers_[0]);
    zarn_flush_and_wait_idle(ctx_);
    ctx_->delete_rasterizer_state(ctx_, lines);
  }
}

// Without half-pixel centres the viewport moves by a little under half a pixel, down or up as its height is
// negative or positive, and a viewport narrower than a pixel is one pixel wide.
TEST_P(zarn_draw_recording, viewports_without_half_pixel_centres_sample_pixel_corners) {
  pipe_rasterizer_state rast{};
  rast.line_width = 1;
  rast.depth_clip_near = rast.depth_clip_far = true;
  const rasterizer_handle corners = ctx_->create_rasterizer_state(ctx_, rast);
  ctx_->bind_rasterizer_state(ctx_, corners);
  constexpr float offset = 63.0f / 128.0f;
  const struct {
    float scale_y, x, y, width, height;
  } cases[] = {
      {-8, 8 - 0.25f + offset, 16 + offset, 1, -16},
      {8, 8 - 0.25f + offset, 0 - offset, 1, 16},
  };
  for (const auto& c : cases) {
    pipe_viewport_state viewport{};
    viewport.scale[0] = 0.25f;
    viewport.scale[1] = c.scale_y;
    viewport.scale[2] = 0.5f;
    viewport.translate[0] = viewport.translate[1] = 8;
    viewport.translate[2] = 0.5f;
    ctx_->set_viewport_states(ctx_, 0, std::span(&viewport, 1));
    recorder_->clear();
    draw();
    ASSERT_FALSE(viewports().empty()) << c.scale_y;
    const VkViewport set = viewports().back();
    EXPECT_EQ(set.x, c.x) << c.scale_y;
    EXPECT_EQ(set.y, c.y) << c.scale_y;
    EXPECT_EQ(set.width, c.width) << c.scale_y;
    EXPECT_EQ(set.height, c.height) << c.scale_y;
  }
  ctx_->bind_rasterizer_state(ctx_, rasterizers_[0]);
  zarn_flush_and_wait_idle(ctx_);
  ctx_->delete_rasterizer_state(ctx_, corners);
}

// The line-stipple, smooth-line and wide-point emulations read viewport 0's scale and the stipple pattern with its
// repeat count from the push constants: the draw pushes them while one of them is in the shaders' keys, and not
// otherwise.
TEST_P(zarn_draw_recording, line_and_point_emulations_get_their_push_constants) {
  if (screen_->optimal_keys) GTEST_SKIP() << "optimal keys have no line or point emulation";
  // The scale that a raised w reads is pushed on its own terms, below.
  const bool raises_w = std::exchange(screen_->driver_workarounds.near_zero_w_quirk, false);
  pipe_rasterizer_state rast{};
  rast.line_width = 3.5f;
  rast.depth_clip_near = rast.depth_clip_far = true;
  rast.half_pixel_center = true;
  rast.line_stipple_enable = true;
  rast.line_stipple_factor = 2;  // repeated three times
  rast.line_stipple_pattern = 0xf0f0;
  const rasterizer_handle stippled = ctx_->create_rasterizer_state(ctx_, rast);
  ctx_->bind_rasterizer_state(ctx_, stippled);
  constexpr uint32_t scale = offsetof(zarn_gfx_push_constant, viewport_scale);
  constexpr uint32_t stipple = offsetof(zarn_gfx_push_constant, line_stipple_pattern);
  constexpr uint32_t width = offsetof(zarn_gfx_push_constant, line_width);
  draw(VORL_PRIM_LINES);
  EXPECT_EQ(pushed().count(scale) + pushed().count(stipple) + pushed().count(width), 0u) << "no emulation in the keys";

  // Where the device draws no wide points, the geometry key asks for quads; set here as it would be (the CPU
  // device has no geometry stage, so nothing else changes).
  zarn_gs_key& gs = ctx_->shaders.shader_keys[ZARN_STAGE_GEOMETRY].key.gs;
  gs.points_to_quads = true;
  recorder_->clear();
  draw(VORL_PRIM_LINES);
  gs.points_to_quads = false;
  ASSERT_EQ(pushed().count(scale), 1u);
  float scales[2];
  ASSERT_EQ(pushed()[scale].size(), sizeof scales);
  std::memcpy(scales, pushed()[scale].data(), sizeof scales);
  EXPECT_EQ(scales[0], 8.0f);
  EXPECT_EQ(scales[1], 8.0f);
  uint32_t word = 0;
  ASSERT_EQ(pushed()[stipple].size(), sizeof word);
  std::memcpy(&word, pushed()[stipple].data(), sizeof word);
  EXPECT_EQ(word, 0xf0f0u | 3u << 16);
  EXPECT_EQ(pushed().count(width), 0u) << "the width is for smooth lines";
  ctx_->bind_rasterizer_state(ctx_, rasterizers_[0]);
  zarn_flush_and_wait_idle(ctx_);
  ctx_->delete_rasterizer_state(ctx_, stippled);
  screen_->driver_workarounds.near_zero_w_quirk = raises_w;
}

// Where the last vertex stage raises a w near 0, it reads viewport 0's scale: the first draw of a command buffer
// pushes it, and so does a draw after the viewport changed; a repeated draw pushes nothing.
TEST_P(zarn_draw_recording, a_raised_w_gets_the_viewport_scale_when_it_changes) {
  const bool raises_w = std::exchange(screen_->driver_workarounds.near_zero_w_quirk, true);
  constexpr uint32_t scale = offsetof(zarn_gfx_push_constant, viewport_scale);
  const auto pushed_scale = [&] {
    std::array<float, 2> values = {-1, -1};
    if (pushed().count(scale) && pushed()[scale].size() == sizeof values)
      std::memcpy(values.data(), pushed()[scale].data(), sizeof values);
    return values;
  };
  draw();
  EXPECT_EQ(pushed_scale(), (std::array<float, 2>{8, 8}));
  recorder_->clear();
  draw();
  EXPECT_EQ(pushed().count(scale), 0u);

  pipe_viewport_state viewport{};
  viewport.scale[0] = 256;
  viewport.scale[1] = -128;
  viewport.scale[2] = viewport.translate[2] = 0.5f;
  ctx_->set_viewport_states(ctx_, 0, std::span(&viewport, 1));
  recorder_->clear();
  draw();
  EXPECT_EQ(pushed_scale(), (std::array<float, 2>{256, -128}));

  ctx_->flush(ctx_, nullptr, 0);
  recorder_->clear();
  draw();
  EXPECT_EQ(pushed_scale(), (std::array<float, 2>{256, -128}));
  zarn_flush_and_wait_idle(ctx_);
  screen_->driver_workarounds.near_zero_w_quirk = raises_w;
}

// Where the device's shaders clamp the layer that they write, each draw pushes whether the framebuffer has layers:
// 0 for one layer, 1 for an array of two.
TEST_P(zarn_draw_recording, a_clamped_layer_follows_the_framebuffer_layers) {
  screen_->driver_workarounds.clamp_layer = true;
  constexpr uint32_t layered = offsetof(zarn_gfx_push_constant, framebuffer_is_layered);
  const auto pushed_layered = [&] {
    uint32_t value = ~0u;
    if (pushed().count(layered) && pushed()[layered].size() == sizeof value)
      std::memcpy(&value, pushed()[layered].data(), sizeof value);
    return value;
  };
  draw();
  EXPECT_EQ(pushed_layered(), 0u);

  ASSERT_TRUE(bind_layered_framebuffer(ctx_, 16, 2));
  draw();
  EXPECT_EQ(pushed_layered(), 1u);
  bind_target();
  draw();
  EXPECT_EQ(pushed_layered(), 0u);
  screen_->driver_workarounds.clamp_layer = false;
  zarn_flush_and_wait_idle(ctx_);
}

// GL lets a binding's stride be smaller than what its attributes read (overlapping attributes), a dynamic stride may
// not be: such strides go into the pipeline and the buffers are bound without strides, and an ordinary stride makes
// them dynamic again where the device can.
TEST_P(zarn_draw_recording, attributes_that_overlap_their_stride_keep_it_in_the_pipeline) {
  ctx_->bind_vs_state(ctx_, vs_handle::of(make_positioned_shader()));
  // Vertex k reads floats k and k + 1: (-1, -1), (-1, 1), (1, -1), the triangle below the falling diagonal.
  const float overlapping[] = {-1, -1, 1, -1};
  ref<pipe_resource> vertices = buffer(sizeof overlapping, PIPE_BIND_VERTEX_BUFFER);
  ASSERT_NE(vertices.get(), nullptr);
  write_buffer(vertices.get(), overlapping, sizeof overlapping);
  const pipe_vertex_element tight{.src_offset = 0, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = 4};
  const pipe_vertex_element spaced{.src_offset = 0, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = 8};
  const vertex_elements_handle tight_elements = ctx_->create_vertex_elements_state(ctx_, std::span(&tight, 1));
  const vertex_elements_handle spaced_elements = ctx_->create_vertex_elements_state(ctx_, std::span(&spaced, 1));
  ctx_->bind_vertex_elements_state(ctx_, tight_elements);
  pipe_vertex_buffer vb{};
  vb.buffer.resource = vertices;
  ctx_->set_vertex_buffers(ctx_, {&vb, 1});
  const bool strided = level_ != ZARN_DYNAMIC_STATE_NONE && !zarn_level_has_vertex_input(level_);

  recorder_->clear();
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, color_union{}, 0.0, 0);
  draw();
  EXPECT_EQ(count("vkCmdBindVertexBuffers2"), 0u);
  if (strided) EXPECT_EQ(count("vkCmdBindVertexBuffers"), 1u);
  ctx_->flush(ctx_, nullptr, 0);
  pipe_transfer* transfer = nullptr;
  const auto* pixels = static_cast<const uint8_t*>(
      ctx_->texture_map(ctx_, target_.get(), 0, PIPE_MAP_READ, box_3d(0, 0, 0, 16, 16, 1), &transfer));
  ASSERT_NE(pixels, nullptr);
  struct {
    unsigned x, y;
    bool covered;
  } samples[] = {{1, 1, true}, {12, 1, true}, {1, 12, true}, {12, 12, false}, {14, 9, false}};
  for (const auto& sample : samples)
    EXPECT_EQ(pixels[sample.y * transfer->stride + sample.x * 4 + 3], sample.covered ? 255 : 0)
        << sample.x << "," << sample.y;
  ctx_->texture_unmap(ctx_, transfer);

  recorder_->clear();
  ctx_->bind_vertex_elements_state(ctx_, spaced_elements);
  draw();
  if (strided) EXPECT_EQ(count("vkCmdBindVertexBuffers2"), 1u);

  ctx_->set_vertex_buffers(ctx_, {});
  ctx_->bind_vertex_elements_state(ctx_, {});
  ctx_->delete_vertex_elements_state(ctx_, tight_elements);
  ctx_->delete_vertex_elements_state(ctx_, spaced_elements);
  vertices = nullptr;
  zarn_flush_and_wait_idle(ctx_);
}

INSTANTIATE_TEST_SUITE_P(, zarn_draw_recording, testing::ValuesIn(shown_devices),
                         [](const testing::TestParamInfo<shown_device>& info) { return std::string(info.param.name); });

// Without null descriptors, empty sampler slots that a shader reads as signed or unsigned integers, of an image and
// of a buffer, read dummies of those types: the draw keeps the validation layer silent, which the fixture checks.
class zarn_empty_slot_recording : public zarn_draw_recording {
 protected:
  void SetUp() override {
    zarn_draw_recording::SetUp();
    if (!screen_ready()) return;
    // A triangle over the whole target, so that the fragment shaders run.
    ctx_->bind_vs_state(ctx_, vs_handle::of(make_positioned_shader()));
    const float corners[] = {-1, -1, 3, -1, -1, 3};
    vertices_ = buffer(sizeof corners, PIPE_BIND_VERTEX_BUFFER);
    ASSERT_NE(vertices_.get(), nullptr);
    write_buffer(vertices_.get(), corners, sizeof corners);
    const pipe_vertex_element corner{.src_offset = 0, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = 8};
    elements_ = ctx_->create_vertex_elements_state(ctx_, std::span(&corner, 1));
    ctx_->bind_vertex_elements_state(ctx_, elements_);
    pipe_vertex_buffer vb{};
    vb.buffer.resource = vertices_;
    ctx_->set_vertex_buffers(ctx_, {&vb, 1});
  }
  void TearDown() override {
    if (ctx_ && elements_) {
      ctx_->set_vertex_buffers(ctx_, {});
      ctx_->bind_vertex_elements_state(ctx_, {});
      ctx_->delete_vertex_elements_state(ctx_, elements_);
      vertices_ = nullptr;
    }
    zarn_draw_recording::TearDown();
  }
  // A fragment shader that fetches texel 0 of the sampler of that kind at `unit`, into the first colour.
  zarn_shader* integer_fetch_shader(glsl_sampler_dim dim, glsl_base_type type, int unit) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &screen_->nir_options);
    nir_variable* sampler =
        nir_variable_create(b.shader, nir_var_uniform, glsl_sampler_type_get(dim, false, false, type), "numbers");
    sampler->data.binding = unit;
    nir_deref_instr* deref = b.deref_var(sampler);
    const bool buffer = dim == GLSL_SAMPLER_DIM_BUF;
    const nir_alu_type result = type == GLSL_TYPE_INT ? nir_type_int32 : nir_type_uint32;
    nir_def* texel = b.tex(
        {.op = nir_texop_txf, .sampler_dim = dim, .dest_type = result, .coord_components = uint8_t(buffer ? 1 : 2)},
        {{nir_tex_src_coord, buffer ? b.imm_int(0) : b.imm_ivec({0, 0})},
         {nir_tex_src_lod, b.imm_int(0)},
         {nir_tex_src_texture_deref, &deref->def}});
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, int(FRAG_RESULT_DATA0), glsl_vec4_type, "color");
    b.store(out, type == GLSL_TYPE_INT ? b.i2f32(texel) : b.u2f32(texel));
    zarn_shader* zs = create_test_shader(screen_, b.shader);
    shaders_.push_back(zs);
    return zs;
  }
  // A fragment shader that loads texel 0 of the image of that kind and declared format at `unit` into the first
  // colour and stores it back there; or, of an integer image, adds 1 to that texel atomically and takes the old value.
  zarn_shader* image_shader(glsl_sampler_dim dim, glsl_base_type type, int unit, pipe_format format, bool atomic) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &screen_->nir_options);
    nir_variable* image =
        nir_variable_create(b.shader, nir_var_image, glsl_image_type_get(dim, false, type), "numbers");
    image->data.binding = unit;
    image->data.image_format = format;
    nir_deref_instr* deref = b.deref_var(image);
    const nir_alu_type texel_type = type == GLSL_TYPE_INT    ? nir_type_int32
                                    : type == GLSL_TYPE_UINT ? nir_type_uint32
                                                             : nir_type_float32;
    nir_def* coord = b.imm_ivec({0, 0, 0, 0});
    nir_def* texel;
    if (atomic) {
      nir_def* old = b.image_deref_atomic(&deref->def, coord, b.undef(1, 32), b.imm_int(1),
                                          {.atomic_op = nir_atomic_op_iadd, .image_dim = dim});
      texel = b.vec({old, old, old, old});
    } else {
      texel = b.image_deref_load(&deref->def, coord, b.undef(1, 32), b.imm_int(0),
                                 {.components = 4, .bit_size = 32, .dest_type = texel_type, .image_dim = dim});
      b.image_deref_store(&deref->def, coord, b.undef(1, 32), texel, b.imm_int(0),
                          {.image_dim = dim, .src_type = texel_type});
    }
    nir_variable* out =
        create_named_variable(b.shader, nir_var_shader_out, int(FRAG_RESULT_DATA0), glsl_vec4_type, "color");
    b.store(out, type == GLSL_TYPE_INT ? b.i2f32(texel) : type == GLSL_TYPE_UINT ? b.u2f32(texel) : texel);
    zarn_shader* zs = create_test_shader(screen_, b.shader);
    shaders_.push_back(zs);
    return zs;
  }
  // Draws once with each fragment shader, in order, on the device without null descriptors; where the device returns
  // data, each shader must write zero to as many leading channels as `zero_channels` gives for it, over the whole
  // target (cleared to white before).
  void draw_with_each(const std::vector<zarn_shader*>& fragment_shaders,
                      const std::vector<unsigned>& zero_channels = {}) {
    ASSERT_FALSE(screen_->info.have_EXT_robustness2) << "the device gives null descriptors";
    const bool returns_data = !GetParam().desktop && !vulkan_device_returns_no_data();
    for (size_t i = 0; i < fragment_shaders.size(); ++i) {
      const unsigned channels = returns_data && i < zero_channels.size() ? zero_channels[i] : 0;
      const bool checked = channels != 0;
      if (checked) {
        color_union white{};
        std::fill(std::begin(white.f), std::end(white.f), 1.0f);
        ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, white, 0.0, 0);
      }
      ctx_->bind_fs_state(ctx_, fs_handle::of(fragment_shaders[i]));
      draw();
      if (checked) expect_target_zero(i, channels);
    }
    zarn_flush_and_wait_idle(ctx_);
    EXPECT_EQ(drawn_vertices().size(), fragment_shaders.size());
  }
  void expect_target_zero(size_t shader, unsigned channels) {
    ctx_->flush(ctx_, nullptr, 0);
    pipe_transfer* transfer = nullptr;
    const auto* pixels = static_cast<const uint8_t*>(
        ctx_->texture_map(ctx_, target_.get(), 0, PIPE_MAP_READ, box_3d(0, 0, 0, 16, 16, 1), &transfer));
    ASSERT_NE(pixels, nullptr);
    for (unsigned y : {0u, 7u, 15u})
      for (unsigned x : {0u, 9u, 15u})
        for (unsigned channel = 0; channel < channels; ++channel)
          EXPECT_EQ(pixels[y * transfer->stride + x * 4 + channel], 0)
              << "shader " << shader << " at " << x << "," << y << " channel " << channel;
    ctx_->texture_unmap(ctx_, transfer);
  }

  ref<pipe_resource> vertices_;
  vertex_elements_handle elements_{};
};

TEST_P(zarn_empty_slot_recording, integer_samplers_of_empty_slots_read_dummies_of_their_type) {
  if (!screen_ready()) return;
  const struct {
    glsl_sampler_dim dim;
    glsl_base_type type;
    int unit;
  } cases[] = {{GLSL_SAMPLER_DIM_2D, GLSL_TYPE_INT, 0},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_UINT, 3},
               {GLSL_SAMPLER_DIM_BUF, GLSL_TYPE_INT, 1},
               {GLSL_SAMPLER_DIM_BUF, GLSL_TYPE_UINT, 2}};
  std::vector<zarn_shader*> shaders;
  for (const auto& c : cases) shaders.push_back(integer_fetch_shader(c.dim, c.type, c.unit));
  draw_with_each(shaders);
}

// Image units too, whose dummies also take stores and atomics, and are of the format that the shader declares there:
// unit 0 is declared in formats of each numeric type, then as a signed, an unsigned and a normalised image, so that
// its dummy follows the shader bound; a buffer unit too. Until an atomic has added to a dummy, a load from an empty
// unit reads zero in the channels of its format.
TEST_P(zarn_empty_slot_recording, images_of_empty_units_are_dummies_of_their_type_and_format) {
  if (!screen_ready()) return;
  const struct {
    glsl_sampler_dim dim;
    glsl_base_type type;
    int unit;
    pipe_format format;
    bool atomic;
  } cases[] = {{GLSL_SAMPLER_DIM_2D, GLSL_TYPE_INT, 0, PIPE_FORMAT_R8G8B8A8_SINT, false},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_INT, 0, PIPE_FORMAT_R32G32B32A32_SINT, false},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_UINT, 0, PIPE_FORMAT_R8G8B8A8_UINT, false},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_UINT, 0, PIPE_FORMAT_R32G32B32A32_UINT, false},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_FLOAT, 0, PIPE_FORMAT_R16G16B16A16_FLOAT, false},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_FLOAT, 0, PIPE_FORMAT_R32_FLOAT, false},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_FLOAT, 0, PIPE_FORMAT_R32G32B32A32_FLOAT, false},
               {GLSL_SAMPLER_DIM_BUF, GLSL_TYPE_FLOAT, 1, PIPE_FORMAT_R32G32B32A32_FLOAT, false},
               {GLSL_SAMPLER_DIM_BUF, GLSL_TYPE_FLOAT, 1, PIPE_FORMAT_R32_FLOAT, false},
               {GLSL_SAMPLER_DIM_BUF, GLSL_TYPE_INT, 1, PIPE_FORMAT_R8G8B8A8_SINT, false},
               {GLSL_SAMPLER_DIM_BUF, GLSL_TYPE_UINT, 1, PIPE_FORMAT_R32G32B32A32_UINT, false},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_INT, 0, PIPE_FORMAT_R32_SINT, false},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_UINT, 0, PIPE_FORMAT_R32_UINT, true},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_FLOAT, 0, PIPE_FORMAT_R8G8B8A8_UNORM, false},
               {GLSL_SAMPLER_DIM_2D, GLSL_TYPE_INT, 3, PIPE_FORMAT_R32_SINT, true},
               {GLSL_SAMPLER_DIM_BUF, GLSL_TYPE_INT, 1, PIPE_FORMAT_R32_SINT, true},
               {GLSL_SAMPLER_DIM_BUF, GLSL_TYPE_UINT, 2, PIPE_FORMAT_R32_UINT, false}};
  std::vector<zarn_shader*> shaders;
  std::vector<unsigned> zero_channels;
  bool added = false;
  for (const auto& c : cases) {
    shaders.push_back(image_shader(c.dim, c.type, c.unit, c.format, c.atomic));
    added |= c.atomic;
    zero_channels.push_back(added ? 0 : format_channel_count(c.format));
  }
  draw_with_each(shaders, zero_channels);
}

const shown_device without_null_descriptors[] = {
    {"without_null_descriptors", {"VK_EXT_robustness2"}, false, ZARN_DYNAMIC_STATE_EXTENDED2_VERTEX_INPUT},
    {"desktop_without_null_descriptors",
     {"VK_EXT_robustness2"},
     false,
     ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT,
     "desktop"}};
INSTANTIATE_TEST_SUITE_P(, zarn_empty_slot_recording, testing::ValuesIn(without_null_descriptors),
                         [](const testing::TestParamInfo<shown_device>& info) { return std::string(info.param.name); });

// A case's validation log holds that case's messages alone: every report of a message, past the layer's usual limit of
// ten, and none of the case before, also where the layer's instance that wrote those is still alive.
class zarn_validation_log : public zarn_cpu_screen_test {
 protected:
  static constexpr char log[] = "zarn_validation_log_validation.log";
  zarn_validation_log() : zarn_cpu_screen_test(log) {}

  // Fences made with the wrong structure type, each of which the layer reports.
  void make_wrong_fences(int count) {
    for (int i = 0; i < count; ++i) {
      const VkFenceCreateInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      VkFence fence = VK_NULL_HANDLE;
      VK_CALL(screen_->vk, vkCreateFence)(screen_->dev, &info, nullptr, &fence);
      VK_CALL(screen_->vk, vkDestroyFence)(screen_->dev, fence, nullptr);
    }
  }
  static int reports() {
    constexpr std::string_view report = "[ VUID-VkFenceCreateInfo-sType-sType ]";
    const std::string text = validation_log_text(log);
    int found = 0;
    for (size_t at = text.find(report); at != std::string::npos; at = text.find(report, at + report.size())) ++found;
    return found;
  }
};

TEST_F(zarn_validation_log, holds_every_report_of_its_case_alone) {
  if (!screen_ready()) return;
  constexpr int layer_limit = 10;
  make_wrong_fences(layer_limit + 2);
  EXPECT_EQ(reports(), layer_limit + 2);
  // The next case begins while the screen, and with it the layer's instance, lives on.
  log_validation_to(log);
  EXPECT_EQ(reports(), 0);
  make_wrong_fences(3);
  EXPECT_EQ(reports(), 3);
  EXPECT_EQ(validation_log_text(log).find('\0'), std::string::npos);
  // These messages were asked for; the fixture checks that the rest of the case has none.
  log_validation_to(log);
}

}  // namespace
}  // namespace brelind
