// The state tracker as the window-system frontend sees it: contexts, the drawables that they render to, and images.
// The frontend derives its screens and drawables from the two classes here, and includes nothing else of GL.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <unordered_set>

#include "khronos/gl.h"
#include "pipe/interface/frontend_options.h"
#include "pipe/interface/resource.h"
#include "util/function_ref.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

class cso_binding_context;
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

enum class st_profile { compatibility, gles1, gles2, core };

struct st_context_attribs {
  st_profile profile = st_profile::compatibility;
  unsigned major = 1, minor = 0;
  bool debug = false;
  bool forward_compatible = false;
  bool no_error = false;
  bool flush_on_release = true;
  bool revalidate_on_viewport = false;  // the drawables announce no size changes: ask for them at glViewport
  uint32_t driver_flags = 0;            // pipe_context_flags
  st_visual visual;                     // without a colour format, the context has no config
};

enum class st_context_error { none, no_memory, bad_version };

// The highest version, as 10 * major + minor, or 0. VORL_GL_VERSION_OVERRIDE and its ES twin are applied.
unsigned st_query_max_version(frontend_screen& screen, st_profile profile);

// `frontend_context` is kept for st_frontend_context. Null on failure.
st_context* st_api_create_context(frontend_screen& screen, const st_context_attribs& attribs, st_context* shared,
                                  void* frontend_context, st_context_error& error);
// Also destroys its GL and driver contexts. The thread's current context stays current, unless it is this one.
void st_api_destroy_context(st_context* st);

// A null context makes nothing current; null drawables leave the context without a default framebuffer.
bool st_make_current_drawables(st_context* st, frontend_drawable* draw, frontend_drawable* read);
st_context* st_api_get_current();
void* st_frontend_context(const st_context& st);
pipe_context* st_pipe_context(const st_context& st);

// Each context drops its framebuffer for the drawable when it is next made current.
void st_api_destroy_drawable(frontend_drawable& drawable);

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

// The context through which the frontend's own drawing binds its state.
cso_binding_context& st_context_cso(st_context& st);
// What the frontend changed behind the state tracker, which sets it again before the next draw. The first four are
// the cso_disturbed_bindings of the frontend's own drawing.
enum st_invalidate_flags : uint32_t {
  ST_INVALIDATE_FS_SAMPLER_VIEWS = 1u << 0,
  ST_INVALIDATE_FS_CONSTANTS = 1u << 1,
  ST_INVALIDATE_VS_CONSTANTS = 1u << 2,
  ST_INVALIDATE_VERTEX_BUFFERS = 1u << 3,
  ST_INVALIDATE_FB_STATE = 1u << 4,
};
void st_context_invalidate_state(st_context& st, uint32_t flags);

// Makes `texture`, read as `format`, level 0 of the texture that is bound to `target`.
bool st_context_teximage(st_context& st, GLenum target, pipe_resource* texture, pipe_format format);

// The storage of GL objects, for sharing as images. `layer` is the face of a cube map or the slice of a 3-D texture.
enum class st_export_error { none, bad_object, bad_level_or_layer };
st_export_error st_export_renderbuffer(st_context& st, GLuint name, st_egl_image& image);
st_export_error st_export_texture(st_context& st, GLenum target, GLuint name, int level, int layer,
                                  st_egl_image& image);

}  // namespace brelind
