// Writes and maps through the threaded context: what is recorded, what is merged, what goes through staging memory,
// and what reaches the driver's memory in the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>

#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "recording_driver.h"

namespace brelind {
namespace {

struct transfer_rig : wrapped_recording_driver {
  recording_context& driver = recording_of(wrapper->driver);
  ref<pipe_resource> buffer = ref<pipe_resource>::adopt(screen.buffer(1024));

  std::vector<std::byte>& contents() { return static_cast<recording_buffer&>(*buffer).bytes; }
  void write(uint32_t offset, std::span<const uint8_t> data) {
    pipe->buffer_subdata(pipe, buffer.get(), 0, offset, uint32_t(data.size()), data.data());
  }
};

std::vector<uint8_t> counting(size_t size, uint8_t first = 0) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(threaded_context_transfers, a_write_to_bytes_without_data_maps_at_once_without_waiting) {
  transfer_rig rig;
  rig.pipe->set_sample_mask(rig.pipe, 1);  // not replayed by the write
  rig.write(0, counting(64));
  EXPECT_EQ(rig.driver.of("buffer_subdata").size(), 0u);
  EXPECT_EQ(rig.driver.of("set_sample_mask").size(), 0u);
  EXPECT_EQ(std::to_integer<int>(rig.contents()[63]), 63);
}

TEST(threaded_context_transfers, adjacent_small_writes_become_one_driver_write) {
  transfer_rig rig;
  rig.write(0, counting(64));  // the buffer holds data from now on, so later writes wait their turn
  rig.write(0, counting(16, 100));
  rig.write(16, counting(16, 116));
  rig.pipe->flush(rig.pipe, nullptr, 0);
  const std::vector<recorded_call> writes = rig.driver.of("buffer_subdata");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(writes[0].arguments.starts_with("0 ["));
  EXPECT_EQ(std::to_integer<int>(rig.contents()[31]), 131);
  EXPECT_EQ(std::to_integer<int>(rig.contents()[32]), 32);
}

TEST(threaded_context_transfers, a_record_between_two_writes_keeps_them_apart) {
  transfer_rig rig;
  rig.write(0, counting(64));
  rig.write(0, counting(16));
  rig.pipe->set_sample_mask(rig.pipe, 1);
  rig.write(16, counting(16));
  rig.pipe->flush(rig.pipe, nullptr, 0);
  EXPECT_EQ(rig.driver.of("buffer_subdata").size(), 2u);
}

TEST(threaded_context_transfers, writes_beyond_the_recorded_size_go_through_staging_memory) {
  transfer_rig rig;
  rig.write(0, counting(400));
  rig.write(0, counting(320, 1));
  rig.write(0, counting(321, 2));
  rig.pipe->flush(rig.pipe, nullptr, 0);
  EXPECT_EQ(rig.driver.of("buffer_subdata").size(), 1u);
  ASSERT_EQ(rig.driver.of("resource_copy_region").size(), 1u);
  EXPECT_EQ(rig.driver.of("resource_copy_region")[0].arguments.substr(0, 2), "0 ");
  EXPECT_EQ(std::to_integer<int>(rig.contents()[320]), uint8_t(322));
  EXPECT_EQ(std::to_integer<int>(rig.contents()[321]), uint8_t(321));
  EXPECT_EQ(tc_state(rig.buffer.get()).pending_staging_uploads, 0);
}

TEST(threaded_context_transfers, an_unsynchronised_map_over_a_pending_staging_upload_waits) {
  transfer_rig rig;
  rig.write(0, counting(64));
  pipe_transfer* staged = nullptr;
  void* staging = rig.pipe->buffer_map(rig.pipe, rig.buffer.get(), 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE,
                                       box_1d(0, 16), &staged);
  ASSERT_NE(staging, nullptr);
  EXPECT_EQ(tc_state(rig.buffer.get()).pending_staging_uploads, 1);
  rig.pipe->buffer_unmap(rig.pipe, staged);
  rig.pipe->set_sample_mask(rig.pipe, 1);

  pipe_transfer* direct = nullptr;
  ASSERT_NE(rig.pipe->buffer_map(rig.pipe, rig.buffer.get(), 0, PIPE_MAP_WRITE | PIPE_MAP_UNSYNCHRONIZED, box_1d(8, 8),
                                 &direct),
            nullptr);
  EXPECT_EQ(rig.driver.of("set_sample_mask").size(), 1u);  // it waited
  EXPECT_FALSE(rig.wrapper->force_staging_uploads);
  rig.pipe->buffer_unmap(rig.pipe, direct);
}

TEST(threaded_context_transfers, a_read_of_a_buffer_waits_for_the_recorded_writes) {
  transfer_rig rig;
  rig.write(0, counting(64));
  rig.write(4, counting(4, 200));
  pipe_transfer* transfer = nullptr;
  const auto* data = static_cast<const uint8_t*>(
      rig.pipe->buffer_map(rig.pipe, rig.buffer.get(), 0, PIPE_MAP_READ, box_1d(0, 16), &transfer));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[4], 200);
  EXPECT_EQ(data[8], 8);
  rig.pipe->buffer_unmap(rig.pipe, transfer);
}

// Compressed data is sized in blocks: 4 by 4 blocks of 8 bytes, 32 bytes to a row of blocks, is 128 bytes, which
// travel in the batch; counted in pixels it would be 608, read beyond the caller's data.
TEST(threaded_context_transfers, compressed_texture_data_is_counted_in_blocks) {
  transfer_rig rig;
  const ref<pipe_resource> texture = ref<pipe_resource>::adopt(rig.screen.texture(PIPE_FORMAT_DXT1_RGB, 16, 16));
  const std::vector<uint8_t> blocks = counting(128);
  rig.driver.texture_data_size = blocks.size();
  rig.pipe->texture_subdata(rig.pipe, texture.get(), 0, 0, box_2d(0, 0, 16, 16), blocks.data(), 32, 128);
  EXPECT_EQ(rig.driver.of("texture_subdata").size(), 0u);  // recorded, not waited for
  rig.pipe->flush(rig.pipe, nullptr, 0);
  const std::vector<recorded_call> writes = rig.driver.of("texture_subdata");
  ASSERT_EQ(writes.size(), 1u);
  std::string expected;
  for (uint8_t byte : blocks) expected += std::to_string(byte) + ",";
  EXPECT_NE(writes[0].arguments.find("[" + expected + "]"), std::string::npos) << writes[0].arguments;
}

// Contexts that share a texture each note their own last use of it, and what another did last says nothing of this
// one's batches: a large write that may go straight to the driver still comes after this context's queued copy.
TEST(threaded_context_transfers, a_large_texture_write_follows_a_queued_copy_whatever_another_context_did_since) {
  const tc_wrap_options options{.resource_busy = [](pipe_screen*, pipe_resource*, uint32_t) { return false; },
                                .direct_texture_subdata = true};
  recording_screen screen;
  tc_context_wrapper *first = nullptr, *second = nullptr;
  screen.wrapped(&options, nullptr, &first);
  screen.wrapped(&options, nullptr, &second);
  const auto texture = [&] { return ref<pipe_resource>::adopt(screen.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 16, 16)); };
  const ref<pipe_resource> shared = texture(), first_copy = texture(), second_copy = texture();
  const pipe_box whole = box_2d(0, 0, 16, 16);
  // A batch of the first has finished and the next is being recorded, so that it judges by the batches.
  first->set_sample_mask(first, 1);
  tc_submit_batch(*first, false);
  while (first->last_completed.load() < 0) std::this_thread::yield();
  first->resource_copy_region(first, first_copy.get(), 0, 0, 0, 0, shared.get(), 0, whole);
  second->resource_copy_region(second, second_copy.get(), 0, 0, 0, 0, shared.get(), 0, whole);
  const std::vector<uint8_t> pixels = counting(16 * 16 * 4);
  first->texture_subdata(first, shared.get(), 0, 0, whole, pixels.data(), 64, 1024);

