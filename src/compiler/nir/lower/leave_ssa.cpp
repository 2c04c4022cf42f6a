// Each phi is first isolated behind copies, so that its result and sources can always share a register. Copies whose
// two sides are never live together are then coalesced away, and the others become loads and stores.

#include "compiler/nir/lower/leave_ssa.h"

#include <deque>

#include "compiler/nir/analysis/divergence.h"
#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/liveness.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/block_registers.h"
#include "util/containers/hash_table.h"

namespace brelind {
namespace {

// Values that will share a register, in dominance order.
struct value_web {
  std::vector<nir_def*> members;
  bool divergent = false;
  nir_def* reg = nullptr;
};

bool defined_earlier(const nir_def* a, const nir_def* b) {
  return std::pair(a->block()->dom_pre_index, a->parent_instr->index) <
         std::pair(b->block()->dom_pre_index, b->parent_instr->index);
}

struct register_move {
  nir_def* dest;
  nir_def* src;
  bool src_is_reg;
};

class ssa_destruction {
  // Each test of two webs walks both, so joining every case of a long switch into its phi's web one at a time costs
  // the square of the cases: 10,000 took 31 s and 30,000 took 350 s without this limit, against 0.2 s and 0.5 s with
  // it.
  static constexpr size_t max_coalesced_web = 1024;

 public:
  ssa_destruction(nir_function_impl& impl, bool consider_divergence)
      : impl_(impl), b(&impl), consider_divergence_(consider_divergence) {}

  bool run() {
    for (nir_block& block : impl_.blocks()) isolate_phis(block);
    if (phis_.empty()) return false;
    nir_metadata_preserve(&impl_, nir_metadata_control_flow);
    nir_metadata_require(&impl_, nir_metadata_control_flow | nir_metadata_live_defs | nir_metadata_instr_index);

    webs_by_value_.resize(impl_.ssa_alloc);
    kept_apart_by_size_.resize(impl_.ssa_alloc);
    for (nir_phi_instr* phi : phis_)
      for (nir_phi_src& source : phi->srcs)
        if (!source.src.ssa->is_undef()) gather(web_of(&phi->def), web_of(source.src.ssa));
    for (value_web& web : webs_) std::ranges::sort(web.members, defined_earlier);
    for (nir_parallel_copy_instr& copy : impl_.each<nir_parallel_copy_instr>()) coalesce(copy);

    for (nir_phi_instr* phi : phis_) nir_instr_remove(phi);
    for (nir_parallel_copy_instr& copy : impl_.each<nir_parallel_copy_instr>()) sequentialize(copy);
    for (value_web& web : webs_)
      if (web.members.size() > 1 || web.reg) move_into_register(web);
    return true;
  }

 private:
  nir_parallel_copy_instr* new_copy(nir_cursor at) {
    nir_parallel_copy_instr* copy = nir_parallel_copy_instr_create(b.shader);
    nir_instr_insert(at, copy, &impl_);
    return copy;
  }

  nir_parallel_copy_entry* add_entry(nir_parallel_copy_instr* copy, const nir_def& like, bool divergent) {
    nir_parallel_copy_entry* entry = nir_parallel_copy_add_entry(copy);
    nir_def_init(copy, &entry->dest_def, like.num_components, like.bit_size, &impl_);
    entry->dest_def.divergent = consider_divergence_ && divergent;
    return entry;
  }

  void isolate_phis(nir_block& block) {
    if (block.phis().empty()) return;
    nir_parallel_copy_instr* results = new_copy(nir_after_phis(&block));
    for (nir_phi_instr& phi : block.phis()) {
      phis_.push_back(&phi);
      for (nir_phi_src& source : phi.srcs) {
        if (source.src.ssa->is_undef()) continue;
        nir_parallel_copy_instr*& at_end = end_copies_[source.pred];
        if (!at_end) at_end = new_copy(nir_after_block_before_jump(source.pred));
        nir_parallel_copy_entry* entry =
            add_entry(at_end, phi.def, consider_divergence_ && nir_src_divergent_at_use(&source.src));
        nir_instr_init_src(at_end, &entry->src, source.src.ssa);
        nir_src_rewrite(&source.src, &entry->dest_def);
      }
      nir_parallel_copy_entry* entry = add_entry(results, phi.def, phi.def.divergent);
      nir_def_rewrite_uses(&phi.def, &entry->dest_def);
      nir_instr_init_src(results, &entry->src, &phi.def);
    }
  }

