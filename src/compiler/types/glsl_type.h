// The type system shared by GLSL, NIR, SPIR-V and the back ends. Every type exists once in the process, so types are
// compared by address. No constructor returns null: a combination that has no type gives `glsl_error_type`.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "compiler/types/shader_enums.h"
#include "util/format/pipe_format.h"
#include "util/memory/ref.h"

namespace brelind {

// The order is stored in serialised shaders and tested by range: numbers, then Booleans, then the rest.
enum glsl_base_type : uint8_t {
  GLSL_TYPE_UINT,
  GLSL_TYPE_INT,
  GLSL_TYPE_FLOAT,
  GLSL_TYPE_FLOAT16,
  GLSL_TYPE_DOUBLE,
  GLSL_TYPE_UINT8,
  GLSL_TYPE_INT8,
  GLSL_TYPE_UINT16,
  GLSL_TYPE_INT16,
  GLSL_TYPE_UINT64,
  GLSL_TYPE_INT64,
  GLSL_TYPE_BOOL,
  GLSL_TYPE_COOPERATIVE_MATRIX,
  GLSL_TYPE_SAMPLER,
  GLSL_TYPE_TEXTURE,
  GLSL_TYPE_IMAGE,
  GLSL_TYPE_ATOMIC_UINT,
  GLSL_TYPE_STRUCT,
  GLSL_TYPE_INTERFACE,
  GLSL_TYPE_ARRAY,
  GLSL_TYPE_VOID,
  GLSL_TYPE_SUBROUTINE,
  GLSL_TYPE_ERROR,
};

// The size in memory: 32 for Booleans, 64 for the handles of samplers, textures and images, 0 for aggregates.
constexpr unsigned glsl_base_type_bit_size(glsl_base_type base) {
  switch (base) {
    case GLSL_TYPE_UINT8:
    case GLSL_TYPE_INT8: return 8;
    case GLSL_TYPE_FLOAT16:
    case GLSL_TYPE_UINT16:
    case GLSL_TYPE_INT16: return 16;
    case GLSL_TYPE_UINT:
    case GLSL_TYPE_INT:
    case GLSL_TYPE_FLOAT:
    case GLSL_TYPE_BOOL:
    case GLSL_TYPE_SUBROUTINE: return 32;
    case GLSL_TYPE_DOUBLE:
    case GLSL_TYPE_UINT64:
    case GLSL_TYPE_INT64:
    case GLSL_TYPE_SAMPLER:
    case GLSL_TYPE_TEXTURE:
    case GLSL_TYPE_IMAGE: return 64;
    default: return 0;
  }
}
constexpr bool glsl_base_type_is_float(glsl_base_type base) {
  return base == GLSL_TYPE_FLOAT || base == GLSL_TYPE_FLOAT16 || base == GLSL_TYPE_DOUBLE;
}
constexpr bool glsl_base_type_is_signed_integer(glsl_base_type base) {
  return base == GLSL_TYPE_INT || base == GLSL_TYPE_INT8 || base == GLSL_TYPE_INT16 || base == GLSL_TYPE_INT64;
}
constexpr bool glsl_base_type_is_unsigned_integer(glsl_base_type base) {
  return base == GLSL_TYPE_UINT || base == GLSL_TYPE_UINT8 || base == GLSL_TYPE_UINT16 || base == GLSL_TYPE_UINT64;
}

enum glsl_sampler_dim : uint8_t {
  GLSL_SAMPLER_DIM_1D,
  GLSL_SAMPLER_DIM_2D,
  GLSL_SAMPLER_DIM_3D,
  GLSL_SAMPLER_DIM_CUBE,
  GLSL_SAMPLER_DIM_RECT,
  GLSL_SAMPLER_DIM_BUF,
  GLSL_SAMPLER_DIM_EXTERNAL,
  GLSL_SAMPLER_DIM_MS,
  GLSL_SAMPLER_DIM_SUBPASS,
  GLSL_SAMPLER_DIM_SUBPASS_MS,
};

enum glsl_interface_packing : uint8_t {
  GLSL_INTERFACE_PACKING_STD140,
  GLSL_INTERFACE_PACKING_SHARED,
  GLSL_INTERFACE_PACKING_PACKED,
  GLSL_INTERFACE_PACKING_STD430,
};

enum glsl_matrix_layout : uint8_t {
  GLSL_MATRIX_LAYOUT_INHERITED,
  GLSL_MATRIX_LAYOUT_COLUMN_MAJOR,
  GLSL_MATRIX_LAYOUT_ROW_MAJOR,
};

enum glsl_cmat_use : uint8_t { GLSL_CMAT_USE_NONE, GLSL_CMAT_USE_A, GLSL_CMAT_USE_B, GLSL_CMAT_USE_ACCUMULATOR };

// The shape of a cooperative matrix; serialised as one word.
struct glsl_cmat_description {
  glsl_base_type element_type : 5;
  shader_scope scope : 3;
  uint8_t rows;
  uint8_t columns;
  glsl_cmat_use use;
};

struct glsl_type;

// A member of a structure or of an interface block.
struct glsl_field_record {
  const glsl_type* type = nullptr;
  const char* name = "";
  int location = -1;
  int component = -1;
  int offset = -1;
  int xfb_buffer = 0;
  int xfb_stride = -1;
  pipe_format image_format = PIPE_FORMAT_NONE;
  glsl_interp_mode interpolation = INTERP_MODE_NONE;
  glsl_matrix_layout matrix_layout = GLSL_MATRIX_LAYOUT_INHERITED;
  glsl_precision precision = GLSL_PRECISION_NONE;
  bool centroid = false;
  bool sample = false;
  bool patch = false;
  bool memory_read_only = false;
  bool memory_write_only = false;
  bool memory_coherent = false;
  bool memory_volatile = false;
  bool memory_restrict = false;
  bool explicit_xfb_buffer = false;

