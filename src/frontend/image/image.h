// The frontend's image: one level and layer of a driver resource, as a client passes it around.
#pragma once

#include <memory>

#include "brelind/image.h"
#include "frontend/image/formats.h"
#include "frontend/screen.h"
#include "util/os/os_file.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct dri_image {
  dri_screen& screen;
  void* loader_private;

  ref<pipe_resource> resource;  // Of the first plane; the others follow through `next`.
  unsigned level = 0, layer = 0;
  unsigned plane = 0;
  pipe_format format = PIPE_FORMAT_NONE;  // None for an image of several planes.
  uint32_t fourcc = 0;                    // 0 when it was not given one.
  dri_image_components components = DRI_IMAGE_COMPONENTS_NONE;
  GLenum internal_format = GL_NONE;  // Of the texture or renderbuffer that it came from.
  unsigned use = 0;                  // dri_image_use bits.
  unique_fd in_fence;                // A sync file that its next use waits for.
  // Of an image of a GL texture or renderbuffer: the texture lock of the share group that made it, whose commands
  // change and read the storage under it. The driver may move the storage as it exports a handle, which it does
  // under this lock.
  std::shared_ptr<simple_mutex> gl_images_lock;

  bool imported_dma_buf = false;
  unsigned yuv_color_space = 0, sample_range = 0;

  st_egl_image describe_for_gl() const;
  // A parameter of its plane, when the driver can tell.
  std::optional<uint64_t> parameter(pipe_resource_param parameter) const;
  uint32_t handle_usage() const;
};

uint32_t bind_flags_for_use(unsigned use);
// Makes the context's next commands wait for the image's in-fence, which is then consumed.
void dri_image_take_in_fence(pipe_context* pipe, dri_image& image);

// Of sampling and rendering, the bindings that the driver allows the format.
uint32_t supported_image_bindings(const dri_screen& screen, pipe_format format);
// Whether the driver can sample a YUV format's planes, together or one by one.
bool can_sample_planes(const dri_screen& screen, const image_format& row);
// How many buffers an import with this modifier takes; 0 when it is not possible.
unsigned modifier_plane_count(const dri_screen& screen, uint32_t fourcc, uint64_t modifier);

}  // namespace brelind
