#include "compiler/nir/opt/variables/dead_write_vars.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/variables/variable_access.h"

namespace brelind {
namespace {

using deref_steps = std::span<nir_deref_instr* const>;

struct write {
  nir_intrinsic_instr* instr;
  nir_deref_path dest;
  unsigned mask;  // the components that have not been overwritten
};

// One step of a path, as far as comparing two paths of one variable goes (see nir_compare_deref_paths): a member, a
// constant index, an index computed by a definition, or every element.
struct step_key {
  enum class kind : uint8_t { member, constant, dynamic, wildcard };
  kind of;
  uint64_t value;  // the member, the index, or the address of the index's definition

  static step_key of_step(const nir_deref_instr& step) {
    if (step.deref_type == nir_deref_type_struct) return {kind::member, step.field_index};
    if (step.deref_type == nir_deref_type_array_wildcard) return {kind::wildcard, 0};
    const nir_def* index = step.array_index.ssa;
    if (index->is_const()) return {kind::constant, index->const_uint()};
    return {kind::dynamic, reinterpret_cast<uintptr_t>(index)};
  }
  // Members and constant indices meet only their equals; other indices may meet any element.
  bool is_exact() const { return of == kind::member || of == kind::constant; }
  friend bool operator==(const step_key&, const step_key&) = default;
};

struct step_hash {
  size_t operator()(const step_key& key) const {
    return std::hash<uint64_t>()(key.value) ^ (size_t(key.of) << (8 * sizeof(size_t) - 2));
  }
};

// The filed writes whose paths begin with one sequence of steps. A node that holds no write has children.
struct node {
  node* parent;               // null for a variable's
  step_key key;               // the step from the parent
  std::vector<write> writes;  // those whose paths end here
  // Those that go on with a member or a constant index, and those that go on with any other step, apart, so that an
  // access through a constant index meets the few writes through other indices without the many through constants.
  std::unordered_map<step_key, std::unique_ptr<node>, step_hash> exact, inexact;

  bool empty() const { return writes.empty() && exact.empty() && inexact.empty(); }
};

// Whether the writes to a variable can be filed by their steps: its paths are compared by their steps alone, and
// the paths of other variables never meet them (blocks of storage and shared memory may overlay each other).
bool is_filed(const nir_deref_path& path) {
  const nir_deref_instr* root = path.root();
  if (root->deref_type != nir_deref_type_var || (root->var->data.mode & (nir_var_mem_ssbo | nir_var_mem_shared)))
    return false;
  const deref_steps steps = path.after_root();
  return std::none_of(steps.begin(), steps.end(), [](const nir_deref_instr* step) {
    return step->deref_type == nir_deref_type_ptr_as_array || step->deref_type == nir_deref_type_cast;
  });
}

// The writes of one block that nothing can have read yet. Those through plain paths from a variable that nothing
// overlays are filed in a tree of their steps, so that an access meets only the writes that it may reach, and a block
// of many writes costs no more than their number; the others are compared with every access.
class unread_writes {
 public:
  bool run(nir_block& block) {
    for (nir_instr& instr : removable(block.instrs)) {
      if (const nir_variable_mode modes = nir_instr_synchronized_modes(instr, NIR_MEMORY_RELEASE))
        forget_modes(modes);
      else if (auto* intrinsic = instr.as<nir_intrinsic_instr>())
        visit(*intrinsic);
    }
    return progress_;
  }

 private:
  // Which filed writes an access looks for: those that may overlap it, those that it contains, or those to the same
  // place.
  enum class meeting { overlap, containment, equality };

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
    if (deref->mode_must_be(nir_var_read_only_modes)) return;
    const nir_deref_path path(deref);
    const auto read = [&](const write& pending) {
      return bool(nir_compare_deref_paths(path, pending.dest) & nir_derefs_may_alias_bit);
    };
    std::erase_if(others_, read);
    if (!is_filed(path)) return forget_filed_if(read);
    // Every write that the walk meets overlaps the read.
    for_each_met(path, meeting::overlap, [](node& met, bool whole) {
      met.writes.clear();
      if (whole) met.exact.clear(), met.inexact.clear();
    });
  }

  void add(nir_intrinsic_instr& instr, unsigned mask) {
    write latest = {&instr, nir_deref_path(instr.deref()), mask};
    const bool whole = mask == all_of(instr.deref());
    // A later write covers the components it writes of the same place, and all of a place that it contains.
    const auto covers = [&](write& pending) {
      const nir_deref_compare_result relation = nir_compare_deref_paths(latest.dest, pending.dest);
      if (relation & nir_derefs_equal_bit)
        pending.mask &= ~mask;
      else if ((relation & nir_derefs_a_contains_b_bit) && whole)
        pending.mask = 0;
      if (pending.mask) return false;
      remove(*pending.instr);
      return true;
    };
    std::erase_if(others_, covers);
    if (!is_filed(latest.dest)) {
      forget_filed_if(covers);
      others_.push_back(std::move(latest));
      return;
    }
    // The writes to the same place end where the latest does; those that it contains lie at or below there.
    if (whole) {
      for_each_met(latest.dest, meeting::containment, [&](node& met, bool at_end) {
        if (at_end) remove_all(met);
      });
    } else {
      for_each_met(latest.dest, meeting::equality, [&](node& met, bool at_end) {
        if (at_end) std::erase_if(met.writes, covers);
      });
    }
    file(std::move(latest));
  }

