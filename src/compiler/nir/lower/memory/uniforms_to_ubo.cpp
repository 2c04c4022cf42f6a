#include "compiler/nir/lower/memory/uniforms_to_ubo.h"

#include "compiler/nir/core/pass.h"

namespace brelind {

namespace {

constexpr unsigned vec4_bytes = 16;

nir_def* load_from_default_block(nir_builder& b, const nir_intrinsic_instr& load, unsigned unit, bool load_vec4) {
  nir_def* offset = load.src[0].ssa;
  nir_intrinsic_args args = {.components = load.def.num_components, .bit_size = load.def.bit_size};
  if (load_vec4) {
    args.base = load.base();
    return b.load_ubo_vec4(0, offset, args);
  }
  args.range_base = load.base() * unit;
  args.range = load.range() > UINT32_MAX / unit ? UINT32_MAX : load.range() * unit;
  if (!offset->is_const()) {
    args.align_mul = std::max(unit, load.def.bit_size / 8u);
    return b.load_ubo(0, b.iadd_imm(b.amul_imm(offset, unit), args.range_base), args);
  }
  const unsigned bytes = offset->const_uint() * unit + args.range_base;
  args.align_mul = NIR_ALIGN_MUL_MAX;
  args.align_offset = bytes % NIR_ALIGN_MUL_MAX;
  return b.load_ubo(0, bytes, args);
}

void shift_block_variables(nir_shader* shader) {
  for (nir_variable& var : shader->variables_of(nir_var_mem_ubo)) {
    var.data.binding++;
    if (var.data.driver_location != ~0u) var.data.driver_location++;
    if (var.type->is_array() && glsl_type_strip_arrays(var.type) == var.interface_type) var.data.location++;
  }
}

void declare_default_block(nir_shader* shader) {
  const glsl_field_record data = {glsl_array_type_get(glsl_vec4_type, shader->num_uniforms, vec4_bytes), "data"};
  nir_variable* block = nir_variable_create(shader, nir_var_mem_ubo, data.type, "uniform_0");
  block->data.explicit_binding = true;
  block->interface_type = glsl_interface_type_get({&data, 1}, GLSL_INTERFACE_PACKING_STD430, false, "__ubo0_interface");
}

bool has_default_block(const nir_shader* shader) {
  for (const nir_variable& var : shader->variables_of(nir_var_mem_ubo))
    if (var.name && std::string_view(var.name) == "uniform_0" && var.data.binding == 0) return true;
  return false;
}

}  // namespace

bool nir_lower_uniforms_to_ubo(nir_shader* shader, bool dword_packed, bool load_vec4) {
  const bool is_first_run = !shader->info.first_ubo_is_default_ubo;
  const bool progress = nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, auto& load) {
    if (load.intrinsic == nir_intrinsic_load_uniform)
      nir_def_replace(&load.def, load_from_default_block(b, load, dword_packed ? 4 : vec4_bytes, load_vec4));
    else if (load.intrinsic == nir_intrinsic_load_ubo && is_first_run)
      nir_src_rewrite(&load.src[0], b.iadd(load.src[0].ssa, 1));
    else
      return false;
    return true;
  });
  shader->info.first_ubo_is_default_ubo = true;
  if (!progress) return false;

  if (is_first_run) shift_block_variables(shader);
  shader->info.num_ubos++;
  if (shader->num_uniforms && !has_default_block(shader)) declare_default_block(shader);
  return true;
}

}  // namespace brelind
