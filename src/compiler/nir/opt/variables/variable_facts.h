// What is known about the contents of variables at one point of a walk: the values that vectors hold, and the derefs
// that others were copied from. Copying the set is cheap, since the facts of a variable are shared until changed.
#pragma once

#include <memory>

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
  void add_copy(const copy& fact) { copies_.push_back(fact); }

  void forget(nir_variable_mode modes);
  // Drops all that a write through `path` may falsify; with `keep_own_value`, except the value of that very path.
  void forget(const nir_deref_path& path, bool keep_own_value = false);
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
  using values = std::shared_ptr<std::vector<value>>;

  static std::vector<value>& unshared(values& facts);
  template <typename Predicate>
  static void erase_if(values& facts, Predicate is_stale);

  // By the variable that their paths start at; null for the paths that start at a cast. A write looks only at its own
  // variable's facts and at those of the variables that may overlap others, so that its cost does not grow with the
  // number of variables, which inlining a long chain of calls makes large.
  hash_table<const nir_variable*, values> variables_;
  std::vector<const nir_variable*> overlapping_;  // null among them
  std::vector<copy> copies_;
};

}  // namespace brelind
