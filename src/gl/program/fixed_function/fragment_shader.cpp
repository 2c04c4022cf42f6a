// The fragment shader of fixed-function texturing, colour sum and fog. The texture-state update has already turned
// every legacy environment mode into the combiner it amounts to, so each enabled unit is a combiner here.

#include <bit>

#include "compiler/nir/core/builder.h"
#include "gl/formats/internal_formats.h"
#include "gl/program/fixed_function.h"
#include "gl/program/fixed_function/fragment_shader.h"
#include "gl/program/fixed_function/state_references.h"
#include "gl/program/sampler_dim.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/shaders/program_cache.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/passes.h"
#include "gl/state_tracker/shaders/program.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

// Turns fixed-function fragment state into a NIR shader in two steps: the state is condensed into
// a key, and the shader is built from that key alone. The program cache is searched with the key's
// bytes first, so a shader is built only for a combination not found there. The builder samples
// the textures that the combiners read, then runs the enabled units in turn, with previous_
// carrying the colour from one to the next until colour sum, the output store and fog finish it.
// State that shapes the generated code has to be in the key, or two different states would share
// one shader.
constexpr uint32_t TEXCOORD_SLOTS = uint32_t(bit_mask(MAX_TEXTURE_COORD_UNITS)) << VARYING_SLOT_TEX0;
constexpr uint32_t FRAGMENT_INPUT_SLOTS = uint32_t(bit_mask(VARYING_SLOT_TEX0 + MAX_TEXTURE_COORD_UNITS));

// Separate specular lighting forces the sum even when the fog state's own enable is off, because
// the specular part then travels in the secondary colour and would be lost without it.
bool color_sum_enabled(const gl_context& ctx) {
  return (ctx.light.enabled && ctx.light.model.color_control == GL_SEPARATE_SPECULAR_COLOR) ||
         ctx.fog.color_sum_enabled;
}

bool is_shadow_unit(const gl_texture_unit& unit, const gl_texture_object& texture) {
  const GLenum base = texture_base_format(texture);
  // Both conditions are needed: a compare mode on a colour texture still gives an ordinary
  // sampler, as there is no depth to compare.
  return effective_sampler(unit, texture).compare_mode == GL_COMPARE_REF_TO_TEXTURE &&
         (base == GL_DEPTH_COMPONENT || base == GL_DEPTH_STENCIL);
}

// The varying slots that whatever runs before the fragment stage can write.
uint32_t producible_inputs(const gl_context& ctx) {
  // What an overriding vertex program writes is not examined, so every slot counts as producible
  // and the key's own needs decide.
  if (ctx.program.vertex_program_overridden) return ~0u;
  // In feedback mode only these two slots count; other inputs are then read as current attribute
  // values.
  if (ctx.render_mode == GL_FEEDBACK) return uint32_t(slot_bit(VARYING_SLOT_COL0) | slot_bit(VARYING_SLOT_TEX0));
  // Point sprites can replace texture coordinates during rasterisation, so these slots vary even
  // if no earlier stage writes them.
  const uint32_t sprites = ctx.point.sprite ? TEXCOORD_SLOTS : 0;

  const auto& pipeline = ctx.shader.current_pipeline->current_program;
  const gl_program* assembly = active_assembly_vertex_program(ctx);
  if (pipeline[VORL_SHADER_VERTEX] || assembly) {
    // The stage nearest the rasteriser decides, so later stages replace earlier ones: with vertex
    // and geometry shaders bound, the geometry shader's outputs count. A vertex shader also takes
    // precedence over an assembly program. The enclosing condition does not ensure more than one
    // of the two, but one is enough to keep this from being null.
    const gl_program* last = assembly;
    for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_TESS_EVAL, VORL_SHADER_GEOMETRY})
      if (pipeline[stage]) last = pipeline[stage].get();
    return uint32_t(last->info.outputs_written) | sprites;
  }

  const uint32_t varying = ctx.program.varying_vertex_inputs;
  // With fixed-function vertex processing a coordinate varies if it is generated, transformed by a
  // texture matrix or fed by a varying attribute. The shift applies to the last operand only.
  // Texgen on unit 0 (1) and a varying coordinate for unit 2 (4) give 5, which becomes the slots
  // TEX0 and TEX2.
  const uint32_t texcoords =
      ctx.texture.texgen_enabled | ctx.texture.texmat_enabled | (varying & VERT_BIT_TEX_ALL) >> VERT_ATTRIB_TEX0;
  uint32_t inputs = ctx.point.sprite ? TEXCOORD_SLOTS : texcoords << VARYING_SLOT_TEX0;
  // Lighting computes its colours per vertex, so they vary even where the colour attributes do
  // not.
  if (ctx.light.enabled) {
    inputs |= slot_bit(VARYING_SLOT_COL0);
    if (color_sum_enabled(ctx)) inputs |= slot_bit(VARYING_SLOT_COL1);
  }
  if (varying & vert_bit(VERT_ATTRIB_COLOR0)) inputs |= slot_bit(VARYING_SLOT_COL0);
  if (varying & vert_bit(VERT_ATTRIB_COLOR1)) inputs |= slot_bit(VARYING_SLOT_COL1);
  return inputs;
}

}  // namespace

