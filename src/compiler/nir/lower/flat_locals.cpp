/*
 * Walks the loads and stores of a function body and hands those of local variables to the caller's
 * storage callbacks. Each deref chain is reduced to an array number, a constant base and an
 * optional run-time offset, and the original access is then removed. One object serves a whole
 * body, because the array numbers must agree between all accesses to the same members.
 */
#include "compiler/nir/lower/flat_locals.h"

#include <map>

#include "compiler/nir/core/deref.h"

namespace brelind {
namespace {

class access_redirection {
 public:
  access_redirection(nir_function_impl& impl, const nir_flat_storage& storage) : b_(&impl), storage_(storage) {}

  bool visit(nir_intrinsic_instr& access) {
    const bool is_load = access.intrinsic == nir_intrinsic_load_deref;
    if (!is_load && access.intrinsic != nir_intrinsic_store_deref) return false;
    nir_deref_instr* deref = access.deref();
    if (deref->modes != nir_var_function_temp || !deref->root_variable()) return false;
    nir_def* component = nullptr;
    // An index into a vector picks a component, so the element is the vector above it and the
    // callbacks see whole vectors.
    if (deref->has_index() && glsl_type_is_vector_or_scalar(deref->parent_deref()->type)) {
      component = deref->array_index.ssa;
      deref = deref->parent_deref();
    }
    if (storage_.accepts && !storage_.accepts(deref->type)) return false;

    b_.cursor = nir_before_instr(&access);
    const nir_flat_element element = locate(deref);
    if (is_load) {
      nir_def* value = storage_.load(b_, element);
      nir_def_rewrite_uses(&access.def, component ? b_.vector_extract(value, component) : value);
    } else if (component) {
      // Storage is written by whole element here, so a single component needs the old vector read
      // first and merged.
      nir_def* value = b_.vector_insert(storage_.load(b_, element), access.src[1].ssa, component);
      storage_.store(b_, element, value, nir_all_components(value->num_components));
    } else {
      storage_.store(b_, element, access.src[1].ssa, access.write_mask());
    }
    nir_instr_remove(&access);
    return true;
  }

 private:
  using member_path = std::pair<const nir_variable*, std::vector<unsigned>>;

  nir_flat_element locate(const nir_deref_instr* deref) {
    nir_flat_element element = {.var = deref->root_variable(), .type = deref->type, .array_length = 1};
    member_path members = {element.var, {}};
    // Going from the innermost step outwards, `array_length` is the stride of the current step.
    // For v[2][i] in a vec4 v[3][4], i adds i * 1, then 2 adds 4 * 2 to the base: element 8 + i of
    // 12.
    for (; deref->parent_deref(); deref = deref->parent_deref()) {
      if (deref->deref_type == nir_deref_type_struct) {
        members.second.push_back(deref->field_index);
        continue;
      }
      const unsigned length = glsl_type_length_of(deref->parent_deref()->type);
      if (nir_def* index = deref->array_index.ssa; index->is_const()) {
        element.base += element.array_length * index->const_uint();
      } else if (length > 1) {
        nir_def* offset = b_.imul_imm(b_.i2i(index, 32), element.array_length);
        element.indirect = element.indirect ? b_.iadd(offset, element.indirect) : offset;
      }
      element.array_length *= length;
    }
    // A path seen before keeps its number; a new one gets the count of paths so far.
    element.array = arrays_.try_emplace(std::move(members), arrays_.size()).first->second;
    return element;
  }

  nir_builder b_;
  const nir_flat_storage& storage_;
  std::map<member_path, unsigned> arrays_;
};

}  // namespace

bool nir_redirect_local_accesses(nir_function_impl& impl, const nir_flat_storage& storage) {
  access_redirection redirection(impl, storage);
  bool progress = false;
  for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) progress |= redirection.visit(instr);
  return progress;
}

}  // namespace brelind
