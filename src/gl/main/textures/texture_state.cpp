/*
 * Works out which texture object each unit samples in the next draw, and which texture coordinate
 * sets need generation or a matrix. update_texture_state clears the coordinate masks, then lets
 * the bound programs claim units before fixed-function enables fill the rest, and finally drops
 * textures from units nobody claimed. Its return value tells the caller which derived state
 * changed, and refresh_texture_matrix_mask does the same for the matrix mask alone. The remaining
 * functions create and release the default, fallback and proxy textures; the shared defaults must
 * exist before a context's units are initialised from them.
 */
#include "gl/records/textures/texture_state.h"

#include <bitset>

#include "compiler/program/gl_program.h"
#include "gl/formats/internal_formats.h"
#include "gl/main/context/share_group.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/main/textures/fixed_function_unit_commands.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/main/textures/texture_state_commands.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/shaders/ati_fragment_shader.h"
#include "gl/records/textures/texture_object.h"

namespace brelind {
namespace {

constexpr uint32_t STATE_FF_PROGRAMS = STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM;

// The stored type is stale while the matrix is dirty, so it is analysed first.
bool has_texture_matrix(gl_context& ctx, unsigned unit) {
  gl_matrix& matrix = texture_matrix(ctx, unit);
  if (matrix_is_dirty(matrix)) matrix_analyse(matrix);
  return matrix.type != matrix_type::identity;
}

// Decides what each unit samples in the next draw.
class unit_selection {
 public:
  explicit unit_selection(gl_context& ctx) : ctx_(ctx), state_(ctx.texture) {}

  void add_program(const gl_program& program) {
    for (const unsigned sampler : set_bits(program.samplers_used))
      add_sampler(program, program.sampler_units[sampler], sampler_fallback(program, sampler));
    // Only bindless samplers bound to a unit go through unit selection.
    if (program.linked.has_bound_bindless_sampler) [[unlikely]]
      for (const bindless_sampler& sampler : program.linked.bindless_samplers)
        if (sampler.bound) add_sampler(program, sampler.unit, fallback_kind::colour);
  }

  // A unit without a complete texture counts as disabled.
  void add_fixed_function_unit(unsigned index) {
    fixed_function_texture_unit& fixed = state_.fixed_function_units[index];
    gl_texture_unit& unit = state_.units[index];
    // A program's claim on the unit wins, so its fixed-function enables neither replace the
    // texture nor set a coordinate bit.
    if (used_[index]) return;
    for (const unsigned target : set_bits(fixed.enabled_targets)) {
      gl_texture_object& texture = *unit.current_tex[target];
      // Completeness depends on the sampler in effect, so one texture can pass on one unit and
      // fail on another. The first complete target ends the search.
      if (!is_texture_complete(ctx_, texture, effective_sampler(unit, texture))) continue;
      use(index, texture);
      state_.enabled_coord_units |= bit(index);
      // A buffer texture has no combiner of its own.
      if (texture.target == GL_TEXTURE_BUFFER) return;
      const GLenum base = texture_base_format(texture);
      // Depth and stencil textures are combined as the format chosen by their depth mode, not as
      // their own base format.
      fixed.packed_combine =
          pack_texture_environment(fixed, is_depth_or_stencil_format_enum(base) ? texture.depth_mode : base);
      return;
    }
  }

  // An ATI fragment shader samples what the fixed-function enables select, and black where they select nothing.
  void add_ati_fallbacks(const gl_program& program) {
    for (const unsigned sampler : set_bits(program.samplers_used))
      if (const unsigned unit = program.sampler_units[sampler]; !used_[unit])
        use(unit, get_fallback_texture(ctx_, target_of(program, unit), fallback_kind::colour));
  }

  // Unused units let go of their textures.
  void finish() {
    // Units above the previous maximum were not selected last time, so they need no visit. If the
    // old maximum was 5 and units 0 and 2 are now used, units 1, 3, 4 and 5 are reset and the
    // maximum becomes 2.
    for (int unit = 0; unit <= state_.max_enabled_unit; ++unit)
      if (!used_[unit]) state_.units[unit].current.reset();
    state_.max_enabled_unit = highest_;
  }

