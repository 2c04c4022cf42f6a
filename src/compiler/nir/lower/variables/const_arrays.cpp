/*
 * Finds local arrays whose whole content is settled before they are first read and serves their
 * loads from a uniform with a constant initialiser. classify_locals walks the entry point once and
 * gathers stores and loads per local, under the index that nir_impl_index_local_variables assigns.
 * move_to_uniform then replays the stores into the initialiser and redirects the loads. The stores
 * to the local remain.
 */
#include "compiler/nir/lower/variables/const_arrays.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/pass.h"
#include "util/text/string_format.h"

namespace brelind {

namespace {

struct array_info {
  // Starts true and is cleared by the first use that breaks a condition; classify_locals never
  // sets it again.
  bool is_constant = true;
  bool found_read = false;
  const nir_block* store_block = nullptr;
  std::vector<const nir_intrinsic_instr*> stores;
  std::vector<nir_intrinsic_instr*> loads;
};

std::vector<array_info> classify_locals(nir_function_impl& impl) {
  std::vector<array_info> infos(nir_impl_index_local_variables(&impl));
  auto info_of = [&](const nir_deref_instr* deref) -> array_info* {
    const nir_variable* var = deref->modes == nir_var_function_temp ? deref->root_variable() : nullptr;
    return var ? &infos[var->index] : nullptr;
  };
  for (nir_instr& instr : impl.each()) {
    if (auto* deref = instr.as<nir_deref_instr>(); deref && deref->deref_type == nir_deref_type_var) {
      if (array_info* info = info_of(deref)) info->is_constant &= !nir_deref_instr_has_complex_use(deref);
    } else if (const nir_intrinsic_instr* copy = instr.as(nir_intrinsic_copy_deref)) {
      // A copy would be neither in stores nor in loads, so it rules out the locals on both sides.
      for (unsigned side : {0u, 1u})
        if (array_info* info = info_of(copy->deref(side))) info->is_constant = false;
    } else if (const nir_intrinsic_instr* store = instr.as(nir_intrinsic_store_deref)) {
      array_info* info = info_of(store->deref());
      if (!info) continue;
      if (!info->store_block) info->store_block = store->block;
      // Writes have to be constants at constant indices, all in one block and before the first
      // read, so that one fixed content holds for every load.
      info->is_constant &= store->src[1].ssa->is_const() && !info->found_read && store->block == info->store_block &&
                           !nir_deref_instr_has_indirect(store->deref());
      info->stores.push_back(store);
    } else if (nir_intrinsic_instr* load = instr.as(nir_intrinsic_load_deref)) {
      array_info* info = info_of(load->deref());
      if (!info) continue;
      // Dominance guarantees that the storing block is on every path to the load. If no store came
      // earlier, the block is null and the flag is cleared too.
      info->is_constant &= info->store_block && nir_block_dominance_test(info->store_block, load->block);
      info->found_read = true;
      info->loads.push_back(load);
    }
  }
  return infos;
}

nir_constant* zero_constant(const void* owner, const glsl_type* type) {
  auto* constant = tree_new<nir_constant>(owner);
  if (glsl_type_is_vector_or_scalar(type)) return constant;
  constant->elements = tree_new_array<nir_constant*>(owner, glsl_type_length_of(type));
  for (nir_constant*& element : constant->elements) element = zero_constant(owner, glsl_type_element(type));
  return constant;
}

void record_store(nir_constant* constant, const nir_intrinsic_instr& store) {
  const nir_deref_path path(store.deref());
  unsigned first_component = 0;
  // For vec4[3], a store to a[2][1] goes to elements[2] and, as that leaf has no elements, takes 1
  // as the component: bit 0 of the mask sets values[1]. An index out of range drops the store.
  for (const nir_deref_instr* step : path.after_root()) {
    const uint64_t index = step->array_index.ssa->const_uint();
    if (index >= glsl_type_length_of(step->parent_deref()->type)) return;
    if (constant->elements.empty())
      first_component = index;
    else
      constant = constant->elements[index];
  }
  for (unsigned i : set_bits(store.write_mask()))
    constant->values[first_component + i] = store.src[1].ssa->const_value(i);
}

void move_to_uniform(nir_function_impl* impl, const nir_variable& local, const array_info& info, unsigned number) {
  nir_shader* shader = impl->function->shader;
  const std::string name = string_printf("constarray_%x_%u", number, unsigned(shader->info.stage));
  nir_variable* uniform = nir_variable_create(shader, nir_var_uniform, local.type, name.c_str());
  uniform->data.declaration_mode = nir_var_hidden;
  uniform->data.read_only = true;
  uniform->constant_initializer = zero_constant(uniform, local.type);
  // Stores are replayed in the order found, so that a later one to the same element wins.
  for (const nir_intrinsic_instr* store : info.stores) record_store(uniform->constant_initializer, *store);
  for (nir_intrinsic_instr* load : info.loads) {
    nir_builder b(impl, nir_before_instr(load));
    nir_def_replace(&load->def, b.load(nir_rebuild_deref_on_var(b, load->deref(), uniform)));
  }
}

}  // namespace

bool nir_lower_const_arrays_to_uniforms(nir_shader* shader, unsigned max_uniform_components) {
  nir_function_impl* impl = nir_entrypoint_impl(shader);
  if (impl->locals.empty()) return false;

  unsigned budget = max_uniform_components;
  // The budget stops at 0 instead of wrapping: with a maximum of 16, uniforms of 12 and 8
  // components leave 4 and then 0.
  for (const nir_variable& var : shader->variables_of(nir_var_uniform))
    budget -= std::min(budget, glsl_type_component_slots(var.type));

  // The dominance test in classify_locals needs this metadata.
  nir_metadata_require(impl, nir_metadata_control_flow);
  const std::vector<array_info> infos = classify_locals(*impl);
  unsigned count = 0;
  for (const nir_variable& local : impl->locals) {
    const array_info& info = infos[local.index];
    const glsl_type* element = glsl_type_strip_arrays(local.type);
    const bool has_uniform_type = (element->is_numeric() || element->is_handle()) && element->bit_size() >= 32;
    // A local with an initialiser is left out, because zero_constant would start without its
    // values.
    if (!info.is_constant || !info.found_read || local.constant_initializer || !local.type->is_array() ||
        !has_uniform_type)
      continue;
    const unsigned components = glsl_type_component_slots(local.type);
    // Ends the search: later arrays stay local even if they would fit.
    if (components > budget) break;
    budget -= components;
    move_to_uniform(impl, local, info, count++);
  }
  return nir_progress(count != 0, impl, nir_metadata_control_flow);
}

}  // namespace brelind
