// Tables whose entries do nothing but report the call: for threads without a context and for the commands that a
// context refuses. Each named slot gets an entry of the slot's own signature, which returns a zero of the command's
// result type; a command looked up by name at run time has a signature that only its caller knows, so the unnamed
// slots share one entry, which the calling convention lets ignore the arguments.
#pragma once

#include <algorithm>

#include "gl/glapi/dispatch_table.h"

namespace brelind {

#include "gl/glapi/slot_fill.inc"

// `Report` gets the slot, or gl_slot_count for an unnamed one.
template <void (*Report)(unsigned slot)>
struct reporting_entries {
  template <class Entry, unsigned Slot>
  struct entry;
  template <class Result, class... Arguments, unsigned Slot>
  struct entry<Result (*)(Arguments...), Slot> {
    static Result call(Arguments...) {
      Report(Slot);
      return Result();
    }
  };

  BRELIND_GENERIC_ENTRY static std::intptr_t unnamed() {
    Report(gl_slot_count);
    return 0;
  }

  static constexpr gl_dispatch_table table() {
    gl_dispatch_table table{};
    fill_named_slots<entry>(table);
    std::ranges::fill(table.unnamed, unnamed);
    return table;
  }
};

}  // namespace brelind
