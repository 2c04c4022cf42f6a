// Kopper's surface targets and swapchains: creation, replacement and retirement, image acquisition and
// presentation, the services that the window-system frontend asks for, and reads of the front buffer.

#include "drivers/zarn/present/kopper.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/device_life.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

constexpr uint64_t infinite_timeout = UINT64_MAX;
constexpr uint64_t acquire_retry_step = 4000;  // ns, the first time-out after a NOT_READY or TIMEOUT; it then doubles
// How long an acquisition waits for an image in all. An image that the window's other buffers hold, or that the
// presentation engine keeps, may never come back; the caller then draws into an ordinary image instead.
constexpr std::chrono::nanoseconds acquire_patience = std::chrono::seconds(1);
constexpr uint32_t undefined_extent = 0xFFFFFFFF;
constexpr unsigned max_present_rects = 64;
constexpr uint32_t front_copy_reads = 2;  // front-buffer reads of a window before its images get copies

constexpr VkImageUsageFlags swapchain_usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                              VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
constexpr VkImageUsageFlags optional_swapchain_usage =
    VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT | VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;

uintptr_t target_key(const kopper_drawable_info& info) {
  if (info.surface_info.base.sType == VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR)
    return uintptr_t(info.surface_info.xcb.window);
  return reinterpret_cast<uintptr_t>(info.surface_info.wayland.surface);
}

bool handle_device_lost(zarn_screen* screen, VkResult result) {
  if (result != VK_ERROR_DEVICE_LOST) return false;
  zarn_screen_handle_device_lost(screen);
  return true;
}

// The present mode for a swap interval: none for a negative one, which keeps the current mode. Mailbox and
// immediate are chosen only where the surface offers them; FIFO every surface has.
std::optional<VkPresentModeKHR> present_mode_for_interval(const kopper_surface_target& target, int32_t interval) {
  if (interval < 0) return std::nullopt;
  if (interval > 0) return VK_PRESENT_MODE_FIFO_KHR;
  if (target.present_mode_mask & KOPPER_PRESENT_IMMEDIATE) return VK_PRESENT_MODE_IMMEDIATE_KHR;
  if (target.present_mode_mask & KOPPER_PRESENT_MAILBOX) return VK_PRESENT_MODE_MAILBOX_KHR;
  return VK_PRESENT_MODE_FIFO_KHR;
}

// A semaphore goes back to the pool only when it is a real one that nothing will signal: an acquire semaphore that
// no submission waited on may still be signalled by the presentation engine, so it is destroyed instead.
void release_semaphore(zarn_screen* screen, VkSemaphore semaphore, bool unsignalled) {
  if (!semaphore) return;
  if (!unsignalled) {
    VK_CALL(screen->vk, vkDestroySemaphore)(screen->dev, semaphore, nullptr);
    return;
  }
  std::lock_guard lock(screen->semaphores_lock);
  screen->semaphores.push_back(semaphore);
}

// The flush queue's worker runs the batches' submissions, whose ends may drop the last reference to a window.
bool on_flush_queue(zarn_screen* screen) {
  return screen->submit_thread && pthread_equal(pthread_self(), screen->flush_queue.first_thread());
}

void wait_for_flush_queue(zarn_screen* screen) {
  if (screen->submit_thread) screen->flush_queue.finish();
}

kopper_swapchain_state* current(zarn_resource* res) { return res->obj->dt->current_swapchain.get(); }

// The screen of a window's resource, which is not its `screen` when a debugging screen wraps ours.
zarn_screen* window_screen(const zarn_resource* res) { return res->obj->dt->screen; }

kopper_image_slot* held_image(zarn_resource* res) {
  if (!res->obj->dt) return nullptr;
  kopper_swapchain_state* swapchain = current(res);
  const uint32_t index = res->obj->dt_index;
  return swapchain && index < swapchain->image_count ? &swapchain->images[index] : nullptr;
}

VkExtent2D extent_of(const kopper_swapchain_state* swapchain) { return swapchain->create_info.imageExtent; }

// The resource follows a swapchain that acquisition replaced, and the context learns the new size.
void follow_new_swapchain(zarn_context* ctx, zarn_resource* res) {
  const VkExtent2D extent = extent_of(current(res));
  if (ctx) {
    ctx->targets.swapchain_size[0] = extent.width;
    ctx->targets.swapchain_size[1] = extent.height;
  }
  res->width0 = extent.width;
  res->height0 = extent.height;
}

void record_batch_usage(zarn_context* ctx, zarn_resource* res) {
  if (ctx && ctx->bs && current(res)) current(res)->last_batch_usage = &ctx->bs->usage;
}

}  // namespace

kopper_swapchain_state::~kopper_swapchain_state() {
  for (kopper_image_slot& image : images) {
    // Still set means that no submission waited on it: the presentation engine may yet signal it.
    release_semaphore(screen, image.acquire_semaphore, false);
    image.front_copy.reset();
  }
  for (auto& [batch, semaphores] : present_semaphores_by_batch)
    for (VkSemaphore semaphore : semaphores) release_semaphore(screen, semaphore, true);
  if (vk_swapchain) VK_CALL(screen->vk, vkDestroySwapchainKHR)(screen->dev, vk_swapchain, nullptr);
}

