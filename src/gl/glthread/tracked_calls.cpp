// The commands whose effect the application thread's copies follow and that need more than a generated marshal
// function: the buffer binds that merge, the enables, matrix modes, texture units and attribute stacks.

#include "gl/glthread/client_state.h"
#include "gl/glthread/direct_calls.h"
#include "gl/glthread/lifecycle.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/matrix_stacks.h"
#include "gl/glthread/record.h"
#include "gl/glthread/reload.h"
#include "gl/glthread/state.h"
#include "gl/records/draw/vertex_array_object.h"

namespace brelind {
namespace {

// Executes a command directly, then takes the copies from the executing side.
template <auto Slot>
struct tracked_call;

template <class Result, class... Arguments, Result (*gl_dispatch_table::*Slot)(Arguments...)>
struct tracked_call<Slot> {
  static Result call(Arguments... arguments) {
    gl_context& ctx = current_context();
    if constexpr (std::is_void_v<Result>) {
      glthread_call_directly<Slot>(ctx, arguments...);
      glthread_reload_after_direct_call(ctx);
    } else {
      Result result = glthread_call_directly<Slot>(ctx, arguments...);
      glthread_reload_after_direct_call(ctx);
      return result;
    }
  }
};

// glBindBuffer, whose record merges with an unbind of the same target that directly precedes it.
struct bind_buffer_record {
  glthread_cmd_header header;
  uint16_t target;
  GLuint buffer;
};

bool merges_into(const glthread_state& gt, glthread_cmd_header* header, uint16_t target, uint32_t newest_slots) {
  if (!glthread_is_newest_record(gt, header, newest_slots)) return false;
  const auto& record = *reinterpret_cast<const bind_buffer_record*>(header);
  return record.target == target && record.buffer == 0;
}

void marshal_BindBuffer(GLenum target, GLuint buffer) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  // Between glBegin and glEnd GL refuses the bind, unless the glBegin was refused itself. The copies take the binding
  // that results, since a later buffer update is copied as far as they say the bound buffer reaches.
  if (gt.inside_begin_end) return tracked_call<&gl_dispatch_table::BindBuffer>::call(target, buffer);
  glthread_follow_buffer_bind(gt, target, buffer);
  // The core profile refuses names that were never generated, which the copies cannot tell.
  if (buffer != 0 && ctx.is_core() && !ctx.is_no_error()) gt.uncertain |= glthread_uncertain_bindings;

  constexpr uint32_t slots = glthread_slots_for(sizeof(bind_buffer_record));
  const uint16_t stored_target = glthread_enum16(target);
  if (target <= 0xFFFF && glthread_is_newest_record(gt, gt.last_bind_buffer, slots)) {
    if (merges_into(gt, gt.last_bind_buffer, stored_target, slots)) {
      reinterpret_cast<bind_buffer_record*>(gt.last_bind_buffer)->buffer = buffer;
      return;
    }
    // Unbind A, unbind B, bind A, bind B: the first unbind becomes the bind of A.
    if (merges_into(gt, gt.last_bind_buffer_prev, stored_target, 2 * slots)) {
      reinterpret_cast<bind_buffer_record*>(gt.last_bind_buffer_prev)->buffer = buffer;
      return;
    }
  }
  bind_buffer_record& record = glthread_append<bind_buffer_record>(ctx, glthread_command_id::BindBuffer);
  record.target = stored_target;
  record.buffer = buffer;
  gt.last_bind_buffer_prev = gt.last_bind_buffer;
  gt.last_bind_buffer = &record.header;
}

// glEnable and glDisable, whose effect the copies follow as they record them. Inside glBegin/glEnd or a display list
// the copies cannot know what the call does; synchronous debug output switches the thread off.
struct value_record {
  glthread_cmd_header header;
  uint32_t value;
};

template <bool Enable>
void marshal_enable(GLenum cap) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  constexpr auto slot = Enable ? &gl_dispatch_table::Enable : &gl_dispatch_table::Disable;
  if (gt.list_mode != 0 || gt.inside_begin_end || cap == GL_DEBUG_OUTPUT_SYNCHRONOUS)
    return tracked_call<slot>::call(cap);
  glthread_append<value_record>(ctx, Enable ? glthread_command_id::Enable : glthread_command_id::Disable).value = cap;
  glthread_track_enable(ctx, cap, Enable);
}

