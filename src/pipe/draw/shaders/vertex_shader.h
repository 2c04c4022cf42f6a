// A vertex shader. Generated code for it also fetches and clips: see jit/vertex_function.cpp.
#pragma once

#include <array>
#include <memory>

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

  // Each shader keeps this many variants; a new key beyond them replaces the one after that replaced last.
  static constexpr unsigned max_variants = 16;

  // The variant for the key, made on first use and kept with the shader until another key takes its slot. Null if
  // the key's inputs cannot be fetched. A variant given out before stays valid until the next call.
  draw_vs_variant* create_variant(const draw_fse_key& key);
  unsigned variants_in_use() const { return variants_in_use_; }

 private:
  std::array<std::unique_ptr<draw_vs_variant>, max_variants> fse_variants_;
  unsigned variants_in_use_ = 0;
  unsigned last_replaced_ = max_variants - 1;
};

}  // namespace brelind
