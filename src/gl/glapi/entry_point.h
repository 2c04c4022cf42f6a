// How implementations reach the executing table: by being named as their command is, or through an entry_family.
// docs/entry-points.md shows both.
#pragma once

#include <exception>

#include "gl/glapi/dispatch_table.h"
#include "gl/glapi/validation.h"

namespace brelind {

// Records GL_OUT_OF_MEMORY on the current context.
[[gnu::cold]] void report_exhausted_entry_point();

template <auto Function, void (*Report)()>
struct entry_guard;

template <class Result, class... Arguments, Result (*Function)(Arguments...), void (*Report)()>
struct entry_guard<Function, Report> {
  static Result call(Arguments... arguments) noexcept {
    try {
      return Function(arguments...);
    } catch (const std::exception&) {
      Report();
      return Result();
    }
  }
};

// `Function`, with a failed allocation turned into GL_OUT_OF_MEMORY, which `Report` records. Named definitions get
// this by themselves.
template <auto Function, void (*Report)() = report_exhausted_entry_point>
inline constexpr auto guarded = &entry_guard<Function, Report>::call;

// Registers a function that fills the slots of several commands from templates. Define one at namespace scope.
// It fills every slot that it knows: which of them a context gets is decided by commands.txt.
class entry_family {
 public:
  using installer = void (*)(gl_dispatch_table& table, validation form);

  explicit entry_family(installer install) noexcept : install_(install), next_(first_) { first_ = this; }
  entry_family(const entry_family&) = delete;

  static void install_all(gl_dispatch_table& table, validation form) {
    for (const entry_family* family = first_; family; family = family->next_) family->install_(table, form);
  }

 private:
  static constinit inline const entry_family* first_ = nullptr;
  installer install_;
  const entry_family* next_;
};

// Writes every implementation that is defined under its command's name. Generated.
void install_named_definitions(gl_dispatch_table& table, validation form);

}  // namespace brelind
