// What is known about the contents of variables at one point of a walk: the values that vectors hold, and the derefs
// that others were copied from. A walk marks the facts as it enters a branch or a loop body and comes back to them as
// it leaves: that costs what the branch changed, where a copy of all the facts cost as much as every variable's, which
// inlining a long chain of calls with an if in each made quadratic.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "compiler/nir/core/deref.h"
#include "util/containers/hash_table.h"
#include "util/function_ref.h"

namespace brelind {

struct nir_shader;

// The paths given to it must outlive it.
class nir_variable_facts {
 public:
  using components = std::array<nir_scalar, NIR_MAX_COMPONENTS>;  // without a def where nothing is known

  struct copy {
    const nir_deref_path* dest;
    const nir_deref_path* source;
    gl_access_qualifier source_access;
  };

  const components* find_value(const nir_deref_path& path) const;
  // A copy that filled all of `path`.
  const copy* find_copy(const nir_deref_path& path) const;

  // Creates an empty fact if there is none. The reference lasts until the next change.
  components& value_of(const nir_deref_path& path);
  void add_copy(const copy& fact);

  // Marks the facts as they stand, to come back to with the matching rollback(). Marks nest.
  void checkpoint();
  void rollback();

  void forget(nir_variable_mode modes);
  // Drops all that a write through `path` may falsify; with `keep_own_value`, except the value of that very path.
  void forget(const nir_deref_path& path, bool keep_own_value = false);
  // Drops the values of the variable that `path` starts at that a write through it may falsify, but not the facts of
  // other variables or the copies.
  void forget_values(const nir_deref_path& path);
  // Drops each fact that rests on a path for which `falsified` holds. It is asked with `value` set for the path whose
  // value a fact holds, and without it for the two paths of a copy; `falsifies` answers it for one write.
  void forget_if(function_ref<bool(const nir_deref_path& path, bool value)> falsified);

  // Whether a write through `written` may change what a fact says about `path`.
  static bool falsifies(const nir_deref_path& written, const nir_deref_path& path, bool value);

 private:
  struct value {
    const nir_deref_path* path;
    components known;
  };
  // The first `length` steps of a path after its root.
  struct path_prefix {
    const nir_deref_path* path;
    size_t length;
  };
  // The order of paths whose steps are all members and constant indices, by those steps: a path comes just before
  // the paths that it contains.
  struct step_order {
    bool operator()(const path_prefix& a, const path_prefix& b) const;
  };
  // What is known of the paths of one variable. Those of members and constant indices are kept in the order of their
  // steps, so that a path finds the facts it may alias among them by its own prefixes and the range that it contains;
  // paths with other steps are compared one by one.
  struct variable_values {
    std::map<path_prefix, components, step_order> constant;
    std::vector<value> others;
    std::vector<uint32_t> constant_lengths;  // how many of the constant paths have each length

    void add_length(size_t length, int count);
  };
  // The facts of one variable, shared with the marks that saved them until changed.
  struct variable_facts {
    std::shared_ptr<variable_values> values;
    uint32_t saved_by = 0;  // the mark that holds them as they were before its first change to them; 0 for none
  };
  struct saved_variable {
    const nir_variable* var;
    std::optional<variable_facts> was;  // none: the variable had no facts
  };
  struct mark {
    uint32_t id;
    size_t saved_variables;
    size_t overlapping;
    std::optional<std::vector<copy>> copies;  // as they were before the first change since the mark
  };

  // The facts of `var` to change, saved first for the innermost mark.
  variable_values& changed(const nir_variable* var, variable_facts& facts);
  std::vector<copy>& changed_copies();
  // `is_stale` is asked about each fact's path.
  template <typename Predicate>
  void erase_if(const nir_variable* var, variable_facts& facts, Predicate is_stale);
  // The same among the facts of `var` that a path through `path` may alias, which is `var`'s own.
  template <typename Predicate>
  void erase_aliases_if(const nir_variable* var, variable_facts& facts, const nir_deref_path& path, Predicate is_stale);
  template <typename Predicate>
  void erase_copies_if(Predicate is_stale);

  // By the variable that their paths start at; null for the paths that start at a cast. A write looks only at its own
  // variable's facts and at those of the variables that may overlap others, so that its cost does not grow with the
  // number of variables, which inlining a long chain of calls makes large.
  hash_table<const nir_variable*, variable_facts> variables_;
  std::vector<const nir_variable*> overlapping_;  // null among them
  std::vector<copy> copies_;
  std::vector<saved_variable> saved_;
  std::vector<mark> marks_;
  uint32_t last_mark_id_ = 0;
};

}  // namespace brelind
