/*
 * Decides which implicit conversions exist and which overload a call selects. A table maps pairs
 * of base types to operations, and the convertibility test adds the shape of the type and the
 * features of the language. Overloads are compared through the ranks of their arguments, one list
 * per candidate.
 */
#include "compiler/glsl/ir/conversion.h"

#include <algorithm>

namespace brelind {
namespace {

// Pairs are directed and conversions are not chained: a pair that is absent, such as float to int,
// has no implicit conversion.
constexpr struct {
  glsl_base_type from, to;
  ir_op op;
} conversions[] = {
    {GLSL_TYPE_INT, GLSL_TYPE_UINT, ir_op::i2u},         {GLSL_TYPE_INT, GLSL_TYPE_FLOAT, ir_op::i2f},
    {GLSL_TYPE_UINT, GLSL_TYPE_FLOAT, ir_op::u2f},       {GLSL_TYPE_FLOAT16, GLSL_TYPE_FLOAT, ir_op::f162f},
    {GLSL_TYPE_INT, GLSL_TYPE_FLOAT16, ir_op::i2f16},    {GLSL_TYPE_UINT, GLSL_TYPE_FLOAT16, ir_op::u2f16},
    {GLSL_TYPE_INT, GLSL_TYPE_DOUBLE, ir_op::i2d},       {GLSL_TYPE_UINT, GLSL_TYPE_DOUBLE, ir_op::u2d},
    {GLSL_TYPE_FLOAT, GLSL_TYPE_DOUBLE, ir_op::f2d},     {GLSL_TYPE_FLOAT16, GLSL_TYPE_DOUBLE, ir_op::f162d},
    {GLSL_TYPE_INT64, GLSL_TYPE_DOUBLE, ir_op::i642d},   {GLSL_TYPE_UINT64, GLSL_TYPE_DOUBLE, ir_op::u642d},
    {GLSL_TYPE_INT, GLSL_TYPE_UINT64, ir_op::i2u64},     {GLSL_TYPE_UINT, GLSL_TYPE_UINT64, ir_op::u2u64},
    {GLSL_TYPE_INT64, GLSL_TYPE_UINT64, ir_op::i642u64}, {GLSL_TYPE_INT, GLSL_TYPE_INT64, ir_op::i2i64},
};

// The order is partial: the language does not compare a conversion to a float type with one between integers.
// Conversions to float16 lose precision, and so lose against everything.
bool is_better(conversion_rank a, conversion_rank b) {
  const bool to_float_type = a == conversion_rank::to_float || a == conversion_rank::to_double;
  return a < b && !(to_float_type && b == conversion_rank::other);
}

bool is_better(std::span<const conversion_rank> a, std::span<const conversion_rank> b) {
  bool somewhere_better = false;
  for (size_t i = 0; i < a.size(); ++i) {
    // One worse argument rules `a` out, so {exact, to_float} and {to_float, exact} do not beat
    // each other. Both lists must have the same length.
    if (is_better(b[i], a[i])) return false;
    somewhere_better |= is_better(a[i], b[i]);
  }
  return somewhere_better;
}

}  // namespace

std::optional<ir_op> glsl_implicit_conversion_op(glsl_base_type from, glsl_base_type to) {
  for (const auto& conversion : conversions)
    if (conversion.from == from && conversion.to == to) return conversion.op;
  return std::nullopt;
}

bool glsl_type_can_implicitly_convert_to(const glsl_type* from, const glsl_type* to, bool has_implicit_conversions,
                                         bool has_int_to_uint) {
  if (from == to) return true;
  if (!has_implicit_conversions || from->vector_elements != to->vector_elements ||
      from->matrix_columns != to->matrix_columns)
    return false;
  const std::optional<ir_op> op = glsl_implicit_conversion_op(from->base_type, to->base_type);
  // Int to uint is the one conversion that also needs its own language feature.
  return op && (op != ir_op::i2u || has_int_to_uint);
}

// Expects a pair already known to be convertible. Float to double ranks above int to double, and
// float16 to double counts as `to_double`.
conversion_rank glsl_conversion_rank(const glsl_type* from, const glsl_type* to) {
  if (from == to) return conversion_rank::exact;
  if (to->is_double()) return from->is_float() ? conversion_rank::float_to_double : conversion_rank::to_double;
  if (to->is_float()) return conversion_rank::to_float;
  return to->is_float16() ? conversion_rank::to_float16 : conversion_rank::other;
}

std::optional<size_t> glsl_best_overload(std::span<const std::vector<conversion_rank>> candidates) {
  // A list is never better than itself, hence the test by address. A single candidate wins
  // unopposed; a tie gives no result.
  for (const auto& candidate : candidates)
    if (std::ranges::all_of(candidates,
                            [&](const auto& other) { return &other == &candidate || is_better(candidate, other); }))
      return &candidate - candidates.data();
  return std::nullopt;
}

}  // namespace brelind
