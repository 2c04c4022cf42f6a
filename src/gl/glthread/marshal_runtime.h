// What the generated marshal and replay functions use: narrowing into record fields, the placement of payloads
// behind a record's fixed fields, and the table of generated entries that the installer reads.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

#include "compiler/program/gl_maxima.h"
#include "gl/glapi/dispatch_table.h"
#include "gl/glthread/direct_calls.h"
#include "gl/glthread/followed_calls.h"
#include "gl/glthread/matrix_stacks.h"
#include "gl/glthread/record.h"
#include "gl/glthread/reload.h"
#include "gl/glthread/value_counts.h"
#include "gl/records/context/shared_state.h"

namespace brelind {

// An unsigned field keeps a value too large for it, a negative one included, as its largest value, which the
// executing side then refuses as it would have refused the value itself.
template <class Field, class Value>
constexpr Field glthread_saturate(Value value) {
  using unsigned_value = std::make_unsigned_t<Value>;
  constexpr auto largest = std::numeric_limits<Field>::max();
  return unsigned_value(value) > largest ? largest : Field(value);
}

// Whether a signed field holds the value unchanged; where it does not, the call is executed directly.
template <class Field, class Value>
constexpr bool glthread_fits(Value value) {
  return value >= std::numeric_limits<Field>::min() && value <= std::numeric_limits<Field>::max();
}

// A pointer or offset as the number that a record keeps of it.
template <class Value>
uint64_t glthread_address(Value value) {
  if constexpr (std::is_pointer_v<Value>)
    return reinterpret_cast<uintptr_t>(value);
  else
    return uint64_t(value);
}

// Whether a command's packed record holds the value: in a `Field`, or, where it has no room for one (void), only
// when the value is 0. A negative offset takes the full record.
template <class Field, class Value>
bool glthread_packs(Value value) {
  if constexpr (std::is_void_v<Field>)
    return glthread_address(value) == 0;
  else
    return glthread_address(value) <= std::numeric_limits<Field>::max();
}

constexpr size_t glthread_align(size_t offset, size_t alignment) { return (offset + alignment - 1) & ~(alignment - 1); }

// Whether `count` elements can be copied from `source`: a count that is negative or larger than any record, or
// elements that are missing, send the call to the executing side instead, which reports what is wrong with it.
// `refused` marks what the count alone rules out.
inline bool glthread_payload_allowed(int64_t count, const void* source, bool refused) {
  if (refused || count > int64_t(glthread_max_record_bytes)) return false;
  return count == 0 || source;
}

// Whether any of `pointers` is null, for the commands whose executing side refuses a null string of any length: the
// replay of an empty payload passes a pointer into the record, which that side would take for an empty string.
template <class... Pointee>
bool glthread_any_null(const gl_context&, const Pointee*... pointers) {
  return (!pointers || ...);
}

// Whether a pixel pointer is an offset into the bound buffer `name`. Where the executing side may have refused the
// bind, it could be client memory, which the worker must not read or write after the call has returned.
inline bool glthread_takes_pixels_from_buffer(GLuint name, const glthread_state& gt) {
  return name != 0 && !(gt.uncertain & glthread_uncertain_bindings);
}

template <class Element>
const Element* glthread_payload(const void* record, size_t offset) {
  return reinterpret_cast<const Element*>(static_cast<const uint8_t*>(record) + offset);
}

inline void glthread_copy_payload(void* record, size_t offset, const void* source, size_t bytes) {
  if (bytes) std::memcpy(static_cast<uint8_t*>(record) + offset, source, bytes);
}

// A generated marshal function and the contexts whose marshal table gets it: those whose executing table gets the
// command, in the terms of the command table.
struct glthread_marshal_entry {
  uint16_t slot;
  gl_availability availability;
  generic_entry function;
};

template <class Function>
generic_entry glthread_generic_entry(Function* function) {
  return reinterpret_cast<generic_entry>(reinterpret_cast<void (*)()>(function));
}

// The generated entries, in the units that the generator split them into.
std::span<const std::span<const glthread_marshal_entry>> glthread_marshal_units();

// glIsEnabled as the copies answer it, or nothing where they are not sure or the executing side reports an error.
std::optional<GLboolean> glthread_is_enabled_answer(gl_context& ctx, GLenum cap);
// Every framebuffer complete where the application's options ask for it, so that the check never waits.
std::optional<GLenum> glthread_framebuffer_status_answer(gl_context& ctx, GLenum target);

// What the application thread does after recording some commands.
//
// Between Begin and End, recording sends draws, list calls and queries down the direct path. A Begin that the
// executing side refuses, or one only compiled into a list, leaves that path taken until End, which is only slower.
inline void glthread_track_begin(gl_context& ctx, GLenum) { glthread_of(ctx).inside_begin_end = true; }
inline void glthread_track_end(gl_context& ctx) { glthread_of(ctx).inside_begin_end = false; }
// glFlush promises that the commands before it execute in finite time, so their batch goes to the worker now. Images
// shared outside the process must have been written when it returns, since their reader does not wait on us.
inline void glthread_track_flush(gl_context& ctx) {
  glthread_flush_batch(ctx);
  if (ctx.shared->has_externally_shared_images) glthread_finish(ctx);
}
// Queries that depend on a program wait for the batch that linked, loaded or deleted it.
template <class... Arguments>
void glthread_track_program_change(gl_context& ctx, Arguments...) {
  threaded_sync_flush(ctx);
}

// Executes a command that changes followed state directly, then takes the copies from the executing side.
template <auto Slot, class... Arguments>
void glthread_call_directly_and_reload(gl_context& ctx, Arguments... arguments) {
  glthread_call_directly<Slot>(ctx, arguments...);
  glthread_reload_after_direct_call(ctx);
}

}  // namespace brelind
