// What shaders read resources through: sampler views, the buffer views that texel buffers share per buffer, sampler
// states, the image views of shader-image bindings, and stream-output targets. Views are made once, at creation
// or binding, and every descriptor written for them reuses their Vulkan objects.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/zarn/shader/shader_key.h"
#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/interface/resource.h"
#include "pipe/interface/state.h"
#include "util/memory/ref.h"

namespace brelind {

struct zarn_context;
struct zarn_resource;
struct zarn_screen;
struct zarn_surface;
void ref_acquire(const zarn_surface* surface);
void ref_release(const zarn_surface* surface);

// A VkBufferView shared by every holder of the same create info on one buffer, through the buffer's cache. The
// last reference takes it out of the cache and retires the view to the resource object.
struct zarn_buffer_view {
  reference_count reference;
  ref<pipe_resource> pres;
  VkBufferViewCreateInfo bvci{};  // the cache key, from flags to range
  VkBufferView buffer_view = VK_NULL_HANDLE;
  uint32_t hash = 0;
};

struct zarn_sampler_view {
  pipe_sampler_view base;
  ref<zarn_surface> image_view;       // an image's main view
  ref<zarn_buffer_view> buffer_view;  // a buffer's, outside descriptor-buffer mode
  uint32_t tbo_size = 0;              // a buffer's clamped size in bytes, in descriptor-buffer mode
  ref<zarn_surface> cube_array;       // a cube viewed as a 2D array, without non-seamless cube maps
  ref<zarn_surface> zs_view;          // all four components read R; the swizzle is applied in the shader
  zarn_zs_swizzle swizzle{};          // per channel: the view's constant swizzle (0, 1 or none), else 0
};

inline zarn_sampler_view* zarn_sampler_view_of(pipe_sampler_view* view) {
  return reinterpret_cast<zarn_sampler_view*>(view);
}

struct zarn_sampler_state {
  VkSampler sampler = VK_NULL_HANDLE;
  VkSampler sampler_clamped = VK_NULL_HANDLE;  // the border colour clamped for depth emulated in 32-bit float
  bool emulate_nonseamless = false;            // non-seamless cube filtering without the extension
  // GL magnifies up to a level of detail of 0.5 with these filters, Vulkan only up to 0: the shader makes up the
  // difference (set only where the lookup's own level of detail decides it: no sampler bias, and clamps around it).
  bool magnifies_to_half_lod = false;
};

// A shader-image binding: the frontend's view and the Vulkan view made for it.
struct zarn_image_view {
  pipe_image_view base{};
  ref<zarn_surface> surface;          // an image's
  ref<zarn_surface> declared;         // an image's in the format that the bound shader declares, where not the unit's
  ref<zarn_buffer_view> buffer_view;  // a buffer's, outside descriptor-buffer mode
  ref<pipe_resource> buffer;          // a buffer, in descriptor-buffer mode, where no view holds it
};

struct zarn_so_target {
  stream_output_target base;
  ref<pipe_resource> counter_buffer;  // 4 bytes: where writing resumes
  bool counter_buffer_valid = false;
};

inline zarn_so_target* zarn_so_target_of(stream_output_target* target) {
  return reinterpret_cast<zarn_so_target*>(target);
}
// A target counts in its interface record.
inline void ref_acquire(zarn_so_target* target) { ref_acquire(&target->base); }
inline void ref_release(zarn_so_target* target) { ref_release(&target->base); }

// Sampler views.
pipe_sampler_view* zarn_create_sampler_view(pipe_context* pctx, pipe_resource* pres, const pipe_sampler_view& templ);
void zarn_sampler_view_destroy(pipe_context* pctx, pipe_sampler_view* view);

// Buffer views: the view for the create info, from the buffer's cache or new; none on failure.
ref<zarn_buffer_view> zarn_buffer_view_get(zarn_context* ctx, zarn_resource* res, const VkBufferViewCreateInfo& bvci);
void ref_acquire(const zarn_buffer_view* view);
void ref_release(const zarn_buffer_view* view);
// The create info of a texel-buffer view of the range, clamped to the device's texel limit.
VkBufferViewCreateInfo zarn_buffer_view_info(zarn_screen* screen, zarn_resource* res, pipe_format format,
                                             uint32_t offset, uint32_t range);
// The view of a shader-image binding of a buffer; grows the buffer's valid range over it.
ref<zarn_buffer_view> zarn_image_buffer_view(zarn_context* ctx, const pipe_image_view& view);
// Points the slot at the same view on the buffer's current storage; it keeps its view when the storage is unchanged.
void zarn_rebind_buffer_view(zarn_context* ctx, ref<zarn_buffer_view>& view);

// The image surface of a shader-image binding, or none; with apply_clears, pending clears of an attachment that is
// also a feedback loop are carried out first.
ref<zarn_surface> zarn_create_image_surface(zarn_context* ctx, const pipe_image_view& view, bool apply_clears);

// Whether a storage view of the format, a texel buffer's or an image's of that tiling, may be stored to and loaded
// from through an image declared without a format.
struct zarn_formatless_storage {
  bool stores = false;
  bool loads = false;
};
zarn_formatless_storage zarn_formatless_storage_of(zarn_screen* screen, pipe_format format, bool buffer, bool linear);

// Whether every format that image units take allows what the device's features allow of images declared without a
// format: then shaders need no declared format for any view.
bool zarn_formatless_storage_everywhere(zarn_screen* screen);

// Sets the key's masks and format of one image unit from the view bound there (empty: nothing to declare): the unit
// is named where the view's format lacks the feature of being stored to, or loaded from, through an image declared
// without a format, with the pipe format of the view's Vulkan format.
void zarn_image_formats_key_set(zarn_screen* screen, zarn_image_formats_key& key, unsigned unit,
                                const pipe_image_view& view);

// Sampler states.
sampler_handle zarn_create_sampler_state(pipe_context* pctx, const pipe_sampler_state& state);
void zarn_delete_sampler_state(pipe_context* pctx, sampler_handle state);

// Stream-output targets.
stream_output_target* zarn_create_stream_output_target(pipe_context* pctx, pipe_resource* pres, uint32_t offset,
                                                       uint32_t size);
void zarn_stream_output_target_destroy(pipe_context* pctx, stream_output_target* target);
// The bytes that captures have written to the target, read back from its counter once they are done; 0 before the
// first capture.
uint32_t zarn_stream_output_target_offset(pipe_context* pctx, stream_output_target* target);

}  // namespace brelind
