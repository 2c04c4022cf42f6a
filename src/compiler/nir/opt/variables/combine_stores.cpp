/*
 * Gathers the stores of a block by the vector they write and replaces those of a group with a
 * single store. A group holds the latest value stored to each component and stays open until
 * something might read the vector, overlap it or order its memory; `flush` then has `merge` emit
 * the combined store at the last one of the group. The end of the block closes whatever is left,
 * so nothing is carried from one block to another.
 */
#include "compiler/nir/opt/variables/combine_stores.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/variables/variable_access.h"

namespace brelind {
namespace {

// Stores to one vector that nothing has looked at yet.
struct store_group {
  nir_deref_instr* vector;
  std::vector<nir_intrinsic_instr*> stores = {};
  // Indexed by component of the vector; an entry without a def has not been stored.
  std::array<nir_scalar, NIR_MAX_COMPONENTS> components = {};
  unsigned mask = 0;
};

class store_combiner {
 public:
  store_combiner(nir_function_impl& impl, nir_variable_mode modes) : impl_(impl), modes_(modes) {}

  bool run(nir_block& block) {
    for (nir_instr& instr : removable(block.instrs)) {
      if (const nir_variable_mode modes = nir_instr_synchronized_modes(instr, NIR_MEMORY_RELEASE))
        flush([&](const store_group& group) { return group.vector->mode_may_be(modes); });
      else if (auto* intrinsic = instr.as<nir_intrinsic_instr>(); intrinsic && !add(*intrinsic))
        flush_operands(*intrinsic);
    }
    flush([](const store_group&) { return true; });
    return progress_;
  }

 private:
  void flush_operands(const nir_intrinsic_instr& instr) {
    for (unsigned i = 0; i < instr.src.size(); i++)
      if (nir_deref_instr* deref = instr.deref(i))
        flush([&, reached = nir_reached_deref(instr, deref)](const store_group& group) {
          return bool(nir_compare_derefs(group.vector, reached) & nir_derefs_may_alias_bit);
        });
  }

  // Returns false for what it did not take, and run() then closes the groups that the instruction
  // may touch.
  bool add(nir_intrinsic_instr& store) {
    if (store.intrinsic != nir_intrinsic_store_deref || (store.access() & ACCESS_VOLATILE) ||
        !store.deref()->mode_may_be(modes_))
      return false;
    const nir_vector_access access(store.deref());
    if (!glsl_type_is_true_vector(access.deref->type)) return false;
    if (access.is_out_of_bounds()) {
      nir_instr_remove(&store);
      return progress_ = true;
    }

    // Stores that may or may not be to the same vector keep their order.
    auto is_same = [&](const store_group& group) {
      return bool(nir_compare_derefs(group.vector, access.deref) & nir_derefs_equal_bit);
    };
    flush([&](const store_group& group) { return nir_compare_derefs(group.vector, access.deref) && !is_same(group); });
    auto group = std::ranges::find_if(groups_, is_same);
    if (group == groups_.end()) group = groups_.insert(group, {access.deref});
    group->stores.push_back(&store);
    // The store's mask counts from the accessed component: a one-component store to v[2] shifts
    // 0b1 to 0b100.
    group->mask |= store.write_mask() << access.first;
    for (unsigned mask = store.write_mask(); mask;) {
      const unsigned component = pop_lowest_bit(mask);
      // A later store wins: xy = (a, b) and then y = c leaves (a, c).
      group->components[access.first + component] = {store.src[1].ssa, component};
    }
    return true;
  }

  void flush(function_ref<bool(const store_group&)> selected) {
    std::erase_if(groups_, [&](store_group& group) {
      const bool is_selected = selected(group);
      if (is_selected) merge(group);
      return is_selected;
    });
  }

  void merge(store_group& group) {
    nir_intrinsic_instr* last = group.stores.back();
    // A lone store stays if its own mask already fits the vector. One to v[2] has mask 0b1 but a
    // group mask of 0b100, and is rewritten as a store to the vector.
    if (group.stores.size() == 1 && group.mask == last->write_mask()) return;
    // The last store is the first point where the values of the whole group are available.
    nir_builder b(&impl_, nir_before_instr(last));
    const unsigned count = group.vector->type->vector_elements;
    // Gaps lie outside the mask, so the undefined filler is not written.
    for (unsigned i = 0; i < count; i++)
      if (!group.components[i].def) group.components[i] = {b.undef(1, last->src[1].ssa->bit_size), 0};
    b.store(group.vector, nir_build_vec(b, {group.components.data(), count}), group.mask, last->access());
    for (nir_intrinsic_instr* store : group.stores) nir_instr_remove(store);
    progress_ = true;
  }

  nir_function_impl& impl_;
  nir_variable_mode modes_;
  // No two may alias, since add() closes the groups that might overlap a new store without being
  // equal to it.
  std::vector<store_group> groups_;
  bool progress_ = false;
};

}  // namespace

bool nir_opt_combine_stores(nir_shader* shader, nir_variable_mode modes) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    bool progress = false;
    for (nir_block& block : impl.blocks()) progress |= store_combiner(impl, modes).run(block);
    return progress;
  });
}

}  // namespace brelind
