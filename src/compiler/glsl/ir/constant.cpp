/*
 * Builds, converts and compares the constants that folding works with. Reading a component
 * switches on the base type of the source and storing one on that of the destination;
 * `ir_constant_copy_component` joins the two, and the copying functions and several constructors
 * are built on it. Scalars, vectors and matrices keep their numbers in `value`, while arrays and
 * structures have child constants in `const_elements`, so operations on whole constants treat the
 * two forms separately or recurse.
 */
#include "compiler/glsl/ir/constant.h"

#include <algorithm>
#include <concepts>
#include <limits>

#include "util/numeric/bits.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// The language leaves conversions out of range undefined. Like x86's conversion instructions, this gives the most
// negative integer.
template <std::signed_integral To>
To truncate_signed(double value) {
  // Minus this bound is a power of two, which a double holds exactly; the largest int64_t would
  // round up to 2^63.
  constexpr To lowest = std::numeric_limits<To>::min();
  // NaN fails both comparisons and so also gives the lowest value. For int32_t, 3e9 is not below
  // 2^31 and gives -2147483648.
  return value > lowest && value < -double(lowest) ? To(value) : lowest;
}

template <typename To, typename From>
To convert(From value) {
  if constexpr (std::same_as<To, bool>) {
    // Compared before any truncation, so 0.5 converts to true.
    return value != 0;
  } else if constexpr (std::floating_point<To> || std::integral<From>) {
    return To(value);
  } else if constexpr (std::same_as<To, uint64_t>) {
    // From 2^63 on a value no longer fits int64_t and is cast directly; from 2^64 on the result is
    // 0. Smaller ones go through int64_t, so that -1.0 wraps to 2^64 - 1.
    if (value >= 0x1p63) return value < 0x1p64 ? To(value) : 0;
    return To(truncate_signed<int64_t>(value));
  } else if constexpr (std::same_as<To, uint32_t> || std::same_as<To, int64_t>) {
    // The wider step keeps the low 32 bits for uint32_t: 3e9 stays 3000000000, which int32_t could
    // not hold, and -1.0 becomes 0xFFFFFFFF.
    return To(truncate_signed<int64_t>(value));
  } else {
    // The 16-bit types keep the low half of a 32-bit result: 70000.0 becomes 4464.
    return To(truncate_signed<int32_t>(value));
  }
}

template <typename To>
To component_as(const ir_constant* constant, unsigned i) {
  const ir_constant_data& data = constant->value;
  switch (constant->type->base_type) {
    case GLSL_TYPE_UINT: return convert<To>(data.u[i]);
    case GLSL_TYPE_INT: return convert<To>(data.i[i]);
    case GLSL_TYPE_FLOAT: return convert<To>(data.f[i]);
    case GLSL_TYPE_FLOAT16: return convert<To>(half_to_float(data.f16[i]));
    case GLSL_TYPE_DOUBLE: return convert<To>(data.d[i]);
    case GLSL_TYPE_UINT16: return convert<To>(data.u16[i]);
    case GLSL_TYPE_INT16: return convert<To>(data.i16[i]);
    case GLSL_TYPE_INT64: return convert<To>(data.i64[i]);
    case GLSL_TYPE_UINT64:
    case GLSL_TYPE_SAMPLER:
    case GLSL_TYPE_TEXTURE:
    case GLSL_TYPE_IMAGE: return convert<To>(data.u64[i]);
    case GLSL_TYPE_BOOL: return convert<To>(data.b[i]);
    default: return To{};
  }
}

// Stores what `read<T>()` gives for the storage type T of the destination.
template <typename Read>
void store_component(ir_constant* destination, unsigned i, Read read) {
  ir_constant_data& data = destination->value;
  // `T` is deduced from the union member, so the reader is asked for exactly the type that is
  // stored.
  const auto store = [&]<typename T>(T& component) { component = read.template operator()<T>(); };
  switch (destination->type->base_type) {
    case GLSL_TYPE_UINT: return store(data.u[i]);
    case GLSL_TYPE_INT: return store(data.i[i]);
    case GLSL_TYPE_FLOAT: return store(data.f[i]);
    // A half is held as uint16_t, which deduction would take for an integer, so a float is read
    // and packed here.
    case GLSL_TYPE_FLOAT16: data.f16[i] = float_to_half(read.template operator()<float>()); return;
    case GLSL_TYPE_DOUBLE: return store(data.d[i]);
    case GLSL_TYPE_UINT16: return store(data.u16[i]);
    case GLSL_TYPE_INT16: return store(data.i16[i]);
    case GLSL_TYPE_INT64: return store(data.i64[i]);
    case GLSL_TYPE_UINT64:
    case GLSL_TYPE_SAMPLER:
    case GLSL_TYPE_TEXTURE:
    case GLSL_TYPE_IMAGE: return store(data.u64[i]);
    case GLSL_TYPE_BOOL: return store(data.b[i]);
    default: return;
  }
}

void store_number(ir_constant* destination, unsigned index, double value) {
  store_component(destination, index, [&]<typename T>() { return convert<T>(value); });
}