VkResult kopper_fetch_images(zarn_screen* screen, kopper_swapchain_state* swapchain) {
  const auto get_images = VK_CALL(screen->vk, vkGetSwapchainImagesKHR);
  uint32_t count = 0;
  VkResult result = get_images(screen->dev, swapchain->vk_swapchain, &count, nullptr);
  if (result != VK_SUCCESS) {
    handle_device_lost(screen, result);
    return result;
  }
  std::vector<VkImage> handles;
  try {
    swapchain->images.resize(count);
    handles.resize(count);
  } catch (const std::bad_alloc&) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate cswap->images!");
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  result = get_images(screen->dev, swapchain->vk_swapchain, &count, handles.data());
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
    handle_device_lost(screen, result);
    return result;
  }
  swapchain->image_count = count;
  swapchain->images.resize(count);
  for (uint32_t i = 0; i < count; ++i) swapchain->images[i].vk_image = handles[i];
  swapchain->acquire_limit = count - swapchain->create_info.minImageCount + 1;
  return VK_SUCCESS;
}

void kopper_prune_old_swapchains(zarn_screen* screen, kopper_surface_target* target, bool wait) {
  const auto oldest_retired = [target] {
    std::lock_guard guard(target->swapchains_lock);
    return target->retired_swapchains.get();
  };
  while (kopper_swapchain_state* oldest = oldest_retired()) {
    while (oldest->queued_present_count != 0) {
      if (!wait) return;
      std::this_thread::yield();
    }
    if (zarn_batch_usage* usage = oldest->last_batch_usage.load();
        usage && !zarn_screen_usage_check_completion(screen, usage)) {
      if (!wait || usage->unflushed) return;
      zarn_screen_timeline_wait(screen, usage->usage, infinite_timeout);
      oldest->last_batch_usage = nullptr;
    }
    // Unlinked under the lock, destroyed outside it.
    std::unique_ptr<kopper_swapchain_state> done;
    std::lock_guard guard(target->swapchains_lock);
    done = std::move(target->retired_swapchains);
    target->retired_swapchains = std::move(done->next_retired);
  }
}

void zarn_kopper_forget_batch_usage(kopper_surface_target* target, const zarn_batch_usage* usage) {
  const auto forget = [usage](kopper_swapchain_state* swapchain) {
    zarn_batch_usage* expected = const_cast<zarn_batch_usage*>(usage);
    swapchain->last_batch_usage.compare_exchange_strong(expected, nullptr);
  };
  std::lock_guard guard(target->swapchains_lock);
  if (target->current_swapchain) forget(target->current_swapchain.get());
  for (kopper_swapchain_state* retired = target->retired_swapchains.get(); retired;
       retired = retired->next_retired.get())
    forget(retired);
}

VkResult kopper_create_swapchain(zarn_screen* screen, kopper_surface_target* target, uint32_t width, uint32_t height) {
  VkResult result = VK_CALL(screen->vk_physical, vkGetPhysicalDeviceSurfaceCapabilitiesKHR)(
      screen->pdev, target->surface, &target->surface_caps);
  if (result != VK_SUCCESS) {
    handle_device_lost(screen, result);
    return result;
  }
  auto swapchain = std::unique_ptr<kopper_swapchain_state>(new (std::nothrow) kopper_swapchain_state(screen));
  if (!swapchain) return VK_ERROR_OUT_OF_HOST_MEMORY;
  VkSwapchainCreateInfoKHR& info = swapchain->create_info;
  const VkSurfaceCapabilitiesKHR& caps = target->surface_caps;
  if (kopper_swapchain_state* old = target->current_swapchain.get()) {
    info = old->create_info;
    info.oldSwapchain = old->vk_swapchain;
  } else {
    const bool premultiplied = target->info_copy.alpha_visual && !target->info_copy.opaque_present &&
                               (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);
    info = {
        .sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
        .flags = target->formats[1] ? VkSwapchainCreateFlagsKHR(VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR) : 0u,
        .surface = target->surface,
        .imageFormat = target->formats[0],
        .imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
        .imageArrayLayers = 1,
        .imageUsage = swapchain_usage | (caps.supportedUsageFlags & optional_swapchain_usage),
        .imageSharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .compositeAlpha = premultiplied ? VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
        .clipped = VK_TRUE,
    };
  }
  info.presentMode = target->present_mode;
  info.minImageCount = caps.minImageCount;
  info.preTransform = caps.currentTransform;
  info.pNext = target->formats[1] ? &target->view_format_list : nullptr;
  const bool fixed_extent = target->window_system == KOPPER_X11 && !(caps.currentExtent.width == undefined_extent &&
                                                                     caps.currentExtent.height == undefined_extent);
  info.imageExtent = fixed_extent ? caps.currentExtent : VkExtent2D{width, height};

  const auto create = VK_CALL(screen->vk, vkCreateSwapchainKHR);
  result = create(screen->dev, &info, nullptr, &swapchain->vk_swapchain);
  if (result == VK_ERROR_NATIVE_WINDOW_IN_USE_KHR) {
    if (target->present_on_flush_queue) screen->flush_queue.finish();
    {
      std::lock_guard lock(screen->queue_lock);
      if (VkResult idle = VK_CALL(screen->vk, vkQueueWaitIdle)(screen->queue); idle != VK_SUCCESS)
        zarn_log_vk_failure("vkQueueWaitIdle", idle);
    }
    result = create(screen->dev, &info, nullptr, &swapchain->vk_swapchain);
  }
  if (result != VK_SUCCESS) {
    log_level(log_severity::error, "VORL", "CreateSwapchainKHR failed with %s\n", vk_result_to_str(result));
    swapchain->vk_swapchain = VK_NULL_HANDLE;
    return result;
  }
  zarn_end_devices_at_exit_once(screen->made_swapchain);
  info.oldSwapchain = VK_NULL_HANDLE;
  kopper_prune_old_swapchains(screen, target, false);
  {
    std::lock_guard guard(target->swapchains_lock);
    if (target->current_swapchain) {
      std::unique_ptr<kopper_swapchain_state>* tail = &target->retired_swapchains;
      while (*tail) tail = &(*tail)->next_retired;
      *tail = std::move(target->current_swapchain);
    }
    target->current_swapchain = std::move(swapchain);
  }
  return kopper_fetch_images(screen, target->current_swapchain.get());
}