 private:
  // The lowest set bit picks the target: a mask of 0b1000 gives index 3. An empty mask needs its
  // own case because countr_zero would return 16, past the mask's last bit.
  static gl_texture_index target_of(const gl_program& program, unsigned unit) {
    const uint16_t targets = program.textures_used[unit];
    return targets ? gl_texture_index(std::countr_zero(targets)) : TEXTURE_2D_INDEX;
  }

  // The shadow test comes first, so a shadow sampler gets a depth fallback whatever the other
  // masks say.
  static fallback_kind sampler_fallback(const gl_program& program, unsigned sampler) {
    if (program.shadow_samplers & bit(sampler)) return fallback_kind::depth;
    if (program.integer_samplers & bit(sampler)) return fallback_kind::integer;
    if (program.unsigned_samplers & bit(sampler)) return fallback_kind::unsigned_integer;
    return fallback_kind::colour;
  }

  // Unlike a fixed-function unit, a program's unit is never left without a texture: an incomplete
  // one is replaced by a fallback of the same target.
  void add_sampler(const gl_program& program, unsigned index, fallback_kind fallback) {
    const gl_texture_unit& unit = state_.units[index];
    const gl_texture_index target = target_of(program, index);
    gl_texture_object& texture = *unit.current_tex[target];
    const bool complete = is_texture_complete(ctx_, texture, effective_sampler(unit, texture));
    use(index, complete ? texture : get_fallback_texture(ctx_, target, fallback));
  }

  // Every selection passes through here, which keeps the unit's texture, its used mark and the
  // highest index in step.
  void use(unsigned unit, gl_texture_object& texture) {
    state_.units[unit].current.reset(&texture);
    used_[unit] = true;
    highest_ = std::max(highest_, int(unit));
  }