template <typename T>
void init_vector(ir_constant& constant, glsl_base_type base, T* storage, T value, unsigned components) {
  constant.type = glsl_vector_type(base, components);
  std::fill_n(storage, components, value);
}

// A scalar fills a vector, but only the diagonal of a matrix.
void construct_from_scalar(ir_constant* result, const ir_constant* scalar) {
  const unsigned rows = result->type->vector_elements;
  // Component i is row i % rows of column i / rows, so a mat3 gets the scalar at 0, 4 and 8. The
  // others keep the zeros they were initialized with.
  for (unsigned i = 0; i < result->type->components(); ++i)
    if (!glsl_type_is_matrix(result->type) || i / rows == i % rows) ir_constant_copy_component(result, i, scalar, 0);
}

// The overlap is copied, and the rest comes from the identity.
void construct_from_matrix(ir_constant* result, const ir_constant* matrix) {
  const unsigned rows = result->type->vector_elements, source_rows = matrix->type->vector_elements;
  for (unsigned i = 0; i < result->type->components(); ++i) {
    const unsigned column = i / rows, row = i % rows;
    // Making a mat3 from a mat2, component 4 is column 1, row 1 and comes from source component 1
    // * 2 + 1 = 3. Component 8 lies outside the source and becomes 1, component 5 becomes 0.
    if (column < matrix->type->matrix_columns && row < source_rows)
      ir_constant_copy_component(result, i, matrix, column * source_rows + row);
    else
      store_number(result, i, column == row);
  }
}

bool is_aggregate(const glsl_type* type) { return type->is_array() || type->is_struct(); }

}  // namespace

ir_constant::ir_constant(const glsl_type* given_type, const ir_constant_data& data) : value(data) { type = given_type; }

ir_constant::ir_constant(uint32_t v, unsigned components) {
  init_vector(*this, GLSL_TYPE_UINT, value.u, v, components);
}
ir_constant::ir_constant(int32_t v, unsigned components) { init_vector(*this, GLSL_TYPE_INT, value.i, v, components); }
ir_constant::ir_constant(uint64_t v, unsigned components) {
  init_vector(*this, GLSL_TYPE_UINT64, value.u64, v, components);
}
ir_constant::ir_constant(int64_t v, unsigned components) {
  init_vector(*this, GLSL_TYPE_INT64, value.i64, v, components);
}
ir_constant::ir_constant(float v, unsigned components) { init_vector(*this, GLSL_TYPE_FLOAT, value.f, v, components); }
ir_constant::ir_constant(double v, unsigned components) {
  init_vector(*this, GLSL_TYPE_DOUBLE, value.d, v, components);
}
ir_constant::ir_constant(ir_float16 v, unsigned components) {
  init_vector(*this, GLSL_TYPE_FLOAT16, value.f16, v.bits, components);
}
ir_constant::ir_constant(bool v, unsigned components) { init_vector(*this, GLSL_TYPE_BOOL, value.b, v, components); }

ir_constant::ir_constant(const ir_constant* vector, unsigned component) {
  type = glsl_scalar_type_of(vector->type);
  if (component < vector->type->vector_elements) ir_constant_copy_component(this, 0, vector, component);
}

ir_constant::ir_constant(const glsl_type* given_type, const intrusive_list<ir_rvalue>& arguments) {
  type = given_type;
  unsigned next = 0;
  if (is_aggregate(type)) {
    const_elements = tree_new_array<ir_constant*>(this, type->length);
    // The arguments are not copied, and there must be no more of them than `type->length`, the
    // size of the array.
    for (ir_rvalue& argument : arguments) const_elements[next++] = argument.as<ir_constant>();
    return;
  }
  // At least one argument is needed from here on.
  const ir_constant* first = arguments.first()->as<ir_constant>();
  if (arguments.is_singular() && glsl_type_is_scalar(first->type)) {
    construct_from_scalar(this, first);
  } else if (glsl_type_is_matrix(type) && glsl_type_is_matrix(first->type)) {
    construct_from_matrix(this, first);
  } else {
    // Arguments are laid end to end until the result is full: vec4(vec2(1, 2), vec3(3, 4, 5))
    // gives 1, 2, 3, 4 and drops the 5.
    for (const ir_rvalue& argument : arguments)
      for (unsigned i = 0; i < argument.type->components() && next < type->components(); ++i)
        ir_constant_copy_component(this, next++, argument.as<ir_constant>(), i);
  }
}

bool ir_constant::is_value(float f, int i) const {
  if (!glsl_type_is_vector_or_scalar(type) || (type->is_boolean() && i != 0 && i != 1)) return false;
  // Limits the comparison to the width of the type. With i = -1, a uint 0xFFFFFFFF reads as
  // 4294967295 and differs from the sign-extended i in the upper 32 bits alone, which the mask
  // removes.
  const uint64_t significant = bit_mask64(type->bit_size());
  for (unsigned c = 0; c < type->vector_elements; ++c) {
    const bool equal = type->is_any_float() ? component_as<double>(this, c) == f
                                            : ((component_as<int64_t>(this, c) ^ i) & significant) == 0;
    if (!equal) return false;
  }
  return true;
}

