/*
 * Takes a stage from finished NIR to a program that can be drawn with: it sizes the parameters,
 * copies out the shader's info, works out which state the program depends on, serialises the NIR
 * and compiles a first variant. Linked stages pass through st_adopt_linked_stage and then
 * st_finalize_program, whether they come from the linker or from the cache. Legacy programs are
 * lowered here and join at st_describe_program. The serialised NIR is also what the program cache
 * stores, so a restored stage is not serialised again.
 */
#include "gl/state_tracker/shaders/program.h"

#include <algorithm>

#include "compiler/glsl/link/optimize.h"
#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/serialize.h"
#include "compiler/nir/core/sweep.h"
#include "compiler/nir/lower/control/registers_to_ssa.h"
#include "compiler/nir/lower/io/io_passes.h"
#include "compiler/nir/lower/variables/system_values.h"
#include "compiler/program/shader_program.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/finalize.h"
#include "gl/state_tracker/shaders/program_object_hooks.h"
#include "gl/state_tracker/shaders/variant.h"
#include "pipe/interface/screen.h"
#include "util/byte_stream.h"

namespace brelind {
namespace {

// Room for the state that variants may add: clip planes, point size, alpha reference, pixel transfer and the like.
constexpr unsigned variant_parameters = 32;

// Gives the state to be looked at again when this program is bound or replaced. It reads
// program.info and the linked resources, so both must be filled in first.
dirty_flags affected_atoms(const gl_program& program) {
  const gl_shader_stage stage = program.stage();
  const auto used_if = [&](bool is_used, const stage_atoms& kind) { return is_used ? kind[stage] : 0; };
  const linked_stage_resources& linked = program.linked;
  // Units that bindless uniforms are bound to are watched as well: their handles follow what the units hold.
  const bool samples = program.samplers_used || program.ati_fs || !linked.bindless_samplers.empty();
  const bool has_images = program.info.num_images || !linked.bindless_images.empty();
  dirty_flags atoms = DIRTY_SHADERS[stage] | DIRTY_CONSTANTS[stage] | used_if(samples, DIRTY_SAMPLER_VIEWS) |
                      used_if(samples, DIRTY_SAMPLERS) | used_if(has_images, DIRTY_IMAGES) |
                      used_if(!linked.uniform_blocks.empty(), DIRTY_UBOS) |
                      used_if(!linked.storage_blocks.empty(), DIRTY_SSBOS) |
                      used_if(!linked.atomic_buffers.empty(), DIRTY_ATOMICS);
  switch (stage) {
    case VORL_SHADER_VERTEX: return atoms | DIRTY_RASTERIZER | DIRTY_VERTEX_ARRAYS;
    case VORL_SHADER_TESS_EVAL:
    case VORL_SHADER_GEOMETRY: return atoms | DIRTY_RASTERIZER;
    case VORL_SHADER_FRAGMENT: return atoms | DIRTY_SAMPLE_SHADING;
    default: return atoms;
  }
}

// The variant that the initial GL state asks for.
bool compile_default_variant(st_context& st, gl_program& program, std::string* error) {
  // Compiling now, at link time, lets a driver's refusal be reported early and spares the first
  // draw that uses these settings a compile.
  if (program.stage() != VORL_SHADER_FRAGMENT) {
    const bool clamps = st.clamp_vert_color_in_shader && st.ctx->has_fixed_function() && writes_colors(program) &&
                        program.stage() != VORL_SHADER_TESS_CTRL;
    return st_get_common_variant(st, program, {.clamp_color = clamps}, error);
  }
  // Only a program without linked data puts its shadow samplers in the key; for a linked one that
  // part is 0.
  st_fp_variant_key key{.depth_textures = program.linked.data ? 0 : program.shadow_samplers};
  if (program.ati_fs) key.texture_index.fill(TEXTURE_2D_INDEX);
  return st_get_fp_variant(st, program, key, error);
}

// The blob is the serialised NIR, which holds all the rest.
// A stage binds no more blocks and counter buffers than a link for this context allows, nor counters past its
// bindings: the driver's tables of them are no larger.
bool fits_the_context(const gl_context& ctx, const gl_program& stage) {
  // Called before the blob is read, so that a stage with too many blocks is turned away before any
  // work is done. Sizes may equal their limits, but a binding must be below its own: with 8
  // bindings, 7 is the last that passes.
  const stage_limits& limits = ctx.consts.stage[stage.stage()];
  const linked_stage_resources& linked = stage.linked;
  return linked.uniform_blocks.size() <= limits.max_uniform_blocks &&
         linked.storage_blocks.size() <= limits.max_shader_storage_blocks &&
         linked.atomic_buffers.size() <= limits.max_atomic_buffers &&
         std::ranges::all_of(linked.atomic_buffers, [&](const atomic_buffer* counters) {
           return counters->binding < ctx.consts.max_atomic_buffer_bindings;
         });
}

bool restore_stage(gl_context& ctx, shader_program& program, gl_program& stage) {
  if (!fits_the_context(ctx, stage)) return false;
  byte_reader reader(stage.cache_blob);
  stage.nir.reset(nir_deserialize(nullptr, st_get_nir_options(*ctx.st, stage.stage()), reader));
  // Bytes left over, or a shader of another stage, mean that the blob does not belong here, even
  // if it could be read.
  if (!stage.nir || !reader.at_end() || stage.nir->info.stage != stage.stage()) return false;
  // The blob already is the serialised NIR, so it is moved, and st_finalize_program finds it
  // filled and does not write it again.
  stage.serialized_nir = std::exchange(stage.cache_blob, {});
  st_adopt_linked_stage(ctx, program, stage);
  return st_finalize_program(*ctx.st, stage);
}

}  // namespace

void st_describe_program(gl_program& program) {
  program.info = program.nir->info;
  // Both strings are allocated under the NIR shader and would dangle in this copy once that is
  // freed.
  program.info.name = program.info.label = nullptr;
  // Comes after the copy, as affected_atoms reads the image count from program.info.
  program.affected_states = affected_atoms(program);
  if (program.stage() != VORL_SHADER_VERTEX) return;
  program.vert_attrib_mask = uint32_t(program.info.inputs_read);
  program.dual_slot_inputs = program.info.dual_slot_inputs;
}

void st_adopt_linked_stage(gl_context& ctx, shader_program& program, gl_program& stage) {
  // A shader whose state variables have 4 and 1 slots reserves 32 + 4 + 1 = 37 places.
  unsigned state_slots = variant_parameters;
  for (const nir_variable& var : stage.nir->variables_of(nir_var_uniform)) state_slots += var.state_slots.size();
  // Has to come before the uniforms are tied to the storage: room for what variants add later
  // means that the values need not move then.
  reserve_parameter_storage(stage.parameters, state_slots, state_slots);
  installed_program_object_hooks.associate_uniform_storage(ctx, program, stage);

  stage.shader_program = &program;
  stage.glsl_version = program.glsl_version;
  stage.external_samplers_used = get_external_sampler_mask(stage);
  set_integer_sampler_masks(program, stage);
  installed_program_object_hooks.update_shader_textures_used(program, stage);
  // Comes last, so that the affected states take in the textures and resources settled above.
  st_describe_program(stage);
}

bool st_finalize_program(st_context& st, gl_program& program, std::string* error) {
  gl_context& ctx = *st.ctx;
  // A program that is in use now has changed under the context, so its state is marked dirty and
  // the next draw picks up the new shader.
  if (ctx.program.drawing_program[program.stage()] == &program) {
    ctx.new_driver_state |= program.affected_states | DIRTY_CLIP;
    st.active_states |= program.affected_states;
    ctx.array.new_vertex_elements = true;
  }
  // Already filled when the stage came from the cache. Legacy programs clear it before they get
  // here, or the old text's NIR would be kept.
  if (program.serialized_nir.empty()) {
    nir_shader_sweep_memory(program.nir.get());
    byte_writer writer;
    if (!nir_serialize(writer, program.nir.get())) throw std::bad_alloc();
    program.serialized_nir = writer.finish();
  }
  return compile_default_variant(st, program, error);
}

bool st_prepare_legacy_program(gl_context& ctx, gl_program& program) {
  // The old variants were compiled from the NIR that is being replaced, so they go first.
  st_release_variants(*ctx.st, program);
  program.serialized_nir.clear();

  nir_shader* nir = program.nir.get();
  nir_pass(nir, nir_lower_reg_intrinsics_to_ssa);
  nir_pass(nir, nir_lower_system_values);
  if (!nir->info.io_lowered) nir_pass(nir, nir_lower_io_passes, false);
  st_nir_lower_y_transforms(*ctx.st, nir);
  glsl_nir_optimize_loop(nir);
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));

  // Overwrites program.info, so the fog input below must be added after it.
  st_describe_program(program);
  // The fixed-function vertex shader has to supply it in case fog is switched on.
  if (program.ati_fs) program.info.inputs_read |= slot_bit(VARYING_SLOT_FOGC);
  // The driver's words are dropped here; the caller learns only whether it accepted the program.
  std::string error;
  return st_finalize_program(*ctx.st, program, &error);
}

void st_serialize_program(gl_program& program) {
  // Copies and does not move, since the stage still needs its serialised NIR; a blob that is
  // already there is kept.
  if (program.cache_blob.empty()) program.cache_blob = program.serialized_nir;
}

// Stops at the first stage that fails, with the earlier ones already adopted. The program must
// then be reset, as restore_from_cache does with start_link.
bool st_restore_program(gl_context& ctx, shader_program& program) {
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders)
    if (linked && !restore_stage(ctx, program, *linked->program)) return false;
  return true;
}

}  // namespace brelind
