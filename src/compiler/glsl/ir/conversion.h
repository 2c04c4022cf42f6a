// The implicit conversions of GLSL and how they rank in overload resolution (GLSL 4.50, sections 4.1.10 and 6.1).
// Operators, assignments, calls and the linker all go by this one rule.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "compiler/glsl/ir/operation.h"

namespace brelind {

// The operation that converts implicitly between two different base types, in a language that has them both.
std::optional<ir_op> glsl_implicit_conversion_op(glsl_base_type from, glsl_base_type to);

bool glsl_type_can_implicitly_convert_to(const glsl_type* from, const glsl_type* to, bool has_implicit_conversions,
                                         bool has_int_to_uint);

enum class conversion_rank : uint8_t { exact, float_to_double, to_float, to_double, other, to_float16 };

conversion_rank glsl_conversion_rank(const glsl_type* from, const glsl_type* to);

// Given, for each candidate, the rank of every argument's conversion: the one that is better than all the others.
std::optional<size_t> glsl_best_overload(std::span<const std::vector<conversion_rank>> candidates);

}  // namespace brelind
