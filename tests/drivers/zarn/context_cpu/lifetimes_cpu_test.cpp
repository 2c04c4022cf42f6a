// What a context keeps over many frames and what many contexts leave behind, on the CPU device: a program that never
// waits for the device holds a bounded number of batches, and a context made and destroyed again leaves the screen
// no more than it found. And what must outlive what: mappings the bindings of their buffers, views their storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/flags.h"
#include "support/main/scoped_environment.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/cpu_screen_test.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"

namespace brelind {

namespace {

constexpr char validation_log[] = "zarn_lifetimes_validation.log";

class zarn_cpu_lifetimes : public zarn_cpu_screen_test {
 protected:
  zarn_cpu_lifetimes() : zarn_cpu_screen_test(validation_log) {}
};

uint32_t free_states(const zarn_context* ctx) { return uint32_t(ctx->free_batch_states.size()); }

// Each frame fills a large buffer, which takes the device far longer than it takes to record, and ends: unthrottled,
// the device falls behind by hundreds of batches.
TEST_F(zarn_cpu_lifetimes, frames_that_the_device_falls_behind_on_keep_a_bounded_number_of_batches) {
  if (!screen_ready()) return;
  zarn_context* ctx = create_test_context(screen_);
  ASSERT_NE(ctx, nullptr);
  constexpr uint32_t size = 32u << 20;
  const ref<pipe_resource> buffer = this->buffer(size, PIPE_BIND_SHADER_BUFFER);
  ASSERT_TRUE(buffer);
  uint32_t most_pending = 0;
  for (uint32_t frame = 0; frame < 1'000; ++frame) {
    ctx->clear_buffer(ctx, buffer.get(), 0, size, &frame, sizeof frame);
    ctx->flush(ctx, nullptr, PIPE_FLUSH_END_OF_FRAME);
    most_pending = std::max<uint32_t>(most_pending, ctx->batch_states_count);
  }
  EXPECT_LE(most_pending, zarn_max_pending_batches + 1);
  // Reclaimed states wait on the free list for reuse, no more of them than were ever pending at once.
  EXPECT_LE(free_states(ctx), zarn_max_pending_batches + 1);
  zarn_flush_and_wait_idle(ctx);
  destroy_test_context(ctx);
}

uint32_t screen_free_states(zarn_screen* screen) {
  std::lock_guard lock(screen->free_batch_states_lock);
  return uint32_t(screen->free_batch_states.size());
}

// A context hands its batch states to the screen, and the next context takes them up again: however many come and
// go one after another, the screen keeps the states of one.
TEST_F(zarn_cpu_lifetimes, contexts_made_one_after_another_reuse_the_batch_states_of_the_first) {
  if (!screen_ready()) return;
  const ref<pipe_resource> buffer = this->buffer(4096, PIPE_BIND_SHADER_BUFFER);
  ASSERT_TRUE(buffer);
  const auto live_and_die = [&] {
    zarn_context* ctx = create_test_context(screen_);
    ASSERT_NE(ctx, nullptr);
    for (uint32_t frame = 0; frame < 4; ++frame) {
      ctx->clear_buffer(ctx, buffer.get(), 0, 4096, &frame, sizeof frame);
      ctx->flush(ctx, nullptr, PIPE_FLUSH_END_OF_FRAME);
    }
    zarn_flush_and_wait_idle(ctx);
    destroy_test_context(ctx);
  };
  live_and_die();
  const uint32_t after_one = screen_free_states(screen_);
  EXPECT_GT(after_one, 0u);
  for (int i = 0; i < 200; ++i) live_and_die();
  EXPECT_EQ(screen_free_states(screen_), after_one);
}

// Whether each block of device memory is mapped now, as the device was told; and the device's commands behind it.
std::mutex mapped_lock;
std::map<VkDeviceMemory, bool> mapped;
PFN_vkMapMemory device_map = nullptr;
PFN_vkUnmapMemory device_unmap = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL note_map(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size,
                                        VkMemoryMapFlags flags, void** data) {
  const VkResult result = device_map(device, memory, offset, size, flags, data);
  std::lock_guard lock(mapped_lock);
  if (result == VK_SUCCESS) mapped[memory] = true;
  return result;
}
VKAPI_ATTR void VKAPI_CALL note_unmap(VkDevice device, VkDeviceMemory memory) {
  {
    std::lock_guard lock(mapped_lock);
    mapped[memory] = false;
  }
  device_unmap(device, memory);
}
bool is_mapped(VkDeviceMemory memory) {
  std::lock_guard lock(mapped_lock);
  return mapped[memory];
}

// Small buffers share one block of memory, which a buffer's map maps and the last unmap unmaps: while the threaded
// context maps a persistent buffer on the application's thread, the driver's thread maps and unmaps a neighbour. A
// mapping handed out stays until its own unmap, or writes through it land in memory that is no longer there.
TEST_F(zarn_cpu_lifetimes, a_mapping_stays_while_another_thread_unmaps_a_buffer_beside_it) {
  if (!screen_ready()) return;
  device_map = reinterpret_cast<PFN_vkMapMemory>(screen_->vk.vkMapMemory);
  device_unmap = reinterpret_cast<PFN_vkUnmapMemory>(screen_->vk.vkUnmapMemory);
  screen_->vk.vkMapMemory = reinterpret_cast<PFN_vkVoidFunction>(&note_map);
  screen_->vk.vkUnmapMemory = reinterpret_cast<PFN_vkVoidFunction>(&note_unmap);
  const ref<pipe_resource> kept = this->buffer(256, PIPE_BIND_VERTEX_BUFFER);
  const ref<pipe_resource> neighbour = this->buffer(256, PIPE_BIND_VERTEX_BUFFER);
  ASSERT_TRUE(kept && neighbour);
  zarn_bo* kept_bo = zarn_resource_of(kept.get())->obj->bo.get();
  zarn_bo* neighbour_bo = zarn_resource_of(neighbour.get())->obj->bo.get();
  ASSERT_FALSE(kept_bo->memory) << "not a slab entry";
  ASSERT_EQ(kept_bo->slab.real, neighbour_bo->slab.real) << "the two buffers share no block";
  const VkDeviceMemory memory = zarn_bo_memory(kept_bo);

  std::atomic<bool> done = false;
  std::thread driver([&] {
    while (!done.load(std::memory_order_relaxed)) {
      if (zarn_bo_map(screen_, neighbour_bo)) zarn_bo_unmap(screen_, neighbour_bo);
    }
  });
  unsigned lost = 0;
  for (unsigned round = 0; round < 1'000'000 && !lost; ++round) {
    if (!zarn_bo_map(screen_, kept_bo)) continue;
    lost += !is_mapped(memory);
    zarn_bo_unmap(screen_, kept_bo);
  }
  done = true;
  driver.join();
  EXPECT_EQ(lost, 0u);
  screen_->vk.vkMapMemory = reinterpret_cast<PFN_vkVoidFunction>(device_map);
  screen_->vk.vkUnmapMemory = reinterpret_cast<PFN_vkVoidFunction>(device_unmap);
}

// The bindings of a buffer through which shaders may write it, each with the unbinding that follows it. A binding
// keeps what it made for it until the unbinding.
struct writable_binding {
  const char* name;
  ref<stream_output_target> (*bind)(pipe_context* pipe, pipe_resource* buffer);
  void (*unbind)(pipe_context* pipe);
};

constexpr uint32_t persistent_bytes = 256;

const writable_binding writable_bindings[] = {
    {"storage buffer",
     [](pipe_context* pipe, pipe_resource* buffer) {
       const pipe_shader_buffer bound{.buffer = ref(buffer), .buffer_offset = 0, .buffer_size = persistent_bytes};
       pipe->set_shader_buffers(pipe, VORL_SHADER_FRAGMENT, 0, std::span(&bound, 1), 0, 1);
       return ref<stream_output_target>();
     },
     [](pipe_context* pipe) { pipe->set_shader_buffers(pipe, VORL_SHADER_FRAGMENT, 0, {}, 1, 0); }},
    {"buffer image",
     [](pipe_context* pipe, pipe_resource* buffer) {
       pipe_image_view image{};
       image.resource = ref(buffer);
       image.format = PIPE_FORMAT_R32_UINT;
       image.access = image.shader_access = PIPE_IMAGE_ACCESS_READ_WRITE;
       image.u.buf = {0, persistent_bytes};
       pipe->set_shader_images(pipe, VORL_SHADER_FRAGMENT, 0, std::span(&image, 1), 0);
       return ref<stream_output_target>();
     },
     [](pipe_context* pipe) { pipe->set_shader_images(pipe, VORL_SHADER_FRAGMENT, 0, {}, 1); }},
    {"stream output",
     [](pipe_context* pipe, pipe_resource* buffer) {
       auto target =
           ref<stream_output_target>::adopt(pipe->create_stream_output_target(pipe, buffer, 0, persistent_bytes));
       stream_output_target* const targets[] = {target.get()};
       const uint32_t offset = 0;
       pipe->set_stream_output_targets(pipe, targets, std::span(&offset, 1), VORL_PRIM_POINTS);
       return target;
     },
     [](pipe_context* pipe) { pipe->set_stream_output_targets(pipe, {}, {}, VORL_PRIM_POINTS); }},
};

// A small buffer mapped persistently and coherently through the threaded context, as a program maps one once and
// writes it for the rest of its life: binding it where shaders write it must leave the mapping where it points, and
// what is written through it after the binding is what the buffer holds.
TEST_F(zarn_cpu_lifetimes, a_persistent_mapping_stays_valid_whatever_the_buffer_is_bound_as) {
  if (!screen_ready()) return;
  pipe_context* pipe = screen_->context_create(screen_, nullptr, PIPE_CONTEXT_PREFER_THREADED);
  ASSERT_NE(pipe, nullptr);
  if (!tc_is_wrapper(pipe)) {
    pipe->destroy(pipe);
    GTEST_SKIP() << "zarn does not thread its contexts here";
  }
  constexpr uint32_t persistent = PIPE_MAP_PERSISTENT | PIPE_MAP_COHERENT;
  for (const writable_binding& binding : writable_bindings) {
    SCOPED_TRACE(binding.name);
    pipe_resource templ = buffer_template(persistent_bytes, PIPE_USAGE_DEFAULT,
                                          PIPE_BIND_SHADER_BUFFER | PIPE_BIND_SHADER_IMAGE | PIPE_BIND_STREAM_OUTPUT);
    templ.flags = PIPE_RESOURCE_FLAG_MAP_PERSISTENT | PIPE_RESOURCE_FLAG_MAP_COHERENT;
    const auto buffer = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
    ASSERT_NE(buffer, nullptr);
    pipe_transfer* transfer = nullptr;
    auto* mapped = static_cast<uint8_t*>(pipe->buffer_map(pipe, buffer.get(), 0, PIPE_MAP_WRITE | persistent,
                                                          box_1d(0, int(persistent_bytes)), &transfer));
    ASSERT_NE(mapped, nullptr);
    std::memset(mapped, 0x11, persistent_bytes);

    const ref<stream_output_target> made = binding.bind(pipe, buffer.get());
    pipe->flush(pipe, nullptr, 0);
    std::memset(mapped, 0x5a, persistent_bytes);
    binding.unbind(pipe);
    pipe->buffer_unmap(pipe, transfer);

    const auto* read = static_cast<const uint8_t*>(
        pipe->buffer_map(pipe, buffer.get(), 0, PIPE_MAP_READ, box_1d(0, int(persistent_bytes)), &transfer));
    ASSERT_NE(read, nullptr);
    if (!vulkan_device_returns_no_data())
      EXPECT_EQ(std::count(read, read + persistent_bytes, uint8_t(0x5a)), ptrdiff_t(persistent_bytes));
    pipe->buffer_unmap(pipe, transfer);
  }
  pipe->destroy(pipe);
}

// The same, on the mock device shown as a desktop GPU, where every feature that zarn uses is offered.
class zarn_desktop_lifetimes : public zarn_cpu_lifetimes {
 protected:
  void SetUp() override {
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    if (!vulkan_device_returns_no_data()) {
      device_ = test_vulkan_device::mock;
      for (const auto& [name, value] : desktop_device_environment("desktop")) environment_.set(name, value);
    }
    zarn_cpu_lifetimes::SetUp();
  }

