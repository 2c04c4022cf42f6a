// Builds the function of a variant. The four stages share its frame, the translation and the storing of vertices.
#pragma once

#include "pipe/brelvm/core/function.h"
#include "pipe/brelvm/sample/generators.h"
#include "pipe/brelvm/shader/translate.h"
#include "pipe/draw/jit/calls.h"

namespace brelind {

// What the generator of each stage works with. The pointers are parameters of the function being built.
struct draw_function_builder {
  // Runs the shader in the lanes of `active`. The caller has filled in what is particular to its stage.
  void translate(brelvm_shader_params params, const jit_value& active, brelvm_shader_outputs& outputs) const;
  // With the colours clamped if the key says so.
  std::vector<jit_vec4> load_outputs(const brelvm_shader_outputs& outputs) const;

  jit_module_state& state;
  const draw_shader& shader;
  const draw_variant_key& key;
  jit_value call;
  jit_resources_ptr resources;
};

// The vertices that the lanes write to.
class draw_vertex_lanes {
 public:
  // `numbers` count from `first`; a scalar is that of lane 0, and the other lanes follow it.
  draw_vertex_lanes(const jit_value& first, const jit_value& vertex_size, const jit_value& numbers, unsigned lanes);

  void store_outputs(std::span<const jit_vec4> outputs) const;
  void store_clip_position(const jit_vec4& position) const { store(offsetof(draw_vertex_header, clip_pos), position); }
  void store_header(const jit_value& clipmask, const jit_value& edgeflag) const;

 private:
  void store(unsigned offset, const jit_vec4& channels) const;

  std::vector<jit_value> addresses_;
};

// Where a channel lies in an array of vertices of PIPE_MAX_SHADER_INPUTS slots, counted in channels. A vertex beyond
// the array is its last one.
jit_value draw_channel_number(const brelvm_io_address& at, unsigned vertex_count);

void draw_generate_vertex_function(const draw_function_builder& builder);
void draw_generate_control_function(const draw_function_builder& builder);
void draw_generate_evaluation_function(const draw_function_builder& builder);
void draw_generate_geometry_function(const draw_function_builder& builder);

void draw_generate_function(jit_module_state& state, const char* name, const draw_variant& variant);

}  // namespace brelind
