// Which outputs of a shader transform feedback captures, and where in which buffer each one goes.
#pragma once

#include <array>
#include <cstdio>
#include <vector>

#include "compiler/types/shader_info.h"

namespace brelind {

struct nir_xfb_output {
  uint16_t offset = 0;  // bytes
  uint8_t buffer = 0;
  uint8_t location = 0;
  bool high_16bits = false;
  uint8_t component_mask = 0;
  uint8_t component_offset = 0;
};

struct nir_xfb_buffer {
  uint16_t stride = 0;  // bytes
  uint16_t varying_count = 0;
};

// Made with tree_new under its shader.
struct nir_xfb_description {
  uint8_t buffers_written = 0;  // one bit a buffer
  uint8_t streams_written = 0;
  std::array<nir_xfb_buffer, MAX_XFB_BUFFERS> buffers = {};
  std::array<uint8_t, MAX_XFB_BUFFERS> buffer_to_stream = {};
  std::vector<nir_xfb_output> outputs;
};

void nir_xfb_description_dump(const nir_xfb_description* xfb, FILE* file);

}  // namespace brelind