  scoped_environment environment_;
};

// An image takes new storage while a surface of it is bound nowhere, as copies between compressed and uncompressed
// views make images format-mutable; the batch that copied out of the old storage finishes, and only then does the
// surface go. The surface's view was made on the old storage, which must live until the view has gone with it, or the
// view is handed to storage already freed and never destroyed.
TEST_F(zarn_desktop_lifetimes, a_surface_keeps_the_storage_that_its_view_was_made_on) {
  if (!screen_ready()) return;
  zarn_context* ctx = create_test_context(screen_);
  ASSERT_NE(ctx, nullptr);
  const auto image =
      ref<pipe_resource>::adopt(screen_->resource_create(screen_, image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 16, 16)));
  ASSERT_NE(image, nullptr);
  zarn_resource* res = zarn_resource_of(image.get());
  const pipe_surface templ = surface_template(image->format);
  pipe_surface* surface = ctx->create_surface(ctx, image.get(), templ);
  ASSERT_NE(surface, nullptr);
  const zarn_resource_object* made_on = res->obj.get();
  ASSERT_TRUE(zarn_resource_ensure_mutable(ctx, res));
  EXPECT_NE(res->obj.get(), made_on) << "the image kept its storage";
  // Batches that go round the context's states, each of which gives up what the batch before it on that state used.
  constexpr unsigned rounds = 32;
  for (unsigned round = 0; round < rounds; ++round) {
    ctx->bs->has_work = true;
    zarn_flush_batch(ctx, false);
    zarn_flush_and_wait_idle(ctx);
  }
  ctx->surface_destroy(ctx, surface);
  destroy_test_context(ctx);
}

}  // namespace

}  // namespace brelind
