// A memo for walks over the members of types. Types are interned, so a member type that a structure repeats at every
// level is answered once: such a walk costs what the declarations hold, not what their leaves number.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "compiler/types/glsl_type.h"

namespace brelind {

// The answers of one walk for each aggregate type that it has met, with the majority it was asked under.
template <typename Result>
class answers_by_type {
 public:
  template <typename Compute>
  Result operator()(const glsl_type* type, bool row_major, Compute compute) {
    static_assert(alignof(glsl_type) > 1, "the majority takes the lowest bit of the key");
    const uintptr_t key = reinterpret_cast<uintptr_t>(type) | uintptr_t(row_major);
    if (const auto found = known_.find(key); found != known_.end()) return found->second;
    const Result result = compute();
    known_.emplace(key, result);
    return result;
  }

 private:
  std::unordered_map<uintptr_t, Result> known_;
};

}  // namespace brelind
