/*
 * Creates, maps and destroys textures and buffers, whose storage is either one zeroed heap block
 * with all levels in it or an image that the window system provides. Unless told not to
 * synchronise, mapping first flushes rendering that the context still caches for the resource, so
 * that the pointer shows it. Unmapping after a write moves the version number on. In both kinds of
 * storage, the level table filled at creation turns a texel's position into an address.
 */
#include "drivers/spanpipe/resource.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "drivers/spanpipe/context.h"
#include "pipe/auxiliary/default_operations.h"
#include "pipe/auxiliary/state_records.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr size_t max_resource_size = 1 << 30;
constexpr uint32_t row_alignment = 64;
// Generated vertex code reads whole vectors, which may reach beyond the last element.
constexpr size_t tail_padding = 64;
constexpr uint32_t window_system_bindings = PIPE_BIND_DISPLAY_TARGET | PIPE_BIND_SCANOUT | PIPE_BIND_SHARED;

soft_winsys& winsys_of(pipe_screen* screen) { return *static_cast<spanpipe_screen*>(screen)->winsys; }

// Null where there is no memory for the record, which is then told as for the storage: by returning no resource.
std::unique_ptr<spanpipe_resource> from_template(pipe_screen* screen, const pipe_resource& templ) {
  std::unique_ptr<spanpipe_resource> resource(new (std::nothrow) spanpipe_resource(templ));
  if (!resource) return nullptr;
  resource->reference.reset();
  resource->screen = screen;
  resource->next = nullptr;
  return resource;
}

// The size of all levels, unless that is beyond the limit.
std::optional<size_t> lay_out(spanpipe_resource& resource) {
  // The level count is checked first because the loop writes to a fixed table of 15 entries, so 14
  // is the highest last level.
  if (resource.last_level >= SPANPIPE_MAX_LEVELS || resource.width0 > max_resource_size ||
      util_texture_is_empty(resource))
    return std::nullopt;
  size_t size = 0;
  for (unsigned level = 0; level <= resource.last_level; ++level) {
    // For a 4 by 4 image of 4-byte texels with three levels, the strides are 16, 8 and 4, the
    // offsets 0, 64 and 80, and the total 84.
    const pipe_box box = util_level_box(resource, level);
    const size_t stride = format_stride(resource.format, box.width);
    const size_t image_stride = format_2d_size(resource.format, stride, box.height);
    resource.levels[level] = {size, uint32_t(stride), uint32_t(image_stride)};
    size += image_stride * box.depth;
    // A level whose stride does not fit 32 bits exceeds the limit by itself, so its cut value is
    // never used.
    if (size > max_resource_size) return std::nullopt;
  }
  return size;
}

pipe_resource* over_display_target(std::unique_ptr<spanpipe_resource> resource,
                                   std::unique_ptr<display_target> target) {
  // Both owners are taken by value, so when one is null the other is freed on return.
  if (!resource || !target) return nullptr;
  resource->levels[0] = {0, target->stride(),
                         uint32_t(format_2d_size(resource->format, target->stride(), resource->height0))};
  resource->target_on_display = std::move(target);
  return resource.release();
}

pipe_resource* create_resource(pipe_screen* screen, const pipe_resource& templ, const void* front_drawable) {
  if (util_texture_is_empty(templ)) return nullptr;
  auto resource = from_template(screen, templ);
  if (!resource) return nullptr;
  if (templ.bind & window_system_bindings)
    return over_display_target(
        std::move(resource),
        winsys_of(screen).create_target(templ.format, templ.width0, templ.height0, row_alignment, front_drawable));
  // Without a layout, or when calloc fails, data stays null and the record is freed on the way
  // out.
  if (const std::optional<size_t> size = lay_out(*resource))
    resource->data.reset(static_cast<std::byte*>(std::calloc(*size + tail_padding, 1)));
  return resource->data ? resource.release() : nullptr;
}

