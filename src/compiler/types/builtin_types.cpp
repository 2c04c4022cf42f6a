// The constant records of the scalar, vector, matrix and opaque types.
#include <algorithm>
#include <array>

#include "compiler/types/glsl_type.h"
#include "khronos/gl.h"

namespace brelind {
namespace {

// Builds the compile-time records of the built-in types and finds them again by shape or by name.
// value_type fills the fields common to the kinds, and handle_type adds the sampler fields for
// samplers, textures and images. The getters by shape pack a request into a key, which
// handle_index_by_key turns into a position in handles, and a shape with no entry gives
// glsl_error_type. Lookup by name searches a separate list of pointers to the same records, sorted
// at its first use.
constexpr glsl_type value_type(const char* name, uint32_t gl_type, glsl_base_type base, uint8_t rows,
                               uint8_t columns = 1) {
  return {.gl_type = gl_type, .base_type = base, .vector_elements = rows, .matrix_columns = columns, .name = name};
}

// The four fields set here and base are the five inputs of handle_key, so a new field that tells
// handles apart has to join the key too.
constexpr glsl_type handle_type(const char* name, uint32_t gl_type, glsl_base_type base, glsl_base_type sampled,
                                glsl_sampler_dim dim, bool arrayed, bool shadow = false) {
  glsl_type type = value_type(name, gl_type, base, 1);
  type.sampled_type = sampled;
  type.sampler_dim = dim;
  type.sampler_array = arrayed;
  type.sampler_shadow = shadow;
  return type;
}

}  // namespace

// clang-format off
#define VECTORS(base, scalar, prefix, gl_scalar, gl, gl_suffix)               \
  {value_type(scalar, gl_scalar, base, 1),                                    \
   value_type(prefix "vec2", gl##_VEC2##gl_suffix, base, 2),                  \
   value_type(prefix "vec3", gl##_VEC3##gl_suffix, base, 3),                  \
   value_type(prefix "vec4", gl##_VEC4##gl_suffix, base, 4),                  \
   value_type(prefix "vec5", 0, base, 5),                                     \
   value_type(prefix "vec8", 0, base, 8),                                     \
   value_type(prefix "vec16", 0, base, 16)}

// Rows are placed by position, one for each base type up to bool, so their order has to follow the
// enumerators. Within a row the position is not the component count: vec8 sits at 5 and vec16 at
// 6. constinit rejects an initialiser that would have to run at startup, so other files can use
// the records during their own static initialisation.
constinit const glsl_type glsl_builtin::vectors[GLSL_TYPE_BOOL + 1][vector_sizes] = {
    VECTORS(GLSL_TYPE_UINT,    "uint",      "u",   GL_UNSIGNED_INT,       GL_UNSIGNED_INT, ),
    VECTORS(GLSL_TYPE_INT,     "int",       "i",   GL_INT,                GL_INT, ),
    VECTORS(GLSL_TYPE_FLOAT,   "float",     "",    GL_FLOAT,              GL_FLOAT, ),
    VECTORS(GLSL_TYPE_FLOAT16, "float16_t", "f16", GL_FLOAT16_NV,         GL_FLOAT16, _NV),
    VECTORS(GLSL_TYPE_DOUBLE,  "double",    "d",   GL_DOUBLE,             GL_DOUBLE, ),
    VECTORS(GLSL_TYPE_UINT8,   "uint8_t",   "u8",  GL_UNSIGNED_INT8_NV,   GL_UNSIGNED_INT8, _NV),
    VECTORS(GLSL_TYPE_INT8,    "int8_t",    "i8",  GL_INT8_NV,            GL_INT8, _NV),
    VECTORS(GLSL_TYPE_UINT16,  "uint16_t",  "u16", GL_UNSIGNED_INT16_NV,  GL_UNSIGNED_INT16, _NV),
    VECTORS(GLSL_TYPE_INT16,   "int16_t",   "i16", GL_INT16_NV,           GL_INT16, _NV),
    VECTORS(GLSL_TYPE_UINT64,  "uint64_t",  "u64", GL_UNSIGNED_INT64_ARB, GL_UNSIGNED_INT64, _ARB),
    VECTORS(GLSL_TYPE_INT64,   "int64_t",   "i64", GL_INT64_ARB,          GL_INT64, _ARB),
    VECTORS(GLSL_TYPE_BOOL,    "bool",      "b",   GL_BOOL,               GL_BOOL, ),
};

// The outer position is the column count less two, the inner one the row count less two. GLSL
// names put columns first while value_type takes rows first, so mat2x3 passes 3, 2 and stands at
// [0][1].
#define MATRICES(base, prefix, gl, gl_suffix)                                 \
  {{value_type(prefix "mat2",   gl##_MAT2##gl_suffix,   base, 2, 2),          \
    value_type(prefix "mat2x3", gl##_MAT2x3##gl_suffix, base, 3, 2),          \
    value_type(prefix "mat2x4", gl##_MAT2x4##gl_suffix, base, 4, 2)},         \
   {value_type(prefix "mat3x2", gl##_MAT3x2##gl_suffix, base, 2, 3),          \
    value_type(prefix "mat3",   gl##_MAT3##gl_suffix,   base, 3, 3),          \
    value_type(prefix "mat3x4", gl##_MAT3x4##gl_suffix, base, 4, 3)},         \
   {value_type(prefix "mat4x2", gl##_MAT4x2##gl_suffix, base, 2, 4),          \
    value_type(prefix "mat4x3", gl##_MAT4x3##gl_suffix, base, 3, 4),          \
    value_type(prefix "mat4",   gl##_MAT4##gl_suffix,   base, 4, 4)}}

constinit const glsl_type glsl_builtin::matrices[3][3][3] = {
    MATRICES(GLSL_TYPE_FLOAT,   "",    GL_FLOAT, ),
    MATRICES(GLSL_TYPE_FLOAT16, "f16", GL_FLOAT16, _AMD),
    MATRICES(GLSL_TYPE_DOUBLE,  "d",   GL_DOUBLE, ),
};
// clang-format on

constinit const glsl_type glsl_builtin::void_type = value_type("void", GL_INVALID_ENUM, GLSL_TYPE_VOID, 0, 0);
constinit const glsl_type glsl_builtin::error_type = value_type("error", GL_INVALID_ENUM, GLSL_TYPE_ERROR, 0, 0);
constinit const glsl_type glsl_builtin::atomic_uint_type =
    value_type("atomic_uint", GL_UNSIGNED_INT_ATOMIC_COUNTER, GLSL_TYPE_ATOMIC_UINT, 1);

namespace {

// clang-format off
#define HANDLE(name, gl, base, sampled, dim, ...) \
  handle_type(name, gl, GLSL_TYPE_##base, GLSL_TYPE_##sampled, GLSL_SAMPLER_DIM_##dim, __VA_ARGS__)

// The shapes that also have a form without a sampled type, but for the buffer, whose image is named differently.
#define UNTYPED_SHAPES(name, gl, base, sampled)                                   \
  HANDLE(name "1D",        gl##1D,                   base, sampled, 1D, false),  \
  HANDLE(name "2D",        gl##2D,                   base, sampled, 2D, false),  \
  HANDLE(name "3D",        gl##3D,                   base, sampled, 3D, false),  \
  HANDLE(name "1DArray",   gl##1D_ARRAY,             base, sampled, 1D, true),   \
  HANDLE(name "2DArray",   gl##2D_ARRAY,             base, sampled, 2D, true),   \
  HANDLE(name "2DMS",      gl##2D_MULTISAMPLE,       base, sampled, MS, false),  \
  HANDLE(name "2DMSArray", gl##2D_MULTISAMPLE_ARRAY, base, sampled, MS, true)

#define ALL_SHAPES(name, gl, base, sampled)                                       \
  UNTYPED_SHAPES(name, gl, base, sampled),                                        \
  HANDLE(name "Buffer",    gl##BUFFER,         base, sampled, BUF,  false),      \
  HANDLE(name "2DRect",    gl##2D_RECT,        base, sampled, RECT, false),      \
  HANDLE(name "Cube",      gl##CUBE,           base, sampled, CUBE, false),      \
  HANDLE(name "CubeArray", gl##CUBE_MAP_ARRAY, base, sampled, CUBE, true)

#define SUBPASS_SHAPES(name, base, sampled)                                       \
  HANDLE(name, 0, base, sampled, SUBPASS, false), HANDLE(name "MS", 0, base, sampled, SUBPASS_MS, false)

// The order is free, but two entries with the same five key fields would share a key, and the
// later would hide the earlier. GL types do repeat: texture2D has GL_SAMPLER_2D like sampler2D, so
// gl_type alone cannot identify a handle.
constexpr glsl_type handles[] = {
    ALL_SHAPES("sampler",  GL_SAMPLER_,              SAMPLER, FLOAT),
    ALL_SHAPES("isampler", GL_INT_SAMPLER_,          SAMPLER, INT),
    ALL_SHAPES("usampler", GL_UNSIGNED_INT_SAMPLER_, SAMPLER, UINT),
    HANDLE("samplerExternalOES",     GL_SAMPLER_EXTERNAL_OES,          SAMPLER, FLOAT, EXTERNAL, false),
    HANDLE("sampler1DShadow",        GL_SAMPLER_1D_SHADOW,             SAMPLER, FLOAT, 1D,   false, true),
    HANDLE("sampler2DShadow",        GL_SAMPLER_2D_SHADOW,             SAMPLER, FLOAT, 2D,   false, true),
    HANDLE("samplerCubeShadow",      GL_SAMPLER_CUBE_SHADOW,           SAMPLER, FLOAT, CUBE, false, true),
    HANDLE("sampler2DRectShadow",    GL_SAMPLER_2D_RECT_SHADOW,        SAMPLER, FLOAT, RECT, false, true),
    HANDLE("sampler1DArrayShadow",   GL_SAMPLER_1D_ARRAY_SHADOW,       SAMPLER, FLOAT, 1D,   true,  true),
    HANDLE("sampler2DArrayShadow",   GL_SAMPLER_2D_ARRAY_SHADOW,       SAMPLER, FLOAT, 2D,   true,  true),
    HANDLE("samplerCubeArrayShadow", GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW, SAMPLER, FLOAT, CUBE, true,  true),
    HANDLE("sampler",                GL_SAMPLER_1D,                    SAMPLER, VOID,  1D,   false),
    HANDLE("samplerShadow",          GL_SAMPLER_1D_SHADOW,             SAMPLER, VOID,  1D,   false, true),

    ALL_SHAPES("texture",  GL_SAMPLER_,              TEXTURE, FLOAT),
    ALL_SHAPES("itexture", GL_INT_SAMPLER_,          TEXTURE, INT),
    ALL_SHAPES("utexture", GL_UNSIGNED_INT_SAMPLER_, TEXTURE, UINT),
    HANDLE("textureExternalOES", GL_SAMPLER_EXTERNAL_OES, TEXTURE, FLOAT, EXTERNAL, false),
    UNTYPED_SHAPES("vtexture", GL_SAMPLER_, TEXTURE, VOID),
    HANDLE("vtextureBuffer", GL_SAMPLER_BUFFER, TEXTURE, VOID, BUF, false),
    SUBPASS_SHAPES("textureSubpassInput",  TEXTURE, FLOAT),
    SUBPASS_SHAPES("itextureSubpassInput", TEXTURE, INT),
    SUBPASS_SHAPES("utextureSubpassInput", TEXTURE, UINT),

    ALL_SHAPES("image",    GL_IMAGE_,              IMAGE, FLOAT),
    ALL_SHAPES("iimage",   GL_INT_IMAGE_,          IMAGE, INT),
    ALL_SHAPES("uimage",   GL_UNSIGNED_INT_IMAGE_, IMAGE, UINT),
    ALL_SHAPES("i64image", GL_INT_IMAGE_,          IMAGE, INT64),
    ALL_SHAPES("u64image", GL_UNSIGNED_INT_IMAGE_, IMAGE, UINT64),
    UNTYPED_SHAPES("vimage", GL_IMAGE_, IMAGE, VOID),
    HANDLE("vbuffer", GL_IMAGE_BUFFER, IMAGE, VOID, BUF, false),
    SUBPASS_SHAPES("subpassInput",  IMAGE, FLOAT),
    SUBPASS_SHAPES("isubpassInput", IMAGE, INT),
    SUBPASS_SHAPES("usubpassInput", IMAGE, UINT),
};
// clang-format on

constexpr unsigned dim_count = GLSL_SAMPLER_DIM_SUBPASS_MS + 1;
constexpr unsigned base_count = GLSL_TYPE_ERROR + 1;

// Packs the shape as digits of one number, the shadow flag lowest: shadow adds 1, arrayed adds 2,
// the next dimension adds 4 and the next sampled type 4 * dim_count. Keys stay distinct only while
// each digit is below its radix. The subtraction starts the keys at zero and needs the texture and
// image types numbered after the sampler type.
constexpr unsigned handle_key(glsl_base_type base, glsl_base_type sampled, glsl_sampler_dim dim, bool arrayed,
                              bool shadow) {
  return ((((base - GLSL_TYPE_SAMPLER) * base_count + sampled) * dim_count + dim) * 2 + arrayed) * 2 + shadow;
}

constexpr uint8_t no_handle = UINT8_MAX;
// The 160 entries take positions 0 to 159. Growth past 254 entries stops the build here, and the
// index type must then widen.
static_assert(std::size(handles) < no_handle);

constexpr auto handle_index_by_key = [] {
  std::array<uint8_t, handle_key(GLSL_TYPE_IMAGE, GLSL_TYPE_ERROR, GLSL_SAMPLER_DIM_SUBPASS_MS, true, true) + 1>
      indices;
  // Needed before the loop, since a key left at 0 would read as the first entry, sampler1D.
  indices.fill(no_handle);
  for (uint8_t index = 0; const glsl_type& type : handles)
    indices[handle_key(type.base_type, type.sampled_type, type.sampler_dim, type.sampler_array, type.sampler_shadow)] =
        index++;
  return indices;
}();

const glsl_type* find_handle(glsl_base_type base, glsl_base_type sampled, glsl_sampler_dim dim, bool arrayed,
                             bool shadow = false) {
  // Checked before the key is made: a dimension at or above dim_count would carry into the sampled
  // type and could name another handle, and a large sampled type could index past the table.
  if (sampled >= base_count || dim >= dim_count) return glsl_error_type;
  const uint8_t index = handle_index_by_key[handle_key(base, sampled, dim, arrayed, shadow)];
  return index == no_handle ? glsl_error_type : &handles[index];
}

// The texture and image shapes that have no layered form but tolerate being asked for one.
bool ignores_arrayed(glsl_sampler_dim dim, glsl_base_type sampled) {
  // Relies on the two subpass dimensions being the highest. A layered 3D texture request with
  // float gives texture3D, while with GLSL_TYPE_INT it keeps its array flag and ends at
  // glsl_error_type.
  return dim >= GLSL_SAMPLER_DIM_SUBPASS || (dim == GLSL_SAMPLER_DIM_3D && sampled == GLSL_TYPE_FLOAT);
}

constexpr size_t value_type_count = (sizeof glsl_builtin::vectors + sizeof glsl_builtin::matrices) / sizeof(glsl_type);

std::string_view name_of(const glsl_type* type) { return type->name; }

// The length is the sum of the three sources, so a new source must join both the length and the
// copying. Copied but not counted, it would write past the end; counted but not copied, it would
// leave unset pointers for the sort to follow.
auto sort_builtin_types_by_name() {
  constexpr std::array others = {glsl_void_type, glsl_error_type, glsl_atomic_uint_type};
  std::array<const glsl_type*, others.size() + value_type_count + std::size(handles)> types;
  auto next = std::ranges::copy(others, types.begin()).out;
  const auto add = [&](std::span<const glsl_type> family) {
    for (const glsl_type& type : family) *next++ = &type;
  };
  for (const auto& family : glsl_builtin::vectors) add(family);
  for (const auto& family : glsl_builtin::matrices)
    for (const auto& same_columns : family) add(same_columns);
  add(handles);
  std::ranges::sort(types, {}, name_of);
  return types;
}

}  // namespace

const glsl_type* glsl_sampler_type_get(glsl_sampler_dim dim, bool shadow, bool arrayed, glsl_base_type sampled) {
  // The two samplers without a sampled type are filed under 1D with no layers, so the requested
  // dimension and array flag are dropped: a cube shadow request gives samplerShadow.
  if (sampled == GLSL_TYPE_VOID) return find_handle(GLSL_TYPE_SAMPLER, sampled, GLSL_SAMPLER_DIM_1D, false, shadow);
  return find_handle(GLSL_TYPE_SAMPLER, sampled, dim, arrayed, shadow);
}

const glsl_type* glsl_texture_type_get(glsl_sampler_dim dim, bool arrayed, glsl_base_type sampled) {
  return find_handle(GLSL_TYPE_TEXTURE, sampled, dim, arrayed && !ignores_arrayed(dim, sampled));
}

// Sampled types of 64 bits have entries for images alone: GLSL_TYPE_INT64 with 2D gives i64image2D
// here, but glsl_error_type from the texture and sampler getters.
const glsl_type* glsl_image_type_get(glsl_sampler_dim dim, bool arrayed, glsl_base_type sampled) {
  return find_handle(GLSL_TYPE_IMAGE, sampled, dim, arrayed && !ignores_arrayed(dim, sampled));
}

const glsl_type* glsl_bare_sampler_type() {
  return glsl_sampler_type_get(GLSL_SAMPLER_DIM_1D, false, false, GLSL_TYPE_VOID);
}

// The static list is sorted once, at the first call, even when threads race for it, and it
// outlives the returned span.
std::span<const glsl_type* const> glsl_builtin_types() {
  static const auto types = sort_builtin_types_by_name();
  return types;
}

const glsl_type* glsl_builtin_type_named(std::string_view name) {
  const auto types = glsl_builtin_types();
  const auto found = std::ranges::lower_bound(types, name, {}, name_of);
  // lower_bound gives the first name not less than the one sought, so equality must be confirmed:
  // vec6 lands on vec8 and yields null. The end test comes first because a name after all others
  // has no element to read.
  return found != types.end() && (*found)->name == name ? *found : nullptr;
}

}  // namespace brelind
