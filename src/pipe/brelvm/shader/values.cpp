/*
 * Keeps the components of each NIR value and decides which of them need variables. Planning runs
 * once in the constructor and makes the variables for phis and for values read beyond their own
 * list. During translation, set records a value and copies it to those variables, and get picks
 * the direct components or a variable by the same tests that planning used. Phis are stored by
 * leave_block at the end of a predecessor and loaded by enter_block.
 */
#include "pipe/brelvm/shader/values.h"

#include "compiler/nir/analysis/divergence.h"
#include "pipe/brelvm/arith/compare.h"

namespace brelind {
namespace {

// Looks outward through the loops that end before the use. A counter may be the same in all
// running lanes, yet if lane 0 breaks at 2 and lane 1 at 5, a use behind the loop must see 2 and
// 5.
bool needs_value_per_lane(const nir_src& use) {
  const nir_block& where = *nir_src_use_block(&use);
  for (const nir_loop* loop = use.ssa->block()->enclosing_loop(); loop && loop->last_body_block()->index < where.index;
       loop = loop->enclosing_loop())
    if (loop->has_divergent_break) return nir_src_divergent_at_use(&use);
  return false;
}

}  // namespace

// Booleans are kept as 32-bit lane masks and turned back into jit_bool on load.
brelvm_nir_variable::brelvm_nir_variable(jit_module_state& state, unsigned bit_size, unsigned length)
    : variable_(state.zero(jit_uint(bit_size == 1 ? 32 : bit_size).lanes(length))), is_bool_(bit_size == 1) {}

jit_value brelvm_nir_variable::load() const { return is_bool_ ? variable_.load().to_bool() : variable_.load(); }

void brelvm_nir_variable::store(const jit_value& value, const jit_value& mask) const {
  const jit_value bits = is_bool_ ? value.to_mask() : value;
  // A variable of length 1 belongs to all lanes, so it takes lane 0 and ignores the mask.
  if (variable_.type().length == 1) return variable_.store(bits.lane(0));
  // Storing 5 over 1,1,1,1 with the mask 1,0,1,0 gives 5,1,5,1.
  variable_.store(mask.exists() ? brelvm_vec_select(mask, bits, variable_.load()) : bits);
}

brelvm_nir_values::brelvm_nir_values(jit_module_state& state, const nir_function_impl& impl,
                                     const brelvm_exec_mask& exec)
    : state_(state), exec_(exec), length_(exec.value().length()), entries_(impl.ssa_alloc) {
  plan(impl.body);
}

void brelvm_nir_values::plan(const nir_cf_node_list& list) {
  for (const nir_cf_node& node : list) {
    if (const auto* branch = node.as<nir_if>()) {
      plan(branch->then_list);
      plan(branch->else_list);
    } else if (const auto* loop = node.as<nir_loop>()) {
      plan(loop->body);
    } else {
      for (const nir_instr& instr : node.to<nir_block>().instrs)
        if (const nir_def* def = nir_instr_def(&instr)) plan(*def, nir_last_block(list)->index);
    }
  }
}

void brelvm_nir_values::plan(const nir_def& def, unsigned last_block) {
  entry& value = entries_[def.index];
  // Constants and undefs get the highest index, so no use ever counts as escaping and they need no
  // variable.
  value.last_block = def.is_const() || def.is_undef() ? UINT32_MAX : last_block;
  if (def.as<nir_phi_instr>()) value.phi = make_variables(def, def.divergent);
  for (const nir_src& use : def.uses) {
    if (!escapes(use)) continue;
    const bool per_lane = needs_value_per_lane(use);
    variables& kept = per_lane ? value.per_lane : value.latest;
    // Several escaping uses share one set of variables. A per-lane set is a full vector even if
    // the value itself is a scalar.
    if (kept.empty()) kept = make_variables(def, per_lane || def.divergent);
  }
}

brelvm_nir_values::variables brelvm_nir_values::make_variables(const nir_def& def, bool divergent) const {
  variables made;
  while (made.size() < def.num_components) made.emplace_back(state_, def.bit_size, divergent ? length_ : 1);
  return made;
}

bool brelvm_nir_values::escapes(const nir_src& use) const {
  // Blocks are numbered in order, so a value from a list that ends in block 4 is read directly in
  // a nested block 3, but through a variable in block 5.
  return nir_src_use_block(&use)->index > entries_[use.ssa->index].last_block;
}

jit_value brelvm_nir_values::get(const nir_src& src, unsigned component) const {
  const entry& value = entries_[src.ssa->index];
  if (!escapes(src)) return value.components[component];
  return (needs_value_per_lane(src) ? value.per_lane : value.latest)[component].load();
}

brelvm_components brelvm_nir_values::get_all(const nir_src& src) const {
  brelvm_components components(src.ssa->num_components);
  for (unsigned c = 0; c < components.size(); ++c) components[c] = get(src, c);
  return components;
}

void brelvm_nir_values::set(const nir_def& def, brelvm_components components) {
  entry& value = entries_[def.index];
  components.resize(def.num_components);
  for (unsigned c = 0; c < components.size(); ++c) {
    jit_value& component = components[c];
    if (!component.exists()) component = state_.zero(jit_uint(def.bit_size));
    if (!def.divergent) component = component.lane(0);
    if (!value.latest.empty()) value.latest[c].store(component);
    // The mask makes lanes that have left the loop keep the value of their last iteration.
    if (!value.per_lane.empty()) value.per_lane[c].store(component, exec_.value());
  }
  value.components = std::move(components);
}

void brelvm_nir_values::clear_phis(const nir_block& block) const {
  for (const nir_phi_instr& phi : block.phis())
    for (const brelvm_nir_variable& variable : entries_[phi.def.index].phi) variable.clear();
}

void brelvm_nir_values::leave_block(const nir_block& from, bool masked) const {
  for (const nir_block* successor : from.successors) {
    if (!successor || successor->phis().empty()) continue;
    const jit_value mask = masked ? exec_.value() : jit_value();
    // Sources defined in the loop are read from their recorded components, not from the phi
    // variables, so two phis that swap 1 and 2 get 2 and 1 in either order. An undef source stores
    // nothing, and the variable keeps what it holds.
    for (const nir_phi_instr& phi : successor->phis())
      if (const nir_phi_src* source = phi.src_from(&from); source && !source->src.ssa->is_undef())
        for (unsigned c = 0; c < phi.def.num_components; ++c)
          entries_[phi.def.index].phi[c].store(get(source->src, c), mask);
  }
}

void brelvm_nir_values::enter_block(const nir_block& block) {
  for (const nir_phi_instr& phi : block.phis()) {
    brelvm_components components;
    // Passing the loaded phi through set also fills its variables for later uses outside the list.
    for (const brelvm_nir_variable& variable : entries_[phi.def.index].phi) components.push_back(variable.load());
    set(phi.def, std::move(components));
  }
}

}  // namespace brelind