ref<kopper_surface_target> kopper_surface_target_create(zarn_screen* screen, pipe_format format, uint32_t width,
                                                        uint32_t height, const kopper_drawable_info* drawable_info,
                                                        uint32_t* stride) {
  const uintptr_t key = target_key(*drawable_info);
  // Of two threads that make the first resource of a window, one makes its target and the other takes that one.
  std::lock_guard creating(screen->display_target_creation_lock);
  {
    std::lock_guard lock(screen->display_targets_lock);
    if (auto found = screen->display_targets.find(key); found != screen->display_targets.end()) {
      *stride = found->second->stride;
      return ref<kopper_surface_target>(found->second);
    }
  }
  auto target = ref<kopper_surface_target>::adopt(new (std::nothrow) kopper_surface_target);
  if (!target) return nullptr;
  target->screen = screen;
  target->drawable_info = drawable_info;
  target->info_copy = *drawable_info;

  target->formats[0] = zarn_get_format(screen, format);
  const pipe_format counterpart = pixel_format_description(format).srgb_counterpart;
  if (screen->info.have_KHR_swapchain_mutable_format && counterpart != PIPE_FORMAT_NONE && counterpart != format) {
    target->formats[1] = zarn_get_format(screen, counterpart);
    target->view_format_list = {.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO,
                                .viewFormatCount = 2,
                                .pViewFormats = target->formats};
  }

  // The target is in no table yet: without its surface, its last reference frees only the record.
  const auto fail = [&](VkResult result) -> ref<kopper_surface_target> {
    handle_device_lost(screen, result);
    if (target->surface) VK_CALL(screen->vk_instance, vkDestroySurfaceKHR)(screen->instance, target->surface, nullptr);
    target->surface = VK_NULL_HANDLE;
    return nullptr;
  };
  VkResult result;
  if (target->info_copy.surface_info.base.sType == VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR) {
    target->window_system = KOPPER_X11;
    VkXcbSurfaceCreateInfoKHR& window = target->info_copy.surface_info.xcb;
    target->x11 = std::make_unique<x11_presentation>(window.connection, window.window);
    window.connection = target->x11->connection();
    result = VK_CALL(screen->vk_instance, vkCreateXcbSurfaceKHR)(screen->instance, &target->info_copy.surface_info.xcb,
                                                                 nullptr, &target->surface);
  } else {
    target->window_system = KOPPER_WAYLAND;
    result = VK_CALL(screen->vk_instance, vkCreateWaylandSurfaceKHR)(
        screen->instance, &target->info_copy.surface_info.wayland, nullptr, &target->surface);
  }
  if (result != VK_SUCCESS) {
    target->surface = VK_NULL_HANDLE;
    return fail(result);
  }
  VkBool32 supported = VK_FALSE;
  result = VK_CALL(screen->vk_physical, vkGetPhysicalDeviceSurfaceSupportKHR)(screen->pdev, screen->gfx_family,
                                                                              target->surface, &supported);
  if (result != VK_SUCCESS || !supported) return fail(result);

  const auto get_modes = VK_CALL(screen->vk_physical, vkGetPhysicalDeviceSurfacePresentModesKHR);
  uint32_t mode_count = 0;
  result = get_modes(screen->pdev, target->surface, &mode_count, nullptr);
  if (result != VK_SUCCESS) return fail(result);
  std::vector<VkPresentModeKHR> modes(mode_count);
  result = get_modes(screen->pdev, target->surface, &mode_count, modes.data());
  if (result != VK_SUCCESS) return fail(result);
  for (VkPresentModeKHR mode : modes)
    if (mode <= VK_PRESENT_MODE_FIFO_RELAXED_KHR) target->present_mode_mask |= 1u << mode;
  target->present_mode =
      present_mode_for_interval(*target, target->info_copy.start_interval)
          .value_or(target->present_mode_mask & KOPPER_PRESENT_IMMEDIATE ? VK_PRESENT_MODE_IMMEDIATE_KHR
                                                                         : VK_PRESENT_MODE_FIFO_KHR);

  target->present_on_flush_queue = screen->submit_thread && target->window_system != KOPPER_WAYLAND;
  if (kopper_create_swapchain(screen, target.get(), width, height) != VK_SUCCESS) {
    target->current_swapchain.reset();
    return fail(VK_SUCCESS);
  }
  {
    std::lock_guard lock(screen->display_targets_lock);
    screen->display_targets[key] = target.get();
  }
  *stride = target->stride;
  return target;
}

void kopper_surface_target_destroy(zarn_screen* screen, kopper_surface_target* target) {
  {
    std::lock_guard lock(screen->display_targets_lock);
    const auto found = screen->display_targets.find(target_key(target->info_copy));
    if (found != screen->display_targets.end() && found->second == target) screen->display_targets.erase(found);
  }
  // Every present has to have left the queue before its swapchain goes. When the queue's own worker drops the last
  // reference, at the end of a batch that held a killed window's storage, the presents queued before that batch have
  // run and none can follow, since no resource shows the window any longer: waiting for the queue would never end.
  if (target->present_on_flush_queue && !on_flush_queue(screen)) screen->flush_queue.finish();
  target->current_swapchain.reset();
  kopper_prune_old_swapchains(screen, target, true);
  // Pruning stops at a swapchain whose batch was never flushed; Vulkan wants every swapchain of a surface gone before
  // the surface.
  target->retired_swapchains.reset();
  VK_CALL(screen->vk_instance, vkDestroySurfaceKHR)(screen->instance, target->surface, nullptr);
  target->surface = VK_NULL_HANDLE;
  target->x11.reset();
}

