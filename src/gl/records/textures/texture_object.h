// Texture objects: parameters, images and completeness, and what the state tracker keeps for each.
// They belong to a share group, and are held through ref<gl_texture_object>.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/textures/sampler_object.h"
#include "gl/records/textures/sampler_view_list.h"
#include "gl/records/textures/texture_image.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct image_handle_object;

// As gl_texture_object::buffer_size: all of the buffer, however large it becomes.
inline constexpr GLsizeiptr WHOLE_BUFFER = -1;

enum class yuv_color_space : uint8_t { bt601, bt709, bt2020 };

// The parameters that glPushAttrib saves, beside those of the sampler.
struct texture_attrib {
  float priority = 1;
  GLint base_level = 0, max_level = 1000;
  swizzle4 swizzle = identity_swizzle;
  GLenum16 depth_mode = GL_LUMINANCE;
  bool generate_mipmap = false;
};

struct gl_texture_object : texture_attrib {
  // Null when there is none.
  gl_texture_image* image(unsigned face, int level) const { return images[face][level].get(); }
  gl_texture_image* base_image(unsigned face = 0) const {
    return image(face, std::min<int>(base_level, MAX_TEXTURE_LEVELS - 1));
  }

  reference_count reference;
  GLuint name = 0;
  GLenum16 target = 0;  // until the name is first bound
  gl_texture_index target_index = NUM_TEXTURE_TARGETS;
  bool delete_pending = false;  // the name is gone
  std::string label;

  sampler_attrib sampler;  // in force on units without a sampler object
  bool stencil_sampling = false;
  GLenum16 image_format_compatibility_type = GL_IMAGE_FORMAT_COMPATIBILITY_BY_SIZE;
  GLenum16 tiling = GL_OPTIMAL_TILING_EXT;
  GLenum16 astc_decode_precision = GL_RGBA16F;
  GLenum compression_rate = GL_SURFACE_COMPRESSION_FIXED_RATE_NONE_EXT;
  uint8_t required_texture_image_units = 1;

  std::array<std::array<std::unique_ptr<gl_texture_image>, MAX_TEXTURE_LEVELS>, NUM_CUBE_FACES> images;
  bool is_float = false, is_half_float = false;  // by an unsized format of OpenGL ES
  bool external = false;                         // the storage is that of an EGL image
  bool null_texture = false;                     // a fallback without storage
  std::atomic<bool> is_render_target = false;    // has ever been attached to a framebuffer, in any context

  // Immutable storage. The range counts in the texture at the root of a chain of views.
  bool immutable = false;
  uint8_t immutable_levels = 0;
  uint8_t view_min_level = 0, view_num_levels = 0;
  uint16_t view_min_layer = 0, view_num_layers = 0;
  bool is_sparse = false;
  GLint virtual_page_size_index = 0, num_sparse_levels = 0;

  // Of a buffer texture.
  ref<gl_buffer_object> buffer_object;
  GLenum16 buffer_object_format = GL_R8;
  pipe_format buffer_pixel_format = PIPE_FORMAT_R8_UNORM;
  GLintptr buffer_offset = 0;
  GLsizeiptr buffer_size = 0;

  // Set by _vorl_test_texobj_completeness. Both flags are cleared by any change that could affect them.
  bool base_complete = false, mipmap_complete = false;
  bool is_integer_format = false;
  int derived_max_level = 0;
  float max_lambda = 0;

  // Set by update_texture_object_swizzle: `swizzle` applied to what the base format stores.
  // The second is for GLSL 1.30 and later, and differs only for the depth mode GL_ALPHA.
  swizzle4 combined_swizzle = identity_swizzle, combined_swizzle_alt = identity_swizzle;

  // Bindless handles. The first one freezes the texture.
  bool handle_allocated = false;
  std::vector<texture_handle_object*> texture_handles;
  std::vector<image_handle_object*> image_handles;

  // The state tracker's.
  ref<pipe_resource> driver_resource;
  bool needs_validation = true;
  unsigned last_level = 0, validated_first_level = 0, validated_last_level = 0;
  bool surface_based = false;  // the resource is a drawable's, an EGL image's or another texture's
  pipe_format surface_format = PIPE_FORMAT_NONE;
  yuv_color_space yuv_space = yuv_color_space::bt601;
  bool yuv_full_range = false;
  int level_override = -1, layer_override = -1;
  simple_mutex validate_lock;
  std::unique_ptr<st_view_list> sampler_views;  // guarded by validate_lock; null until the first view is made
};

// Null for a free name. The object of a generated name has no target until the name is bound. The reference is taken
// under the table's lock, so that another context deleting the name cannot free the texture before the caller is done.
ref<gl_texture_object> lookup_texture(gl_context& ctx, GLuint name);
// What is bound on the active unit, or the proxy object. Takes cube faces. Null for a target that the context lacks.
gl_texture_object* _vorl_get_current_tex_object(gl_context& ctx, GLenum target);

// Of the base image, or 0.
GLenum texture_base_format(const gl_texture_object& texture);

void mark_texture_incomplete(gl_context& ctx, gl_texture_object& texture);

// One past the last level that mipmap generation makes from `target`'s base image, which must exist.
int mipmap_max_level(const gl_texture_object& texture, GLenum target);

// The parameters with which the unit samples `texture`.
inline const sampler_attrib& effective_sampler(const gl_texture_unit& unit, const gl_texture_object& texture) {
  return unit.sampler ? unit.sampler->attrib : texture.sampler;
}

}  // namespace brelind