  // Whether the member's matrices are row-major, inside an aggregate whose default is `inherited`.
  constexpr bool is_row_major(bool inherited) const {
    return matrix_layout == GLSL_MATRIX_LAYOUT_ROW_MAJOR ||
           (inherited && matrix_layout != GLSL_MATRIX_LAYOUT_COLUMN_MAJOR);
  }
};

struct glsl_type {
  uint32_t gl_type = 0;  // the enumerant that GL queries report, or 0
  glsl_base_type base_type = GLSL_TYPE_ERROR;
  glsl_base_type sampled_type = GLSL_TYPE_VOID;  // this and the next three: samplers, textures and images
  glsl_sampler_dim sampler_dim = GLSL_SAMPLER_DIM_1D;
  bool sampler_shadow = false;
  bool sampler_array = false;
  glsl_interface_packing interface_packing = GLSL_INTERFACE_PACKING_STD140;
  bool row_major = false;  // of a matrix with an explicit layout, or the default of an interface block
  bool packed = false;     // structures only
  glsl_cmat_description cmat_desc{};
  uint8_t vector_elements = 0;  // the rows of a matrix; 1 for scalars and opaque types, 0 for aggregates
  uint8_t matrix_columns = 0;   // 1 for scalars, vectors and opaque types
  uint32_t length = 0;          // of an array (0 when unsized), or the number of members
  const char* name = "";
  uint32_t explicit_stride = 0;  // in bytes; 0 when there is none
  uint32_t explicit_alignment = 0;
  const glsl_type* array_element = nullptr;
  const glsl_field_record* field_records = nullptr;
  // Of arrays, structures and interface blocks: what their leaves are, worked out from the members when the type is
  // made. Members share types, so that a type of a few lines may have more leaves than any walk could visit.
  uint32_t leaf_base_types = 0;  // a bit for each glsl_base_type of a leaf
  bool holds_array = false;      // whether the type is or contains an array
  bool interned = false;         // made by the type cache, which frees it when nothing holds it

  // The members of a structure or interface block; empty for every other type.
  constexpr std::span<const glsl_field_record> fields() const {
    return {field_records, is_struct_or_interface() ? length : 0};
  }
  constexpr unsigned components() const { return vector_elements * matrix_columns; }
  constexpr unsigned bit_size() const { return glsl_base_type_bit_size(base_type); }

