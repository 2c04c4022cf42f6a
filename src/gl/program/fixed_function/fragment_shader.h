// The generator of fixed-function fragment shaders: the key of the state that shapes them, and the shader made
// from a key. Only the generator and its tests include this.
#pragma once

#include <array>
#include <cstddef>

#include "compiler/nir/core/shader.h"
#include "compiler/program/gl_maxima.h"
#include "compiler/program/gl_program.h"
#include "gl/records/textures/fixed_function_unit.h"

namespace brelind {

struct gl_context;

// All bytes, so that the key has no padding; only the records up to the last enabled unit take part.
struct ff_fs_unit_key {
  bool enabled;
  gl_texture_index target;
  bool shadow;
  packed_combine_key combine;
};

struct ff_fs_key {
  uint8_t num_units;
  bool color_sum;
  program_fog_mode fog;
  uint8_t color_outputs;
  uint16_t inputs;  // the varying slots that the earlier stages write
  std::array<ff_fs_unit_key, MAX_TEXTURE_COORD_UNITS> units;

  size_t size() const { return offsetof(ff_fs_key, units) + num_units * sizeof(ff_fs_unit_key); }
};
static_assert(std::has_unique_object_representations_v<ff_fs_key>);

ff_fs_key make_ff_fs_key(gl_context& ctx);
nir_shader* build_ff_fragment_shader(const ff_fs_key& key, const nir_shader_compiler_options* options);

}  // namespace brelind
