// The shader atoms: which GL state goes into the key of a variant.
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/atoms/external_textures.h"
#include "pipe/auxiliary/cso/cso_context.h"

namespace brelind {
namespace {

const gl_texture_object* texture_of(const gl_context& ctx, const gl_program& program, unsigned sampler) {
  return ctx.texture.units[program.sampler_units[sampler]].current.get();
}

gl_clamp_masks samplers_with_gl_clamp(const st_context& st, const gl_program& program) {
  gl_clamp_masks masks{};
  if (!st.needs_gl_clamp_emulation || !st.ctx->texture.num_samplers_with_clamp) return masks;
  for (unsigned sampler : set_bits(program.samplers_used)) {
    const gl_texture_unit& unit = st.ctx->texture.units[program.sampler_units[sampler]];
    if (!unit.current || unit.current->target == GL_TEXTURE_BUFFER) continue;
    for (unsigned axis : set_bits(effective_sampler(unit, *unit.current).clamp_mask)) masks[axis] |= bit(sampler);
  }
  return masks;
}

st_external_sampler_key external_sampler_key(const gl_context& ctx, const gl_program& program) {
  st_external_sampler_key key;
  for (unsigned sampler : set_bits(program.external_samplers_used)) {
    const gl_texture_object* texture = texture_of(ctx, program, sampler);
    const std::optional<yuv_sampling> yuv =
        texture ? yuv_sampling_of(*texture, unhandled_surface::printed) : std::nullopt;
    if (!yuv) continue;
    key[yuv->layout] |= bit(sampler);
    if (texture->yuv_space == yuv_color_space::bt709) key.bt709 |= bit(sampler);
    if (texture->yuv_space == yuv_color_space::bt2020) key.bt2020 |= bit(sampler);
    if (texture->yuv_full_range) key.full_range |= bit(sampler);
  }
  return key;
}

uint32_t shadow_samplers_with_depth(const gl_context& ctx, const gl_program& program) {
  uint32_t mask = 0;
  for (unsigned sampler : set_bits(program.shadow_samplers)) {
    const gl_texture_object* texture = texture_of(ctx, program, sampler);
    const GLenum format = texture ? texture_base_format(*texture) : GL_NONE;
    if (format == GL_DEPTH_COMPONENT || format == GL_DEPTH_STENCIL) mask |= bit(sampler);
  }
  return mask;
}

st_common_variant_key common_variant_key(const st_context& st, const gl_program& program) {
  const gl_context& ctx = *st.ctx;
  st_common_variant_key key{.edgeflags = program.stage() == VORL_SHADER_VERTEX && ctx.array.per_vertex_edge_flags,
                            .gl_clamp = samplers_with_gl_clamp(st, program)};
  if (program.stage() == VORL_SHADER_TESS_CTRL || program.stage() == VORL_SHADER_COMPUTE) return key;

  key.clamp_color = st.clamp_vert_color_in_shader && ctx.light.effective_clamp_vertex_color && writes_colors(program);
  if (program.stage() != last_vertex_stage(ctx)) return key;
  if (st.lower_ucp && ctx.has_fixed_function()) key.ucp = uint8_t(ctx.transform.clip_planes_enabled);
  key.point_size = st.lower_point_size && !ctx.program.point_size_enabled && !ctx.point.size_is_set;
  return key;
}

st_variant* current_variant(st_context& st, gl_program& program) {
  const gl_shader_stage stage = program.stage();
  const bool is_fragment = stage == VORL_SHADER_FRAGMENT;
  const bool needs_key = is_fragment ? variant_depends_on_textures(program)
                                     : stage == VORL_SHADER_VERTEX && st.ctx->array.per_vertex_edge_flags;
  if (st.shader_has_one_variant[stage] && !needs_key && program.variants) return program.variants;
  if (is_fragment) return st_get_fp_variant(st, program, st_current_fp_variant_key(st, program));
  return st_get_common_variant(st, program, common_variant_key(st, program));
}

}  // namespace

bool variant_depends_on_textures(const gl_program& program) {
  return program.ati_fs || program.external_samplers_used || (!program.linked.data && program.shadow_samplers);
}

st_fp_variant_key st_current_fp_variant_key(st_context& st, const gl_program& program) {
  const gl_context& ctx = *st.ctx;
  st_fp_variant_key key{.clamp_color = st.clamp_frag_color_in_shader && ctx.color.effective_clamp_fragment_color,
                        .persample_shading = st.force_persample_in_shader && per_sample_shading_active(ctx),
                        .twoside = st.lower_two_sided_color && two_sided_color_active(ctx),
                        .flatshade = st.lower_flatshade && ctx.light.shade_model == GL_FLAT,
                        .depth_textures = program.linked.data ? 0 : shadow_samplers_with_depth(ctx, program),
                        .gl_clamp = samplers_with_gl_clamp(st, program),
                        .external = external_sampler_key(ctx, program)};
  if (st.lower_alpha_test && alpha_test_active(ctx)) key.alpha_compare = compare_func(ctx.color.alpha_func - GL_NEVER);
  if (program.ati_fs) {
    key.fog = program_fog_mode(ctx.fog.mode_in_force);
    for (unsigned unit = 0; unit < ATI_TEXTURE_REGISTERS; ++unit) {
      const ref<gl_texture_object>& texture = ctx.texture.units[unit].current;
      key.texture_index[unit] = texture ? texture->target_index : TEXTURE_2D_INDEX;
    }
  }
  return key;
}

void st_update_shader(st_context& st, gl_shader_stage stage, gl_program* program) {
  const size_t known_parameters = program ? program->parameters.entries.size() : 0;
  const st_variant* variant = program ? current_variant(st, *program) : nullptr;
  // Without its variant the stage draws nothing until a later draw manages to make it.
  if (program && !variant) st.ctx->new_driver_state |= DIRTY_SHADERS[stage];
  const shader_handle shader = variant ? variant->driver_shader : nullptr;
  {
    // The old program is let go only once the new shader is bound. Until then the driver still has the old one's
    // shader bound, and another context of the group, dropping the program's last reference meanwhile, would free
    // that shader under this context's bind.
    const ref<gl_program> previous = std::exchange(st.bound.stages[stage].program, ref(program));
    st.cso->bind_shader(stage, shader);
  }
  // A driver that shares one shader between equal sources (a live shader cache) may have given the new variant the
  // handle of the old one, which the old one's deletion has just unbound.
  st.cso->bind_shader(stage, shader);
  if (stage == VORL_SHADER_VERTEX) st.bound.vertex_variant = static_cast<const st_common_variant*>(variant);
  // A new variant may read state that the program did not.
  if (program && program->parameters.entries.size() != known_parameters) st_upload_constants(st, stage, program);
}

}  // namespace brelind
