#include "compiler/nir/lower/locals_to_regs.h"

#include <map>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

// Each path of structure members through a variable has one register, which all the elements of its arrays share.
class local_lowering {
 public:
  local_lowering(nir_function_impl& impl, unsigned bool_bit_size) : b(&impl), bool_bit_size_(bool_bit_size) {}

  bool lower(nir_intrinsic_instr& access) {
    const bool is_store = access.intrinsic == nir_intrinsic_store_deref;
    if (!is_store && access.intrinsic != nir_intrinsic_load_deref) return false;
    nir_deref_instr* deref = access.deref();
    if (!deref || deref->modes != nir_var_function_temp || !deref->root_variable()) return false;

    b.cursor = nir_before_instr(&access);
    const location at = locate(deref);
    if (!is_store) {
      nir_def_replace(&access.def, !at.reg     ? b.imm_zero(access.def.num_components, bit_size_of(deref->type))
                                   : at.offset ? b.load_reg_indirect(at.reg, at.offset)
                                               : b.load_reg(at.reg, {.base = at.base}));
      return true;
    }
    nir_def* value = access.src[1].ssa;
    if (at.offset)
      b.store_reg_indirect(value, at.reg, at.offset, {.write_mask = access.write_mask()});
    else if (at.reg)
      b.store_reg(value, at.reg, {.base = at.base, .write_mask = access.write_mask()});
    nir_instr_remove(&access);
    return true;
  }

 private:
  struct location {
    nir_def* reg = nullptr;     // null for a constant element beyond the end
    nir_def* offset = nullptr;  // the element, unless it is the constant `base`
    int base = 0;
  };

  unsigned bit_size_of(const glsl_type* type) const { return type->is_boolean() ? bool_bit_size_ : type->bit_size(); }

  location locate(nir_deref_instr* leaf) {
    std::vector<unsigned> members;
    unsigned elements = 1, base = 0;
    nir_def* offset = nullptr;
    for (nir_deref_instr* step = leaf; step->deref_type != nir_deref_type_var; step = step->parent_deref()) {
      if (step->deref_type == nir_deref_type_struct) {
        members.push_back(step->field_index);
        continue;
      }
      members.push_back(NIR_NO_INDEX);
      nir_def* index = step->array_index.ssa;
      const unsigned length = glsl_type_length_of(step->parent_deref()->type);
      if (index->is_const()) {
        base += elements * index->const_uint();
      } else if (length > 1) {
        nir_def* scaled = b.imul_imm(b.i2i(index, 32), elements);
        offset = offset ? b.iadd(scaled, offset) : scaled;
      }
      elements *= length;
    }

    nir_def*& reg = registers_[{leaf->root_variable(), std::move(members)}];
    if (!reg)
      reg = b.declare_register(leaf->type->vector_elements, bit_size_of(leaf->type), elements > 1 ? elements : 0);
    if (offset) return {reg, b.iadd_imm(offset, base)};
    return base < elements ? location{reg, nullptr, int(base)} : location{};
  }

  nir_builder b;
  const unsigned bool_bit_size_;
  std::map<std::pair<const nir_variable*, std::vector<unsigned>>, nir_def*> registers_;
};

}  // namespace

bool nir_lower_locals_to_regs(nir_shader* shader, unsigned bool_bit_size) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    local_lowering lowering(impl, bool_bit_size);
    bool progress = false;
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) progress |= lowering.lower(instr);
    return progress;
  });
}

}  // namespace brelind
