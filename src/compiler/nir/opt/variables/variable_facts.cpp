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

bool may_overlap(const nir_variable* a, const nir_variable* b) {
  return a == b || !a || !b || (a->data.mode & b->data.mode & overlapping_modes);
}

}  // namespace

void nir_variable_facts::checkpoint() { marks_.push_back({++last_mark_id_, saved_.size(), overlapping_.size()}); }

void nir_variable_facts::rollback() {
  mark& last = marks_.back();
  for (; saved_.size() > last.saved_variables; saved_.pop_back()) {
    saved_variable& saved = saved_.back();
    if (saved.was)
      variables_[saved.var] = std::move(*saved.was);
    else
      variables_.remove_key(saved.var);
  }
  overlapping_.resize(last.overlapping);
  if (last.copies) copies_ = std::move(*last.copies);
  marks_.pop_back();
}

std::vector<nir_variable_facts::value>& nir_variable_facts::changed(const nir_variable* var, variable_facts& facts) {
  if (!marks_.empty() && facts.saved_by != marks_.back().id) {
    saved_.push_back({var, facts});
    facts.saved_by = marks_.back().id;
  }
  if (facts.values.use_count() > 1) facts.values = std::make_shared<std::vector<value>>(*facts.values);
  return *facts.values;
}

std::vector<nir_variable_facts::copy>& nir_variable_facts::changed_copies() {
  if (!marks_.empty() && !marks_.back().copies) marks_.back().copies = copies_;
  return copies_;
}

template <typename Predicate>
void nir_variable_facts::erase_if(const nir_variable* var, variable_facts& facts, Predicate is_stale) {
  if (std::ranges::any_of(*facts.values, is_stale)) std::erase_if(changed(var, facts), is_stale);
}

template <typename Predicate>
void nir_variable_facts::erase_copies_if(Predicate is_stale) {
  if (std::ranges::any_of(copies_, is_stale)) std::erase_if(changed_copies(), is_stale);
}

const nir_variable_facts::components* nir_variable_facts::find_value(const nir_deref_path& path) const {
  const auto* owner = variables_.search(path.root()->var);
  if (!owner) return nullptr;
  for (const value& fact : *owner->data.values)
    if (are_equal(*fact.path, path)) return &fact.known;
  return nullptr;
}

const nir_variable_facts::copy* nir_variable_facts::find_copy(const nir_deref_path& path) const {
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
    if (!marks_.empty()) saved_.push_back({var, std::nullopt});
    found = &variables_.insert(var, {std::make_shared<std::vector<value>>(), marks_.empty() ? 0 : marks_.back().id});
    if (may_overlap_others(var)) overlapping_.push_back(var);
  }
  std::vector<value>& facts = changed(var, found->data);
  for (value& fact : facts)
    if (are_equal(*fact.path, path)) return fact.known;
  return facts.emplace_back(value{&path, {}}).known;
}

void nir_variable_facts::forget(nir_variable_mode modes) {
  auto affected = [&](const nir_deref_path* path) { return path->leaf()->mode_may_be(modes); };
  erase_copies_if([&](const copy& fact) { return affected(fact.dest) || affected(fact.source); });
  for (auto& [var, facts] : variables_) erase_if(var, facts, [&](const value& fact) { return affected(fact.path); });
}

void nir_variable_facts::forget(const nir_deref_path& path, bool keep_own_value) {
  erase_copies_if(
      [&](const copy& fact) { return falsifies(path, *fact.dest, false) || falsifies(path, *fact.source, false); });
  const auto is_stale = [&](const value& fact) {
    const nir_deref_compare_result relation = nir_compare_deref_paths(*fact.path, path);
    return relation & nir_derefs_equal_bit ? !keep_own_value : bool(relation & nir_derefs_may_alias_bit);
  };
  const nir_variable* written = path.root()->var;
  if (!written) {
    for (auto& [var, facts] : variables_) erase_if(var, facts, is_stale);
    return;
  }
  if (auto* own = variables_.search(written)) erase_if(written, own->data, is_stale);
  for (const nir_variable* other : overlapping_)
    if (other != written && may_overlap(other, written)) erase_if(other, variables_.search(other)->data, is_stale);
}

void nir_variable_facts::forget_if(function_ref<bool(const nir_deref_path& path, bool value)> falsified) {
  erase_copies_if([&](const copy& fact) { return falsified(*fact.dest, false) || falsified(*fact.source, false); });
  for (auto& [var, facts] : variables_)
    erase_if(var, facts, [&](const value& fact) { return falsified(*fact.path, true); });
}

bool nir_variable_facts::falsifies(const nir_deref_path& written, const nir_deref_path& path, bool value) {
  return (!value || may_overlap(path.root()->var, written.root()->var)) && may_alias(path, written);
}

}  // namespace brelind