  std::vector<std::string> order;
  for (const recorded_call& call : recording_of(first->driver).replayed())
    if (call.operation == "resource_copy_region" || call.operation == "texture_subdata")
      order.push_back(call.operation);
  EXPECT_EQ(order, (std::vector<std::string>{"resource_copy_region", "texture_subdata"}));
  first->destroy(first);
  second->destroy(second);
}

TEST(threaded_context_transfers, a_large_texture_write_waits_and_goes_straight_to_the_driver) {
  transfer_rig rig;
  const ref<pipe_resource> texture = ref<pipe_resource>::adopt(rig.screen.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 16, 16));
  const std::vector<uint8_t> pixels = counting(16 * 16 * 4);
  rig.pipe->set_sample_mask(rig.pipe, 1);
  rig.pipe->texture_subdata(rig.pipe, texture.get(), 0, 0, box_2d(0, 0, 16, 16), pixels.data(), 64, 1024);
  const std::vector<recorded_call> calls = rig.driver.replayed();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "set_sample_mask");
  EXPECT_EQ(calls[1].operation, "texture_subdata");
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

TEST(threaded_context_transfers, a_buffer_with_a_cpu_copy_is_mapped_without_the_driver) {
  transfer_rig rig;
  tc_resource_init(rig.buffer.get(), true);
  pipe_transfer* transfer = nullptr;
  auto* data = static_cast<uint8_t*>(
      rig.pipe->buffer_map(rig.pipe, rig.buffer.get(), 0, PIPE_MAP_WRITE, box_1d(0, 1024), &transfer));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(rig.driver.of("map").size(), 0u);
  std::iota(data, data + 1024, 0);
  rig.pipe->buffer_unmap(rig.pipe, transfer);

  const auto* read = static_cast<const uint8_t*>(
      rig.pipe->buffer_map(rig.pipe, rig.buffer.get(), 0, PIPE_MAP_READ, box_1d(8, 8), &transfer));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read[0], 8);
  const size_t driver_maps = rig.driver.of("map").size();
  rig.pipe->buffer_unmap(rig.pipe, transfer);
  rig.pipe->flush(rig.pipe, nullptr, 0);
  EXPECT_EQ(rig.driver.of("map").size(), driver_maps);
  EXPECT_EQ(std::to_integer<int>(rig.contents()[1023]), uint8_t(1023));  // the copy was written back
}

