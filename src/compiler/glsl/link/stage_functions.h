// The merge of the shaders of one stage into the copy of the one that defines main: their globals by name, their
// functions by signature, and every call bound to a body by the overload rules of GLSL.
#pragma once

#include <span>
#include <vector>

namespace brelind {

struct nir_function;
struct nir_parameter;
struct nir_shader;
struct shader_object;
struct shader_program;

struct overload_rules {
  bool implicit_conversions = false;
  bool int_to_uint = false;
  bool best_match = false;  // the ranking of GLSL 4.00: without it two inexact candidates are ambiguous
};

// Null when no candidate fits, or when more than one fits and none is better than all others.
nir_function* match_function_overload(std::span<nir_function* const> candidates, std::span<const nir_parameter> params,
                                      overload_rules rules);

// False, after reporting it, when a call has no body to go to.
// `others` are the stage's other shaders.
bool link_stage_functions(shader_program& program, const shader_object& main, nir_shader* linked,
                          std::span<nir_shader* const> others);

}  // namespace brelind