void ref_acquire(const kopper_surface_target* target) { target->reference.acquire(); }

void ref_release(const kopper_surface_target* target) {
  if (!target->reference.release()) return;
  const std::unique_ptr<kopper_surface_target> owned(const_cast<kopper_surface_target*>(target));
  if (owned->surface) kopper_surface_target_destroy(owned->screen, owned.get());
}

void kopper_swapchain_destroy_if_present(zarn_screen* screen, kopper_surface_target* target) {
  if (target->surface) kopper_surface_target_destroy(screen, target);
}

void kopper_swapchain_killed(zarn_context* ctx, zarn_resource* res) {
  log_level(log_severity::error, "VORL", "zarn: swapchain killed %p\n", static_cast<void*>(res));
  zarn_screen* screen = window_screen(res);
  if (ctx) zarn_batch_reference_resource(ctx, res);
  pipe_resource templ = *res;
  templ.bind &= ~PIPE_BIND_DISPLAY_TARGET;
  const auto replacement = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
  if (!replacement) return;
  // The old storage is destroyed with the replacement when nothing else holds it.
  res->obj.swap(zarn_resource_of(replacement.get())->obj);
  res->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  res->swapchain = false;
}

VkResult kopper_acquire_image(zarn_screen* screen, zarn_resource* res, uint64_t timeout) {
  zarn_resource_object* obj = res->obj.get();
  kopper_surface_target* target = obj->dt.get();
  if (!obj->new_dt && obj->dt_index != zarn_no_dt_index) {
    const kopper_image_slot& image = current(res)->images[obj->dt_index];
    if (image.acquire_semaphore || image.acquire_consumed) return VK_SUCCESS;
  }
  VkSemaphore semaphore = VK_NULL_HANDLE;
  for (;;) {
    if (obj->new_dt) {
      const VkResult result = kopper_create_swapchain(screen, target, res->width0, res->height0);
      if (result != VK_SUCCESS) {
        release_semaphore(screen, semaphore, true);
        return result;
      }
      obj->new_dt = false;
      obj->dt_index = obj->last_dt_index = zarn_no_dt_index;
      res->swapchain_layouts.assign(target->current_swapchain->image_count, VK_IMAGE_LAYOUT_UNDEFINED);
      res->layout = VK_IMAGE_LAYOUT_UNDEFINED;
      obj->access_stage = 0;
      obj->access = 0;
    }
    kopper_swapchain_state* swapchain = target->current_swapchain.get();
    if (res->swapchain_layouts.size() != swapchain->image_count)
      res->swapchain_layouts.assign(swapchain->image_count, VK_IMAGE_LAYOUT_UNDEFINED);
    // Past the acquire limit Vulkan forbids an endless wait: the image may only come back through a present that no
    // one will make.
    if (timeout == infinite_timeout && swapchain->held_acquires >= swapchain->acquire_limit) {
      if (target->present_on_flush_queue && !swapchain->last_present_fence.is_signalled())
        swapchain->last_present_fence.wait();
      if (swapchain->held_acquires >= swapchain->acquire_limit) timeout = 0;
    }
    if (!semaphore) semaphore = zarn_create_semaphore(screen);
    if (!semaphore) return VK_ERROR_OUT_OF_HOST_MEMORY;
    uint32_t index = 0;
    VkResult result;
    const auto deadline = std::chrono::steady_clock::now() + acquire_patience;
    bool expired = false;
    const auto not_ready = [](VkResult r) { return r == VK_NOT_READY || r == VK_TIMEOUT; };
    do {
      result = VK_CALL(screen->vk, vkAcquireNextImageKHR)(screen->dev, swapchain->vk_swapchain, timeout, semaphore,
                                                          VK_NULL_HANDLE, &index);
      if (not_ready(result)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        expired = left.count() <= 0;
        const uint64_t left_ns = expired ? 0 : uint64_t(left.count());
        timeout = timeout >= left_ns / 2 ? left_ns : std::min(std::max(timeout * 2, acquire_retry_step), left_ns);
      }
    } while (not_ready(result) && !obj->new_dt && !expired);
    if (result == VK_ERROR_OUT_OF_DATE_KHR || (not_ready(result) && obj->new_dt)) {
      obj->new_dt = true;
      continue;
    }
    if (not_ready(result)) {
      log_level(log_severity::error, "VORL", "zarn: no image of the swapchain came back in time\n");
      release_semaphore(screen, semaphore, true);  // nothing was acquired, so nothing signals it
      return result;
    }
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
      // The failed acquisition signals nothing, so the semaphore is unsignalled and may be reused.
      release_semaphore(screen, semaphore, true);
      handle_device_lost(screen, result);
      return result;
    }
    kopper_image_slot& image = swapchain->images[index];
    image.acquire_semaphore = semaphore;
    obj->dt_index = index;
    obj->image = image.vk_image;
    if (!target->ages_frozen) obj->last_dt_index = index;
    image.consumer = nullptr;
    if (!image.ever_acquired) {
      res->swapchain_layouts[index] = VK_IMAGE_LAYOUT_UNDEFINED;
      image.ever_acquired = true;
    }
    res->layout = res->swapchain_layouts[index];
    if (timeout == infinite_timeout) {
      obj->indefinite_acquire = true;
      swapchain->held_acquires++;
    }
    image.acquire_consumed = false;
    return VK_SUCCESS;
  }
}

