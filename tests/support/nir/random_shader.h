// Seeded random shaders for testing passes against the interpreter. They are valid, always end, read nothing
// undefined and index nothing out of bounds; their float arithmetic is exact, so reassociation cannot show.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

struct nir_random_shader_options {
  const nir_shader_compiler_options* compiler = nullptr;
  unsigned statements = 24;
  unsigned max_depth = 3;  // of ifs and loops
  bool ssa = true;         // keeps its state in values and phis; otherwise in local variables
  bool loops = true;       // counted, some with a uniform or varying limit
  bool jumps = true;       // conditional breaks and continues
  bool returns = false;
  bool discards = false;
  bool aggregates = false;  // local arrays, structures and vectors, with indirect access and whole copies
  bool vectors = true;      // vector arithmetic and swizzles
  bool buffers = true;      // load_ubo, load_ssbo and store_ssbo
};

// A fragment shader with input and output variables. The caller holds a glsl_type_cache_reference.
tree_ptr<nir_shader> nir_random_shader(uint32_t seed, const nir_random_shader_options& options = {});

}  // namespace brelind
