// What glGen*, glCreate* and glDelete* have in common,
// whatever the kind of object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "gl/main/context/errors.h"
#include "gl/main/objects/name_table.h"

namespace brelind {

// The table entry of a name that has been generated, and gets its object when it is first used. It is no object.
template <class T>
T* reserved_name_entry() {
  static constinit std::max_align_t marker{};
  return reinterpret_cast<T*>(&marker);
}

template <class T>
T* object_of_entry(T* entry) {
  return entry == reserved_name_entry<T>() ? nullptr : entry;
}

// An application's array. It is empty if the pointer is null or the count is negative.
template <class T>
std::span<T> array_argument(T* elements, GLsizei count) {
  return {elements, elements ? size_t(std::max(count, 0)) : 0};
}

// Enters `make(name)` under fresh names. The caller holds the table's lock, if it needs one.
template <class T, class Make>
void generate_names(gl_context& ctx, name_table<T>& table, GLsizei count, GLuint* names, const char* caller,
                    Make make) {
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(n < 0)", caller);
  const std::span<GLuint> list = array_argument(names, count);
  if (list.empty()) return;
  if (!table.gen_names(list)) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", caller);
  for (GLuint name : list) table.insert_unlocked(name, make(name));
}

}  // namespace brelind