bool kopper_check_swapchain_image(zarn_context* ctx, zarn_resource* res, uint64_t timeout) {
  zarn_resource_object* obj = res->obj.get();
  kopper_surface_target* target = obj->dt.get();
  if (!target) return false;
  if (target->dead) {
    kopper_swapchain_killed(ctx, res);
    return false;
  }
  const VkExtent2D extent = extent_of(target->current_swapchain.get());
  if (res->width0 != extent.width || res->height0 != extent.height) obj->new_dt = true;
  zarn_screen* screen = window_screen(res);
  const kopper_swapchain_state* before = target->current_swapchain.get();
  const VkResult result = kopper_acquire_image(screen, res, timeout);
  if (result != VK_SUCCESS) {
    kopper_swapchain_killed(ctx, res);
    return false;
  }
  if (target->current_swapchain.get() != before) follow_new_swapchain(ctx, res);
  record_batch_usage(ctx, res);
  return true;
}

VkSemaphore kopper_take_acquire_semaphore(zarn_screen*, zarn_resource* res) {
  kopper_image_slot* image = held_image(res);
  if (!image || image->acquire_consumed || image->consumer) return VK_NULL_HANDLE;
  const VkSemaphore semaphore = image->acquire_semaphore;
  image->consumer = res;
  image->acquire_semaphore = VK_NULL_HANDLE;
  image->acquire_consumed = true;
  return semaphore;
}

