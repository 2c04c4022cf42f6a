#include "compiler/nir/core/pass.h"
#include "compiler/tgsi/semantics.h"
#include "compiler/types/glsl_type_layout.h"
#include "pipe/draw/fragment/rewrites.h"
#include "pipe/interface/limits.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned alpha = 3;

// Behind all the others, both as a varying and as a register.
nir_variable* add_input(nir_shader* shader, const char* name, std::optional<int> fixed_location = {}) {
  int location = VARYING_SLOT_VAR0;
  unsigned driver_location = shader->num_inputs;
  for (const nir_variable& input : shader->variables_of(nir_var_shader_in)) {
    const unsigned slots = input.data.compact ? div_round_up(input.type->length, 4)
                                              : glsl_type_count_location_slots(input.type, false, true);
    location = std::max<int>(location, input.data.location + slots);
    driver_location = std::max(driver_location, input.data.driver_location + slots);
  }
  nir_variable* input = nir_variable_create(shader, nir_var_shader_in, glsl_vec4_type, name);
  input->data.location = fixed_location.value_or(location);
  input->data.driver_location = driver_location;
  input->data.interpolation = INTERP_MODE_NOPERSPECTIVE;
  shader->num_inputs = driver_location + 1;
  if (unsigned(input->data.location) < bits_in<uint64_t>) shader->info.inputs_read |= bit64(input->data.location);
  return input;
}

nir_builder builder_at_start(nir_shader* shader) { return nir_builder(nir_before_impl(nir_entrypoint_impl(shader))); }

void discard_if(nir_builder& b, nir_def* condition) {
  b.discard_if(condition);
  b.shader->info.fs.uses_discard = true;
}

// `coverage` is computed at the start of the shader.
void scale_alpha(nir_shader* shader, nir_def* coverage) {
  nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
    if (store.intrinsic != nir_intrinsic_store_deref) return false;
    const nir_variable* output = store.deref()->root_variable();
    if (!output || output->data.mode != nir_var_shader_out || glsl_type_strip_arrays(output->type)->is_integer() ||
        (output->data.location != FRAG_RESULT_COLOR && output->data.location < FRAG_RESULT_DATA0))
      return false;
    const unsigned component = alpha - output->data.component;
    if (!(store.write_mask() & bit(component))) return false;
    nir_def* color = store.src[1].ssa;
    nir_def* scaled = b.fmul(b.channel(color, component), b.f2f(coverage, color->bit_size));
    nir_src_rewrite(&store.src[1], b.replace_component(color, component, scaled));
    return true;
  });
  nir_metadata_preserve(nir_entrypoint_impl(shader), nir_metadata_control_flow);
}

// The pattern, filtered over the pixel's extent along the line.
nir_def* stipple_coverage(nir_builder& b, nir_def* counter, nir_def* factor_and_pattern) {
  constexpr unsigned pattern_bits = 16;
  nir_def* factor = b.i2f32(b.ishr(factor_and_pattern, pattern_bits));
  nir_def* pattern = b.iand(factor_and_pattern, bit_mask(pattern_bits));
  nir_def* ends = b.frem(b.fdiv(b.fadd(counter, b.imm_fvec({-0.5, 0.5})), factor), double(pattern_bits));
  nir_def* bits = b.i2f32(b.iand(b.ishr(pattern, b.f2i32(ends)), 1));
  nir_def* in_first_bit = b.fmin(b.fmul(factor, b.fsub(1.0, b.ffract(b.channel(ends, 0)))), 1.0);
  return b.flrp(b.channel(bits, 0), b.channel(bits, 1), b.fsub(1.0, in_first_bit));
}

unsigned first_unit_above_used(const nir_shader& shader) {
  unsigned unit = 0;
  for (unsigned i = 0; i < PIPE_MAX_SAMPLERS; ++i)
    if (shader.info.textures_used[i] || shader.info.samplers_used[i]) unit = i + 1;
  return std::min(unit, PIPE_MAX_SAMPLERS - 1);
}

}  // namespace

unsigned lower_aaline_fs(nir_shader* shader, nir_variable* stipple_counter, nir_variable* stipple_pattern) {
  nir_variable* input = add_input(shader, "aaline");
  nir_builder b = builder_at_start(shader);
  nir_def* line = b.load(input);
  nir_def* inside = b.fsat(b.fadd(b.swizzle(line, {1, 3}), b.fneg(b.fabs(b.swizzle(line, {0, 2})))));
  // A line shorter than a pixel covers no more than its length.
  nir_def* limit = b.fadd(b.fmul(b.channel(line, 3), 2.0), -1.0);
  if (stipple_counter && stipple_pattern)
    limit = b.fmin(limit, stipple_coverage(b, b.load(stipple_counter), b.load(stipple_pattern)));
  scale_alpha(shader, b.fmul(b.channel(inside, 0), b.fmin(b.channel(inside, 1), limit)));
  return tgsi_generic_index_for_varying_slot(input->data.location, true);
}

unsigned lower_aapoint_fs(nir_shader* shader) {
  nir_variable* input = add_input(shader, "aapoint");
  nir_builder b = builder_at_start(shader);
  nir_def* point = b.load(input);
  nir_def *x = b.channel(point, 0), *y = b.channel(point, 1), *inner = b.channel(point, 2), *rim = b.channel(point, 3);
  nir_def* distance = b.fadd(b.fmul(x, x), b.fmul(y, y));
  discard_if(b, b.flt(rim, distance));
  nir_def* fade = b.fmul(b.frcp(b.fadd(rim, b.fneg(inner))), b.fadd(rim, b.fneg(distance)));
  scale_alpha(shader, b.bcsel(b.fge(inner, distance), rim, fade));
  return tgsi_generic_index_for_varying_slot(input->data.location, true);
}

unsigned lower_pstipple_fs(nir_shader* shader, bool position_is_system_value) {
  const unsigned unit = first_unit_above_used(*shader);
  nir_variable* sampler =
      nir_variable_create(shader, nir_var_uniform,
                          glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT), "stipple_tex");
  sampler->data.binding = unit;
  sampler->data.explicit_binding = true;
  sampler->data.declaration_mode = nir_var_hidden;
  shader->info.textures_used[unit] = shader->info.samplers_used[unit] = true;

  nir_builder b = builder_at_start(shader);
  nir_def* position;
  if (position_is_system_value) {
    position = b.load_frag_coord();
    shader->info.system_values_read[SYSTEM_VALUE_FRAG_COORD] = true;
  } else {
    nir_variable* input = nir_find_variable_with_location(shader, nir_var_shader_in, VARYING_SLOT_POS);
    position = b.load(input ? input : add_input(shader, "position", VARYING_SLOT_POS));
  }
  nir_def* texel = b.tex(
      {.sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32, .texture_index = unit, .sampler_index = unit},
      {{nir_tex_src_coord, b.fmul(b.trim(position, 2), 1.0 / DRAW_STIPPLE_SIZE)}});
  discard_if(b, b.fneu(b.channel(texel, alpha), 0.0));
  nir_metadata_preserve(b.impl, nir_metadata_control_flow);
  return unit;
}

}  // namespace brelind
