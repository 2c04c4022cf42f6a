/*
 * Turns pending GL state changes into derived state, a choice of drawing programs and dirty flags
 * for the driver. recompute_derived_state takes the changes from ctx.new_state, brings
 * framebuffers up to date, then matrices, textures and lighting where fixed function exists, and
 * then the programs; last it marks constants, informs the state tracker and clears the changes.
 * Programs are chosen again only when a change can affect the choice or a generated program in
 * use. The functions at the end separately maintain the permission to reorder draws and the vertex
 * processing mode.
 */
#include "gl/main/context/derived_state.h"

#include <algorithm>

#include "compiler/program/gl_program.h"
#include "gl/main/draw/validation.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/state/light_commands.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/main/textures/texture_state_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/shaders/ati_fragment_shader.h"
#include "gl/records/shaders/program_hooks.h"
#include "gl/state_tracker/context.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// Any other change only concerns program constants and the state tracker.
constexpr uint32_t changes_with_derived_state = STATE_MODELVIEW | STATE_PROJECTION | STATE_TEXTURE_MATRIX |
                                                STATE_EYE_SPACE | STATE_LIGHT | STATE_POINT | STATE_TEXTURE_OBJECT |
                                                STATE_TEXTURE_STATE | STATE_BUFFERS | STATE_PROGRAM |
                                                STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM;

// Lighting has no bit here, because update_compatibility_state adds STATE_FF_VERTEX_PROGRAM itself
// when update_lighting_state returns true.
constexpr uint32_t ff_vertex_key_changes = STATE_FF_VERTEX_PROGRAM;
constexpr uint32_t ff_fragment_key_changes =
    STATE_FF_FRAGMENT_PROGRAM | STATE_BUFFERS | STATE_TEXTURE_OBJECT | STATE_TEXTURE_STATE;

gl_program* pipeline_program(const gl_context& ctx, gl_shader_stage stage) {
  return ctx.shader.current_pipeline->current_program[stage].get();
}

// The application's own program for a stage; null where fixed-function state applies.

gl_program* own_vertex_program(const gl_context& ctx) {
  // A GLSL program takes precedence over an assembly one.
  gl_program* glsl = pipeline_program(ctx, VORL_SHADER_VERTEX);
  return glsl ? glsl : active_assembly_vertex_program(ctx);
}

gl_program* own_fragment_program(const gl_context& ctx) {
  // GLSL comes first, then assembly, then the ATI shader. An enabled ATI shader without
  // instructions still counts as fixed function. current_ati_shader is dereferenced even when that
  // kind is disabled, so it must not be null.
  if (gl_program* glsl = pipeline_program(ctx, VORL_SHADER_FRAGMENT)) return glsl;
  if (gl_program* assembly = active_assembly_fragment_program(ctx)) return assembly;
  const ati_fragment_shader& ati = *ctx.program.current_ati_shader;
  return ctx.program.ati_enabled && ati.has_instructions() ? ati.program.get() : nullptr;
}

// Chooses the drawing programs, and collects what their replacement makes dirty.
class program_selection {
 public:
  explicit program_selection(gl_context& ctx) : ctx_(ctx), programs_(ctx.program) {}

  // True when any stage has changed.
  bool run() {
    // The generated vertex shader writes only what the fragment stage reads, so that one comes first.
    select_fragment_program();
    select_vertex_program();
    // Nothing is generated for these stages; a null program simply empties the stage.
    for (gl_shader_stage stage :
         {VORL_SHADER_GEOMETRY, VORL_SHADER_TESS_EVAL, VORL_SHADER_TESS_CTRL, VORL_SHADER_COMPUTE})
      use(stage, pipeline_program(ctx_, stage));

    // The last stage before rasterisation decides the viewports and the point size. Compute is no
    // part of that chain.
    const gl_shader_stage last = programs_.drawing_program[VORL_SHADER_GEOMETRY]    ? VORL_SHADER_GEOMETRY
                                 : programs_.drawing_program[VORL_SHADER_TESS_EVAL] ? VORL_SHADER_TESS_EVAL
                                                                                    : VORL_SHADER_VERTEX;
    update_viewport_count(programs_.drawing_program[last].get());
    update_emulated_point_size(last);

    // This precedes the early return because update_viewport_count can add flags without a program
    // having changed.
    ctx_.new_driver_state |= dirty_;
    if (!changed_stages_) return false;
    // The active states are the union over the programs now in use. Where all shader resources are
    // validated, the dirty ones are added, so that states only the replaced program used are also
    // visited.
    ctx_.st->active_states = compute_active_driver_states(ctx_) | (ctx_.st->validate_all_shader_resources ? dirty_ : 0);
    return true;
  }

