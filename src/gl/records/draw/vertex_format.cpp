/*
 * Turns the size, type and kind of a vertex attribute into the pipe_format that the driver
 * fetches. make_vertex_format looks up the component's width and class first. A width of 0 sends
 * the format to packed_driver_format, and any other to array_driver_format, which passes integer
 * components on to integer_array_format. Array formats are found by taking the one-component
 * format and stepping along the enum, so the code depends on the order of pipe_format.
 * PIPE_FORMAT_NONE is the answer for a combination with no format.
 */
#include "gl/records/draw/vertex_format.h"

#include "util/format/queries.h"

namespace brelind {
namespace {

struct component_type {
  format_type type;
  unsigned bytes;
};

component_type component_type_of(GLenum type) {
  switch (type) {
    case GL_BYTE: return {FORMAT_TYPE_SIGNED, 1};
    case GL_UNSIGNED_BYTE: return {FORMAT_TYPE_UNSIGNED, 1};
    case GL_SHORT: return {FORMAT_TYPE_SIGNED, 2};
    case GL_UNSIGNED_SHORT: return {FORMAT_TYPE_UNSIGNED, 2};
    case GL_INT: return {FORMAT_TYPE_SIGNED, 4};
    case GL_UNSIGNED_INT: return {FORMAT_TYPE_UNSIGNED, 4};
    case GL_UNSIGNED_INT64_ARB: return {FORMAT_TYPE_UNSIGNED, 8};
    case GL_HALF_FLOAT:
    case GL_HALF_FLOAT_OES: return {FORMAT_TYPE_FLOAT, 2};
    case GL_FLOAT: return {FORMAT_TYPE_FLOAT, 4};
    case GL_DOUBLE: return {FORMAT_TYPE_FLOAT, 8};
    case GL_FIXED: return {FORMAT_TYPE_FIXED, 4};
    // Zero bytes marks a type that is not an array of plain components, which make_vertex_format
    // takes as packed.
    default: return {FORMAT_TYPE_VOID, 0};
  }
}

// The format of the given size in the run of R, RG, RGB and RGBA that starts at `red`.
pipe_format widen(pipe_format red, unsigned size) { return pipe_format(red + size - 1); }
static_assert(PIPE_FORMAT_R32G32B32A32_FLOAT == PIPE_FORMAT_R32_FLOAT + 3 &&
              PIPE_FORMAT_R64G64B64A64_UINT == PIPE_FORMAT_R64_UINT + 3);

// The 8-bit runs have the BGR order between RGB and RGBA.
pipe_format widen_bytes(pipe_format red, unsigned size) { return widen(red, size == 4 ? size + 1 : size); }
// With size 4 the step is 4 rather than 3, which passes over the BGR entry.
static_assert(PIPE_FORMAT_R8G8B8A8_UNORM == PIPE_FORMAT_R8_UNORM + 4);

// The kind must not be doubles, for which the table has no column; array_driver_format deals with
// that kind before it calls. Two normalized GL_SHORTs pick row 1, signed, column 1, which is
// R16_SNORM, and widening by one step gives R16G16_SNORM.
pipe_format integer_array_format(component_type component, unsigned size, attrib_kind kind) {
  // By the logarithm of the size, then signedness, then kind.
  constexpr pipe_format red_formats[3][2][3] = {
      {{PIPE_FORMAT_R8_USCALED, PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8_UINT},
       {PIPE_FORMAT_R8_SSCALED, PIPE_FORMAT_R8_SNORM, PIPE_FORMAT_R8_SINT}},
      {{PIPE_FORMAT_R16_USCALED, PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R16_UINT},
       {PIPE_FORMAT_R16_SSCALED, PIPE_FORMAT_R16_SNORM, PIPE_FORMAT_R16_SINT}},
      {{PIPE_FORMAT_R32_USCALED, PIPE_FORMAT_R32_UNORM, PIPE_FORMAT_R32_UINT},
       {PIPE_FORMAT_R32_SSCALED, PIPE_FORMAT_R32_SNORM, PIPE_FORMAT_R32_SINT}},
  };
  // Eight bytes would give row 3, past the end of the table.
  if (component.bytes == sizeof(uint64_t)) return PIPE_FORMAT_NONE;
  const pipe_format red =
      red_formats[log2_floor(component.bytes)][component.type == FORMAT_TYPE_SIGNED][unsigned(kind)];
  return component.bytes == 1 ? widen_bytes(red, size) : widen(red, size);
}

// The order of the tests matters: BGRA and doubles are settled first, so the integer and float
// paths below see neither.
pipe_format array_driver_format(component_type component, const vertex_format& format) {
  if (format.bgra)
    return format.type == GL_UNSIGNED_BYTE && format.normalized() ? PIPE_FORMAT_B8G8R8A8_UNORM : PIPE_FORMAT_NONE;
  // The shader gets the bits of 64-bit values as they are.
  if (format.doubles())
    return component.bytes == sizeof(uint64_t) ? widen(PIPE_FORMAT_R64_UINT, format.size) : PIPE_FORMAT_NONE;
  if (component.type == FORMAT_TYPE_SIGNED || component.type == FORMAT_TYPE_UNSIGNED)
    return integer_array_format(component, format.size, format.kind);
  // What is left is fixed or floating point, which cannot feed an integer attribute.
  if (format.integer()) return PIPE_FORMAT_NONE;
  if (component.type == FORMAT_TYPE_FIXED) return widen(PIPE_FORMAT_R32_FIXED, format.size);
  constexpr pipe_format red_floats[] = {PIPE_FORMAT_R16_FLOAT, PIPE_FORMAT_R32_FLOAT, PIPE_FORMAT_R64_FLOAT};
  // Widths of 2, 4 and 8 bytes have logarithms 1, 2 and 3, hence the subtraction to get indexes 0
  // to 2.
  return widen(red_floats[log2_floor(component.bytes) - 1], format.size);
}

pipe_format packed_driver_format(const vertex_format& format) {
  if (format.integer() || format.doubles()) return PIPE_FORMAT_NONE;
  if (format.type == GL_UNSIGNED_INT_10F_11F_11F_REV)
    return format.size == 3 ? PIPE_FORMAT_R11G11B10_FLOAT : PIPE_FORMAT_NONE;
  // By order, then signedness, then normalisation.
  constexpr pipe_format formats[2][2][2] = {
      {{PIPE_FORMAT_R10G10B10A2_USCALED, PIPE_FORMAT_R10G10B10A2_UNORM},
       {PIPE_FORMAT_R10G10B10A2_SSCALED, PIPE_FORMAT_R10G10B10A2_SNORM}},
      {{PIPE_FORMAT_B10G10R10A2_USCALED, PIPE_FORMAT_B10G10R10A2_UNORM},
       {PIPE_FORMAT_B10G10R10A2_SSCALED, PIPE_FORMAT_B10G10R10A2_SNORM}},
  };
  // Normals have three components, and ignore the fourth.
  if (format.size < 3) return PIPE_FORMAT_NONE;
  // BGRA arrives here with size 4, so it passes the size test above.
  return formats[format.bgra][format.type == GL_INT_2_10_10_10_REV][format.normalized()];
}

}  // namespace

vertex_format make_vertex_format(GLint size, GLenum type, attrib_kind kind) {
  const bool bgra = size == GL_BGRA;
  // GL_BGRA does not fit in the 8-bit size, so it is stored as four components plus the flag.
  vertex_format format{.type = GLenum16(type), .size = uint8_t(bgra ? 4 : size), .kind = kind, .bgra = bgra};
  const component_type component = component_type_of(type);
  const bool packed = component.bytes == 0;
  // A packed element is one 32-bit word whatever its size says; three GL_SHORTs take 3 * 2 = 6
  // bytes.
  format.element_size = packed ? sizeof(uint32_t) : format.size * component.bytes;
  // Comes last, since both helpers read the size, kind and order already stored in the format.
  format.driver_format = packed ? packed_driver_format(format) : array_driver_format(component, format);
  return format;
}

}  // namespace brelind
