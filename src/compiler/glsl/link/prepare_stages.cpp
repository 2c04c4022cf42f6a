/*
 * Brings each linked stage into the form that the later link steps expect, and adds a point size
 * where the constants call for one and there is room. Stages are prepared one by one in pipeline
 * order, and the first that uses too much shared memory ends the link step. Only when all have
 * passed do the steps follow that need the whole program: the patch size passed from tessellation
 * control to evaluation, the optimisation of a lone stage, and the final form of the clip and cull
 * arrays. Within a stage the order matters, as the early steps work on output variables and on the
 * gathered shader information.
 */
#include "compiler/glsl/link/prepare_stages.h"

#include <vector>

#include "compiler/glsl/link/filters.h"
#include "compiler/glsl/link/lower/advanced_blend.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/optimize.h"
#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu/scalar_constants.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/fixed_function/vertex_state.h"
#include "compiler/nir/lower/io/clip_cull_arrays.h"
#include "compiler/nir/lower/io/io_to_temporaries.h"
#include "compiler/nir/lower/io/tess_level_vectors.h"
#include "compiler/nir/lower/memory/address_format.h"
#include "compiler/nir/lower/memory/explicit_io.h"
#include "compiler/nir/lower/memory/explicit_types.h"
#include "compiler/nir/lower/texture/image_derefs.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/lower/variables/globals_to_local.h"
#include "compiler/nir/lower/variables/mediump_vars.h"
#include "compiler/nir/opt/memory/access_flags.h"
#include "compiler/nir/opt/memory/barriers.h"
#include "compiler/nir/opt/values/constant_fold.h"
#include "compiler/nir/opt/variables/combine_stores.h"
#include "compiler/nir/opt/variables/copy_prop_vars.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {
namespace {

constexpr nir_variable_mode local_memory_modes = nir_var_function_temp | nir_var_shader_temp | nir_var_mem_shared;

bool is_vertex_processing(gl_shader_stage stage) {
  return stage == VORL_SHADER_VERTEX || stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_GEOMETRY;
}

// The stage that reads this one's outputs; the fragment stage when the program does not say.
gl_shader_stage next_stage(const shader_program& program, gl_shader_stage stage, bool separate) {
  if (separate || (stage != VORL_SHADER_VERTEX && stage != VORL_SHADER_TESS_EVAL)) return VORL_SHADER_FRAGMENT;
  // With vertex, geometry and fragment linked, the vertex stage skips the two missing tessellation
  // stages and gets geometry.
  for (unsigned next = stage + 1; next < VORL_SHADER_FRAGMENT; next++)
    if (program.data->linked_stages & (1u << next)) return gl_shader_stage(next);
  return VORL_SHADER_FRAGMENT;
}

// Stores 0.0 to every element of a clip-distance array at the cursor, so that elements that the shader does not
// write are defined.
void zero_array_elements(nir_builder& b, nir_variable* var) {
  nir_deref_instr* whole = b.deref_var(var);
  nir_def* zero = b.imm_zero(4, 32);
  // A variable that is not an array has length 0 here and gets no stores.
  const unsigned length = var->type->is_array() ? glsl_type_length_of(var->type) : 0;
  for (unsigned i = 0; i < length; i++) {
    nir_deref_instr* element = b.deref_array(whole, b.imm_int(i, whole->def.bit_size));
    const unsigned components = std::max(1u, element->type->components());
    // The zero is made four wide and trimmed to the element, so a float element takes one
    // component of it.
    b.store(element, b.trim(zero, components), nir_all_components(components));
  }
}

void zero_clip_distances(nir_shader* shader) {
  const uint64_t clip_slots = slot_bit(VARYING_SLOT_CLIP_DIST0) | slot_bit(VARYING_SLOT_CLIP_DIST1);
  if (!(shader->info.outputs_written & clip_slots)) return;
  nir_variable* first = nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_CLIP_DIST0);
  nir_variable* second = nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_CLIP_DIST1);
  if (!first && !second) return;
  nir_function_impl* entry = nir_entrypoint_impl(shader);
  // Inserted at the very start, so that whatever the shader writes itself comes later and wins.
  nir_builder b(nir_before_impl(entry));
  if (first) zero_array_elements(b, first);
  if (second) zero_array_elements(b, second);
  // Only straight-line instructions were added, so blocks and dominance still hold.
  nir_metadata_preserve(entry, nir_metadata_control_flow);
}

