// Texture targets: what each is like, which of them a context has, and the sizes that they allow.
// Unless a function says otherwise it takes binding targets, cube faces and proxy targets alike.
#pragma once

#include <cstdint>

#include "compiler/program/texture_index.h"
#include "khronos/gl.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct context_profile;

inline constexpr unsigned NUM_CUBE_FACES = 6;

// Layers count in the height of a 1-D array, and in the depth of the other arrays.
struct texture_size {
  GLsizei width = 0, height = 0, depth = 0;

  bool is_empty() const { return width <= 0 || height <= 0 || depth <= 0; }
  bool operator==(const texture_size&) const = default;
};

constexpr bool is_cube_face(GLenum target) { return target - GL_TEXTURE_CUBE_MAP_POSITIVE_X < NUM_CUBE_FACES; }
constexpr unsigned cube_face_of(GLenum target) {
  return is_cube_face(target) ? target - GL_TEXTURE_CUBE_MAP_POSITIVE_X : 0;
}
constexpr GLenum cube_face_target(unsigned face) { return GL_TEXTURE_CUBE_MAP_POSITIVE_X + face; }

// Whatever the context; NUM_TEXTURE_TARGETS for what is no target.
gl_texture_index texture_target_index(GLenum target);
GLenum texture_index_to_target(gl_texture_index index);

// For the binding targets that the context has; -1 for anything else, faces and proxies included.
int tex_target_to_index(const context_profile& ctx, GLenum target);
bool has_texture_target(const context_profile& ctx, gl_texture_index index);

GLenum proxy_target(GLenum target);
bool is_proxy_texture_target(GLenum target);
bool is_array_texture_target(GLenum target);
bool is_cube_map_texture_target(GLenum target);  // or an array of them
bool is_multisample_target(GLenum target);
bool texture_target_is_layered(GLenum target);

// Of the calls that specify an image, so 2 for a cube map and 3 for a 2-D array.
unsigned get_texture_dimensions(GLenum target);
// 6 for a cube map as a whole and its proxy, else 1.
unsigned texture_face_count(GLenum target);

// Of level 0, without a border.
unsigned max_texture_extent(const context_profile& ctx, GLenum target);
// 0 for a target that the context does not have.
int max_texture_levels(const context_profile& ctx, GLenum target);
// The length of a full mipmap chain.
int tex_max_num_levels(GLenum target, texture_size size);
// Makes `size` that of the next level; false when it was the last.
bool next_mipmap_level_size(GLenum target, texture_size& size);

bool _vorl_legal_texture_dimensions(const context_profile& ctx, GLenum target, int level, texture_size size,
                                    int border);

}  // namespace brelind
