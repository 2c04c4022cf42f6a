// From changes of GL state to dirty atoms, and from dirty atoms to calls of their functions.
#include <sched.h>

#include "compiler/program/gl_program.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/state_tracker/window_framebuffer.h"
#include "util/os/cpu_caps.h"

namespace brelind {
namespace {

using atom_function = void (*)(st_context&);

// The stage and the function are template arguments, so that each pair becomes a plain function of
// the signature that the table holds. `Update` is called even when the stage has no program, and
// then gets null.
template <gl_shader_stage Stage, void (*Update)(st_context&, gl_shader_stage, gl_program*)>
void stage_atom(st_context& st) {
  Update(st, Stage, st.ctx->program.drawing_program[Stage].get());
}

// A stage without a program keeps the resources that it has: nothing reads them.
template <gl_shader_stage Stage, void (*Bind)(st_context&, gl_shader_stage, gl_program&)>
void resource_atom(st_context& st) {
  if (gl_program* program = st.ctx->program.drawing_program[Stage].get()) Bind(st, Stage, *program);
}

// Maps the bit number of an atom to its function. It is filled at compile time, and
// st_validate_state indexes it with the bits that it finds set.
struct atom_table {
  // This stage and those after it.
  template <gl_shader_stage Stage>
  constexpr void set_stages() {
    set(DIRTY_SHADERS[Stage], stage_atom<Stage, st_update_shader>);
    set(DIRTY_CONSTANTS[Stage], stage_atom<Stage, st_upload_constants>);
    set(DIRTY_SAMPLER_VIEWS[Stage], resource_atom<Stage, st_update_sampler_views>);
    set(DIRTY_SAMPLERS[Stage], resource_atom<Stage, st_update_samplers>);
    set(DIRTY_IMAGES[Stage], resource_atom<Stage, st_bind_images>);
    set(DIRTY_UBOS[Stage], resource_atom<Stage, st_bind_ubos>);
    set(DIRTY_ATOMICS[Stage], resource_atom<Stage, st_bind_atomics>);
    set(DIRTY_SSBOS[Stage], resource_atom<Stage, st_bind_ssbos>);
    // The recursion counts up from the vertex stage and ends at compute, so a stage numbered after
    // compute would get no functions.
    if constexpr (Stage != VORL_SHADER_COMPUTE) set_stages<gl_shader_stage(Stage + 1)>();
  }

  constexpr atom_table() {
    set(DIRTY_DSA, st_update_depth_stencil_alpha);
    set(DIRTY_CLIP, st_update_clip);
    set(DIRTY_POLY_STIPPLE, st_update_polygon_stipple);
    set(DIRTY_WINDOW_RECTANGLES, st_update_window_rectangles);
    set(DIRTY_BLEND_COLOR, st_update_blend_color);
    set(DIRTY_FRAMEBUFFER, st_update_framebuffer_state);
    set(DIRTY_BLEND, st_update_blend);
    set(DIRTY_RASTERIZER, st_update_rasterizer);
    set(DIRTY_SAMPLE_MASK, st_update_sample_mask);
    set(DIRTY_SAMPLE_SHADING, st_update_sample_shading);
    set(DIRTY_SCISSOR, st_update_scissor);
    set(DIRTY_VIEWPORT, st_update_viewport);
    set(DIRTY_PIXEL_TRANSFER, [](st_context& st) { st.pixel_maps_stale = true; });
    set(DIRTY_TESS_STATE, st_update_tess);
    set(DIRTY_HW_ATOMICS, st_bind_hw_atomic_buffers);
    set(DIRTY_VERTEX_ARRAYS, st_update_vertex_arrays);
    set_stages<VORL_SHADER_VERTEX>();
  }

  // `atom` must have exactly one bit set: 1 << 5 fills entry 5, while of several bits only the
  // lowest would get the function.
  constexpr void set(dirty_flags atom, atom_function function) { functions[std::countr_zero(atom)] = function; }