// One stage's preparation; false when it uses more shared memory than there is.
bool prepare_stage(const context_constants& constants, const context_extensions& extensions, shader_program& program,
                   gl_program& stage, bool first) {
  nir_shader* nir = stage.nir.get();
  const gl_shader_stage kind = stage.stage();
  const nir_shader_compiler_options& options = *nir->options;
  if (program.is_es && program.glsl_version >= 300 && first) link_remove_dead_varyings(nir);
  // Gathered after the removal above, since the point size and clip distance steps read
  // outputs_written and should not see outputs that are gone.
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));

  if (kind == VORL_SHADER_FRAGMENT && constants.emulate_advanced_blending) {
    nir_pass(nir, link_lower_advanced_blending, extensions[gl_extension::KHR_blend_equation_advanced_coherent]);
    nir_pass(nir, nir_lower_global_vars_to_local);
    nir_pass(nir, nir_opt_combine_stores, nir_var_shader_out);
  }
  nir->info.next_stage = next_stage(program, kind, nir->info.separate_shader);

  // Recorded before a point size may be added, so it stays true for a stage whose own code writes
  // none.
  stage.writes_no_point_size = !(nir->info.outputs_written & slot_bit(VARYING_SLOT_PSIZ));
  if (!constants.never_add_point_size && stage.writes_no_point_size && is_vertex_processing(kind) &&
      link_can_add_point_size(constants, stage))
    link_nir_add_point_size(nir);
  // Must precede the move to temporaries below. After it, the shader writes to a temporary that is
  // copied whole to the output, and that copy would replace the zeros with undefined elements.
  if (is_vertex_processing(kind)) zero_clip_distances(nir);

  const bool lower_inputs =
      options.lower_all_io_to_temporaries || kind == VORL_SHADER_VERTEX || kind == VORL_SHADER_GEOMETRY;
  // Outputs are moved to temporaries in every stage, inputs only where lower_inputs says so. The
  // pass works by copying whole variables, and the next three passes make the temporaries local
  // and break those copies into loads and stores. Splitting comes first, because the lowering of
  // copies expects them to be split down to vectors and scalars.
  nir_pass(nir, nir_lower_io_to_temporaries, nir_entrypoint_impl(nir), true, lower_inputs);
  nir_pass(nir, nir_lower_global_vars_to_local);
  nir_pass(nir, nir_split_var_copies);
  nir_pass(nir, nir_lower_var_copies);

  const stage_compiler_options& stage_options = constants.compiler_options[kind];
  // Both 16-bit floats and 16-bit integers must be wanted; one of them alone leaves the precision
  // as it is.
  if (stage_options.lower_precision_float16 && stage_options.lower_precision_int16)
    nir_pass(nir, nir_lower_mediump_vars, local_memory_modes);
  if (options.lower_to_scalar) {
    nir_pass(nir, nir_remove_dead_variables, local_memory_modes, nullptr);
    nir_pass(nir, nir_opt_copy_prop_vars);
    nir_pass(nir, nir_scalarize_alu, options.lower_to_scalar_filter);
  }
  nir_pass(nir, nir_opt_barrier_memory_modes);
  nir_pass(nir, glsl_nir_lower_image_derefs, true);
  if (kind == VORL_SHADER_COMPUTE) {
    // The first pass gives shared variables their offsets and totals them in info.shared_size; the
    // second turns accesses into those 32-bit offsets. The size check below therefore has to come
    // after both.
    nir_pass(nir, nir_lower_vars_to_explicit_types, nir_var_mem_shared, shared_memory_type_layout);
    nir_pass(nir, nir_lower_explicit_io, nir_var_mem_shared, nir_address_format_32bit_offset);
  }
  nir_pass(nir, nir_opt_constant_fold);
  // Using exactly the limit is allowed: with a limit of 32768 bytes, 32768 passes and 32769 fails
  // the link.
  if (nir->info.shared_size > constants.max_compute_shared_memory_size)
    return linker_error_message(program, "Too much shared memory used (%u/%u)\n", nir->info.shared_size,
                                constants.max_compute_shared_memory_size);
  // Comes after constant folding, so that constants which the folding creates are split as well.
  if (options.lower_to_scalar) nir_pass(nir, nir_lower_load_const_to_scalar);
  return true;
}

void finish_clip_cull_arrays(nir_shader* nir) {
  nir_pass(nir, nir_opt_access_flags, nir_opt_access_flags_options{});
  // The two options are independent: a backend with compact clip distances keeps its arrays, yet
  // can still have the clip and cull slots merged below.
  if (!nir->options->compact_clip_distances) {
    nir_pass(nir, nir_combine_clip_cull_distance_arrays);
    nir_pass(nir, nir_lower_tess_level_arrays_to_vec);
  }
  if (!(nir->options->io_options & keep_clip_cull_arrays_separate)) nir_pass(nir, nir_merge_clip_cull_distance_slots);
}

}  // namespace

