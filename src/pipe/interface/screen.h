// pipe_screen: the device half of the driver interface, shared by all the contexts of one device.
// A driver's screen derives from it and fills in the operations, which screen_operations.inc describes.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <string>

#include "pipe/interface/caps.h"
#include "pipe/interface/external.h"
#include "pipe/interface/query.h"
#include "pipe/interface/resource.h"
#include "pipe/interface/state_handle.h"
#include "pipe/interface/video.h"

namespace brelind {

class queue_fence;
struct disk_cache;
struct nir_shader;
struct nir_shader_compiler_options;
struct transfer_helper;

// A driver's own record derives from it. It is counted through pipe_screen::fence_reference.
struct fence_handle {};

// Sizes are in KiB.
struct pipe_memory_info {
  uint32_t total_device_memory, avail_device_memory;
  uint32_t total_staging_memory, avail_staging_memory;
  uint32_t device_memory_evicted, nr_device_memory_evictions;
};

using queue_job_function = void (*)(void* job, void* queue_data, int thread_index);

struct pipe_screen {
  screen_caps caps;  // constant once the screen is made
  std::atomic<int32_t> num_contexts = 0;
  struct transfer_helper* transfer_helper = nullptr;  // the driver's, if it has one; wrappers copy the pointer

#define OPERATION(result, name, ...) result (*name)(pipe_screen * screen __VA_OPT__(, ) __VA_ARGS__) = nullptr;
#define OPTIONAL_OPERATION OPERATION
#include "pipe/interface/screen_operations.inc"
#undef OPTIONAL_OPERATION
#undef OPERATION
};

// Calls `visitor.operator()<&pipe_screen::name, presence>("name")` for each operation, so that a wrapper can be one
// template.
template <class Visitor>
constexpr void for_each_screen_operation(Visitor&& visitor) {
#define OPERATION(result, name, ...) \
  visitor.template operator()<&pipe_screen::name, operation_presence::required>(#name);
#define OPTIONAL_OPERATION(result, name, ...) \
  visitor.template operator()<&pipe_screen::name, operation_presence::optional>(#name);
#include "pipe/interface/screen_operations.inc"
#undef OPTIONAL_OPERATION
#undef OPERATION
}

// Resets the capabilities, and derives those that follow from the screen's operations. A driver calls it after it
// has filled in the operations and before it sets its own capabilities.
void screen_caps_init(pipe_screen* screen, int accelerated);

}  // namespace brelind
