#include "gl/records/objects/name_table.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace brelind {

GLuint untyped_name_table::find_free_key_block(GLuint count) {
  if (reuse_names_) return used_.alloc_range(count);

  constexpr GLuint name_limit = 0xfffffffe;
  if (uint64_t{max_key_} + count < name_limit) return max_key_ + 1;
  for (GLuint name = 1, run = 0; name < name_limit; ++name) {
    run = find(name) ? 0 : run + 1;
    if (run == count) return name - count + 1;
  }
  return 0;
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
