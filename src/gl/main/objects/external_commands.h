// What the commands for memory objects and those for semaphores have in common.
// The checks return false after recording an error.
#pragma once

#include <memory>

#include "compiler/program/extensions.h"
#include "gl/main/objects/object_names.h"
#include "gl/records/objects/external_objects.h"

namespace brelind {

bool validate_extension(gl_context& ctx, gl_extension extension, const char* caller);
bool validate_handle_type(gl_context& ctx, bool known, GLenum type, const char* caller);

// An object that holds memory, or null after recording an error.
gl_memory_object* lookup_memory_object_err(gl_context& ctx, GLuint name, const char* caller);

template <class T>
void generate_external_objects(gl_context& ctx, gl_extension extension, name_table<T>& table, GLsizei count,
                               GLuint* names, const char* caller) {
  if (!validate_extension(ctx, extension, caller)) return;
  const std::lock_guard lock(table);
  generate_names(ctx, table, count, names, caller, [](GLuint name) { return new T{name}; });
}

// When the share group goes: the table owns its objects.
template <class T>
void free_external_objects(name_table<T>& table) {
  table.walk_unlocked([](T* object) { const std::unique_ptr<T> owned(object); });
}

template <class T>
void delete_external_objects(gl_context& ctx, gl_extension extension, name_table<T>& table, GLsizei count,
                             const GLuint* names, const char* caller) {
  if (!validate_extension(ctx, extension, caller)) return;
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(n < 0)", caller);
  const std::lock_guard lock(table);
  for (GLuint name : array_argument(names, count))
    if (std::unique_ptr<T> object{table.lookup_unlocked(name)}) table.remove_unlocked(name);
}

}  // namespace brelind
