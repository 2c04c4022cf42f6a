// The calls that the pixel library makes into the GL commands of gl/main, which lie above it: mapping a pixel buffer or
// a renderbuffer as the commands do (a buffer's mapping takes the driver's options). gl/main defines the table; the
// library brings the derived state up to date through gl/records/context/command_hooks.h.
#pragma once

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/framebuffers/renderbuffer.h"

namespace brelind {

struct gl_context;

struct pixel_hooks {
  // Maps the range into the slot; null on failure, and for a buffer without a store.
  void* (*map_buffer_range_driver)(gl_context& ctx, GLintptr offset, GLsizeiptr length, GLbitfield access,
                                   gl_buffer_object& buffer, buffer_map_slot slot);
  // Passes over a slot that is not mapped.
  void (*unmap_buffer_driver)(gl_context& ctx, gl_buffer_object& buffer, buffer_map_slot slot);

  // `access` is GL_MAP_*_BIT. With `flip_y`, rows are counted from the other end; null data on failure.
  mapped_renderbuffer (*map_renderbuffer)(gl_context& ctx, gl_renderbuffer& renderbuffer, unsigned x, unsigned y,
                                          unsigned width, unsigned height, GLbitfield access, bool flip_y);
  void (*unmap_renderbuffer)(gl_context& ctx, gl_renderbuffer& renderbuffer);
};

extern const pixel_hooks installed_pixel_hooks;

}  // namespace brelind
