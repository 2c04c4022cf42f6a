/*
 * Sets up the fixed-function vertex arrays for a vertex whose attributes are packed together in
 * one of the predefined formats. A table built at compile time gives each format its component
 * counts, byte offsets and default stride. glInterleavedArrays looks up the format, then enables
 * and points the arrays it has and disables the others. Both arguments that can be wrong are
 * checked before any array changes.
 */
#include "gl/main/draw/interleaved_layout.h"

#include "gl/glapi/commands.h"
#include "gl/main/state/client_state.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// Attributes lie in the order texture coordinates, colour, normal, position, and an absent one
// takes no room. Two texture coordinates, four colour bytes and three positions give colour offset
// 8, normal and vertex offset 12, and stride 12 + 12 = 24.
constexpr interleaved_layout layout(int texcoords, int colors, GLenum color_type, int normals, int positions) {
  constexpr int word = sizeof(float);
  const int color_offset = texcoords * word;
  const int normal_offset = color_offset + colors * (color_type == GL_FLOAT ? word : 1);
  const int vertex_offset = normal_offset + normals * word;
  return {texcoords,     colors,        normals,
          positions,     color_type,    color_offset,
          normal_offset, vertex_offset, vertex_offset + positions * word};
}

// In the order of the enumerants, from GL_V2F on.
constexpr interleaved_layout layouts[] = {
    layout(0, 0, GL_FLOAT, 0, 2),         layout(0, 0, GL_FLOAT, 0, 3), layout(0, 4, GL_UNSIGNED_BYTE, 0, 2),
    layout(0, 4, GL_UNSIGNED_BYTE, 0, 3), layout(0, 3, GL_FLOAT, 0, 3), layout(0, 0, GL_FLOAT, 3, 3),
    layout(0, 4, GL_FLOAT, 3, 3),         layout(2, 0, GL_FLOAT, 0, 3), layout(4, 0, GL_FLOAT, 0, 4),
    layout(2, 4, GL_UNSIGNED_BYTE, 0, 3), layout(2, 3, GL_FLOAT, 0, 3), layout(2, 0, GL_FLOAT, 3, 3),
    layout(2, 4, GL_FLOAT, 3, 3),         layout(4, 4, GL_FLOAT, 3, 4),
};
static_assert(std::size(layouts) == GL_T4F_C4F_N3F_V4F - GL_V2F + 1);

}  // namespace

std::optional<interleaved_layout> get_interleaved_layout(GLenum format) {
  // The subtraction is unsigned, so a format below GL_V2F wraps to a huge value and fails the same
  // test.
  if (format - GL_V2F >= std::size(layouts)) return std::nullopt;
  return layouts[format - GL_V2F];
}

void glInterleavedArrays(GLenum format, GLsizei stride, const void* pointer) {
  gl_context& ctx = current_context();
  if (stride < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glInterleavedArrays(stride)");
  const std::optional<interleaved_layout> layout = get_interleaved_layout(format);
  if (!layout) return gl_record_error(ctx, GL_INVALID_ENUM, "glInterleavedArrays(format)");
  // Each pointer call would read stride 0 as its own attribute tightly packed, so the size of the
  // whole vertex is filled in.
  if (stride == 0) stride = layout->default_stride;

  const auto use = [&](GLenum array, int components) {
    set_client_state(ctx, *ctx.array.current_vao, array, components != 0);
    return components != 0;
  };
  // The pointer may be an offset in a buffer, and null.
  const auto at = [&](int offset) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(pointer) + offset);
  };
  // No format contains these two arrays, so they are switched off.
  for (GLenum array : {GL_EDGE_FLAG_ARRAY, GL_INDEX_ARRAY}) use(array, 0);
  if (use(GL_TEXTURE_COORD_ARRAY, layout->texcoord_components))
    glTexCoordPointer(layout->texcoord_components, GL_FLOAT, stride, pointer);
  if (use(GL_COLOR_ARRAY, layout->color_components))
    glColorPointer(layout->color_components, layout->color_type, stride, at(layout->color_offset));
  if (use(GL_NORMAL_ARRAY, layout->normal_components)) glNormalPointer(GL_FLOAT, stride, at(layout->normal_offset));
  if (use(GL_VERTEX_ARRAY, layout->vertex_components))
    glVertexPointer(layout->vertex_components, GL_FLOAT, stride, at(layout->vertex_offset));
}

}  // namespace brelind
