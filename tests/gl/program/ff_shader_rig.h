// Runs generated fixed-function shaders in the NIR interpreter, with their state uniforms fetched from a context.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "compiler/nir/core/validate.h"
#include "gl/program/state_fetch.h"
#include "support/gl/test_context.h"
#include "support/nir/interpreter.h"

namespace brelind {

using dvec4 = std::array<double, 4>;

// The inputs of a shader: each state uniform holds what the context's state gives it.
inline nir_run_inputs state_inputs(gl_context& ctx, const nir_shader* shader) {
  nir_run_inputs inputs;
  for (const nir_variable& var : shader->variables_of(nir_var_uniform)) {
    // A uniform without state slots is not backed by context state and gets no entry.
    if (var.state_slots.empty()) continue;
    std::array<constant_value, 4> value{};
    // Only the first slot is fetched, four components at most, so this serves scalar and vector
    // uniforms.
    fetch_state_value(ctx, var.state_slots[0], value.data());
    std::vector<nir_const_value>& components = inputs.uniforms[var.name];
    // The raw 32 bits are handed over, so float and integer state pass through alike.
    for (unsigned i = 0; i < var.type->vector_elements; ++i) components.push_back({.as_uint32 = value[i].u});
  }
  return inputs;
}

// Each component is keyed by location and index. The location is a vertex attribute for a vertex
// shader and a varying slot for a fragment shader.
inline void set_input(nir_run_inputs& inputs, int location, const dvec4& value) {
  for (unsigned i = 0; i < 4; ++i) inputs.inputs[{location, i}] = nir_const_value_for_float(value[i], 32);
}

inline dvec4 output_vec4(const nir_run_result& result, int location) {
  dvec4 v{};
  for (unsigned i = 0; i < 4; ++i) v[i] = result.output_float(location, i);
  return v;
}

inline testing::AssertionResult near(const dvec4& actual, const dvec4& expected, double tolerance = 1e-4) {
  // The test is written as a negated <= so that a NaN, which compares false with everything,
  // counts as a mismatch.
  for (unsigned i = 0; i < 4; ++i)
    if (!(std::abs(actual[i] - expected[i]) <= tolerance))
      return testing::AssertionFailure() << testing::PrintToString(actual) << " is not "
                                         << testing::PrintToString(expected);
  return testing::AssertionSuccess();
}

inline testing::AssertionResult is_valid(nir_shader* shader) {
  const std::string errors = nir_validation_errors(shader);
  if (errors.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << errors;
}

}  // namespace brelind