ff_fs_key make_ff_fs_key(gl_context& ctx) {
  // Zeroing matters beyond tidiness: records of units that are skipped below can still lie within
  // size() and so take part in the cache comparison.
  ff_fs_key key{};
  uint32_t inputs = slot_bit(VARYING_SLOT_COL0);
  for (unsigned u : set_bits(ctx.texture.enabled_coord_units)) {
    const gl_texture_unit& unit = ctx.texture.units[u];
    const gl_texture_object* texture = unit.current.get();
    // A unit without a texture keeps its zero record, which the builder treats as disabled.
    if (!texture) continue;
    ff_fs_unit_key& record = key.units[u];
    record.enabled = true;
    record.target = texture->target_index;
    record.shadow = is_shadow_unit(unit, *texture);
    record.combine = ctx.texture.fixed_function_units[u].packed_combine;
    inputs |= slot_bit(VARYING_SLOT_TEX0 + u);
    // Gaps stay inside the count: with units 0 and 2 enabled it ends at 3, and record 1 is
    // compared as a disabled unit.
    key.num_units = uint8_t(u + 1);
  }
  key.color_sum = color_sum_enabled(ctx);
  if (key.color_sum) inputs |= slot_bit(VARYING_SLOT_COL1);

  key.fog = program_fog_mode(ctx.fog.mode_in_force);
  key.color_outputs = uint8_t(ctx.draw_buffer->num_color_draw_buffers);
  // The alpha test needs the shader's alpha even when no colour buffer is drawn to. The builder
  // tests this count only for zero, so 1 is enough to have the body emitted.
  if (ctx.color.alpha_enabled && key.color_outputs == 0) key.color_outputs = 1;
  // A slot survives only if the shader may read it and something before it can write it. A wanted
  // slot that drops out is read from the current attribute by input_or_current, and a written slot
  // that nobody wants does not create another cache entry.
  key.inputs = uint16_t(inputs & producible_inputs(ctx) & FRAGMENT_INPUT_SLOTS);
  return key;
}

namespace {

bool needs_clamp(combine_mode mode) {
  return mode != combine_mode::replace && mode != combine_mode::modulate && mode != combine_mode::interpolate;
}

// Whether one combine with the RGB arguments also gives the alpha that the alpha arguments ask for.
bool alpha_follows_rgb(const packed_combine_key& combine) {
  if (combine.rgb.mode != combine.alpha.mode) return false;
  for (unsigned i = 0; i < combine.rgb.num_args; ++i) {
    const packed_combine_argument rgb = combine.rgb.args[i], alpha = combine.alpha.args[i];
    // Arguments are compared by position, so a modulate with its two arguments swapped is not
    // recognised. That costs a second combine but does not change the result.
    if (rgb.source != alpha.source) return false;
    // The combine works on four channels, and a colour operand carries the source's alpha in the
    // fourth. An alpha operand is therefore met by either the colour or the alpha form of the same
    // source, provided both are plain or both are inverted.
    const bool same =
        alpha.operand == combine_operand::alpha
            ? rgb.operand == combine_operand::color || rgb.operand == combine_operand::alpha
        : alpha.operand == combine_operand::one_minus_alpha
            ? rgb.operand == combine_operand::one_minus_color || rgb.operand == combine_operand::one_minus_alpha
            : false;
    if (!same) return false;
  }
  return true;
}

// Builds one shader from one key. It keeps a reference to the key, which must outlive it, and its
// samples and running colour belong to that single build.
class ff_fragment_builder {
 public:
  ff_fragment_builder(const ff_fs_key& key, const nir_shader_compiler_options* options) : key_(key) {
    b_ = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, options, "ff-fs");
    shader_info& info = b_.shader->info;
    info.separate_shader = true;
    // Inputs and outputs are emitted directly as intrinsics with slot locations, not as variables
    // that would still need lowering.
    info.io_lowered = true;
  }

