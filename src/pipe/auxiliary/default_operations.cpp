/*
 * Builds context and screen operations out of simpler ones and the system's own clocks and
 * counters. The two writes map their destination through the context's map functions, copy on the
 * CPU and unmap as the scoped mapping ends, so those functions must be installed before either
 * write is called. A map that fails drops the write without telling the caller.
 */
#include "pipe/auxiliary/default_operations.h"

#include <chrono>
#include <cstring>

#include "pipe/auxiliary/blit/cpu_copy.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/plain_views.h"
#include "util/os/os_process.h"

namespace brelind {

void default_buffer_subdata(pipe_context* pipe, pipe_resource* resource, uint32_t usage, uint32_t offset, uint32_t size,
                            const void* data) {
  // Bytes outside the write must survive, so the whole resource is discarded just when the range
  // covers it: 256 bytes at 0 of a 256-byte buffer do, 128 of them discard their range alone. A
  // PIPE_MAP_DIRECTLY write gets no discard flag.
  if (!(usage & PIPE_MAP_DIRECTLY))
    usage |= offset == 0 && size == resource->width0 ? PIPE_MAP_DISCARD_WHOLE_RESOURCE : PIPE_MAP_DISCARD_RANGE;
  if (const scoped_mapping to{*pipe, *resource, 0, usage | PIPE_MAP_WRITE, box_1d(offset, size)})
    std::memcpy(to.data(), data, size);
}

void default_texture_subdata(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                             const pipe_box& box, const void* data, uint64_t stride, uint64_t layer_stride) {
  if (const scoped_mapping to{*pipe, *resource, level, usage | PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, box})
    util_copy_image_box(resource->format, box.width, box.height, box.depth, to.data(), to.transfer().stride,
                        to.transfer().layer_stride, data, ptrdiff_t(stride), layer_stride);
}

void default_transfer_flush_region(pipe_context*, pipe_transfer*, const pipe_box&) {}

uint64_t default_get_timestamp(pipe_screen*) {
  return std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void util_query_system_memory_info(pipe_screen*, pipe_memory_info* info) {
  constexpr uint64_t kibibyte = 1024;
  // A figure the system cannot give leaves its field as the caller set it. Division rounds down,
  // so 1536 bytes are reported as 1.
  if (const auto available = os_get_available_memory()) info->avail_staging_memory = *available / kibibyte;
  if (const auto total = os_total_physical_memory()) info->total_staging_memory = *total / kibibyte;
}

void default_install_transfer_operations(pipe_context& pipe, decltype(pipe_context::buffer_map) map,
                                         decltype(pipe_context::buffer_unmap) unmap) {
  pipe.buffer_map = pipe.texture_map = map;
  pipe.buffer_unmap = pipe.texture_unmap = unmap;
  pipe.transfer_flush_region = default_transfer_flush_region;
  pipe.buffer_subdata = default_buffer_subdata;
  pipe.texture_subdata = default_texture_subdata;
  util_install_plain_views(pipe);
}

}  // namespace brelind
