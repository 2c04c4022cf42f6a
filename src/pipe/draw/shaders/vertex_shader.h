// A vertex shader. Generated code for it also fetches and clips: see jit/vertex_function.cpp.
#pragma once

#include "pipe/draw/shaders/shader.h"

namespace brelind {

struct draw_fetch_info;

struct draw_vs_object : draw_shader {
  using draw_shader::draw_shader;

  // Replaces the inputs in the slots of each vertex by the outputs. Inputs from `fetched_inputs` on are zero.
  void interpret(const draw_vertex_info& vertices, const draw_fetch_info& fetch, unsigned fetched_inputs) const;
};

}  // namespace brelind
