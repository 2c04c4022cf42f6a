/*
 * Keeps one constant table of the formats that shaders can load and store through image units, and
 * answers every question by scanning it. Lookups by GL enumerant go through find_image_format and
 * read a column of the row it returns, or fall back to a neutral value when there is no row.
 * image_class_of_code enters by driver format instead and so has a scan of its own. Only
 * is_image_format_supported looks at the context; the other functions answer for a listed format
 * even where the context refuses it.
 */
#include "gl/formats/image_formats.h"

#include <algorithm>
#include <iterator>

#include "gl/records/context/context_profile.h"

namespace brelind {
namespace {

// Both format and code must stay unique across the rows: each scan stops at its first match, so a
// second row with the same key would never be reached.
struct image_format_row {
  GLenum format;
  pipe_format code;
  // Follows how the texel is split, not its numeric type: GL_RGBA8, GL_RGBA8I and GL_RGBA8UI share
  // one class. Equal size is not enough, as GL_R32F, GL_RG16F and GL_R11F_G11F_B10F all take 32
  // bits yet have three different classes.
  GLenum image_class;
  GLenum datatype;
  // Set on the 16-bit UNORM and SNORM rows alone. Float and integer rows of the same width, such
  // as GL_R16F and GL_R16UI, leave it out and get false.
  bool needs_norm16 = false;  // on OpenGL ES
};

// clang-format off
constexpr image_format_row image_formats[] = {
    {GL_RGBA32F,        PIPE_FORMAT_R32G32B32A32_FLOAT, GL_IMAGE_CLASS_4_X_32,     GL_FLOAT},
    {GL_RGBA16F,        PIPE_FORMAT_R16G16B16A16_FLOAT, GL_IMAGE_CLASS_4_X_16,     GL_HALF_FLOAT},
    {GL_RG32F,          PIPE_FORMAT_R32G32_FLOAT,       GL_IMAGE_CLASS_2_X_32,     GL_FLOAT},
    {GL_RG16F,          PIPE_FORMAT_R16G16_FLOAT,       GL_IMAGE_CLASS_2_X_16,     GL_HALF_FLOAT},
    {GL_R11F_G11F_B10F, PIPE_FORMAT_R11G11B10_FLOAT,    GL_IMAGE_CLASS_11_11_10,   GL_UNSIGNED_INT_10F_11F_11F_REV},
    {GL_R32F,           PIPE_FORMAT_R32_FLOAT,          GL_IMAGE_CLASS_1_X_32,     GL_FLOAT},
    {GL_R16F,           PIPE_FORMAT_R16_FLOAT,          GL_IMAGE_CLASS_1_X_16,     GL_HALF_FLOAT},
    {GL_RGBA32UI,       PIPE_FORMAT_R32G32B32A32_UINT,  GL_IMAGE_CLASS_4_X_32,     GL_UNSIGNED_INT},
    {GL_RGBA16UI,       PIPE_FORMAT_R16G16B16A16_UINT,  GL_IMAGE_CLASS_4_X_16,     GL_UNSIGNED_SHORT},
    {GL_RGB10_A2UI,     PIPE_FORMAT_R10G10B10A2_UINT,   GL_IMAGE_CLASS_10_10_10_2, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_RGBA8UI,        PIPE_FORMAT_R8G8B8A8_UINT,      GL_IMAGE_CLASS_4_X_8,      GL_UNSIGNED_BYTE},
    {GL_RG32UI,         PIPE_FORMAT_R32G32_UINT,        GL_IMAGE_CLASS_2_X_32,     GL_UNSIGNED_INT},
    {GL_RG16UI,         PIPE_FORMAT_R16G16_UINT,        GL_IMAGE_CLASS_2_X_16,     GL_UNSIGNED_SHORT},
    {GL_RG8UI,          PIPE_FORMAT_R8G8_UINT,          GL_IMAGE_CLASS_2_X_8,      GL_UNSIGNED_BYTE},
    {GL_R32UI,          PIPE_FORMAT_R32_UINT,           GL_IMAGE_CLASS_1_X_32,     GL_UNSIGNED_INT},
    {GL_R16UI,          PIPE_FORMAT_R16_UINT,           GL_IMAGE_CLASS_1_X_16,     GL_UNSIGNED_SHORT},
    {GL_R8UI,           PIPE_FORMAT_R8_UINT,            GL_IMAGE_CLASS_1_X_8,      GL_UNSIGNED_BYTE},
    {GL_RGBA32I,        PIPE_FORMAT_R32G32B32A32_SINT,  GL_IMAGE_CLASS_4_X_32,     GL_INT},
    {GL_RGBA16I,        PIPE_FORMAT_R16G16B16A16_SINT,  GL_IMAGE_CLASS_4_X_16,     GL_SHORT},
    {GL_RGBA8I,         PIPE_FORMAT_R8G8B8A8_SINT,      GL_IMAGE_CLASS_4_X_8,      GL_BYTE},
    {GL_RG32I,          PIPE_FORMAT_R32G32_SINT,        GL_IMAGE_CLASS_2_X_32,     GL_INT},
    {GL_RG16I,          PIPE_FORMAT_R16G16_SINT,        GL_IMAGE_CLASS_2_X_16,     GL_SHORT},
    {GL_RG8I,           PIPE_FORMAT_R8G8_SINT,          GL_IMAGE_CLASS_2_X_8,      GL_BYTE},
    {GL_R32I,           PIPE_FORMAT_R32_SINT,           GL_IMAGE_CLASS_1_X_32,     GL_INT},
    {GL_R16I,           PIPE_FORMAT_R16_SINT,           GL_IMAGE_CLASS_1_X_16,     GL_SHORT},
    {GL_R8I,            PIPE_FORMAT_R8_SINT,            GL_IMAGE_CLASS_1_X_8,      GL_BYTE},
    {GL_RGBA16,         PIPE_FORMAT_R16G16B16A16_UNORM, GL_IMAGE_CLASS_4_X_16,     GL_UNSIGNED_SHORT, true},
    {GL_RGB10_A2,       PIPE_FORMAT_R10G10B10A2_UNORM,  GL_IMAGE_CLASS_10_10_10_2, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_RGBA8,          PIPE_FORMAT_R8G8B8A8_UNORM,     GL_IMAGE_CLASS_4_X_8,      GL_UNSIGNED_BYTE},
    {GL_RG16,           PIPE_FORMAT_R16G16_UNORM,       GL_IMAGE_CLASS_2_X_16,     GL_UNSIGNED_SHORT, true},
    {GL_RG8,            PIPE_FORMAT_R8G8_UNORM,         GL_IMAGE_CLASS_2_X_8,      GL_UNSIGNED_BYTE},
    {GL_R16,            PIPE_FORMAT_R16_UNORM,          GL_IMAGE_CLASS_1_X_16,     GL_UNSIGNED_SHORT, true},
    {GL_R8,             PIPE_FORMAT_R8_UNORM,           GL_IMAGE_CLASS_1_X_8,      GL_UNSIGNED_BYTE},
    {GL_RGBA16_SNORM,   PIPE_FORMAT_R16G16B16A16_SNORM, GL_IMAGE_CLASS_4_X_16,     GL_SHORT, true},
    {GL_RGBA8_SNORM,    PIPE_FORMAT_R8G8B8A8_SNORM,     GL_IMAGE_CLASS_4_X_8,      GL_BYTE},
    {GL_RG16_SNORM,     PIPE_FORMAT_R16G16_SNORM,       GL_IMAGE_CLASS_2_X_16,     GL_SHORT, true},
    {GL_RG8_SNORM,      PIPE_FORMAT_R8G8_SNORM,         GL_IMAGE_CLASS_2_X_8,      GL_BYTE},
    {GL_R16_SNORM,      PIPE_FORMAT_R16_SNORM,          GL_IMAGE_CLASS_1_X_16,     GL_SHORT, true},
    {GL_R8_SNORM,       PIPE_FORMAT_R8_SNORM,           GL_IMAGE_CLASS_1_X_8,      GL_BYTE},
};
// clang-format on

const image_format_row* find_image_format(GLenum format) {
  // The rows are grouped by kind and not sorted by enumerant, so the search has to be linear.
  const auto row = std::ranges::find(image_formats, format, &image_format_row::format);
  // Turns the end pointer into null, which callers must test before they read a column. Any other
  // result points into the constant table and stays valid for the whole run.
  return row == std::end(image_formats) ? nullptr : row;
}

}  // namespace

pipe_format image_format_code(GLenum format) {
  const image_format_row* row = find_image_format(format);
  return row ? row->code : PIPE_FORMAT_NONE;
}

GLenum image_format_class(GLenum format) {
  const image_format_row* row = find_image_format(format);
  return row ? row->image_class : GL_NONE;
}

GLenum image_format_datatype(GLenum format) {
  const image_format_row* row = find_image_format(format);
  return row ? row->datatype : GL_NONE;
}

// GL_RGBA16 passes on desktop GL, but on OpenGL ES only with EXT_texture_norm16; GL_RGBA8 passes
// on both. A format outside the table is refused before the context is asked.
bool is_image_format_supported(const context_profile& ctx, GLenum format) {
  const image_format_row* row = find_image_format(format);
  if (!row) return false;
  return !row->needs_norm16 || ctx.is_desktop() || ctx.has(gl_extension::EXT_texture_norm16);
}

// The match is on the exact driver format, not on its size: PIPE_FORMAT_R8G8B8A8_UNORM gives
// GL_IMAGE_CLASS_4_X_8, while PIPE_FORMAT_B8G8R8A8_UNORM has no row and gives GL_NONE.
GLenum image_class_of_code(pipe_format code) {
  const auto row = std::ranges::find(image_formats, code, &image_format_row::code);
  return row == std::end(image_formats) ? GL_NONE : row->image_class;
}

}  // namespace brelind