  // Frees the shader if building fails.
  nir_shader* build() {
    tree_ptr<nir_shader> shader(b_.shader);
    // With no colour outputs the body is left out entirely, so no texture is sampled.
    if (key_.color_outputs) emit_body();
    // Fog is applied as a pass over the shader, so it has to follow the body that stores the
    // colour.
    if (key_.fog != program_fog_mode::none) st_nir_lower_fog(b_.shader, key_.fog);
    return shader.release();
  }

 private:
  const ff_fs_unit_key& unit(unsigned u) const { return key_.units[u]; }
  bool has_input(gl_varying_slot slot) const { return key_.inputs & slot_bit(slot); }

  nir_def* load_input(gl_varying_slot slot) {
    const bool is_color = slot == VARYING_SLOT_COL0 || slot == VARYING_SLOT_COL1;
    // Colours leave the mode open because the shade model, which is not in the key, chooses
    // between flat and smooth.
    nir_def* barycentric = b_.load_barycentric_pixel({.interp_mode = is_color ? INTERP_MODE_NONE : INTERP_MODE_SMOOTH});
    return b_.load_interpolated_input(barycentric, 0, {.components = 4, .io_semantics = {.location = slot}});
  }

  nir_def* load_state(const state_tokens& tokens) { return b_.load(st_nir_state_variable(b_.shader, tokens)); }

  // The interpolated value when the earlier stages write it, else the current value of the attribute.
  nir_def* input_or_current(gl_varying_slot slot, gl_vert_attrib attrib) {
    if (has_input(slot)) return load_input(slot);
    return load_state(make_state_tokens(STATE_VAR_CURRENT_ATTRIB_MAYBE_CLAMPED, attrib));
  }

  nir_def* primary_color() { return input_or_current(VARYING_SLOT_COL0, VERT_ATTRIB_COLOR0); }

  void need_texture(combine_source source, unsigned u) {
    // Source values below texture are unit numbers, texture means the combiner's own unit, and the
    // rest map to the maximum and are skipped. A source value of 0 in unit 1's combiner thus
    // samples unit 0. A sample already taken is reused.
    const unsigned sampled = source < combine_source::texture    ? unsigned(source)
                             : source == combine_source::texture ? u
                                                                 : MAX_TEXTURE_COORD_UNITS;
    if (sampled < MAX_TEXTURE_COORD_UNITS && !samples_[sampled]) samples_[sampled] = sample_unit(sampled);
  }

  nir_def* sample_unit(unsigned u) {
    nir_def* coord = input_or_current(gl_varying_slot(VARYING_SLOT_TEX0 + u), vert_attrib_tex(u));
    const ff_fs_unit_key& record = unit(u);
    // A combiner may name a unit other than its own that is not enabled. Such a source reads as
    // zero in all channels, which also spares fetch_argument a null value.
    if (!record.enabled) return b_.imm_zero(4, 32);

    const auto [dim, is_array] = sampler_dim_for_target(record.target);
    // The layer of an array texture counts as one more coordinate: a 2D array takes 2 + 1 = 3.
    const unsigned components = sampler_dim_coordinate_components(dim) + is_array;
    nir_variable* sampler = nir_variable_create(b_.shader, nir_var_uniform,
                                                glsl_sampler_type_get(dim, record.shadow, is_array, GLSL_TYPE_FLOAT),
                                                ("sampler_" + std::to_string(u)).c_str());
    sampler->data.binding = u;
    b_.shader->info.textures_used.set(u);
    b_.shader->info.samplers_used.set(u);

    nir_deref_instr* deref = b_.deref_var(sampler);
    const nir_tex_params params{.sampler_dim = dim,
                                .dest_type = nir_type_float32,
                                .coord_components = uint8_t(components),
                                .is_array = is_array,
                                .is_shadow = record.shadow,
                                .texture_index = u,
                                .sampler_index = u};
    // The lookup is projective: the coordinate (2, 4, 0, 2) reads a 2D texture at (1, 2), and a q
    // of 1 changes nothing.
    constexpr unsigned q = 3;
    return b_.tex(params, {{nir_tex_src_texture_deref, &deref->def},
                           {nir_tex_src_sampler_deref, &deref->def},
                           {nir_tex_src_coord, components == 4 ? coord : b_.trim(coord, components)},
                           {nir_tex_src_projector, b_.channel(coord, q)},
                           {nir_tex_src_comparator, record.shadow ? b_.channel(coord, components) : nullptr}});
  }

