/*
 * Maps a command id to the functions that act on its record: one table replays records, the other
 * list destroys those that hold references. A discard visits just the slots marked in
 * owning_records, reads the id at each and calls the matching destroy function. Unmarked records
 * need no destruction, since glthread_append accepts only trivially destructible types.
 */
#include <cassert>
#include <memory>

#include "gl/glthread/draw_records.h"
#include "gl/glthread/record.h"

namespace brelind {
namespace {

using glthread_destroy_function = void (*)(void* record);

template <class Record>
void destroy_record(void* record) {
  // Ends the record in place; its memory stays the batch's.
  std::destroy_at(static_cast<Record*>(record));
}

// The commands whose records hold references (glthread_append_owning), with their types.
struct owning_command {
  glthread_command_id id;
  glthread_destroy_function destroy;
};
// Each type must be the one its command appends, as destroy_record casts without a check.
constexpr owning_command owning_commands[] = {
    {glthread_command_id::InternalBufferSubDataCopyVORL, destroy_record<buffer_sub_data_copy_record>},
    {glthread_command_id::DrawArraysUserBuf, destroy_record<draw_arrays_user_buffer_command>},
    {glthread_command_id::MultiDrawArraysUserBuf, destroy_record<multi_draw_arrays_user_buffer_record>},
    {glthread_command_id::DrawElementsUserBuf, destroy_record<draw_elements_user_buffer_command>},
    {glthread_command_id::DrawElementsUserBufPacked, destroy_record<draw_elements_user_buffer_packed_command>},
    {glthread_command_id::MultiDrawElementsUserBuf, destroy_record<multi_draw_elements_user_buffer_record>},
};

glthread_destroy_function destroy_function_of(glthread_command_id id) {
  for (const owning_command& command : owning_commands)
    if (command.id == id) return command.destroy;
  return nullptr;
}

}  // namespace

// The command list's order must match the ids' values.
const std::array<glthread_replay_function, glthread_command_count> glthread_unmarshal_table = {
#define BRELIND_GLTHREAD_REPLAY_ENTRY(name) &unmarshal_##name,
    BRELIND_GLTHREAD_COMMANDS(BRELIND_GLTHREAD_REPLAY_ENTRY)
#undef BRELIND_GLTHREAD_REPLAY_ENTRY
};

void glthread_discard_batch(glthread_state& gt) {
  for (const unsigned position : gt.owning_records) {
    glthread_slot* const record = gt.current_batch->slots + position;
    const glthread_destroy_function destroy = destroy_function_of(reinterpret_cast<glthread_cmd_header*>(record)->id);
    assert(destroy && "a record made by glthread_append_owning has its command listed");
    if (destroy) destroy(record);
  }
  // A bit left set would make a later discard destroy whatever then lies at that slot.
  gt.owning_records.reset();
  gt.used = 0;
}

}  // namespace brelind
