#include "compiler/nir/opt/variables/dead_write_vars.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/variables/variable_access.h"

namespace brelind {
namespace {

// The writes of one block that nothing can have read yet.
class unread_writes {
 public:
  bool run(nir_block& block) {
    for (nir_instr& instr : removable(block.instrs)) {
      if (const nir_variable_mode modes = nir_instr_synchronized_modes(instr, NIR_MEMORY_RELEASE))
        std::erase_if(writes_, [&](const write& pending) { return pending.dest.leaf()->mode_may_be(modes); });
      else if (auto* intrinsic = instr.as<nir_intrinsic_instr>())
        visit(*intrinsic);
    }
    return progress_;
  }

 private:
  struct write {
    nir_intrinsic_instr* instr;
    nir_deref_path dest;
    unsigned mask;  // the components that have not been overwritten
  };

  // An aggregate counts as one component.
  static unsigned all_of(const nir_deref_instr* deref) {
    return glsl_type_is_true_vector(deref->type) ? nir_all_components(deref->type->vector_elements) : 1;
  }

  void visit(nir_intrinsic_instr& instr) {
    if (instr.intrinsic == nir_intrinsic_store_deref && !(instr.access() & ACCESS_VOLATILE)) {
      add(instr, instr.write_mask());
    } else if (instr.intrinsic == nir_intrinsic_copy_deref && !(instr.dst_access() & ACCESS_VOLATILE)) {
      if (nir_compare_derefs(instr.deref(0), instr.deref(1)) & nir_derefs_equal_bit) return remove(instr);
      note_read(instr.deref(1));
      add(instr, all_of(instr.deref()));
    } else {
      for (unsigned i = 0; i < instr.src.size(); i++)
        if (nir_deref_instr* deref = instr.deref(i)) note_read(nir_reached_deref(instr, deref));
    }
  }

  void note_read(nir_deref_instr* deref) {
    if (writes_.empty() || deref->mode_must_be(nir_var_read_only_modes)) return;
    const nir_deref_path path(deref);
    std::erase_if(writes_, [&](const write& pending) {
      return bool(nir_compare_deref_paths(path, pending.dest) & nir_derefs_may_alias_bit);
    });
  }

  void add(nir_intrinsic_instr& instr, unsigned mask) {
    write latest = {&instr, nir_deref_path(instr.deref()), mask};
    for (write& pending : writes_) {
      const nir_deref_compare_result relation = nir_compare_deref_paths(latest.dest, pending.dest);
      if (relation & nir_derefs_equal_bit)
        pending.mask &= ~mask;
      else if ((relation & nir_derefs_a_contains_b_bit) && mask == all_of(instr.deref()))
        pending.mask = 0;
      if (!pending.mask) remove(*pending.instr);
    }
    std::erase_if(writes_, [](const write& pending) { return !pending.mask; });
    writes_.push_back(std::move(latest));
  }

  void remove(nir_instr& instr) {
    nir_instr_remove(&instr);
    progress_ = true;
  }

  std::vector<write> writes_;
  bool progress_ = false;
};

}  // namespace

bool nir_opt_dead_write_vars(nir_shader* shader) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [](nir_function_impl& impl) {
    bool progress = false;
    for (nir_block& block : impl.blocks()) progress |= unread_writes().run(block);
    return progress;
  });
}

}  // namespace brelind