  // Tests of the base type: they hold for scalars, vectors and matrices alike, and do not look inside arrays.
  constexpr bool is_numeric() const { return base_type < GLSL_TYPE_BOOL; }
  constexpr bool is_numeric_or_bool() const { return base_type <= GLSL_TYPE_BOOL; }
  constexpr bool is_boolean() const { return base_type == GLSL_TYPE_BOOL; }
  constexpr bool is_float() const { return base_type == GLSL_TYPE_FLOAT; }
  constexpr bool is_float16() const { return base_type == GLSL_TYPE_FLOAT16; }
  constexpr bool is_double() const { return base_type == GLSL_TYPE_DOUBLE; }
  constexpr bool is_any_float() const { return glsl_base_type_is_float(base_type); }
  constexpr bool is_signed_integer() const { return glsl_base_type_is_signed_integer(base_type); }
  constexpr bool is_unsigned_integer() const { return glsl_base_type_is_unsigned_integer(base_type); }
  constexpr bool is_integer() const { return is_signed_integer() || is_unsigned_integer(); }
  constexpr bool is_integer_32() const { return base_type == GLSL_TYPE_INT || base_type == GLSL_TYPE_UINT; }
  constexpr bool is_integer_64() const { return base_type == GLSL_TYPE_INT64 || base_type == GLSL_TYPE_UINT64; }
  constexpr bool is_16bit() const { return bit_size() == 16; }
  constexpr bool is_64bit() const { return bit_size() == 64; }  // handles too
  constexpr bool is_cmat() const { return base_type == GLSL_TYPE_COOPERATIVE_MATRIX; }
  constexpr bool is_sampler() const { return base_type == GLSL_TYPE_SAMPLER; }
  constexpr bool is_texture() const { return base_type == GLSL_TYPE_TEXTURE; }
  constexpr bool is_image() const { return base_type == GLSL_TYPE_IMAGE; }
  constexpr bool is_handle() const { return is_sampler() || is_texture() || is_image(); }
  constexpr bool is_atomic_uint() const { return base_type == GLSL_TYPE_ATOMIC_UINT; }
  constexpr bool is_struct() const { return base_type == GLSL_TYPE_STRUCT; }
  constexpr bool is_interface() const { return base_type == GLSL_TYPE_INTERFACE; }
  constexpr bool is_struct_or_interface() const { return is_struct() || is_interface(); }
  constexpr bool is_array() const { return base_type == GLSL_TYPE_ARRAY; }
  constexpr bool is_unsized_array() const { return is_array() && length == 0; }
  constexpr bool is_array_of_arrays() const { return is_array() && array_element->is_array(); }
  constexpr bool is_void() const { return base_type == GLSL_TYPE_VOID; }
  constexpr bool is_subroutine() const { return base_type == GLSL_TYPE_SUBROUTINE; }
  constexpr bool is_error() const { return base_type == GLSL_TYPE_ERROR; }
};

// Built-in types: constant records that need no reference on the cache.

namespace glsl_builtin {
inline constexpr unsigned vector_sizes = 7;  // 1 to 5, 8 and 16 components
extern const glsl_type vectors[GLSL_TYPE_BOOL + 1][vector_sizes];
extern const glsl_type matrices[3][3][3];  // by base type from float, columns from 2 and rows from 2
extern const glsl_type void_type, error_type, atomic_uint_type;
}  // namespace glsl_builtin

inline constexpr const glsl_type* glsl_void_type = &glsl_builtin::void_type;
inline constexpr const glsl_type* glsl_error_type = &glsl_builtin::error_type;
inline constexpr const glsl_type* glsl_atomic_uint_type = &glsl_builtin::atomic_uint_type;

// The scalar, vector or matrix of that shape. Only the three float types have matrices.
constexpr const glsl_type* glsl_simple_type_get(glsl_base_type base, unsigned rows, unsigned columns) {
  if (base > GLSL_TYPE_BOOL) return glsl_error_type;
  if (columns == 1) {
    if (rows >= 1 && rows <= 5) return &glsl_builtin::vectors[base][rows - 1];
    if (rows == 8 || rows == 16) return &glsl_builtin::vectors[base][rows == 8 ? 5 : 6];
    return glsl_error_type;
  }
  if (!glsl_base_type_is_float(base) || rows < 2 || rows > 4 || columns < 2 || columns > 4) return glsl_error_type;
  return &glsl_builtin::matrices[base - GLSL_TYPE_FLOAT][columns - 2][rows - 2];
}

// One component gives the scalar.
constexpr const glsl_type* glsl_vector_type(glsl_base_type base, unsigned n) {
  return glsl_simple_type_get(base, n, 1);
}
constexpr const glsl_type* glsl_float_vector_type(unsigned n) { return glsl_vector_type(GLSL_TYPE_FLOAT, n); }
constexpr const glsl_type* glsl_float16_vector_type(unsigned n) { return glsl_vector_type(GLSL_TYPE_FLOAT16, n); }
constexpr const glsl_type* glsl_double_vector_type(unsigned n) { return glsl_vector_type(GLSL_TYPE_DOUBLE, n); }
constexpr const glsl_type* glsl_int_vector_type(unsigned n) { return glsl_vector_type(GLSL_TYPE_INT, n); }
constexpr const glsl_type* glsl_uint_vector_type(unsigned n) { return glsl_vector_type(GLSL_TYPE_UINT, n); }
constexpr const glsl_type* glsl_bool_vector_type(unsigned n) { return glsl_vector_type(GLSL_TYPE_BOOL, n); }
constexpr const glsl_type* glsl_int64_vector_type(unsigned n) { return glsl_vector_type(GLSL_TYPE_INT64, n); }
constexpr const glsl_type* glsl_uint64_vector_type(unsigned n) { return glsl_vector_type(GLSL_TYPE_UINT64, n); }

inline constexpr const glsl_type* glsl_float_type = glsl_vector_type(GLSL_TYPE_FLOAT, 1);
inline constexpr const glsl_type* glsl_vec2_type = glsl_vector_type(GLSL_TYPE_FLOAT, 2);
inline constexpr const glsl_type* glsl_vec3_type = glsl_vector_type(GLSL_TYPE_FLOAT, 3);
inline constexpr const glsl_type* glsl_vec4_type = glsl_vector_type(GLSL_TYPE_FLOAT, 4);
inline constexpr const glsl_type* glsl_int_type = glsl_vector_type(GLSL_TYPE_INT, 1);
inline constexpr const glsl_type* glsl_ivec2_type = glsl_vector_type(GLSL_TYPE_INT, 2);
inline constexpr const glsl_type* glsl_ivec3_type = glsl_vector_type(GLSL_TYPE_INT, 3);
inline constexpr const glsl_type* glsl_ivec4_type = glsl_vector_type(GLSL_TYPE_INT, 4);
inline constexpr const glsl_type* glsl_uint_type = glsl_vector_type(GLSL_TYPE_UINT, 1);
inline constexpr const glsl_type* glsl_uvec2_type = glsl_vector_type(GLSL_TYPE_UINT, 2);
inline constexpr const glsl_type* glsl_uvec3_type = glsl_vector_type(GLSL_TYPE_UINT, 3);
inline constexpr const glsl_type* glsl_uvec4_type = glsl_vector_type(GLSL_TYPE_UINT, 4);
inline constexpr const glsl_type* glsl_bool_type = glsl_vector_type(GLSL_TYPE_BOOL, 1);
inline constexpr const glsl_type* glsl_bvec2_type = glsl_vector_type(GLSL_TYPE_BOOL, 2);
inline constexpr const glsl_type* glsl_bvec3_type = glsl_vector_type(GLSL_TYPE_BOOL, 3);
inline constexpr const glsl_type* glsl_bvec4_type = glsl_vector_type(GLSL_TYPE_BOOL, 4);
inline constexpr const glsl_type* glsl_double_type = glsl_vector_type(GLSL_TYPE_DOUBLE, 1);
inline constexpr const glsl_type* glsl_dvec2_type = glsl_vector_type(GLSL_TYPE_DOUBLE, 2);
inline constexpr const glsl_type* glsl_dvec3_type = glsl_vector_type(GLSL_TYPE_DOUBLE, 3);
inline constexpr const glsl_type* glsl_dvec4_type = glsl_vector_type(GLSL_TYPE_DOUBLE, 4);
inline constexpr const glsl_type* glsl_float16_type = glsl_vector_type(GLSL_TYPE_FLOAT16, 1);
inline constexpr const glsl_type* glsl_int8_type = glsl_vector_type(GLSL_TYPE_INT8, 1);
inline constexpr const glsl_type* glsl_uint8_type = glsl_vector_type(GLSL_TYPE_UINT8, 1);
inline constexpr const glsl_type* glsl_int16_type = glsl_vector_type(GLSL_TYPE_INT16, 1);
inline constexpr const glsl_type* glsl_uint16_type = glsl_vector_type(GLSL_TYPE_UINT16, 1);
inline constexpr const glsl_type* glsl_int64_type = glsl_vector_type(GLSL_TYPE_INT64, 1);
inline constexpr const glsl_type* glsl_uint64_type = glsl_vector_type(GLSL_TYPE_UINT64, 1);
inline constexpr const glsl_type* glsl_mat2_type = glsl_simple_type_get(GLSL_TYPE_FLOAT, 2, 2);
inline constexpr const glsl_type* glsl_mat3_type = glsl_simple_type_get(GLSL_TYPE_FLOAT, 3, 3);
inline constexpr const glsl_type* glsl_mat4_type = glsl_simple_type_get(GLSL_TYPE_FLOAT, 4, 4);

// A void sampled type gives "sampler" or "samplerShadow", whatever the shape.
const glsl_type* glsl_sampler_type_get(glsl_sampler_dim dim, bool shadow, bool arrayed, glsl_base_type sampled);
const glsl_type* glsl_texture_type_get(glsl_sampler_dim dim, bool arrayed, glsl_base_type sampled);
const glsl_type* glsl_image_type_get(glsl_sampler_dim dim, bool arrayed, glsl_base_type sampled);
const glsl_type* glsl_bare_sampler_type();

// Every built-in type, and the one with a given name ("mat2x3", "usampler2DArray"; null when there is none).
std::span<const glsl_type* const> glsl_builtin_types();
const glsl_type* glsl_builtin_type_named(std::string_view name);

// Derived types: interned in a process-wide cache, safe from any thread, and valid until the cache's last user releases
// it or nothing holds them any more.
//
// A type scope holds every derived type that was made or found while it was its thread's current scope, and a type
// holds its elements and members. Where no scope is current, a type is held until the cache goes. A compile, a link
// and each NIR shader hold the scope of the work that made them, so that the types of a deleted program go with it.
struct glsl_type_scope;
void ref_acquire(glsl_type_scope* scope);
void ref_release(glsl_type_scope* scope);
ref<glsl_type_scope> glsl_type_scope_create();  // null when memory has run out: the types are then kept
glsl_type_scope* glsl_current_type_scope();     // null: none

// Makes `scope` the current one of this thread (null: none) for the guard's life; the caller keeps it alive.
class glsl_type_scope_guard {
 public:
  explicit glsl_type_scope_guard(glsl_type_scope* scope);
  glsl_type_scope_guard(const glsl_type_scope_guard&) = delete;
  glsl_type_scope_guard& operator=(const glsl_type_scope_guard&) = delete;
  ~glsl_type_scope_guard();

