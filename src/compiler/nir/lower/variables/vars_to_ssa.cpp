/*
 * Builds a tree of the access paths into each local variable, chooses the directly reached leaves
 * that nothing else can alias, and replaces their loads and stores by SSA values joined with phis.
 * The order in run matters: aggregate copies are split before uses are registered, and copies
 * touching a chosen leaf become loads and stores before the storing blocks are collected, so that
 * those new stores count too. The final walk records each stored value for its block and answers
 * each load with the value current there.
 */
#include "compiler/nir/lower/variables/vars_to_ssa.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/phi_builder.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/variables/copies.h"

namespace brelind {

namespace {

// A part of a variable, in the tree of the paths by which the body reaches it. Vectors are leaves.
struct deref_node {
  const glsl_type* type = nullptr;
  deref_node* parent = nullptr;
  unsigned position = 0;         // among the parent's children
  bool is_direct = true;         // reached by members and constant indices alone
  bool is_listed = false;        // in the list of direct leaves
  bool has_complex_use = false;  // on a root: the variable's address escapes
  bool lower_to_ssa = false;
  std::vector<deref_node*> children;  // grown on demand
  // All wildcard accesses below a node share this child, just as all run-time indices share
  // `indirect`, whatever their index values are.
  deref_node* wildcard = nullptr;
  deref_node* indirect = nullptr;
  // A copy is entered at the node of each of its sides, so it can be in two lists.
  std::vector<nir_intrinsic_instr*> copies;
  std::vector<unsigned> store_blocks;
  // Set only for leaves that are being lowered.
  nir_phi_builder_value* value = nullptr;

  deref_node* child(unsigned index) const { return index < children.size() ? children[index] : nullptr; }
};

using node_path = std::span<const unsigned>;

// Whether a run-time index can reach the leaf at the end of the path.
bool may_alias(const deref_node* node, node_path path) {
  if (!node || path.empty()) return false;
  // An indirect child blocks everything beneath its parent, so a[i].x also keeps a[2].y in memory.
  // The wildcard branch is searched too, because a[*].b[i] overlaps a[2].b[1].
  return node->indirect || may_alias(node->child(path[0]), path.subspan(1)) ||
         may_alias(node->wildcard, path.subspan(1));
}

// Such a deref has no node of its own. It resolves to the node of the whole vector, and the index
// is applied to the SSA value.
bool is_component_access(const nir_deref_instr& deref) {
  return deref.has_index() && glsl_type_is_vector_or_scalar(deref.parent_deref()->type);
}

class vars_to_ssa {
 public:
  explicit vars_to_ssa(nir_function_impl& impl) : impl_(impl), b_(&impl) {}

  bool run() {
    bool progress = split_aggregate_copies();
    progress |= register_uses();
    // Splitting copies or dropping accesses may already have changed the function, so progress is
    // reported even when no leaf qualifies.
    if (!choose_leaves()) return progress;

    // The block count and block indices used from here on rest on this.
    nir_metadata_require(&impl_, nir_metadata_control_flow);
    register_stores();
    nir_phi_builder phis(&impl_);
    dynamic_bitset defining_blocks(impl_.num_blocks);
    for (deref_node* leaf : direct_leaves_) {
      if (!leaf->lower_to_ssa) continue;
      defining_blocks.reset();
      for (unsigned block : leaf->store_blocks) defining_blocks.set(block);
      leaf->value = phis.add_value(leaf->type->vector_elements, nir_value_bit_size(leaf->type), defining_blocks);
    }
    for (nir_intrinsic_instr& instr : impl_.each<nir_intrinsic_instr>()) rename(instr);
    // A phi in a loop header needs the value at the end of the loop body, which is known only once
    // the whole walk is done.
    phis.finish();
    return true;
  }

 private:
  deref_node* get_or_create(deref_node*& slot, const glsl_type* type, deref_node* parent, bool is_direct) {
    if (!slot) slot = &nodes_.emplace_back(deref_node{.type = type, .parent = parent, .is_direct = is_direct});
    return slot;
  }

