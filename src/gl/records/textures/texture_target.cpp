/*
 * Answers questions about texture targets from one constant table and the limits and extensions of
 * a context. A target enum is first turned into its gl_texture_index, which folds cube faces and
 * proxies into the binding target, and the rest is read from that row. An unknown target gets the
 * extra last row, so lookups need no check of their own, while has_texture_target refuses it. The
 * size functions build on the same rows to bound levels and extents.
 */
#include "gl/records/textures/texture_target.h"

#include <algorithm>
#include <bit>
#include <span>

#include "gl/records/context/context_profile.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using enum gl_extension;

struct target_info {
  // The proxy is 0 for targets that have none, so code that compares against it must rule out a
  // target of 0 first.
  GLenum target, proxy;
  // The layer count of an array is not among the axes. It is the extent that follows them: height
  // for a 1-D array, depth for the others.
  uint8_t axes;  // that shrink from level to level
  bool is_array;
  bool has_mipmaps;
};

// Indexed by gl_texture_index. The last row answers for what is no target.
constexpr target_info targets[NUM_TEXTURE_TARGETS + 1] = {
    {GL_TEXTURE_2D_MULTISAMPLE, GL_PROXY_TEXTURE_2D_MULTISAMPLE, 2, false, false},
    {GL_TEXTURE_2D_MULTISAMPLE_ARRAY, GL_PROXY_TEXTURE_2D_MULTISAMPLE_ARRAY, 2, true, false},
    {GL_TEXTURE_CUBE_MAP_ARRAY, GL_PROXY_TEXTURE_CUBE_MAP_ARRAY, 2, true, true},
    {GL_TEXTURE_BUFFER, 0, 1, false, false},
    {GL_TEXTURE_2D_ARRAY, GL_PROXY_TEXTURE_2D_ARRAY, 2, true, true},
    {GL_TEXTURE_1D_ARRAY, GL_PROXY_TEXTURE_1D_ARRAY, 1, true, true},
    {GL_TEXTURE_EXTERNAL_OES, 0, 2, false, false},
    {GL_TEXTURE_CUBE_MAP, GL_PROXY_TEXTURE_CUBE_MAP, 2, false, true},
    {GL_TEXTURE_3D, GL_PROXY_TEXTURE_3D, 3, false, true},
    {GL_TEXTURE_RECTANGLE, GL_PROXY_TEXTURE_RECTANGLE, 2, false, false},
    {GL_TEXTURE_2D, GL_PROXY_TEXTURE_2D, 2, false, true},
    {GL_TEXTURE_1D, GL_PROXY_TEXTURE_1D, 1, false, true},
    {0, 0, 2, false, false},
};

const target_info& info_of(GLenum target) { return targets[texture_target_index(target)]; }

unsigned max_extent(const context_constants& limits, gl_texture_index index) {
  switch (index) {
    // The limits for 3-D and cube textures are given as level counts, so 12 levels mean an extent
    // of 1 << 11 = 2048.
    case TEXTURE_3D_INDEX: return 1u << (limits.max_3d_texture_levels - 1);
    case TEXTURE_CUBE_INDEX:
    case TEXTURE_CUBE_ARRAY_INDEX: return 1u << (limits.max_cube_texture_levels - 1);
    case TEXTURE_RECT_INDEX: return limits.max_rectangle_texture_size;
    default: return limits.max_texture_size;
  }
}

}  // namespace

gl_texture_index texture_target_index(GLenum target) {
  if (target == GL_TEXTURE_2D) [[likely]]
    return TEXTURE_2D_INDEX;
  // Faces have no row in the table, so the loop below would not find them.
  if (is_cube_face(target)) return TEXTURE_CUBE_INDEX;
  // Without the test of target, 0 would match the empty proxy of GL_TEXTURE_BUFFER.
  for (unsigned index = 0; target && index < NUM_TEXTURE_TARGETS; ++index)
    if (targets[index].target == target || targets[index].proxy == target) return gl_texture_index(index);
  return NUM_TEXTURE_TARGETS;
}

GLenum texture_index_to_target(gl_texture_index index) { return targets[index].target; }

bool has_texture_target(const context_profile& ctx, gl_texture_index index) {
  // For targets whose extension counts on desktop GL only. OpenGL ES contexts get them, if at all,
  // by version in the cases below.
  const auto on_desktop = [&](gl_extension extension) { return ctx.is_desktop() && ctx.extensions[extension]; };
  switch (index) {
    case TEXTURE_2D_INDEX:
    case TEXTURE_CUBE_INDEX: return true;
    case TEXTURE_1D_INDEX: return ctx.is_desktop();
    case TEXTURE_3D_INDEX: return ctx.is_desktop() || ctx.is_es(30) || ctx.has(OES_texture_3D);
    case TEXTURE_RECT_INDEX: return on_desktop(ARB_texture_rectangle);
    case TEXTURE_1D_ARRAY_INDEX: return on_desktop(EXT_texture_array);
    case TEXTURE_2D_ARRAY_INDEX: return on_desktop(EXT_texture_array) || ctx.is_es(30);
    case TEXTURE_BUFFER_INDEX: return ctx.has(ARB_texture_buffer_object) || ctx.has(OES_texture_buffer);
    case TEXTURE_EXTERNAL_INDEX: return ctx.has(OES_EGL_image_external);
    case TEXTURE_CUBE_ARRAY_INDEX: return ctx.has(ARB_texture_cube_map_array) || ctx.has(OES_texture_cube_map_array);
    case TEXTURE_2D_MULTISAMPLE_INDEX:
    case TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX: return on_desktop(ARB_texture_multisample) || ctx.is_es(31);
    // Covers NUM_TEXTURE_TARGETS, so a caller that passes this test may index arrays of
    // NUM_TEXTURE_TARGETS entries.
    default: return false;
  }
}

