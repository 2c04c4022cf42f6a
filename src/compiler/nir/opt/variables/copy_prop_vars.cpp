#include "compiler/nir/opt/variables/copy_prop_vars.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/opt/variables/variable_access.h"
#include "compiler/nir/opt/variables/variable_facts.h"
#include "util/containers/hash_table.h"

namespace brelind {
namespace {

using facts = nir_variable_facts;

// Common-subexpression elimination merges the loads of these.
constexpr nir_variable_mode immutable_modes = nir_var_uniform | nir_var_shader_in | nir_var_mem_constant;

// Where the part `read` of a copy's destination came from.
nir_deref_instr* build_origin(nir_builder& b, const facts::copy& copy, const nir_deref_path& read) {
  nir_deref_instr* origin = copy.source->root();
  size_t wildcard = 0;  // wildcards pair up in order
  for (nir_deref_instr* step : copy.source->after_root()) {
    if (step->deref_type == nir_deref_type_array_wildcard) {
      while ((*copy.dest)[++wildcard]->deref_type != nir_deref_type_array_wildcard) {
      }
      step = read[wildcard];
    }
    origin = b.deref_follower(origin, step);
  }
  for (nir_deref_instr* step : read.steps().subspan(copy.dest->size())) origin = b.deref_follower(origin, step);
  return origin;
}

unsigned known_mask(std::span<const nir_scalar> components) {
  unsigned mask = 0;
  for (size_t i = 0; i < components.size(); i++) mask |= (components[i].def != nullptr) << i;
  return mask;
}

nir_def* build_value(nir_builder& b, std::span<const nir_scalar> components) {
  nir_def* first = components[0].def;
  bool whole = first->num_components == components.size();
  for (unsigned i = 0; i < components.size(); i++) whole &= components[i] == nir_scalar{first, i};
  return whole ? first : nir_build_vec(b, {components.data(), components.size()});
}

class variable_forwarding {
 public:
  explicit variable_forwarding(nir_function_impl& impl) : b_(&impl) {}

  bool run() {
    gather_loop_writes();
    writes_seen written;
    visit(b_.impl->body, written);
    return progress_;
  }

 private:
  // What the instructions of a part of the shader may write, gathered once as the walk leaves them, so that each
  // enclosing if forgets them without walking its contents again. Writes to a whole variable are kept once.
  struct writes_seen {
    nir_variable_mode modes{};
    std::vector<const nir_deref_path*> paths;
    std::unordered_set<const void*> keys;

    void add(const nir_deref_path& path) {
      const void* key = path.size() == 1 && path.root()->var ? static_cast<const void*>(path.root()->var) : &path;
      if (keys.insert(key).second) paths.push_back(&path);
    }
    // Adds the smaller set to the larger, so that a deep nesting costs no more than its size.
    void absorb(writes_seen&& inner) {
      if (inner.paths.size() > paths.size()) std::swap(*this, inner);
      modes |= inner.modes;
      for (const nir_deref_path* path : inner.paths) add(*path);
    }
  };

  const nir_deref_path& path_of(nir_deref_instr* deref) {
    if (const nir_deref_path* path = path_index_.search_data(deref)) return *path;
    return *path_index_.insert(deref, &paths_.emplace_back(deref)).data;
  }

  // One list being walked. What a branch or a loop body learns does not hold after it: the facts are marked as the walk
  // of one begins and come back to the mark as it ends. What the list may write, as it stands once visited, goes to
  // `written`.
  struct list_walk {
    nir_cf_node* next;
    writes_seen* written;
    nir_if* branch = nullptr;  // whose then list is being walked, or else list when `in_else`
    bool in_else = false;
    writes_seen inner{};  // what the branch's two lists write
  };

  // The walk keeps its own stack, since a shader's author chooses how deep ifs nest. A deque, because nested walks
  // point into their parents.
  void visit(nir_cf_node_list& list, writes_seen& written) {
    facts known;
    std::deque<list_walk> walks;
    const auto enter = [&](nir_cf_node_list& inner, writes_seen* inner_written) {
      known.checkpoint();
      walks.push_back({&*inner.begin(), inner_written});
    };
    walks.push_back({&*list.begin(), &written});
    while (!walks.empty()) {
      list_walk& walk = walks.back();
      if (walk.branch) {
        if (!walk.in_else) {
          walk.in_else = true;
          enter(walk.branch->else_list, &walk.inner);
          continue;
        }
        if (walk.inner.modes) known.forget(walk.inner.modes);
        for (const nir_deref_path* path : walk.inner.paths) known.forget(*path);
        walk.written->absorb(std::move(walk.inner));
        walk.inner = {};
        walk.branch = nullptr;
        walk.in_else = false;
      }
      nir_cf_node* node = walk.next;
      if (!node) {
        walks.pop_back();
        if (!walks.empty()) known.rollback();
        continue;
      }
      walk.next = node->next();
      if (auto* branch = node->as<nir_if>()) {
        walk.branch = branch;
        enter(branch->then_list, &walk.inner);
      } else if (auto* loop = node->as<nir_loop>()) {
        forget_writes_in(*loop, known);
        enter(loop->body, walk.written);
      } else {
        auto& block = node->to<nir_block>();
        for (nir_instr& instr : removable(block.instrs)) visit(instr, known);
        for (const nir_instr& instr : block.instrs) {
          walk.written->modes |= nir_instr_synchronized_modes(instr, NIR_MEMORY_ACQUIRE);
          if (nir_deref_instr* target = nir_instr_written_deref(instr)) walk.written->add(path_of(target));
        }
      }
    }
  }

