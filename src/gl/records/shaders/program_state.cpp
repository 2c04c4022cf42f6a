/*
 * Answers questions about a context's programs from state that is already recorded, and writes
 * only the last program error and a stage's integer sampler masks. Sampler masks hold one bit for
 * each sampler index, whether they are built from the stage's own targets or from the linked
 * program's uniforms.
 */
#include "gl/records/shaders/program_state.h"

#include <algorithm>
#include <cmath>

#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

gl_program* if_usable(bool enabled, const ref<gl_program>& program) {
  // The reference is followed only when enabled, and must not be null then; a program without
  // instructions counts as absent.
  return enabled && !program->arb.instructions.empty() ? program.get() : nullptr;
}

}  // namespace

gl_program* active_assembly_vertex_program(const gl_context& ctx) {
  return if_usable(ctx.program.vertex_enabled, ctx.program.current_vertex_program);
}

gl_program* active_assembly_fragment_program(const gl_context& ctx) {
  return if_usable(ctx.program.fragment_enabled, ctx.program.current_fragment_program);
}

gl_program* lookup_program(gl_context& ctx, GLuint name) { return ctx.shared->programs.lookup(name); }

void set_program_error(gl_context& ctx, GLint position, std::string_view text) {
  ctx.program.error_position = position;
  ctx.program.error_string = text;
}

unsigned get_min_invocations_per_fragment(const gl_context& ctx, const gl_program& program) {
  // Without multisampling, even a shader that reads the sample ID runs once.
  if (!ctx.multisample.enabled) return 1;
  const shader_info& info = program.info;
  const bool per_sample = info.fs.uses_sample_qualifier || info.system_values_read[SYSTEM_VALUE_SAMPLE_ID] ||
                          info.system_values_read[SYSTEM_VALUE_SAMPLE_POS];
  if (!per_sample && !ctx.multisample.sample_shading) return 1;
  const float fraction = per_sample ? 1 : ctx.multisample.min_sample_shading_value;
  // Rounded up, so a fraction of 0.3 with 4 samples gives 2; the floor of 1 covers a zero fraction
  // or sample count.
  return std::max(unsigned(std::ceil(fraction * float(ctx.draw_buffer->geometric_samples()))), 1u);
}

uint32_t get_external_sampler_mask(const gl_program& program) {
  uint32_t mask = 0;
  for (unsigned sampler : set_bits(program.samplers_used))
    if (program.sampler_targets[sampler] == TEXTURE_EXTERNAL_INDEX) mask |= bit(sampler);
  return mask;
}

void set_integer_sampler_masks(const shader_program& program, gl_program& stage) {
  // Cleared first, as the loop only adds bits.
  stage.integer_samplers = stage.unsigned_samplers = 0;
  for (const uniform_storage& uniform : program.data->uniforms) {
    const opaque_slot& slot = uniform.opaque[stage.stage()];
    const glsl_type* type = glsl_type_strip_arrays(uniform.type);
    if (!slot.active || uniform.is_bindless || !type->is_sampler()) continue;
    uint32_t* mask = type->sampled_type == GLSL_TYPE_INT    ? &stage.integer_samplers
                     : type->sampled_type == GLSL_TYPE_UINT ? &stage.unsigned_samplers
                                                            : nullptr;
    // Samplers of other types, such as float, belong in neither mask.
    if (!mask) continue;
    // An array takes consecutive bits: 3 elements from index 2 set bits 2 to 4. The bound drops
    // elements past MAX_SAMPLERS.
    for (unsigned sampler = slot.index; sampler < std::min(slot.index + uniform.element_count(), MAX_SAMPLERS);
         ++sampler)
      *mask |= bit(sampler);
  }
}

}  // namespace brelind