int tex_target_to_index(const context_profile& ctx, GLenum target) {
  const gl_texture_index index = texture_target_index(target);
  // Comparing with the row's own target rejects faces and proxies, which share its index. A target
  // of 0 equals the last row's but fails has_texture_target.
  return targets[index].target == target && has_texture_target(ctx, index) ? index : -1;
}

GLenum proxy_target(GLenum target) { return info_of(target).proxy; }
bool is_proxy_texture_target(GLenum target) { return target && target == proxy_target(target); }
bool is_array_texture_target(GLenum target) { return info_of(target).is_array; }

bool is_cube_map_texture_target(GLenum target) {
  const gl_texture_index index = texture_target_index(target);
  return index == TEXTURE_CUBE_INDEX || index == TEXTURE_CUBE_ARRAY_INDEX;
}

bool is_multisample_target(GLenum target) {
  const gl_texture_index index = texture_target_index(target);
  return index == TEXTURE_2D_MULTISAMPLE_INDEX || index == TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX;
}

bool texture_target_is_layered(GLenum target) {
  const target_info& info = info_of(target);
  // A single cube face has a face count of 1 and so is not layered, while the whole cube map is.
  return info.is_array || info.axes == 3 || texture_face_count(target) > 1;
}

unsigned get_texture_dimensions(GLenum target) {
  const target_info& info = info_of(target);
  return info.axes + info.is_array;
}

unsigned texture_face_count(GLenum target) {
  return target == GL_TEXTURE_CUBE_MAP || target == GL_PROXY_TEXTURE_CUBE_MAP ? NUM_CUBE_FACES : 1;
}

unsigned max_texture_extent(const context_profile& ctx, GLenum target) {
  return max_extent(ctx.consts, texture_target_index(target));
}

int max_texture_levels(const context_profile& ctx, GLenum target) {
  const gl_texture_index index = texture_target_index(target);
  if (!has_texture_target(ctx, index)) return 0;
  // An extent of 2048 gives 11 + 1 = 12 levels, the last of them being 1 texel wide.
  return targets[index].has_mipmaps ? log2_ceil(max_extent(ctx.consts, index)) + 1 : 1;
}

int tex_max_num_levels(GLenum target, texture_size size) {
  const target_info& info = info_of(target);
  if (!info.has_mipmaps) return 1;
  // The height of a 1-D array counts layers, and a cube's height equals its width, so neither adds
  // levels.
  const bool has_height = info.axes > 1 && !is_cube_map_texture_target(target);
  // A 2-D image of 300 by 20 has floor(log2(300)) + 1 = 9 levels. The 1 in the list keeps an empty
  // size from reaching the logarithm as 0.
  return log2_floor(std::max({1, size.width, has_height ? size.height : 1, info.axes > 2 ? size.depth : 1})) + 1;
}

bool next_mipmap_level_size(GLenum target, texture_size& size) {
  const texture_size before = size;
  GLsizei* const extents[] = {&size.width, &size.height, &size.depth};
  // Layers stay as they are: a 2-D array of 5 by 1 with 7 layers becomes 2 by 1 and then 1 by 1,
  // still with 7, and the next call returns false.
  for (GLsizei* extent : std::span(extents).first(info_of(target).axes))
    if (*extent > 1) *extent /= 2;
  return size != before;
}

bool _vorl_legal_texture_dimensions(const context_profile& ctx, GLenum target, int level, texture_size size,
                                    int border) {
  const gl_texture_index index = texture_target_index(target);
  const target_info& info = targets[index];
  // A target that the context lacks has 0 levels, so it fails here for level 0 and up.
  if (level >= max_texture_levels(ctx, target)) return false;

  const GLsizei extents[] = {size.width, size.height, size.depth};
  const bool any_size = ctx.extensions[ARB_texture_non_power_of_two] || index == TEXTURE_RECT_INDEX;
  // The limit halves with each level: 2048 at level 0 allows 256 at level 3.
  const int64_t limit = max_extent(ctx.consts, index) >> level;
  for (const GLsizei extent : std::span(extents).first(info.axes)) {
    // The border lies on both sides, so an extent of 66 with a border of 1 holds 64 texels. The
    // subtraction is done in 64 bits so that it cannot overflow.
    const int64_t inner = int64_t{extent} - 2 * border;
    if (inner < 0 || inner > limit) return false;
    // An extent of 0 passes, but one that consists of border alone has an inner size of 0, which
    // is no power of two.
    if (!any_size && extent > 0 && !std::has_single_bit(uint64_t(inner))) return false;
  }
  // The cast turns a negative layer count into a huge one, which the limit then rejects.
  if (info.is_array && unsigned(extents[info.axes]) > ctx.consts.max_array_texture_layers) return false;
  if (is_cube_map_texture_target(target) && size.width != size.height) return false;
  // The depth of a cube array counts faces, so 12 is two cubes and 8 is refused.
  return index != TEXTURE_CUBE_ARRAY_INDEX || size.depth % NUM_CUBE_FACES == 0;
}

}  // namespace brelind
