// GL_ARB_bindless_texture. Handles belong to the share group and last as long as their texture and sampler do;
// each context decides for itself which are resident.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "gl/records/textures/texture_state.h"
#include "khronos/gl.h"

namespace brelind {

struct texture_handle_object {
  GLuint64 handle;
  gl_texture_object* texture;
  gl_sampler_object* sampler;  // null: the texture's own parameters
};

struct image_handle_object {
  GLuint64 handle;
  gl_texture_object* texture;
  GLint level;
  bool layered;
  GLint layer;
  GLenum format;
};

struct shared_handles {
  // Also guards the lists in textures and samplers. Ending a residency can destroy a texture, which locks it again.
  std::recursive_mutex mutex;
  std::unordered_map<GLuint64, texture_handle_object> textures;
  std::unordered_map<GLuint64, image_handle_object> images;
};

// A resident handle keeps its objects alive.
struct resident_handles {
  struct residency {
    ref<gl_texture_object> texture;
    ref<gl_sampler_object> sampler;
  };
  std::unordered_map<GLuint64, residency> textures, images;
};

}  // namespace brelind
