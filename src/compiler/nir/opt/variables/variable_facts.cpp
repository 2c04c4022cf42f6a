#include "compiler/nir/opt/variables/variable_facts.h"

namespace brelind {
namespace {

bool are_equal(const nir_deref_path& a, const nir_deref_path& b) {
  return nir_compare_deref_paths(a, b) & nir_derefs_equal_bit;
}

bool may_alias(const nir_deref_path& a, const nir_deref_path& b) {
  return nir_compare_deref_paths(a, b) & nir_derefs_may_alias_bit;
}

// Only buffers and shared blocks can overlap other variables.
bool may_overlap(const nir_variable* a, const nir_variable* b) {
  return a == b || !a || !b ||
         (a->data.mode & b->data.mode & (nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global));
}

}  // namespace

std::vector<nir_variable_facts::value>& nir_variable_facts::variable::unshared() {
  if (values.use_count() > 1) values = std::make_shared<std::vector<value>>(*values);
  return *values;
}

template <typename Predicate>
void nir_variable_facts::variable::erase_if(Predicate is_stale) {
  if (std::ranges::any_of(*values, is_stale)) std::erase_if(unshared(), is_stale);
}

const nir_variable_facts::components* nir_variable_facts::find_value(const nir_deref_path& path) const {
  const auto owner = std::ranges::find(variables_, path.root()->var, &variable::var);
  if (owner == variables_.end()) return nullptr;
  for (const value& fact : *owner->values)
    if (are_equal(*fact.path, path)) return &fact.known;
  return nullptr;
}

const nir_variable_facts::copy* nir_variable_facts::find_copy(const nir_deref_path& path) const {
  for (const copy& fact : copies_)
    if (fact.dest->size() <= path.size() && (nir_compare_deref_paths(*fact.dest, path) & nir_derefs_a_contains_b_bit))
      return &fact;
  return nullptr;
}

nir_variable_facts::components& nir_variable_facts::value_of(const nir_deref_path& path) {
  auto owner = std::ranges::find(variables_, path.root()->var, &variable::var);
  if (owner == variables_.end())
    owner = variables_.insert(owner, {path.root()->var, std::make_shared<std::vector<value>>()});
  std::vector<value>& values = owner->unshared();
  for (value& fact : values)
    if (are_equal(*fact.path, path)) return fact.known;
  return values.emplace_back(value{&path, {}}).known;
}

void nir_variable_facts::forget(nir_variable_mode modes) {
  auto affected = [&](const nir_deref_path* path) { return path->leaf()->mode_may_be(modes); };
  std::erase_if(copies_, [&](const copy& fact) { return affected(fact.dest) || affected(fact.source); });
  for (variable& owner : variables_) owner.erase_if([&](const value& fact) { return affected(fact.path); });
}

void nir_variable_facts::forget(const nir_deref_path& path, bool keep_own_value) {
  std::erase_if(copies_, [&](const copy& fact) {
    return falsifies(path, *fact.dest, false) || falsifies(path, *fact.source, false);
  });
  for (variable& owner : variables_) {
    if (!may_overlap(owner.var, path.root()->var)) continue;
    owner.erase_if([&](const value& fact) {
      const nir_deref_compare_result relation = nir_compare_deref_paths(*fact.path, path);
      return relation & nir_derefs_equal_bit ? !keep_own_value : bool(relation & nir_derefs_may_alias_bit);
    });
  }
}

void nir_variable_facts::forget_if(function_ref<bool(const nir_deref_path& path, bool value)> falsified) {
  std::erase_if(copies_,
                [&](const copy& fact) { return falsified(*fact.dest, false) || falsified(*fact.source, false); });
  for (variable& owner : variables_) owner.erase_if([&](const value& fact) { return falsified(*fact.path, true); });
}

bool nir_variable_facts::falsifies(const nir_deref_path& written, const nir_deref_path& path, bool value) {
  return (!value || may_overlap(path.root()->var, written.root()->var)) && may_alias(path, written);
}

}  // namespace brelind
