// A variant is the machine code of one shader for one key: the part of the state that is compiled in.
#pragma once

#include <memory>
#include <vector>

#include "pipe/brelvm/core/jit_records.h"
#include "pipe/brelvm/sample/keys.h"
#include "util/containers/intrusive_list.h"
#include "util/os/jit_entry.h"

namespace brelind {

class jit_module_state;
struct draw_shader;

enum class draw_fetch_rate : uint16_t { per_vertex, constant, per_instance };

struct draw_fetch_key {
  pipe_format format = PIPE_FORMAT_NONE;  // none: the input is zero
  draw_fetch_rate rate = draw_fetch_rate::per_vertex;

  bool operator==(const draw_fetch_key&) const = default;
};

struct draw_variant_options {
  bool clamp_vertex_color = false;
  // A vertex function that no other shader follows also does the clip test and the viewport transform.
  bool finishes_vertices = false;
  bool clip_xy = false, clip_z = false, clip_halfz = false, viewport = false;
  uint8_t user_planes = 0;

  bool operator==(const draw_variant_options&) const = default;
};

struct draw_variant_key {
  draw_variant_options options;
  std::vector<draw_fetch_key> inputs;  // of a vertex shader
  std::vector<static_sampler_unit> units;
  std::vector<static_texture_key> images;

  bool operator==(const draw_variant_key&) const = default;
};

// Its links are those of the stage's list in draw_jit_state.
struct draw_variant : list_node<> {
  draw_variant(draw_shader& shader, const draw_variant_key& key);
  ~draw_variant();

  template <typename Call>
  void call(Call& record, const brelvm_jit_resources& resources) const {
    function(&record, &resources);
  }

  using signature = void(void* call, const brelvm_jit_resources* resources);

  draw_shader& shader;
  const draw_variant_key key;
  const uint64_t scratch_bytes;  // of the area that each call takes, as draw_scratch_bytes gives them
  std::unique_ptr<jit_module_state> module;
  jit_entry<signature> function;  // null if the shader could not be compiled
};

// The scratch area that the code of a shader is given for a call, 0 if none: vertex and geometry shaders have one when
// their private arrays are too large for the stack.
uint64_t draw_scratch_bytes(const draw_shader& shader);

struct draw_shader_variants {
  std::vector<std::unique_ptr<draw_variant>> all;
  const draw_variant* current = nullptr;  // valid while the middle end stays prepared
};

}  // namespace brelind