void kopper_add_acquire_wait(zarn_screen* screen, zarn_batch_state* bs, zarn_resource* res) {
  const VkSemaphore acquire = kopper_take_acquire_semaphore(screen, res);
  if (!acquire) return;
  // Every command of the batch, layout transitions included, follows the presentation engine's reads.
  bs->acquire_stages.resize(bs->acquires.size(), VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  bs->acquires.push_back(acquire);
  bs->acquire_stages.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
}

VkSemaphore kopper_create_present_semaphore(zarn_screen* screen, zarn_resource* res) {
  res->obj->present_semaphore = zarn_create_semaphore(screen);
  return res->obj->present_semaphore;
}

namespace {

// A damage box of a swap (GL's origin, bottom left) as a rectangle of the image (top left), clipped to the image: the
// application's rectangles may reach past the window, and the presentation engine takes none that does. Nothing when
// no part of it is inside.
std::optional<VkRectLayerKHR> present_rect(const pipe_box& box, VkExtent2D extent) {
  const auto clip = [](int64_t from, int64_t to, uint32_t size) {
    return std::pair{std::clamp<int64_t>(from, 0, size), std::clamp<int64_t>(to, 0, size)};
  };
  const int64_t height = extent.height;
  const auto [left, right] = clip(box.x, int64_t(box.x) + box.width, extent.width);
  const auto [top, bottom] = clip(height - (int64_t(box.y) + box.height), height - box.y, extent.height);
  if (left >= right || top >= bottom) return std::nullopt;
  return VkRectLayerKHR{.offset = {int32_t(left), int32_t(top)},
                        .extent = {uint32_t(right - left), uint32_t(bottom - top)},
                        .layer = uint32_t(box.z)};
}

struct kopper_present_job {
  VkPresentInfoKHR info{};
  VkPresentRegionsKHR regions{};
  VkPresentRegionKHR region{};
  VkRectLayerKHR rects[max_present_rects];
  uint32_t image_index = 0;
  VkResult result = VK_SUCCESS;
  kopper_swapchain_state* swapchain = nullptr;
  zarn_resource* res = nullptr;
  ref<pipe_resource> queued_res;  // kept alive while the job waits on the flush queue
  // The present semaphore of the frame's batch, and the acquire semaphore when no batch waited on it.
  std::array<VkSemaphore, 2> semaphores{};
  uint32_t semaphore_count = 0;
  bool indefinite = false;
  x11_presentation* x11 = nullptr;  // the target's; it outlives every queued job
};

// Present semaphores go back to the pool once the batches that were current when they were filed have finished.
void recycle_present_semaphores(zarn_screen* screen, kopper_swapchain_state* swapchain,
                                std::span<const VkSemaphore> semaphores) {
  const uint32_t finished = screen->last_finished;
  if (finished) {
    std::lock_guard lock(screen->semaphores_lock);
    for (auto it = swapchain->present_semaphores_by_batch.begin();
         it != swapchain->present_semaphores_by_batch.end();) {
      if (it->first < finished) {
        screen->semaphores.insert(screen->semaphores.end(), it->second.begin(), it->second.end());
        it = swapchain->present_semaphores_by_batch.erase(it);
      } else {
        ++it;
      }
    }
    swapchain->recycled_up_to = std::max(swapchain->recycled_up_to, finished);
  }
  if (semaphores.empty()) return;
  uint32_t key = uint32_t(screen->batch_counter.load()) + 2;
  if (!key) key = 1;
  try {
    std::vector<VkSemaphore>& filed = swapchain->present_semaphores_by_batch[key];
    filed.insert(filed.end(), semaphores.begin(), semaphores.end());
  } catch (const std::bad_alloc&) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate arr!");
  }
}

// The fence that a present waits on where the device needs the frame finished first, made on first use. Without one
// the present waits on the frame's semaphores, as on every other device.
bool have_present_fence(zarn_screen* screen) {
  if (screen->present_fence) return true;
  const VkFenceCreateInfo info{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  const VkResult result = VK_CALL(screen->vk, vkCreateFence)(screen->dev, &info, nullptr, &screen->present_fence);
  if (result == VK_SUCCESS) return true;
  screen->present_fence = VK_NULL_HANDLE;  // tried again at the next present
  return false;
}

}  // namespace

void kopper_present(void* data, void* global, int thread_index) {
  const std::unique_ptr<kopper_present_job> job(static_cast<kopper_present_job*>(data));
  auto* screen = static_cast<zarn_screen*>(global);
  bool presented = true;
  const std::span<const VkSemaphore> semaphores(job->semaphores.data(), job->semaphore_count);
  {
    std::unique_lock lock(screen->queue_lock);
    // Nothing more reaches a device that runs no more of this process's work.
    if (screen->device_lost) presented = false;
    if (presented && screen->driver_workarounds.implicit_sync && !semaphores.empty() && have_present_fence(screen)) {
      VK_CALL(screen->vk, vkResetFences)(screen->dev, 1, &screen->present_fence);
      std::array<VkPipelineStageFlags, 2> stages;
      stages.fill(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
      const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                                .waitSemaphoreCount = uint32_t(semaphores.size()),
                                .pWaitSemaphores = semaphores.data(),
                                .pWaitDstStageMask = stages.data()};
      VkResult result = VK_CALL(screen->vk, vkQueueSubmit)(screen->queue, 1, &submit, screen->present_fence);
      if (result == VK_SUCCESS)
        result = VK_CALL(screen->vk, vkWaitForFences)(screen->dev, 1, &screen->present_fence, VK_TRUE, UINT64_MAX);
      if (result != VK_SUCCESS) {
        handle_device_lost(screen, result);
        presented = false;
      } else {
        job->info.waitSemaphoreCount = 0;
      }
    }
    if (presented) {
      VK_CALL(screen->vk, vkQueuePresentKHR)(screen->queue, &job->info);
      zarn_screen_debug_marker_end(screen, screen->frame_marker_open);
      screen->frame_marker_open = zarn_screen_debug_marker_begin(screen, "frame");
    }
  }
  // The engine may give the image back before the X server has read it, and FIFO waits for the window's retrace;
  // the next acquisition waits for this job.
  if (presented && job->x11) job->x11->wait(job->swapchain->create_info.presentMode == VK_PRESENT_MODE_FIFO_KHR);
  if (presented) {
    job->swapchain->last_presented_index = job->image_index;
    if (job->indefinite) job->swapchain->held_acquires--;
    if (job->result == VK_SUBOPTIMAL_KHR && job->res->obj->dt &&
        job->swapchain == job->res->obj->dt->current_swapchain.get())
      job->res->obj->new_dt = true;
    recycle_present_semaphores(screen, job->swapchain, semaphores);
  } else {
    for (VkSemaphore semaphore : semaphores) VK_CALL(screen->vk, vkDestroySemaphore)(screen->dev, semaphore, nullptr);
  }
  if (thread_index != -1) job->swapchain->queued_present_count--;
}

void kopper_schedule_present(zarn_screen* screen, zarn_resource* res, std::span<const pipe_box> boxes) {
  zarn_resource_object* obj = res->obj.get();
  kopper_surface_target* target = obj->dt.get();
  kopper_swapchain_state* swapchain = target->current_swapchain.get();
  if (obj->dt_index == zarn_no_dt_index) return;
  if (swapchain->last_presented_index != kopper_no_image) kopper_prune_old_swapchains(screen, target, false);
  auto job = std::unique_ptr<kopper_present_job>(new (std::nothrow) kopper_present_job);
  if (!job) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate cpi!");
    return;
  }
  job->swapchain = swapchain;
  job->res = res;
  kopper_image_slot& image = swapchain->images[obj->dt_index];
  if (obj->present_semaphore) job->semaphores[job->semaphore_count++] = obj->present_semaphore;
  obj->present_semaphore = VK_NULL_HANDLE;
  // An image presented without any batch having waited for it: the present waits on the acquire semaphore itself,
  // which leaves it unsignalled for the pool, where the next acquisition of the image would have dropped it signalled.
  if (image.acquire_semaphore && !image.acquire_consumed) {
    job->semaphores[job->semaphore_count++] = image.acquire_semaphore;
    image.acquire_semaphore = VK_NULL_HANDLE;
    image.acquire_consumed = true;
  }
  job->image_index = obj->dt_index;
  job->indefinite = obj->indefinite_acquire;
  job->x11 = target->x11.get();
  job->info = {.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
               .waitSemaphoreCount = job->semaphore_count,
               .pWaitSemaphores = job->semaphores.data(),
               .swapchainCount = 1,
               .pSwapchains = &swapchain->vk_swapchain,
               .pImageIndices = &job->image_index,
               .pResults = &job->result};
  // Damage of more rectangles than a present holds is taken as the whole image, which leaves none of it unshown.
  if (!boxes.empty() && boxes.size() <= max_present_rects && screen->info.have_KHR_incremental_present) {
    const VkExtent2D extent = extent_of(swapchain);
    uint32_t count = 0;
    for (const pipe_box& box : boxes) {
      if (const std::optional<VkRectLayerKHR> rect = present_rect(box, extent)) job->rects[count++] = *rect;
    }
    job->region = {.rectangleCount = count, .pRectangles = job->rects};
    job->regions = {.sType = VK_STRUCTURE_TYPE_PRESENT_REGIONS_KHR, .swapchainCount = 1, .pRegions = &job->region};
    job->info.pNext = &job->regions;
  }
  if (!target->ages_frozen) {
    for (uint32_t i = 0; i < swapchain->image_count; ++i)
      if (swapchain->images[i].age > 0) swapchain->images[i].age++;
    swapchain->images[obj->dt_index].age = 1;
  }
  if (target->present_on_flush_queue) {
    swapchain->queued_present_count++;
    job->queued_res.reset(res);
    screen->flush_queue.add_job(job.release(), &swapchain->last_present_fence, kopper_present);
  } else {
    wait_for_flush_queue(screen);
    kopper_present(job.release(), screen, -1);
  }
  obj->indefinite_acquire = false;
  res->damage = {};
  res->use_damage = false;
  image.consumer = nullptr;
  obj->dt_index = zarn_no_dt_index;
}

