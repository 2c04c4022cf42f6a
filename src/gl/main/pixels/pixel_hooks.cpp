#include "gl/pixels/pixel_hooks.h"

#include "gl/main/buffers/storage.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/records/framebuffers/renderbuffer.h"

namespace brelind {

constinit const pixel_hooks installed_pixel_hooks = {
    .map_buffer_range_driver = map_buffer_range_driver,
    .unmap_buffer_driver = unmap_buffer_driver,
    .map_renderbuffer = map_renderbuffer,
    .unmap_renderbuffer = unmap_renderbuffer,
};

}  // namespace brelind
