/*
 * Tests how a graphics context records its resource bindings, running on a fake Vulkan device
 * whose samplers and buffer views can be inspected. A fixture builds the screen and context,
 * installs a recorder in place of the descriptor invalidation hook, and the tests then call the
 * context's own setters and read back three places: the descriptor tables, the per-resource
 * binding counts and the recorded invalidations. Later groups reuse that fixture for replacing a
 * buffer's storage, creating samplers and border colours, and bindless handles. Counts are kept
 * per side, index 0 for graphics and 1 for compute. Deleted objects are held by the current batch,
 * so several tests flush before teardown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "drivers/zarn/memory/transfer.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/views/views.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/flags.h"
#include "util/format/queries.h"

namespace brelind {

namespace {

using invalidation = std::tuple<unsigned, unsigned, unsigned, unsigned>;  // stage, class, first, count
// Shared by all tests in the program, since the hook is a plain function with no fixture to write
// to. attach() empties it, and a test that first makes bindings of its own clears it again before
// the step it measures.
std::vector<invalidation> invalidations;

// Stands in for the context's invalidation callback, so a test can count notifications and compare
// their stage, class and slot range without any descriptor cache behind them.
void record_invalidation(zarn_context*, zarn_stage stage, zarn_descriptor_class type, unsigned start, unsigned count) {
  invalidations.emplace_back(stage, type, start, count);
}

// Counted in texels, so the byte limit depends on the format: 65,536 texels of 16 bytes make 1
// MiB, but only 256 KiB at 4 bytes each.
constexpr uint32_t texel_limit = 1u << 16;
// Counted in bytes, unlike the texel limit of the same value.
constexpr uint32_t uniform_limit = 1u << 16;

// A context with the descriptor record, barrier sets and binding operations, on the fake device.
class zarn_bindings : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen();
    attach();
  }
  void TearDown() override { release(); }
  // Order matters: bindings go first, while the buffers and the context still exist, then both
  // references to the dummy buffer, and the screen last. Also called in mid-test by a test that
  // needs a device with other extensions, followed by make_screen() and attach().
  void release() {
    zarn_unbind_all(ctx_);
    ctx_->dummy_vertex_buffer = nullptr;  // the fixture's, not the context's
    dummy_ = nullptr;
    destroy_screen();
  }
  // Expects a screen and context already made. Fixes the limits to known values before the binding
  // code is initialised, so the expected ranges in the tests do not depend on what the fake device
  // reports.
  void attach() {
    invalidations.clear();
    VkPhysicalDeviceLimits& limits = screen_->info.props.limits;
    limits.maxTexelBufferElements = texel_limit;
    limits.maxUniformBufferRange = uniform_limit;
    // Uploaded constants must start at multiples of this, which the user constant test checks.
    limits.minUniformBufferOffsetAlignment = 256;
    ctx_->di = std::make_unique<zarn_context_descriptors>();
    // Each side starts on the first of its barrier sets. A test that wants a resource in the set
    // in use for compute therefore inserts into need_barriers[1][0].
    ctx_->current_barriers[0] = &ctx_->need_barriers[0][0];
    ctx_->current_barriers[1] = &ctx_->need_barriers[1][0];
    // Installed before any binding is made, so that the setters called by the tests report to the
    // recorder.
    ctx_->invalidate_descriptor_state = record_invalidation;
    zarn_context_bindings_init(ctx_);
    dummy_ = buffer(4096);
    ctx_->dummy_vertex_buffer = dummy_;
  }
  zarn_context_descriptors& di() { return *ctx_->di; }
  // Binds the whole buffer to one slot; a null resource gives an entry of size 0, which unbinds
  // the slot. The writable mask is relative to the first slot passed, so its bit 0 stands for this
  // entry whatever the slot number is.
  void bind_ssbo(gl_shader_stage stage, unsigned slot, const ref<pipe_resource>& res, bool writable = false) {
    const pipe_shader_buffer entry{res, 0, res ? res->width0 : 0};
    ctx_->set_shader_buffers(ctx_, stage, slot, {&entry, 1}, 0, writable ? 1 : 0);
  }
  // A null resource unbinds the slot even though the size stays at its default of 256.
  void bind_ubo(gl_shader_stage stage, unsigned slot, const ref<pipe_resource>& res, uint32_t size = 256) {
    ctx_->set_constant_buffer(ctx_, stage, slot, {.buffer = res, .buffer_size = size});
  }
  // Offset and size are in bytes. Yields null when the context could not create the view, which
  // the failure test relies on; otherwise the returned handle takes over the reference that
  // creation gave.
  ref<pipe_sampler_view> texel_view(const ref<pipe_resource>& res, uint32_t offset, uint32_t size,
                                    pipe_format format = PIPE_FORMAT_R32_FLOAT) {
    pipe_sampler_view templ{};
    templ.format = format;
    templ.target = PIPE_BUFFER;
    templ.u.buf = {offset, size};
    return ref<pipe_sampler_view>::adopt(ctx_->create_sampler_view(ctx_, res.get(), templ));
  }

  // Holds the buffer that empty uniform slots point to. The context keeps a pointer to it as well,
  // which release() clears before this reference goes.
  ref<pipe_resource> dummy_;
};

// Two overloads, so that tests can pass either the raw pointer stored in a binding or their own
// counted reference.
zarn_resource* zres(pipe_resource* res) { return zarn_resource_of(res); }
zarn_resource* zres(const ref<pipe_resource>& res) { return zarn_resource_of(res.get()); }

// The range of a texel-buffer view: never past the buffer's end nor the texel limit, in whole texels, and the
// whole buffer as VK_WHOLE_SIZE.
TEST_F(zarn_bindings, texel_views_end_at_the_buffer_and_hold_whole_texels) {
  struct row {
    uint32_t width, offset, range;
    pipe_format format;
    VkDeviceSize expected;
  };
  // The smallest of three bounds wins, then is rounded down to whole texels. With 16-byte texels
  // the limit is 65,536 * 16 = 1 MiB, so 2 MiB is cut to that, while 512 KiB fits and becomes
  // VK_WHOLE_SIZE. At offset 16 of 64 bytes 48 remain; a request of 30 holds seven 4-byte texels,
  // 28. Ten bytes give 8, because VK_WHOLE_SIZE would stand for a range that is not a multiple of
  // the texel size.
  const row rows[] = {
      {2u << 20, 0, 2u << 20, PIPE_FORMAT_R32G32B32A32_FLOAT, VkDeviceSize(texel_limit) * 16},
      {512u << 10, 0, 512u << 10, PIPE_FORMAT_R32G32B32A32_FLOAT, VK_WHOLE_SIZE},
      {100, 4, 96, PIPE_FORMAT_R32_FLOAT, 96},  // ends at the end: not the texel limit
      {64, 16, 64, PIPE_FORMAT_R32_FLOAT, 48},  // would pass the end
      {64, 16, 30, PIPE_FORMAT_R32_FLOAT, 28},  // a partial texel
      {10, 0, 10, PIPE_FORMAT_R32_FLOAT, 8},    // the whole buffer, not whole texels
      {4u << 20, 16, 4u << 20, PIPE_FORMAT_R32G32B32A32_FLOAT, VkDeviceSize(texel_limit) * 16},
  };
  for (const row& r : rows) {
    const ref<pipe_resource> res = buffer(r.width);
    const VkBufferViewCreateInfo info = zarn_buffer_view_info(screen_, zres(res), r.format, r.offset, r.range);
    // The streamed width, offset and range identify the failing row, as the loop sets no trace.
    EXPECT_EQ(info.range, r.expected) << r.width << " " << r.offset << " " << r.range;
    EXPECT_EQ(info.offset, r.offset);
  }
}

// Views are shared by buffer, format and range: a and b cover bytes 0 to 1023 and get one Vulkan
// view, c starts at 256 and gets its own, which makes two alive for three sampler views.
TEST_F(zarn_bindings, sampler_views_of_one_range_share_a_buffer_view) {
  ref<pipe_resource> res = buffer(4096);
  ref<pipe_sampler_view> a = texel_view(res, 0, 1024);
  ref<pipe_sampler_view> b = texel_view(res, 0, 1024);
  ref<pipe_sampler_view> c = texel_view(res, 256, 1024);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(zarn_sampler_view_of(a.get())->buffer_view, zarn_sampler_view_of(b.get())->buffer_view);
  EXPECT_NE(zarn_sampler_view_of(a.get())->buffer_view, zarn_sampler_view_of(c.get())->buffer_view);
  EXPECT_EQ(fake_vulkan().buffer_views_alive, 2);
  // Dropping the sampler views must leave the Vulkan views alive, since work already recorded
  // could still use them; they go when the buffer's storage goes.
  for (ref<pipe_sampler_view>* view : {&a, &b, &c}) *view = nullptr;
  EXPECT_EQ(fake_vulkan().buffer_views_alive, 2);  // retired to the storage, which destroys them
  res = nullptr;
  EXPECT_EQ(fake_vulkan().buffer_views_alive, 0);
}

TEST_F(zarn_bindings, a_failed_buffer_view_gives_no_sampler_view) {
  const ref<pipe_resource> res = buffer(4096);
  // The 1 limits the failure to a single call. The second creation with the same range must then
  // succeed, which shows that the failed attempt left no broken entry behind for later views to
  // share.
  fake_vulkan().results["vkCreateBufferView"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  EXPECT_EQ(texel_view(res, 0, 1024), nullptr);
  EXPECT_NE(texel_view(res, 0, 1024), nullptr);
}

// Unbinding one storage slot keeps the count over the slots still bound, which batch tracking walks.
TEST_F(zarn_bindings, storage_slot_count_covers_every_bound_slot) {
  // The slot count is the highest bound slot plus one, not the number of bound slots. Slots 0 to 3
  // give 4, and clearing slot 3 gives 3. Clearing slot 1 then changes nothing, because a walk up
  // to 2 would miss slot 2.
  const ref<pipe_resource> res = buffer(4096);
  for (unsigned slot = 0; slot < 4; ++slot) bind_ssbo(VORL_SHADER_FRAGMENT, slot, res);
  EXPECT_EQ(di().num_ssbos[ZARN_STAGE_FRAGMENT], 4);
  EXPECT_EQ(zres(res)->storage_count[ZARN_SIDE_GRAPHICS], 4);
  bind_ssbo(VORL_SHADER_FRAGMENT, 3, nullptr);
  EXPECT_EQ(di().num_ssbos[ZARN_STAGE_FRAGMENT], 3);
  bind_ssbo(VORL_SHADER_FRAGMENT, 1, nullptr);
  EXPECT_EQ(di().num_ssbos[ZARN_STAGE_FRAGMENT], 3);  // slot 2 is still bound
  // An empty list with a trailing count of 4 unbinds slots 0 to 3. The slot count settles at 1
  // rather than 0, so a walk over it has to accept an empty slot, while the resource's own count
  // and slot mask do reach zero.
  ctx_->set_shader_buffers(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 4, 0);
  EXPECT_EQ(di().num_ssbos[ZARN_STAGE_FRAGMENT], 1);
  EXPECT_EQ(zres(res)->bind_count[ZARN_SIDE_GRAPHICS], 0);
  EXPECT_EQ(zres(res)->storage_slots[ZARN_STAGE_FRAGMENT], 0u);
}

// Binding the same buffer as writable twice in one slot counts it once. Rebinding it as read-only
// must take back both the count and the write access, or later barriers would treat each dispatch
// as a writer, while the read access stays because the slot is still bound.
TEST_F(zarn_bindings, writable_storage_counts_follow_the_slot) {
  const ref<pipe_resource> res = buffer(4096);
  bind_ssbo(VORL_SHADER_COMPUTE, 0, res, true);
  bind_ssbo(VORL_SHADER_COMPUTE, 0, res, true);
  EXPECT_EQ(zres(res)->writable_count[ZARN_SIDE_COMPUTE], 1);
  EXPECT_TRUE(zres(res)->bound_access[ZARN_SIDE_COMPUTE] & VK_ACCESS_SHADER_WRITE_BIT);
  bind_ssbo(VORL_SHADER_COMPUTE, 0, res, false);
  EXPECT_EQ(zres(res)->writable_count[ZARN_SIDE_COMPUTE], 0);
  EXPECT_FALSE(zres(res)->bound_access[ZARN_SIDE_COMPUTE] & VK_ACCESS_SHADER_WRITE_BIT);
  EXPECT_TRUE(zres(res)->bound_access[ZARN_SIDE_COMPUTE] & VK_ACCESS_SHADER_READ_BIT);
}

TEST_F(zarn_bindings, uniform_slot_count_falls_only_from_the_top) {
  const ref<pipe_resource> res = buffer(4096);
  for (unsigned slot = 0; slot < 6; ++slot) bind_ubo(VORL_SHADER_VERTEX, slot, res);
  EXPECT_EQ(di().num_ubos[ZARN_STAGE_VERTEX], 6);
  // Slot 3 lies below the top, so the count stays at 6; clearing slot 5, the top, lowers it to 5.
  // The resource's count follows the bindings themselves: 6 - 2 = 4.
  bind_ubo(VORL_SHADER_VERTEX, 3, nullptr);
  EXPECT_EQ(di().num_ubos[ZARN_STAGE_VERTEX], 6);
  bind_ubo(VORL_SHADER_VERTEX, 5, nullptr);
  EXPECT_EQ(di().num_ubos[ZARN_STAGE_VERTEX], 5);
  EXPECT_EQ(zres(res)->uniform_count[ZARN_SIDE_GRAPHICS], 4);
}

// Uniform ranges stop at the device's limit, storage ranges at the buffer's end; empty slots read the dummy buffer.
TEST_F(zarn_bindings, buffer_descriptors_hold_the_limited_range) {
  const ref<pipe_resource> res = buffer(1u << 20);
  // Asks for 1 MiB, sixteen times the uniform limit of 65,536 bytes set by the fixture.
  bind_ubo(VORL_SHADER_FRAGMENT, 1, res, 1u << 20);
  // Asks for 1 MiB from offset 4096 in a buffer of 1 MiB, which would pass the end by 4096 bytes,
  // so the range must shrink to 1,044,480.
  const pipe_shader_buffer entry{res, 4096, 1u << 20};
  ctx_->set_shader_buffers(ctx_, VORL_SHADER_FRAGMENT, 0, {&entry, 1}, 0, 0);
  // References into the live tables, not copies, so the checks after the unbinding below see what
  // the setter wrote there.
  const VkDescriptorBufferInfo& ubo = di().buffers.t.ubos[ZARN_STAGE_FRAGMENT][1];
  const VkDescriptorBufferInfo& ssbo = di().buffers.t.ssbos[ZARN_STAGE_FRAGMENT][0];
  EXPECT_EQ(ubo.buffer, zres(res)->obj->buffer);
  EXPECT_EQ(ubo.range, uniform_limit);
  EXPECT_EQ(ssbo.offset, 4096u);
  EXPECT_EQ(ssbo.range, (1u << 20) - 4096);
  EXPECT_EQ(di().bound[ZARN_DESCRIPTOR_TYPE_SSBO][ZARN_STAGE_FRAGMENT][0], zres(res));

  // The descriptor is rewritten to name the dummy buffer, but the record of the bound resource
  // becomes null. Code that walks bindings thus sees an empty slot where the descriptor still
  // names a real buffer.
  bind_ubo(VORL_SHADER_FRAGMENT, 1, nullptr);
  EXPECT_EQ(ubo.buffer, zres(dummy_)->obj->buffer);
  EXPECT_EQ(ubo.range, VK_WHOLE_SIZE);
  EXPECT_EQ(di().bound[ZARN_DESCRIPTOR_TYPE_UBO][ZARN_STAGE_FRAGMENT][1], nullptr);
}

TEST_F(zarn_bindings, rebinding_an_unchanged_buffer_invalidates_nothing) {
  const ref<pipe_resource> res = buffer(4096);
  // A first binding reports one slot. Repeating it with the same buffer, offset and size reports
  // nothing, and changing the size from 256 to 128 reports again, as the descriptor's range
  // differs.
  bind_ubo(VORL_SHADER_VERTEX, 1, res);
  ASSERT_EQ(invalidations.size(), 1u);
  EXPECT_EQ(invalidations[0], invalidation(ZARN_STAGE_VERTEX, ZARN_DESCRIPTOR_TYPE_UBO, 1, 1));
  bind_ubo(VORL_SHADER_VERTEX, 1, res);
  EXPECT_EQ(invalidations.size(), 1u);
  bind_ubo(VORL_SHADER_VERTEX, 1, res, 128);
  EXPECT_EQ(invalidations.size(), 2u);
}

TEST_F(zarn_bindings, user_constants_are_uploaded_and_bound_at_their_offset) {
  // Lives on this test's stack while the context points at it, so the slot it filled is unbound
  // and the pointer cleared before the test returns.
  upload_mgr uploader(*ctx_);
  ctx_->const_uploader = &uploader;
  const float data[4] = {1, 2, 3, 4};
  // No buffer, 16 bytes of user memory: the setter has to copy the data into a buffer of the
  // uploader and bind that instead.
  const pipe_constant_buffer cb{nullptr, 0, sizeof data, data};
  ctx_->set_constant_buffer(ctx_, VORL_SHADER_VERTEX, 0, cb);
  // A reference to the slot, so after the second upload it shows the new offset.
  const zarn_buffer_binding& bound = di().ubos[ZARN_STAGE_VERTEX][0];
  ASSERT_NE(bound.buffer, nullptr);
  EXPECT_EQ(bound.buffer_size, sizeof data);
  EXPECT_EQ(di().buffers.t.ubos[ZARN_STAGE_VERTEX][0].buffer, zres(bound.buffer)->obj->buffer);
  EXPECT_EQ(di().buffers.t.ubos[ZARN_STAGE_VERTEX][0].offset, bound.buffer_offset);
  // A second upload lands elsewhere in the same buffer: same size, another offset, so the slot changes.
  invalidations.clear();
  ctx_->set_constant_buffer(ctx_, VORL_SHADER_VERTEX, 0, cb);
  // Each upload is 16 bytes, yet the next one starts at a multiple of 256, the offset alignment
  // that the fixture gave the device.
  EXPECT_EQ(bound.buffer_offset % 256, 0u);
  EXPECT_EQ(invalidations.size(), 1u);
  bind_ubo(VORL_SHADER_VERTEX, 0, nullptr);
  ctx_->const_uploader = nullptr;
}

// The last binding gone, the current batch alone keeps the buffer alive.
TEST_F(zarn_bindings, unbinding_the_last_binding_leaves_a_batch_reference) {
  ref<pipe_resource> res = buffer(4096);
  // A raw pointer that holds no reference. Reading it after the resource is released is valid only
  // because the batch took a reference when the slot was unbound.
  zarn_resource_object* obj = zres(res)->obj.get();
  bind_ssbo(VORL_SHADER_COMPUTE, 0, res, true);
  // Put in by hand, as if the buffer awaited a barrier before the next dispatch. The unbinding
  // must remove it, because the set holds plain pointers and the resource may be destroyed while
  // the batch is still open.
  ctx_->need_barriers[1][0].insert(zres(res));
  bind_ssbo(VORL_SHADER_COMPUTE, 0, nullptr);
  EXPECT_FALSE(ctx_->need_barriers[1][0].contains(zres(res)));
  // Taken after the unbinding, so it already includes the batch's reference. Releasing the
  // resource must drop exactly one, its own, and leave the count above zero.
  const int32_t before = obj->reference.count();
  res = nullptr;  // the storage outlives the resource until the batch completes
  EXPECT_EQ(obj->reference.count(), before - 1);
  EXPECT_GT(obj->reference.count(), 0);
}

TEST_F(zarn_bindings, vertex_buffers_leave_holes_and_unbind_the_rest) {
  const ref<pipe_resource> a = buffer(4096, PIPE_BIND_VERTEX_BUFFER);
  const ref<pipe_resource> b = buffer(4096, PIPE_BIND_VERTEX_BUFFER);
  // Each entry gives a user-memory flag, an offset and a buffer. Slot 1 is empty, so the enabled
  // mask is 0b101, and b sits in slot 2, which is bit 0b100 of its own mask.
  const pipe_vertex_buffer buffers[3] = {{false, 0, {a}}, {false, 0, {nullptr}}, {false, 16, {b}}};
  ctx_->set_vertex_buffers(ctx_, buffers);
  EXPECT_EQ(ctx_->vertex_input.enabled_mask, 0b101u);
  EXPECT_EQ(ctx_->gfx_pipeline_state.vertex_buffers_enabled_mask, 0b101u);  // the pipeline key's copy
  EXPECT_TRUE(ctx_->is_dirty(zarn_dirty::vertex_buffer_contents));
  EXPECT_EQ(zres(b)->vb_bind_mask, 0b100u);
  EXPECT_TRUE(zres(b)->bound_stages & VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);

  // Each call replaces the whole set, so an empty list unbinds slots 0 and 2. Both masks must fall
  // together, since the pipeline state keeps its own copy, and the pending upload of vertex
  // buffers is dropped with nothing left to bind.
  ctx_->set_vertex_buffers(ctx_, {});
  EXPECT_EQ(ctx_->vertex_input.enabled_mask, 0u);
  EXPECT_EQ(ctx_->gfx_pipeline_state.vertex_buffers_enabled_mask, 0u);
  EXPECT_FALSE(ctx_->is_dirty(zarn_dirty::vertex_buffer_contents));
  for (pipe_resource* res : {a.get(), b.get()}) {
    EXPECT_EQ(zres(res)->vertex_count, 0);
    EXPECT_EQ(zres(res)->bind_count[ZARN_SIDE_GRAPHICS], 0);
    EXPECT_FALSE(zres(res)->bound_stages & VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
  }
}

// Each draw or dispatch records what its side binds, by the access of the binding, and nothing of the other side.
TEST_F(zarn_bindings, draws_and_dispatches_record_what_their_side_binds) {
  ref<pipe_resource> vertices = buffer(4096, PIPE_BIND_VERTEX_BUFFER);
  const ref<pipe_resource> written = buffer(4096);
  const ref<pipe_resource> read = buffer(4096);
  const ref<pipe_resource> computed = buffer(4096);
  // Fetched before the reference is moved into the vertex buffer entry, which leaves the local one
  // empty.
  pipe_resource* const vertices_bound = vertices.get();
  const pipe_vertex_buffer vb{false, 0, {std::move(vertices)}};
  ctx_->set_vertex_buffers(ctx_, {&vb, 1});
  bind_ssbo(VORL_SHADER_FRAGMENT, 0, written, true);
  bind_ubo(VORL_SHADER_VERTEX, 1, read);
  bind_ssbo(VORL_SHADER_COMPUTE, 0, computed, true);
  struct expectation {
    pipe_resource* res;
    bool graphics_read, graphics_write, compute_read, compute_write;  // which marks each side clears
  };
  // A writable storage buffer counts as both read and written, while vertex and uniform buffers
  // are read. The compute buffer expects no marks from the graphics pass, and the other three
  // expect none from the compute pass.
  const expectation cases[] = {{vertices_bound, true, false, false, false},
                               {written.get(), true, true, false, false},
                               {read.get(), true, false, false, false},
                               {computed.get(), false, false, true, true}};
  for (const bool compute : {false, true}) {
    // The flags start out true and recording an access clears them, so a false flag afterwards
    // means that this pass touched the buffer. They are set again for each side, as otherwise the
    // marks of the graphics pass would show up in the compute pass.
    for (const expectation& c : cases) zres(c.res)->obj->unordered_read = zres(c.res)->obj->unordered_write = true;
    zarn_update_resource_usage(ctx_, compute);
    for (const expectation& c : cases) {
      const zarn_resource_object* obj = zres(c.res)->obj.get();
      EXPECT_EQ(!obj->unordered_read, compute ? c.compute_read : c.graphics_read) << compute << " " << c.res;
      EXPECT_EQ(!obj->unordered_write, compute ? c.compute_write : c.graphics_write) << compute << " " << c.res;
    }
  }
}

// A target replaced in its slot gives up its binding.
TEST_F(zarn_bindings, replaced_stream_output_targets_are_unbound) {
  const ref<pipe_resource> a = buffer(4096, PIPE_BIND_STREAM_OUTPUT);
  const ref<pipe_resource> b = buffer(4096, PIPE_BIND_STREAM_OUTPUT);
  const auto target = [&](const ref<pipe_resource>& res) {
    return ref<stream_output_target>::adopt(ctx_->create_stream_output_target(ctx_, res.get(), 0, 4096));
  };
  // These references keep both targets alive for the whole test, as the setter is handed raw
  // pointers and a target is bound again after it has been replaced.
  const ref<stream_output_target> ta_held = target(a), tb_held = target(b);
  stream_output_target* ta = ta_held.get();
  stream_output_target* tb = tb_held.get();
  ASSERT_TRUE(ta && tb);
  // Set by hand, as if earlier output had left a count to resume from. Appending must keep it,
  // while starting at offset 0 must discard it.
  zarn_so_target_of(ta)->counter_buffer_valid = true;
  const uint32_t resume[] = {PIPE_STREAM_OUTPUT_APPEND};
  ctx_->set_stream_output_targets(ctx_, {&ta, 1}, resume, vorl_prim{});
  EXPECT_TRUE(zarn_so_target_of(ta)->counter_buffer_valid);
  EXPECT_EQ(zres(a)->so_bind_count, 1);
  const uint32_t restart[] = {0};
  // Puts tb in slot 0, where ta was. Buffer a must lose both its stream output count and its
  // graphics count; otherwise it would be treated as bound for as long as it lives.
  ctx_->set_stream_output_targets(ctx_, {&tb, 1}, restart, vorl_prim{});
  EXPECT_EQ(zres(a)->so_bind_count, 0);
  EXPECT_EQ(zres(a)->bind_count[ZARN_SIDE_GRAPHICS], 0);
  EXPECT_EQ(zres(b)->so_bind_count, 1);
  // Binding ta again from offset 0 invalidates its counter, which the earlier append had
  // preserved, and releases b in turn.
  ctx_->set_stream_output_targets(ctx_, {&ta, 1}, restart, vorl_prim{});
  EXPECT_FALSE(zarn_so_target_of(ta)->counter_buffer_valid);
  EXPECT_EQ(zres(b)->bind_count[ZARN_SIDE_GRAPHICS], 0);
  ctx_->set_stream_output_targets(ctx_, {}, {}, vorl_prim{});
  EXPECT_EQ(zres(a)->bind_count[ZARN_SIDE_GRAPHICS], 0);
}

TEST_F(zarn_bindings, global_handles_leave_as_address_plus_offset) {
  // The extension has to be named when the device is made, so the screen from SetUp() is torn down
  // and built again, then the fixture's state is attached to the new context.
  release();
  make_screen(ZARN_DEBUG_FLUSHSYNC, {"VK_KHR_buffer_device_address"});  // global bindings are buffer addresses
  attach();
  const ref<pipe_resource> res = buffer(4096, PIPE_BIND_GLOBAL);
  // Two 32-bit words that serve as both input and output: the caller's offset of 64 goes in, and
  // the full 64-bit address plus that offset comes back over both words.
  uint32_t handle[2] = {64, 0};
  pipe_resource* resources[] = {res.get()};
  uint32_t* handles[] = {handle};
  ctx_->set_global_binding(ctx_, 2, resources, handles);
  uint64_t address;
  // Copied rather than read through a cast pointer, since an array of 32-bit words need not be
  // aligned for a 64-bit read.
  std::memcpy(&address, handle, sizeof address);
  EXPECT_EQ(address, zarn_resource_get_address(screen_, zres(res)) + 64);
  EXPECT_EQ(ctx_->di_global_bindings[2], res);
  // A kernel can write anywhere through an address, so the binding marks the buffer's full 4096
  // bytes as holding data.
  EXPECT_EQ(zres(res)->valid_range_end, 4096u);
  // With no resources given, the slot gives up its reference, so the buffer is not kept bound past
  // this test.
  ctx_->set_global_binding(ctx_, 2, {}, handles);
  EXPECT_EQ(ctx_->di_global_bindings[2], nullptr);
}

TEST_F(zarn_bindings, small_setters_store_and_count) {
  const pipe_blend_color color{{0.25f, 0.5f, 0.75f, 1}};
  // Cleared first, so the flag checked below can come only from this setter.
  ctx_->dirty = zarn_dirty::none;
  ctx_->set_blend_color(ctx_, color);
  EXPECT_EQ(ctx_->fixed.blend_color[2], 0.75f);
  EXPECT_TRUE(ctx_->is_dirty(zarn_dirty::blend_color));

  // Programmed locations take effect only at a multisampled count that the device takes them at.
  std::vector<uint8_t> locations(2000, 0x33);
  screen_->info.have_EXT_extended_dynamic_state = true;
  // Four samples is the one count at which this device accepts programmed locations, so the first
  // call, made at one sample, must leave them disabled.
  screen_->sample_location_counts = VK_SAMPLE_COUNT_4_BIT;
  ctx_->set_sample_locations(ctx_, locations);
  EXPECT_FALSE(ctx_->gfx_pipeline_state.sample_locations_enabled);  // one sample
  ctx_->gfx_pipeline_state.rast_samples = 4 - 1;                    // the field holds the count less one
  ctx_->set_sample_locations(ctx_, locations);
  EXPECT_TRUE(ctx_->gfx_pipeline_state.sample_locations_enabled);
  // Looks at the last stored byte, which shows that the copy filled the whole array from the 2000
  // bytes supplied.
  EXPECT_EQ(ctx_->fixed.sample_locations->packed[zarn_sample_locations_bytes - 1], 0x33);
  ctx_->set_sample_locations(ctx_, {});
  EXPECT_FALSE(ctx_->gfx_pipeline_state.sample_locations_enabled);
  // Withdrawing the locations also takes back the pending update that the previous call raised, as
  // there is nothing left to send.
  EXPECT_FALSE(ctx_->is_dirty(zarn_dirty::sample_locations));

  const uint32_t robust = screen_->robust_ctx_count;
  const pipe_device_reset_callback callback{[](void*, pipe_reset_status) {}, nullptr};
  // Setting a callback twice counts the context once, and clearing it gives that one back. If the
  // second call counted too, the screen's count would stay above zero after the callback was gone.
  ctx_->set_device_reset_callback(ctx_, &callback);
  ctx_->set_device_reset_callback(ctx_, &callback);
  EXPECT_EQ(screen_->robust_ctx_count, robust + 1);
  ctx_->set_device_reset_callback(ctx_, nullptr);
  EXPECT_EQ(screen_->robust_ctx_count, robust);
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

using zarn_rebinding = zarn_bindings;

// The alias fixture gives these tests a suite name of their own with the same setup.
TEST_F(zarn_rebinding, a_vertex_buffer_named_by_the_mask_is_rebound_here) {
  const ref<pipe_resource> res = buffer(4096, PIPE_BIND_VERTEX_BUFFER);
  const ref<pipe_resource> fresh = buffer(4096, PIPE_BIND_VERTEX_BUFFER);
  const pipe_vertex_buffer vb{false, 0, {res}};
  ctx_->set_vertex_buffers(ctx_, {&vb, 1});
  // Cleared so that the flag seen afterwards comes from the replacement and not from the first
  // binding.
  ctx_->clear_dirty(zarn_dirty::vertex_buffer_contents);
  const uint32_t counter = screen_->buffer_rebind_counter;
  // The call says there is 1 binding and the mask names vertex buffers. The one binding is found
  // in this context, so the expected number is met and the screen counter must not move. The
  // resource then shares the storage object of the buffer it was replaced with.
  zarn_replace_buffer_storage(ctx_, res.get(), fresh.get(), 1, 1u << TC_BINDING_VERTEX_BUFFER, 0);
  EXPECT_EQ(zres(res)->obj, zres(fresh)->obj);
  EXPECT_TRUE(ctx_->is_dirty(zarn_dirty::vertex_buffer_contents));
  EXPECT_TRUE(zres(res)->obj->access & VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT);
  EXPECT_EQ(screen_->buffer_rebind_counter, counter);
}

// Every class of binding names the new buffer afterwards, and an exact count leaves other contexts alone.
TEST_F(zarn_rebinding, every_class_is_rewritten_with_the_new_storage) {
  const ref<pipe_resource> res = buffer(4096);
  const ref<pipe_resource> fresh = buffer(4096);
  // Four bindings in four places: uniform slots in the vertex and compute stages, a storage slot
  // and a texel view in the fragment stage. Each should be rewritten once, which gives the four
  // invalidations counted below.
  bind_ubo(VORL_SHADER_VERTEX, 1, res);
  bind_ubo(VORL_SHADER_COMPUTE, 2, res);
  bind_ssbo(VORL_SHADER_FRAGMENT, 3, res, true);
  const ref<pipe_sampler_view> held = texel_view(res, 0, 1024);
  pipe_sampler_view* view = held.get();
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {&view, 1}, 0);
  const VkBufferView old_view = di().buffers.t.tbos[ZARN_STAGE_FRAGMENT][0];
  invalidations.clear();
  const uint32_t counter = screen_->buffer_rebind_counter;
  // No count and no mask are passed, so the bindings have to be found from what the resource and
  // context have recorded themselves.
  zarn_replace_buffer_storage(ctx_, res.get(), fresh.get(), 0, 0, 0);
  const VkBuffer now = zres(fresh)->obj->buffer;
  EXPECT_EQ(di().buffers.t.ubos[ZARN_STAGE_VERTEX][1].buffer, now);
  EXPECT_EQ(di().buffers.t.ubos[ZARN_STAGE_COMPUTE][2].buffer, now);
  EXPECT_EQ(di().buffers.t.ssbos[ZARN_STAGE_FRAGMENT][3].buffer, now);
  EXPECT_NE(di().buffers.t.tbos[ZARN_STAGE_FRAGMENT][0], old_view);
  // The newest view made is the replacement for the old texel view. It may be built on either of
  // the storage's two buffer handles, so both are accepted.
  const VkBuffer viewed = fake_vulkan().buffer_views.back().buffer;
  EXPECT_TRUE(viewed == now || viewed == zres(fresh)->obj->storage_buffer);
  EXPECT_EQ(invalidations.size(), 4u);
  EXPECT_EQ(screen_->buffer_rebind_counter, counter);
}

// Bindings of another context are not found here: the screen counter sends that context through a full rebind.
TEST_F(zarn_rebinding, bindings_elsewhere_raise_the_screen_counter) {
  zarn_context* other = ctx_;
  // A second context on the same screen does the replacing, while the binding exists only in the
  // fixture's context.
  zarn_context* replacing = create_test_context(screen_);
  const ref<pipe_resource> res = buffer(4096);
  const ref<pipe_resource> fresh = buffer(4096);
  bind_ssbo(VORL_SHADER_COMPUTE, 0, res, true);
  // The call announces 1 binding but the replacing context finds 0, so it must raise the screen's
  // counter. Its own copy moves along with it, since it has nothing left to catch up on.
  const uint32_t counter = screen_->buffer_rebind_counter;
  zarn_replace_buffer_storage(replacing, res.get(), fresh.get(), 1,
                              1u << (unsigned(TC_BINDING_SHADER_BUFFER_VS) + ZARN_STAGE_COMPUTE), 0);
  EXPECT_EQ(screen_->buffer_rebind_counter, counter + 1);
  EXPECT_EQ(replacing->di->buffer_rebind_counter, counter + 1);
  // The fixture's context still names the old buffer here; its descriptor changes only when it
  // does its own full rebind.
  EXPECT_NE(di().buffers.t.ssbos[ZARN_STAGE_COMPUTE][0].buffer, zres(fresh)->obj->buffer);
  zarn_rebind_every_buffer(other);
  EXPECT_EQ(di().buffers.t.ssbos[ZARN_STAGE_COMPUTE][0].buffer, zres(fresh)->obj->buffer);
  // Lets the fake device complete outstanding work before the extra context is destroyed.
  fake_vulkan().finish_work();
  destroy_test_context(replacing);
}

// A context that has not yet caught up with another's change keeps waiting for its full rebind when it announces a
// change of its own, so the binding that the other context's change left behind is still rewritten.
TEST_F(zarn_rebinding, announcing_a_change_keeps_a_pending_full_rebind) {
  zarn_context* behind = ctx_;
  zarn_context* replacing = create_test_context(screen_);
  const ref<pipe_resource> shared = buffer(4096);
  const ref<pipe_resource> fresh = buffer(4096);
  const ref<pipe_resource> elsewhere = buffer(4096);
  const ref<pipe_resource> elsewhere_fresh = buffer(4096);
  bind_ssbo(VORL_SHADER_COMPUTE, 0, shared, true);
  // With the counter at n, the first replacement takes the screen and the replacing context to n +
  // 1, while this context stays at n. Its own replacement then takes the screen to n + 2. If it
  // copied that value it would look caught up and its compute slot would keep naming the old
  // buffer.
  const uint32_t start = screen_->buffer_rebind_counter;
  zarn_replace_buffer_storage(replacing, shared.get(), fresh.get(), 1,
                              1u << (unsigned(TC_BINDING_SHADER_BUFFER_VS) + ZARN_STAGE_COMPUTE), 0);
  EXPECT_EQ(replacing->di->buffer_rebind_counter, start + 1);  // it was caught up, and rebound its own
  // This context replaces a buffer that only another context could bind, before its next draw.
  zarn_replace_buffer_storage(behind, elsewhere.get(), elsewhere_fresh.get(), 1,
                              1u << (unsigned(TC_BINDING_SHADER_BUFFER_VS) + ZARN_STAGE_COMPUTE), 0);
  EXPECT_EQ(screen_->buffer_rebind_counter, start + 2);
  // Being below the screen's counter is what marks the context as still owing a full rebind.
  EXPECT_LT(behind->di->buffer_rebind_counter, screen_->buffer_rebind_counter);
  zarn_rebind_every_buffer(behind);
  EXPECT_EQ(di().buffers.t.ssbos[ZARN_STAGE_COMPUTE][0].buffer, zres(fresh)->obj->buffer);
  fake_vulkan().finish_work();
  destroy_test_context(replacing);
}

// A texel view made before its buffer's storage was replaced, bound only afterwards, views the new storage.
TEST_F(zarn_rebinding, a_view_bound_after_its_buffer_was_replaced_views_the_new_storage) {
  const ref<pipe_resource> res = buffer(4096);
  const ref<pipe_resource> fresh = buffer(4096);
  const ref<pipe_sampler_view> held = texel_view(res, 0, 1024);
  ASSERT_NE(held, nullptr);
  // Kept by value, as binding swaps the view object that the sampler view refers to.
  const VkBufferView made = zarn_sampler_view_of(held.get())->buffer_view->buffer_view;
  // The view is bound nowhere at this point, so replacing the storage cannot reach it through a
  // slot. Binding it later has to notice that it was built on the former storage and build it
  // anew.
  zarn_replace_buffer_storage(ctx_, res.get(), fresh.get(), 0, 0, 0);
  pipe_sampler_view* view = held.get();
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {&view, 1}, 0);
  const zarn_buffer_view* bound = zarn_sampler_view_of(held.get())->buffer_view.get();
  ASSERT_NE(bound, nullptr);
  EXPECT_NE(bound->buffer_view, made);
  EXPECT_TRUE(bound->bvci.buffer == zres(res)->obj->buffer || bound->bvci.buffer == zres(res)->obj->storage_buffer);
  // The descriptor must hold the rebuilt view, not just the sampler view's own record.
  EXPECT_EQ(di().buffers.t.tbos[ZARN_STAGE_FRAGMENT][0], bound->buffer_view);
}

TEST_F(zarn_rebinding, invalidating_a_bound_buffer_rebinds_it) {
  const ref<pipe_resource> res = buffer(4096);
  bind_ssbo(VORL_SHADER_FRAGMENT, 0, res, true);
  // Marks the whole buffer as holding data, so there are contents for the invalidation to discard.
  zres(res)->valid_range_start = 0;
  zres(res)->valid_range_end = 4096;
  const VkBuffer before = zres(res)->obj->buffer;
  // Discarding the contents gives the buffer fresh storage under the same resource, so a slot that
  // was already bound must be rewritten, or the shader would go on using the former buffer.
  ASSERT_TRUE(zarn_buffer_invalidate(ctx_, zres(res)));
  EXPECT_NE(zres(res)->obj->buffer, before);
  EXPECT_EQ(di().buffers.t.ssbos[ZARN_STAGE_FRAGMENT][0].buffer, zres(res)->obj->buffer);
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

using zarn_sampler_states = zarn_bindings;

// Linear filtering with mipmaps and a wide LOD range. The zeroed wrap modes do not use the border,
// so a test that wants border handling has to set a wrap mode itself.
pipe_sampler_state repeat_state() {
  pipe_sampler_state state{};
  state.min_img_filter = state.mag_img_filter = PIPE_TEX_FILTER_LINEAR;
  state.min_mip_filter = PIPE_TEX_MIPFILTER_LINEAR;
  state.max_lod = 1000;
  state.seamless_cube_map = true;
  return state;
}

TEST_F(zarn_sampler_states, sampler_create_infos_follow_the_state) {
  // Low enough that the bias of 100 in the table must be cut to 15.
  screen_->info.props.limits.maxSamplerLodBias = 15;
  struct row {
    const char* name;
    void (*edit)(pipe_sampler_state&);
    void (*check)(const fake_sampler&);
  };
  // Each row edits the base state, then checks the create info that reached the fake device. The
  // lambdas capture nothing, so they convert to the plain function pointers in the row. For a
  // maximum LOD below the minimum, 3 and 1, the maximum is raised to 3, as Vulkan requires it to
  // be no smaller than the minimum.
  const row rows[] = {
      {"unmipmapped",
       [](pipe_sampler_state& s) { s.min_mip_filter = PIPE_TEX_MIPFILTER_NONE, s.min_lod = 2, s.max_lod = 5; },
       [](const fake_sampler& f) {
         // The range 2 to 5 is replaced, since without mipmapping the base level must be read:
         // 0.25 rounds to level 0, yet is above zero, so the minification filter still applies.
         EXPECT_EQ(f.info.minLod, 0.25f);
         EXPECT_EQ(f.info.maxLod, 0.25f);
       }},
      {"max below min", [](pipe_sampler_state& s) { s.min_lod = 3, s.max_lod = 1; },
       [](const fake_sampler& f) { EXPECT_EQ(f.info.maxLod, 3.0f); }},
      {"unnormalized",
       [](pipe_sampler_state& s) { s.unnormalized_coords = true, s.min_img_filter = PIPE_TEX_FILTER_NEAREST; },
       [](const fake_sampler& f) {
         // Vulkan allows unnormalized coordinates only with clamping address modes, equal filters
         // and a LOD range of zero. The edit makes the minification filter nearest while
         // magnification stays linear, so the driver has to bring them together.
         EXPECT_EQ(f.info.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
         EXPECT_EQ(f.info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
         EXPECT_EQ(f.info.minFilter, f.info.magFilter);
         EXPECT_EQ(f.info.maxLod, 0.0f);
       }},
      {"unused border",
       [](pipe_sampler_state& s) {
         s.border_color.f[0] = s.border_color.f[1] = s.border_color.f[2] = 0.5f, s.border_color.f[3] = 1;
       },
       [](const fake_sampler& f) {
         // The grey border is ignored because no wrap mode reads it, which avoids spending a
         // custom border colour on a sampler that cannot show it.
         EXPECT_EQ(f.info.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
         EXPECT_FALSE(f.custom_border);
       }},
      {"integer white",
       [](pipe_sampler_state& s) {
         s.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_BORDER, s.border_color_is_integer = true;
         // Integer ones, not floats: the same colour must map to the integer variant of Vulkan's
         // opaque white.
         for (uint32_t& c : s.border_color.ui) c = 1;
       },
       [](const fake_sampler& f) { EXPECT_EQ(f.info.borderColor, VK_BORDER_COLOR_INT_OPAQUE_WHITE); }},
      {"custom without the extension",
       [](pipe_sampler_state& s) { s.wrap_t = PIPE_TEX_WRAP_CLAMP_TO_BORDER, s.border_color.f[0] = 0.5f; },
       [](const fake_sampler& f) {
         // Red 0.5 matches none of Vulkan's fixed border colours, and this device lacks custom
         // ones, so the border falls back to transparent black instead of sampler creation
         // failing.
         EXPECT_EQ(f.info.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
         EXPECT_FALSE(f.custom_border);
       }},
      {"bias", [](pipe_sampler_state& s) { s.lod_bias = 100; },
       [](const fake_sampler& f) { EXPECT_EQ(f.info.mipLodBias, 15.0f); }},
      {"reduction", [](pipe_sampler_state& s) { s.reduction_mode = PIPE_TEX_REDUCTION_MAX; },
       [](const fake_sampler& f) {
         EXPECT_TRUE(f.reduction);
         EXPECT_EQ(f.reduction_mode, VK_SAMPLER_REDUCTION_MODE_MAX);
       }},
      {"anisotropy", [](pipe_sampler_state& s) { s.max_anisotropy = 8; },
       [](const fake_sampler& f) {
         EXPECT_TRUE(f.info.anisotropyEnable);
         EXPECT_EQ(f.info.maxAnisotropy, 8.0f);
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    pipe_sampler_state state = repeat_state();
    r.edit(state);
    // Emptied for each row, so that entry 0 is the sampler just made.
    fake_vulkan().samplers.clear();
    sampler_handle handle = ctx_->create_sampler_state(ctx_, state);
    ASSERT_TRUE(handle);
    ASSERT_EQ(fake_vulkan().samplers.size(), 1u);
    r.check(fake_vulkan().samplers[0]);
    // Deletion hands the Vulkan sampler to the current batch, as recorded work may still use it.
    ctx_->delete_sampler_state(ctx_, handle);
  }
  flush();  // the batch destroys the deleted samplers
}

// Creation must hand back a null handle when Vulkan refuses the sampler, so the caller can tell
// failure from a usable state.
TEST_F(zarn_sampler_states, a_failed_sampler_gives_no_state) {
  fake_vulkan().results["vkCreateSampler"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 1};
  EXPECT_FALSE(ctx_->create_sampler_state(ctx_, repeat_state()));
}

// Slots without a sampler state keep a valid sampler in their combined descriptors.
TEST_F(zarn_sampler_states, unbound_sampler_slots_hold_the_dummy_sampler) {
  // The fixture does not set up descriptors itself, and this is the call that makes the dummy
  // sampler and fills the texture slots with it. It is paired with the deinit at the end of the
  // test.
  ASSERT_TRUE(zarn_descriptors_init(ctx_));
  const VkSampler dummy = di().dummy_sampler;
  ASSERT_NE(dummy, VK_NULL_HANDLE);
  EXPECT_EQ(di().textures[ZARN_STAGE_FRAGMENT][5].sampler, dummy);
  sampler_handle handle = ctx_->create_sampler_state(ctx_, repeat_state());
  const sampler_handle bound[] = {handle};
  ctx_->bind_sampler_states(ctx_, VORL_SHADER_FRAGMENT, 5, bound);
  EXPECT_NE(di().textures[ZARN_STAGE_FRAGMENT][5].sampler, dummy);
  // A null state puts the dummy back rather than leaving the deleted sampler's handle or a null
  // one in the slot. The sampler is deleted only after this, once no slot names it.
  const sampler_handle none[] = {nullptr};
  ctx_->bind_sampler_states(ctx_, VORL_SHADER_FRAGMENT, 5, none);
  EXPECT_EQ(di().textures[ZARN_STAGE_FRAGMENT][5].sampler, dummy);
  ctx_->delete_sampler_state(ctx_, handle);
  flush();
  zarn_descriptors_deinit(ctx_);
}

// Same fixture on a device that offers custom border colours, which takes both the extension and
// its feature bit.
class zarn_custom_borders : public zarn_bindings {
 protected:
  void SetUp() override {
    // The callback is handed feature structures by their common header, so the cast is made only
    // after the type tag matches.
    make_screen(ZARN_DEBUG_FLUSHSYNC, {"VK_EXT_custom_border_color"}, true, [](VkBaseOutStructure& s) {
      if (s.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT)
        reinterpret_cast<VkPhysicalDeviceCustomBorderColorFeaturesEXT&>(s).customBorderColors = VK_TRUE;
    });
    attach();
  }
};

TEST_F(zarn_custom_borders, depth_borders_of_integers_are_stencil_bytes) {
  ASSERT_TRUE(screen_->info.have_EXT_custom_border_color);
  pipe_sampler_state state = repeat_state();
  // One border wrap mode is enough to make the border colour matter.
  state.wrap_r = PIPE_TEX_WRAP_CLAMP_TO_BORDER;
  state.border_color_is_integer = true;
  // Stencil holds 8 bits, so 300 is clamped to 255; plain truncation would give 44. With an
  // integer border on a depth and stencil format the stencil part is meant, hence the S8 border
  // format.
  state.border_color.ui[0] = 300;
  state.border_color_format = PIPE_FORMAT_Z24_UNORM_S8_UINT;
  fake_vulkan().samplers.clear();
  sampler_handle handle = ctx_->create_sampler_state(ctx_, state);
  ASSERT_TRUE(handle);
  const fake_sampler& made = fake_vulkan().samplers.at(0);
  EXPECT_EQ(made.info.borderColor, VK_BORDER_COLOR_INT_CUSTOM_EXT);
  EXPECT_TRUE(made.custom_border);
  EXPECT_EQ(made.border_format, VK_FORMAT_S8_UINT);
  EXPECT_EQ(made.border_color.uint32[0], 255u);
  ctx_->delete_sampler_state(ctx_, handle);
  flush();
}

// A colour border reads 1 in the channels that its format lacks, and a format stored in another has its channels placed
// where that storage keeps them.
TEST_F(zarn_custom_borders, colour_borders_follow_the_formats_emulation) {
  struct border_case {
    pipe_format format;
    float expected[4];
  };
  // Traced from the input (1.5, 0.25, 0.5, 0.75): X8 has no alpha, so that reads 1. L8 keeps
  // luminance in red and gives (1.5, 0, 0, 1). L8A8 and R8A8 move alpha 0.75 into green, the
  // second channel of their storage, and A16 moves it into red. The 1.5 passes through unclamped.
  const border_case cases[] = {
      {PIPE_FORMAT_R8G8B8A8_UNORM, {1.5f, 0.25f, 0.5f, 0.75f}}, {PIPE_FORMAT_R8G8B8X8_UNORM, {1.5f, 0.25f, 0.5f, 1.0f}},
      {PIPE_FORMAT_L8_UNORM, {1.5f, 0.0f, 0.0f, 1.0f}},         {PIPE_FORMAT_L8A8_UNORM, {1.5f, 0.75f, 0.0f, 1.0f}},
      {PIPE_FORMAT_R8A8_UNORM, {1.5f, 0.75f, 0.0f, 0.0f}},      {PIPE_FORMAT_A16_UNORM, {0.75f, 0.0f, 0.0f, 0.0f}},
  };
  for (const border_case& c : cases) {
    SCOPED_TRACE(format_short_name(c.format));
    pipe_sampler_state state = repeat_state();
    state.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_BORDER;
    state.border_color = {.f = {1.5f, 0.25f, 0.5f, 0.75f}};
    state.border_color_format = c.format;
    fake_vulkan().samplers.clear();
    sampler_handle handle = ctx_->create_sampler_state(ctx_, state);
    ASSERT_TRUE(handle);
    const fake_sampler& made = fake_vulkan().samplers.at(0);
    EXPECT_EQ(made.info.borderColor, VK_BORDER_COLOR_FLOAT_CUSTOM_EXT);
    // The border must name the format the image is really stored in, since its channels were
    // arranged for that one.
    EXPECT_EQ(made.border_format, zarn_get_format(screen_, c.format));
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(made.border_color.float32[i], c.expected[i]) << "channel " << i;
    ctx_->delete_sampler_state(ctx_, handle);
  }
  flush();
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

class zarn_bindless : public zarn_bindings {
 protected:
  void SetUp() override {
    // The base setup runs first, as the records hang off the context that it creates.
    zarn_bindings::SetUp();
    // Index 0 holds the records of texture handles and index 1 those of image handles.
    for (unsigned index = 0; index < std::size(ctx_->bindless); index++) {
      ctx_->bindless[index] = std::make_unique<zarn_bindless_records>();
      ASSERT_TRUE(ctx_->bindless[index]->allocate_infos(index));
    }
    zarn_context_bindless_init(ctx_);
  }
  void TearDown() override {
    // Freed before the base teardown, which destroys the context that owns them.
    for (auto& records : ctx_->bindless) records.reset();
    zarn_bindings::TearDown();
  }
};

// Handles of buffers start at 1025; a deleted id waits for its batch before it returns.
TEST_F(zarn_bindless, handles_are_ids_that_return_after_their_batch) {
  ref<pipe_resource> res = buffer(4096, PIPE_BIND_SAMPLER_VIEW);
  ref<pipe_sampler_view> view = texel_view(res, 0, 4096);
  const uint64_t first = ctx_->create_texture_handle(ctx_, view.get(), repeat_state());
  EXPECT_EQ(first, 1025u);
  // The id 1025 is not free yet, because commands in the open batch could still read its element.
  // The next handle is therefore 1026, and 1025 comes back once that batch has been submitted and
  // completed.
  ctx_->delete_texture_handle(ctx_, first);
  const uint64_t second = ctx_->create_texture_handle(ctx_, view.get(), repeat_state());
  EXPECT_EQ(second, 1026u);
  flush();
  fake_vulkan().finish_work();
  zarn_flush_and_wait_idle(ctx_);
  const uint64_t third = ctx_->create_texture_handle(ctx_, view.get(), repeat_state());
  EXPECT_EQ(third, 1025u);
  for (uint64_t handle : {second, third}) ctx_->delete_texture_handle(ctx_, handle);
  view = nullptr;
  res = nullptr;
  flush();
}

// The arrays hold 1,024 elements: a handle past them is refused, never made.
TEST_F(zarn_bindless, handles_past_the_array_are_refused) {
  ref<pipe_resource> res = buffer(4096, PIPE_BIND_SHADER_IMAGE);
  pipe_image_view image{};
  image.resource = res;
  image.format = PIPE_FORMAT_R32_FLOAT;
  image.access = image.shader_access = PIPE_IMAGE_ACCESS_READ_WRITE;
  image.u.buf = {0, 4096};
  std::vector<uint64_t> handles;
  // Starts at 1, as element 0 is not handed out: 1023 handles run from 1025 to 2047, and the next
  // request gets 0, the value that means no handle.
  for (unsigned i = 1; i < zarn_bindless_handles; ++i) handles.push_back(ctx_->create_image_handle(ctx_, image));
  EXPECT_EQ(handles.back(), 2u * zarn_bindless_handles - 1);
  EXPECT_EQ(ctx_->create_image_handle(ctx_, image), 0u);
  for (uint64_t handle : handles) ctx_->delete_image_handle(ctx_, handle);
  res = nullptr;
  flush();
}

// A resident handle of a buffer whose storage is replaced names the new storage at the next update; its bindings
// are found here, so no other context is sent through a full rebind.
TEST_F(zarn_bindless, a_resident_handle_follows_its_buffers_new_storage) {
  const ref<pipe_resource> res = buffer(4096, PIPE_BIND_SAMPLER_VIEW);
  const ref<pipe_resource> fresh = buffer(4096, PIPE_BIND_SAMPLER_VIEW);
  ref<pipe_sampler_view> view = texel_view(res, 0, 4096);
  const uint64_t handle = ctx_->create_texture_handle(ctx_, view.get(), repeat_state());
  ASSERT_NE(handle, 0u);
  ctx_->make_texture_handle_resident(ctx_, handle, true);
  zarn_bindless_records& records = *ctx_->bindless[0];
  // Buffer handles are offset by 1024 from their place in the array, so handle 1025 is element 1.
  const uint32_t element = uint32_t(handle) - zarn_bindless_handles;
  const VkBufferView before = records.buffer_views[element];
  // The residency call queued an update and set the flag. Both are cleared, so what is seen later
  // comes from the replacement.
  records.pending_updates.clear();
  ctx_->clear_dirty(zarn_dirty::bindless_textures);
  const uint32_t counter = screen_->buffer_rebind_counter;

  zarn_replace_buffer_storage(ctx_, res.get(), fresh.get(), 0, 0, 0);
  EXPECT_EQ(screen_->buffer_rebind_counter, counter);
  EXPECT_NE(records.buffer_views[element], before);
  const VkBuffer viewed = fake_vulkan().buffer_views.back().buffer;
  EXPECT_TRUE(viewed == zres(res)->obj->buffer || viewed == zres(res)->obj->storage_buffer);
  // The queue stores the full handle, not the element index, so that its offset still tells a
  // buffer from a texture.
  EXPECT_EQ(records.pending_updates, std::vector<uint32_t>{uint32_t(handle)});
  EXPECT_TRUE(ctx_->is_dirty(zarn_dirty::bindless_textures));

  // Residency is withdrawn before the handle is deleted, so the binding counts are already back at
  // zero when the view goes.
  ctx_->make_texture_handle_resident(ctx_, handle, false);
  ctx_->delete_texture_handle(ctx_, handle);
  view = nullptr;
  flush();
}

TEST_F(zarn_bindless, residency_binds_on_both_sides_and_writes_its_element) {
  ref<pipe_resource> res = buffer(4096, PIPE_BIND_SHADER_IMAGE);
  pipe_image_view image{};
  image.resource = res;
  image.format = PIPE_FORMAT_R32_FLOAT;
  image.access = image.shader_access = PIPE_IMAGE_ACCESS_READ_WRITE;
  image.u.buf = {0, 4096};
  const uint64_t handle = ctx_->create_image_handle(ctx_, image);
  ASSERT_NE(handle, 0u);
  const uint32_t element = uint32_t(handle) - zarn_bindless_handles;
  // A handle names no shader stage, so residency counts the buffer as bound for graphics and
  // compute alike. The write access given here also counts it as writable on both sides.
  ctx_->make_image_handle_resident(ctx_, handle, PIPE_IMAGE_ACCESS_WRITE, true);
  zarn_resource* z = zres(res);
  EXPECT_EQ(z->bind_count[0], 1);
  EXPECT_EQ(z->bind_count[1], 1);
  EXPECT_EQ(z->writable_count[1], 1);
  // The view is written to the image records alone; the same element of the texture records stays
  // null.
  EXPECT_NE(ctx_->bindless[1]->buffer_views[element], VK_NULL_HANDLE);
  EXPECT_EQ(ctx_->bindless[0]->buffer_views[element], VK_NULL_HANDLE);
  EXPECT_TRUE(ctx_->is_dirty(zarn_dirty::bindless_images));
  EXPECT_EQ(ctx_->bindless[1]->resident.size(), 1u);
  // The same access is passed as when it was made resident. Every count then returns to zero, and
  // the write access goes with the last writable binding.
  ctx_->make_image_handle_resident(ctx_, handle, PIPE_IMAGE_ACCESS_WRITE, false);
  EXPECT_EQ(z->bind_count[0] + z->bind_count[1], 0);
  EXPECT_EQ(z->writable_count[0] + z->writable_count[1], 0);
  EXPECT_EQ(z->image_count[0] + z->image_count[1], 0);
  EXPECT_FALSE(z->bound_access[1] & VK_ACCESS_SHADER_WRITE_BIT);
  EXPECT_TRUE(ctx_->bindless[1]->resident.empty());
  ctx_->delete_image_handle(ctx_, handle);
  res = nullptr;
  flush();
}

// A handle deleted while it is still resident leaves the resident list, which the next batches walk, and gives back
// every binding that its residency counted.
TEST_F(zarn_bindless, a_handle_deleted_while_resident_leaves_the_resident_list) {
  ref<pipe_resource> res = buffer(4096, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_SHADER_IMAGE);
  ref<pipe_sampler_view> view = texel_view(res, 0, 4096);
  pipe_image_view image{};
  image.resource = res;
  image.format = PIPE_FORMAT_R32_FLOAT;
  image.access = image.shader_access = PIPE_IMAGE_ACCESS_READ_WRITE;
  image.u.buf = {0, 4096};
  const uint64_t texture = ctx_->create_texture_handle(ctx_, view.get(), repeat_state());
  const uint64_t writable = ctx_->create_image_handle(ctx_, image);
  ASSERT_NE(texture, 0u);
  ASSERT_NE(writable, 0u);
  ctx_->make_texture_handle_resident(ctx_, texture, true);
  ctx_->make_image_handle_resident(ctx_, writable, PIPE_IMAGE_ACCESS_WRITE, true);
  zarn_resource* z = zres(res);
  // One from the texture handle and one from the image handle, each counted once on the graphics
  // side.
  EXPECT_EQ(z->bind_count[0], 2);

  // Deleted without being made non-resident first, so deletion has to undo the residency itself. A
  // leftover list entry would refer to a handle that no longer exists.
  ctx_->delete_texture_handle(ctx_, texture);
  ctx_->delete_image_handle(ctx_, writable);
  for (const auto& records : ctx_->bindless) EXPECT_TRUE(records->resident.empty());
  EXPECT_EQ(z->bind_count[0] + z->bind_count[1], 0);
  EXPECT_EQ(z->writable_count[0] + z->writable_count[1], 0);
  EXPECT_EQ(z->image_count[0] + z->image_count[1], 0);
  EXPECT_EQ(z->bindless_count[0] + z->bindless_count[1], 0);
  // The element is cleared as well, so the array does not go on naming a view that may be
  // destroyed.
  EXPECT_EQ(ctx_->bindless[0]->buffer_views[uint32_t(texture) - zarn_bindless_handles], VK_NULL_HANDLE);
  view = nullptr;
  res = nullptr;
  flush();
}

}  // namespace

}  // namespace brelind