 private:
  // The states of both programs become dirty, since what the old one had bound must be revised
  // too. They are read before the reset, which may drop the last reference to it.
  bool use(gl_shader_stage stage, gl_program* program) {
    ref<gl_program>& drawing = programs_.drawing_program[stage];
    if (drawing == program) return false;
    if (drawing) dirty_ |= drawing->affected_states;
    if (program) dirty_ |= program->affected_states;
    drawing.reset(program);
    changed_stages_ |= shader_stage_bit(stage);
    return true;
  }

  void select_fragment_program() {
    gl_program* own = own_fragment_program(ctx_);
    // The generated program is kept only while the application has none of its own. `use` must
    // follow, as the drawing slot holds its own reference to whatever was there before.
    programs_.generated_fragment_program.reset(own ? nullptr
                                                   : installed_program_hooks.generate_ff_fragment_shader(ctx_));
    // Without such semantics, which inputs are replaced by sprite coordinates depends on the program.
    if (use(VORL_SHADER_FRAGMENT, own ? own : programs_.generated_fragment_program.get()) &&
        !ctx_.st->has_texcoord_semantics)
      dirty_ |= DIRTY_RASTERIZER;
  }

  void select_vertex_program() {
    gl_program* program = own_vertex_program(ctx_);
    if (!program) {
      program = installed_program_hooks.generate_ff_vertex_shader(ctx_);
      programs_.generated_vertex_program.reset(program);
    }
    if (!use(VORL_SHADER_VERTEX, program)) return;
    // The layout of vertex elements follows from the inputs the program reads.
    ctx_.array.new_vertex_elements = true;
    if (program && ctx_.has_fixed_function() && ctx_.transform.clip_planes_enabled) dirty_ |= DIRTY_CLIP;
  }

  void update_viewport_count(const gl_program* last) {
    constexpr uint64_t viewport_outputs = slot_bit(VARYING_SLOT_VIEWPORT) | slot_bit(VARYING_SLOT_VIEWPORT_MASK);
    // A program that writes neither output can reach only the first viewport, so one is enough.
    const unsigned count = last && last->info.outputs_written & viewport_outputs ? ctx_.consts.max_viewports : 1;
    if (count == std::exchange(ctx_.st->num_viewports, count)) return;
    dirty_ |= DIRTY_VIEWPORT;
    // Scissors go with viewports. With only scissor 3 enabled, going from 1 viewport to 16 marks
    // them dirty, while going back to 1 does not, since only the first bit is then tested.
    if (ctx_.scissor.enabled & bit_mask(count)) dirty_ |= DIRTY_SCISSOR;
  }

  // The size is a constant of whichever stage has just become the last.
  void update_emulated_point_size(gl_shader_stage last) {
    // Covers the stages from the last one up to, but without, the fragment stage. When a geometry
    // program is removed and the vertex stage becomes the last, the geometry bit falls in this
    // range, so the vertex constants are marked.
    const uint32_t from_last_on =
        bit_range(last, VORL_SHADER_FRAGMENT - last) & ~shader_stage_bit(VORL_SHADER_TESS_CTRL);
    if (ctx_.st->lower_point_size && changed_stages_ & from_last_on && !programs_.point_size_enabled &&
        !ctx_.point.size_is_set)
      ctx_.new_driver_state |= DIRTY_CONSTANTS[last];
  }

  gl_context& ctx_;
  program_state& programs_;
  dirty_flags dirty_ = 0;
  uint32_t changed_stages_ = 0;
};

bool select_current_programs(gl_context& ctx) { return program_selection(ctx).run(); }

