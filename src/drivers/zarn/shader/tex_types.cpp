// Texture results with the sampled type's own width, as SPIR-V requires, converted back for their users; and the
// fragment shader's legacy shadow lookups, which return a vector instead of one comparison result.
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "drivers/zarn/shader/passes.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

const nir_deref_instr* texture_deref(const nir_tex_instr& tex) {
  nir_def* source = tex.find(nir_tex_src_texture_deref);
  if (!source) source = tex.find(nir_tex_src_texture_handle);
  return source ? source->as<nir_deref_instr>() : nullptr;
}

const nir_variable* texture_variable(const nir_tex_instr& tex) {
  const nir_deref_instr* deref = texture_deref(tex);
  return deref ? deref->root_variable() : nullptr;
}

// The sampler type at the root of the texture's deref chain: its variable's, or that of the cast it starts from (a
// bindless handle taken as a sampler); null without a deref.
const glsl_type* texture_root_type(const nir_tex_instr& tex) {
  const nir_deref_instr* step = texture_deref(tex);
  while (step && step->deref_type != nir_deref_type_var && step->deref_type != nir_deref_type_cast)
    step = step->parent_deref();
  if (!step) return nullptr;
  return step->deref_type == nir_deref_type_var ? step->var->type : step->type;
}

bool considered(const nir_tex_instr& tex) { return tex.op != nir_texop_txs && tex.op != nir_texop_lod; }

bool is_legacy_shadow(const nir_tex_instr& tex) {
  return tex.def.num_components > 1 && tex.op != nir_texop_tg4 && tex.is_shadow && !tex.is_sparse;
}

// A legacy lookup of which no more than the first component is read can be a new-style one: the comparison result.
// Any other component read takes the depth texture mode's swizzle, which the variant applies to a lookup that stays
// legacy (see zarn_lower_zs_swizzle), so the scan records those.
bool reads_only_the_first_component(const nir_def& def) { return nir_def_components_read_mask(&def) <= 1; }

nir_alu_type alu_base(glsl_base_type base) {
  if (glsl_base_type_is_float(base)) return nir_type_float;
  if (glsl_base_type_is_signed_integer(base)) return nir_type_int;
  if (base == GLSL_TYPE_BOOL) return nir_type_bool;
  return nir_type_uint;
}

// The result at the sampled type's width; true when the instruction changed.
bool rewrite_result(nir_builder& b, nir_tex_instr& tex, const glsl_type* sampler_type, zarn_shader* zs) {
  const glsl_base_type sampled = glsl_type_strip_arrays(sampler_type)->sampled_type;
  const unsigned width = glsl_base_type_bit_size(sampled);
  bool changed = false;
  if (zs && is_legacy_shadow(tex)) {
    if (!reads_only_the_first_component(tex.def)) return false;
    tex.def.num_components = 1;
    tex.is_new_style_shadow = true;
    changed = true;
  }
  if (tex.def.bit_size == width) return changed;
  const unsigned old_width = tex.def.bit_size;
  const nir_alu_type base = alu_base(sampled);
  tex.def.bit_size = uint8_t(width);
  tex.dest_type = nir_alu_type(base | width);
  b.cursor = nir_after_instr(&tex);
  nir_def* converted = b.convert(&tex.def, base, base, old_width);
  nir_def_rewrite_uses_after(&tex.def, converted, converted->parent_instr);
  return true;
}

}  // namespace

bool zarn_rewrite_tex_result_types(nir_shader* nir, zarn_shader* zs) {
  return nir_run_instruction_pass<nir_tex_instr>(nir, nir_metadata_control_flow,
                                                 [&](nir_builder& b, nir_tex_instr& tex) {
                                                   if (!considered(tex)) return false;
                                                   const glsl_type* type = texture_root_type(tex);
                                                   return type && rewrite_result(b, tex, type, zs);
                                                 });
}

void zarn_scan_legacy_shadow(zarn_shader& zs, nir_shader* nir) {
  nir_run_instruction_pass<nir_tex_instr>(nir, nir_metadata_all, [&](nir_builder&, nir_tex_instr& tex) {
    if (!considered(tex) || tex.find(nir_tex_src_texture_handle)) return false;
    const nir_variable* var = texture_variable(tex);
    if (!var || !is_legacy_shadow(tex) || reads_only_the_first_component(tex.def)) return false;
    if (nir->info.stage == VORL_SHADER_FRAGMENT)
      zs.spirv_info.legacy_shadow_mask |= 1u << (var->data.driver_location % 32);
    else
      log_level(log_severity::error, "VORL", "unhandled old-style shadow sampler in non-fragment stage!");
    return false;
  });
}

}  // namespace brelind