  // What the instructions of each loop write, gathered in one walk before any is entered: a loop's instructions
  // are a stretch of the function's order, and the writes to each variable are kept in that order, so entering a loop
  // asks about what is known there rather than walking all the loop holds, which a deep nest would repeat at each
  // level. The walk changes a loop's contents only after entering it, so what is gathered still holds there.
  struct loop_extent {
    unsigned begin = 0, end = 0;  // the positions of its instructions
    nir_variable_mode synchronized{};
  };
  struct write_at {
    unsigned position;
    const nir_deref_path* path;
  };

  // Whether a write to variables of this mode may change other variables.
  static bool overlaps_others(const nir_variable* var) {
    return !var || (var->data.mode & (nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global));
  }

  void gather_loop_writes() {
    struct open_loop {
      const nir_loop* loop;
      loop_extent extent;
    };
    std::vector<open_loop> open;
    unsigned position = 0;
    for (nir_block& block : b_.impl->blocks()) {
      while (!open.empty() && open.back().loop->block_after() == &block) {
        open_loop done = open.back();
        open.pop_back();
        done.extent.end = position;
        if (!open.empty()) open.back().extent.synchronized |= done.extent.synchronized;
        loops_.insert(done.loop, done.extent);
      }
      if (const auto* loop = block.parent->as<nir_loop>(); loop && loop->header() == &block)
        open.push_back({loop, {.begin = position}});
      for (const nir_instr& instr : block.instrs) {
        if (!open.empty()) open.back().extent.synchronized |= nir_instr_synchronized_modes(instr, NIR_MEMORY_ACQUIRE);
        if (nir_deref_instr* target = nir_instr_written_deref(instr)) {
          const nir_deref_path& path = path_of(target);
          const nir_variable* var = path.root()->var;
          (overlaps_others(var) ? overlapping_writes_ : writes_of_[var]).push_back({position, &path});
          all_writes_.push_back({position, &path});
        }
        ++position;
      }
    }
  }

  // The writes in the stretch, of those kept in order.
  static std::span<const write_at> writes_within(std::span<const write_at> writes, const loop_extent& extent) {
    const auto begin = std::ranges::lower_bound(writes, extent.begin, {}, &write_at::position);
    return {begin, std::ranges::lower_bound(begin, writes.end(), extent.end, {}, &write_at::position)};
  }

  // Whether a write in the stretch may change what a fact says about `path`.
  static bool written_in(std::span<const write_at> writes, const loop_extent& extent, const nir_deref_path& path,
                         bool value) {
    return std::ranges::any_of(writes_within(writes, extent),
                               [&](const write_at& write) { return facts::falsifies(*write.path, path, value); });
  }

  void forget_writes_in(const nir_loop& loop, facts& known) {
    const loop_extent extent = loops_.search_data(&loop);
    known.forget_if([&](const nir_deref_path& path, bool value) {
      if (path.leaf()->mode_may_be(extent.synchronized)) return true;
      const nir_variable* var = path.root()->var;
      if (!var) return written_in(all_writes_, extent, path, value);
      if (written_in(overlapping_writes_, extent, path, value)) return true;
      // The values that a variable's own writes falsify are found from those writes, below.
      if (value && !overlaps_others(var)) return false;
      const auto own = writes_of_.find(var);
      return own != writes_of_.end() && written_in(own->second, extent, path, value);
    });
    for (const write_at& write : writes_within(all_writes_, extent))
      if (!overlaps_others(write.path->root()->var)) known.forget_values(*write.path);
  }

  void forget_writes_of(const nir_instr& instr, facts& known) {
    if (const nir_variable_mode modes = nir_instr_synchronized_modes(instr, NIR_MEMORY_ACQUIRE)) known.forget(modes);
    if (nir_deref_instr* written = nir_instr_written_deref(instr)) known.forget(path_of(written));
  }

