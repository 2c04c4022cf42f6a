// The dispatch table: one function pointer for each GL command, named as the command is without its "gl".
// The entry stubs jump through the calling thread's current table. commands.txt gives the order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "brelind/dispatch.h"
#include "khronos/gl.h"

namespace brelind {

inline constexpr unsigned gl_named_slot_count = 1678;
inline constexpr unsigned gl_slot_count = gl_named_slot_count + 256;

// Fits every slot: the calling convention lets it ignore its arguments, and a zero result suits every result type.
// Such a function is called through the slot's own type, so it is defined with BRELIND_GENERIC_ENTRY, which leaves
// out the type signature that the sanitiser's check of indirect calls would compare.
using generic_entry = std::intptr_t (*)();
#define BRELIND_GENERIC_ENTRY [[clang::no_sanitize("function")]]

struct gl_dispatch_table {
#include "gl/glapi/table_members.inc"
  generic_entry unnamed[gl_slot_count - gl_named_slot_count];

  std::span<generic_entry, gl_slot_count> slots() {
    return std::span<generic_entry, gl_slot_count>(reinterpret_cast<generic_entry*>(this), gl_slot_count);
  }
  std::span<const generic_entry, gl_slot_count> slots() const { return const_cast<gl_dispatch_table*>(this)->slots(); }
};
static_assert(sizeof(gl_dispatch_table) == gl_slot_count * sizeof(generic_entry));

// The table that the application's calls go through on this thread.
inline const gl_dispatch_table& current_dispatch() {
  return *static_cast<const gl_dispatch_table*>(_vorl_glapi_tls_Dispatch);
}

// The contexts whose executing table gets a command.
enum class gl_availability : std::uint8_t {
  none,  // left to another installer (immediate mode), or not supported
  compat,
  desktop,  // compatibility and core
  all,
  desktop_es30,  // desktop, and OpenGL ES from that version on
  desktop_es31,
  desktop_es32,
  es_only,
  es31_only,
  core_es30,
  es1_only,  // OpenGL ES 1.1 alone, where the registry or the row gives it
};

struct gl_command {
  const char* name;
  gl_availability availability;  // in every context but OpenGL ES 1
  bool in_es1;                   // OpenGL ES 1.1 contexts get it, through whichever installer gives it to others
};

// Indexed by slot.
std::span<const gl_command, gl_named_slot_count> gl_commands();

}  // namespace brelind