  deref_node* child_at(deref_node* parent, unsigned position, const glsl_type* type) {
    if (position >= parent->children.size()) parent->children.resize(position + 1);
    // Directness is inherited, so nothing below a wildcard or an indirect node counts as direct
    // again.
    deref_node* node = get_or_create(parent->children[position], type, parent, parent->is_direct);
    node->position = position;
    return node;
  }

  // Null for what is not a local; `&out_of_bounds_` past a constant index that is out of range.
  deref_node* node_for(const nir_deref_instr* deref) {
    if (!deref || deref->modes != nir_var_function_temp || deref->deref_type == nir_deref_type_cast) return nullptr;
    if (deref->deref_type == nir_deref_type_var) return get_or_create(roots_[deref->var], deref->type, nullptr, true);

    deref_node* parent = node_for(deref->parent_deref());
    // Indexing into a vector stops at the vector, so v[i] with a run-time i creates no indirect
    // child and does not prevent lowering. The sentinel is tested before its type is read, which
    // is null.
    if (!parent || parent == &out_of_bounds_ || glsl_type_is_vector_or_scalar(parent->type)) return parent;
    if (deref->deref_type == nir_deref_type_struct) return child_at(parent, deref->field_index, deref->type);
    if (!deref->has_index()) return get_or_create(parent->wildcard, deref->type, parent, false);

    const nir_def* index = deref->array_index.ssa;
    if (!index->is_const()) return get_or_create(parent->indirect, deref->type, parent, false);
    // In an array of length 4, index 3 is the last to get a node and index 4 yields the sentinel.
    if (index->const_uint() >= glsl_type_length_of(parent->type)) return &out_of_bounds_;
    return child_at(parent, index->const_uint(), deref->type);
  }

  // The tree links a copy only to the node that it names, so it has to name leaves.
  bool split_aggregate_copies() {
    bool progress = false;
    for (nir_intrinsic_instr& instr : impl_.each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_copy_deref &&
          ((instr.deref(0)->modes | instr.deref(1)->modes) & nir_var_function_temp))
        progress |= nir_split_copy_deref_instr(b_, &instr);
    return progress;
  }

  deref_node* register_operand(const nir_deref_instr* deref) {
    deref_node* node = node_for(deref);
    // The exchange comes last in the chain, so only a direct leaf is marked, and it enters the
    // list once however often it is used.
    if (node && node != &out_of_bounds_ && node->is_direct && glsl_type_is_vector_or_scalar(node->type) &&
        !std::exchange(node->is_listed, true))
      direct_leaves_.push_back(node);
    return node;
  }

  // A load that is out of bounds yields an undefined value, and a store simply disappears.
  void drop_access(nir_intrinsic_instr& access) {
    b_.cursor = nir_before_instr(&access);
    if (access.info().has_dest) nir_def_rewrite_uses(&access.def, b_.undef(access.num_components, access.def.bit_size));
    nir_instr_remove(&access);
  }

  static bool is_load_or_store(const nir_intrinsic_instr& instr) {
    return instr.intrinsic == nir_intrinsic_load_deref || instr.intrinsic == nir_intrinsic_store_deref;
  }

  // Returns whether it dropped an access that is out of bounds.
  bool register_uses() {
    bool progress = false;
    for (nir_instr& instr : impl_.each()) {
      if (auto* deref = instr.as<nir_deref_instr>()) {
        if (deref->deref_type != nir_deref_type_var) continue;
        if (deref_node* root = node_for(deref)) root->has_complex_use |= nir_deref_instr_has_complex_use(deref);
      } else if (nir_intrinsic_instr* copy = instr.as(nir_intrinsic_copy_deref)) {
        for (unsigned side : {0u, 1u})
          if (deref_node* node = register_operand(copy->deref(side))) node->copies.push_back(copy);
      } else if (auto* access = instr.as<nir_intrinsic_instr>(); access && is_load_or_store(*access)) {
        if (register_operand(access->deref()) != &out_of_bounds_) continue;
        drop_access(*access);
        progress = true;
      }
    }
    return progress;
  }

