// A vertex shader. Generated code for it also fetches and clips: see jit/vertex_function.cpp.
#pragma once

#include <memory>
#include <vector>

#include "pipe/draw/shaders/shader.h"
#include "pipe/draw/shaders/vertex_variant.h"

namespace brelind {

struct draw_fetch_info;

// The format of the interpreter's registers into which an attribute is fetched: integers stay integers.
pipe_format draw_register_format(pipe_format source);

struct draw_vs_object : draw_shader {
  using draw_shader::draw_shader;

  // Replaces the inputs in the slots of each vertex by the outputs. Inputs from `fetched_inputs` on are zero.
  void interpret(const draw_vertex_info& vertices, const draw_fetch_info& fetch, unsigned fetched_inputs) const;

  // The variant for the key, made on first use and kept with the shader. Null if the key's inputs cannot be fetched.
  draw_vs_variant* create_variant(const draw_fse_key& key);

 private:
  std::vector<std::unique_ptr<draw_vs_variant>> fse_variants_;
};

}  // namespace brelind