// A persistent mapping outlives every binding of the buffer, and binding it where shaders write frees the copy: the
// mapping is the driver's own, and what is written through it after the binding lands in the buffer.
TEST(threaded_context_transfers, a_persistent_map_of_a_buffer_with_a_cpu_copy_reaches_the_driver) {
  transfer_rig rig;
  tc_resource_init(rig.buffer.get(), true);
  pipe_transfer* transfer = nullptr;
  auto* data = static_cast<uint8_t*>(rig.pipe->buffer_map(rig.pipe, rig.buffer.get(), 0,
                                                          PIPE_MAP_WRITE | PIPE_MAP_PERSISTENT | PIPE_MAP_COHERENT,
                                                          box_1d(0, 1024), &transfer));
  ASSERT_NE(data, nullptr);
  const pipe_shader_buffer bound{.buffer = rig.buffer, .buffer_offset = 0, .buffer_size = 1024};
  rig.pipe->set_shader_buffers(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::span(&bound, 1), 0, 1);
  std::iota(data, data + 1024, 0);
  rig.pipe->set_shader_buffers(rig.pipe, VORL_SHADER_FRAGMENT, 0, {}, 1, 0);
  rig.pipe->buffer_unmap(rig.pipe, transfer);
  rig.pipe->flush(rig.pipe, nullptr, 0);
  EXPECT_EQ(rig.driver.of("map").size(), 1u);
  EXPECT_EQ(std::to_integer<int>(rig.contents()[1023]), uint8_t(1023));
}

