#include "compiler/nir/lower/remove_shadow_compare.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/texture.h"

namespace brelind {
namespace {

const glsl_type* without_shadow(const glsl_type* type) {
  const glsl_type* sampler = glsl_type_strip_arrays(type);
  if (!sampler->is_sampler()) return type;
  return glsl_type_rewrap_arrays(
      glsl_sampler_type_get(sampler->sampler_dim, false, sampler->sampler_array, GLSL_TYPE_FLOAT), type);
}

void retype(nir_shader* shader, nir_variable& var) {
  const glsl_type* plain = without_shadow(var.type);
  if (std::exchange(var.type, plain) == plain) return;
  for (nir_function_impl& impl : shader->impls())
    for (nir_deref_instr& deref : impl.each<nir_deref_instr>())
      if (deref.root_variable() == &var) deref.type = without_shadow(deref.type);
}

}  // namespace

bool nir_remove_shadow_compare(nir_shader* shader, uint32_t unit_mask) {
  return nir_run_instruction_pass<nir_tex_instr>(
      shader, nir_metadata_control_flow, [&](nir_builder& b, nir_tex_instr& tex) {
        if (!tex.is_shadow || tex.texture_index >= bits_in<uint32_t> || !(unit_mask & bit(tex.texture_index)))
          return false;
        if (!nir_tex_instr_take_src(&tex, nir_tex_src_comparator)) return false;

        const nir_def* sampler = tex.find(nir_tex_src_sampler_deref);
        nir_variable* var = sampler ? sampler->as<nir_deref_instr>()->root_variable()
                                    : nir_find_uniform_texture_variable_by_binding(shader, tex.texture_index);
        if (var) retype(shader, *var);

        // A comparison may have given one component, where plain sampling gives four.
        const unsigned old_size = nir_tex_instr_result_size(&tex);
        tex.is_shadow = tex.is_new_style_shadow = false;
        const unsigned new_size = nir_tex_instr_result_size(&tex);
        if (new_size == old_size) return true;
        tex.def.num_components = new_size + tex.is_sparse;
        b.cursor = nir_after_instr(&tex);
        nir_def* depth = b.channels(&tex.def, 1 | unsigned(tex.is_sparse) << new_size);
        nir_def_rewrite_uses_after(&tex.def, depth, depth->parent_instr);
        return true;
      });
}

}  // namespace brelind
