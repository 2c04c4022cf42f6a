// glCallList recorded in order with the draws around it. Consecutive calls share one record; the list is walked on
// the application's thread so that the copies follow what it does.

#include "gl/glthread/direct_calls.h"
#include "gl/glthread/list_walk.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/record.h"
#include "gl/glthread/reload.h"

namespace brelind {
namespace {

// One list: {id, 1, name}. More: {id, slots, count}, then the names, two to a slot.
struct call_list_record {
  glthread_cmd_header header;
  uint16_t slots;
  uint32_t list_or_count;

  uint32_t* names() { return reinterpret_cast<uint32_t*>(this + 1); }
  const uint32_t* names() const { return reinterpret_cast<const uint32_t*>(this + 1); }
};
static_assert(sizeof(call_list_record) == glthread_slot_size);

// Adds `list` to the newest record of the batch when that is a glCallList; false when there is none or no room.
bool merge_call_list(glthread_state& gt, GLuint list) {
  auto* record = reinterpret_cast<call_list_record*>(gt.last_call_list);
  if (!record || !glthread_is_newest_record(gt, gt.last_call_list, record->slots)) return false;
  if (gt.used + 1 > glthread_max_record_slots) return false;
  if (record->slots == 1) {
    record->names()[0] = record->list_or_count;
    record->names()[1] = list;
    record->list_or_count = 2;
    record->slots = 2;
    ++gt.used;
    return true;
  }
  const uint32_t count = record->list_or_count;
  // An odd name starts a slot of its own.
  if (count % 2 == 0) {
    ++record->slots;
    ++gt.used;
  }
  record->names()[count] = list;
  record->list_or_count = count + 1;
  return true;
}

void call_directly(gl_context& ctx, GLuint list) {
  glthread_call_directly<&gl_dispatch_table::CallList>(ctx, list);
  glthread_reload_after_direct_call(ctx);
}

void marshal_CallList(GLuint list) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  // Between glBegin and glEnd the copies cannot know what the call does.
  if (gt.inside_begin_end) return call_directly(ctx, list);
  // A list compiled without being executed only takes the call into it; the list called changes nothing yet.
  if (gt.list_mode != GL_COMPILE) {
    const list_walk_result walked = glthread_walk_display_list(ctx, list);
    if (walked == list_walk_result::execute_directly) return call_directly(ctx, list);
    if (walked == list_walk_result::followed) gt.uncertain |= glthread_uncertain_list_effects;
  }
  if (merge_call_list(gt, list)) return;
  auto& record = glthread_append<call_list_record>(ctx, glthread_command_id::CallList);
  record.slots = 1;
  record.list_or_count = list;
  gt.last_call_list = &record.header;
}

}  // namespace

uint32_t unmarshal_CallList(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const call_list_record*>(data);
  if (record.slots == 1) {
    ctx.dispatch.current->CallList(record.list_or_count);
  } else {
    // Each name is called on its own, so that the list base plays no part.
    for (uint32_t i = 0; i < record.list_or_count; ++i) ctx.dispatch.current->CallList(record.names()[i]);
  }
  return record.slots;
}

void install_call_list_marshal(gl_context&, gl_dispatch_table& table) {
  table.CallList = glthread_guarded<marshal_CallList>;
}

}  // namespace brelind
