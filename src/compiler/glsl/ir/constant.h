// Compile-time values in GLSL IR: scalars, vectors, matrices (column by column), handles, arrays and structures.
// The 8-bit integer types have no constants.
#pragma once

#include <span>

#include "compiler/glsl/ir/instruction.h"

namespace brelind {

inline constexpr unsigned ir_max_components = 16;

// The member in use is that of the base type; handles use `u64`. `ir_constant_data{}` is all zero.
union ir_constant_data {
  uint64_t u64[ir_max_components];
  int64_t i64[ir_max_components];
  double d[ir_max_components];
  uint32_t u[ir_max_components];
  int32_t i[ir_max_components];
  float f[ir_max_components];
  uint16_t f16[ir_max_components];
  uint16_t u16[ir_max_components];
  int16_t i16[ir_max_components];
  bool b[ir_max_components];
};

// Selects the float16 constructor.
struct ir_float16 {
  uint16_t bits;
};

class ir_constant final : public ir_node<ir_type_constant, ir_rvalue> {
 public:
  ir_constant(const glsl_type* type, const ir_constant_data& data);
  // A scalar, or a vector with the same value in every component.
  explicit ir_constant(uint32_t value, unsigned components = 1);
  explicit ir_constant(int32_t value, unsigned components = 1);
  explicit ir_constant(uint64_t value, unsigned components = 1);
  explicit ir_constant(int64_t value, unsigned components = 1);
  explicit ir_constant(float value, unsigned components = 1);
  explicit ir_constant(double value, unsigned components = 1);
  explicit ir_constant(ir_float16 value, unsigned components = 1);
  explicit ir_constant(bool value, unsigned components = 1);
  // One component of a vector; zero when there is no such component.
  ir_constant(const ir_constant* vector, unsigned component);
  // What the GLSL constructor of `type` makes of these arguments, which are all constants.
  // An array or a structure takes the arguments themselves as its elements.
  ir_constant(const glsl_type* type, const intrusive_list<ir_rvalue>& arguments);

  ir_constant* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
  ir_constant* fold_constant(void* mem_ctx, ir_variable_table* variables = nullptr) override { return this; }
  bool is_zero() const override { return is_value(0.0f, 0); }
  bool is_one() const override { return is_value(1.0f, 1); }
  // Whether this is a scalar or vector whose components all equal `f` (float types) or `i` (other types).
  bool is_value(float f, int i) const;

  ir_constant_data value{};
  std::span<ir_constant*> const_elements;  // of an array or a structure
};

ir_constant* ir_constant_zero(void* mem_ctx, const glsl_type* type);
// `value`, converted, in every component of a scalar, vector or matrix type.
ir_constant* ir_constant_splat(void* mem_ctx, const glsl_type* type, double value);

// One component, converted as by a GLSL constructor; zero for aggregates.
bool ir_constant_bool_at(const ir_constant* constant, unsigned index);
float ir_constant_float_at(const ir_constant* constant, unsigned index);
double ir_constant_double_at(const ir_constant* constant, unsigned index);
uint16_t ir_constant_float16_at(const ir_constant* constant, unsigned index);
int32_t ir_constant_int_at(const ir_constant* constant, unsigned index);
uint32_t ir_constant_uint_at(const ir_constant* constant, unsigned index);
int16_t ir_constant_int16_at(const ir_constant* constant, unsigned index);
uint16_t ir_constant_uint16_at(const ir_constant* constant, unsigned index);
int64_t ir_constant_int64_at(const ir_constant* constant, unsigned index);
uint64_t ir_constant_uint64_at(const ir_constant* constant, unsigned index);
// Stores a component of `source`, converted to the base type of `destination`.
void ir_constant_copy_component(ir_constant* destination, unsigned index, const ir_constant* source,
                                unsigned source_index);

// The index is clamped to the array.
ir_constant* ir_constant_array_element(const ir_constant* array, int index);
inline ir_constant* ir_constant_record_field(const ir_constant* record, unsigned index) {
  return record->const_elements[index];
}

// Stores all of `source` from component `offset` on; an aggregate gets copies of the source's elements.
void ir_constant_copy_offset(ir_constant* destination, const ir_constant* source, unsigned offset);
// Stores successive components of `source` at `offset` plus each set bit of the mask.
void ir_constant_copy_masked_offset(ir_constant* destination, const ir_constant* source, unsigned offset,
                                    unsigned write_mask);

// The same type and equal components; floats are compared as numbers.
bool ir_constant_has_value(const ir_constant* a, const ir_constant* b);

}  // namespace brelind