  // Entries that no call of `set` fills stay null, and validation calls through them without a
  // check. An atom that can be both dirty and active therefore needs an entry.
  std::array<atom_function, bits_in<dirty_flags>> functions{};
};

constexpr atom_table atom_functions;

// Now and then the driver is told where the application's thread runs, so that its own can share the cache.
void keep_driver_threads_near(st_context& st) {
  constexpr int validations_per_check = 512;
  // The counter runs from 0 to 511, and the 512th call resets it and does the work, which keeps
  // the system call off most validations.
  if (++st.pin_counter < validations_per_check) return;
  st.pin_counter = 0;
  const auto& cpu_to_L3 = cpu_caps_get().cpu_to_L3;
  // sched_getcpu returns -1 on failure, which turns into the largest unsigned value and fails the
  // range test. A CPU whose L3 cache is unknown is not reported either.
  if (const unsigned cpu = unsigned(sched_getcpu()); cpu < cpu_to_L3.size() && cpu_to_L3[cpu] != unknown_L3)
    st.pipe->set_context_param(st.pipe, PIPE_CONTEXT_PARAM_UPDATE_THREAD_SCHEDULING, cpu);
}

bool vertex_program_reads_current_values(const gl_context& ctx) {
  const gl_program* program = ctx.program.drawing_program[VORL_SHADER_VERTEX].get();
  const uint32_t arrays = ctx.array.draw_vao->enabled_with_map_mode & ctx.program.vertex_input_filter;
  // True if the program reads an input that no enabled array supplies. With inputs 0 and 3 read
  // (binary 1001) and only array 0 enabled (0001), bit 3 remains, so a current value is read.
  return program && program->vert_attrib_mask & ~arrays;
}

dirty_flags atoms_for_lighting_change(const st_context& st) {
  dirty_flags dirty = DIRTY_RASTERIZER;
  if (st.lower_flatshade || st.lower_two_sided_color) dirty |= DIRTY_FS;
  // Any of the three stages may be the last before rasterization, so all are marked. Those that
  // are not active are held back by the mask in st_validate_state.
  if (st.clamp_vert_color_in_shader) dirty |= DIRTY_VS | DIRTY_TES | DIRTY_GS;
  return dirty;
}

dirty_flags atoms_for_point_change(const st_context& st) {
  const gl_shader_stage last = last_vertex_stage(*st.ctx);
  return DIRTY_RASTERIZER | (st.lower_point_size ? DIRTY_SHADERS[last] | DIRTY_CONSTANTS[last] : 0);
}

dirty_flags atoms_for_texture_change(const st_context& st) {
  const gl_program* fragment = st.ctx->program.drawing_program[VORL_SHADER_FRAGMENT].get();
  // Only the active unit atoms are marked. The fragment shader is added when the choice of its
  // variant depends on the textures, since another variant may then be needed.
  return (st.active_states & (DIRTY_SAMPLER_VIEWS.all() | DIRTY_SAMPLERS.all() | DIRTY_IMAGES.all())) |
         (fragment && variant_depends_on_textures(*fragment) ? DIRTY_FS : 0);
}

// The handles of bindless uniforms bound to units are made with the constants, from what the units hold: a stage
// whose units may hold other views, sampler states or images than before needs new ones.
dirty_flags atoms_for_bound_handles(const gl_context& ctx, dirty_flags dirty) {
  const auto& programs = ctx.program.drawing_program;
  dirty_flags atoms = 0;
  for (unsigned stage = 0; stage < programs.size(); ++stage) {
    const gl_program* program = programs[stage].get();
    if (!program) continue;
    // Only stages whose own atoms are dirty count: dirty fragment images mark the fragment
    // constants alone, and only if that program has a bound bindless image.
    const bool samplers =
        program->linked.has_bound_bindless_sampler && dirty & (DIRTY_SAMPLER_VIEWS[stage] | DIRTY_SAMPLERS[stage]);
    const bool images = program->linked.has_bound_bindless_image && dirty & DIRTY_IMAGES[stage];
    if (samplers || images) atoms |= DIRTY_CONSTANTS[stage];
  }
  return atoms;
}

}  // namespace

gl_shader_stage last_vertex_stage(const gl_context& ctx) {
  const auto& programs = ctx.program.drawing_program;
  // Tested from the end of the pipeline backwards. The vertex stage is the fallback even when it
  // has no program, so the result can index the per-stage tables but does not promise a program.
  return programs[VORL_SHADER_GEOMETRY]    ? VORL_SHADER_GEOMETRY
         : programs[VORL_SHADER_TESS_EVAL] ? VORL_SHADER_TESS_EVAL
                                           : VORL_SHADER_VERTEX;
}

void st_invalidate_framebuffer_state(st_context& st) { st.ctx->new_driver_state |= DIRTY_FRAMEBUFFER_DEPENDENT; }

// Translates the GL change bits into atoms without running any. The result is added to what is
// already pending, so work left over from earlier validations is kept.
void st_invalidate_state(gl_context& ctx) {
  const st_context& st = *ctx.st;
  const uint32_t changes = ctx.new_state;
  dirty_flags dirty = 0;
  if (changes & STATE_BUFFERS) dirty |= DIRTY_FRAMEBUFFER_DEPENDENT;
  if (changes & STATE_FOG) dirty |= DIRTY_FS;
  if (changes & STATE_LIGHTING_ENABLE) dirty |= atoms_for_lighting_change(st);
  if (changes & STATE_POINT) dirty |= atoms_for_point_change(st);
  // The projection affects the clip state only with fixed-function processing and at least one
  // enabled clip plane, so other changes of the matrix cost nothing here.
  if (changes & STATE_PROJECTION && ctx.has_fixed_function() && ctx.transform.clip_planes_enabled) dirty |= DIRTY_CLIP;
  if (changes & STATE_PIXEL) dirty |= DIRTY_PIXEL_TRANSFER;
  if (changes & STATE_TEXTURE_OBJECT) dirty |= atoms_for_texture_change(st);
  if (changes & STATE_CURRENT_ATTRIB && vertex_program_reads_current_values(ctx)) {
    // The format of a current value can change with it.
    ctx.array.new_vertex_elements = true;
    dirty |= DIRTY_VERTEX_ARRAYS;
  }
  ctx.new_driver_state |= dirty;
}

void st_driver_object_failed(st_context& st, dirty_flags atom, const char* object) {
  // Validation clears an atom's bit before calling its function, so setting it again from there
  // makes the next validation retry the object.
  st.ctx->new_driver_state |= atom;
  gl_record_error(*st.ctx, GL_OUT_OF_MEMORY, "%s", object);
}

// Runs the atoms that are dirty, active and in `atoms`. The pending work above comes first, so
// that whatever it marks dirty is still picked up in this pass.
void st_validate_state(gl_context& ctx, dirty_flags atoms) {
  st_context& st = *ctx.st;
  if (st.reset_status.load(std::memory_order_relaxed) != PIPE_NO_RESET) [[unlikely]]
    st_notice_device_reset(ctx);
  if (st.bitmaps_pending) [[unlikely]]
    flush_bitmap_cache(ctx);
  if (st.readpix_cache_filled) [[unlikely]]
    st_invalidate_readpix_cache(ctx);

  // A window that has changed size makes further atoms dirty, so it comes before the set is fixed.
  if (ctx.new_driver_state & atoms & DIRTY_FRAMEBUFFER) installed_window_system_hooks.validate_winsys_framebuffers(ctx);
  constexpr dirty_flags unit_atoms = DIRTY_SAMPLER_VIEWS.all() | DIRTY_SAMPLERS.all() | DIRTY_IMAGES.all();
  // Must precede the computation of `dirty`, or the new handles would come one validation late.
  // The constants run now only if `atoms` includes them.
  if (const dirty_flags units = ctx.new_driver_state & atoms & unit_atoms)
    ctx.new_driver_state |= atoms_for_bound_handles(ctx, units);
  // Dirty atoms outside `atoms` or `active_states` keep their bits, and run once a caller asks for
  // them while they are active.
  const dirty_flags dirty = ctx.new_driver_state & atoms & st.active_states;
  // Cleared before the calls, not after, so that a bit which an atom function sets again is not
  // lost.
  ctx.new_driver_state &= ~dirty;
  for (unsigned atom : set_bits(dirty)) {
    try {
      // Atoms run from the lowest bit up, which the handler relies on. If 3, 7 and 9 are dirty and
      // 7 throws, the mask drops bits 0 to 6, so 7 and 9 are marked again and 3 counts as done.
      atom_functions.functions[atom](st);
    } catch (...) {
      // Memory ran out: this atom and those after it run at the next validation.
      ctx.new_driver_state |= dirty & ~(bit64(atom) - 1);
      throw;
    }
  }

  // A negative counter switches the thread hints off.
  if (st.pin_counter >= 0) keep_driver_threads_near(st);
}

void st_validate_framebuffer_state(gl_context& ctx) {
  // Other dirty atoms stay pending. With a clean framebuffer the whole validation is skipped, the
  // flush of pending bitmaps included.
  if (ctx.new_driver_state & DIRTY_FRAMEBUFFER & ctx.st->active_states) st_validate_state(ctx, DIRTY_FRAMEBUFFER);
}

}  // namespace brelind
