#include "gl/records/objects/name_table.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <optional>

namespace brelind {

namespace {

// Without reuse, generated names stay below this one.
constexpr GLuint name_limit = 0xfffffffe;

// The first of `count` consecutive names below name_limit that are not taken, or 0. Every taken name is among the
// used ones, and the gaps between the taken names, in ascending order, are the free runs: so this costs the names in
// use, not the name space.
GLuint lowest_free_run(const util_idalloc_sparse& used, function_ref<bool(GLuint)> taken, GLuint count) {
  uint64_t run_start = 1;  // the name after the last taken one seen
  std::optional<uint64_t> found;
  used.for_each([&](GLuint name) {
    if (found || !taken(name)) return;
    if (std::min<uint64_t>(name, name_limit) >= run_start + count)
      found = run_start;
    else
      run_start = uint64_t{name} + 1;
  });
  if (!found && name_limit >= run_start + count) found = run_start;
  return GLuint(found.value_or(0));
}

}  // namespace

GLuint untyped_name_table::find_free_key_block(GLuint count) {
  if (reuse_names_) return used_.alloc_range(count);

  if (uint64_t{max_key_} + count < name_limit) return max_key_ + 1;
  // A name that is marked used but holds no object counts as free, as a lookup sees it.
  return lowest_free_run(used_, [this](GLuint name) { return find(name) != nullptr; }, count);
}

bool untyped_name_table::gen_names(std::span<GLuint> names) {
  if (names.empty()) return true;
  if (reuse_names_) {
    std::ranges::generate(names, [this] { return used_.alloc(); });
    return names.back() != 0;
  }
  std::iota(names.begin(), names.end(), find_free_key_block(GLuint(names.size())));
  return names.front() != 0;
}

void untyped_name_table::store(GLuint name, void* object) {
  assert(name != 0);
  used_.reserve(name);
  objects_.get(name) = object;
  max_key_ = std::max(max_key_, name);
}

void untyped_name_table::remove_unlocked(GLuint name) {
  if (name == 0) return;
  if (void** slot = objects_.find(name)) *slot = nullptr;
  used_.free(name);
}

void untyped_name_table::for_each(function_ref<void(GLuint, void*)> visit) const {
  used_.for_each([&](GLuint name) {
    if (void* object = find(name)) visit(name, object);
  });
}

}  // namespace brelind
