// Kopper: window-system drawables presented through Vulkan swapchains. The frontend fills kopper_drawable_info; each
// drawable gets one kopper_surface_target, whose swapchains are replaced, and the old ones retired, as it changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "drivers/zarn/present/x11_presentation.h"
#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/interface/resource.h"
#include "util/format/pipe_format.h"
#include "util/memory/ref.h"
#include "util/threads/queue_fence.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct pipe_box;
struct pipe_context;
struct pipe_resource;
struct pipe_screen;
struct zarn_batch_state;
struct zarn_batch_usage;
struct zarn_context;
struct zarn_resource;
struct zarn_screen;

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
  zarn_resource* consumer = nullptr;  // whose submission consumed the acquire semaphore
  ref<pipe_resource> front_copy;      // a copy for front-buffer reads
  VkSemaphore acquire_semaphore = VK_NULL_HANDLE;
};

// Owns the swapchain, its acquire and present semaphores and the images' front-buffer copies.
struct kopper_swapchain_state {
  explicit kopper_swapchain_state(zarn_screen* screen) : screen(screen) {}
  kopper_swapchain_state(const kopper_swapchain_state&) = delete;
  kopper_swapchain_state& operator=(const kopper_swapchain_state&) = delete;
  ~kopper_swapchain_state();

  zarn_screen* screen;
  std::unique_ptr<kopper_swapchain_state> next_retired;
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
  // Of the last batch that used one of its images, until that batch state is reset: set by the context that acquires,
  // cleared by the reset of that batch, on the thread of whichever context it belongs to.
  std::atomic<zarn_batch_usage*> last_batch_usage = nullptr;
  std::vector<kopper_image_slot> images;
};

// Shared by the resources of a window, one reference each; the last one destroys the surface and its swapchains.
struct kopper_surface_target {
  reference_count reference;
  zarn_screen* screen = nullptr;  // that made it: a wrapping screen's resources point at the wrapper
  VkFormat formats[2] = {};       // the drawable's and, with mutable-format swapchains, its sRGB or linear partner
  uint32_t stride = 0;
  const kopper_drawable_info* drawable_info = nullptr;
  // X11 windows: the surface's connection, and the waits after each present. Declared before the swapchains, which
  // may use the connection as they go.
  std::unique_ptr<x11_presentation> x11;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  uint32_t present_mode_mask = 0;  // kopper_present_mode_bits
  std::unique_ptr<kopper_swapchain_state> current_swapchain;
  std::unique_ptr<kopper_swapchain_state> retired_swapchains;  // oldest first
  // Guards the links of the retired list, and the current swapchain's retirement, against the reset of a batch
  // state on another context's thread, which walks them. Never held while waiting.
  simple_mutex swapchains_lock;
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

void ref_acquire(const kopper_surface_target* target);
void ref_release(const kopper_surface_target* target);

// Surface targets and swapchains. The target of a window is shared by its resources.
ref<kopper_surface_target> kopper_surface_target_create(zarn_screen* screen, pipe_format format, uint32_t width,
                                                        uint32_t height, const kopper_drawable_info* drawable_info,
                                                        uint32_t* stride);
// Replaces the current swapchain by one derived from it, which is retired until nothing uses it.
VkResult kopper_create_swapchain(zarn_screen* screen, kopper_surface_target* target, uint32_t width, uint32_t height);
VkResult kopper_fetch_images(zarn_screen* screen, kopper_swapchain_state* swapchain);
// Frees retired swapchains, oldest first, that no queued present and no unfinished batch uses; with `wait` it
// waits for them, but never for a batch that has not been flushed.
void kopper_prune_old_swapchains(zarn_screen* screen, kopper_surface_target* target, bool wait);
void kopper_surface_target_destroy(zarn_screen* screen, kopper_surface_target* target);
// A batch state is being reset: the window's swapchains, current and retired, no longer wait for it. Otherwise a
// retired swapchain would wait for the state's next life.
void zarn_kopper_forget_batch_usage(kopper_surface_target* target, const zarn_batch_usage* usage);
void kopper_swapchain_destroy_if_present(zarn_screen* screen, kopper_surface_target* target);
// Gives a drawable resource whose swapchain cannot present an ordinary image instead.
void kopper_swapchain_killed(zarn_context* ctx, zarn_resource* res);

// Acquisition and presentation. Time-outs are in nanoseconds; UINT64_MAX waits as long as it takes.
// False once the resource's swapchain is killed: from then on it renders into the ordinary image that replaced it.
bool kopper_check_swapchain_image(zarn_context* ctx, zarn_resource* res, uint64_t timeout);
VkResult kopper_acquire_image(zarn_screen* screen, zarn_resource* res, uint64_t timeout);
// The held image's acquire semaphore, for the batch that first writes the image to wait on; none once taken.
VkSemaphore kopper_take_acquire_semaphore(zarn_screen* screen, zarn_resource* res);
// Makes the batch wait for the held image's acquisition, unless an earlier batch already did.
void kopper_add_acquire_wait(zarn_screen* screen, zarn_batch_state* bs, zarn_resource* res);
// For the batch that ends the frame to signal.
VkSemaphore kopper_create_present_semaphore(zarn_screen* screen, zarn_resource* res);
// Queues the held image for presentation; at most 64 boxes, in GL's bottom-up coordinates.
void kopper_schedule_present(zarn_screen* screen, zarn_resource* res, std::span<const pipe_box> boxes);
void kopper_present(void* job, void* screen, int thread_index);

// Services for the window-system frontend, on zarn's own screen and resources, also when a debugging screen wraps
// them. The buffer age takes a null context when the frontend's context is not zarn's.
bool zarn_kopper_update_drawable_size(pipe_screen* screen, pipe_resource* res, int* width, int* height);
bool zarn_screen_is_cpu_device(pipe_screen* screen);
bool zarn_kopper_swapchain_is_valid(pipe_resource* res);
// False when the swapchain could not be made again with the mode of the interval.
bool zarn_kopper_set_swap_interval(pipe_screen* screen, pipe_resource* res, int32_t interval);
int32_t zarn_kopper_query_buffer_age(pipe_context* pipe, pipe_resource* res);

// The size of the images that a window's resource holds and reads: its swapchain's, which a resize of the window
// reaches only at the next acquisition, while the frontend gives the resource the new size at once.
VkExtent2D kopper_image_extent(const zarn_resource* res);

// Front copies: the image that the resource holds was written since its copy was made; the copy follows it.
void kopper_mark_copy_stale(zarn_resource* res);
void kopper_refresh_front_copy(zarn_context* ctx, zarn_resource* res);

// Gives the window's depth buffer and its surface the framebuffer's size when they have another.
void kopper_fit_depth_buffer(zarn_context* ctx);

// Front-buffer reads: present the held image so that the last presented one can be acquired again, and find the
// resource that shows the front buffer (true: the resource itself, now holding the last presented image).
bool kopper_flush_front_for_read(zarn_context* ctx, zarn_resource* res);
bool kopper_reacquire_front(zarn_context* ctx, zarn_resource* res, zarn_resource** out);

// pipe_screen::flush_frontbuffer: ends the frame of `pipe` and presents the resource's image.
void zarn_flush_frontbuffer(pipe_screen* screen, pipe_context* pipe, pipe_resource* res, unsigned level, unsigned layer,
                            void* drawable, std::span<const pipe_box> damage);

}  // namespace brelind