ir_constant* ir_constant_zero(void* mem_ctx, const glsl_type* type) {
  auto* zero = tree_new<ir_constant>(mem_ctx, type, ir_constant_data{});
  if (is_aggregate(type)) zero->const_elements = tree_new_array<ir_constant*>(zero, type->length);
  // Runs just for aggregates, as `const_elements` is otherwise empty. Elements are allocated under
  // their parent, and `i` advances through the fields of a structure.
  for (unsigned i = 0; ir_constant * &element : zero->const_elements)
    element = ir_constant_zero(zero, type->is_array() ? type->array_element : glsl_struct_field_type_at(type, i++));
  return zero;
}

ir_constant* ir_constant_splat(void* mem_ctx, const glsl_type* type, double value) {
  ir_constant* constant = ir_constant_zero(mem_ctx, type);
  for (unsigned i = 0; i < type->components(); ++i) store_number(constant, i, value);
  return constant;
}

bool ir_constant_bool_at(const ir_constant* constant, unsigned index) { return component_as<bool>(constant, index); }
float ir_constant_float_at(const ir_constant* constant, unsigned index) { return component_as<float>(constant, index); }
double ir_constant_double_at(const ir_constant* constant, unsigned index) {
  return component_as<double>(constant, index);
}
int32_t ir_constant_int_at(const ir_constant* constant, unsigned index) {
  return component_as<int32_t>(constant, index);
}
uint32_t ir_constant_uint_at(const ir_constant* constant, unsigned index) {
  return component_as<uint32_t>(constant, index);
}
int16_t ir_constant_int16_at(const ir_constant* constant, unsigned index) {
  return component_as<int16_t>(constant, index);
}
uint16_t ir_constant_uint16_at(const ir_constant* constant, unsigned index) {
  return component_as<uint16_t>(constant, index);
}
int64_t ir_constant_int64_at(const ir_constant* constant, unsigned index) {
  return component_as<int64_t>(constant, index);
}
uint64_t ir_constant_uint64_at(const ir_constant* constant, unsigned index) {
  return component_as<uint64_t>(constant, index);
}

// Returns the encoded half. `component_as<uint16_t>` would give the number converted to an integer
// instead.
uint16_t ir_constant_float16_at(const ir_constant* constant, unsigned index) {
  return constant->type->is_float16() ? constant->value.f16[index]
                                      : float_to_half(ir_constant_float_at(constant, index));
}

void ir_constant_copy_component(ir_constant* destination, unsigned index, const ir_constant* source,
                                unsigned source_index) {
  assert(index < ir_max_components && source_index < ir_max_components);
  // The value goes straight from the source type to the storage type, so a 64-bit integer such as
  // 2^53 + 1 is not rounded on its way through a double.
  store_component(destination, index, [&]<typename T>() { return component_as<T>(source, source_index); });
}

ir_constant* ir_constant_array_element(const ir_constant* array, int index) {
  // The array must have an element, since clamp requires a lower bound not above the upper one.
  // With 4 elements, -1 selects element 0 and 9 selects element 3.
  return array->const_elements[std::clamp(index, 0, int(array->const_elements.size()) - 1)];
}

void ir_constant_copy_offset(ir_constant* destination, const ir_constant* source, unsigned offset) {
  for (unsigned i = 0; i < source->type->components(); ++i)
    ir_constant_copy_component(destination, offset + i, source, i);
  for (unsigned i = 0; ir_constant * &element : destination->const_elements)
    element = source->const_elements[i++]->clone(destination);
}

void ir_constant_copy_masked_offset(ir_constant* destination, const ir_constant* source, unsigned offset,
                                    unsigned write_mask) {
  // A scalar destination ignores offset and mask.
  if (destination->type->components() <= 1) return ir_constant_copy_component(destination, 0, source, 0);
  // With offset 4 and mask 0b1010, source components 0 and 1 go to 5 and 7: the bits choose
  // destinations, while the source is read without gaps.
  for (unsigned next = 0; write_mask;)
    ir_constant_copy_component(destination, offset + pop_lowest_bit(write_mask), source, next++);
}

bool ir_constant_has_value(const ir_constant* a, const ir_constant* b) {
  if (a->type != b->type) return false;
  if (is_aggregate(a->type)) return std::ranges::equal(a->const_elements, b->const_elements, ir_constant_has_value);
  for (unsigned i = 0; i < a->type->components(); ++i) {
    // Doubles hold the float types exactly and int64_t keeps the bits of unsigned 64-bit values,
    // so no difference is lost. NaN equals nothing, itself included, and -0.0 equals 0.0.
    const bool equal = a->type->is_any_float() ? component_as<double>(a, i) == component_as<double>(b, i)
                                               : component_as<int64_t>(a, i) == component_as<int64_t>(b, i);
    if (!equal) return false;
  }
  // A type that is neither a number, a boolean nor a handle was not really compared, so it counts
  // as different.
  return a->type->is_numeric_or_bool() || a->type->is_handle();
}

}  // namespace brelind
