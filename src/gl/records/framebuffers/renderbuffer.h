// Renderbuffers: images that are only rendered to. One also stands for each texture image that is attached to a
// framebuffer, and for each buffer of a window. They are made with make_ref.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "khronos/gl.h"
#include "pipe/interface/resource.h"

namespace brelind {

struct gl_context;
struct gl_texture_image;

inline constexpr GLuint TEXTURE_WRAPPER_NAME = ~0u;

// The part of a texture that is attached, apart from the level.
struct attached_layers {
  bool operator==(const attached_layers&) const = default;

  unsigned cube_face = 0;
  unsigned layer = 0;  // or the slice, or the first view
  bool layered = false;
  unsigned num_samples = 0;  // of GL_EXT_multisampled_render_to_texture
  unsigned num_views = 0;
};

struct gl_renderbuffer : ref_counted<gl_renderbuffer> {
  explicit gl_renderbuffer(GLuint name = 0) : name(name) {}
  ~gl_renderbuffer();

  GLuint name;  // 0 in a window-system framebuffer
  std::string label;
  unsigned width = 0, height = 0, depth = 0;
  uint8_t num_samples = 0, num_storage_samples = 0;
  GLenum16 internal_format = GL_RGBA, base_format = GL_NONE;
  pipe_format format = PIPE_FORMAT_NONE;
  std::atomic<bool> attached_anytime = false;
  bool defined = false;  // it has been drawn to
  bool use_readpix_cache = false;
  bool shares_egl_image = false;

  ref<pipe_resource> texture;
  // The context that made one of the last two destroys it before it goes: see release_surfaces_made_by.
  pipe_surface* surface = nullptr;  // the one of these that is in use
  ref<pipe_surface> surface_linear;
  ref<pipe_surface> surface_srgb;
  pipe_transfer* transfer = nullptr;  // while mapped

  bool software = false;  // an accumulation buffer, kept in `data`
  std::unique_ptr<std::byte[]> data;

  // Of a texture wrapper.
  gl_texture_image* tex_image = nullptr;
  bool is_rtt = false;  // being rendered to
  attached_layers rtt;
};

// Null for 0, for a free name and for one that has only been generated.
ref<gl_renderbuffer> lookup_renderbuffer(gl_context& ctx, GLuint name);

struct mapped_renderbuffer {
  uint8_t* data = nullptr;  // the first pixel of row y; null on failure
  ptrdiff_t stride = 0;
};

}  // namespace brelind
