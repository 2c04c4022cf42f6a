// Handles of the constant state objects and shaders that a pipe_context makes, binds and deletes. What a handle points
// to is the driver's own record, opaque to every caller; the handle's type names only the kind of object, so that
// binding one kind where another is expected does not compile.
//
// - A default or null handle is no object: binding it unbinds, and an operation that creates returns it on failure.
// - Handles of one kind compare equal when they name the same object, and hash, so that callers can key maps by them.
// - The driver that made an object wraps its record with `Handle::of(record)` and gets it back with
//   `driver_cast<Record>(handle)`; nobody else looks inside. In a build with assertions the handle also carries the
//   record's type, and the cast checks it, so that a handle of another driver or record fails at once. A wrapper that
//   stands between a caller and the driver passes the driver's handles through, or makes its own of its own records.
// - A shader of any stage converts to `shader_handle`, which the operations that see shaders of several stages take,
//   and which callers that keep the shaders of every stage in one table hold. Only `shader_stage_cast`, whose caller
//   knows the stage, turns it back.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#ifndef NDEBUG
#include <cassert>
#endif

#include "compiler/types/shader_enums.h"
#include "util/memory/ref.h"

namespace brelind {

#ifndef NDEBUG
// One address for each type of record, which stands for the type in a checked build; the type may be incomplete.
template <class Record>
inline constexpr char state_record_tag = 0;
#endif

// The kinds of object, which are only names.
struct blend_kind;
struct sampler_kind;
struct rasterizer_kind;
struct depth_stencil_alpha_kind;
struct vertex_elements_kind;
template <gl_shader_stage Stage>
struct shader_kind;  // compute included
struct any_shader_kind;

template <class Kind>
class state_handle {
 public:
  constexpr state_handle() = default;
  constexpr state_handle(std::nullptr_t) {}

  // A shader of any one stage is a shader.
  template <gl_shader_stage Stage>
    requires std::is_same_v<Kind, any_shader_kind>
  constexpr state_handle(state_handle<shader_kind<Stage>> shader) : object_(shader.object_) {
#ifndef NDEBUG
    record_ = shader.record_;
#endif
  }

  // For the driver that made `object`, which may keep it as const.
  template <class Record>
  static state_handle of(Record* object) {
    state_handle handle(const_cast<void*>(static_cast<const void*>(object)));
#ifndef NDEBUG
    handle.record_ = &state_record_tag<std::remove_cv_t<Record>>;
#endif
    return handle;
  }
  // The same for a counted record, whose reference the handle carries until the driver's delete takes it back.
  template <class Record>
  static state_handle of(ref<Record> object) {
    return of(object.detach());
  }

  constexpr explicit operator bool() const { return object_ != nullptr; }
  friend constexpr bool operator==(state_handle a, state_handle b) { return a.object_ == b.object_; }

 private:
  constexpr explicit state_handle(void* object) : object_(object) {}

  template <class>
  friend class state_handle;
  template <class Record, class Of>
  friend Record* driver_cast(state_handle<Of> handle);
  template <gl_shader_stage Stage>
  friend state_handle<shader_kind<Stage>> shader_stage_cast(state_handle<any_shader_kind> shader);
  friend struct std::hash<state_handle>;

  void* object_ = nullptr;
#ifndef NDEBUG
  const char* record_ = nullptr;  // the state_record_tag of the record that `of` was given
#endif
};

// The driver's record behind a handle that it made, or null. `void` asks for the address alone.
template <class Record, class Kind>
Record* driver_cast(state_handle<Kind> handle) {
#ifndef NDEBUG
  if constexpr (!std::is_void_v<Record>)
    assert((!handle.object_ || !handle.record_ || handle.record_ == &state_record_tag<std::remove_cv_t<Record>>) &&
           "a handle cast to a record that its driver did not make it of");
#endif
  return static_cast<Record*>(handle.object_);
}

// The shader of the stage that the caller knows `shader` to be of.
template <gl_shader_stage Stage>
state_handle<shader_kind<Stage>> shader_stage_cast(state_handle<any_shader_kind> shader) {
  state_handle<shader_kind<Stage>> handle(shader.object_);
#ifndef NDEBUG
  handle.record_ = shader.record_;
#endif
  return handle;
}

template <gl_shader_stage Stage>
using shader_stage_handle = state_handle<shader_kind<Stage>>;
using blend_handle = state_handle<blend_kind>;
using sampler_handle = state_handle<sampler_kind>;
using rasterizer_handle = state_handle<rasterizer_kind>;
using depth_stencil_alpha_handle = state_handle<depth_stencil_alpha_kind>;
using vertex_elements_handle = state_handle<vertex_elements_kind>;
using vs_handle = shader_stage_handle<VORL_SHADER_VERTEX>;
using tcs_handle = shader_stage_handle<VORL_SHADER_TESS_CTRL>;
using tes_handle = shader_stage_handle<VORL_SHADER_TESS_EVAL>;
using gs_handle = shader_stage_handle<VORL_SHADER_GEOMETRY>;
using fs_handle = shader_stage_handle<VORL_SHADER_FRAGMENT>;
using ts_handle = shader_stage_handle<VORL_SHADER_TASK>;
using ms_handle = shader_stage_handle<VORL_SHADER_MESH>;
using compute_handle = shader_stage_handle<VORL_SHADER_COMPUTE>;
using shader_handle = state_handle<any_shader_kind>;

}  // namespace brelind

template <class Kind>
struct std::hash<brelind::state_handle<Kind>> {
  size_t operator()(brelind::state_handle<Kind> handle) const noexcept { return std::hash<void*>()(handle.object_); }
};