// A map of the CPU copy whose copy goes meanwhile (a thread-safe map takes it away for good) has nothing to write
// back: the application is told on standard error, once for the process however often it happens.
TEST(threaded_context_transfers, losing_the_cpu_copy_under_a_map_is_told_once) {
  transfer_rig rig;
  tc_resource_init(rig.buffer.get(), true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int round = 0; round < 2; round++) {
    pipe_transfer* copy_map = nullptr;
    ASSERT_NE(rig.pipe->buffer_map(rig.pipe, rig.buffer.get(), 0, PIPE_MAP_WRITE, box_1d(0, 16), &copy_map), nullptr);
    ASSERT_TRUE(reinterpret_cast<tc_transfer*>(copy_map)->cpu_storage_mapping);
    pipe_transfer* safe_map = nullptr;
    ASSERT_NE(
        rig.pipe->buffer_map(rig.pipe, rig.buffer.get(), 0,
                             PIPE_MAP_WRITE | PIPE_MAP_UNSYNCHRONIZED | PIPE_MAP_THREAD_SAFE, box_1d(0, 16), &safe_map),
        nullptr);
    rig.pipe->buffer_unmap(rig.pipe, safe_map);
    rig.pipe->buffer_unmap(rig.pipe, copy_map);
    tc_resource_init(rig.buffer.get(), true);  // a copy again, for the next round
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "This application is incompatible with cpu_storage.\n"
            "Use tc_max_cpu_storage_size=0 to disable it and report this issue to Vorl.\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A render pass under way on a context that tracks passes, and a 16 x 16 texture to write into meanwhile.
struct texture_in_a_pass {
  explicit texture_in_a_pass(pipe_format format)
      : driver(recording_of(rig.wrapper->driver)),
        texture(ref<pipe_resource>::adopt(rig.screen.texture(format, 16, 16))) {
    const pipe_draw_start_count_bias range{0, 3, 0};
    rig.pipe->draw_vbo(rig.pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, std::span(&range, 1));
  }
  tc_wrap_options options{.track_render_passes = true};
  wrapped_recording_driver rig{&options};
  recording_context& driver;
  ref<pipe_resource> texture;
};

TEST(threaded_context_transfers, a_large_texture_write_inside_a_render_pass_goes_through_copies) {
  // The caller's data ends with the last row's pixels, which may fall short of the stride; a single layer may come
  // with a layer stride of 0. The staging buffer takes those bytes exactly, reading nothing past them.
  struct case_row {
    uint32_t stride;
    uint64_t layer_stride;
    size_t copies;
  };
  constexpr uint32_t row_bytes = 16 * 4;
  for (const case_row row :
       {case_row{64, 1024, 1}, case_row{128, 2048, 16}, case_row{64, 0, 1}, case_row{128, 0, 16}}) {
    texture_in_a_pass pass(PIPE_FORMAT_R8G8B8A8_UNORM);
    wrapped_recording_driver& rig = pass.rig;
    recording_context& driver = pass.driver;
    const ref<pipe_resource>& texture = pass.texture;
    const std::vector<uint8_t> pixels = counting(row.stride * 15 + row_bytes, 1);
    rig.pipe->texture_subdata(rig.pipe, texture.get(), 0, 0, box_2d(0, 0, 16, 16), pixels.data(), row.stride,
                              row.layer_stride);
    EXPECT_EQ(driver.of("draw_vbo").size(), 0u) << "the pass went on without a wait";
    const std::vector<recorded_call> staged = driver.of("buffer_subdata");
    ASSERT_EQ(staged.size(), 1u);
    std::string expected = "0 [";
    for (uint8_t byte : pixels) expected += std::to_string(byte) + ",";
    EXPECT_TRUE(staged[0].arguments == expected + "]")
        << "staged " << std::count(staged[0].arguments.begin(), staged[0].arguments.end(), ',') << " bytes of "
        << pixels.size() << ", stride " << row.stride << ", layer stride " << row.layer_stride;
    rig.pipe->flush(rig.pipe, nullptr, 0);
    EXPECT_EQ(driver.of("resource_copy_region").size(), row.copies) << row.stride << " " << row.layer_stride;
    EXPECT_EQ(driver.of("texture_subdata").size(), 0u);
  }
}

// Packed depth and stencil texels go to the driver as they are, never through copies that take one aspect each.
TEST(threaded_context_transfers, a_large_depth_and_stencil_write_inside_a_render_pass_is_not_copied) {
  texture_in_a_pass pass(PIPE_FORMAT_Z24_UNORM_S8_UINT);
  constexpr uint32_t stride = 16 * 4;
  const std::vector<uint8_t> texels = counting(stride * 16, 1);
  pass.rig.pipe->texture_subdata(pass.rig.pipe, pass.texture.get(), 0, 0, box_2d(0, 0, 16, 16), texels.data(), stride,
                                 0);
  EXPECT_EQ(pass.driver.of("texture_subdata").size(), 1u);
  pass.rig.pipe->flush(pass.rig.pipe, nullptr, 0);
  EXPECT_EQ(pass.driver.of("resource_copy_region").size(), 0u);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

constexpr uint32_t thread_safe_write = PIPE_MAP_WRITE | PIPE_MAP_UNSYNCHRONIZED | PIPE_MAP_THREAD_SAFE;

// The usages of the driver's maps of one buffer, in order, and the threads that made them.
struct driver_maps {
  std::vector<uint32_t> usages;
  std::vector<std::thread::id> threads;
};

driver_maps maps_of(recording_context& driver, const pipe_resource* buffer) {
  char name[32];
  std::snprintf(name, sizeof name, "%#zx ", size_t(reinterpret_cast<uintptr_t>(buffer)));
  driver_maps maps;
  for (const recorded_call& call : driver.of("map"))
    if (call.arguments.starts_with(name)) {
      maps.usages.push_back(uint32_t(std::stoll(call.arguments.substr(std::strlen(name)))));
      maps.threads.push_back(call.thread);
    }
  return maps;
}

// A thread-safe map may come from another thread at any time, so it can neither wait for the batches nor take the
// recording thread's staging memory: whatever the buffer's state, the driver maps it at once, unsynchronised.
TEST(threaded_context_transfers, a_thread_safe_map_neither_waits_nor_stages) {
  struct case_row {
    const char* buffer;
    uint32_t flags;
    uint32_t usage;
  };
  for (const case_row row :
       {case_row{"plain", 0, 0},
        case_row{"preferring staging, discarding", PIPE_RESOURCE_FLAG_PREFER_STAGING, PIPE_MAP_DISCARD_RANGE},
        case_row{"of fixed storage, discarding", PIPE_RESOURCE_FLAG_FIXED_STORAGE, PIPE_MAP_DISCARD_WHOLE_RESOURCE}}) {
    SCOPED_TRACE(row.buffer);
    wrapped_recording_driver rig;
    recording_context& driver = recording_of(rig.wrapper->driver);
    const ref<pipe_resource> buffer = ref<pipe_resource>::adopt(rig.screen.buffer(1024, row.flags));
    const std::vector<uint8_t> bytes = counting(64);
    rig.pipe->buffer_subdata(rig.pipe, buffer.get(), 0, 0, uint32_t(bytes.size()), bytes.data());
    // A staging upload of [0, 16) waits in the batch, behind a call that a wait would replay.
    pipe_transfer* staged = nullptr;
    ASSERT_NE(rig.pipe->buffer_map(rig.pipe, buffer.get(), 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, box_1d(0, 16),
                                   &staged),
              nullptr);
    rig.pipe->buffer_unmap(rig.pipe, staged);
    rig.pipe->set_sample_mask(rig.pipe, 1);
    const size_t maps_before = maps_of(driver, buffer.get()).usages.size();

    pipe_transfer* transfer = nullptr;
    ASSERT_NE(rig.pipe->buffer_map(rig.pipe, buffer.get(), 0, thread_safe_write | row.usage, box_1d(8, 8), &transfer),
              nullptr);
    const driver_maps maps = maps_of(driver, buffer.get());
    ASSERT_EQ(maps.usages.size(), maps_before + 1) << "the driver maps the buffer itself";
    const uint32_t usage = maps.usages.back();
    EXPECT_TRUE(usage & PIPE_MAP_UNSYNCHRONIZED);
    EXPECT_TRUE(usage & TC_MAP_DRIVER_THREAD_UNSYNC);
    EXPECT_EQ(usage & TC_MAP_DECIDED, uint32_t(TC_MAP_DECIDED));
    EXPECT_FALSE(usage & (PIPE_MAP_DISCARD_RANGE | PIPE_MAP_DISCARD_WHOLE_RESOURCE));
    const size_t unmaps_before = driver.of("unmap").size();
    rig.pipe->buffer_unmap(rig.pipe, transfer);
    EXPECT_EQ(driver.of("unmap").size(), unmaps_before + 1) << "the unmap is not recorded";
    EXPECT_EQ(driver.of("set_sample_mask").size(), 0u) << "nothing waited";
    EXPECT_EQ(tc_state(buffer.get()).pending_staging_uploads, 1);
    EXPECT_TRUE(rig.wrapper->force_staging_uploads);
  }
}

// The flush of a thread-safe transfer reaches the driver before the unmap that ends it, which is not recorded.
TEST(threaded_context_transfers, a_thread_safe_transfer_is_flushed_before_its_unmap) {
  transfer_rig rig;
  pipe_transfer* transfer = nullptr;
  auto* data = static_cast<uint8_t*>(rig.pipe->buffer_map(
      rig.pipe, rig.buffer.get(), 0, thread_safe_write | PIPE_MAP_FLUSH_EXPLICIT, box_1d(64, 32), &transfer));
  ASSERT_NE(data, nullptr);
  std::fill_n(data, 32, uint8_t{7});
  rig.pipe->transfer_flush_region(rig.pipe, transfer, box_1d(8, 8));
  rig.pipe->buffer_unmap(rig.pipe, transfer);
  rig.pipe->flush(rig.pipe, nullptr, 0);

  std::vector<std::string> order;
  {
    std::lock_guard guard(rig.driver.mutex);
    for (const recorded_call& call : rig.driver.calls)
      if (call.operation == "transfer_flush_region" || call.operation == "unmap") order.push_back(call.operation);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"transfer_flush_region", "unmap"}));
}

// As the GL thread does: the application's thread maps and unmaps buffers of its own thread-safely while the thread
// that records into the wrapper maps, writes, unmaps and flushes other buffers. The thread sanitiser finds any state
// that the two share unguarded.
TEST(threaded_context_transfers, thread_safe_maps_on_another_thread_leave_the_recording_thread_alone) {
  transfer_rig rig;
  rig.wrapper->mapped_bytes_limit = 1024;  // recorded unmaps flush now and then
  constexpr int rounds = 300;
  constexpr int slice = 64;
  const ref<pipe_resource> uploads[] = {ref<pipe_resource>::adopt(rig.screen.buffer(4 * slice)),
                                        ref<pipe_resource>::adopt(rig.screen.buffer(4 * slice))};
  std::thread::id mapper_thread;
  std::thread mapper([&] {
    mapper_thread = std::this_thread::get_id();
    for (int round = 0; round < rounds; ++round) {
      pipe_resource* upload = uploads[round % 2].get();
      pipe_transfer* transfer = nullptr;
      auto* data = static_cast<uint8_t*>(rig.pipe->buffer_map(rig.pipe, upload, 0, thread_safe_write,
                                                              box_1d(round / 2 % 4 * slice, slice), &transfer));
      ASSERT_NE(data, nullptr);
      std::fill_n(data, slice, uint8_t(round));
      rig.pipe->buffer_unmap(rig.pipe, transfer);
    }
  });
  for (int round = 0; round < rounds; ++round) {
    rig.write(0, counting(400, uint8_t(round)));  // through a map
    rig.write(512 + round % 8 * 16, counting(16));
    pipe_transfer* transfer = nullptr;
    ASSERT_NE(rig.pipe->buffer_map(rig.pipe, rig.buffer.get(), 0, PIPE_MAP_WRITE, box_1d(768, 64), &transfer), nullptr);
    rig.pipe->buffer_unmap(rig.pipe, transfer);
    if (round % 32 == 0) rig.pipe->flush(rig.pipe, nullptr, 0);
  }
  mapper.join();
  rig.pipe->flush(rig.pipe, nullptr, 0);

  for (const ref<pipe_resource>& upload : uploads) {
    const driver_maps maps = maps_of(rig.driver, upload.get());
    EXPECT_EQ(maps.usages.size(), size_t(rounds / 2));
    for (size_t map = 0; map < maps.usages.size(); ++map) {
      EXPECT_EQ(maps.threads[map], mapper_thread);
      EXPECT_TRUE(maps.usages[map] & TC_MAP_DRIVER_THREAD_UNSYNC);
    }
    std::lock_guard guard(tc_state(upload.get()).valid_range.lock);
    EXPECT_EQ(tc_state(upload.get()).valid_range.start, 0u);
    EXPECT_EQ(tc_state(upload.get()).valid_range.end, uint32_t(4 * slice));
  }
  // Each slice holds the last round that wrote it.
  const std::vector<std::byte>& last = static_cast<recording_buffer&>(*uploads[(rounds - 1) % 2]).bytes;
  EXPECT_EQ(std::to_integer<int>(last[(rounds - 1) / 2 % 4 * slice]), uint8_t(rounds - 1));
  EXPECT_EQ(std::to_integer<int>(rig.contents()[0]), uint8_t(rounds - 1));
}

}  // namespace
}  // namespace brelind
