/*
 * Holds what the generators of the four stages share: running the translated shader under a lane
 * mask, reading its outputs, and writing them as vertices in memory. The entry point creates the
 * function and hands its two parameters to the generator for the shader's stage. That generator
 * calls back into the builder and stores vertices through the lane addresses.
 */
#include "pipe/draw/jit/generate.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/tgsi/translate.h"

namespace brelind {

void draw_function_builder::translate(brelvm_shader_params params, const jit_value& active,
                                      brelvm_shader_outputs& outputs) const {
  // The parameters are a copy that points to these locals, so nothing may keep them after the
  // translation.
  const brelvm_soa_sampler sampler(key.units);
  const brelvm_soa_image image(key.images);
  brelvm_mask_state mask(active.to_mask());
  params.mask = &mask;
  params.resources = resources;
  params.sampler = &sampler;
  params.image = &image;
  if (shader.nir)
    nir_to_llvm_soa(state, *shader.nir, params, outputs);
  else
    tgsi_to_llvm_soa(state, shader.tokens.data(), params, outputs);
  mask.end();
}

std::vector<jit_vec4> draw_function_builder::load_outputs(const brelvm_shader_outputs& outputs) const {
  std::vector<jit_vec4> values;
  for (unsigned slot = 0; slot < shader.info.output_count; ++slot) {
    jit_vec4& value = values.emplace_back(outputs.load(state, slot));
    if (key.options.clamp_vertex_color && shader.output_is_color(slot))
      for (jit_value& channel : value) channel = brelvm_vec_saturate(channel);
  }
  return values;
}

draw_vertex_lanes::draw_vertex_lanes(const jit_value& first, const jit_value& vertex_size, const jit_value& numbers,
                                     unsigned lanes) {
  const jit_value size = vertex_size.to_width(64);
  for (unsigned lane = 0; lane < lanes; ++lane) {
    // A scalar number only places lane 0, and each further lane lies one vertex on. With number 8
    // and a size of 48, the lanes start at bytes 384, 432, 480 and so on.
    const bool follows = lane > 0 && numbers.length() == 1;
    addresses_.push_back(follows ? addresses_.back() + size : first + numbers.lane(lane).as_uint().to_width(64) * size);
  }
}

void draw_vertex_lanes::store(unsigned offset, const jit_vec4& channels) const {
  // The transposition works within groups of four lanes, so with eight lanes vertices[1] holds
  // vertex 1 and vertex 5. Lane 5 takes its four channels from position 4 on.
  const jit_vec4 vertices = brelvm_transpose_4x4(channels);
  for (unsigned lane = 0; lane < addresses_.size(); ++lane)
    (addresses_[lane] + offset).store(brelvm_extract_range(vertices[lane % 4], lane / 4 * 4, 4));
}

void draw_vertex_lanes::store_outputs(std::span<const jit_vec4> outputs) const {
  for (unsigned slot = 0; slot < outputs.size(); ++slot) store(draw_vertex_size(slot), outputs[slot]);
}

// The first word of the header is written in one store, with the clip mask lowest and the edge
// flag just above it. The clip mask must have no bits from DRAW_PLANE_COUNT up, or they would mix
// with the other fields.
void draw_vertex_lanes::store_header(const jit_value& clipmask, const jit_value& edgeflag) const {
  constexpr uint32_t edge_bit = 1 << DRAW_PLANE_COUNT;
  constexpr uint32_t undefined_id = uint32_t{DRAW_UNDEFINED_VERTEX_ID} << 8 * offsetof(draw_vertex_header, vertex_id);
  const jit_value words = clipmask | (edgeflag.to_mask() & edge_bit) | undefined_id;
  for (unsigned lane = 0; lane < addresses_.size(); ++lane) addresses_[lane].store(words.lane(lane));
}

jit_value draw_channel_number(const brelvm_io_address& at, unsigned vertex_count) {
  // Patches have PIPE_MAX_SHADER_OUTPUTS slots a vertex but are addressed with the input count, so
  // the two must agree.
  static_assert(PIPE_MAX_SHADER_INPUTS == PIPE_MAX_SHADER_OUTPUTS);
  jit_value slot = at.slot;
  if (at.vertex.exists()) slot += brelvm_vec_min(at.vertex, vertex_count - 1) * PIPE_MAX_SHADER_INPUTS;
  return slot * 4 + at.channel;
}

void draw_generate_function(jit_module_state& state, const char* name, const draw_variant& variant) {
  jit_function function(state, name, jit_signature_of<draw_variant::signature>());
  const draw_function_builder builder = {state, variant.shader, variant.key, function.parameter(0),
                                         jit_resources_ptr(function.parameter(1))};
  switch (variant.shader.info.processor) {
    case VORL_SHADER_VERTEX: return draw_generate_vertex_function(builder);
    case VORL_SHADER_TESS_CTRL: return draw_generate_control_function(builder);
    case VORL_SHADER_TESS_EVAL: return draw_generate_evaluation_function(builder);
    default: return draw_generate_geometry_function(builder);
  }
}

}  // namespace brelind