void* map(pipe_context* pipe, pipe_resource* base, unsigned level, uint32_t usage, const pipe_box& box,
          pipe_transfer** transfer) {
  spanpipe_context& context = spanpipe_context_of(pipe);
  spanpipe_resource& resource = spanpipe_resource_of(base);
  // Rendering may still sit in the tile cache. A caller that refuses to block gets null instead of
  // waiting for the flush.
  if (!(usage & PIPE_MAP_UNSYNCHRONIZED) && context.has_cached_rendering_to(resource)) {
    if (usage & PIPE_MAP_DONTBLOCK) return nullptr;
    context.flush_rendering();
  }

  const spanpipe_resource::level_layout& layout = resource.levels[level];
  // The record holds a reference that keeps the resource alive while mapped. If mapping fails it
  // is dropped again, and *transfer is left untouched.
  auto record =
      std::make_unique<pipe_transfer>(pipe_transfer{ref(base), usage, level, box, layout.stride, layout.image_stride});
  void* start =
      resource.target_on_display ? resource.target_on_display->map(usage & PIPE_MAP_READ_WRITE) : resource.data.get();
  if (!start) return nullptr;
  *transfer = record.release();
  return static_cast<std::byte*>(start) + resource.offset_of(level, box.x, box.y, box.z);
}

void unmap(pipe_context*, pipe_transfer* mapping) {
  // Taking ownership here frees the record, and with it the reference, only after the last use of
  // the resource below.
  const std::unique_ptr<pipe_transfer> transfer(mapping);
  spanpipe_resource& resource = spanpipe_resource_of(transfer->resource.get());
  if (resource.target_on_display) resource.target_on_display->unmap();
  if (transfer->usage & PIPE_MAP_WRITE) ++resource.version;
}

}  // namespace

size_t spanpipe_resource::offset_of(unsigned level, unsigned x, unsigned y, unsigned layer) const {
  // Coordinates are in texels but rows and columns are stored as blocks: with 4 by 4 blocks of 8
  // bytes and a stride of 64, texel (8, 4) lies 64 + 16 = 80 bytes into its image.
  const format_description& blocks = pixel_format_description(format);
  return levels[level].offset + size_t{layer} * levels[level].image_stride +
         size_t{y / blocks.block_height} * levels[level].stride + size_t{x / blocks.block_width} * blocks.block_bytes();
}

std::span<std::byte> spanpipe_buffer_range(pipe_resource* buffer, uint32_t offset, uint32_t size) {
  // An offset at or past the end gives an empty range, which also keeps the subtraction from
  // wrapping. In a buffer of 100 bytes, offset 80 and size 64 give 20 bytes.
  if (!buffer || offset >= buffer->width0) return {};
  return {spanpipe_resource_of(buffer).data.get() + offset, std::min(size, buffer->width0 - offset)};
}

void spanpipe_install_resource_operations(pipe_screen& screen) {
  screen.resource_create_front = create_resource;
  screen.resource_create = [](pipe_screen* screen, const pipe_resource& templ) {
    return create_resource(screen, templ, nullptr);
  };
  screen.can_create_resource = [](pipe_screen*, const pipe_resource& templ) {
    spanpipe_resource trial(templ);
    return lay_out(trial).has_value();
  };
  screen.resource_from_handle = [](pipe_screen* screen, const pipe_resource& templ, const winsys_handle& handle,
                                   uint32_t) {
    return over_display_target(from_template(screen, templ), winsys_of(screen).import_target(templ, handle));
  };
  screen.resource_get_handle = [](pipe_screen*, pipe_context*, pipe_resource* resource, winsys_handle* handle,
                                  uint32_t) {
    display_target* target = spanpipe_resource_of(resource).target_on_display.get();
    return target && target->get_handle(*handle);
  };
  screen.resource_destroy = [](pipe_screen*, pipe_resource* resource) {
    std::unique_ptr<spanpipe_resource>(&spanpipe_resource_of(resource)).reset();
  };
  screen.flush_frontbuffer = [](pipe_screen*, pipe_context* pipe, pipe_resource* resource, unsigned, unsigned,
                                void* drawable, std::span<const pipe_box> damage) {
    // Cached tiles must reach the target before it is shown.
    if (pipe) spanpipe_context_of(pipe).flush_rendering();
    if (display_target* target = spanpipe_resource_of(resource).target_on_display.get())
      target->display(drawable, damage);
  };
}

void spanpipe_install_resource_operations(pipe_context& pipe) { default_install_transfer_operations(pipe, map, unmap); }

}  // namespace brelind
