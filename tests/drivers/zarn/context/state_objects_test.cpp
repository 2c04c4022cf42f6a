/*
 * Tests how templates for rasterizer, blend, depth/stencil/alpha and vertex element states become
 * driver objects with Vulkan values, and what binding those objects changes in the context, all on
 * a fake Vulkan device. A test fills a template, makes the state through a context operation or
 * the driver's create function, and reads the result's fields. Tests that bind then look at the
 * pipeline key and the dirty bits, which live in the one context of the test. So they clear a flag
 * just before the step that they measure, and unbind a state before deleting it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/formats.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"

namespace brelind {

namespace {

// The blend helpers go through the context's own operations and turn opaque handles into the
// driver's type and back, so that tests can read the converted fields. A state from blend()
// belongs to the test until release(), and has to be unbound by then.
class zarn_state_objects : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen();
    // Needs the context, so it follows make_screen(); the test that replaces the screen repeats
    // this call for its new context.
    zarn_init_state_functions(ctx_);
  }
  zarn_blend_state* blend(const pipe_blend_state& templ) {
    return driver_cast<zarn_blend_state>(ctx_->create_blend_state(ctx_, templ));
  }
  void bind(zarn_blend_state* state) { ctx_->bind_blend_state(ctx_, blend_handle::of(state)); }
  void release(zarn_blend_state* state) { ctx_->delete_blend_state(ctx_, blend_handle::of(state)); }
};

// A baseline from which each test changes only what it is about. Everything not set here is zero,
// so stippling, offsets and culling are off, and flatshade_first is false, which makes the last
// vertex the provoking one.
pipe_rasterizer_state rasterizer() {
  pipe_rasterizer_state r{};
  r.line_width = 1;
  r.depth_clip_near = r.depth_clip_far = true;
  r.half_pixel_center = true;
  return r;
}

// Each row pairs a change to the template with a check of the state made from it. The lambdas
// capture nothing, which lets them convert to the plain function pointers of the row.
TEST_F(zarn_state_objects, rasterizer_copies_hold_the_vulkan_values) {
  struct row {
    const char* what;
    void (*change)(pipe_rasterizer_state&);
    void (*check)(const zarn_rasterizer_state&);
  };
  const row rows[] = {
      {"stipple factor 255 repeats 256 times",
       [](pipe_rasterizer_state& r) {
         // The template holds the repeat count minus one, so 255 means 256. That no longer fits in
         // 8 bits, and the driver's field has to be wider than the template's.
         r.line_stipple_enable = true;
         r.line_stipple_factor = 255;
         r.line_stipple_pattern = 0x0f0f;
       },
       [](const zarn_rasterizer_state& s) {
         EXPECT_EQ(s.line_stipple_factor, 256);
         EXPECT_EQ(s.base.line_stipple_pattern, 0x0f0f);
         EXPECT_TRUE(s.hw_state.line_stipple_enable);
       }},
      {"no stipple is a solid pattern",
       [](pipe_rasterizer_state& r) {
         // Stippling stays disabled here, so the leftover factor 7 and pattern 0x1234 must not
         // reach the state: it gets factor 1 and all sixteen pattern bits set.
         r.line_stipple_factor = 7;
         r.line_stipple_pattern = 0x1234;
       },
       [](const zarn_rasterizer_state& s) {
         EXPECT_EQ(s.line_stipple_factor, 1);
         EXPECT_EQ(s.base.line_stipple_pattern, 0xffff);
       }},
      {"GL offset units are twice Vulkan's",
       [](pipe_rasterizer_state& r) {
         // Only the units are doubled, from 1 to 2; the slope scale of 3 passes through unchanged.
         // Filled polygons take their offset from offset_tri.
         r.offset_tri = true;
         r.offset_units = 1;
         r.offset_scale = 3;
       },
       [](const zarn_rasterizer_state& s) {
         EXPECT_TRUE(s.offset_fill);
         EXPECT_EQ(s.offset_units, 2.0f);
         EXPECT_EQ(s.offset_scale, 3.0f);
       }},
      {"line offsets do not apply to filled polygons", [](pipe_rasterizer_state& r) { r.offset_line = true; },
       [](const zarn_rasterizer_state& s) { EXPECT_FALSE(s.offset_fill); }},
      {"winding, culling and provoking vertex",
       [](pipe_rasterizer_state& r) {
         // Two flags change their form on the way: front_ccw false becomes the clockwise front
         // face, and flatshade_first becomes its opposite, pv_last false.
         r.front_ccw = false;
         r.cull_face = PIPE_FACE_BACK;
         r.flatshade_first = true;
       },
       [](const zarn_rasterizer_state& s) {
         EXPECT_EQ(s.front_face, VK_FRONT_FACE_CLOCKWISE);
         EXPECT_EQ(s.cull_mode, VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
         EXPECT_FALSE(s.hw_state.pv_last);
       }},
      {"line modes keep the requested kind without the feature",
       [](pipe_rasterizer_state& r) {
         // Two fields part ways here: hw_state.line_mode remembers what was asked for, while
         // dynamic_line_mode, the value in Vulkan's terms, falls back to the default mode.
         r.line_rectangular = true;
         r.line_smooth = true;
       },
       [](const zarn_rasterizer_state& s) {
         EXPECT_EQ(s.hw_state.line_mode, ZARN_LINE_MODE_RECTANGULAR_SMOOTH);
         EXPECT_EQ(s.dynamic_line_mode, VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT);
       }},
      {"non-rectangular lines are Bresenham lines", [](pipe_rasterizer_state&) {},
       [](const zarn_rasterizer_state& s) { EXPECT_EQ(s.hw_state.line_mode, ZARN_LINE_MODE_BRESENHAM); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh template for each row, so that one row's change cannot leak into the next.
    pipe_rasterizer_state templ = rasterizer();
    r.change(templ);
    const std::unique_ptr<zarn_rasterizer_state> state = zarn_create_rasterizer(screen_, templ);
    ASSERT_NE(state, nullptr);
    r.check(*state);
  }
}

TEST_F(zarn_state_objects, binding_a_rasterizer_fills_the_pipeline_key) {
  pipe_rasterizer_state templ = rasterizer();
  templ.cull_face = PIPE_FACE_FRONT;
  templ.front_ccw = true;
  templ.rasterizer_discard = true;
  templ.line_width = 3;
  const rasterizer_handle handle = ctx_->create_rasterizer_state(ctx_, templ);
  // Cleared after the creation and before the bind, so that a set flag below can come only from
  // the bind.
  ctx_->gfx_pipeline_state.dirty = false;
  ctx_->bind_rasterizer_state(ctx_, handle);
  const zarn_gfx_pipeline_state& key = ctx_->gfx_pipeline_state;
  EXPECT_EQ(key.dyn_state1.cull_mode, VK_CULL_MODE_FRONT_BIT);
  EXPECT_EQ(key.dyn_state1.front_face, VK_FRONT_FACE_COUNTER_CLOCKWISE);
  EXPECT_TRUE(key.dyn_state2.rasterizer_discard);
  EXPECT_TRUE(key.dyn_state3.depth_clip);
  EXPECT_TRUE(key.dirty);  // the fake device has no extended dynamic state
  EXPECT_TRUE(ctx_->is_dirty(zarn_dirty::line_width));
  // Unbound first, so that the context is not left pointing at a deleted state.
  ctx_->bind_rasterizer_state(ctx_, nullptr);
  ctx_->delete_rasterizer_state(ctx_, handle);
}

// `max_rt` is the index of the last attachment, not a count: blending(3) describes four. Only
// rt[0] is filled in; the others stay zero, with blending disabled. The INV_SRC1_ALPHA factor is
// there to make the state use dual-source blending.
pipe_blend_state blending(unsigned max_rt) {
  pipe_blend_state b{};
  b.max_rt = uint8_t(max_rt);
  b.rt[0] = {true,           PIPE_BLEND_ADD,       PIPE_BLENDFACTOR_SRC_ALPHA,      PIPE_BLENDFACTOR_INV_SRC_ALPHA,
             PIPE_BLEND_ADD, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_INV_SRC1_ALPHA, 0xf};
  return b;
}

TEST_F(zarn_state_objects, blend_attachments_repeat_the_first_without_independent_blending) {
  pipe_blend_state templ = blending(3);
  zarn_blend_state* state = blend(templ);
  ASSERT_NE(state, nullptr);
  const zarn_blend_state_vk& vk = *state->vk;
  // The template's rt[1] to rt[3] are all zero, so blending that is enabled in attachments 1 to 3
  // can only have been copied from rt[0].
  EXPECT_EQ(vk.num_rts, 4u);
  for (unsigned i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(vk.attachments[i].blendEnable);
    EXPECT_EQ(vk.attachments[i].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(vk.attachments[i].dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
  }
  // One bit for each attachment: four enabled ones give binary 1111.
  EXPECT_EQ(vk.enable_mask, 0xf);
  // A single second-source factor is enough, here the destination factor of alpha.
  EXPECT_TRUE(vk.dual_src_blend);
  release(state);

  templ.alpha_to_one = true;  // the second source's alpha is then 1
  state = blend(templ);
  // One minus the second source's alpha is now 1 - 1 = 0, so the factor turns into the constant
  // zero.
  EXPECT_EQ(state->vk->attachments[0].dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
  release(state);
}

// Each attachment's 4-bit mask has its own nibble, so that a change in any of them changes the word.
TEST_F(zarn_state_objects, write_masks_of_attachments_do_not_overlap) {
  pipe_blend_state templ = blending(1);
  // Without this the driver would use rt[0] for both attachments and the mask of rt[1] would not
  // count.
  templ.independent_blend_enable = true;
  templ.rt[0].colormask = 0x3;
  templ.rt[1].colormask = 0x1;
  zarn_blend_state* a = blend(templ);
  templ.rt[0].colormask = 0x1;
  templ.rt[1].colormask = 0x1 | 0x2;
  zarn_blend_state* b = blend(templ);
  // Attachment i sits at bit 4 * i: 0x3 | 0x1 << 4 is 0x13, and the swapped masks give 0x1 | 0x3
  // << 4 = 0x31. Without the shift both states would come to 0x3 and share a key.
  EXPECT_EQ(a->vk->write_mask_word, 0x13u);
  EXPECT_EQ(b->vk->write_mask_word, 0x31u);
  release(a);
  release(b);
}

// Both APIs number the operations by their four-bit truth table, but in opposite bit order. NOR is
// 1 (0001) here and 8 (1000) in Vulkan; XOR is 6 (0110) in both, as it reads the same either way.
// The table is written out so that it does not depend on the conversion that it checks.
TEST_F(zarn_state_objects, logic_ops_reverse_their_bits) {
  const VkLogicOp expected[] = {
      VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_NOR,        VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_COPY_INVERTED,
      VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_INVERT,     VK_LOGIC_OP_XOR,          VK_LOGIC_OP_NAND,
      VK_LOGIC_OP_AND,         VK_LOGIC_OP_EQUIVALENT, VK_LOGIC_OP_NO_OP,        VK_LOGIC_OP_OR_INVERTED,
      VK_LOGIC_OP_COPY,        VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR,           VK_LOGIC_OP_SET,
  };
  for (unsigned op = 0; op < 16; ++op) EXPECT_EQ(zarn_logic_op(pipe_logicop(op)), expected[op]) << op;
}

// A state made where a deleted one lived is a different key: pipelines made for the old one must not be found.
TEST_F(zarn_state_objects, a_new_blend_state_never_takes_an_old_ones_id) {
  zarn_blend_state* first = blend(blending(0));
  bind(first);
  const uint32_t first_id = ctx_->gfx_pipeline_state.blend_id;
  // This reference keeps the Vulkan part alive past release(), which deletes only the state around
  // it.
  ref<const zarn_blend_state_vk> held = first->vk;  // as a pipeline-cache entry holds it
  bind(nullptr);
  // Id 0 stands for no blend state bound.
  EXPECT_EQ(ctx_->gfx_pipeline_state.blend_id, 0u);
  release(first);

  pipe_blend_state other = blending(0);
  other.rt[0].blend_enable = false;
  zarn_blend_state* second = blend(other);
  bind(second);
  EXPECT_NE(ctx_->gfx_pipeline_state.blend_id, first_id);
  // The held part still occupies its memory, so the second state's part cannot have the same
  // address. The id has to differ regardless of addresses.
  EXPECT_NE(ctx_->gfx_pipeline_state.blend_state, held.get());
  EXPECT_TRUE(held->attachments[0].blendEnable);  // still readable after the delete

  ctx_->gfx_pipeline_state.dirty = false;
  bind(second);  // the same object again changes nothing
  EXPECT_FALSE(ctx_->gfx_pipeline_state.dirty);
  bind(nullptr);
  release(second);
}

// Under full extended dynamic state 3 the per-attachment blend states are set for as many attachments as the
// framebuffer has: when the count changes under the same blend state, the next draw must set them again, or the
// added attachments draw with whatever the command buffer last had.
TEST_F(zarn_state_objects, a_new_colour_attachment_count_sets_the_blend_states_again) {
  // blending(2) describes three attachments, as many as the largest framebuffer below has. The one
  // state serves all cases, so that only the attachment count varies.
  zarn_blend_state* state = blend(blending(2));
  // Returns which per-attachment blend bits the switch from `from` to `to` colour buffers sets
  // while the same blend state stays bound.
  const auto after_switch = [&](bool full_ds3, unsigned from, unsigned to) {
    screen_->have_full_ds3 = full_ds3;
    bind(state);
    pipe_framebuffer_state fb{};
    fb.width = fb.height = 16;
    fb.layers = 1;
    fb.nr_cbufs = from;
    zarn_set_framebuffer_state(ctx_, fb);
    // The bind and the first framebuffer have set bits of their own; they are dropped here so that
    // only the second framebuffer's remain.
    ctx_->clear_dirty(zarn_dirty::ds3_states);
    ctx_->clear_dirty(zarn_dirty::blend);
    fb.nr_cbufs = to;
    zarn_set_framebuffer_state(ctx_, fb);
    EXPECT_FALSE(ctx_->is_dirty(zarn_dirty::blend));  // the blend state itself is the same
    // Read before the clean-up below, since changing the framebuffer and unbinding the state may
    // set dirty bits too.
    const zarn_dirty set = ctx_->dirty & zarn_dirty::ds3_blend_attachments;
    zarn_set_framebuffer_state(ctx_, {});
    bind(nullptr);
    return set;
  };
  const struct {
    bool full_ds3;
    unsigned from, to;
    zarn_dirty expected;
  } cases[] = {
      {true, 1, 3, zarn_dirty::ds3_blend_attachments},
      {true, 3, 1, zarn_dirty::ds3_blend_attachments},
      {true, 3, 3, zarn_dirty::none},   // the same count keeps what was set
      {true, 2, 0, zarn_dirty::none},   // nothing to set without colour buffers
      {false, 1, 3, zarn_dirty::none},  // the pipeline holds them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.full_ds3 << " " << c.from << "->" << c.to);
    EXPECT_EQ(after_switch(c.full_ds3, c.from, c.to), c.expected);
  }
  release(state);
}

// Likewise the rasterisation sample count: a framebuffer with another count has the next draw set it again.
TEST_F(zarn_state_objects, a_new_sample_count_sets_the_dynamic_sample_state_again) {
  for (const bool full_ds3 : {true, false}) {
    SCOPED_TRACE(full_ds3);
    screen_->have_full_ds3 = full_ds3;
    pipe_framebuffer_state fb{};
    fb.width = fb.height = 16;
    fb.layers = 1;
    fb.samples = 1;
    zarn_set_framebuffer_state(ctx_, fb);
    ctx_->clear_dirty(zarn_dirty::sample_mask);
    // Setting an identical framebuffer must not ask for the sample state again; only the change to
    // 4 samples further down may.
    zarn_set_framebuffer_state(ctx_, fb);
    EXPECT_FALSE(ctx_->is_dirty(zarn_dirty::sample_mask));
    fb.samples = 4;
    zarn_set_framebuffer_state(ctx_, fb);
    // The key holds the sample count minus one, so 4 samples are stored as 3, with or without the
    // full dynamic state.
    EXPECT_EQ(ctx_->gfx_pipeline_state.rast_samples, 3u);
    // The key changes in both modes, but the dirty bit is expected only where the sample count is
    // dynamic state.
    EXPECT_EQ(ctx_->is_dirty(zarn_dirty::sample_mask), full_ds3);
    ctx_->clear_dirty(zarn_dirty::sample_mask);
    zarn_set_framebuffer_state(ctx_, {});
  }
}

TEST_F(zarn_state_objects, a_disabled_back_stencil_uses_the_front_one) {
  pipe_depth_stencil_alpha_state templ{};
  templ.depth_enabled = true;
  templ.depth_func = PIPE_FUNC_LEQUAL;
  // Only the front face is given; stencil[1] stays zero and so disabled. The three operations are
  // for stencil fail, depth pass and depth fail, in that order, followed by the compare mask 0x0f
  // and the write mask 0xf0.
  templ.stencil[0] = {
      true, PIPE_FUNC_EQUAL, PIPE_STENCIL_OP_INCR_WRAP, PIPE_STENCIL_OP_INVERT, PIPE_STENCIL_OP_DECR, 0x0f, 0xf0};
  // Ownership leaves the unique_ptr here, because the context's delete operation at the end frees
  // the state.
  zarn_depth_stencil_alpha_state* state = zarn_create_depth_stencil_alpha(templ).release();
  const zarn_depth_stencil_alpha_vk::tests& hw = state->vk->hw;
  EXPECT_TRUE(hw.depth_test);
  EXPECT_EQ(hw.depth_compare_op, VK_COMPARE_OP_LESS_OR_EQUAL);
  EXPECT_EQ(hw.stencil_front.failOp, VK_STENCIL_OP_INCREMENT_AND_WRAP);
  EXPECT_EQ(hw.stencil_front.passOp, VK_STENCIL_OP_INVERT);
  EXPECT_EQ(hw.stencil_front.depthFailOp, VK_STENCIL_OP_DECREMENT_AND_CLAMP);
  EXPECT_EQ(hw.stencil_front.compareMask, 0x0fu);
  EXPECT_EQ(hw.stencil_back.failOp, VK_STENCIL_OP_INCREMENT_AND_WRAP);
  EXPECT_EQ(hw.stencil_back.writeMask, 0xf0u);

  ctx_->bind_depth_stencil_alpha_state(ctx_, depth_stencil_alpha_handle::of(state));
  // The key points at the shared Vulkan part of the state, not at the state object itself.
  EXPECT_EQ(ctx_->gfx_pipeline_state.dyn_state1.depth_stencil_alpha_state, state->vk.get());
  EXPECT_TRUE(ctx_->is_dirty(zarn_dirty::depth_stencil_alpha));
  ctx_->bind_depth_stencil_alpha_state(ctx_, nullptr);
  ctx_->delete_depth_stencil_alpha_state(ctx_, depth_stencil_alpha_handle::of(state));
}

// The threaded context learns from each depth/stencil/alpha state of a pass whether it writes and whether it reads
// the depth/stencil attachment: depth writes write, depth tests read, stencil does both; each state only adds.
TEST_F(zarn_state_objects, the_pass_record_adds_what_each_depth_stencil_state_does) {
  struct dsa_case {
    bool depth_test, depth_write, stencil;
    bool written, read;
  };
  // The third row has depth writes on with the depth test off: that still counts as a write, but
  // not as a read.
  const dsa_case cases[] = {
      {false, false, false, false, false},
      {true, false, false, false, true},
      {false, true, false, true, false},
      {false, false, true, true, true},
  };
  for (const dsa_case& c : cases) {
    pipe_depth_stencil_alpha_state templ{};
    templ.depth_enabled = c.depth_test;
    templ.depth_writemask = c.depth_write;
    templ.depth_func = PIPE_FUNC_LESS;
    templ.stencil[1].enabled = c.stencil;  // either face's stencil counts
    const std::unique_ptr<zarn_depth_stencil_alpha_state> state = zarn_create_depth_stencil_alpha(templ);
    tc_pass_usage fresh{};
    zarn_tc_parse_dsa(depth_stencil_alpha_handle::of(state.get()), &fresh);
    EXPECT_EQ(fresh.zsbuf_write_dsa, c.written) << c.depth_test << c.depth_write << c.stencil;
    EXPECT_EQ(fresh.zsbuf_read_dsa, c.read) << c.depth_test << c.depth_write << c.stencil;
    // Starts with both uses recorded. A parse that assigned its result instead of adding to it
    // would pass the checks on the fresh record and fail here, for instance in the first row,
    // which neither reads nor writes.
    tc_pass_usage earlier{};
    earlier.zsbuf_write_dsa = earlier.zsbuf_read_dsa = true;
    zarn_tc_parse_dsa(depth_stencil_alpha_handle::of(state.get()), &earlier);
    EXPECT_TRUE(earlier.zsbuf_write_dsa && earlier.zsbuf_read_dsa) << "a state never takes back an earlier one's use";
  }
}

// Bindings are numbered densely in the order in which the elements first name a buffer: buffer 5
// becomes binding 0 and buffer 2 binding 1. The second element reuses binding 0, so three
// attributes need only two bindings.
TEST_F(zarn_state_objects, vertex_bindings_follow_first_use_of_each_buffer) {
  const pipe_vertex_element elements[] = {
      {0, 5, false, PIPE_FORMAT_R32G32B32A32_FLOAT, 32, 0},
      {16, 5, false, PIPE_FORMAT_R16G16B16A16_FLOAT, 32, 0},
      {0, 2, false, PIPE_FORMAT_R8G8B8A8_UNORM, 4, 1u << 30},  // a divisor beyond any device's
  };
  zarn_vertex_elements_state* state = zarn_create_vertex_elements(screen_, elements).release();
  ASSERT_NE(state, nullptr);
  const zarn_vertex_elements_vk& vk = *state->vk;
  ASSERT_EQ(vk.num_bindings, 2u);
  EXPECT_EQ(vk.binding_map[0], 5);
  EXPECT_EQ(vk.binding_map[1], 2);
  EXPECT_EQ(vk.num_attribs, 3u);
  EXPECT_EQ(vk.attribs[1].binding, 0u);
  EXPECT_EQ(vk.attribs[2].binding, 1u);
  // A divisor other than zero makes the binding advance per instance.
  EXPECT_EQ(vk.bindings[1].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
  EXPECT_EQ(state->divisor[1], 1u);  // no divisor extension on the fake device: the largest is 1
  // The smallest stride that covers every element of the binding: the first ends at 0 + 16 bytes,
  // the second at 16 + 8 = 24, and the larger end counts.
  EXPECT_EQ(state->min_stride[0], 24u);
  EXPECT_EQ(state->min_stride[1], 4u);

  ctx_->bind_vertex_elements_state(ctx_, vertex_elements_handle::of(state));
  // The mask is indexed by buffer slot, not by the dense binding number, hence bit 5. The stride
  // of 32 is above the 24 bytes needed, so it may be dynamic.
  ctx_->vertex_input.enabled_mask = 1u << 5;
  EXPECT_TRUE(zarn_check_vertex_strides(ctx_));
  ctx_->bind_vertex_elements_state(ctx_, nullptr);
  ctx_->delete_vertex_elements_state(ctx_, vertex_elements_handle::of(state));

  // Buffer 5's elements read 24 bytes: a smaller stride cannot be dynamic while a buffer is bound there.
  const struct {
    uint16_t stride;
    uint32_t enabled;
    bool dynamic;
  } strides[] = {{16, 1u << 5, false}, {0, 1u << 5, true}, {24, 1u << 5, true}, {16, 1u << 2, true}};
  // Both elements read buffer 5. Stride 16 is below 24 and fails while that buffer is bound, but
  // passes when only slot 2 is, as nothing there is read. Stride 0 is accepted although it is
  // smaller, and exactly 24 is enough.
  for (const auto& c : strides) {
    pipe_vertex_element overlapping[] = {elements[0], elements[1]};
    for (pipe_vertex_element& element : overlapping) element.src_stride = c.stride;
    zarn_vertex_elements_state* tight = zarn_create_vertex_elements(screen_, overlapping).release();
    ASSERT_NE(tight, nullptr);
    ctx_->bind_vertex_elements_state(ctx_, vertex_elements_handle::of(tight));
    ctx_->vertex_input.enabled_mask = c.enabled;
    EXPECT_EQ(zarn_check_vertex_strides(ctx_), c.dynamic) << c.stride << " " << c.enabled;
    ctx_->bind_vertex_elements_state(ctx_, nullptr);
    ctx_->delete_vertex_elements_state(ctx_, vertex_elements_handle::of(tight));
  }
}

// A format that vertex buffers cannot read is split into single channels of its own kind and signedness at
// consecutive locations; one of three channels keeps the whole vector in its first piece, for the w that it lacks.
TEST_F(zarn_state_objects, unsupported_vertex_formats_are_split_into_channels) {
  // The fixture's screen is replaced by one on a capable device whose format support this test
  // controls.
  destroy_screen();
  fake_vulkan() = {};
  fake_device device = fake_capable_device();
  fake_vulkan().devices = {device};
  zarn_read_debug_options();
  // Assigned after the options are read, so that these flags replace whatever the read gave.
  zarn_debug = ZARN_DEBUG_QUIET | ZARN_DEBUG_FLUSHSYNC;
  screen_ = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
  ASSERT_NE(screen_, nullptr);
  const struct {
    pipe_format whole, channel;
    unsigned channels, channel_bytes;
  } cases[] = {
      {PIPE_FORMAT_R32G32B32A32_FLOAT, PIPE_FORMAT_R32_FLOAT, 4, 4},
      {PIPE_FORMAT_R16G16B16_SSCALED, PIPE_FORMAT_R16_SSCALED, 3, 2},
      {PIPE_FORMAT_R16G16B16_USCALED, PIPE_FORMAT_R16_USCALED, 3, 2},
      {PIPE_FORMAT_R8G8B8_SSCALED, PIPE_FORMAT_R8_SSCALED, 3, 1},
      {PIPE_FORMAT_R8G8B8_SNORM, PIPE_FORMAT_R8_SNORM, 3, 1},
  };
  for (const auto& c : cases) {
    // Translating a format needs a screen, so the refusals are entered after the screen is made,
    // yet before any vertex elements are created.
    const VkFormat whole = zarn_get_format(screen_, c.whole);
    ASSERT_NE(whole, VK_FORMAT_UNDEFINED);
    // Only the whole formats are refused; the single-channel ones stay readable, which gives the
    // split something to fall back on.
    fake_vulkan().devices[0].no_vertex_buffer.insert(whole);
  }
  ctx_ = create_test_context(screen_);
  zarn_init_state_functions(ctx_);

  for (const auto& c : cases) {
    SCOPED_TRACE(pixel_format_description(c.whole).name);
    const pipe_vertex_element elements[] = {{4, 0, false, c.whole, 20, 0}};
    zarn_vertex_elements_state* state = zarn_create_vertex_elements(screen_, elements).release();
    ASSERT_NE(state, nullptr);
    const zarn_vertex_elements_vk& vk = *state->vk;
    ASSERT_EQ(vk.num_attribs, c.channels);
    for (unsigned i = 0; i < c.channels; ++i) {
      EXPECT_EQ(vk.attribs[i].location, i);
      EXPECT_EQ(vk.attribs[i].format, zarn_get_format(screen_, c.channel));
      // Pieces follow each other by the size of a channel from the element's own offset of 4:
      // three 16-bit channels lie at 4, 6 and 8, four 32-bit ones at 4, 8, 12 and 16.
      EXPECT_EQ(vk.attribs[i].offset, 4 + c.channel_bytes * i);
    }
    EXPECT_TRUE(state->has_decomposed_attrs);
    // Bit 0 stands for the only element. Four channels set it in the first mask and three in the
    // second, never in both.
    EXPECT_EQ(state->decomposed_attrs, c.channels == 4 ? 1u : 0u);
    EXPECT_EQ(state->decomposed_attrs_without_w, c.channels == 4 ? 0u : 1u);
    EXPECT_EQ(state->decomposed_attrs_size, 1u);
    ctx_->bind_vertex_elements_state(ctx_, vertex_elements_handle::of(state));
    const auto& masks = ctx_->shaders.shader_keys[ZARN_STAGE_VERTEX].key.vs.u8;
    // Binding hands the masks on to the vertex shader's key. Which of the two is set depends on
    // the channel count, so they are joined and element 0 must appear in one.
    EXPECT_EQ(masks.split_attribs | masks.split_attribs_first_full, 1u);
    ctx_->bind_vertex_elements_state(ctx_, nullptr);
    ctx_->delete_vertex_elements_state(ctx_, vertex_elements_handle::of(state));
  }
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

// A change of the provoking vertex ends the open pass only where the device fixes it per pass.
TEST_F(zarn_state_objects, a_provoking_vertex_change_ends_the_pass_only_where_the_pass_fixes_it) {
  struct row {
    bool extension, per_pipeline, change, ends;
  };
  // Only the first row meets all three conditions for ending the pass: the extension is there, the
  // mode is not per pipeline, and the provoking vertex changes. Each other row lacks one of them.
  const row rows[] = {
      {true, false, true, true}, {true, false, false, false}, {true, true, true, false}, {false, false, true, false}};
  pipe_rasterizer_state first = rasterizer(), last = rasterizer();
  first.flatshade_first = true;
  const rasterizer_handle states[] = {ctx_->create_rasterizer_state(ctx_, first),
                                      ctx_->create_rasterizer_state(ctx_, last)};
  for (const row& r : rows) {
    // The rasterizer states were made before these properties change, so the choice has to be
    // taken when a state is bound, not when it is created.
    screen_->info.have_EXT_provoking_vertex = r.extension;
    screen_->info.EXT_provoking_vertex_props.provokingVertexModePerPipeline = r.per_pipeline;
    // Bound while no pass is open, so that going back to the first state between rows ends
    // nothing. The pass is then marked open by hand, and the second bind is the one under test.
    ctx_->bind_rasterizer_state(ctx_, states[0]);
    ctx_->targets.in_rp = true;  // no commands are recorded inside: ending records only the end
    ctx_->bind_rasterizer_state(ctx_, states[r.change ? 1 : 0]);
    EXPECT_EQ(!ctx_->targets.in_rp, r.ends) << r.extension << r.per_pipeline << r.change;
    // Rows that keep the pass open leave the flag set; it is cleared so that neither the next
    // row's first bind nor the final unbind sees an open pass.
    ctx_->targets.in_rp = false;
  }
  ctx_->bind_rasterizer_state(ctx_, nullptr);
  for (const rasterizer_handle state : states) ctx_->delete_rasterizer_state(ctx_, state);
}

}  // namespace

}  // namespace brelind