// The replay of a record of one value.
template <auto Slot>
uint32_t replay_value(gl_context& ctx, const void* record) {
  (ctx.dispatch.current->*Slot)(static_cast<const value_record*>(record)->value);
  return glthread_slots_for(sizeof(value_record));
}

// Whether the copies follow a command that a display list being compiled holds rather than executes.
bool executes(const glthread_state& gt) { return gt.list_mode != GL_COMPILE; }

// glMatrixMode, recorded for the modes whose stack the copies know; a program matrix, which the context may not
// allow, and a name that it refuses are executed directly.
void marshal_MatrixMode(GLenum mode) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  const bool texture_unit = mode - GL_TEXTURE0 < ctx.consts.max_texture_coord_units;  // leaves the mode alone
  if (gt.inside_begin_end || !(mode == GL_MODELVIEW || mode == GL_PROJECTION || mode == GL_TEXTURE || texture_unit))
    return tracked_call<&gl_dispatch_table::MatrixMode>::call(mode);
  glthread_append<value_record>(ctx, glthread_command_id::MatrixMode).value = mode;
  if (texture_unit || !executes(gt)) return;
  gt.matrix_mode = GLenum16(mode);
  gt.matrix_index = glthread_matrix_index(gt, mode);
}

// glActiveTexture and glClientActiveTexture, whose copies change only when the unit is valid and the call executed:
// the executing side reports a unit out of range in its turn.
void marshal_ActiveTexture(GLenum texture) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  if (gt.inside_begin_end) return tracked_call<&gl_dispatch_table::ActiveTexture>::call(texture);
  glthread_append<value_record>(ctx, glthread_command_id::ActiveTexture).value = texture;
  if (executes(gt)) glthread_track_active_texture(ctx, texture);
}

void marshal_ClientActiveTexture(GLenum texture) {
  gl_context& ctx = current_context();
  if (ctx.glthread->inside_begin_end) return tracked_call<&gl_dispatch_table::ClientActiveTexture>::call(texture);
  glthread_append<value_record>(ctx, glthread_command_id::ClientActiveTexture).value = texture;
  // Client state is not compiled into display lists.
  glthread_client_active_texture(ctx, texture);
}

// glPushAttrib and glPopAttrib, with the copies of what they save. After the copies became unsure of what a called
// list changed, they are executed directly, which makes the copies sure again.
void marshal_PushAttrib(GLbitfield mask) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  if (gt.inside_begin_end || gt.uncertain & glthread_uncertain_list_effects)
    return tracked_call<&gl_dispatch_table::PushAttrib>::call(mask);
  glthread_append<value_record>(ctx, glthread_command_id::PushAttrib).value = mask;
  if (executes(gt)) glthread_push_attrib(ctx, mask);
}

struct pop_attrib_record {
  glthread_cmd_header header;
};

void marshal_PopAttrib() {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  if (gt.inside_begin_end || gt.uncertain & glthread_uncertain_list_effects)
    return tracked_call<&gl_dispatch_table::PopAttrib>::call();
  glthread_append<pop_attrib_record>(ctx, glthread_command_id::PopAttrib);
  if (executes(gt)) glthread_pop_attrib(ctx);
}

// glEnablei and glDisablei, of which the copies follow blending of draw buffer 0, the one that glIsEnabled reads.
struct enablei_record {
  glthread_cmd_header header;
  GLenum cap;
  GLuint index;
};

template <bool Enable>
void marshal_enablei(GLenum cap, GLuint index) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  constexpr auto slot = Enable ? &gl_dispatch_table::Enablei : &gl_dispatch_table::Disablei;
  if (gt.list_mode != 0 || gt.inside_begin_end) return tracked_call<slot>::call(cap, index);
  auto& record =
      glthread_append<enablei_record>(ctx, Enable ? glthread_command_id::Enablei : glthread_command_id::Disablei);
  record.cap = cap;
  record.index = index;
  if (cap == GL_BLEND && index == 0) gt.blend = Enable;
}