  value_web& web_of(nir_def* value) {
    value_web*& web = webs_by_value_[value->index];
    if (!web) web = &webs_.emplace_back(value_web{{value}, consider_divergence_ && value->divergent});
    return *web;
  }

  // A phi's web takes in its sources whatever their number (a long switch's), the smaller web going into the larger
  // so that each value moves a logarithmic number of times; the members are put in order once all are in.
  void gather(value_web& x, value_web& y) {
    if (&x == &y) return;
    value_web &into = x.members.size() >= y.members.size() ? x : y, &from = &into == &x ? y : x;
    for (nir_def* value : from.members) webs_by_value_[value->index] = &into;
    into.members.insert(into.members.end(), from.members.begin(), from.members.end());
    into.divergent |= from.divergent;
    from.members = {};
  }

  static std::vector<nir_def*> merged(const value_web& x, const value_web& y) {
    std::vector<nir_def*> members(x.members.size() + y.members.size());
    std::ranges::merge(x.members, y.members, members.begin(), defined_earlier);
    return members;
  }

  void join(value_web& into, value_web& from) {
    if (&into == &from) return;
    for (nir_def* value : from.members) webs_by_value_[value->index] = &into;
    into.members = merged(into, from);
    into.divergent |= from.divergent;
    from.members = {};
  }

  // No two members of one web interfere, so each value need only be tested against its nearest dominator.
  bool interfere(const value_web& x, const value_web& y) {
    std::vector<nir_def*> dominators;
    for (nir_def* value : merged(x, y)) {
      while (!dominators.empty() && !nir_block_dominance_test(dominators.back()->block(), value->block()))
        dominators.pop_back();
      if (nir_def* above = dominators.empty() ? nullptr : dominators.back(); above && &web_of(above) != &web_of(value))
        if (above->parent_instr == value->parent_instr || nir_def_interference_test(above, value)) return true;
      dominators.push_back(value);
    }
    return false;
  }

  // Constants stay in SSA form: storing one costs no more than a copy. Webs too large to test cheaply are not joined:
  // their copies stay.
  void coalesce(nir_parallel_copy_instr& copy) {
    if (nir_block_unreachable_test(copy.block)) return;
    for (nir_parallel_copy_entry& entry : copy.entries) {
      if (entry.src.ssa->is_const()) continue;
      value_web &from = web_of(entry.src.ssa), &to = web_of(&entry.dest_def);
      if (&from == &to || from.divergent != to.divergent) continue;
      if (from.members.size() + to.members.size() > max_coalesced_web)
        kept_apart_by_size_[entry.src.ssa->index] = true;
      else if (!interfere(from, to))
        join(from, to);
    }
  }

  nir_def* register_of(value_web& web) {
    if (!web.reg) web.reg = nir_declare_register_for(b, web.members.front(), web.divergent);
    return web.reg;
  }

  // Every source goes through a register, its web's or, if not coalesced, one of its own, but for two that are stored
  // as they are: a constant, and a plain value that only the size limit kept out of the web, lest each case of a long
  // switch take a register.
  register_move move_for(nir_parallel_copy_entry& entry) {
    nir_def* src = entry.src.ssa;
    nir_def* dest = register_of(web_of(&entry.dest_def));
    const bool plain = !src->as<nir_phi_instr>() && !src->as<nir_parallel_copy_instr>();
    if (src->is_const() || (kept_apart_by_size_[src->index] && plain && web_of(src).members.size() == 1))
      return {dest, src, false};
    return {dest, register_of(web_of(src)), true};
  }

  // A register, or a value that a copy reads.
  struct copy_slot {
    nir_def* value;
    bool is_register;
  };

  static bool is_divergent(const copy_slot& slot) {
    return slot.is_register ? slot.value->as<nir_intrinsic_instr>()->divergent() : slot.value->divergent;
  }

