// Answers a question about a value from the answers for its operands, with a cache and without recursion, since
// chains of instructions can be longer than the stack is deep.
#pragma once

#include <vector>

#include "util/containers/hash_table.h"

namespace brelind {

// `Query::key()` names a query in the cache.
template <typename Query, typename Result>
class nir_memoized_query {
 public:
  explicit nir_memoized_query(hash_table<uint64_t, Result>& cache) : cache_(cache) {}

  // `Result compute(const Query&)` gets the answers that it depends on from ask(). If some are not known yet, its
  // result is dropped and it is called again when they are.
  Result run(const Query& root, auto compute) {
    if (const auto* known = cache_.search(root.key())) return known->data;
    for (;;) {
      const size_t depth = pending_.size();
      const Query query = depth ? pending_.back() : root;
      const Result result = compute(query);
      if (pending_.size() > depth) continue;
      cache_.insert(query.key(), result);
      if (!depth) return result;
      pending_.pop_back();
    }
  }

  Result ask(const Query& query) {
    if (const auto* known = cache_.search(query.key())) return known->data;
    pending_.push_back(query);
    return {};
  }

  // What those who ask are told until the query is finished, which breaks a cycle through it.
  void assume(const Query& query, Result result) { cache_.insert(query.key(), result); }

 private:
  hash_table<uint64_t, Result>& cache_;
  std::vector<Query> pending_;
};

}  // namespace brelind