bool zarn_kopper_update_drawable_size(pipe_screen* pscreen, pipe_resource* pres, int* width, int* height) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  zarn_resource* res = zarn_resource_of(pres);
  kopper_surface_target* target = res->obj->dt.get();
  if (!target) return false;
  if (target->window_system == KOPPER_WAYLAND) {
    *width = int(res->width0);
    *height = int(res->height0);
    return true;
  }
  const VkResult result = VK_CALL(screen->vk_physical, vkGetPhysicalDeviceSurfaceCapabilitiesKHR)(
      screen->pdev, target->surface, &target->surface_caps);
  if (result != VK_SUCCESS) {
    handle_device_lost(screen, result);
    log_level(log_severity::error, "VORL", "zarn: failed to update swapchain capabilities: %s",
              vk_result_to_str(result));
    target->dead = true;
    return false;
  }
  const VkExtent2D extent = target->surface_caps.currentExtent;
  const bool undefined = extent.width == undefined_extent && extent.height == undefined_extent;
  *width = int(undefined ? res->width0 : extent.width);
  *height = int(undefined ? res->height0 : extent.height);
  return true;
}

bool zarn_screen_is_cpu_device(pipe_screen* screen) { return zarn_screen_of(screen)->is_cpu; }

bool zarn_kopper_swapchain_is_valid(pipe_resource* pres) {
  const kopper_surface_target* target = zarn_resource_of(pres)->obj->dt.get();
  return target && !target->dead;
}

bool zarn_kopper_set_swap_interval(pipe_screen* pscreen, pipe_resource* pres, int32_t interval) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  kopper_surface_target* target = zarn_resource_of(pres)->obj->dt.get();
  if (!target) return false;
  const std::optional<VkPresentModeKHR> mode = present_mode_for_interval(*target, interval);
  if (!mode || *mode == target->present_mode) return true;
  const VkPresentModeKHR old_mode = target->present_mode;
  target->present_mode = *mode;
  // Surfaces without a fixed extent keep the current swapchain's size.
  const VkExtent2D extent = target->surface_caps.currentExtent.width == undefined_extent
                                ? extent_of(target->current_swapchain.get())
                                : target->surface_caps.currentExtent;
  if (kopper_create_swapchain(screen, target, extent.width, extent.height) != VK_SUCCESS) {
    target->present_mode = old_mode;
    log_level(log_severity::error, "VORL", "zarn: failed to set swap interval!");
    return false;
  }
  // The resource's held image belonged to the old swapchain.
  zarn_resource_object* obj = zarn_resource_of(pres)->obj.get();
  obj->dt_index = obj->last_dt_index = zarn_no_dt_index;
  return true;
}

int32_t zarn_kopper_query_buffer_age(pipe_context* pipe, pipe_resource* pres) {
  zarn_context* ctx = pipe ? zarn_tc_context_unwrap(pipe) : nullptr;
  zarn_resource* res = zarn_resource_of(pres);
  if (const kopper_image_slot* image = held_image(res); image && image->acquire_consumed) return image->age;
  if (!kopper_check_swapchain_image(ctx, res, infinite_timeout)) return 0;
  const kopper_image_slot* image = held_image(res);
  return image ? image->age : 0;
}

void kopper_fit_depth_buffer(zarn_context* ctx) {
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  auto* wrapper = reinterpret_cast<zarn_ctx_surface*>(fb.zsbuf.get());
  if (!wrapper || !wrapper->surface) return;
  zarn_surface* surface = wrapper->surface.get();
  if (surface->base.width == fb.width && surface->base.height == fb.height) return;
  zarn_resource* res = zarn_resource_of(fb.zsbuf->texture.get());
  pipe_resource templ = *res;
  templ.width0 = fb.width;
  templ.height0 = fb.height;
  const auto made = ref<pipe_resource>::adopt(ctx->screen->resource_create(ctx->screen, templ));
  if (!made) return;
  zarn_resource* fresh = zarn_resource_of(made.get());
  // The batch keeps the old storage for what it has recorded; the depth texture takes the new one.
  zarn_batch_reference_resource(ctx, res);
  res->obj = fresh->obj;
  res->width0 = fb.width;
  res->height0 = fb.height;
  res->layout = fresh->layout.load();
  res->queue_family = fresh->queue_family;
  res->linear = fresh->linear;
  res->valid = false;
  // The surface views the new storage at the new size.
  surface->base.width = wrapper->base.width = fb.width;
  surface->base.height = wrapper->base.height = fb.height;
  zarn_rebind_surface(ctx, wrapper->surface);
}

bool kopper_flush_front_for_read(zarn_context* ctx, zarn_resource* res) {
  zarn_screen* screen = window_screen(res);
  zarn_resource_object* obj = res->obj.get();
  kopper_surface_target* target = obj->dt.get();
  if (obj->last_dt_index == zarn_no_dt_index) return true;
  if (res->layout != VK_IMAGE_LAYOUT_PRESENT_SRC_KHR) {
    screen->image_barrier(ctx, res, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    ctx->flush(ctx, nullptr, 0);
  }
  const VkSemaphore acquire = kopper_take_acquire_semaphore(screen, res);
  if (!obj->present_semaphore) obj->present_semaphore = zarn_create_semaphore(screen);
  wait_for_flush_queue(screen);
  {
    std::lock_guard lock(screen->queue_lock);
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                              .waitSemaphoreCount = acquire ? 1u : 0u,
                              .pWaitSemaphores = &acquire,
                              .pWaitDstStageMask = &stage,
                              .signalSemaphoreCount = 1,
                              .pSignalSemaphores = &obj->present_semaphore};
    const VkResult result = VK_CALL(screen->vk, vkQueueSubmit)(screen->queue, 1, &submit, VK_NULL_HANDLE);
    if (result != VK_SUCCESS) {
      handle_device_lost(screen, result);
      return false;
    }
  }
  kopper_schedule_present(screen, res, {});
  if (target->present_on_flush_queue) target->current_swapchain->last_present_fence.wait();
  VkResult result;
  {
    std::lock_guard lock(screen->queue_lock);
    result = VK_CALL(screen->vk, vkQueueWaitIdle)(screen->queue);
  }
  release_semaphore(screen, acquire, true);  // waited on, so unsignalled again
  // Without an image held there was nothing to present, and the semaphore was signalled for no one: the next read
  // would signal it again, and the window would leave it behind. The queue is idle, so it can go.
  if (obj->present_semaphore) {
    VK_CALL(screen->vk, vkDestroySemaphore)(screen->dev, obj->present_semaphore, nullptr);
    obj->present_semaphore = VK_NULL_HANDLE;
  }
  target->ages_frozen = false;
  handle_device_lost(screen, result);
  return result == VK_SUCCESS;
}

