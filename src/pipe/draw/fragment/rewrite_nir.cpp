/*
 * Rewrites NIR fragment shaders in place for smooth lines, smooth points and polygon stipple. The
 * line and point rewrites add an input that carries the shape's geometry, turn it into a coverage
 * that scales alpha, and return the generic index under which the stage must supply that input.
 * The stipple rewrite instead looks up a pattern texture at the pixel's position, discards by its
 * alpha, and returns the sampler unit to bind it to.
 */
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/fixed_function/smooth_lines.h"
#include "compiler/nir/lower/io/lower_io.h"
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
  // Both numbers end one past the last slot in use. With vec4 inputs at VAR0 and VAR2, the new one
  // goes to VAR3, and the gap at VAR1 stays.
  int location = VARYING_SLOT_VAR0;
  unsigned driver_location = shader->num_inputs;
  for (const nir_variable& input : shader->variables_of(nir_var_shader_in)) {
    // A compact array packs four scalars to a slot, so one of five takes two slots.
    const unsigned slots = input.data.compact ? div_round_up(input.type->length, 4) : nir_type_size_vec4(input.type);
    location = std::max<int>(location, input.data.location + slots);
    driver_location = std::max(driver_location, input.data.driver_location + slots);
  }
  nir_variable* input = nir_variable_create(shader, nir_var_shader_in, glsl_vec4_type, name);
  input->data.location = fixed_location.value_or(location);
  input->data.driver_location = driver_location;
  input->data.interpolation = INTERP_MODE_NOPERSPECTIVE;
  shader->num_inputs = driver_location + 1;
  // The mask has 64 bits, and a shift by a higher location would be undefined.
  if (unsigned(input->data.location) < bits_in<uint64_t>) shader->info.inputs_read |= bit64(input->data.location);
  return input;
}

nir_builder builder_at_start(nir_shader* shader) { return nir_builder(nir_before_impl(nir_entrypoint_impl(shader))); }

void discard_if(nir_builder& b, nir_def* condition) {
  b.discard_if(condition);
  b.shader->info.fs.uses_discard = true;
}

// Above every unit that the shader uses where there is room, else the lowest that it leaves free.
std::optional<unsigned> free_unit(const nir_shader& shader) {
  // With units 0 and 2 in use this gives 3; if the last unit is taken as well, it gives 1. It is
  // empty when none is free.
  unsigned above = 0;
  std::optional<unsigned> lowest;
  for (unsigned i = 0; i < PIPE_MAX_SAMPLERS; ++i)
    if (shader.info.textures_used[i] || shader.info.samplers_used[i])
      above = i + 1;
    else if (!lowest)
      lowest = i;
  return above < PIPE_MAX_SAMPLERS ? above : lowest;
}

}  // namespace

unsigned lower_aaline_fs(nir_shader* shader, nir_variable* stipple_counter, nir_variable* stipple_pattern) {
  nir_variable* input = add_input(shader, "aaline");
  nir_lower_aaline_fs(shader, input, stipple_counter, stipple_pattern);
  return tgsi_generic_index_for_varying_slot(input->data.location, true);
}

unsigned lower_aapoint_fs(nir_shader* shader) {
  nir_variable* input = add_input(shader, "aapoint");
  nir_builder b = builder_at_start(shader);
  nir_def* point = b.load(input);
  nir_def *x = b.channel(point, 0), *y = b.channel(point, 1), *inner = b.channel(point, 2), *rim = b.channel(point, 3);
  // The squared distance, compared with `inner` and `rim` without a root, so those are on the
  // squared scale too.
  nir_def* distance = b.fadd(b.fmul(x, x), b.fmul(y, y));
  discard_if(b, b.flt(rim, distance));
  // Falls from 1 at `inner` to 0 at `rim`: with 0.5 and 1, a squared distance of 0.75 gives 2 *
  // 0.25 = 0.5. If the two are equal the reciprocal is infinite, but then each fragment that is
  // kept lies within `inner` and takes `rim` instead.
  nir_def* fade = b.fmul(b.frcp(b.fadd(rim, b.fneg(inner))), b.fadd(rim, b.fneg(distance)));
  nir_scale_fragment_alpha(shader, b.bcsel(b.fge(inner, distance), rim, fade), nir_scaled_colors::color_0);
  return tgsi_generic_index_for_varying_slot(input->data.location, true);
}

std::optional<unsigned> lower_pstipple_fs(nir_shader* shader, bool position_is_system_value, bool rows_upward) {
  // Looked for before anything is added, so a shader without a free unit is left unchanged.
  const std::optional<unsigned> free = free_unit(*shader);
  if (!free) return {};
  const unsigned unit = *free;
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
    // The shader's own position input is used if it has one, as a second variable at that slot
    // would clash with it.
    nir_variable* input = nir_find_variable_with_location(shader, nir_var_shader_in, VARYING_SLOT_POS);
    position = b.load(input ? input : add_input(shader, "position", VARYING_SLOT_POS));
  }
  // The centre of the pixel, whatever the shader's convention for it.
  const double step = 1.0 / DRAW_STIPPLE_SIZE, row_step = rows_upward ? -step : step;
  // Column 5 gives 5.5 steps, the middle of a texel, whether the position reads 5.0 or 5.5. With
  // rows upward, row 0 gives half a step below zero, which a repeating sampler wraps to the last
  // row. Beyond the pattern's size the coordinate passes 1, so repeating is needed there as well.
  nir_def* coord =
      b.ffma(b.ffloor(b.trim(position, 2)), b.imm_fvec({step, row_step}), b.imm_fvec({step / 2, row_step / 2}));
  nir_def* texel = b.tex(
      {.sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32, .texture_index = unit, .sampler_index = unit},
      {{nir_tex_src_coord, coord}});
  discard_if(b, b.fneu(b.channel(texel, alpha), 0.0));
  nir_metadata_preserve(b.impl, nir_metadata_control_flow);
  return unit;
}

}  // namespace brelind