 private:
  glsl_type_scope* outer_;
};

// The derived types that exist, for checks that nothing is kept that should have gone.
size_t glsl_type_cache_size();

void glsl_type_cache_acquire();
void glsl_type_cache_release();

// Keeps derived types alive for as long as it exists.
class glsl_type_cache_reference {
 public:
  glsl_type_cache_reference() { glsl_type_cache_acquire(); }
  glsl_type_cache_reference(const glsl_type_cache_reference&) = delete;
  glsl_type_cache_reference& operator=(const glsl_type_cache_reference&) = delete;
  ~glsl_type_cache_reference() { glsl_type_cache_release(); }
};

const glsl_type* glsl_explicit_matrix_type_get(glsl_base_type base, unsigned rows, unsigned columns,
                                               unsigned explicit_stride, bool row_major, unsigned explicit_alignment);
// The plain type unless there is a stride or an alignment; a void base gives void.
const glsl_type* glsl_simple_explicit_type_get(glsl_base_type base, unsigned rows, unsigned columns,
                                               unsigned explicit_stride = 0, bool row_major = false,
                                               unsigned explicit_alignment = 0);
// Length 0 is an unsized array.
const glsl_type* glsl_array_type_get(const glsl_type* element, unsigned length, unsigned explicit_stride = 0);
// The members and all names are copied.
const glsl_type* glsl_struct_type_get(std::span<const glsl_field_record> fields, std::string_view name,
                                      bool packed = false, unsigned explicit_alignment = 0);
const glsl_type* glsl_interface_type_get(std::span<const glsl_field_record> fields, glsl_interface_packing packing,
                                         bool row_major, std::string_view name);
const glsl_type* glsl_cmat_type_get(glsl_cmat_description description);
const glsl_type* glsl_subroutine_type_get(std::string_view name);

// Shapes.

constexpr const char* glsl_type_name_of(const glsl_type* type) { return type->name; }
// Samplers, textures, images and cooperative matrices count as scalars.
constexpr bool glsl_type_is_scalar(const glsl_type* type) {
  return type->vector_elements == 1 && type->base_type <= GLSL_TYPE_IMAGE;
}
constexpr bool glsl_type_is_true_vector(const glsl_type* type) {
  return type->vector_elements > 1 && type->matrix_columns == 1;
}
constexpr bool glsl_type_is_vector_or_scalar(const glsl_type* type) {
  return glsl_type_is_scalar(type) || glsl_type_is_true_vector(type);
}
constexpr bool glsl_type_is_matrix(const glsl_type* type) { return type->matrix_columns > 1; }
constexpr bool glsl_type_is_matrix_or_array(const glsl_type* type) {
  return type->is_array() || glsl_type_is_matrix(type);
}
// 64-bit with more than two components: a column takes two slots.
constexpr bool glsl_type_is_wide64(const glsl_type* type) { return type->is_64bit() && type->vector_elements > 2; }
// A leaf of a program's resource lists: no structure or block, and no array of those or of arrays.
constexpr bool glsl_type_is_simple_or_array_of_simple(const glsl_type* type) {
  if (type->is_array()) type = type->array_element;
  return !type->is_array() && !type->is_struct_or_interface();
}
constexpr const glsl_type* glsl_type_strip_arrays(const glsl_type* type) {
  while (type->is_array()) type = type->array_element;
  return type;
}
// The columns of a matrix, components of a vector, elements of an array or members of a structure.
constexpr unsigned glsl_type_length_of(const glsl_type* type) {
  if (glsl_type_is_matrix(type)) return type->matrix_columns;
  return glsl_type_is_true_vector(type) ? type->vector_elements : type->length;
}
// The product of all nested array lengths; 0 for a type that is no array.
unsigned glsl_type_flat_array_length(const glsl_type* type);
// The bytes that atomic counters and arrays of them take in their buffer; 0 for other types.
unsigned glsl_type_atomic_size(const glsl_type* type);
inline bool glsl_type_is_atomic_or_array_of(const glsl_type* type) { return glsl_type_atomic_size(type) != 0; }

// Related types.

// The scalar of a numeric or Boolean type, else the error type.
constexpr const glsl_type* glsl_scalar_type_of(const glsl_type* type) { return glsl_vector_type(type->base_type, 1); }
// The same through arrays; an innermost type that has no scalar is returned itself.
const glsl_type* glsl_type_innermost_scalar_type(const glsl_type* type);
// What indexing an array, matrix or vector gives; null for other types.
const glsl_type* glsl_type_element(const glsl_type* type);
const glsl_type* glsl_cmat_element_type(const glsl_type* type);
const glsl_type* glsl_matrix_column_type(const glsl_type* matrix);
const glsl_type* glsl_matrix_row_type(const glsl_type* matrix);
const glsl_type* glsl_matrix_multiply_result_type(const glsl_type* a, const glsl_type* b);
// Strips arrays, then takes the column of a matrix.
const glsl_type* glsl_type_array_stripped_column(const glsl_type* type);
// The same shape without any explicit layout or member qualifier; interface blocks become structures.
const glsl_type* glsl_get_bare_type(const glsl_type* type);
// `inner` inside the array dimensions (lengths and strides) of `shape`.
const glsl_type* glsl_type_rewrap_arrays(const glsl_type* inner, const glsl_type* shape);
// These three change the innermost type and keep the arrays around it.
const glsl_type* glsl_type_with_vector_size(const glsl_type* type, unsigned components);
const glsl_type* glsl_type_to_16bit(const glsl_type* type);
const glsl_type* glsl_type_scalar_keep_arrays(const glsl_type* type);

// Members.

constexpr const glsl_field_record* glsl_struct_field_at(const glsl_type* type, unsigned index) {
  return &type->fields()[index];
}
constexpr const glsl_type* glsl_struct_field_type_at(const glsl_type* type, unsigned index) {
  return type->fields()[index].type;
}
// -1, and the error type, when there is no such member.
int glsl_struct_field_index(const glsl_type* type, std::string_view name);
const glsl_type* glsl_struct_field_type_by_name(const glsl_type* type, std::string_view name);

// Compares two structures or blocks member by member. The names of members always have to match.
bool glsl_struct_types_match(const glsl_type* a, const glsl_type* b, bool match_name, bool match_locations,
                             bool match_precision);
// Whether two types differ at most in the precision of members.
bool glsl_record_compare_no_precision(const glsl_type* a, const glsl_type* b);
// The layout that a block really gets: std140 or std430.
glsl_interface_packing glsl_type_layout_class(const glsl_type* block, bool supports_std430);

// Contents: these look through arrays and into members, and take the same time whatever the number of leaves.

// A bit for each glsl_base_type of the leaves: the type's own for a type that has no members.
constexpr uint32_t glsl_type_leaf_base_types(const glsl_type* type) {
  return type->is_array() || type->is_struct_or_interface() ? type->leaf_base_types : uint32_t(1) << type->base_type;
}

bool glsl_type_contains_sampler(const glsl_type* type);
bool glsl_type_contains_integer(const glsl_type* type);  // Booleans and handles count
bool glsl_type_has_double(const glsl_type* type);
bool glsl_type_contains_64bit(const glsl_type* type);          // handles count
bool glsl_type_contains_opaque_handle(const glsl_type* type);  // samplers, images and atomic counters
bool glsl_type_contains_subroutine(const glsl_type* type);
bool glsl_type_has_image(const glsl_type* type);
bool glsl_type_contains_array(const glsl_type* type);
// The leaves of one base type; interface blocks are not entered.
unsigned glsl_type_count_base_type(const glsl_type* type, glsl_base_type base);
inline unsigned glsl_type_count_samplers(const glsl_type* type) {
  return glsl_type_count_base_type(type, GLSL_TYPE_SAMPLER);
}
inline unsigned glsl_type_count_textures(const glsl_type* type) {
  return glsl_type_count_base_type(type, GLSL_TYPE_TEXTURE);
}
inline unsigned glsl_type_count_images(const glsl_type* type) {
  return glsl_type_count_base_type(type, GLSL_TYPE_IMAGE);
}

// Coordinates.

constexpr unsigned sampler_dim_coordinate_components(glsl_sampler_dim dim) {
  if (dim == GLSL_SAMPLER_DIM_1D || dim == GLSL_SAMPLER_DIM_BUF) return 1;
  return dim == GLSL_SAMPLER_DIM_3D || dim == GLSL_SAMPLER_DIM_CUBE ? 3 : 2;
}
// With the layer, which cube-array images fold into the face coordinate.
constexpr unsigned glsl_sampler_coordinate_components(const glsl_type* type) {
  const bool has_layer = type->sampler_array && !(type->is_image() && type->sampler_dim == GLSL_SAMPLER_DIM_CUBE);
  return sampler_dim_coordinate_components(type->sampler_dim) + has_layer;
}

}  // namespace brelind
