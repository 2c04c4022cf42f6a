/*
 * Keeps known vector values and known copies while a pass walks a shader, and drops those that a
 * write may falsify. Values are filed by the variable their path starts at: paths of constant
 * steps in an ordered map, the others in a list that is searched linearly. Changes to existing
 * values go through changed(), and changes to copies through changed_copies(), which save the old
 * state for the innermost mark before handing out something to modify. rollback() depends on this,
 * as it restores just what was saved. Lookups compare paths and not pointers, so two deref chains
 * to one place share a fact.
 */
#include "compiler/nir/opt/variables/variable_facts.h"

namespace brelind {
namespace {

bool are_equal(const nir_deref_path& a, const nir_deref_path& b) {
  return nir_compare_deref_paths(a, b) & nir_derefs_equal_bit;
}

bool may_alias(const nir_deref_path& a, const nir_deref_path& b) {
  return nir_compare_deref_paths(a, b) & nir_derefs_may_alias_bit;
}

// Only buffers and shared blocks can overlap other variables; a path that starts at a cast may overlap anything.
constexpr nir_variable_mode overlapping_modes = nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global;

bool may_overlap_others(const nir_variable* var) { return !var || (var->data.mode & overlapping_modes); }

// Different variables need a common mode among the overlapping ones: two shared variables may
// overlap, but a shared and an ssbo variable do not.
bool may_overlap(const nir_variable* a, const nir_variable* b) {
  return a == b || !a || !b || (a->data.mode & b->data.mode & overlapping_modes);
}

bool is_constant_step(const nir_deref_instr* step) {
  return step->deref_type == nir_deref_type_struct ||
         (step->deref_type == nir_deref_type_array && step->array_index.ssa->is_const());
}

// The member or element that a constant step takes.
uint64_t constant_step(const nir_deref_instr* step) {
  return step->deref_type == nir_deref_type_struct ? step->field_index : step->array_index.ssa->const_uint();
}

// Such steps can lead out of the element that the steps before them name, so a shared prefix no
// longer tells which facts a path can reach.
bool has_pointer_arithmetic(const nir_deref_path& path) {
  return std::ranges::any_of(path.after_root(), [](const nir_deref_instr* step) {
    return step->deref_type == nir_deref_type_cast || step->deref_type == nir_deref_type_ptr_as_array;
  });
}

// Whether the facts about the paths of `var` are ordered by their steps. Two paths of one variable alias by their steps
// alone, but for storage blocks, where two elements of an array of blocks may be bound to one buffer.
bool orders_paths(const nir_variable* var) { return var && var->data.mode != nir_var_mem_ssbo; }

// How many steps after the root a path takes through members and constant indices before any other.
size_t constant_steps(const nir_deref_path& path) {
  const auto steps = path.after_root();
  return std::ranges::find_if_not(steps, is_constant_step) - steps.begin();
}

// size() counts the root, so a path that is just the variable has size 1 and 0 steps, and is
// constant.
bool is_constant(const nir_deref_path& path) {
  return orders_paths(path.root()->var) && constant_steps(path) == path.size() - 1;
}

}  // namespace

// Compares step by step, with a shorter prefix first: [1] comes before [1][0], which comes before
// [2]. constant_step() reads an index as a constant, so both prefixes must consist of constant
// steps alone.
bool nir_variable_facts::step_order::operator()(const path_prefix& a, const path_prefix& b) const {
  const auto a_steps = a.path->after_root().first(a.length), b_steps = b.path->after_root().first(b.length);
  return std::ranges::lexicographical_compare(a_steps, b_steps, [](const nir_deref_instr* x, const nir_deref_instr* y) {
    return x != y && constant_step(x) < constant_step(y);
  });
}

void nir_variable_facts::variable_values::add_length(size_t length, int count) {
  if (length >= constant_lengths.size()) constant_lengths.resize(length + 1);
  constant_lengths[length] += count;
}

// Ids count up from 1, so the id of a mark that was rolled back does not match a later mark, and 0
// matches none.
void nir_variable_facts::checkpoint() { marks_.push_back({++last_mark_id_, saved_.size(), overlapping_.size()}); }

// Needs a matching checkpoint(). Entries saved since the mark are undone from the newest back, and
// a variable that had no facts then loses its entry again.
void nir_variable_facts::rollback() {
  mark& last = marks_.back();
  for (; saved_.size() > last.saved_variables; saved_.pop_back()) {
    saved_variable& saved = saved_.back();
    if (saved.was)
      variables_[saved.var] = std::move(*saved.was);
    else
      variables_.remove_key(saved.var);
  }
  // Variables appended since the mark have just lost their entries in variables_. Cutting the list
  // to its old length keeps an entry behind each variable in it, which forget() relies on.
  overlapping_.resize(last.overlapping);
  if (last.copies) copies_ = std::move(*last.copies);
  marks_.pop_back();
}

// Saving copies the shared pointer and not the values. That raises use_count above 1, so the
// values are cloned next and the mark keeps the old ones. A second change under the same mark
// finds saved_by equal and works in place. Callers must modify the returned reference, since one
// taken earlier from facts.values may belong to the mark.
nir_variable_facts::variable_values& nir_variable_facts::changed(const nir_variable* var, variable_facts& facts) {
  if (!marks_.empty() && facts.saved_by != marks_.back().id) {
    saved_.push_back({var, facts});
    facts.saved_by = marks_.back().id;
  }
  if (facts.values.use_count() > 1) facts.values = std::make_shared<variable_values>(*facts.values);
  return *facts.values;
}

std::vector<nir_variable_facts::copy>& nir_variable_facts::changed_copies() {
  if (!marks_.empty() && !marks_.back().copies) marks_.back().copies = copies_;
  return copies_;
}

template <typename Predicate>
void nir_variable_facts::erase_if(const nir_variable* var, variable_facts& facts, Predicate is_stale) {
  const auto stale_value = [&](const value& fact) { return is_stale(*fact.path); };
  const bool any_constant =
      std::ranges::any_of(facts.values->constant, [&](const auto& fact) { return is_stale(*fact.first.path); });
  // Looking first means that a write which falsifies nothing neither saves nor clones the facts.
  if (!any_constant && !std::ranges::any_of(facts.values->others, stale_value)) return;
  variable_values& values = changed(var, facts);
  std::erase_if(values.others, stale_value);
  if (any_constant) {
    std::erase_if(values.constant, [&](const auto& fact) {
      const bool stale = is_stale(*fact.first.path);
      if (stale) values.add_length(fact.first.length, -1);
      return stale;
    });
  }
}

// Visits only the constant facts that can alias `path`, instead of the whole map. For v[2].m[i]
// the constant start has length 2: the loop looks up v, v[2] and v[2].m, and the range after them
// yields paths such as v[2].m[0], while v[3] is not visited. Paths in `others` have no order and
// are each tested. Where steps do not decide aliasing, it falls back to erase_if.
template <typename Predicate>
void nir_variable_facts::erase_aliases_if(const nir_variable* var, variable_facts& facts, const nir_deref_path& path,
                                          Predicate is_stale) {
  if (!orders_paths(var) || has_pointer_arithmetic(path)) return erase_if(var, facts, is_stale);
  // A constant path that may alias this one starts with the steps that it takes through members and constant indices,
  // or is a start of them.
  const path_prefix start = {&path, constant_steps(path)};
  std::vector<path_prefix> stale;
  const auto& constant = facts.values->constant;
  for (size_t length = 0; length <= start.length; length++) {
    if (length >= facts.values->constant_lengths.size()) break;
    // No constant path has this length, so the map lookup is skipped.
    if (!facts.values->constant_lengths[length]) continue;
    const auto found = constant.find({&path, length});
    if (found != constant.end() && is_stale(*found->first.path)) stale.push_back(found->first);
  }
  const auto contained = [&](const path_prefix& other) {
    return other.length > start.length &&
           std::ranges::equal(other.path->after_root().first(start.length), path.after_root().first(start.length),
                              [](const nir_deref_instr* x, const nir_deref_instr* y) {
                                return x == y || constant_step(x) == constant_step(y);
                              });
  };
  // The loop above has already looked up `start` itself, so the range begins after it. Contained
  // paths follow it without gaps, so the first one that is not contained ends the scan.
  for (auto at = constant.upper_bound(start); at != constant.end() && contained(at->first); ++at)
    if (is_stale(*at->first.path)) stale.push_back(at->first);

  const auto stale_value = [&](const value& fact) { return is_stale(*fact.path); };
  if (stale.empty() && !std::ranges::any_of(facts.values->others, stale_value)) return;
  // `stale` holds keys and not iterators because changed() may replace the map that was searched
  // with a clone.
  variable_values& values = changed(var, facts);
  std::erase_if(values.others, stale_value);
  for (const path_prefix& key : stale) {
    values.constant.erase(key);
    values.add_length(key.length, -1);
  }
}

template <typename Predicate>
void nir_variable_facts::erase_copies_if(Predicate is_stale) {
  if (std::ranges::any_of(copies_, is_stale)) std::erase_if(changed_copies(), is_stale);
}

const nir_variable_facts::components* nir_variable_facts::find_value(const nir_deref_path& path) const {
  const auto* owner = variables_.search(path.root()->var);
  if (!owner) return nullptr;
  const variable_values& values = *owner->data.values;
  // value_of() files paths by the same test, so a constant path that is missing from the map is
  // not in `others` either.
  if (is_constant(path)) {
    const auto found = values.constant.find({&path, path.size() - 1});
    return found == values.constant.end() ? nullptr : &found->second;
  }
  for (const value& fact : values.others)
    if (are_equal(*fact.path, path)) return &fact.known;
  return nullptr;
}

const nir_variable_facts::copy* nir_variable_facts::find_copy(const nir_deref_path& path) const {
  // A destination with more steps than `path` cannot contain it, and the size test avoids
  // comparing the two.
  for (const copy& fact : copies_)
    if (fact.dest->size() <= path.size() && (nir_compare_deref_paths(*fact.dest, path) & nir_derefs_a_contains_b_bit))
      return &fact;
  return nullptr;
}

void nir_variable_facts::add_copy(const copy& fact) { changed_copies().push_back(fact); }

nir_variable_facts::components& nir_variable_facts::value_of(const nir_deref_path& path) {
  const nir_variable* var = path.root()->var;
  auto* found = variables_.search(var);
  if (!found) {
    // There are no old facts to save, so the entry records their absence. The new facts carry the
    // mark's id, which keeps changed() from saving them a second time.
    if (!marks_.empty()) saved_.push_back({var, std::nullopt});
    found = &variables_.insert(var, {std::make_shared<variable_values>(), marks_.empty() ? 0 : marks_.back().id});
    if (may_overlap_others(var)) overlapping_.push_back(var);
  }
  variable_values& values = changed(var, found->data);
  if (is_constant(path)) {
    const auto [at, added] = values.constant.try_emplace({&path, path.size() - 1});
    if (added) values.add_length(at->first.length, 1);
    return at->second;
  }
  for (value& fact : values.others)
    if (are_equal(*fact.path, path)) return fact.known;
  return values.others.emplace_back(value{&path, {}}).known;
}

void nir_variable_facts::forget(nir_variable_mode modes) {
  auto affected = [&](const nir_deref_path* path) { return path->leaf()->mode_may_be(modes); };
  erase_copies_if([&](const copy& fact) { return affected(fact.dest) || affected(fact.source); });
  for (auto& [var, facts] : variables_)
    erase_if(var, facts, [&](const nir_deref_path& path) { return affected(&path); });
}

// With `keep_own_value`, only facts whose path compares equal are spared. A path that contains the
// written one, or lies within it, still goes if it may alias.
void nir_variable_facts::forget(const nir_deref_path& path, bool keep_own_value) {
  erase_copies_if(
      [&](const copy& fact) { return falsifies(path, *fact.dest, false) || falsifies(path, *fact.source, false); });
  const auto is_stale = [&](const nir_deref_path& known) {
    const nir_deref_compare_result relation = nir_compare_deref_paths(known, path);
    return relation & nir_derefs_equal_bit ? !keep_own_value : bool(relation & nir_derefs_may_alias_bit);
  };
  const nir_variable* written = path.root()->var;
  // A write that starts at a cast names no variable, so the facts of all variables are tested.
  if (!written) {
    for (auto& [var, facts] : variables_) erase_if(var, facts, is_stale);
    return;
  }
  if (auto* own = variables_.search(written)) erase_aliases_if(written, own->data, path, is_stale);
  // The search result is used without a null test because a variable joins this list together with
  // its entry in variables_, and leaves it with that entry in rollback().
  for (const nir_variable* other : overlapping_)
    if (other != written && may_overlap(other, written)) erase_if(other, variables_.search(other)->data, is_stale);
}

void nir_variable_facts::forget_values(const nir_deref_path& path) {
  const nir_variable* written = path.root()->var;
  if (auto* own = variables_.search(written))
    erase_aliases_if(written, own->data, path, [&](const nir_deref_path& known) { return may_alias(known, path); });
}

void nir_variable_facts::forget_if(function_ref<bool(const nir_deref_path& path, bool value)> falsified) {
  erase_copies_if([&](const copy& fact) { return falsified(*fact.dest, false) || falsified(*fact.source, false); });
  for (auto& [var, facts] : variables_)
    erase_if(var, facts, [&](const nir_deref_path& path) { return falsified(path, true); });
}

// The variables are compared first only for values. For the paths of a copy, the path comparison
// alone decides.
bool nir_variable_facts::falsifies(const nir_deref_path& written, const nir_deref_path& path, bool value) {
  return (!value || may_overlap(path.root()->var, written.root()->var)) && may_alias(path, written);
}

}  // namespace brelind
