// Single-component IO accesses merged back into vector accesses. Creation splits IO into components so that the
// optimisation loop sees each one; SPIR-V interface variables are better read and written whole.
#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "compiler/nir/analysis/instr_equality.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/pass.h"
#include "drivers/zarn/shader/passes.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned slot_components = 4;

// The two kinds merge towards opposite ends: loads at the earliest of them, before any use, and
// stores at a point where all their values exist.
enum class direction { load, store };

std::optional<direction> direction_of(nir_intrinsic_op op) {
  const std::optional<zarn_io_access> access = zarn_io_access_of(op);
  if (!access) return std::nullopt;
  return *access == zarn_io_access::output_store ? direction::store : direction::load;
}

bool reads_output(nir_intrinsic_op op) { return zarn_io_access_of(op) == zarn_io_access::output_load; }

// A capture of zero components counts as none, so an access that merely has the index is still
// free to merge.
bool has_xfb(const nir_intrinsic_instr& intr) {
  const auto captures = [](nir_io_xfb xfb) { return xfb.out[0].num_components || xfb.out[1].num_components; };
  return (intr.has_io_xfb() && captures(intr.io_xfb())) || (intr.has_io_xfb2() && captures(intr.io_xfb2()));
}

// Bits are relative to the slot, not to the access: a scalar store with write mask 0b1 at
// component 2 gives 0b100. A load gives one bit, which suits only single-component loads.
unsigned component_mask(const nir_intrinsic_instr& intr, direction dir) {
  return dir == direction::load ? 1u << intr.component() : intr.write_mask() << intr.component();
}

nir_alu_type value_type(const nir_intrinsic_instr& intr, direction dir) {
  return dir == direction::load ? intr.dest_type() : intr.src_type();
}

// Source 0 of a store is the value, which is expected to differ; the remaining sources say where
// the access goes and have to match. Both must be the same intrinsic, since only the source count
// of `a` is checked.
bool same_sources(const nir_intrinsic_instr& a, const nir_intrinsic_instr& b, direction dir) {
  for (unsigned i = dir == direction::store ? 1 : 0; i < a.src.size(); i++)
    if (!nir_srcs_equal(a.src[i], b.src[i])) return false;
  return true;
}

// An instruction past which accesses of the candidate's kind may not move: the next vertex, and for outputs any
// access that reads what a merged store writes or writes what a merged load reads.
bool ends_scan(const nir_intrinsic_instr& intr, const nir_intrinsic_instr& candidate, direction dir) {
  if (intr.intrinsic == nir_intrinsic_emit_vertex || intr.intrinsic == nir_intrinsic_barrier) return true;
  // Accesses of the same direction do not end the scan, and neither do stores when the candidate
  // loads an input.
  const std::optional<direction> other = direction_of(intr.intrinsic);
  if (!other || *other == dir) return false;
  return dir == direction::store ? reads_output(intr.intrinsic) : reads_output(candidate.intrinsic);
}

// Scalar accesses to one slot that can become one vector access, gathered from the candidate
// onwards within its block.
struct io_group {
  nir_intrinsic_instr& candidate;
  direction dir;
  unsigned mask = 0;
  // Indexed by component within the slot; an entry is null where nothing was collected.
  std::array<nir_intrinsic_instr*, slot_components> by_component{};

  void add(nir_intrinsic_instr& intr) {
    mask |= component_mask(intr, dir);
    by_component[intr.component()] = &intr;
  }

  // Accesses already merged are still in the block until the pass ends, so the set has to rule
  // them out. Survivors of earlier merges are ruled out by being wider than one component.
  bool joins(const nir_intrinsic_instr& intr, const std::set<nir_instr*>& merged) const {
    if (intr.intrinsic != candidate.intrinsic || merged.contains(const_cast<nir_intrinsic_instr*>(&intr))) return false;
    if (intr.io_semantics().location != candidate.io_semantics().location ||
        intr.io_semantics().num_slots != candidate.io_semantics().num_slots ||
        value_type(intr, dir) != value_type(candidate, dir))
      return false;
    const unsigned components = dir == direction::load ? intr.def.num_components : intr.src[0].ssa->num_components;
    return components == 1 && !(mask & component_mask(intr, dir)) && same_sources(intr, candidate, dir);
  }

  // A later store to a component of the group replaces its value, so the merged store may not move past it.
  bool overwritten_by(const nir_intrinsic_instr& intr) const {
    return dir == direction::store && intr.intrinsic == candidate.intrinsic &&
           intr.io_semantics().location == candidate.io_semantics().location && (mask & component_mask(intr, dir)) &&
           same_sources(intr, candidate, dir);
  }

  // False when an access that would join carries transform-feedback information.
  bool collect(const std::set<nir_instr*>& merged) {
    add(candidate);
    for (nir_instr* instr = candidate.next(); instr; instr = instr->next()) {
      auto* intr = instr->as<nir_intrinsic_instr>();
      if (!intr) continue;
      // The overwrite test has to come before `joins`, which would merely skip a repeated
      // component. With x = a, y = b, x = c, z = d, going on to z could put the merged store after
      // x = c and bring a back.
      if (ends_scan(*intr, candidate, dir) || overwritten_by(*intr)) break;
      if (!joins(*intr, merged)) continue;
      // Gives up the whole group, not just this access; the candidate stays scalar.
      if (has_xfb(*intr)) return false;
      add(*intr);
    }
    return std::popcount(mask) > 1;
  }

