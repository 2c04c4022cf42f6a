// The calls that the pixel library makes into the GL commands of gl/main, which lie above it: bringing the derived
// state up to date before the CPU reads a framebuffer. gl/main defines the table.
#pragma once

namespace brelind {

struct gl_context;

struct pixel_hooks {
  // Recomputes the derived state, and leaves `ctx.new_state` at 0.
  void (*update_state)(gl_context& ctx);
};

extern const pixel_hooks installed_pixel_hooks;

}  // namespace brelind