  // Calls `visit` (node, whether the path ends there) on each filed node of the path's variable that the path's steps
  // meet, at each depth up to the path's own, and then drops the nodes left empty.
  template <class Visit>
  void for_each_met(const nir_deref_path& path, meeting how, Visit visit) {
    const auto root = filed_.find(path.root()->var);
    if (root == filed_.end()) return;
    const deref_steps steps = path.after_root();
    std::vector<std::vector<node*>> levels = {{root->second.get()}};
    for (const nir_deref_instr* step : steps) {
      const step_key key = step_key::of_step(*step);
      std::vector<node*> next;
      for (node* at : levels.back()) {
        // A shorter write overlaps the path, but the path cannot contain it.
        if (how == meeting::overlap && !at->writes.empty()) visit(*at, false);
        add_met(*at, key, how, next);
      }
      if (next.empty()) break;
      levels.push_back(std::move(next));
    }
    if (levels.size() == steps.size() + 1)
      for (node* at : levels.back()) visit(*at, true);
    // Deepest first, so that a node is dropped only once the children that were met have gone.
    for (size_t depth = levels.size() - 1; depth > 0; --depth)
      for (node* at : levels[depth])
        if (at->empty()) {
          const step_key key = at->key;  // not a reference into the node that goes
          (key.is_exact() ? at->parent->exact : at->parent->inexact).erase(key);
        }
    if (root->second->empty()) filed_.erase(root);
  }

  // The children of `at` that a step of `key` meets.
  static void add_met(node& at, const step_key& key, meeting how, std::vector<node*>& met) {
    const auto add_child = [&](auto& children, const step_key& k) {
      if (const auto child = children.find(k); child != children.end()) met.push_back(child->second.get());
    };
    const auto add_all = [&](auto& children) {
      for (auto& [k, child] : children) met.push_back(child.get());
    };
    const bool any_element = key.of == step_key::kind::wildcard
                                 ? how != meeting::equality
                                 : how == meeting::overlap && key.of == step_key::kind::dynamic;
    if (any_element) {
      add_all(at.exact);
      add_all(at.inexact);
      return;
    }
    add_child(key.is_exact() ? at.exact : at.inexact, key);
    if (how == meeting::overlap && key.of == step_key::kind::constant) add_all(at.inexact);
  }

  static void drop_empty_children(node& at) {
    for (auto* children : {&at.exact, &at.inexact})
      std::erase_if(*children, [](const auto& child) { return child.second->empty(); });
  }

  void file(write latest) {
    std::unique_ptr<node>& root = filed_[latest.dest.root()->var];
    if (!root) root = std::make_unique<node>(nullptr);
    node* at = root.get();
    for (const nir_deref_instr* step : latest.dest.after_root()) {
      const step_key key = step_key::of_step(*step);
      std::unique_ptr<node>& child = (key.is_exact() ? at->exact : at->inexact)[key];
      if (!child) child = std::make_unique<node>(at, key);
      at = child.get();
    }
    at->writes.push_back(std::move(latest));
  }

  // Removes every write at or below `at`.
  void remove_all(node& at) {
    for (write& pending : at.writes) remove(*pending.instr);
    at.writes.clear();
    for (auto* children : {&at.exact, &at.inexact}) {
      for (auto& [key, child] : *children) remove_all(*child);
      children->clear();
    }
  }

  // Drops the filed writes for which `drop` holds, as when an access that is not filed meets them.
  template <class Drop>
  void forget_filed_if(Drop drop) {
    const auto walk = [&](const auto& self, node& at) -> void {
      std::erase_if(at.writes, drop);
      for (auto* children : {&at.exact, &at.inexact})
        for (auto& [key, child] : *children) self(self, *child);
      drop_empty_children(at);
    };
    std::erase_if(filed_, [&](auto& root) {
      walk(walk, *root.second);
      return root.second->empty();
    });
  }

  void forget_modes(nir_variable_mode modes) {
    std::erase_if(others_, [&](const write& pending) { return pending.dest.leaf()->mode_may_be(modes); });
    std::erase_if(filed_, [&](const auto& root) { return bool(root.first->data.mode & modes); });
  }

  void remove(nir_instr& instr) {
    nir_instr_remove(&instr);
    progress_ = true;
  }

  std::unordered_map<const nir_variable*, std::unique_ptr<node>> filed_;
  std::vector<write> others_;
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
