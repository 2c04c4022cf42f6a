// Builds a shader's transform-feedback description, from its output variables or from its lowered stores. A shader
// that captures nothing keeps the description that it has.
#pragma once

#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/xfb_description.h"

namespace brelind {

// A captured value, as the GL queries report it.
struct nir_xfb_varying {
  const glsl_type* type = nullptr;
  uint8_t buffer = 0;
  uint16_t offset = 0;  // bytes
};
using nir_xfb_varying_list = std::vector<nir_xfb_varying>;

// `varyings`, when given, receives them by buffer and offset; only then are the buffers' varying counts filled.
void nir_gather_xfb_info_from_vars(nir_shader* shader, nir_xfb_varying_list* varyings = nullptr);
void nir_gather_xfb_info_from_io_stores(nir_shader* shader);

}  // namespace brelind
