// The NIR compiler options of a zarn screen, the screen's finalisation of the state tracker's NIR, and the TGSI
// entry. The options ask the common passes to expand every ALU operation that the SPIR-V translation has no form
// for, and to form none of them; nir_to_spirv_translates is the other half of that contract.
#include <cstdio>
#include <limits>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/texture/lower_tex.h"
#include "compiler/nir/opt/memory/inline_uniforms.h"
#include "compiler/tgsi/text.h"
#include "compiler/tgsi/to_nir/tgsi_to_nir.h"
#include "drivers/zarn/shader/shader.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// The Vulkan driver identifiers whose instruction costs the varying optimisations know: the first three of the
// registry's list.
constexpr uint32_t first_driver_id = 1, last_costed_driver_id = 3;
bool has_instruction_costs(uint32_t driver_id) {
  return driver_id >= first_driver_id && driver_id <= last_costed_driver_id;
}

constexpr unsigned unlimited_cost = std::numeric_limits<unsigned>::max();
constexpr unsigned default_move_cost = 14;
constexpr unsigned line_gs_move_cost = 20;
// Every stage may index its inputs and outputs dynamically: SPIR-V interface arrays allow it.
constexpr uint32_t all_stages_indirect = (1u << VORL_SHADER_COMPUTE) * 2 - 1;
// Loops over doubles done in software are worth unrolling up to this trip count.
constexpr unsigned software_fp64_unroll_iterations = 32;

unsigned varying_move_cost_limit(nir_shader* producer, nir_shader* consumer) {
  (void)producer;
  switch (consumer->info.stage) {
    case VORL_SHADER_VERTEX:
    case VORL_SHADER_TESS_CTRL: return unlimited_cost;
    case VORL_SHADER_GEOMETRY:
      if (consumer->info.gs.vertices_in == 1) return unlimited_cost;
      if (consumer->info.gs.vertices_in == 2) return line_gs_move_cost;
      return default_move_cost;
    default: return default_move_cost;
  }
}

}  // namespace

void zarn_screen_init_compiler_options(zarn_screen* screen) {
  const zarn_device_info& info = screen->info;
  const VkPhysicalDeviceFeatures& features = info.feats.features;
  nir_shader_compiler_options& o = screen->nir_options;
  o = {};

  // Operations that the translation has no instruction for, expanded by the common passes.
  o.expand_ffma16 = o.expand_ffma32 = o.expand_ffma64 = true;
  o.expand_fsat = true;
  o.expand_fdph = true;
  o.expand_fisnormal = true;
  o.expand_fquantize2f16 = true;
  o.expand_mul_high = true;
  o.expand_mul_2x32_64 = true;
  o.expand_uadd_carry = true;
  o.expand_usub_borrow = true;
  o.expand_extract_byte = o.expand_extract_word = true;
  o.expand_insert_byte = o.expand_insert_word = true;
  o.expand_pack_unorm_2x16 = o.expand_pack_snorm_2x16 = true;
  o.expand_pack_unorm_4x8 = o.expand_pack_snorm_4x8 = true;
  o.expand_unpack_unorm_2x16 = o.expand_unpack_snorm_2x16 = true;
  o.expand_unpack_unorm_4x8 = o.expand_unpack_snorm_4x8 = true;
  o.expand_pack_64_4x16 = true;
  o.expand_half_2x16_split = true;
  o.expand_vector_cmp = true;
  o.expand_scmp = true;
  // Saturating and halving additions are instructions only with the integer functions extension.
  const bool integer_functions2 = info.have_INTEL_shader_integer_functions2;
  o.expand_hadd = o.expand_hadd64 = !integer_functions2;
  o.expand_uadd_sat = o.expand_usub_sat = o.expand_iadd_sat = !integer_functions2;

  // Inputs, outputs and resources.
  o.lower_uniforms_to_ubo = true;
  o.compact_clip_distances = true;
  // SPIR-V declares clip and cull distances as two built-ins, so cull distances keep slots of their own.
  o.io_options |= io_has_intrinsics | keep_clip_cull_arrays_separate;
  o.lower_device_index_to_zero = true;
  o.has_global_invocation_id_intrinsic = true;  // a built-in of SPIR-V
  o.indirect_inputs_stages = o.indirect_outputs_stages = all_stages_indirect;
  o.discard_as_demote = info.have_EXT_shader_demote_to_helper_invocation;

  o.int64_expand_mask =
      features.shaderInt64 ? lower_int64_ufind_msb | lower_int64_bit_count | lower_int64_find_lsb : ~0u;
  o.fp64_expand_mask = lower_doubles_round_even;
  if (!features.shaderFloat64) {
    o.fp64_expand_mask = ~0u;
    o.unroll_max_iterations_fp64 = software_fp64_unroll_iterations;
  }

  const uint32_t driver_id = zarn_driverid(screen);
  if (zarn_debug_has(ZARN_DEBUG_IOOPT)) {
    if (!has_instruction_costs(driver_id))
      log_level(log_severity::warning, "VORL", "zarn: instruction costs not implemented for this implementation!");
    o.varying_max_cost_callback = varying_move_cost_limit;
  } else {
    o.io_options |= io_dont_optimize;
  }
  // Those drivers take doubles as they are but for the remainder; a device without doubles keeps them in software.
  if (has_instruction_costs(driver_id) && features.shaderFloat64) o.fp64_expand_mask = lower_doubles_mod;
}

const nir_shader_compiler_options* zarn_get_compiler_options(pipe_screen* screen, pipe_shader_ir ir,
                                                             gl_shader_stage stage) {
  (void)ir;
  (void)stage;
  return &zarn_screen_of(screen)->nir_options;
}

std::string zarn_finalize_nir(pipe_screen* pscreen, nir_shader* nir) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  nir_lower_tex_options tex;
  tex.lower_projector_dims = 1u << GLSL_SAMPLER_DIM_CUBE | 1u << GLSL_SAMPLER_DIM_MS;
  tex.lower_projector_arrays = true;
  // Vulkan allows implicit levels of detail only where derivatives exist.
  tex.lower_implicit_lod_without_derivatives = true;
  tex.lower_tg4_offsets = !screen->info.feats.features.shaderImageGatherExtended;
  nir_pass(nir, nir_lower_tex, tex);
  // The draws bind a vertex element for each attribute that the shader reads as it comes, also for one whose reads
  // the optimisation removes: the attributes keep it, so that the others keep their elements (zarn_shader_init
  // records it).
  const uint64_t attributes = nir->info.inputs_read, dual_slot = nir->info.dual_slot_inputs;
  zarn_optimize_nir(nir, nullptr, false);
  if (nir->info.stage == VORL_SHADER_VERTEX) {
    nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
    nir->info.inputs_read |= attributes;
    nir->info.dual_slot_inputs |= dual_slot;
  }
  if (screen->driconf.inline_uniforms) nir_collect_inlinable_uniform_offsets(nir);
  return {};
}

nir_shader* zarn_tgsi_to_nir(pipe_screen* screen, const tgsi_token* tokens) {
  // On standard error like the NIR listing, whatever file the log writes to.
  if (zarn_debug_has(ZARN_DEBUG_TGSI)) {
    std::fputs("TGSI shader:\n---8<---\n", stderr);
    tgsi_dump_to_file(tokens, stderr);
    std::fputs("---8<---\n\n", stderr);
  }
  return tgsi_to_nir(tokens, screen, false);
}

}  // namespace brelind
