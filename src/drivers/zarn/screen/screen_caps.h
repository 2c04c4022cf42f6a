// The capability record and the query operations of a zarn screen, filled once the device information, the heaps
// and the workarounds are settled.
#pragma once

#include <cstdint>

namespace brelind {

struct zarn_screen;

void zarn_init_screen_caps(zarn_screen* screen);
// Fills the query slots of pipe_screen: names, stage and compute limits, identity, memory, damage regions.
void zarn_screen_queries_init(zarn_screen* screen);

// The smallest memory heap behind the device-local heaps' memory types, at most 4 GiB - 1.
uint64_t zarn_smallest_heap_size(const zarn_screen* screen);

// The largest buffer that the device makes, as Vulkan 1.3 or VK_KHR_maintenance4 names it; UINT64_MAX where it names
// none, or leaves the limit unwritten at 0, and memory alone bounds buffers.
uint64_t zarn_max_buffer_size(const zarn_screen* screen);

}  // namespace brelind
