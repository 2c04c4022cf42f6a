// The window system's screens, drawables and images as the state tracker sees them, and what the frontend asks of
// a context that is not about making it: flushes, and the storage that it shares with the window system.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>

#include "khronos/gl.h"
#include "pipe/interface/frontend_options.h"
#include "pipe/interface/resource.h"
#include "util/function_ref.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct fence_handle;
struct st_context;

enum st_attachment : uint8_t {
  ST_ATTACHMENT_FRONT_LEFT,
  ST_ATTACHMENT_BACK_LEFT,
  ST_ATTACHMENT_FRONT_RIGHT,
  ST_ATTACHMENT_BACK_RIGHT,
  ST_ATTACHMENT_DEPTH_STENCIL,
  ST_ATTACHMENT_ACCUM,
  ST_ATTACHMENT_COUNT,
};

struct st_visual {
  uint32_t buffer_mask = 0;  // bit n for attachment n
  pipe_format color_format = PIPE_FORMAT_NONE;
  pipe_format depth_stencil_format = PIPE_FORMAT_NONE;
  pipe_format accum_format = PIPE_FORMAT_NONE;
  unsigned samples = 0;
};

// One level and layer of a resource that is shared through an EGLImage.
struct st_egl_image {
  ref<pipe_resource> texture;
  pipe_format format = PIPE_FORMAT_NONE;
  unsigned level = 0, layer = 0;
  GLenum internal_format = GL_NONE;
  unsigned yuv_color_space = 0, yuv_range = 0;  // the values of EGL_EXT_image_dma_buf_import
  bool imported_dma_buf = false;
  // Of a GL object's storage: the share group's texture lock, under which its commands change and read the storage.
  std::shared_ptr<simple_mutex> images_lock;
};

class frontend_screen {
 public:
  virtual bool validate_egl_image(void* handle) = 0;
  virtual bool get_egl_image(void* handle, st_egl_image& image) = 0;
  // Called on a context's GL thread as it starts, with the context's `frontend_context`, before its first command.
  virtual void set_background_context(void* /*frontend_context*/) {}

  pipe_screen* screen = nullptr;
  frontend_options options;

  // The state tracker's: the identifiers of the drawables that have been bound and still exist.
  simple_mutex drawables_mutex;
  std::unordered_set<uint32_t> drawables;

 protected:
  ~frontend_screen() = default;
};

// The buffers of a drawable, by attachment.
struct st_drawable_textures {
  ref<pipe_resource> attachments[ST_ATTACHMENT_COUNT];
  ref<pipe_resource> resolve;  // of a multisampled drawable: the single-sampled colour buffer
};

class frontend_drawable {
 public:
  // Makes sure that the attachments have textures of the drawable's present size, and hands those out.
  virtual bool validate(st_context& st, std::span<const st_attachment> attachments, st_drawable_textures& textures) = 0;
  // Presents what has been drawn into the attachment.
  virtual bool flush_front(st_context& st, st_attachment attachment) = 0;
  // Called when the context has finished, while the drawable is its draw framebuffer. Most drawables do nothing.
  virtual void flush_swapbuffers(st_context& /*st*/) {}

  std::atomic<uint32_t> stamp = 1;  // moves whenever the buffers may have changed
  uint32_t id = 0;                  // unique in the process
  frontend_screen* screen = nullptr;
  st_visual visual;

 protected:
  ~frontend_drawable() = default;
};

enum st_flush_flags : uint32_t {
  ST_FLUSH_FRONT = 1u << 0,  // then present the front buffer, if it has been drawn to
  ST_FLUSH_END_OF_FRAME = 1u << 1,
  ST_FLUSH_WAIT = 1u << 2,
  ST_FLUSH_FENCE_FD = 1u << 3,
};

// `before_flush` runs once all pending drawing has reached the driver. `fence` may be null, and is left alone with
// ST_FLUSH_WAIT, whose fence is waited for and released here.
void st_context_flush(
    st_context& st, uint32_t flags, fence_handle** fence = nullptr, function_ref<void()> before_flush = [] {});

// Makes `texture`, read as `format`, level 0 of the texture that is bound to `target`.
bool st_context_teximage(st_context& st, GLenum target, pipe_resource* texture, pipe_format format);

// The storage of GL objects, for sharing as images. `layer` is the face of a cube map or the slice of a 3-D texture.
enum class st_export_error { none, bad_object, bad_level_or_layer };
st_export_error st_export_renderbuffer(st_context& st, GLuint name, st_egl_image& image);
st_export_error st_export_texture(st_context& st, GLenum target, GLuint name, int level, int layer,
                                  st_egl_image& image);

}  // namespace brelind