  gl_context& ctx_;
  texture_state& state_;
  std::bitset<MAX_COMBINED_TEXTURE_IMAGE_UNITS> used_;
  int highest_ = -1;
};

// Only adds bits to the context-wide masks, so the caller must have cleared them and settled
// enabled_coord_units beforehand.
void update_coordinate_state(gl_context& ctx) {
  texture_state& state = ctx.texture;
  for (unsigned index = 0; index < ctx.consts.max_texture_coord_units; ++index) {
    fixed_function_texture_unit& unit = state.fixed_function_units[index];
    // Cleared before the enable test so that a disabled unit keeps no old flags.
    unit.texgen_flags = 0;
    if (!(state.enabled_coord_units & bit(index))) continue;
    for (const unsigned coordinate : set_bits(unit.texgen_enabled))
      unit.texgen_flags |= unit.texgen[coordinate].mode_bit;
    state.texgen_flags |= unit.texgen_flags;
    if (unit.texgen_enabled) state.texgen_enabled |= bit(index);
    if (has_texture_matrix(ctx, index)) state.texmat_enabled |= bit(index);
  }
}

}  // namespace

uint32_t refresh_texture_matrix_mask(gl_context& ctx) {
  uint8_t mask = 0;
  for (unsigned unit = 0; unit < ctx.consts.max_texture_coord_units; ++unit)
    if (has_texture_matrix(ctx, unit)) mask |= bit(unit);
  // Matrices on disabled units do not count: non-identity matrices on units 0 and 3 give 0b1001,
  // and with units 0 and 1 enabled 0b0001 remains.
  mask &= ctx.texture.enabled_coord_units;
  // The exchange stores the new mask and yields the old one for the comparison.
  return std::exchange(ctx.texture.texmat_enabled, mask) != mask ? STATE_FF_PROGRAMS : 0;
}

uint32_t update_texture_state(gl_context& ctx) {
  texture_state& state = ctx.texture;
  const auto shader_inputs = [&] {
    return std::array{state.enabled_coord_units, state.texgen_enabled, state.texmat_enabled};
  };
  // Must be taken before the masks are cleared below, or every comparison at the end would be
  // against zero.
  const auto old_inputs = shader_inputs();
  const uint8_t old_texgen_flags = state.texgen_flags;
  state.enabled_coord_units = state.texgen_enabled = state.texmat_enabled = state.texgen_flags = 0;
  ctx.new_state |= STATE_TEXTURE_OBJECT | STATE_TEXTURE_STATE;

  unit_selection selection(ctx);
  const auto& programs = ctx.shader.current_pipeline->current_program;
  for (const ref<gl_program>& program : programs)
    if (program) selection.add_program(*program);

  if (ctx.has_fixed_function()) {
    const gl_program* fragment = programs[VORL_SHADER_FRAGMENT].get();
    // Pipeline programs were already added by the loop above, so only an assembly program found
    // here is added.
    if (!fragment && (fragment = active_assembly_fragment_program(ctx))) selection.add_program(*fragment);
    if (fragment) {
      // With a fragment program, the coordinate sets it reads count, not the units with textures.
      // Reading sets 0 and 2 gives 0b101.
      state.enabled_coord_units = uint8_t(fragment->info.inputs_read >> VARYING_SLOT_TEX0);
    } else {
      for (unsigned unit = 0; unit < ctx.consts.max_texture_units; ++unit) selection.add_fixed_function_unit(unit);
      if (ctx.program.ati_enabled)
        if (const ati_fragment_shader& shader = *ctx.program.current_ati_shader;
            shader.has_instructions() && shader.program)
          selection.add_ati_fallbacks(*shader.program);
    }
    // When the pipeline supplies both stages this is skipped, and the texgen and matrix masks stay
    // zero.
    if (!fragment || !programs[VORL_SHADER_VERTEX]) update_coordinate_state(ctx);
  }
  // Has to follow every add call, since it resets any unit not yet marked as used.
  selection.finish();

  // Moving the same texgen mode from unit 0 to unit 1 changes a mask but not the combined flags,
  // so only the program bits are returned.
  return (shader_inputs() != old_inputs ? STATE_FF_PROGRAMS : 0) |
         (state.texgen_flags != old_texgen_flags ? STATE_EYE_SPACE : 0u);
}

void init_shared_textures(gl_context& ctx) {
  for (unsigned index = 0; index < NUM_TEXTURE_TARGETS; ++index)
    ctx.shared->default_tex[index] = new_texture_object(ctx, 0, texture_index_to_target(gl_texture_index(index)));
}

void free_shared_textures(gl_context& ctx) {
  shared_state& shared = *ctx.shared;
  for (ref<gl_texture_object>& texture : shared.default_tex) release(ctx, std::move(texture));
  for (auto& pair : shared.fallback_tex)
    for (ref<gl_texture_object>& texture : pair) release(ctx, std::move(texture));
  shared.tex_objects.walk_unlocked(
      [&](gl_texture_object* texture) { release(ctx, shared.tex_objects.take_unlocked(texture->name)); });
}

void init_texture_state(gl_context& ctx) {
  for (unsigned index = 0; index < NUM_TEXTURE_TARGETS; ++index) {
    // Gives every target of every unit a texture, which is why selection can dereference
    // current_tex without a null check.
    for (gl_texture_unit& unit : ctx.texture.units) unit.current_tex[index] = ctx.shared->default_tex[index];
    ctx.texture.proxy_textures[index] = new_texture_object(ctx, 0, texture_index_to_target(gl_texture_index(index)));
  }
}

void free_texture_state(gl_context& ctx) {
  ctx.bindless.reset();
  for (gl_texture_unit& unit : ctx.texture.units) {
    // The selected texture is a separate reference from the bindings in current_tex, so both are
    // released.
    release(ctx, std::move(unit.current));
    for (ref<gl_texture_object>& texture : unit.current_tex) release(ctx, std::move(texture));
    unit.sampler.reset();
  }
  for (ref<gl_texture_object>& proxy : ctx.texture.proxy_textures) release(ctx, std::move(proxy));
}

}  // namespace brelind
