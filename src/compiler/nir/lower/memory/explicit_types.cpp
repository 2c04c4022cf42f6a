#include "compiler/nir/lower/memory/explicit_types.h"

#include <limits>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

// What the start of any mode's storage can be assumed to be aligned to.
constexpr unsigned storage_alignment = 256;

// Places the variables of one mode from `end` on, and advances it. The sum is made in 64 bits, and a size past 32
// bits stops at the largest unsigned, so that it fails every limit rather than wrap to one that fits; the places of
// variables beyond it are then meaningless.
bool lay_out(const intrusive_list<nir_variable>& variables, nir_variable_mode mode,
             glsl_type_size_align_func size_align, unsigned& end) {
  constexpr uint64_t largest = std::numeric_limits<unsigned>::max();
  bool progress = false;
  uint64_t sum = end;
  for (nir_variable& var : nir_variable_range(variables.first(), mode)) {
    const auto [type, size, align] = glsl_type_layout_with_size_align(var.type, size_align);
    const unsigned alignment = std::max({align, var.data.alignment, 1u});
    const uint64_t location = std::min(round_up(std::min(sum, largest), alignment), largest);
    var.type = type;
    var.data.driver_location = unsigned(location);
    sum = saturating_add(location, size);
    progress = true;
  }
  end = unsigned(std::min(sum, largest));
  return progress;
}

bool lay_out_globals(nir_shader* shader, nir_variable_mode modes, glsl_type_size_align_func size_align) {
  if (modes & nir_var_uniform) shader->num_uniforms = 0;
  if (modes & nir_var_mem_node_payload) shader->info.node_payloads_size = 0;
  unsigned constant_size = shader->constant_data.size();
  const std::pair<nir_variable_mode, unsigned*> storage[] = {
      {nir_var_uniform, &shader->num_uniforms},
      {nir_var_mem_global, &shader->global_mem_size},
      {nir_var_mem_shared, &shader->info.shared_size},
      {nir_var_shader_temp, &shader->scratch_size},
      {nir_var_mem_constant, &constant_size},
      {nir_var_mem_task_payload, &shader->info.task_payload_size},
      {nir_var_mem_node_payload, &shader->info.node_payloads_size},
  };
  bool progress = false;
  for (const auto [mode, end] : storage) progress |= lay_out(shader->variables, mode & modes, size_align, *end);
  // These start at 0 in each shader, and no size of them is kept.
  for (nir_variable_mode mode : {nir_var_shader_call_data, nir_var_ray_hit_attrib, nir_var_mem_node_payload_in}) {
    unsigned end = 0;
    progress |= lay_out(shader->variables, mode & modes, size_align, end);
  }
  if (constant_size != shader->constant_data.size())
    shader->constant_data = tree_resize_array(shader, shader->constant_data, constant_size);
  return progress;
}

bool retype(nir_deref_instr& deref, glsl_type_size_align_func size_align) {
  const auto [type, size, align] = glsl_type_layout_with_size_align(deref.type, size_align);
  const nir_deref_instr* parent = deref.parent_deref();
  const glsl_type* old_type = deref.type;
  const unsigned old_stride = deref.ptr_stride;
  deref.type = deref.deref_type == nir_deref_type_array ? glsl_type_element(parent->type) : type;
  if (deref.deref_type == nir_deref_type_struct)
    deref.type = glsl_struct_field_type_at(parent->type, deref.field_index);
  if (deref.deref_type == nir_deref_type_cast)
    deref.ptr_stride =
        unsigned(std::min<uint64_t>(round_up(size, std::max(align, 1u)), std::numeric_limits<unsigned>::max()));
  return deref.type != old_type || deref.ptr_stride != old_stride;
}

}  // namespace

bool nir_lower_vars_to_explicit_types(nir_shader* shader, nir_variable_mode modes,
                                      glsl_type_size_align_func size_align) {
  const bool globals = lay_out_globals(shader, modes, size_align);
  const nir_metadata keeps = nir_metadata_control_flow | nir_metadata_live_defs | nir_metadata_loop_analysis;
  return globals | nir_run_on_impls(shader, {.keeps = keeps}, [&](nir_function_impl& impl) {
           bool progress = lay_out(impl.locals, modes & nir_var_function_temp, size_align, shader->scratch_size);
           for (nir_deref_instr& deref : impl.each<nir_deref_instr>())
             if (deref.mode_may_be(modes)) progress |= retype(deref, size_align);
           return progress;
         });
}

std::optional<nir_alignment> nir_deref_explicit_alignment(const nir_deref_instr* deref, bool default_to_type_align) {
  if (deref->deref_type == nir_deref_type_var)
    return {{storage_alignment, deref->var->data.driver_location % storage_alignment}};
  if (deref->deref_type == nir_deref_type_cast && deref->align_mul) return {{deref->align_mul, deref->align_offset}};
  const nir_deref_instr* parent = deref->parent_deref();
  if (!parent) {
    if (!default_to_type_align || !deref->type->explicit_alignment) return std::nullopt;
    return {{deref->type->explicit_alignment, 0}};
  }

  const std::optional base = nir_deref_explicit_alignment(parent, default_to_type_align);
  if (!base || deref->deref_type == nir_deref_type_cast) return base;
  if (deref->deref_type == nir_deref_type_struct) {
    const int offset = parent->type->fields()[deref->field_index].offset;
    if (offset < 0) return std::nullopt;
    return {{base->mul, (base->offset + offset) % base->mul}};
  }
  const unsigned stride = nir_deref_array_stride(deref);
  if (!stride) return std::nullopt;
  if (deref->has_index() && deref->array_index.ssa->is_const())
    return {{base->mul, unsigned((base->offset + stride * deref->array_index.ssa->const_uint()) % base->mul)}};
  const unsigned mul = std::min(base->mul, bit(std::countr_zero(stride)));
  return {{mul, base->offset % mul}};
}

}  // namespace brelind
