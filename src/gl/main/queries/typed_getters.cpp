// glGetBooleanv, glGetIntegerv, glGetInteger64v, glGetFloatv, glGetDoublev, glGetFixedv and glGetUnsignedBytevEXT,
// and their indexed forms: one lookup, and one conversion for each result type.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "gl/glapi/commands.h"
#include "gl/main/queries/state_query.h"
#include "gl/main/state/int_conversion.h"
#include "gl/records/context/context.h"

namespace brelind {

namespace {

// Relies on the order of query_kind: real, normalized and matrix come last. A new kind whose
// values live in reals must be added after real, and one that uses integers before it.
bool is_real(query_kind kind) { return kind >= query_kind::real; }

// A 16.16 fixed-point number has a signed 16-bit integer part, so 3 becomes 196608 while 40000
// saturates to the largest GLfixed. The range checks come first because the product is computed in
// 32 bits.
GLfixed integer_to_fixed(int64_t value) {
  if (value > INT16_MAX) return std::numeric_limits<GLfixed>::max();
  if (value < INT16_MIN) return std::numeric_limits<GLfixed>::min();
  return GLfixed(value) * GLfixed(FIXED_ONE);
}

}  // namespace

// The kind is chosen at run time and the result type at compile time. The index must be below
// value.count, since the arrays hold nothing meaningful beyond it.
template <class T>
T convert_query_value(const query_value& value, unsigned index) {
  const query_kind kind = value.kind;
  if (kind == query_kind::unsigned_) {
    // Converted as unsigned, and saturated in the signed integer types.
    const uint64_t integer = std::bit_cast<uint64_t>(value.integers[index]);
    // For example 4294967295 becomes 2147483647 in a GLint, stays as it is in a GLint64, and is
    // true as a boolean. Converting by way of a signed type would have made large 64-bit values
    // negative.
    if constexpr (std::is_same_v<T, GLboolean>)
      return integer != 0;
    else if constexpr (std::is_integral_v<T>)
      return T(std::min<uint64_t>(integer, std::numeric_limits<T>::max()));
    else
      return T(integer);
  } else if (!is_real(kind)) {
    const int64_t integer = value.integers[index];
    if constexpr (std::is_same_v<T, GLboolean>) return integer != 0;
    // A 64-bit value is clamped instead of cut: 5000000000 gives 2147483647, not its low 32 bits.
    if constexpr (std::is_same_v<T, GLint>) return GLint(std::clamp<int64_t>(integer, INT32_MIN, INT32_MAX));
    if constexpr (std::is_same_v<T, GLint64>) return integer;
    if constexpr (std::is_same_v<T, GLfloat> || std::is_same_v<T, GLdouble>) return T(integer);
  } else {
    const double real = value.reals[index];
    // Tested after narrowing to float, so a double too small for a float, such as 1e-60, reads as
    // false.
    if constexpr (std::is_same_v<T, GLboolean>) return float(real) != 0;
    if constexpr (std::is_same_v<T, GLfloat>) return float(real);
    if constexpr (std::is_same_v<T, GLdouble>) return real;
    if constexpr (std::is_same_v<T, GLint> || std::is_same_v<T, GLint64>) {
      switch (kind) {
        // GL maps only colours, depth ranges and depth clear values onto the integer range; a matrix element is
        // rounded as any other real.
        case query_kind::real:
        case query_kind::matrix: return saturating_round<T>(real);
        // A normalised value maps onto the 32-bit range, in both integer queries.
        case query_kind::normalized: return T(colour_to_int<GLint>(real));
        default: return colour_to_int<T>(real);
      }
    }
  }
}

// The header only declares the template, so other files can link to just these five instances. A
// new result type needs a line here and a branch for each kind above.
template GLboolean convert_query_value<GLboolean>(const query_value&, unsigned);
template GLint convert_query_value<GLint>(const query_value&, unsigned);
template GLint64 convert_query_value<GLint64>(const query_value&, unsigned);
template GLfloat convert_query_value<GLfloat>(const query_value&, unsigned);
template GLdouble convert_query_value<GLdouble>(const query_value&, unsigned);

namespace {

// Writes exactly value.count elements and cannot check the room behind params: a matrix takes 16,
// whatever the application expected.
template <class T>
void write(const query_value& value, T* params) {
  for (unsigned i = 0; i < value.count; ++i) params[i] = convert_query_value<T>(value, i);
}

// If the lookup fails, the error is already recorded and params stays untouched. T follows from
// the entry point's pointer and selects the conversion.
template <class T>
void get(GLenum pname, T* params, const char* caller) {
  gl_context& ctx = current_context();
  query_value value;
  if (lookup_state_value(ctx, pname, caller, value)) write(value, params);
}

template <class T>
void get_indexed(GLenum pname, GLuint index, T* params, const char* caller) {
  gl_context& ctx = current_context();
  query_value value;
  if (lookup_indexed_state_value(ctx, pname, index, caller, value)) write(value, params);
}

// Copies the object representation, so the bytes come out in the machine's own order. The returned
// pointer is where the next value goes.
template <class T>
GLubyte* copy_bytes(T stored, GLubyte* bytes) {
  return std::copy_n(reinterpret_cast<const GLubyte*>(&stored), sizeof stored, bytes);
}

// The bytes of each value as the state holds it, `stored_bytes` of them: a boolean as one byte 0 or 1, reals as
// floats or doubles, integers in their own width.
void write_bytes(const query_value& value, GLubyte* bytes) {
  for (unsigned i = 0; i < value.count; ++i) {
    const int64_t integer = value.integers[i];
    if (value.kind == query_kind::boolean) {
      *bytes++ = GLubyte(integer != 0);
    } else if (is_real(value.kind)) {
      // Reals are held as doubles here; unless the state itself is a double, they are narrowed
      // back to the float that the application expects to find.
      bytes = value.stored_bytes == sizeof(double) ? copy_bytes(value.reals[i], bytes)
                                                   : copy_bytes(float(value.reals[i]), bytes);
    } else {
      // The unsigned casts keep the low bytes, so a 16-bit -1 comes out as FF FF. A width not
      // named here is copied as four bytes.
      switch (value.stored_bytes) {
        case sizeof(int8_t): bytes = copy_bytes(uint8_t(integer), bytes); break;
        case sizeof(int16_t): bytes = copy_bytes(uint16_t(integer), bytes); break;
        case sizeof(int64_t): bytes = copy_bytes(integer, bytes); break;
        default: bytes = copy_bytes(uint32_t(integer), bytes); break;
      }
    }
  }
}

// Both byte queries come from GL_EXT_memory_object, so its absence is refused before the name is
// even looked up.
bool check_memory_objects(gl_context& ctx, const char* caller) {
  if (ctx.has(gl_extension::EXT_memory_object)) return true;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(unsupported)", caller);
}

}  // namespace

void glGetBooleanv(GLenum pname, GLboolean* data) { get(pname, data, "glGetBooleanv"); }
void glGetIntegerv(GLenum pname, GLint* data) { get(pname, data, "glGetIntegerv"); }
void glGetInteger64v(GLenum pname, GLint64* data) { get(pname, data, "glGetInteger64v"); }
void glGetFloatv(GLenum pname, GLfloat* data) { get(pname, data, "glGetFloatv"); }
void glGetDoublev(GLenum pname, GLdouble* data) { get(pname, data, "glGetDoublev"); }

void glGetFixedv(GLenum pname, GLfixed* params) {
  gl_context& ctx = current_context();
  query_value value;
  // The fixed-point query leaves the eight floats of the primitive bounding box unwritten: no fixed-point API has them.
  constexpr unsigned bounding_box_values = 8;
  if (!lookup_state_value(ctx, pname, "glGetFixedv", value) ||
      (value.kind == query_kind::real && value.count == bounding_box_values))
    return;
  // Booleans become 0 or 1.0 in fixed point. Integers pass through the GLint64 conversion first,
  // which saturates unsigned values, and then saturate again to the fixed-point range.
  for (unsigned i = 0; i < value.count; ++i)
    params[i] = is_real(value.kind)                 ? real_to_fixed(value.reals[i])
                : value.kind == query_kind::boolean ? GLfixed(value.integers[i] ? 0x10000 : 0)
                                                    : integer_to_fixed(convert_query_value<GLint64>(value, i));
}

void glGetUnsignedBytevEXT(GLenum pname, GLubyte* data) {
  gl_context& ctx = current_context();
  query_value value;
  if (check_memory_objects(ctx, "glGetUnsignedBytevEXT") &&
      lookup_state_value(ctx, pname, "glGetUnsignedBytevEXT", value))
    write_bytes(value, data);
}

void glGetBooleani_v(GLenum target, GLuint index, GLboolean* data) {
  get_indexed(target, index, data, "glGetBooleani_v");
}
void glGetIntegeri_v(GLenum target, GLuint index, GLint* data) { get_indexed(target, index, data, "glGetIntegeri_v"); }
void glGetInteger64i_v(GLenum target, GLuint index, GLint64* data) {
  get_indexed(target, index, data, "glGetInteger64i_v");
}
void glGetFloati_v(GLenum target, GLuint index, GLfloat* data) { get_indexed(target, index, data, "glGetFloati_v"); }
void glGetDoublei_v(GLenum target, GLuint index, GLdouble* data) { get_indexed(target, index, data, "glGetDoublei_v"); }

void glGetUnsignedBytei_vEXT(GLenum target, GLuint index, GLubyte* data) {
  gl_context& ctx = current_context();
  query_value value;
  if (check_memory_objects(ctx, "glGetUnsignedBytei_vEXT") &&
      lookup_indexed_state_value(ctx, target, index, "glGetUnsignedBytei_vEXT", value))
    write_bytes(value, data);
}

}  // namespace brelind