  void emit(const copy_slot& from, const copy_slot& to) {
    nir_def* value = from.value;
    if (from.is_register) {
      value = b.load_reg(from.value);
      value->divergent = is_divergent(from);
    }
    b.store_reg(value, to.value);
  }

  // A register is written once nothing has yet to read its old value. What then remains is cycles, each opened by
  // copying one of its registers aside. `location` gives the slot that now holds a slot's first value, and `wanted` the
  // slot whose first value a destination is to receive; both are `no_slot` where there is none.
  void sequentialize(nir_parallel_copy_instr& copy) {
    constexpr int no_slot = -1;
    std::vector<register_move> moves;
    for (nir_parallel_copy_entry& entry : copy.entries)
      if (const register_move move = move_for(entry); move.dest != move.src) moves.push_back(move);

    std::vector<copy_slot> slots;
    hash_table<const nir_def*, int> slot_of_value;  // a register is never also read as a value
    std::vector<int> location, wanted, to_do, ready;
    const auto add_slot = [&](copy_slot slot) {
      slots.push_back(slot);
      location.push_back(no_slot);
      wanted.push_back(no_slot);
      return int(slots.size() - 1);
    };
    const auto slot_for = [&](copy_slot slot) {
      if (const int known = slot_of_value.search_data(slot.value, no_slot); known != no_slot) return known;
      return slot_of_value[slot.value] = add_slot(slot);
    };
    for (const register_move& move : moves) {
      const int source = slot_for({move.src, move.src_is_reg}), dest = slot_for({move.dest, true});
      location[source] = source;
      wanted[dest] = source;
      to_do.push_back(dest);
    }
    for (int slot = 0; slot < int(slots.size()); slot++)
      if (wanted[slot] != no_slot && location[slot] == no_slot) ready.push_back(slot);

    b.cursor = nir_before_instr(&copy);
    while (!to_do.empty()) {
      while (!ready.empty()) {
        const int dest = ready.back(), source = wanted[dest];
        ready.pop_back();
        emit(slots[location[source]], slots[dest]);
        wanted[dest] = no_slot;
        // The source's value now lives on in the destination too, unless the two differ in divergence.
        const bool same_kind = !consider_divergence_ || is_divergent(slots[source]) == is_divergent(slots[dest]);
        if (same_kind && wanted[source] != no_slot) {
          location[source] = dest;
          ready.push_back(source);
        }
      }
      const int dest = to_do.back();
      to_do.pop_back();
      if (wanted[dest] == no_slot) continue;
      const copy_slot& closing = slots[dest];
      const auto* declaration = closing.is_register ? closing.value->as<nir_intrinsic_instr>() : nullptr;
      nir_def* spare = declaration ? b.declare_register(declaration->reg_num_components(), declaration->reg_bit_size())
                                   : b.declare_register(closing.value->num_components, closing.value->bit_size);
      spare->as<nir_intrinsic_instr>()->set_divergent(!consider_divergence_ || is_divergent(closing));
      const int aside = add_slot({spare, true});
      emit(slots[dest], slots[aside]);
      location[dest] = aside;
      ready.push_back(dest);
    }
    nir_instr_remove(&copy);
    b.cursor = nir_after_impl(&impl_);
  }

  void move_into_register(value_web& web) {
    for (nir_def* value : web.members) {
      nir_value_uses_to_register_loads(b, value, register_of(web));
      if (!value->parent_instr->is_inserted()) continue;
      b.cursor = nir_after_instr(value->parent_instr);
      b.store_reg(value, web.reg);
    }
  }

  nir_function_impl& impl_;
  nir_builder b;
  const bool consider_divergence_;
  std::vector<nir_phi_instr*> phis_;
  hash_table<const nir_block*, nir_parallel_copy_instr*> end_copies_;
  std::deque<value_web> webs_;
  std::vector<value_web*> webs_by_value_;
  std::vector<bool> kept_apart_by_size_;  // by value index: sources that the size limit alone kept out of a web
};

}  // namespace

bool nir_leave_ssa(nir_shader* shader, bool consider_divergence) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow},
                          [&](nir_function_impl& impl) { return ssa_destruction(impl, consider_divergence).run(); });
}

}  // namespace brelind