  void visit(nir_instr& instr, facts& known) {
    b_.cursor = nir_before_instr(&instr);
    nir_intrinsic_instr* access;
    if ((access = instr.as(nir_intrinsic_load_deref)) && !(access->access() & ACCESS_VOLATILE))
      visit_load(*access, known);
    else if ((access = instr.as(nir_intrinsic_store_deref)) && !(access->access() & ACCESS_VOLATILE))
      visit_store(*access, known);
    else if ((access = instr.as(nir_intrinsic_copy_deref)) &&
             !((access->src_access() | access->dst_access()) & ACCESS_VOLATILE))
      visit_copy(*access, known);
    else
      forget_writes_of(instr, known);
  }

  // Makes `src` name what its deref was copied from, and returns the access flags that this brings with it.
  gl_access_qualifier read_origin(nir_src& src, const facts& known) {
    const nir_deref_path& path = path_of(src.ssa->as<nir_deref_instr>());
    const facts::copy* copy = known.find_copy(path);
    if (!copy) return ACCESS_NONE;
    nir_src_rewrite(&src, &build_origin(b_, *copy, path)->def);
    progress_ = true;
    return copy->source_access;
  }

  void remove(nir_instr& instr) {
    nir_instr_remove(&instr);
    progress_ = true;
  }

  void visit_load(nir_intrinsic_instr& load, facts& known) {
    load.set_access(load.access() | read_origin(load.src[0], known));
    if (load.deref()->mode_must_be(immutable_modes)) return;
    const nir_vector_access access(load.deref());
    if (access.is_out_of_bounds()) {
      nir_def_rewrite_uses(&load.def, b_.undef(1, load.def.bit_size));
      return remove(load);
    }

    const auto components =
        std::span(known.value_of(path_of(access.deref))).subspan(access.first, load.def.num_components);
    const unsigned forwarded = known_mask(components);
    if (forwarded == nir_all_components(components.size())) {
      nir_def_rewrite_uses(&load.def, build_value(b_, components));
      return remove(load);
    }
    for (unsigned i = 0; i < components.size(); i++)
      if (!components[i].def) components[i] = {&load.def, i};
    if (forwarded & nir_def_components_read_mask(&load.def)) {
      b_.cursor = nir_after_instr(&load);
      nir_def* merged = build_value(b_, components);
      nir_def_rewrite_uses_after(&load.def, merged, merged->parent_instr);
      progress_ = true;
    }
  }

  void visit_store(nir_intrinsic_instr& store, facts& known) {
    const nir_vector_access access(store.deref());
    if (access.is_out_of_bounds()) return remove(store);

    const nir_deref_path& path = path_of(access.deref);
    facts::components& components = known.value_of(path);
    bool changes = false;
    for (unsigned mask = store.write_mask(); mask;) {
      const nir_scalar stored = {store.src[1].ssa, pop_lowest_bit(mask)};
      changes |= std::exchange(components[access.first + stored.comp], stored) != stored;
    }
    if (!changes) return remove(store);
    known.forget(path, true);
  }

  void visit_copy(nir_intrinsic_instr& copy, facts& known) {
    copy.set_src_access(copy.src_access() | read_origin(copy.src[1], known));
    const nir_deref_path &dest = path_of(copy.deref(0)), &source = path_of(copy.deref(1));
    const nir_deref_compare_result overlap = nir_compare_deref_paths(dest, source);
    if (overlap & nir_derefs_equal_bit) return remove(copy);

    if (const facts::components* value = known.find_value(source)) {
      const auto components = std::span(*value).first(source.leaf()->type->vector_elements);
      if (known_mask(components) == nir_all_components(components.size())) {
        nir_intrinsic_instr* store = b_.store(copy.deref(0), build_value(b_, components), ~0u, copy.dst_access());
        remove(copy);
        return visit_store(*store, known);
      }
    }

    known.forget(dest);
    const nir_variable* var = source.root()->var;
    if (overlap == nir_derefs_do_not_alias && !(var && var->data.cannot_coalesce))
      known.add_copy({&dest, &source, copy.src_access()});
  }

  nir_builder b_;
  std::deque<nir_deref_path> paths_;
  hash_table<nir_deref_instr*, const nir_deref_path*> path_index_;
  hash_table<const nir_loop*, loop_extent> loops_;
  std::unordered_map<const nir_variable*, std::vector<write_at>> writes_of_;  // of variables that overlap no other
  std::vector<write_at> overlapping_writes_, all_writes_;
  bool progress_ = false;
};

}  // namespace

bool nir_opt_copy_prop_vars(nir_shader* shader) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow},
                          [](nir_function_impl& impl) { return variable_forwarding(impl).run(); });
}

}  // namespace brelind