VkExtent2D kopper_image_extent(const zarn_resource* res) {
  const kopper_swapchain_state* swapchain = res->obj->dt ? res->obj->dt->current_swapchain.get() : nullptr;
  return swapchain ? extent_of(swapchain) : VkExtent2D{res->width0, res->height0};
}

void kopper_mark_copy_stale(zarn_resource* res) {
  if (kopper_image_slot* image = held_image(res)) image->copy_stale = true;
}

void kopper_refresh_front_copy(zarn_context* ctx, zarn_resource* res) {
  kopper_image_slot* image = held_image(res);
  if (!image || !image->copy_stale || !image->front_copy) return;
  const pipe_box whole{0, 0, 0, int(res->width0), int(res->height0), int(res->depth0)};
  ctx->resource_copy_region(ctx, image->front_copy.get(), 0, 0, 0, 0, res, 0, whole);
  image->copy_stale = false;
}

namespace {

// From the third front-buffer read of a window on, every image up to the first that has one gets a copy to read the
// front buffer from once it has been presented.
void make_front_copies(zarn_context* ctx, zarn_resource* res) {
  kopper_swapchain_state* swapchain = current(res);
  bool reached_end = true;
  for (kopper_image_slot& image : swapchain->images) {
    if (image.front_copy) {
      reached_end = false;
      break;
    }
    pipe_resource templ = *res;
    templ.bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW;
    zarn_screen* screen = window_screen(res);
    image.front_copy = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
    image.copy_stale = true;
  }
  if (reached_end) kopper_refresh_front_copy(ctx, res);
}

}  // namespace

bool kopper_reacquire_front(zarn_context* ctx, zarn_resource* res, zarn_resource** out) {
  zarn_screen* screen = window_screen(res);
  zarn_resource_object* obj = res->obj.get();
  kopper_surface_target* target = obj->dt.get();
  const kopper_swapchain_state* remembered = target->current_swapchain.get();
  const uint32_t last = obj->last_dt_index;
  if (++target->front_read_count > front_copy_reads) make_front_copies(ctx, res);
  *out = res;
  if (last == zarn_no_dt_index) {
    // A buffer of the window that neither holds an image nor has shown one has nothing to read.
    if (obj->dt_index == zarn_no_dt_index) *out = nullptr;
    return false;
  }
  if (const kopper_image_slot* held = held_image(res); held && held->age != 0) return false;
  const kopper_image_slot& wanted = target->current_swapchain->images[last];
  if (wanted.consumer) {
    *out = wanted.consumer;
    return false;
  }
  if (wanted.front_copy && !wanted.copy_stale) {
    *out = zarn_resource_of(wanted.front_copy.get());
    return false;
  }
  while (obj->dt_index != last) {
    target->ages_frozen = true;
    if (obj->dt_index != zarn_no_dt_index) {
      if (!kopper_flush_front_for_read(ctx, res)) break;
    } else if (target->present_on_flush_queue) {
      target->current_swapchain->last_present_fence.wait();
    }
    target->ages_frozen = true;
    if (kopper_acquire_image(screen, res, 0) != VK_SUCCESS) {
      kopper_swapchain_killed(ctx, res);
      *out = nullptr;
      target->ages_frozen = false;
      return false;
    }
  }
  if (target->current_swapchain.get() != remembered) follow_new_swapchain(ctx, res);
  record_batch_usage(ctx, res);
  return true;
}

void zarn_flush_frontbuffer(pipe_screen* pscreen, pipe_context* pipe, pipe_resource* pres, unsigned, unsigned, void*,
                            std::span<const pipe_box> damage) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  zarn_resource* res = zarn_resource_of(pres);
  zarn_resource_object* obj = res->obj.get();
  if (!obj->dt || !pipe) return;
  zarn_context* ctx = zarn_tc_context_unwrap(pipe);
  if (!ctx) return;
  if (obj->dt_index == zarn_no_dt_index && !kopper_check_swapchain_image(ctx, res, infinite_timeout)) return;
  if (!obj->dt) return;  // killed: nothing to present
  zarn_batch_reference_resource(ctx, res);
  ctx->needs_present = ref<pipe_resource>(res);
  zarn_batch_state* bs = ctx->bs;
  // The frame's batch waits for the image and tells the presentation engine that it is done.
  kopper_add_acquire_wait(screen, bs, res);
  kopper_refresh_front_copy(ctx, res);
  if (res->layout != VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)
    screen->image_barrier(ctx, res, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  bs->present_semaphore = kopper_create_present_semaphore(screen, res);
  bs->has_work = true;
  zarn_flush_batch(ctx, true);
  if (screen->submit_thread) bs->flush_completed.wait();
  // The swap's own rectangles, in GL's bottom-left origin, say what changed; the damage region of the frame (image
  // origin, top left) only bounded its rendering and ends with it.
  res->damage = {};
  res->use_damage = false;
  kopper_schedule_present(screen, res, damage);
}

}  // namespace brelind