  void merge_loads(nir_builder& b, std::span<nir_intrinsic_instr* const> run, unsigned first,
                   std::set<nir_instr*>& merged) {
    // The lowest index is the first load in program order, so its def dominates the uses of all
    // the others.
    nir_intrinsic_instr* survivor = *std::ranges::min_element(run, {}, [](auto* i) { return i->def.index; });
    survivor->set_component(first);
    survivor->num_components = uint8_t(run.size());
    survivor->def.num_components = uint8_t(run.size());
    b.cursor = nir_after_instr(survivor);
    for (unsigned i = 0; i < run.size(); i++) {
      nir_def* value = b.channel(&survivor->def, i);
      if (run[i] == survivor) {
        // The extraction itself reads the survivor, as do those emitted before it. Rewriting only
        // the uses after it keeps them on the vector, where a full rewrite would make the
        // extraction read its own result.
        nir_def_rewrite_uses_after(&survivor->def, value, value->parent_instr);
      } else {
        nir_def_rewrite_uses(&run[i]->def, value);
        merged.insert(run[i]);
      }
    }
  }

  void merge_stores(nir_builder& b, std::span<nir_intrinsic_instr* const> run, unsigned first,
                    std::set<nir_instr*>& merged) {
    // Stores define no value to be numbered, so their sources are compared. Every other value in
    // the run is defined no later than the one with the highest index, and so is available at that
    // store.
    nir_intrinsic_instr* survivor = *std::ranges::max_element(run, {}, [](auto* i) { return i->src[0].ssa->index; });
    b.cursor = nir_before_instr(survivor);
    std::array<nir_def*, slot_components> values{};
    for (unsigned i = 0; i < run.size(); i++) values[i] = b.channel(run[i]->src[0].ssa, 0);
    nir_src_rewrite(&survivor->src[0], b.vec({values.data(), run.size()}));
    survivor->set_component(first);
    survivor->num_components = uint8_t(run.size());
    // The mask counts from the new first component: a run at components 1 and 2 has component 1
    // and mask 0b11.
    survivor->set_write_mask(nir_all_components(unsigned(run.size())));
    for (nir_intrinsic_instr* store : run)
      if (store != survivor) merged.insert(store);
  }

  bool merge(nir_builder& b, std::set<nir_instr*>& merged) {
    // Earlier merges inserted instructions, and choosing the survivor depends on indices that
    // follow program order.
    nir_impl_index_ssa_defs(b.impl);
    const unsigned lowest = unsigned(std::countr_zero(mask));
    const unsigned end = std::min(lowest + unsigned(std::popcount(mask)), slot_components);
    bool progress = false;
    for (unsigned start = lowest; start < end;) {
      unsigned stop = start;
      while (stop < end && mask & (1u << stop)) stop++;
      // A vector access covers adjacent components, so a gap ends a run. With mask 0b1011,
      // components 0 and 1 merge and component 3 stays scalar.
      if (stop - start >= 2) {
        const std::span run(by_component.data() + start, stop - start);
        dir == direction::load ? merge_loads(b, run, start, merged) : merge_stores(b, run, start, merged);
        progress = true;
      }
      start = stop + 1;
    }
    return progress;
  }
};

}  // namespace

// Replaced accesses are only recorded in `merged`. The caller must keep one set for the whole walk
// and remove its instructions afterwards, or the replaced stores would still execute beside the
// merged one.
bool zarn_vectorize_io_callback(nir_builder& b, nir_intrinsic_instr& intr, std::set<nir_instr*>& merged) {
  const std::optional<direction> dir = direction_of(intr.intrinsic);
  if (!dir || merged.contains(&intr)) return false;
  const unsigned components = *dir == direction::load ? intr.def.num_components : intr.src[0].ssa->num_components;
  if (components != 1 || has_xfb(intr)) return false;
  // Vertex inputs number their locations as attributes, so comparing one with the varying slots
  // could mistake an ordinary attribute for a compact slot.
  const bool vertex_input =
      b.shader->info.stage == VORL_SHADER_VERTEX && *dir == direction::load && !reads_output(intr.intrinsic);
  if (!vertex_input && zarn_is_compact_slot(intr.io_semantics().location)) return false;
  io_group group{intr, *dir};
  return group.collect(merged) && group.merge(b, merged);
}

bool zarn_vectorize_io(nir_shader* nir) {
  if (nir->info.stage > VORL_SHADER_FRAGMENT) return false;
  std::set<nir_instr*> merged;
  const bool progress = nir_run_intrinsic_pass(
      nir, nir_metadata_control_flow,
      [&](nir_builder& b, nir_intrinsic_instr& intr) { return zarn_vectorize_io_callback(b, intr, merged); });
  // Removal waits until the walk is over, as a merged access lies ahead of the candidate that
  // absorbed it and the walk has yet to reach it.
  for (nir_instr* instr : merged) nir_instr_remove(instr);
  return progress;
}

}  // namespace brelind
