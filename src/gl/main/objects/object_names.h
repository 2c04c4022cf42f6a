// What glGen*, glCreate* and glDelete* have in common,
// whatever the kind of object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>

#include "gl/records/context/errors.h"
#include "gl/records/objects/name_table.h"
#include "util/memory/ref.h"

namespace brelind {

// An application's array. It is empty if the pointer is null or the count is negative.
template <class T>
std::span<T> array_argument(T* elements, GLsizei count) {
  return {elements, elements ? size_t(std::max(count, 0)) : 0};
}

// Writes as much of the text as fits `size` bytes, with a terminator, and returns how many characters that was.
inline GLsizei copy_to_application(std::string_view text, GLsizei size, GLchar* destination) {
  if (size <= 0 || !destination) return 0;
  const size_t length = text.copy(destination, size - 1);
  destination[length] = '\0';
  return length;
}

// Frees generated names that were given no object, after memory ran out, and gives the caller 0 for each. Name 0 is
// skipped. The caller holds the table's lock, if it needs one.
inline void give_back_names(untyped_name_table& table, std::span<GLuint> unused) {
  for (GLuint& name : unused) {
    table.remove_unlocked(name);
    name = 0;
  }
}

// Enters `make(name)` under fresh names; a table that can reserve names reserves those for which it gives none.
// The caller holds the table's lock, if it needs one.
template <class Table, class Make>
void generate_names(gl_context& ctx, Table& table, GLsizei count, GLuint* names, const char* caller, Make make) {
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(n < 0)", caller);
  const std::span<GLuint> list = array_argument(names, count);
  if (list.empty()) return;
  // Zeros first, so that the names that are given back after a failure are only those handed out.
  std::ranges::fill(list, 0);
  size_t made = 0;
  try {
    if (!table.gen_names(list)) throw std::bad_alloc();
    for (; made < list.size(); ++made) {
      const GLuint name = list[made];
      if constexpr (requires { table.reserve_unlocked(name); }) {
        // The name's room before its object, so that an object once made always lands in the table.
        table.reserve_unlocked(name);
        if (auto object = make(name)) table.insert_unlocked(name, std::move(object));
      } else {
        // The table holds its objects without owning them; one that it has no room for goes back.
        std::unique_ptr<std::remove_pointer_t<decltype(make(name))>> object(make(name));
        table.insert_unlocked(name, object.get());
        object.release();
      }
    }
  } catch (const std::bad_alloc&) {
    // The objects made so far stay.
    give_back_names(table, list.subspan(made));
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", caller);
  }
}

// The object of a name other than 0 in a shared table, made with `make(name)` on first use.
// Null if the name is free and has to have been generated. The reference is taken under the table's lock, so that
// another context deleting the name cannot free the object before the caller is done with it.
template <class T, class Make>
ref<T> find_or_make_object(owning_name_table<T, ref<T>>& table, GLuint name, bool must_be_generated, Make make) {
  const std::lock_guard lock(table);
  if (T* object = table.lookup_unlocked(name)) return ref(object);
  if (must_be_generated && !table.contains_unlocked(name)) return nullptr;
  ref<T> object = make(name);
  table.insert_unlocked(name, object);
  return object;
}

// Frees a name of a shared table, and returns the table's reference to its object, if it had one.
template <class T>
ref<T> take_from_table(owning_name_table<T, ref<T>>& table, GLuint name) {
  const std::lock_guard lock(table);
  return table.take_unlocked(name);
}

}  // namespace brelind