bool link_nir_prepare_stages(const context_constants& constants, const context_extensions& extensions,
                             shader_program& program) {
  std::vector<gl_program*> stages;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders)
    if (linked) stages.push_back(linked->program.get());
  // Stops at the first failure and leaves the later stages unprepared, which is harmless only
  // because the link has then failed.
  for (size_t i = 0; i < stages.size(); i++)
    if (!prepare_stage(constants, extensions, program, *stages[i], i == 0)) return false;

  const auto& control = program.linked_shaders[VORL_SHADER_TESS_CTRL];
  const auto& evaluation = program.linked_shaders[VORL_SHADER_TESS_EVAL];
  // With both tessellation stages in the program, the patch size that evaluation sees is the
  // output vertex count of the control stage, so it can become a constant. If control is absent
  // the size is not known here and the read stays.
  if (control && evaluation)
    nir_pass(evaluation->program->nir.get(), nir_lower_patch_vertices,
             control->program->nir->info.tess.tcs_vertices_out, nullptr);
  // A lone stage is optimised here because link_nir_optimize_varyings runs this loop only for two
  // or more stages.
  if (stages.size() == 1) glsl_nir_optimize_loop(stages.front()->nir.get());
  for (gl_program* stage : stages) finish_clip_cull_arrays(stage->nir.get());
  return true;
}

bool link_can_add_point_size(const context_constants& constants, const gl_program& stage) {
  const nir_shader* nir = stage.nir.get();
  if (!nir) return true;
  // The stage already writes a point size, so there is nothing to add.
  if (nir->info.outputs_written & slot_bit(VARYING_SLOT_PSIZ)) return false;
  const bool geometry = stage.stage() == VORL_SHADER_GEOMETRY;
  const unsigned limit =
      geometry ? constants.max_geometry_total_output_components : constants.stage[stage.stage()].max_output_components;
  const unsigned vertices = geometry ? nir->info.gs.vertices_out : 1;
  unsigned used = 0;
  // Counts components rather than slots: a vec4 adds 4 and an array of eight floats adds 8.
  for (const nir_variable& var : nir->variables_of(nir_var_shader_out)) used += glsl_type_dword_count(var.type, false);
  // The point size is one more component of each vertex.
  if (used && geometry) {
    if (vertices + used > constants.stage[VORL_SHADER_GEOMETRY].max_output_components) return false;
    // The limit covers all emitted vertices together: 4 vertices with 7 components each need 4 *
    // (7 + 1) = 32.
    return vertices * (used + 1) <= limit;
  }
  // Outside geometry shaders vertices is 1, so with a limit of 64 a stage using 63 components
  // still has room and one using 64 has not. A geometry shader without outputs also ends here,
  // needing one component for each vertex.
  return vertices + used <= limit;
}

bool link_nir_add_point_size(nir_shader* shader) {
  nir_variable* size =
      nir_variable_create_at_location(shader, nir_var_shader_out, VARYING_SLOT_PSIZ, glsl_float_vector_type(1));
  // Hidden variables are skipped when the program's resources are listed, so the application does
  // not see an output that its shader never declared.
  size->data.declaration_mode = nir_var_hidden;
  nir_function_impl* entry = nir_entrypoint_impl(shader);
  nir_builder b(entry);
  bool found = false;
  for (nir_intrinsic_instr& instr : entry->each<nir_intrinsic_instr>()) {
    if (instr.intrinsic != nir_intrinsic_store_deref && instr.intrinsic != nir_intrinsic_copy_deref) continue;
    // Operand 0 is the destination of a store and of a copy alike, so both ways of writing the
    // position are found.
    const nir_variable* var = instr.deref(0)->root_variable();
    if (!var || var->data.mode != nir_var_shader_out || var->data.location != VARYING_SLOT_POS) continue;
    // Follows every write of the position, not just the first: a geometry shader's outputs become
    // undefined after each emitted vertex, so each vertex needs its own size.
    b.cursor = nir_after_instr(&instr);
    b.store(size, b.imm_float(1.0), 0x1);
    found = true;
  }
  // Without a position write to follow, one store at the start still gives the output a value.
  if (!found) {
    b.cursor = nir_before_impl(entry);
    b.store(size, b.imm_float(1.0), 0x1);
  }
  // Keeps the information in step without gathering it again; link_can_add_point_size then refuses
  // a second point size.
  shader->info.outputs_written |= slot_bit(VARYING_SLOT_PSIZ);
  nir_metadata_preserve(entry, nir_metadata_control_flow);
  return true;
}

}  // namespace brelind
