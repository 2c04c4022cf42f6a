// Buffer maps that another thread makes while the context's own thread records and submits, on the CPU device with
// the validation layer watching both threads: the bytes written reach the buffer, and the context's later work sees
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/resource.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/flags.h"
#include "support/zarn/cpu_screen_test.h"
#include "support/zarn/test_context.h"

namespace brelind {
namespace {

constexpr char validation_log[] = "zarn_foreign_thread_map_validation.log";
constexpr uint32_t slice = 64, slices = 32;
// The context's thread reads the first part of the buffer; the other thread writes the slices after it.
constexpr uint32_t read_part = 256, size = read_part + slice * slices;

uint8_t pattern(uint32_t index) { return uint8_t(0x11 + index * 7); }

class zarn_foreign_thread_maps : public zarn_cpu_screen_test, public testing::WithParamInterface<uint32_t> {
 protected:
  zarn_foreign_thread_maps() : zarn_cpu_screen_test(validation_log) {}
  void SetUp() override {
    zarn_cpu_screen_test::SetUp();
    if (!screen_ready()) return;
    ctx_ = create_test_context(screen_);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    if (ctx_) destroy_test_context(ctx_);
    zarn_cpu_screen_test::TearDown();
  }
  // The buffer's bytes, read through a map on the context's thread.
  std::vector<uint8_t> read_back(pipe_resource* res) {
    pipe_transfer* transfer = nullptr;
    const void* mapped = ctx_->buffer_map(ctx_, res, 0, PIPE_MAP_READ, box_1d(0, int(size)), &transfer);
    if (!mapped) return {};
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(mapped), static_cast<const uint8_t*>(mapped) + size);
    ctx_->buffer_unmap(ctx_, transfer);
    return bytes;
  }

  zarn_context* ctx_ = nullptr;
};

// Slices written through maps on a second thread, while the context's thread copies from the buffer's first part and
// flushes, are in the buffer when the context reads it afterwards: in memory that the host sees, and through a
// staging copy in memory that it cannot see (as zarn is told of this buffer).
TEST_P(zarn_foreign_thread_maps, writes_from_another_thread_reach_the_buffer) {
  if (!screen_ready()) return;
  for (const bool host_visible : {true, false}) {
    SCOPED_TRACE(host_visible ? "host-visible memory" : "memory that the host cannot see");
    ref<pipe_resource> target = buffer(size, PIPE_BIND_VERTEX_BUFFER),
                       copy = buffer(read_part, PIPE_BIND_VERTEX_BUFFER);
    ASSERT_TRUE(target && copy);
    zarn_resource_of(target.get())->obj->host_visible = host_visible;
    std::atomic<bool> written = false;
    std::thread writer([&] {
      for (uint32_t i = 0; i < slices; i++) {
        pipe_transfer* transfer = nullptr;
        void* mapped = ctx_->buffer_map(ctx_, target.get(), 0, PIPE_MAP_WRITE | GetParam(),
                                        box_1d(int(read_part + i * slice), int(slice)), &transfer);
        if (!mapped) continue;
        std::memset(mapped, pattern(i), slice);
        ctx_->buffer_unmap(ctx_, transfer);
      }
      written = true;
    });
    while (!written) {
      ctx_->resource_copy_region(ctx_, copy.get(), 0, 0, 0, 0, target.get(), 0, box_1d(0, int(read_part)));
      ctx_->flush(ctx_, nullptr, 0);
    }
    writer.join();
    const std::vector<uint8_t> bytes = read_back(target.get());
    zarn_resource_of(target.get())->obj->host_visible = true;
    ASSERT_EQ(bytes.size(), size);
    for (uint32_t i = 0; i < slices; i++) EXPECT_EQ(bytes[read_part + i * slice], pattern(i)) << "slice " << i;
    EXPECT_EQ(bytes[size - 1], pattern(slices - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(maps, zarn_foreign_thread_maps,
                         testing::Values(uint32_t(PIPE_MAP_UNSYNCHRONIZED) | PIPE_MAP_THREAD_SAFE,
                                         uint32_t(PIPE_MAP_UNSYNCHRONIZED) | TC_MAP_DECIDED |
                                             TC_MAP_DRIVER_THREAD_UNSYNC),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return std::string(info.param & PIPE_MAP_THREAD_SAFE ? "thread_safe" : "threaded_context");
                         });

}  // namespace
}  // namespace brelind