  // Of the leaf at the end of the path, and of the wildcard leaves that overlap it.
  void lower_copies(deref_node* node, node_path path) {
    if (!node) return;
    if (!path.empty()) {
      lower_copies(node->child(path[0]), path.subspan(1));
      return lower_copies(node->wildcard, path.subspan(1));
    }
    // Emptying the list means that a second leaf reaching the same wildcard node finds nothing
    // left to do. A copy may still have been removed through its other side, hence the check that
    // it is inserted.
    for (nir_intrinsic_instr* copy : std::exchange(node->copies, {})) {
      if (!copy->is_inserted()) continue;
      nir_lower_copy_deref_instr(b_, copy);
      nir_instr_remove(copy);
    }
  }

  bool choose_leaves() {
    bool any = false;
    std::vector<unsigned> path;
    for (deref_node* leaf : direct_leaves_) {
      path.clear();
      deref_node* root = leaf;
      // Climbing from the leaf collects positions innermost first. For member 1 of element 2 it
      // gathers 1, 2, which the reversal turns into 2, 1.
      for (; root->parent; root = root->parent) path.push_back(root->position);
      std::reverse(path.begin(), path.end());
      // An escaping address rules out every leaf of the variable, whereas a possible alias rules
      // out only the leaves it can reach.
      if (root->has_complex_use || may_alias(root, path)) continue;
      any = leaf->lower_to_ssa = true;
      lower_copies(root, path);
    }
    return any;
  }

  void register_stores() {
    for (nir_intrinsic_instr& instr : impl_.each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_store_deref)
        if (deref_node* node = node_for(instr.deref()); node && node->lower_to_ssa)
          node->store_blocks.push_back(instr.block->index);
  }

  // A store to part of a vector has to start from the value current before it. A mask of 0b0101 on
  // a vec4 takes x and z from the store and keeps the old y and w.
  nir_def* stored_value(const nir_intrinsic_instr& store, nir_phi_builder_value& variable) {
    nir_def* value = store.src[1].ssa;
    if (is_component_access(*store.deref()))
      return b_.vector_insert(variable.get_block_def(store.block), value, store.deref()->array_index.ssa);
    if (store.write_mask() == nir_all_components(value->num_components)) return value;
    return nir_merge_components(b_, variable.get_block_def(store.block), value, store.write_mask());
  }

  void rename(nir_intrinsic_instr& instr) {
    if (!is_load_or_store(instr)) return;
    const nir_deref_instr* deref = instr.deref();
    const deref_node* node = node_for(deref);
    // Lowering a copy can create such accesses after register_uses has finished, so they are
    // handled here as well.
    if (node == &out_of_bounds_) return drop_access(instr);
    if (!node || !node->lower_to_ssa) return;

    b_.cursor = nir_before_instr(&instr);
    if (instr.intrinsic == nir_intrinsic_store_deref) {
      // stored_value reads the previous definition before set_block_def replaces it, so later
      // accesses in this block see the merged vector.
      node->value->set_block_def(instr.block, stored_value(instr, *node->value));
      return nir_instr_remove(&instr);
    }
    nir_def* value = node->value->get_block_def(instr.block);
    nir_def_replace(&instr.def, is_component_access(*deref) ? b_.vector_extract(value, deref->array_index.ssa) : value);
  }

  nir_function_impl& impl_;
  nir_builder b_;
  // A deque, because parents, children and roots hold pointers to nodes and appending must not
  // move them.
  std::deque<deref_node> nodes_;
  // Recognised by its address alone; it belongs to no tree and is never lowered.
  deref_node out_of_bounds_;
  hash_table<const nir_variable*, deref_node*> roots_;
  std::vector<deref_node*> direct_leaves_;  // in order of first use
};

}  // namespace

bool nir_lower_vars_to_ssa_impl(nir_function_impl* impl) {
  return !impl->locals.empty() && nir_progress(vars_to_ssa(*impl).run(), impl, nir_metadata_control_flow);
}

bool nir_lower_vars_to_ssa(nir_shader* shader) {
  bool progress = false;
  for (nir_function_impl& impl : shader->impls()) progress |= nir_lower_vars_to_ssa_impl(&impl);
  return progress;
}

}  // namespace brelind