// Returns whether a drawing program has changed.
bool update_compatibility_state(gl_context& ctx, uint32_t changes) {
  // `changes` is a local copy that grows on the way: flags returned by one step are seen by the
  // steps below it and by the test at the end, so the order matters.
  if (changes & (STATE_MODELVIEW | STATE_PROJECTION)) update_matrix_state(ctx, changes);
  if (changes & STATE_TEXTURE_MATRIX) changes |= refresh_texture_matrix_mask(ctx);
  if (changes & (STATE_TEXTURE_OBJECT | STATE_TEXTURE_STATE | STATE_PROGRAM)) changes |= update_texture_state(ctx);
  if (changes & STATE_LIGHT) changes |= update_lighting_flags(ctx);
  if (changes & (STATE_LIGHT | STATE_EYE_SPACE | STATE_MODELVIEW) && update_lighting_state(ctx, changes))
    changes |= STATE_FF_VERTEX_PROGRAM;

  program_state& programs = ctx.program;
  // Which stages are generated can change only along with the programs, so otherwise the earlier
  // answers stand.
  if (changes & STATE_PROGRAM) {
    programs.ff_fragment_program_in_use = !own_fragment_program(ctx);
    programs.ff_vertex_program_in_use = !own_vertex_program(ctx);
  }
  // With an own fragment program and a generated vertex program, STATE_TEXTURE_OBJECT alone leads
  // to no new selection, but STATE_FF_VERTEX_PROGRAM does.
  const uint32_t relevant = STATE_PROGRAM | (programs.ff_fragment_program_in_use ? ff_fragment_key_changes : 0) |
                            (programs.ff_vertex_program_in_use ? ff_vertex_key_changes : 0);
  return changes & relevant && select_current_programs(ctx);
}

// Any stage may read built-in state, if only the depth range or an offset of atomic counters.
void update_program_constants(gl_context& ctx, uint32_t changes) {
  for (gl_shader_stage stage : gl_shader_stages) {
    const ref<gl_program>& program = ctx.program.drawing_program[stage];
    if (program && program->parameters.state_flags & changes) ctx.new_driver_state |= DIRTY_CONSTANTS[stage];
  }
}

bool depth_test_decides_visibility(const gl_context& ctx) {
  // With GL_LESS, depths 0.3 and 0.7 leave 0.3 in either order. With the excluded functions the
  // outcome can depend on which draw came first, as it can when a stencil test takes part.
  const GLenum func = ctx.depth.func;
  return ctx.draw_buffer && ctx.draw_buffer->visual.depth_bits && ctx.depth.test && ctx.depth.write_mask &&
         func != GL_EQUAL && func != GL_NOTEQUAL && func != GL_ALWAYS &&
         !(ctx.draw_buffer->visual.stencil_bits && ctx.stencil.enabled);
}

bool colors_are_overwritten(const color_state& color) {
  // Blending and most logic operations mix in the colour already there, which makes order visible.
  // GL_COPY just writes the new colour, and a mask of 0 writes none.
  return !color.color_mask || (!color.blend_enabled && (!color.color_logic_op_enabled || color.logic_op == GL_COPY));
}

bool side_effects_depend_on_order(const gl_context& ctx) {
  for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_TESS_CTRL, VORL_SHADER_TESS_EVAL, VORL_SHADER_GEOMETRY})
    if (const gl_program* program = pipeline_program(ctx, stage); program && program->info.writes_memory) return true;
  const gl_program* fragment = pipeline_program(ctx, VORL_SHADER_FRAGMENT);
  // With early tests, the depth test decides which fragments get to write memory, and that varies
  // with the order of draws.
  return fragment && fragment->info.writes_memory && fragment->info.fs.early_fragment_tests;
}

}  // namespace

void update_state(gl_context& ctx) {
  lock_context_textures(ctx);
  // The textures are unlocked however the scope is left. recompute_derived_state itself takes no
  // lock.
  const scope_exit unlock([&] { unlock_context_textures(ctx); });
  recompute_derived_state(ctx);
}

