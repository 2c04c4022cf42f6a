/*
 * Turns a fragment shader template into the state object that variants are generated from. The
 * scan result gives every input slot a first description, and the NIR variables then correct the
 * slots whose location decides how they are read. The linear analysis reads the same NIR before
 * the object takes ownership of it.
 */
#include "drivers/lanepipe/codegen/fragment_shader.h"

#include "compiler/nir/analysis/gather_info.h"

namespace brelind {
namespace {

// An interpolation mode outside the three cases, such as a constant one, keeps the default of the
// struct, as does a centre location. Slot 2 gets src_index 3, because attribute 0 of a vertex is
// the position.
lp_shader_input describe_input(const tgsi_scan_result& info, unsigned slot) {
  lp_shader_input input{.usage_mask = info.input_usage[slot], .src_index = uint8_t(slot + 1)};
  if (info.input_location[slot] == TGSI_INTERPOLATE_LOC_CENTROID) input.location = lp_interp_location::centroid;
  if (info.input_location[slot] == TGSI_INTERPOLATE_LOC_SAMPLE) input.location = lp_interp_location::sample;
  switch (info.input_interpolation[slot]) {
    case TGSI_INTERPOLATE_LINEAR: input.interp = lp_interp::linear; break;
    case TGSI_INTERPOLATE_PERSPECTIVE: input.interp = lp_interp::perspective; break;
    case TGSI_INTERPOLATE_COLOR: input.interp = lp_interp::color; break;
    default: break;
  }
  return input;
}

}  // namespace

ref<lp_fs_shader_state> lp_fs_shader_state::create(pipe_screen& screen, pipe_shader_state state) {
  tree_ptr<nir_shader> nir = lp_take_nir(screen, state.type, state.tokens, std::move(state.ir), state.compile_error);
  if (!nir) return nullptr;
  nir_shader_gather_info(nir.get(), nir_entrypoint_impl(nir.get()));

  ref<lp_fs_shader_state> shader = make_ref<lp_fs_shader_state>();
  nir_scan_shader_info(nir.get(), &shader->info, true);
  // file_max is the highest slot in use, hence the inclusive bound; it is -1 without inputs, which
  // leaves the list empty.
  for (int slot = 0; slot <= shader->info.file_max[TGSI_FILE_IN]; ++slot)
    shader->inputs.push_back(describe_input(shader->info, slot));
  for (const nir_variable& var : nir->variables_of(nir_var_shader_in)) {
    if (var.data.driver_location >= shader->inputs.size()) continue;
    lp_shader_input& input = shader->inputs[var.data.driver_location];
    if (var.data.location == VARYING_SLOT_FACE) input.interp = lp_interp::facing;
    // Position is fed by attribute 0 instead of its driver location + 1.
    if (var.data.location == VARYING_SLOT_POS) input.interp = lp_interp::position, input.src_index = 0;
  }
  shader->linear = lp_analyse_linear_shader(*nir);
  // Moves the NIR away, so everything that reads it through the local pointer has to come first.
  shader->adopt(std::move(nir));
  return shader;
}

}  // namespace brelind