template <bool Enable>
uint32_t replay_enablei(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const enablei_record*>(data);
  if constexpr (Enable)
    ctx.dispatch.current->Enablei(record.cap, record.index);
  else
    ctx.dispatch.current->Disablei(record.cap, record.index);
  return glthread_slots_for(sizeof(record));
}

struct set_error_record {
  glthread_cmd_header header;
  uint16_t error;
};

}  // namespace

uint32_t unmarshal_BindBuffer(gl_context& ctx, const void* record) {
  const auto& bind = *static_cast<const bind_buffer_record*>(record);
  ctx.dispatch.current->BindBuffer(bind.target, bind.buffer);
  return glthread_slots_for(sizeof(bind));
}

void marshal_InternalSetError(gl_context& ctx, GLenum error) {
  glthread_append<set_error_record>(ctx, glthread_command_id::InternalSetError).error = glthread_enum16(error);
}

void glthread_report_exhausted_call() {
  gl_context* ctx = get_current_context();
  if (!ctx) return;
  if (glthread_is_enabled(*ctx))
    marshal_InternalSetError(*ctx, GL_OUT_OF_MEMORY);
  else
    report_exhausted_entry_point();
}

uint32_t unmarshal_Enable(gl_context& ctx, const void* record) {
  return replay_value<&gl_dispatch_table::Enable>(ctx, record);
}
uint32_t unmarshal_Disable(gl_context& ctx, const void* record) {
  return replay_value<&gl_dispatch_table::Disable>(ctx, record);
}
uint32_t unmarshal_PushAttrib(gl_context& ctx, const void* record) {
  return replay_value<&gl_dispatch_table::PushAttrib>(ctx, record);
}
uint32_t unmarshal_PopAttrib(gl_context& ctx, const void*) {
  ctx.dispatch.current->PopAttrib();
  return glthread_slots_for(sizeof(pop_attrib_record));
}
uint32_t unmarshal_Enablei(gl_context& ctx, const void* record) { return replay_enablei<true>(ctx, record); }
uint32_t unmarshal_Disablei(gl_context& ctx, const void* record) { return replay_enablei<false>(ctx, record); }
uint32_t unmarshal_MatrixMode(gl_context& ctx, const void* record) {
  return replay_value<&gl_dispatch_table::MatrixMode>(ctx, record);
}
uint32_t unmarshal_ActiveTexture(gl_context& ctx, const void* record) {
  return replay_value<&gl_dispatch_table::ActiveTexture>(ctx, record);
}
uint32_t unmarshal_ClientActiveTexture(gl_context& ctx, const void* record) {
  return replay_value<&gl_dispatch_table::ClientActiveTexture>(ctx, record);
}

uint32_t unmarshal_InternalSetError(gl_context& ctx, const void* record) {
  const auto& set_error = *static_cast<const set_error_record*>(record);
  ctx.dispatch.current->InternalSetError(set_error.error);
  return glthread_slots_for(sizeof(set_error));
}

void install_tracking_marshal(gl_context&, gl_dispatch_table& table) {
  table.BindBuffer = glthread_guarded<marshal_BindBuffer>;
  table.Enable = glthread_guarded<marshal_enable<true>>;
  table.Disable = glthread_guarded<marshal_enable<false>>;
  table.MatrixMode = glthread_guarded<marshal_MatrixMode>;
  table.PushAttrib = glthread_guarded<marshal_PushAttrib>;
  table.PopAttrib = glthread_guarded<marshal_PopAttrib>;
  table.Enablei = glthread_guarded<marshal_enablei<true>>;
  table.Disablei = glthread_guarded<marshal_enablei<false>>;
  table.ActiveTexture = glthread_guarded<marshal_ActiveTexture>;
  table.ClientActiveTexture = glthread_guarded<marshal_ClientActiveTexture>;
}

}  // namespace brelind