  // Relies on need_texture having run for every argument of every enabled unit, since samples_ is
  // read here without a check. The default case covers sources that name a unit by number.
  nir_def* fetch_argument(unsigned u, packed_combine_argument argument) {
    nir_def* value;
    switch (argument.source) {
      case combine_source::texture: value = samples_[u]; break;
      // Before the first enabled unit has produced a result, previous means the primary colour.
      case combine_source::previous: value = previous_ ? previous_ : primary_color(); break;
      case combine_source::primary_color: value = primary_color(); break;
      case combine_source::constant: value = load_state(make_state_tokens(STATE_VAR_TEXENV_COLOR, u)); break;
      case combine_source::zero: value = b_.imm_zero(4, 32); break;
      case combine_source::one: value = b_.imm_fvec({1.0, 1.0, 1.0, 1.0}); break;
      default: value = samples_[unsigned(argument.source)]; break;
    }
    constexpr unsigned alpha = 3;
    const auto alpha_of = [&](nir_def* v) { return v->num_components > 1 ? b_.channel(v, alpha) : v; };
    switch (argument.operand) {
      case combine_operand::color: return value;
      case combine_operand::one_minus_color: return b_.fsub(1.0, value);
      case combine_operand::alpha: return alpha_of(value);
      case combine_operand::one_minus_alpha: return b_.fsub(1.0, alpha_of(value));
    }
    return value;
  }

  nir_def* dot3_term(nir_def* value) {
    if (value->num_components == 1) value = b_.replicate(value, 4);
    // Maps 0 to 1 onto -1 to 1, so 0.5 becomes 0. Doubling both terms also supplies the factor of
    // four in the DOT3 equations: 2(a - 0.5) times 2(b - 0.5) is 4(a - 0.5)(b - 0.5).
    return b_.fadd(b_.fmul(value, 2.0), -1.0);
  }

  nir_def* emit_combine(unsigned u, const packed_combine_function& function, bool saturate) {
    std::array<nir_def*, MAX_COMBINER_TERMS> a{};
    for (unsigned i = 0; i < function.num_args; ++i) a[i] = fetch_argument(u, function.args[i]);
    nir_def* result;
    switch (function.mode) {
      case combine_mode::replace: return a[0];
      case combine_mode::modulate: result = b_.fmul(a[0], a[1]); break;
      case combine_mode::add: result = b_.fadd(a[0], a[1]); break;
      case combine_mode::add_signed: result = b_.fadd(b_.fadd(a[0], a[1]), -0.5); break;
      // The second argument comes first because flrp(x, y, t) is x(1 - t) + yt. Arguments 1, 0 and
      // 0.25 give 0.25, the weight of the first.
      case combine_mode::interpolate: result = b_.flrp(a[1], a[0], a[2]); break;
      case combine_mode::subtract: result = b_.fsub(a[0], a[1]); break;
      case combine_mode::dot3_rgb:
      case combine_mode::dot3_rgb_ext:
      case combine_mode::dot3_rgba:
      case combine_mode::dot3_rgba_ext: result = b_.fdot3(dot3_term(a[0]), dot3_term(a[1])); break;
      case combine_mode::modulate_add: result = b_.fadd(b_.fmul(a[0], a[2]), a[1]); break;
      case combine_mode::modulate_signed_add: result = b_.fadd(b_.fadd(b_.fmul(a[0], a[2]), a[1]), -0.5); break;
      case combine_mode::modulate_subtract: result = b_.fsub(b_.fmul(a[0], a[2]), a[1]); break;
      case combine_mode::add_products: result = b_.fadd(b_.fmul(a[0], a[1]), b_.fmul(a[2], a[3])); break;
      case combine_mode::add_products_signed:
        result = b_.fadd(b_.fadd(b_.fmul(a[0], a[1]), b_.fmul(a[2], a[3])), -0.5);
        break;
    }
    // The caller asks for saturation only where no scale follows, since a scaled result is clamped
    // after the multiplication.
    return saturate && needs_clamp(function.mode) ? b_.fsat(result) : result;
  }

  nir_def* widen(nir_def* value) { return value->num_components == 1 ? b_.replicate(value, 4) : value; }

