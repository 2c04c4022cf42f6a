// Kopper: window-system drawables presented through Vulkan swapchains. The frontend fills kopper_drawable_info; each
// drawable gets one kopper_surface_target, whose swapchains are replaced, and the old ones retired, as it changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "drivers/zarn/vk_declarations.h"
#include "util/threads/queue_fence.h"

namespace brelind {

struct zarn_batch_usage;
struct zarn_resource;

enum kopper_window_system : uint32_t {
  KOPPER_X11 = 0,
  KOPPER_WAYLAND = 1,
};

// Owned by the frontend for the life of the drawable.
struct kopper_drawable_info {
  union {
    VkBaseInStructure base;  // its sType tells which
    VkXcbSurfaceCreateInfoKHR xcb;
    VkWaylandSurfaceCreateInfoKHR wayland;
  } surface_info;
  int32_t alpha_visual;
  int32_t start_interval;
  bool opaque_present;
};

// Present modes by bit in kopper_surface_target::present_mode_mask.
enum kopper_present_mode_bits : uint32_t {
  KOPPER_PRESENT_IMMEDIATE = 1 << 0,
  KOPPER_PRESENT_MAILBOX = 1 << 1,
  KOPPER_PRESENT_FIFO = 1 << 2,
  KOPPER_PRESENT_FIFO_RELAXED = 1 << 3,
};

inline constexpr uint32_t kopper_no_image = 0xFFFFFFFF;

struct kopper_image_slot {
  bool ever_acquired = false;
  bool copy_stale = false;        // written since front_copy was made
  bool acquire_consumed = false;  // its acquire semaphore went to a submission
  int32_t age = 0;                // 0: never presented; 1: presented last
  VkImage vk_image = VK_NULL_HANDLE;
  zarn_resource* consumer = nullptr;    // whose submission consumed the acquire semaphore
  zarn_resource* front_copy = nullptr;  // a copy for front-buffer reads
  VkSemaphore acquire_semaphore = VK_NULL_HANDLE;
};

struct kopper_swapchain_state {
  kopper_swapchain_state* next_retired = nullptr;
  VkSwapchainKHR vk_swapchain = VK_NULL_HANDLE;
  uint32_t last_presented_index = kopper_no_image;
  uint32_t image_count = 0;
  uint32_t recycled_up_to = 1;  // batch number
  // Present semaphores to recycle once that batch has finished.
  std::unordered_map<uint32_t, std::vector<VkSemaphore>> present_semaphores_by_batch;
  VkSwapchainCreateInfoKHR create_info{};   // the next swapchain is derived from it
  std::atomic<uint32_t> held_acquires = 0;  // acquired with an infinite time-out, not yet presented
  uint32_t acquire_limit = 0;               // image_count - minImageCount + 1
  std::atomic<uint32_t> queued_present_count = 0;
  queue_fence last_present_fence;
  zarn_batch_usage* last_batch_usage = nullptr;  // of the last batch that used one of its images
  std::vector<kopper_image_slot> images;
};

struct kopper_surface_target {
  std::atomic<uint32_t> refcount = 1;
  VkFormat formats[2] = {};  // the drawable's and, with mutable-format swapchains, its sRGB or linear partner
  uint32_t stride = 0;
  const kopper_drawable_info* drawable_info = nullptr;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  uint32_t present_mode_mask = 0;  // kopper_present_mode_bits
  kopper_swapchain_state* current_swapchain = nullptr;
  kopper_swapchain_state* retired_swapchains = nullptr;  // oldest first
  kopper_drawable_info info_copy{};
  bool present_on_flush_queue = false;
  VkSurfaceCapabilitiesKHR surface_caps{};
  VkImageFormatListCreateInfo view_format_list{};
  kopper_window_system window_system = KOPPER_X11;
  bool dead = false;  // its capabilities could not be read
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
  uint32_t front_read_count = 0;
  bool ages_frozen = false;
};

}  // namespace brelind
