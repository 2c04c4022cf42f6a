/*
 * Translates types, values and constants between their 32-bit and 16-bit forms. One table pairs
 * the base types with the conversions between them, and both the type mapping and the conversion
 * builder read it, so that they agree. Arrays are handled by their element type and wrapped again
 * afterwards.
 */
#include "compiler/glsl/passes/precision.h"

namespace brelind {
namespace {

struct width_pair {
  glsl_base_type full, narrow;
  ir_op widen, shorten;
};

const width_pair& pair_of(const glsl_type* type) {
  static constexpr width_pair floats = {GLSL_TYPE_FLOAT, GLSL_TYPE_FLOAT16, ir_op::f162f, ir_op::f2fmp},
                              ints = {GLSL_TYPE_INT, GLSL_TYPE_INT16, ir_op::i2i, ir_op::i2imp},
                              uints = {GLSL_TYPE_UINT, GLSL_TYPE_UINT16, ir_op::u2u, ir_op::u2ump};
  // Whatever is neither a float nor a signed integer is treated as unsigned, so callers must keep
  // out booleans, samplers and the like. 16-bit types are looked up here too, when widening.
  return type->is_any_float() ? floats : type->is_signed_integer() ? ints : uints;
}

}  // namespace

bool can_lower_type(const stage_compiler_options& options, const glsl_type* type) {
  type = glsl_type_strip_arrays(type);
  if (type->is_integer_32()) return options.lower_precision_int16;
  if (type->is_float()) return options.lower_precision_float16;
  // These have no 16-bit form of their own but do not stand in the way of a narrow computation, so
  // this can be true where has_16bit_form is false.
  return type->is_boolean() || type->is_sampler() || type->is_image();
}

bool has_16bit_form(const glsl_type* type) {
  type = glsl_type_strip_arrays(type);
  return type->is_float() || type->is_integer_32();
}

const glsl_type* lower_precision_type(bool to_full, const glsl_type* type) {
  const glsl_type* element = glsl_type_strip_arrays(type);
  const glsl_base_type base = to_full ? pair_of(element).full : pair_of(element).narrow;
  // Only the base type changes: vec3[2] becomes an array of two 16-bit vec3.
  return glsl_type_rewrap_arrays(glsl_simple_type_get(base, element->vector_elements, element->matrix_columns), type);
}

ir_expression* convert_precision(bool to_full, ir_rvalue* value) {
  const width_pair& pair = pair_of(value->type);
  return tree_new<ir_expression>(tree_parent(value), to_full ? pair.widen : pair.shorten,
                                 lower_precision_type(to_full, value->type), value);
}

void lower_constant_precision(ir_constant& constant) {
  for (ir_constant* element : constant.const_elements) lower_constant_precision(*element);
  // Keeps the old type and value together, because the constant's own storage is cleared and then
  // refilled from this copy under the narrow type.
  const ir_constant full(constant.type, constant.value);
  constant.type = lower_precision_type(false, constant.type);
  constant.value = {};
  for (unsigned i = 0; i < full.type->components(); ++i) ir_constant_copy_component(&constant, i, &full, i);
}

}  // namespace brelind
