// The calls that the pixel library makes into the GL commands of gl/main, which lie above it: bringing the derived
// state up to date before the CPU reads a framebuffer, and mapping a pixel buffer as the buffer commands do, with the
// driver's options. gl/main defines the table.
#pragma once

#include "gl/records/buffers/buffer_object.h"

namespace brelind {

struct gl_context;

struct pixel_hooks {
  // Recomputes the derived state, and leaves `ctx.new_state` at 0.
  void (*update_state)(gl_context& ctx);

  // Maps the range into the slot; null on failure, and for a buffer without a store.
  void* (*map_buffer_range_driver)(gl_context& ctx, GLintptr offset, GLsizeiptr length, GLbitfield access,
                                   gl_buffer_object& buffer, buffer_map_slot slot);
  // Passes over a slot that is not mapped.
  void (*unmap_buffer_driver)(gl_context& ctx, gl_buffer_object& buffer, buffer_map_slot slot);
};

extern const pixel_hooks installed_pixel_hooks;

}  // namespace brelind