  nir_def* emit_texenv(unsigned u) {
    const packed_combine_key& combine = unit(u).combine;
    unsigned rgb_shift = combine.rgb.scale_shift, alpha_shift = combine.alpha.scale_shift;
    // The EXT forms of DOT3 ignore the scale: the RGB form for colour only, the RGBA form for
    // alpha too, as it writes that channel as well.
    if (combine.rgb.mode == combine_mode::dot3_rgb_ext) rgb_shift = 0;
    if (combine.rgb.mode == combine_mode::dot3_rgba_ext) rgb_shift = alpha_shift = 0;

    nir_def* result;
    // One combine can serve all four channels when alpha follows the colour, or when the RGBA
    // forms of DOT3 put the dot product into alpha and the alpha function is ignored.
    if (alpha_follows_rgb(combine) || combine.rgb.mode == combine_mode::dot3_rgba ||
        combine.rgb.mode == combine_mode::dot3_rgba_ext) {
      result = widen(emit_combine(u, combine.rgb, rgb_shift == 0));
    } else {
      nir_def* rgb = widen(emit_combine(u, combine.rgb, rgb_shift == 0));
      nir_def* alpha = emit_combine(u, combine.alpha, alpha_shift == 0);
      // The alpha function may have been evaluated on whole vectors; only its fourth channel is
      // used.
      if (alpha->num_components > 1) alpha = b_.channel(alpha, 3);
      result = b_.vec({b_.channel(rgb, 0), b_.channel(rgb, 1), b_.channel(rgb, 2), alpha});
    }
    if (rgb_shift == 0 && alpha_shift == 0) return result;

    const double rgb_scale = double(1u << rgb_shift), alpha_scale = double(1u << alpha_shift);
    nir_def* scale = rgb_shift == alpha_shift ? b_.imm_float(rgb_scale)
                                              : b_.imm_fvec({rgb_scale, rgb_scale, rgb_scale, alpha_scale});
    // Scaling can push a value past 1 in any mode, so the clamp does not depend on needs_clamp:
    // 0.75 with a shift of 1 becomes 1.5 and then 1.
    return b_.fsat(b_.fmul(result, scale));
  }

  void emit_body() {
    // Every sample comes before the arithmetic, and each unit is sampled once.
    for (unsigned u = 0; u < key_.num_units; ++u) {
      if (!unit(u).enabled) continue;
      const packed_combine_key& combine = unit(u).combine;
      for (unsigned i = 0; i < combine.rgb.num_args; ++i) need_texture(combine.rgb.args[i].source, u);
      for (unsigned i = 0; i < combine.alpha.num_args; ++i) need_texture(combine.alpha.args[i].source, u);
    }
    for (unsigned u = 0; u < key_.num_units; ++u)
      if (unit(u).enabled) previous_ = emit_texenv(u);
    // With no enabled unit the primary colour passes through untextured.
    if (!previous_) previous_ = primary_color();

    if (key_.color_sum) {
      nir_def* secondary = input_or_current(VARYING_SLOT_COL1, VERT_ATTRIB_COLOR1);
      // Adding zero to the fourth channel leaves alpha as texturing made it.
      previous_ = b_.fadd(previous_, b_.vec({b_.channel(secondary, 0), b_.channel(secondary, 1),
                                             b_.channel(secondary, 2), b_.imm_float(0.0)}));
    }
    b_.store_output(previous_, 0, {.io_semantics = {.location = FRAG_RESULT_COLOR}});
  }

  const ff_fs_key& key_;
  nir_builder b_;
  std::array<nir_def*, MAX_TEXTURE_COORD_UNITS> samples_{};
  nir_def* previous_ = nullptr;
};

}  // namespace

nir_shader* build_ff_fragment_shader(const ff_fs_key& key, const nir_shader_compiler_options* options) {
  return ff_fragment_builder(key, options).build();
}

gl_program* generate_ff_fragment_shader(gl_context& ctx) {
  const ff_fs_key key = make_ff_fs_key(ctx);
  program_cache& cache = ctx.program.ff_fragment_programs;
  // Search and insertion use the same bytes, which end after the last enabled unit's record.
  const std::span<const std::byte> bytes = key_bytes(key, key.size());
  if (gl_program* program = cache.search(bytes)) return program;

  ref<gl_program> program = make_ref<gl_program>(VORL_SHADER_FRAGMENT, 0, true);
  program->nir.reset(build_ff_fragment_shader(key, st_get_nir_options(*ctx.st, VORL_SHADER_FRAGMENT)));
  take_state_references(*program);
  for (unsigned u = 0; u < MAX_TEXTURE_COORD_UNITS; ++u) {
    const ff_fs_unit_key& record = key.units[u];
    // The shader's own record is asked, not the key's: an enabled unit whose texture no combiner
    // reads has no sampler.
    if (!program->nir->info.samplers_used[u]) continue;
    program->samplers_used |= bit(u);
    if (record.shadow) program->shadow_samplers |= bit(u);
    program->sampler_targets[u] = record.target;
    program->textures_used[u] = uint16_t(bit(record.target));
  }
  st_prepare_legacy_program(ctx, *program);

  // The pointer is taken before the move, after which the local reference no longer holds the
  // program.
  gl_program* result = program.get();
  cache.insert(bytes, std::move(program));
  return result;
}

}  // namespace brelind
