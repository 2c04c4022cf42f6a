// A rectangle of a renderbuffer, mapped for as long as the object lives.
// Its rows run from the bottom up, whichever way the framebuffer stores them.
#pragma once

#include "gl/pixels/client_image.h"
#include "gl/pixels/clipping.h"
#include "gl/pixels/pixel_hooks.h"
#include "gl/records/framebuffers/framebuffer.h"

namespace brelind {

class mapped_renderbuffer_rect : public pixel_rows {
 public:
  // Without a renderbuffer it is empty, as it is after a failure.
  mapped_renderbuffer_rect(gl_context& ctx, const gl_framebuffer& framebuffer, gl_renderbuffer* renderbuffer,
                           const pixel_rect& rect, GLbitfield access)
      : ctx_(ctx), renderbuffer_(renderbuffer) {
    if (!renderbuffer) return;
    const auto mapping = installed_pixel_hooks.map_renderbuffer(ctx, *renderbuffer, rect.x, rect.y, rect.width,
                                                                rect.height, access, framebuffer.flip_y);
    data = mapping.data;
    stride = mapping.stride;
  }
  mapped_renderbuffer_rect(const mapped_renderbuffer_rect&) = delete;
  ~mapped_renderbuffer_rect() {
    if (data) installed_pixel_hooks.unmap_renderbuffer(ctx_, *renderbuffer_);
  }

 private:
  gl_context& ctx_;
  gl_renderbuffer* renderbuffer_;
};

}  // namespace brelind