void recompute_derived_state(gl_context& ctx) {
  // Works from a snapshot: bits set in ctx.new_state during the update start no second round.
  const uint32_t changes = ctx.new_state;
  if (changes & changes_with_derived_state) {
    if (changes & (STATE_BUFFERS | STATE_PROGRAM)) update_valid_to_render_state(ctx);
    if (changes & STATE_BUFFERS) update_draw_read_framebuffers(ctx);
    if (ctx.has_fixed_function()) {
      // Lets the state tracker see a program change even when the application bound nothing and
      // only a generated program was replaced.
      if (update_compatibility_state(ctx, changes)) ctx.new_state |= STATE_PROGRAM;
    } else {
      if (changes & (STATE_TEXTURE_OBJECT | STATE_PROGRAM)) update_texture_state(ctx);
      if (changes & STATE_PROGRAM) select_current_programs(ctx);
    }
  }
  update_program_constants(ctx, changes);
  st_invalidate_state(ctx);
  // Cleared last, since st_invalidate_state is still to see the changes.
  ctx.new_state = 0;
}

// Settles the framebuffers ahead of a full update and takes STATE_BUFFERS away, so
// recompute_derived_state will not see that bit later. Whatever else depends on it has to be dealt
// with here.
void update_framebuffers_if_dirty(gl_context& ctx) {
  if (!(ctx.new_state & STATE_BUFFERS)) return;
  update_draw_read_framebuffers(ctx);
  update_valid_to_render_state(ctx);
  st_invalidate_framebuffer_state(*ctx.st);
  // Programs that read the framebuffer's size or orientation must still hear of the change.
  update_program_constants(ctx, STATE_BUFFERS);
  ctx.new_state &= ~STATE_BUFFERS;
  // The key of the generated fragment program includes STATE_BUFFERS, so this bit stands in for
  // the one just cleared.
  if (ctx.program.ff_fragment_program_in_use) ctx.new_state |= STATE_FF_FRAGMENT_PROGRAM;
}

dirty_flags compute_active_driver_states(const gl_context& ctx) {
  dirty_flags active = DIRTY_ALWAYS_ACTIVE;
  for (const ref<gl_program>& program : ctx.program.drawing_program)
    if (program) active |= program->affected_states;
  return active;
}

void update_allow_draw_out_of_order(gl_context& ctx) {
  if (!ctx.consts.draw_out_of_order_permitted) return;
  const bool allow =
      depth_test_decides_visibility(ctx) && colors_are_overwritten(ctx.color) && !side_effects_depend_on_order(ctx);
  // Only the withdrawal of the permission flushes, so that vertices gathered under the old state
  // are drawn first. Granting it needs no flush.
  if (std::exchange(ctx.allow_draw_out_of_order, allow) && !allow) flush_vertices(ctx);
}

void init_vertex_processing_mode(gl_context& ctx) {
  // `unknown` equals neither mode, so the early return in update_vertex_processing_mode cannot be
  // taken and the fields that depend on the mode get their first values.
  ctx.program.vertex_processing_mode = vertex_processing::unknown;
  update_vertex_processing_mode(ctx);
}

void update_vertex_processing_mode(gl_context& ctx) {
  const bool fixed_function = !own_vertex_program(ctx);
  const vertex_processing mode = fixed_function ? vertex_processing::fixed_function : vertex_processing::shader;
  program_state& programs = ctx.program;
  // The mode is stored even when it is unchanged; the work below is done only on a real switch.
  if (mode == std::exchange(programs.vertex_processing_mode, mode)) return;

  ctx.array.new_vertex_elements = true;
  ctx.new_driver_state |= DIRTY_VERTEX_ARRAYS;
  programs.constant_attribs_optimisable = fixed_function;
  // Limits which enabled arrays reach the program: the fixed-function ones, all of them for a
  // shader in a compatibility context, or otherwise only the generic ones.
  programs.vertex_input_filter = fixed_function    ? VERT_BIT_FIXED_FUNCTION_ALL
                                 : ctx.is_compat() ? VERT_BIT_ALL
                                                   : VERT_BIT_GENERIC_ALL;
  set_draw_vertex_inputs(ctx, ctx.array.draw_vao->enabled_with_map_mode & programs.vertex_input_filter);
}

void mark_vertex_program_overridden(gl_context& ctx, bool overridden) {
  // std::exchange returns the old value, so setting the same one again causes no new selection of
  // programs.
  if (std::exchange(ctx.program.vertex_program_overridden, overridden) != overridden) ctx.new_state |= STATE_PROGRAM;
}

}  // namespace brelind
