// VDPAU interop: video and output surfaces registered against texture objects, which become immutable single-level
// textures, and mapped and unmapped around their use. The surfaces' pixels are not imported: a mapped texture's
// level-0 image has no storage.
#pragma once

#include <array>
#include <memory>
#include <unordered_map>

#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;
struct gl_texture_object;

struct vdpau_surface {
  static constexpr unsigned video_textures = 4, output_textures = 1;

  unsigned texture_count() const { return output ? output_textures : video_textures; }

  GLenum target = GL_TEXTURE_2D;  // or GL_TEXTURE_RECTANGLE
  std::array<ref<gl_texture_object>, video_textures> textures;
  GLenum access = GL_READ_WRITE;
  GLenum state = GL_SURFACE_REGISTERED_NV;
  bool output = false;
  const void* vdp_surface = nullptr;  // the application's handle, never dereferenced
};

// Made by glVDPAUInitNV, dropped by glVDPAUFiniNV.
struct vdpau_state {
  const void* device = nullptr;            // the application's, never dereferenced
  const void* get_proc_address = nullptr;  // the application's, never called
  // By the handle given to the application, the record's address.
  std::unordered_map<GLvdpauSurfaceNV, std::unique_ptr<vdpau_surface>> surfaces;
};

}  // namespace brelind
